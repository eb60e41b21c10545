// Streams that a demuxer finds with their first packet (program streams, NSV): the player
// connects such a stream only after the step that found it, and the packet that announced the
// stream must still reach the consumer then. A program stream's first video packet holds the
// sequence header; without it nothing decodes until the next one.
#include "tests/engine/scripted_demuxer.h"

namespace {

inline constexpr FourCC CLASS_TDMF = FCC("TDMF");

// The scripted demuxer's input, but its streams are added only when their first packet is read.
std::vector<int> gFoundTypes;

int FoundInit(ReaderNode* reader) {
    ByteReader* br = ReaderMain(reader);
    if (br->ReadLE32(br) != FCC("TDMX"))
        return ERR_INVALIDDATA;
    const int count = br->ReadByte(br);
    gFoundTypes.clear();
    for (int i = 0; i < count; ++i) {
        gFoundTypes.push_back(br->ReadByte(br));
        br->ReadLE32(br);
    }
    reader->TimesAbsolute = 1;
    reader->DataStart = br->Position;
    return 0;
}

int FoundReadPacket(ReaderNode* reader, ByteReader* br, ReaderPacket* packet) {
    const int index = br->ReadByte(br);
    if (index < 0)
        return ERR_ENDOFFILE;
    packet->RefTime = Tick(int32_t(br->ReadLE32(br)));
    packet->Key = br->ReadByte(br);
    const auto length = int32_t(br->ReadLE32(br));
    packet->Data = length > 0 ? br->ReadRefs(br, length) : nullptr;
    if (index >= int(gFoundTypes.size()))
        return ERR_DATANOTFOUND;
    while (reader->StreamCount <= index) {
        ReaderStream* stream = ReaderStreamAdd(reader, sizeof(ReaderStream));
        if (!stream)
            return ERR_OUTOFMEMORY;
        stream->Format.Type = gFoundTypes[size_t(stream->Index)];
        stream->Format.ByteRate = 1000;
        ReaderStreamReady(reader, stream);
    }
    packet->Stream = reader->Streams[index];
    return 0;
}

const NodeMeta FoundDemuxerTable[] = {
    NM_CLASS(CLASS_TDMF),
    NM_SIZE(sizeof(ReaderNode)),
    NM_STRING(CLASS_STRING_EXTENSIONS, u"tdf:V"),
    NM_DEFAULT_FN(ReaderNode, Init, FoundInit),
    NM_DEFAULT_FN(ReaderNode, SeekPos, ReaderSeekGeneric),
    NM_DEFAULT_FN(ReaderNode, ReadPacket, FoundReadPacket),
    NM_END(CLASS_FMTB),
};

struct FoundStreamsTest : DemuxerTest {
    void SetUp() override {
        DemuxerTest::SetUp();
        node.Register(FoundDemuxerTable);
    }
    // Steps the reader as the processing thread does; every stream found by a step is
    // connected after it, as the player connects streams added while it processed: the first
    // class it tries (the video output, for coded video) refuses the format and is
    // disconnected again.
    void Run(ReaderNode* reader, Tick time, int steps) {
        int32_t inUse = 0;
        for (int i = 0; i < steps; ++i) {
            reader->Read(reader, 1000, &inUse);
            Process(reader, time);
            for (; connected < reader->StreamCount; ++connected) {
                TrialConnect(reader, connected);
                Connect(reader, connected);
            }
        }
    }
    void TrialConnect(ReaderNode* reader, int index) {
        const Pin trial{node.Self(), 0x21};
        const Pin none{};
        ASSERT_EQ(NodeSet(&reader->Base, READER_PIN + index, &trial, sizeof(trial)), 0);
        ASSERT_EQ(NodeSet(&reader->Base, READER_PIN + index, &none, sizeof(none)), 0);
    }
    std::vector<std::string> DataOf(int stream) const {
        std::vector<std::string> data;
        for (const ConsumerDelivery& d : recorder.Deliveries)
            if (d.Stream == stream && !d.Null)
                data.push_back(d.Data);
        return data;
    }

    StreamScript script;
    int connected = 0;
};

struct FoundCase {
    const char* What;
    std::vector<std::pair<int, int32_t>> Streams;
    std::vector<ScriptedPacket> Packets;
    std::vector<std::vector<std::string>> Expected;   // per stream, what its consumer gets
};

TEST_F(FoundStreamsTest, TheFirstPacketOfAStreamFoundWhileReadingIsDelivered) {
    const FoundCase cases[] = {
        {"one video stream",
         {{PACKET_VIDEO, 0}},
         {{0, 0, 1, "sequence"}, {0, 100, 0, "p1"}, {0, 200, 0, "p2"}},
         {{"sequence", "p1", "p2"}}},
        {"audio found after the video has started",
         {{PACKET_VIDEO, 0}, {PACKET_AUDIO, 0}},
         {{0, 0, 1, "v0"}, {0, 100, 0, "v1"}, {1, 100, 1, "a0"}, {0, 200, 0, "v2"},
          {1, 200, 1, "a1"}},
         {{"v0", "v1", "v2"}, {"a0", "a1"}}},
    };
    for (const FoundCase& c : cases) {
        SCOPED_TRACE(c.What);
        recorder.Deliveries.clear();
        connected = 0;
        script = StreamScript{};
        script.Data = DemuxerInput(c.Streams, c.Packets);
        ReaderNode* reader = Open(&script, CLASS_TDMF);
        ASSERT_NE(reader, nullptr);
        Run(reader, -1, 20);
        Run(reader, 100000, 20);
        ASSERT_EQ(reader->StreamCount, int(c.Expected.size()));
        for (size_t i = 0; i < c.Expected.size(); ++i)
            EXPECT_EQ(DataOf(int(i)), c.Expected[i]) << "stream " << i;
    }
}

// A stream that nobody connects keeps no more than the packet that announced it, through the
// graph's trials, and gives it up at the next flush of the queues (a seek).
TEST_F(FoundStreamsTest, AnUnconnectedStreamHoldsOnlyItsFirstPacket) {
    script.Data = DemuxerInput({{PACKET_AUDIO, 0}},
                               {{0, 0, 1, "a0"}, {0, 100, 1, "a1"}, {0, 200, 1, "a2"}});
    ReaderNode* reader = Open(&script, CLASS_TDMF);
    ASSERT_NE(reader, nullptr);
    while (reader->FillQueue(reader, ReaderMain(reader)) == 0) {
    }
    ASSERT_EQ(reader->StreamCount, 1);
    ReaderStream* stream = reader->Streams[0];
    ASSERT_NE(stream->QueueHead, nullptr);
    EXPECT_EQ(stream->QueueHead, stream->QueueTail);
    TrialConnect(reader, 0);
    EXPECT_NE(stream->QueueHead, nullptr);
    ReaderFlushQueues(reader);
    EXPECT_EQ(stream->QueueHead, nullptr);
    // Connected now, the stream's later packets are queued, and a disconnect drops them.
    Connect(reader, 0);
    ASSERT_EQ(ReaderInputSeek(reader, reader->DataStart, SEEK_FROM_START), 0);
    ASSERT_EQ(reader->FillQueue(reader, ReaderMain(reader)), 0);
    ASSERT_NE(stream->QueueHead, nullptr);
    const Pin none{};
    ASSERT_EQ(NodeSet(&reader->Base, READER_PIN, &none, sizeof(none)), 0);
    EXPECT_EQ(stream->QueueHead, nullptr);
}

}  // namespace
