// The GET request of an HTTP stream.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "framework/context_charsets.h"
#include "framework/node_params.h"
#include "runtime/errors.h"
#include "runtime/url.h"
#include "sources/net/http_internal.h"

namespace {

// A code-page conversion makes at most this many bytes of one UTF-16 character.
constexpr size_t kHttpBytesPerChar = 4;

// Bytes that would end or split a request line, and 8-bit bytes, which HTTP does not carry.
bool HttpUnsafeByte(uint8_t byte) { return byte < 0x21 || byte >= 0x7f; }

std::string HttpLocalBytes(HttpStream* h, const WChar* text) {
    const size_t capacity = StrLen(text) * kHttpBytesPerChar + 1;
    std::vector<char> bytes(capacity);
    StrWideToLocal(&h->Base, bytes.data(), capacity, text);
    return std::string(bytes.data());
}

std::string HttpPercentEncode(const std::string& bytes) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(bytes.size());
    for (const char c : bytes) {
        const auto byte = uint8_t(c);
        if (!HttpUnsafeByte(byte)) {
            out += c;
            continue;
        }
        out += '%';
        out += hex[byte >> 4];
        out += hex[byte & 15];
    }
    return out;
}

// Decimal: byte positions in requests go out in full, however large.
std::string HttpNumber(int64_t value) { return std::to_string(value); }

// The host, port and request target of the URL; false when the host holds unsafe bytes.
bool HttpTarget(HttpStream* h, std::string* host, int* port, std::string* target) {
    const WChar* url = HttpUrl(h);
    const size_t capacity = StrLen(url) + 2;
    std::vector<WChar> hostText(capacity);
    std::vector<WChar> path(capacity);
    *port = HTTP_DEFAULT_PORT;
    UrlSplit(url, nullptr, 0, hostText.data(), capacity, port, path.data(), capacity);
    *host = HttpLocalBytes(h, hostText.data());
    if (host->empty())
        return false;
    for (const char c : *host)
        if (HttpUnsafeByte(uint8_t(c)))
            return false;
    // A proxy is asked for the whole URL.
    *target = HttpPercentEncode(HttpLocalBytes(h, h->ProxyInUse ? url : path.data()));
    return true;
}

}  // namespace

int HttpBuildRequest(HttpStream* h) {
    std::string host;
    std::string target;
    int port = HTTP_DEFAULT_PORT;
    if (!HttpTarget(h, &host, &port, &target))
        return ERR_OPENURLFAILED;
    std::string request = "GET " + target + " HTTP/1.1\r\n";
    if (h->Position > 0 && h->AcceptsRanges && (h->Flags & STREAM_REOPEN))
        request += "Range: bytes=" + HttpNumber(h->Position) + "-\r\n";
    if (!(h->Flags & STREAM_NOHEADERS)) {
        if (const auto* pragma = static_cast<const WChar*>(NodeDataFind(&h->Base, STREAM_PRAGMASET, TYPE_STRING)))
            request += HttpLocalBytes(h, pragma);
    }
    request += HTTP_USER_AGENT;
    request += "Host: " + host + ":" + HttpNumber(port) + "\r\n";
    request += "Connection: close\r\n\r\n";
    if (request.size() > HTTP_REQUEST_MAX_BYTES)
        return ERR_OPENURLFAILED;
    free(h->Request);
    h->Request = static_cast<char*>(malloc(request.size()));
    if (!h->Request)
        return ERR_OUTOFMEMORY;
    memcpy(h->Request, request.data(), request.size());
    h->RequestLength = request.size();
    h->RequestSent = 0;
    return 0;
}
