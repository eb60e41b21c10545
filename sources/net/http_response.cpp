// The response of an HTTP stream: status and header lines, the chunked body and the ICY
// metadata blocks inside the audio.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/tags.h"
#include "framework/context_charsets.h"
#include "framework/node_params.h"
#include "host/os/time.h"
#include "runtime/errors.h"
#include "runtime/url.h"
#include "sources/net/http_internal.h"
#include "sources/net/network.h"
#include "sources/net/stream_wait.h"

namespace {

constexpr size_t kHttpLineChars = HTTP_LINE_MAX_CHARS + 1;
// ICY metadata: the length byte counts 16-byte units.
constexpr int kHttpMetaUnit = 16;
constexpr size_t kHttpMetaBufferBytes = 4096;
constexpr size_t kHttpTitleBytes = 520;
// Chunk sizes beyond this are refused: no media file is larger, and the count stays far
// from overflow.
constexpr FilePos kHttpChunkMax = FilePos(1) << 48;
constexpr FilePos kHttpDecimalMax = FilePos(1) << 60;
// Trailer line state, after the last chunk.
constexpr FilePos kHttpChunkTrailer = -4;

constexpr int kHttpStatusRedirect = 300;
constexpr int kHttpStatusClientError = 400;
constexpr int kHttpStatusServerError = 500;
constexpr int kHttpStatusUnauthorized = 401;
constexpr int kHttpStatusNotFound = 404;
constexpr int kHttpStatusGone = 410;
constexpr int kHttpStatusOk = 200;
constexpr int kHttpStatusPartial = 206;
constexpr int kHttpStatusDigits = 3;

size_t HttpUnread(const HttpStream* h) { return size_t(h->Reader.Buffer.Write - h->Reader.Buffer.Read); }

bool HttpInTrailer(const HttpStream* h) { return h->HeadersDone && h->ChunkLeft == kHttpChunkTrailer; }

// Waits until the transport has bytes, at most `ms`: 0 ready, ERR_TIMEOUT when the time ran
// out, ERR_READ when the wait failed or the program's stop came.
int HttpWaitTransport(HttpStream* h, int ms) {
    StreamWaitSet set;
    const int64_t ticks = (int64_t(ms) * TICKS_PER_SECOND + 999) / 1000;
    StreamWaitClear(&set, Tick(std::clamp<int64_t>(ticks, 1, INT32_MAX)));
    if (StreamWait(h->Transport, 1, &set) != 0)
        return ERR_READ;
    const int result = StreamWaitRun(&set);
    return result == 0 || result == ERR_TIMEOUT ? result : ERR_READ;
}

// What the transport has now, waiting for the first byte when the stream blocks: a line
// must not wait for a whole buffer to fill. Every transport read of the stream comes here,
// so that a server that falls silent is told from one that failed: the silence beyond its
// bound (HttpQuietLeft) is ERR_READ with the trouble HTTP_TEXT_TIMEOUT.
int HttpReadAvailable(HttpStream* h, uint8_t* bytes, size_t count, size_t* read) {
    *read = 0;
    if (h->Blocking)
        StreamBlocking(h->Transport, 0);
    int result = StreamRead(h->Transport, bytes, count, read);
    while (result == ERR_NEEDMOREDATA && *read == 0) {
        const int left = HttpQuietLeft(h);
        if (left == 0) {
            h->Trouble = HTTP_TEXT_TIMEOUT;
            result = ERR_READ;
            break;
        }
        if (!h->Blocking)
            break;
        result = HttpWaitTransport(h, left);
        if (result == 0)
            result = StreamRead(h->Transport, bytes, count, read);
        else if (result == ERR_TIMEOUT)
            result = ERR_NEEDMOREDATA;
    }
    if (h->Blocking)
        StreamBlocking(h->Transport, 1);
    if (*read > 0)
        h->Heard = host::GetTickCount();
    return result;
}

// Makes sure a whole line is buffered: 0, or the transport's result when it gave nothing
// more, ERR_INVALIDDATA for a line longer than the limit.
int HttpFillLine(HttpStream* h) {
    ByteBuffer* buffer = &h->Reader.Buffer;
    for (;;) {
        if (memchr(buffer->Read, '\n', HttpUnread(h)))
            return 0;
        if (HttpUnread(h) > HTTP_LINE_MAX_CHARS)
            return ERR_INVALIDDATA;
        ByteBufferConsume(buffer, 0);
        size_t got = 0;
        const size_t room = size_t(buffer->End - buffer->Write);
        const int result = HttpReadAvailable(h, buffer->Write, room, &got);
        buffer->Write += std::min(got, room);
        if (got == 0)
            return result != 0 ? result : ERR_NEEDMOREDATA;
    }
}

// Counts a line of a header block or trailer: false once the block is beyond its bounds.
bool HttpCountHeaderLine(HttpStream* h, size_t bytes) {
    ++h->HeaderLines;
    h->HeaderBytes += bytes;
    if (h->HeaderLines <= HTTP_HEADER_MAX_LINES && h->HeaderBytes <= HTTP_HEADER_MAX_BYTES)
        return true;
    h->Trouble = HTTP_TEXT_TOO_LONG;
    return false;
}

// The bytes of the next buffered line (HttpFillLine found one) without its LF and a CR before
// it; the line is consumed.
size_t HttpTakeRawLine(HttpStream* h, const uint8_t** line) {
    ByteBuffer* buffer = &h->Reader.Buffer;
    const uint8_t* start = buffer->Read;
    const auto* end = static_cast<const uint8_t*>(memchr(start, '\n', HttpUnread(h)));
    buffer->Read = const_cast<uint8_t*>(end) + 1;
    size_t n = size_t(end - start);
    if (n > 0 && start[n - 1] == '\r')
        --n;
    *line = start;
    return n;
}

// A buffered line without its CR LF; the characters it had.
int HttpTakeLine(HttpStream* h, WChar* line) {
    return TextReaderReadToken(&h->Reader, line, kHttpLineChars, TEXT_DELIM_LINE);
}

// A decimal count: -1 for anything else or a value beyond the limit.
FilePos HttpDecimal(const WChar* text) {
    FilePos value = 0;
    if (*text < '0' || *text > '9')
        return -1;
    for (; *text >= '0' && *text <= '9'; ++text) {
        // Checked before the multiplication, which could leave the type's range otherwise.
        if (value > (kHttpDecimalMax - (*text - '0')) / 10)
            return -1;
        value = value * 10 + (*text - '0');
    }
    return *text == 0 || *text == ' ' || *text == '\t' ? value : -1;
}

int HttpHexDigit(uint8_t c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if ((c | 0x20) >= 'a' && (c | 0x20) <= 'f')
        return (c | 0x20) - 'a' + 10;
    return -1;
}

// A chunk size line, as the bytes came: hex digits, then optionally blanks and ";"
// extensions. -1 when bad.
FilePos HttpChunkSize(const uint8_t* line, size_t length) {
    FilePos value = 0;
    size_t at = 0;
    for (; at < length && HttpHexDigit(line[at]) >= 0; ++at) {
        value = value * 16 + HttpHexDigit(line[at]);
        if (value > kHttpChunkMax)
            return -1;
    }
    if (at == 0)
        return -1;
    while (at < length && (line[at] == ' ' || line[at] == '\t'))
        ++at;
    return at == length || line[at] == ';' ? value : -1;
}

void HttpReport(HttpStream* h, FourCC tag, const WChar* text) {
    if (h->Meta.Fn)
        h->Meta.Fn(h->Meta.User, tag, int(h->Meta.Extra), text);
}

bool HttpIsName(const WChar* line, size_t nameChars, const WChar* name) {
    return StrLen(name) == nameChars && StrCompareNoCaseAsciiN(line, name, nameChars) == 0;
}

bool HttpSchemeAllowed(const WChar* url) {
    WChar scheme[STREAM_NAME_CHARS];
    UrlSplitScheme(url, scheme, STREAM_NAME_CHARS, nullptr);
    return StrCompareNoCaseAscii(scheme, u"http") == 0 || StrCompareNoCaseAscii(scheme, u"mms") == 0;
}

// "Location": relative targets are taken from the page's folder; only HTTP targets are
// followed, so a server cannot send the stream to a file or a listening socket.
void HttpRedirect(HttpStream* h, const WChar* target) {
    const WChar* url = HttpUrl(h);
    const size_t capacity = StrLen(url) + StrLen(target) + 2;
    std::vector<WChar> folder(capacity);
    std::vector<WChar> resolved(capacity);
    PathSplit(url, folder.data(), capacity, nullptr, 0, nullptr, 0);
    UrlResolve(resolved.data(), capacity, target, folder.data());
    if (!target[0] || !HttpSchemeAllowed(resolved.data())) {
        h->Redirected = -1;
        return;
    }
    h->Redirected = 1;
    HttpSetUrl(h, resolved.data());
}

void HttpAcceptRanges(HttpStream* h, const WChar* value) {
    const bool resuming = h->Position > 0;
    if (StrCompareNoCaseAscii(value, u"bytes") == 0 ||
        (resuming && StrCompareNoCaseAscii(value, u"none") != 0))
        h->AcceptsRanges = 1;
    else if (!(h->Flags & STREAM_REOPEN))
        h->AcceptsRanges = 0;
}

void HttpMetaInterval(HttpStream* h, const WChar* value) {
    const FilePos interval = HttpDecimal(value);
    if (interval < 1 || interval > HTTP_METAINT_MAX)
        return;
    h->MetaInterval = int(interval);
    h->AudioUntilMeta = int(interval);
    h->MetaLeft = -1;
}

// The protocol headers that requests without extra headers do not ask for.
void HttpExtraHeader(HttpStream* h, const WChar* line, size_t nameChars, const WChar* value) {
    if (HttpIsName(line, nameChars, u"Pragma"))
        NodeDataSet(&h->Base, STREAM_PRAGMAGET, TYPE_STRING, value);
    else if (HttpIsName(line, nameChars, u"icy-genre"))
        HttpReport(h, TAG_GENRE, value);
    else if (HttpIsName(line, nameChars, u"icy-name"))
        HttpReport(h, TAG_TITLE, value);
    else if (HttpIsName(line, nameChars, u"icy-metaint"))
        HttpMetaInterval(h, value);
}

void HttpHeaderLine(HttpStream* h, WChar* line) {
    const WChar* colon = line;
    while (*colon && *colon != ':')
        ++colon;
    if (!*colon)
        return;
    const size_t nameChars = size_t(colon - line);
    WChar* value = line + nameChars + 1;
    while (*value == ' ' || *value == '\t')
        ++value;
    if (HttpIsName(line, nameChars, u"Content-Type")) {
        NodeDataSet(&h->Base, STREAM_CONTENTTYPE, TYPE_STRING, StrUpper(value));
    } else if (HttpIsName(line, nameChars, u"Content-Length")) {
        h->ContentLength = HttpDecimal(value);
    } else if (HttpIsName(line, nameChars, u"Accept-Ranges")) {
        HttpAcceptRanges(h, value);
    } else if (HttpIsName(line, nameChars, u"Transfer-Encoding")) {
        h->Chunked = StrCompareNoCaseAscii(value, u"chunked") == 0;
    } else if (HttpIsName(line, nameChars, u"Location")) {
        HttpRedirect(h, value);
    } else if (!(h->Flags & STREAM_NOHEADERS)) {
        HttpExtraHeader(h, line, nameChars, value);
    }
}

// The status after a status line's protocol: blanks, then one to three digits that end the
// line or a word. 0 for anything else: a status of more digits is no status.
int HttpStatusCode(const WChar* text) {
    while (*text == ' ' || *text == '\t')
        ++text;
    int status = 0;
    int digits = 0;
    for (; *text >= '0' && *text <= '9'; ++text) {
        if (++digits > kHttpStatusDigits)
            return 0;
        status = status * 10 + (*text - '0');
    }
    return *text == 0 || *text == ' ' || *text == '\t' ? status : 0;
}

bool HttpStartsWith(const WChar* line, const WChar* prefix, const WChar** rest) {
    const size_t n = StrLen(prefix);
    if (StrCompareN(line, prefix, n) != 0)
        return false;
    *rest = line + n;
    return true;
}

int HttpStatusLine(HttpStream* h, const WChar* line) {
    const WChar* rest = nullptr;
    const bool icy = HttpStartsWith(line, u"ICY ", &rest);
    if (!icy && !HttpStartsWith(line, u"HTTP/1.1 ", &rest) && !HttpStartsWith(line, u"HTTP/1.0 ", &rest))
        return ERR_OPENURLFAILED;
    const int status = HttpStatusCode(rest);
    if (status < 1)
        return ERR_OPENURLFAILED;
    if (icy) {
        NodeDataSet(&h->Base, STREAM_CONTENTTYPE, TYPE_STRING, u"AUDIO/MPEG");
        h->Icy = 1;
    }
    h->Status = status;
    return 0;
}

int HttpStatusResult(int status) {
    if (status < kHttpStatusRedirect)
        return 0;
    if (status < kHttpStatusClientError)
        return ERR_UNHANDLED;
    if (status == kHttpStatusUnauthorized)
        return ERR_UNAUTHORIZED;
    if (status == kHttpStatusNotFound || status == kHttpStatusGone || status >= kHttpStatusServerError)
        return ERR_FILENOTFOUND;
    return ERR_OPENURLFAILED;
}

int HttpHeadersEnd(HttpStream* h) {
    // A body of unknown length that did not resume is live or began again: the places where
    // its connections break count from its start.
    h->Shift = h->ContentLength < 0 && h->Status != kHttpStatusPartial ? h->Position : 0;
    if (h->Chunked) {
        h->ChunkLeft = HTTP_CHUNK_SIZE;
    } else if (h->ContentLength >= 0) {
        // A server that ignored the Range sends the whole resource again: skip what was
        // delivered instead of handing its start over a second time.
        if (h->Position > 0 && h->Status == kHttpStatusOk && !h->Icy) {
            h->PendingSkip += h->Position;
            h->Position = 0;
            h->AcceptsRanges = 0;
        }
        h->Length = h->Position + h->ContentLength;
    }
    if (h->Redirected < 0)
        return ERR_OPENURLFAILED;
    return HttpStatusResult(h->Status);
}

// One step between chunks: a size line, the CR LF after a chunk or a trailer line, read as
// bytes where they lie in the buffer. A bad line, and a trailer beyond the bounds of a header
// block, read as a dropped connection whose trouble says what was wrong.
int HttpChunkStep(HttpStream* h) {
    const int filled = HttpFillLine(h);
    if (filled == ERR_INVALIDDATA)
        h->Trouble = HttpInTrailer(h) ? HTTP_TEXT_TOO_LONG : HTTP_TEXT_DAMAGED;
    if (filled != 0)
        return filled == ERR_NEEDMOREDATA ? filled : ERR_READ;
    const uint8_t* line = nullptr;
    const uint8_t* before = h->Reader.Buffer.Read;
    const size_t length = HttpTakeRawLine(h, &line);
    if (h->ChunkLeft == HTTP_CHUNK_END) {
        h->ChunkLeft = HTTP_CHUNK_SIZE;
        if (length == 0)
            return 0;
        h->Trouble = HTTP_TEXT_DAMAGED;
        return ERR_READ;
    }
    if (h->ChunkLeft == kHttpChunkTrailer) {
        if (!HttpCountHeaderLine(h, size_t(h->Reader.Buffer.Read - before)))
            return ERR_READ;
        if (length == 0)
            h->ChunkLeft = HTTP_CHUNK_DONE;
        return 0;
    }
    const FilePos size = HttpChunkSize(line, length);
    if (size < 0) {
        h->Trouble = HTTP_TEXT_DAMAGED;
        return ERR_READ;
    }
    h->ChunkLeft = size > 0 ? size : kHttpChunkTrailer;
    if (size == 0) {
        // The trailer is a header block of its own, with the same bounds.
        h->HeaderLines = 0;
        h->HeaderBytes = 0;
        h->HeaderStart = host::GetTickCount();
    }
    return 0;
}

// Reads of the reader's size or less (metadata, chunk ends, short reads) take what the
// transport has into the reader's buffer first, so they cost no system call each. The
// transport's end or failure met on the way is kept for when the buffered bytes run out.
// A blocking stream fills the whole request, as its transport would.
int HttpRawRead(HttpStream* h, void* bytes, size_t count, size_t* read) {
    ByteBuffer* buffer = &h->Reader.Buffer;
    if (count <= TEXTREADER_BLOCK && HttpUnread(h) < count && h->TransportEnd == 0) {
        ByteBufferConsume(buffer, 0);
        size_t got = 0;
        const size_t room = size_t(buffer->End - buffer->Write);
        const int result = HttpReadAvailable(h, buffer->Write, room, &got);
        buffer->Write += std::min(got, room);
        if (result != 0 && result != ERR_NEEDMOREDATA)
            h->TransportEnd = result;
    }
    auto* out = static_cast<uint8_t*>(bytes);
    size_t total = std::min(HttpUnread(h), count);
    memcpy(out, buffer->Read, total);
    buffer->Read += total;
    int result = 0;
    while (total < count) {
        if (h->TransportEnd != 0) {
            result = h->TransportEnd;
            break;
        }
        size_t got = 0;
        result = HttpReadAvailable(h, out + total, count - total, &got);
        total += std::min(got, count - total);
        if (result != 0 || !h->Blocking)
            break;
    }
    *read = total;
    return result;
}

int HttpChunkedRead(HttpStream* h, uint8_t* bytes, size_t count, size_t* read) {
    size_t total = 0;
    int result = 0;
    while (total < count && result == 0) {
        if (h->ChunkLeft == HTTP_CHUNK_DONE) {
            result = ERR_ENDOFFILE;
            break;
        }
        if (h->ChunkLeft <= 0) {
            result = HttpChunkStep(h);
            continue;
        }
        size_t got = 0;
        const size_t want = size_t(std::min<FilePos>(FilePos(count - total), h->ChunkLeft));
        result = HttpRawRead(h, bytes + total, want, &got);
        got = std::min(got, want);
        total += got;
        h->ChunkLeft -= FilePos(got);
        if (h->ChunkLeft == 0)
            h->ChunkLeft = HTTP_CHUNK_END;
        // The connection ending inside a chunk is a drop, not the end of the body.
        if (result == ERR_ENDOFFILE)
            result = ERR_READ;
    }
    *read = total;
    return result;
}

}  // namespace

int HttpQuietLeft(const HttpStream* h) {
    const bool block = !h->HeadersDone || HttpInTrailer(h);
    const uint32_t waited = host::GetTickCount() - (block ? h->HeaderStart : h->Heard);
    const int socketMs = NetworkGetWaits().SocketMs;
    return waited >= uint32_t(socketMs) ? 0 : socketMs - int(waited);
}

int HttpParseResponse(HttpStream* h) {
    WChar line[kHttpLineChars];
    for (;;) {
        const int filled = HttpFillLine(h);
        if (filled == ERR_INVALIDDATA)
            h->Trouble = HTTP_TEXT_TOO_LONG;
        if (filled != 0)
            return filled == ERR_NEEDMOREDATA || filled == ERR_READ ? filled : ERR_OPENURLFAILED;
        const size_t unread = HttpUnread(h);
        const auto* newline = static_cast<const uint8_t*>(memchr(h->Reader.Buffer.Read, '\n', unread));
        if (!HttpCountHeaderLine(h, size_t(newline - h->Reader.Buffer.Read) + 1))
            return ERR_OPENURLFAILED;
        HttpTakeLine(h, line);
        if (h->Status == 0) {
            const int result = HttpStatusLine(h, line);
            if (result != 0)
                return result;
            continue;
        }
        if (!line[0])
            return HttpHeadersEnd(h);
        HttpHeaderLine(h, line);
    }
}

int HttpBodyRead(HttpStream* h, void* buffer, size_t count, size_t* read) {
    size_t got = 0;
    const int result = h->Chunked ? HttpChunkedRead(h, static_cast<uint8_t*>(buffer), count, &got)
                                  : HttpRawRead(h, buffer, count, &got);
    *read = std::min(got, count);
    return result;
}

size_t HttpFindStreamTitle(const uint8_t* data, size_t size, const uint8_t** title) {
    static const char key[] = "StreamTitle='";
    const size_t keyBytes = sizeof(key) - 1;
    for (size_t at = 0; at + keyBytes <= size; ++at) {
        if (memcmp(data + at, key, keyBytes) != 0)
            continue;
        const size_t start = at + keyBytes;
        if (start < size && data[start] == '\'')
            continue;
        const auto* end = static_cast<const uint8_t*>(memchr(data + start, '\'', size - start));
        const size_t length = (end ? size_t(end - data) : size) - start;
        if (length == 0)
            return 0;
        *title = data + start;
        return length;
    }
    return 0;
}

int HttpReadMeta(HttpStream* h) {
    if (h->MetaLeft < 0) {
        uint8_t units = 0;
        size_t got = 0;
        const int result = HttpBodyRead(h, &units, 1, &got);
        if (got == 0)
            return result != 0 ? result : ERR_NEEDMOREDATA;
        h->MetaLeft = units * kHttpMetaUnit;
        if (!h->MetaBuffer)
            h->MetaBuffer = static_cast<uint8_t*>(malloc(kHttpMetaBufferBytes));
        if (!h->MetaBuffer)
            return ERR_BUFFERFULL;
        h->MetaFill = 0;
    }
    while (h->MetaLeft > 0) {
        size_t got = 0;
        const int result = HttpBodyRead(h, h->MetaBuffer + h->MetaFill, size_t(h->MetaLeft), &got);
        h->MetaFill += got;
        h->MetaLeft -= int(got);
        if (h->MetaLeft > 0)
            return result != 0 ? result : ERR_NEEDMOREDATA;
    }
    const uint8_t* title = nullptr;
    const size_t length = HttpFindStreamTitle(h->MetaBuffer, h->MetaFill, &title);
    if (length > 0 && h->Meta.Fn) {
        char bytes[kHttpTitleBytes];
        const size_t kept = std::min(length, sizeof(bytes) - 1);
        memcpy(bytes, title, kept);
        bytes[kept] = 0;
        WChar text[kHttpTitleBytes];
        StrLocalToWide(&h->Base, text, kHttpTitleBytes, bytes);
        HttpReport(h, TAG_TITLE, text);
    }
    h->MetaLeft = -1;
    h->AudioUntilMeta = h->MetaInterval;
    return 0;
}
