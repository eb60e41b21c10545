// CAVLC residual blocks (coefficient tokens, levels, runs), the luma and chroma DC blocks with
// their transforms, and the QP change of a macroblock.
#include "h264/avc_cavlc.h"

#include <bit>
#include <cstring>

#include "tables/h264_tables.h"

namespace {

// Turns residual bits into coefficients in one pass per block: a coefficient token gives the
// counts, the levels follow from the highest frequency down, and the zero counts then give their
// positions. Every block kind goes through DecodeBlock, whose small readers peek a fixed number of
// bits, look up or count, and skip the code's length. Blocks depend on each other through
// NnzCache: counts stored for one block choose the token table of later ones, so blocks must be
// decoded in bitstream order. The DC paths pass no row, which leaves those counts alone, and scale
// after the transform.
constexpr int kTokenLink = 16;
constexpr int kMaxPrefix = 21;

int16_t Saturate16(int64_t v) {
    return int16_t(v < -32768 ? -32768 : v > 32767 ? 32767 : v);
}

// coeff_token: (TotalCoeff | 0x20 suffixLength 1 | TrailingOnes << 6), consuming its code.
int ReadCoeffToken(BitReader* br, int nC) {
    const uint8_t* entry;
    if (nC < 0) {
        const uint32_t bits = BitReaderPeek(br, 8);
        // Codes with a 1 in their first three bits use entries 1-7; the rest use the five bits
        // after those zeros, from entry 8 on.
        entry = (bits >> 5) ? AvcCoeffTokenChromaDc[bits >> 5] : AvcCoeffTokenChromaDc[8 + (bits & 31)];
    } else {
        const int table = nC < 2 ? 0 : nC < 4 ? 1 : nC < 8 ? 2 : 3;
        const uint32_t bits = BitReaderPeek(br, 16);
        entry = AvcCoeffToken[AvcCoeffTokenStart[table] + (bits >> 10)];
        int shift = 10;
        // A first byte above 16 is a link, not a length: its excess is the number of further bits
        // to index with, and its second byte the distance to the subtable in units of four
        // entries. With 18, shift falls from 10 to 8 and the next two bits pick the entry. The
        // final entry holds the length of the whole code, so one skip is enough.
        while (entry[0] > kTokenLink) {
            const int width = entry[0] - kTokenLink;
            shift -= width;
            entry += 2 * (4 * entry[1] + int((bits >> shift) & ((1u << width) - 1)));
        }
    }
    BitReaderSkip(br, entry[0]);
    return entry[1];
}

int ReadTotalZeros(BitReader* br, int totalCoeff, int maxNumCoeff) {
    uint8_t entry;
    if (maxNumCoeff == 4) {
        entry = AvcTotalZeros[0][8 * (totalCoeff - 1) + int(BitReaderPeek(br, 3))];
    } else {
        const uint32_t bits = BitReaderPeek(br, 9);
        // Entries pack the code length above the value. Four leading zeros lead to a second part
        // of 32 entries, indexed by the remaining five bits; otherwise the first five bits
        // suffice.
        if (totalCoeff <= 9 && (bits >> 5) == 0)
            entry = AvcTotalZeros[totalCoeff][32 + (bits & 31)];
        else
            entry = AvcTotalZeros[totalCoeff][bits >> 4];
    }
    BitReaderSkip(br, entry >> 4);
    return entry & 15;
}

int ReadRunBefore(BitReader* br, int zerosLeft) {
    if (zerosLeft <= 6) {
        const uint8_t entry = AvcRunBefore[zerosLeft][BitReaderPeek(br, 3)];
        BitReaderSkip(br, entry >> 4);
        return entry & 15;
    }
    const uint32_t v = BitReaderPeek(br, 3);
    // Three bits 111 give run 0 and 001 gives run 6.
    if (v) {
        BitReaderSkip(br, 3);
        return 7 - int(v);
    }
    // 0001 gives 7 up to 00000000001 giving 14; longer runs of zeros read as 14.
    int zeros = std::countl_zero(BitReaderPeek(br, 11) | 1u) - 21;
    BitReaderSkip(br, zeros + 1);
    return zeros + 4;
}

// level_prefix, with at least 25 bits visible: up to 21 zeros and the 1 after them.
int ReadLevelPrefix(BitReader* br) {
    int zeros = std::countl_zero(BitReaderPeek(br, 22) | 1u) - 10;
    BitReaderSkip(br, zeros + 1);
    return zeros;
}

} // namespace

int AvcApplyQpDelta(int qp, int32_t delta) {
    // Summed in 64 bits so that an extreme delta cannot overflow. QP 50 with delta 5 wraps to 3,
    // and QP 2 with delta -5 to 49.
    int64_t v = int64_t(qp) + delta;
    if (v > 51) {
        v -= 52;
        if (v > 51)
            v = 51;
    } else if (v < 0) {
        v += 52;
        if (v < 0)
            v = 0;
    }
    return int(v);
}

int AvcCavlcNc(const AvcMbState* mb, int block) {
    const int pos = kAvcBlockPos[block];
    // The mark is removed from the top entry only, since two marks would add up to 128 and look
    // like a missing neighbour. The final mask drops the left one: 0x43 and 0x42 sum to 69, halve
    // to 35 and give 3. With one neighbour missing the mask leaves the other's count, with both
    // missing 0.
    const int sum = mb->NnzCache[pos - 1] + (mb->NnzCache[pos - 8] & ~NNZ_8X8_MARK);
    return (sum < 128 ? (sum + 1) >> 1 : sum) & 31;
}

namespace {

// As AvcCavlcBlock; the factor of position p is row[p - rowBias].
int DecodeBlock(BitReader* br, AvcMbState* mb, int16_t* coeffs, int block, const int32_t* row,
                int rowBias, const uint8_t* scan, int maxNumCoeff) {
    BitReaderRefill(br);
    const int nC = block >= AVC_BLOCK_CHROMA_DC ? -1 : AvcCavlcNc(mb, block);
    const int token = ReadCoeffToken(br, nC);
    const int totalCoeff = token & 31;
    const int trailingOnes = token >> 6;
    if (row && block < AVC_BLOCK_CHROMA_DC)
        mb->NnzCache[kAvcBlockPos[block]] = uint8_t(totalCoeff);
    memset(coeffs, 0, 16 * sizeof(int16_t));
    if (totalCoeff == 0)
        return 0;

    int32_t levels[16];
    for (int i = 0; i < trailingOnes; i++)
        levels[i] = BitReaderRead(br, 1) ? -1 : 1;
    int suffixLength = (token & 0x20) ? 1 : 0;
    for (int i = trailingOnes; i < totalCoeff; i++) {
        BitReaderRefill(br);
        const int prefix = ReadLevelPrefix(br);
        // A prefix can take 22 bits and its suffix 18 more, so the suffix needs its own refill.
        BitReaderRefill(br);
        int suffixSize = suffixLength;
        if (prefix >= 15)
            suffixSize = prefix - 3;
        else if (prefix == 14 && suffixLength == 0)
            suffixSize = 4;
        int32_t levelCode = (prefix < 15 ? prefix : 15) << suffixLength;
        if (suffixSize)
            levelCode += int32_t(BitReaderRead(br, suffixSize));
        if (prefix >= 15 && suffixLength == 0)
            levelCode += 15;
        if (prefix >= 16)
            levelCode += (1 << (prefix - 3)) - 4096;
        // With fewer than three trailing ones, this level cannot be 1 or -1, so the codes start
        // two later. Prefix 3 without a suffix gives 3 + 2 = 5, which is level -3.
        if (i == trailingOnes && trailingOnes < 3)
            levelCode += 2;
        const int32_t level = (levelCode & 1) ? -((levelCode + 1) >> 1) : (levelCode + 2) >> 1;
        levels[i] = level;
        if (suffixLength == 0)
            suffixLength = 1;
        const int32_t magnitude = level < 0 ? -level : level;
        // Raising 0 to 1 first lets an opening level above 3 in magnitude move straight to 2.
        if (magnitude > (3 << (suffixLength - 1)) && suffixLength < 6)
            suffixLength++;
    }

    BitReaderRefill(br);
    int zerosLeft = totalCoeff < maxNumCoeff ? ReadTotalZeros(br, totalCoeff, maxNumCoeff) : 0;
    const int first = maxNumCoeff == 15 ? 1 : maxNumCoeff == 4 ? 12 : 0;
    const int last = first + maxNumCoeff - 1;
    // Starts at the highest coefficient. Three levels with two zeros start at index 4; runs of 1
    // and 0 then place them at 4, 2 and 1, and the zero left over needs no code.
    int index = totalCoeff + zerosLeft - 1 + first;
    mb->LastScanIdx = index < last ? index : last;
    for (int i = 0; i < totalCoeff; i++) {
        // A malformed run may exceed zerosLeft and push index below the range, so each placement
        // is checked.
        if (index >= first && index <= last) {
            AvcPlaceLevel(coeffs, scan[index], levels[i], row, rowBias);
        }
        if (i + 1 == totalCoeff)
            break;
        if (zerosLeft > 0) {
            BitReaderRefill(br);
            const int run = ReadRunBefore(br, zerosLeft);
            zerosLeft -= run;
            index -= run;
        }
        index--;
    }
    return totalCoeff;
}

} // namespace

int AvcCavlcBlock(BitReader* br, AvcMbState* mb, int16_t* coeffs, int block, const int32_t* row,
                  const uint8_t* scan, int maxNumCoeff) {
    return DecodeBlock(br, mb, coeffs, block, row, 0, scan, maxNumCoeff);
}

int AvcCavlc8x8(BitReader* br, AvcMbState* mb, int16_t* coeffs, int block, const int32_t* row) {
    memset(coeffs + 16, 0, 64 * sizeof(int16_t));
    int last = -1;
    for (int k = 0; k < 4; k++) {
        // LastScanIdx is only fresh when the count is nonzero. Index i of sub-block k is 8x8 index
        // 4i + k, so index 3 in sub-block 2 gives 14.
        if (DecodeBlock(br, mb, coeffs, block + k, row, 16, AvcCavlcSubScan8x8[k], 16)) {
            const int index = 4 * mb->LastScanIdx + k;
            last = index > last ? index : last;
        }
    }
    if (last >= 0) {
        // The top left count can be dropped, as only blocks inside this 8x8, already decoded, take
        // it for their nC.
        mb->NnzCache[kAvcBlockPos[block]] = NNZ_8X8_MARK;
        for (int k = 1; k < 4; k++)
            mb->NnzCache[kAvcBlockPos[block + k]] += NNZ_8X8_MARK;
    }
    return last;
}

void AvcCavlcLumaDc(BitReader* br, AvcMbState* mb, int16_t* coeffs, const uint8_t* rasterScan,
                    int32_t scale, int32_t out[16]) {
    if (!AvcCavlcBlock(br, mb, coeffs, 0, nullptr, rasterScan, 16)) {
        memset(out, 0, 16 * sizeof(int32_t));
        return;
    }
    AvcLumaDcTransform(coeffs, scale, out);
}

void AvcLumaDcTransform(const int16_t* coeffs, int32_t scale, int32_t out[16]) {
    int32_t t[16];
    for (int y = 0; y < 4; y++) {
        const int16_t* c = coeffs + 4 * y;
        const int32_t a = c[0] + c[1], b = c[0] - c[1], d = c[2] + c[3], e = c[2] - c[3];
        t[4 * y + 0] = a + d;
        t[4 * y + 1] = a - d;
        t[4 * y + 2] = b - e;
        t[4 * y + 3] = b + e;
    }
    // Blocks run in 2x2 groups, so block 2 takes raster value 4 and block 4 raster value 2.
    static constexpr uint8_t kRasterOfBlock[16] = {0, 1, 4, 5, 2, 3, 6, 7,
                                                   8, 9, 12, 13, 10, 11, 14, 15};
    int32_t f[16];
    for (int x = 0; x < 4; x++) {
        const int32_t a = t[x] + t[4 + x], b = t[x] - t[4 + x];
        const int32_t d = t[8 + x] + t[12 + x], e = t[8 + x] - t[12 + x];
        f[x] = a + d;
        f[4 + x] = a - d;
        f[8 + x] = b - e;
        f[12 + x] = b + e;
    }
    for (int i = 0; i < 16; i++)
        out[i] = Saturate16((int64_t(f[kRasterOfBlock[i]]) * scale + 128) >> 8);
}

void AvcCavlcChromaDc(BitReader* br, AvcMbState* mb, int16_t* coeffs, const uint8_t* rasterScan,
                      int32_t scale, int32_t out[4]) {
    if (!AvcCavlcBlock(br, mb, coeffs, AVC_BLOCK_CHROMA_DC, nullptr, rasterScan, 4)) {
        memset(out, 0, 4 * sizeof(int32_t));
        return;
    }
    AvcChromaDcTransform(coeffs, scale, out);
}

void AvcChromaDcTransform(const int16_t* coeffs, int32_t scale, int32_t out[4]) {
    // These are the positions the caller's scan must give for indices 12-15.
    const int32_t c0 = coeffs[7], c1 = coeffs[11], c2 = coeffs[14], c3 = coeffs[15];
    const int32_t f[4] = {c0 + c1 + c2 + c3, c0 - c1 + c2 - c3, c0 + c1 - c2 - c3,
                          c0 - c1 - c2 + c3};
    for (int i = 0; i < 4; i++)
        out[i] = Saturate16((int64_t(f[i]) * scale) >> 7);
}
