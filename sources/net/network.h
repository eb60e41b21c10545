// The network: its start-up and clean-up, the connection a network stream brings up, and
// the saved settings singleton NETW ("Network": access switch, connection speed, proxy).
//
// NetworkStartup and NetworkCleanup run on the user-interface thread while the context
// starts and ends; the other functions may be called from any thread in between.
#pragma once

#include <cstddef>

#include "framework/node.h"

inline constexpr FourCC CLASS_NETW = FCC("NETW");
// The classes of the choice names of "Type" and "Proxy".
inline constexpr FourCC CLASS_NETF = FCC("NETF");
inline constexpr FourCC CLASS_NETP = FCC("NETP");

// Parameter ids of NETW.
enum : int {
    NETW_SPACER = 0x0c,
    NETW_ENABLED = 0x3a,     // "Enabled": network access allowed; every change is notified
    NETW_TYPE = 0x81,        // "Type": the connection speed, NETF choice names
    NETW_PROXYADDR = 0x88,   // "ProxyAddr"
    NETW_PROXYPORT = 0x92,   // "ProxyPort"
    NETW_PROXY = 0x96,       // "Proxy": a NETW_PROXY_* value
};

enum : int { NETW_PROXY_DIRECT = 0, NETW_PROXY_AUTO = 1, NETW_PROXY_MANUAL = 2 };

inline constexpr size_t NETW_PROXYADDR_CHARS = 64;
inline constexpr size_t NETW_PROXYPORT_CHARS = 8;

struct NetworkSettings {
    Node Base;
    int Enabled;
    int Type;
    int Proxy;
    WChar ProxyAddr[NETW_PROXYADDR_CHARS];
    WChar ProxyPort[NETW_PROXYPORT_CHARS];
};

extern const NodeMeta NETWClassTable[];

// Starts the socket layer (once until NetworkCleanup) and binds the connection manager when
// the device has one. 1 when sockets can be used.
int NetworkStartup();
void NetworkCleanup();
int NetworkStarted();

// A connection handle of the device's connection manager: null when there is none.
using NetworkConnection = void*;
// Brings the Internet connection up and waits for it (NetworkWaits::ConnectMs at most).
NetworkConnection NetworkConnect();
void NetworkRelease(NetworkConnection connection);

// 1 with "address:port" of the proxy when NETW names one (cut to the capacity), else 0.
int NetworkGetProxy(WChar* out, size_t capacity);
// 0 only while a NETW node exists with "Enabled" off.
int NetworkEnabled();

// How long the network waits: a socket's reads, writes and connects, the connection
// manager's bringing up a connection, and the pause before a stream reconnects after its
// connection failed or dropped. Tests shorten them.
struct NetworkWaits {
    int SocketMs;
    int ConnectMs;
    int ReconnectMs;
};
inline constexpr NetworkWaits NETWORK_WAITS_DEFAULT = {15000, 60000, 200};
NetworkWaits NetworkGetWaits();
// Answers the previous waits. The start-up takes them from NUVO_NET_WAITS when that is set
// (tests of the whole program).
NetworkWaits NetworkSetWaits(NetworkWaits waits);

// The program's stop of every network wait (host::SocketStopRaise): 1 once it is raised.
// Stopped streams neither wait, nor reconnect, nor report: the program is ending.
int NetworkStopped();
// Pauses the milliseconds, less when the stop comes: 0, or 1 when the stop cut it short.
int NetworkPause(int ms);
