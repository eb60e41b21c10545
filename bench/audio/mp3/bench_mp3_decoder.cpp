// The MPEG audio decoder on a whole file held in memory, single-threaded: frames parsed and
// synthesised as MP3D runs them. The file is named by NUVO_MP3_BENCH_FILE (bench/audio/mp3/mp3_bench.sh
// makes a ten-minute 128 kbit/s one and times ffmpeg's decoders on it in the same run).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

#include "audio/mp3/mp3_decoder.h"

namespace {

std::vector<uint8_t> BenchFile() {
    const char* path = std::getenv("NUVO_MP3_BENCH_FILE");
    if (!path)
        return {};
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    bytes.resize(bytes.size() + 4, 0);
    return bytes;
}

void BM_Mp3DecodeFile(benchmark::State& state) {
    const std::vector<uint8_t> file = BenchFile();
    if (file.size() <= 4) {
        state.SkipWithError("set NUVO_MP3_BENCH_FILE to an MPEG audio file");
        return;
    }
    auto dec = std::make_unique<Mp3Decoder>();
    auto slots = std::make_unique<int32_t[][MP3_MAX_SAMPLES]>(MP3_MAX_CHANNELS);
    int64_t samples = 0;
    for (auto _ : state) {
        Mp3Init(dec.get(), 0);
        const uint8_t* at = file.data();
        int left = int(file.size()) - 4;
        for (;;) {
            const int result = Mp3ParseFrame(dec.get(), at, left, slots.get());
            at += dec->Consumed;
            left -= dec->Consumed;
            if (result)
                break;
            Mp3Synthesize(dec.get(), slots.get());
            samples += dec->Samples;
        }
        benchmark::DoNotOptimize(dec->Pcm[0][0]);
    }
    state.counters["samples_per_s"] = benchmark::Counter(double(samples), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Mp3DecodeFile)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
