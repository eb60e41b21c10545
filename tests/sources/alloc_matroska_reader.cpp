// Steady packet reading of the Matroska reader allocates nothing: once the parser's frame pool
// and the reader's blocks are warm, reading frames and handing their slices back passes no
// heap allocation. This binary wraps malloc, calloc and realloc and replaces the global
// operator new (see CMakeLists.txt), so every heap allocation of the process is counted.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <vector>

#include "framework/node_lifecycle.h"
#include "platform/stream.h"
#include "sources/matroska_reader.h"
#include "tests/sources/ebml_writer.h"
#include "tests/sources/reader_dump.h"

extern "C" {
// The linker's wrap option sends calls of malloc to __wrap_malloc and resolves __real_malloc to
// the C library's own function; the other three pairs work alike.
void* __real_malloc(size_t size);
void* __real_calloc(size_t count, size_t size);
void* __real_realloc(void* block, size_t size);
void __real_free(void* block);
}

namespace {

// Off except inside a measured window, so building the file and the test framework's own work are
// not counted. Relaxed order is enough, since the counter publishes no other data.
std::atomic<bool> g_matrCounting{false};
std::atomic<int> g_matrAllocations{0};

void MatrCount() {
    if (g_matrCounting.load(std::memory_order_relaxed))
        g_matrAllocations.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace

extern "C" {
void* __wrap_malloc(size_t size) {
    MatrCount();
    return __real_malloc(size);
}
void* __wrap_calloc(size_t count, size_t size) {
    MatrCount();
    return __real_calloc(count, size);
}
void* __wrap_realloc(void* block, size_t size) {
    MatrCount();
    return __real_realloc(block, size);
}
void __wrap_free(void* block) { __real_free(block); }
}

void* operator new(size_t size) {
    MatrCount();
    // Calls __real_malloc directly, because going through malloc would count one new twice. A size
    // of 0 becomes 1, since malloc(0) may return null while new must return a block or throw.
    if (void* block = __real_malloc(size ? size : 1))
        return block;
    throw std::bad_alloc();
}
// Forwards to the single-object form, which does the counting, so an array is counted once as
// well.
void* operator new[](size_t size) { return operator new(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept {
    MatrCount();
    return __real_malloc(size ? size : 1);
}
void* operator new[](size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
// Each delete form must end in __real_free, to match blocks that came from __real_malloc. Releases
// are not counted.
void operator delete(void* block) noexcept { __real_free(block); }
void operator delete[](void* block) noexcept { __real_free(block); }
void operator delete(void* block, size_t) noexcept { __real_free(block); }
void operator delete[](void* block, size_t) noexcept { __real_free(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { __real_free(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { __real_free(block); }

namespace mkvtest {
namespace {

// Two tracks, 100 one-second clusters of a video frame and five audio frames.
Bytes MatrAllocFile() {
    // A scale of 1000000 ns makes one tick a millisecond, so the cluster time s * 1000 below is s
    // seconds.
    Bytes body = Cat({Master(ID_INFO, {UInt(ID_TIMECODE_SCALE, 1000000)}),
                      Master(ID_TRACKS, {TrackEntry(1, 1, "V_MJPEG"), TrackEntry(2, 2, "A_VORBIS")})});
    for (uint64_t s = 0; s < 100; ++s) {
        Bytes cluster = UInt(ID_TIMECODE, s * 1000);
        Append(&cluster, SimpleBlock(1, 0, Filled(3000, uint8_t(s))));
        // Block times are relative to the cluster: audio falls at 0, 200, 400, 600 and 800 ms.
        // With the video frame that makes 6 frames a cluster and 600 in the file.
        for (int16_t a = 0; a < 5; ++a)
            Append(&cluster, SimpleBlock(2, int16_t(a * 200), Filled(400, uint8_t(a)), true));
        Append(&body, Element(ID_CLUSTER, cluster));
    }
    return Cat({EbmlHeader(), Element(ID_SEGMENT, body)});
}

// Guards the next test: if the hooks were not linked in, its count of 0 would pass without proving
// anything.
TEST(MatroskaReaderAllocations, TheCounterSeesTheHeap) {
    g_matrAllocations = 0;
    g_matrCounting = true;
    std::vector<int> grown(1000);
    g_matrCounting = false;
    EXPECT_GE(g_matrAllocations.load(), 1);
}

TEST(MatroskaReaderAllocations, SteadyPacketReadingAllocatesNothing) {
    DumpContext();
    const Bytes file = MatrAllocFile();
    Node* input = NodeCreate(CLASS_MEMS);
    ASSERT_NE(input, nullptr);
    NodeSet(input, STREAM_ATTACH, file.data(), file.size());
    Node* node = NodeCreate(CLASS_MATR);
    ASSERT_NE(node, nullptr);
    const int32_t blocks = 64;
    NodeSet(node, READER_BLOCKLIMIT, &blocks, sizeof(blocks));
    ASSERT_EQ(NodeSet(node, READER_INPUT, &input, sizeof(input)), 0);
    ReaderNode* reader = AsReader(node);
    const auto readOne = [&] {
        ReaderPacket packet{nullptr, TIME_UNKNOWN, TIME_UNKNOWN, nullptr, nullptr, 1};
        const int result = reader->ReadPacket(reader, ReaderMain(reader), &packet);
        // The slice goes back after each read, so the blocks behind it can be used again instead
        // of piling up towards the limit of 64.
        ReaderRefsRelease(&reader->Buffer, packet.Data);
        return result;
    };
    // Warm-up over the first ten clusters' worth of frames, before counting starts. Together with
    // the 400 counted reads it takes 460 of the 600 frames, so the end of the file is not reached.
    for (int i = 0; i < 60; ++i)
        ASSERT_EQ(readOne(), 0) << i;
    g_matrAllocations = 0;
    g_matrCounting = true;
    int read = 0;
    // Only counts successes here; the checks wait until counting is off, as a failing assertion
    // builds a message on the heap.
    while (read < 400 && readOne() == 0)
        ++read;
    g_matrCounting = false;
    EXPECT_EQ(read, 400);
    EXPECT_EQ(g_matrAllocations.load(), 0);
    Node* none = nullptr;
    // Detaches the input first, so the reader no longer refers to it when the two nodes are
    // deleted.
    NodeSet(node, READER_INPUT, &none, sizeof(none));
    NodeDelete(node);
    NodeDelete(input);
}

}  // namespace
}  // namespace mkvtest
