// The HTTP stream read on a worker thread, as the player's reader thread reads it, while the
// server's thread drops the connection mid-body: the stream reconnects with a Range request
// and the worker gets the whole file.
#include <thread>

#include "tests/sources/http_test_support.h"

namespace {

TEST_F(HttpStreamTest, AWorkerThreadReadsOnThroughAReconnect) {
    const std::string file = HttpBytes(300000);
    const size_t drop = 123457;
    HttpTestServer server({{"HTTP/1.1 200 OK\r\nAccept-Ranges: bytes\r\nContent-Length: " +
                                std::to_string(file.size()) + "\r\n\r\n" + file.substr(0, drop),
                            HttpStep::Ending::Close},
                           {"HTTP/1.1 206 Partial Content\r\nContent-Length: " +
                            std::to_string(file.size() - drop) + "\r\n\r\n" + file.substr(drop)}});
    Node* stream = Open(server.Url("/a.mp3"));
    ASSERT_EQ(lastOpen, 0);
    std::string body;
    int last = 0;
    std::thread reader([&] { body = ReadBody(stream, 8192, &last); });
    reader.join();
    EXPECT_EQ(body, file);
    EXPECT_EQ(last, ERR_ENDOFFILE);
    server.Stop();
    EXPECT_EQ(server.Requests().size(), 2u);
}

}  // namespace
