// Layer III joint stereo (intensity and mid/side), short-block reordering and alias reduction.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

#include "audio/mp3_layer3.h"

namespace {

constexpr int kMpeg1Positions = 7;
constexpr int kLsfPositions = 16;
// Must not be below kMpeg1Positions or kLsfPositions, because StereoWalk::Band recognises an
// excluded band by its position reaching Limit.
constexpr int kExcluded = 16;          // marks a short band whose window has non-zero data above
constexpr int32_t kMidSideFactor = 1448;  // 1448 / 2048 ~ 1 / sqrt(2)
constexpr double kStereoOne = double(1 << MP3_FRACTION_BITS);

struct IntensityFactors {
    int32_t Left;
    int32_t Right;
};

// MPEG-1 tan-law positions, then the two lower-rate tables. A factor of exactly 1 is held as
// -1: the value is kept as it is.
struct IntensityTables {
    IntensityFactors Mpeg1[kMpeg1Positions];
    IntensityFactors Lsf[2][kLsfPositions];
};

IntensityTables gIntensity;
std::once_flag gIntensityOnce;

// A factor below 1 is stored with 27 fraction bits. Real factors are not negative, so the sign
// alone tells Mp3IntensityBand that no scaling is wanted.
int32_t IntensityFactor(double k) { return k == 1.0 ? -1 : int32_t(std::lround(k * kStereoOne)); }

void BuildIntensity() {
    for (int p = 0; p < kMpeg1Positions; ++p) {
        double left = 1.0, right = 0.0;
        // Position 6 keeps its defaults, as the tangent has no finite value at a right angle:
        // everything stays left. Position 0 sends everything right, and position 3 gives each side
        // one half.
        if (p < 6) {
            const double ratio = std::tan(p * M_PI / 12);
            left = ratio / (1 + ratio);
            right = 1 / (1 + ratio);
        }
        gIntensity.Mpeg1[p] = {IntensityFactor(left), IntensityFactor(right)};
    }
    for (int scale = 0; scale < 2; ++scale) {
        const double io = scale ? std::sqrt(0.5) : std::pow(2.0, -0.25);
        for (int p = 0; p < kLsfPositions; ++p) {
            double left = 1.0, right = 1.0;
            // Odd positions attenuate the left channel and even ones the right; position 0 leaves
            // both at full level. With io = sqrt(0.5), position 3 halves the left and keeps the
            // right.
            if (p & 1)
                left = std::pow(io, (p + 1) / 2);
            else if (p)
                right = std::pow(io, p / 2);
            gIntensity.Lsf[scale][p] = {IntensityFactor(left), IntensityFactor(right)};
        }
    }
}

// Keeps the low 32 bits, so an oversized product wraps instead of being a signed overflow.
int32_t StereoWrap(int64_t x) { return int32_t(uint32_t(uint64_t(x))); }

bool StereoAllZero(const int32_t* values, int count) {
    return std::all_of(values, values + count, [](int32_t v) { return v == 0; });
}

// The line where each band-table entry begins.
void EntryStarts(const uint8_t* bands, int* starts) {
    int line = 0;
    // The loop runs one past the last band, so `starts` needs bands[0] + 1 slots and its final one
    // holds the total line count.
    for (int e = 0; e <= bands[0]; ++e) {
        starts[e] = line;
        if (e < bands[0])
            line += bands[1 + e];
    }
}

// The state shared by the downward walk over the bands in Mp3Stereo. Limit is the first position
// that no longer means intensity, and Factors must hold at least that many entries.
struct StereoWalk {
    int32_t* Left;
    int32_t* Right;
    const IntensityFactors* Factors;
    int Limit;
    bool MidSide;
    const int* Starts;
    const uint8_t* Widths;

    // One band with position p: intensity when channel 1 is silent there; false when it is not
    // (the band then gets mid/side if that is on).
    bool Band(int e, int p) {
        int32_t* l = Left + Starts[e];
        int32_t* r = Right + Starts[e];
        const int width = Widths[e];
        if (p < Limit && StereoAllZero(r, width)) {
            Mp3IntensityBand(l, r, width, Factors[p].Left, Factors[p].Right);
            return true;
        }
        if (MidSide)
            Mp3MidSide(l, r, width);
        // A position at or above Limit asks for no intensity. Such a band still counts as handled,
        // so it does not end the walk over the long bands.
        return p >= Limit;
    }
};

// The line after the last one at which either channel is non-zero.
int LastNonZero(const int32_t* left, const int32_t* right, int end) {
    while (end > 0 && left[end - 1] == 0 && right[end - 1] == 0)
        --end;
    return end;
}

}  // namespace

// Spreads the left channel's lines over both channels; the old right values are overwritten. The
// value loses 11 bits and the factor 16, so their product is back at the input scale: 4096 with
// factor one half is 2 * 1024 = 2048.
void Mp3IntensityBand(int32_t* left, int32_t* right, int count, int32_t leftFactor, int32_t rightFactor) {
    for (int i = 0; i < count; ++i) {
        const int32_t a = left[i] >> 11;
        if (leftFactor < 0 && rightFactor < 0) {
            right[i] = left[i];
        } else if (leftFactor < 0) {
            right[i] = StereoWrap(int64_t(a) * (rightFactor >> 16));
        } else if (rightFactor < 0) {
            // The copy has to come before the left line is overwritten.
            right[i] = left[i];
            left[i] = StereoWrap(int64_t(a) * (leftFactor >> 16));
        } else {
            right[i] = StereoWrap(int64_t(a) * (rightFactor >> 16));
            left[i] = StereoWrap(int64_t(a) * (leftFactor >> 16));
        }
    }
}

// Replaces mid and side by (m + s) and (m - s) over sqrt(2), in place. The sums are 64-bit because
// two 32-bit lines can exceed 32 bits. Mid 4096 with side 0 gives 2 * 1448 = 2896 in both.
void Mp3MidSide(int32_t* mid, int32_t* side, int count) {
    for (int i = 0; i < count; ++i) {
        const int64_t m = mid[i];
        const int64_t s = side[i];
        mid[i] = StereoWrap(((m + s) >> 11) * kMidSideFactor);
        side[i] = StereoWrap(((m - s) >> 11) * kMidSideFactor);
    }
}

// Walks the bands from the top down while intensity applies, then gives the lines below the walk
// mid/side if that is on. Band already applies mid/side to the walked bands it rejects, so `below`
// must follow the walk or lines would be transformed twice.
void Mp3Stereo(const Mp3Decoder* dec, const Mp3GranuleInfo* gi1, int32_t (*spectra)[MP3_GRANULE_VALUES]) {
    int32_t* left = spectra[0];
    int32_t* right = spectra[1];
    const bool midSide = dec->ModeExtension & 2;
    int below = MP3_GRANULE_VALUES;      // lines under the last band walked
    if (dec->ModeExtension & 1) {
        std::call_once(gIntensityOnce, BuildIntensity);
        const int count = gi1->Bands[0];
        int starts[MP3_MAX_BAND_ENTRIES + 1];
        EntryStarts(gi1->Bands, starts);
        int positions[MP3_MAX_BAND_ENTRIES];
        // Channel 1's scalefactors serve as the intensity positions here.
        std::copy(gi1->Scalefac, gi1->Scalefac + count, positions);
        // The last band has no position of its own: it takes the one of the band below.
        if (gi1->ShortStart < count) {
            for (int w = 1; w <= 3; ++w)
                positions[count - w] = positions[count - w - 3];
        } else {
            positions[count - 1] = positions[count - 2];
        }
        StereoWalk walk{left, right, nullptr, kMpeg1Positions, midSide, starts, gi1->Bands + 1};
        if (dec->Lsf) {
            walk.Factors = gIntensity.Lsf[gi1->ScalefacCompress & 1];
            walk.Limit = kLsfPositions;
        } else {
            walk.Factors = gIntensity.Mpeg1;
        }
        bool shortNonZero = false;
        for (int e = count - 1; e >= gi1->ShortStart; --e) {
            if (!walk.Band(e, positions[e]) && positions[e] < walk.Limit) {
                // Once a window has data in channel 1, its lower bands cannot use intensity.
                // Entries of one window lie three apart, so the other two windows are not
                // affected.
                for (int lower = e - 3; lower >= gi1->ShortStart; lower -= 3)
                    positions[lower] = kExcluded;
                shortNonZero = true;
            }
            below = starts[e];
        }
        // The long bands lie below the short ones, so they are reached only if no short window
        // stopped. The first long band with data in channel 1 ends the walk.
        if (!shortNonZero) {
            for (int e = std::min(gi1->ShortStart, count) - 1; e >= 0; --e) {
                below = starts[e];
                if (!walk.Band(e, positions[e]))
                    break;
            }
        }
    }
    if (!midSide)
        return;
    // Mid/side turns two zeros into two zeros, so the silent tail can be left out.
    const int end = LastNonZero(left, right, below);
    Mp3MidSide(left, right, end);
}

void Mp3Reorder(const Mp3GranuleInfo* gi, int32_t* spectrum) {
    const uint8_t* bands = gi->Bands;
    int line = 0;
    for (int e = 0; e < gi->ShortStart; ++e)
        line += bands[1 + e];
    int32_t window[3 * MP3_GRANULE_VALUES / 3];
    for (int e = gi->ShortStart; e + 2 < bands[0]; e += 3) {
        const int width = bands[1 + e];
        int32_t* band = spectrum + line;
        // The lines change places within the same range, so they are read from a copy.
        memcpy(window, band, sizeof(int32_t) * size_t(3 * width));
        for (int k = 0; k < width; ++k) {
            for (int w = 0; w < 3; ++w)
                band[3 * k + w] = window[w * width + k];
        }
        line += 3 * width;
    }
}

void Mp3AliasReduce(int32_t* spectrum, int subbands) {
    // cs_i and |ca_i| of the standard's butterflies, 31 fraction bits.
    static constexpr int64_t kCs[8] = {1841452036, 1893526521, 2039311996, 2111652008,
                                       2137858231, 2145680960, 2147267171, 2147468949};
    static constexpr int64_t kCa[8] = {1104871222, 1013036689, 672972959, 390655622,
                                       203096532, 87972919, 30491194, 7945635};
    for (int k = 1; k < subbands; ++k) {
        int32_t* edge = spectrum + 18 * k;
        for (int i = 0; i < 8; ++i) {
            const int64_t lower = edge[-1 - i];
            const int64_t upper = edge[i];
            // Taking the high word of a product with a 31-bit fraction halves it, which the factor
            // 2 restores. Both lines were read beforehand because each result needs the two old
            // values.
            edge[-1 - i] = StereoWrap(2 * (((lower * kCs[i]) >> 32) + ((upper * kCa[i]) >> 32)));
            edge[i] = StereoWrap(2 * (((upper * kCs[i]) >> 32) - ((lower * kCa[i]) >> 32)));
        }
    }
}
