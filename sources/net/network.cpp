// The network start-up, the connection manager binding and the settings singleton NETW.
#include "sources/net/network.h"

#include <atomic>

#include "framework/class_registry.h"
#include "framework/context.h"
#include "framework/node_lifecycle.h"
#include "framework/node_notify.h"
#include "framework/node_params.h"
#include "host/net/net.h"
#include "platform/platform_init.h"
#include "runtime/context_global.h"
#include "runtime/str.h"
#include "sources/net/stream_wait.h"

namespace {

// Holds the process-wide network state in one global and answers questions about the NETW settings
// node. NetworkStartup fills the state in order: the socket layer, the waits, then the two
// connection manager functions, which NetworkConnect and NetworkRelease load on each call and do
// without when they are null. The proxy and access queries look the settings node up anew each
// time and have an answer for when it is missing. NetworkCleanup undoes the start-up and unloads
// the module, so no call into the connection manager may still be running by then.
constexpr uint32_t UNIT_CHECKBOX = ParamUnit(6);
// Marks a setting chosen from a list of named values.
constexpr uint32_t PFLAG_ENUMERATION = 0x8000;
constexpr uint32_t CHOICE = TYPE_INT | PFLAG_SAVE | PFLAG_ENUMERATION | ParamUnit(UNIT_CHOICES);
constexpr uint32_t SAVED_TEXT = TYPE_STRING | PFLAG_SAVE | PFLAG_OMITZERO;

// The device's connection manager, when it has one: its request for a connection to the
// Internet destination network.
struct ConnectionRequest {
    // The connection manager reads this layout directly, so no field may be moved, resized or
    // dropped, not even those that stay zero.
    host::DWORD Size;
    host::DWORD Params;
    host::DWORD Flags;
    host::DWORD Priority;
    host::BOOL Exclusive;
    host::BOOL Disabled;
    Guid Destination;
    void* Window;
    unsigned Message;
    intptr_t MessageParam;
    unsigned long MaxCost;
    unsigned long MaxLatency;
};
constexpr host::DWORD REQUEST_DESTINATION_GIVEN = 0x1;
constexpr host::DWORD PRIORITY_USER_INTERACTIVE = 0x8000;
constexpr Guid INTERNET_DESTINATION = {
    0x436EF144, 0xB4FB, 0x4863, {0xA0, 0x41, 0x8F, 0x90, 0x5A, 0x62, 0xC5, 0x72}};
// Release with the connection cached for the next user.
constexpr long RELEASE_CACHE = 1;

using EstablishFn = long (*)(ConnectionRequest* request, void** connection, host::DWORD timeoutMs,
                             host::DWORD* status);
using ReleaseFn = long (*)(void* connection, long cache);

// The start-up state, written on the user-interface thread at start and end.
struct NetworkState {
    // 1 only between a successful WSAStartup and the clean-up: it stops a second start and keeps
    // WSACleanup balanced.
    std::atomic<int> Started{0};
    host::HMODULE CellCore = nullptr;
    std::atomic<EstablishFn> Establish{nullptr};
    std::atomic<ReleaseFn> Release{nullptr};
    std::atomic<int> SocketMs{NETWORK_WAITS_DEFAULT.SocketMs};
    std::atomic<int> ConnectMs{NETWORK_WAITS_DEFAULT.ConnectMs};
    std::atomic<int> ReconnectMs{NETWORK_WAITS_DEFAULT.ReconnectMs};
};
NetworkState g_Network;

// The cast holds because Base is the first member of NetworkSettings and the class table gives
// nodes that size.
NetworkSettings* AsSettings(Node* node) { return reinterpret_cast<NetworkSettings*>(node); }

// Null while there is no global context or no NETW node in it; callers treat both as a normal
// case.
Node* SettingsNode() {
    Context* ctx = ContextGetGlobal();
    return ctx ? ContextFindNode(ctx, CLASS_NETW) : nullptr;
}

// Network input is what needs waiting for: the settings node brings the wait with it.
int NetworkCreate(Node* node) {
    AsSettings(node)->Enabled = 1;
    NodeGetContext(node)->InputWait = StreamWaitForReader;
    return 0;
}

// The hook sits in the context, not in the node, so it has to be taken out when the node goes.
void NetworkDelete(Node* node) { NodeGetContext(node)->InputWait = nullptr; }

int NetworkOnEnabledChange(Node* node) { return NodeNotify(node, NETW_ENABLED); }

}  // namespace

// The result speaks for the socket layer alone: a device without cellcore.dll still gets 1 when
// WSAStartup succeeded.
int NetworkStartup() {
    if (g_Network.Started.load())
        return 1;
    g_Network.Started = host::WSAStartup(host::MakeSocketVersion(1, 1)) == 0;
    // Starting from the current waits gives the environment call values to overwrite; they are
    // stored back only when it reports a setting.
    NetworkWaits waits = NetworkGetWaits();
    if (host::SocketWaitsFromEnvironment(&waits.SocketMs, &waits.ConnectMs, &waits.ReconnectMs))
        NetworkSetWaits(waits);
    g_Network.CellCore = host::LoadLibraryW(u"cellcore.dll");
    // DllGetProc fills plain pointers while the state holds atomics, so the functions are bound
    // through locals and published afterwards.
    ReleaseFn release = nullptr;
    EstablishFn establish = nullptr;
    DllGetProc(&g_Network.CellCore, &release, u"ConnMgrReleaseConnection", 1);
    DllGetProc(&g_Network.CellCore, &establish, u"ConnMgrEstablishConnectionSync", 1);
    g_Network.Release = release;
    g_Network.Establish = establish;
    return g_Network.Started.load();
}

void NetworkCleanup() {
    // The exchange reads and clears the flag in one step, so a repeated clean-up doesn't call
    // WSACleanup again.
    if (g_Network.Started.exchange(0))
        host::WSACleanup();
    // The pointers are cleared before the unload, so a later NetworkConnect or NetworkRelease
    // finds null and not an address inside an unloaded module.
    g_Network.Establish = nullptr;
    g_Network.Release = nullptr;
    DllUnload(&g_Network.CellCore);
}

int NetworkStarted() { return g_Network.Started.load(); }

// Blocks the calling thread. Null stands for both a missing manager and a failed request, and
// NetworkRelease accepts it.
NetworkConnection NetworkConnect() {
    EstablishFn establish = g_Network.Establish.load();
    if (!establish)
        return nullptr;
    ConnectionRequest request{};
    request.Size = sizeof(request);
    // Params tells the manager which optional fields count; without this bit it would not look at
    // Destination.
    request.Params = REQUEST_DESTINATION_GIVEN;
    request.Priority = PRIORITY_USER_INTERACTIVE;
    request.Destination = INTERNET_DESTINATION;
    void* connection = nullptr;
    host::DWORD status = 0;
    // A negative result is a failure; the detailed status is received but not looked at.
    if (establish(&request, &connection, host::DWORD(g_Network.ConnectMs.load()), &status) < 0)
        return nullptr;
    return connection;
}

void NetworkRelease(NetworkConnection connection) {
    ReleaseFn release = g_Network.Release.load();
    if (release && connection)
        release(connection, RELEASE_CACHE);
}

int NetworkGetProxy(WChar* out, size_t capacity) {
    Node* node = SettingsNode();
    if (!node || !out || capacity == 0)
        return 0;
    const NetworkSettings* settings = AsSettings(node);
    // Only the direct setting rules a proxy out: automatic and manual both use the stored texts,
    // and both texts must be filled. "proxy" and "8080" give "proxy:8080". On 0 the output is left
    // untouched.
    if (settings->Proxy == NETW_PROXY_DIRECT || !settings->ProxyAddr[0] || !settings->ProxyPort[0])
        return 0;
    StrCopy(out, capacity, settings->ProxyAddr);
    StrConcat(out, capacity, u":");
    StrConcat(out, capacity, settings->ProxyPort);
    return 1;
}

int NetworkEnabled() {
    Node* node = SettingsNode();
    return !node || AsSettings(node)->Enabled != 0;
}

NetworkWaits NetworkGetWaits() {
    return {g_Network.SocketMs.load(), g_Network.ConnectMs.load(), g_Network.ReconnectMs.load()};
}

NetworkWaits NetworkSetWaits(NetworkWaits waits) {
    // Read before the stores, so a caller can restore the old waits by passing the result back in.
    const NetworkWaits previous = NetworkGetWaits();
    g_Network.SocketMs = waits.SocketMs;
    g_Network.ConnectMs = waits.ConnectMs;
    g_Network.ReconnectMs = waits.ReconnectMs;
    return previous;
}

int NetworkStopped() { return host::SocketStopRaised() ? 1 : 0; }

int NetworkPause(int ms) {
    // Nothing to wait for, and a negative time must not reach SocketWait, where -1 means no limit.
    if (ms <= 0)
        return NetworkStopped();
    // No sockets are passed, so running out of time is the normal end, and SOCKET_ERROR is taken
    // as the stop.
    return host::SocketWait(nullptr, 0, ms) == host::SOCKET_ERROR ? 1 : 0;
}

// NM_MAXSIZE gets the array's size in bytes, not characters: 128 for the 64 two-byte characters of
// ProxyAddr.
#define NETW_TEXT(id, name, field)                                          \
    NM_PARAM(id, SAVED_TEXT), NM_NAME(id, name),                            \
        NM_MAXSIZE(id, sizeof(NetworkSettings::field)),                     \
        NM_STORE(id, TYPE_STRING, NetworkSettings, field)
#define NETW_CHOICE(id, name, textClass, field)                                            \
    NM_PARAM(id, CHOICE), NM_NAME(id, name), NM_ENUMCLASS(id, textClass),                 \
        NM_GET(id | PARAM_CHOICES, NodeChoicesFromLang),                                  \
        NM_STORE(id, TYPE_INT, NetworkSettings, field)

// Only Enabled has a change handler; a new proxy setting takes effect because NetworkGetProxy
// reads the node on each call.
const NodeMeta NETWClassTable[] = {
    NM_CLASS(CLASS_NETW),
    NM_SIZE(sizeof(NetworkSettings)),
    NM_FLAGS(CFLAG_SINGLETON | CFLAG_SETTINGSPAGE | CFLAG_SAVE),
    NM_PRIORITY(10578),
    NM_STRING(CLASS_STRING_SECTION, u"Network"),
    NM_CREATE(NetworkCreate),
    NM_DELETE(NetworkDelete),
    NM_PARAM(NETW_SPACER, TYPE_NONE | PFLAG_SETTINGS),
    NM_PARAM(NETW_ENABLED, TYPE_BOOL | PFLAG_SAVE | PFLAG_SETTINGS | PFLAG_NOTIFY | PFLAG_COMMAND |
                               UNIT_CHECKBOX),
    NM_NAME(NETW_ENABLED, u"Enabled"),
    NM_STORE(NETW_ENABLED, TYPE_BOOL, NetworkSettings, Enabled),
    NM_ONCHANGE(NETW_ENABLED, NetworkOnEnabledChange),
    NETW_CHOICE(NETW_TYPE, u"Type", CLASS_NETF, Type),
    NETW_CHOICE(NETW_PROXY, u"Proxy", CLASS_NETP, Proxy),
    NETW_TEXT(NETW_PROXYADDR, u"ProxyAddr", ProxyAddr),
    NETW_TEXT(NETW_PROXYPORT, u"ProxyPort", ProxyPort),
    NM_END(CLASS_NODE),
};
