// The AAC decoder on a whole m4a stream held in memory, single-threaded: each packet is one
// raw frame decoded as NAAC decodes framed input. The stream's packet file is named by
// NUVO_AAC_BENCH_FILE (bench/audio/aac/aac_bench.sh makes a ten-minute 128 kbit/s one and times
// ffmpeg's decoders on the m4a in the same run).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "audio/aac/aac_decoder.h"
#include "runtime/cpu.h"
#include "tests/tools/packet_file.h"

namespace {

struct AacBenchHeap {
    CodeAllocator Hooks{};
    AacBenchHeap()
    {
        Hooks.Alloc = [](CodeAllocator*, size_t size) { return std::malloc(size); };
        Hooks.Free = [](CodeAllocator*, void* block) { std::free(block); };
    }
};

void BM_AacDecodeFile(benchmark::State& state) {
    const char* path = std::getenv("NUVO_AAC_BENCH_FILE");
    PacketFile file;
    std::string error;
    if (!path || PacketFileRead(path, &file, &error) != 0 || file.Extra.empty()) {
        state.SkipWithError("set NUVO_AAC_BENCH_FILE to the packet file of an m4a");
        return;
    }
    AacBenchHeap heap;
    auto dec = std::make_unique<AacDecoder>();
    int64_t samples = 0;
    for (auto _ : state) {
        AacInit(dec.get(), CpuGetFlags(), &heap.Hooks);
        if (!AacInitFromConfig(dec.get(), file.Extra.data(), file.Extra.size())) {
            state.SkipWithError("AudioSpecificConfig refused");
            return;
        }
        for (const FilePacket& packet : file.Packets) {
            int32_t* channels[AAC_MAX_CHANNELS] = {};
            size_t length = 0;
            AacDecodeFrame(dec.get(), packet.Data.data(), packet.Data.size(), channels, &length);
            samples += int64_t(length / sizeof(int32_t));
            if (length)
                benchmark::DoNotOptimize(channels[0][0]);
        }
        AacFreeBuffers(dec.get());
    }
    state.counters["samples_per_s"] = benchmark::Counter(double(samples), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_AacDecodeFile)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
