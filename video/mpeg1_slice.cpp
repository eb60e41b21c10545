// The macroblock layer of MPEG-1 video: I, P and B slices, intra and inter blocks with their
// dequantisation, and motion vectors.
//
// Its I, P and B slices: macroblock types, skipped macroblocks, vectors, intra DC prediction,
// dequantisation saturated to -2048..2047, positions kept within the block.
#include <algorithm>

#include "tables/mpeg1v_tables.h"
#include "video/mpeg1_internal.h"

namespace {

// Macroblock type flags.
enum : int {
    MB_INTRA = 1,
    MB_PATTERN = 2,
    MB_BACKWARD = 4,
    MB_FORWARD = 8,
    MB_QUANT = 16,
};

constexpr int COEF_MIN = -2048;
constexpr int COEF_MAX = 2047;

int Decode(Mpeg1Node* m, int table) {
    return VlcDecode(m->Vlc[table].Entries, Mpeg1VlcFirstBits(table), &m->Br);
}

int Saturate(int v) { return v < COEF_MIN ? COEF_MIN : v > COEF_MAX ? COEF_MAX : v; }

// A dequantised magnitude made odd toward zero, the sign (1 negative) put back, saturated to
// COEF_MIN..COEF_MAX: a negative value may reach one further than a positive one.
int Finish(int magnitude, int negative) {
    if (magnitude > 0)
        magnitude = (magnitude - 1) | 1;
    magnitude = std::min(magnitude, COEF_MAX + negative);
    return (magnitude ^ -negative) + negative;
}

// A run and a level as its magnitude and sign (1 negative).
struct RunLevel {
    int Run;
    int Magnitude;
    int Negative;
};

// Refills, then reads n bits (at most 25).
inline uint32_t Bits(BitReader* br, int n) { return BitReaderRead(BitReaderRefill(br), n); }

void ReadEscape(BitReader* br, RunLevel* rl) {
    rl->Run = int(Bits(br, 6));
    int level = int(int8_t(Bits(br, 8)));
    if (level == -128)
        level = int(Bits(br, 8)) - 256;
    else if (level == 0)
        level = int(Bits(br, 8));
    rl->Negative = level < 0;
    rl->Magnitude = level < 0 ? -level : level;
}

// 1 a coefficient, 0 end of block, -1 no such code, from a reader the caller has refilled with
// BitReaderRefillWord: the 25 bits it leaves hold the longest code (16 bits) and its sign. The
// block loops run on a copy of the reader in their own locals, which the compiler keeps in
// registers.
[[gnu::always_inline]] inline int ReadCoefficient(const uint16_t* table, BitReader* br, RunLevel* rl) {
    VlcReaderBits<VLC_NO_REFILL> bits{br};
    const int symbol = VlcWalk(table, MPEG1_VLC_COEFFICIENT_BITS, bits);
    // Run and level pack into 11 bits; the three other symbols lie above them all.
    static_assert(MPEG1_COEF_ESCAPE < MPEG1_COEF_EOB && MPEG1_COEF_EOB < MPEG1_VLC_NONE && MPEG1_COEF_ESCAPE >= 0x800);
    if (symbol >= MPEG1_COEF_ESCAPE) {
        if (symbol == MPEG1_COEF_EOB)
            return 0;
        if (symbol == MPEG1_VLC_NONE)
            return -1;
        ReadEscape(br, rl);
        return 1;
    }
    rl->Run = symbol >> 6;
    rl->Magnitude = symbol & 63;
    rl->Negative = int(BitReaderRead(br, 1));
    return 1;
}

int ReadDcDifferential(Mpeg1Node* m, int chroma) {
    const int size = Decode(m, chroma ? MPEG1_VLC_DC_CHROMA : MPEG1_VLC_DC_LUMA);
    if (size == MPEG1_VLC_NONE)
        return INT32_MIN;
    if (size == 0)
        return 0;
    const int v = int(Mpeg1Bits(m, size));
    return v < (1 << (size - 1)) ? v - (1 << size) + 1 : v;
}

void ClearBlock(Mpeg1Node* m) { std::fill_n(m->Block, IDCT_BLOCK_VALUES, int16_t(0)); }

// One intra macroblock. 0, or -1 on a broken code.
int DecodeIntraBlocks(Mpeg1Node* m) {
    IdctNode* idct = AsIdct(m->Codec.Idct);
    for (int b = 0; b < IDCT_MACROBLOCK_BLOCKS; ++b) {
        ClearBlock(m);
        const int component = b < 4 ? 0 : b - 3;
        const int diff = ReadDcDifferential(m, component);
        if (diff == INT32_MIN)
            return -1;
        int& pred = m->DcPred[component];
        pred = Saturate(pred + diff);
        m->Block[0] = int16_t(Saturate(pred * 8));
        int i = 0;
        int count = 1;
        BitReader br = m->Br;
        const uint16_t* table = m->Vlc[MPEG1_VLC_COEFFICIENT].Entries;
        for (;;) {
            RunLevel rl;
            const int got = ReadCoefficient(table, BitReaderRefillWord(&br), &rl);
            if (got < 0) {
                m->Br = br;
                return -1;
            }
            if (got == 0)
                break;
            i = (i + rl.Run + 1) & 63;
            const int value = (rl.Magnitude * m->Quantiser * m->IntraMatrix[i]) >> 3;
            m->Block[m->Scan[i]] = int16_t(Finish(value, rl.Negative));
            count = std::max(count, i + 1);
        }
        m->Br = br;
        idct->Intra8x8(idct, m->Block, count, m->Scan);
    }
    return 0;
}

// One coded inter block into Block: positions used, or -1 on a broken code. The first
// coefficient has its own short code for run 0, level 1 ("1s"), which takes the place of the
// end of block there.
int DecodeInterBlock(Mpeg1Node* m) {
    ClearBlock(m);
    BitReader br = m->Br;
    const uint16_t* table = m->Vlc[MPEG1_VLC_COEFFICIENT].Entries;
    RunLevel rl;
    int got = 1;
    BitReaderRefillWord(&br);
    if (BitReaderPeekFlag(&br)) {
        BitReaderSkip(&br, 1);
        rl.Run = 0;
        rl.Magnitude = 1;
        rl.Negative = int(BitReaderRead(&br, 1));
    } else {
        got = ReadCoefficient(table, &br, &rl);
    }
    int i = -1;
    int count = 0;
    while (got > 0) {
        i = (i + rl.Run + 1) & 63;
        const int value = ((2 * rl.Magnitude + 1) * m->Quantiser * m->InterMatrix[i]) >> 4;
        m->Block[m->Scan[i]] = int16_t(Finish(value, rl.Negative));
        count = std::max(count, i + 1);
        got = ReadCoefficient(table, BitReaderRefillWord(&br), &rl);
    }
    m->Br = br;
    return got < 0 ? -1 : count;
}

// One motion component: the predictor moves on, the vector in half pels. false on a broken code.
bool DecodeVector(Mpeg1Node* m, int* pred, int rSize, int fullPel, int16_t* out) {
    const int code = Decode(m, MPEG1_VLC_MOTION);
    if (code == MPEG1_VLC_NONE)
        return false;
    const int motion = code - 16;
    const int f = 1 << rSize;
    int delta = motion;
    if (f != 1 && motion != 0) {
        const int r = int(Mpeg1Bits(m, rSize));
        delta = ((motion < 0 ? -motion : motion) - 1) * f + r + 1;
        if (motion < 0)
            delta = -delta;
    }
    int v = *pred + delta;
    if (v > 16 * f - 1)
        v -= 32 * f;
    else if (v < -16 * f)
        v += 32 * f;
    *pred = v;
    *out = int16_t(fullPel ? v * 2 : v);
    return true;
}

bool DecodeVectors(Mpeg1Node* m, int* pred, int rSize, int fullPel, IdctVector* list) {
    IdctVector v{};
    if (!DecodeVector(m, &pred[0], rSize, fullPel, &v.X) ||
        !DecodeVector(m, &pred[1], rSize, fullPel, &v.Y))
        return false;
    MotionList(v, list);
    return true;
}

// The prediction, then the coded blocks. 0, or -1 on a broken code.
int DecodeInterMb(Mpeg1Node* m, int x, int y, const IdctVector* forward,
                  const IdctVector* backward, int pattern) {
    IdctNode* idct = AsIdct(m->Codec.Idct);
    idct->Process(idct, x, y);
    idct->MComp16x16(idct, forward, backward);
    for (int b = 0; b < IDCT_MACROBLOCK_BLOCKS; ++b) {
        int count = 0;
        if (pattern & (32 >> b)) {
            count = DecodeInterBlock(m);
            if (count < 0)
                return -1;
        }
        idct->Inter8x8(idct, m->Block, count);
    }
    for (int& dc : m->DcPred)
        dc = 128;
    return 0;
}

void ResetDc(Mpeg1Node* m) {
    for (int& dc : m->DcPred)
        dc = 128;
}

// The address increment: > 0, or 0 at a broken code.
int ReadIncrement(Mpeg1Node* m) {
    int increment = 0;
    for (;;) {
        const int symbol = Decode(m, MPEG1_VLC_ADDRESS);
        if (symbol == MPEG1_MBA_STUFFING)
            continue;
        if (symbol == MPEG1_MBA_ESCAPE) {
            increment += 33;
            continue;
        }
        if (symbol == MPEG1_VLC_NONE || symbol < 1 || symbol > 33)
            return 0;
        return increment + symbol;
    }
}

bool SliceEnds(Mpeg1Node* m) {
    BitReaderRefill(&m->Br);
    return BitReaderAtEnd(&m->Br) || BitReaderPeek(&m->Br, 23) == 0;
}

// The prediction of the previous macroblock, which the skipped macroblocks after it in a B
// picture repeat.
struct MbPrediction {
    IdctVector Forward[IDCT_MACROBLOCK_BLOCKS];
    IdctVector Backward[IDCT_MACROBLOCK_BLOCKS];
    bool HasForward;
    bool HasBackward;
};

// The macroblocks an address increment passes over, after address: copied in P, predicted as
// the previous one in B. 0, or -1 past the picture's end.
[[gnu::always_inline]] inline int SkipMacroblocks(Mpeg1Node* m, int address, int increment,
                                                  const MbPrediction& prediction) {
    IdctNode* idct = AsIdct(m->Codec.Idct);
    for (int skip = 1; skip < increment; ++skip) {
        const int a = address + skip;
        if (a >= m->MbLimit)
            return -1;
        const int x = a % m->MbWidth;
        const int y = a / m->MbWidth;
        if (m->PictureType == MPEG1_P) {
            idct->Copy(idct, x, y, 0);
            ResetDc(m);
            m->ForwardPred[0] = m->ForwardPred[1] = 0;
        } else if (m->PictureType == MPEG1_B) {
            DecodeInterMb(m, x, y, prediction.HasForward ? prediction.Forward : nullptr,
                          prediction.HasBackward ? prediction.Backward : nullptr, 0);
        }
    }
    return 0;
}

// The macroblock type of the picture's kind, and the quantiser it may carry: the type, or
// MPEG1_VLC_NONE on a broken code.
[[gnu::always_inline]] inline int ReadMacroblockType(Mpeg1Node* m) {
    const int typeTable = m->PictureType == MPEG1_I   ? MPEG1_VLC_TYPE_I
                          : m->PictureType == MPEG1_P ? MPEG1_VLC_TYPE_P
                                                      : MPEG1_VLC_TYPE_B;
    const int type = Decode(m, typeTable);
    if (type != MPEG1_VLC_NONE && (type & MB_QUANT)) {
        const int q = int(Mpeg1Bits(m, 5));
        if (q)
            m->Quantiser = q;
    }
    return type;
}

// An intra macroblock: the vector predictors start again and the skipped macroblocks after it
// in B predict forward from a zero vector. 0, or -1 on a broken code.
[[gnu::always_inline]] inline int DecodeIntraMb(Mpeg1Node* m, int x, int y,
                                                MbPrediction* prediction) {
    m->ForwardPred[0] = m->ForwardPred[1] = 0;
    m->BackwardPred[0] = m->BackwardPred[1] = 0;
    IdctNode* idct = AsIdct(m->Codec.Idct);
    idct->Process(idct, x, y);
    if (DecodeIntraBlocks(m) != 0)
        return -1;
    prediction->HasForward = true;
    prediction->HasBackward = false;
    MotionList(IdctVector{}, prediction->Forward);
    return 0;
}

// The motion vectors of an inter macroblock of type: in P forward only (zero when it has none),
// in B the directions it names. false on a broken code.
[[gnu::always_inline]] inline bool ReadMotionVectors(Mpeg1Node* m, int type,
                                                    MbPrediction* prediction) {
    if (m->PictureType == MPEG1_P) {
        if (type & MB_FORWARD) {
            if (!DecodeVectors(m, m->ForwardPred, m->ForwardRSize, m->FullPelForward,
                               prediction->Forward))
                return false;
        } else {
            m->ForwardPred[0] = m->ForwardPred[1] = 0;
            MotionList(IdctVector{}, prediction->Forward);
        }
        prediction->HasForward = true;
        prediction->HasBackward = false;
        return true;
    }
    prediction->HasForward = (type & MB_FORWARD) != 0;
    prediction->HasBackward = (type & MB_BACKWARD) != 0;
    if (prediction->HasForward &&
        !DecodeVectors(m, m->ForwardPred, m->ForwardRSize, m->FullPelForward, prediction->Forward))
        return false;
    if (prediction->HasBackward && !DecodeVectors(m, m->BackwardPred, m->BackwardRSize,
                                                  m->FullPelBackward, prediction->Backward))
        return false;
    return true;
}

// A coded macroblock of type at x, y that is not intra: its vectors and block pattern, then the
// prediction and the coded blocks. 0, or -1 on a broken code.
[[gnu::always_inline]] inline int DecodePredictedMb(Mpeg1Node* m, int x, int y, int type,
                                                    MbPrediction* prediction) {
    if (!ReadMotionVectors(m, type, prediction))
        return -1;
    int pattern = 0;
    if (type & MB_PATTERN) {
        pattern = Decode(m, MPEG1_VLC_PATTERN);
        if (pattern == MPEG1_VLC_NONE)
            return -1;
    }
    return DecodeInterMb(m, x, y, prediction->HasForward ? prediction->Forward : nullptr,
                         prediction->HasBackward ? prediction->Backward : nullptr, pattern);
}

}  // namespace

void MotionList(IdctVector luma, IdctVector* list) {
    for (int b = 0; b < 4; ++b)
        list[b] = luma;
    const IdctVector chroma{int16_t(luma.X / 2), int16_t(luma.Y / 2)};
    list[4] = list[5] = chroma;
}

int Mpeg1DecodeSlice(Mpeg1Node* m, int row) {
    int address = row * m->MbWidth - 1;
    int increment = ReadIncrement(m);
    if (!increment)
        return -1;
    ResetDc(m);
    m->ForwardPred[0] = m->ForwardPred[1] = 0;
    m->BackwardPred[0] = m->BackwardPred[1] = 0;
    MbPrediction prediction{};
    prediction.HasForward = true;
    bool first = true;
    for (;;) {
        // Skipped macroblocks (never before the first of the slice).
        if (!first && SkipMacroblocks(m, address, increment, prediction) != 0)
            return -1;
        address += increment;
        first = false;
        if (address >= m->MbLimit)
            return -1;
        const int x = address % m->MbWidth;
        const int y = address / m->MbWidth;
        const int type = ReadMacroblockType(m);
        if (type == MPEG1_VLC_NONE)
            return -1;
        if (type & MB_INTRA) {
            if (DecodeIntraMb(m, x, y, &prediction) != 0)
                return -1;
        } else if (DecodePredictedMb(m, x, y, type, &prediction) != 0) {
            return -1;
        }
        if (SliceEnds(m))
            return 0;
        increment = ReadIncrement(m);
        if (!increment)
            return -1;
    }
}
