// Arbitrary texts as the address parameters and URLs of the socket streams, and arbitrary
// time-outs and sizes of a wait set: an address either resolves and reads back in its one
// form or is refused, and the wait set never takes more than its slots. Names resolve by a
// fake resolver (no lookup leaves the process); opens only make the socket.
//
// Input: byte 0 picks the class and the parameter, byte 1 cuts the value's size (0: whole),
// byte 2 the number of wait-set joins, bytes 3-6 a time-out in ticks; the rest is the text.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "framework/class_registry.h"
#include "framework/node_lifecycle.h"
#include "host/net/net.h"
#include "runtime/errors.h"
#include "sources/net/net_streams.h"
#include "sources/net/network.h"
#include "sources/net/stream_wait.h"
#include "tests/fuzz/platform_fuzz_context.h"
#include "tests/fuzz/wide_input.h"

namespace {

// Any name made of letters resolves, to an address of its length; others do not.
host::DWORD FuzzResolver(const char* name, uint32_t* ip) {
    size_t n = 0;
    for (; name[n]; ++n)
        if (!CharIsAlpha(WChar(uint8_t(name[n]))))
            return host::WSAHOST_NOT_FOUND;
    *ip = 0x0a000000 | uint32_t(n);
    return 0;
}

void Setup() {
    static const bool ready = [] {
        ClassRegisterTable(ContextNode(FuzzContext()), NetStreamClassTable);
        host::SocketSetResolver(FuzzResolver);
        NetworkStartup();
        return true;
    }();
    (void)ready;
}

const FourCC CLASSES[] = {CLASS_TCP_, CLASS_UDP_, CLASS_SRVT};
const int ADDRESS_IDS[] = {TCP_LOCAL, TCP_PEER, TCP_SENDER, TCP_MCASTIF};

bool StartsWith(const WChar* text, const WChar* prefix) {
    return StrCompareNoCaseAsciiN(text, prefix, StrLen(prefix)) == 0;
}

void CheckReadBack(Node* stream, int id) {
    WChar text[64];
    memset(text, 0xff, sizeof(text));
    if (NodeGet(stream, id, text, sizeof(text)) != 0)
        abort();
    if (!memchr(text, 0, sizeof(text)) && StrLen(text) >= 64)
        abort();
    if (!StartsWith(text, u"tcp://") && !StartsWith(text, u"udp://"))
        abort();
}

void FuzzWaitSet(Node* stream, size_t joins, Tick timeout) {
    const int ms = StreamWaitTimeoutMs(timeout);
    const bool expected = timeout == -1 ? ms == -1
                          : timeout <= 0 ? ms == 5
                                         : ms >= 1 && int64_t(ms) <= int64_t(timeout) * 1000 / TICKS_PER_SECOND + 1;
    if (!expected)
        abort();
    StreamWaitSet set;
    StreamWaitClear(&set, timeout);
    for (size_t i = 0; i < joins; ++i) {
        const int result = StreamWait(stream, int(i & 1), &set);
        if (result == 0 && i >= STREAM_WAIT_SLOTS)
            abort();
        if (result != 0 && result != ERR_NOTSUPPORTED && result != ERR_BUFFERFULL)
            abort();
    }
    if (set.Count > STREAM_WAIT_SLOTS)
        abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 7)
        return 0;
    Setup();
    const uint8_t pick = data[0];
    const size_t cut = data[1];
    const size_t joins = data[2] % 80;
    Tick timeout;
    memcpy(&timeout, data + 3, sizeof(timeout));
    const std::unique_ptr<WChar[]> text = WideText(data + 7, size - 7);
    const size_t whole = (StrLen(text.get()) + 1) * sizeof(WChar);

    Node* stream = NodeCreate(CLASSES[pick % 3]);
    if (!stream)
        return 0;
    const int id = ADDRESS_IDS[pick / 3 % 4];
    const size_t bytes = cut ? (cut < whole ? cut : whole) : whole;
    const int result = NodeSet(stream, id, text.get(), bytes);
    if (result != 0 && result != ERR_INVALIDPARAM && result != ERR_NETADDRNOTFOUND &&
        result != ERR_INVALIDDATA)
        abort();
    if (result == 0 && id != TCP_MCASTIF)
        CheckReadBack(stream, id);

    if (pick & 0x80) {
        const int off = 0;
        NodeSet(stream, TCP_CONNECT, &off, sizeof(off));
        const int opened = StreamOpen(stream, text.get(), STREAM_READ | STREAM_SILENT);
        if (opened != 0 && opened != ERR_INVALIDPARAM && opened != ERR_NETADDRNOTFOUND &&
            opened != ERR_NOTSUPPORTED)
            abort();
        if (opened == 0)
            CheckReadBack(stream, TCP_PEER);
    }
    FuzzWaitSet(stream, joins, timeout);
    NodeDelete(stream);
    return 0;
}
