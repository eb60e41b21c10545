// The 270I block operations: the decoder's macroblock calls as the 2700G's command words and
// coefficient lists. Pictures can be written turned by a quarter, half or three quarters:
// each operation exists in four variants (a template on the variant), which move the
// macroblock, turn the vectors, permute the luma blocks and transpose or negate the
// coefficients. A fifth, reduced set serves intra pictures of a planar 4:2:2 decoder. The
// variant is chosen once per picture by installing the operations.
#include <algorithm>

#include "host/device/models/pvr_model.h"
#include "video/idct/idct_kernels.h"
#include "video_out/intel2700.h"

namespace {

// Turns the decoder's macroblock calls into words for the chip's command stream and coefficient
// lists. Intel2700SelectBlockOps installs one set of operations for a picture; after that, Process
// must open each predicted or intra macroblock, because it sets the origin, the destination words
// and the block counter that later calls read. Prediction calls write the luma sources at once but
// park the chroma source words in the node until blocks 4 and 5 arrive. The block calls find out
// which block they hold only by counting, so they must come in coding order, with none left out.
// Copy works out its own origin and needs no Process.
constexpr uint32_t I27_SOURCE_FORWARD = 0xC0000000;
// Replaces I27_SOURCE_BACKWARD when a forward source of the same macroblock was written before it.
constexpr uint32_t I27_SOURCE_BACKWARD_AFTER = 0x90000000;
constexpr uint32_t I27_SOURCE_BACKWARD = 0xD0000000;
constexpr uint32_t I27_LUMA_DEST = 0x1D000000;
constexpr uint32_t I27_CHROMA_DEST = 0x1A800000;
constexpr uint32_t I27_LUMA_DEST_422 = 0x1B000000;
constexpr uint32_t I27_CHROMA_DEST_422 = 0x18800000;
constexpr uint32_t I27_MB_16X16 = 0x28;
constexpr uint32_t I27_MB_8X8 = 0x14;
constexpr uint32_t I27_PLANE_CB = 0x15;
constexpr uint32_t I27_PLANE_CR = 0x16;
constexpr uint32_t I27_QUADRANT = 0x08000000;
constexpr uint32_t I27_QUADRANT_RIGHT = 0x40;
constexpr uint32_t I27_QUADRANT_LOWER = 0x10;
constexpr uint32_t I27_COEFS = 0x10000000;
constexpr uint32_t I27_COEFS_INTRA = 0x2;
constexpr uint32_t I27_COEFS_RIGHT = 0x08;
constexpr uint32_t I27_COEFS_LOWER = 0x20;
// Bit 0 of a list entry is free for this flag because the position field is always doubled, hence
// even.
constexpr uint32_t I27_LIST_LAST = 1;

// Quadrants: bit 0 right half, bit 1 lower half.
enum : int { I27_TL = 0, I27_TR = 1, I27_BL = 2, I27_BR = 3 };

// The quadrant each luma block of the decoder's macroblock lands in, per variant.
constexpr int kI27BlockQuadrant[4][4] = {
    {I27_TL, I27_TR, I27_BL, I27_BR},
    {I27_BL, I27_TL, I27_BR, I27_TR},
    {I27_BR, I27_BL, I27_TR, I27_TL},
    {I27_TR, I27_BR, I27_TL, I27_BL},
};
// The order 8x8 predictions are written in, per variant.
constexpr int kI27QuadrantOrder[4][4] = {
    {I27_TL, I27_TR, I27_BL, I27_BR},
    {I27_TL, I27_BL, I27_TR, I27_BR},
    {I27_TL, I27_TR, I27_BL, I27_BR},
    {I27_TL, I27_BL, I27_TR, I27_BR},
};

// ISO/IEC 14496-2 scan of inter blocks (and intra blocks without a table of their own).
constexpr uint8_t kI27Zigzag[64] = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
    12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
    35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
    58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63,
};

// Packs a source position in half samples: a in bits 0 to 13, b in bits 14 to 27, the prefix
// above. Vectors may point left of or above the picture, so the fields wrap: a = -1 becomes
// 0x3FFF, where unmasked sign bits would overwrite b and the prefix.
uint32_t I27Source(uint32_t prefix, int a, int b)
{
    return prefix | (uint32_t(b) & 0x3FFF) << 14 | (uint32_t(a) & 0x3FFF);
}

// Destination words keep their kind bits whatever the origin: the fields are masked.
uint32_t I27LumaDest(int x, int y)
{
    return I27_LUMA_DEST | (uint32_t(y) & 0xFFF) << 11 | (uint32_t(x) & 0x7FF);
}

// Takes the luma position of the macroblock and halves it; luma (32, 16) gives chroma (16, 8). Cb
// and Cr share the word, as the plane word sent earlier tells them apart.
uint32_t I27ChromaDest(int x, int y)
{
    return I27_CHROMA_DEST | (uint32_t(y / 2) & 0xFFF) << 11 | (uint32_t(x / 2) & 0x7FF);
}

uint32_t I27QuadrantHeader(int q)
{
    return I27_QUADRANT | (q & 1 ? I27_QUADRANT_RIGHT : 0) | (q & 2 ? I27_QUADRANT_LOWER : 0);
}

uint32_t I27CoefHeader(int q, bool intra)
{
    return I27_COEFS | (intra ? I27_COEFS_INTRA : 0) | (q & 1 ? I27_COEFS_RIGHT : 0) |
           (q & 2 ? I27_COEFS_LOWER : 0);
}

// LastMbX and LastMbY are sample positions, not macroblock numbers. With LastMbX 304 in variant 1,
// macroblock column 0 lands at Y 304 and column 19 at Y 0.
template <int V>
void I27Origin(const Intel2700Node* g, int x, int y, int* X, int* Y)
{
    switch (V) {
    case 0: *X = 16 * x; *Y = 16 * y; break;
    case 1: *X = 16 * y; *Y = g->LastMbX - 16 * x; break;
    case 2: *X = g->LastMbX - 16 * x; *Y = g->LastMbY - 16 * y; break;
    default: *X = g->LastMbY - 16 * y; *Y = 16 * x; break;
    }
}

// Must match I27Origin: a vector turns like a position but without the offset, so in variant 1 (3,
// 5) becomes (5, -3).
template <int V>
IdctVector I27Turn(IdctVector v)
{
    switch (V) {
    case 0: return v;
    case 1: return {v.Y, int16_t(-v.X)};
    case 2: return {int16_t(-v.X), int16_t(-v.Y)};
    default: return {int16_t(-v.Y), v.X};
    }
}

void I27Write(Intel2700Node* g, uint32_t word) { g->Lib.WriteMCCmdData(word); }

// Position field and sign of raster position p under the variant.
int I27Field(int variant, int p, bool* negate)
{
    // Mirroring a block negates its odd frequencies along that axis, and a quarter turn also swaps
    // rows with columns. In variant 1, p = 1 (row 0, column 1) goes to position 8, field 16,
    // negated.
    const int r = p >> 3;
    const int c = p & 7;
    switch (variant) {
    case 0: *negate = false; return 2 * p;
    case 1: *negate = c & 1; return 2 * (8 * c + r);
    case 2: *negate = (r + c) & 1; return 2 * p;
    default: *negate = r & 1; return 2 * (8 * c + r);
    }
}

int I27Finish(Intel2700Node* g, int n)
{
    // A list needs an entry to carry the end flag, so a block with no coefficients sends one zero
    // at position 0. Without it the next line would write before the array.
    if (n == 0)
        g->CoefList[n++] = 0;
    g->CoefList[n - 1] |= I27_LIST_LAST;
    return n;
}

void I27SendList(Intel2700Node* g, int entries) { g->Lib.WriteIZZBlock(g->CoefList, uint32_t(entries)); }

// The list of a 4:2:2 chroma block: rows below 4 only, row r at raster row 2r.
int I27BuildList422(Intel2700Node* g, const int16_t* block, int count, const uint8_t* scan)
{
    const uint8_t* order = scan ? scan : kI27Zigzag;
    int n = 0;
    for (int i = 0; i < std::clamp(count, 0, 64); ++i) {
        const int p = order[i] & 63;
        const int r = p >> 3;
        const int c = p & 7;
        // Row 4 would land at raster position 64, outside the 8x8 block. Row 3, column 7 is the
        // highest one kept: position 55, field 110.
        if (!block[p] || r >= 4)
            continue;
        g->CoefList[n++] = uint32_t(uint16_t(block[p])) << 16 | uint32_t(2 * (16 * r + c));
    }
    return I27Finish(g, n);
}

template <int V>
void I27Process(IdctNode* idct, int x, int y)
{
    Intel2700Node* g = Intel2700OfIdct(idct);
    I27Origin<V>(g, x, y, &g->MbX, &g->MbY);
    g->BlockIndex = 0;
    g->LumaDestWord = I27LumaDest(g->MbX, g->MbY);
    g->CbDestWord = g->CrDestWord = I27ChromaDest(g->MbX, g->MbY);
}

template <int V>
void I27Copy(IdctNode* idct, int x, int y, int reference)
{
    Intel2700Node* g = Intel2700OfIdct(idct);
    int X = 0;
    int Y = 0;
    I27Origin<V>(g, x, y, &X, &Y);
    // Any nonzero reference copies from the backward frame.
    const uint32_t prefix = reference ? I27_SOURCE_BACKWARD : I27_SOURCE_FORWARD;
    I27Write(g, I27_MB_16X16);
    I27Write(g, I27_QUADRANT);
    // The source is the macroblock's own position, a zero vector: doubled for luma, while for
    // chroma the half-sample position 2 * (X / 2) is X itself.
    I27Write(g, I27Source(prefix, 2 * X, 2 * Y));
    I27Write(g, I27LumaDest(X, Y));
    for (const uint32_t plane : {I27_PLANE_CB, I27_PLANE_CR}) {
        I27Write(g, plane);
        I27Write(g, I27_QUADRANT);
        I27Write(g, I27Source(prefix, X, Y));
        I27Write(g, I27ChromaDest(X, Y));
    }
}

template <int V>
uint32_t I27ChromaSource(const Intel2700Node* g, uint32_t prefix, IdctVector v)
{
    const IdctVector t = I27Turn<V>(v);
    // MbX is twice the chroma sample position, so it already counts chroma half samples and the
    // vector is added unscaled.
    return I27Source(prefix, g->MbX + t.X, g->MbY + t.Y);
}

// The chroma source words of the vectors (forward Cb, Cr at 0, backward at 2).
template <int V>
void I27StoreChroma(Intel2700Node* g, const IdctVector* vectors, uint32_t prefix, int slot)
{
    g->ChromaSrcWords[slot] = I27ChromaSource<V>(g, prefix, vectors[4]);
    g->ChromaSrcWords[slot + 1] = I27ChromaSource<V>(g, prefix, vectors[5]);
}

const IdctVector kI27NoVectors[IDCT_MACROBLOCK_BLOCKS] = {};

template <int V, bool Bi>
void I27MComp16x16(IdctNode* idct, const IdctVector* forward, const IdctVector* backward)
{
    Intel2700Node* g = Intel2700OfIdct(idct);
    I27Write(g, g->RoundingBits | I27_MB_16X16);
    I27Write(g, I27_QUADRANT);
    // A picture without backward reference still needs a source for each macroblock, so missing
    // vectors mean zero vectors.
    if (!Bi && !forward)
        forward = kI27NoVectors;
    // Zero marks a direction as unused for I27Inter8x8. A real source word is never zero, since
    // each prefix has high bits set. The other instantiation needs no clearing: it always fills
    // slots 0 and 1 and never reads 2 and 3.
    if (Bi)
        std::fill(std::begin(g->ChromaSrcWords), std::end(g->ChromaSrcWords), 0u);
    if (forward) {
        const IdctVector t = I27Turn<V>(forward[0]);
        I27Write(g, I27Source(I27_SOURCE_FORWARD, 2 * g->MbX + t.X, 2 * g->MbY + t.Y));
        I27StoreChroma<V>(g, forward, I27_SOURCE_FORWARD, 0);
    }
    if (Bi && backward) {
        const uint32_t prefix = forward ? I27_SOURCE_BACKWARD_AFTER : I27_SOURCE_BACKWARD;
        const IdctVector t = I27Turn<V>(backward[0]);
        I27Write(g, I27Source(prefix, 2 * g->MbX + t.X, 2 * g->MbY + t.Y));
        I27StoreChroma<V>(g, backward, prefix, 2);
    }
}

template <int V>
void I27Quadrants(Intel2700Node* g, const IdctVector* vectors, uint32_t prefix)
{
    // The chip's quadrant order differs from the decoder's block order, so the table is searched
    // backwards for the block that lands in q; each row holds all four quadrants, so the search
    // ends. In variant 1 the top left quadrant takes the vector of block 1.
    for (const int q : kI27QuadrantOrder[V]) {
        int block = 0;
        while (kI27BlockQuadrant[V][block] != q)
            ++block;
        const IdctVector t = I27Turn<V>(vectors[block]);
        const int qx = q & 1 ? 8 : 0;
        const int qy = q & 2 ? 8 : 0;
        I27Write(g, I27QuadrantHeader(q));
        // The quadrant offset is in samples and is doubled with the origin: MbX 32, right half and
        // a turned X of 3 give 2 * 40 + 3 = 83.
        I27Write(g, I27Source(prefix, 2 * (g->MbX + qx) + t.X, 2 * (g->MbY + qy) + t.Y));
    }
}

template <int V, bool Bi>
void I27MComp8x8(IdctNode* idct, const IdctVector* forward, const IdctVector* backward)
{
    Intel2700Node* g = Intel2700OfIdct(idct);
    I27Write(g, g->RoundingBits | I27_MB_8X8);
    if (!Bi && !forward)
        forward = kI27NoVectors;
    if (Bi)
        std::fill(std::begin(g->ChromaSrcWords), std::end(g->ChromaSrcWords), 0u);
    if (forward) {
        I27Quadrants<V>(g, forward, I27_SOURCE_FORWARD);
        I27StoreChroma<V>(g, forward, I27_SOURCE_FORWARD, 0);
    }
    if (Bi && backward) {
        const uint32_t prefix = forward ? I27_SOURCE_BACKWARD_AFTER : I27_SOURCE_BACKWARD;
        I27Quadrants<V>(g, backward, prefix);
        I27StoreChroma<V>(g, backward, prefix, 2);
    }
}

// The destination word follows the last block of its plane: the four luma blocks share one after
// block 3, and each chroma block has its own.
void I27Destination(Intel2700Node* g, int i)
{
    if (i == 3)
        I27Write(g, g->LumaDestWord);
    else if (i == 4)
        I27Write(g, g->CbDestWord);
    else if (i == 5)
        I27Write(g, g->CrDestWord);
}

template <int V>
void I27Intra8x8(IdctNode* idct, int16_t* block, int count, const uint8_t* scan)
{
    Intel2700Node* g = Intel2700OfIdct(idct);
    const int i = g->BlockIndex++;
    // No prediction call comes before an intra macroblock, so its first block writes the opening
    // word here.
    if (i == 0)
        I27Write(g, I27_MB_16X16);
    else if (i == 4 || i == 5)
        I27Write(g, i == 4 ? I27_PLANE_CB : I27_PLANE_CR);
    I27Write(g, i < 4 ? I27CoefHeader(kI27BlockQuadrant[V][i], true) : I27_COEFS | I27_COEFS_INTRA);
    I27SendList(g, Intel2700BuildList(g, block, count, scan, V));
    I27Destination(g, i);
}

template <int V, bool Bi>
void I27Inter8x8(IdctNode* idct, int16_t* block, int count)
{
    Intel2700Node* g = Intel2700OfIdct(idct);
    const int i = g->BlockIndex++;
    // Luma sources went out with the prediction call; chroma starts here with its plane word and
    // the parked sources, forward before backward.
    if (i == 4 || i == 5) {
        const int plane = i - 4;
        I27Write(g, g->RoundingBits | (i == 4 ? I27_PLANE_CB : I27_PLANE_CR));
        I27Write(g, I27_QUADRANT);
        if (!Bi || g->ChromaSrcWords[plane])
            I27Write(g, g->ChromaSrcWords[plane]);
        if (Bi && g->ChromaSrcWords[2 + plane])
            I27Write(g, g->ChromaSrcWords[2 + plane]);
    }
    // An uncoded block sends no list, but the destination below is still written so that the
    // prediction reaches the frame.
    if (count > 0) {
        I27Write(g, i < 4 ? I27CoefHeader(kI27BlockQuadrant[V][i], false) : I27_COEFS);
        I27SendList(g, Intel2700BuildList(g, block, count, nullptr, V));
    }
    I27Destination(g, i);
}

// Macroblocks here are 16 by 8 luma samples in four blocks: two luma, then Cb and Cr.
void I27Process422(IdctNode* idct, int x, int y)
{
    Intel2700Node* g = Intel2700OfIdct(idct);
    g->MbX = 16 * x;
    g->MbY = 8 * y;
    g->BlockIndex = 0;
    g->LumaDestWord = I27_LUMA_DEST_422 | (uint32_t(g->MbY) & 0xFFF) << 11 | (uint32_t(g->MbX) & 0x7FF);
    g->CbDestWord = g->CrDestWord = I27_CHROMA_DEST_422 | (uint32_t(g->MbY / 2) & 0xFFF) << 11 |
                                    (uint32_t(g->MbX / 2) & 0x7FF);
    I27Write(g, 0);
}

void I27Intra422(IdctNode* idct, int16_t* block, int count, const uint8_t* scan)
{
    Intel2700Node* g = Intel2700OfIdct(idct);
    const int i = g->BlockIndex++;
    if (i < 2) {
        I27Write(g, I27CoefHeader(i == 1 ? I27_TR : I27_TL, true));
        I27SendList(g, Intel2700BuildList(g, block, count, scan, 0));
        if (i == 1)
            I27Write(g, g->LumaDestWord);
    } else if (i < 4) {
        // Blocks 2 and 3 give plane words 1 and 2. Blocks beyond 3 write nothing.
        I27Write(g, uint32_t(i - 1));
        I27Write(g, I27_COEFS | I27_COEFS_INTRA);
        I27SendList(g, I27BuildList422(g, block, count, scan));
        I27Write(g, i == 2 ? g->CbDestWord : g->CrDestWord);
    }
}

template <int V>
void I27Install(IdctNode* idct, int bidirectional)
{
    idct->Process = I27Process<V>;
    idct->Copy = I27Copy<V>;
    idct->Intra8x8 = I27Intra8x8<V>;
    idct->MComp16x16 = bidirectional ? I27MComp16x16<V, true> : I27MComp16x16<V, false>;
    idct->MComp8x8 = bidirectional ? I27MComp8x8<V, true> : I27MComp8x8<V, false>;
    idct->Inter8x8 = bidirectional ? I27Inter8x8<V, true> : I27Inter8x8<V, false>;
}

}  // namespace

// Only the swap and the Y mirror are read: swap with mirror is 1, swap alone 3, mirror alone 2.
int Intel2700Variant(uint32_t direction)
{
    const bool swap = direction & DIR_SWAPXY;
    const bool mirrorY = direction & DIR_MIRRORY;
    return swap ? (mirrorY ? 1 : 3) : (mirrorY ? 2 : 0);
}

int Intel2700BuildList(Intel2700Node* g, const int16_t* block, int count, const uint8_t* scan,
                       int variant)
{
    const uint8_t* order = scan ? scan : kI27Zigzag;
    int n = 0;
    for (int i = 0; i < std::clamp(count, 0, 64); ++i) {
        const int p = order[i] & 63;
        if (!block[p])
            continue;
        bool negate = false;
        const int field = I27Field(variant, p, &negate);
        // Negation is done unsigned so that -32768 wraps to itself. A 5 at p = 1 in variant 1
        // becomes 0xFFFB with field 16, so the entry is 0xFFFB0010, or 0xFFFB0011 when last.
        const uint16_t value = negate ? uint16_t(-uint16_t(block[p])) : uint16_t(block[p]);
        g->CoefList[n++] = uint32_t(value) << 16 | uint32_t(field);
    }
    return I27Finish(g, n);
}

void Intel2700SelectBlockOps(Intel2700Node* g, int bidirectional)
{
    IdctNode* idct = &g->Idct;
    // This mode has intra operations only and ignores the decode turn. The others are set to null
    // so that none stay installed from an earlier picture.
    if (g->Mode422) {
        idct->Process = I27Process422;
        idct->Intra8x8 = I27Intra422;
        idct->Copy = nullptr;
        idct->MComp16x16 = nullptr;
        idct->MComp8x8 = nullptr;
        idct->Inter8x8 = nullptr;
        return;
    }
    switch (Intel2700Variant(g->DecodeFx.Direction)) {
    case 0: I27Install<0>(idct, bidirectional); break;
    case 1: I27Install<1>(idct, bidirectional); break;
    case 2: I27Install<2>(idct, bidirectional); break;
    default: I27Install<3>(idct, bidirectional); break;
    }
}

void Intel2700InstallChipTransform() { host::PvrModelSetTransform(Idct8x8); }
