// The HTTP stream read on a worker thread, as the player's reader thread reads it, while the
// server's thread drops the connection mid-body: the stream reconnects with a Range request
// and the worker gets the whole file. And the program's stop, raised on another thread, ends
// every wait for a server at once.
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "tests/sources/net/http_test_support.h"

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

namespace {

using namespace std::chrono_literals;

// Waits far longer than any check below: without the stop each case would sit out a minute.
constexpr NetworkWaits kHttpStopWaits = {60000, 60000, 60000};
constexpr auto kHttpStopLimit = 5s;

struct HttpStopTest : HttpStreamTest {
    void SetUp() override {
        HttpStreamTest::SetUp();
        NetworkSetWaits(kHttpStopWaits);
    }
    // Runs `wait` on a thread of its own; once `waiting` answers true (and a moment more, for
    // the thread to be inside its wait) the program's stop is raised. True when the thread then
    // ended within kHttpStopLimit; else the server stops, which ends some of the waits.
    bool EndsAtTheStop(HttpTestServer& server, const std::function<bool()>& waiting,
                       const std::function<void()>& wait) {
        std::atomic<bool> done{false};
        std::thread worker([&] {
            wait();
            done = true;
        });
        for (int i = 0; i < 500 && !waiting(); ++i)
            std::this_thread::sleep_for(10ms);
        std::this_thread::sleep_for(100ms);
        host::SocketStopRaise();
        const auto end = std::chrono::steady_clock::now() + kHttpStopLimit;
        while (!done && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(10ms);
        const bool inTime = done;
        if (!inTime)
            server.Stop();
        worker.join();
        host::SocketStopClear();
        return inTime;
    }
};

TEST_F(HttpStopTest, EveryWaitForTheServerEndsAtTheStopWithoutAWord) {
    NetFullListener full;
    ASSERT_TRUE(full.Queued);
    const std::string headers = "HTTP/1.1 200 OK\r\nContent-Length: 2000\r\n\r\n";
    const std::string half = HttpBytes(1000);
    struct Case {
        const char* Name;
        HttpStep Answer;
        bool OpenFirst;   // the open succeeds on this thread; the waiting thread reads
    };
    const Case cases[] = {
        {"the connect", {}, false},
        {"the headers", {"", HttpStep::Ending::Hold}, false},
        {"the body", {headers, HttpStep::Ending::Hold}, true},
        {"the pause before a reconnect", {headers + half}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        reports.clear();
        HttpTestServer server({c.Answer});
        const bool toFull = std::string(c.Name) == "the connect";
        const std::string url = toFull ? "http://127.0.0.1:" + std::to_string(full.Port) + "/a.mp3"
                                       : server.Url("/a.mp3");
        Node* stream = nullptr;
        if (c.OpenFirst) {
            stream = Open(url);
            ASSERT_EQ(lastOpen, 0);
        }
        int result = 0;
        std::string body;
        const bool ended = EndsAtTheStop(
            server,
            [&] { return toFull || !server.Requests().empty(); },
            [&] {
                if (!c.OpenFirst) {
                    stream = Open(url);
                    result = lastOpen;
                    return;
                }
                char buffer[700];
                size_t got = 0;
                while ((result = StreamRead(stream, buffer, sizeof(buffer), &got)) == 0)
                    body.append(buffer, got);
                body.append(buffer, got);
            });
        EXPECT_TRUE(ended);
        EXPECT_NE(result, 0);
        EXPECT_TRUE(reports.empty());
        if (c.OpenFirst) {
            EXPECT_EQ(body, c.Answer.Response.substr(headers.size()));
        }
    }
}

// The wait set of the reader thread, and a plain socket stream's read, end at the stop too.
TEST_F(HttpStopTest, TheWaitSetAndSocketReadsEndAtTheStop) {
    HttpTestServer server({{"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n", HttpStep::Ending::Hold}});
    Node* stream = Open(server.Url("/a.mp3"));
    ASSERT_EQ(lastOpen, 0);
    int waited = 0;
    EXPECT_TRUE(EndsAtTheStop(server, [] { return true; }, [&] {
        StreamWaitSet set;
        StreamWaitClear(&set, -1);
        if (StreamWait(stream, 1, &set) == 0)
            waited = StreamWaitRun(&set);
    }));
    EXPECT_NE(waited, 0);
    int peer = -1;
    Node* tcp = OpenToPeer(&peer);
    ASSERT_EQ(lastOpen, 0);
    NetPeer accepted(peer, true);
    int read = 0;
    EXPECT_TRUE(EndsAtTheStop(server, [] { return true; }, [&] {
        char byte;
        size_t got = 0;
        read = StreamRead(tcp, &byte, 1, &got);
    }));
    EXPECT_EQ(read, ERR_READ);
}

}  // namespace
