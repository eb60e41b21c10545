// Sizes are written in units (SMALLHEAP_UNIT bytes: 4 on armel, 8 on x86-64).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "runtime/small_heap.h"
#include "runtime/small_heap_layout.h"

namespace {

constexpr size_t U = SMALLHEAP_UNIT;
constexpr size_t kBlockUnits = SMALLHEAP_UNITS - 2;  // units between head and terminator

struct OwnedHeap : SmallHeap {
    OwnedHeap() : SmallHeap{} {}
    ~OwnedHeap() { SmallHeapDestroy(this); }
};

size_t PageCount(const SmallHeap& heap) { return ArrayCount<Array>(&heap.Pages); }

const uint8_t* PageOf(const SmallHeap& heap, size_t i) { return ArrayBegin<Array>(&heap.Pages)[i].Begin; }

struct FreeBlock {
    size_t Index, Size;
    bool operator==(const FreeBlock&) const = default;
};

// The free chain of a page. A chain that does not start with the head, has a free block
// of size 0 or does not end at the terminator sets error.
std::vector<FreeBlock> FreeChain(const uint8_t* page, std::string& error)
{
    std::vector<FreeBlock> chain;
    size_t index = smallheap::kHead;
    smallheap::Element element = smallheap::Load(page, index);
    if (element.Size != 0)
        error = "the head has a size";
    while (error.empty()) {
        if (element.Distance == 0 || index + element.Distance > smallheap::kTerminator) {
            error = "the chain leaves the page after unit " + std::to_string(index);
            break;
        }
        index += element.Distance;
        element = smallheap::Load(page, index);
        if (index == smallheap::kTerminator) {
            if (element.Size != 0 || element.Distance != 0)
                error = "the terminator is not 0";
            break;
        }
        if (element.Size == 0)
            error = "a free block of size 0 at unit " + std::to_string(index);
        chain.push_back({index, element.Size});
    }
    return chain;
}

std::vector<FreeBlock> Chain(const SmallHeap& heap, size_t page = 0)
{
    std::string error;
    std::vector<FreeBlock> chain = FreeChain(PageOf(heap, page), error);
    EXPECT_EQ(error, "");
    return chain;
}

size_t IndexOf(const SmallHeap& heap, const void* block, size_t page = 0)
{
    return size_t(static_cast<const uint8_t*>(block) - PageOf(heap, page)) / U;
}

}  // namespace

TEST(SmallHeapAlloc, LargestBlockFitsAFreshPage)
{
    EXPECT_EQ(SMALLHEAP_PAGE, 4096u);
    EXPECT_EQ(SMALLHEAP_MAX_BYTES, U == 4 ? 4084u : 4072u);  // 1021 or 509 units
    OwnedHeap heap;
    void* block = SmallHeapAlloc(&heap, (SMALLHEAP_UNITS - 3) * U);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(IndexOf(heap, block), 1u);
    EXPECT_EQ(Chain(heap), (std::vector<FreeBlock>{{SMALLHEAP_UNITS - 2, 1}}));
    EXPECT_EQ(SmallHeapAlloc(&heap, (SMALLHEAP_UNITS - 3) * U + 1), nullptr);
    EXPECT_EQ(SmallHeapAlloc(&heap, 0), nullptr);
    EXPECT_EQ(SmallHeapAlloc(&heap, SIZE_MAX), nullptr);
    EXPECT_EQ(PageCount(heap), 1u);
}

TEST(SmallHeapAlloc, FirstFitInAddressOrderAndPointerAligned)
{
    OwnedHeap heap;
    void* a = SmallHeapAlloc(&heap, 1);  // one unit
    void* b = SmallHeapAlloc(&heap, U + 1);  // two units
    void* c = SmallHeapAlloc(&heap, 3 * U);
    ASSERT_TRUE(a && b && c);
    for (void* p : {a, b, c})
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % alignof(void*), 0u);
    EXPECT_EQ(IndexOf(heap, a), 1u);
    EXPECT_EQ(IndexOf(heap, b), 2u);
    EXPECT_EQ(IndexOf(heap, c), 4u);
    EXPECT_EQ(Chain(heap), (std::vector<FreeBlock>{{7, kBlockUnits - 6}}));

    SmallHeapFree(&heap, b, U + 1);
    EXPECT_EQ(Chain(heap), (std::vector<FreeBlock>{{2, 2}, {7, kBlockUnits - 6}}));
    EXPECT_EQ(SmallHeapAlloc(&heap, U), b) << "the first block large enough";
    EXPECT_EQ(Chain(heap), (std::vector<FreeBlock>{{3, 1}, {7, kBlockUnits - 6}}));
    EXPECT_EQ(IndexOf(heap, SmallHeapAlloc(&heap, U)), 3u) << "exact fit leaves the chain";
    EXPECT_EQ(Chain(heap), (std::vector<FreeBlock>{{7, kBlockUnits - 6}}));
}

TEST(SmallHeapFree, MergesWithBothNeighbours)
{
    OwnedHeap heap;
    void* blocks[5];
    for (void*& p : blocks)
        p = SmallHeapAlloc(&heap, 2 * U);
    // Two neighbouring blocks, then their predecessor: one free block of six units.
    SmallHeapFree(&heap, blocks[2], 2 * U);
    SmallHeapFree(&heap, blocks[3], 2 * U);
    EXPECT_EQ(Chain(heap), (std::vector<FreeBlock>{{5, 4}, {11, kBlockUnits - 10}}));
    SmallHeapFree(&heap, blocks[1], 2 * U);
    EXPECT_EQ(Chain(heap), (std::vector<FreeBlock>{{3, 6}, {11, kBlockUnits - 10}}));
    // The last block joins the free block before it and the rest of the page after it.
    SmallHeapFree(&heap, blocks[4], 2 * U);
    EXPECT_EQ(Chain(heap), (std::vector<FreeBlock>{{3, kBlockUnits - 2}}));
    SmallHeapFree(&heap, blocks[0], 2 * U);
    EXPECT_EQ(Chain(heap), (std::vector<FreeBlock>{{1, kBlockUnits}}));
}

TEST(SmallHeapFree, IgnoresNullAndForeignBlocks)
{
    OwnedHeap heap;
    void* a = SmallHeapAlloc(&heap, U);
    const std::vector<FreeBlock> before = Chain(heap);
    int local = 0;
    SmallHeapFree(&heap, nullptr, U);
    SmallHeapFree(&heap, &local, sizeof local);
    EXPECT_EQ(Chain(heap), before);
    EXPECT_EQ(SmallHeapFindPage(&heap, &local), nullptr);
    EXPECT_EQ(SmallHeapFindPage(&heap, a), ArrayBegin<Array>(&heap.Pages));
}

TEST(SmallHeapAlloc, AddsPagesAndSearchesTheNewestFirst)
{
    OwnedHeap heap;
    void* big = SmallHeapAlloc(&heap, (kBlockUnits - 3) * U);
    void* small = SmallHeapAlloc(&heap, 2 * U);  // leaves one free unit in page 0
    ASSERT_TRUE(big && small);
    ASSERT_EQ(PageCount(heap), 1u);
    void* next = SmallHeapAlloc(&heap, 2 * U);
    ASSERT_EQ(PageCount(heap), 2u);
    EXPECT_EQ(SmallHeapFindPage(&heap, next), ArrayBegin<Array>(&heap.Pages) + 1);
    EXPECT_EQ(IndexOf(heap, next, 1), 1u);
    SmallHeapFree(&heap, small, 2 * U);  // page 0 has room again
    void* again = SmallHeapAlloc(&heap, 2 * U);
    EXPECT_EQ(SmallHeapFindPage(&heap, again), ArrayBegin<Array>(&heap.Pages) + 1);
    EXPECT_EQ(IndexOf(heap, again, 1), 3u);
}

TEST(SmallHeapRealloc, KeepsMovesOrFails)
{
    OwnedHeap heap;
    auto* block = static_cast<uint8_t*>(SmallHeapAlloc(&heap, 3));
    memcpy(block, "ab", 3);
    EXPECT_EQ(SmallHeapRealloc(&heap, block, 3, U), block) << "the same unit count";
    auto* moved = static_cast<uint8_t*>(SmallHeapRealloc(&heap, block, U, 3 * U));
    ASSERT_NE(moved, nullptr);
    EXPECT_NE(moved, block);
    EXPECT_STREQ(reinterpret_cast<char*>(moved), "ab");
    EXPECT_EQ(SmallHeapRealloc(&heap, moved, 3 * U, SMALLHEAP_MAX_BYTES + 1), nullptr);
    EXPECT_STREQ(reinterpret_cast<char*>(moved), "ab") << "the old block stays valid";
    void* fresh = SmallHeapRealloc(&heap, nullptr, 0, U);
    EXPECT_NE(fresh, nullptr);
}

TEST(SmallHeapStrDup, CopiesTheText)
{
    OwnedHeap heap;
    const char16_t* copy = SmallHeapStrDup(&heap, u"media");
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(std::u16string(copy), u"media");
    const char16_t* empty = SmallHeapStrDup(&heap, nullptr);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty[0], u'\0');
}

// Random allocations, frees and reallocations against a shadow map of the live blocks.
// After every step: each page's free chain runs in address order with merged neighbours,
// the free and live blocks cover the page's block units exactly once, and every live block
// still holds its pattern.
TEST(SmallHeap, ModelBasedRandomOperations)
{
    struct Live {
        size_t Bytes;
        uint8_t Pattern;
    };
    std::map<uint8_t*, Live> live;
    OwnedHeap heap;
    std::mt19937 rng(7);
    uint8_t nextPattern = 1;

    auto units = [](size_t bytes) { return (bytes + U - 1) / U; };
    auto drawBytes = [&]() -> size_t {
        const unsigned r = rng() % 100;
        if (r < 80)
            return 1 + rng() % (16 * U);
        if (r < 97)
            return 1 + rng() % (128 * U);
        return 1 + rng() % SMALLHEAP_MAX_BYTES;
    };
    auto fill = [&](uint8_t* p, const Live& l) {
        for (size_t i = 0; i < l.Bytes; ++i)
            p[i] = uint8_t(l.Pattern + i);
    };
    // The first broken invariant, or "".
    auto check = [&]() -> std::string {
        std::map<const uint8_t*, std::vector<int>> owners;  // page -> owners of each unit
        for (size_t pg = 0; pg < PageCount(heap); ++pg) {
            const uint8_t* page = PageOf(heap, pg);
            std::vector<int>& owner = owners[page];
            owner.assign(SMALLHEAP_UNITS, 0);
            std::string error;
            const std::vector<FreeBlock> chain = FreeChain(page, error);
            if (!error.empty())
                return error;
            for (size_t k = 0; k < chain.size(); ++k) {
                const size_t end = chain[k].Index + chain[k].Size;
                if (end > smallheap::kTerminator)
                    return "a free block runs into the terminator";
                if (k + 1 < chain.size() && end >= chain[k + 1].Index)
                    return "free blocks overlap or touch without being merged";
                for (size_t u = chain[k].Index; u < end; ++u)
                    ++owner[u];
            }
        }
        for (const auto& [p, l] : live) {
            auto page = owners.upper_bound(p);
            if (page == owners.begin() || (--page, p >= page->first + SMALLHEAP_PAGE))
                return "a live block outside every page";
            const size_t first = size_t(p - page->first) / U;
            for (size_t u = first; u < first + units(l.Bytes); ++u)
                ++page->second[u];
            for (size_t i = 0; i < l.Bytes; ++i) {
                if (p[i] != uint8_t(l.Pattern + i))
                    return "a live block lost its contents";
            }
        }
        for (const auto& [page, owner] : owners) {
            for (size_t u = 1; u < smallheap::kTerminator; ++u) {
                if (owner[u] != 1)
                    return "unit " + std::to_string(u) + " belongs to " +
                           std::to_string(owner[u]) + " blocks";
            }
        }
        return "";
    };

    for (int step = 0; step < 6000; ++step) {
        // Allocations outweigh frees until about 150 blocks live, then the reverse.
        const unsigned op = rng() % 10;
        const bool allocate = live.size() < 150 ? op < 6 : op < 3;
        if (allocate || live.empty()) {
            const size_t bytes = drawBytes();
            auto* p = static_cast<uint8_t*>(SmallHeapAlloc(&heap, bytes));
            ASSERT_NE(p, nullptr);
            ASSERT_EQ(reinterpret_cast<uintptr_t>(p) % alignof(void*), 0u);
            ASSERT_EQ(live.count(p), 0u);
            const Live l{bytes, nextPattern++};
            fill(p, l);
            live[p] = l;
        } else {
            auto it = live.begin();
            std::advance(it, rng() % live.size());
            uint8_t* p = it->first;
            const Live old = it->second;
            live.erase(it);
            if (op % 3 != 0) {
                SmallHeapFree(&heap, p, old.Bytes);
            } else {
                const size_t bytes = drawBytes();
                auto* q = static_cast<uint8_t*>(SmallHeapRealloc(&heap, p, old.Bytes, bytes));
                ASSERT_NE(q, nullptr);
                if (units(bytes) == units(old.Bytes)) {
                    ASSERT_EQ(q, p);
                }
                const size_t common = bytes < old.Bytes ? bytes : old.Bytes;
                for (size_t i = 0; i < common; ++i)
                    ASSERT_EQ(q[i], uint8_t(old.Pattern + i)) << "step " << step;
                const Live l{bytes, nextPattern++};
                fill(q, l);
                live[q] = l;
            }
        }
        const std::string broken = check();
        ASSERT_EQ(broken, "") << "step " << step;
    }
}

namespace {

// Where first fit puts a block: the newest page with a free block large enough, at its first
// such block; null when a new page is needed.
const uint8_t* ExpectedPlace(const SmallHeap& heap, size_t units)
{
    for (size_t pg = PageCount(heap); pg-- > 0;) {
        std::string error;
        for (const FreeBlock& block : FreeChain(PageOf(heap, pg), error))
            if (block.Size >= units)
                return PageOf(heap, pg) + block.Index * U;
    }
    return nullptr;
}

}  // namespace

// Pages and runs of pages known to be full are passed by, and a free gives its page back to the
// search: every block still lands where first fit over all pages puts it, no page is added while
// one has room, and every block is found on its page when freed. The larger case spans several
// runs of pages, so that a run's bound is lowered and raised again.
class SmallHeapFirstFit : public ::testing::TestWithParam<size_t> {};

TEST_P(SmallHeapFirstFit, PlacesEveryBlockWhereFirstFitOverAllPagesWould)
{
    // The large case holds about as many pages on 32-bit builds as on 64-bit ones (a page holds
    // twice the units there).
    const size_t target = GetParam() ? GetParam() : 12 * SMALLHEAP_UNITS;
    OwnedHeap heap;
    std::mt19937 rng(11);
    std::vector<std::pair<void*, size_t>> live;
    size_t mostPages = 0;
    const int steps = target > 1000 ? int(target) * 7 / 2 : 6000;
    for (int step = 0; step < steps; ++step) {
        const bool grow = live.size() < target ? rng() % 3 != 0 : rng() % 3 == 0;
        if (grow || live.empty()) {
            const size_t bytes = rng() % 8 == 0 ? 1 + rng() % (200 * U) : 1 + rng() % (12 * U);
            const uint8_t* expected = ExpectedPlace(heap, (bytes + U - 1) / U);
            const size_t pages = PageCount(heap);
            void* block = SmallHeapAlloc(&heap, bytes);
            ASSERT_NE(block, nullptr);
            if (expected)
                ASSERT_EQ(block, expected) << "step " << step;
            else
                ASSERT_EQ(PageCount(heap), pages + 1) << "step " << step;
            live.emplace_back(block, bytes);
            mostPages = std::max(mostPages, PageCount(heap));
        } else {
            const size_t i = rng() % live.size();
            const Array* page = SmallHeapFindPage(&heap, live[i].first);
            ASSERT_NE(page, nullptr);
            ASSERT_GE(static_cast<uint8_t*>(live[i].first), page->Begin);
            ASSERT_LT(static_cast<uint8_t*>(live[i].first), page->Begin + SMALLHEAP_PAGE);
            SmallHeapFree(&heap, live[i].first, live[i].second);
            live[i] = live.back();
            live.pop_back();
        }
    }
    if (GetParam() == 0) {
        EXPECT_GT(mostPages, 3 * SMALLHEAP_GROUP);
    }
    for (const auto& [block, bytes] : live)
        SmallHeapFree(&heap, block, bytes);
    // Every page is whole again: one free block from the first unit to the terminator.
    for (size_t pg = 0; pg < PageCount(heap); ++pg) {
        std::string error;
        const std::vector<FreeBlock> chain = FreeChain(PageOf(heap, pg), error);
        ASSERT_EQ(chain.size(), 1u) << "page " << pg;
        EXPECT_EQ(chain[0].Size, smallheap::kTerminator - 1) << "page " << pg;
    }
}

INSTANTIATE_TEST_SUITE_P(LiveBlocks, SmallHeapFirstFit, ::testing::Values(size_t(300), size_t(0)));

// Addresses that no page holds, just below and above each page and between them, find no page.
TEST(SmallHeapFindPage, AnswersOnlyForAddressesInsideAPage)
{
    OwnedHeap heap;
    for (int i = 0; i < 3 * int(SMALLHEAP_GROUP); ++i)
        ASSERT_NE(SmallHeapAlloc(&heap, SMALLHEAP_MAX_BYTES), nullptr);
    ASSERT_EQ(PageCount(heap), 3 * SMALLHEAP_GROUP);
    for (size_t pg = 0; pg < PageCount(heap); ++pg) {
        const uint8_t* page = PageOf(heap, pg);
        EXPECT_EQ(SmallHeapFindPage(&heap, page)->Begin, page);
        EXPECT_EQ(SmallHeapFindPage(&heap, page + SMALLHEAP_PAGE - 1)->Begin, page);
        const uintptr_t begin = reinterpret_cast<uintptr_t>(page);
        for (const uintptr_t outside : {begin - 1, begin + SMALLHEAP_PAGE}) {
            const Array* found = SmallHeapFindPage(&heap, reinterpret_cast<const void*>(outside));
            if (found) {  // the neighbouring allocation may be another page
                const uintptr_t other = reinterpret_cast<uintptr_t>(found->Begin);
                EXPECT_TRUE(outside >= other && outside - other < SMALLHEAP_PAGE);
            }
        }
    }
    EXPECT_EQ(SmallHeapFindPage(&heap, nullptr), nullptr);
}
