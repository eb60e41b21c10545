// Rendering a 3-minute General MIDI song through the synthesizer kit (FluidSynth with the
// sound bank beside the program), block by block as MELO does, from loading the song to its
// end. "RealTimeShare" is the processor time over the song's own length: at most 0.1 on
// x86-64.
// Measured about 0.005.
#include <benchmark/benchmark.h>

#include <time.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "host/device/synth_kit.h"
#include "tests/host/smf_writer.h"

namespace {

using namespace smf_test;

constexpr int kBenchBars = 90;        // 4/4 at 120 bpm: 2 s a bar
constexpr uint8_t kBenchDrums = 0x09; // the General MIDI percussion channel

double BenchCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

void BenchNote(SmfTrack* track, uint8_t channel, uint8_t key, uint32_t length) {
    track->Raw(0, {uint8_t(SMF_NOTE_ON | channel), key, 96}).Raw(length, {uint8_t(SMF_NOTE_OFF | channel), key, 0});
}

// Piano chords, a bass line, a melody in eighths and drums: a busy song of some voices.
Bytes BenchSong() {
    const uint32_t quarter = SMF_TEST_DIVISION;
    SmfTrack tempo;
    tempo.Tempo(0, 500000).End(0);
    SmfTrack chords, bass, melody, drums;
    chords.Program(0, 0);
    bass.Program(0, 33);
    melody.Program(0, 73);
    const uint8_t roots[] = {48, 53, 55, 50};
    for (int bar = 0; bar < kBenchBars; ++bar) {
        const uint8_t root = roots[bar % 4];
        chords.Raw(0, {SMF_NOTE_ON, root, 80}).Raw(0, {uint8_t(root + 4), 80}).Raw(0, {uint8_t(root + 7), 80});
        chords.Raw(4 * quarter, {uint8_t(root), 0}).Raw(0, {uint8_t(root + 4), 0}).Raw(0, {uint8_t(root + 7), 0});
        for (int beat = 0; beat < 4; ++beat) {
            BenchNote(&bass, 1, uint8_t(root - 12 + (beat % 2) * 7), quarter);
            BenchNote(&drums, kBenchDrums, beat % 2 ? 38 : 36, quarter / 2);
            BenchNote(&drums, kBenchDrums, 42, quarter / 2);
        }
        for (int eighth = 0; eighth < 8; ++eighth)
            BenchNote(&melody, 2, uint8_t(root + 24 + (eighth * 5) % 12), quarter / 2);
    }
    for (SmfTrack* track : {&chords, &bass, &melody, &drums})
        track->End(0);
    return SmfFile(1, SMF_TEST_DIVISION, {tempo, chords, bass, melody, drums});
}

std::string BenchBank() {
    const auto folder = std::filesystem::read_symlink("/proc/self/exe").parent_path();
    std::ifstream in(folder / "melo.mbk", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void BM_MidiRenderSong(benchmark::State& state) {
    const Bytes song = BenchSong();
    const std::string bank = BenchBank();
    host::SynthOps ops{};
    host::SynthKitBuiltin(&ops);
    const host::SynthConfig config{host::SYNTH_KIT_RATE, host::SYNTH_KIT_BITS, host::SYNTH_KIT_CHANNELS, 100, 56};
    std::vector<int16_t> block(size_t(host::SYNTH_KIT_BLOCK_FRAMES) * 2);
    double cpu = 0;
    double songSeconds = 0;
    for (auto _ : state) {
        state.PauseTiming();
        host::SynthHandle synth = nullptr;
        uint32_t ms = 0;
        if (ops.Create(&synth, &config) != host::SYNTH_OK ||
            ops.LoadBank(synth, bank.data(), bank.size()) != host::SYNTH_OK) {
            state.SkipWithError("no synthesizer or no sound bank");
            break;
        }
        state.ResumeTiming();
        const double start = BenchCpuSeconds();
        ops.LoadSong(synth, song.data(), song.size());
        ops.GetDuration(synth, &ms);
        while (ops.IsPlaying(synth))
            ops.Render(synth, block.data());
        cpu += BenchCpuSeconds() - start;
        songSeconds += ms / 1000.0;
        state.PauseTiming();
        ops.Destroy(synth);
        state.ResumeTiming();
    }
    if (songSeconds > 0)
        state.counters["RealTimeShare"] = cpu / songSeconds;
}
BENCHMARK(BM_MidiRenderSong)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
