// AHII's block operations: macroblock positions, skipped macroblocks, vector words, and intra
// and inter blocks as coefficient groups for the chip's decoder interface, in normal and
// transposed frames, with the chip's colour shift compensated on request.
//
// In a transposed frame a macroblock's blocks 1 and 2 change places: the decoder's block 1 is
// built into a second buffer and sent after block 2, and the vector words of the two blocks
// are exchanged, so that the chip receives the blocks in the order of the turned macroblock.
#include "video_out/imageon.h"

#include <cstring>

#include "video/idct/idct_kernels.h"

namespace {

constexpr int AHIB_LUMA_BLOCKS = 4;
constexpr int AHIB_HELD_BLOCK = 2;     // the decoder's block 1, counted from 1
constexpr int AHIB_AFTER_BLOCK = 3;    // the decoder's block 2
constexpr int AHIB_COLOUR_SHIFT = 2;

ImageonNode* AhibOf(IdctNode* idct) { return ImageonOfIdct(idct); }

void AhibProcess(IdctNode* idct, int x, int y)
{
    ImageonNode* a = AhibOf(idct);
    a->MbPosition = uint32_t(x + y * a->MbStride);
    a->BlockCount = 0;
}

void AhibProcessT(IdctNode* idct, int x, int y)
{
    ImageonNode* a = AhibOf(idct);
    a->MbPosition = uint32_t(y + x * a->MbStride);
    a->BlockCount = 0;
}

void AhibCopyAt(ImageonNode* a, int reference)
{
    const uint32_t* zero = &a->ZeroVector;
    for (int b = 0; b < IDCT_MACROBLOCK_BLOCKS; ++b)
        a->Lib.IdctMComp8x8(a->IdctHandle, a->CoefGroups, 0, reference ? nullptr : zero,
                            reference ? zero : nullptr, a->MbPosition, 0);
}

void AhibCopy(IdctNode* idct, int x, int y, int reference)
{
    AhibProcess(idct, x, y);
    AhibCopyAt(AhibOf(idct), reference);
}

void AhibCopyT(IdctNode* idct, int x, int y, int reference)
{
    AhibProcessT(idct, x, y);
    AhibCopyAt(AhibOf(idct), reference);
}

template <bool T>
void AhibVectors(IdctNode* idct, const IdctVector* forward, const IdctVector* backward)
{
    ImageonNode* a = AhibOf(idct);
    const IdctVector* lists[2] = {forward, backward};
    uint32_t* words[2] = {a->FwdVectors, a->BwdVectors};
    const uint32_t** cursors[2] = {&a->FwdCursor, &a->BwdCursor};
    for (int l = 0; l < 2; ++l) {
        *cursors[l] = lists[l] ? words[l] : nullptr;
        if (!lists[l])
            continue;
        for (int b = 0; b < IDCT_MACROBLOCK_BLOCKS; ++b)
            words[l][b] = T ? ImageonVectorWordT(lists[l][b]) : ImageonVectorWord(lists[l][b]);
        if (T) {
            const uint32_t one = words[l][1];
            words[l][1] = words[l][2];
            words[l][2] = one;
        }
    }
}

// The brightness goes into the DC of luma blocks; the count covers it.
int AhibBrighten(ImageonNode* a, int16_t* block, int count, int k)
{
    if (k > AHIB_LUMA_BLOCKS)
        return count;
    if (count < 1) {
        block[0] = int16_t(a->DcOffset);
        return 1;
    }
    block[0] = int16_t(block[0] + a->DcOffset);
    return count;
}

void AhibIntra(IdctNode* idct, int16_t* block, int count, const uint8_t* scan)
{
    ImageonNode* a = AhibOf(idct);
    const int k = ++a->BlockCount;
    count = AhibBrighten(a, block, count, k);
    const int kind = ScanKind(scan);
    const int groups = ImageonBuildGroups(a->CoefGroups, block, count, ImageonScanOrder(kind));
    a->Lib.Idct8x8(a->IdctHandle, a->CoefGroups, uint32_t(groups), a->MbPosition, 1u << kind);
}

void AhibSendInter(ImageonNode* a, const uint8_t* groups, int count)
{
    a->Lib.IdctMComp8x8(a->IdctHandle, groups, uint32_t(count), a->FwdCursor, a->BwdCursor,
                        a->MbPosition, 1);
    if (a->FwdCursor)
        ++a->FwdCursor;
    if (a->BwdCursor)
        ++a->BwdCursor;
}

// The colour shift's compensation: two more on the DC when the forward word the cursor
// points at has both components at half-pel positions. The block may be null (no residual).
template <bool Bug>
int16_t* AhibCompensate(ImageonNode* a, int16_t* block, int* count, int16_t* spare)
{
    if (!Bug || !a->FwdCursor || !ImageonHalfPelBoth(*a->FwdCursor))
        return block;
    if (!block || *count < 1) {
        std::memset(spare, 0, IDCT_BLOCK_VALUES * sizeof(int16_t));
        block = spare;
        block[0] = AHIB_COLOUR_SHIFT;
        *count = 1;
        return block;
    }
    block[0] = int16_t(block[0] + AHIB_COLOUR_SHIFT);
    return block;
}

template <bool Bug>
void AhibInter(IdctNode* idct, int16_t* block, int count)
{
    ImageonNode* a = AhibOf(idct);
    ++a->BlockCount;
    int16_t spare[IDCT_BLOCK_VALUES];
    block = AhibCompensate<Bug>(a, block, &count, spare);
    const int groups = block ? ImageonBuildGroups(a->CoefGroups, block, count,
                                                  ImageonScanOrder(IDCT_SCAN_ZIGZAG))
                             : 0;
    AhibSendInter(a, a->CoefGroups, groups);
}

// Transposed blocks: built into the held buffer for the decoder's block 1, sent right away
// otherwise; after block 2 the held block follows.
void AhibSendT(ImageonNode* a, int k, int groups, uint32_t flag, bool inter)
{
    if (k == AHIB_HELD_BLOCK) {
        std::memcpy(a->HeldGroups, a->CoefGroups, size_t(groups) * IMAGEON_GROUP_BYTES);
        a->HeldCount = groups;
        a->HeldFlag = flag;
        a->HeldInter = inter;
        return;
    }
    if (inter)
        AhibSendInter(a, a->CoefGroups, groups);
    else
        a->Lib.Idct8x8(a->IdctHandle, a->CoefGroups, uint32_t(groups), a->MbPosition, flag);
    if (k != AHIB_AFTER_BLOCK)
        return;
    if (a->HeldInter)
        AhibSendInter(a, a->HeldGroups, a->HeldCount);
    else
        a->Lib.Idct8x8(a->IdctHandle, a->HeldGroups, uint32_t(a->HeldCount), a->MbPosition,
                       a->HeldFlag);
}

// The groups of a block walked in the transposed order, and the flag it is announced with.
int AhibGroupsT(ImageonNode* a, const int16_t* block, int count, int kind, uint32_t* flag)
{
    if (kind == IDCT_SCAN_ZIGZAG) {
        *flag = 1;
        if (count < 1 || count > IDCT_BLOCK_VALUES)
            return 0;
        return ImageonBuildGroups(a->CoefGroups, block, ImageonTransposedCount(count),
                                  ImageonTransposedZigzag());
    }
    *flag = 1u << (3 - kind);
    return ImageonBuildGroups(a->CoefGroups, block, count, ImageonScanOrder(kind));
}

void AhibIntraT(IdctNode* idct, int16_t* block, int count, const uint8_t* scan)
{
    ImageonNode* a = AhibOf(idct);
    const int k = ++a->BlockCount;
    count = AhibBrighten(a, block, count, k);
    uint32_t flag = 0;
    const int groups = AhibGroupsT(a, block, count, ScanKind(scan), &flag);
    AhibSendT(a, k, groups, flag, false);
}

template <bool Bug>
void AhibInterT(IdctNode* idct, int16_t* block, int count)
{
    ImageonNode* a = AhibOf(idct);
    const int k = ++a->BlockCount;
    int16_t spare[IDCT_BLOCK_VALUES];
    block = AhibCompensate<Bug>(a, block, &count, spare);
    uint32_t flag = 1;
    const int groups = block ? AhibGroupsT(a, block, count, IDCT_SCAN_ZIGZAG, &flag) : 0;
    AhibSendT(a, k, groups, flag, true);
}

}  // namespace

void ImageonSelectBlockOps(ImageonNode* a)
{
    IdctNode* idct = &a->Idct;
    const bool bug = a->IDCTBug != 0;
    if (a->Transposed) {
        idct->Process = AhibProcessT;
        idct->Copy = AhibCopyT;
        idct->MComp16x16 = AhibVectors<true>;
        idct->MComp8x8 = AhibVectors<true>;
        idct->Intra8x8 = AhibIntraT;
        idct->Inter8x8 = bug ? AhibInterT<true> : AhibInterT<false>;
    } else {
        idct->Process = AhibProcess;
        idct->Copy = AhibCopy;
        idct->MComp16x16 = AhibVectors<false>;
        idct->MComp8x8 = AhibVectors<false>;
        idct->Intra8x8 = AhibIntra;
        idct->Inter8x8 = bug ? AhibInter<true> : AhibInter<false>;
    }
}

void ImageonIdctFrameEnd(IdctNode* idct)
{
    ImageonNode* a = AhibOf(idct);
    a->Lib.IdctFrameEnd(a->IdctHandle, a->FrameCounter);
    ++a->FrameCounter;
}
