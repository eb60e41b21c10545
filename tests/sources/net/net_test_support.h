// Socket stream tests: POSIX sockets of the test on 127.0.0.1, a fake resolver ("media.example"
// is 127.0.0.1, nothing else resolves), short network waits, and a context with the stream
// classes, NETW and the socket streams, the network started.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "host/net/net.h"
#include "sources/net/net_streams.h"
#include "sources/net/network.h"
#include "sources/net/stream_wait.h"
#include "tests/platform/stream_test_support.h"

inline constexpr uint32_t NET_LOOPBACK = 0x7f000001;
// Short enough to keep the tests fast, long enough for a loopback connect under an emulator.
inline constexpr NetworkWaits NET_TEST_WAITS = {300, 300, 20};

// A POSIX socket of the test, closed with it.
struct NetPeer {
    explicit NetPeer(int type) : Fd(socket(AF_INET, type, 0)) {}
    // Takes over a descriptor the test got, an accepted connection for instance.
    NetPeer(int fd, bool) : Fd(fd) {}
    ~NetPeer() { Close(); }
    NetPeer(const NetPeer&) = delete;
    NetPeer& operator=(const NetPeer&) = delete;

    void Close() {
        if (Fd >= 0)
            close(Fd);
        Fd = -1;
    }
    // Bound to 127.0.0.1 on a port of the system's choice; that port.
    uint16_t Bind() {
        sockaddr_in address = To(0);
        bind(Fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
        return Port();
    }
    uint16_t Port() const {
        sockaddr_in address{};
        socklen_t size = sizeof(address);
        getsockname(Fd, reinterpret_cast<sockaddr*>(&address), &size);
        return ntohs(address.sin_port);
    }
    static sockaddr_in To(uint16_t port) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(NET_LOOPBACK);
        return address;
    }
    bool Connect(uint16_t port) const {
        const sockaddr_in to = To(port);
        return connect(Fd, reinterpret_cast<const sockaddr*>(&to), sizeof(to)) == 0;
    }
    bool SendTo(uint16_t port, const std::string& bytes) const {
        const sockaddr_in to = To(port);
        return sendto(Fd, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to),
                      sizeof(to)) == ssize_t(bytes.size());
    }
    std::string Receive(size_t capacity = 4096) const {
        std::string bytes(capacity, '\0');
        const ssize_t got = recv(Fd, bytes.data(), capacity, 0);
        bytes.resize(got > 0 ? size_t(got) : 0);
        return bytes;
    }
    int Fd;
};

// A port nobody listens on: bound for a moment and given back.
inline uint16_t NetUnusedPort() {
    NetPeer probe(SOCK_STREAM);
    return probe.Bind();
}

// A listener whose queue is full drops further connection requests: their connects stay
// under way.
struct NetFullListener {
    NetFullListener() : Listener(SOCK_STREAM), First(SOCK_STREAM) {
        Port = Listener.Bind();
        listen(Listener.Fd, 0);
        Queued = First.Connect(Port);
    }
    NetPeer Listener;
    NetPeer First;
    uint16_t Port = 0;
    bool Queued = false;
};

inline host::DWORD NetFakeResolver(const char* name, uint32_t* ip) {
    if (std::string(name) != "media.example")
        return host::WSAHOST_NOT_FOUND;
    *ip = NET_LOOPBACK;
    return 0;
}

struct NetStreamTest : StreamTest {
    void SetUp() override {
        StreamTest::SetUp();
        TextTableSet(&texts, 1, CLASS_ERR, ERR_OPENURLFAILED, u"Could not open URL!");
        TextTableSet(&texts, 1, CLASS_ERR, ERR_NETADDRNOTFOUND, u"Network address not found!");
        TextTableSet(&texts, 1, CLASS_ERR, ERR_NETNOTAVAILABLE, u"Network not available!");
        node.Register(NETWClassTable);
        node.Register(NetStreamClassTable);
        settings = NodeCreate(CLASS_NETW);
        ASSERT_NE(settings, nullptr);
        ASSERT_EQ(NetworkStartup(), 1);
        waits = NetworkSetWaits(NET_TEST_WAITS);
        resolver = host::SocketSetResolver(NetFakeResolver);
    }
    void TearDown() override {
        for (Node* stream : streams)
            StreamRelease(stream);
        NodeDelete(settings);
        host::SocketStopClear();
        host::SocketSetResolver(resolver);
        NetworkSetWaits(waits);
        NetworkCleanup();
        StreamTest::TearDown();
    }

    Node* Make(FourCC id) {
        Node* stream = NodeCreate(id);
        EXPECT_NE(stream, nullptr);
        streams.push_back(stream);
        return stream;
    }
    Node* Open(const std::string& url, int flags = STREAM_READ) {
        Node* stream = StreamCreateForUrl(Wide(url).c_str(), 0);
        EXPECT_NE(stream, nullptr) << url;
        if (!stream)
            return nullptr;
        streams.push_back(stream);
        lastOpen = StreamOpen(stream, Wide(url).c_str(), flags);
        return stream;
    }
    // A TCP stream opened to a listener of the test on 127.0.0.1, and the descriptor of the
    // connection the listener accepted (-1 when none came).
    Node* OpenToPeer(int* peerFd) {
        NetPeer listener(SOCK_STREAM);
        const uint16_t port = listener.Bind();
        *peerFd = -1;
        if (listen(listener.Fd, 1) != 0)
            return nullptr;
        Node* stream = Open("tcp://127.0.0.1:" + std::to_string(port));
        if (lastOpen == 0)
            *peerFd = Accept(listener);
        return stream;
    }
    std::u16string Text(Node* stream, int id) {
        WChar text[128] = {};
        const int result = NodeGet(stream, id, text, sizeof(text));
        return result == 0 ? std::u16string(text) : u"error " + Wide(std::to_string(result));
    }
    int SetText(Node* stream, int id, const std::u16string& text) {
        return NodeSet(stream, id, text.c_str(), (text.size() + 1) * sizeof(WChar));
    }
    int SetInt(Node* stream, int id, int value) { return NodeSet(stream, id, &value, sizeof(value)); }
    uint16_t LocalPort(Node* stream) {
        const std::u16string text = Text(stream, TCP_LOCAL);
        return uint16_t(std::stoi(std::string(text.begin() + text.rfind(u':') + 1, text.end())));
    }
    // The accepted connection of a stream that connected to the listener.
    int Accept(const NetPeer& listener) { return accept(listener.Fd, nullptr, nullptr); }

    Node* settings = nullptr;
    std::vector<Node*> streams;
    NetworkWaits waits{};
    host::HostResolverFn resolver = nullptr;
    int lastOpen = 0;
};

// "scheme://ip:port", as the address parameters read back.
inline std::u16string NetAddress(const char* scheme, uint16_t port, const char* ip = "127.0.0.1") {
    return Wide(std::string(scheme) + "://" + ip + ":" + std::to_string(port));
}
