// Loading the built-in skin (resource SKIN.VSK, both passes and its bitmaps) into the program's
// own context without a screen, on the desktop profile (96 dpi) and on the Axim X50v (192 dpi,
// where each bitmap comes from its double-size copy). One iteration loads the skin onto the
// desktop and clears it again.
// Besides the time, the heap: this program counts every block the C library's allocator hands
// out (the C++ allocator comes through it too), so each run reports the most bytes in use at
// once during a load above what was in use before it (peak_heap), the bytes the loaded skin
// keeps until it is cleared (kept_heap) and the blocks allocated per load (allocs).
// Aim: well under the tenth of a second a user notices at start-up, and a heap a Pocket PC's
// 32 MB of program memory hardly notices.
// Measured (x86-64, load average 2 to 7, three runs): at 96 dpi 1.2-1.3 ms, a peak of 105 KiB above
// the heap before the load, 42 KiB kept, 2,024 blocks; at 192 dpi 1.5 ms, 128 KiB, 79 KiB,
// 2,260 blocks (the skin's pictures are four times the pixels, and the loader builds the plain
// copies that the double-size ones replace as well).
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <stdlib.h>

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>

#include "app/context_startup.h"
#include "framework/node_lifecycle.h"
#include "host/device/device_profile.h"
#include "host/window/display.h"
#include "nuvoui/desktop.h"

// The heap's counters: bytes in use (as the allocator sizes the blocks), their high-water mark
// and the blocks handed out.
std::atomic<int64_t> gHeapInUse{0};
std::atomic<int64_t> gHeapPeak{0};
std::atomic<int64_t> gHeapBlocks{0};

namespace {

void HeapTook(void* block) {
    if (!block)
        return;
    gHeapBlocks.fetch_add(1, std::memory_order_relaxed);
    const int64_t now = gHeapInUse.fetch_add(int64_t(malloc_usable_size(block)),
                                             std::memory_order_relaxed) +
                        int64_t(malloc_usable_size(block));
    int64_t peak = gHeapPeak.load(std::memory_order_relaxed);
    while (now > peak && !gHeapPeak.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
    }
}

void HeapGave(void* block) {
    if (block)
        gHeapInUse.fetch_sub(int64_t(malloc_usable_size(block)), std::memory_order_relaxed);
}

}  // namespace

// The allocator's entry points, counted on the way to the C library's own.
extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* block, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
void __libc_free(void* block);

void* malloc(size_t size) {
    void* block = __libc_malloc(size);
    HeapTook(block);
    return block;
}
void* calloc(size_t count, size_t size) {
    void* block = __libc_calloc(count, size);
    HeapTook(block);
    return block;
}
void* realloc(void* block, size_t size) {
    const int64_t had = block ? int64_t(malloc_usable_size(block)) : 0;
    void* moved = __libc_realloc(block, size);
    if (moved || size == 0) {
        gHeapInUse.fetch_sub(had, std::memory_order_relaxed);
        HeapTook(moved);
    }
    return moved;
}
void free(void* block) {
    HeapGave(block);
    __libc_free(block);
}
void* memalign(size_t alignment, size_t size) {
    void* block = __libc_memalign(alignment, size);
    HeapTook(block);
    return block;
}
void* aligned_alloc(size_t alignment, size_t size) { return memalign(alignment, size); }
int posix_memalign(void** out, size_t alignment, size_t size) {
    if (alignment < sizeof(void*) || (alignment & (alignment - 1)))
        return EINVAL;
    void* block = memalign(alignment, size);
    if (!block && size)
        return ENOMEM;
    *out = block;
    return 0;
}
}

namespace {

void BM_BuiltinSkinLoad(benchmark::State& state, const char* profileName) {
    const char* tmp = getenv("TMPDIR");
    std::string home = std::string(tmp && *tmp ? tmp : "/tmp") + "/nuvo_skin_bench_XXXXXX";
    if (!mkdtemp(home.data()))
        abort();
    setenv("XDG_CONFIG_HOME", home.c_str(), 1);
    host::DeviceProfile profile;
    if (!host::DeviceProfileBuiltIn(profileName, &profile))
        abort();
    host::DeviceProfileSetForTest(&profile);
    host::DisplayModelReset();
    Context* ctx = ContextCreate(nullptr);
    const WChar name[] = u"NuvoPlayer";
    NodeSet(ContextNode(ctx), PLAT_PROJNAME, name, sizeof(name));
    if (!ctx || ContextInit(ctx, nullptr) != 0)
        abort();
    Node* desktop = ContextFindNode(ctx, CLASS_DESK);
    if (!desktop)
        abort();
    int64_t peak = 0, kept = 0, blocks = 0;
    for (auto _ : state) {
        const int64_t before = gHeapInUse.load();
        const int64_t blocksBefore = gHeapBlocks.load();
        gHeapPeak.store(before);
        if (DesktopLoadSkin(desktop) != 1)
            abort();
        kept = std::max(kept, gHeapInUse.load() - before);
        peak = std::max(peak, gHeapPeak.load() - before);
        blocks = gHeapBlocks.load() - blocksBefore;
        DesktopClear(desktop);
    }
    state.counters["peak_heap"] = benchmark::Counter(double(peak), benchmark::Counter::kDefaults,
                                                     benchmark::Counter::kIs1024);
    state.counters["kept_heap"] = benchmark::Counter(double(kept), benchmark::Counter::kDefaults,
                                                     benchmark::Counter::kIs1024);
    state.counters["allocs"] = double(blocks);
    ContextDestroy(ctx);
    host::DeviceProfileSetForTest(nullptr);
    host::DisplayModelReset();
    std::error_code ignored;
    std::filesystem::remove_all(home, ignored);
}

BENCHMARK_CAPTURE(BM_BuiltinSkinLoad, desktop_96dpi, "desktop")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_BuiltinSkinLoad, axim_x50v_192dpi, "axim-x50v")->Unit(benchmark::kMillisecond);

}  // namespace
