// Layer III joint stereo (intensity and mid/side), short-block reordering and alias reduction.
#include <algorithm>
#include <cstring>

#include "audio/mp3/mp3_layer3.h"
#include "runtime/arm_arith.h"
#include "tables/mpa_tables.h"

namespace {

constexpr int kMpeg1Positions = 7;
constexpr int kLsfPositions = 16;
constexpr int kExcluded = 16;          // marks a short band whose window has non-zero data above
constexpr int32_t kMidSideFactor = 1448;  // 1448 / 2048 ~ 1 / sqrt(2)

constexpr int32_t kUnity = 1 << MP3_FRACTION_BITS;

// A factor of exactly 1 is passed as -1: the value is kept as it is.
int32_t Marked(int32_t factor) { return factor == kUnity ? -1 : factor; }


bool StereoAllZero(const int32_t* values, int count) {
    return std::all_of(values, values + count, [](int32_t v) { return v == 0; });
}

// The line where each band-table entry begins.
void EntryStarts(const uint8_t* bands, int* starts) {
    int line = 0;
    for (int e = 0; e <= bands[0]; ++e) {
        starts[e] = line;
        if (e < bands[0])
            line += bands[1 + e];
    }
}

struct StereoWalk {
    int32_t* Left;
    int32_t* Right;
    const int32_t (*Factors)[2];      // k_left, k_right by position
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
            Mp3IntensityBand(l, r, width, Marked(Factors[p][0]), Marked(Factors[p][1]));
            return true;
        }
        if (MidSide)
            Mp3MidSide(l, r, width);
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

void Mp3IntensityBand(int32_t* left, int32_t* right, int count, int32_t leftFactor, int32_t rightFactor) {
    for (int i = 0; i < count; ++i) {
        const int32_t a = left[i] >> 11;
        if (leftFactor < 0 && rightFactor < 0) {
            right[i] = left[i];
        } else if (leftFactor < 0) {
            right[i] = ArmWrap(int64_t(a) * (rightFactor >> 16));
        } else if (rightFactor < 0) {
            right[i] = left[i];
            left[i] = ArmWrap(int64_t(a) * (leftFactor >> 16));
        } else {
            right[i] = ArmWrap(int64_t(a) * (rightFactor >> 16));
            left[i] = ArmWrap(int64_t(a) * (leftFactor >> 16));
        }
    }
}

void Mp3MidSide(int32_t* mid, int32_t* side, int count) {
    for (int i = 0; i < count; ++i) {
        const int64_t m = mid[i];
        const int64_t s = side[i];
        // Scaled before the shift: truncating the sum first costs up to 40 LSB at 16 bits.
        mid[i] = ArmWrap(((m + s) * kMidSideFactor) >> 11);
        side[i] = ArmWrap(((m - s) * kMidSideFactor) >> 11);
    }
}

void Mp3Stereo(const Mp3Decoder* dec, const Mp3GranuleInfo* gi1, int32_t (*spectra)[MP3_GRANULE_VALUES]) {
    int32_t* left = spectra[0];
    int32_t* right = spectra[1];
    const bool midSide = dec->ModeExtension & 2;
    int below = MP3_GRANULE_VALUES;      // lines under the last band walked
    if (dec->ModeExtension & 1) {
        const int count = gi1->Bands[0];
        int starts[MP3_MAX_BAND_ENTRIES + 1];
        EntryStarts(gi1->Bands, starts);
        int positions[MP3_MAX_BAND_ENTRIES];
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
            walk.Factors = MpaL3IntensityLsf[gi1->ScalefacCompress & 1];
            walk.Limit = kLsfPositions;
        } else {
            walk.Factors = MpaL3IntensityMpeg1;
        }
        bool shortNonZero = false;
        for (int e = count - 1; e >= gi1->ShortStart; --e) {
            if (!walk.Band(e, positions[e]) && positions[e] < walk.Limit) {
                for (int lower = e - 3; lower >= gi1->ShortStart; lower -= 3)
                    positions[lower] = kExcluded;
                shortNonZero = true;
            }
            below = starts[e];
        }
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
        memcpy(window, band, sizeof(int32_t) * size_t(3 * width));
        for (int k = 0; k < width; ++k) {
            for (int w = 0; w < 3; ++w)
                band[3 * k + w] = window[w * width + k];
        }
        line += 3 * width;
    }
}

void Mp3AliasReduce(int32_t* spectrum, int subbands) {
    // An edge with only zeros on both sides stays zero: the butterflies stop at the edge after
    // the last line that is not zero (the upper subbands of most granules are empty).
    int last = 18 * subbands - 1;
    while (last >= 0 && spectrum[last] == 0)
        --last;
    subbands = std::min(subbands, (last + 8) / 18 + 1);
    for (int k = 1; k < subbands; ++k) {
        int32_t* edge = spectrum + 18 * k;
        for (int i = 0; i < 8; ++i) {
            const int64_t lower = edge[-1 - i];
            const int64_t upper = edge[i];
            const int64_t cs = MpaL3AliasCs[i];
            const int64_t ca = -int64_t(MpaL3AliasCa[i]);
            edge[-1 - i] = ArmWrap(2 * (((lower * cs) >> 32) + ((upper * ca) >> 32)));
            edge[i] = ArmWrap(2 * (((upper * cs) >> 32) - ((lower * ca) >> 32)));
        }
    }
}
