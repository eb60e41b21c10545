// The HTTP targets' transport: a stream class serving "tcp" that answers every connection
// with the next bytes of the input (a connection may also drop at a chosen byte), so the HTTP
// stream reads a hostile server without a socket. Reconnects go on in the same input.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "framework/class_registry.h"
#include "framework/context.h"
#include "framework/node_lifecycle.h"
#include "platform/stream.h"
#include "runtime/errors.h"
#include "sources/net/http_stream.h"
#include "sources/net/network.h"
#include "tests/sources/reader_dump.h"

inline constexpr FourCC CLASS_FUZZ_TRANSPORT = FCC("FTCP");

struct HttpFuzzInput {
    const uint8_t* Data = nullptr;
    size_t Size = 0;
    size_t At = 0;
    size_t DropAt = 0;   // 0: never; else the connection drops once when reading reaches it
};

inline HttpFuzzInput& HttpFuzzServer() {
    static HttpFuzzInput input;
    return input;
}

inline int HttpFuzzOpen(Node*, const WChar*, int) { return 0; }

inline int HttpFuzzRead(Node*, void* buffer, size_t count, size_t* read) {
    HttpFuzzInput& in = HttpFuzzServer();
    size_t end = in.Size;
    if (in.DropAt > in.At)
        end = std::min(end, in.DropAt);
    const size_t n = std::min(count, end - in.At);
    memcpy(buffer, in.Data + in.At, n);
    in.At += n;
    if (read)
        *read = n;
    if (n == count)
        return 0;
    if (in.At == in.DropAt) {
        in.DropAt = 0;
        return ERR_READ;
    }
    return ERR_ENDOFFILE;
}

inline int HttpFuzzWrite(Node*, const void*, size_t count, size_t* written) {
    if (written)
        *written = count;
    return 0;
}

inline int HttpFuzzBlocking(Node*, int) { return 0; }

inline const NodeMeta HttpFuzzTransportTable[] = {
    NM_CLASS(CLASS_FUZZ_TRANSPORT),
    NM_STRING(CLASS_STRING_SCHEMES, u"tcp"),
    NM_SLOT(StreamVtable, Open, HttpFuzzOpen),
    NM_SLOT(StreamVtable, Read, HttpFuzzRead),
    NM_SLOT(StreamVtable, Write, HttpFuzzWrite),
    NM_SLOT(StreamVtable, Blocking, HttpFuzzBlocking),
    NM_END(CLASS_STRM),
};

// The readers' context with the fake transport and the HTTP classes, made once; no pauses.
inline void HttpFuzzContext() {
    static const bool registered = [] {
        Node* module = ContextNode(DumpContext());
        ClassRegisterTable(module, HttpFuzzTransportTable);
        ClassRegisterTable(module, HttpStreamClassTable);
        NetworkSetWaits({1, 1, 0});
        return true;
    }();
    (void)registered;
}

inline void HttpFuzzServe(const uint8_t* data, size_t size, size_t dropAt) {
    HttpFuzzServer() = HttpFuzzInput{data, size, 0, dropAt};
}
