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

constexpr uint8_t kSps = 7, kPps = 8, kSlice = 1, kIdr = 5;

int TypeOf(const RwUnit& u) {
    return u.Header & 0x1F;
}

// Re-serialises every SPS through edit(reader positions, writer) and every slice through
// slice(...); both write the whole RBSP up to the stop bit.
using SpsEdit = std::function<void(const RwSps&, const std::vector<uint8_t>&, size_t, RwWriter&)>;
using SliceEdit = std::function<void(const RwSps&, const RwSlice&, const RwUnit&, size_t, RwWriter&)>;

std::vector<uint8_t> Rewrite(const std::vector<uint8_t>& stream, const SpsEdit& spsEdit,
                             const SliceEdit& sliceEdit) {
    std::vector<RwUnit> units = RwSplit(stream);
    RwSps sps;
    for (RwUnit& u : units) {
        size_t stop = RwStopBit(u.Rbsp);
        RwWriter w;
        if (TypeOf(u) == kSps) {
            sps = RwReadSps(u.Rbsp);
            spsEdit(sps, u.Rbsp, stop, w);
        } else if (TypeOf(u) == kPps) {
            RwReader r{&u.Rbsp};
            r.Ue();
            r.Ue();
            sps.Cabac = r.U(1);
            sps.BottomPocPresent = r.U(1);
            continue;
        } else if (TypeOf(u) == kSlice || TypeOf(u) == kIdr) {
            RwSlice s = RwReadSlice(u.Rbsp, sps, TypeOf(u) == kIdr);
            sliceEdit(sps, s, u, stop, w);
        } else {
            continue;
        }
        u.Rbsp = RwFinish(w);
    }
    return RwJoin(units);
}

void SameSps(const RwSps&, const std::vector<uint8_t>& rbsp, size_t stop, RwWriter& w) {
    w.Copy(rbsp, 0, stop);
}

// The frame_num field written anew, the rest copied: the slice data moves with the header.
void SameSlice(const RwSps& sps, const RwSlice& s, const RwUnit& u, size_t stop, RwWriter& w) {
    w.Copy(u.Rbsp, 0, s.FrameNumBit);
    w.U(sps.Log2MaxFrameNum, uint32_t(s.FrameNum));
    w.Copy(u.Rbsp, s.AfterFrameNum, stop);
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
            if (TypeOf(u) == kSps)
                sps = RwReadSps(u.Rbsp);
            if (TypeOf(u) != kSps && TypeOf(u) != kSlice && TypeOf(u) != kIdr)
                continue;
            RwWriter w;
            if (TypeOf(u) == kSps)
                SameSps(sps, u.Rbsp, RwStopBit(u.Rbsp), w);
            else
                SameSlice(sps, RwReadSlice(u.Rbsp, sps, TypeOf(u) == kIdr), u, RwStopBit(u.Rbsp), w);
            EXPECT_TRUE(RwFinish(w) == u.Rbsp);
        }
    }
}

// Without VUI the reorder delay is learnt: at most one picture leaves out of order early on,
// after that the order is ffprobe's.
TEST(AvcRewriter, AnSpsWithoutVuiLearnsItsDelay) {
    std::vector<uint8_t> stream = Rewrite(
        CorpusStream("main_bf3"),
        [](const RwSps& sps, const std::vector<uint8_t>& rbsp, size_t, RwWriter& w) {
            w.Copy(rbsp, 0, sps.VuiFlag);
            w.Bit(0);
        },
        SameSlice);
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
        std::vector<uint8_t> stream = Rewrite(
            original,
            [entries](const RwSps& sps, const std::vector<uint8_t>& rbsp, size_t stop, RwWriter& w) {
                w.Copy(rbsp, 0, sps.PocFields);
                w.Ue(1);
                w.Bit(1);  // delta_pic_order_always_zero_flag
                w.Se(0);
                w.Se(0);
                w.Ue(uint32_t(entries));
                if (entries)
                    w.Se(2);
                w.Copy(rbsp, sps.RefFrames, stop);
            },
            SameSlice);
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
    int refs = 0;
    int defaultActive = 3;
    std::vector<uint8_t> stream = Rewrite(
        original,
        [](const RwSps& sps, const std::vector<uint8_t>& rbsp, size_t stop, RwWriter& w) {
            w.Copy(rbsp, 0, sps.FrameNumField);
            w.Ue(uint32_t(sps.Log2MaxFrameNum + 1 - 4));
            w.Copy(rbsp, sps.PocFields, sps.RefFrames);
            w.Ue(uint32_t(sps.NumRefFrames * 2));
            w.Bit(1);
            w.Copy(rbsp, sps.AfterGaps, stop);
        },
        [&](const RwSps& sps, const RwSlice& s, const RwUnit& u, size_t stop, RwWriter& w) {
            ASSERT_FALSE(s.Modified);
            w.Copy(u.Rbsp, 0, s.FrameNumBit);
            w.U(sps.Log2MaxFrameNum + 1, uint32_t(2 * s.FrameNum));
            w.Copy(u.Rbsp, s.AfterFrameNum, s.ModificationBit);
            if (TypeOf(u) == kIdr)
                refs = 0;
            if (s.Type == 0) {
                int active = std::min(s.NumRefIdx0 ? s.NumRefIdx0 : defaultActive, refs);
                w.Bit(1);
                for (int j = 0; j < active; j++) {
                    w.Ue(0);
                    w.Ue(1);  // two back: past the missing frame
                }
                w.Ue(3);
            }
            w.Copy(u.Rbsp, s.AfterModification, stop);
            if (s.FirstMb == 0 && (u.Header & 0x60))
                refs = std::min(refs + 1, sps.NumRefFrames);
        });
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

}  // namespace avc_rewrite_test

#endif
