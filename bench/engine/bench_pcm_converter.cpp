// Ten minutes of 44.1 kHz stereo 16-bit PCM through the converter with a software gain, in
// 32 KiB device buffers as the wave-out output converts it, next to ffmpeg doing the same
// (its volume filter at 0.69) on the same data: the converter should be no slower.
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/pcm_converter.h"
#include "framework/context.h"

namespace {

constexpr size_t kBytes = size_t(44100) * 4 * 60 * 10;
constexpr uint32_t kBuffer = 32768;
// volume=0.69 in 1/256.
const int32_t kGain = int32_t(std::lround(0.69 * 256));

const std::vector<uint8_t>& Samples()
{
    static const std::vector<uint8_t> samples = [] {
        std::vector<uint8_t> data(kBytes);
        uint32_t seed = 1;
        for (size_t i = 0; i < data.size(); i += 2) {
            seed = seed * 1103515245u + 12345u;
            // A loud tone with noise: the gain and the clamp both work.
            const int32_t v = int32_t(20000 * std::sin(double(i) * 0.01)) + int32_t(seed >> 22) - 512;
            data[i] = uint8_t(v);
            data[i + 1] = uint8_t(v >> 8);
        }
        return data;
    }();
    return samples;
}

// The same samples in a file for ffmpeg, written once per run.
struct RawFile {
    RawFile()
    {
        char pattern[] = "/tmp/nuvo-bench-pcm-XXXXXX";
        const int fd = mkstemp(pattern);
        const std::vector<uint8_t>& data = Samples();
        Ok = fd >= 0 && write(fd, data.data(), data.size()) == ssize_t(data.size());
        if (fd >= 0)
            close(fd);
        Path = pattern;
    }
    ~RawFile() { unlink(Path.c_str()); }
    std::string Path;
    bool Ok = false;
};

void ConverterWithGain(benchmark::State& state)
{
    CodeAllocator allocator{ContextAllocHook, ContextFreeHook, ContextReallocHook,
                            ContextLowMemoryHook};
    const AudioFormat cd{1, 2, 44100, 4, 0, 16, 15, 0};
    PcmConverter* converter = ConverterCreate(&allocator);
    if (!converter || ConverterSetup(converter, &cd, &cd, 1, 1) != 0) {
        state.SkipWithError("no converter");
        return;
    }
    const std::vector<uint8_t>& in = Samples();
    std::vector<uint8_t> out(kBuffer);
    for (auto _ : state) {
        size_t at = 0;
        while (at < in.size()) {
            uint8_t* dst[2] = {out.data(), nullptr};
            const uint8_t* src[2] = {in.data() + at, nullptr};
            uint32_t written = kBuffer;
            uint32_t consumed = uint32_t(in.size() - at);
            ConverterProcess(converter, dst, src, &written, &consumed, CONVERTER_STEP_NORMAL, kGain);
            at += consumed;
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(in.size()));
    ConverterDestroy(converter);
}
BENCHMARK(ConverterWithGain)->Unit(benchmark::kMillisecond)->UseRealTime();

void FfmpegVolume(benchmark::State& state)
{
    static RawFile file;
    if (!file.Ok) {
        state.SkipWithError("no file");
        return;
    }
    const std::string command = "ffmpeg -nostdin -hide_banner -loglevel error -f s16le -ar 44100 "
                                "-ac 2 -i " + file.Path +
                                " -af volume=0.69 -f s16le -y /dev/null";
    for (auto _ : state) {
        if (system(command.c_str()) != 0) {
            state.SkipWithError("ffmpeg failed");
            return;
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBytes));
}
BENCHMARK(FfmpegVolume)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
