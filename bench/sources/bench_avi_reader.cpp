// The AVI reader: readerdump's run over a 1 GB AVI in the page cache next to ffprobe listing
// the same file's packets in the same run (the reader should not be slower), and seeks in a
// two-hour AVI, reporting the idx1 windows each seek reads from the input.
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench/sources/reader_bench.h"
#include "framework/context.h"
#include "framework/node_lifecycle.h"
#include "platform/stream.h"
#include "sources/avi_internal.h"
#include "tests/sources/reader_dump.h"

namespace {

void PutLe(std::vector<uint8_t>* out, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i)
        out->push_back(uint8_t(value >> (8 * i)));
}

void PutId(std::vector<uint8_t>* out, const char* id) { out->insert(out->end(), id, id + 4); }

// A stream list: strh and strf of 24-bit 160x120 DIB video at 25 fps or of 8-bit PCM.
void PutStream(std::vector<uint8_t>* out, bool video, int32_t audioRate) {
    PutId(out, "LIST");
    PutLe(out, video ? 4 + 64 + 48 : 4 + 64 + 26, 4);
    PutId(out, "strl");
    PutId(out, "strh");
    PutLe(out, 56, 4);
    PutId(out, video ? "vids" : "auds");
    PutLe(out, 0, 16);
    PutLe(out, 1, 4);
    PutLe(out, video ? 25 : uint32_t(audioRate), 4);
    PutLe(out, 0, 8);
    PutLe(out, 0, 8);
    PutLe(out, video ? 0 : 1, 4);
    PutLe(out, 0, 8);
    PutId(out, "strf");
    if (video) {
        PutLe(out, 40, 4);
        PutLe(out, 40, 4);
        PutLe(out, 160, 4);
        PutLe(out, 120, 4);
        PutLe(out, 1, 2);
        PutLe(out, 24, 2);
        PutLe(out, 0, 24);
    } else {
        PutLe(out, 18, 4);
        PutLe(out, 1, 2);
        PutLe(out, 1, 2);
        PutLe(out, uint32_t(audioRate), 4);
        PutLe(out, uint32_t(audioRate), 4);
        PutLe(out, 1, 2);
        PutLe(out, 8, 2);
        PutLe(out, 0, 2);
    }
}

// An interleaved AVI of `frames` video frames and 40 ms audio chunks with its idx1, written
// once per run (and so in the page cache). Every 25th frame is a key frame.
struct AviFileHolder {
    AviFileHolder(int32_t frames, uint32_t videoBytes, uint32_t audioBytes) {
        char pattern[] = "/tmp/nuvo-bench-avi-XXXXXX";
        const int fd = mkstemp(pattern);
        const uint64_t movi = 4 + uint64_t(frames) * (16 + videoBytes + audioBytes);
        const uint64_t idx1 = uint64_t(frames) * 2 * 16;
        // "hdrl", avih and the two stream lists.
        const uint32_t hdrl = 4 + 64 + 124 + 102;
        std::vector<uint8_t> head;
        PutId(&head, "RIFF");
        PutLe(&head, uint32_t(4 + 8 + hdrl + 8 + movi + 8 + idx1), 4);
        PutId(&head, "AVI ");
        PutId(&head, "LIST");
        PutLe(&head, hdrl, 4);
        PutId(&head, "hdrl");
        PutId(&head, "avih");
        PutLe(&head, 56, 4);
        PutLe(&head, 40000, 4);
        PutLe(&head, 0, 52);
        PutStream(&head, true, 0);
        PutStream(&head, false, int32_t(audioBytes * 25));
        PutId(&head, "LIST");
        PutLe(&head, uint32_t(movi), 4);
        PutId(&head, "movi");
        bool ok = write(fd, head.data(), head.size()) == ssize_t(head.size());
        std::vector<uint8_t> pair;
        PutId(&pair, "00dc");
        PutLe(&pair, videoBytes, 4);
        for (uint32_t i = 0; i < videoBytes; ++i)
            pair.push_back(uint8_t(i * 131 + (i >> 9)));
        PutId(&pair, "01wb");
        PutLe(&pair, audioBytes, 4);
        pair.resize(pair.size() + audioBytes, 0x80);
        std::vector<uint8_t> index;
        PutId(&index, "idx1");
        PutLe(&index, uint32_t(idx1), 4);
        uint32_t offset = 4;
        for (int32_t i = 0; i < frames; ++i) {
            ok = ok && write(fd, pair.data(), pair.size()) == ssize_t(pair.size());
            PutId(&index, "00dc");
            PutLe(&index, i % 25 == 0 ? 0x10 : 0, 4);
            PutLe(&index, offset, 4);
            PutLe(&index, videoBytes, 4);
            PutId(&index, "01wb");
            PutLe(&index, 0x10, 4);
            PutLe(&index, offset + 8 + videoBytes, 4);
            PutLe(&index, audioBytes, 4);
            offset += uint32_t(pair.size());
        }
        ok = ok && write(fd, index.data(), index.size()) == ssize_t(index.size());
        close(fd);
        if (!ok)
            abort();
        Path = pattern;
        Bytes = movi;
    }
    ~AviFileHolder() { unlink(Path.c_str()); }
    std::string Path;
    uint64_t Bytes;
};

// About 1 GB: 16000 frames of 57600 bytes with 44.1 kHz audio.
const AviFileHolder& LargeFile() {
    static AviFileHolder file(16000, 57600, 1764);
    return file;
}

// Two hours at 25 fps with tiny chunks: 360000 idx1 entries in 704 windows.
const AviFileHolder& LongFile() {
    static AviFileHolder file(180000, 16, 8);
    return file;
}

void BM_ReaderDump(benchmark::State& state) {
    BenchReaderDump(state, LargeFile().Path, int64_t(LargeFile().Bytes));
}

void BM_Ffprobe(benchmark::State& state) {
    BenchFfprobe(state, LargeFile().Path, int64_t(LargeFile().Bytes));
}

// Seeks to times spread over the two hours; the window reads per seek are the counter.
void BM_SeekWindowReads(benchmark::State& state) {
    Context* ctx = DumpContext();
    const std::u16string url(LongFile().Path.begin(), LongFile().Path.end());
    Node* input = StreamOpenUrl(url.c_str(), STREAM_READ);
    Node* node = NodeCreate(CLASS_RAVI);
    const int32_t blocks = 64;
    NodeSet(node, READER_BLOCKLIMIT, &blocks, sizeof(blocks));
    NodeSet(node, READER_INPUT, &input, sizeof(input));
    ReaderNode* reader = AsReader(node);
    AviReader* avi = AsAvi(reader);
    while (avi->MoviStart < 0) {
        ReaderPacket* packet = ReaderPacketAlloc(reader);
        const int result = reader->ReadPacket(reader, ReaderMain(reader), packet);
        ReaderPacketFree(reader, packet);
        if (result != 0)
            break;
    }
    const Pin pin{ContextNode(ctx), 0};
    NodeSet(node, READER_PIN, &pin, sizeof(pin));
    int64_t seeks = 0;
    const int32_t before = avi->WindowReads;
    uint32_t step = 12345;
    for (auto _ : state) {
        step = step * 1103515245u + 12345u;
        const auto time = Tick((step >> 8) % (7200u * TICKS_PER_SECOND));
        if (reader->SeekPos(reader, time, -1, int(state.range(0))) != 0)
            state.SkipWithError("seek failed");
        ++seeks;
    }
    state.counters["window_reads_per_seek"] = double(avi->WindowReads - before) / double(seeks);
    Node* none = nullptr;
    NodeSet(node, READER_INPUT, &none, sizeof(none));
    NodeDelete(node);
    StreamRelease(input);
}

BENCHMARK(BM_ReaderDump)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_Ffprobe)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_SeekWindowReads)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->Iterations(200);

}  // namespace
