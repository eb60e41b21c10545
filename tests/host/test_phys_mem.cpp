/*
 * Exercises the modelled physical memory: blocks come from a fixed arena and are seen through
 * virtual ranges that are reserved first and then bound to a physical address. The tests show that
 * two mappings share bytes, that live blocks stay apart, and that bad addresses are refused.
 * Mappings and blocks are released separately.
 */
#include "host/device/phys_mem.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using namespace host;

// Reserves a range and binds it to the physical address, which PAGE_PHYSICAL takes divided by 256,
// hence the shift by 8. Returns null on failure with the reservation already released; otherwise
// the caller frees the range.
void* Map(uintptr_t physical, size_t size)
{
    void* base = VirtualAlloc(nullptr, size, MEM_RESERVE, PAGE_NOACCESS);
    if (base && !VirtualCopy(base, reinterpret_cast<void*>(physical >> 8), size,
                             PAGE_PHYSICAL | PAGE_READWRITE)) {
        VirtualFree(base, 0, MEM_RELEASE);
        return nullptr;
    }
    return base;
}

TEST(PhysMemModel, MappingsOfOneRangeAlias)
{
    uintptr_t physical = 0;
    void* handle = AllocPhysMem(3 * PHYS_PAGE, PAGE_READWRITE, PHYS_PAGE - 1, 0, &physical);
    ASSERT_NE(handle, nullptr);
    EXPECT_GE(physical, PHYS_MEM_BASE);
    char* a = static_cast<char*>(Map(physical, 3 * PHYS_PAGE));
    char* b = static_cast<char*>(Map(physical + PHYS_PAGE, PHYS_PAGE));
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    // The second mapping starts one page later, so offset PHYS_PAGE + 5 in the first is offset 5
    // in the second.
    strcpy(a + PHYS_PAGE + 5, "shared");
    EXPECT_STREQ(b + 5, "shared");
    EXPECT_EQ(VirtualFree(a, 0, MEM_RELEASE), TRUE);
    EXPECT_EQ(VirtualFree(b, 0, MEM_RELEASE), TRUE);
    EXPECT_EQ(FreePhysMem(handle), TRUE);
    EXPECT_EQ(FreePhysMem(handle), FALSE);
}

TEST(PhysMemModel, AllocationsDoNotOverlapAndHonourAlignment)
{
    uintptr_t first = 0;
    uintptr_t second = 0;
    void* h1 = AllocPhysMem(PHYS_PAGE, PAGE_READWRITE, PHYS_PAGE - 1, 0, &first);
    // The alignment is given as a mask: 0xFFFF asks for a multiple of 0x10000, measured below from
    // the arena's base.
    void* h2 = AllocPhysMem(2 * PHYS_PAGE, PAGE_READWRITE, 0xFFFF, 0, &second);
    ASSERT_NE(h1, nullptr);
    ASSERT_NE(h2, nullptr);
    EXPECT_EQ((second - PHYS_MEM_BASE) % 0x10000, 0u);
    EXPECT_TRUE(second >= first + PHYS_PAGE || second + 2 * PHYS_PAGE <= first);
    // A request for the entire arena cannot fit while two blocks are held.
    EXPECT_EQ(AllocPhysMem(PHYS_MEM_SIZE, PAGE_READWRITE, 0, 0, &first), nullptr);
    FreePhysMem(h1);
    FreePhysMem(h2);
}

TEST(PhysMemModel, CopyOutsideTheArenaOrUnalignedFails)
{
    void* base = VirtualAlloc(nullptr, PHYS_PAGE, MEM_RESERVE, PAGE_NOACCESS);
    ASSERT_NE(base, nullptr);
    // One page below the arena, just past its end, and inside it but off a page boundary. The
    // 0x100 offset survives the shift by 8 as 1.
    const uintptr_t bad[] = {PHYS_MEM_BASE - PHYS_PAGE, PHYS_MEM_BASE + PHYS_MEM_SIZE,
                             PHYS_MEM_BASE + 0x100};
    for (uintptr_t physical : bad)
        EXPECT_EQ(VirtualCopy(base, reinterpret_cast<void*>(physical >> 8), PHYS_PAGE,
                              PAGE_PHYSICAL | PAGE_READWRITE),
                  FALSE)
            << std::hex << physical;
    VirtualFree(base, 0, MEM_RELEASE);
}

TEST(PhysMemModel, PmemBlocksKnowTheirPhysicalAddress)
{
    char* p = static_cast<char*>(pmem_malloc(5000, 1));
    ASSERT_NE(p, nullptr);
    uintptr_t physical = pmem_get_phys_addr(p);
    ASSERT_GE(physical, PHYS_MEM_BASE);
    char* view = static_cast<char*>(Map(physical, 2 * PHYS_PAGE));
    ASSERT_NE(view, nullptr);
    // The last of the 5000 bytes, written through the view and read through the block.
    view[4999] = 'x';
    EXPECT_EQ(p[4999], 'x');
    VirtualFree(view, 0, MEM_RELEASE);
    pmem_free(p);
    EXPECT_EQ(pmem_get_phys_addr(p), 0u);
}

}  // namespace
