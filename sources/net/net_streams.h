// Socket streams: TCP_ (scheme "tcp", a TCP client), UDP_ ("udp", datagrams and multicast)
// and SRVT ("tcpserver", a listening TCP socket that hands out accepted connections).
//
// URLs: "tcp://host[:port]", "udp://[peer[:port]][@[local][:port]]" (the part after "@" is
// the local end to bind), "tcpserver://[local][:port]". A port left out is the default port
// (TCP_DEFAULTPORT) for peers and 0 for local ends. Sockets never block: a blocking stream
// (the default) waits up to NetworkWaits::SocketMs for each read, write and connect; a
// non-blocking one answers ERR_NEEDMOREDATA instead and finishes connecting on its first
// read or write. Every wait also ends at the program's stop (NetworkStopped): reads and
// writes then fail at once, connects without further attempts, and nothing is told. A stream
// is used by one thread; StreamWait joins a wait set (stream_wait.h).
#pragma once

#include "framework/node.h"
#include "runtime/str.h"

inline constexpr FourCC CLASS_TCP_ = FCC("TCP_");
inline constexpr FourCC CLASS_UDP_ = FCC("UDP_");
inline constexpr FourCC CLASS_SRVT = FCC("SRVT");

// Parameter ids. Address texts are "[scheme://]host[:port]"; they read back as "tcp://" or
// "udp://", the dotted address, ":" and the port.
enum : int {
    TCP_HOSTNAME = 0x3b,       // "HostName": the device's host name (read-only)
    TCP_DEFAULTPORT = 0x9c,    // int: the port of addresses without one (1234)
    TCP_LOCAL = 0x9e,          // address text: the socket's local end
    TCP_PEER = 0x9f,           // address text: the peer (TCP: the connected one)
    TCP_SENDER = 0xa1,         // address text: the sender of the last datagram
    TCP_MCASTIF = 0xa2,        // set, address text: the interface of outgoing multicast
    TCP_MCASTTTL = 0xa3,       // set, int: multicast time-to-live (0-255)
    TCP_JOIN = 0xa4,           // set, TcpJoinRequest: join a multicast group
    TCP_BROADCAST = 0xa5,      // int: the socket's broadcast switch
    TCP_REUSEADDR = 0xa6,      // int: sockets made from now on reuse addresses (1)
    TCP_KEPT = 0xa7,           // int: kept for callers (1)
    TCP_ACCEPT = 0xa8,         // SRVT get, Node*: the next accepted connection as a TCP_ node
    TCP_CONNECT = 0xa9,        // int: 1 an open connects or binds, 0 it only makes the socket
};

inline constexpr int TCP_DEFAULT_PORT = 1234;

struct TcpJoinRequest {
    const WChar* Group;       // address text of the group
    const WChar* Interface;   // address text of the interface to join on
};

// TCP_, UDP_ and SRVT.
extern const NodeMeta NetStreamClassTable[];

// 1 for a URL of a network stream that connects out; 0 for local URLs and for "tcpserver",
// which opens a listening socket. A URL that came from outside input (a playlist, a page,
// a peer) may open a stream only when this answers 1.
int UrlIsOutgoingNetwork(const WChar* url);
