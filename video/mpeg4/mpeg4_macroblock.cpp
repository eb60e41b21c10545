// The I, P, S and B picture loops of `DIVX` and their macroblocks: resync markers and video
// packets, vectors stored per block, intra and inter residuals.
#include "video/mpeg4/mpeg4_macroblock.h"

#include <algorithm>
#include <cstring>

#include "tables/mpeg4_tables.h"
#include "video/mpeg4/mpeg4_blocks.h"
#include "video/mpeg4/mpeg4_vectors.h"
#include "video/mpeg4/mpeg4_vlc.h"

namespace {

constexpr int kMarkerBase = 16;
constexpr int kIntraMarkerLength = 17;
constexpr int kMaxMarkerZeros = 32;
constexpr int kIntraStuffingBits = 9;   // 0000 0000 1
constexpr int kInterStuffingBits = 10;  // not_coded 0, then the stuffing code

enum : int { kTypeInter, kTypeInterQ, kTypeInter4v, kTypeIntra, kTypeIntraQ };

inline int Column(int index) { return index & (MPEG4_MB_STRIDE - 1); }
inline int Row(int index) { return index / MPEG4_MB_STRIDE; }

inline int MarkerBitsOf(uint32_t value) {
    int bits = 0;
    while (bits < 32 && (value >> bits) != 0)
        bits++;
    return bits;
}

// A picture or packet header's quantiser 0 (or one beyond 31 with a wider precision) would
// divide by zero in the intra prediction: it counts as the nearest valid one.
inline int ValidQuantiser(int quant) {
    return std::clamp(quant, 1, 31);
}

// Walks the macroblocks of a picture: row by row over the columns that exist.
struct MbWalk {
    int Index = 0;
    void Next(const Mpeg4Node* m) {
        Index++;
        if (Column(Index) >= m->MbColumns)
            Index = (Row(Index) + 1) * MPEG4_MB_STRIDE;
    }
    bool Done(const Mpeg4Node* m) const { return Row(Index) >= m->MbRows; }
};

enum class Prologue { Macroblock, End, Resynced };

// Stuffing, the end of the data and resync markers before a macroblock.
Prologue StartMacroblock(Mpeg4Node* m, int stuffingBits, int markerLength, MbWalk* walk) {
    BitReader* br = &m->Bits;
    for (;;) {
        BitReaderRefill(br);
        if (BitReaderAtEnd(br))
            return Prologue::End;
        if (stuffingBits && BitReaderPeek(br, stuffingBits) == 1) {
            BitReaderSkip(br, stuffingBits);
            continue;
        }
        break;
    }
    if (!m->ResyncDisabled && Mpeg4IsResyncMarker(m, markerLength)) {
        int index;
        if (!Mpeg4Resync(m, markerLength, &index))
            return Prologue::End;
        walk->Index = index;
        return Prologue::Resynced;
    }
    return Prologue::Macroblock;
}

// One-vector chroma: the quarter-pel halving the encoder needs, then the standard rounding.
IdctVector ChromaOf(const Mpeg4Node* m, IdctVector v) {
    if (m->QuarterPel && m->ChromaRound)
        v = m->ChromaRound(v);
    return Mpeg4MakeVector(Mpeg4ChromaComponent(v.X), Mpeg4ChromaComponent(v.Y));
}

inline Mpeg4VectorEntry* Entry(Mpeg4Node* m, int index) {
    return &m->Vectors[index & m->VectorMask];
}

// Writes one vector four times and the chroma pair into the next entry.
void StoreOneVector(Mpeg4Node* m, int index, IdctVector v, IdctVector chroma) {
    Mpeg4VectorEntry* e = Entry(m, index);
    for (IdctVector& slot : e->V)
        slot = v;
    e[1].V[0] = e[1].V[1] = chroma;
}

// The six inter blocks by the coded-block pattern through InterGmc, or through Inter8x8 as it
// stands at each block: a quarter-pel prediction puts its in-place routine there for the luma
// blocks, which hands over to the normal one for the chroma blocks.
bool DecodeResidual(Mpeg4Node* m, int cbp, bool gmc) {
    IdctNode* idct = Mpeg4Idct(m);
    const uint8_t* zigzag = Mpeg4ScanOrder(MPEG4_SCAN_ZIGZAG);
    for (int b = 0; b < IDCT_MACROBLOCK_BLOCKS; b++) {
        int16_t* block = m->Coefficients;
        int used = 0;
        if ((cbp >> (5 - b)) & 1) {
            memset(block, 0, 64 * sizeof(int16_t));
            used = m->InterBlock(m, Mpeg4TcoefInter, zigzag, 0);
            if (used < 0)
                return false;
        }
        (gmc ? idct->InterGmc : idct->Inter8x8)(idct, block, used);
    }
    return true;
}

const Mpeg4CoefSet& SetOf(const uint16_t* table) {
    return table == Mpeg4TcoefIntra ? MPEG4_INTRA_COEFS : MPEG4_INTER_COEFS;
}

// Skips the fields of a video packet header's extension (time, type, DC threshold, f_codes).
void SkipHeaderExtension(Mpeg4Node* m) {
    BitReader* br = &m->Bits;
    for (int i = 0; i < kMaxMarkerZeros; i++) {
        if (!BitReaderRead(BitReaderRefill(br), 1))
            break;
    }
    BitReaderReadBits(br, 1);
    BitReaderReadBits(br, std::clamp(m->TimeBits, 1, 16));
    BitReaderReadBits(br, 1);
    int type = int(BitReaderReadBits(br, 2));
    BitReaderReadBits(br, 3);
    if (type != MPEG4_PICTURE_I)
        BitReaderReadBits(br, 3);
    if (type == MPEG4_PICTURE_B)
        BitReaderReadBits(br, 3);
}

// mb_type of a B macroblock: 1 direct, 01 interpolated, 001 backward, 0001 forward.
enum : int { kDirect, kInterpolated, kBackward, kForward, kBadType };

int ReadBType(BitReader* br) {
    BitReaderRefill(br);
    for (int type = kDirect; type < kBadType; type++) {
        if (BitReaderRead(br, 1))
            return type;
    }
    return kBadType;
}

void OneVectorSet(const Mpeg4Node* m, IdctVector v, IdctVector* six) {
    for (int k = 0; k < 4; k++)
        six[k] = v;
    six[4] = six[5] = ChromaOf(m, v);
}

}  // namespace

void Mpeg4ResetPredictors(Mpeg4Node* m) {
    // Before a size is known, the whole store.
    Mpeg4ResetIntraPredictors(&m->Intra, m->MbColumns > 0 ? m->MbColumns : MPEG4_MB_ROW);
}

void Mpeg4ResetNeighbourPredictors(Mpeg4Node* m, int mbIndex) {
    for (int offset : {1, MPEG4_MB_STRIDE, MPEG4_MB_STRIDE + 1}) {
        int neighbour = mbIndex - offset;
        if (neighbour >= 0 && (m->Stamps[neighbour] & 1))
            Mpeg4ResetMacroblockPredictors(&m->Intra, neighbour);
    }
}

bool Mpeg4IsResyncMarker(Mpeg4Node* m, int markerLength) {
    BitReader* br = BitReaderRefill(&m->Bits);
    int stuffing = 8 - (br->Pos & 7);
    uint32_t expected = ((1u << (stuffing - 1)) - 1) << markerLength | 1;
    return BitReaderPeek(br, stuffing + markerLength) == expected;
}

bool Mpeg4Resync(Mpeg4Node* m, int markerLength, int* mbIndex) {
    BitReader* br = &m->Bits;
    BitReaderRefill(br);
    BitReaderSkip(br, 8 - (br->Pos & 7));
    int zeros = 0;
    while (zeros < kMaxMarkerZeros && BitReaderRead(BitReaderRefill(br), 1) == 0)
        zeros++;
    if (zeros + 1 != markerLength || BitReaderAtEnd(br))
        return false;
    int count = m->MbColumns * m->MbRows;
    int number = int(BitReaderReadBits(br, std::max(MarkerBitsOf(uint32_t(count - 1)), 1)));
    int quant = int(BitReaderReadBits(br, m->QuantPrecision));
    if (quant)
        m->Quantiser = ValidQuantiser(quant);
    if (BitReaderReadBits(br, 1))
        SkipHeaderExtension(m);
    if (number >= count || BitReaderAtEnd(br))
        return false;
    Mpeg4ResetPredictors(m);
    *mbIndex = (number / m->MbColumns) * MPEG4_MB_STRIDE + number % m->MbColumns;
    m->PacketStart = *mbIndex;
    return true;
}

int Mpeg4InterBlockH263(Mpeg4Node* m, const uint16_t* table, const uint8_t* scan, int first) {
    return Mpeg4DecodeBlock(&m->Bits, SetOf(table), scan, first, m->Quantiser, nullptr,
                            table == Mpeg4TcoefIntra, m->Coefficients);
}

int Mpeg4InterBlockMpeg(Mpeg4Node* m, const uint16_t* table, const uint8_t* scan, int first) {
    bool intra = table == Mpeg4TcoefIntra;
    return Mpeg4DecodeBlock(&m->Bits, SetOf(table), scan, first, m->Quantiser,
                            intra ? m->IntraMatrix : m->InterMatrix, intra, m->Coefficients);
}

bool DivxDecodeIntraMb(Mpeg4Node* m, int mbIndex, int cbp, bool acPred) {
    IdctNode* idct = Mpeg4Idct(m);
    idct->Process(idct, Column(mbIndex), Row(mbIndex));
    Mpeg4IntraBlock params{m->Quantiser, m->QuantType ? m->IntraMatrix : nullptr,
                           m->Quantiser < m->IntraDcThreshold, acPred, false};
    for (int b = 0; b < IDCT_MACROBLOCK_BLOCKS; b++) {
        int16_t* block = m->Coefficients;
        memset(block, 0, 64 * sizeof(int16_t));
        params.Coded = (cbp >> (5 - b)) & 1;
        const uint8_t* scan;
        int used = Mpeg4DecodeIntraBlock(&m->Bits, &m->Intra, mbIndex, b, params, block, &scan);
        if (used < 0)
            return false;
        idct->Intra8x8(idct, block, used, scan);
    }
    return true;
}

int DivxDecodeI(Mpeg4Node* m) {
    m->Quantiser = ValidQuantiser(m->Quantiser);
    m->RefNumber = m->StampBase = m->FrameCounter;
    m->CurrentStamp = 0;
    memset(m->Stamps, 0, sizeof(m->Stamps));
    m->PacketStart = 0;
    Mpeg4ResetPredictors(m);
    BitReader* br = &m->Bits;
    for (MbWalk walk; !walk.Done(m);) {
        Prologue start = StartMacroblock(m, kIntraStuffingBits, kIntraMarkerLength, &walk);
        if (start == Prologue::End)
            break;
        if (start == Prologue::Resynced)
            continue;
        int mcbpc = Mpeg4ReadMcbpcIntra(br);
        int type = mcbpc >> 2;
        if (mcbpc == MPEG4_NO_CODE || (type != kTypeIntra && type != kTypeIntraQ))
            break;
        bool acPred = BitReaderRead(BitReaderRefill(br), 1) != 0;
        int cbpy = Mpeg4ReadCbpy(br, true);
        if (cbpy < 0)
            break;
        if (type == kTypeIntraQ)
            m->Quantiser = Mpeg4ReadDquant(br, m->Quantiser);
        m->Stamps[walk.Index] = uint8_t(m->CurrentStamp);
        if (!DivxDecodeIntraMb(m, walk.Index, cbpy << 2 | (mcbpc & 3), acPred))
            break;
        walk.Next(m);
    }
    return 0;
}

namespace {

// A skipped macroblock of a P picture: no vector, the earlier picture's block kept (copied
// when the buffer does not hold it).
void DecodeSkippedP(Mpeg4Node* m, int index) {
    IdctNode* idct = Mpeg4Idct(m);
    uint8_t* stamp = &m->Stamps[index];
    *stamp |= 1;
    StoreOneVector(m, index, IdctVector{0, 0}, IdctVector{0, 0});
    if (Mpeg4SkipNeedsCopyP(m, *stamp))
        idct->Copy(idct, Column(index), Row(index), 0);
}

// A skipped macroblock of an S picture: moved by the global motion, with no residual.
void DecodeSkippedGmc(Mpeg4Node* m, int index, int fCode, bool warp) {
    IdctNode* idct = Mpeg4Idct(m);
    m->Stamps[index] = uint8_t(m->CurrentStamp | 1);
    IdctVector v = DivxGmcVector(fCode, m->Gmc, index, m->QuarterPel != 0);
    StoreOneVector(m, index, v, ChromaOf(m, v));
    idct->Process(idct, Column(index), Row(index));
    if (warp) {
        idct->MCompGmc(idct);
        for (int b = 0; b < IDCT_MACROBLOCK_BLOCKS; b++)
            idct->InterGmc(idct, m->Coefficients, 0);
    } else {
        idct->MComp16x16(idct, Entry(m, index)->V, nullptr);
        DecodeResidual(m, 0, false);
    }
}

// An intra macroblock of a P or S picture, after its type: false on bad data.
bool DecodeIntraInP(Mpeg4Node* m, int index, int type, int cbpc) {
    BitReader* br = &m->Bits;
    m->Stamps[index] = uint8_t(m->CurrentStamp);
    bool acPred = BitReaderRead(BitReaderRefill(br), 1) != 0;
    int cbpy = Mpeg4ReadCbpy(br, true);
    if (cbpy < 0)
        return false;
    if (type == kTypeIntraQ)
        m->Quantiser = Mpeg4ReadDquant(br, m->Quantiser);
    StoreOneVector(m, index, IdctVector{0, 0}, IdctVector{0, 0});
    Mpeg4ResetNeighbourPredictors(m, index);
    return DivxDecodeIntraMb(m, index, cbpy << 2 | cbpc, acPred);
}

// The vectors of an inter macroblock of a P or S picture (global motion, one vector or four)
// and its prediction: false on bad data.
bool PredictInterP(Mpeg4Node* m, int index, int type, bool gmc, bool warp, int fCode) {
    IdctNode* idct = Mpeg4Idct(m);
    BitReader* br = &m->Bits;
    const bool qpel = m->QuarterPel != 0;
    Mpeg4VectorEntry* e = Entry(m, index);
    if (gmc) {
        IdctVector v = DivxGmcVector(fCode, m->Gmc, index, qpel);
        StoreOneVector(m, index, v, ChromaOf(m, v));
        if (warp)
            idct->MCompGmc(idct);
        else
            idct->MComp16x16(idct, e->V, nullptr);
    } else if (type != kTypeInter4v) {
        IdctVector v;
        IdctVector predictor = Mpeg4PredictVector(m->Vectors, m->VectorMask, 0, index, m->PacketStart);
        if (!Mpeg4DecodeVector(br, fCode, predictor, &v))
            return false;
        StoreOneVector(m, index, v, ChromaOf(m, v));
        idct->MComp16x16(idct, e->V, nullptr);
    } else {
        bool ok = true;
        for (int k = 0; k < 4 && ok; k++) {
            IdctVector predictor = Mpeg4PredictVector(m->Vectors, m->VectorMask, k, index, m->PacketStart);
            ok = Mpeg4DecodeVector(br, fCode, predictor, &e->V[k]);
        }
        if (!ok)
            return false;
        e[1].V[0] = e[1].V[1] = Mpeg4ChromaVector4(e->V, qpel);
        idct->MComp8x8(idct, e->V, nullptr);
    }
    return true;
}

// The type, coded block pattern and quantiser change of a B macroblock that is not skipped:
// the type (kDirect when the first bit says so), or kBadType. withDelta is set for a direct
// macroblock that carries a vector difference.
int ReadBMacroblockHeader(Mpeg4Node* m, int* cbp, bool* withDelta) {
    BitReader* br = &m->Bits;
    if (BitReaderRead(BitReaderRefill(br), 1))
        return kDirect;
    bool withCbp = !BitReaderRead(br, 1);
    const int type = ReadBType(br);
    if (type == kBadType)
        return kBadType;
    *withDelta = type == kDirect;
    if (withCbp)
        *cbp = int(BitReaderRead(BitReaderRefill(br), 6));
    if (type != kDirect && *cbp != 0) {
        BitReaderRefill(br);
        if (BitReaderRead(br, 1))
            m->Quantiser = std::clamp(m->Quantiser + (BitReaderRead(br, 1) ? 2 : -2), 1, 31);
    }
    return type;
}

// A direct macroblock of a B picture: its vectors from the later reference's co-located ones
// (and the difference, when it carries one), and its prediction. The IDCT reads the vectors
// until the macroblock's blocks are given: they go into the caller's forward and backward.
// False on bad data.
bool PredictDirect(Mpeg4Node* m, int index, bool withDelta, int trb, int trd,
                   IdctVector forward[6], IdctVector backward[6]) {
    const bool qpel = m->QuarterPel != 0;
    IdctVector delta{0, 0};
    bool ok = true;
    if (withDelta)
        ok = Mpeg4DecodeVector(&m->Bits, 1, IdctVector{0, 0}, &delta);
    const Mpeg4VectorEntry* colocated = Entry(m, index);
    for (int k = 0; k < 4; k++)
        Mpeg4DirectVector(colocated->V[k], delta, trb, trd, &forward[k], &backward[k]);
    forward[4] = forward[5] = Mpeg4ChromaVector4(forward, qpel);
    backward[4] = backward[5] = Mpeg4ChromaVector4(backward, qpel);
    if (ok) {
        IdctNode* idct = Mpeg4Idct(m);
        idct->MComp8x8(idct, backward, forward);
    }
    return ok;
}

}  // namespace

int DivxDecodeP(Mpeg4Node* m) {
    m->Quantiser = ValidQuantiser(m->Quantiser);
    IdctNode* idct = Mpeg4Idct(m);
    BitReader* br = &m->Bits;
    bool sprite = m->PictureType == MPEG4_PICTURE_S;
    m->CurrentStamp = (m->FrameCounter - m->StampBase) * 2;
    m->RefNumber = m->FrameCounter;
    m->PacketStart = 0;
    Mpeg4ResetPredictors(m);
    const int fCode = std::clamp(m->FcodeForward, 1, 7);
    const int markerLength = kMarkerBase + fCode;
    // An IDCT without global motion (it refused the mode) moves a global-motion macroblock by
    // its one averaged vector: every block is then predicted, none keeps what the buffer held.
    const bool warp = sprite && (m->Codec.Mode & MPEG4_MODE_GMC) != 0;
    for (MbWalk walk; !walk.Done(m);) {
        Prologue start = StartMacroblock(m, kInterStuffingBits, markerLength, &walk);
        if (start == Prologue::End)
            break;
        if (start == Prologue::Resynced)
            continue;
        const int index = walk.Index;
        const int x = Column(index), y = Row(index);
        uint8_t* stamp = &m->Stamps[index];
        if (BitReaderRead(BitReaderRefill(br), 1)) {
            if (sprite)
                DecodeSkippedGmc(m, index, fCode, warp);
            else
                DecodeSkippedP(m, index);
            walk.Next(m);
            continue;
        }
        int mcbpc = Mpeg4ReadMcbpcInter(br);
        if (mcbpc == MPEG4_NO_CODE || mcbpc == MPEG4_STUFFING)
            break;
        int type = mcbpc >> 2;
        int cbpc = mcbpc & 3;
        if (type == kTypeIntra || type == kTypeIntraQ) {
            if (!DecodeIntraInP(m, index, type, cbpc))
                break;
            walk.Next(m);
            continue;
        }
        if (type > kTypeIntraQ)
            break;
        bool gmc = sprite && type != kTypeInter4v && BitReaderRead(BitReaderRefill(br), 1);
        idct->Process(idct, x, y);
        *stamp = uint8_t(m->CurrentStamp | 1);
        int cbpy = Mpeg4ReadCbpy(br, false);
        if (cbpy < 0)
            break;
        if (type == kTypeInterQ)
            m->Quantiser = Mpeg4ReadDquant(br, m->Quantiser);
        if (!PredictInterP(m, index, type, gmc, warp, fCode))
            break;
        if (!DecodeResidual(m, cbpy << 2 | cbpc, gmc && warp))
            break;
        walk.Next(m);
    }
    return 0;
}

int DivxDecodeB(Mpeg4Node* m) {
    m->Quantiser = ValidQuantiser(m->Quantiser);
    IdctNode* idct = Mpeg4Idct(m);
    BitReader* br = &m->Bits;
    m->PacketStart = 0;
    const int fForward = std::clamp(m->FcodeForward, 1, 7);
    const int fBackward = std::clamp(m->FcodeBackward, 1, 7);
    // B markers are at least 18 bits: with both f_codes 1 a 17-bit one would not be told apart from
    // macroblock data.
    const int markerLength = kMarkerBase + std::max({fForward, fBackward, 2});
    const int trd = m->Trd;
    const int trb = m->Trd - m->TrdMinusTrb;
    IdctVector forwardPredictor{0, 0}, backwardPredictor{0, 0};
    int row = -1;
    for (MbWalk walk; !walk.Done(m);) {
        if (Row(walk.Index) != row) {
            forwardPredictor = backwardPredictor = IdctVector{0, 0};
            row = Row(walk.Index);
        }
        // Unchanged in the later reference: a copy of the earlier one. Such macroblocks carry
        // no bits, so they come before any test of the data (a packet may end just before
        // them).
        if (m->StampBase + (m->Stamps[walk.Index] >> 1) < m->RefNumber) {
            if (Mpeg4SkipNeedsCopyB(m))
                idct->Copy(idct, Column(walk.Index), Row(walk.Index), 1);
            walk.Next(m);
            continue;
        }
        Prologue start = StartMacroblock(m, 0, markerLength, &walk);
        if (start == Prologue::End)
            break;
        if (start == Prologue::Resynced) {
            forwardPredictor = backwardPredictor = IdctVector{0, 0};
            row = Row(walk.Index);
            continue;
        }
        const int index = walk.Index;
        const int x = Column(index), y = Row(index);
        idct->Process(idct, x, y);
        int cbp = 0;
        bool withDelta = false;
        const int type = ReadBMacroblockHeader(m, &cbp, &withDelta);
        if (type == kBadType)
            break;
        IdctVector forward[6], backward[6];
        const IdctVector* first = nullptr;   // into the later reference
        const IdctVector* second = nullptr;  // into the earlier one
        bool ok = true;
        if (type == kDirect) {
            ok = PredictDirect(m, index, withDelta, trb, trd, forward, backward);
        } else {
            if (type == kForward || type == kInterpolated) {
                ok = Mpeg4DecodeVector(br, fForward, forwardPredictor, &forwardPredictor);
                OneVectorSet(m, forwardPredictor, forward);
                second = forward;
            }
            if (ok && (type == kBackward || type == kInterpolated)) {
                ok = Mpeg4DecodeVector(br, fBackward, backwardPredictor, &backwardPredictor);
                OneVectorSet(m, backwardPredictor, backward);
                first = backward;
            }
            if (ok)
                idct->MComp16x16(idct, first, second);
        }
        if (!ok || !DecodeResidual(m, cbp, false)) {
            break;
        }
        walk.Next(m);
    }
    return 0;
}
