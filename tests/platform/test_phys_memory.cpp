/*
 * Checks allocation of physical memory and the table of mappings that shares and counts views of
 * the same pages. The device profile picks the allocation strategy and the context's CPUCaps
 * decide the page attributes, so both are set before PhysMemInit. Whether two views reach the same
 * memory is shown by writing through one and reading through the other. Changing the device within
 * a test takes PhysMemDone followed by UseDevice.
 */
#include "platform/phys_memory.h"

#include <gtest/gtest.h>

#include <cstring>

#include "framework/context.h"
#include "host/device/device_profile.h"
#include "host/device/phys_mem.h"
#include "runtime/context_global.h"

namespace {

// Register pages at the top of the arena, away from allocations.
uintptr_t RegisterPage(int n) { return host::PHYS_MEM_BASE + host::PHYS_MEM_SIZE - (n + 1) * host::PHYS_PAGE; }

class PhysMemoryTest : public ::testing::Test {
protected:
    // Also makes the fixture's context the global one, so the capabilities given here are in place
    // when PhysMemInit runs.
    void UseDevice(host::MemoryStrategy strategy, uint32_t cpuCaps)
    {
        host::DeviceProfile profile;
        ASSERT_TRUE(host::DeviceProfileBuiltIn("desktop", &profile));
        profile.Memory = strategy;
        host::DeviceProfileSetForTest(&profile);
        ctx_.CPUCaps = cpuCaps;
        ContextSetGlobal(&ctx_);
        PhysMemInit();
    }
    void SetUp() override
    {
        previous_ = ContextGetGlobal();
        UseDevice(host::MEMORY_ALLOCPHYSMEM, 0x2000);
    }
    void TearDown() override
    {
        // Runs while the test's context and profile are still in place; the previous context comes
        // back afterwards.
        PhysMemDone();
        ContextSetGlobal(previous_);
        host::DeviceProfileSetForTest(nullptr);
    }
    Context ctx_{};
    Context* previous_ = nullptr;
};

TEST_F(PhysMemoryTest, EachStrategyAllocatesReachableMemory)
{
    struct Case {
        host::MemoryStrategy Strategy;
        bool InArena;   // its physical ranges can be mapped again
        bool LibraryHandle;
    };
    const Case cases[] = {
        {host::MEMORY_PMEM, true, true},
        {host::MEMORY_ALLOCPHYSMEM, true, false},
        {host::MEMORY_LOCKPAGES, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Strategy);
        // SetUp has already initialised with its own strategy, so that is closed before each case.
        PhysMemDone();
        UseDevice(c.Strategy, 0x2000);
        PhysRange ranges[4];
        // Goes in as the room in the array and comes back as the number of ranges used.
        int count = 4;
        // 12188 bytes are asked for and rounded up to three whole pages, 12288 bytes.
        char* p = static_cast<char*>(PhysMemAlloc(3 * 4096 - 100, ranges, &count, 0));
        ASSERT_NE(p, nullptr);
        ASSERT_GE(count, 1);
        size_t total = 0;
        for (int i = 0; i < count; i++)
            total += ranges[i].Size;
        EXPECT_EQ(total, 3u * 4096);
        memset(p, 0x5A, total);
        EXPECT_EQ(ranges[0].Handle == 1, c.LibraryHandle);
        if (c.InArena) {
            // Maps the allocation's second page again, so offset 0 of the view is offset 4096 of
            // the block.
            char* view = static_cast<char*>(PhysMemMap(ranges[0].Physical + 4096, 10, 0));
            ASSERT_NE(view, nullptr);
            EXPECT_EQ(view[9], 0x5A);
            view[0] = 1;
            EXPECT_EQ(p[4096], 1);
            PhysMemUnmap(view);
        }
        PhysMemFree(p, ranges, count);
    }
}

TEST_F(PhysMemoryTest, NoRoomForRangesGivesNothing)
{
    PhysRange range;
    int count = 0;
    EXPECT_EQ(PhysMemAlloc(4096, &range, &count, 1), nullptr);
    EXPECT_EQ(count, 0);
}

TEST_F(PhysMemoryTest, SamePageTwiceSharesOneCachedEntry)
{
    void* a = PhysMemMap(RegisterPage(0), 4096, 0);
    void* b = PhysMemMap(RegisterPage(0), 4096, 0);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a, b);
    EXPECT_EQ(PhysMemUseCount(a), 2);
    EXPECT_EQ(PhysMemUnmap(a), a);
    PhysMemUnmap(b);
    // The entry remains in the table with a count of 0, so mapping the page again gives the same
    // address.
    EXPECT_EQ(PhysMemUseCount(a), 0) << "stays cached without users";
    EXPECT_EQ(PhysMemMap(RegisterPage(0), 4096, 0), a);
}

TEST_F(PhysMemoryTest, SeventeenthMappingEvictsFirstEntryWithoutUsers)
{
    void* first = PhysMemMap(RegisterPage(0), 4096, 0);
    void* second = PhysMemMap(RegisterPage(1), 4096, 0);
    PhysMemUnmap(second);
    // Fills the table: with the two above, pages 0 to 15 make 16 entries, and only the second has
    // no user.
    for (int n = 2; n < 16; n++)
        ASSERT_NE(PhysMemMap(RegisterPage(n), 4096, 0), nullptr);
    void* seventeenth = PhysMemMap(RegisterPage(16), 4096, 0);
    ASSERT_NE(seventeenth, nullptr);
    EXPECT_EQ(PhysMemUseCount(first), 1);
    // A count of -1 means the address is not in the table. The new mapping may land on the address
    // just given up, in which case its own count of 1 is seen.
    EXPECT_EQ(PhysMemUseCount(second), seventeenth == second ? 1 : -1);
    // Now every entry has a user.
    EXPECT_EQ(PhysMemMap(RegisterPage(17), 4096, 0), nullptr);
}

TEST_F(PhysMemoryTest, OffsetInsideAPageIsKept)
{
    char* page = static_cast<char*>(PhysMemMap(RegisterPage(3), 4096, 0));
    // Mappings are made in whole pages, but the returned pointer keeps the offset of the address
    // asked for.
    char* inner = static_cast<char*>(PhysMemMap(RegisterPage(4) + 0x10, 8, 0));
    ASSERT_NE(inner, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(inner) % 4096, 0x10u);
    EXPECT_NE(page, nullptr);
    // Address 0 and size 0 are both refused.
    EXPECT_EQ(PhysMemMap(0, 8, 0), nullptr);
    EXPECT_EQ(PhysMemMap(RegisterPage(3), 0, 0), nullptr);
}

TEST_F(PhysMemoryTest, CachedAndUncachedMappingsAreKeptApart)
{
    PhysMemDone();
    UseDevice(host::MEMORY_ALLOCPHYSMEM, 0x8001);
    char* uncached = static_cast<char*>(PhysMemMap(RegisterPage(5), 4096, 0));
    char* cached = static_cast<char*>(PhysMemMap(RegisterPage(5), 4096, 1));
    ASSERT_NE(uncached, nullptr);
    ASSERT_NE(cached, nullptr);
    EXPECT_NE(uncached, cached);
    EXPECT_EQ(host::VirtualGetAttributes(uncached), 0u);
    EXPECT_EQ(host::VirtualGetAttributes(cached), 12u) << "write combining on an ARMv6 core";
    cached[1] = 9;
    EXPECT_EQ(uncached[1], 9);
}

TEST_F(PhysMemoryTest, WriteCombiningOnlyOnCapableCores)
{
    // The second and third values add 0x2 and 0x8000 to the first; either bit alone is enough to
    // change the attributes from 0 to 12.
    const uint32_t caps[][2] = {{0x2001, 0}, {0x2003, 12}, {0xA001, 12}};
    for (const auto& c : caps) {
        PhysMemDone();
        UseDevice(host::MEMORY_ALLOCPHYSMEM, c[0]);
        PhysRange range;
        int count = 1;
        void* p = PhysMemAlloc(4096, &range, &count, 1);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(host::VirtualGetAttributes(p), c[1]) << std::hex << c[0];
        PhysMemFree(p, &range, count);
    }
}

TEST_F(PhysMemoryTest, ListOfRangesMapsContiguouslyAndIsReused)
{
    // Pages count down from the top of the arena, so 8192 bytes from page 6 also cover page 5. The
    // list puts page 8 first, then these two, whatever their physical order.
    const PhysRange ranges[2] = {{RegisterPage(8), 4096, 0}, {RegisterPage(6), 8192, 0}};
    char* base = static_cast<char*>(PhysMemMapList(ranges, 2, 0));
    ASSERT_NE(base, nullptr);
    char* second = static_cast<char*>(PhysMemMap(RegisterPage(6), 8192, 0));
    ASSERT_NE(second, nullptr);
    // The last byte of the list, which is the last byte of its second range.
    base[4096 + 8191] = 'z';
    EXPECT_EQ(second[8191], 'z');
    // An identical list finds the existing entry and adds a user to it.
    EXPECT_EQ(PhysMemMapList(ranges, 2, 0), base);
    EXPECT_EQ(PhysMemUseCount(base), 2);
    void* cachedView = PhysMemMapList(ranges, 2, 1);
    EXPECT_NE(cachedView, nullptr);
    EXPECT_NE(cachedView, base) << "an uncached entry does not serve a cached request";
    EXPECT_EQ(PhysMemMapList(nullptr, 2, 0), nullptr);
}

}  // namespace
