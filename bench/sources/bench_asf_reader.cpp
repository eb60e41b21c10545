// readerdump's run of the ASF reader over a WMV of about 1 GB in the page cache (MPEG-4 video
// of noise at 1280x720 and WMA audio, made by ffmpeg once per run), next to ffprobe listing
// the same file's packets with their CRC32 in the same run. The reader should not be slower
// than ffprobe.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "bench/sources/reader_bench.h"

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
    BenchReaderDump(state, BenchFile().Path, BenchFile().Bytes);
}

void BM_AsfFfprobe(benchmark::State& state) { BenchFfprobe(state, BenchFile().Path, BenchFile().Bytes); }

BENCHMARK(BM_AsfReaderDump)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_AsfFfprobe)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
