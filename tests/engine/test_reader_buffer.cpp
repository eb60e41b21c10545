// Reader blocks: the pool and its limit, slices, the reader thread's fill and the release of
// memory.
#include <functional>
#include <set>
#include <vector>

#include "engine/reader_buffer.h"
#include "tests/engine/reader_test_support.h"

namespace {

TEST_F(ReaderTest, BlocksComeFromThePoolWithinTheLimit) {
    reader.BlockLimit = 2;
    ReaderBlock* a = ReaderGetFreeBlock(&reader, READER_BLOCK_READAHEAD);
    ReaderBlock* b = ReaderGetFreeBlock(&reader, READER_BLOCK_READAHEAD);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    // Serials are given out in order, one for each block handed out here.
    EXPECT_EQ(b->Serial, a->Serial + 1);
    EXPECT_EQ(a->Refs, 1);
    EXPECT_EQ(reader.BlocksInUse, 2);
    EXPECT_EQ(ReaderGetFreeBlock(&reader, READER_BLOCK_READAHEAD), nullptr);
    EXPECT_EQ(ReaderGetFreeBlock(&reader, READER_BLOCK_NEEDED), nullptr);

    // Beyond the limit only the raw feed gets blocks, and those are freed on release.
    ReaderBlock* c = ReaderGetFreeBlock(&reader, READER_BLOCK_ANYWAY);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(reader.BlocksInUse, 3);
    // With three in use against a limit of two, c is one too many and is freed. When b follows,
    // two are in use, which is within the limit, so b goes to the pool.
    ReaderBlockRelease(&reader, c);
    EXPECT_EQ(reader.FreeBlocks, nullptr);
    ReaderBlockRelease(&reader, b);
    EXPECT_EQ(reader.FreeBlocks, b);
    // The pool is used before anything is allocated, so the very same block comes back.
    EXPECT_EQ(ReaderGetFreeBlock(&reader, READER_BLOCK_READAHEAD), b);
    ReaderBlockRelease(&reader, a);
    ReaderBlockRelease(&reader, b);
    EXPECT_EQ(reader.BlocksInUse, 0);
}

TEST_F(ReaderTest, ReadAheadIsRefusedWhenMemoryIsShort) {
    // With hardly any memory left, read-ahead has to give way, as it is a mere convenience.
    // READER_BLOCK_ANYWAY is still served, and its block reaches the pool on release.
    SetAvailableMemory(1);
    EXPECT_EQ(ReaderGetFreeBlock(&reader, READER_BLOCK_READAHEAD), nullptr);
    ReaderBlock* fed = ReaderGetFreeBlock(&reader, READER_BLOCK_ANYWAY);
    ASSERT_NE(fed, nullptr);
    ReaderBlockRelease(&reader, fed);
    // The pooled block serves without asking for memory.
    ReaderBlock* pooled = ReaderGetFreeBlock(&reader, READER_BLOCK_READAHEAD);
    EXPECT_EQ(pooled, fed);
    ReaderBlockRelease(&reader, pooled);
}

// Blocks in the order they were taken, oldest first, each holding one reference. It is global
// because the DropOldest callback is handed nothing but the reader.
std::vector<ReaderBlock*> g_dropQueue;

// Stands in for the stream queues: drops the oldest held block.
int DropOldestHeld(ReaderBuffer* reader) {
    // 0 tells the pool that nothing could be dropped, so it has to give up; 1 means that a block
    // was released and another try is worthwhile.
    if (g_dropQueue.empty())
        return 0;
    // Release comes before erase, since the queue holds the pointer that is needed for it.
    ReaderBlockRelease(reader, g_dropQueue.front());
    g_dropQueue.erase(g_dropQueue.begin());
    return 1;
}

TEST_F(ReaderTest, TheParserDropsOldPacketsForABlock) {
    reader.BlockLimit = 2;
    reader.DropOldest = DropOldestHeld;
    // The elements of a braced list are evaluated from left to right, so the front really is the
    // older block.
    g_dropQueue = {ReaderGetFreeBlock(&reader, READER_BLOCK_READAHEAD),
                   ReaderGetFreeBlock(&reader, READER_BLOCK_READAHEAD)};
    // The pool is reused: releasing one below the limit makes it a pooled block.
    ReaderBlock* first = g_dropQueue.front();
    // Both blocks are in use and the pool is empty, so the request calls DropOldestHeld. That puts
    // the oldest block into the pool, from where it is handed straight out again.
    ReaderBlock* block = ReaderGetFreeBlock(&reader, READER_BLOCK_NEEDED);
    EXPECT_EQ(block, first);
    EXPECT_EQ(g_dropQueue.size(), 1u);
    // Read-ahead must not drop anything: one block is still in the queue, and yet the answer is
    // null.
    EXPECT_EQ(ReaderGetFreeBlock(&reader, READER_BLOCK_READAHEAD), nullptr);
    // Nothing left to drop: the parser gets nothing either.
    ReaderBlock* last = g_dropQueue.front();
    // Clearing the queue releases nothing. The block stays in use, and last keeps the pointer for
    // the release at the end.
    g_dropQueue.clear();
    EXPECT_EQ(ReaderGetFreeBlock(&reader, READER_BLOCK_NEEDED), nullptr);
    ReaderBlockRelease(&reader, block);
    ReaderBlockRelease(&reader, last);
    EXPECT_EQ(reader.BlocksInUse, 0);
}

TEST_F(ReaderTest, SlicesShareTheirBlocks) {
    ReaderBlock* a = ReaderGetFreeBlock(&reader, READER_BLOCK_READAHEAD);
    ReaderBlock* b = ReaderGetFreeBlock(&reader, READER_BLOCK_READAHEAD);
    // Each record takes a reference of its own on top of the one held by the test, hence the count
    // of 2. The chain covers 50 bytes of a and then 30 of b, 80 in all.
    BlockRef* chain = BlockRefAlloc(&reader, a, 100, 50);
    chain->Next = BlockRefAlloc(&reader, b, 0, 30);
    EXPECT_EQ(chain->Data, ReaderBlockData(a) + 100);
    EXPECT_EQ(chain->Space, READER_BLOCK_BYTES - 100);
    EXPECT_EQ(a->Refs, 2);

    // Bytes 40 to 59 of the chain cross from one block to the other: the last 10 of a, which start
    // at 100 + 40 = 140, and the first 10 of b. The slice adds references and copies no data.
    BlockRef* slice = ReaderRefsSlice(&reader, chain, 40, 20);
    ASSERT_NE(slice, nullptr);
    EXPECT_EQ(slice->Block, a);
    EXPECT_EQ(slice->Data, ReaderBlockData(a) + 140);
    EXPECT_EQ(slice->Length, 10);
    ASSERT_NE(slice->Next, nullptr);
    EXPECT_EQ(slice->Next->Block, b);
    EXPECT_EQ(slice->Next->Length, 10);
    EXPECT_EQ(slice->Next->Next, nullptr);
    EXPECT_EQ(a->Refs, 3);
    // Past the chain: the slice ends with it; beyond it: nothing.
    BlockRef* tail = ReaderRefsSlice(&reader, chain, 70, 100);
    ASSERT_NE(tail, nullptr);
    EXPECT_EQ(tail->Length, 10);
    EXPECT_EQ(tail->Next, nullptr);
    // Byte 80 is the first one after the chain, so there is nothing to refer to and no record is
    // made.
    EXPECT_EQ(ReaderRefsSlice(&reader, chain, 80, 1), nullptr);

    // The test gives up its own references first. From here on the blocks live through the records
    // alone.
    ReaderBlockRelease(&reader, a);
    ReaderBlockRelease(&reader, b);
    ReaderRefsRelease(&reader, chain);
    ReaderRefsRelease(&reader, slice);
    EXPECT_EQ(reader.BlocksInUse, 1);   // b still held by the tail
    ReaderRefsRelease(&reader, tail);
    EXPECT_EQ(reader.BlocksInUse, 0);
    // Released records are kept for the next slices.
    EXPECT_NE(reader.FreeRefs, nullptr);
}

// ERR_NEEDMOREDATA is passed on as it is, while ERR_READ becomes ERR_DEVICEERROR. An input of 100
// bytes reports its end in the very call that reads them; one of 100000 does not yet.
TEST_F(ReaderTest, ReaderReadTurnsInputAnswersIntoResults) {
    const struct {
        std::deque<int> Answers;
        size_t Size;
        int Want;
    } cases[] = {
        {{ERR_NEEDMOREDATA}, 100, ERR_NEEDMOREDATA},
        {{ERR_READ}, 100, ERR_DEVICEERROR},
        {{}, 0, ERR_ENDOFFILE},
        {{}, 100, ERR_ENDOFFILE},
        {{}, 100000, 0},
    };
    for (const auto& c : cases) {
        StreamScript script;
        script.Data = CountingBytes(c.Size);
        script.Answers = c.Answers;
        Attach(&script);
        int32_t inUse = -1;
        EXPECT_EQ(ReaderRead(&reader, 4, &inUse), c.Want) << c.Size;
        // Gives back whatever the call has queued or kept as partial. If a block were lost on one
        // of the error paths, the count below would not return to 0.
        ByteReaderEmpty(Main());
        EXPECT_EQ(reader.BlocksInUse, 0);
    }
}

TEST_F(ReaderTest, TheEndOfOneInputIsNoEndWhileTheOtherGoesOn) {
    StreamScript first, second;
    first.Data = CountingBytes(10);
    second.Data = CountingBytes(200000);
    Attach(&first);
    Attach(&second, 1);
    // The range gives the second ByteReader its weight, by which its queue is compared with the
    // main one.
    ByteReaderSetRange(&reader.Readers[1], 0, 200000);
    int32_t inUse = 0;
    // Both run short: the main one is served first, and ends.
    EXPECT_EQ(ReaderRead(&reader, 8, &inUse), 0);
    // The call has met the end of the first input and still returned 0, as the second one has data
    // left. The end is noted in the ByteReader only.
    EXPECT_EQ(Main()->EndOfInput, 1);
    EXPECT_EQ(reader.LastFilled, Main());
    EXPECT_EQ(ReaderRead(&reader, 8, &inUse), 0);
    // An ended input falls to the lowest priority, so the second call goes to the other one.
    EXPECT_EQ(reader.LastFilled, &reader.Readers[1]);
}

TEST_F(ReaderTest, FillPriorityPrefersTheShortestQueue) {
    ByteReader* br = Main();
    // Only the length of the range matters, not where it starts: 0x7fffffff / 0x1000000 = 127.
    ByteReaderSetRange(br, 1000, 1000 + 0x1000000);
    const int32_t weight = 0x7fffffff / 0x1000000;
    EXPECT_EQ(br->Weight, weight);
    const struct {
        FilePos Queued;
        int EndOfInput;
        bool FilledLast;
        int32_t Want;
    } cases[] = {
        {131072, 0, false, BYTE_READER_PRIORITY_FIRST},
        {0, 1, false, BYTE_READER_PRIORITY_LAST},
        {200000, 0, false, 200000 * weight},
        {300000, 0, true, (300000 - 262144) * weight},
        {FilePos(1) << 40, 0, false, BYTE_READER_PRIORITY_LAST},
    };
    for (const auto& c : cases) {
        br->Queued = c.Queued;
        br->EndOfInput = c.EndOfInput;
        EXPECT_EQ(ByteReaderFillPriority(br, c.FilledLast ? br : nullptr), c.Want) << c.Queued;
    }
    // Within its slack the ByteReader filled last goes first, yet after one that runs short.
    ByteReaderSetRange(br, 0, 1000);
    br->Queued = 140000;
    // 140000 - 262144 is below zero, so the value is held at one above BYTE_READER_PRIORITY_FIRST
    // and does not go negative.
    EXPECT_EQ(ByteReaderFillPriority(br, br), BYTE_READER_PRIORITY_FIRST + 1);
    br->Queued = 0;
    br->EndOfInput = 0;
    // Ranges far apart or empty never wrap the weight.
    ByteReaderSetRange(br, 0, FilePos(1) << 40);
    // The division gives 0 for a range this long, 0x7fffffff for a range of one byte, and must not
    // be tried at all for an empty one. The distance from INT64_MIN to INT64_MAX does not even fit
    // a signed 64-bit number.
    EXPECT_EQ(br->Weight, 0);
    ByteReaderSetRange(br, 0, 1);
    EXPECT_EQ(br->Weight, 0x7fffffff);
    ByteReaderSetRange(br, 5, 5);
    EXPECT_EQ(br->Weight, 0);
    ByteReaderSetRange(br, INT64_MIN, INT64_MAX);
    EXPECT_EQ(br->Weight, 0);
}

// The reader buffer cases, one row each.
TEST_F(ReaderTest, EdgeCasesOfTheReaderBuffers) {
    const std::vector<uint8_t> bytes = CountingBytes(400000);
    const struct {
        const char* Name;
        std::function<void()> Check;
    } cases[] = {
        {"a forward seek of 60000 with 10000 queued skips, 80000 seeks",
         [&] {
             StreamScript script;
             script.Data = bytes;
             Attach(&script);
             ASSERT_GE(Main()->ReadByte(Main()), 0);   // the first block becomes current
             // Keep exactly 10000 bytes queued.
             ReaderBlock* block = ReaderGetFreeBlock(&reader, READER_BLOCK_ANYWAY);
             // Only the length matters here: the block's contents are never filled in, and the
             // seek passes over them unread.
             block->Used = 10000;
             ByteReaderQueueAppend(Main(), block);
             const size_t seeks = script.Seeks.size();
             // The input sees no seek at all: the distance is covered by dropping and reading on.
             // One byte was read before, hence the position 60001.
             EXPECT_EQ(Main()->Seek(Main(), 60000, SEEK_FROM_CURRENT), 0);
             EXPECT_EQ(script.Seeks.size(), seeks);
             EXPECT_EQ(Main()->Position, 60001);
             EXPECT_EQ(Main()->Seek(Main(), 80000, SEEK_FROM_CURRENT), 0);
             ASSERT_EQ(script.Seeks.size(), seeks + 1);
             EXPECT_EQ(script.Seeks.back(), 140001);
             // After a real seek nothing of the old queue may be left, or this byte would come
             // from the wrong place.
             EXPECT_EQ(Main()->ReadByte(Main()), bytes[140001]);
         }},
        {"with alignment 4096 a seek to 10000 seeks 8192 and skips 1808",
         [&] {
             StreamScript script;
             script.Data = bytes;
             Attach(&script);
             reader.Alignment = 4096;
             reader.AlwaysSeek = 1;
             // The input is only ever asked for a multiple of 4096 here: 10000 is rounded down to
             // 8192, and the other 1808 bytes become the offset into the first block.
             EXPECT_EQ(Main()->Seek(Main(), 10000, SEEK_FROM_START), 0);
             ASSERT_EQ(script.Seeks.size(), 1u);
             EXPECT_EQ(script.Seeks[0], 8192);
             EXPECT_EQ(Main()->Offset, 1808);
             EXPECT_EQ(Main()->Position, 10000);
             EXPECT_EQ(reader.FileSize, FilePos(bytes.size()));
             EXPECT_EQ(Main()->ReadByte(Main()), bytes[10000]);
             // All rows share the fixture's reader, so changed settings have to be put back.
             reader.Alignment = 1;
             reader.AlwaysSeek = 0;
         }},
        {"refs of -100 with 40 bytes left in the block give one ref of 40",
         [&] {
             StreamScript script;
             script.Data = bytes;
             Attach(&script);
             ASSERT_EQ(Main()->NextBlock(Main()), 1);
             // Moves the read position close to the end of the current block, as if the rest had
             // been parsed.
             Main()->Offset = Main()->End - 40;
             // A negative count means at most that many: the call takes what the current block
             // still holds and does not go on to the next one to reach 100.
             BlockRef* refs = Main()->ReadRefs(Main(), -100);
             ASSERT_NE(refs, nullptr);
             EXPECT_EQ(refs->Length, 40);
             EXPECT_EQ(refs->Next, nullptr);
             ReaderRefsRelease(&reader, refs);
         }},
        {"reading at the target reports the count and reads nothing",
         [&] {
             StreamScript script;
             script.Data = bytes;
             Attach(&script);
             // One block in use already meets the target of 1, so the input must not be touched.
             ReaderBlock* held = ReaderGetFreeBlock(&reader, READER_BLOCK_READAHEAD);
             int32_t inUse = 0;
             EXPECT_EQ(ReaderRead(&reader, 1, &inUse), ERR_BUFFERFULL);
             EXPECT_EQ(inUse, 1);
             EXPECT_TRUE(script.Reads.empty());
             ReaderBlockRelease(&reader, held);
         }},
        {"a block of 20000 bytes stays partial with read-ahead, is queued without",
         [&] {
             for (int readAhead : {1, 0}) {
                 StreamScript script;
                 script.Data = bytes;
                 // Two short reads, 16384 and 3616 bytes, fill the same block to 20000.
                 script.Limits = {16384, 3616};
                 Attach(&script);
                 reader.ReadAhead = readAhead;
                 int32_t inUse = 0;
                 EXPECT_EQ(ReaderRead(&reader, 8, &inUse), 0);
                 EXPECT_EQ(ReaderRead(&reader, 8, &inUse), 0);
                 if (readAhead) {
                     ASSERT_NE(Main()->Partial, nullptr);
                     EXPECT_EQ(Main()->Partial->Used, 20000);
                     // Queued leaves out the partial block, whose bytes the parser does not see
                     // yet.
                     EXPECT_EQ(Main()->Queued, 0);
                 } else {
                     EXPECT_EQ(Main()->Partial, nullptr);
                     EXPECT_EQ(Main()->Queued, 20000);
                 }
                 // Drops the partial block too, so the second round starts from nothing.
                 ByteReaderEmpty(Main());
             }
             reader.ReadAhead = 1;
         }},
        {"releasing memory on an input that cannot seek only empties the pool",
         [&] {
             StreamScript script;
             script.Data = bytes;
             script.Seekable = false;
             Attach(&script);
             EXPECT_EQ(ReadAll(4), ERR_BUFFERFULL);
             // Takes a block and releases it at once, to make sure that the pool holds something
             // to free.
             ReaderBlockRelease(&reader, ReaderGetFreeBlock(&reader, READER_BLOCK_ANYWAY));
             ASSERT_NE(reader.FreeBlocks, nullptr);
             const FilePos queued = Main()->Queued;
             EXPECT_GT(queued, 0);
             // The queued data has to stay, since getting it again would take a seek. Freeing the
             // pool alone counts as success; the second call finds nothing more to free and fails.
             EXPECT_EQ(ReaderReleaseMemory(&reader, 2), 0);
             EXPECT_EQ(Main()->Queued, queued);
             EXPECT_EQ(reader.FreeBlocks, nullptr);
             EXPECT_EQ(ReaderReleaseMemory(&reader, 2), ERR_OUTOFMEMORY);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        c.Check();
        // The blocks go back before the next row, and the position starts at 0 again. The input is
        // cleared because the script it points to was local to the row and is gone by now.
        ByteReaderEmpty(Main());
        Main()->Position = 0;
        Main()->Input = nullptr;
    }
}

TEST_F(ReaderTest, APartialBlockIsQueuedWhenTheInputEnds) {
    // The first read fills half a block exactly, the second finds the end with no bytes: the
    // half block must reach the parser, which can no longer fill it itself.
    StreamScript script;
    // Exactly one read's worth, so the first read comes back full and gives no hint that the input
    // ends there.
    script.Data = CountingBytes(size_t(reader.ReadSize));
    Attach(&script);
    int32_t inUse = 0;
    EXPECT_EQ(ReaderRead(&reader, 8, &inUse), 0);
    ASSERT_NE(Main()->Partial, nullptr);
    EXPECT_EQ(ReaderRead(&reader, 8, &inUse), ERR_ENDOFFILE);
    EXPECT_EQ(Main()->Partial, nullptr);
    EXPECT_EQ(Main()->Queued, reader.ReadSize);
    // Room for one byte more than there is: the shorter count shows that the end was reached and
    // not merely the end of the buffer.
    std::vector<uint8_t> got(script.Data.size() + 1);
    EXPECT_EQ(Main()->Read(Main(), got.data(), got.size()), script.Data.size());
    got.pop_back();
    EXPECT_EQ(got, script.Data);
    EXPECT_EQ(Main()->IsEof(Main()), 1);
}

TEST_F(ReaderTest, ReleasingMemoryGivesTheReadAheadBackToTheInput) {
    StreamScript script;
    script.Data = CountingBytes(300000);
    Attach(&script);
    // Reading 1000 bytes makes the first block current. That block is being parsed and must
    // outlast the release, unlike those read ahead.
    std::vector<uint8_t> head(1000);
    ASSERT_EQ(Main()->Read(Main(), head.data(), head.size()), head.size());
    EXPECT_EQ(ReadAll(6), ERR_BUFFERFULL);
    ASSERT_GT(Main()->Queued, 0);
    // The blocks given back land in the pool, which goes too.
    EXPECT_EQ(ReaderReleaseMemory(&reader, 2), 0);
    EXPECT_EQ(reader.FreeBlocks, nullptr);
    EXPECT_EQ(Main()->Queued, 0);
    EXPECT_EQ(Main()->Partial, nullptr);
    EXPECT_EQ(reader.BlocksInUse, 1);   // the current block
    // The parse goes on where it stood.
    std::vector<uint8_t> rest(299000);
    // The bytes given back have to be read a second time from where they began. A wrong place
    // would leave a gap or a repetition, which the comparison finds.
    ASSERT_EQ(Main()->Read(Main(), rest.data(), rest.size()), rest.size());
    EXPECT_TRUE(std::equal(rest.begin(), rest.end(), script.Data.begin() + 1000));
    ByteReaderEmpty(Main());   // the current block goes to the pool
    // Level 0 is enough to empty the pool, and reports failure as soon as the pool has nothing
    // left.
    EXPECT_EQ(ReaderReleaseMemory(&reader, 0), 0);
    EXPECT_EQ(ReaderReleaseMemory(&reader, 0), ERR_OUTOFMEMORY);
    Main()->Input = nullptr;
    EXPECT_EQ(ReaderReleaseMemory(&reader, 2), ERR_OUTOFMEMORY);
}

TEST_F(ReaderTest, SteadyReadingAllocatesNothingOnceThePoolIsFull) {
    StreamScript script;
    script.Data = CountingBytes(4 << 20);
    Attach(&script);
    // A low limit makes the 4 MiB go through the same few blocks again and again.
    reader.BlockLimit = 6;
    // Warm up: fill to the limit once and parse it all.
    EXPECT_EQ(ReadAll(reader.BlockLimit), ERR_BUFFERFULL);
    std::vector<uint8_t> sink(READER_BLOCK_BYTES);
    while (Main()->Queued)
        Main()->Read(Main(), sink.data(), sink.size());
    // From now on any new block would be refused.
    SetAvailableMemory(1);
    // Follows the parse apart from the reader's own position, so that the two cannot be wrong
    // together.
    FilePos parsed = Main()->Position;
    int result = 0;
    // Each round moves at least one block on; a refused block would stop the reading.
    for (int round = 0; round < 1000 && result != ERR_ENDOFFILE; ++round) {
        result = ReadAll(reader.BlockLimit);
        while (BlockRef* refs = Main()->ReadRefs(Main(), -READER_BLOCK_BYTES)) {
            // One byte for each piece is enough to show that it came from the right place in the
            // stream.
            EXPECT_EQ(refs->Data[0], script.Data[size_t(parsed)]);
            parsed += refs->Length;
            // The release sends the block back to the pool, from where the next round takes it. If
            // it were kept, the limit would soon stop the reading.
            ReaderRefsRelease(&reader, refs);
            if (!Main()->Queued)
                break;
        }
    }
    // Had a block been refused on the way, the loop would have run out of rounds with part of the
    // data unparsed.
    EXPECT_EQ(parsed, FilePos(script.Data.size()));
}

}  // namespace
