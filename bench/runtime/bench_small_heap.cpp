// SmallHeap against malloc/free for the small, short-lived blocks of the node framework.
// A report only: nothing here asserts on time.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <random>
#include <vector>

#include "runtime/small_heap.h"

namespace {

struct SmallHeapPool {
    SmallHeapPool() : Heap{} {}
    ~SmallHeapPool() { SmallHeapDestroy(&Heap); }
    void* Alloc(size_t bytes) { return SmallHeapAlloc(&Heap, bytes); }
    void Free(void* block, size_t bytes) { SmallHeapFree(&Heap, block, bytes); }
    SmallHeap Heap;
};

struct MallocPool {
    void* Alloc(size_t bytes) { return malloc(bytes); }
    void Free(void* block, size_t) { free(block); }
};

// One block allocated and freed again: the best case of both.
template <class Pool> void AllocFree(benchmark::State& state)
{
    Pool pool;
    const size_t bytes = size_t(state.range(0));
    for (auto _ : state) {
        void* block = pool.Alloc(bytes);
        benchmark::DoNotOptimize(block);
        pool.Free(block, bytes);
    }
    state.SetItemsProcessed(state.iterations());
}

// A working set of live blocks of 8 to 96 bytes; each step frees a random one and
// allocates a new one in its place, so the free chains fragment as they do in use.
template <class Pool> void Churn(benchmark::State& state)
{
    Pool pool;
    const size_t live = size_t(state.range(0));
    std::mt19937 rng(1);
    std::vector<std::pair<void*, size_t>> blocks(live);
    for (auto& [block, bytes] : blocks) {
        bytes = 8 + rng() % 89;
        block = pool.Alloc(bytes);
    }
    std::vector<uint32_t> picks(4096);
    for (uint32_t& p : picks)
        p = rng();
    size_t step = 0;
    for (auto _ : state) {
        const uint32_t r = picks[step++ % picks.size()];
        auto& [block, bytes] = blocks[r % live];
        pool.Free(block, bytes);
        bytes = 8 + (r >> 16) % 89;
        block = pool.Alloc(bytes);
        benchmark::DoNotOptimize(block);
    }
    for (auto& [block, bytes] : blocks)
        pool.Free(block, bytes);
    state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK(AllocFree<SmallHeapPool>)->Arg(16)->Arg(64);
BENCHMARK(AllocFree<MallocPool>)->Arg(16)->Arg(64);
BENCHMARK(Churn<SmallHeapPool>)->Arg(64)->Arg(1024)->Arg(8192);
BENCHMARK(Churn<MallocPool>)->Arg(64)->Arg(1024)->Arg(8192);
