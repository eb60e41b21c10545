// The HTTP stream against servers that answer badly, each connection alike: header blocks and
// trailers without end or too slow, redirects without end, a status that is no status, bodies
// that stall, break off or lose their chunk framing. Each open or read ends within its bound,
// after the reconnects the stream makes for it, with the one message that says what happened.
#include <chrono>

#include "tests/sources/net/http_test_support.h"

namespace {

using Ending = HttpStep::Ending;
using namespace std::chrono_literals;

// Generous: the slowest case waits four times for NET_TEST_WAITS.SocketMs.
constexpr auto kHostileLimit = 20s;

const std::string kHostileGood = HttpBytes(1000);
const std::string kHostileLength = "HTTP/1.1 200 OK\r\nContent-Length: 2000\r\n\r\n";
const std::string kHostileChunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3e8\r\n" + kHostileGood;

// What the reads gave before the stream ended: nothing, kHostileGood, or a body that begins
// with it (a chunked body has no length, so each reconnect begins it again).
enum class HostileBody { None, Good, BeginsGood };

struct HostileCase {
    const char* Name;
    HttpStep Answer;           // to every connection
    int OpenResult;            // 0: the open succeeds and the body fails
    const char16_t* Text;      // the message's first line
    HostileBody Body = HostileBody::BeginsGood;
};

HttpStep HostileStep(std::string response, Ending end = Ending::Close, std::string repeat = {}, int gapMs = 0) {
    HttpStep step{std::move(response), end};
    step.Repeat = std::move(repeat);
    step.RepeatGapMs = gapMs;
    return step;
}

std::u16string HostileFirstLine(const std::u16string& text) { return text.substr(0, text.find(u'\n')); }

TEST_F(HttpStreamTest, HostileAnswersEndWithinTheirBoundsWithTheirMessage) {
    std::string bigHeaders = "HTTP/1.1 200 OK\r\n";
    for (int i = 0; i < 70; ++i)
        bigHeaders += "X-Big: " + std::string(1000, 'a') + "\r\n";
    const HostileCase cases[] = {
        {"header lines without end", HostileStep("HTTP/1.1 200 OK\r\n", Ending::Close, "X-Filler: 0123456789\r\n"),
         ERR_OPENURLFAILED, u"The server's headers are too long!"},
        {"a header block beyond 64 KiB", HostileStep(bigHeaders + "Content-Length: 1\r\n\r\nx"), ERR_OPENURLFAILED,
         u"The server's headers are too long!"},
        {"header lines one at a time", HostileStep("HTTP/1.1 200 OK\r\n", Ending::Close, "X-Slow: 1\r\n", 50),
         ERR_READ, u"The server stopped answering!"},
        {"a redirect loop", HostileStep("HTTP/1.1 302 Found\r\nLocation: /loop\r\nContent-Length: 0\r\n\r\n"),
         ERR_UNHANDLED, u"Too many redirections!"},
        {"a status of twenty digits", HostileStep("HTTP/1.1 20000000000000000000 OK\r\nContent-Length: 0\r\n\r\n"),
         ERR_OPENURLFAILED, u"Could not open URL!"},
        {"a stall after the headers", HostileStep(kHostileLength, Ending::Hold), 0, u"The server stopped answering!",
         HostileBody::None},
        {"a reset after the headers", HostileStep(kHostileLength, Ending::Reset), 0,
         u"The connection to the server was lost!", HostileBody::None},
        {"a stall mid-body", HostileStep(kHostileLength + kHostileGood, Ending::Hold), 0,
         u"The server stopped answering!", HostileBody::Good},
        {"a length beyond the body", HostileStep(kHostileLength + kHostileGood), 0,
         u"The connection to the server was lost!", HostileBody::Good},
        {"a reset mid-body", HostileStep(kHostileLength + kHostileGood, Ending::Reset), 0,
         u"The connection to the server was lost!", HostileBody::Good},
        {"a chunk shorter than its size",
         HostileStep("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n7d0\r\n" + kHostileGood), 0,
         u"The connection to the server was lost!"},
        {"a chunk size that is no number", HostileStep(kHostileChunked + "\r\nzz\r\n"), 0,
         u"The server sent damaged data!"},
        {"a chunk size that overflows", HostileStep(kHostileChunked + "\r\nfffffffffffffffffff\r\n"), 0,
         u"The server sent damaged data!"},
        {"a negative chunk size", HostileStep(kHostileChunked + "\r\n-5\r\nhello\r\n"), 0,
         u"The server sent damaged data!"},
        {"a chunk size line of 5000 characters", HostileStep(kHostileChunked + "\r\n" + std::string(4999, '0') + "1\r\n"),
         0, u"The server sent damaged data!"},
        {"a chunk without its CR LF", HostileStep(kHostileChunked + "XY5\r\nhello\r\n0\r\n\r\n"), 0,
         u"The server sent damaged data!"},
        {"trailer lines without end", HostileStep(kHostileChunked + "\r\n0\r\n", Ending::Close, "X-Trailer: 1\r\n"),
         0, u"The server's headers are too long!"},
        {"trailer lines one at a time", HostileStep(kHostileChunked + "\r\n0\r\n", Ending::Close, "X-Trailer: 1\r\n", 50),
         0, u"The server stopped answering!"},
    };
    for (const HostileCase& c : cases) {
        SCOPED_TRACE(c.Name);
        reports.clear();
        HttpTestServer server;
        server.SetRest(c.Answer);
        Node* stream = nullptr;
        std::string body;
        int last = 0;
        const bool ended = HttpEndsWithin(server, kHostileLimit, [&] {
            stream = Open(server.Url("/a.mp3"));
            if (lastOpen == 0)
                body = ReadBody(stream, 700, &last);
        });
        EXPECT_TRUE(ended);
        server.Stop();
        EXPECT_EQ(lastOpen, c.OpenResult);
        // The open and the reconnects the stream makes for the open or for the broken place.
        EXPECT_EQ(server.Requests().size(), size_t(1 + HTTP_RECONNECTS));
        EXPECT_EQ(reports.size(), 1u);
        if (!reports.empty()) {
            EXPECT_EQ(HostileFirstLine(reports[0]), c.Text);
        }
        if (c.OpenResult != 0)
            continue;
        EXPECT_EQ(last, ERR_ENDOFFILE);
        if (c.Body == HostileBody::None)
            EXPECT_EQ(body, "");
        else if (c.Body == HostileBody::Good)
            EXPECT_EQ(body, kHostileGood);
        else
            EXPECT_EQ(body.substr(0, kHostileGood.size()), kHostileGood);
        // The stream has ended: no read asks the server again.
        char byte = 0;
        size_t got = 9;
        EXPECT_EQ(StreamRead(stream, &byte, 1, &got), ERR_ENDOFFILE);
        EXPECT_EQ(got, 0u);
        EXPECT_EQ(server.Requests().size(), size_t(1 + HTTP_RECONNECTS));
    }
}

TEST_F(HttpStreamTest, ARedirectChainPastTheReconnectsIsToldAtItsLastTarget) {
    HttpTestServer server;
    for (int hop = 1; hop <= 6; ++hop)
        server.Add({"HTTP/1.1 302 Found\r\nLocation: /hop" + std::to_string(hop) + "\r\n\r\n"});
    server.Add({HttpOk("x")});
    Open(server.Url("/a.mp3"));
    EXPECT_EQ(lastOpen, ERR_UNHANDLED);
    server.Stop();
    EXPECT_EQ(server.Requests().size(), size_t(1 + HTTP_RECONNECTS));
    EXPECT_EQ(reports, std::vector<std::u16string>{u"Too many redirections!\n" +
                                                   Wide(server.Url("/hop" + std::to_string(1 + HTTP_RECONNECTS)))});
}

// Reconnects that bring bytes past the place where the last connection broke start a new
// count: a long body over a server that breaks every 1000 bytes still arrives whole.
TEST_F(HttpStreamTest, ReconnectsThatGetFurtherGoOnWithoutEnd) {
    const std::string file = HttpBytes(8000);
    HttpTestServer server;
    server.Add({"HTTP/1.1 200 OK\r\nAccept-Ranges: bytes\r\nContent-Length: 8000\r\n\r\n" + file.substr(0, 1000)});
    for (size_t at = 1000; at < file.size(); at += 1000)
        server.Add({"HTTP/1.1 206 Partial Content\r\nContent-Length: " + std::to_string(file.size() - at) + "\r\n\r\n" +
                    file.substr(at, 1000)});
    Node* stream = Open(server.Url("/a.mp3"));
    ASSERT_EQ(lastOpen, 0);
    int last = 0;
    EXPECT_EQ(ReadBody(stream, 700, &last), file);
    EXPECT_EQ(last, ERR_ENDOFFILE);
    EXPECT_TRUE(reports.empty());
}

// A silent open stays silent when its stream gives up.
TEST_F(HttpStreamTest, ASilentStreamGivesUpWithoutAWord) {
    HttpTestServer server;
    server.SetRest(HostileStep(kHostileLength + kHostileGood, Ending::Reset));
    Node* stream = Open(server.Url("/a.mp3"), STREAM_READ | STREAM_SILENT);
    ASSERT_EQ(lastOpen, 0);
    int last = 0;
    EXPECT_EQ(ReadBody(stream, 700, &last), kHostileGood);
    EXPECT_EQ(last, ERR_ENDOFFILE);
    EXPECT_TRUE(reports.empty());
}

// The reader thread reads without blocking: a server that falls silent mid-body is a drop once
// the socket wait has passed without a byte, and the stream gives up like a blocking one.
TEST_F(HttpStreamTest, ANonBlockingReadTellsAStallMidBody) {
    HttpTestServer server;
    server.SetRest(HostileStep(kHostileLength + kHostileGood, Ending::Hold));
    Node* stream = Open(server.Url("/a.mp3"));
    ASSERT_EQ(lastOpen, 0);
    ASSERT_EQ(StreamBlocking(stream, 0), 0);
    std::string body;
    int result = 0;
    const bool ended = HttpEndsWithin(server, kHostileLimit, [&] {
        while (result != ERR_ENDOFFILE) {
            StreamWaitSet set;
            StreamWaitClear(&set, TICKS_PER_SECOND / 20);
            if (StreamWait(stream, 1, &set) == 0)
                StreamWaitRun(&set);
            char buffer[512];
            size_t got = 0;
            result = StreamRead(stream, buffer, sizeof(buffer), &got);
            body.append(buffer, got);
        }
    });
    EXPECT_TRUE(ended);
    server.Stop();
    EXPECT_EQ(body, kHostileGood);
    EXPECT_EQ(server.Requests().size(), size_t(1 + HTTP_RECONNECTS));
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(HostileFirstLine(reports[0]), u"The server stopped answering!");
}

}  // namespace
