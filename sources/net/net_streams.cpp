// The socket streams TCP_, UDP_ and SRVT.
#include "sources/net/net_streams.h"

#include <algorithm>
#include <cstring>

#include "framework/class_registry.h"
#include "framework/error_report.h"
#include "framework/node_lifecycle.h"
#include "framework/node_params.h"
#include "host/net/net.h"
#include "platform/stream.h"
#include "runtime/errors.h"
#include "runtime/url.h"
#include "sources/net/network.h"
#include "sources/net/stream_wait.h"

namespace {

// The receive buffer starts here and doubles while it stays below the limit.
constexpr int RECEIVE_BUFFER_FIRST = 30720;
constexpr int RECEIVE_BUFFER_LIMIT = 99999;
constexpr int LISTEN_BACKLOG = 5;
// This counts the first connect too: WaitConnect gives up once Attempts reaches 3, so a refused
// open is retried twice.
constexpr int CONNECT_ATTEMPTS = 3;
// A datagram read needs room for any datagram a media sender puts out.
constexpr size_t DATAGRAM_ROOM = 2048;
// Bytes of one send or receive call.
constexpr size_t CALL_BYTES = size_t(1) << 30;
// The host name must fit with room to spare.
constexpr size_t HOSTNAME_MIN_BYTES = 3;
constexpr size_t HOSTNAME_CHARS = 256;
constexpr size_t ADDRESS_CHARS = 48;
// Address texts longer than this name no host.
constexpr size_t ADDRESS_TEXT_CHARS = STREAM_NAME_CHARS;
// An address text with a scheme put before it.
constexpr size_t ADDRESS_URL_CHARS = ADDRESS_TEXT_CHARS + 8;
constexpr uint16_t MAX_PORT = 0xffff;

// One layout serves TCP_, UDP_ and SRVT, told apart by Datagram and Server. Base must stay the
// first member, because AsTcp reinterprets the node pointer as this struct.
struct TcpStream {
    Node Base;
    host::SOCKET Socket;           // INVALID_SOCKET when closed
    NetworkConnection Connection;  // the connection brought up for this stream, or null
    // Port for peer texts that name none; SetAddress uses 0 for the local end instead.
    int DefaultPort;
    int Flags;                     // StreamOpenFlags of the open
    int Attempts;                  // failed connects of the current open
    // Nonzero makes reads, writes and connects wait up to NetworkWaits::SocketMs. The socket
    // itself is put in non-blocking mode either way, so the waiting happens in WaitSocket.
    int Blocking;
    int Datagram;                  // UDP_
    int Server;                    // SRVT
    // Set when a connect completes or a connection is accepted, cleared by ResetSocket. While it
    // is 0, reads and writes of a TCP_ stream first go through WaitConnect.
    int Connected;
    int NoConnect;                 // TCP_CONNECT stored inverted
    // Applied when a socket is made, so a change after the open counts from the next socket on.
    int ReuseAddress;
    int Kept;
    host::SocketAddress Local;
    host::SocketAddress Peer;
    // Source of the last datagram received, filled in by TcpStreamRead.
    host::SocketAddress Sender;
};

TcpStream* AsTcp(Node* node) { return reinterpret_cast<TcpStream*>(node); }

// Must be asked right after the socket call that failed, since a later call may replace the last
// error.
bool WouldBlock() { return host::GetLastError() == host::WSAEWOULDBLOCK; }

// May be called repeatedly: the handle is set to INVALID_SOCKET after closing, and a second call
// returns at once.
void CloseSocket(TcpStream* t) {
    if (t->Socket == host::INVALID_SOCKET)
        return;
    host::SocketShutdown(t->Socket);
    host::SocketClose(t->Socket);
    t->Socket = host::INVALID_SOCKET;
}

// Grows the receive buffer by doubling until the system refuses or the limit is reached: 30720,
// then 61440, and 122880 is not tried because it passes 99999. If the first size is refused, the
// system's own size stays.
void ConfigureSocket(TcpStream* t, host::SOCKET s) {
    int size = RECEIVE_BUFFER_FIRST;
    if (host::SocketSetReceiveBuffer(s, size) == 0)
        while (size * 2 < RECEIVE_BUFFER_LIMIT && host::SocketSetReceiveBuffer(s, size * 2) == 0)
            size *= 2;
    host::SocketSetReuseAddress(s, t->ReuseAddress != 0);
    // Connects, reads and writes then return at once, which lets WaitSocket put a time limit on
    // each of them.
    host::SocketSetNonBlocking(s, true);
}

// Closes the socket; a new one is made when asked for, else the connection goes too.
// False when no socket could be made.
bool ResetSocket(TcpStream* t, bool create) {
    // The old socket goes first in both cases, so if no new one can be made the stream is left
    // closed rather than holding a stale handle.
    CloseSocket(t);
    t->Connected = 0;
    if (!create) {
        // The connection is let go on a full close alone. A retry in WaitConnect asks for a new
        // socket and keeps the connection it runs over.
        NetworkRelease(t->Connection);
        t->Connection = nullptr;
        return true;
    }
    const host::SOCKET s =
        host::SocketOpen(t->Datagram ? host::SocketKind::Datagram : host::SocketKind::Stream);
    if (s == host::INVALID_SOCKET)
        return false;
    ConfigureSocket(t, s);
    t->Socket = s;
    return true;
}

// The characters of a text value: up to its terminator, at most its size.
size_t TextChars(const WChar* text, size_t size) {
    // The size is in bytes and the text may lack a terminator, so the bound is tested before the
    // character is read.
    size_t n = 0;
    while (n < size / sizeof(WChar) && text[n])
        ++n;
    return n;
}

// The test is written as i + 2 < chars because chars - 2 would wrap around for texts shorter than
// two characters.
bool HasScheme(const WChar* text, size_t chars) {
    for (size_t i = 0; i + 2 < chars; ++i)
        if (text[i] == ':' && text[i + 1] == '/' && text[i + 2] == '/')
            return true;
    return false;
}

// An address text "[scheme://]host[:port]" of `size` bytes at most.
int ResolveText(const void* value, size_t size, int defaultPort, host::SocketAddress* out) {
    // The result is written after every check has passed, so a failed set leaves the caller's old
    // address as it was. A name lookup may hold up the caller.
    if (!value || size < sizeof(WChar))
        return ERR_INVALIDPARAM;
    const auto* text = static_cast<const WChar*>(value);
    const size_t chars = TextChars(text, size);
    if (chars >= ADDRESS_TEXT_CHARS)
        return ERR_INVALIDPARAM;
    WChar url[ADDRESS_URL_CHARS];
    // A bare "host:port" is read as a network URL.
    StrCopy(url, ADDRESS_URL_CHARS, HasScheme(text, chars) ? u"" : u"tcp://");
    // The count is passed because the value need not end in a terminator.
    StrConcatN(url, ADDRESS_URL_CHARS, text, chars);
    WChar hostText[ADDRESS_URL_CHARS];
    int port = defaultPort;
    UrlSplit(url, nullptr, 0, hostText, ADDRESS_URL_CHARS, &port, nullptr, 0);
    // Checked before the cast to 16 bits, where 65536 would turn into port 0.
    if (port < 0 || port > MAX_PORT)
        return ERR_INVALIDPARAM;
    // An address text without a host keeps IP 0 and skips the lookup; for a local end that means
    // any interface.
    host::SocketAddress address{0, uint16_t(port)};
    if (hostText[0]) {
        char name[ADDRESS_URL_CHARS];
        // The terminator is copied before the loop ends, so the name is complete for the lookup.
        // Both buffers have the same size, so the copy cannot run past the end.
        for (size_t i = 0;; ++i) {
            // Host names are ASCII; anything else names no host.
            if (hostText[i] >= 0x80)
                return ERR_NETADDRNOTFOUND;
            name[i] = char(hostText[i]);
            if (!hostText[i])
                break;
        }
        if (host::SocketResolve(name, &address.Ip) != 0)
            return ERR_NETADDRNOTFOUND;
    }
    *out = address;
    return 0;
}

int AddressToText(const TcpStream* t, const host::SocketAddress& address, void* out, size_t size) {
    WChar text[ADDRESS_CHARS];
    const uint32_t ip = address.Ip;
    StrPrintfChecked(text, ADDRESS_CHARS, u"%s://%d.%d.%d.%d:%d", t->Datagram ? u"udp" : u"tcp",
                     int(ip >> 24), int(ip >> 16 & 0xff), int(ip >> 8 & 0xff), int(ip & 0xff),
                     int(address.Port));
    // The terminator needs room as well: an 18-character text asks for 19 characters, or 38 bytes.
    // A smaller buffer is refused instead of getting a cut address.
    if (size / sizeof(WChar) <= StrLen(text))
        return ERR_INVALIDPARAM;
    StrCopy(static_cast<WChar*>(out), size / sizeof(WChar), text);
    return 0;
}

// The size must match exactly. Copying by bytes makes no demand on the alignment of the caller's
// value.
int IntIn(const void* value, size_t size, int* out) {
    if (!value || size != sizeof(int))
        return ERR_INVALIDPARAM;
    memcpy(out, value, sizeof(int));
    return 0;
}

// Waits for the socket: 1 ready, 0 time ran out, -1 the wait failed or (when errors count)
// an error is pending on the socket.
int WaitSocket(TcpStream* t, bool write, int timeoutMs, bool errors) {
    // Without the errors flag a socket with a pending error may count as ready; the send or
    // receive that follows then reports the failure.
    host::SocketWaitEntry entry{t->Socket, write ? host::SOCKET_WRITABLE : host::SOCKET_READABLE, 0};
    const int ready = host::SocketWait(&entry, 1, timeoutMs);
    if (ready < 0 || (errors && (entry.Ready & host::SOCKET_FAILED)))
        return -1;
    return ready > 0 ? 1 : 0;
}

// A would-block answer means the connect is under way, which counts as success here. Whether it
// worked is learned later in WaitConnect.
int StartConnect(TcpStream* t) {
    if (host::SocketConnect(t->Socket, t->Peer) == 0 || WouldBlock())
        return 0;
    return ERR_OPENURLFAILED;
}

// Finishes a connect begun by StartConnect. A blocking stream waits up to SocketMs per attempt; a
// non-blocking one just looks and answers ERR_NEEDMOREDATA, so that the next read or write looks
// again. Refused connects are retried, time-outs are not.
int WaitConnect(TcpStream* t) {
    for (;;) {
        const int timeoutMs = t->Blocking ? NetworkGetWaits().SocketMs : 0;
        const int ready = WaitSocket(t, true, timeoutMs, true);
        // Being writable is not proof of a connection, so the outcome of the connect is asked for
        // as well.
        if (ready > 0 && host::SocketConnectResult(t->Socket) == 0) {
            t->Connected = 1;
            return 0;
        }
        if (ready == 0)
            return t->Blocking ? ERR_TIMEOUT : ERR_NEEDMOREDATA;
        // The program's stop ends the connect at once, without further attempts.
        if ((t->Flags & STREAM_NORETRY) || ++t->Attempts >= CONNECT_ATTEMPTS || NetworkStopped())
            return ERR_OPENURLFAILED;
        // Each retry starts on a fresh socket, since one whose connect failed cannot be relied on
        // for another.
        if (!ResetSocket(t, true) || StartConnect(t) != 0)
            return ERR_OPENURLFAILED;
    }
}

// Called at the start of each read and write, so an open that returned with its connect still
// under way is completed here. UDP_ and SRVT streams have no connect to wait for.
int NeedConnection(TcpStream* t) {
    if (t->Datagram || t->Server || t->Connected)
        return 0;
    if (t->Socket == host::INVALID_SOCKET)
        return ERR_NOTSUPPORTED;
    return WaitConnect(t);
}

// Common exit of a failed open: reports unless silent, closes the socket and releases the
// connection. The caller still gets the original code, so ERR_TIMEOUT is returned even though the
// report says ERR_OPENURLFAILED.
int OpenFailed(TcpStream* t, int code, int flags) {
    // A time-out has no text of its own: the user reads that the URL did not open. Nothing
    // is told once the program is ending.
    if (!(flags & STREAM_SILENT) && !NetworkStopped())
        ErrorReport(nullptr, CLASS_ERR, code == ERR_TIMEOUT ? ERR_OPENURLFAILED : code);
    ResetSocket(t, false);
    return code;
}

// Declared early because OpenSocket sets both ends through the same setter as the TCP_PEER and
// TCP_LOCAL parameters.
int SetAddress(Node* node, int id, const void* value, size_t size);

// Whether the URL's authority has an "@" part.
bool HasLocalPart(const WChar* url) {
    const WChar* rest = UrlSplitScheme(url, nullptr, 0, nullptr);
    for (const WChar* c = rest; *c && *c != '/' && *c != '\\'; ++c)
        if (*c == '@')
            return true;
    return false;
}

// The rest of an open: the addresses, then bind, listen or connect.
int OpenSocket(TcpStream* t, const WChar* url) {
    WChar peer[STREAM_NAME_CHARS];
    WChar local[STREAM_NAME_CHARS];
    UrlSplitAtSign(url, peer, STREAM_NAME_CHARS, local, STREAM_NAME_CHARS);
    // A server listens where its URL says; an "@" part, if any, still names the local end.
    if (t->Server && !HasLocalPart(url))
        StrCopy(local, STREAM_NAME_CHARS, peer);
    // Both ends must be resolved before the bind or connect below, which take them from Peer and
    // Local.
    int result = SetAddress(&t->Base, TCP_PEER, peer, StrByteSize(peer));
    if (result == 0)
        result = SetAddress(&t->Base, TCP_LOCAL, local, StrByteSize(local));
    // With TCP_CONNECT off the open ends here: the socket exists and the addresses are stored, but
    // nothing is bound, listening or connecting.
    if (result != 0 || t->NoConnect)
        return result;
    if (t->Datagram || t->Server) {
        // A UDP_ stream is bound to its local end; its peer is used by writes, as the destination
        // of each datagram. A local port of 0 lets the system pick one.
        if (host::SocketBind(t->Socket, t->Local) != 0 ||
            (t->Server && host::SocketListen(t->Socket, LISTEN_BACKLOG) != 0))
            return ERR_OPENURLFAILED;
        return 0;
    }
    result = StartConnect(t);
    if (result != 0)
        return result;
    // On a non-blocking stream a connect still under way counts as a successful open;
    // NeedConnection completes it later.
    result = WaitConnect(t);
    return result == ERR_NEEDMOREDATA ? 0 : result;
}

// Opens the URL, or closes the stream when it is null. Opening again without a close is allowed:
// ResetSocket drops the old socket first.
int TcpStreamOpen(Node* node, const WChar* url, int flags) {
    TcpStream* t = AsTcp(node);
    if (url && !NetworkEnabled())
        return OpenFailed(t, ERR_NETNOTAVAILABLE, flags);
    if (url)
        NodeDataSet(node, STREAM_URL, TYPE_STRING, url);
    else
        NodeDataRemove(node, STREAM_URL, TYPE_STRING);
    if (!NetworkStarted())
        return OpenFailed(t, ERR_NOTSUPPORTED, flags);
    // A connection left from an earlier open is used again. It is released by a close, a failed
    // open or the node's deletion.
    if (url && !t->Connection)
        t->Connection = NetworkConnect();
    if (!ResetSocket(t, url != nullptr))
        return OpenFailed(t, ERR_NOTSUPPORTED, flags);
    if (!url)
        return 0;
    // Reset per open so that failures of an earlier one do not use up the attempts. Flags is kept
    // because WaitConnect may retry during a later read or write; OpenFailed gets the flags as an
    // argument since it can run before they are stored.
    t->Attempts = 0;
    t->Flags = flags;
    const int result = OpenSocket(t, url);
    return result == 0 ? 0 : OpenFailed(t, result, flags);
}

// A blocking read goes on until count bytes are in, the peer closes or an error comes; a
// non-blocking one makes a single receive call. Bytes already received are reported through read
// even when an error is returned, so callers must look at both.
int TcpStreamRead(Node* node, void* buffer, size_t count, size_t* read) {
    TcpStream* t = AsTcp(node);
    if (read)
        *read = 0;
    int result = NeedConnection(t);
    if (result != 0)
        return result;
    auto* bytes = static_cast<uint8_t*>(buffer);
    size_t total = 0;
    while (total < count) {
        // The time limit starts anew for each piece, so a slow but steady sender does not run into
        // it. Silence for the whole limit ends the read with ERR_READ.
        if (t->Blocking && WaitSocket(t, false, NetworkGetWaits().SocketMs, false) <= 0) {
            result = ERR_READ;
            break;
        }
        // The socket calls take an int length, so a larger request is split into pieces of at most
        // 1 GiB.
        const int room = int(std::min(count - total, CALL_BYTES));
        int got;
        if (t->Datagram) {
            // A buffer with less room is refused before the receive, because a datagram that does
            // not fit would lose its tail.
            if (size_t(room) < DATAGRAM_ROOM) {
                result = ERR_NEEDMOREDATA;
                break;
            }
            got = host::SocketReceiveFrom(t->Socket, bytes + total, room, &t->Sender);
        } else {
            got = host::SocketReceive(t->Socket, bytes + total, room);
        }
        if (got == host::SOCKET_ERROR) {
            result = WouldBlock() ? ERR_NEEDMOREDATA : ERR_READ;
            break;
        }
        // Zero bytes on a TCP connection mean the peer has closed. If 300 of 1000 bytes came
        // first, this read succeeds with 300 and the next one answers ERR_ENDOFFILE.
        if (got == 0) {
            if (total == 0)
                result = ERR_ENDOFFILE;
            break;
        }
        total += size_t(got);
        // One datagram per read: datagrams keep their boundaries.
        if (!t->Blocking || t->Datagram)
            break;
    }
    if (read)
        *read = total;
    return result;
}

// A blocking write repeats until all bytes are taken or a call fails. A non-blocking one makes a
// single send, which may take just part of the data; the caller goes on from the count in written.
int TcpStreamWrite(Node* node, const void* buffer, size_t count, size_t* written) {
    TcpStream* t = AsTcp(node);
    if (written)
        *written = 0;
    int result = NeedConnection(t);
    if (result != 0)
        return result;
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    size_t total = 0;
    while (total < count) {
        if (t->Blocking && WaitSocket(t, true, NetworkGetWaits().SocketMs, false) <= 0) {
            result = ERR_WRITE;
            break;
        }
        const int length = int(std::min(count - total, CALL_BYTES));
        // UDP_ names the destination on each send, so a change of TCP_PEER takes effect with the
        // next write.
        const int sent = t->Datagram ? host::SocketSendTo(t->Socket, bytes + total, length, t->Peer)
                                     : host::SocketSend(t->Socket, bytes + total, length);
        if (sent == host::SOCKET_ERROR) {
            // A full send buffer is no failure of the stream: the caller may try the same bytes
            // again later.
            result = WouldBlock() ? ERR_NEEDMOREDATA : ERR_WRITE;
            break;
        }
        if (sent == 0) {
            if (total == 0)
                result = ERR_ENDOFFILE;
            break;
        }
        total += size_t(sent);
        if (!t->Blocking)
            break;
    }
    if (written)
        *written = total;
    return result;
}

// No socket call is needed, as the mode of the socket does not change; the next read, write or
// connect wait follows the new value.
int TcpStreamBlocking(Node* node, int blocking) {
    AsTcp(node)->Blocking = blocking;
    return 0;
}

int TcpStreamWait(Node* node, int read, StreamWaitSet* set) {
    TcpStream* t = AsTcp(node);
    if (t->Socket == host::INVALID_SOCKET)
        return ERR_NOTSUPPORTED;
    // A wait set has one function that runs it. The first stream chooses it, and a set already
    // claimed by another kind of wait is refused, since sockets cannot be waited for there.
    if (!set->Run)
        set->Run = StreamWaitRunSockets;
    else if (set->Run != StreamWaitRunSockets)
        return ERR_NOTSUPPORTED;
    return StreamWaitAdd(set, node, t->Socket, read);
}

int TcpStreamCreate(Node* node) {
    TcpStream* t = AsTcp(node);
    // Must be in place before ResetSocket can run, which would otherwise shut down and close
    // whatever handle the field held.
    t->Socket = host::INVALID_SOCKET;
    t->DefaultPort = TCP_DEFAULT_PORT;
    t->Blocking = 1;
    t->ReuseAddress = 1;
    t->Kept = 1;
    return 0;
}

void TcpStreamDestroy(Node* node) { ResetSocket(AsTcp(node), false); }

// Datagram alone makes the difference: it selects the socket kind, binds instead of connecting and
// names the peer on each send. The other defaults are those of the parent class, set in
// TcpStreamCreate.
int UdpStreamCreate(Node* node) {
    AsTcp(node)->Datagram = 1;
    return 0;
}

// Server makes the open bind and listen, and lets NeedConnection pass without a connect.
int ServerStreamCreate(Node* node) {
    AsTcp(node)->Server = 1;
    return 0;
}

// GetInt and SetInt use the result unchecked, so each parameter declared with TCP_INT needs a case
// here; TCP_CONNECT is exempt because both handle it themselves.
int* IntField(TcpStream* t, int id) {
    switch (id) {
    case TCP_DEFAULTPORT: return &t->DefaultPort;
    case TCP_REUSEADDR: return &t->ReuseAddress;
    case TCP_KEPT: return &t->Kept;
    default: return nullptr;
    }
}

int GetInt(Node* node, int id, void* out, size_t size) {
    TcpStream* t = AsTcp(node);
    // The negation turns the inverted field into exactly 0 or 1, whatever nonzero value was set.
    const int value = id == TCP_CONNECT ? !t->NoConnect : *IntField(t, id);
    return size == sizeof(int) ? ParamCopyOut(out, size, value) : ERR_INVALIDPARAM;
}

// Values are just stored: the default port counts from the next address parsed, TCP_REUSEADDR from
// the next socket made and TCP_CONNECT from the next open.
int SetInt(Node* node, int id, const void* value, size_t size) {
    TcpStream* t = AsTcp(node);
    int v;
    const int result = IntIn(value, size, &v);
    if (result != 0)
        return result;
    if (id == TCP_CONNECT)
        t->NoConnect = !v;
    else
        *IntField(t, id) = v;
    return 0;
}

// Ids without a case of their own fall to Sender, so a further address parameter needs a case or
// it would share that field.
host::SocketAddress* AddressField(TcpStream* t, int id) {
    switch (id) {
    case TCP_LOCAL: return &t->Local;
    case TCP_PEER: return &t->Peer;
    default: return &t->Sender;
    }
}

// Stores the address without binding or connecting again. A local text without a port gets 0,
// which leaves the choice to the system at the bind.
int SetAddress(Node* node, int id, const void* value, size_t size) {
    TcpStream* t = AsTcp(node);
    return ResolveText(value, size, id == TCP_LOCAL ? 0 : t->DefaultPort, AddressField(t, id));
}

int GetAddress(Node* node, int id, void* out, size_t size) {
    TcpStream* t = AsTcp(node);
    // Works on a copy, so asking the socket does not alter the stored address. The socket's answer
    // matters for a local port of 0, where it shows the port the system chose.
    host::SocketAddress address = *AddressField(t, id);
    if (t->Socket != host::INVALID_SOCKET) {
        if (id == TCP_LOCAL)
            host::SocketLocalAddress(t->Socket, &address);
        else if (id == TCP_PEER && t->Connected)
            host::SocketPeerAddress(t->Socket, &address);
    }
    return AddressToText(t, address, out, size);
}

// Set on the current socket and not kept in the stream, so the stream must be open, and a later
// open starts without it. A port in the text is parsed but not used.
int SetMulticastInterface(Node* node, int, const void* value, size_t size) {
    TcpStream* t = AsTcp(node);
    host::SocketAddress address{};
    const int result = ResolveText(value, size, 0, &address);
    if (result != 0)
        return result;
    return host::SocketSetMulticastInterface(t->Socket, address.Ip) == 0 ? 0 : ERR_INVALIDDATA;
}

int SetMulticastTtl(Node* node, int, const void* value, size_t size) {
    int ttl;
    const int result = IntIn(value, size, &ttl);
    if (result != 0)
        return result;
    // A value of the wrong size answers ERR_INVALIDPARAM, while a refusal by the socket answers
    // ERR_INVALIDDATA; the other socket option setters do the same.
    return host::SocketSetMulticastTtl(AsTcp(node)->Socket, uint8_t(ttl)) == 0 ? 0 : ERR_INVALIDDATA;
}

int JoinGroup(Node* node, int, const void* value, size_t size) {
    if (!value || size != sizeof(TcpJoinRequest))
        return ERR_INVALIDPARAM;
    TcpJoinRequest request;
    // Copies the two text pointers, not the texts, which must stay valid until the call returns.
    memcpy(&request, value, sizeof(request));
    if (!request.Group || !request.Interface)
        return ERR_INVALIDPARAM;
    host::SocketAddress group{};
    host::SocketAddress via{};
    int result = ResolveText(request.Group, StrByteSize(request.Group), 0, &group);
    if (result == 0)
        result = ResolveText(request.Interface, StrByteSize(request.Interface), 0, &via);
    if (result != 0)
        return result;
    // Both names are resolved before the socket is touched, so a bad interface text leaves no
    // group joined.
    return host::SocketJoinGroup(AsTcp(node)->Socket, group.Ip, via.Ip) == 0 ? 0 : ERR_INVALIDDATA;
}

// The setting lives in the socket, so it is asked for there, and a stream without an open socket
// has no value to give.
int GetBroadcast(Node* node, int, void* out, size_t size) {
    if (size != sizeof(int))
        return ERR_INVALIDPARAM;
    bool on = false;
    if (host::SocketGetBroadcast(AsTcp(node)->Socket, &on) != 0)
        return ERR_INVALIDDATA;
    return ParamCopyOut(out, size, int(on));
}

int SetBroadcast(Node* node, int, const void* value, size_t size) {
    int on;
    const int result = IntIn(value, size, &on);
    if (result != 0)
        return result;
    return host::SocketSetBroadcast(AsTcp(node)->Socket, on != 0) == 0 ? 0 : ERR_INVALIDDATA;
}

// Gives the name of this machine; the node plays no part, so the stream need not be open.
int GetHostName(Node*, int, void* out, size_t size) {
    if (!out || size < HOSTNAME_MIN_BYTES)
        return ERR_INVALIDPARAM;
    char name[HOSTNAME_CHARS];
    if (host::SocketHostName(name, sizeof(name)) != 0)
        return ERR_NETNOTAVAILABLE;
    StrCopyAscii(static_cast<WChar*>(out), size / sizeof(WChar), name);
    return 0;
}

// Takes one waiting connection from the listening socket and hands it out as a new TCP_ node,
// which the caller then owns. It does not wait for a client: TcpStreamWait for reading tells when
// one is there.
int AcceptConnection(Node* node, int, void* out, size_t size) {
    if (size != sizeof(Node*))
        return ERR_INVALIDPARAM;
    TcpStream* server = AsTcp(node);
    Node* accepted = NodeCreate(CLASS_TCP_);
    if (!accepted)
        return ERR_OUTOFMEMORY;
    TcpStream* t = AsTcp(accepted);
    // The client's address goes straight into Peer, since no URL was opened to supply it.
    t->Socket = host::SocketAccept(server->Socket, &t->Peer);
    if (t->Socket == host::INVALID_SOCKET) {
        // The new node has no socket yet, so deleting it leaves the server's own socket alone.
        NodeDelete(accepted);
        return ERR_OPENURLFAILED;
    }
    // No open runs for this node, so the flag is set here; without it the first read or write
    // would go through WaitConnect. The blocking mode is taken over from the server.
    t->Connected = 1;
    t->Blocking = server->Blocking;
    memcpy(out, &accepted, sizeof(accepted));
    return 0;
}

}  // namespace

// True for network URLs that reach out to another host. "tcpserver" is left out, in any letter
// case, because it listens for others; a null URL answers 0.
int UrlIsOutgoingNetwork(const WChar* url) {
    if (!url)
        return 0;
    WChar scheme[STREAM_NAME_CHARS];
    int network = 0;
    UrlSplitScheme(url, scheme, STREAM_NAME_CHARS, &network);
    return network && StrCompareNoCaseAscii(scheme, u"tcpserver") != 0;
}

// Declares a parameter together with its accessors. The id must also be known to IntField, or be
// handled apart as TCP_CONNECT is.
#define TCP_INT(id) NM_PARAM(id, TYPE_INT), NM_GET(id, GetInt), NM_SET(id, SetInt)
#define TCP_ADDRESS(id) NM_PARAM(id, TYPE_STRING), NM_GET(id, GetAddress), NM_SET(id, SetAddress)

// Holds three classes in a row. UDP_ and SRVT name TCP_ as their parent and list just their
// scheme, their create function and, for SRVT, the accept getter; stream functions, parameters and
// struct size come from TCP_.
const NodeMeta NetStreamClassTable[] = {
    NM_CLASS(CLASS_TCP_),
    NM_SIZE(sizeof(TcpStream)),
    NM_STRING(CLASS_STRING_SCHEMES, u"tcp"),
    NM_CREATE(TcpStreamCreate),
    NM_DELETE(TcpStreamDestroy),
    NM_SLOT(StreamVtable, Open, TcpStreamOpen),
    NM_SLOT(StreamVtable, Read, TcpStreamRead),
    NM_SLOT(StreamVtable, Write, TcpStreamWrite),
    NM_SLOT(StreamVtable, Blocking, TcpStreamBlocking),
    NM_SLOT(StreamVtable, Wait, TcpStreamWait),
    NM_STORE_DATA(STREAM_URL, TYPE_STRING),
    NM_STORE(STREAM_FLAGS, TYPE_INT, TcpStream, Flags),
    NM_READONLY(STREAM_FLAGS),
    TCP_INT(TCP_DEFAULTPORT),
    TCP_ADDRESS(TCP_LOCAL),
    TCP_ADDRESS(TCP_PEER),
    TCP_ADDRESS(TCP_SENDER),
    NM_PARAM(TCP_MCASTIF, TYPE_STRING),
    NM_SET(TCP_MCASTIF, SetMulticastInterface),
    NM_PARAM(TCP_MCASTTTL, TYPE_INT),
    NM_SET(TCP_MCASTTTL, SetMulticastTtl),
    NM_PARAM(TCP_JOIN, TYPE_BINARY),
    NM_SET(TCP_JOIN, JoinGroup),
    NM_PARAM(TCP_BROADCAST, TYPE_INT),
    NM_GET(TCP_BROADCAST, GetBroadcast),
    NM_SET(TCP_BROADCAST, SetBroadcast),
    TCP_INT(TCP_REUSEADDR),
    TCP_INT(TCP_KEPT),
    TCP_INT(TCP_CONNECT),
    NM_PARAM(TCP_HOSTNAME, TYPE_STRING | PFLAG_READONLY),
    NM_NAME(TCP_HOSTNAME, u"HostName"),
    NM_GET(TCP_HOSTNAME, GetHostName),
    NM_END_NEXT(CLASS_STRM),

    NM_CLASS(CLASS_UDP_),
    NM_STRING(CLASS_STRING_SCHEMES, u"udp"),
    NM_CREATE(UdpStreamCreate),
    NM_END_NEXT(CLASS_TCP_),

    NM_CLASS(CLASS_SRVT),
    NM_STRING(CLASS_STRING_SCHEMES, u"tcpserver"),
    NM_CREATE(ServerStreamCreate),
    // Undeclared: every get accepts a connection, so node copies and dumps never ask.
    NM_GET(TCP_ACCEPT, AcceptConnection),
    NM_END(CLASS_TCP_),
};
