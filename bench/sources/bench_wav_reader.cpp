// readerdump's run of the WAV reader over a 200 MB WAV in the page cache, next to ffprobe
// listing the same file's packets with their CRC32 in the same run. The reader should not be
// slower than ffprobe.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "bench/sources/reader_bench.h"

namespace {

constexpr uint32_t DATA_BYTES = 200u << 20;

void PutLe(std::vector<uint8_t>* out, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i)
        out->push_back(uint8_t(value >> (8 * i)));
}

// 16-bit stereo at 44100 Hz, written once per run (and so in the page cache).
struct WavFileHolder {
    WavFileHolder() {
        char pattern[] = "/tmp/nuvo-bench-wav-XXXXXX";
        const int fd = mkstemp(pattern);
        std::vector<uint8_t> header = {'R', 'I', 'F', 'F'};
        PutLe(&header, DATA_BYTES + 36, 4);
        for (char c : std::string("WAVEfmt "))
            header.push_back(uint8_t(c));
        PutLe(&header, 16, 4);
        PutLe(&header, 1, 2);
        PutLe(&header, 2, 2);
        PutLe(&header, 44100, 4);
        PutLe(&header, 176400, 4);
        PutLe(&header, 4, 2);
        PutLe(&header, 16, 2);
        for (char c : std::string("data"))
            header.push_back(uint8_t(c));
        PutLe(&header, DATA_BYTES, 4);
        std::vector<uint8_t> chunk(1 << 20);
        for (size_t i = 0; i < chunk.size(); ++i)
            chunk[i] = uint8_t(i * 131 + (i >> 9));
        bool ok = write(fd, header.data(), header.size()) == ssize_t(header.size());
        for (uint32_t written = 0; ok && written < DATA_BYTES; written += uint32_t(chunk.size()))
            ok = write(fd, chunk.data(), chunk.size()) == ssize_t(chunk.size());
        close(fd);
        if (!ok)
            abort();
        Path = pattern;
    }
    ~WavFileHolder() { unlink(Path.c_str()); }
    std::string Path;
};

const std::string& BenchFile() {
    static WavFileHolder file;
    return file.Path;
}

void BM_ReaderDump(benchmark::State& state) { BenchReaderDump(state, BenchFile(), DATA_BYTES); }

void BM_Ffprobe(benchmark::State& state) { BenchFfprobe(state, BenchFile(), DATA_BYTES); }

BENCHMARK(BM_ReaderDump)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_Ffprobe)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
