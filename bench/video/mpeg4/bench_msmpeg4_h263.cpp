// The MS-MPEG-4 version 3 and H.263 decoders from memory (files made by
// bench/video/mpeg4/msmpeg4_h263_bench.sh): MP43 takes the whole pictures of an AVI's '00dc' chunks
// (NUVO_MP43_BENCH_FILE), H263 a raw stream (NUVO_H263_BENCH_FILE) in 4 KiB packets through its
// frame finder. Both decode through the software IDCT node to an output that only counts the
// pictures. One iteration is the whole stream; the counters give the pictures and the time per
// picture.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "bench/video/idct_decode_bench.h"
#include "video/mpeg4/h263.h"
#include "video/mpeg4/mpeg4_base.h"
#include "video/mpeg4/msmpeg4.h"

namespace {

using namespace idct_decode_bench;

uint32_t Le32(const uint8_t* p) { return uint32_t(p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24); }

// The video chunks ("00dc") of an AVI's movi list, in file order.
std::vector<std::vector<uint8_t>> AviVideoChunks(const std::vector<uint8_t>& avi) {
    std::vector<std::vector<uint8_t>> chunks;
    size_t at = 12;
    while (at + 12 <= avi.size()) {
        const uint32_t size = Le32(&avi[at + 4]);
        if (memcmp(&avi[at], "LIST", 4) == 0 && memcmp(&avi[at + 8], "movi", 4) == 0) {
            at += 12;
            continue;
        }
        if (size > avi.size() - at - 8)
            break;
        if (memcmp(&avi[at], "00dc", 4) == 0)
            chunks.emplace_back(avi.begin() + std::ptrdiff_t(at + 8),
                                avi.begin() + std::ptrdiff_t(at + 8 + size));
        at += 8 + size + (size & 1);
    }
    return chunks;
}

void BM_Msmpeg4Decode(benchmark::State& state) {
    const std::vector<std::vector<uint8_t>> packets = AviVideoChunks(ReadBytes("NUVO_MP43_BENCH_FILE"));
    if (packets.empty()) {
        state.SkipWithError("set NUVO_MP43_BENCH_FILE to an AVI of MS-MPEG-4 version 3 video");
        return;
    }
    BenchContext({Mpeg4BaseClassTable, Msmpeg4ClassTable, H263ClassTable});
    const DecodeSetup setup{.Codec = CLASS_MP43, .Format = FCC("MP43"), .Flags = PF_FOURCC,
                            .PacketRate = Fraction{25, 1}, .Key = true};
    int64_t pictures = 0;
    for (auto _ : state)
        pictures = DecodeAll(setup, packets);
    Report(state, pictures);
}

void BM_H263Decode(benchmark::State& state) {
    BenchStream(state, "NUVO_H263_BENCH_FILE", "set NUVO_H263_BENCH_FILE to a raw H.263 stream",
                {Mpeg4BaseClassTable, Msmpeg4ClassTable, H263ClassTable},
                DecodeSetup{.Codec = CLASS_H263, .Format = FCC("H263"), .PacketRate = Fraction{25, 1}, .Key = true});
}

BENCHMARK(BM_Msmpeg4Decode)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_H263Decode)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
