// Packet queues and delivery: lateness levels, the early hold of video, the audio offset, the
// end of still pictures, assembly of packets over blocks, catching up at drop level 2, readers
// with no consumer and the first packet after a flush, over the scripted demuxer.
#include "tests/engine/scripted_demuxer.h"

namespace {

// Streams with a known byte rate are not processed early to learn it.
constexpr int32_t kRate = 1000;

struct DeliveryTest : DemuxerTest {
    // A reader over the packets whose streams are all connected, filled as the reader thread
    // would fill it, with its first seek settled.
    ReaderNode* Ready(const std::vector<std::pair<int, int32_t>>& streams,
                      const std::vector<ScriptedPacket>& packets, bool connect = true) {
        script.Data = DemuxerInput(streams, packets);
        ReaderNode* reader = Open(&script);
        if (!reader)
            return nullptr;
        for (int i = 0; connect && i < int(streams.size()); ++i)
            Connect(reader, i);
        FillAll(reader);
        reader->SeekAllowed = 1;
        return reader;
    }
    void FillAll(ReaderNode* reader) {
        int32_t inUse = 0;
        while (reader->Read(reader, 1000, &inUse) == 0) {
        }
    }
    std::vector<ConsumerDelivery> Take() {
        std::vector<ConsumerDelivery> taken;
        taken.swap(recorder.Deliveries);
        return taken;
    }

    StreamScript script;
};

// A consumer that keeps refusing the packet on offer: the reader answers "full", so the
// player knows its pipeline is primed and starts the clock.
TEST_F(DeliveryTest, APacketRefusedAgainAnswersBufferFull) {
    ReaderNode* reader = Ready({{PACKET_AUDIO, kRate}},
                               {{0, 0, 1, "first"}, {0, 100, 1, "second"}, {0, 200, 1, "third"}});
    ASSERT_NE(reader, nullptr);
    ASSERT_EQ(Settle(reader), ERR_SYNCHRONIZED);
    Take();
    recorder.Answer = ERR_BUFFERFULL;
    Process(reader, 1000);
    EXPECT_EQ(Process(reader, 1000), ERR_BUFFERFULL);
    recorder.Answer = 0;
    Process(reader, 1000);
    EXPECT_FALSE(Take().empty()) << "taken once the consumer has room";
}

TEST_F(DeliveryTest, LatePacketsGetDropLevelsAndHints) {
    ReaderNode* reader = Ready({{PACKET_AUDIO, kRate}},
                               {{0, 0, 1, "first"}, {0, 19100, 1, "a"}, {0, 19000, 1, "b"},
                                {0, 7500, 1, "c"}});
    ASSERT_NE(reader, nullptr);
    ASSERT_EQ(Settle(reader), ERR_SYNCHRONIZED);
    ASSERT_EQ(Take().size(), 1u);
    Process(reader, 20000);
    const std::vector<ConsumerDelivery> got = Take();
    ASSERT_GE(got.size(), 3u);
    const struct {
        int Level;
        int Hint;
    } expected[] = {{0, 0}, {1, 1}, {2, 8}};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(got[i].Flow.DropLevel, expected[i].Level) << got[i].Data;
        EXPECT_EQ(got[i].Flow.SkipHint, expected[i].Hint) << got[i].Data;
        EXPECT_EQ(got[i].Flow.CurrTime, 20000);
    }
}

TEST_F(DeliveryTest, EarlyVideoWaitsAndEarlyAudioGoes) {
    ReaderNode* reader = Ready({{PACKET_VIDEO, kRate}, {PACKET_AUDIO, kRate}},
                               {{0, 0, 1, "v0"}, {1, 0, 1, "a0"}, {0, 19000, 1, "v1"},
                                {1, 19000, 1, "a1"}});
    ASSERT_NE(reader, nullptr);
    ASSERT_EQ(Settle(reader), ERR_SYNCHRONIZED);
    Take();
    Process(reader, 10000);
    std::vector<ConsumerDelivery> got = Take();
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got[0].Stream, 0);
    EXPECT_TRUE(got[0].Null);
    // Told as a wait, not as the end of the data, which a decoder would answer by giving out
    // the pictures it holds back for reordering.
    EXPECT_EQ(got[0].Flow.DropLevel, FLOW_DROP_NONE);
    EXPECT_EQ(got[0].Flow.SkipHint, FLOW_HINT_WAIT);
    bool audio = false;
    for (const ConsumerDelivery& d : got)
        audio |= d.Stream == 1 && d.Data == "a1";
    EXPECT_TRUE(audio);
    Process(reader, 19000);
    got = Take();
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got[0].Data, "v1");
    EXPECT_EQ(got[0].Flow.SkipHint & FLOW_HINT_WAIT, 0);
}

TEST_F(DeliveryTest, AudioOffsetMovesTimesAndStopsAtZero) {
    script.Data = DemuxerInput({{PACKET_AUDIO, kRate}}, {{0, 100, 1, "a"}, {0, 1000, 1, "b"}});
    ReaderNode* reader = Open(&script);
    ASSERT_NE(reader, nullptr);
    reader->AVOfs = -300;
    Connect(reader, 0);
    FillAll(reader);
    reader->SeekAllowed = 1;
    ASSERT_EQ(Settle(reader), ERR_SYNCHRONIZED);
    Process(reader, 5000);
    const std::vector<ConsumerDelivery> got = Take();
    ASSERT_GE(got.size(), 2u);
    EXPECT_EQ(got[0].Time, 0);
    EXPECT_EQ(got[1].Time, 700);
}

TEST_F(DeliveryTest, AStillPictureStaysFiveSeconds) {
    ReaderNode* reader = Ready({{PACKET_VIDEO, kRate}}, {{0, 0, 1, "picture"}});
    ASSERT_NE(reader, nullptr);
    reader->Timeline = 0;
    ASSERT_EQ(Settle(reader), ERR_SYNCHRONIZED);
    EXPECT_EQ(Process(reader, 2 * TICKS_PER_SECOND), ERR_BUFFERFULL);
    EXPECT_EQ(Process(reader, 6 * TICKS_PER_SECOND), ERR_ENDOFFILE);
    const std::vector<ConsumerDelivery> got = Take();
    ASSERT_FALSE(got.empty());
    EXPECT_TRUE(got.back().Null);
}

TEST_F(DeliveryTest, AMovieEndsAtOnce) {
    ReaderNode* reader = Ready({{PACKET_VIDEO, kRate}}, {{0, 0, 1, "frame"}});
    ASSERT_NE(reader, nullptr);
    ASSERT_EQ(Settle(reader), ERR_SYNCHRONIZED);
    EXPECT_EQ(Process(reader, 2 * TICKS_PER_SECOND), ERR_ENDOFFILE);
}

TEST_F(DeliveryTest, PacketsOverBlockEdgesArriveWhole) {
    // The second packet straddles the first 32 KiB block's end; the last one ends too close
    // to its block's end for the 256 readable bytes past it.
    const std::string big(READER_BLOCK_BYTES - 100, 'x');
    std::string across(300, 'y');
    across[0] = 'A';
    across.back() = 'Z';
    const size_t header = DemuxerInput({{PACKET_AUDIO, kRate}}, {}).size();
    const size_t nearEnd = 2 * size_t(READER_BLOCK_BYTES) - header - 2 * 10 - big.size() - across.size() -
                           3 * 10 - 100;
    ReaderNode* reader = Ready({{PACKET_AUDIO, kRate}}, {{0, 0, 1, big}, {0, 10, 1, across},
                                                     {0, 20, 1, std::string(nearEnd, 'n')},
                                                     {0, 30, 1, std::string(50, 'e')}});
    ASSERT_NE(reader, nullptr);
    ASSERT_EQ(Settle(reader), ERR_SYNCHRONIZED);
    Process(reader, 100);
    const std::vector<ConsumerDelivery> got = Take();
    ASSERT_EQ(got.size(), 5u);
    EXPECT_TRUE(got[4].Null);
    EXPECT_EQ(got[0].Data, big);
    EXPECT_EQ(got[1].Data, across);
    EXPECT_EQ(got[3].Data, std::string(50, 'e'));
}

TEST_F(DeliveryTest, DropLevel2CatchesUpTenPacketsAtATime) {
    std::vector<ScriptedPacket> packets;
    for (int i = 0; i < 30; ++i)
        packets.push_back({0, i * 100, 1, "p" + std::to_string(i)});
    ReaderNode* reader = Ready({{PACKET_VIDEO, kRate}}, packets);
    ASSERT_NE(reader, nullptr);
    ASSERT_EQ(Settle(reader), ERR_SYNCHRONIZED);
    Take();
    for (int i = 0; i < 20; ++i)
        ASSERT_EQ(reader->FillQueue(reader, ReaderMain(reader)), 0);
    Process(reader, 100000);
    EXPECT_EQ(Take().size(), 10u);
    Process(reader, 100000);
    EXPECT_EQ(Take().size(), 10u);
}

TEST_F(DeliveryTest, WithoutConsumersDataIsDiscardedUntilTheEnd) {
    std::vector<ScriptedPacket> packets;
    for (int i = 0; i < 100; ++i)
        packets.push_back({0, i * 100, 1, std::string(1000, 'd')});
    script.Data = DemuxerInput({{PACKET_AUDIO, kRate}}, packets);
    ReaderNode* reader = Open(&script);
    ASSERT_NE(reader, nullptr);
    reader->SeekAllowed = 1;
    EXPECT_EQ(Process(reader, 0), ERR_SYNCHRONIZED);
    int32_t inUse = 0;
    // Two reads fill one block, which is queued.
    ASSERT_EQ(reader->Read(reader, 1000, &inUse), 0);
    ASSERT_EQ(reader->Read(reader, 1000, &inUse), 0);
    ReaderProcessState state{};
    EXPECT_EQ(Process(reader, 0, &state), ERR_BUFFERFULL);
    EXPECT_LT(state.BlocksAtEnd, state.BlocksAtStart);
    FillAll(reader);
    EXPECT_EQ(Process(reader, 0), ERR_ENDOFFILE);
    EXPECT_TRUE(recorder.Deliveries.empty());
}

// A short input whose only packet is parsed before the reader thread sees the end: the first
// seek still delivers it, and the end comes after it. An end answered before that would end
// the media for the player while it has not synchronised yet.
TEST_F(DeliveryTest, AShortInputParsedBeforeItsEndIsDeliveredFirst) {
    script.Data = DemuxerInput({{PACKET_AUDIO, kRate}}, {{0, 0, 1, "whole"}});
    script.LateEnd = true;
    ReaderNode* reader = Open(&script);
    ASSERT_NE(reader, nullptr);
    Connect(reader, 0);
    // Opening read every byte; the reader thread sees the end only after the parse.
    ASSERT_EQ(Process(reader, -1), 0);
    ASSERT_FALSE(reader->SeekAllowed) << "the end is not known yet";
    FillAll(reader);
    const int first = Process(reader, -1);
    EXPECT_NE(first, ERR_ENDOFFILE);
    EXPECT_NE(first, ERR_NEEDMOREDATA) << "with the input ended the player takes it for the end";
    ASSERT_EQ(Settle(reader), ERR_SYNCHRONIZED);
    EXPECT_EQ(Process(reader, 0), ERR_ENDOFFILE);
    const std::vector<ConsumerDelivery> got = Take();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].Data, "whole");
    EXPECT_TRUE(got[1].Null);
}

TEST_F(DeliveryTest, APressedParserDropsTheOldestQueuedPackets) {
    std::vector<ScriptedPacket> packets;
    for (int i = 0; i < 6; ++i)
        packets.push_back({0, i * 100, 1, std::string(30000, char('a' + i))});
    ReaderNode* reader = Ready({{PACKET_AUDIO, kRate}}, packets);
    ASSERT_NE(reader, nullptr);
    ASSERT_EQ(Settle(reader), ERR_SYNCHRONIZED);
    ReaderStream* stream = reader->Streams[0];
    while (reader->FillQueue(reader, ReaderMain(reader)) == 0) {
    }
    ASSERT_NE(stream->QueueHead, nullptr);
    const ReaderPacket* oldest = stream->QueueHead;
    const Tick second = oldest->Next ? oldest->Next->RefTime : TIME_UNKNOWN;
    // No block can be had within the limit unless queued packets give theirs back.
    ReaderReleaseMemory(&reader->Buffer, 0);
    reader->Buffer.BlockLimit = reader->Buffer.BlocksInUse;
    ASSERT_EQ(ReaderGetFreeBlock(&reader->Buffer, READER_BLOCK_READAHEAD), nullptr);
    ReaderBlock* block = ReaderGetFreeBlock(&reader->Buffer, READER_BLOCK_NEEDED);
    ASSERT_NE(block, nullptr);
    ReaderBlockRelease(&reader->Buffer, block);
    ASSERT_NE(stream->QueueHead, nullptr);
    EXPECT_EQ(stream->QueueHead->RefTime, second);
}

TEST_F(DeliveryTest, AfterAFlushTheQueueStartsWithATimedPacket) {
    ReaderNode* reader = Ready({{PACKET_AUDIO, kRate}},
                               {{0, 0, 1, "first"}, {0, -1, 1, "u1"}, {0, -1, 1, "u2"},
                                {0, -1, 1, "u3"}, {0, 5 * TICKS_PER_SECOND, 1, "timed"}});
    ASSERT_NE(reader, nullptr);
    ASSERT_EQ(Settle(reader), ERR_SYNCHRONIZED);
    ReaderStream* stream = reader->Streams[0];
    ReaderStreamFlush(reader, stream);
    for (int i = 0; i < 4; ++i)
        ASSERT_EQ(reader->FillQueue(reader, ReaderMain(reader)), 0);
    ASSERT_NE(stream->QueueHead, nullptr);
    EXPECT_EQ(stream->QueueHead, stream->QueueTail);
    EXPECT_EQ(stream->QueueHead->RefTime, 5 * TICKS_PER_SECOND);
}

// Times near the end of the tick range stay there when the offsets are added, rather than
// wrapping round to "no time" or to the start.
TEST_F(DeliveryTest, OffsetsSaturateAtTheLastTick) {
    script.Data = DemuxerInput({{PACKET_AUDIO, kRate}},
                               {{0, 0, 1, "a"}, {0, INT32_MAX - 10, 1, "b"}});
    ReaderNode* reader = Open(&script);
    ASSERT_NE(reader, nullptr);
    reader->TimeOffset = 100;
    reader->AVOfs = 50;
    Connect(reader, 0);
    ReaderStream* stream = reader->Streams[0];
    for (int i = 0; i < 2; ++i)
        ASSERT_EQ(reader->FillQueue(reader, ReaderMain(reader)), 0);
    ASSERT_NE(stream->QueueHead, nullptr);
    ASSERT_NE(stream->QueueHead->Next, nullptr);
    EXPECT_EQ(stream->QueueHead->RefTime, 150);
    EXPECT_EQ(stream->QueueHead->Next->RefTime, INT32_MAX);
}

}  // namespace
