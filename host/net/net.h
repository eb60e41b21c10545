// IPv4 sockets in the manner of Winsock 1.1, over POSIX sockets: a failing call answers
// SOCKET_ERROR (or INVALID_SOCKET) and leaves a Winsock error code for GetLastError.
//
// Sockets are file descriptors; every socket made here is closed on exec. A would-block
// answer is WSAEWOULDBLOCK, also for a connect still under way. Socket options are named
// operations. Addresses and ports are in host byte order.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/os/types.h"

namespace host {

using SOCKET = int;
constexpr SOCKET INVALID_SOCKET = -1;
constexpr int SOCKET_ERROR = -1;

// Winsock error codes (GetLastError after a failed socket call).
constexpr DWORD WSAEINTR = 10004;
constexpr DWORD WSAEACCES = 10013;
constexpr DWORD WSAEFAULT = 10014;
constexpr DWORD WSAEINVAL = 10022;
constexpr DWORD WSAEMFILE = 10024;
constexpr DWORD WSAEWOULDBLOCK = 10035;
constexpr DWORD WSAENOTSOCK = 10038;
constexpr DWORD WSAEMSGSIZE = 10040;
constexpr DWORD WSAENOPROTOOPT = 10042;
constexpr DWORD WSAEADDRINUSE = 10048;
constexpr DWORD WSAEADDRNOTAVAIL = 10049;
constexpr DWORD WSAENETDOWN = 10050;
constexpr DWORD WSAENETUNREACH = 10051;
constexpr DWORD WSAECONNABORTED = 10053;
constexpr DWORD WSAECONNRESET = 10054;
constexpr DWORD WSAENOBUFS = 10055;
constexpr DWORD WSAEISCONN = 10056;
constexpr DWORD WSAENOTCONN = 10057;
constexpr DWORD WSAESHUTDOWN = 10058;
constexpr DWORD WSAETIMEDOUT = 10060;
constexpr DWORD WSAECONNREFUSED = 10061;
constexpr DWORD WSAEHOSTUNREACH = 10065;
constexpr DWORD WSAVERNOTSUPPORTED = 10092;
constexpr DWORD WSANOTINITIALISED = 10093;
constexpr DWORD WSAHOST_NOT_FOUND = 11001;

// The Winsock version word: minor in the high byte, major in the low byte.
constexpr uint16_t MakeSocketVersion(uint8_t major, uint8_t minor) {
    return uint16_t(minor << 8 | major);
}

// Counted starts: sockets can be made while at least one start is not cleaned up.
// 0, or WSAVERNOTSUPPORTED for a version below 1.1.
int WSAStartup(uint16_t version);
// SOCKET_ERROR with WSANOTINITIALISED without a start.
int WSACleanup();

// An IPv4 address and port; address 0 is any address.
struct SocketAddress {
    uint32_t Ip;
    uint16_t Port;
};

enum class SocketKind { Stream, Datagram };

SOCKET SocketOpen(SocketKind kind);
// Stops both directions.
int SocketShutdown(SOCKET s);
int SocketClose(SOCKET s);

// The named options.
int SocketSetNonBlocking(SOCKET s, bool on);
int SocketSetReceiveBuffer(SOCKET s, int bytes);
int SocketSetReuseAddress(SOCKET s, bool on);
int SocketSetBroadcast(SOCKET s, bool on);
int SocketGetBroadcast(SOCKET s, bool* on);
// The interface outgoing multicast datagrams leave by.
int SocketSetMulticastInterface(SOCKET s, uint32_t ip);
int SocketSetMulticastTtl(SOCKET s, uint8_t ttl);
int SocketJoinGroup(SOCKET s, uint32_t group, uint32_t ip);

int SocketBind(SOCKET s, const SocketAddress& local);
int SocketListen(SOCKET s, int backlog);
// The accepted socket is non-blocking like the listening one.
SOCKET SocketAccept(SOCKET s, SocketAddress* peer);
// On a non-blocking socket a connect still under way answers WSAEWOULDBLOCK; its outcome
// is then SocketConnectResult once the socket is writable.
int SocketConnect(SOCKET s, const SocketAddress& peer);
// 0 when the connection came up, else the Winsock error that ended it.
DWORD SocketConnectResult(SOCKET s);
// For tests: the connects this process started.
int SocketConnectCount();
int SocketLocalAddress(SOCKET s, SocketAddress* local);
int SocketPeerAddress(SOCKET s, SocketAddress* peer);

// Bytes moved, or SOCKET_ERROR. Sending to a closed peer raises no signal.
int SocketSend(SOCKET s, const void* data, int length);
int SocketSendTo(SOCKET s, const void* data, int length, const SocketAddress& to);
int SocketReceive(SOCKET s, void* buffer, int capacity);
// One datagram; a datagram longer than the capacity fills it and answers SOCKET_ERROR with
// WSAEMSGSIZE, the rest being lost.
int SocketReceiveFrom(SOCKET s, void* buffer, int capacity, SocketAddress* from);

// What a wait asks of a socket and what it found.
enum : uint16_t {
    SOCKET_READABLE = 0x1,   // data, a connection to accept, or the peer's end
    SOCKET_WRITABLE = 0x2,   // room to send, or a connect that ended
    SOCKET_FAILED = 0x4,     // an error is pending on the socket (always reported)
};
struct SocketWaitEntry {
    SOCKET Socket;
    uint16_t Wanted;
    uint16_t Ready;   // filled by SocketWait
};
// Waits until one socket is ready or the time is up (timeoutMs < 0: no limit). The number
// of ready entries, 0 when the time ran out, or SOCKET_ERROR; WSAEINTR when the stop was
// raised, before or during the wait. With no entries it is a pause that the stop ends.
int SocketWait(SocketWaitEntry* entries, size_t count, int timeoutMs);

// The stop of every wait for a peer: raised when the program ends (a signal, its main
// window closed), it ends the socket waits under way at once and makes every later one
// answer at once, so that no thread stays behind waiting for a server. Safe in a signal
// handler; it stays raised until SocketStopClear, which only tests and a new start call.
void SocketStopRaise();
void SocketStopClear();
bool SocketStopRaised();

// For tests of the whole program: the waits NUVO_NET_WAITS gives, "SOCKET,CONNECT,RECONNECT"
// in milliseconds (each 1 to 600000). False, leaving the values, when it is unset or not so.
bool SocketWaitsFromEnvironment(int* socketMs, int* connectMs, int* reconnectMs);

// The device's host name. 0, or SOCKET_ERROR (WSAEFAULT when it does not fit).
int SocketHostName(char* out, size_t capacity);

// A name lookup: 0 with the first IPv4 address of the name, or WSAHOST_NOT_FOUND.
using HostResolverFn = DWORD (*)(const char* name, uint32_t* ip);
// Dotted addresses are read here and never looked up; other names go to the resolver.
// 0, or SOCKET_ERROR with WSAHOST_NOT_FOUND.
int SocketResolve(const char* name, uint32_t* ip);
// Replaces the resolver (the system's, by getaddrinfo) for tests; null restores it. Answers
// the previous one.
HostResolverFn SocketSetResolver(HostResolverFn resolver);

}  // namespace host
