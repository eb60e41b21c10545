// Output order over the libx264 corpus: every picture handed out, drain included, in the order
// ffprobe reports (its coded_picture_number is the decode index).
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "h264/avc_decoder.h"
#include "h264/avc_picture.h"
#include "runtime/errors.h"
#include "tests/h264/avc_test_support.h"
#include "tests/support/test_files.h"

#ifdef H264_CORPUS

namespace {

std::vector<int> ReadOrder(const std::string& path) {
    std::ifstream in(path);
    std::vector<int> order;
    std::string line;
    const std::string key = "coded_picture_number=";
    while (std::getline(in, line)) {
        size_t at = line.find(key);
        if (at != std::string::npos)
            order.push_back(std::stoi(line.substr(at + key.size())));
    }
    return order;
}

struct Chunk {
    size_t Begin, End;
    bool Picture;  // the slices of one picture; else NAL units between pictures
};

// The stream in calls: the slices of each picture in one call, and the NAL units between two
// pictures (parameter sets, SEI) in one call of their own, so that every call that starts a
// picture brings that picture's user data.
std::vector<Chunk> CutChunks(const std::vector<uint8_t>& s) {
    std::vector<Chunk> chunks;
    for (size_t i = 0; i + 3 < s.size(); i++) {
        if (s[i] != 0 || s[i + 1] != 0 || s[i + 2] != 1)
            continue;
        size_t start = i > 0 && s[i - 1] == 0 ? i - 1 : i;
        size_t header = i + 3;
        i += 2;
        int type = s[header] & 0x1F;
        bool slice = type == 1 || type == 5;
        bool firstSlice = slice && header + 1 < s.size() && (s[header + 1] & 0x80);
        if (!chunks.empty())
            chunks.back().End = start;
        if (chunks.empty() || firstSlice || (!slice && chunks.back().Picture))
            chunks.push_back({start, s.size(), slice});
        else
            chunks.back().End = s.size();
    }
    return chunks;
}

// Decode indices (from 0) of the pictures handed out; each picture's call brings its index
// as user data.
std::vector<int> DecodeOrder(const std::vector<uint8_t>& stream, uint32_t flags,
                             int resetAtSps = -1, int* resetIndex = nullptr) {
    AvcTestHeap heap;
    AvcDecoder dec;
    EXPECT_EQ(AvcInit(&dec, 0, heap.Allocator(), 4), 0);
    std::vector<int> order;
    AvcOutput out;
    auto take = [&](int result, int index) {
        if (result == 0)
            order.push_back(index);
        else
            EXPECT_TRUE(result == ERR_NEEDMOREDATA) << "result " << result;
    };
    int index = 0;
    int sps = 0;
    for (const Chunk& c : CutChunks(stream)) {
        size_t header = c.Begin + (stream[c.Begin + 2] == 1 ? 3 : 4);
        if (!c.Picture && (stream[header] & 0x1F) == 7 && sps++ == resetAtSps) {
            // A seek: what is queued and buffered is dropped, the decoder waits for a key.
            AvcReset(&dec);
            order.clear();
            *resetIndex = index;
        }
        int got = -1;
        int result = AvcDecode(&dec, stream.data() + c.Begin, int(c.End - c.Begin),
                               c.Picture ? &index : nullptr, &out, &got, nullptr, flags);
        take(result, got);
        index += c.Picture;
    }
    for (int i = 0; i < 64; i++) {
        int got = -1;
        int result = AvcDecode(&dec, nullptr, 0, nullptr, &out, &got, nullptr, flags | AVCDEC_FLUSH);
        if (result == ERR_NEEDMOREDATA)
            break;
        take(result, got);
    }
    AvcDone(&dec);
    EXPECT_EQ(heap.Live(), 0);
    return order;
}

class AvcCorpusOrder : public testing::TestWithParam<const char*> {};

TEST_P(AvcCorpusOrder, EqualsFfprobe) {
    std::string base = std::string(H264_CORPUS) + "/" + GetParam();
    std::vector<uint8_t> stream = test_support::FileBytes(base + ".264");
    ASSERT_FALSE(stream.empty()) << base;
    std::vector<int> expected = ReadOrder(base + ".order");
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(DecodeOrder(stream, 0), expected);
}

INSTANTIATE_TEST_SUITE_P(Corpus, AvcCorpusOrder,
                         testing::Values("baseline", "main_bf3", "main_bf3_320x240",
                                         "direct_temporal", "ref16", "slices4", "high",
                                         "cqm_jvt", "lossless", "open_gop", "intra_refresh",
                                         "fade_weightp", "size_16x16", "size_200x100",
                                         "size_256x512", "size_320x416", "size_1008x576", "vui_hrd",
                                         "vui_extended_sar"));

TEST(AvcCorpusOrder, MainWithThreeBFramesBeginsAsFfprobeSays) {
    std::vector<uint8_t> stream = test_support::FileBytes(std::string(H264_CORPUS) + "/main_bf3_320x240.264");
    std::vector<int> order = DecodeOrder(stream, 0);
    ASSERT_GE(order.size(), 9u);
    EXPECT_EQ(std::vector<int>(order.begin(), order.begin() + 9),
              (std::vector<int>{0, 3, 2, 4, 1, 7, 6, 8, 5}));
}

TEST(AvcCorpusOrder, DecodeOrderFlagHandsOutEveryPictureAsDecoded) {
    std::vector<uint8_t> stream = test_support::FileBytes(std::string(H264_CORPUS) + "/main_bf3.264");
    std::vector<int> order = DecodeOrder(stream, AVCDEC_DECODE_ORDER);
    std::vector<int> expected(order.size());
    for (size_t i = 0; i < expected.size(); i++)
        expected[i] = int(i);
    EXPECT_EQ(order, expected);
    EXPECT_EQ(order.size(), 30u);
}

// Two geometries of one luma plane size (512 and 520 macroblocks) in one stream: the pool is
// rebuilt at the second, and the pictures of the first still leave first.
TEST(AvcCorpusOrder, AStreamThatChangesToAnotherGeometryOfTheSamePlaneSize) {
    std::string base = std::string(H264_CORPUS) + "/";
    std::vector<uint8_t> stream = test_support::FileBytes(base + "size_256x512.264");
    std::vector<uint8_t> second = test_support::FileBytes(base + "size_320x416.264");
    stream.insert(stream.end(), second.begin(), second.end());
    std::vector<int> expected = ReadOrder(base + "size_256x512.order");
    int first = int(expected.size());
    for (int index : ReadOrder(base + "size_320x416.order"))
        expected.push_back(first + index);
    EXPECT_EQ(DecodeOrder(stream, 0), expected);
}

// After a seek to the second SPS (a recovery point, no IDR picture) decoding resumes at the
// recovery-point SEI; with AVCDEC_RECOVERY_HIDES the first pictures stay hidden until the
// references are full again, then the order goes on as ffprobe's.
TEST(AvcCorpusOrder, ASeekResumesAtTheRecoveryPoint) {
    for (const char* name : {"open_gop", "intra_refresh"}) {
        SCOPED_TRACE(name);
        std::string base = std::string(H264_CORPUS) + "/" + name;
        std::vector<uint8_t> stream = test_support::FileBytes(base + ".264");
        int cut = -1;
        std::vector<int> shown = DecodeOrder(stream, 0, 1, &cut);
        ASSERT_GT(cut, 0);
        std::vector<int> expected;
        for (int index : ReadOrder(base + ".order"))
            if (index >= cut)
                expected.push_back(index);
        EXPECT_EQ(shown, expected);

        std::vector<int> hidden = DecodeOrder(stream, AVCDEC_RECOVERY_HIDES, 1, &cut);
        ASSERT_FALSE(hidden.empty());
        ASSERT_LT(hidden.size(), expected.size());
        int first = *std::min_element(hidden.begin(), hidden.end());
        EXPECT_GT(first, cut);
        std::vector<int> rest;
        for (int index : expected)
            if (index >= first)
                rest.push_back(index);
        EXPECT_EQ(hidden, rest);
    }
}

}  // namespace

#endif
