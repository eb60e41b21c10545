// readerdump's run of the ASF reader over a WMV of about 1 GB in the page cache (MPEG-4 video
// of noise at 1280x720 and WMA audio, made by ffmpeg once per run), next to ffprobe listing
// the same file's packets with their CRC32 in the same run. The reader should not be slower
// than ffprobe.
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/stream.h"
#include "tests/sources/reader_dump.h"

namespace {

// Seconds of noise at the encoder's finest quantiser: about 35 MB each.
constexpr int kAsfBenchSeconds = 29;

struct AsfFileHolder {
    AsfFileHolder() {
        char pattern[] = "/tmp/nuvo-bench-asf-XXXXXX";
        close(mkstemp(pattern));
        Path = pattern;
        const std::string command =
            "ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i testsrc=size=1280x720:rate=25 "
            "-f lavfi -i anoisesrc=r=44100 -t " + std::to_string(kAsfBenchSeconds) +
            " -vf noise=alls=100:allf=t -c:v mpeg4 -q:v 1 -c:a wmav2 -f asf '" + Path + "'";
        struct stat info {};
        if (system(command.c_str()) != 0 || stat(Path.c_str(), &info) != 0)
            abort();
        Bytes = int64_t(info.st_size);
    }
    ~AsfFileHolder() { unlink(Path.c_str()); }
    std::string Path;
    int64_t Bytes = 0;
};

const AsfFileHolder& BenchFile() {
    static AsfFileHolder file;
    return file;
}

void BM_AsfReaderDump(benchmark::State& state) {
    DumpContext();
    const std::u16string url(BenchFile().Path.begin(), BenchFile().Path.end());
    for (auto _ : state) {
        Node* input = StreamOpenUrl(url.c_str(), STREAM_READ);
        const DumpResult result = DumpReader(input, DumpOptions{});
        StreamRelease(input);
        if (result.Packets.empty())
            state.SkipWithError("no packets");
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * BenchFile().Bytes);
}

void BM_AsfFfprobe(benchmark::State& state) {
    const std::string command = "ffprobe -v error -show_packets -show_data_hash CRC32 -of csv=p=0 '" +
                                BenchFile().Path + "' > /dev/null";
    for (auto _ : state)
        if (system(command.c_str()) != 0)
            state.SkipWithError("ffprobe failed");
    state.SetBytesProcessed(int64_t(state.iterations()) * BenchFile().Bytes);
}

BENCHMARK(BM_AsfReaderDump)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_AsfFfprobe)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
