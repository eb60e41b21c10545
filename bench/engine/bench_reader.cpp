// Reading a cached 64 MiB file through a reader's buffers (ReaderRead on the reader side,
// ByteReaderReadRefs on the parser side, no copy between them) next to plain sequential read()
// of the same file, in reads of the reader's size and of a whole block. The reader path should
// keep at least half the plain throughput.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "engine/reader_buffer.h"
#include "framework/class_registry.h"
#include "framework/context.h"
#include "framework/node_lifecycle.h"
#include "platform/stream.h"
#include "runtime/errors.h"

namespace {

constexpr size_t FILE_BYTES = 64 << 20;
constexpr int32_t BLOCK_LIMIT = 16;

// The file, written once per run (and so in the page cache), removed at the end.
struct BenchFileHolder {
    BenchFileHolder() {
        char pattern[] = "/tmp/nuvo-bench-reader-XXXXXX";
        const int fd = mkstemp(pattern);
        std::vector<uint8_t> chunk(1 << 20);
        for (size_t i = 0; i < chunk.size(); ++i)
            chunk[i] = uint8_t(i * 131 + (i >> 9));
        for (size_t written = 0; written < FILE_BYTES; written += chunk.size())
            if (write(fd, chunk.data(), chunk.size()) != ssize_t(chunk.size()))
                abort();
        close(fd);
        Path = pattern;
    }
    ~BenchFileHolder() { unlink(Path.c_str()); }
    std::string Path;
};

const std::string& BenchFile() {
    static const BenchFileHolder file;
    return file.Path;
}

// read() of the given size into one buffer.
void BM_PlainRead(benchmark::State& state) {
    std::vector<uint8_t> buffer(size_t(state.range(0)));
    for (auto _ : state) {
        const int fd = open(BenchFile().c_str(), O_RDONLY);
        size_t total = 0;
        ssize_t got = 0;
        while ((got = read(fd, buffer.data(), buffer.size())) > 0)
            total += size_t(got);
        close(fd);
        benchmark::DoNotOptimize(total);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(FILE_BYTES));
}
BENCHMARK(BM_PlainRead)->Arg(READER_READ_SIZE)->Arg(READER_BLOCK_BYTES)->Unit(benchmark::kMillisecond);

// The reader is set up once and seeks back to the start for each pass, as it would replay a
// file: what is measured is steady reading from the pool.
void BM_ReaderReadRefs(benchmark::State& state) {
    auto* ctx = new Context();
    ContextSetGlobal(ctx);
    ContextInitNodes(ctx, PlatformClassTable);
    StreamRegisterTables(ContextNode(ctx));
    const std::u16string url(BenchFile().begin(), BenchFile().end());
    Node* input = StreamOpenUrl(url.c_str(), STREAM_READ);
    ReaderBuffer reader;
    ReaderBufferInit(&reader);
    reader.BlockLimit = BLOCK_LIMIT;
    reader.ReadAhead = 131072;
    reader.ReadSize = int32_t(state.range(0));
    reader.Readers[0].Input = input;
    ByteReader* br = &reader.Readers[0];
    for (auto _ : state) {
        br->Seek(br, 0, 0);
        int32_t inUse = 0;
        int64_t parsed = 0;
        int result = 0;
        while (result != ERR_ENDOFFILE || br->Queued) {
            while ((result = ReaderRead(&reader, BLOCK_LIMIT - 1, &inUse)) == 0) {
            }
            while (br->Queued) {
                BlockRef* refs = br->ReadRefs(br, -READER_BLOCK_BYTES);
                parsed += refs->Length;
                ReaderRefsRelease(&reader, refs);
            }
        }
        if (parsed != int64_t(FILE_BYTES))
            state.SkipWithError("the reader lost data");
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(FILE_BYTES));
    ReaderBufferDone(&reader);
    StreamRelease(input);
    ContextDone(ctx);
    ContextSetGlobal(nullptr);
    delete ctx;
}
BENCHMARK(BM_ReaderReadRefs)->Arg(READER_READ_SIZE)->Arg(READER_BLOCK_BYTES)->Unit(benchmark::kMillisecond);

}  // namespace
