// Opening Matroska files whose Cues come in reversed time order: the cue table is sorted
// stably in O(n log n), so 100,000 reversed cues open about as fast as sorted ones.
// A report only: nothing here asserts on time.
#include <benchmark/benchmark.h>

#include "sources/matroska/matroska.h"
#include "tests/sources/matroska/ebml_writer.h"

namespace {

using namespace mkvtest;

// An audio-only file (no duration scan) with count cues, all naming its one cluster.
Bytes CuesFile(int count, bool reversed) {
    Bytes head = Cat({Info(), Master(ID_TRACKS, {TrackEntry(1, 2, "A_TEST")})});
    Bytes points;
    for (int i = 0; i < count; ++i) {
        uint64_t time = static_cast<uint64_t>(reversed ? count - 1 - i : i);
        Append(&points, Master(ID_CUE_POINT, {UInt(ID_CUE_TIME, time, 4),
                                              Master(ID_CUE_TRACK_POSITIONS, {UInt(ID_CUE_TRACK, 1),
                                                                              UInt(ID_CUE_CLUSTER_POSITION, 0, 4)})}));
    }
    Bytes cues = Element(ID_CUES, points);
    Bytes cluster = Cluster(0, {SimpleBlock(1, 0, Filled(16))});
    return Cat({EbmlHeader(), Segment({head, cues, cluster})});
}

void OpenWithCues(benchmark::State& state, bool reversed) {
    TestIo io(CuesFile(static_cast<int>(state.range(0)), reversed));
    for (auto _ : state) {
        MatroskaParser* parser = MatroskaOpen(&io, nullptr, 0);
        benchmark::DoNotOptimize(parser);
        MatroskaClose(parser);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_MatroskaOpenReversedCues(benchmark::State& state) { OpenWithCues(state, true); }
void BM_MatroskaOpenSortedCues(benchmark::State& state) { OpenWithCues(state, false); }

BENCHMARK(BM_MatroskaOpenReversedCues)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MatroskaOpenSortedCues)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
