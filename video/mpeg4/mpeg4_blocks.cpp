// MPEG-4 part 2 blocks: coefficients by their scan, H.263 and MPEG dequantisation (saturated,
// with mismatch control), intra DC scalers and DC and AC prediction.
#include "video/mpeg4/mpeg4_blocks.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "tables/mpeg4_tables.h"
#include "video/idct/idct_kernels.h"

namespace {

// A neighbour of a block: its macroblock (0 this one, 1 left, 2 above, 3 above-left) and block.
struct Neighbour {
    uint8_t Macroblock;
    uint8_t Block;
};

enum { kThis, kLeft, kAbove, kAboveLeft };

// Left, above and above-left neighbour of each block 0-5.
constexpr Neighbour kNeighbours[6][3] = {
    {{kLeft, 1}, {kAbove, 2}, {kAboveLeft, 3}},
    {{kThis, 0}, {kAbove, 3}, {kAbove, 2}},
    {{kLeft, 3}, {kThis, 0}, {kLeft, 1}},
    {{kThis, 2}, {kThis, 1}, {kThis, 0}},
    {{kLeft, 4}, {kAbove, 4}, {kAboveLeft, 4}},
    {{kLeft, 5}, {kAbove, 5}, {kAboveLeft, 5}},
};

constexpr int kMacroblockOffset[4] = {0, -1, -MPEG4_MB_ROW, -MPEG4_MB_ROW - 1};

inline int Slot(int mbIndex, int block) {
    return (mbIndex * 8 + block) & (MPEG4_PREDICTOR_SLOTS - 1);
}

// The neighbour's slot, or -1 when it lies beyond the top or left edge of the picture.
int NeighbourSlot(int mbIndex, Neighbour n) {
    bool left = n.Macroblock == kLeft || n.Macroblock == kAboveLeft;
    bool above = n.Macroblock == kAbove || n.Macroblock == kAboveLeft;
    if ((left && (mbIndex & (MPEG4_MB_ROW - 1)) == 0) || (above && mbIndex < MPEG4_MB_ROW))
        return -1;
    return Slot(mbIndex + kMacroblockOffset[n.Macroblock], n.Block);
}

}  // namespace

const uint8_t* Mpeg4ScanOrder(Mpeg4Scan scan) {
    return scan == MPEG4_SCAN_HORIZONTAL ? Mpeg4ScanHorizontal
           : scan == MPEG4_SCAN_VERTICAL ? Mpeg4ScanVertical
                                         : Mpeg4ScanZigzag;
}

const uint8_t* Mpeg4DefaultMatrix(bool intra) {
    return intra ? Mpeg4DefaultIntraMatrix : Mpeg4DefaultInterMatrix;
}

void Mpeg4MismatchControl(int16_t* block) {
    int sum = 0;
    for (int i = 0; i < 64; i++)
        sum += block[i];
    if ((sum & 1) == 0)
        block[63] = int16_t(block[63] ^ 1);
}

namespace {

// Decodes one block's coefficients from scan index first on, each value levels.Plain(magnitude,
// negative, raster position) for a plain code and levels.Escaped(level, raster position) for an
// escaped one. Returns the positions used or -1.
template <typename Levels>
int DecodeCoefficients(BitReader* br, const Mpeg4CoefSet& set, const uint8_t* scan, int first,
                       int16_t* block, Levels levels) {
    int index = first;
    // The loop reads through a register-wide window, refilled only when a code and its sign
    // might not fit in what is left.
    BitWindow w;
    BitWindowOpen(&w, br);
    const uint16_t* full = set.Full;
    for (;;) {
        if (w.Count < MPEG4_PLAIN_COEF_BITS)
            BitWindowRefill(&w);
        uint16_t entry;
        Mpeg4PlainCoef plain;
        bool last;
        if (Mpeg4ReadPlainCoef(&w, full, &entry, &plain)) [[likely]] {
            index += plain.Run;
            const int position = scan[index & 63];
            block[position] = int16_t(levels.Plain(plain.Magnitude, plain.Negative, position));
            last = plain.Last;
        } else {
            // The escape reads through copies: the window and the result stay in registers,
            // their addresses never handed out.
            BitWindow escape = w;
            Mpeg4Coef escaped{};
            const bool ok = Mpeg4ReadCoefEscapeAt(&escape, set, entry, &escaped);
            w = escape;
            if (!ok) {
                BitWindowStore(&w, br);
                return -1;
            }
            const Mpeg4Coef coef = escaped;
            index += coef.Run;
            const int position = scan[index & 63];
            block[position] = int16_t(levels.Escaped(coef.Level, position));
            last = coef.Last;
        }
        index++;
        if (last)
            break;
    }
    BitWindowStore(&w, br);
    return index > 64 ? 64 : index;
}

inline int WithSign(int magnitude, int negative) {
    return (magnitude ^ -negative) + negative;
}

// The levels as they are (intra blocks, predicted before their dequantisation).
struct PlainLevels {
    int Plain(int magnitude, int negative, int) const { return WithSign(magnitude, negative); }
    int Escaped(int level, int) const { return level; }
};

// H.263 type. A plain code's level is at most 31, and 62 x 31 + 31 is below 2047: only an
// escaped level can saturate.
struct H263Levels {
    int Quant;
    int TwiceQuant;
    int Offset;
    explicit H263Levels(int quant)
        : Quant(quant), TwiceQuant(2 * quant), Offset((quant & 1) ? quant : quant - 1) {}
    int Plain(int magnitude, int negative, int) const {
        return WithSign(magnitude * TwiceQuant + Offset, negative);
    }
    int Escaped(int level, int) const { return Mpeg4DequantH263(level, Quant); }
};

// MPEG type with its weights in raster order.
struct MpegLevels {
    int Quant;
    const uint8_t* Matrix;
    bool Intra;
    int Plain(int magnitude, int negative, int position) const {
        return Escaped(WithSign(magnitude, negative), position);
    }
    int Escaped(int level, int position) const {
        return Mpeg4DequantMpeg(level, Quant, Matrix[position], Intra);
    }
};

// Every level of an intra block dequantised in place, MPEG type (a level 0 gives 0).
void DequantiseIntraMpeg(int16_t* block, int quant, const uint8_t* matrix) {
    for (int i = 0; i < 64; i++)
        block[i] = int16_t(Mpeg4DequantMpeg(block[i], quant, matrix[i], true));
}

}  // namespace

// In 16-bit lanes: a level of magnitude 1024 or more saturates with any quantiser (2 Q >= 2),
// so it is held there first, and 2 Q x 1024 + Q stays below 2^16.
void Mpeg4DequantiseH263(int16_t* block, int quant) {
    const uint16_t twiceQuant = uint16_t(2 * quant);
    const uint16_t offset = uint16_t((quant & 1) ? quant : quant - 1);
    for (int i = 0; i < 64; i++) {
        const int16_t level = block[i];
        const uint16_t held = uint16_t(std::min(level < 0 ? -level : level, 1024));
        const uint16_t magnitude = uint16_t(held * twiceQuant + offset);
        const int16_t positive = int16_t(std::min<uint16_t>(magnitude, MPEG4_COEF_MAX));
        const int16_t negative = int16_t(-std::min<uint16_t>(magnitude, -MPEG4_COEF_MIN));
        block[i] = level == 0 ? int16_t(0) : level < 0 ? negative : positive;
    }
}

void Mpeg4DequantiseH263Block(int16_t* block, int quant) {
#if defined(__x86_64__)
    static const auto dequantise = IdctX86HasAvx2() ? Mpeg4DequantiseH263X86Avx2 : Mpeg4DequantiseH263X86Sse2;
    dequantise(block, quant);
#else
    Mpeg4DequantiseH263(block, quant);
#endif
}

int Mpeg4DecodeBlock(BitReader* br, const Mpeg4CoefSet& set, const uint8_t* scan, int first,
                     int quant, const uint8_t* matrix, bool intra, int16_t* block) {
    int used;
    if (matrix)
        used = DecodeCoefficients(br, set, scan, first, block, MpegLevels{quant, matrix, intra});
    else
        used = DecodeCoefficients(br, set, scan, first, block, H263Levels(quant));
    if (used < 0 || !matrix || intra)
        return used;
    Mpeg4MismatchControl(block);
    return 64;
}

int Mpeg4DcScaler(int quant, bool luma) {
    if (quant < 5)
        return 8;
    if (luma)
        return quant <= 8 ? 2 * quant : quant <= 24 ? quant + 8 : 2 * quant - 16;
    return quant <= 24 ? (quant + 13) / 2 : quant - 6;
}

void Mpeg4ResetIntraPredictors(Mpeg4IntraPredictors* p, int columns) {
    constexpr int rowSlots = MPEG4_MB_ROW * 8;
    static_assert(2 * rowSlots == MPEG4_PREDICTOR_SLOTS);
    const size_t used = size_t(std::clamp(columns, 1, MPEG4_MB_ROW)) * 8;
    for (int first = 0; first < MPEG4_PREDICTOR_SLOTS; first += rowSlots) {
        std::fill_n(p->Dc + first, used, int16_t(MPEG4_PREDICTOR_RESET));
        memset(p->Row[first], 0, used * sizeof p->Row[0]);
        memset(p->Column[first], 0, used * sizeof p->Column[0]);
        memset(p->Quant + first, 1, used);
    }
}

void Mpeg4ResetMacroblockPredictors(Mpeg4IntraPredictors* p, int mbIndex) {
    for (int block = 0; block < 6; block++) {
        int slot = Slot(mbIndex, block);
        p->Dc[slot] = MPEG4_PREDICTOR_RESET;
        memset(p->Row[slot], 0, sizeof p->Row[slot]);
        memset(p->Column[slot], 0, sizeof p->Column[slot]);
    }
}

int Mpeg4DecodeIntraBlock(BitReader* br, Mpeg4IntraPredictors* p, int mbIndex, int blockIndex,
                          const Mpeg4IntraBlock& params, int16_t* block, const uint8_t** scan) {
    bool luma = blockIndex < 4;
    int quant = params.Quant;
    int scaler = Mpeg4DcScaler(quant, luma);

    int differential = 0;
    if (params.DcSeparate && !Mpeg4ReadIntraDc(br, luma, &differential))
        return -1;

    // Gradient rule: predict from above when the left and above-left predictors differ less
    // than the above-left and above ones.
    const Neighbour* n = kNeighbours[blockIndex];
    int leftSlot = NeighbourSlot(mbIndex, n[0]);
    int aboveSlot = NeighbourSlot(mbIndex, n[1]);
    int aboveLeftSlot = NeighbourSlot(mbIndex, n[2]);
    int a = leftSlot < 0 ? MPEG4_PREDICTOR_RESET : p->Dc[leftSlot];
    int c = aboveSlot < 0 ? MPEG4_PREDICTOR_RESET : p->Dc[aboveSlot];
    int b = aboveLeftSlot < 0 ? MPEG4_PREDICTOR_RESET : p->Dc[aboveLeftSlot];
    bool fromAbove = abs(a - b) < abs(b - c);
    int predicted = Mpeg4DivRound(fromAbove ? c : a, scaler);

    Mpeg4Scan scanKind = !params.AcPred ? MPEG4_SCAN_ZIGZAG
                         : fromAbove   ? MPEG4_SCAN_HORIZONTAL
                                       : MPEG4_SCAN_VERTICAL;
    *scan = Mpeg4ScanOrder(scanKind);
    // The coefficients stay levels until the prediction is added, as the standard predicts
    // quantised values (scaled by the ratio of the quantisers) and dequantises the sums.
    int positions = 0;
    if (params.Coded) {
        positions = DecodeCoefficients(br, MPEG4_INTRA_COEFS, *scan, params.DcSeparate ? 1 : 0,
                                       block, PlainLevels{});
        if (positions < 0)
            return -1;
        if (!params.DcSeparate)
            differential = block[0];
    }

    int slot = Slot(mbIndex, blockIndex);
    if (params.AcPred) {
        int source = fromAbove ? aboveSlot : leftSlot;
        if (source >= 0) {
            const int16_t* predictor = fromAbove ? p->Row[source] : p->Column[source];
            int step = fromAbove ? 1 : 8;
            int sourceQuant = p->Quant[source];
            for (int i = 1; i < 8; i++) {
                int predicted = sourceQuant == quant ? predictor[i - 1]
                                                     : Mpeg4DivRound(predictor[i - 1] * sourceQuant, quant);
                int level = block[i * step] + predicted;
                block[i * step] = int16_t(level < MPEG4_COEF_MIN ? MPEG4_COEF_MIN
                                          : level > MPEG4_COEF_MAX ? MPEG4_COEF_MAX : level);
            }
        }
    }
    for (int i = 1; i < 8; i++) {
        p->Row[slot][i - 1] = block[i];
        p->Column[slot][i - 1] = block[8 * i];
    }
    p->Quant[slot] = int8_t(quant);

    // Position 0 goes through as well (the loops run branch-free over the whole block); the
    // DC overwrites it.
    if (params.Matrix)
        DequantiseIntraMpeg(block, quant, params.Matrix);
    else
        Mpeg4DequantiseH263Block(block, quant);
    int dc = Mpeg4Saturate(scaler * (differential + predicted));
    block[0] = int16_t(dc);
    p->Dc[slot] = int16_t(dc);
    if (params.Matrix) {
        Mpeg4MismatchControl(block);
        return 64;
    }
    return positions < 14 ? 14 : positions;
}
