// `MP43`, the MS-MPEG-4 v3 decoder on the MPEG-4 base: its picture header, code tables chosen
// per picture, DC scalers and prediction, vectors, and the I and P picture loops.
#include "video/mpeg4/msmpeg4.h"

#include <cstdlib>
#include <cstring>

#include "framework/class_registry.h"
#include "runtime/errors.h"
#include "tables/msmpeg4v3_tables.h"
#include "video/mpeg4/mpeg4_blocks.h"
#include "video/mpeg4/mpeg4_vectors.h"
#include "video/mpeg4/mpeg4_macroblock.h"

namespace {

constexpr int kSliceCodeFirst = 24;   // slice codes from here on divide the rows
// Subtracted from the slice code to give the number of slices: code 24 means 2 slices, code 31,
// the largest in 5 bits, means 9.
constexpr int kSliceCodeBase = 22;
constexpr int kExtensionBits = 17;    // frame rate (5), bit rate (11), flip-flop rounding (1)
constexpr int kBitRateScale = 128;    // kbit/s into bytes per second
constexpr int kVectorEscapeBits = 6;
// Vector components are coded as 0..63, so taking off 32 gives differences of -32..31.
constexpr int kVectorOffset = 32;
// Set in a P macroblock symbol for inter, clear for intra. The six bits below it are the
// coded-block pattern, with block 0 in bit 5 and block 5 in bit 0.
constexpr int kInterFlag = 0x40;
constexpr int kCbpMask = 0x3F;

// A macroblock index is row x stride + column. The mask works only while the stride is a power of
// two.
inline int MsColumn(int index) { return index & (MPEG4_MB_STRIDE - 1); }
inline int MsRow(int index) { return index / MPEG4_MB_STRIDE; }
// Eight slots are set aside per macroblock though six blocks use them, and the mask makes the
// store a ring, so a macroblock far enough ahead reuses the slots of an old one.
inline int MsSlot(int mbIndex, int block) { return (mbIndex * 8 + block) & (MPEG4_PREDICTOR_SLOTS - 1); }

// Points into the static tables and owns nothing. Codes and Symbols run in parallel, Count entries
// in both.
struct MsRlList {
    const uint16_t* Codes;
    const uint16_t* Symbols;
    int Count;
};

// Both arrays must deduce the same N, so a code list paired with a symbol list of another length
// does not compile.
template <size_t N>
constexpr MsRlList MsRlOf(const uint16_t (&codes)[N], const uint16_t (&symbols)[N]) {
    return {codes, symbols, int(N)};
}

// The order matters: pictures pick entries 0-2 for intra luma, and entries 3-5 for chroma and
// inter blocks by adding 3 to the coded index.
const MsRlList MskRlLists[MSMPEG4_RL_TABLES] = {
    MsRlOf(Msmpeg4RlCodes0, Msmpeg4RlSymbols0), MsRlOf(Msmpeg4RlCodes1, Msmpeg4RlSymbols1),
    MsRlOf(Msmpeg4RlCodes2, Msmpeg4RlSymbols2), MsRlOf(Msmpeg4RlCodes3, Msmpeg4RlSymbols3),
    MsRlOf(Msmpeg4RlCodes4, Msmpeg4RlSymbols4), MsRlOf(Msmpeg4RlCodes5, Msmpeg4RlSymbols5),
};

// These codes are 32 bits wide, so they go into the second pointer of VlcCodes and the 16-bit one
// stays null.
template <size_t N>
constexpr VlcCodes MsLongOf(const uint32_t (&codes)[N], const uint16_t* symbols = nullptr) {
    return {nullptr, codes, symbols, int(N)};
}

// Msmpeg4ReadVlc on a table's entries, inlined into the coefficient loop.
[[gnu::always_inline]] inline int MsReadVlc(const uint16_t* entries, BitReader* br) {
    BitReaderRefill(br);
    // A refill leaves at least 25 bits: the first two levels (at most 9 + 11) need one.
    VlcReaderBits<2> bits{br};
    return VlcWalk(entries, MSMPEG4_VLC_BITS, bits);
}

// 0, 10, 11 for 0, 1, 2.
int MsReadIndex012(BitReader* br) {
    BitReaderRefill(br);
    if (!BitReaderRead(br, 1))
        return 0;
    return 1 + int(BitReaderRead(br, 1));
}

// The bytes still to load, as bits, plus the unread part of the 32-bit cache. With Ptr at End - 4
// and Pos at 15 this gives 17, just enough for the picture extension. The result is signed, so a
// pointer beyond that place lowers the count instead of wrapping.
inline int MsBitsLeft(const BitReader* br) {
    return int(br->End - 4 - br->Ptr) * 8 + 32 - br->Pos;
}

// Shared by deletion and by a creation that failed part way, so it also runs over tables that
// VlcBuild was not called for.
void MsFreeTables(Msmpeg4Node* s) {
    for (VlcTable& t : s->Rl)
        VlcFree(&t);
    for (VlcTable& t : s->Mv)
        VlcFree(&t);
    for (VlcTable& t : s->Dc)
        VlcFree(&t);
    VlcFree(&s->MbInter);
    VlcFree(&s->MbIntra);
    free(s->MaxTables);
    s->MaxTables = nullptr;
}

// Builds the tables one after another and stops at the first failure. Whatever was built by then
// is released, and any failure is reported as out of memory.
int Msmpeg4Create(Node* node) {
    Msmpeg4Node* s = reinterpret_cast<Msmpeg4Node*>(node);
    s->Base.ClassFlags = MPEG4_CLASS_NO_EXTRA_HEADER;
    s->SliceHeight = 1;
    // One allocation holds the maximum tables of all run-level tables, MSMPEG4_MAX_TABLE_BYTES
    // apart. Msmpeg4DecodeBlock finds its part by the same multiplication.
    s->MaxTables = static_cast<uint8_t*>(malloc(MSMPEG4_RL_TABLES * MSMPEG4_MAX_TABLE_BYTES));
    int result = s->MaxTables ? ERR_NONE : ERR_OUTOFMEMORY;
    for (int i = 0; i < MSMPEG4_RL_TABLES && result == ERR_NONE; i++) {
        const MsRlList& list = MskRlLists[i];
        Msmpeg4BuildMaxTables(list.Symbols, list.Count, s->MaxTables + i * MSMPEG4_MAX_TABLE_BYTES);
        result = VlcBuild(&s->Rl[i], VlcCodes{list.Codes, nullptr, list.Symbols, list.Count},
                          MSMPEG4_ESCAPE, MSMPEG4_VLC_BITS);
    }
    const VlcCodes others[] = {
        MsLongOf(Msmpeg4MvCodes0, Msmpeg4MvSymbols0), MsLongOf(Msmpeg4MvCodes1, Msmpeg4MvSymbols1),
        MsLongOf(Msmpeg4DcLuma0Codes), MsLongOf(Msmpeg4DcLuma1Codes),
        MsLongOf(Msmpeg4DcChroma0Codes), MsLongOf(Msmpeg4DcChroma1Codes),
        MsLongOf(Msmpeg4MbInterCodes), MsLongOf(Msmpeg4MbIntraCodes),
    };
    // Matches the list above entry by entry. The DC order is luma 0, luma 1, chroma 0, chroma 1,
    // which MsDecodeIntraMb indexes as (luma ? 0 : 2) + DcIndex.
    VlcTable* const targets[] = {&s->Mv[0], &s->Mv[1], &s->Dc[0], &s->Dc[1],
                                 &s->Dc[2], &s->Dc[3], &s->MbInter, &s->MbIntra};
    for (int i = 0; i < 8 && result == ERR_NONE; i++)
        result = VlcBuild(targets[i], others[i], MSMPEG4_ESCAPE, MSMPEG4_VLC_BITS);
    if (result != ERR_NONE) {
        MsFreeTables(s);
        return ERR_OUTOFMEMORY;
    }
    return 0;
}

void Msmpeg4Delete(Node* node) {
    MsFreeTables(reinterpret_cast<Msmpeg4Node*>(node));
}

inline Mpeg4VectorEntry* MsEntry(Mpeg4Node* m, int index) {
    return &m->Vectors[index & m->VectorMask];
}

// Fills all vector slots of the entry, so a later neighbour finds the same vector whichever block
// it predicts from.
void MsStoreOneVector(Mpeg4Node* m, int index, IdctVector v, IdctVector chroma) {
    Mpeg4VectorEntry* e = MsEntry(m, index);
    for (IdctVector& slot : e->V)
        slot = v;
    // The chroma vector lies directly after the luma ones, in the first slots of the following
    // entry. It lasts only until the next macroblock stores its own vectors, and at index ==
    // VectorMask it needs one entry beyond the masked range.
    e[1].V[0] = e[1].V[1] = chroma;
}

// Starts a new slice at rows that are multiples of the slice height: neighbours above it and
// their predictors count as absent.
void MsEnterMacroblock(Msmpeg4Node* s, int index) {
    // Row 0 passes for any height, so a picture starts with fresh predictors. With a height of 18,
    // the next slice begins at row 18, index 18 x 64 = 1152.
    if (MsColumn(index) == 0 && MsRow(index) % s->SliceHeight == 0) {
        s->SliceStart = index;
        s->Base.PacketStart = index;
        Mpeg4ResetPredictors(&s->Base);
    }
}

// A neighbour block's predictor slot, or -1 beyond the picture's left edge or above the slice.
struct MsBlockNeighbours {
    int Left;
    int Above;
    int AboveLeft;
};

// Blocks 0 and 1 lie above 2 and 3, and 4 and 5 are chroma, which look only at the same chroma
// block of other macroblocks. Slots inside the current macroblock are returned without a check, so
// its blocks must be decoded in ascending order.
MsBlockNeighbours MsNeighboursOf(const Msmpeg4Node* s, int mbIndex, int b) {
    const bool hasLeft = MsColumn(mbIndex) > 0;
    // SliceStart is the first index of a slice, so comparing rows hides the row above the slice
    // even though its predictors may still be in the store.
    const bool hasAbove = MsRow(mbIndex) > MsRow(s->SliceStart);
    const int left = mbIndex - 1, above = mbIndex - MPEG4_MB_STRIDE, aboveLeft = above - 1;
    auto at = [](bool present, int mb, int block) { return present ? MsSlot(mb, block) : -1; };
    switch (b) {
    case 0:
        return {at(hasLeft, left, 1), at(hasAbove, above, 2), at(hasLeft && hasAbove, aboveLeft, 3)};
    case 1:
        return {MsSlot(mbIndex, 0), at(hasAbove, above, 3), at(hasAbove, above, 2)};
    case 2:
        return {at(hasLeft, left, 3), MsSlot(mbIndex, 0), at(hasLeft, left, 1)};
    case 3:
        return {MsSlot(mbIndex, 2), MsSlot(mbIndex, 1), MsSlot(mbIndex, 0)};
    default:
        return {at(hasLeft, left, b), at(hasAbove, above, b), at(hasLeft && hasAbove, aboveLeft, b)};
    }
}

// Division by a DC scaler as C divides (toward zero), with one multiply by the rounded-up
// reciprocal: exact for magnitudes below 2^32 / scaler, far beyond any DC predictor.
struct MsScalerDivide {
    uint64_t Reciprocal;
    int operator()(int n) const {
        // Widening before the negation keeps the smallest int from overflowing.
        const uint64_t magnitude = uint64_t(n < 0 ? -int64_t(n) : int64_t(n));
        const int quotient = int((magnitude * Reciprocal) >> 32);
        return n < 0 ? -quotient : quotient;
    }
};

// Rounding the reciprocal up keeps exact multiples from falling one short. For scaler 10 it is
// 429496730, and 1029 then divides to 102, as in C.
MsScalerDivide MsDivideBy(int scaler) {
    return {((uint64_t(1) << 32) + uint64_t(scaler) - 1) / uint64_t(scaler)};
}

// Decodes the six blocks in order: DC difference, DC prediction, coefficients, AC prediction, then
// dequantisation. The slots a block writes are the neighbours of the ones after it. False means
// corrupt or exhausted data; blocks handed to the IDCT before that are not taken back.
bool MsDecodeIntraMb(Msmpeg4Node* s, int mbIndex, int cbp, bool acPred) {
    Mpeg4Node* m = &s->Base;
    BitReader* br = &m->Bits;
    IdctNode* idct = Mpeg4Idct(m);
    Mpeg4IntraPredictors* p = &m->Intra;
    const int quant = m->Quantiser;
    idct->Process(idct, MsColumn(mbIndex), MsRow(mbIndex));
    const MsScalerDivide divideLuma = MsDivideBy(s->DcScaleLuma);
    const MsScalerDivide divideChroma = MsDivideBy(s->DcScaleChroma);
    for (int b = 0; b < IDCT_MACROBLOCK_BLOCKS; b++) {
        const bool luma = b < 4;
        const int scaler = luma ? s->DcScaleLuma : s->DcScaleChroma;
        int16_t* block = m->Coefficients;
        memset(block, 0, 64 * sizeof(int16_t));

        int magnitude = Msmpeg4ReadVlc(&s->Dc[(luma ? 0 : 2) + s->DcIndex], br);
        if (magnitude == MSMPEG4_ESCAPE)
            return false;
        // One refill covers both the 8-bit escaped magnitude and the sign bit.
        BitReaderRefill(br);
        if (magnitude == MSMPEG4_DC_ESCAPE)
            magnitude = int(BitReaderRead(br, 8));
        int differential = magnitude;
        // A zero magnitude has no sign bit. Reading one would shift all the codes that follow.
        if (magnitude != 0 && BitReaderRead(br, 1))
            differential = -magnitude;

        const MsBlockNeighbours n = MsNeighboursOf(s, mbIndex, b);
        const MsScalerDivide& divide = luma ? divideLuma : divideChroma;
        // Stored DCs are already multiplied by their scaler, while the difference is in scaler
        // units, so the neighbour is divided back with rounding: 1024 with scaler 10 gives (1024 +
        // 5) / 10 = 102. An absent neighbour counts as the reset value.
        auto scaled = [&](int slot) {
            const int v = slot < 0 ? MPEG4_PREDICTOR_RESET : p->Dc[slot];
            return divide(v + scaler / 2);
        };
        const int l = scaled(n.Left), o = scaled(n.Above), md = scaled(n.AboveLeft);
        // The smaller step from the above-left DC decides the direction. With above-left 50, above
        // 52 and left 80, the differences are 2 and 30, so the left value 80 is taken. A tie takes
        // the one above.
        const bool fromLeft = abs(md - o) < abs(md - l);
        const int predicted = fromLeft ? l : o;

        const uint8_t* scan = Mpeg4ScanOrder(!acPred ? MPEG4_SCAN_ZIGZAG
                                             : fromLeft ? MPEG4_SCAN_VERTICAL
                                                        : MPEG4_SCAN_HORIZONTAL);
        int positions = 0;
        if ((cbp >> (5 - b)) & 1) {
            // Starts at position 1 because the DC was read separately, and leaves the levels
            // quantised because the AC prediction below is added to quantised levels.
            positions = Msmpeg4DecodeBlock(s, luma ? s->RlLuma : s->RlChroma, scan, 1, false, false, block);
            if (positions < 0)
                return false;
        }
        const int slot = MsSlot(mbIndex, b);
        // The left neighbour supplies the first column and the one above the first row. An absent
        // neighbour adds nothing, but the scan chosen for the direction still applies.
        if (acPred) {
            const int source = fromLeft ? n.Left : n.Above;
            if (source >= 0) {
                const int16_t* predictor = fromLeft ? p->Column[source] : p->Row[source];
                const int step = fromLeft ? 8 : 1;
                const int sourceQuant = p->Quant[source];
                for (int i = 1; i < 8; i++) {
                    // A predictor saved under another quantiser is rescaled first: level 6 at
                    // quantiser 4 becomes 6 x 4 / 8 = 3 at quantiser 8.
                    const int add = sourceQuant == quant ? predictor[i - 1]
                                                         : Mpeg4DivRound(predictor[i - 1] * sourceQuant, quant);
                    block[i * step] = int16_t(Mpeg4Saturate(block[i * step] + add));
                }
            }
        }
        // Saved after the prediction is added and before dequantisation, so neighbours get full
        // quantised levels that match the quantiser stored with them.
        for (int i = 1; i < 8; i++) {
            p->Row[slot][i - 1] = block[i];
            p->Column[slot][i - 1] = block[8 * i];
        }
        p->Quant[slot] = int8_t(quant);
        Mpeg4DequantiseH263Block(block, quant);
        // Set after dequantisation, which must not scale the DC a second time. A difference of 3
        // on a prediction of 102 with scaler 10 gives 1050, and this rebuilt value is what later
        // blocks predict from.
        const int dc = Mpeg4Saturate((differential + predicted) * scaler);
        block[0] = int16_t(dc);
        p->Dc[slot] = int16_t(dc);
        // AC prediction can fill the whole first row or column without raising positions. In
        // MPEG-4's alternate scans these end at position 13, so a count of at least 14 covers
        // them.
        idct->Intra8x8(idct, block, positions < 14 ? 14 : positions, scan);
    }
    return true;
}

// A symbol packs y x 64 + x, both offset by 32: 2145 is x 33 and y 33, a difference of +1 in both.
// The escape sends the two as plain 6-bit numbers, x first. The sum with the predictor is wrapped.
bool MsDecodeVector(Msmpeg4Node* s, IdctVector predictor, IdctVector* v) {
    BitReader* br = &s->Base.Bits;
    const int symbol = Msmpeg4ReadVlc(&s->Mv[s->MvIndex], br);
    int x, y;
    if (symbol == MSMPEG4_ESCAPE) {
        BitReaderRefill(br);
        x = int(BitReaderRead(br, kVectorEscapeBits));
        y = int(BitReaderRead(br, kVectorEscapeBits));
    } else {
        x = symbol & 63;
        y = symbol >> 6;
    }
    *v = Mpeg4MakeVector(Msmpeg4WrapVector(predictor.X + x - kVectorOffset),
                         Msmpeg4WrapVector(predictor.Y + y - kVectorOffset));
    return true;
}

// Must follow a change of the quantiser, since the intra path divides and multiplies by these
// stored scalers.
void MsSetScalers(Msmpeg4Node* s) {
    s->DcScaleLuma = Msmpeg4DcScaler(s->Base.Quantiser, true);
    s->DcScaleChroma = Msmpeg4DcScaler(s->Base.Quantiser, false);
}

}  // namespace

int Msmpeg4ReadVlc(const VlcTable* table, BitReader* br) {
    return MsReadVlc(table->Entries, br);
}

// Fills two tables in max: the largest level at run + 64 x last, and from MSMPEG4_MAX_RUN_OFFSET
// the largest run at level + 32 x last. If run 0, last 0 is coded with levels 1 and 5, entry 0
// becomes 5. Combinations without a code stay 0 and so add nothing to an escape.
void Msmpeg4BuildMaxTables(const uint16_t* symbols, int count, uint8_t* max) {
    memset(max, 0, MSMPEG4_MAX_TABLE_BYTES);
    for (int j = 0; j < count; j++) {
        const int symbol = symbols[j] & VLC_SYMBOL_MASK;
        if (symbol == MSMPEG4_ESCAPE)
            continue;
        const int level = Msmpeg4RlLevel(symbol), run = Msmpeg4RlRun(symbol), last = Msmpeg4RlLast(symbol);
        uint8_t& maxLevel = max[run + 64 * last];
        uint8_t& maxRun = max[MSMPEG4_MAX_RUN_OFFSET + level + 32 * last];
        if (level > maxLevel)
            maxLevel = uint8_t(level);
        if (run > maxRun)
            maxRun = uint8_t(run);
    }
}

int Msmpeg4DcScaler(int quant, bool luma) {
    // Quantisers below 5 scale both DCs by 8 (chroma too: (Q + 13) >> 1 would give 7 for Q 1
    // and 2, and the encoders use 8).
    if (quant < 5)
        return 8;
    // Luma doubles the quantiser up to 8 and then adds 8, so 8 gives 16 and 9 gives 17. Chroma
    // gives 11 for 9.
    return !luma ? (quant + 13) >> 1 : quant < 9 ? 2 * quant : quant + 8;
}

// Writes levels through scan into block, which the caller must have cleared, because positions
// skipped by a run are not written. Returns one more than the highest scan position reached, or -1
// when the data ends or a code is corrupt.
int Msmpeg4DecodeBlock(Msmpeg4Node* s, int table, const uint8_t* scan, int first, bool inter,
                       bool dequant, int16_t* block) {
    // The loop reads through a copy of the reader in locals, which the compiler keeps in
    // registers; it goes back at every return.
    BitReader bits = s->Base.Bits;
    BitReader* br = &bits;
    const uint16_t* rl = s->Rl[table].Entries;
    const uint8_t* max = s->MaxTables + table * MSMPEG4_MAX_TABLE_BYTES;
    const int quant = s->Base.Quantiser;
    int position = first;
    int used = first;
    for (;;) {
        // Checked for each coefficient, so data that lacks a code marked last ends the loop here.
        if (BitReaderAtEnd(BitReaderRefill(br))) {
            s->Base.Bits = bits;
            return -1;
        }
        int symbol = MsReadVlc(rl, br);
        int run, level, last;
        bool negative;
        if (symbol != MSMPEG4_ESCAPE) {
            run = Msmpeg4RlRun(symbol);
            level = Msmpeg4RlLevel(symbol);
            last = Msmpeg4RlLast(symbol);
            negative = BitReaderRead(BitReaderRefill(br), 1) != 0;
        } else {
            BitReaderRefill(br);
            // After the escape, 1 offsets the level, 01 offsets the run and 00 sends fixed fields.
            // Mode 3 takes 2 + 1 + 6 + 8 = 17 bits in all, within one refill.
            const int mode = BitReaderRead(br, 1) ? 1 : BitReaderRead(br, 1) ? 2 : 3;
            if (mode == 3) {
                last = int(BitReaderRead(br, 1));
                run = int(BitReaderRead(br, 6));
                const int signedLevel = BitReaderPeekSigned(br, 8);
                BitReaderSkip(br, 8);
                negative = signedLevel < 0;
                level = negative ? -signedLevel : signedLevel;
            } else {
                symbol = MsReadVlc(rl, br);
                // The code after an escape must be a plain one; a second escape marks corrupt
                // data.
                if (symbol == MSMPEG4_ESCAPE) {
                    s->Base.Bits = bits;
                    return -1;
                }
                run = Msmpeg4RlRun(symbol);
                level = Msmpeg4RlLevel(symbol);
                last = Msmpeg4RlLast(symbol);
                // The offset is looked up with the run or level as coded, before it changes. In
                // mode 1, a coded level of 2 where the table's largest is 10 becomes 12. In mode
                // 2, inter blocks add 1 more to the run and intra blocks do not.
                if (mode == 1)
                    level += max[run + 64 * last];
                else
                    run += max[MSMPEG4_MAX_RUN_OFFSET + level + 32 * last] + (inter ? 1 : 0);
                negative = BitReaderRead(BitReaderRefill(br), 1) != 0;
            }
        }
        position += run;
        // A run past the block wraps instead of leaving the scan table.
        const int index = position & 63;
        int value = negative ? -level : level;
        // Mode 3 can send a level of 0. It bypasses dequantisation, since the H.263 formula adds
        // an offset meant for nonzero levels only.
        if (value != 0)
            value = dequant ? Mpeg4DequantH263(value, quant) : Mpeg4Saturate(value);
        block[scan[index]] = int16_t(value);
        // Keeps the highest position, as a wrapped run can land below earlier ones: 60 plus a run
        // of 10 gives index 6.
        if (index + 1 > used)
            used = index + 1;
        position++;
        if (last) {
            s->Base.Bits = bits;
            return used;
        }
    }
}

// Reads the header into the node and gives 1, or gives 0 for an unsupported type or a quantiser of
// 0. Both are checked before any picture field is changed.
int Msmpeg4ReadPicture(Mpeg4Node* m) {
    Msmpeg4Node* s = AsMsmpeg4(m);
    BitReader* br = BitReaderRefill(&m->Bits);
    const int type = int(BitReaderRead(br, 2));
    if (type != MPEG4_PICTURE_I && type != MPEG4_PICTURE_P)
        return 0;
    // Quantiser 0 does not exist; the dequantisation and the AC prediction divide by it.
    const int quant = int(BitReaderRead(br, 5));
    if (quant == 0)
        return 0;
    m->PictureType = type;
    m->Quantiser = quant;
    // At least 1, so the slice height cannot become 0.
    const int rows = m->MbRows > 0 ? m->MbRows : 1;
    if (type == MPEG4_PICTURE_I) {
        const int sliceCode = int(BitReaderRead(br, 5));
        s->SliceHeight = rows;
        if (sliceCode >= kSliceCodeFirst) {
            // With 36 rows, code 25 gives 3 slices of 12 rows. More slices than rows would round
            // to 0, hence the minimum of 1.
            const int height = rows / (sliceCode - kSliceCodeBase);
            s->SliceHeight = height > 0 ? height : 1;
        }
        // Chroma comes before luma in the stream, so these two reads must keep their order.
        s->RlChroma = 3 + MsReadIndex012(br);
        s->RlLuma = MsReadIndex012(br);
        s->DcIndex = int(BitReaderRead(BitReaderRefill(br), 1));
        m->Rounding = 1;
    } else {
        s->UseSkip = int(BitReaderRead(br, 1));
        const int index = MsReadIndex012(br);
        // A P picture sends one index for all its tables: 2 selects table 2 for intra luma and
        // table 5 for chroma and inter blocks.
        s->RlLuma = index;
        s->RlChroma = s->RlInter = 3 + index;
        BitReaderRefill(br);
        s->DcIndex = int(BitReaderRead(br, 1));
        s->MvIndex = int(BitReaderRead(br, 1));
        m->Rounding = s->FlipFlop ? m->Rounding ^ 1 : 0;
    }
    MsSetScalers(s);
    m->FcodeForward = 1;
    return 1;
}

// Starts a new run of stamps, then decodes all macroblocks as intra. Corrupt or exhausted data
// ends the picture early with the same return value 0, and then the extension is not read and
// FlipFlop keeps its old value.
int Msmpeg4DecodeI(Mpeg4Node* m) {
    Msmpeg4Node* s = AsMsmpeg4(m);
    BitReader* br = &m->Bits;
    m->RefNumber = m->StampBase = m->FrameCounter;
    m->CurrentStamp = 0;
    memset(m->Stamps, 0, sizeof(m->Stamps));
    memset(s->CodedFlags, 0, sizeof(s->CodedFlags));
    for (int y = 0; y < m->MbRows; y++) {
        for (int x = 0; x < m->MbColumns; x++) {
            const int index = y * MPEG4_MB_STRIDE + x;
            MsEnterMacroblock(s, index);
            if (BitReaderAtEnd(BitReaderRefill(br)))
                return 0;
            const int code = Msmpeg4ReadVlc(&s->MbIntra, br);
            if (code == MSMPEG4_ESCAPE)
                return 0;
            // The flags have a border of one row and one column, cleared above, so edge
            // macroblocks read 0 for missing neighbours without a test.
            uint8_t* flags = &s->CodedFlags[(y + 1) * MSMPEG4_FLAG_STRIDE + x + 1];
            const uint8_t left = flags[-1], above = flags[-MSMPEG4_FLAG_STRIDE],
                          aboveLeft = flags[-MSMPEG4_FLAG_STRIDE - 1];
            int coded[4];
            // A luma bit in the code says whether the coded flag differs from its prediction:
            // predicted 1 with bit 1 means not coded. The blocks go in order because later ones
            // predict from earlier results. Chroma bits are used as sent.
            coded[0] = ((code >> 5) & 1) ^ Msmpeg4PredictCoded((left >> 1) & 1, (aboveLeft >> 3) & 1, (above >> 2) & 1);
            coded[1] = ((code >> 4) & 1) ^ Msmpeg4PredictCoded(coded[0], (above >> 2) & 1, (above >> 3) & 1);
            coded[2] = ((code >> 3) & 1) ^ Msmpeg4PredictCoded((left >> 3) & 1, (left >> 1) & 1, coded[0]);
            coded[3] = ((code >> 2) & 1) ^ Msmpeg4PredictCoded(coded[2], coded[0], coded[1]);
            *flags = uint8_t(coded[0] | coded[1] << 1 | coded[2] << 2 | coded[3] << 3);
            const int cbp = coded[0] << 5 | coded[1] << 4 | coded[2] << 3 | coded[3] << 2 | (code & 3);
            const bool acPred = BitReaderRead(BitReaderRefill(br), 1) != 0;
            m->Stamps[index] = uint8_t(m->CurrentStamp);
            if (!MsDecodeIntraMb(s, index, cbp, acPred))
                return 0;
        }
    }
    // The extension after the last macroblock.
    BitReaderRefill(br);
    if (MsBitsLeft(br) >= kExtensionBits) {
        BitReaderSkip(br, 5);
        const int bitRate = int(BitReaderRead(br, 11));
        // A rate of 0 leaves the earlier byte rate in place.
        if (bitRate > 0)
            m->Codec.InFormat.ByteRate = bitRate * kBitRateScale;
        s->FlipFlop = int(BitReaderRead(br, 1));
    } else {
        s->FlipFlop = 0;
    }
    return 0;
}

// Handles a macroblock as skipped, intra or inter. All three store a vector, since later
// macroblocks predict from it. Corrupt or exhausted data leaves the remaining macroblocks
// untouched.
int Msmpeg4DecodeP(Mpeg4Node* m) {
    Msmpeg4Node* s = AsMsmpeg4(m);
    IdctNode* idct = Mpeg4Idct(m);
    BitReader* br = &m->Bits;
    m->CurrentStamp = (m->FrameCounter - m->StampBase) * 2;
    m->RefNumber = m->FrameCounter;
    const uint8_t* zigzag = Mpeg4ScanOrder(MPEG4_SCAN_ZIGZAG);
    for (int y = 0; y < m->MbRows; y++) {
        for (int x = 0; x < m->MbColumns; x++) {
            const int index = y * MPEG4_MB_STRIDE + x;
            MsEnterMacroblock(s, index);
            if (BitReaderAtEnd(BitReaderRefill(br)))
                return 0;
            uint8_t* stamp = &m->Stamps[index];
            if (s->UseSkip && BitReaderRead(br, 1)) {
                *stamp |= 1;
                MsStoreOneVector(m, index, IdctVector{0, 0}, IdctVector{0, 0});
                if (Mpeg4SkipNeedsCopyP(m, *stamp))
                    idct->Copy(idct, x, y, 0);
                continue;
            }
            const int code = Msmpeg4ReadVlc(&s->MbInter, br);
            if (code == MSMPEG4_ESCAPE)
                return 0;
            const int cbp = code & kCbpMask;
            if (!(code & kInterFlag)) {
                *stamp = uint8_t(m->CurrentStamp);
                const bool acPred = BitReaderRead(BitReaderRefill(br), 1) != 0;
                MsStoreOneVector(m, index, IdctVector{0, 0}, IdctVector{0, 0});
                // Has to come before MsDecodeIntraMb, which reads the neighbours' predictors.
                Mpeg4ResetNeighbourPredictors(m, index);
                if (!MsDecodeIntraMb(s, index, cbp, acPred))
                    return 0;
                continue;
            }
            *stamp = uint8_t(m->CurrentStamp | 1);
            const IdctVector predictor = Mpeg4PredictVector(m->Vectors, m->VectorMask, 0, index, s->SliceStart);
            IdctVector v;
            MsDecodeVector(s, predictor, &v);
            // Halves the luma vector but keeps an odd component odd: 5 gives 2 | 1 = 3, and -3
            // gives -2 | 1 = -1.
            MsStoreOneVector(m, index, v, Mpeg4MakeVector(Mpeg4ChromaComponent(v.X), Mpeg4ChromaComponent(v.Y)));
            idct->Process(idct, x, y);
            // Takes the vectors from the store, so they must have been stored first.
            idct->MComp16x16(idct, MsEntry(m, index)->V, nullptr);
            for (int b = 0; b < IDCT_MACROBLOCK_BLOCKS; b++) {
                int16_t* block = m->Coefficients;
                int used = 0;
                if ((cbp >> (5 - b)) & 1) {
                    memset(block, 0, 64 * sizeof(int16_t));
                    used = Msmpeg4DecodeBlock(s, s->RlInter, zigzag, 0, true, true, block);
                    if (used < 0)
                        return 0;
                }
                // Called for uncoded blocks too, with a count of 0. The buffer is not cleared for
                // them and may still hold the previous block's coefficients.
                idct->Inter8x8(idct, block, used);
            }
        }
    }
    return 0;
}

// Installs the header reader and the two picture loops in the base node's function fields. They
// are therefore called with an Mpeg4Node and get back to their own state through AsMsmpeg4.
const NodeMeta Msmpeg4ClassTable[] = {
    NM_CLASS(CLASS_MP43),
    NM_SIZE(sizeof(Msmpeg4Node)),
    NM_CREATE(Msmpeg4Create),
    NM_DELETE(Msmpeg4Delete),
    NM_STRING(CLASS_STRING_NAME, u"MS-MPEG4 v3"),
    NM_STRING(CLASS_STRING_CONTENTTYPES,
              u"vcodec/mp43,vcodec/mpg3,vcodec/div3,vcodec/div4,vcodec/div5,vcodec/div6,"
              u"vcodec/ap41,vcodec/col0,vcodec/col1,vcodec/3ivd"),
    NM_DEFAULT_FN(Mpeg4Node, ReadHeader, Msmpeg4ReadPicture),
    NM_DEFAULT_FN(Mpeg4Node, DecodeI, Msmpeg4DecodeI),
    NM_DEFAULT_FN(Mpeg4Node, DecodeP, Msmpeg4DecodeP),
    NM_DEFAULT_FN(Mpeg4Node, InterBlock, Mpeg4InterBlockH263),
    NM_END(CLASS_MP4B),
};
