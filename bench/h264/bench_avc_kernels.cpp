// Nanoseconds per bin of the H.264 CABAC engine (decisions on skewed contexts, bypass runs)
// over a stream made by the tests' encoder, and per edge of each deblocking edge filter on
// edges that pass their thresholds.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "h264/avc_cabac.h"
#include "h264/avc_deblock_kernels.h"
#include "tests/h264/avc_cabac_encoder.h"

namespace {

// Two groups of benchmarks that share no data. The CABAC group encodes a pseudo-random bin
// sequence, notes which context each bin used, and then times decoding the sequence in the same
// order. The edge group prepares pixel buffers with a small step at row 8 and column 8 and hands
// them in turn to a filter passed in as a function pointer. Input is built before the timed loops
// from constant seeds, so every run sees the same data.
constexpr int kCabacBenchBins = 1 << 16;
constexpr int kCabacBenchContexts = 32;

// What a decoder needs to replay the bins. A CABAC stream does not say which context a bin belongs
// to, so Contexts carries that beside the bytes.
struct CabacBenchStream {
    std::vector<uint8_t> Bytes;
    std::vector<uint8_t> Contexts;   // per bin, its context (bypass bins: kCabacBenchContexts)
    uint8_t States[AVC_CABAC_CONTEXTS];
};

// Bins like a residual's: mostly decisions whose contexts lean 90/10, a bypass run now and then.
CabacBenchStream CabacBenchMake(int bypassPercent) {
    CabacBenchStream s;
    AvcCabacInitStates(s.States, 0, 0, 26);
    // The encoder adapts its own copies of the contexts; s.States keeps the starting values, which
    // the decoder must begin from to stay in step.
    std::vector<AvcCabacTestContext> contexts;
    for (int i = 0; i < AVC_CABAC_CONTEXTS; ++i)
        contexts.push_back(AvcCabacContextOf(s.States[i]));
    std::mt19937 rng(7);
    AvcCabacTestEncoder e;
    for (int i = 0; i < kCabacBenchBins; ++i) {
        // With 0 percent this is never true and the stream is all decisions; with 20 about one bin
        // in five is a bypass.
        if (int(rng() % 100) < bypassPercent) {
            s.Contexts.push_back(kCabacBenchContexts);
            e.Bypass(int(rng() & 1));
        } else {
            const int ctx = int(rng() % kCabacBenchContexts);
            s.Contexts.push_back(uint8_t(ctx));
            e.Decision(&contexts[size_t(ctx)], rng() % 10 == 0 ? 1 : 0);
        }
    }
    // The terminating bin finishes the arithmetic code so that the last bins can be read back; it
    // has no entry in Contexts and is not counted.
    e.Terminate(1);
    s.Bytes = e.Out.Bytes;
    return s;
}

void BM_CabacBins(benchmark::State& state) {
    const CabacBenchStream s = CabacBenchMake(int(state.range(0)));
    int sum = 0;
    for (auto _ : state) {
        // Decoding a decision updates its state in place, so each pass needs a fresh copy; with
        // states left over from the pass before, the decoder would read other bins than were
        // encoded.
        uint8_t states[AVC_CABAC_CONTEXTS];
        std::copy(s.States, s.States + AVC_CABAC_CONTEXTS, states);
        AvcCabac c;
        AvcCabacStart(&c, s.Bytes.data(), 0, uint32_t(s.Bytes.size()));
        for (uint8_t ctx : s.Contexts)
            sum += ctx == kCabacBenchContexts ? AvcCabacBypass(&c) : AvcCabacDecision(&c, &states[ctx]);
    }
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(int64_t(state.iterations()) * kCabacBenchBins);
}
BENCHMARK(BM_CabacBins)->Arg(0)->Arg(20);

constexpr int kEdgeBenchBuffers = 64;
constexpr int kEdgeBenchRows = 32;
// Row 8, column 8 is where both steps meet, so one pointer serves edges in either direction, with
// 8 pixels in front of the edge.
constexpr int kEdgeBenchOrigin = 8 * AVC_DEBLOCK_STRIDE + 8;

// Smooth blocks with a small step at the edges: most lines are filtered.
std::vector<std::vector<uint8_t>> EdgeBenchBuffers() {
    std::vector<std::vector<uint8_t>> buffers;
    std::mt19937 rng(11);
    for (int b = 0; b < kEdgeBenchBuffers; ++b) {
        std::vector<uint8_t> buf(kEdgeBenchRows * AVC_DEBLOCK_STRIDE);
        // The base is 60 to 179 and the additions reach at most 6 + 4 + 2 = 12, so the largest
        // pixel is 191 and fits uint8_t. Neighbours on one side differ by at most 2, below beta 9,
        // and across an edge by at most 6 + 2 = 8, below alpha 32.
        const int base = 60 + int(rng() % 120);
        for (int y = 0; y < kEdgeBenchRows; ++y)
            for (int x = 0; x < AVC_DEBLOCK_STRIDE; ++x)
                buf[size_t(y * AVC_DEBLOCK_STRIDE + x)] = uint8_t(base + (x >= 8 ? 6 : 0) + (y >= 8 ? 4 : 0) + int(rng() % 3));
        buffers.push_back(buf);
    }
    return buffers;
}

// indexA/indexB 32: alpha 32, beta 9.
constexpr int kEdgeBenchIndex = 32 + 12;

void BM_NormalEdge(benchmark::State& state, AvcEdgeFilterFn filter) {
    std::vector<std::vector<uint8_t>> buffers = EdgeBenchBuffers();
    const uint8_t* entry = AvcDeblockAlphaTc0[kEdgeBenchIndex];
    // The multiplication copies the entry's byte into all four bytes of the word, so the four
    // segments of the edge get the same value.
    const uint32_t word = uint32_t(entry[0]) * 0x01010101u;
    size_t i = 0;
    for (auto _ : state) {
        std::vector<uint8_t>& buf = buffers[i++ % buffers.size()];
        filter(buf.data() + kEdgeBenchOrigin, word, entry[3], AvcDeblockBeta[kEdgeBenchIndex]);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}

// Both chroma planes of an edge with the same thresholds.
void BM_ChromaNormalEdge(benchmark::State& state, AvcChromaEdgeFilterFn filter) {
    std::vector<std::vector<uint8_t>> buffers = EdgeBenchBuffers();
    const uint8_t* entry = AvcDeblockAlphaTc0[kEdgeBenchIndex];
    const uint32_t word = uint32_t(entry[0]) * 0x01010101u;
    const int beta = AvcDeblockBeta[kEdgeBenchIndex];
    size_t i = 0;
    for (auto _ : state) {
        std::vector<uint8_t>& buf = buffers[i++ % buffers.size()];
        filter(buf.data() + kEdgeBenchOrigin, word, word, entry[3], beta, entry[3], beta);
        benchmark::ClobberMemory();
    }
    // One call filters both planes, so an item here is a pair of edges.
    state.SetItemsProcessed(int64_t(state.iterations()));
}

void BM_ChromaStrongEdge(benchmark::State& state, AvcChromaStrongEdgeFilterFn filter) {
    std::vector<std::vector<uint8_t>> buffers = EdgeBenchBuffers();
    const int alpha = AvcDeblockAlphaTc0[kEdgeBenchIndex][3], beta = AvcDeblockBeta[kEdgeBenchIndex];
    size_t i = 0;
    for (auto _ : state) {
        std::vector<uint8_t>& buf = buffers[i++ % buffers.size()];
        filter(buf.data() + kEdgeBenchOrigin, alpha, beta, alpha, beta);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}

void BM_StrongEdge(benchmark::State& state, AvcStrongEdgeFilterFn filter, int lines) {
    std::vector<std::vector<uint8_t>> buffers = EdgeBenchBuffers();
    size_t i = 0;
    for (auto _ : state) {
        std::vector<uint8_t>& buf = buffers[i++ % buffers.size()];
        filter(buf.data() + kEdgeBenchOrigin, AvcDeblockAlphaTc0[kEdgeBenchIndex][3], AvcDeblockBeta[kEdgeBenchIndex], lines);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}

BENCHMARK_CAPTURE(BM_NormalEdge, LumaV, FilterLumaVEdge);
BENCHMARK_CAPTURE(BM_NormalEdge, LumaH, FilterLumaHEdge);
BENCHMARK_CAPTURE(BM_ChromaNormalEdge, ChromaV, FilterChromaVEdge);
BENCHMARK_CAPTURE(BM_ChromaNormalEdge, ChromaH, FilterChromaHEdge);
BENCHMARK_CAPTURE(BM_StrongEdge, LumaV, FilterLumaVEdgeBs4, 16);
BENCHMARK_CAPTURE(BM_StrongEdge, LumaH, FilterLumaHEdgeBs4, 16);
BENCHMARK_CAPTURE(BM_ChromaStrongEdge, ChromaV, FilterChromaVEdgeBs4);
BENCHMARK_CAPTURE(BM_ChromaStrongEdge, ChromaH, FilterChromaHEdgeBs4);

}  // namespace
