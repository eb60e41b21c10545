// The transposed 4x4 coefficient layout: a plain-C routine set whose 4x4 transform, DC and
// bypass routines read coefficients in transposed order (4x + y), installed with ScanLayout4x4
// 32, decodes every corpus stream to the same pictures as the raster set. The scans, the
// scaling lists and the residual decoders must follow the set's layout for this to hold.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "h264/avc_decoder.h"
#include "h264/avc_dsp.h"
#include "h264/avc_slice_context.h"
#include "runtime/clip.h"
#include "tests/h264/avc_access_units.h"
#include "tests/h264/avc_picture_md5.h"
#include "tests/h264/avc_test_support.h"
#include "tests/tools/md5.h"

namespace avc_transposed_test {

// c holds the 4x4 block column by column: element (row y, column x) at c[4x + y].
int16_t At(const int16_t* c, int x, int y) {
    return c[4 * x + y];
}

void InverseRow(int a, int b, int c, int d, int* out) {
    const int e = a + c;
    const int f = a - c;
    const int g = (b >> 1) - d;
    const int h = b + (d >> 1);
    out[0] = e + h;
    out[1] = f + g;
    out[2] = f - g;
    out[3] = e - h;
}

void TransposedIdct4x4Add(uint8_t* dst, int16_t* c, int last) {
    (void)last; // no sparse path: every block takes the full transform
    int rows[16];
    for (int y = 0; y < 4; y++)
        InverseRow(At(c, 0, y), At(c, 1, y), At(c, 2, y), At(c, 3, y), rows + 4 * y);
    for (int x = 0; x < 4; x++) {
        int out[4];
        InverseRow(rows[x], rows[4 + x], rows[8 + x], rows[12 + x], out);
        for (int y = 0; y < 4; y++)
            dst[y * AVC_WORK_STRIDE + x] = Clip255(dst[y * AVC_WORK_STRIDE + x] + ((out[y] + 32) >> 6));
    }
}

void TransposedIdctDc4x4Add(uint8_t* dst, int dc) {
    const int v = (dc + 32) >> 6;
    for (int y = 0; y < 4; y++)
        for (int x = 0; x < 4; x++)
            dst[y * AVC_WORK_STRIDE + x] = Clip255(dst[y * AVC_WORK_STRIDE + x] + v);
}

void TransposedBypassAdd4x4(uint8_t* dst, const int16_t* residual) {
    for (int y = 0; y < 4; y++)
        for (int x = 0; x < 4; x++)
            dst[y * AVC_WORK_STRIDE + x] = Clip255(dst[y * AVC_WORK_STRIDE + x] + At(residual, x, y));
}

// Installs the set in every slice context of an initialised decoder (before its first unit,
// so the scaling lists are parsed in the set's layout too).
void InstallTransposedSet(AvcDecoder* decoder) {
    for (AvcSliceContext* slice = decoder->FreeSliceContexts; slice; slice = slice->Next) {
        slice->Dsp.ScanLayout4x4 = 32;
        slice->Dsp.Idct4x4Add = TransposedIdct4x4Add;
        slice->Dsp.IdctDc4x4Add = TransposedIdctDc4x4Add;
        slice->Dsp.BypassAdd4x4 = TransposedBypassAdd4x4;
        slice->ScanLayout4x4 = 32;
        AvcReconInit(&slice->Recon, &slice->Mb, &slice->Refs, &slice->Dsp);
    }
}

using avc_picture_md5::ReadStream;
using avc_picture_md5::Reference;

// "size md5" per picture in output order, the loop filter skipped.
std::vector<std::string> DecodeTransposed(const std::vector<uint8_t>& data) {
    return avc_picture_md5::DecodeMd5Lines(data, AVCDEC_NO_DEBLOCK, InstallTransposedSet);
}

TEST(AvcTransposedLayout, TheSetIsInstalledWithItsLayout) {
    AvcTestHeap heap;
    AvcDecoder decoder;
    ASSERT_EQ(AvcInit(&decoder, 0, heap.Allocator(), 0), 0);
    InstallTransposedSet(&decoder);
    ASSERT_NE(decoder.FreeSliceContexts, nullptr);
    EXPECT_EQ(decoder.FreeSliceContexts->Recon.ScanLayout4x4, 32);
    // The zig-zag scan in the transposed layout: scan position 1 is (x 1, y 0), at 4.
    EXPECT_EQ(AvcScan4x4(32)[1], 4);
    EXPECT_EQ(AvcScan4x4(32)[2], 1);
    AvcDone(&decoder);
}

TEST(AvcTransposedLayout, EveryCorpusStreamDecodesAsWithTheRasterSet) {
    struct Stream {
        const char* Folder;
        const char* Name;
    };
    std::vector<Stream> streams;
    for (const char* name : {"intra_base", "intra_slices", "intra_lossless", "intra_high_cqm", "intra_cqmfile",
                             "intra_16x16", "intra_318x238", "intra_crop", "intra_p_constrained",
                             "intra_p_lossless", "intra_deblock", "intra_cr_offset"})
        streams.push_back({H264_CORPUS, name});
    for (const char* name :
         {"baseline", "baseline_slices4", "baseline_ref5", "baseline_partitions", "main_bf3", "main_temporal",
          "main_partitions", "high_bf2", "high_cqm", "fade_weightp", "size_16x16", "size_318x238",
          "baseline_slice_size", "baseline_constrained", "high_cqmfile", "baseline_crop", "size_1008x576", "ref4_main", "list0_weighted",
          "slices4_direct", "list0_swapped"})
        streams.push_back({H264_INTER_CORPUS, name});
    for (const char* name : {"intra_main", "intra_high", "intra_high_cqm", "intra_slices", "intra_low_qp",
                             "intra_318x238", "intra_16x16", "p_main", "p_ref4", "p_partitions", "p_high",
                             "b_main", "b_temporal", "b_high", "b_weightp", "lossless"})
        streams.push_back({H264_CABAC_CORPUS, name});
    for (const Stream& s : streams) {
        const std::string base = std::string(s.Folder) + "/" + s.Name;
        const std::vector<std::string> want = Reference(base + ".framemd5");
        ASSERT_FALSE(want.empty()) << s.Name;
        const std::vector<std::string> ours = DecodeTransposed(ReadStream(base + ".264"));
        ASSERT_EQ(ours.size(), want.size()) << s.Name;
        for (size_t i = 0; i < want.size(); i++)
            ASSERT_EQ(ours[i], want[i]) << s.Name << " picture " << i;
    }
}

} // namespace avc_transposed_test
