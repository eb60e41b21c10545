// The motion-JPEG decoder from memory: a raw stream (NUVO_MJPEG_BENCH_FILE, made by
// bench/video/mjpeg_bench.sh) fed in 4 KiB packets through the picture finder, decoded through the
// software IDCT node to an output that only counts the pictures. One iteration is the whole
// stream; the counters give the pictures and the time per picture.
#include <benchmark/benchmark.h>

#include "bench/video/idct_decode_bench.h"
#include "video/mjpeg.h"

namespace {

using namespace idct_decode_bench;

void BM_MjpegDecode(benchmark::State& state) {
    BenchStream(state, "NUVO_MJPEG_BENCH_FILE", "set NUVO_MJPEG_BENCH_FILE to a raw motion-JPEG stream",
                {MjpegClassTable}, DecodeSetup{.Codec = CLASS_MJPG, .Format = FCC("MJPG")});
}

BENCHMARK(BM_MjpegDecode)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
