// The WMA decoder on a whole ".wma" stream held in memory, single-threaded: packets in, decode
// steps, PCM out, as WMAD drives it. The stream's packet file is named by NUVO_WMA_BENCH_FILE
// (bench/audio/wma/wma_bench.sh makes a ten-minute 128 kbit/s one and times ffmpeg's decoder on the
// file in the same run).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "audio/wma/wma_decoder.h"
#include "tests/audio/wma/wma_test_support.h"
#include "tests/tools/packet_file.h"

namespace {

constexpr int kWmaBenchMaxSamples = 32767;

// Decodes every packet: the sample frames delivered, or -1 when the format is refused.
int64_t WmaBenchDecode(WmaDecoder* dec, const PacketFile& file, std::vector<uint8_t>* pcm) {
    WmaInputFormat f{};
    if (!WmaTestFormatOf(file, &f))
        return -1;
    const WmaPcmFormat out{f.SampleRate, f.Channels, 0, 16, 2, 0};
    int state = 0;
    if (WmaDecoderInit(dec, &f, &out, &state) != WMA_S_OK)
        return -1;
    int64_t delivered = 0;
    for (const FilePacket& packet : file.Packets) {
        WmaDecoderInput(dec, packet.Data.data(), int32_t(packet.Data.size()), 0, 0, &state);
        while (state == WMA_STATE_DECODE || state == WMA_STATE_PCM) {
            int samples = 0;
            if (state == WMA_STATE_DECODE) {
                WmaDecoderDecode(dec, &samples, &state);
                continue;
            }
            int count = 0;
            if (WmaDecoderGetPcm(dec, kWmaBenchMaxSamples, &count, pcm->data(), int32_t(pcm->size()), nullptr,
                                 nullptr, &state) < 0)
                return delivered;
            delivered += count;
        }
        if (state == WMA_STATE_FAILED)
            WmaDecoderReset(dec);
        state = WMA_STATE_INPUT;
    }
    return delivered;
}

void BM_WmaDecodeFile(benchmark::State& state) {
    const char* path = std::getenv("NUVO_WMA_BENCH_FILE");
    PacketFile file;
    std::string error;
    if (!path || PacketFileRead(path, &file, &error) != 0 || file.Extra.size() < 6) {
        state.SkipWithError("set NUVO_WMA_BENCH_FILE to the packet file of a version 2 .wma");
        return;
    }
    WmaDecoder* dec = WmaDecoderNew();
    std::vector<uint8_t> pcm(size_t(kWmaBenchMaxSamples) * 4);
    int64_t samples = 0;
    for (auto _ : state) {
        samples += WmaBenchDecode(dec, file, &pcm);
        benchmark::DoNotOptimize(pcm.data());
    }
    WmaDecoderFree(dec);
    state.counters["samples_per_s"] = benchmark::Counter(double(samples), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_WmaDecodeFile)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
