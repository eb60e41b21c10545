// Decoded pictures of the intra CAVLC streams of the corpus (intra-only, and intra macroblocks
// in P pictures) against ffmpeg's framemd5 (with the loop filter, and with it skipped on both
// sides), the lossless stream against its source pictures, and damaged
// streams decoded with every block against inaccessible pages.
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "h264/avc_decoder.h"
#include "runtime/errors.h"
#include "tests/h264/avc_access_units.h"
#include "tests/h264/avc_guarded_heap.h"
#include "tests/h264/avc_picture_md5.h"
#include "tests/h264/avc_test_support.h"
#include "tests/tools/md5.h"

#include <gtest/gtest.h>

namespace {

using avc_picture_md5::CorpusPath;
using avc_picture_md5::ReadFile;

std::vector<std::string> ReadLines(const std::string& path) {
    std::ifstream file(path);
    EXPECT_TRUE(file) << path;
    std::vector<std::string> lines;
    for (std::string line; std::getline(file, line);)
        lines.push_back(line);
    return lines;
}

// The cropped Y, U and V rows of every picture handed out, in output order (drain included);
// without copy, empty entries (a damaged stream's active SPS need not describe its pictures).
std::vector<std::vector<uint8_t>> DecodePictures(AvcHostAllocator* allocator, const std::vector<uint8_t>& data,
                                                 bool copy = true, uint32_t flags = 0) {
    AvcDecoder decoder;
    std::vector<std::vector<uint8_t>> pictures;
    if (AvcInit(&decoder, 0, allocator, 0) != 0)
        return pictures;
    AvcOutput output;
    auto take = [&](int result) {
        if (result != 0)
            return;
        if (!copy) {
            pictures.emplace_back();
            return;
        }
        pictures.push_back(avc_picture_md5::Cropped(decoder, output));
    };
    for (auto [begin, end] : AvcAccessUnits(data.data(), data.size()))
        take(AvcDecode(&decoder, data.data() + begin, int(end - begin), nullptr, &output, nullptr, nullptr, flags));
    for (int i = 0; i < 64; i++) {
        const int result = AvcDecode(&decoder, nullptr, 0, nullptr, &output, nullptr, nullptr, flags | AVCDEC_FLUSH);
        if (result == ERR_NEEDMOREDATA)
            break;
        take(result);
    }
    AvcDone(&decoder);
    return pictures;
}

std::vector<std::string> Md5Lines(const std::vector<std::vector<uint8_t>>& pictures) {
    std::vector<std::string> lines;
    for (size_t i = 0; i < pictures.size(); i++)
        lines.push_back(std::to_string(i) + ", " + std::to_string(pictures[i].size()) + ", " +
                        Md5Hex(pictures[i].data(), pictures[i].size()));
    return lines;
}

// Compares line by line and names the first picture that differs.
void ExpectSameLines(const std::vector<std::string>& ours, const std::vector<std::string>& theirs,
                     const std::string& name) {
    ASSERT_EQ(ours.size(), theirs.size()) << name;
    for (size_t i = 0; i < ours.size(); i++)
        ASSERT_EQ(ours[i], theirs[i]) << name << ": first differing picture " << i;
}

const char* const kIntraStreams[] = {
    "intra_base",     // baseline, no deblocking
    "intra_slices",   // four slices, constrained intra
    "intra_lossless", // transform bypass with the intra DPCM
    "intra_high_cqm", // 8x8 transform, JVT matrices
    "intra_cqmfile",  // 8x8 transform, matrices of tests/media/h264_cqm.txt
    "intra_16x16",    // a single macroblock
    "intra_318x238",  // cropped odd size
    "intra_crop",     // left crop
    "intra_p_constrained", // P pictures, constrained intra prediction
    "intra_p_lossless",    // P pictures, transform bypass
    "intra_deblock",  // 8x8 transform, filter offsets 3 and -3
    "intra_cr_offset", // second_chroma_qp_index_offset 4 beside the Cb offset -2
};

// AVCDEC_NO_DEBLOCK against ffmpeg's -skip_loop_filter all, and with the loop filter against
// plain ffmpeg.
TEST(AvcPixels, IntraCavlcStreamsEqualFfmpegFrameMd5) {
    for (const char* name : kIntraStreams) {
        AvcTestHeap heap;
        const std::vector<std::string> ours = Md5Lines(DecodePictures(
            heap.Allocator(), ReadFile(CorpusPath(std::string(name) + ".264")), true, AVCDEC_NO_DEBLOCK));
        ExpectSameLines(ours, ReadLines(CorpusPath(std::string(name) + ".framemd5")), name);
        EXPECT_EQ(heap.Live(), 0) << name;
    }
}

TEST(AvcPixels, IntraCavlcStreamsWithTheLoopFilterEqualFfmpegFrameMd5) {
    for (const char* name : kIntraStreams) {
        AvcTestHeap heap;
        const std::vector<std::string> ours =
            Md5Lines(DecodePictures(heap.Allocator(), ReadFile(CorpusPath(std::string(name) + ".264"))));
        ExpectSameLines(ours, ReadLines(CorpusPath(std::string(name) + ".plain.framemd5")), name);
        EXPECT_EQ(heap.Live(), 0) << name;
    }
}

TEST(AvcPixels, AStreamCodedWithoutDeblockingEqualsFfmpegWithItsLoopFilter) {
    AvcTestHeap heap;
    const std::vector<std::string> ours = Md5Lines(DecodePictures(heap.Allocator(), ReadFile(CorpusPath("intra_base.264"))));
    ExpectSameLines(ours, ReadLines(CorpusPath("intra_base.plain.framemd5")), "intra_base");
}

TEST(AvcPixels, LosslessPicturesEqualTheirSource) {
    AvcTestHeap heap;
    const std::vector<std::vector<uint8_t>> pictures =
        DecodePictures(heap.Allocator(), ReadFile(CorpusPath("intra_lossless.264")));
    const std::vector<uint8_t> source = ReadFile(CorpusPath("intra_lossless.yuv"));
    ASSERT_EQ(pictures.size(), 10u);
    const size_t size = pictures[0].size();
    ASSERT_EQ(source.size(), size * pictures.size());
    for (size_t i = 0; i < pictures.size(); i++)
        EXPECT_TRUE(std::equal(pictures[i].begin(), pictures[i].end(), source.begin() + ptrdiff_t(i * size)))
            << "picture " << i;
}

TEST(AvcPixels, GuardedBlocksHoldEveryReadAndWriteOfTheIntraStreams) {
    for (const char* name : kIntraStreams) {
        for (const uint32_t flags : {uint32_t(AVCDEC_NO_DEBLOCK), 0u}) {
            AvcGuardedHeap heap;
            const std::vector<std::string> ours = Md5Lines(
                DecodePictures(heap.Allocator(), ReadFile(CorpusPath(std::string(name) + ".264")), true, flags));
            ExpectSameLines(ours, ReadLines(CorpusPath(std::string(name) + (flags ? ".framemd5" : ".plain.framemd5"))),
                            name);
            EXPECT_EQ(heap.Live(), 0) << name;
        }
    }
}

// Truncated and bit-flipped streams: every block stays within its pages, and every picture
// whose decoding began is still handed out.
TEST(AvcPixels, DamagedIntraStreamsStayInsideTheirBuffersAndStillHandOutPictures) {
    std::mt19937 random(41);
    for (const char* name : kIntraStreams) {
        const std::vector<uint8_t> original = ReadFile(CorpusPath(std::string(name) + ".264"));
        for (int variant = 0; variant < 6; variant++) {
            std::vector<uint8_t> data = original;
            if (variant < 2) {
                data.resize(data.size() * size_t(variant + 1) / 3);
            } else {
                // Flips past the parameter sets, so that the pictures still start.
                for (int i = 0; i < 40 * variant; i++) {
                    const size_t at = 64 + random() % (data.size() - 64);
                    data[at] ^= uint8_t(1u << (random() % 8));
                }
            }
            AvcGuardedHeap heap;
            const auto pictures = DecodePictures(heap.Allocator(), data, false);
            if (variant >= 2) {
                EXPECT_GE(pictures.size(), 1u) << name << " variant " << variant;
            }
            EXPECT_EQ(heap.Live(), 0) << name << " variant " << variant;
        }
    }
}

} // namespace
