// HTTP stream tests: the socket stream context with HTTP and MMSH registered, the texts of
// the errors the stream reports, the requests the stream should send, and a body reader
// that goes on over dropped connections.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "engine/tags.h"
#include "sources/http_stream.h"
#include "tests/sources/http_test_server.h"
#include "tests/sources/net_test_support.h"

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

struct HttpStreamTest : NetStreamTest {
    void SetUp() override {
        NetStreamTest::SetUp();
        TextTableSet(&texts, 1, CLASS_ERR, ERR_UNAUTHORIZED, u"Unauthorized request!");
        TextTableSet(&texts, 1, CLASS_ERR, ERR_READ, u"Data read error!");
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
