// Winsock-style IPv4 sockets over POSIX sockets and poll().
#include "host/net/net.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace host {
namespace {

// Offers Winsock-style calls over POSIX IPv4 sockets, turning errno values into WSA codes.
// Addresses and ports are in host byte order for callers and are swapped just around the system
// calls. WSAStartup and WSACleanup keep a count that must be above zero for SocketOpen to work.
// SocketWait is where callers wait on several sockets at once, and a process-wide stop, raised
// from any thread, breaks it off until the stop is cleared. Names go through a replaceable
// resolver, numeric addresses do not.
std::atomic<int> g_Starts{0};
// Counts attempts, including those that fail or are still in progress.
std::atomic<int> g_Connects{0};

// Answers the first IPv4 address found and leaves *ip alone on failure. Every lookup failure,
// whatever its cause, becomes WSAHOST_NOT_FOUND.
DWORD SystemResolve(const char* name, uint32_t* ip) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    // One socket type keeps the same address from being listed once per type.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(name, nullptr, &hints, &found) != 0 || !found)
        return WSAHOST_NOT_FOUND;
    sockaddr_in address;
    memcpy(&address, found->ai_addr, sizeof(address));
    freeaddrinfo(found);
    *ip = ntohl(address.sin_addr.s_addr);
    return 0;
}

// Never null, since SocketSetResolver puts SystemResolve in place of null; SocketResolve can
// therefore call it unchecked.
std::atomic<HostResolverFn> g_Resolver{SystemResolve};

// The stop: the flag, and a descriptor that the waits watch, readable while it is raised.
// Made when the program starts, so that raising it never allocates.
std::atomic<bool> g_Stopped{false};
// Non-blocking, so clearing a stop that was not raised returns at once instead of waiting for a
// count to read.
const int g_StopFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);

// Longest wait accepted from the environment, in milliseconds: ten minutes.
constexpr long WAIT_MS_MAX = 600000;

// Several errno values share one code, and whatever is not listed becomes WSAEINVAL.
DWORD FromErrno(int error) {
    switch (error) {
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    // Where both names have one value, as on Linux, a second case label would not compile.
    case EWOULDBLOCK:
#endif
    // Winsock reports a non-blocking connect under way as WSAEWOULDBLOCK, where POSIX says
    // EINPROGRESS.
    case EINPROGRESS: return WSAEWOULDBLOCK;
    case EINTR: return WSAEINTR;
    case EACCES:
    case EPERM: return WSAEACCES;
    case EFAULT: return WSAEFAULT;
    case EMFILE:
    case ENFILE: return WSAEMFILE;
    case EBADF:
    case ENOTSOCK: return WSAENOTSOCK;
    case EMSGSIZE: return WSAEMSGSIZE;
    case ENOPROTOOPT: return WSAENOPROTOOPT;
    case EADDRINUSE: return WSAEADDRINUSE;
    case EADDRNOTAVAIL: return WSAEADDRNOTAVAIL;
    case ENETDOWN: return WSAENETDOWN;
    case ENETUNREACH: return WSAENETUNREACH;
    case ECONNABORTED: return WSAECONNABORTED;
    case ECONNRESET:
    case EPIPE: return WSAECONNRESET;
    case ENOBUFS:
    case ENOMEM: return WSAENOBUFS;
    case EISCONN: return WSAEISCONN;
    case ENOTCONN: return WSAENOTCONN;
    case ESHUTDOWN: return WSAESHUTDOWN;
    case ETIMEDOUT: return WSAETIMEDOUT;
    case ECONNREFUSED: return WSAECONNREFUSED;
    case EHOSTUNREACH: return WSAEHOSTUNREACH;
    default: return WSAEINVAL;
    }
}

// Call it straight after the failed system call, before anything else can change errno.
int FailErrno() { return Fail(FromErrno(errno), SOCKET_ERROR); }

// Only negative results are failures; zero and byte counts pass through unchanged.
int Check(int result) { return result < 0 ? FailErrno() : result; }

sockaddr_in ToSystem(const SocketAddress& address) {
    sockaddr_in out{};
    out.sin_family = AF_INET;
    out.sin_port = htons(address.Port);
    out.sin_addr.s_addr = htonl(address.Ip);
    return out;
}

SocketAddress FromSystem(const sockaddr_in& address) {
    return SocketAddress{ntohl(address.sin_addr.s_addr), ntohs(address.sin_port)};
}

int SetOption(SOCKET s, int level, int name, const void* value, socklen_t size) {
    return Check(setsockopt(s, level, name, value, size));
}

// These options take an int, so the bool is widened first.
int SetFlag(SOCKET s, int level, int name, bool on) {
    const int value = on ? 1 : 0;
    return SetOption(s, level, name, &value, sizeof(value));
}

using AddressQuery = int (*)(int, sockaddr*, socklen_t*);

// Works for getsockname and getpeername alike, which have the same signature; *out is written only
// on success.
int QueryAddress(AddressQuery query, SOCKET s, SocketAddress* out) {
    sockaddr_in address{};
    socklen_t size = sizeof(address);
    if (query(s, reinterpret_cast<sockaddr*>(&address), &size) < 0)
        return FailErrno();
    *out = FromSystem(address);
    return 0;
}

// The monotonic clock is used for deadlines because changes to the system time do not move it.
int64_t MonotonicMs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// poll reports hang-ups and errors even when not asked for, so an entry may come back with bits it
// did not want.
uint16_t ReadyBits(short events) {
    uint16_t ready = 0;
    if (events & POLLIN)
        ready |= SOCKET_READABLE;
    if (events & POLLOUT)
        ready |= SOCKET_WRITABLE;
    // The peer's end: the next receive or send tells what became of the connection.
    if (events & POLLHUP)
        ready |= SOCKET_READABLE | SOCKET_WRITABLE;
    if (events & (POLLERR | POLLNVAL))
        ready |= SOCKET_FAILED;
    return ready;
}

}  // namespace

// The major version is the low byte and the minor the high one: 0x0101 is 1.1 and passes, 0x0001
// is 1.0 and is refused. The error is the return value itself and does not go through Fail.
int WSAStartup(uint16_t version) {
    const int major = version & 0xff;
    const int minor = version >> 8;
    if (major < 1 || (major == 1 && minor < 1))
        return int(WSAVERNOTSUPPORTED);
    ++g_Starts;
    return 0;
}

int WSACleanup() {
    // Lowers the count without ever going below zero. If two threads clean up at a count of 1, one
    // exchange succeeds, the other fails, reloads 0 and reports WSANOTINITIALISED.
    int starts = g_Starts.load();
    while (starts > 0 && !g_Starts.compare_exchange_weak(starts, starts - 1)) {
    }
    return starts > 0 ? 0 : Fail(WSANOTINITIALISED, SOCKET_ERROR);
}

SOCKET SocketOpen(SocketKind kind) {
    if (g_Starts.load() <= 0)
        return Fail(WSANOTINITIALISED, INVALID_SOCKET);
    const int type = kind == SocketKind::Stream ? SOCK_STREAM : SOCK_DGRAM;
    // Close-on-exec keeps programs started from this one from inheriting the socket.
    const int s = socket(AF_INET, type | SOCK_CLOEXEC, 0);
    return s < 0 ? FailErrno() : s;
}

// Ends both directions but keeps the descriptor, which SocketClose must still release.
int SocketShutdown(SOCKET s) { return Check(shutdown(s, SHUT_RDWR)); }

int SocketClose(SOCKET s) { return Check(close(s)); }

int SocketSetNonBlocking(SOCKET s, bool on) {
    // The current flags are read first so that only O_NONBLOCK changes.
    const int flags = fcntl(s, F_GETFL);
    if (flags < 0)
        return FailErrno();
    return Check(fcntl(s, F_SETFL, on ? flags | O_NONBLOCK : flags & ~O_NONBLOCK));
}

// The size is a request: Linux doubles it for its own bookkeeping and caps it at a system limit.
int SocketSetReceiveBuffer(SOCKET s, int bytes) {
    return SetOption(s, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof(bytes));
}

int SocketSetReuseAddress(SOCKET s, bool on) { return SetFlag(s, SOL_SOCKET, SO_REUSEADDR, on); }

int SocketSetBroadcast(SOCKET s, bool on) { return SetFlag(s, SOL_SOCKET, SO_BROADCAST, on); }

int SocketGetBroadcast(SOCKET s, bool* on) {
    int value = 0;
    socklen_t size = sizeof(value);
    if (getsockopt(s, SOL_SOCKET, SO_BROADCAST, &value, &size) < 0)
        return FailErrno();
    *on = value != 0;
    return 0;
}

// The interface is chosen by its own IPv4 address.
int SocketSetMulticastInterface(SOCKET s, uint32_t ip) {
    in_addr address{htonl(ip)};
    return SetOption(s, IPPROTO_IP, IP_MULTICAST_IF, &address, sizeof(address));
}

int SocketSetMulticastTtl(SOCKET s, uint8_t ttl) {
    return SetOption(s, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof(ttl));
}

// An ip of 0 leaves the choice of interface to the system. Closing the socket ends the membership.
int SocketJoinGroup(SOCKET s, uint32_t group, uint32_t ip) {
    ip_mreq request{};
    request.imr_multiaddr.s_addr = htonl(group);
    request.imr_interface.s_addr = htonl(ip);
    return SetOption(s, IPPROTO_IP, IP_ADD_MEMBERSHIP, &request, sizeof(request));
}

// With port 0 the system picks a free port, which SocketLocalAddress then tells.
int SocketBind(SOCKET s, const SocketAddress& local) {
    const sockaddr_in address = ToSystem(local);
    return Check(bind(s, reinterpret_cast<const sockaddr*>(&address), sizeof(address)));
}

int SocketListen(SOCKET s, int backlog) { return Check(listen(s, backlog)); }

SOCKET SocketAccept(SOCKET s, SocketAddress* peer) {
    // On Linux an accepted socket does not take over the listener's non-blocking mode, as it does
    // in Winsock, so the mode is read here and passed on to accept4.
    const int flags = fcntl(s, F_GETFL);
    sockaddr_in address{};
    socklen_t size = sizeof(address);
    const int accepted = accept4(s, reinterpret_cast<sockaddr*>(&address), &size,
                                 SOCK_CLOEXEC | (flags >= 0 && (flags & O_NONBLOCK) ? SOCK_NONBLOCK : 0));
    if (accepted < 0)
        return FailErrno();
    if (peer)
        *peer = FromSystem(address);
    return accepted;
}

int SocketConnectCount() { return g_Connects.load(); }

// On a non-blocking socket the usual answer is WSAEWOULDBLOCK: wait until the socket is writable,
// then ask SocketConnectResult how it ended.
int SocketConnect(SOCKET s, const SocketAddress& peer) {
    ++g_Connects;
    const sockaddr_in address = ToSystem(peer);
    return Check(connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof(address)));
}

// Returns the code directly, 0 for success. Reading SO_ERROR also clears it, so ask once and keep
// the answer.
DWORD SocketConnectResult(SOCKET s) {
    int error = 0;
    socklen_t size = sizeof(error);
    if (getsockopt(s, SOL_SOCKET, SO_ERROR, &error, &size) < 0)
        return FromErrno(errno);
    return error ? FromErrno(error) : 0;
}

int SocketLocalAddress(SOCKET s, SocketAddress* local) { return QueryAddress(getsockname, s, local); }

int SocketPeerAddress(SOCKET s, SocketAddress* peer) { return QueryAddress(getpeername, s, peer); }

// MSG_NOSIGNAL turns a send to a closed connection into an error instead of a SIGPIPE that would
// end the process. The result can be less than length, and the caller sends the rest.
int SocketSend(SOCKET s, const void* data, int length) {
    return Check(int(send(s, data, size_t(length), MSG_NOSIGNAL)));
}

int SocketSendTo(SOCKET s, const void* data, int length, const SocketAddress& to) {
    const sockaddr_in address = ToSystem(to);
    return Check(int(sendto(s, data, size_t(length), MSG_NOSIGNAL,
                            reinterpret_cast<const sockaddr*>(&address), sizeof(address))));
}

// On a stream, 0 means the peer has ended its side.
int SocketReceive(SOCKET s, void* buffer, int capacity) {
    return Check(int(recv(s, buffer, size_t(capacity), 0)));
}

// For datagram sockets: on a TCP socket Linux takes MSG_TRUNC as an order to discard the data.
int SocketReceiveFrom(SOCKET s, void* buffer, int capacity, SocketAddress* from) {
    sockaddr_in address{};
    socklen_t size = sizeof(address);
    // MSG_TRUNC answers the datagram's whole length, so a cut one can be told.
    const ssize_t got = recvfrom(s, buffer, size_t(capacity), MSG_TRUNC,
                                 reinterpret_cast<sockaddr*>(&address), &size);
    if (got < 0)
        return FailErrno();
    if (from)
        *from = FromSystem(address);
    // A 600-byte datagram with a capacity of 512 gives 600 here and fails, though the sender and
    // the first 512 bytes have already been stored.
    if (got > capacity)
        return Fail(WSAEMSGSIZE, SOCKET_ERROR);
    return int(got);
}

// Returns how many entries are ready, 0 when the time runs out. A timeout of 0 only looks, and a
// negative one waits without limit.
int SocketWait(SocketWaitEntry* entries, size_t count, int timeoutMs) {
    // Cleared first, so that after an error no entry shows readiness from an earlier wait.
    for (size_t i = 0; i < count; ++i)
        entries[i].Ready = 0;
    if (g_Stopped.load())
        return Fail(WSAEINTR, SOCKET_ERROR);
    // The stop's descriptor comes last.
    std::vector<pollfd> polls(count + 1);
    for (size_t i = 0; i < count; ++i) {
        polls[i].fd = entries[i].Socket;
        polls[i].events = short((entries[i].Wanted & SOCKET_READABLE ? POLLIN : 0) |
                                (entries[i].Wanted & SOCKET_WRITABLE ? POLLOUT : 0));
    }
    polls[count] = {g_StopFd, POLLIN, 0};
    const int64_t end = MonotonicMs() + timeoutMs;
    int ready;
    for (;;) {
        // A signal restarts poll with only the time left: interrupted 300 ms into a 1000 ms wait,
        // it goes on for 700. Zero and negative timeouts are passed on as they are.
        int left = timeoutMs;
        if (timeoutMs > 0) {
            const int64_t remaining = end - MonotonicMs();
            left = remaining > 0 ? int(remaining) : 0;
        }
        ready = poll(polls.data(), nfds_t(count + 1), left);
        if (ready >= 0 || errno != EINTR)
            break;
    }
    if (ready < 0)
        return FailErrno();
    // The stop wins even if sockets are ready too. Past this point its descriptor had no event, so
    // ready counts only the caller's entries.
    if (polls[count].revents || g_Stopped.load())
        return Fail(WSAEINTR, SOCKET_ERROR);
    for (size_t i = 0; i < count; ++i)
        entries[i].Ready = ReadyBits(polls[i].revents);
    return ready;
}

// The flag stops waits that have yet to start, the descriptor wakes those already inside poll. The
// stop stays raised for all later waits until SocketStopClear.
void SocketStopRaise() {
    g_Stopped.store(true);
    const uint64_t one = 1;
    // A full counter is as readable as any other: nothing to do when the write cannot go.
    (void)!write(g_StopFd, &one, sizeof(one));
}

void SocketStopClear() {
    g_Stopped.store(false);
    // One read sets the descriptor's counter back to zero, however many times the stop was raised.
    uint64_t count = 0;
    (void)!read(g_StopFd, &count, sizeof(count));
}

bool SocketStopRaised() { return g_Stopped.load(); }

// Reads three millisecond values such as "5000,10000,3000". The outputs are written only once all
// three are valid, so on false the caller's values stand.
bool SocketWaitsFromEnvironment(int* socketMs, int* connectMs, int* reconnectMs) {
    const char* text = getenv("NUVO_NET_WAITS");
    if (!text)
        return false;
    long values[3];
    for (size_t i = 0; i < 3; ++i) {
        char* end = nullptr;
        values[i] = strtol(text, &end, 10);
        // Refuses a missing number and anything outside 1 to WAIT_MS_MAX; a number too large for
        // long comes back from strtol as the largest long and is refused as well.
        if (end == text || values[i] < 1 || values[i] > WAIT_MS_MAX)
            return false;
        // Commas between the values, nothing after the last.
        if (*end != (i < 2 ? ',' : '\0'))
            return false;
        text = end + 1;
    }
    *socketMs = int(values[0]);
    *connectMs = int(values[1]);
    *reconnectMs = int(values[2]);
    return true;
}

// Every failure is reported as WSAEFAULT, including a name that leaves no room for its terminator.
int SocketHostName(char* out, size_t capacity) {
    if (!out || capacity == 0 || gethostname(out, capacity) != 0)
        return Fail(WSAEFAULT, SOCKET_ERROR);
    // gethostname may leave a cut name unterminated.
    if (memchr(out, 0, capacity) == nullptr)
        return Fail(WSAEFAULT, SOCKET_ERROR);
    return 0;
}

int SocketResolve(const char* name, uint32_t* ip) {
    in_addr numeric{};
    if (inet_pton(AF_INET, name, &numeric) == 1) {
        *ip = ntohl(numeric.s_addr);
        return 0;
    }
    const DWORD error = g_Resolver.load()(name, ip);
    return error ? Fail(error, SOCKET_ERROR) : 0;
}

// Returns the resolver used until now, so a caller can put it back; null selects the system's.
HostResolverFn SocketSetResolver(HostResolverFn resolver) {
    return g_Resolver.exchange(resolver ? resolver : SystemResolve);
}

}  // namespace host
