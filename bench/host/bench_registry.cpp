// Loading the registry file: one key with many values, and keys nested past the depth cap.
#include <benchmark/benchmark.h>

#include <string>

#include "host/device/registry_file.h"

namespace {

// Builds two registry texts in memory, one wide and one deep, and times parsing each into a new
// tree, whose construction and destruction fall inside the timed loop.
constexpr int kValues = 40000;
constexpr int kLevels = 1000;

void BM_RegistryParseManyValues(benchmark::State& state) {
    std::string text = "[HKCU\\Software\\NuvoPlayer]\n";
    for (int i = 0; i < kValues; ++i)
        text += "\"value" + std::to_string(i) + "\"=\"some text\"\n";
    for (auto _ : state) {
        host::RegistryTree tree;
        benchmark::DoNotOptimize(host::RegistryParse(text, &tree));
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_RegistryParseManyValues)->Unit(benchmark::kMillisecond);

void BM_RegistryParseDeepKey(benchmark::State& state) {
    std::string text = "[HKLM";
    // Each level adds a backslash and a k, so the key line is 5 + 2 x 1000 + 1 = 2006 characters
    // long, with one value under it.
    for (int i = 0; i < kLevels; ++i)
        text += "\\k";
    text += "]\n\"n\"=dword:00000001\n";
    for (auto _ : state) {
        host::RegistryTree tree;
        benchmark::DoNotOptimize(host::RegistryParse(text, &tree));
    }
}
BENCHMARK(BM_RegistryParseDeepKey)->Unit(benchmark::kMicrosecond);

}  // namespace
