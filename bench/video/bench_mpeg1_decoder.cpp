// The MPEG-1 video decoder from memory: a raw stream (NUVO_MPEG1_BENCH_FILE, made by
// bench/video/mpeg1_bench.sh) fed in 4 KiB packets through the frame finder, decoded through the
// software IDCT node to an output that only counts the pictures. One iteration is the whole
// stream; the counters give the pictures and the time per picture.
#include <benchmark/benchmark.h>

#include "bench/video/idct_decode_bench.h"
#include "video/mpeg1.h"

namespace {

using namespace idct_decode_bench;

void BM_Mpeg1Decode(benchmark::State& state) {
    BenchStream(state, "NUVO_MPEG1_BENCH_FILE", "set NUVO_MPEG1_BENCH_FILE to a raw MPEG-1 video stream",
                {Mpeg1ClassTable}, DecodeSetup{.Codec = CLASS_MPG1, .Format = FCC("MPEG")});
}

BENCHMARK(BM_Mpeg1Decode)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
