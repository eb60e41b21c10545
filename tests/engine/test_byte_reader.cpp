// The ByteReader: reads past the data, multi-byte values, slices, and a property test against
// plain file reads over real files, a sparse one above 4 GiB among them.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "engine/byte_reader.h"
#include "tests/engine/reader_test_support.h"
#include "tests/support/test_files.h"

namespace {

TEST_F(ReaderTest, ReadsPastTheDataAreShortAndHarmless) {
    StreamScript script;
    script.Data = {0x12, 0x34, 0x56};
    Attach(&script);
    ByteReader* br = Main();
    // Uses up two of the three bytes, so the next read has only 0x56.
    EXPECT_EQ(br->ReadBE16(br), 0x1234u);
    // One byte left: the missing one reads as all ones, in its place.
    EXPECT_EQ(br->ReadBE32(br), 0x56FFFFFFu);
    // The end gives -1, which a real 0xFF byte cannot be mistaken for.
    EXPECT_EQ(br->ReadByte(br), -1);
    EXPECT_EQ(br->IsEof(br), 1);
    uint8_t buffer[8] = {};
    EXPECT_EQ(br->Read(br, buffer, sizeof(buffer)), 0u);
    EXPECT_EQ(br->ReadRefs(br, 10), nullptr);
    // A negative length is a valid request too, and also gives no refs at the end.
    EXPECT_EQ(br->ReadRefs(br, -10), nullptr);

    // Having met the end does not stick: after a seek back the data can be read again.
    EXPECT_EQ(br->Seek(br, 1, SEEK_FROM_START), 0);
    EXPECT_EQ(br->ReadLE16(br), 0x5634u);
    EXPECT_EQ(br->Seek(br, 2, SEEK_FROM_START), 0);
    // The same single byte as in the big-endian read above, now in the lowest place, with the ones
    // above it.
    EXPECT_EQ(br->ReadLE32(br), 0xFFFFFF56u);
    EXPECT_EQ(br->Seek(br, 0, SEEK_FROM_START), 0);
    EXPECT_EQ(br->ReadBE64(br), 0x123456FFFFFFFFFFull);
    EXPECT_EQ(br->Seek(br, 0, SEEK_FROM_START), 0);
    EXPECT_EQ(br->ReadLE64(br), 0xFFFFFFFFFF563412ull);
    EXPECT_EQ(br->Seek(br, -1, SEEK_FROM_END), 0);
    EXPECT_EQ(br->ReadByte(br), 0x56);
    // A seek to one byte before the end and one read leave the position at the data's length.
    EXPECT_EQ(br->Position, 3);
    // Skips as large as a lying file asks stop at the largest position.
    br->Skip(br, INT64_MAX);
    // A second skip of this size would overflow a plain sum; the position has to stay at the limit
    // instead.
    br->Skip(br, INT64_MAX);
    EXPECT_EQ(br->Position, INT64_MAX);
    EXPECT_EQ(br->ReadByte(br), -1);
}

TEST_F(ReaderTest, RefsAreShorterAtTheEndAndSpanBlocks) {
    StreamScript script;
    script.Data = CountingBytes(READER_BLOCK_BYTES + 100);
    Attach(&script);
    ByteReader* br = Main();
    // Stops 50 bytes before the end of the first block, so the request runs over into the second.
    br->Skip(br, READER_BLOCK_BYTES - 50);
    BlockRef* refs = br->ReadRefs(br, 1000);
    ASSERT_NE(refs, nullptr);
    EXPECT_EQ(refs->Length, 50);
    ASSERT_NE(refs->Next, nullptr);
    EXPECT_EQ(refs->Next->Length, 100);
    EXPECT_EQ(refs->Next->Next, nullptr);
    EXPECT_EQ(refs->Data[0], script.Data[READER_BLOCK_BYTES - 50]);
    EXPECT_EQ(refs->Next->Data[99], script.Data.back());
    // The position moves by the 150 bytes delivered, not by the 1000 asked for.
    EXPECT_EQ(br->Position, READER_BLOCK_BYTES + 100);
    ReaderRefsRelease(&reader, refs);
}

// Global because the drop callback is a plain function that gets only the ReaderBuffer. The test
// that uses it sets it back to 0 first.
int g_dropCalls = 0;

// Frees nothing and returns 0, so whoever asked for room still has none.
int CountDrop(ReaderBuffer*) {
    ++g_dropCalls;
    return 0;
}

// A packet larger than the whole buffer comes whole, its blocks taken beyond the limit
// without dropping anything queued, and freed (not pooled) when it has gone.
TEST_F(ReaderTest, APacketLargerThanTheBufferComesWhole) {
    StreamScript script;
    script.Data = CountingBytes(5 * size_t(READER_BLOCK_BYTES) + 100);
    Attach(&script);
    reader.BlockLimit = 2;
    reader.DropOldest = CountDrop;
    g_dropCalls = 0;
    ByteReader* br = Main();
    br->Skip(br, 60);
    // Starting at byte 60, the packet ends 70 bytes into the fifth block, against a limit of 2.
    const int32_t n = 4 * READER_BLOCK_BYTES + 10;
    BlockRef* refs = br->ReadRefs(br, n);
    EXPECT_EQ(g_dropCalls, 0);
    std::vector<uint8_t> got;
    for (const BlockRef* r = refs; r; r = r->Next)
        got.insert(got.end(), r->Data, r->Data + r->Length);
    EXPECT_EQ(got, std::vector<uint8_t>(script.Data.begin() + 60, script.Data.begin() + 60 + n));
    // The refs keep their blocks in use, so the count stays above the limit until they are
    // released.
    EXPECT_GT(reader.BlocksInUse, reader.BlockLimit);
    ReaderRefsRelease(&reader, refs);
    // Releasing the refs is not enough for a count of 0: the reader has to let go of its own
    // blocks too.
    ByteReaderEmpty(br);
    EXPECT_EQ(reader.BlocksInUse, 0);
    int pooled = 0;
    // Blocks taken beyond the limit must not end up in the free list, or the pool would stay at
    // the size of the largest packet.
    for (const ReaderBlock* b = reader.FreeBlocks; b; b = b->Next)
        ++pooled;
    EXPECT_LE(pooled, reader.BlockLimit);
    // Outside a packet the limit holds: past it a block for the parser comes only by dropping.
    std::vector<ReaderBlock*> held;
    // Takes blocks up to the limit, so that the next request can be met only through DropOldest.
    while (reader.BlocksInUse < reader.BlockLimit)
        held.push_back(ReaderGetFreeBlock(&reader, READER_BLOCK_NEEDED));
    EXPECT_EQ(ReaderGetFreeBlock(&reader, READER_BLOCK_NEEDED), nullptr);
    EXPECT_EQ(g_dropCalls, 1);
    // Blocks got directly from the reader belong to the test, which must give them back.
    for (ReaderBlock* b : held)
        ReaderBlockRelease(&reader, b);
}

// A packet whose bytes cannot be read is not cut: none of it comes, and reading goes on
// after it.
TEST_F(ReaderTest, APacketTheInputCannotGiveIsPassedOverWhole) {
    StreamScript script;
    script.Data = CountingBytes(3 * size_t(READER_BLOCK_BYTES));
    Attach(&script);
    ByteReader* br = Main();
    // Brings in the first block, so that the next packet begins with bytes already at hand and
    // needs the input only for its rest.
    BlockRef* first = br->ReadRefs(br, 100);
    ASSERT_NE(first, nullptr);
    ReaderRefsRelease(&reader, first);
    // The input's next answer is an error.
    script.Answers.push_back(ERR_DEVICEERROR);
    // The packet runs from byte 100 into the second block. The part from the first block is there,
    // but it is not handed out alone.
    EXPECT_EQ(br->ReadRefs(br, READER_BLOCK_BYTES), nullptr);
    // The position still moves by the packet's full length, so the caller stays in step with the
    // packets that follow.
    EXPECT_EQ(br->Position, 100 + READER_BLOCK_BYTES);
    // The blocks gathered for the failed packet have been given back as well.
    EXPECT_EQ(reader.BlocksInUse, 0);
    EXPECT_EQ(br->ReadByte(br), script.Data[100 + READER_BLOCK_BYTES]);
    // At the end of the data a packet is cut short, as much as there is.
    BlockRef* last = br->ReadRefs(br, 2 * READER_BLOCK_BYTES);
    ASSERT_NE(last, nullptr);
    int32_t length = 0;
    for (const BlockRef* r = last; r; r = r->Next)
        length += r->Length;
    // One byte was read after the lost packet, so the position is 101 bytes into the second block
    // and the request for two blocks comes out 101 bytes short.
    EXPECT_EQ(length, 3 * READER_BLOCK_BYTES - (101 + READER_BLOCK_BYTES));
    ReaderRefsRelease(&reader, last);
}

TEST_F(ReaderTest, SeeksTheInputRefusesLeaveTheReaderAsItWas) {
    StreamScript script;
    script.Data = CountingBytes(300000);
    script.Seekable = false;
    Attach(&script);
    ByteReader* br = Main();
    // Loads a block first, so that the refused seeks have a state to preserve.
    EXPECT_EQ(br->ReadByte(br), script.Data[0]);
    EXPECT_EQ(br->Seek(br, 200000, SEEK_FROM_START), ERR_NOTSUPPORTED);
    EXPECT_EQ(br->Seek(br, -10, SEEK_FROM_CURRENT), ERR_NOTSUPPORTED);
    EXPECT_EQ(br->Seek(br, -1, SEEK_FROM_END), ERR_NOTSUPPORTED);
    // A refused seek must not touch the position or the current block, which the next read
    // confirms.
    EXPECT_EQ(br->Position, 1);
    EXPECT_EQ(br->ReadByte(br), script.Data[1]);
    // Back inside the current block needs no input seek.
    EXPECT_EQ(br->Seek(br, 0, SEEK_FROM_START), 0);
    EXPECT_EQ(br->ReadByte(br), script.Data[0]);
    // A reader without an input: seeking is refused, and asking for the next block gives 0.
    br->Input = nullptr;
    br->Position = -1;
    EXPECT_EQ(br->Seek(br, 5, SEEK_FROM_START), ERR_NOTSUPPORTED);
    EXPECT_EQ(br->NextBlock(br), 0);
}

TEST_F(ReaderTest, TheParsersOwnFillReadsLittleWhileASeekCountsDown) {
    StreamScript script;
    script.Data = CountingBytes(200000);
    Attach(&script);
    reader.ReadSize = 4096;
    // Two fills of the small size are allowed before reads go back to whole blocks.
    reader.SeekCountdown = 2;
    ByteReader* br = Main();
    // Nothing queued: each block the parser waits for is read by itself, the input blocking
    // meanwhile; the read size only while the seek counts down, then whole blocks.
    std::vector<uint8_t> got(2 * 4096 + 1);
    ASSERT_EQ(br->Read(br, got.data(), got.size()), got.size());
    EXPECT_TRUE(std::equal(got.begin(), got.end(), script.Data.begin()));
    EXPECT_EQ(script.Reads, (std::vector<size_t>{4096, 4096, size_t(READER_BLOCK_BYTES)}));
    // Each of the three reads switches the input to blocking and back.
    EXPECT_EQ(script.BlockingChanges, 6);
    EXPECT_EQ(reader.SeekCountdown, 0);

    // A partial block that already holds the read size is taken without reading.
    ByteReaderEmpty(br);
    int32_t inUse = 0;
    // Fills from the reader's side, not the parser's, and leaves a block with 4096 bytes as
    // Partial.
    ASSERT_EQ(ReaderRead(&reader, 8, &inUse), 0);
    ASSERT_NE(br->Partial, nullptr);
    reader.SeekCountdown = 1;
    const size_t reads = script.Reads.size();
    EXPECT_EQ(ByteReaderFill(br, 1), 1);
    // The read count is unchanged: the fill took over the partial block as the current one.
    EXPECT_EQ(script.Reads.size(), reads);
    EXPECT_EQ(br->Partial, nullptr);
    ASSERT_NE(br->Current, nullptr);
    EXPECT_EQ(br->End, 4096);
    // The countdown falls only when the parser's fill really reads, so it is still 1.
    EXPECT_EQ(reader.SeekCountdown, 1);
}

// The property test's size: a smaller share of the noise under the ARM emulator.
#if defined(__arm__)
constexpr size_t PROPERTY_BYTES = 256 * 1024;
#else
// Sets both the file's size and the length of the walk, at one step per 4096 bytes: 512 steps for
// each setting here, 64 with the smaller size.
constexpr size_t PROPERTY_BYTES = 2 * 1024 * 1024;
#endif

// Adds real files to ReaderTest. It holds the streams and the directory a test creates and removes
// them afterwards.
struct FileReaderTest : ReaderTest {
    void TearDown() override {
        // The base goes first, while the streams its readers point to still exist; the streams and
        // then their directory follow.
        ReaderTest::TearDown();
        for (Node* stream : files)
            StreamRelease(stream);
        // With an error code, a failed removal is ignored and does not throw out of the teardown.
        std::error_code ignored;
        if (!dir.empty())
            std::filesystem::remove_all(dir, ignored);
    }
    // Creates the directory on the first call and gives the same one after that.
    std::string TempDir() {
        if (dir.empty()) {
            // A writable array, because mkdtemp puts the unique name into it.
            char pattern[] = "/tmp/nuvo-engine-XXXXXX";
            EXPECT_NE(mkdtemp(pattern), nullptr);
            dir = pattern;
        }
        return dir;
    }
    // The fixture keeps the stream and releases it in TearDown, so tests only lend it to a reader
    // and must not release it themselves.
    Node* OpenFile(const std::string& path) {
        // Widens the path one char at a time, which is right only for ASCII names.
        const std::u16string url(path.begin(), path.end());
        Node* stream = StreamOpenUrl(url.c_str(), STREAM_READ);
        EXPECT_NE(stream, nullptr) << path;
        files.push_back(stream);
        return stream;
    }

    std::vector<Node*> files;
    std::string dir;
};

// What a read of n bytes at pos gives: the file's bytes, none past its end.
std::vector<uint8_t> Expected(const std::vector<uint8_t>& file, int64_t pos, size_t n) {
    // Must come first: past the end, the difference below would be negative and turn into a huge
    // size.
    if (pos >= int64_t(file.size()))
        return {};
    // In a file of 100 bytes, 30 bytes at position 90 come down to 10.
    const size_t take = std::min(n, size_t(int64_t(file.size()) - pos));
    return std::vector<uint8_t>(file.begin() + pos, file.begin() + pos + int64_t(take));
}

// The value a multi-byte read must give at pos. Bytes past the end count as 0xFF, each in its own
// place.
uint64_t ExpectedValue(const std::vector<uint8_t>& file, int64_t pos, int bytes, bool bigEndian) {
    uint64_t value = 0;
    for (int i = 0; i < bytes; ++i) {
        const int64_t at = pos + i;
        const uint64_t byte = at < int64_t(file.size()) ? file[size_t(at)] : 0xFF;
        // For 4 bytes, the first is shifted by 24 in big-endian order and by 0 in little-endian
        // order.
        value |= byte << (8 * (bigEndian ? bytes - 1 - i : i));
    }
    return value;
}

// Random operations through the ByteReader, with the reader thread's fill between them, each
// checked against the file's bytes at the position a plain reader would stand at.
void RandomWalk(ReaderBuffer* reader, const std::vector<uint8_t>& file, uint32_t seed, int steps) {
    ByteReader* br = &reader->Readers[0];
    std::mt19937 random(seed);
    // A bound of 0 gives 0 and avoids a division by zero.
    auto below = [&](uint64_t n) { return n ? random() % n : 0; };
    int64_t pos = br->Position;
    const int64_t size = int64_t(file.size());
    for (int step = 0; step < steps; ++step) {
        SCOPED_TRACE(testing::Message() << "seed " << seed << " step " << step << " at " << pos);
        switch (below(8)) {
        case 0: {
            const size_t n = below(70000);
            std::vector<uint8_t> buffer(n);
            const size_t got = br->Read(br, buffer.data(), n);
            // Cutting the buffer to the reported count makes a wrong count fail the comparison as
            // well as wrong bytes.
            buffer.resize(got);
            ASSERT_EQ(buffer, Expected(file, pos, n));
            pos += int64_t(got);
            break;
        }
        case 1: {
            const int64_t n = int64_t(below(100000));
            br->Skip(br, n);
            // Unlike a read, a skip moves by the full amount even past the end, so later steps
            // also start beyond the data.
            pos += n;
            break;
        }
        case 2: {
            const int origin = int(below(3));
            // Targets reach almost 40000 bytes past the end; such a seek succeeds too.
            int64_t target = int64_t(below(uint64_t(size) + 40000));
            // The same target expressed for each origin. With size 1000, position 300 and target
            // 500, the value is 500 from the start, -500 from the end and 200 from the current
            // position.
            int64_t value = origin == SEEK_FROM_START   ? target
                            : origin == SEEK_FROM_END   ? target - size
                                                        : target - pos;
            ASSERT_EQ(br->Seek(br, value, origin), 0);
            pos = target;
            break;
        }
        case 3: {
            // From -20000 to 79999. A negative length asks for at most that many bytes and may
            // give fewer, so its result is checked for content and upper bound only.
            const int32_t n = int32_t(below(100000)) - 20000;
            BlockRef* refs = br->ReadRefs(br, n);
            std::vector<uint8_t> got;
            for (BlockRef* r = refs; r; r = r->Next)
                got.insert(got.end(), r->Data, r->Data + r->Length);
            // The bytes have been copied, so the refs go back before any check can leave the
            // function.
            ReaderRefsRelease(reader, refs);
            if (n >= 0)
                ASSERT_EQ(got, Expected(file, pos, size_t(n)));
            else
                ASSERT_EQ(got, Expected(file, pos, got.size()));
            ASSERT_LE(got.size(), size_t(n < 0 ? -int64_t(n) : n));
            pos += int64_t(got.size());
            break;
        }
        case 4: {
            // Gives widths of 2, 4 and 8 bytes.
            const int bytes = 2 << below(3);
            const bool big = below(2);
            uint64_t value = 0;
            if (bytes == 2)
                value = big ? br->ReadBE16(br) : br->ReadLE16(br);
            else if (bytes == 4)
                value = big ? br->ReadBE32(br) : br->ReadLE32(br);
            else
                value = big ? br->ReadBE64(br) : br->ReadLE64(br);
            ASSERT_EQ(value, ExpectedValue(file, pos, bytes, big));
            // Only bytes that exist are passed over. With size 100, a 4-byte read at 98 ends at
            // 100, and one at 120 stays at 120.
            pos = std::min(pos + bytes, std::max(pos, size));
            break;
        }
        case 5: {
            const int byte = br->ReadByte(br);
            ASSERT_EQ(byte, pos < size ? file[size_t(pos)] : -1);
            // Reading at the end does not move the position.
            pos += pos < size;
            break;
        }
        default: {
            // Up to three fills as the reader thread would do them, so that the next operation may
            // find blocks queued, a partial one or none. They must not move the parser's position,
            // which the check after the switch covers.
            int32_t inUse = 0;
            for (int n = int(below(4)); n > 0; --n)
                ReaderRead(reader, reader->BlockLimit - 1, &inUse);
            break;
        }
        }
        ASSERT_EQ(br->Position, pos);
        // All refs have been released by now, so even a large packet may leave no more than one
        // block above the limit.
        ASSERT_LE(reader->BlocksInUse, reader->BlockLimit + 1);
    }
}

TEST_F(FileReaderTest, RandomOperationsReadWhatThePlainFileHolds) {
    std::vector<uint8_t> noise = test_support::FileBytes(ENGINE_FIXTURES "/noise.raw");
    // Makes sure the resize below cuts the noise and does not pad it with zeros.
    ASSERT_GE(noise.size(), PROPERTY_BYTES);
    noise.resize(PROPERTY_BYTES);
    const std::string path = TempDir() + "/noise.raw";
    // The temporary stream closes the file at the end of the statement, before it is opened for
    // reading.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(noise.data()),
                                                std::streamsize(noise.size()));
    uint32_t seed = 1;
    for (int alignment : {1, 4096})
        for (int readSize : {4096, 16384})
            for (int readAhead : {131072, 0}) {
                SCOPED_TRACE(testing::Message() << "alignment " << alignment << " read size "
                                                << readSize << " read-ahead " << readAhead);
                // Drops the blocks of the setting before, so that each walk starts with nothing
                // queued from the old stream.
                ByteReaderEmpty(Main());
                Main()->Input = OpenFile(path);
                Main()->Position = 0;
                reader.Alignment = alignment;
                reader.ReadSize = readSize;
                reader.ReadAhead = readAhead;
                // Each setting gets its own seed, so the eight walks differ and the trace names
                // the one that failed.
                RandomWalk(&reader, noise, seed++, int(PROPERTY_BYTES / 4096));
                // A failed ASSERT only leaves RandomWalk, so the loop has to stop by itself.
                if (HasFatalFailure())
                    return;
            }
}

TEST_F(FileReaderTest, SeeksNearTheEndOfAFileAbove4GiB) {
    const std::string path = TempDir() + "/sparse.bin";
    const int64_t size = (int64_t(1) << 32) + 70000;
    // Longer than the 70000 bytes above 4 GiB, so the known bytes begin 30000 below that boundary
    // and cross it.
    const std::vector<uint8_t> tail = CountingBytes(100000);
    {
        std::ofstream out(path, std::ios::binary);
        // Only the tail is written. The seek leaves a hole before it that reads as zeros and takes
        // no room on a file system with sparse files.
        out.seekp(size - int64_t(tail.size()));
        out.write(reinterpret_cast<const char*>(tail.data()), std::streamsize(tail.size()));
        ASSERT_TRUE(out.good()) << "no room for a sparse file in " << path;
    }
    Main()->Input = OpenFile(path);
    reader.Alignment = 4096;
    ByteReader* br = Main();
    // Turns a file position into an index in the tail: 4 GiB + 12345 is index 42345. Valid only
    // for the last 100000 bytes.
    auto tailByte = [&](int64_t at) { return tail[size_t(at - (size - int64_t(tail.size())))]; };

    EXPECT_EQ(br->Seek(br, -20, SEEK_FROM_END), 0);
    EXPECT_EQ(br->Position, size - 20);
    // After a seek from the end, the reader knows the size in full, with nothing cut to 32 bits.
    EXPECT_EQ(reader.FileSize, size);
    uint8_t last[32];
    // 32 bytes are asked for, but only 20 remain.
    ASSERT_EQ(br->Read(br, last, sizeof(last)), 20u);
    EXPECT_EQ(last[19], tail.back());

    const int64_t above = (int64_t(1) << 32) + 12345;
    EXPECT_EQ(br->Seek(br, above, SEEK_FROM_START), 0);
    EXPECT_EQ(br->ReadByte(br), tailByte(above));
    EXPECT_EQ(br->Seek(br, 1000, SEEK_FROM_CURRENT), 0);
    // The byte read before the relative seek had moved the position by one, hence above + 1 +
    // 1000.
    EXPECT_EQ(br->ReadBE32(br), ExpectedValue(tail, above + 1001 - (size - int64_t(tail.size())), 4, true));
    EXPECT_EQ(br->Position, above + 1005);
    // Back below 4 GiB, into the hole: zeros.
    EXPECT_EQ(br->Seek(br, int64_t(1) << 31, SEEK_FROM_START), 0);
    EXPECT_EQ(br->ReadLE32(br), 0u);
}

}  // namespace
