// The routine table's selection, the coefficient scans of each layout, the
// write-back of a finished macroblock and the border extension of reference pictures.
//
// `AvcDspInitPortable`, `AvcDspInit`, the scans, `WriteBackMb`, border extension.
#include <cstring>

#include "h264/avc_deblock.h"
#include "h264/avc_deblock_kernels.h"
#include "h264/avc_dsp.h"
#include "h264/avc_dsp_arm.h"
#include "h264/avc_x86.h"
#include "platform/cpu_identify.h"
#include "tables/h264_tables.h"

namespace {

// Selects the pixel routines a slice context runs and holds the plain memory copies that finish a
// macroblock and a picture. Initialisation writes the portable set into the whole table, then lets
// a processor set overwrite the slots it has, along with the coefficient layout those routines
// read. Write-back moves a macroblock from the fixed work-buffer offsets to the picture planes.
// Border extension then works on the picture itself, and the sides of a row must be extended
// before the top or bottom copies it.
void CopyBlock(uint8_t* dst, int pitch, const uint8_t* src, int width, int rows) {
    for (int y = 0; y < rows; y++)
        memcpy(dst + y * pitch, src + y * AVC_WORK_STRIDE, size_t(width));
}

void ExtendRowSides(uint8_t* row, int width, int border) {
    // Both fills read only pixels inside the row and write only outside it, so repeating a row is
    // harmless; the caller must own border bytes on each side.
    memset(row - border, row[0], size_t(border));
    memset(row + width, row[width - 1], size_t(border));
}

} // namespace


void AvcDspInitPortable(AvcDspTable* dsp) {
    dsp->ScanLayout4x4 = 0;
    dsp->ScanLayout8x8 = 0;
    dsp->IdctDc4x4Add = AvcIdctDc4x4AddC;
    dsp->Idct4x4Add = AvcIdct4x4AddC;
    dsp->Idct8x8Add = AvcIdct8x8AddC;
    dsp->BypassAddSample = AvcBypassAddSampleC;
    dsp->BypassAdd4x4 = AvcBypassAdd4x4C;
    dsp->BypassAdd8x8 = AvcBypassAdd8x8C;
    dsp->FilterLumaVEdgeBs4 = FilterLumaVEdgeBs4;
    dsp->FilterChromaVEdgeBs4 = FilterChromaVEdgeBs4;
    dsp->FilterLumaHEdgeBs4 = FilterLumaHEdgeBs4;
    dsp->FilterChromaHEdgeBs4 = FilterChromaHEdgeBs4;
    dsp->FilterLumaVEdge = FilterLumaVEdge;
    dsp->FilterChromaVEdge = FilterChromaVEdge;
    dsp->FilterLumaHEdge = FilterLumaHEdge;
    dsp->FilterChromaHEdge = FilterChromaHEdge;
    dsp->DeblockStrengths = AvcDeblockStrengthsC;
    dsp->WriteBackMb = AvcWriteBackMbC;
    dsp->WriteBackMbDeblocked = AvcWriteBackMbDeblockedC;
    // Each copy is sized by the destination slots, so a source array must have at least as many
    // entries.
    memcpy(dsp->PredIntra4x4, AvcPredIntra4x4C, sizeof dsp->PredIntra4x4);
    memcpy(dsp->PredIntra8x8, AvcPredIntra8x8C, sizeof dsp->PredIntra8x8);
    memcpy(dsp->PredIntra16x16, AvcPredIntra16x16C, sizeof dsp->PredIntra16x16);
    memcpy(dsp->PredChroma, AvcPredChromaC, sizeof dsp->PredChroma);
    memcpy(dsp->WeightUni, AvcWeightUniC, sizeof dsp->WeightUni);
    memcpy(dsp->WeightBi, AvcWeightBiC, sizeof dsp->WeightBi);
    memcpy(dsp->McChroma, AvcMcChromaC, sizeof dsp->McChroma);
    memcpy(dsp->McLuma, AvcMcLumaC.data(), sizeof dsp->McLuma);
}

void AvcDspInit(AvcDspTable* dsp, uint32_t cpu_caps) {
    // The portable set has to go in first: a processor set writes only its own slots, and
    // installing it earlier would see them overwritten.
    AvcDspInitPortable(dsp);
#if defined(__arm__)
    // Wireless MMX replaces every slot the ARMv6 set fills, so a core with both runs the
    // Wireless MMX set alone.
    if (cpu_caps & CPUCAPS_ARMV6)
        AvcDspInstallArmv6(dsp, &AvcRoutinesArmv6);
    if (cpu_caps & CPUCAPS_WMMX)
        AvcDspInstallWmmx(dsp, &AvcRoutinesWmmx);
#elif defined(__x86_64__)
    (void)cpu_caps; // every x86-64 core runs the SSE2 set
    AvcDspInstallX86Sse2(dsp);
#else
    (void)cpu_caps;
#endif
}

#if defined(__x86_64__)
// None of the transforms installed here changes ScanLayout4x4, which stays 0 because the SSE2 4x4
// transform reads raster coefficients.
void AvcDspInstallX86Sse2(AvcDspTable* dsp) {
    AvcDspInstallX86Sse2Transforms(dsp);
    AvcDspInstallX86Sse2Deblock(dsp);
    AvcDspInstallX86Sse2Mc(dsp);
}
#endif

// The 2x2 chroma entries 0 and 3 stay portable with every set.
void AvcDspInstallArmv6(AvcDspTable* dsp, const AvcArmv6Set* set) {
    dsp->IdctDc4x4Add = set->IdctDc4x4Add;
    dsp->McChroma[0] = AvcMcChromaC[0];
    dsp->McChroma[3] = AvcMcChromaC[3];
    // The set holds null at 0 and 3, so copying the whole array would put null pointers into the
    // table.
    for (int i : {1, 2, 4, 5})
        dsp->McChroma[i] = set->McChroma[i];
    memcpy(dsp->McLuma, set->McLuma, sizeof dsp->McLuma);
}

void AvcDspInstallWmmx(AvcDspTable* dsp, const AvcWmmxSet* set) {
    dsp->IdctDc4x4Add = set->IdctDc4x4Add;
    dsp->Idct4x4Add = set->Idct4x4Add;
    dsp->BypassAdd4x4 = set->BypassAdd4x4;
    // Must change together with Idct4x4Add and BypassAdd4x4, which read transposed input: the
    // coefficient at x = 1, y = 0 lies at index 4 here, not at index 1.
    dsp->ScanLayout4x4 = 32;
    dsp->McChroma[0] = AvcMcChromaC[0];
    dsp->McChroma[3] = AvcMcChromaC[3];
    for (int i : {1, 2, 4, 5})
        dsp->McChroma[i] = set->McChroma[i];
    memcpy(dsp->McLuma, set->McLuma, sizeof dsp->McLuma);
}

const uint8_t* AvcScan4x4(int scan_layout_4x4) {
    // Each layout takes 32 bytes, a 16-byte frame scan and then a field scan, and any non-zero
    // argument selects the transposed pair.
    return AvcScan4x4Layouts + (scan_layout_4x4 ? 32 : 0);
}

void AvcWriteBackMbC(const AvcPlaneDst* dst, const uint8_t* work) {
    // Luma fills work rows 4 to 19 and chroma rows 22 to 29, with Cr 16 bytes right of Cb; all
    // three planes step by the same pitch.
    CopyBlock(dst->Y, dst->Pitch, work + AVC_WORK_LUMA, 16, 16);
    CopyBlock(dst->U, dst->Pitch, work + AVC_WORK_CB, 8, 8);
    CopyBlock(dst->V, dst->Pitch, work + AVC_WORK_CR, 8, 8);
}

// No routine set deblocks whole macroblocks in its work buffers, so the macroblock handed
// over for deblocking is copied as it stands.
void AvcWriteBackMbDeblockedC(const AvcPlaneDst* dst, const uint8_t* work, const uint8_t* deblock) {
    (void)work;
    // The block offsets are added again in the call, so deblock must point to the start of a
    // buffer laid out like work.
    AvcWriteBackMbC(dst, deblock);
}

void AvcExtendSideBorders(const AvcBorderPlanes* planes, int first_row, int rows) {
    for (int y = first_row; y < first_row + rows; y++)
        ExtendRowSides(planes->Luma + y * planes->Pitch, planes->Width, 32);
    int chroma_width = planes->Width / 2;
    // Chroma has half the rows: luma rows 16 to 31 give chroma rows 8 to 15.
    for (int y = first_row / 2; y < (first_row + rows) / 2; y++) {
        uint8_t* u = planes->Chroma + y * planes->Pitch;
        ExtendRowSides(u, chroma_width, 16);
        // Cb and Cr share each row, so Cb's right border and Cr's left one both lie between them;
        // they stay apart only if the pitch is at least Width + 64.
        ExtendRowSides(u + planes->Pitch / 2, chroma_width, 16);
    }
}

void AvcExtendTopBorder(const AvcBorderPlanes* planes) {
    // Starting at the left border and copying a full pitch carries the side borders along and so
    // fills the corners, which is why row 0 needs its sides extended first.
    uint8_t* luma = planes->Luma - 32;
    for (int y = 1; y <= 28; y++)
        memcpy(luma - y * planes->Pitch, luma, size_t(planes->Pitch));
    uint8_t* chroma = planes->Chroma - 16;
    for (int y = 1; y <= 14; y++)
        memcpy(chroma - y * planes->Pitch, chroma, size_t(planes->Pitch));
}

void AvcExtendBottomBorder(const AvcBorderPlanes* planes) {
    uint8_t* luma = planes->Luma - 32 + (planes->Height - 1) * planes->Pitch;
    for (int y = 1; y <= 28; y++)
        memcpy(luma + y * planes->Pitch, luma, size_t(planes->Pitch));
    // With Height 480, chroma row 239 is copied into rows 240 to 253, and one full pitch covers
    // both Cb and Cr with their borders.
    uint8_t* chroma = planes->Chroma - 16 + (planes->Height / 2 - 1) * planes->Pitch;
    for (int y = 1; y <= 14; y++)
        memcpy(chroma + y * planes->Pitch, chroma, size_t(planes->Pitch));
}
