// Byte streams through the IDCT-driven codec base: frames split across packets anywhere are
// decoded once each with their times, a stream without frame boundaries cannot grow the
// assembly without end, and a flush forgets what was gathered.
#include <string>
#include <vector>

#include "engine/idct_codec.h"
#include "framework/node_lifecycle.h"
#include "runtime/errors.h"
#include "tests/engine/engine_test_context.h"
#include "tests/engine/flow_test_support.h"
#include "tests/engine/idct_test_classes.h"

namespace {

constexpr Tick kFramingDuration = 655;

// Frame k: the start code, k and k + 1 filler bytes.
std::vector<uint8_t> FramingFrame(int k) {
    std::vector<uint8_t> frame{0, 0, 1, uint8_t(0xB0 + k)};
    frame.insert(frame.end(), size_t(k + 1), uint8_t(0x40 + k));
    return frame;
}

// Four frames and the start code that ends the last one.
std::vector<uint8_t> FramingStream() {
    std::vector<uint8_t> stream;
    for (int k = 0; k < 4; ++k) {
        const std::vector<uint8_t> frame = FramingFrame(k);
        stream.insert(stream.end(), frame.begin(), frame.end());
    }
    stream.insert(stream.end(), {0, 0, 1});
    return stream;
}

struct IdctFramingTest : EngineTest {
    void SetUp() override {
        EngineTest::SetUp();
        IdctTestRegister(node.Self());
    }
    void TearDown() override {
        Close();
        EngineTest::TearDown();
    }
    // A new decoder on a byte-stream input with a configured IDCT node.
    void Open(Tick frameDuration) {
        Close();
        DecoderLog = IdctTestDecoderLog{};
        DecoderLog.FrameDuration = frameDuration;
        NodeLog = IdctTestNodeLog{};
        Decoder = NodeCreate(CLASS_TCCD);
        Idct = NodeCreate(CLASS_TIDN);
        ASSERT_NE(Decoder, nullptr);
        ASSERT_NE(Idct, nullptr);
        IdctTestAttachDecoderLog(Decoder, &DecoderLog);
        IdctTestAttachNodeLog(Idct, &NodeLog);
        const PacketFormat format = IdctTestInputFormat(PF_BYTESTREAM, 16, 16);
        ASSERT_EQ(NodeSet(Decoder, IDCT_CODEC_INPUT | PIN_FORMAT, &format, sizeof(format)), 0);
        ASSERT_EQ(NodeSet(Decoder, IDCT_CODEC_IDCT, &Idct, sizeof(Idct)), 0);
        ASSERT_EQ(IdctCodecSetSize(AsIdctCodec(Decoder), PF_YUV420, 16, 16, 16, 16, 0x10000, 0), 0);
        NodeLog.Calls.clear();
        DecoderLog.Flushes = DecoderLog.Discards = 0;
    }
    void Close() {
        if (Decoder)
            NodeDelete(Decoder);
        if (Idct)
            NodeDelete(Idct);
        Decoder = Idct = nullptr;
    }
    // Offers the bytes as one packet as a sender does: again while the codec answers
    // ERR_BUFFERFULL. The last answer.
    int Feed(const uint8_t* data, size_t length, Tick time, Tick now) {
        Packet packet{};
        packet.Data[0] = const_cast<uint8_t*>(data);
        packet.Length = int32_t(length);
        packet.RefTime = time;
        const FlowState state = Flow(FLOW_DROP_NONE, now);
        int result = ERR_BUFFERFULL;
        for (int offers = 0; result == ERR_BUFFERFULL && offers < 100; ++offers)
            result = IdctCodecProcess(Decoder, &packet, &state);
        return result;
    }
    // The stream in packets cut at the offsets, then an empty packet that lets the frames
    // still gathered out.
    void FeedCut(const std::vector<uint8_t>& stream, const std::vector<size_t>& cuts) {
        size_t from = 0;
        for (size_t cut : cuts) {
            Feed(stream.data() + from, cut - from, TIME_UNKNOWN, 1000);
            from = cut;
        }
        Feed(stream.data() + from, stream.size() - from, TIME_UNKNOWN, 1000);
        Feed(nullptr, 0, TIME_UNKNOWN, 1000);
    }
    size_t Unread() const {
        const ByteBuffer& in = AsIdctCodec(Decoder)->Assembly;
        return size_t(in.Write - in.Read);
    }

    IdctTestDecoderLog DecoderLog;
    IdctTestNodeLog NodeLog;
    Node* Decoder = nullptr;
    Node* Idct = nullptr;
};

TEST_F(IdctFramingTest, AStreamSplitAnywhereDecodesEachFrameOnceWithAdvancingTimes) {
    const std::vector<uint8_t> stream = FramingStream();
    std::vector<std::vector<size_t>> splits = {{}};
    for (size_t cut = 1; cut < stream.size(); ++cut)
        splits.push_back({cut});
    std::vector<size_t> bytewise;
    for (size_t cut = 1; cut < stream.size(); ++cut)
        bytewise.push_back(cut);
    splits.push_back(bytewise);
    splits.push_back({2, 3, 9, 10, 11, 25});

    for (const std::vector<size_t>& cuts : splits) {
        SCOPED_TRACE(testing::Message() << cuts.size() << " cuts, first at "
                                        << (cuts.empty() ? 0 : cuts[0]));
        Open(kFramingDuration);
        FeedCut(stream, cuts);
        ASSERT_EQ(DecoderLog.Frames.size(), 4u);
        for (int k = 0; k < 4; ++k) {
            EXPECT_EQ(DecoderLog.Frames[k].Bytes, FramingFrame(k)) << "frame " << k;
            EXPECT_EQ(DecoderLog.Frames[k].Time, 1000 + k * kFramingDuration) << "frame " << k;
        }
        // Each picture is handed on once.
        ASSERT_EQ(NodeLog.Calls.size(), 4u);
        for (const std::string& call : NodeLog.Calls)
            EXPECT_EQ(call.rfind("Send ", 0), 0u) << call;
    }
}

// A packet that completes a frame answers 0 like a whole-frame packet (the reader's seek ends
// on that answer); one that only gathers bytes asks for more. Were every packet answered
// "more", the first seek would run through the whole input before playback starts. Both
// kinds of decoder: one that leaves its picture waiting for the base to send, and one that
// sends its pictures itself (or holds them back for reordering).
TEST_F(IdctFramingTest, APacketThatCompletesAFrameAnswersLikeAWholeFrame) {
    const std::vector<uint8_t> stream = FramingStream();
    const struct {
        size_t From;
        size_t To;
        int Answer;
    } packets[] = {
        {0, 5, ERR_NEEDMOREDATA},   // frame 0, its end not yet seen
        {5, 11, 0},                 // frame 1 ends frame 0
        {11, 12, ERR_NEEDMOREDATA}, // one byte of frame 2's start code
        {12, 26, 0},                // the rest ends frame 1 at least
    };
    for (const int showFrames : {1, 0}) {
        SCOPED_TRACE(testing::Message() << "ShowFrames " << showFrames);
        Open(kFramingDuration);
        DecoderLog.ShowFrames = showFrames;
        for (const auto& c : packets) {
            SCOPED_TRACE(testing::Message() << "bytes " << c.From << ".." << c.To);
            EXPECT_EQ(Feed(stream.data() + c.From, c.To - c.From, TIME_UNKNOWN, 1000), c.Answer);
        }
    }
}

TEST_F(IdctFramingTest, TheFirstPacketTimeOfAFrameIsItsTimeAndLateFramesAreMarked) {
    const std::vector<uint8_t> stream = FramingStream();
    Open(0);
    // Frame 0 arrives in three packets with times; the later times do not move it. The clock
    // is far ahead, so the frame is late.
    Feed(stream.data(), 2, 2000, 5000);
    Feed(stream.data() + 2, 2, 2100, 5000);
    Feed(stream.data() + 4, stream.size() - 4, 2200, 5000);
    ASSERT_GE(DecoderLog.Frames.size(), 1u);
    EXPECT_EQ(DecoderLog.Frames[0].Time, 2000);
    ASSERT_FALSE(NodeLog.Calls.empty());
    EXPECT_EQ(NodeLog.Calls[0], "Send 2000 late 1");
}

// As a program stream's timestamp belongs to the first picture that begins in its packet, a
// packet's time goes to the first frame beginning in it; a frame that began before it follows
// the frame before by the frame duration. Packets: frame 0 with frame 1's first bytes (1000),
// the rest of frame 1 with frame 2 (5000), the rest untimed.
TEST_F(IdctFramingTest, APacketTimeBelongsToTheFirstFrameBeginningInIt) {
    const std::vector<uint8_t> stream = FramingStream();
    const size_t frame1 = FramingFrame(0).size();
    const size_t frame2 = frame1 + FramingFrame(1).size();
    Open(kFramingDuration);
    Feed(stream.data(), frame1 + 2, 1000, 1000);
    Feed(stream.data() + frame1 + 2, frame2 + 1 - (frame1 + 2), 5000, 1000);
    Feed(stream.data() + frame2 + 1, stream.size() - (frame2 + 1), TIME_UNKNOWN, 1000);
    Feed(nullptr, 0, TIME_UNKNOWN, 1000);
    ASSERT_EQ(DecoderLog.Frames.size(), 4u);
    const Tick want[] = {1000, 1000 + kFramingDuration, 5000, 5000 + kFramingDuration};
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(DecoderLog.Frames[size_t(k)].Bytes, FramingFrame(k)) << "frame " << k;
        EXPECT_EQ(DecoderLog.Frames[size_t(k)].Time, want[k]) << "frame " << k;
    }
}

TEST_F(IdctFramingTest, BytesWithoutFrameBoundaryAreGivenUpAtTheAssemblyLimit) {
    Open(0);
    const std::vector<uint8_t> noise(IDCT_CODEC_ASSEMBLY_LIMIT / 4, 0);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(Feed(noise.data(), noise.size(), TIME_UNKNOWN, 1000), ERR_NEEDMOREDATA);
        EXPECT_LE(Unread(), IDCT_CODEC_ASSEMBLY_LIMIT);
    }
    EXPECT_GE(DecoderLog.Discards, 1);
    // Decoding goes on with the packets after the limit, without the noise.
    const std::vector<uint8_t> stream = FramingStream();
    FeedCut(stream, {7});
    ASSERT_EQ(DecoderLog.Frames.size(), 4u);
    EXPECT_EQ(DecoderLog.Frames[0].Bytes, FramingFrame(0));
}

TEST_F(IdctFramingTest, AFlushForgetsTheGatheredBytes) {
    const std::vector<uint8_t> stream = FramingStream();
    Open(kFramingDuration);
    Feed(stream.data(), 6, TIME_UNKNOWN, 1000);
    ASSERT_EQ(NodeSet(Decoder, IDCT_CODEC_FLUSH, nullptr, 0), 0);
    EXPECT_EQ(DecoderLog.Flushes, 1);
    EXPECT_EQ(DecoderLog.Discards, 1);
    EXPECT_EQ(Unread(), 0u);
    EXPECT_EQ(NodeLog.Calls, std::vector<std::string>{"Drop"});
    // Frame 1 onwards: the half of frame 0 does not come back.
    const size_t frame1 = FramingFrame(0).size();
    FeedCut(std::vector<uint8_t>(stream.begin() + frame1, stream.end()), {});
    ASSERT_EQ(DecoderLog.Frames.size(), 3u);
    EXPECT_EQ(DecoderLog.Frames[0].Bytes, FramingFrame(1));
}

TEST_F(IdctFramingTest, TheEndOfTheStreamDecodesTheBytesAfterTheLastBoundary) {
    // Three frames and nothing after the last: a stream need not end with a start code.
    std::vector<uint8_t> stream;
    for (int k = 0; k < 3; ++k) {
        const std::vector<uint8_t> frame = FramingFrame(k);
        stream.insert(stream.end(), frame.begin(), frame.end());
    }
    Open(kFramingDuration);
    Feed(stream.data(), stream.size(), 1000, 1000);
    ASSERT_LE(DecoderLog.Frames.size(), 2u);
    const FlowState state = Flow(FLOW_DROP_NONE, 1000);
    for (int offers = 0; offers < 10; ++offers)
        if (IdctCodecProcess(Decoder, nullptr, &state) != ERR_BUFFERFULL)
            break;
    ASSERT_EQ(DecoderLog.Frames.size(), 3u);
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(DecoderLog.Frames[k].Bytes, FramingFrame(k)) << "frame " << k;
        EXPECT_EQ(DecoderLog.Frames[k].Time, 1000 + k * kFramingDuration) << "frame " << k;
    }
    EXPECT_EQ(Unread(), 0u);
    // A second end finds nothing left.
    IdctCodecProcess(Decoder, nullptr, &state);
    EXPECT_EQ(DecoderLog.Frames.size(), 3u);
}

// No start code follows the last frame of a byte stream: the end of data decodes it, and only
// a real end (no drop level, not a wait for an early packet) does.
TEST_F(IdctFramingTest, TheEndOfDataDecodesTheLastFrame) {
    std::vector<uint8_t> stream = FramingStream();
    stream.resize(stream.size() - 3);
    struct Case {
        int32_t DropLevel;
        int32_t Hint;
        size_t Frames;
        std::vector<std::string> EndCalls;
    };
    const Case cases[] = {
        {FLOW_DROP_NONE, 0, 4, {"Send", "Null"}},
        {FLOW_DROP_LATE, 0, 3, {"Null"}},
        {FLOW_DROP_NONE, FLOW_HINT_WAIT, 3, {"Null"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.DropLevel << " hint " << c.Hint);
        Open(kFramingDuration);
        Feed(stream.data(), stream.size(), TIME_UNKNOWN, 1000);
        Feed(nullptr, 0, TIME_UNKNOWN, 1000);
        ASSERT_EQ(DecoderLog.Frames.size(), 3u);
        NodeLog.Calls.clear();
        FlowState end = Flow(c.DropLevel, 1000);
        end.SkipHint = c.Hint;
        EXPECT_EQ(IdctCodecProcess(Decoder, nullptr, &end), 0);
        ASSERT_EQ(DecoderLog.Frames.size(), c.Frames);
        EXPECT_EQ(DecoderLog.Frames.back().Bytes, FramingFrame(int(c.Frames) - 1));
        EXPECT_EQ(DecoderLog.Frames.back().Time, 1000 + Tick(c.Frames - 1) * kFramingDuration);
        std::vector<std::string> calls;
        for (const std::string& call : NodeLog.Calls)
            calls.push_back(call.substr(0, call.find(' ')));
        EXPECT_EQ(calls, c.EndCalls);
    }
    // A second end finds nothing more.
    Open(kFramingDuration);
    Feed(stream.data(), stream.size(), TIME_UNKNOWN, 1000);
    Feed(nullptr, 0, TIME_UNKNOWN, 1000);
    const FlowState end = Flow(FLOW_DROP_NONE, 1000);
    IdctCodecProcess(Decoder, nullptr, &end);
    NodeLog.Calls.clear();
    EXPECT_EQ(IdctCodecProcess(Decoder, nullptr, &end), 0);
    EXPECT_EQ(DecoderLog.Frames.size(), 4u);
    EXPECT_EQ(NodeLog.Calls, std::vector<std::string>{"Null"});
}

}  // namespace
