/*
 * Checks the allocator that packs slot-sized blocks into shared chunks, and the memory queries for
 * readable ranges and available bytes. The fixture sets the available memory through a device
 * profile, because a reserve request is granted or refused by that figure. Blocks are identified
 * by their Ptr and Slot values, from which the tests tell whether they share a chunk.
 */
#include "platform/large_block.h"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstring>

#include "host/device/device_profile.h"
#include "platform/memory_info.h"

namespace {

class LargeBlockTest : public ::testing::Test {
protected:
    void SetAvailable(uint64_t bytes)
    {
        host::DeviceProfile profile;
        ASSERT_TRUE(host::DeviceProfileBuiltIn("desktop", &profile));
        profile.AvailableMemory = bytes;
        host::DeviceProfileSetForTest(&profile);
    }
    void SetUp() override { SetAvailable(64 << 20); }
    void TearDown() override
    {
        LargeBlockDone();
        host::DeviceProfileSetForTest(nullptr);
    }
};

TEST_F(LargeBlockTest, EightSlotsShareAChunkAndTheNinthOpensAnother)
{
    LargeBlock blocks[9];
    for (LargeBlock& b : blocks)
        ASSERT_EQ(LargeBlockAlloc(LARGE_BLOCK_SLOT, &b, 1), 1);
    char* first = static_cast<char*>(blocks[0].Ptr);
    for (uintptr_t n = 0; n < 8; n++) {
        EXPECT_EQ(blocks[n].Ptr, first + n * LARGE_BLOCK_SLOT);
        // The low byte of Slot counts from 1 within the chunk and the bits above it tell chunks
        // apart: with chunk bits 0x300, the eight slots would be 0x301 to 0x308. Zero is thus left
        // for blocks outside any chunk.
        EXPECT_EQ(blocks[n].Slot, (blocks[0].Slot & ~uintptr_t(0xFF)) + n + 1);
    }
    EXPECT_NE(blocks[8].Slot >> 8, blocks[0].Slot >> 8);
    EXPECT_EQ(blocks[8].Slot & 0xFF, 1u);

    for (int n = 0; n < 8; n++)
        LargeBlockFree(&blocks[n]);
    EXPECT_EQ(blocks[0].Ptr, nullptr);
    EXPECT_EQ(blocks[0].Slot, 0u);
    // The chunk goes with its eighth slot, even though the ninth block still holds another chunk.
    EXPECT_EQ(MemoryIsReadable(first, 1), 0) << "the emptied chunk is released";
    LargeBlockFree(&blocks[8]);
}

TEST_F(LargeBlockTest, SlotSizeWithoutReserveNeedsAPartlyUsedChunk)
{
    LargeBlock own;
    // No chunk is open yet, so a request without reserve gets memory of its own, marked by Slot 0.
    ASSERT_EQ(LargeBlockAlloc(LARGE_BLOCK_SLOT, &own, 0), 1);
    EXPECT_EQ(own.Slot, 0u);

    LargeBlock slotted;
    ASSERT_EQ(LargeBlockAlloc(LARGE_BLOCK_SLOT, &slotted, 1), 1);
    LargeBlock second;
    // The same request now takes the next slot, because the block before it has opened a chunk
    // with room left.
    ASSERT_EQ(LargeBlockAlloc(LARGE_BLOCK_SLOT, &second, 0), 1);
    EXPECT_EQ(second.Slot, slotted.Slot + 1);
    for (LargeBlock* b : {&own, &slotted, &second})
        LargeBlockFree(b);
}

TEST_F(LargeBlockTest, ReserveNeedsSizeAnd320KiBAvailable)
{
    const size_t size = 100000;
    LargeBlock block{};
    // 0x50000 is 327680 bytes, or 320 KiB. With 100000 bytes asked for, 427679 available is one
    // too few and 427680 is just enough.
    SetAvailable(size + 0x50000 - 1);
    EXPECT_EQ(LargeBlockAlloc(size, &block, 1), 0);
    EXPECT_EQ(block.Ptr, nullptr);
    EXPECT_EQ(LargeBlockAlloc(size, &block, 0), 1) << "only reserve requests are refused";
    LargeBlockFree(&block);
    SetAvailable(size + 0x50000);
    ASSERT_EQ(LargeBlockAlloc(size, &block, 1), 1);
    LargeBlockFree(&block);
}

TEST_F(LargeBlockTest, WriteCopiesAtOffsetAndNullFreeDoesNothing)
{
    LargeBlock block;
    ASSERT_EQ(LargeBlockAlloc(LARGE_BLOCK_SLOT, &block, 1), 1);
    LargeBlockWrite(&block, 100, "abc", 3);
    EXPECT_EQ(memcmp(static_cast<char*>(block.Ptr) + 100, "abc", 3), 0);
    LargeBlockFree(&block);
    // The first free cleared the block, so this one finds a null pointer.
    LargeBlockFree(&block);
}

TEST(MemoryInfo, ReadableRangeStopsAtInaccessiblePages)
{
    const size_t page = 4096;
    char* area = static_cast<char*>(
        mmap(nullptr, 5 * page, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(area, MAP_FAILED);
    // Only the middle three of five pages become readable, leaving an inaccessible page on either
    // side.
    ASSERT_EQ(mprotect(area + page, 3 * page, PROT_READ), 0);
    uintptr_t start = 0;
    uintptr_t end = 0;
    size_t pageSize = 0;
    // From an address inside the third page the range grows both ways to whole pages, and its end
    // is exclusive.
    MemoryGetReadableRange(area + 2 * page + 17, &start, &end, &pageSize);
    EXPECT_EQ(pageSize, page);
    EXPECT_EQ(start, reinterpret_cast<uintptr_t>(area + page));
    EXPECT_EQ(end, reinterpret_cast<uintptr_t>(area + 4 * page));
    EXPECT_EQ(MemoryIsReadable(area + page, 3 * page), 1);
    // One byte more reaches into the last, inaccessible page.
    EXPECT_EQ(MemoryIsReadable(area + page, 3 * page + 1), 0);
    EXPECT_EQ(MemoryIsReadable(nullptr, 1), 0);
    munmap(area, 5 * page);
}

TEST(MemoryInfo, AvailableComesFromTheProfileElseTheHost)
{
    host::DeviceProfile profile;
    ASSERT_TRUE(host::DeviceProfileBuiltIn("desktop", &profile));
    profile.AvailableMemory = 12345678;
    host::DeviceProfileSetForTest(&profile);
    EXPECT_EQ(MemoryGetAvailable(), 12345678u);
    // Zero in the profile means no figure is set, so the host's own value is used; it varies, and
    // can only be checked to be above zero.
    profile.AvailableMemory = 0;
    host::DeviceProfileSetForTest(&profile);
    EXPECT_GT(MemoryGetAvailable(), 0u);
    host::DeviceProfileSetForTest(nullptr);
}

}  // namespace
