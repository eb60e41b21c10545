// Layer III Huffman decoding of one granule and channel, requantising each value as it is read.
#include <cstring>

#include "audio/mp3/mp3_layer3.h"
#include "engine/vlc.h"
#include "runtime/arm_arith.h"
#include "tables/mpa_tables.h"

namespace {

constexpr int kFirstLevelBits = 7;
constexpr int kEscape = 15;
constexpr int kCount1Last = 572;     // a quadruple must start at or below this line
constexpr int kCount1ABits = 6;
constexpr int kCount1BBits = 4;
// The longest big-value pair: a 19-bit code and two values of 13 extension bits and a sign.
constexpr int kLongestPairBits = 19 + 2 * (13 + 1);

// Requantises as Mp3Requantize does, the common small magnitudes looked up in line.
[[gnu::always_inline]] inline int32_t Requantize(int magnitude, const Mp3BandScale& scale) {
    if (magnitude < MP3_SMALL_VALUES && scale.Small)
        return scale.Small[magnitude];
    return Mp3Requantize(magnitude, scale);
}

// A decoded magnitude with its sign bit, requantised. Corrupt streams can requantise to the
// most negative value: negation wraps as the hardware's does. A refill before the pair holds
// its code and both values on 64-bit targets; 32-bit ones refill again for each value.
[[gnu::always_inline]] inline int32_t SignedValue(BitWindow* w, int magnitude, int linbits,
                                                  const Mp3BandScale& scale) {
    if (magnitude == 0)
        return 0;
    if constexpr (BIT_WINDOW_MIN_BITS < kLongestPairBits)
        BitWindowRefill(w);
    if (magnitude == kEscape && linbits > 0)
        magnitude += int(BitWindowRead(w, linbits));
    const int32_t value = Requantize(magnitude, scale);
    return BitWindowRead(w, 1) ? ArmNeg(value) : value;
}

// v, or v negated (wrapping) when sign is 1.
[[gnu::always_inline]] inline int32_t WithSign(uint32_t v, uint32_t sign) { return int32_t((v ^ (0u - sign)) + sign); }

// A pair without escaped values from the ready values of the band's scale; the sign bits,
// as good as random, are taken without branches.
[[gnu::always_inline]] inline void SmallPair(BitWindow* w, int x, int y, const int32_t* small, int32_t* out) {
    const uint32_t hasX = x != 0;
    const uint32_t hasY = y != 0;
    const uint32_t signs = BitWindowPeek(w, 2);
    const uint32_t signX = (signs >> 1) & hasX;
    const uint32_t signY = (signs >> (1 - hasX)) & hasY;
    BitWindowSkip(w, int(hasX + hasY));
    out[0] = WithSign(uint32_t(small[x]) & (0u - hasX), signX);
    out[1] = WithSign(uint32_t(small[y]) & (0u - hasY), signY);
}

// Walks the band table as values are written: the scale of the band holding `line`.
struct BandWalk {
    const uint8_t* Widths;
    int Count;
    int Entry = 0;
    int End;
    BandWalk(const uint8_t* bands) : Widths(bands + 1), Count(bands[0]), End(bands[1]) {}
    void Advance(int line) {
        while (line >= End && Entry + 1 < Count)
            End += Widths[++Entry];
    }
};

// The count1 region: quadruples of values 0 or 1 (with signs) from line on, while the part's
// bits last. The line after the last quadruple read.
[[gnu::always_inline]] inline int ReadQuadruples(BitWindow* w, const Mp3GranuleInfo* gi,
                                                 const Mp3BandScale* scales, BandWalk* walk,
                                                 int32_t* spectrum, int line, int endBit) {
    int oneEntry = -1;  // the band whose requantised 1 is `one`
    uint32_t one = 0;
    while (line <= kCount1Last && BitWindowPosition(w) < endBit) {
        BitWindowRefill(w);
        int zeros;
        if (gi->Count1Table) {
            zeros = int(BitWindowRead(w, kCount1BBits));
        } else {
            const uint8_t code = MpaL3Count1A[BitWindowPeek(w, kCount1ABits)];
            BitWindowSkip(w, code >> 4);
            zeros = code & 15;
        }
        for (int k = 0; k < 4; ++k, ++line) {
            walk->Advance(line);
            if (walk->Entry != oneEntry) {
                oneEntry = walk->Entry;
                one = uint32_t(Requantize(1, scales[oneEntry]));
            }
            const uint32_t has = (zeros >> (3 - k) & 1) ^ 1;
            const uint32_t sign = BitWindowPeek(w, 1) & has;
            BitWindowSkip(w, int(has));
            spectrum[line] = WithSign(one & (0u - has), sign);
        }
    }
    return line;
}

}  // namespace

int Mp3ReadHuffman(Mp3Decoder* dec, const Mp3GranuleInfo* gi, int32_t* spectrum, int endBit) {
    BitReader* br = &dec->Bitstream;
    BitWindow w;
    BitWindowOpen(&w, br);
    Mp3BandScale scales[MP3_MAX_BAND_ENTRIES];
    Mp3BandScales(gi, scales);
    BandWalk walk(gi->Bands);
    const int big = gi->BigValues;
    int line = 0;
    bool overrun = false;
    while (line < big && !overrun) {
        const int entry = walk.Entry;
        const int region = entry < gi->Region1 ? 0 : entry < gi->Region2 ? 1 : 2;
        const MpaHuffmanTable& table = MpaL3Huffman[gi->TableSelect[region]];
        const int bandEnd = walk.End < big ? walk.End : big;
        const bool lastBand = walk.End >= big;
        const Mp3BandScale scale = scales[entry];
        if (!table.Codes) {
            memset(spectrum + line, 0, sizeof(int32_t) * size_t(bandEnd - line));
            line = bandEnd;
        }
        const uint16_t* codes = table.Codes;
        const int linbits = table.Linbits;
        for (; line < bandEnd; line += 2) {
            BitWindowRefill(&w);
            if (BitWindowAtEnd(&w)) {
                BitWindowStore(&w, br);
                return 0;
            }
            VlcWindowBits bits{&w};
            const int pair = VlcWalk(codes, kFirstLevelBits, bits);  // x << 4 | y
            const int x = pair >> 4;
            const int y = pair & 15;
            if (scale.Small && (linbits == 0 || (x != kEscape && y != kEscape))) {
                SmallPair(&w, x, y, scale.Small, spectrum + line);
            } else {
                spectrum[line] = SignedValue(&w, x, linbits, scale);
                spectrum[line + 1] = SignedValue(&w, y, linbits, scale);
            }
            if (lastBand && BitWindowPosition(&w) > endBit) {
                BitWindowSeek(&w, endBit);
                overrun = true;
                break;
            }
        }
        walk.Advance(line);
    }
    if (BitWindowPosition(&w) > endBit) {
        BitWindowStore(&w, br);
        return 0;
    }
    line = ReadQuadruples(&w, gi, scales, &walk, spectrum, line, endBit);
    if (BitWindowPosition(&w) > endBit) {
        BitWindowSeek(&w, endBit);
        line -= 4;
    }
    BitWindowStore(&w, br);
    memset(spectrum + line, 0, sizeof(int32_t) * size_t(MP3_GRANULE_VALUES - line));
    return 1;
}
