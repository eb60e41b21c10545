// MEMS, RESS and BUFS.
#include <climits>

#include "host/os/module.h"
#include "platform/buffered_stream.h"
#include "stream_test_support.h"

namespace {

using MemoryStreamTest = StreamTest;

TEST_F(MemoryStreamTest, MemoryReadsStopAtTheEnd) {
    const uint8_t data[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    Node* s = NodeCreate(CLASS_MEMS);
    ASSERT_EQ(NodeSet(s, STREAM_ATTACH, data, sizeof(data)), 0);
    FilePos length = 0;
    EXPECT_EQ(NodeGet(s, STREAM_LENGTH, &length, sizeof(length)), 0);
    EXPECT_EQ(length, 10);
    int narrow = 0;
    // The length is handed out only into a variable of FilePos size; an int is refused rather than
    // given a cut value.
    EXPECT_EQ(NodeGet(s, STREAM_LENGTH, &narrow, sizeof(narrow)), ERR_INVALIDDATA);

    uint8_t buf[4];
    size_t got = 0;
    // Ten bytes read four at a time give 4, 4, 2 and 0. A short read reports the end of the file
    // together with the bytes it did get, so callers must look at the count even on that error.
    const std::vector<std::pair<int, size_t>> reads = {{0, 4}, {0, 4}, {ERR_ENDOFFILE, 2}, {ERR_ENDOFFILE, 0}};
    for (size_t i = 0; i < reads.size(); ++i) {
        EXPECT_EQ(StreamRead(s, buf, 4, &got), reads[i].first) << i;
        EXPECT_EQ(got, reads[i].second) << i;
    }
    // The third read put the last two bytes at the front of the buffer, and the fourth left them
    // there.
    EXPECT_EQ(buf[0], 8);
    EXPECT_EQ(buf[1], 9);
    StreamRelease(s);
}

TEST_F(MemoryStreamTest, MemorySeeksAreClamped) {
    const uint8_t data[10] = {};
    Node* s = NodeCreate(CLASS_MEMS);
    NodeSet(s, STREAM_ATTACH, data, sizeof(data));
    struct Case {
        FilePos position;
        int origin;
        FilePos expected;
    };
    // The cases run in order on one stream, so those with origin 1 start where the previous one
    // ended: 3 plus 4 gives 7, then minus 20 is held at 0. The extreme values must end at the
    // stream's limits without overflowing when added to the length.
    const Case cases[] = {
        {-5, 2, 5}, {20, 0, 10}, {-1, 0, 0}, {3, 0, 3}, {4, 1, 7}, {-20, 1, 0},
        {LLONG_MAX, 2, 10}, {LLONG_MIN, 2, 0}, {7, 9, 7},
    };
    for (const Case& c : cases)
        EXPECT_EQ(StreamSeek(s, c.position, c.origin), c.expected) << c.position << " " << c.origin;

    uint8_t buf[1];
    StreamSeek(s, 0, 2);
    size_t got = 1;
    EXPECT_EQ(StreamRead(s, buf, 1, &got), ERR_ENDOFFILE);
    EXPECT_EQ(got, 0u);

    // Detaching leaves an empty stream.
    EXPECT_EQ(NodeSet(s, STREAM_ATTACH, nullptr, 0), 0);
    // The length is now 0, so every seek is held at 0.
    EXPECT_EQ(StreamSeek(s, 5, 0), 0);
    EXPECT_EQ(StreamRead(s, buf, 1, &got), ERR_ENDOFFILE);
    StreamRelease(s);
}

TEST_F(MemoryStreamTest, ResourcesOpenByTypeNameIgnoringCase) {
    static const char kBlob[] = "PK built-in archive";
    static const char kOther[] = "other id";
    // The sizes leave out the string's terminator. The second entry differs in its id, 5 instead
    // of 1000, and is there to be refused although its name matches.
    static const host::ResourceEntry kEntries[] = {
        {u"MEMTEST.ZIP", 1000, kBlob, sizeof(kBlob) - 1},
        {u"OTHERID.BIN", 5, kOther, sizeof(kOther) - 1},
    };
    host::RegisterResources(kEntries, 2);

    Node* s = StreamOpenUrl(u"res://memtest.zip", STREAM_READ);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(NodeGetClassId(s), CLASS_RESS);
    FilePos length = 0;
    EXPECT_EQ(NodeGet(s, STREAM_LENGTH, &length, sizeof(length)), 0);
    EXPECT_EQ(length, FilePos(sizeof(kBlob) - 1));
    EXPECT_EQ(ReadAll(s), "PK built-in archive");
    // Opening with a null path closes the resource but keeps the node, which then reads as empty
    // and can be opened again.
    EXPECT_EQ(StreamOpen(s, nullptr, 0), 0);
    EXPECT_EQ(NodeGet(s, STREAM_LENGTH, &length, sizeof(length)), 0);
    EXPECT_EQ(length, 0);

    EXPECT_EQ(StreamOpen(s, u"res://no.such.type", STREAM_READ), ERR_FILENOTFOUND);
    // The type name is registered, but not under the id that resource streams look for.
    EXPECT_EQ(StreamOpen(s, u"res://otherid.bin", STREAM_READ), ERR_FILENOTFOUND);
    StreamRelease(s);
    EXPECT_EQ(StreamOpenUrl(u"res://skin.vsk", STREAM_READ), nullptr);
    // Failing to find a resource is not reported as an error to the user.
    EXPECT_TRUE(reports.empty());
}

// Puts a buffering node on top of a stream that notes the size of each read and write in record,
// so the tests see how requests are regrouped as well as which bytes arrive. The buffered node
// releases the attached stream along with itself; a test that detaches it has to release it.
struct BufferedStreamTest : StreamTest {
    void SetUp() override {
        StreamTest::SetUp();
        inner = Recording(&record);
        buffered = NodeCreate(CLASS_BUFS);
        // The value passed is the node pointer itself, so its address and the size of a pointer
        // are given.
        ASSERT_EQ(NodeSet(buffered, STREAM_ATTACH, &inner, sizeof(inner)), 0);
    }
    void TearDown() override {
        StreamRelease(buffered);
        StreamTest::TearDown();
    }
    StreamRecord record;
    Node* inner = nullptr;
    Node* buffered = nullptr;
};

TEST_F(BufferedStreamTest, SmallWritesReachTheInnerStreamIn4096ByteWrites) {
    // The buffer fills in the middle of a write: after 40 writes it holds 4000 bytes, the next
    // gives 96 to complete it and 4 to start afresh. Two full buffers make 8192 bytes, and the
    // other 1808 wait until the release.
    std::vector<uint8_t> bytes = PatternBytes(10000);
    for (size_t i = 0; i < bytes.size(); i += 100) {
        size_t taken = 0;
        ASSERT_EQ(StreamWrite(buffered, bytes.data() + i, 100, &taken), 0);
        EXPECT_EQ(taken, 100u);
    }
    EXPECT_EQ(record.Writes, (std::vector<size_t>{4096, 4096}));
    StreamRelease(buffered);
    // Keeps TearDown from releasing the node a second time.
    buffered = nullptr;
    EXPECT_EQ(record.Writes, (std::vector<size_t>{4096, 4096, 1808}));
    EXPECT_EQ(record.Data, bytes);
}

TEST_F(BufferedStreamTest, LargeWriteIntoAnEmptyBufferGoesStraightThrough) {
    std::vector<uint8_t> bytes = PatternBytes(10000);
    size_t taken = 0;
    EXPECT_EQ(StreamWrite(buffered, bytes.data(), bytes.size(), &taken), 0);
    EXPECT_EQ(taken, 10000u);
    EXPECT_EQ(record.Writes, (std::vector<size_t>{10000}));
    // Nothing was buffered by the direct write, so the flush has nothing to pass on.
    EXPECT_EQ(BufStreamFlush(buffered), 0);
    EXPECT_EQ(record.Writes.size(), 1u);
}

TEST_F(BufferedStreamTest, ReadsServeFromTheBufferAndGoDirectWhenLarge) {
    record.Data = PatternBytes(20000);
    std::vector<uint8_t> out(6000);
    size_t got = 0;
    ASSERT_EQ(StreamRead(buffered, out.data(), 6000, &got), 0);
    EXPECT_EQ(got, 6000u);
    EXPECT_EQ(record.Reads, (std::vector<size_t>{6000}));
    EXPECT_TRUE(std::equal(out.begin(), out.end(), record.Data.begin()));

    // The small read fetches 4096 bytes and uses 100. The next takes the remaining 3996 and still
    // needs 1904, less than a buffer, so it fills the buffer again instead of reading directly.
    record.Reads.clear();
    ASSERT_EQ(StreamRead(buffered, out.data(), 100, &got), 0);
    ASSERT_EQ(StreamRead(buffered, out.data() + 100, 5900, &got), 0);
    EXPECT_EQ(got, 5900u);
    EXPECT_EQ(record.Reads, (std::vector<size_t>{4096, 4096}));
    EXPECT_TRUE(std::equal(out.begin(), out.end(), record.Data.begin() + 6000));
}

TEST_F(BufferedStreamTest, ReadsToTheEndGiveWhatIsLeft) {
    record.Data = PatternBytes(5000);
    std::vector<uint8_t> out(4000);
    size_t got = 0;
    ASSERT_EQ(StreamRead(buffered, out.data(), 100, &got), 0);
    EXPECT_EQ(StreamRead(buffered, out.data(), 4000, &got), 0);
    // After 100 and 4000 bytes, 900 of the 5000 are left; they are delivered along with the
    // end-of-file error.
    EXPECT_EQ(StreamRead(buffered, out.data(), 4000, &got), ERR_ENDOFFILE);
    EXPECT_EQ(got, 900u);
    EXPECT_TRUE(std::equal(out.begin(), out.begin() + 900, record.Data.begin() + 4100));
    EXPECT_EQ(StreamRead(buffered, out.data(), 10, &got), ERR_ENDOFFILE);
    EXPECT_EQ(got, 0u);
}

TEST_F(BufferedStreamTest, FailedFlushKeepsThePendingBytes) {
    std::vector<uint8_t> bytes = PatternBytes(300);
    ASSERT_EQ(StreamWrite(buffered, bytes.data(), 300, nullptr), 0);
    record.FailWrites = 1;
    EXPECT_EQ(BufStreamFlush(buffered), ERR_WRITE);
    record.FailWrites = 0;
    EXPECT_EQ(BufStreamFlush(buffered), 0);
    EXPECT_EQ(record.Data, bytes);
    EXPECT_EQ(BufStreamFlush(buffered), 0);
    // The failed attempt is recorded as well, so the two entries are the failure and its retry;
    // the third flush had nothing left to write.
    EXPECT_EQ(record.Writes, (std::vector<size_t>{300, 300}));
}

TEST_F(BufferedStreamTest, ShortFlushKeepsOnlyTheBytesNotWritten) {
    std::vector<uint8_t> bytes = PatternBytes(300);
    ASSERT_EQ(StreamWrite(buffered, bytes.data(), 300, nullptr), 0);
    // The inner stream takes 120 of the 300 bytes. The retry must send just the other 180, as
    // starting over would write the first 120 twice.
    record.ShortWrite = 120;
    EXPECT_EQ(BufStreamFlush(buffered), ERR_WRITE);
    record.ShortWrite = 0;
    EXPECT_EQ(BufStreamFlush(buffered), 0);
    EXPECT_EQ(record.Data, bytes);
    EXPECT_EQ(record.Writes, (std::vector<size_t>{300, 180}));
}

TEST_F(BufferedStreamTest, ChangingTheInputFlushesAndKeepsTheOldStream) {
    ASSERT_EQ(StreamWrite(buffered, "abc", 3, nullptr), 0);
    // Pending bytes go to the old stream before it is let go.
    EXPECT_EQ(NodeSet(buffered, STREAM_ATTACH, nullptr, 0), 0);
    EXPECT_EQ(record.Data, (std::vector<uint8_t>{'a', 'b', 'c'}));
    uint8_t byte;
    size_t got = 1;
    EXPECT_EQ(StreamRead(buffered, &byte, 1, &got), ERR_NOTSUPPORTED);
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(NodeSet(buffered, STREAM_ATTACH, &inner, 2), ERR_INVALIDDATA);
    EXPECT_EQ(StreamSeek(buffered, 0, 0), -1);
    // Once detached, the stream is no longer released by the buffered node.
    StreamRelease(inner);
}

}  // namespace
