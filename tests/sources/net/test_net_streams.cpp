// The socket streams TCP_, UDP_ and SRVT and the settings NETW on 127.0.0.1, with plain POSIX
// sockets of the test on the other end, short waits and a fake resolver: opening and its
// failures, reads and writes against closing and silent peers, datagrams, accepting, the wait
// set, address texts and the proxy text.
#include "framework/node_notify.h"
#include "tests/sources/net/net_test_support.h"

namespace {

// Drives the socket streams and the network settings through the generic node and stream calls,
// and checks return codes, parameter texts and the messages reported. Open makes a stream, opens
// the URL and leaves its result in lastOpen, which a test checks before it uses the stream; Make
// gives an unopened stream, for parameters that have to be set before StreamOpen. The tests share
// the fixture's lastOpen, its list of reports, its list of streams and its settings node. Reports
// pile up from one open to the next, so a test with several opens clears them in between.
TEST_F(NetStreamTest, ATcpUrlWithoutAPortConnectsToTheDefaultPort) {
    Node* stream = Make(CLASS_TCP_);
    int port = 0;
    ASSERT_EQ(NodeGet(stream, TCP_DEFAULTPORT, &port, sizeof(port)), 0);
    EXPECT_EQ(port, TCP_DEFAULT_PORT);

    NetPeer listener(SOCK_STREAM);
    const uint16_t listening = listener.Bind();
    ASSERT_EQ(listen(listener.Fd, 1), 0);
    // Has to come before the open: the URL names no port, so the connect takes the one held here,
    // now the listener's instead of TCP_DEFAULT_PORT.
    ASSERT_EQ(SetInt(stream, TCP_DEFAULTPORT, listening), 0);
    ASSERT_EQ(StreamOpen(stream, u"tcp://127.0.0.1", STREAM_READ), 0);
    NetPeer accepted(Accept(listener), true);
    EXPECT_GE(accepted.Fd, 0);
    EXPECT_EQ(Text(stream, TCP_PEER), NetAddress("tcp", listening));
    // The URL reads back as it was given, without the port that the connect filled in.
    EXPECT_EQ(Text(stream, STREAM_URL), u"tcp://127.0.0.1");
}

TEST_F(NetStreamTest, BytesGoBothWaysAndAClosedPeerEndsTheStream) {
    int peerFd = -1;
    Node* stream = OpenToPeer(&peerFd);
    ASSERT_EQ(lastOpen, 0);
    NetPeer peer(peerFd, true);
    ASSERT_GE(peer.Fd, 0);

    size_t written = 0;
    ASSERT_EQ(StreamWrite(stream, "GET /", 5, &written), 0);
    EXPECT_EQ(written, 5u);
    EXPECT_EQ(peer.Receive(), "GET /");

    ASSERT_EQ(send(peer.Fd, "abcdef", 6, 0), 6);
    // Smaller than the six bytes sent, so the first read stops at "abcd" and "ef" is left to be
    // read after the close.
    char buffer[4] = {};
    size_t got = 0;
    ASSERT_EQ(StreamRead(stream, buffer, sizeof(buffer), &got), 0);
    EXPECT_EQ(std::string(buffer, got), "abcd");
    peer.Close();
    // What was sent before the close still comes; then the end.
    char rest[16] = {};
    // A read cut short by the end still succeeds: 16 bytes are asked for, 2 come and the result is
    // 0. The end is told by the next read, which gets nothing.
    EXPECT_EQ(StreamRead(stream, rest, sizeof(rest), &got), 0);
    EXPECT_EQ(std::string(rest, got), "ef");
    EXPECT_EQ(StreamRead(stream, rest, sizeof(rest), &got), ERR_ENDOFFILE);
    EXPECT_EQ(got, 0u);
}

TEST_F(NetStreamTest, ARefusedConnectIsTriedThreeTimesUnlessRetriesAreOff) {
    const uint16_t port = NetUnusedPort();
    const std::string url = "tcp://127.0.0.1:" + std::to_string(port);
    struct Case {
        int Flags;
        int Connects;
    };
    // An open makes three connects by default and one with STREAM_NORETRY.
    for (const Case c : {Case{STREAM_READ, 3}, Case{STREAM_READ | STREAM_NORETRY, 1}}) {
        reports.clear();
        // The counter runs on from case to case, so each case looks at the difference.
        const int before = host::SocketConnectCount();
        Open(url, c.Flags);
        EXPECT_EQ(lastOpen, ERR_OPENURLFAILED) << c.Flags;
        EXPECT_EQ(host::SocketConnectCount() - before, c.Connects) << c.Flags;
        // One message for each open, not one for each attempt.
        EXPECT_EQ(reports, std::vector<std::u16string>{u"Could not open URL!"});
    }
}

TEST_F(NetStreamTest, ANonBlockingReadBeforeTheConnectionIsUpNeedsMoreData) {
    NetFullListener full;
    ASSERT_TRUE(full.Queued);
    Node* stream = Make(CLASS_TCP_);
    // Set before the open, which then returns 0 while the connect is still pending. In blocking
    // mode an open to such a listener ends in ERR_TIMEOUT.
    ASSERT_EQ(StreamBlocking(stream, 0), 0);
    ASSERT_EQ(StreamOpen(stream, (u"tcp://127.0.0.1:" + Wide(std::to_string(full.Port))).c_str(),
                         STREAM_READ),
              0);
    char buffer[16];
    // Starts at 99 so that the check for 0 shows that the failing call itself writes the count.
    // The write below does the same.
    size_t got = 99;
    EXPECT_EQ(StreamRead(stream, buffer, sizeof(buffer), &got), ERR_NEEDMOREDATA);
    EXPECT_EQ(got, 0u);
    size_t written = 99;
    EXPECT_EQ(StreamWrite(stream, "x", 1, &written), ERR_NEEDMOREDATA);
    EXPECT_EQ(written, 0u);
}

TEST_F(NetStreamTest, ABlockingConnectThatTimesOutIsReportedAsAUrlThatDidNotOpen) {
    NetFullListener full;
    ASSERT_TRUE(full.Queued);
    Open("tcp://127.0.0.1:" + std::to_string(full.Port));
    // The caller can tell a timeout from a refused connect by the code, though the message for the
    // user is the same.
    EXPECT_EQ(lastOpen, ERR_TIMEOUT);
    EXPECT_EQ(reports, std::vector<std::u16string>{u"Could not open URL!"});
}

TEST_F(NetStreamTest, ASilentPeerTimesTheReadOut) {
    int peerFd = -1;
    Node* stream = OpenToPeer(&peerFd);
    ASSERT_EQ(lastOpen, 0);
    NetPeer peer(peerFd, true);
    // Two bytes for a read of eight: the read takes them and then waits for six that do not come.
    ASSERT_EQ(send(peer.Fd, "ab", 2, 0), 2);
    char buffer[8];
    size_t got = 0;
    // The bytes there are kept; the wait for the rest runs out.
    EXPECT_EQ(StreamRead(stream, buffer, sizeof(buffer), &got), ERR_READ);
    // The count holds even though the read failed, so a caller has to look at it on an error too.
    EXPECT_EQ(std::string(buffer, got), "ab");
}

TEST_F(NetStreamTest, WritesToAResetPeerFailWithoutEndingTheProgram) {
    int peerFd = -1;
    Node* stream = OpenToPeer(&peerFd);
    ASSERT_EQ(lastOpen, 0);
    NetPeer peer(peerFd, true);
    // The stream is not told of the close; it learns of it from its own writes.
    peer.Close();
    std::vector<uint8_t> bytes(4096);
    int result = 0;
    // The first writes after the close can still succeed, since the system takes the bytes before
    // the peer's reset arrives. The loop goes on until one fails, with 100 tries as its bound.
    for (int i = 0; i < 100 && result == 0; ++i)
        result = StreamWrite(stream, bytes.data(), bytes.size(), nullptr);
    // On POSIX a write to a broken connection raises SIGPIPE, which by default ends the process.
    // Getting here with an error code shows that the stream keeps the signal from doing so.
    EXPECT_EQ(result, ERR_WRITE);
}

TEST_F(NetStreamTest, AUdpUrlWithOnlyALocalPartBindsEveryInterfaceWithoutAPeer) {
    const uint16_t port = NetUnusedPort();
    // In a UDP URL the peer stands before the @ and the local end after it. Here the peer is empty
    // and the local end is a port alone.
    Node* stream = Open("udp://@:" + std::to_string(port));
    ASSERT_EQ(lastOpen, 0);
    EXPECT_EQ(Text(stream, TCP_LOCAL), NetAddress("udp", port, "0.0.0.0"));
    EXPECT_EQ(Text(stream, TCP_PEER), NetAddress("udp", TCP_DEFAULT_PORT, "0.0.0.0"));

    NetPeer sender(SOCK_DGRAM);
    const uint16_t senderPort = sender.Bind();
    ASSERT_TRUE(sender.SendTo(port, "datagram"));
    char buffer[2048];
    size_t got = 0;
    ASSERT_EQ(StreamRead(stream, buffer, sizeof(buffer), &got), 0);
    EXPECT_EQ(std::string(buffer, got), "datagram");
    // Reading a datagram also records where it came from, which is how a stream without a peer
    // learns whom to answer.
    EXPECT_EQ(Text(stream, TCP_SENDER), NetAddress("udp", senderPort));
}

TEST_F(NetStreamTest, DatagramsNeedRoomAndACutOneIsAReadError) {
    Node* stream = Open("udp://@127.0.0.1:0");
    ASSERT_EQ(lastOpen, 0);
    // Port 0 in the URL lets the system choose, so the real port has to be read back from the open
    // stream.
    const uint16_t port = LocalPort(stream);
    NetPeer sender(SOCK_DGRAM);
    sender.Bind();
    ASSERT_TRUE(sender.SendTo(port, "short"));
    char small[1024];
    size_t got = 99;
    // The room is checked before anything is received: 1024 bytes are refused although the
    // datagram has 5. It stays queued, and the read with 2048 bytes below gets it whole.
    EXPECT_EQ(StreamRead(stream, small, sizeof(small), &got), ERR_NEEDMOREDATA);
    EXPECT_EQ(got, 0u);
    char buffer[2048];
    ASSERT_EQ(StreamRead(stream, buffer, sizeof(buffer), &got), 0);
    EXPECT_EQ(std::string(buffer, got), "short");

    // 3000 bytes do not fit into the buffer of 2048. The read fails with a count of 0 instead of
    // passing on the first part as if it were the whole datagram.
    ASSERT_TRUE(sender.SendTo(port, std::string(3000, 'x')));
    EXPECT_EQ(StreamRead(stream, buffer, sizeof(buffer), &got), ERR_READ);
    EXPECT_EQ(got, 0u);
}

TEST_F(NetStreamTest, TwoUdpStreamsExchangeDatagrams) {
    Node* server = Open("udp://@127.0.0.1:0");
    ASSERT_EQ(lastOpen, 0);
    const uint16_t serverPort = LocalPort(server);
    // Both parts are given: the server as the peer before the @, and a local port of the system's
    // choice after it.
    Node* client = Open("udp://127.0.0.1:" + std::to_string(serverPort) + "@127.0.0.1:0");
    ASSERT_EQ(lastOpen, 0);

    ASSERT_EQ(StreamWrite(client, "ping", 4, nullptr), 0);
    char buffer[2048];
    size_t got = 0;
    ASSERT_EQ(StreamRead(server, buffer, sizeof(buffer), &got), 0);
    EXPECT_EQ(std::string(buffer, got), "ping");
    const std::u16string sender = Text(server, TCP_SENDER);
    EXPECT_EQ(sender, Text(client, TCP_LOCAL));

    // The server's URL named no peer, so it has to take the sender's address as its peer before it
    // can write the answer.
    ASSERT_EQ(SetText(server, TCP_PEER, sender), 0);
    ASSERT_EQ(StreamWrite(server, "pong", 4, nullptr), 0);
    ASSERT_EQ(StreamRead(client, buffer, sizeof(buffer), &got), 0);
    EXPECT_EQ(std::string(buffer, got), "pong");
}

TEST_F(NetStreamTest, AServerListensWhereItsUrlSaysAndHandsOutConnections) {
    Node* server = Open("tcpserver://127.0.0.1:0");
    ASSERT_EQ(lastOpen, 0);
    const std::u16string local = Text(server, TCP_LOCAL);
    EXPECT_EQ(local.rfind(u"tcp://127.0.0.1:", 0), 0u) << std::string(local.begin(), local.end());
    const uint16_t port = LocalPort(server);

    // Counted before the accept that fails, to show that it leaves no half-made stream node
    // behind.
    const size_t live = node.LiveNodes();
    Node* accepted = nullptr;
    // No client is queued yet, and the accept answers with an error.
    EXPECT_EQ(NodeGet(server, TCP_ACCEPT, &accepted, sizeof(accepted)), ERR_OPENURLFAILED);
    EXPECT_EQ(node.LiveNodes(), live);

    NetPeer client(SOCK_STREAM);
    // The system completes the connect as soon as the connection is queued, before the accept, so
    // one thread can play both ends.
    ASSERT_TRUE(client.Connect(port));
    ASSERT_EQ(NodeGet(server, TCP_ACCEPT, &accepted, sizeof(accepted)), 0);
    ASSERT_NE(accepted, nullptr);
    // The accepted stream did not come from Open, so the test adds it to the fixture's list
    // itself.
    streams.push_back(accepted);
    EXPECT_EQ(NodeGetClassId(accepted), CLASS_TCP_);
    EXPECT_EQ(Text(accepted, TCP_PEER), NetAddress("tcp", client.Port()));
    ASSERT_EQ(StreamWrite(accepted, "hello", 5, nullptr), 0);
    EXPECT_EQ(client.Receive(), "hello");
}

TEST_F(NetStreamTest, TheWaitSetFindsTheReadyStreamAmongThreeOrTimesOut) {
    Node* udp[3];
    uint16_t ports[3];
    for (int i = 0; i < 3; ++i) {
        udp[i] = Open("udp://@127.0.0.1:0");
        ASSERT_EQ(lastOpen, 0);
        ports[i] = LocalPort(udp[i]);
    }
    StreamWaitSet set;
    // A fiftieth of a second, 20 ms, since this run is meant to time out.
    StreamWaitClear(&set, TICKS_PER_SECOND / 50);
    for (Node* stream : udp)
        ASSERT_EQ(StreamWait(stream, 1, &set), 0);
    EXPECT_EQ(StreamWaitRun(&set), ERR_TIMEOUT);
    EXPECT_EQ(StreamWaitReady(&set), nullptr);

    NetPeer sender(SOCK_DGRAM);
    sender.Bind();
    ASSERT_TRUE(sender.SendTo(ports[2], "x"));
    // The run before emptied the set, so the time limit is set again and all three streams join
    // anew.
    StreamWaitClear(&set, TICKS_PER_SECOND * 5);
    for (Node* stream : udp)
        ASSERT_EQ(StreamWait(stream, 1, &set), 0);
    EXPECT_EQ(StreamWaitRun(&set), 0);
    // The datagram went to the last of the three, so an answer that just named the first stream
    // joined would fail here.
    EXPECT_EQ(StreamWaitReady(&set), udp[2]);
    // A run empties the set: nothing joined, nothing to run.
    EXPECT_EQ(StreamWaitRun(&set), ERR_NOTSUPPORTED);
}

TEST_F(NetStreamTest, TheWaitSetTakesSixtyFourSocketsOfOneKind) {
    Node* stream = Open("udp://@127.0.0.1:0");
    ASSERT_EQ(lastOpen, 0);
    StreamWaitSet set;
    StreamWaitClear(&set, 0);
    // One stream may join many times, and each join takes a slot, so a single socket is enough to
    // fill the set.
    for (size_t i = 0; i < STREAM_WAIT_SLOTS; ++i)
        ASSERT_EQ(StreamWait(stream, 1, &set), 0) << i;
    EXPECT_EQ(StreamWait(stream, 1, &set), ERR_BUFFERFULL);

    StreamWaitClear(&set, 0);
    // A set that already has another run function belongs to another kind of waiter, and a socket
    // stream refuses to join it.
    set.Run = [](StreamWaitSet*) { return 0; };
    EXPECT_EQ(StreamWait(stream, 1, &set), ERR_NOTSUPPORTED);
    StreamWaitClear(&set, 0);
    EXPECT_EQ(StreamWait(Make(CLASS_TCP_), 1, &set), ERR_NOTSUPPORTED);   // no socket yet
}

TEST_F(NetStreamTest, TickTimeOutsBecomeWaitsOfWholeMilliseconds) {
    struct Case {
        Tick Timeout;
        int Ms;
    };
    // -1 passes through unchanged, while 0 and other negative values become 5 ms. Positive ticks
    // round up: one tick over a second gives 1001, so a short wait does not shrink to 0 ms.
    const Case cases[] = {{-1, -1}, {-2, 5}, {0, 5}, {1, 1}, {TICKS_PER_SECOND, 1000},
                          {TICKS_PER_SECOND + 1, 1001}, {TICKS_PER_SECOND * 3 / 2, 1500}};
    for (const Case& c : cases)
        EXPECT_EQ(StreamWaitTimeoutMs(c.Timeout), c.Ms) << c.Timeout;
}

TEST_F(NetStreamTest, WithTheNetworkSwitchedOffEveryOpenFails) {
    const int off = 0;
    ASSERT_EQ(NodeSet(settings, NETW_ENABLED, &off, sizeof(off)), 0);
    for (const char* url : {"tcp://127.0.0.1:9", "udp://@:5004", "tcpserver://127.0.0.1:0"}) {
        reports.clear();
        Open(url);
        EXPECT_EQ(lastOpen, ERR_NETNOTAVAILABLE) << url;
        EXPECT_EQ(reports, std::vector<std::u16string>{u"Network not available!"}) << url;
    }
    reports.clear();
    // STREAM_SILENT holds back the message, not the error code.
    Open("udp://@:5004", STREAM_READ | STREAM_SILENT);
    EXPECT_EQ(lastOpen, ERR_NETNOTAVAILABLE);
    EXPECT_TRUE(reports.empty());
}

TEST_F(NetStreamTest, WithoutTheNetworkStartedOpensAreNotSupported) {
    // Undoes the start that the other tests rely on. A network not started gives ERR_NOTSUPPORTED,
    // one switched off in the settings ERR_NETNOTAVAILABLE.
    NetworkCleanup();
    Open("udp://@127.0.0.1:0");
    EXPECT_EQ(lastOpen, ERR_NOTSUPPORTED);
    // Started again, both for the open below and to leave the network as the test found it.
    ASSERT_EQ(NetworkStartup(), 1);
    Open("udp://@127.0.0.1:0");
    EXPECT_EQ(lastOpen, 0);
}

TEST_F(NetStreamTest, AHostThatDoesNotResolveIsReported) {
    Open("tcp://nowhere.example:80");
    EXPECT_EQ(lastOpen, ERR_NETADDRNOTFOUND);
    EXPECT_EQ(reports, std::vector<std::u16string>{u"Network address not found!"});
}

TEST_F(NetStreamTest, AddressTextsResolveOrAreRefused) {
    Node* stream = Make(CLASS_TCP_);
    struct Case {
        std::u16string Text;
        int Result;
        std::u16string ReadBack;   // of the peer, when the set worked
    };
    const Case cases[] = {
        {u"127.0.0.1:80", 0, u"tcp://127.0.0.1:80"},
        {u"tcp://10.1.2.3", 0, u"tcp://10.1.2.3:1234"},
        {u"udp://10.1.2.3:5004/path", 0, u"tcp://10.1.2.3:5004"},
        {u"media.example:8080", 0, u"tcp://127.0.0.1:8080"},
        {u"", 0, u"tcp://0.0.0.0:1234"},
        {u":0", 0, u"tcp://0.0.0.0:0"},
        {u"nowhere.example", ERR_NETADDRNOTFOUND, u""},
        {u"m\u00e9dia.example", ERR_NETADDRNOTFOUND, u""},
        {u"127.0.0.1:70000", ERR_INVALIDPARAM, u""},
        {u"127.0.0.1:-1", ERR_INVALIDPARAM, u""},
        {std::u16string(400, u'a'), ERR_INVALIDPARAM, u""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SetText(stream, TCP_PEER, c.Text), c.Result) << std::string(c.Text.begin(), c.Text.end());
        if (c.Result == 0) {
            EXPECT_EQ(Text(stream, TCP_PEER), c.ReadBack) << std::string(c.Text.begin(), c.Text.end());
        }
    }
    // A value that ends before its terminator is read to its size.
    const std::u16string cut = u"127.0.0.1:99";
    // The size counts bytes: 11 of the 12 characters are passed, 22 bytes, so the port is read as
    // 9 and not 99.
    ASSERT_EQ(NodeSet(stream, TCP_PEER, cut.c_str(), (cut.size() - 1) * sizeof(WChar)), 0);
    EXPECT_EQ(Text(stream, TCP_PEER), u"tcp://127.0.0.1:9");
    EXPECT_EQ(NodeSet(stream, TCP_PEER, nullptr, 0), ERR_INVALIDPARAM);
    // One byte is less than a single WChar.
    EXPECT_EQ(NodeSet(stream, TCP_PEER, u"x", 1), ERR_INVALIDPARAM);
    // A text that fails leaves the address as it was.
    ASSERT_EQ(SetText(stream, TCP_PEER, u"127.0.0.1:80"), 0);
    EXPECT_EQ(SetText(stream, TCP_PEER, u"nowhere.example:81"), ERR_NETADDRNOTFOUND);
    EXPECT_EQ(SetText(stream, TCP_PEER, u"127.0.0.2:99999"), ERR_INVALIDPARAM);
    EXPECT_EQ(Text(stream, TCP_PEER), u"tcp://127.0.0.1:80");
    // Local ends have no default port.
    ASSERT_EQ(SetText(stream, TCP_LOCAL, u"127.0.0.1"), 0);
    EXPECT_EQ(Text(stream, TCP_LOCAL), u"tcp://127.0.0.1:0");
}

TEST_F(NetStreamTest, IntegerParametersTakeFourBytes) {
    Node* stream = Make(CLASS_UDP_);
    struct Case {
        int Id;
        int Default;
    };
    for (const Case c : {Case{TCP_DEFAULTPORT, TCP_DEFAULT_PORT}, Case{TCP_REUSEADDR, 1},
                         Case{TCP_KEPT, 1}, Case{TCP_CONNECT, 1}}) {
        // None of the defaults is -7, so a get that wrote nothing would show.
        int value = -7;
        ASSERT_EQ(NodeGet(stream, c.Id, &value, sizeof(value)), 0) << c.Id;
        EXPECT_EQ(value, c.Default) << c.Id;
        EXPECT_EQ(SetInt(stream, c.Id, 0), 0) << c.Id;
        ASSERT_EQ(NodeGet(stream, c.Id, &value, sizeof(value)), 0) << c.Id;
        EXPECT_EQ(value, 0) << c.Id;
        const int16_t narrow = 1;
        EXPECT_EQ(NodeSet(stream, c.Id, &narrow, sizeof(narrow)), ERR_INVALIDPARAM) << c.Id;
        // The size is right here, so it is the null pointer that is refused.
        EXPECT_EQ(NodeSet(stream, c.Id, nullptr, sizeof(int)), ERR_INVALIDPARAM) << c.Id;
    }
}

TEST_F(NetStreamTest, WithoutConnectingAnOpenOnlyMakesTheSocket) {
    Node* stream = Make(CLASS_TCP_);
    ASSERT_EQ(SetInt(stream, TCP_CONNECT, 0), 0);
    const int before = host::SocketConnectCount();
    // Nothing listens on this port, so an open that did try to connect would fail as well as raise
    // the count.
    ASSERT_EQ(StreamOpen(stream, Wide("tcp://127.0.0.1:" + std::to_string(NetUnusedPort())).c_str(),
                         STREAM_READ),
              0);
    EXPECT_EQ(host::SocketConnectCount(), before);
    int flags = 0;
    ASSERT_EQ(NodeGet(stream, STREAM_FLAGS, &flags, sizeof(flags)), 0);
    EXPECT_EQ(flags, STREAM_READ);
}

TEST_F(NetStreamTest, SocketOptionsNeedASocket) {
    Node* stream = Make(CLASS_UDP_);
    // These options act on the socket itself, so before the open there is nothing to set them on.
    // TCP_REUSEADDR and the other integers tested above are held by the stream and can be set
    // earlier.
    EXPECT_EQ(SetInt(stream, TCP_BROADCAST, 1), ERR_INVALIDDATA);
    EXPECT_EQ(SetInt(stream, TCP_MCASTTTL, 2), ERR_INVALIDDATA);
    ASSERT_EQ(StreamOpen(stream, u"udp://@127.0.0.1:0", STREAM_READ), 0);
    int on = 0;
    ASSERT_EQ(SetInt(stream, TCP_BROADCAST, 1), 0);
    ASSERT_EQ(NodeGet(stream, TCP_BROADCAST, &on, sizeof(on)), 0);
    EXPECT_EQ(on, 1);
    EXPECT_EQ(SetInt(stream, TCP_MCASTTTL, 2), 0);
#if !defined(__arm__)
    // qemu-arm's user mode, which runs the ARM tests, refuses this option (ENOPROTOOPT).
    EXPECT_EQ(SetText(stream, TCP_MCASTIF, u"127.0.0.1"), 0);
#endif
    EXPECT_EQ(SetText(stream, TCP_MCASTIF, u"nowhere.example"), ERR_NETADDRNOTFOUND);
    const int8_t narrow = 1;
    EXPECT_EQ(NodeSet(stream, TCP_BROADCAST, &narrow, sizeof(narrow)), ERR_INVALIDPARAM);
    // An address alone does not make a join request: the null second pointer is refused at the
    // full size, and 4 bytes are too few for the two pointers.
    const TcpJoinRequest missing{u"239.1.2.3", nullptr};
    EXPECT_EQ(NodeSet(stream, TCP_JOIN, &missing, sizeof(missing)), ERR_INVALIDPARAM);
    EXPECT_EQ(NodeSet(stream, TCP_JOIN, &missing, 4), ERR_INVALIDPARAM);
}

TEST_F(NetStreamTest, TheHostNameNeedsRoom) {
    Node* stream = Make(CLASS_TCP_);
    WChar name[256] = {};
    ASSERT_EQ(NodeGet(stream, TCP_HOSTNAME, name, sizeof(name)), 0);
    char expected[256];
    ASSERT_EQ(gethostname(expected, sizeof(expected)), 0);
    EXPECT_EQ(std::u16string(name), Wide(expected));
    // Two bytes hold one WChar, room for the terminator alone. The name is refused, not cut.
    EXPECT_EQ(NodeGet(stream, TCP_HOSTNAME, name, 2), ERR_INVALIDPARAM);
}

TEST_F(NetStreamTest, OnlyOutgoingNetworkUrlsCountAsSuch) {
    struct Case {
        const WChar* Url;
        int Outgoing;
    };
    // A UDP URL with just a local part still counts as outgoing. The server scheme does not, in
    // whatever case it is written, and a null URL gives 0.
    const Case cases[] = {
        {u"tcp://host:80", 1},       {u"udp://@:5004", 1},   {u"http://host/a.mp3", 1},
        {u"tcpserver://:80", 0},     {u"TcpServer://host", 0}, {u"/tmp/a.mp3", 0},
        {u"file:///tmp/a.mp3", 0},   {u"res://lang.zip", 0}, {nullptr, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(UrlIsOutgoingNetwork(c.Url), c.Outgoing) << (c.Url ? std::string(c.Url, c.Url + StrLen(c.Url)) : "null");
}

TEST_F(NetStreamTest, TheProxyTextNeedsAProxyAnAddressAndAPort) {
    struct Case {
        int Proxy;
        std::u16string Address, Port;
        int Answer;
        std::u16string Text;
    };
    const Case cases[] = {
        {NETW_PROXY_MANUAL, u"10.0.0.1", u"8080", 1, u"10.0.0.1:8080"},
        {NETW_PROXY_AUTO, u"10.0.0.1", u"8080", 1, u"10.0.0.1:8080"},
        {NETW_PROXY_DIRECT, u"10.0.0.1", u"8080", 0, u""},
        {NETW_PROXY_MANUAL, u"", u"8080", 0, u""},
        {NETW_PROXY_MANUAL, u"10.0.0.1", u"", 0, u""},
    };
    // The settings keep their values between cases, so each case sets all three.
    for (const Case& c : cases) {
        ASSERT_EQ(SetInt(settings, NETW_PROXY, c.Proxy), 0);
        ASSERT_EQ(SetText(settings, NETW_PROXYADDR, c.Address), 0);
        ASSERT_EQ(SetText(settings, NETW_PROXYPORT, c.Port), 0);
        WChar out[64] = {};
        EXPECT_EQ(NetworkGetProxy(out, 64), c.Answer) << c.Proxy;
        if (c.Answer) {
            EXPECT_EQ(std::u16string(out), c.Text);
        }
    }
    // The last case left the port empty; its manual mode and its address still hold.
    ASSERT_EQ(SetText(settings, NETW_PROXYPORT, u"8080"), 0);
    WChar small[6];
    EXPECT_EQ(NetworkGetProxy(small, 6), 1);
    EXPECT_EQ(std::u16string(small), u"10.0.");
}

TEST_F(NetStreamTest, TheNetworkSwitchIsOnAtFirstAndEveryChangeIsNotified) {
    int enabled = 0;
    ASSERT_EQ(NodeGet(settings, NETW_ENABLED, &enabled, sizeof(enabled)), 0);
    EXPECT_EQ(enabled, 1);
    int calls = 0;
    auto count = [](void* user) {
        ++*static_cast<int*>(user);
        return 0;
    };
    ASSERT_NE(NodeSubscribe(settings, NETW_ENABLED, count, &calls), nullptr);
    // The switch starts at 1, so the first 0 is a change, the second 0 is not, and the 1 is: two
    // calls for three sets.
    for (const int value : {0, 0, 1})
        ASSERT_EQ(SetInt(settings, NETW_ENABLED, value), 0);
    EXPECT_EQ(calls, 2);
    // Takes the same function and pointer as the subscription, and comes before the local counter
    // goes out of scope.
    NodeUnsubscribe(settings, NETW_ENABLED, count, &calls);
}

TEST_F(NetStreamTest, WithoutAConnectionManagerThereIsNoConnection) {
    EXPECT_EQ(NetworkConnect(), nullptr);
    // Release accepts null, so the result of a failed connect can be passed on unchecked.
    NetworkRelease(nullptr);
}

}  // namespace
