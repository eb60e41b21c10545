// The host's sockets on 127.0.0.1, checked against plain POSIX sockets on the other end:
// Winsock error meanings, cut datagrams, waits, the start count and the resolver.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "host/net/net.h"

namespace {

constexpr uint32_t LOOPBACK = 0x7f000001;

// A POSIX socket of the test, closed with it.
struct PosixSocket {
    explicit PosixSocket(int type) : Fd(socket(AF_INET, type, 0)) {}
    ~PosixSocket() {
        if (Fd >= 0)
            close(Fd);
    }
    PosixSocket(const PosixSocket&) = delete;
    PosixSocket& operator=(const PosixSocket&) = delete;

    // Bound to 127.0.0.1 on a port of the system's choice; that port.
    uint16_t BindLoopback() {
        // The zeroed address leaves port 0, which lets the system pick a free port; getsockname
        // then overwrites the structure with the port really given.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(LOOPBACK);
        bind(Fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
        socklen_t size = sizeof(address);
        getsockname(Fd, reinterpret_cast<sockaddr*>(&address), &size);
        return ntohs(address.sin_port);
    }
    int Fd;
};

sockaddr_in Loopback(uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(LOOPBACK);
    return address;
}

// Owns one host socket for the length of a test body. Being a local there, it is closed before
// TearDown gives up the start that it was opened under. Copying is deleted because two owners
// would close the same socket twice.
struct HostSocket {
    explicit HostSocket(host::SocketKind kind) : S(host::SocketOpen(kind)) {}
    ~HostSocket() {
        if (S != host::INVALID_SOCKET)
            host::SocketClose(S);
    }
    HostSocket(const HostSocket&) = delete;
    HostSocket& operator=(const HostSocket&) = delete;
    host::SOCKET S;
};

// Gives each test one counted start and takes it back afterwards, so a test must leave the count
// as it found it.
struct NetHostTest : ::testing::Test {
    void SetUp() override { ASSERT_EQ(host::WSAStartup(host::MakeSocketVersion(1, 1)), 0); }
    void TearDown() override { host::WSACleanup(); }
};

TEST_F(NetHostTest, AnEmptyNonBlockingReceiveWouldBlock) {
    HostSocket s(host::SocketKind::Datagram);
    ASSERT_NE(s.S, host::INVALID_SOCKET);
    // Port 0 again asks for a free port. The bound socket has a place for datagrams to arrive, yet
    // nobody sends one, so the receive has nothing to return.
    ASSERT_EQ(host::SocketBind(s.S, {LOOPBACK, 0}), 0);
    ASSERT_EQ(host::SocketSetNonBlocking(s.S, true), 0);
    char byte;
    EXPECT_EQ(host::SocketReceive(s.S, &byte, 1), host::SOCKET_ERROR);
    EXPECT_EQ(host::GetLastError(), host::WSAEWOULDBLOCK);
}

TEST_F(NetHostTest, ARefusedConnectIsUnderWayThenReportsItsError) {
    // The socket stays open for the whole test and so keeps its port: no other program can start
    // listening there and turn the refusal into a connection.
    PosixSocket closed(SOCK_STREAM);
    const uint16_t port = closed.BindLoopback();   // bound, never listening: refuses
    HostSocket s(host::SocketKind::Stream);
    ASSERT_EQ(host::SocketSetNonBlocking(s.S, true), 0);
    // The counter is compared with its earlier value, since other tests in the same process may
    // already have connected. It must rise even though the connect does not succeed.
    const int connects = host::SocketConnectCount();
    const int result = host::SocketConnect(s.S, {LOOPBACK, port});
    EXPECT_EQ(host::SocketConnectCount(), connects + 1);
    if (result == host::SOCKET_ERROR && host::GetLastError() == host::WSAECONNREFUSED)
        return;   // refused at once: also a Winsock answer
    ASSERT_EQ(result, host::SOCKET_ERROR);
    EXPECT_EQ(host::GetLastError(), host::WSAEWOULDBLOCK);
    // The wait asks for writability, which is how the end of a pending connect is seen, whether it
    // succeeded or failed. The result call afterwards tells the two apart.
    host::SocketWaitEntry entry{s.S, host::SOCKET_WRITABLE, 0};
    ASSERT_EQ(host::SocketWait(&entry, 1, 2000), 1);
    EXPECT_EQ(host::SocketConnectResult(s.S), host::WSAECONNREFUSED);
}

TEST_F(NetHostTest, AConnectThatCameUpHasNoError) {
    PosixSocket listener(SOCK_STREAM);
    const uint16_t port = listener.BindLoopback();
    // With a listening socket the system completes the handshake itself, so the connect comes up
    // although the test never calls accept.
    ASSERT_EQ(listen(listener.Fd, 1), 0);
    HostSocket s(host::SocketKind::Stream);
    ASSERT_EQ(host::SocketSetNonBlocking(s.S, true), 0);
    // The result is not checked because a non-blocking connect may finish at once or still be
    // under way; the wait below covers both.
    host::SocketConnect(s.S, {LOOPBACK, port});
    host::SocketWaitEntry entry{s.S, host::SOCKET_WRITABLE, 0};
    ASSERT_EQ(host::SocketWait(&entry, 1, 2000), 1);
    // Ready may carry more than one flag, so the failure bit is masked out instead of comparing
    // the whole value.
    EXPECT_EQ(entry.Ready & host::SOCKET_FAILED, 0);
    EXPECT_EQ(host::SocketConnectResult(s.S), 0u);
    host::SocketAddress peer{};
    ASSERT_EQ(host::SocketPeerAddress(s.S, &peer), 0);
    EXPECT_EQ(peer.Ip, LOOPBACK);
    EXPECT_EQ(peer.Port, port);
}

TEST_F(NetHostTest, ACutDatagramFillsTheBufferAndSaysSo) {
    HostSocket s(host::SocketKind::Datagram);
    ASSERT_EQ(host::SocketBind(s.S, {LOOPBACK, 0}), 0);
    host::SocketAddress local{};
    ASSERT_EQ(host::SocketLocalAddress(s.S, &local), 0);
    PosixSocket sender(SOCK_DGRAM);
    const uint16_t senderPort = sender.BindLoopback();
    // 3000 bytes against a buffer of 2048 leaves 952 that cannot fit. The marked first byte shows
    // that the beginning of the datagram is what was kept.
    std::string datagram(3000, 'x');
    datagram[0] = 'a';
    const sockaddr_in to = Loopback(local.Port);
    ASSERT_EQ(sendto(sender.Fd, datagram.data(), datagram.size(), 0,
                     reinterpret_cast<const sockaddr*>(&to), sizeof(to)),
              ssize_t(datagram.size()));
    char buffer[2048] = {};
    host::SocketAddress from{};
    // The call reports an error and still delivers: the buffer and the sender's address are both
    // filled in. A caller that ignores its outputs on SOCKET_ERROR would lose them here.
    EXPECT_EQ(host::SocketReceiveFrom(s.S, buffer, sizeof(buffer), &from), host::SOCKET_ERROR);
    EXPECT_EQ(host::GetLastError(), host::WSAEMSGSIZE);
    EXPECT_EQ(buffer[0], 'a');
    EXPECT_EQ(from.Ip, LOOPBACK);
    EXPECT_EQ(from.Port, senderPort);
}

TEST_F(NetHostTest, SendingToAClosedPeerRaisesNoSignal) {
    PosixSocket listener(SOCK_STREAM);
    const uint16_t port = listener.BindLoopback();
    ASSERT_EQ(listen(listener.Fd, 1), 0);
    HostSocket s(host::SocketKind::Stream);
    // This socket is left blocking, so the connect returns 0 once it is complete and accept has a
    // connection waiting.
    ASSERT_EQ(host::SocketConnect(s.S, {LOOPBACK, port}), 0);
    const int accepted = accept(listener.Fd, nullptr, nullptr);
    ASSERT_GE(accepted, 0);
    close(accepted);
    // The first send may still be taken; the reset then fails a later one. A SIGPIPE would
    // end the test program here.
    char bytes[1024] = {};
    int result = 0;
    // Stops at the first failure; the limit of 100 sends keeps the test from running forever if
    // none comes.
    for (int i = 0; i < 100 && result != host::SOCKET_ERROR; ++i)
        result = host::SocketSend(s.S, bytes, sizeof(bytes));
    EXPECT_EQ(result, host::SOCKET_ERROR);
    EXPECT_EQ(host::GetLastError(), host::WSAECONNRESET);
}

TEST_F(NetHostTest, AWaitTellsWhichSocketIsReadyOrThatTheTimeRanOut) {
    HostSocket a(host::SocketKind::Datagram);
    HostSocket b(host::SocketKind::Datagram);
    HostSocket c(host::SocketKind::Datagram);
    host::SocketWaitEntry entries[3];
    uint16_t ports[3];
    // Plain copies of the socket values for indexing; a, b and c remain the owners and close them.
    const host::SOCKET sockets[3] = {a.S, b.S, c.S};
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(host::SocketBind(sockets[i], {LOOPBACK, 0}), 0);
        host::SocketAddress local{};
        host::SocketLocalAddress(sockets[i], &local);
        ports[i] = local.Port;
        entries[i] = {sockets[i], host::SOCKET_READABLE, 0};
    }
    // Nothing has been sent yet, so the 20 ms pass and the wait returns 0 for no ready socket,
    // which is not an error.
    EXPECT_EQ(host::SocketWait(entries, 3, 20), 0);
    PosixSocket sender(SOCK_DGRAM);
    const sockaddr_in to = Loopback(ports[1]);
    ASSERT_EQ(sendto(sender.Fd, "x", 1, 0, reinterpret_cast<const sockaddr*>(&to), sizeof(to)), 1);
    // The 1 is the number of ready entries, not an index. The same array is used for both waits,
    // and the untouched entries must read 0 afterwards.
    ASSERT_EQ(host::SocketWait(entries, 3, 2000), 1);
    EXPECT_EQ(entries[0].Ready, 0);
    EXPECT_EQ(entries[1].Ready, host::SOCKET_READABLE);
    EXPECT_EQ(entries[2].Ready, 0);
}

// Works on the start count that the fixture opened. A refused version adds nothing to the count,
// so a cleanup is due only after a start that returned 0; an extra one would use up the fixture's
// start before the check below.
TEST_F(NetHostTest, SocketsNeedAStartAndOnlyVersionsFromOnePointOneStart) {
    struct Case {
        uint8_t Major, Minor;
        int Result;
    };
    const Case cases[] = {{1, 1, 0}, {2, 2, 0}, {1, 0, int(host::WSAVERNOTSUPPORTED)},
                          {0, 9, int(host::WSAVERNOTSUPPORTED)}};
    for (const Case& c : cases) {
        const int result = host::WSAStartup(host::MakeSocketVersion(c.Major, c.Minor));
        EXPECT_EQ(result, c.Result) << int(c.Major) << "." << int(c.Minor);
        if (result == 0)
            host::WSACleanup();
    }
    // Brings the count from one to zero, after which opening a socket and cleaning up once more
    // must both fail with the same error.
    host::WSACleanup();   // the fixture's start
    EXPECT_EQ(host::SocketOpen(host::SocketKind::Stream), host::INVALID_SOCKET);
    EXPECT_EQ(host::GetLastError(), host::WSANOTINITIALISED);
    EXPECT_EQ(host::WSACleanup(), host::SOCKET_ERROR);
    EXPECT_EQ(host::GetLastError(), host::WSANOTINITIALISED);
    ASSERT_EQ(host::WSAStartup(host::MakeSocketVersion(1, 1)), 0);   // for TearDown
}

// Set back to 0 before each case, so the expected count is per lookup and not a running total.
int g_ResolverCalls = 0;

host::DWORD FakeResolver(const char* name, uint32_t* ip) {
    ++g_ResolverCalls;
    if (std::string(name) != "media.example")
        return host::WSAHOST_NOT_FOUND;
    *ip = 0x0a000002;
    return 0;
}

TEST_F(NetHostTest, DottedAddressesAreReadAndOnlyNamesAreLookedUp) {
    // The resolver is shared by the whole process, so the former one is kept and put back at the
    // end. The checks in between are EXPECTs, which carry on after a failure and so still reach
    // that line.
    const host::HostResolverFn previous = host::SocketSetResolver(FakeResolver);
    struct Case {
        const char* Text;
        int Result;
        uint32_t Ip;
        int Calls;
    };
    const Case cases[] = {
        {"127.0.0.1", 0, LOOPBACK, 0},
        {"239.255.0.7", 0, 0xefff0007, 0},
        {"media.example", 0, 0x0a000002, 1},
        {"nowhere.example", host::SOCKET_ERROR, 0, 1},
        {"1.2.3", host::SOCKET_ERROR, 0, 1},   // not a dotted quad: a name
        {"256.1.1.1", host::SOCKET_ERROR, 0, 1},
    };
    for (const Case& c : cases) {
        g_ResolverCalls = 0;
        uint32_t ip = 0;
        EXPECT_EQ(host::SocketResolve(c.Text, &ip), c.Result) << c.Text;
        EXPECT_EQ(g_ResolverCalls, c.Calls) << c.Text;
        if (c.Result == 0) {
            EXPECT_EQ(ip, c.Ip) << c.Text;
        } else {
            EXPECT_EQ(host::GetLastError(), host::WSAHOST_NOT_FOUND) << c.Text;
        }
    }
    EXPECT_EQ(host::SocketSetResolver(previous), FakeResolver);
}

TEST_F(NetHostTest, OptionsReadBackAsSet) {
    HostSocket s(host::SocketKind::Datagram);
    // Starts as true so that the false read back must have come from the call.
    bool on = true;
    ASSERT_EQ(host::SocketGetBroadcast(s.S, &on), 0);
    EXPECT_FALSE(on);
    ASSERT_EQ(host::SocketSetBroadcast(s.S, true), 0);
    ASSERT_EQ(host::SocketGetBroadcast(s.S, &on), 0);
    EXPECT_TRUE(on);
    EXPECT_EQ(host::SocketSetMulticastTtl(s.S, 4), 0);
    EXPECT_EQ(host::SocketSetBroadcast(host::INVALID_SOCKET, true), host::SOCKET_ERROR);
    EXPECT_EQ(host::GetLastError(), host::WSAENOTSOCK);
}

TEST_F(NetHostTest, TheHostNameFitsOrFails) {
    char name[256];
    ASSERT_EQ(host::SocketHostName(name, sizeof(name)), 0);
    char expected[256];
    ASSERT_EQ(gethostname(expected, sizeof(expected)), 0);
    EXPECT_STREQ(name, expected);
    // One byte has room for the terminator alone, so a name cannot fit and must be refused rather
    // than cut.
    char tiny[1];
    EXPECT_EQ(host::SocketHostName(tiny, sizeof(tiny)), host::SOCKET_ERROR);
}

}  // namespace
