// Steady reading of a chunked HTTP body allocates nothing: the chunk framing is read from the
// bytes where they lie in the stream's buffer. A live stream of 1-byte chunks costs no more than
// one without chunks. Every heap allocation of this binary passes the counter of
// tests/alloc_counter.h.
#include <chrono>

#include "tests/alloc_counter.h"
#include "tests/sources/net/http_test_support.h"

namespace {

TEST_F(HttpStreamTest, SteadyChunkedReadingAllocatesNothing) {
    constexpr uint64_t kChunkedBytes = 6000;
    HttpStep step{"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"};
    step.Generated = kChunkedBytes;
    step.Chunk = 1;
    HttpTestServer server({step});
    Node* stream = Open(server.Url("/live.mp3"));
    ASSERT_EQ(lastOpen, 0);
    // The whole answer lies in the socket's buffer before counting: the server thread
    // allocates while it frames the chunks.
    for (int i = 0; i < 500 && server.Served() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(server.Served(), 1u);
    char buffer[64];
    size_t got = 0;
    ASSERT_EQ(StreamRead(stream, buffer, sizeof(buffer), &got), 0);
    uint64_t total = got;
    bool same = true;
    alloctest::StartCounting();
    int result = 0;
    while (result == 0 && total < kChunkedBytes - 100) {
        result = StreamRead(stream, buffer, sizeof(buffer), &got);
        for (size_t i = 0; i < got; ++i)
            same = same && uint8_t(buffer[i]) == HttpPatternByte(total + i);
        total += got;
    }
    const int allocations = alloctest::StopCounting();
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(same);
    EXPECT_EQ(allocations, 0);
    EXPECT_EQ(ReadBody(stream, 1000).size() + total, kChunkedBytes);
}

}  // namespace
