// The decoder instance: set-up, the cutting of Annex B input into access units with their user
// data, length-prefixed and parameter-set input, and the dispatch of a unit's NAL units.
#include <cstddef>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "h264/avc_decoder.h"
#include "h264/avc_slice_context.h"
#include "runtime/cpu.h"
#include "runtime/errors.h"
#include "tests/h264/avc_param_writer.h"
#include "tests/h264/avc_test_support.h"

namespace {

constexpr uint8_t kSps = 0x67, kPps = 0x68, kSei = 0x06, kAud = 0x09, kIdr = 0x65, kRefSlice = 0x41,
                  kNonRefSlice = 0x01;

// A slice NAL unit: first_mb_in_slice 0 sets the payload's top bit.
std::vector<uint8_t> Slice(uint8_t header, bool first) {
    return AvcAnnexB(header, {uint8_t(first ? 0x88 : 0x24), 0x84, 0x21, 0x80});
}

std::vector<uint8_t> Headers(uint64_t width_mbs) {
    SpsFields s;
    s.WidthMbs = width_mbs;
    std::vector<uint8_t> bytes = AvcAnnexB(kSps, SpsRbsp(s));
    AvcAppend(&bytes, AvcAnnexB(kPps, PpsRbsp(PpsFields{})));
    return bytes;
}

TEST(AvcInstance, InitRefusesLargeUserDataAndFailsCleanlyWithoutMemory) {
    AvcTestHeap heap;
    AvcDecoder decoder;
    EXPECT_EQ(AvcInit(&decoder, 0, heap.Allocator(), 33), ERR_NOTSUPPORTED);
    heap.FailAfter(0);
    EXPECT_EQ(AvcInit(&decoder, 0, heap.Allocator(), 32), ERR_OUTOFMEMORY);
    EXPECT_EQ(heap.Live(), 0);
    heap.FailAfter(-1);
    ASSERT_EQ(AvcInit(&decoder, 0, heap.Allocator(), 32), 0);
    EXPECT_EQ(decoder.State, 2);
    EXPECT_EQ(decoder.PicStruct, -1);
    EXPECT_EQ(decoder.ReorderProbe, 10);
    EXPECT_EQ(decoder.LastOutputPoc, -1);
    EXPECT_EQ(decoder.DelayRaisedPoc, -1);
    EXPECT_EQ(decoder.ScanWord, 0xFFFFFFFFu);
    ASSERT_NE(decoder.FreeSliceContexts, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(decoder.FreeSliceContexts) % 64, 0u);
    AvcDone(&decoder);
    EXPECT_EQ(heap.Live(), 0);
    EXPECT_EQ(decoder.Allocator, nullptr);
}

TEST(AvcInstance, SliceContextGetsTheRoutineTableOfTheCpuFlags) {
    for (uint32_t caps : {0u, uint32_t(CPU_FLAG_ARMV6), uint32_t(CPU_FLAG_IWMMXT), uint32_t(CPU_FLAG_ALL)}) {
        AvcTestHeap heap;
        AvcDecoder decoder;
        ASSERT_EQ(AvcInit(&decoder, caps, heap.Allocator(), 0), 0);
        AvcDspTable expected;
        memset(&expected, 0, sizeof expected);
        AvcDspInit(&expected, caps);
        const AvcSliceContext* slice = decoder.FreeSliceContexts;
        EXPECT_EQ(0, memcmp(&slice->Dsp, &expected, offsetof(AvcDspTable, ScanLayout4x4))) << "caps " << caps;
        EXPECT_NE(slice->Dsp.McLuma[95], nullptr);
        EXPECT_EQ(slice->ScanLayout4x4, expected.ScanLayout4x4);
        AvcDone(&decoder);
    }
}

class AvcAssembly : public testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(AvcInit(&Decoder, 0, Heap.Allocator(), 4), 0); }
    void TearDown() override {
        AvcDone(&Decoder);
        EXPECT_EQ(Heap.Live(), 0);
    }

    // Decodes; Slice tells which unit's first slice was met (0xEE when none). The user data of
    // a picture handed out goes to Handed.
    int Decode(const std::vector<uint8_t>& bytes, const char* user = nullptr, uint32_t flags = 0) {
        Ctx()->IsIdr = Ctx()->IsReference = 0xEE;
        AvcOutput output;
        char handed[4] = {'-', '-', '-', '-'};
        int result = AvcDecode(&Decoder, bytes.data(), int(bytes.size()), user, &output, handed, nullptr, flags);
        Met = {Ctx()->IsIdr, Ctx()->IsReference};
        if (result == 0)
            Handed.emplace_back(handed, 4);
        return result;
    }
    AvcSliceContext* Ctx() { return Decoder.FreeSliceContexts; }
    std::string Pending() const {
        return Decoder.PendingValid ? std::string(reinterpret_cast<const char*>(Decoder.Pending), 4) : "";
    }
    std::string Saved() const {
        return Decoder.SavedValid ? std::string(reinterpret_cast<const char*>(Decoder.Saved), 4) : "";
    }

    AvcTestHeap Heap;
    AvcDecoder Decoder{};
    std::pair<int, int> Met;
    std::vector<std::string> Handed;
    const std::pair<int, int> kNone{0xEE, 0xEE}, kIdrMet{1, 1}, kRefMet{0, 1}, kNonRefMet{0, 0};
};

// Three picture starts in one buffer: the first picture in that call, the second in the next
// even without data, the third only at the end of data.
TEST_F(AvcAssembly, OnePicturePerCallAndTheLastAtTheEndOfData) {
    std::vector<uint8_t> bytes = Headers(11);
    AvcAppend(&bytes, Slice(kIdr, true));
    AvcAppend(&bytes, Slice(kIdr, false));
    AvcAppend(&bytes, Slice(kRefSlice, true));
    AvcAppend(&bytes, Slice(kNonRefSlice, true));
    EXPECT_EQ(Decode(bytes), ERR_NEEDMOREDATA);
    EXPECT_EQ(Met, kIdrMet);
    ASSERT_NE(AvcFindSps(&Decoder, 0), nullptr);
    EXPECT_EQ(Decode({}), ERR_NEEDMOREDATA);
    EXPECT_EQ(Met, kRefMet);
    EXPECT_EQ(Decode({}), ERR_NEEDMOREDATA);
    EXPECT_EQ(Met, kNone);
    // At the end of data the last picture is decoded, and the queued pictures come out.
    EXPECT_EQ(Decode({}, nullptr, AVCDEC_FLUSH), 0);
    EXPECT_EQ(Met, kNonRefMet);
    EXPECT_EQ(Decode({}, nullptr, AVCDEC_FLUSH), 0);
    EXPECT_EQ(Met, kNone);
}

// A parameter set after a slice ends the picture; a slice that does not start at macroblock 0
// belongs to the picture before it; start codes split across calls are found.
TEST_F(AvcAssembly, CutsAtParameterSetsAndAtFirstSlicesOnly) {
    std::vector<uint8_t> stream = Headers(11);
    AvcAppend(&stream, Slice(kIdr, true));
    AvcAppend(&stream, Slice(kIdr, false));
    AvcAppend(&stream, Headers(12));
    AvcAppend(&stream, Slice(kRefSlice, true));
    AvcAppend(&stream, Slice(kRefSlice, true));
    std::vector<std::pair<int, int>> met;
    for (size_t i = 0; i < stream.size(); i++) {
        EXPECT_EQ(Decode({stream[i]}), ERR_NEEDMOREDATA);
        if (Met != kNone)
            met.push_back(Met);
        if (met.size() == 1) {
            EXPECT_EQ(AvcFindSps(&Decoder, 0)->WidthMbs, 11);
        }
    }
    Decode({}, nullptr, AVCDEC_FLUSH);
    met.push_back(Met);
    EXPECT_EQ(met, (std::vector<std::pair<int, int>>{kIdrMet, kRefMet, kRefMet}));
    EXPECT_EQ(AvcFindSps(&Decoder, 0)->WidthMbs, 12);
}

TEST_F(AvcAssembly, UserDataTravelsWithThePictureThatStartsInItsCall) {
    std::vector<uint8_t> first = Headers(11);
    AvcAppend(&first, Slice(kIdr, true));
    EXPECT_EQ(Decode(first, "AAAA"), ERR_NEEDMOREDATA);
    EXPECT_EQ(Pending(), "AAAA");
    // A call with only the tail of the picture keeps its time for the next picture.
    EXPECT_EQ(Decode(Slice(kIdr, false), "BBBB"), ERR_NEEDMOREDATA);
    EXPECT_EQ(Saved(), "BBBB");
    EXPECT_EQ(Pending(), "AAAA");
    // The next picture starts in a call without user data: it takes the kept one.
    EXPECT_EQ(Decode(Slice(kRefSlice, true)), ERR_NEEDMOREDATA);
    EXPECT_EQ(Met, kIdrMet);
    EXPECT_EQ(Pending(), "BBBB");
    EXPECT_EQ(Saved(), "");
    // A picture start in a call with user data takes the call's.
    EXPECT_EQ(Decode(Slice(kNonRefSlice, true), "CCCC"), ERR_NEEDMOREDATA);
    EXPECT_EQ(Met, kRefMet);
    EXPECT_EQ(Pending(), "CCCC");
}

// Packets that open their access unit with a delimiter: a call stops at the first end of a
// picture it finds, so each picture's first slice is met in the next call, yet the picture
// takes the time of the packet it came in.
TEST_F(AvcAssembly, APictureOpenedByADelimiterTakesItsPacketsTime) {
    const std::vector<uint8_t> aud = AvcAnnexB(kAud, {0xF0});
    std::vector<uint8_t> first = aud;
    AvcAppend(&first, Headers(11));
    AvcAppend(&first, Slice(kIdr, true));
    std::vector<uint8_t> second = aud, third = aud, fourth = aud;
    AvcAppend(&second, Slice(kRefSlice, true));
    AvcAppend(&third, Slice(kRefSlice, true));
    AvcAppend(&fourth, Slice(kRefSlice, true));
    auto newest = [this] {
        const AvcPicture* pic = Decoder.QueueCount ? Decoder.Queue[Decoder.QueueCount - 1] : nullptr;
        return pic && pic->UserDataValid ? std::string(reinterpret_cast<const char*>(pic->UserData), 4) : "";
    };
    Decode(first, "AAAA");
    EXPECT_EQ(Pending(), "AAAA");
    Decode(second, "BBBB");
    EXPECT_EQ(Met, kIdrMet);
    EXPECT_EQ(newest(), "AAAA");
    Decode(third, "CCCC");
    EXPECT_EQ(Met, kRefMet);
    EXPECT_EQ(newest(), "BBBB");
    // A packet without time (the rest of one whose first part had it) changes nothing.
    Decode(fourth);
    EXPECT_EQ(Met, kRefMet);
    EXPECT_EQ(newest(), "CCCC");
}

// A packet's time belongs to the first access unit that begins in it, though that unit's
// slice comes in the next packet, which has a time of its own for a later unit.
TEST_F(AvcAssembly, AnAccessUnitTakesTheTimeOfThePacketItBeginsIn) {
    const std::vector<uint8_t> aud = AvcAnnexB(kAud, {0xF0});
    std::vector<uint8_t> first = aud;
    AvcAppend(&first, Headers(11));
    AvcAppend(&first, Slice(kIdr, true));
    std::vector<uint8_t> third = Slice(kRefSlice, true);
    AvcAppend(&third, aud);
    AvcAppend(&third, Slice(kRefSlice, true));
    auto newest = [this] {
        const AvcPicture* pic = Decoder.QueueCount ? Decoder.Queue[Decoder.QueueCount - 1] : nullptr;
        return pic && pic->UserDataValid ? std::string(reinterpret_cast<const char*>(pic->UserData), 4) : "";
    };
    Decode(first, "AAAA");
    Decode(aud, "BBBB");
    EXPECT_EQ(Met, kIdrMet);
    EXPECT_EQ(newest(), "AAAA");
    Decode(third, "CCCC");
    EXPECT_EQ(Met, kRefMet);
    EXPECT_EQ(newest(), "BBBB");
    Decode({}, nullptr, AVCDEC_FLUSH);
    EXPECT_EQ(Met, kRefMet);
    EXPECT_EQ(newest(), "CCCC");
}

// Several units beginning in one packet (small pictures packed into a program stream's
// packets): its time goes to the first of them, the others have none, and the times of the
// packets after it wait for the units that begin in them.
TEST_F(AvcAssembly, OnlyTheFirstUnitBeginningInAPacketTakesItsTime) {
    const std::vector<uint8_t> aud = AvcAnnexB(kAud, {0xF0});
    auto unit = [&](uint8_t slice) {
        std::vector<uint8_t> bytes = aud;
        AvcAppend(&bytes, Slice(slice, true));
        return bytes;
    };
    std::vector<uint8_t> first = aud;
    AvcAppend(&first, Headers(11));
    AvcAppend(&first, Slice(kIdr, true));
    std::vector<uint8_t> three = unit(kRefSlice);
    AvcAppend(&three, unit(kNonRefSlice));
    AvcAppend(&three, unit(kNonRefSlice));
    const std::vector<std::pair<std::vector<uint8_t>, const char*>> packets = {
        {first, "AAAA"}, {three, "BBBB"}, {unit(kRefSlice), "CCCC"}, {unit(kRefSlice), "DDDD"}};
    std::vector<std::string> times;
    auto take = [&](int result, const char* got) {
        if (result == 0)
            times.push_back(got[0] ? std::string(got, 4) : "-");
    };
    for (const auto& [bytes, user] : packets) {
        char got[5] = {};
        AvcOutput output;
        take(AvcDecode(&Decoder, bytes.data(), int(bytes.size()), user, &output, got, nullptr,
                       AVCDEC_DECODE_ORDER),
             got);
    }
    for (int i = 0; i < 16; i++) {
        char got[5] = {};
        AvcOutput output;
        const int result = AvcDecode(&Decoder, nullptr, 0, nullptr, &output, got, nullptr,
                                     AVCDEC_DECODE_ORDER | AVCDEC_FLUSH);
        if (result == ERR_NEEDMOREDATA)
            break;
        take(result, got);
    }
    EXPECT_EQ(times, (std::vector<std::string>{"AAAA", "BBBB", "-", "-", "CCCC", "DDDD"}));
}

// Parameter sets before every picture, a unit a call: the parameter sets end the picture before
// them, and the picture after them, found only by the next call, still takes its own call's
// user data; one whose call brings none takes the kept data of a call without a picture.
TEST_F(AvcAssembly, UserDataStaysWithItsPictureWhenParameterSetsEndThePictureBefore) {
    const struct {
        uint8_t Slice;
        const char* User;
    } calls[] = {{kIdr, "AAAA"}, {kRefSlice, "BBBB"}, {kIdr, "CCCC"}, {kNonRefSlice, nullptr},
                 {kIdr, "DDDD"}, {kRefSlice, "EEEE"}};
    for (const auto& c : calls) {
        std::vector<uint8_t> bytes = Headers(11);
        AvcAppend(&bytes, Slice(c.Slice, true));
        Decode(bytes, c.User);
    }
    // A call with only a picture's tail: its data waits for the next picture start.
    Decode(Slice(kRefSlice, false), "FFFF");
    std::vector<uint8_t> last = Headers(11);
    AvcAppend(&last, Slice(kRefSlice, true));
    Decode(last);
    while (Decode({}, nullptr, AVCDEC_FLUSH) == 0) {
    }
    EXPECT_EQ(Handed, (std::vector<std::string>{"AAAA", "BBBB", "CCCC", "----", "DDDD", "EEEE", "FFFF"}));
}

TEST_F(AvcAssembly, TheBufferGrowsInStepsAndDropsWhatItCannotHold) {
    std::vector<uint8_t> bytes = Headers(11);
    AvcAppend(&bytes, Slice(kIdr, true));
    Decode(bytes);
    EXPECT_EQ(Decoder.StreamCap, 4096);
    std::vector<uint8_t> filler(5000, 0x55);
    Decode(filler);
    EXPECT_EQ(Decoder.StreamCap, 4096 * 2);
    int end = Decoder.StreamEnd;
    Heap.FailAfter(0);
    Decode(std::vector<uint8_t>(9000, 0x55));
    Heap.FailAfter(-1);
    EXPECT_EQ(Decoder.StreamEnd, end);
    EXPECT_EQ(Decoder.StreamCap, 4096 * 2);
}

TEST_F(AvcAssembly, LengthPrefixedInputIsOneUnitPerCall) {
    Decoder.NalLengthSize = 2;
    std::vector<uint8_t> bytes;
    for (const std::vector<uint8_t>& unit : {AvcAnnexB(kSps, SpsRbsp(SpsFields{})), Slice(kIdr, true)}) {
        std::vector<uint8_t> bare(unit.begin() + 4, unit.end());
        bytes.push_back(uint8_t(bare.size() >> 8));
        bytes.push_back(uint8_t(bare.size()));
        AvcAppend(&bytes, bare);
    }
    // The slice is met; no PPS came, so its header is refused.
    EXPECT_EQ(Decode(bytes), ERR_INVALIDDATA);
    EXPECT_EQ(Met, kIdrMet);
    EXPECT_NE(AvcFindSps(&Decoder, 0), nullptr);
    EXPECT_EQ(Decoder.StreamBuf, nullptr);
}

TEST_F(AvcAssembly, AFailingParameterSetEndsTheUnitWithItsResult) {
    PpsFields groups;
    groups.SliceGroups = 2;
    std::vector<uint8_t> bytes = AvcAnnexB(kPps, PpsRbsp(groups));
    AvcAppend(&bytes, Slice(kIdr, true));
    AvcAppend(&bytes, Slice(kIdr, true));
    EXPECT_EQ(Decode(bytes), AVC_MSG_SLICE_GROUPS);
    EXPECT_EQ(Met, kNone);
    // A unit without slices: -6 for a caller that wants a picture, 0 for parameter sets.
    std::vector<uint8_t> headers = Headers(11);
    EXPECT_EQ(AvcDecode(&Decoder, headers.data(), int(headers.size()), nullptr, nullptr, nullptr, nullptr,
                        AVCDEC_NAL_UNITS),
              0);
    AvcOutput output;
    std::vector<uint8_t> sei = AvcAnnexB(kSei, {0x05, 0x01, 0x00, 0x80});
    EXPECT_EQ(AvcDecode(&Decoder, sei.data(), int(sei.size()), nullptr, &output, nullptr, nullptr,
                        AVCDEC_NAL_UNITS | AVCDEC_FLUSH),
              ERR_NEEDMOREDATA);
}

TEST_F(AvcAssembly, StartNowEndsTheWaitAtTheFirstSlice) {
    std::vector<uint8_t> bytes = Headers(11);
    AvcAppend(&bytes, Slice(kRefSlice, true));
    // An I slice that is not IDR, first of its stream, ends the wait in the recovering state.
    Decode(bytes, nullptr, AVCDEC_FLUSH);
    EXPECT_EQ(Decoder.State, 3);
    Decode(bytes, nullptr, AVCDEC_FLUSH | AVCDEC_START_NOW);
    EXPECT_EQ(Decoder.State, 0);
}

} // namespace
