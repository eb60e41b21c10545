// Ten minutes of 44.1 kHz stereo 16-bit PCM through the equalizer with every band at +6 dB,
// in packets of 4096 bytes as a reader delivers them, next to ffmpeg running ten peaking
// bands of one octave at +6 dB on the same data: the equalizer should be no slower.
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/equalizer.h"
#include "framework/class_registry.h"
#include "framework/context.h"
#include "framework/node_lifecycle.h"

namespace {

// Times the equalizer node against an ffmpeg filter chain on one shared block of generated
// samples. The node side finds the equalizer in a fresh context, switches it on, sets the bands
// and then the input format, and pushes the samples through in packets. The ffmpeg side writes the
// same samples to a temporary file and runs a command on it. The band gain is one constant used by
// both, so the two stay comparable.
constexpr size_t kEqBytes = size_t(44100) * 4 * 60 * 10;
constexpr size_t kEqPacket = 4096;
constexpr int kEqBandDb = 6;
// Kept as text because the strings are pasted into the filter chain. There must be one for each of
// the EQ_BANDS entries, as a missing one would be a null pointer there.
const char* const kEqBandCentres[EQ_BANDS] = {"60",   "170",  "310",   "600",   "1000",
                                              "3000", "6000", "12000", "14000", "16000"};

const std::vector<uint8_t>& EqSamples() {
    static const std::vector<uint8_t> samples = [] {
        std::vector<uint8_t> data(kEqBytes);
        uint32_t seed = 1;
        for (size_t i = 0; i < data.size(); i += 2) {
            seed = seed * 1103515245u + 12345u;
            // The noise term is the top 12 bits of the seed, 0 to 4095, less 2048. With the tone's
            // 8000 the sum stays within -10048 to 10047, so it fits 16 bits without a clamp.
            const int32_t v = int32_t(8000 * std::sin(double(i) * 0.003)) + int32_t(seed >> 20) - 2048;
            data[i] = uint8_t(v);
            data[i + 1] = uint8_t(v >> 8);
        }
        return data;
    }();
    return samples;
}

struct EqRawFile {
    EqRawFile() {
        char pattern[] = "/tmp/nuvo-bench-eq-XXXXXX";
        const int fd = mkstemp(pattern);
        const std::vector<uint8_t>& data = EqSamples();
        // The whole block must go out in a single write; a short count leaves Ok false and the
        // benchmark is skipped.
        Ok = fd >= 0 && write(fd, data.data(), data.size()) == ssize_t(data.size());
        if (fd >= 0)
            close(fd);
        Path = pattern;
    }
    ~EqRawFile() { unlink(Path.c_str()); }
    std::string Path;
    bool Ok = false;
};

// A context with the codec base, the profiles and the equalizer.
struct EqBenchContext {
    EqBenchContext() : Ctx(new Context()) {
        ContextSetGlobal(Ctx);
        ContextInitNodes(Ctx, PlatformClassTable);
        Ctx->Allocator = {ContextAllocHook, ContextFreeHook, ContextReallocHook, ContextLowMemoryHook};
        for (const NodeMeta* table : {FlowClassTable, CodecClassTable, PRF_ClassTable, EqualizerClassTable})
            ClassRegisterTable(ContextNode(Ctx), table);
        // The node is looked up, not created here, so the destructor does not delete it; it only
        // sets a zeroed input format before the context is torn down.
        Eq = ContextFindNode(Ctx, CLASS_EQUA);
    }
    ~EqBenchContext() {
        if (Eq) {
            const PacketFormat none{};
            NodeSet(Eq, CODEC_INPUT | PIN_FORMAT, &none, sizeof none);
        }
        ContextDone(Ctx);
        ContextSetGlobal(nullptr);
        delete Ctx;
    }
    Context* Ctx;
    Node* Eq = nullptr;
};

void EqualizerTenBands(benchmark::State& state) {
    EqBenchContext b;
    const int32_t on = 1, gain = kEqBandDb;
    PacketFormat format{};
    format.Type = PACKET_AUDIO;
    format.Audio = AudioFormat{WAVE_FORMAT_PCM, 2, 44100, 4, 0, 16, 15, 0};
    bool ready = b.Eq && NodeSet(b.Eq, EQ_USE, &on, sizeof on) == 0;
    // The band parameters are addressed as EQ_BAND1 + i, so their ids must be consecutive. The
    // first failure ends the loop and leads to the skip below.
    for (int i = 0; ready && i < EQ_BANDS; ++i)
        ready = NodeSet(b.Eq, EQ_BAND1 + i, &gain, sizeof gain) == 0;
    if (!ready || NodeSet(b.Eq, CODEC_INPUT | PIN_FORMAT, &format, sizeof format) != 0) {
        state.SkipWithError("no equalizer");
        return;
    }
    CodecNode* codec = AsCodec(b.Eq);
    const FlowState flow{FLOW_DROP_NONE, TIME_UNKNOWN, 0};
    // A private copy gives the packets writable memory and keeps the codec away from the samples
    // that the ffmpeg file is written from.
    std::vector<uint8_t> in = EqSamples();
    for (auto _ : state) {
        for (size_t at = 0; at < in.size(); at += kEqPacket) {
            Packet packet{};
            packet.Data[0] = in.data() + at;
            // The total of 105840000 bytes is no multiple of 4096, so the last packet is cut to
            // 3456 bytes.
            packet.Length = int32_t(std::min(kEqPacket, in.size() - at));
            codec->Process(codec, &packet, &flow);
            benchmark::DoNotOptimize(codec->Output.Data[0]);
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(in.size()));
}
BENCHMARK(EqualizerTenBands)->Unit(benchmark::kMillisecond)->UseRealTime();

void FfmpegEqualizerTenBands(benchmark::State& state) {
    // Being static, the file is written once, outside the timed loop, and is removed at program
    // exit even if the library calls this function several times.
    static EqRawFile file;
    if (!file.Ok) {
        state.SkipWithError("no file");
        return;
    }
    std::string filters;
    for (const char* centre : kEqBandCentres)
        filters += std::string(filters.empty() ? "" : ",") + "equalizer=f=" + centre +
                   ":t=q:w=1:g=" + std::to_string(kEqBandDb);
    // The input has no header, so format, rate and channels must be spelled out to match the
    // generated samples. The -y is needed because /dev/null already exists and -nostdin rules out
    // a prompt.
    const std::string command = "ffmpeg -nostdin -hide_banner -loglevel error -f s16le -ar 44100 "
                                "-ac 2 -i " + file.Path + " -af " + filters +
                                " -f s16le -y /dev/null";
    for (auto _ : state) {
        if (system(command.c_str()) != 0) {
            state.SkipWithError("ffmpeg failed");
            return;
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kEqBytes));
}
// Real time matters here, since the work happens in a child process whose CPU time is not counted
// for the benchmark thread.
BENCHMARK(FfmpegEqualizerTenBands)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
