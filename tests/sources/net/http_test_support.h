// HTTP stream tests: the socket stream context with HTTP and MMSH registered, the texts of
// the errors the stream reports, the requests the stream should send, and a body reader
// that goes on over dropped connections.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/tags.h"
#include "sources/net/http_stream.h"
#include "tests/sources/net/http_test_server.h"
#include "tests/sources/net/net_test_support.h"

inline constexpr const char* HTTP_TEST_PRAGMA =
    "Icy-MetaData:1\r\nPragma: no-cache,rate=1.000000,stream-time=0,"
    "stream-offset=4294967295:4294967295,request-context=1,max-duration=2147492981\r\n";

// The request the stream sends for a target, with the lines given put after the request line.
inline std::string HttpExpectedGet(const std::string& target, uint16_t port, const std::string& lines = "",
                                   const std::string& host = "127.0.0.1") {
    return "GET " + target + " HTTP/1.1\r\n" + lines + HTTP_TEST_PRAGMA +
           "User-Agent: NSPlayer/10.0.0.3802\r\nHost: " + host + ":" + std::to_string(port) +
           "\r\nConnection: close\r\n\r\n";
}

inline std::string HttpBytes(size_t count, uint32_t seed = 7) {
    const std::vector<uint8_t> bytes = PatternBytes(count, seed);
    return std::string(bytes.begin(), bytes.end());
}

inline std::string HttpOk(const std::string& body, const std::string& headers = "") {
    return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" + headers + "\r\n" + body;
}

// Runs `work` on a thread of its own. When it has not ended within the limit the server
// stops, which ends its answers and so the work: false then.
inline bool HttpEndsWithin(HttpTestServer& server, std::chrono::milliseconds limit,
                           const std::function<void()>& work) {
    std::atomic<bool> done{false};
    std::thread worker([&] {
        work();
        done = true;
    });
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const bool inTime = done;
    if (!inTime)
        server.Stop();
    worker.join();
    return inTime;
}

struct HttpStreamTest : NetStreamTest {
    void SetUp() override {
        NetStreamTest::SetUp();
        TextTableSet(&texts, 1, CLASS_ERR, ERR_UNAUTHORIZED, u"Unauthorized request!");
        TextTableSet(&texts, 1, CLASS_ERR, ERR_READ, u"Data read error!");
        TextTableSet(&texts, 1, CLASS_HTTP, HTTP_TEXT_TIMEOUT, u"The server stopped answering!\n%s");
        TextTableSet(&texts, 1, CLASS_HTTP, HTTP_TEXT_TOO_LONG, u"The server's headers are too long!\n%s");
        TextTableSet(&texts, 1, CLASS_HTTP, HTTP_TEXT_REDIRECTS, u"Too many redirections!\n%s");
        TextTableSet(&texts, 1, CLASS_HTTP, HTTP_TEXT_DAMAGED, u"The server sent damaged data!\n%s");
        TextTableSet(&texts, 1, CLASS_HTTP, HTTP_TEXT_LOST, u"The connection to the server was lost!\n%s");
        node.Register(HttpStreamClassTable);
    }

    // Reads until the end or an error that is not a dropped connection; the last result in
    // `last`.
    std::string ReadBody(Node* stream, size_t chunk = 1000, int* last = nullptr) {
        std::string body;
        std::vector<char> buffer(chunk);
        int result = 0;
        for (int calls = 0; calls < 100000; ++calls) {
            size_t got = 0;
            result = StreamRead(stream, buffer.data(), chunk, &got);
            body.append(buffer.data(), got);
            if (result != 0 && result != ERR_READ)
                break;
        }
        if (last)
            *last = result;
        return body;
    }
    void WatchTags(Node* stream) {
        const MetadataRecord record{[](void* user, FourCC tag, int, const WChar* text) {
                                        static_cast<HttpStreamTest*>(user)->tags.emplace_back(tag, text);
                                    },
                                    this, 0};
        ASSERT_EQ(NodeSet(stream, STREAM_META, &record, sizeof(record)), 0);
    }
    FilePos Length(Node* stream) {
        FilePos length = -2;
        NodeGet(stream, STREAM_LENGTH, &length, sizeof(length));
        return length;
    }

    std::vector<std::pair<FourCC, std::u16string>> tags;
};
