// MP43's creation when its tables cannot be had: whichever allocation fails (the maximum
// tables or any level of any of the fourteen code tables), the creation answers
// ERR_OUTOFMEMORY and keeps nothing, so the class gives no node. Heap allocations of this
// binary pass the wrapper of tests/alloc_counter.h, which can make them fail.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "framework/node.h"
#include "runtime/errors.h"
#include "tests/alloc_counter.h"
#include "video/mpeg4/msmpeg4.h"

namespace {

// The class's own hook of the given kind.
uintptr_t MsHook(int kind) {
    for (const NodeMeta* m = Msmpeg4ClassTable; (m->Key & 0xFF) != META_END; ++m)
        if (int(m->Key & 0xFF) == kind)
            return m->Data;
    return 0;
}

bool MsKeepsNothing(const Msmpeg4Node& s) {
    bool none = s.MaxTables == nullptr && !s.MbInter.Entries && !s.MbIntra.Entries;
    for (const VlcTable& t : s.Rl)
        none &= !t.Entries;
    for (const VlcTable& t : s.Mv)
        none &= !t.Entries;
    for (const VlcTable& t : s.Dc)
        none &= !t.Entries;
    return none;
}

TEST(Msmpeg4TableAllocation, EveryFailedAllocationAnswersOutOfMemoryAndKeepsNothing) {
    const auto create = reinterpret_cast<NodeHookFn>(MsHook(META_CREATE));
    const auto destroy = reinterpret_cast<NodeDeleteFn>(MsHook(META_DELETE));
    ASSERT_NE(create, nullptr);
    ASSERT_NE(destroy, nullptr);
    // The node's memory comes from operator new, which the failures leave alone.
    auto storage = std::make_unique<Msmpeg4Node>();
    Msmpeg4Node* s = storage.get();
    Node* node = &s->Base.Codec.Base;

    memset(s, 0, sizeof(*s));
    alloctest::StartCounting();
    ASSERT_EQ(create(node), 0);
    const int total = alloctest::StopCounting();
    destroy(node);
    EXPECT_TRUE(MsKeepsNothing(*s)) << "the delete frees every table";
    // One block for the maximum tables and at least one for each code table.
    ASSERT_GE(total, 15);

    for (int allowed = 0; allowed < total; ++allowed) {
        SCOPED_TRACE(allowed);
        memset(s, 0, sizeof(*s));
        alloctest::FailAfter(allowed);
        const int result = create(node);
        alloctest::FailAllocations(false);
        EXPECT_EQ(result, ERR_OUTOFMEMORY);
        EXPECT_TRUE(MsKeepsNothing(*s));
    }
}

}  // namespace
