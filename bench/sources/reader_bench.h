// The container readers' benchmarks against ffprobe: readerdump's run of a reader over a file
// in the page cache, and ffprobe listing the same file's packets with their CRC32.
#pragma once

#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <cstdint>
#include <string>

#include "platform/stream.h"
#include "tests/sources/reader_dump.h"

// Runs readerdump over the file per iteration, the reader chosen by probing. packets: how many
// the run must deliver, or -1 for any but none.
inline void BenchReaderDump(benchmark::State& state, const std::string& path, int64_t bytes,
                            int64_t packets = -1) {
    DumpContext();
    const std::u16string url(path.begin(), path.end());
    for (auto _ : state) {
        Node* input = StreamOpenUrl(url.c_str(), STREAM_READ);
        const DumpResult result = DumpReader(input, DumpOptions{});
        StreamRelease(input);
        if (result.Packets.empty())
            state.SkipWithError("no packets");
        else if (packets >= 0 && int64_t(result.Packets.size()) != packets)
            state.SkipWithError("packets missing");
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * bytes);
}

// Runs ffprobe's packet listing with CRC32 over the file per iteration.
inline void BenchFfprobe(benchmark::State& state, const std::string& path, int64_t bytes) {
    const std::string command =
        "ffprobe -v error -show_packets -show_data_hash CRC32 -of csv=p=0 '" + path + "' > /dev/null";
    for (auto _ : state)
        if (system(command.c_str()) != 0)
            state.SkipWithError("ffprobe failed");
    state.SetBytesProcessed(int64_t(state.iterations()) * bytes);
}
