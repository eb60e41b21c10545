// Corpus streams with rewritten headers: unchanged input comes back byte-identical; an SPS
// without VUI, POC type 1 and doubled frame_nums with gaps decode in the expected order with
// the expected reference lists.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "h264/avc_decoder.h"
#include "h264/avc_refs.h"
#include "h264/avc_slice_context.h"
#include "tests/h264/avc_access_units.h"
#include "tests/h264/avc_rewriter.h"
#include "tests/h264/avc_test_support.h"

#ifdef H264_CORPUS

namespace avc_rewrite_test {

std::vector<uint8_t> CorpusStream(const std::string& name) {
    std::ifstream in(std::string(H264_CORPUS) + "/" + name + ".264", std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<int> FfprobeOrder(const std::string& name) {
    std::ifstream in(std::string(H264_CORPUS) + "/" + name + ".order");
    std::vector<int> order;
    const std::string key = "coded_picture_number=";
    for (std::string line; std::getline(in, line);)
        order.push_back(std::stoi(line.substr(line.find(key) + key.size())));
    return order;
}

struct Decoded {
    std::vector<int> Order;                 // decode indices handed out
    std::vector<std::vector<int>> Lists;    // list 0 POCs of each P slice
    std::vector<int> Pocs;                  // POC of each picture in decode order
};

struct Watcher {
    std::map<const uint8_t*, int> IndexOf;
    Decoded* Out;
    static void Watch(void* self, const AvcSliceContext* slice) {
        auto* w = static_cast<Watcher*>(self);
        const AvcSliceRefs& r = slice->Refs;
        if (slice->Header.FirstMb == 0) {
            w->IndexOf[r.CurPicture->Y] = int(w->Out->Pocs.size());
            w->Out->Pocs.push_back(r.CurPoc);
        }
        if (r.SliceType == AVC_SLICE_P) {
            std::vector<int> list;
            for (int j = 0; j < r.NumRefIdxActive[0] && j < r.RefListLength[0]; j++)
                list.push_back(AvcPocOfId(&r, r.RefPicList[0][j]));
            w->Out->Lists.push_back(list);
        }
    }
};

Decoded Decode(const std::vector<uint8_t>& stream) {
    Decoded out;
    Watcher watcher{{}, &out};
    AvcTestHeap heap;
    AvcDecoder dec;
    EXPECT_EQ(AvcInit(&dec, 0, heap.Allocator(), 0), 0);
    dec.SliceWatcher = Watcher::Watch;
    dec.SliceWatcherContext = &watcher;
    AvcOutput output;
    auto take = [&](int result) {
        if (result == 0)
            out.Order.push_back(watcher.IndexOf[output.Plane[0]]);
        else
            EXPECT_EQ(result, -6);
    };
    for (auto [begin, end] : AvcAccessUnits(stream.data(), stream.size()))
        take(AvcDecode(&dec, stream.data() + begin, int(end - begin), nullptr, &output, nullptr, nullptr, 0));
    for (int i = 0; i < 64; i++) {
        int result = AvcDecode(&dec, nullptr, 0, nullptr, &output, nullptr, nullptr, AVCDEC_FLUSH);
        if (result != 0)
            break;
        take(result);
    }
    AvcDone(&dec);
    EXPECT_EQ(heap.Live(), 0);
    return out;
}

TEST(AvcRewriter, UnchangedStreamsComeBackByteIdentical) {
    for (const char* name : {"baseline", "main_bf3", "slices4", "fade_weightp", "high", "cqm_jvt",
                             "intra_refresh", "size_16x16"}) {
        SCOPED_TRACE(name);
        std::vector<uint8_t> stream = CorpusStream(name);
        ASSERT_FALSE(stream.empty());
        EXPECT_TRUE(RwJoin(RwSplit(stream)) == stream);
        RwSps sps;
        for (const RwUnit& u : RwSplit(stream)) {
            if (RwTypeOf(u) == kRwSps)
                sps = RwReadSps(u.Rbsp);
            if (RwTypeOf(u) != kRwSps && RwTypeOf(u) != kRwSlice && RwTypeOf(u) != kRwIdr)
                continue;
            RwWriter w;
            if (RwTypeOf(u) == kRwSps)
                RwSameSps(sps, u.Rbsp, RwStopBit(u.Rbsp), w);
            else
                RwSameSlice(sps, RwReadSlice(u.Rbsp, sps, RwTypeOf(u) == kRwIdr), u, RwStopBit(u.Rbsp), w);
            EXPECT_TRUE(RwFinish(w) == u.Rbsp);
        }
    }
}

// Without VUI the reorder delay is learnt: at most one picture leaves out of order early on,
// after that the order is ffprobe's.
TEST(AvcRewriter, AnSpsWithoutVuiLearnsItsDelay) {
    std::vector<uint8_t> stream = RwWithoutVui(CorpusStream("main_bf3"));
    std::vector<int> expected = FfprobeOrder("main_bf3");
    Decoded got = Decode(stream);
    ASSERT_EQ(got.Order.size(), expected.size());
    size_t firstDiff = 0;
    while (firstDiff < expected.size() && got.Order[firstDiff] == expected[firstDiff])
        firstDiff++;
    int misplaced = 0;
    for (size_t i = 0; i < expected.size(); i++)
        misplaced += got.Order[i] != expected[i];
    EXPECT_LE(misplaced, 2);  // one picture early swaps two places
    EXPECT_TRUE(firstDiff == expected.size() || firstDiff < 8) << "learnt within the first pictures";
    std::vector<int> tailGot(got.Order.begin() + 10, got.Order.end());
    std::vector<int> tailExpected(expected.begin() + 10, expected.end());
    EXPECT_EQ(tailGot, tailExpected);
}

// Baseline with POC type 2 rewritten to type 1 (delta_pic_order_always_zero): an empty cycle
// gives every picture POC 0, a cycle of one offset 2 the counts of type 2. The order stays.
TEST(AvcRewriter, PocTypeOneWithAnEmptyCycleAndWithOneEntry) {
    std::vector<uint8_t> original = CorpusStream("baseline");
    Decoded base = Decode(original);
    ASSERT_EQ(base.Order, FfprobeOrder("baseline"));
    for (int entries : {0, 1}) {
        SCOPED_TRACE(entries);
        std::vector<uint8_t> stream = RwPocTypeOne(original, entries);
        Decoded got = Decode(stream);
        EXPECT_EQ(got.Order, base.Order);
        if (entries == 0)
            EXPECT_EQ(got.Pocs, std::vector<int>(base.Pocs.size(), 0));
        else
            EXPECT_EQ(got.Pocs, base.Pocs);
    }
}

// frame_num doubled with gaps allowed and twice the reference frames: each picture follows a
// missing frame, and list modifications name the real pictures, so every list holds the
// pictures of the original stream (at doubled counts).
TEST(AvcRewriter, AGapStreamPredictsFromTheRealPictures) {
    std::vector<uint8_t> original = CorpusStream("baseline");
    Decoded base = Decode(original);
    std::vector<uint8_t> stream = RwFrameNumGaps(original, 3);
    Decoded got = Decode(stream);
    EXPECT_EQ(got.Order, base.Order);
    ASSERT_EQ(got.Lists.size(), base.Lists.size());
    for (size_t i = 0; i < base.Lists.size(); i++) {
        std::vector<int> doubled;
        for (int poc : base.Lists[i])
            doubled.push_back(2 * poc);
        EXPECT_EQ(got.Lists[i], doubled) << "slice " << i;
    }
}

// One picture three times in list 0 (occurrences with ids of their own): the lists show it
// thrice wherever three references are active, and the order is unchanged.
TEST(AvcRewriter, ADuplicateReferenceStream) {
    std::vector<uint8_t> original = CorpusStream("baseline");
    Decoded base = Decode(original);
    Decoded got = Decode(RwDuplicateReferences(original, 3));
    EXPECT_EQ(got.Order, base.Order);
    ASSERT_EQ(got.Lists.size(), base.Lists.size());
    int tripled = 0;
    for (size_t i = 0; i < base.Lists.size(); i++) {
        if (base.Lists[i].size() < 3) {
            EXPECT_EQ(got.Lists[i], base.Lists[i]);
            continue;
        }
        tripled++;
        EXPECT_EQ(got.Lists[i], std::vector<int>(base.Lists[i].size(), base.Lists[i][0])) << "slice " << i;
    }
    EXPECT_GT(tripled, 20);
}

}  // namespace avc_rewrite_test

#endif
