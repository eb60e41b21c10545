// The wrapper's input buffers: the interface answers, the pool and the size rules.
#include <gtest/gtest.h>

#include "audio/dmo/dmo_media_buffer.h"
#include "tests/audio/dmo/dmo_test_heap.h"

using namespace host;

namespace {

// Plays both the wrapper, which asks for buffers with DmoMediaBufferGet, and the codec, which uses
// them through the interface's function table. A request takes the front idle buffer of the pool
// or allocates one, and the last Release puts it back at the front, emptied. The tests share this
// allocator and its budget, dmoHeapBlocksLeft, which some lower to make allocations fail. Buffers
// must be released before the pool object leaves scope.
CodeAllocator dmoBufferHeap = DmoTestHeap();

// Frees the idle buffers when a test ends. A buffer somebody still holds is not on the list and
// would leak, and its later Release would write to a Head that is gone; hence the closing Release
// calls in the tests.
struct DmoBufferPool {
    DmoMediaBuffer* Head = nullptr;
    ~DmoBufferPool()
    {
        // Lifts the limit a test may have set, so that the next test does not start with an
        // exhausted heap.
        dmoHeapBlocksLeft = -1;
        DmoMediaBufferFreePool(&Head);
    }
};

IMediaBuffer* DmoAsInterface(DmoMediaBuffer* buffer) { return &buffer->Interface; }

TEST(DmoMediaBuffer, QueryInterfaceAnswersBothIdsAndRefusesOthers)
{
    DmoBufferPool pool;
    DmoMediaBuffer* buffer = DmoMediaBufferGet(16, &pool.Head, &dmoBufferHeap);
    ASSERT_NE(buffer, nullptr);
    IMediaBuffer* self = DmoAsInterface(buffer);
    for (const IID* iid : {&IID_IMediaBuffer, &IID_IUnknown}) {
        void* out = nullptr;
        EXPECT_EQ(self->lpVtbl->QueryInterface(self, iid, &out), S_OK);
        EXPECT_EQ(out, self);
        // A successful query adds a reference: the count goes from 1 to 2, and this Release brings
        // it back to 1.
        EXPECT_EQ(self->lpVtbl->Release(self), 1u);
    }
    // A recognisable non-null value, to show that a refused query leaves the caller's pointer
    // alone.
    void* untouched = &pool;
    EXPECT_EQ(self->lpVtbl->QueryInterface(self, &IID_IMediaObject, &untouched), -1);
    EXPECT_EQ(untouched, &pool);
    EXPECT_EQ(buffer->RefCount, 1u);
    // AddRef answers 0 and not the new count, so the count of 2 shows up only through the Release
    // calls after it, which answer 1 and then 0.
    EXPECT_EQ(self->lpVtbl->AddRef(self), 0u);
    EXPECT_EQ(self->lpVtbl->Release(self), 1u);
    EXPECT_EQ(self->lpVtbl->Release(self), 0u);
}

TEST(DmoMediaBuffer, LengthStaysWithinCapacity)
{
    DmoBufferPool pool;
    DmoMediaBuffer* buffer = DmoMediaBufferGet(100, &pool.Head, &dmoBufferHeap);
    ASSERT_NE(buffer, nullptr);
    IMediaBuffer* self = DmoAsInterface(buffer);
    DWORD capacity = 0;
    EXPECT_EQ(self->lpVtbl->GetMaxLength(self, &capacity), S_OK);
    EXPECT_EQ(capacity, 100u);
    // The limit is inclusive: 101 is refused for a capacity of 100, and 100 is accepted.
    EXPECT_EQ(self->lpVtbl->SetLength(self, 101), -1);
    EXPECT_EQ(self->lpVtbl->SetLength(self, 100), S_OK);
    uint8_t* data = nullptr;
    DWORD length = 0;
    EXPECT_EQ(self->lpVtbl->GetBufferAndLength(self, &data, &length), S_OK);
    EXPECT_EQ(data, buffer->Data);
    EXPECT_EQ(length, 100u);
    // Both results are optional; a codec may ask for just one of them or for neither.
    EXPECT_EQ(self->lpVtbl->GetBufferAndLength(self, nullptr, nullptr), S_OK);
    self->lpVtbl->Release(self);
}

TEST(DmoMediaBuffer, LastReleaseReturnsItToTheFrontOfItsPoolEmpty)
{
    DmoBufferPool pool;
    DmoMediaBuffer* first = DmoMediaBufferGet(64, &pool.Head, &dmoBufferHeap);
    DmoMediaBuffer* second = DmoMediaBufferGet(32, &pool.Head, &dmoBufferHeap);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    // Buffers in use are not on the list, so the second request found nothing idle and allocated.
    EXPECT_EQ(pool.Head, nullptr);
    DmoAsInterface(first)->lpVtbl->SetLength(DmoAsInterface(first), 10);
    DmoAsInterface(first)->lpVtbl->AddRef(DmoAsInterface(first));  // a codec keeps it
    DmoAsInterface(first)->lpVtbl->Release(DmoAsInterface(first));
    // One of two references is gone, so the buffer is still in use and must not be handed to
    // anyone else.
    EXPECT_EQ(pool.Head, nullptr);
    DmoAsInterface(second)->lpVtbl->Release(DmoAsInterface(second));
    DmoAsInterface(first)->lpVtbl->Release(DmoAsInterface(first));
    // The second buffer was released before the first, and returns go to the front, so the list
    // reads first, then second.
    ASSERT_EQ(pool.Head, first);
    EXPECT_EQ(first->Next, second);
    // The length of 10 set above is cleared, so the next user does not start with stale bytes
    // counted as data.
    EXPECT_EQ(first->Length, 0u);

    // The idle buffers are handed out again, front first, enlarged when too small.
    DmoMediaBuffer* again = DmoMediaBufferGet(200, &pool.Head, &dmoBufferHeap);
    EXPECT_EQ(again, first);
    EXPECT_EQ(again->Capacity, 200u);
    EXPECT_EQ(again->RefCount, 1u);
    EXPECT_EQ(pool.Head, second);
    DmoMediaBuffer* smaller = DmoMediaBufferGet(8, &pool.Head, &dmoBufferHeap);
    EXPECT_EQ(smaller, second);
    // A request for 8 bytes leaves the capacity at 32: an idle buffer grows when needed but does
    // not shrink.
    EXPECT_EQ(smaller->Capacity, 32u);
    DmoAsInterface(again)->lpVtbl->Release(DmoAsInterface(again));
    DmoAsInterface(smaller)->lpVtbl->Release(DmoAsInterface(smaller));
}

TEST(DmoMediaBuffer, SizesOutsideTheLimitsGetNoBufferAndLeaveThePool)
{
    DmoBufferPool pool;
    DmoMediaBuffer* idle = DmoMediaBufferGet(16, &pool.Head, &dmoBufferHeap);
    ASSERT_NE(idle, nullptr);
    DmoAsInterface(idle)->lpVtbl->Release(DmoAsInterface(idle));
    // An idle buffer that cannot be enlarged stays idle; the caller skips its packet.
    for (size_t size : {size_t{0}, DMO_BUFFER_MAX + 1}) {
        // Zero is refused even though the idle 16-byte buffer could serve it, so the size is
        // judged before the pool is touched.
        EXPECT_EQ(DmoMediaBufferGet(size, &pool.Head, &dmoBufferHeap), nullptr) << size;
        EXPECT_EQ(pool.Head, idle);
        EXPECT_EQ(idle->Next, nullptr);
    }
}

TEST(DmoMediaBuffer, AnIdleBufferThatCannotGrowStaysIdle)
{
    DmoBufferPool pool;
    DmoMediaBuffer* idle = DmoMediaBufferGet(16, &pool.Head, &dmoBufferHeap);
    ASSERT_NE(idle, nullptr);
    DmoAsInterface(idle)->lpVtbl->Release(DmoAsInterface(idle));
    // No further allocation succeeds, so growing from 16 to 64 bytes must fail.
    dmoHeapBlocksLeft = 0;
    EXPECT_EQ(DmoMediaBufferGet(64, &pool.Head, &dmoBufferHeap), nullptr);
    EXPECT_EQ(pool.Head, idle);
    EXPECT_EQ(idle->Capacity, 16u);
    EXPECT_EQ(idle->RefCount, 0u);
    // Small enough, it is handed out without the heap.
    EXPECT_EQ(DmoMediaBufferGet(16, &pool.Head, &dmoBufferHeap), idle);
    DmoAsInterface(idle)->lpVtbl->Release(DmoAsInterface(idle));
}

TEST(DmoMediaBuffer, NewBufferWithoutMemoryIsNone)
{
    // The object itself, then its data cannot be had; neither leaves anything behind.
    for (int blocks : {0, 1}) {
        DmoBufferPool pool;
        // Set after the pool object is made, whose destructor lifts the limit again at the end of
        // each round.
        dmoHeapBlocksLeft = blocks;
        EXPECT_EQ(DmoMediaBufferGet(16, &pool.Head, &dmoBufferHeap), nullptr) << blocks;
        EXPECT_EQ(pool.Head, nullptr);
    }
}

TEST(DmoMediaBuffer, WithoutAPoolTheLastReleaseFreesIt)
{
    // With no pool to return to, the buffer belongs to its references alone and must not be
    // touched after the last Release.
    DmoMediaBuffer* buffer = DmoMediaBufferGet(16, nullptr, &dmoBufferHeap);
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(buffer->Pool, nullptr);
    EXPECT_EQ(DmoAsInterface(buffer)->lpVtbl->Release(DmoAsInterface(buffer)), 0u);  // ASan sees a leak otherwise
}

}  // namespace
