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

// A decoded magnitude with its sign bit, requantised. Corrupt streams can requantise to the
// most negative value: negation wraps as the hardware's does.
int32_t SignedValue(BitReader* br, int magnitude, int linbits, const Mp3BandScale& scale) {
    if (magnitude == 0)
        return 0;
    BitReaderRefill(br);
    if (magnitude == kEscape && linbits > 0)
        magnitude += int(BitReaderRead(br, linbits));
    const int32_t value = Mp3Requantize(magnitude, scale);
    return BitReaderRead(br, 1) ? ArmNeg(value) : value;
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

}  // namespace

int Mp3ReadHuffman(Mp3Decoder* dec, const Mp3GranuleInfo* gi, int32_t* spectrum, int endBit) {
    BitReader* br = &dec->Bitstream;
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
        const Mp3BandScale& scale = scales[entry];
        if (!table.Codes) {
            memset(spectrum + line, 0, sizeof(int32_t) * size_t(bandEnd - line));
            line = bandEnd;
        }
        for (; line < bandEnd; line += 2) {
            BitReaderRefill(br);
            if (BitReaderAtEnd(br))
                return 0;
            const int pair = VlcDecode(table.Codes, kFirstLevelBits, br);  // x << 4 | y
            spectrum[line] = SignedValue(br, pair >> 4, table.Linbits, scale);
            spectrum[line + 1] = SignedValue(br, pair & 15, table.Linbits, scale);
            if (lastBand && Mp3BitPosition(br) > endBit) {
                Mp3SeekBit(br, endBit);
                overrun = true;
                break;
            }
        }
        walk.Advance(line);
    }
    if (Mp3BitPosition(br) > endBit)
        return 0;
    while (line <= kCount1Last && Mp3BitPosition(br) < endBit) {
        BitReaderRefill(br);
        int zeros;
        if (gi->Count1Table) {
            zeros = int(BitReaderRead(br, kCount1BBits));
        } else {
            const uint8_t code = MpaL3Count1A[BitReaderPeek(br, kCount1ABits)];
            BitReaderSkip(br, code >> 4);
            zeros = code & 15;
        }
        for (int k = 0; k < 4; ++k, ++line) {
            walk.Advance(line);
            if (zeros & (8 >> k)) {
                spectrum[line] = 0;
                continue;
            }
            const int32_t one = Mp3Requantize(1, scales[walk.Entry]);
            spectrum[line] = BitReaderRead(br, 1) ? ArmNeg(one) : one;
        }
    }
    if (Mp3BitPosition(br) > endBit) {
        Mp3SeekBit(br, endBit);
        line -= 4;
    }
    memset(spectrum + line, 0, sizeof(int32_t) * size_t(MP3_GRANULE_VALUES - line));
    return 1;
}
