// The reader's input outside of parsing: restarting it at a position (always a real input
// seek), the probe bytes handed over by the player, and the reader thread's wait for data.
#include <atomic>
#include <thread>
#include <vector>

#include "runtime/errors.h"
#include "tests/engine/scripted_demuxer.h"

namespace {

constexpr FourCC CLASS_TPLD = FCC("TPLD");
constexpr FourCC CLASS_TWST = FCC("TWST");

// A reader whose opening parses nothing: the probe bytes handed over are its first data.
const NodeMeta PreloadReaderTable[] = {
    NM_CLASS(CLASS_TPLD),
    NM_SIZE(sizeof(ReaderNode)),
    NM_END(CLASS_FMTB),
};

struct WaitCall {
    Node* Stream;
    int Read;
    StreamWaitSet* Set;
    bool OtherThreadGotInputLock;
};

std::vector<WaitCall> gWaitCalls;
// While set, each wait starts a thread that takes this lock, and tells whether it got it
// while the wait went on; the test joins the thread once the wait is over.
Lock gWaitProbeLock = nullptr;
std::thread gWaitProbe;
std::atomic<bool> gWaitProbeEntered{false};

int RecordingWait(Node* stream, int read, StreamWaitSet* set) {
    bool gotLock = false;
    if (gWaitProbeLock) {
        gWaitProbeEntered = false;
        gWaitProbe = std::thread([] {
            LockEnter(gWaitProbeLock);
            gWaitProbeEntered = true;
            LockLeave(gWaitProbeLock);
        });
        ThreadSleep(50);
        gotLock = gWaitProbeEntered;
    }
    gWaitCalls.push_back({stream, read, set, gotLock});
    return ERR_DEVICEERROR;
}

// A scripted stream that records the waits it is asked for.
const NodeMeta WaitStreamTable[] = {
    NM_CLASS(CLASS_TWST),
    NM_SLOT(StreamVtable, Wait, RecordingWait),
    NM_END(CLASS_TSTR),
};

struct ReaderInputTest : DemuxerTest {
    void SetUp() override {
        DemuxerTest::SetUp();
        node.Register(PreloadReaderTable);
        node.Register(WaitStreamTable);
        gWaitCalls.clear();
        gWaitProbeLock = nullptr;
    }
    // A demuxer over three packets of 20000 bytes, its input read to the end by the reader
    // thread, so that every seek target lies in buffered data.
    ReaderNode* OpenBuffered(StreamScript* script) {
        const std::string data(20000, 'x');
        script->Data = DemuxerInput({{PACKET_AUDIO, 8000}},
                                    {{0, 0, 1, data}, {0, 40960, 1, data}, {0, 81920, 1, data}});
        ReaderNode* reader = Open(script);
        if (!reader)
            return nullptr;
        int32_t inUse = 0;
        while (reader->Read(reader, 64, &inUse) == 0) {
        }
        script->Seeks.clear();
        return reader;
    }
    // Queues the first packet of stream 0.
    void QueueOnePacket(ReaderNode* reader) {
        Connect(reader, 0);
        ASSERT_EQ(reader->FillQueue(reader, ReaderMain(reader)), 0);
        ASSERT_NE(reader->Streams[0]->QueueHead, nullptr);
    }
};

TEST_F(ReaderInputTest, ARestartSeeksTheInputEvenWhereTheDataIsBuffered) {
    struct Case {
        const char* Name;
        FilePos Position;
        int Origin;
        int32_t Alignment;
        // Absolute, or from the cursor for a move from the cursor:
        FilePos InputTarget;   // where the input is asked to go
        FilePos Reached;       // the main ByteReader's position afterwards
    };
    StreamScript probe;
    ASSERT_NE(OpenBuffered(&probe), nullptr);
    const auto size = FilePos(probe.Data.size());
    const Case cases[] = {
        {"from the start", 1000, SEEK_FROM_START, 1, 1000, 1000},
        {"aligned", 5000, SEEK_FROM_START, 4096, 4096, 5000},
        {"from the end", -100, SEEK_FROM_END, 1, size - 100, size - 100},
        {"from the cursor", 300, SEEK_FROM_CURRENT, 1, 300, 300},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        StreamScript script;
        ReaderNode* reader = OpenBuffered(&script);
        ASSERT_NE(reader, nullptr);
        ASSERT_EQ(NodeSet(&reader->Base, READER_ALIGNMENT, &c.Alignment, sizeof(c.Alignment)), 0);
        QueueOnePacket(reader);
        ByteReader* main = ReaderMain(reader);
        const FilePos base = c.Origin == SEEK_FROM_CURRENT ? main->Position : 0;
        ASSERT_EQ(ReaderInputRestart(reader, c.Position, c.Origin), 0);
        EXPECT_EQ(script.Seeks, std::vector<FilePos>{base + c.InputTarget});
        EXPECT_EQ(main->Position, base + c.Reached);
        EXPECT_EQ(main->ReadByte(main), script.Data[size_t(base + c.Reached)]);
        EXPECT_EQ(reader->Streams[0]->QueueHead, nullptr);
        EXPECT_EQ(reader->Streams[0]->LastTime, READER_NO_TIME);
    }
}

TEST_F(ReaderInputTest, APlainInputSeekIntoBufferedDataLeavesTheInputAlone) {
    // The contrast that makes the restart's input seek meaningful.
    StreamScript script;
    ReaderNode* reader = OpenBuffered(&script);
    ASSERT_NE(reader, nullptr);
    ASSERT_EQ(ReaderInputSeek(reader, 1000, SEEK_FROM_START), 0);
    EXPECT_TRUE(script.Seeks.empty());
    ByteReader* main = ReaderMain(reader);
    EXPECT_EQ(main->Position, 1000);
    EXPECT_EQ(main->ReadByte(main), script.Data[1000]);
}

TEST_F(ReaderInputTest, AFailedRestartKeepsThePositionAndTheQueues) {
    struct Case {
        const char* Name;
        bool Seekable;
        FilePos Position;
        int Origin;
    };
    const Case cases[] = {
        {"input refuses", false, 1000, SEEK_FROM_START},
        {"before the start", true, -5, SEEK_FROM_START},
        {"before the start from the cursor", true, -100000, SEEK_FROM_CURRENT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        StreamScript script;
        ReaderNode* reader = OpenBuffered(&script);
        ASSERT_NE(reader, nullptr);
        QueueOnePacket(reader);
        script.Seekable = c.Seekable;
        ByteReader* main = ReaderMain(reader);
        const FilePos before = main->Position;
        EXPECT_NE(ReaderInputRestart(reader, c.Position, c.Origin), 0);
        EXPECT_EQ(main->Position, before);
        EXPECT_NE(reader->Streams[0]->QueueHead, nullptr);
        EXPECT_EQ(main->ReadByte(main), script.Data[size_t(before)]);
    }
}

TEST_F(ReaderInputTest, ProbeBytesComeFirstInBlocksOfAtMost32K) {
    struct Case {
        size_t Bytes;
        std::vector<int32_t> Blocks;
    };
    const Case cases[] = {
        {1, {1}},
        {32768, {32768}},
        {32769, {32768, 1}},
        {100000, {32768, 32768, 32768, 1696}},
    };
    const std::vector<uint8_t> file = CountingBytes(150000);
    for (const bool readerThread : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.Bytes << " bytes, reader thread " << readerThread);
            // A network input: the probe bytes are gone from it and it cannot go back.
            StreamScript script;
            script.Data = file;
            script.Position = FilePos(c.Bytes);
            script.Seekable = false;
            ReaderNode* reader = Open(&script, CLASS_TPLD);
            ASSERT_NE(reader, nullptr);
            // Probe bytes are taken whatever the buffer's limit.
            const int32_t one = 1;
            NodeSet(&reader->Base, READER_BLOCKLIMIT, &one, sizeof(one));
            EXPECT_EQ(NodeSet(&reader->Base, READER_PRELOAD, file.data(), c.Bytes), ERR_INVALIDPARAM);
            ByteReader* main = ReaderMain(reader);
            std::vector<int32_t> blocks;
            for (const ReaderBlock* b = main->QueueHead; b; b = b->Next)
                blocks.push_back(b->Used);
            EXPECT_EQ(blocks, c.Blocks);
            if (readerThread) {
                const int32_t limit = 64;
                NodeSet(&reader->Base, READER_BLOCKLIMIT, &limit, sizeof(limit));
                int32_t inUse = 0;
                while (reader->Read(reader, limit, &inUse) == 0) {
                }
            }
            std::vector<uint8_t> got(file.size() + 10);
            got.resize(main->Read(main, got.data(), got.size()));
            EXPECT_TRUE(got == file) << got.size();
            EXPECT_EQ(main->Position, FilePos(file.size()));
        }
    }
}

// A player hands the probe over before the input, as each candidate reader needs it while the
// input's opening parses the headers; a probe given to a reader left without input is dropped.
TEST_F(ReaderInputTest, ProbeBytesBeforeTheInputAreItsFirstData) {
    for (const bool dropped : {false, true}) {
        SCOPED_TRACE(dropped ? "input cleared first" : "input set");
        StreamScript script;
        script.Data = CountingBytes(100);
        script.Position = 60;
        Node* node = NodeCreate(CLASS_TPLD);
        ASSERT_NE(node, nullptr);
        ReaderNode* reader = AsReader(node);
        readers.push_back(reader);
        const int32_t limit = 64;
        NodeSet(node, READER_BLOCKLIMIT, &limit, sizeof(limit));
        const std::vector<uint8_t> stale(30, 0xDD);
        const std::vector<uint8_t> probe(60, 0xEE);
        NodeSet(node, READER_PRELOAD, stale.data(), stale.size());
        EXPECT_EQ(NodeSet(node, READER_PRELOAD, probe.data(), probe.size()), ERR_INVALIDPARAM);
        Node* input = NodeCreate(CLASS_TSTR);
        reinterpret_cast<ScriptStream*>(input)->Script = &script;
        inputs.push_back(input);
        if (dropped) {
            Node* none = nullptr;
            ASSERT_EQ(NodeSet(node, READER_INPUT, &none, sizeof(none)), 0);
        }
        ASSERT_EQ(NodeSet(node, READER_INPUT, &input, sizeof(input)), 0);
        ByteReader* main = ReaderMain(reader);
        std::vector<uint8_t> expected = dropped ? std::vector<uint8_t>() : probe;
        expected.insert(expected.end(), script.Data.begin() + 60, script.Data.end());
        std::vector<uint8_t> got(200);
        got.resize(main->Read(main, got.data(), got.size()));
        EXPECT_TRUE(got == expected) << got.size();
    }
}

TEST_F(ReaderInputTest, AWaitAsksEveryInputForReadableData) {
    for (const bool second : {false, true}) {
        SCOPED_TRACE(second ? "two inputs" : "one input");
        gWaitCalls.clear();
        StreamScript script, other;
        script.Data = DemuxerInput({{PACKET_AUDIO, 8000}}, {});
        ReaderNode* reader = Open(&script);
        ASSERT_NE(reader, nullptr);
        // Both inputs wait through the recording stream class.
        Node* main = NodeCreate(CLASS_TWST);
        Node* extra = NodeCreate(CLASS_TWST);
        reinterpret_cast<ScriptStream*>(main)->Script = &script;
        reinterpret_cast<ScriptStream*>(extra)->Script = &other;
        inputs.push_back(main);
        inputs.push_back(extra);
        ReaderMain(reader)->Input = main;
        if (second)
            reader->Buffer.Readers[1].Input = extra;
        // The set is opaque to the reader: any address shows that it is passed through.
        StreamWaitSet* set = reinterpret_cast<StreamWaitSet*>(&other);
        EXPECT_EQ(reader->Wait(reader, set), 0);
        // The test owns these inputs: the reader must not release them when it closes.
        ReaderMain(reader)->Input = reader->Input;
        reader->Buffer.Readers[1].Input = nullptr;
        ASSERT_EQ(gWaitCalls.size(), second ? 2u : 1u);
        EXPECT_EQ(gWaitCalls[0].Stream, main);
        if (second) {
            EXPECT_EQ(gWaitCalls[1].Stream, extra);
        }
        for (const WaitCall& call : gWaitCalls) {
            EXPECT_EQ(call.Read, 1);
            EXPECT_EQ(call.Set, set);
        }
    }
}

TEST_F(ReaderInputTest, AWaitHoldsTheInputLock) {
    StreamScript script;
    script.Data = DemuxerInput({{PACKET_AUDIO, 8000}}, {});
    ReaderNode* reader = Open(&script);
    ASSERT_NE(reader, nullptr);
    Node* waiting = NodeCreate(CLASS_TWST);
    reinterpret_cast<ScriptStream*>(waiting)->Script = &script;
    inputs.push_back(waiting);
    ReaderMain(reader)->Input = waiting;
    gWaitProbeLock = reader->Buffer.InputLock;
    EXPECT_EQ(reader->Wait(reader, nullptr), 0);
    gWaitProbeLock = nullptr;
    if (gWaitProbe.joinable())
        gWaitProbe.join();
    ReaderMain(reader)->Input = reader->Input;
    ASSERT_EQ(gWaitCalls.size(), 1u);
    EXPECT_FALSE(gWaitCalls[0].OtherThreadGotInputLock);
}

TEST_F(ReaderInputTest, AClosedReaderWaitsForNothing) {
    Node* node = NodeCreate(CLASS_TDMX);
    ASSERT_NE(node, nullptr);
    ReaderNode* reader = AsReader(node);
    readers.push_back(reader);
    EXPECT_EQ(reader->Wait(reader, nullptr), 0);
    EXPECT_TRUE(gWaitCalls.empty());
}

}  // namespace
