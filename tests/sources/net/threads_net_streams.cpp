// The wait set as the player's reader thread runs it: it sleeps until a peer on another
// thread sends or connects, and names the stream that became ready.
#include <chrono>
#include <thread>

#include "tests/sources/net/net_test_support.h"

namespace {

// Long enough for the waiting thread to be inside its wait before the peer acts.
constexpr auto NET_PEER_DELAY = std::chrono::milliseconds(20);

TEST_F(NetStreamTest, AWaitingReaderWakesForTheStreamAPeerTurnsTo) {
    Node* server = Open("tcpserver://127.0.0.1:0");
    ASSERT_EQ(lastOpen, 0);
    Node* udp[2];
    for (Node*& stream : udp) {
        stream = Open("udp://@127.0.0.1:0");
        ASSERT_EQ(lastOpen, 0);
    }
    struct Case {
        Node* Expected;
        bool Connect;   // else a datagram to the second UDP stream
    };
    for (const Case& c : {Case{udp[1], false}, Case{server, true}}) {
        StreamWaitSet set;
        StreamWaitClear(&set, TICKS_PER_SECOND * 10);
        for (Node* stream : {udp[0], server, udp[1]})
            ASSERT_EQ(StreamWait(stream, 1, &set), 0);
        const uint16_t port = LocalPort(c.Expected);
        NetPeer peer(c.Connect ? SOCK_STREAM : SOCK_DGRAM);
        std::thread other([&] {
            std::this_thread::sleep_for(NET_PEER_DELAY);
            if (c.Connect)
                peer.Connect(port);
            else
                peer.SendTo(port, "wake");
        });
        const int result = StreamWaitRun(&set);
        other.join();
        EXPECT_EQ(result, 0);
        EXPECT_EQ(StreamWaitReady(&set), c.Expected);
        // Taken, so that the next round waits again.
        if (c.Connect) {
            Node* accepted = nullptr;
            ASSERT_EQ(NodeGet(server, TCP_ACCEPT, &accepted, sizeof(accepted)), 0);
            streams.push_back(accepted);
        } else {
            char buffer[2048];
            size_t got = 0;
            ASSERT_EQ(StreamRead(udp[1], buffer, sizeof(buffer), &got), 0);
            EXPECT_EQ(std::string(buffer, got), "wake");
        }
    }
}

}  // namespace
