// A 100 MiB download from a server thread on 127.0.0.1: through the HTTP stream (HttpStreamRead
// in 64 KiB reads, plain and with ICY metadata every 8 KiB) next to a plain recv() loop over
// the same answer. The stream should keep at least half the plain throughput of the same
// answer; compare the bytes_per_second of the runs with the same "icy".
// BM_HttpChunkedRead: 4 MiB as a chunked body of 1-byte (and 4 KiB) chunks, read in 4 KiB
// reads as the player's reader thread reads a live stream; its CPU time per byte is the cost
// of the chunk framing (a 1-byte chunk is 6 bytes on the wire).
#include <benchmark/benchmark.h>

#include <vector>

#include "framework/class_registry.h"
#include "framework/context.h"
#include "framework/node_lifecycle.h"
#include "platform/stream.h"
#include "runtime/errors.h"
#include "sources/net/http_stream.h"
#include "sources/net/net_streams.h"
#include "sources/net/network.h"
#include "tests/sources/net/http_test_server.h"
#include "tests/sources/reader_dump.h"

namespace {

constexpr uint64_t kBenchBodyBytes = uint64_t(100) << 20;
constexpr size_t kBenchReadBytes = 64 << 10;
constexpr uint32_t kBenchMetaInterval = 8192;
const std::string kBenchHeaders = "HTTP/1.1 200 OK\r\nContent-Type: audio/mpeg\r\n\r\n";

HttpStep BenchStep(bool icy) {
    HttpStep step{icy ? "ICY 200 OK\r\nicy-metaint: 8192\r\n\r\n" : kBenchHeaders};
    step.Generated = kBenchBodyBytes;
    if (icy) {
        step.MetaInterval = kBenchMetaInterval;
        step.MetaBlock = HttpMetaBlock("StreamTitle='Benchmark';");
    }
    return step;
}

void BenchNetworkContext() {
    static const bool ready = [] {
        Node* module = ContextNode(DumpContext());
        ClassRegisterTable(module, NetStreamClassTable);
        ClassRegisterTable(module, HttpStreamClassTable);
        return NetworkStartup() == 1;
    }();
    if (!ready)
        abort();
}

// The same answers, the metadata blocks left in.
void BM_PlainRecv(benchmark::State& state) {
    const bool icy = state.range(0) != 0;
    const HttpStep step = BenchStep(icy);
    const uint64_t expected = step.Response.size() + kBenchBodyBytes +
                              (icy ? kBenchBodyBytes / kBenchMetaInterval * step.MetaBlock.size() : 0);
    std::vector<char> buffer(kBenchReadBytes);
    for (auto _ : state) {
        HttpTestServer server({step});
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(server.Port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const std::string request = "GET / HTTP/1.1\r\n\r\n";
        if (connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof(to)) != 0 ||
            send(fd, request.data(), request.size(), 0) != ssize_t(request.size()))
            abort();
        uint64_t total = 0;
        ssize_t got = 0;
        while ((got = recv(fd, buffer.data(), buffer.size(), 0)) > 0)
            total += uint64_t(got);
        close(fd);
        if (total != expected)
            abort();
    }
    state.SetBytesProcessed(int64_t(state.iterations() * kBenchBodyBytes));
}

void BM_HttpStreamRead(benchmark::State& state) {
    BenchNetworkContext();
    const bool icy = state.range(0) != 0;
    std::vector<char> buffer(kBenchReadBytes);
    for (auto _ : state) {
        HttpTestServer server({BenchStep(icy)});
        Node* stream = StreamCreateForUrl(u"http://127.0.0.1/", STREAM_SILENT);
        const std::string url = server.Url("/bench.mp3");
        const std::u16string wide(url.begin(), url.end());
        if (!stream || StreamOpen(stream, wide.c_str(), STREAM_READ | STREAM_SILENT) != 0)
            abort();
        uint64_t total = 0;
        for (;;) {
            size_t got = 0;
            const int result = StreamRead(stream, buffer.data(), buffer.size(), &got);
            total += got;
            if (result != 0)
                break;
        }
        StreamRelease(stream);
        if (total != kBenchBodyBytes)
            abort();
    }
    state.SetBytesProcessed(int64_t(state.iterations() * kBenchBodyBytes));
}

void BM_HttpChunkedRead(benchmark::State& state) {
    BenchNetworkContext();
    constexpr uint64_t kChunkedBytes = uint64_t(4) << 20;
    HttpStep step{"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"};
    step.Generated = kChunkedBytes;
    step.Chunk = size_t(state.range(0));
    std::vector<char> buffer(4096);
    for (auto _ : state) {
        HttpTestServer server({step});
        Node* stream = StreamCreateForUrl(u"http://127.0.0.1/", STREAM_SILENT);
        const std::string url = server.Url("/live.mp3");
        const std::u16string wide(url.begin(), url.end());
        if (!stream || StreamOpen(stream, wide.c_str(), STREAM_READ | STREAM_SILENT) != 0)
            abort();
        uint64_t total = 0;
        for (;;) {
            size_t got = 0;
            const int result = StreamRead(stream, buffer.data(), buffer.size(), &got);
            total += got;
            if (result != 0)
                break;
        }
        StreamRelease(stream);
        if (total != kChunkedBytes)
            abort();
    }
    state.SetBytesProcessed(int64_t(state.iterations() * kChunkedBytes));
}

}  // namespace

// Wall time: the server thread's sending is part of every run.
BENCHMARK(BM_PlainRecv)->Arg(0)->Arg(1)->ArgName("icy")->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HttpStreamRead)->Arg(0)->Arg(1)->ArgName("icy")->UseRealTime()->Unit(benchmark::kMillisecond);
// CPU time of the reading thread: the server's framing runs on its own thread.
BENCHMARK(BM_HttpChunkedRead)->Arg(1)->Arg(4096)->ArgName("chunk")->Unit(benchmark::kMillisecond);
