// The HTTP stream node: opening and reconnecting, reading the body, seeking.
#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/byte_reader.h"
#include "framework/class_registry.h"
#include "framework/error_report.h"
#include "framework/node_lifecycle.h"
#include "framework/node_params.h"
#include "host/os/time.h"
#include "runtime/errors.h"
#include "runtime/sync.h"
#include "runtime/url.h"
#include "runtime/value_text.h"
#include "sources/net/http_internal.h"
#include "sources/net/net_streams.h"
#include "sources/net/network.h"

namespace {

// The transport connects once per open; the HTTP stream does its own reconnecting.
constexpr int kHttpTransportFlags = STREAM_READ | STREAM_SILENT | STREAM_NORETRY;
constexpr size_t kHttpProxyChars = NETW_PROXYADDR_CHARS + NETW_PROXYPORT_CHARS + 2;
constexpr size_t kHttpSkipBytes = 4096;
constexpr size_t kHttpPortChars = 16;

void HttpSetFolder(HttpStream* h) {
    const WChar* url = HttpUrl(h);
    std::vector<WChar> folder(StrLen(url) + 1);
    PathSplit(url, folder.data(), folder.size(), nullptr, 0, nullptr, 0);
    NodeDataSet(&h->Base, STREAM_FOLDERBASE, TYPE_STRING, folder.data());
}

// The transport address: the proxy's, or the URL's host and port.
std::u16string HttpTransportAddress(HttpStream* h, const WChar* proxy) {
    if (h->ProxyInUse)
        return u"tcp://" + std::u16string(proxy);
    const WChar* url = HttpUrl(h);
    std::vector<WChar> host(StrLen(url) + 1);
    int port = HTTP_DEFAULT_PORT;
    UrlSplit(url, nullptr, 0, host.data(), host.size(), &port, nullptr, 0);
    WChar portText[kHttpPortChars];
    IntToStr(portText, kHttpPortChars, port, 0);
    return u"tcp://" + std::u16string(host.data()) + u":" + portText;
}

void HttpResetConnection(HttpStream* h, int flags) {
    TextReaderOpen(&h->Reader, nullptr, nullptr);
    TextReaderOpen(&h->Page, nullptr, nullptr);
    StreamOpen(h->Transport, nullptr, 0);
    NodeDataRemove(&h->Base, STREAM_CONTENTTYPE, TYPE_STRING);
    NodeDataRemove(&h->Base, STREAM_PRAGMAGET, TYPE_STRING);
    if (!(flags & STREAM_REOPEN)) {
        h->Position = 0;
        h->AcceptsRanges = 0;
        h->Attempts = 0;
        h->BrokenAt = -1;
        h->Quiet = (flags & STREAM_SILENT) != 0;
        h->Told = 0;
        h->Failed = 0;
        NodeDataRemove(&h->Base, STREAM_URL, TYPE_STRING);
        NodeDataRemove(&h->Base, STREAM_FOLDERBASE, TYPE_STRING);
    }
    h->Dead = 0;
    h->Trouble = 0;
    h->HeaderLines = 0;
    h->HeaderBytes = 0;
    h->HeaderStart = h->Heard = host::GetTickCount();
    h->HeadersChanged = 0;
    h->Length = -1;
    h->PendingSkip = 0;
    h->MetaInterval = 0;
    h->AudioUntilMeta = 0;
    h->MetaLeft = -1;
    h->MetaFill = 0;
    h->HeadersDone = 0;
    h->Status = 0;
    h->Icy = 0;
    h->Chunked = 0;
    h->ChunkLeft = HTTP_CHUNK_SIZE;
    h->Redirected = 0;
    h->ContentLength = -1;
    h->TransportEnd = 0;
    h->RequestLength = 0;
    h->RequestSent = 0;
}

// Everything of an open but the exchange: the request is made and the transport opened.
// The transport's result; ERR_OPENURLFAILED (no reconnect) for a URL no request can carry.
int HttpStart(HttpStream* h, const std::u16string& url, int flags) {
    HttpResetConnection(h, flags);
    if ((flags & STREAM_REOPEN) && !(flags & STREAM_RECONNECTNOW))
        NetworkPause(NetworkGetWaits().ReconnectMs);
    h->Flags = flags & ~STREAM_RECONNECTNOW;
    // The connect and the request have the header block's time as well.
    h->HeaderStart = h->Heard = host::GetTickCount();
    HttpSetUrl(h, url.c_str());
    int result = TextReaderOpen(&h->Reader, h->Transport, NodeGetContext(&h->Base));
    if (result != 0)
        return result;
    WChar proxy[kHttpProxyChars] = {};
    h->ProxyInUse = !(h->Flags & STREAM_NOPROXY) && NetworkGetProxy(proxy, kHttpProxyChars);
    HttpSetFolder(h);
    result = HttpBuildRequest(h);
    if (result != 0) {
        h->Attempts = HTTP_RECONNECTS;
        return result;
    }
    return StreamOpen(h->Transport, HttpTransportAddress(h, proxy).c_str(), kHttpTransportFlags);
}

bool HttpRetries(int result) {
    return result != 0 && result != ERR_NETNOTAVAILABLE && result != ERR_FILENOTFOUND &&
           result != ERR_NEEDMOREDATA;
}

// Tells the user why the stream failed: once per open, never for a silent open nor once the
// program is ending. The trouble's own text when one is known, else the result's.
void HttpTell(HttpStream* h, int result) {
    h->Flags |= STREAM_SILENT;
    if (h->Told || h->Quiet || NetworkStopped())
        return;
    h->Told = 1;
    if (h->Trouble)
        ErrorReport(nullptr, CLASS_HTTP, h->Trouble, HttpUrl(h));
    else
        // A time-out has no text of its own: the user reads that the URL did not open.
        ErrorReport(nullptr, CLASS_ERR, result == ERR_TIMEOUT ? ERR_OPENURLFAILED : result, HttpUrl(h));
}

// A connection still on its way (non-blocking) that is past its time: the connect's time-out
// while nothing was sent, the server's silence after the request.
int HttpOverdue(HttpStream* h) {
    if (HttpQuietLeft(h) > 0)
        return ERR_NEEDMOREDATA;
    if (h->RequestSent == 0)
        return ERR_TIMEOUT;
    h->Trouble = HTTP_TEXT_TIMEOUT;
    return ERR_READ;
}

// Sends the request and reads the response headers, reconnecting where that may help.
int HttpConnect(HttpStream* h, int result) {
    if (result == 0 && h->Dead)
        return h->Dead;
    for (;;) {
        if (result == 0 && h->RequestSent < h->RequestLength) {
            size_t sent = 0;
            const size_t rest = h->RequestLength - h->RequestSent;
            result = StreamWrite(h->Transport, h->Request + h->RequestSent, rest, &sent);
            h->RequestSent += std::min(sent, rest);
            if (h->RequestSent == h->RequestLength)
                h->HeaderStart = h->Heard = host::GetTickCount();
            continue;
        }
        if (result == 0) {
            result = HttpParseResponse(h);
            if (result == 0) {
                // The attempts go on counting: they are reset by body bytes past the place
                // where the connection broke, not by a server that answers and breaks again.
                h->HeadersDone = 1;
                return 0;
            }
        }
        if (result == ERR_NEEDMOREDATA)
            result = HttpOverdue(h);
        if (result == ERR_NEEDMOREDATA)
            return result;
        if (NetworkStopped()) {
            h->Dead = result;
            return result;
        }
        const bool nothingSent = h->RequestSent == 0;
        if (result == ERR_TIMEOUT && nothingSent) {
            if (h->ProxyInUse)
                h->Flags |= STREAM_NOPROXY;
            else
                h->Attempts = HTTP_RECONNECTS;
        }
        if (h->Redirected < 0)
            h->Attempts = HTTP_RECONNECTS;
        if (HttpRetries(result) && !(h->Flags & STREAM_NORETRY) && h->Attempts < HTTP_RECONNECTS) {
            ++h->Attempts;
            const int now = h->Redirected > 0 ? STREAM_RECONNECTNOW : 0;
            result = HttpStart(h, HttpUrl(h), h->Flags | STREAM_REOPEN | now);
            continue;
        }
        if (result == ERR_OPENURLFAILED && h->ProxyInUse && nothingSent)
            h->Flags |= STREAM_NOPROXY;
        h->Dead = result;
        // Redirects past the reconnects; a redirect without a target did not open either.
        if (result == ERR_UNHANDLED && h->Redirected > 0)
            h->Trouble = HTTP_TEXT_REDIRECTS;
        if (!(h->Flags & STREAM_SILENT))
            HttpTell(h, result == ERR_UNHANDLED ? ERR_OPENURLFAILED : result);
        return result;
    }
}

// The stream gives up: the connection goes, the failure is told, and reads answer the end
// from now on. The result of the read that gave up.
int HttpGiveUp(HttpStream* h, int result) {
    h->Failed = 1;
    StreamOpen(h->Transport, nullptr, 0);
    HttpTell(h, result);
    return result;
}

int HttpStreamOpen(Node* node, const WChar* url, int flags) {
    HttpStream* h = AsHttp(node);
    if (!url) {
        HttpResetConnection(h, flags);
        return 0;
    }
    // The URL may be this stream's own (a reopen): keep a copy through the reset.
    const std::u16string target(url);
    const int result = HttpConnect(h, HttpStart(h, target, flags));
    return result == ERR_NEEDMOREDATA ? 0 : result;
}

// Body bytes in the order the server sends them, ICY metadata blocks taken out; never
// past the known length.
int HttpReadAudio(HttpStream* h, uint8_t* bytes, size_t count, size_t* read) {
    *read = 0;
    if (h->Length >= 0 && h->Position >= h->Length)
        return ERR_ENDOFFILE;
    if (h->Length >= 0)
        count = size_t(std::min<FilePos>(FilePos(count), h->Length - h->Position));
    size_t total = 0;
    int result = 0;
    while (result == 0 && total < count) {
        const bool metaDue = h->MetaInterval && size_t(h->AudioUntilMeta) < count - total;
        if (metaDue && h->AudioUntilMeta == 0) {
            result = HttpReadMeta(h);
            continue;
        }
        const size_t want = metaDue ? size_t(h->AudioUntilMeta) : count - total;
        size_t got = 0;
        result = HttpBodyRead(h, bytes + total, want, &got);
        total += got;
        h->Position += FilePos(got);
        if (h->MetaInterval)
            h->AudioUntilMeta -= int(got);
        if (result == 0 && got < want)
            result = ERR_NEEDMOREDATA;
    }
    *read = total;
    if (result == ERR_NEEDMOREDATA && total == count)
        result = 0;
    return result;
}

int HttpSkip(HttpStream* h) {
    uint8_t scratch[kHttpSkipBytes];
    while (h->PendingSkip > 0) {
        size_t got = 0;
        const size_t want = size_t(std::min<FilePos>(h->PendingSkip, FilePos(sizeof(scratch))));
        const int result = HttpReadAudio(h, scratch, want, &got);
        h->PendingSkip -= FilePos(got);
        if (result != 0)
            return result;
        if (got == 0)
            return ERR_NEEDMOREDATA;
    }
    return 0;
}

// The connection went away before the body ended.
bool HttpDropped(const HttpStream* h, int result) {
    return result == ERR_READ || (result == ERR_ENDOFFILE && h->Length >= 0 && h->Position < h->Length);
}

// Reopens in place after a drop: the reconnects count for the place in the body where the
// connection broke, so a server that answers and breaks at the same place again and again is
// given up after HTTP_RECONNECTS; a connection that got past that place starts a new count.
// The place of a body of unknown length is counted from where its connection began it, and
// compared with the last break only (a live stream's connections each begin anew). ERR_READ
// when reopened.
int HttpReconnect(HttpStream* h, int result) {
    if (!h->Trouble)
        h->Trouble = HTTP_TEXT_LOST;
    const FilePos place = h->Position - h->Shift;
    if (place > h->BrokenAt)
        h->Attempts = 0;
    if (place > h->BrokenAt || h->Length < 0)
        h->BrokenAt = place;
    if (NetworkStopped() || (h->Flags & STREAM_NORETRY) || h->Attempts >= HTTP_RECONNECTS)
        return HttpGiveUp(h, result == ERR_ENDOFFILE ? ERR_READ : result);
    ++h->Attempts;
    const int reopened = HttpStreamOpen(&h->Base, HttpUrl(h), h->Flags | STREAM_REOPEN | STREAM_SILENT);
    return reopened == 0 ? ERR_READ : HttpGiveUp(h, reopened);
}

int HttpStreamRead(Node* node, void* buffer, size_t count, size_t* read) {
    HttpStream* h = AsHttp(node);
    size_t total = 0;
    if (read)
        *read = 0;
    if (!h->Reader.Stream)
        return ERR_NOTSUPPORTED;
    if (h->Failed)
        return ERR_ENDOFFILE;
    if (NetworkStopped())
        return HttpGiveUp(h, ERR_READ);
    int result = h->HeadersDone ? 0 : HttpConnect(h, 0);
    if (result == ERR_NEEDMOREDATA)
        return result;
    if (result != 0)
        return HttpGiveUp(h, result);
    result = HttpSkip(h);
    if (result == 0 && h->Length >= 0 && h->Position >= h->Length)
        return ERR_ENDOFFILE;
    if (result == 0)
        result = HttpReadAudio(h, static_cast<uint8_t*>(buffer), count, &total);
    // A blocking read goes on over the reconnect until it has bytes (each reconnect either
    // brings some or counts); a non-blocking one answers the drop.
    while (HttpDropped(h, result)) {
        result = HttpReconnect(h, result);
        if (h->Failed || total > 0 || !h->Blocking)
            break;
        result = HttpSkip(h);
        if (result == 0)
            result = HttpReadAudio(h, static_cast<uint8_t*>(buffer), count, &total);
    }
    if (result == ERR_NEEDMOREDATA && total > 0)
        result = 0;
    if (read)
        *read = total;
    return result;
}

// Reopens at the current position, at once and silently; 0 when the answer came.
// A seek's reopen is a new request: its reconnects count afresh, and it may bring a stream
// that gave up back (whose failure was told already).
int HttpReopenHere(HttpStream* h) {
    h->Attempts = 0;
    h->BrokenAt = -1;
    h->Failed = 0;
    return HttpStreamOpen(&h->Base, HttpUrl(h), h->Flags | STREAM_REOPEN | STREAM_SILENT | STREAM_RECONNECTNOW);
}

FilePos HttpStreamSeek(Node* node, FilePos offset, int origin) {
    HttpStream* h = AsHttp(node);
    FilePos target = offset;
    if (origin == SEEK_FROM_CURRENT) {
        target += h->Position + h->PendingSkip;
    } else if (origin == SEEK_FROM_END) {
        if (h->Length < 0)
            return -1;
        target += h->Length;
    }
    if (target < 0)
        return -1;
    if (target < h->Position && target <= HTTP_SKIP_SEEK_BYTES) {
        h->Position = 0;
        if (HttpReopenHere(h) == 0) {
            h->PendingSkip = target;
            return target;
        }
    }
    if (target >= h->Position && target - h->Position <= HTTP_SKIP_SEEK_BYTES && !h->HeadersChanged) {
        h->PendingSkip = target - h->Position;
        return target;
    }
    if (!h->HeadersDone && HttpConnect(h, 0) != 0 && !h->HeadersDone)
        h->AcceptsRanges = 1;
    if (!h->AcceptsRanges && target != 0)
        return -1;
    h->Position = target;
    return HttpReopenHere(h) == 0 ? target : -1;
}

int HttpStreamBlocking(Node* node, int blocking) {
    AsHttp(node)->Blocking = blocking;
    return StreamBlocking(AsHttp(node)->Transport, blocking);
}

// While the request is still going out the stream waits to write, whatever the caller reads.
int HttpStreamWait(Node* node, int read, StreamWaitSet* set) {
    HttpStream* h = AsHttp(node);
    return StreamWait(h->Transport, h->RequestSent < h->RequestLength ? 0 : read, set);
}

int HttpPragmaChanged(Node* node) {
    AsHttp(node)->HeadersChanged = 1;
    return 0;
}

int HttpStreamCreate(Node* node) {
    HttpStream* h = AsHttp(node);
    h->Transport = StreamCreateForUrl(u"tcp://", STREAM_SILENT);
    if (!h->Transport)
        return ERR_OUTOFMEMORY;
    NodeSetInt(h->Transport, TCP_DEFAULTPORT, HTTP_DEFAULT_PORT);
    NodeDataSet(node, STREAM_PRAGMASET, TYPE_STRING, HTTP_PRAGMA_DEFAULT);
    h->Blocking = 1;
    h->Length = -1;
    h->MetaLeft = -1;
    return 0;
}

void HttpStreamDestroy(Node* node) {
    HttpStream* h = AsHttp(node);
    if (h->Transport)
        HttpStreamOpen(node, nullptr, 0);
    StreamRelease(h->Transport);
    free(h->MetaBuffer);
    free(h->Request);
}

}  // namespace

const WChar* HttpUrl(HttpStream* h) {
    const auto* url = static_cast<const WChar*>(NodeDataFind(&h->Base, STREAM_URL, TYPE_STRING));
    return url ? url : u"";
}

void HttpSetUrl(HttpStream* h, const WChar* url) {
    // The new URL may lie in the old one's storage.
    const std::u16string copy(url);
    NodeDataSet(&h->Base, STREAM_URL, TYPE_STRING, copy.c_str());
}

const NodeMeta HttpStreamClassTable[] = {
    NM_CLASS(CLASS_HTTP),
    NM_SIZE(sizeof(HttpStream)),
    NM_PRIORITY(1),
    NM_STRING(CLASS_STRING_SCHEMES, u"http"),
    NM_CREATE(HttpStreamCreate),
    NM_DELETE(HttpStreamDestroy),
    NM_SLOT(StreamVtable, Open, HttpStreamOpen),
    NM_SLOT(StreamVtable, Read, HttpStreamRead),
    NM_SLOT(StreamVtable, Seek, HttpStreamSeek),
    NM_SLOT(StreamVtable, OpenDir, HttpStreamOpenDir),
    NM_SLOT(StreamVtable, EnumDir, HttpStreamEnumDir),
    NM_SLOT(StreamVtable, Blocking, HttpStreamBlocking),
    NM_SLOT(StreamVtable, Wait, HttpStreamWait),
    NM_STORE_DATA(STREAM_URL, TYPE_STRING),
    NM_READONLY(STREAM_URL),
    NM_STORE(STREAM_LENGTH, TYPE_FILEPOS, HttpStream, Length),
    NM_READONLY(STREAM_LENGTH),
    NM_STORE(STREAM_FLAGS, TYPE_INT, HttpStream, Flags),
    NM_READONLY(STREAM_FLAGS),
    NM_STORE(STREAM_META, TYPE_METADATA, HttpStream, Meta),
    NM_STORE_DATA(STREAM_CONTENTTYPE, TYPE_STRING),
    NM_STORE_DATA(STREAM_PRAGMAGET, TYPE_STRING),
    NM_STORE_DATA(STREAM_PRAGMASET, TYPE_STRING),
    NM_AFTERSET(STREAM_PRAGMASET, HttpPragmaChanged),
    NM_PARAM(STREAM_FOLDERBASE, TYPE_STRING | PFLAG_READONLY),
    NM_STORE_DATA(STREAM_FOLDERBASE, TYPE_STRING),
    NM_READONLY(STREAM_FOLDERBASE),
    NM_END_NEXT(CLASS_STRM),

    NM_CLASS(CLASS_MMSH),
    NM_PRIORITY(-9),
    NM_STRING(CLASS_STRING_SCHEMES, u"mms"),
    NM_END(CLASS_HTTP),
};
