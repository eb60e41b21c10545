// The MPEG-4 part 2 video decoder from memory: a bare stream (NUVO_MPEG4_BENCH_FILE, made by
// bench/video/mpeg4/mpeg4_bench.sh) fed in 4 KiB packets through the frame finder, decoded through the
// software IDCT node (NUVO_MPEG4_BENCH_IDCT: SIDC, the default, or SIDA for quarter-pel and
// global motion) to an output that only counts the pictures. One iteration is the whole
// stream; the counters give the pictures and the time per picture.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>

#include "bench/video/idct_decode_bench.h"
#include "video/mpeg4/mpeg4_headers.h"
#include "video/mpeg4/mpeg4_base.h"
#include "video/idct/sida.h"

namespace {

using namespace idct_decode_bench;

FourCC BenchIdct() {
    const char* name = std::getenv("NUVO_MPEG4_BENCH_IDCT");
    if (!name || std::strlen(name) != 4)
        return CLASS_SIDC;
    return MakeFourCC(name[0], name[1], name[2], name[3]);
}

void BM_Mpeg4Decode(benchmark::State& state) {
    BenchStream(state, "NUVO_MPEG4_BENCH_FILE", "set NUVO_MPEG4_BENCH_FILE to a bare MPEG-4 part 2 video stream",
                {SidaClassTable, Mpeg4BaseClassTable, DivxClassTable},
                DecodeSetup{.Codec = CLASS_DIVX, .Idct = BenchIdct(), .Format = FCC("XVID")});
}

BENCHMARK(BM_Mpeg4Decode)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
