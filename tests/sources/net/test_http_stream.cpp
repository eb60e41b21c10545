// The HTTP stream against a scripted server on 127.0.0.1: the request it sends, bodies with
// and without a length, ICY titles, redirects, status answers, reconnects and resuming,
// chunked bodies, seeks, hostile URLs, web folders and the proxy.
#include "engine/byte_reader.h"
#include "framework/context.h"
#include "runtime/charset.h"
#include "tests/sources/net/http_test_support.h"

namespace {

using Ending = HttpStep::Ending;

// The Content-Length decides where the body ends: 70000 bytes are read in steps of 4096, and as 17
// × 4096 = 69632 leaves 368, the end falls inside a step. The stream has to hand out that short
// rest and then say ERR_ENDOFFILE, with no second request and no message.
TEST_F(HttpStreamTest, ABodyWithALengthIsTheFileAndEndsThere) {
    const std::string file = HttpBytes(70000);
    HttpTestServer server({{HttpOk(file, "Content-Type: audio/mpeg\r\n")}});
    Node* stream = Open(server.Url("/music/a.mp3"));
    ASSERT_EQ(lastOpen, 0);
    EXPECT_EQ(Length(stream), FilePos(file.size()));
    // The server sent "audio/mpeg": the stream keeps the type in upper case, so code that compares
    // it has to use upper case as well.
    EXPECT_EQ(Text(stream, STREAM_CONTENTTYPE), u"AUDIO/MPEG");
    int last = 0;
    EXPECT_EQ(ReadBody(stream, 4096, &last), file);
    EXPECT_EQ(last, ERR_ENDOFFILE);
    server.Stop();
    EXPECT_EQ(server.Requests(), std::vector<std::string>{HttpExpectedGet("/music/a.mp3", server.Port)});
    EXPECT_TRUE(reports.empty());
}

// The scheme picks the class, CLASS_MMSH, but the bytes on the wire are the same GET that an http
// URL gives, so a plain HTTP server can answer it.
TEST_F(HttpStreamTest, MmsUrlsAreServedOverHttp) {
    HttpTestServer server({{HttpOk("asf")}});
    Node* stream = Open("mms://127.0.0.1:" + std::to_string(server.Port) + "/live.asf");
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(NodeGetClassId(stream), CLASS_MMSH);
    EXPECT_EQ(lastOpen, 0);
    EXPECT_EQ(ReadBody(stream), "asf");
    server.Stop();
    EXPECT_EQ(server.Requests(), std::vector<std::string>{HttpExpectedGet("/live.asf", server.Port)});
}

// The stream is made by hand here, because StreamBlocking has to come after StreamCreateForUrl and
// before StreamOpen. The open then returns 0 without the server's answer, and a failed connection
// or a bad status could only show in the later reads.
TEST_F(HttpStreamTest, ANonBlockingOpenAnswersAtOnceAndTheBodyFollowsOnTheWaitSet) {
    const std::string file = HttpBytes(20000);
    HttpTestServer server({{HttpOk(file)}});
    const std::u16string url = Wide(server.Url("/a.mp3"));
    Node* stream = StreamCreateForUrl(url.c_str(), 0);
    streams.push_back(stream);
    ASSERT_EQ(StreamBlocking(stream, 0), 0);
    ASSERT_EQ(StreamOpen(stream, url.c_str(), STREAM_READ), 0);
    std::string body;
    int result = 0;
    // The bound keeps a stream that makes no progress from hanging the test: 1000 rounds with a
    // wait of a tenth of a second each. 20000 bytes in buffers of 3000 need seven reads that bring
    // data, so nearly all the rounds are spare.
    for (int round = 0; round < 1000 && result != ERR_ENDOFFILE; ++round) {
        StreamWaitSet set;
        StreamWaitClear(&set, TICKS_PER_SECOND / 10);
        ASSERT_EQ(StreamWait(stream, 1, &set), 0);
        StreamWaitRun(&set);
        char buffer[3000];
        size_t got = 0;
        result = StreamRead(stream, buffer, sizeof(buffer), &got);
        // ERR_NEEDMOREDATA is no failure here: it means that nothing more is there yet, and the
        // loop goes back to the wait set. The bytes are appended whatever the result, and as got
        // starts at 0 in each round, a read that brings nothing adds nothing.
        ASSERT_TRUE(result == 0 || result == ERR_NEEDMOREDATA || result == ERR_ENDOFFILE) << result;
        body.append(buffer, got);
    }
    EXPECT_EQ(body, file);
}

// Position 1000 lies close enough ahead that the stream could read on to it over the open
// connection. The second answer holds just 10 bytes, so the two ways can be told apart: a skip
// would give the 4000 bytes left of the first body, a new request gives the 10.
TEST_F(HttpStreamTest, ChangedRequestHeadersGoOutWithTheNextRequest) {
    const std::string file = HttpBytes(5000);
    HttpTestServer server({{HttpOk(file, "Accept-Ranges: bytes\r\n")},
                           {"HTTP/1.1 206 Partial Content\r\nContent-Length: 10\r\n\r\n" + file.substr(1000, 10)}});
    Node* stream = Open(server.Url("/a.asf"));
    ASSERT_EQ(lastOpen, 0);
    ASSERT_EQ(SetText(stream, STREAM_PRAGMASET, u"Pragma: xPlayStrm=1\r\n"), 0);
    // A skip would keep the old request: the stream asks again.
    EXPECT_EQ(StreamSeek(stream, 1000, SEEK_FROM_START), 1000);
    EXPECT_EQ(ReadBody(stream), file.substr(1000, 10));
    server.Stop();
    const std::vector<std::string> requests = server.Requests();
    ASSERT_EQ(requests.size(), 2u);
    std::string expected = HttpExpectedGet("/a.asf", server.Port, "Range: bytes=1000-\r\n");
    expected.replace(expected.find(HTTP_TEST_PRAGMA), strlen(HTTP_TEST_PRAGMA), "Pragma: xPlayStrm=1\r\n");
    EXPECT_EQ(requests[1], expected);
}

// Without a length the close of the connection is the regular end, not a drop: the stream reports
// ERR_ENDOFFILE and all 5000 bytes count as the body. A body with a Content-Length that closes
// early is treated the other way, as a drop to resume from.
TEST_F(HttpStreamTest, ABodyWithoutALengthEndsWhenTheServerCloses) {
    const std::string file = HttpBytes(5000);
    HttpTestServer server({{"HTTP/1.0 200 OK\r\n\r\n" + file}});
    Node* stream = Open(server.Url("/live"));
    ASSERT_EQ(lastOpen, 0);
    EXPECT_EQ(Length(stream), -1);
    int last = 0;
    EXPECT_EQ(ReadBody(stream, 999, &last), file);
    EXPECT_EQ(last, ERR_ENDOFFILE);
}

// Audio of `blocks` runs of `interval` bytes, each followed by a metadata block.
struct HttpIcyBody {
    // What the reads should give: the runs joined, without the metadata.
    std::string Audio;
    // What the server sends: the same runs with a metadata block after each.
    std::string Sent;
};

// Each run gets its own second argument to HttpBytes, i + 1, so that a run lost, doubled or out of
// order shows in the comparison. An interval of 8192 with four blocks gives 32768 bytes of Audio,
// and Sent holds the same bytes plus the four blocks. The interval has to match the icy-metaint
// header that the test sends.
HttpIcyBody HttpIcy(size_t interval, const std::vector<std::string>& blocks) {
    HttpIcyBody body;
    for (size_t i = 0; i < blocks.size(); ++i) {
        const std::string audio = HttpBytes(interval, uint32_t(i + 1));
        body.Audio += audio;
        body.Sent += audio + HttpMetaBlock(blocks[i]);
    }
    return body;
}

// Four blocks give two titles: the empty block and the block with an empty StreamTitle report
// nothing, so a title stays until another one comes. With reads of 1000 bytes the first block, at
// 8192, lies 192 bytes into the ninth read, the next one 384 bytes into the seventeenth, so a
// single read has to join audio from both sides of a block.
TEST_F(HttpStreamTest, IcyMetadataIsTakenOutOfTheAudioAndItsTitlesReported) {
    const HttpIcyBody body = HttpIcy(8192, {"StreamTitle='First';StreamUrl='';", "", "StreamTitle='';",
                                            "StreamTitle='Second';"});
    HttpTestServer server({{"ICY 200 OK\r\nicy-name: Radio\r\nicy-genre: Jazz\r\nicy-metaint: 8192\r\n\r\n" +
                            body.Sent}});
    Node* stream = Open(server.Url("/stream"));
    // Watching starts after the open on purpose: icy-name and icy-genre are reported as tags while
    // the stream opens, and would otherwise stand in the list before the two titles.
    WatchTags(stream);
    ASSERT_EQ(lastOpen, 0);
    // Reads of an odd size cross the block boundaries at every place.
    EXPECT_EQ(ReadBody(stream, 1000), body.Audio);
    // The answer has no Content-Type line, so this value is the one the stream takes by itself for
    // an ICY answer.
    EXPECT_EQ(Text(stream, STREAM_CONTENTTYPE), u"AUDIO/MPEG");
    const std::vector<std::pair<FourCC, std::u16string>> expected = {
        {TAG_TITLE, u"First"}, {TAG_TITLE, u"Second"}};
    EXPECT_EQ(tags, expected);
}

// The tags come out during StreamOpen itself, so the watcher has to be in place between the
// creation and the open. That is why this test does not use Open.
TEST_F(HttpStreamTest, IcyHeadersAreReportedWhenTheStreamOpens) {
    HttpTestServer server({{"ICY 200 OK\r\nicy-name: Radio One\r\nicy-genre: Jazz\r\n\r\nabc"}});
    Node* stream = StreamCreateForUrl(Wide(server.Url("/")).c_str(), 0);
    streams.push_back(stream);
    WatchTags(stream);
    ASSERT_EQ(StreamOpen(stream, Wide(server.Url("/")).c_str(), STREAM_READ), 0);
    const std::vector<std::pair<FourCC, std::u16string>> expected = {
        {TAG_TITLE, u"Radio One"}, {TAG_GENRE, u"Jazz"}};
    EXPECT_EQ(tags, expected);
}

// An interval that is refused turns the metadata handling off: the block in the middle stays in
// the body as plain bytes and its title is not reported. The values are a negative one, zero, one
// more than 1 << 24, digits followed by letters, and a number above the signed 64-bit range.
// Taking "12abc" as 12 would be worse than ignoring it, since the stream would then cut bytes out
// of the audio after every twelfth.
TEST_F(HttpStreamTest, AnIcyIntervalOutsideItsRangeLeavesTheBodyWhole) {
    for (const char* interval : {"-5", "0", "16777217", "12abc", "10828761543582853802"}) {
        const std::string body = HttpBytes(3000) + HttpMetaBlock("StreamTitle='x';") + HttpBytes(100);
        HttpTestServer server({{"ICY 200 OK\r\nicy-metaint: " + std::string(interval) + "\r\n\r\n" + body}});
        Node* stream = Open(server.Url("/"));
        WatchTags(stream);
        EXPECT_EQ(ReadBody(stream, 512), body) << interval;
        EXPECT_TRUE(tags.empty()) << interval;
    }
}

// Three forms of Location are resolved against the page /dir/a.mp3: a full URL as it stands,
// "/x.mp3" from the server's root, and "x.mp3" from the page's folder, which gives /dir/x.mp3.
TEST_F(HttpStreamTest, ARedirectIsFollowedFromThePagesFolder) {
    struct Case {
        const char* Location;   // "PORT" stands for the server's port
        const char* Target;
    };
    const std::string file = HttpBytes(300);
    for (const Case c : {Case{"http://127.0.0.1:PORT/other/b.mp3", "/other/b.mp3"}, Case{"/x.mp3", "/x.mp3"},
                         Case{"x.mp3", "/dir/x.mp3"}}) {
        HttpTestServer server;
        std::string location = c.Location;
        if (const size_t port = location.find("PORT"); port != std::string::npos)
            location.replace(port, 4, std::to_string(server.Port));
        server.Add({"HTTP/1.1 302 Found\r\nLocation: " + location + "\r\n\r\n"});
        server.Add({HttpOk(file)});
        Node* stream = Open(server.Url("/dir/a.mp3"));
        EXPECT_EQ(lastOpen, 0) << c.Location;
        EXPECT_EQ(ReadBody(stream), file) << c.Location;
        server.Stop();
        const std::vector<std::string> requests = server.Requests();
        ASSERT_EQ(requests.size(), 2u) << c.Location;
        EXPECT_EQ(requests[1], HttpExpectedGet(c.Target, server.Port)) << c.Location;
        // After a redirect STREAM_URL holds the target, not the URL that was opened, so names
        // relative to the stream resolve from the new place.
        EXPECT_EQ(Text(stream, STREAM_URL), Wide(server.Url(c.Target))) << c.Location;
    }
    EXPECT_TRUE(reports.empty());
}

// The refusal is final. A 403 gives the same ERR_OPENURLFAILED but after four requests, while here
// asking again could not change the answer, so one request and one message are all.
TEST_F(HttpStreamTest, ARedirectAwayFromHttpIsRefusedOnce) {
    // Each target is this server again: a stream that followed it would ask a second time.
    for (const char* scheme : {"file", "tcpserver", "udp", "ftp"}) {
        reports.clear();
        HttpTestServer server;
        server.Add({"HTTP/1.1 302 Found\r\nLocation: " + std::string(scheme) + "://127.0.0.1:" +
                    std::to_string(server.Port) + "/x.mp3\r\n\r\n"});
        server.Add({HttpOk("x")});
        Open(server.Url("/a.mp3"));
        EXPECT_EQ(lastOpen, ERR_OPENURLFAILED) << scheme;
        server.Stop();
        EXPECT_EQ(server.Requests().size(), 1u) << scheme;
        EXPECT_EQ(reports, std::vector<std::u16string>{u"Could not open URL!"}) << scheme;
    }
}

// The answers fall into two groups. 404, 410 and 500 end the open at once as a missing file, and
// their message names the URL. 401 and 403 are asked again until the reconnects are used up, 1 + 3
// = 4 requests, and still give a single message.
TEST_F(HttpStreamTest, StatusAnswersGiveTheirErrorsAfterTheirRequests) {
    struct Case {
        const char* Status;
        int Result;
        size_t Requests;
        const char* Report;   // "<URL>" stands for the URL
    };
    for (const Case c : {Case{"404 Not Found", ERR_FILENOTFOUND, 1, "File not found!\n<URL>"},
                         Case{"410 Gone", ERR_FILENOTFOUND, 1, "File not found!\n<URL>"},
                         Case{"500 Server Error", ERR_FILENOTFOUND, 1, "File not found!\n<URL>"},
                         Case{"401 Unauthorized", ERR_UNAUTHORIZED, 4, "Unauthorized request!"},
                         Case{"403 Forbidden", ERR_OPENURLFAILED, 4, "Could not open URL!"}}) {
        reports.clear();
        const std::string answer = "HTTP/1.1 " + std::string(c.Status) + "\r\nContent-Length: 0\r\n\r\n";
        // Five answers are one more than the largest count expected, so a request too many would
        // be answered and show up in the count.
        HttpTestServer server({{answer}, {answer}, {answer}, {answer}, {answer}});
        const std::string url = server.Url("/missing.mp3");
        Open(url);
        EXPECT_EQ(lastOpen, c.Result) << c.Status;
        server.Stop();
        EXPECT_EQ(server.Requests().size(), c.Requests) << c.Status;
        std::string report = c.Report;
        if (const size_t at = report.find("<URL>"); at != std::string::npos)
            report.replace(at, 5, url);
        EXPECT_EQ(reports, std::vector<std::u16string>{Wide(report)}) << c.Status;
    }
}

// Nobody listens on the port, so there is no request list to look at: the attempts are counted by
// the connects made, as the difference from the count before the open. The message comes after the
// last attempt, not after each.
TEST_F(HttpStreamTest, ARefusedConnectionIsTriedFourTimesAndReportedOnce) {
    const uint16_t port = NetUnusedPort();
    const int before = host::SocketConnectCount();
    Open("http://127.0.0.1:" + std::to_string(port) + "/a.mp3");
    EXPECT_EQ(lastOpen, ERR_OPENURLFAILED);
    EXPECT_EQ(host::SocketConnectCount() - before, 1 + HTTP_RECONNECTS);
    EXPECT_EQ(reports, std::vector<std::u16string>{u"Could not open URL!"});
}

// The first answer promises 50000 bytes and closes after 20000, which the Content-Length shows to
// be a drop. The stream asks for the rest from byte 20000. With a 206 the new body goes on from
// there; with a 200 the server has ignored the range and sends the file from its start, so the
// stream has to throw away 20000 bytes before it hands out more. The reader sees the same bytes
// both ways and no message.
TEST_F(HttpStreamTest, ADropMidBodyResumesWithARangeAndTheOutputIsTheFile) {
    const std::string file = HttpBytes(50000);
    const size_t drop = 20000;
    struct Case {
        const char* Name;
        std::string Second;   // the answer to the resuming request
    };
    for (const Case& c : {Case{"206", "HTTP/1.1 206 Partial Content\r\nContent-Length: " +
                                          std::to_string(file.size() - drop) + "\r\n\r\n" + file.substr(drop)},
                          Case{"200", HttpOk(file)}}) {
        HttpTestServer server({{"HTTP/1.1 200 OK\r\nAccept-Ranges: bytes\r\nContent-Length: " +
                                    std::to_string(file.size()) + "\r\n\r\n" + file.substr(0, drop),
                                Ending::Close},
                               {c.Second}});
        Node* stream = Open(server.Url("/a.mp3"));
        ASSERT_EQ(lastOpen, 0);
        int last = 0;
        EXPECT_EQ(ReadBody(stream, 3000, &last), file) << c.Name;
        EXPECT_EQ(last, ERR_ENDOFFILE) << c.Name;
        server.Stop();
        const std::vector<std::string> requests = server.Requests();
        ASSERT_EQ(requests.size(), 2u) << c.Name;
        EXPECT_EQ(requests[1], HttpExpectedGet("/a.mp3", server.Port, "Range: bytes=20000-\r\n")) << c.Name;
        EXPECT_TRUE(reports.empty()) << c.Name;
    }
}

// A live stream has no place to go back to: although 7000 bytes were read, the new request carries
// no Range, and the new connection's audio is handed out from its first byte. Skipping 7000 bytes,
// as for a file, would swallow all 4000 of the second answer. The second connection closes, which
// ends the stream.
TEST_F(HttpStreamTest, AnIcyStreamDroppedGoesOnWithTheNewConnectionsAudio) {
    const std::string first = HttpBytes(7000, 1);
    const std::string second = HttpBytes(4000, 2);
    // The server falls silent: the read times out, which is how a stream without a length
    // tells a drop from its end.
    HttpTestServer server({{"ICY 200 OK\r\nAccept-Ranges: none\r\n\r\n" + first, Ending::Hold},
                           {"ICY 200 OK\r\n\r\n" + second}});
    Node* stream = Open(server.Url("/radio"));
    ASSERT_EQ(lastOpen, 0);
    EXPECT_EQ(ReadBody(stream, 1024), first + second);
    server.Stop();
    const std::vector<std::string> requests = server.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1], HttpExpectedGet("/radio", server.Port));
}

// The sizes have to add up to the body's length: with less the rest of the body is missing, with
// more the last chunk is shorter than its size line says. A size of 0 would end the body early.
// The size lines take the three extensions in turn, so {1, 0x1000, 7} gives "1", "1000;name=value"
// and "7 ; x", and a decoder has to stop at the blank or the semicolon. The last chunk is followed
// by a trailer line, which belongs to the body no more than the size lines do.
std::string HttpChunked(const std::string& body, const std::vector<size_t>& sizes) {
    static const char* const extensions[] = {"", ";name=value", " ; x"};
    std::string sent;
    size_t at = 0;
    for (size_t i = 0; i < sizes.size(); ++i) {
        char size[32];
        snprintf(size, sizeof(size), "%zx", sizes[i]);
        sent += std::string(size) + extensions[i % 3] + "\r\n" + body.substr(at, sizes[i]) + "\r\n";
        at += sizes[i];
    }
    return sent + "0\r\nX-Trailer: done\r\n\r\n";
}

// The text behind the last chunk is there to be left alone: the end comes from the chunk of size 0
// and its trailer, not from the close. As no total is known beforehand, the length is -1.
TEST_F(HttpStreamTest, AChunkedBodyIsDecoded) {
    const std::string file = HttpBytes(1 + 0x1000 + 7);
    HttpTestServer server({{"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" +
                            HttpChunked(file, {1, 0x1000, 7}) + "after the body"}});
    Node* stream = Open(server.Url("/a.mp3"));
    ASSERT_EQ(lastOpen, 0);
    EXPECT_EQ(Length(stream), -1);
    int last = 0;
    EXPECT_EQ(ReadBody(stream, 100, &last), file);
    EXPECT_EQ(last, ERR_ENDOFFILE);
}

// The substr keeps the first chunk whole and drops the end of the body: "3e8" with its CR LF is 5
// bytes, the data 1000 and the CR LF after it 2, so 1007. The bad line then stands where the next
// size belongs. The stream reconnects, gets the whole file as a 200 and skips the 1000 bytes it
// has already handed out. Read leniently, "1g" would pass as a chunk of one byte and an empty line
// as the end of the body.
TEST_F(HttpStreamTest, ABadChunkSizeLineIsADroppedConnection) {
    const std::string file = HttpBytes(3000);
    for (const char* bad : {"zz", "-5", "1g", "", "fffffffffffffffffff"}) {
        HttpTestServer server({{"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" +
                                HttpChunked(file.substr(0, 1000), {1000}).substr(0, 1000 + 7) + bad + "\r\n" +
                                file.substr(1000)},
                               {HttpOk(file)}});
        Node* stream = Open(server.Url("/a.mp3"));
        EXPECT_EQ(ReadBody(stream, 700), file) << bad;
        server.Stop();
        EXPECT_EQ(server.Requests().size(), 2u) << bad;
    }
}

TEST_F(HttpStreamTest, ShortSeeksAheadSkipAndLongOnesNeedRanges) {
    const std::string file = HttpBytes(200000);
    {
        HttpTestServer server({{HttpOk(file)}});
        Node* stream = Open(server.Url("/a.mp3"));
        EXPECT_EQ(StreamSeek(stream, 10000, SEEK_FROM_START), 10000);
        char buffer[100];
        size_t got = 0;
        ASSERT_EQ(StreamRead(stream, buffer, sizeof(buffer), &got), 0);
        EXPECT_EQ(std::string(buffer, got), file.substr(10000, 100));
        // 1 << 20 is too far to read through, and the server did not offer ranges, so the seek
        // fails with -1. It also sends no request: the count below stays at 1.
        EXPECT_EQ(StreamSeek(stream, 1 << 20, SEEK_FROM_START), -1);
        server.Stop();
        EXPECT_EQ(server.Requests().size(), 1u);
    }
    {
        // Back to the first 64 KiB: the file again from its start, skipped up to the target.
        HttpTestServer server({{HttpOk(file)}, {HttpOk(file)}});
        Node* stream = Open(server.Url("/a.mp3"));
        char buffer[100];
        size_t got = 0;
        ASSERT_EQ(StreamRead(stream, buffer, sizeof(buffer), &got), 0);
        ASSERT_EQ(StreamSeek(stream, 30000, SEEK_FROM_START), 30000);
        ASSERT_EQ(StreamRead(stream, buffer, sizeof(buffer), &got), 0);
        // Going back cannot be done on the open connection, which has passed 30000 already. The
        // server offers no ranges either, so the stream asks for the file again without a Range
        // line, which is why both requests are expected to be equal.
        EXPECT_EQ(StreamSeek(stream, 50, SEEK_FROM_START), 50);
        ASSERT_EQ(StreamRead(stream, buffer, sizeof(buffer), &got), 0);
        EXPECT_EQ(std::string(buffer, got), file.substr(50, 100));
        server.Stop();
        EXPECT_EQ(server.Requests(), std::vector<std::string>(2, HttpExpectedGet("/a.mp3", server.Port)));
    }
    {
        // With Accept-Ranges the long way is no longer closed: 150000 is asked for directly. The
        // second answer holds just the 100 bytes from there, so a stream that read through the
        // first body would give 50000 bytes and fail the comparison.
        HttpTestServer server({{HttpOk(file, "Accept-Ranges: bytes\r\n")},
                               {"HTTP/1.1 206 Partial Content\r\nContent-Length: 100\r\n\r\n" + file.substr(150000, 100)}});
        Node* stream = Open(server.Url("/a.mp3"));
        EXPECT_EQ(StreamSeek(stream, 150000, SEEK_FROM_START), 150000);
        EXPECT_EQ(ReadBody(stream), file.substr(150000, 100));
        server.Stop();
        const std::vector<std::string> requests = server.Requests();
        ASSERT_EQ(requests.size(), 2u);
        EXPECT_EQ(requests[1], HttpExpectedGet("/a.mp3", server.Port, "Range: bytes=150000-\r\n"));
    }
}

// The seek itself succeeds although 2000 lies past the Content-Length of 1000: a short way ahead
// is accepted without a look at the end, and the read is what finds it. Callers cannot take the
// seek's result as proof that bytes follow.
TEST_F(HttpStreamTest, ASkipPastTheEndEndsTheRead) {
    const std::string file = HttpBytes(1000);
    HttpTestServer server({{HttpOk(file)}});
    Node* stream = Open(server.Url("/a.mp3"));
    EXPECT_EQ(ReadBody(stream), file);
    EXPECT_EQ(StreamSeek(stream, 2000, SEEK_FROM_START), 2000);
    char buffer[16];
    // A value other than 0, so that the check below proves that StreamRead sets the count at the
    // end of the body too.
    size_t got = 99;
    EXPECT_EQ(StreamRead(stream, buffer, sizeof(buffer), &got), ERR_ENDOFFILE);
    EXPECT_EQ(got, 0u);
}

// The target is 4294967296 + 100, so a position cut to 32 bits would ask for byte 100. Both
// connections are held open after the few bytes they send, since a close would count as a drop and
// bring further requests.
TEST_F(HttpStreamTest, ASeekBeyondFourGigabytesIsRequestedInFull) {
    const FilePos huge = FilePos(1) << 33;
    const FilePos target = (FilePos(1) << 32) + 100;
    HttpTestServer server({{"HTTP/1.1 200 OK\r\nAccept-Ranges: bytes\r\nContent-Length: " + std::to_string(huge) +
                            "\r\n\r\n",
                            Ending::Hold},
                           {"HTTP/1.1 206 Partial Content\r\nContent-Length: " + std::to_string(huge - target) +
                            "\r\n\r\nabc",
                            Ending::Hold}});
    Node* stream = Open(server.Url("/big.ts"));
    ASSERT_EQ(lastOpen, 0);
    EXPECT_EQ(Length(stream), huge);
    EXPECT_EQ(StreamSeek(stream, target, SEEK_FROM_START), target);
    // The second answer's Content-Length is just the part from the target on, 8589934592 -
    // 4294967396 = 4294967196. The length of the stream has to stay that of the whole file, so the
    // start of the range is added to it.
    EXPECT_EQ(Length(stream), huge);
    EXPECT_EQ(StreamSeek(stream, 0, SEEK_FROM_CURRENT), target);
    const std::vector<std::string> requests = server.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1], HttpExpectedGet("/big.ts", server.Port, "Range: bytes=4294967396-\r\n"));
}

// The path has 705 characters, to show that it reaches the server without being cut on the way.
TEST_F(HttpStreamTest, ALongUrlIsSentWhole) {
    const std::string path = "/" + std::string(700, 'a') + ".mp3";
    HttpTestServer server({{HttpOk("x")}});
    Open(server.Url(path));
    EXPECT_EQ(lastOpen, 0);
    server.Stop();
    EXPECT_EQ(server.Requests(), std::vector<std::string>{HttpExpectedGet(path, server.Port)});
}

// The path alone is longer than HTTP_REQUEST_MAX_BYTES, so no request with it can fit. The stream
// refuses it instead of sending a shortened one, which would name another file. The server has an
// answer ready, so a request sent all the same would show in its list.
TEST_F(HttpStreamTest, AUrlTooLongForARequestIsRefused) {
    HttpTestServer server({{HttpOk("x")}});
    Open(server.Url("/" + std::string(HTTP_REQUEST_MAX_BYTES, 'a')));
    EXPECT_EQ(lastOpen, ERR_OPENURLFAILED);
    server.Stop();
    EXPECT_TRUE(server.Requests().empty());
    EXPECT_EQ(reports, std::vector<std::u16string>{u"Could not open URL!"});
}

// Sent raw, the CR LF in the path would end the request line and make "X-Injected: 1" a header of
// its own. Encoded, it all stays within one path: blank, CR, LF, tab and 0x7F become %20, %0D,
// %0A, %09 and %7F, while the colon is left as it is. The é is added to the wide string, because
// its bytes depend on the code page.
TEST_F(HttpStreamTest, BytesThatWouldSplitTheRequestArePercentEncoded) {
    HttpTestServer server({{HttpOk("x")}});
    const std::u16string url = Wide(server.Url("/a b\r\nX-Injected: 1\r\n\t\x7f")) + u"\u00e9.mp3";
    Node* stream = StreamCreateForUrl(url.c_str(), 0);
    streams.push_back(stream);
    ASSERT_EQ(StreamOpen(stream, url.c_str(), STREAM_READ), 0);
    server.Stop();
    // The path's 8-bit bytes are those of the system code page.
    char local[8] = {};
    // The number of bytes depends on the code page: é is one byte in Latin-1, giving %E9, and two
    // in UTF-8, giving %C3%A9. The array starts zeroed, so the loop below finds its end.
    CharsetFromWide(node.Ctx->Charsets[CHARSET_TO_LOCAL], local, sizeof(local), u"\u00e9");
    std::string encoded;
    for (const char* c = local; *c; ++c) {
        char hex[4];
        // The cast to uint8_t keeps a byte above 0x7F from being sign-extended where char is
        // signed: 0xE9 would become FFFFFFE9 and no longer fit the four characters of hex, which
        // hold the percent sign, two digits and the final zero.
        snprintf(hex, sizeof(hex), "%%%02X", unsigned(uint8_t(*c)));
        encoded += hex;
    }
    EXPECT_EQ(server.Requests(),
              std::vector<std::string>{HttpExpectedGet("/a%20b%0D%0AX-Injected:%201%0D%0A%09%7F" + encoded + ".mp3",
                                                       server.Port)});
}

// In a path such bytes are encoded, but in the host part they refuse the whole URL. The connect
// count does not move, so the check comes before any connection and the refusal is not tried
// again.
TEST_F(HttpStreamTest, AHostWithAControlByteIsRefusedBeforeConnecting) {
    const int before = host::SocketConnectCount();
    Node* stream = StreamCreateForUrl(u"http://127.0.0.1\r\nX:1/a.mp3", 0);
    streams.push_back(stream);
    EXPECT_EQ(StreamOpen(stream, u"http://127.0.0.1\r\nX:1/a.mp3", STREAM_READ), ERR_OPENURLFAILED);
    EXPECT_EQ(host::SocketConnectCount(), before);
    EXPECT_EQ(reports, std::vector<std::u16string>{u"Could not open URL!"});
}

// The links become entries by these rules: sorting links that begin with "?", anchors without href
// and file URLs are left out; a trailing slash is cut and makes a folder; %20 is decoded; tags
// count in either case, and area and embed are read as well as a. An HTML page and a link to a
// bare host are folders too, since opening them may give another listing.
TEST_F(HttpStreamTest, AServerListingIsAFolderOfItsLinks) {
    const std::string page =
        "<html><body><h1>Index of /music</h1>\n"
        "<a href=\"?C=N;O=D\">Name</a> <a href=\"?C=M;O=A\">Last modified</a>\n"
        "<a href=\"rock/\">rock/</a>\n<A HREF=\"My%20Song.mp3\">My Song.mp3</A>\n"
        "<a href=\"notes.txt\">notes</a>\n<area shape=\"rect\" href=\"page.html\">\n"
        "<embed width=\"1\" src=\"clip.wav\">\n<a href=\"file:///etc/passwd\">x</a>\n"
        "<a name=\"top\">top</a><a href=\"http://127.0.0.1:1\">host</a>\n" +
        // A link longer than a name holds is left out, not cut to another name.
        std::string("<a href=\"") + std::string(300, 'x') + ".mp3\">long</a>\n</body></html>\n";
    struct Entry {
        std::u16string Name;
        int Kind;
        // EXPECT_EQ on the two vectors needs this comparison; it covers name and kind, and the
        // order of the entries counts as well.
        bool operator==(const Entry&) const = default;
    };
    struct Case {
        // Nonzero leaves out files whose extension is not in the list given to StreamEnumDir. With
        // 0 they are listed with kind 0, as notes.txt is.
        int OnlyKnown;
        std::vector<Entry> Entries;
    };
    const Case cases[] = {
        {1, {{u"rock", 'D'}, {u"My Song.mp3", 'A'}, {u"page.html", 'D'}, {u"clip.wav", 'A'}, {u"http://127.0.0.1:1", 'D'}}},
        {0,
         {{u"rock", 'D'}, {u"My Song.mp3", 'A'}, {u"notes.txt", 0}, {u"page.html", 'D'}, {u"clip.wav", 'A'},
          {u"http://127.0.0.1:1", 'D'}}},
    };
    for (const Case& c : cases) {
        HttpTestServer server({{HttpOk(page, "Content-Type: text/html; charset=ISO-8859-1\r\n")}});
        Node* stream = Make(CLASS_HTTP);
        ASSERT_EQ(StreamOpenDir(stream, Wide(server.Url("/music/")).c_str()), 0);
        EXPECT_EQ(Text(stream, STREAM_FOLDERBASE), Wide(server.Url("/music")));
        std::vector<Entry> entries;
        StreamDirItem item;
        // The list gives each extension its kind, so the 'A' of the two audio files comes from
        // here, while 'D' comes from the stream's own judgement of the link. Any result but 0 ends
        // the loop.
        while (StreamEnumDir(stream, u"mp3:A;wav:A", c.OnlyKnown, &item) == 0) {
            entries.push_back({item.Name, item.Kind});
            // A link tells neither size nor time, and the stream fills in 0 and -1 for them.
            EXPECT_EQ(item.Size, 0);
            EXPECT_EQ(item.Time, -1);
        }
        EXPECT_EQ(entries, c.Entries) << c.OnlyKnown;
        server.Stop();
        // A folder is read without the extra request headers.
        const std::string plain = "GET /music/ HTTP/1.1\r\nUser-Agent: NSPlayer/10.0.0.3802\r\nHost: 127.0.0.1:" +
                                  std::to_string(server.Port) + "\r\nConnection: close\r\n\r\n";
        EXPECT_EQ(server.Requests(), std::vector<std::string>{plain});
    }
}

// Both the type and the text decide. The first three bodies are sent as text/html but begin like
// playlists, one of them after blank space, and the last has a proper link but an audio type. All
// have to give ERR_NOTDIRECTORY, so that the caller can open them as something other than a
// folder.
TEST_F(HttpStreamTest, PlaylistsAndOtherBodiesAreNoFolders) {
    struct Case {
        const char* Type;
        const char* Body;
    };
    for (const Case c : {Case{"text/html", "[playlist]\nFile1=http://a/b.mp3\n"},
                         Case{"text/html", "\n [Reference]\nRef1=http://a/b.asf\n"},
                         Case{"text/html", "<ASX version=\"3\"></ASX>"}, Case{"audio/mpeg", "<a href=\"x/\">"}}) {
        HttpTestServer server({{HttpOk(c.Body, "Content-Type: " + std::string(c.Type) + "\r\n")}});
        Node* stream = Make(CLASS_HTTP);
        EXPECT_EQ(StreamOpenDir(stream, Wide(server.Url("/list")).c_str()), ERR_NOTDIRECTORY) << c.Body;
    }
}

// Through a proxy the request line holds the full URL, while the Host line still names the target
// and not the proxy. The %20 in the URL goes out as it came: encoding the percent sign again would
// ask for a%2520b.mp3.
TEST_F(HttpStreamTest, AProxyIsAskedForTheWholeUrl) {
    HttpTestServer proxy({{HttpOk("abc")}});
    ASSERT_EQ(SetInt(settings, NETW_PROXY, NETW_PROXY_MANUAL), 0);
    ASSERT_EQ(SetText(settings, NETW_PROXYADDR, u"127.0.0.1"), 0);
    ASSERT_EQ(SetText(settings, NETW_PROXYPORT, Wide(std::to_string(proxy.Port))), 0);
    Node* stream = Open("http://media.example/a%20b.mp3");
    ASSERT_EQ(lastOpen, 0);
    EXPECT_EQ(ReadBody(stream), "abc");
    proxy.Stop();
    EXPECT_EQ(proxy.Requests(),
              std::vector<std::string>{HttpExpectedGet("http://media.example/a%20b.mp3", 80, "", "media.example")});
}

// The proxy address leads to full.Port, where no connection comes about. The stream then turns to
// the server itself, and that costs neither an error nor a message.
TEST_F(HttpStreamTest, AProxyThatCannotBeReachedIsLeftForDirectConnections) {
    NetFullListener full;
    ASSERT_TRUE(full.Queued);
    const std::string file = HttpBytes(100000);
    HttpTestServer server({{HttpOk(file, "Accept-Ranges: bytes\r\n")},
                           {"HTTP/1.1 206 Partial Content\r\nContent-Length: 10\r\n\r\n" + file.substr(90000, 10)}});
    ASSERT_EQ(SetInt(settings, NETW_PROXY, NETW_PROXY_MANUAL), 0);
    ASSERT_EQ(SetText(settings, NETW_PROXYADDR, u"127.0.0.1"), 0);
    ASSERT_EQ(SetText(settings, NETW_PROXYPORT, Wide(std::to_string(full.Port))), 0);
    Node* stream = Open(server.Url("/a.mp3"));
    ASSERT_EQ(lastOpen, 0);
    int flags = 0;
    ASSERT_EQ(NodeGet(stream, STREAM_FLAGS, &flags, sizeof(flags)), 0);
    // The stream notes the failed proxy in its own flags, which is what later reconnects go by.
    // The setting still names the proxy at this point.
    EXPECT_TRUE(flags & STREAM_NOPROXY);
    // A reopen keeps to the direct road.
    EXPECT_EQ(StreamSeek(stream, 90000, SEEK_FROM_START), 90000);
    EXPECT_EQ(ReadBody(stream), file.substr(90000, 10));
    server.Stop();
    EXPECT_EQ(server.Requests().size(), 2u);
    EXPECT_TRUE(reports.empty());
}

// This proxy does accept the connection, so the stream does not turn to a direct one as it does
// when the proxy cannot be reached. Each of the 1 + 3 attempts goes to the proxy and runs into the
// read timeout, which gives ERR_READ where a refused connection gives ERR_OPENURLFAILED. The
// message names the URL that was asked for, not the proxy.
TEST_F(HttpStreamTest, ASilentProxyIsTriedFourTimesAndReportedOnce) {
    HttpTestServer proxy({{"", Ending::Hold}, {"", Ending::Hold}, {"", Ending::Hold}, {"", Ending::Hold}});
    ASSERT_EQ(SetInt(settings, NETW_PROXY, NETW_PROXY_MANUAL), 0);
    ASSERT_EQ(SetText(settings, NETW_PROXYADDR, u"127.0.0.1"), 0);
    ASSERT_EQ(SetText(settings, NETW_PROXYPORT, Wide(std::to_string(proxy.Port))), 0);
    Open("http://media.example/a.mp3");
    EXPECT_EQ(lastOpen, ERR_READ);
    EXPECT_EQ(proxy.Requests().size(), 1u + HTTP_RECONNECTS);
    // The proxy took the request and fell silent.
    EXPECT_EQ(reports, std::vector<std::u16string>{u"The server stopped answering!\nhttp://media.example/a.mp3"});
}

}  // namespace
