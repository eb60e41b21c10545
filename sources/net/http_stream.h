// HTTP streams: HTTP ("http") and its child MMSH ("mms", MMS over HTTP, whose ASF framing
// the ASF HTTP reader decodes). A GET over a TCP_ transport, optionally through the NETW
// proxy; the body is the stream's data. ICY (Shoutcast) in-stream titles are split out of
// the audio and reported as TAG_TITLE through "Meta"; chunked bodies are decoded; a dropped
// connection is reopened in place (with a Range request where the server allows it); seeks
// skip by reading or reopen; an HTML page opens as a folder whose entries are its links.
//
// Request text, header lines and redirect targets come from outside: URL bytes that could
// end a request line go out as %XX, a host with such bytes or a request over
// HTTP_REQUEST_MAX_BYTES fails with ERR_OPENURLFAILED, and a Location leading anywhere but
// "http" or "mms" fails likewise. Every wait for the server is bounded (NetworkWaits, the
// header bounds below) and ends at once with the program's stop (network.h). One error report
// per failed open, none for a silent one or once the program is ending.
#pragma once

#include <cstddef>

#include "framework/node.h"

inline constexpr FourCC CLASS_HTTP = FCC("HTTP");
inline constexpr FourCC CLASS_MMSH = FCC("MMSH");

inline constexpr int HTTP_DEFAULT_PORT = 80;
// The longest request sent; a longer one is refused rather than cut.
inline constexpr size_t HTTP_REQUEST_MAX_BYTES = 8192;
// Response header lines and chunk size lines longer than this are refused.
inline constexpr size_t HTTP_LINE_MAX_CHARS = 1024;
// A response's header block, and a chunked body's trailer, may hold this many lines and bytes
// at most, and must come within NetworkWaits::SocketMs of the request (of the last chunk).
inline constexpr int HTTP_HEADER_MAX_LINES = 100;
inline constexpr size_t HTTP_HEADER_MAX_BYTES = 64 << 10;
// Seeks up to this many bytes ahead are skipped by reading instead of a new request.
inline constexpr int64_t HTTP_SKIP_SEEK_BYTES = 65535;
// "icy-metaint" values that enable in-stream metadata.
inline constexpr int HTTP_METAINT_MAX = 16 << 20;
// Reconnects for the open, and for each place in the body where the connection broke (a
// reconnect that brings no byte past that place counts on); each waits
// NetworkWaits::ReconnectMs first unless it is a redirect or a seek. After the last one the
// stream gives up, says why, and its reads answer the end.
inline constexpr int HTTP_RECONNECTS = 3;

// The texts (class HTTP, each with the URL) of the failures that no status or result names.
inline constexpr int HTTP_TEXT_TIMEOUT = 0x100;     // the server fell silent
inline constexpr int HTTP_TEXT_TOO_LONG = 0x101;    // a header block or trailer without end
inline constexpr int HTTP_TEXT_REDIRECTS = 0x102;   // redirects past the reconnects
inline constexpr int HTTP_TEXT_DAMAGED = 0x103;     // chunk framing that does not parse
inline constexpr int HTTP_TEXT_LOST = 0x104;        // the connection ended before the body

// The text "PragmaSet" starts with.
inline constexpr const WChar* HTTP_PRAGMA_DEFAULT =
    u"Icy-MetaData:1\r\nPragma: no-cache,rate=1.000000,stream-time=0,"
    u"stream-offset=4294967295:4294967295,request-context=1,max-duration=2147492981\r\n";
inline constexpr const char* HTTP_USER_AGENT = "User-Agent: NSPlayer/10.0.0.3802\r\n";

// HTTP and MMSH.
extern const NodeMeta HttpStreamClassTable[];
