// The VLC walk on the engine's bit reader: codes of 1 to 14 bits, their lengths spread as
// in the audio Huffman tables (short codes common, about one in eight past a first level of
// 7 bits), decoded from random bits, through the reader and through the word-wide window.
// Reports codes per second.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "engine/vlc.h"

namespace {

constexpr int kWalkFirstBits = 7;
constexpr int kWalkClasses = 8;
constexpr size_t kWalkStreamBytes = 1 << 16;

// Class k (0..6) holds the codes "1"*k "0" followed by k free bits, class 7 the codes "1"*7
// followed by 7 free bits: a complete code of 255 symbols whose class k comes up with
// probability 2^-(k+1) (the last as often as the one before it).
struct WalkBenchTable {
    VlcTable Table{};
    WalkBenchTable() {
        std::vector<uint32_t> words;
        for (int k = 0; k < kWalkClasses; ++k) {
            const bool last = k == kWalkClasses - 1;
            const int prefixBits = last ? k : k + 1;
            const uint32_t prefix = last ? (1u << k) - 1 : ((1u << k) - 1) << 1;
            for (uint32_t free = 0; free < 1u << k; ++free) {
                const int length = prefixBits + k;
                const uint32_t code = prefix << k | free;
                words.push_back(uint32_t(length) | code << VLC_LONG_LENGTH_BITS);
            }
        }
        VlcBuild(&Table, VlcCodes{nullptr, words.data(), nullptr, int(words.size())}, 0, kWalkFirstBits);
    }
    ~WalkBenchTable() { VlcFree(&Table); }
};

void BM_VlcWalk(benchmark::State& state) {
    static const WalkBenchTable table;
    std::mt19937 random(7);
    std::vector<uint8_t> stream(kWalkStreamBytes + 8);
    for (uint8_t& b : stream)
        b = uint8_t(random());
    int64_t codes = 0;
    for (auto _ : state) {
        BitReader br;
        BitReaderOpen(&br, stream.data(), kWalkStreamBytes);
        int sum = 0;
        int n = 0;
        while (BitReaderBytePos(&br) < stream.data() + kWalkStreamBytes - 4) {
            sum += VlcDecode(table.Table.Entries, kWalkFirstBits, &br);
            ++n;
        }
        benchmark::DoNotOptimize(sum);
        codes += n;
    }
    state.SetItemsProcessed(codes);
}
BENCHMARK(BM_VlcWalk);

// The same codes through the word-wide window the audio Huffman readers use: one refill per
// code, as they refill once per pair or quadruple.
void BM_VlcWalkWindow(benchmark::State& state) {
    static const WalkBenchTable table;
    std::mt19937 random(7);
    std::vector<uint8_t> stream(kWalkStreamBytes + 8);
    for (uint8_t& b : stream)
        b = uint8_t(random());
    int64_t codes = 0;
    for (auto _ : state) {
        BitReader br;
        BitReaderOpen(&br, stream.data(), kWalkStreamBytes);
        BitWindow w;
        BitWindowOpen(&w, &br);
        int sum = 0;
        int n = 0;
        while (BitWindowPosition(&w) < -32) {
            BitWindowRefill(&w);
            VlcWindowBits bits{&w};
            sum += VlcWalk(table.Table.Entries, kWalkFirstBits, bits);
            ++n;
        }
        benchmark::DoNotOptimize(sum);
        codes += n;
    }
    state.SetItemsProcessed(codes);
}
BENCHMARK(BM_VlcWalkWindow);

}  // namespace
