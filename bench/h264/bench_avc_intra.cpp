// Whole intra pictures through the decoder: the CAVLC intra macroblock layer with its
// prediction, residual and write-back, per access unit of two corpus streams (baseline 4x4
// and High with the 8x8 transform and matrices, QCIF, no loop filter in either).
#include <benchmark/benchmark.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "h264/avc_decoder.h"
#include "tests/h264/avc_access_units.h"
#include "tests/h264/avc_test_support.h"

namespace {

std::vector<uint8_t> ReadCorpus(const std::string& name) {
    std::ifstream file(std::string(H264_CORPUS) + "/" + name + ".264", std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

void DecodeStream(benchmark::State& state, const char* name) {
    const std::vector<uint8_t> data = ReadCorpus(name);
    if (data.empty()) {
        state.SkipWithError("corpus stream missing");
        return;
    }
    const auto units = AvcAccessUnits(data.data(), data.size());
    AvcTestHeap heap;
    int64_t pictures = 0;
    for (auto _ : state) {
        AvcDecoder decoder;
        AvcInit(&decoder, 0, heap.Allocator(), 0);
        AvcOutput output;
        for (auto [begin, end] : units)
            pictures += AvcDecode(&decoder, data.data() + begin, int(end - begin), nullptr, &output, nullptr,
                                  nullptr, 0) == 0;
        AvcDone(&decoder);
    }
    state.counters["pictures/s"] = benchmark::Counter(double(pictures), benchmark::Counter::kIsRate);
}

void BM_AvcIntraBaseline(benchmark::State& state) {
    DecodeStream(state, "intra_base");
}
BENCHMARK(BM_AvcIntraBaseline);

void BM_AvcIntraHigh8x8Matrices(benchmark::State& state) {
    DecodeStream(state, "intra_high_cqm");
}
BENCHMARK(BM_AvcIntraHigh8x8Matrices);

} // namespace
