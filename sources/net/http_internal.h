// What the files of the HTTP stream share: the node and its inner steps.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/stream.h"
#include "platform/text_reader.h"
#include "sources/net/http_stream.h"

// Chunked bodies: the decoder's place between chunks.
enum : int {
    HTTP_CHUNK_SIZE = -1,      // a size line comes next
    HTTP_CHUNK_END = -2,       // the CR LF after a chunk's data comes next
    HTTP_CHUNK_DONE = -3,      // the last chunk and its trailer were read
};

struct HttpStream {
    Node Base;
    Node* Transport;           // the TCP_ node (owned)
    TextReader Reader;         // over the transport: response lines and the raw body
    TextReader Page;           // over this stream: the HTML page of a folder
    FilePos Length;            // position + Content-Length, -1 unknown
    FilePos Position;          // body bytes delivered (or the resume position)
    FilePos PendingSkip;       // body bytes to skip before the next read
    FilePos ChunkLeft;         // bytes left in the current chunk, else an HTTP_CHUNK_* state
    MetadataRecord Meta;
    int Blocking;              // reads wait for their bytes (the transport's mode)
    int Flags;                 // StreamOpenFlags of the open, without STREAM_RECONNECTNOW
    int Attempts;              // reconnects made at BrokenAt (or for the open)
    FilePos BrokenAt;          // the body place the reconnects are for, -1 none
    FilePos Shift;             // Position where a body of unknown length began again
    int HeadersDone;
    int AcceptsRanges;
    int HeadersChanged;        // "PragmaSet" changed after the open
    int ProxyInUse;
    int Chunked;
    int Redirected;            // 1 the response named a new URL, -1 one not followed
    int Icy;                   // the status line was an ICY one
    int MetaInterval;          // 0: no ICY metadata
    int AudioUntilMeta;
    int MetaLeft;              // -1: the length byte comes next
    uint8_t* MetaBuffer;
    size_t MetaFill;
    int Status;                // 0 before the status line
    FilePos ContentLength;     // of the response being read, -1 none
    int TransportEnd;          // the transport's end or failure behind the buffered bytes
    char* Request;
    size_t RequestLength;
    size_t RequestSent;
    int Quiet;                 // the caller opened the stream silently: nothing is told
    int Told;                  // this open's failure was told
    int Failed;                // the stream gave up: reads answer the end
    int Dead;                  // the error that ended the last connection attempt, 0 none
    int Trouble;               // HTTP_TEXT_* telling the last failure, 0: its result's text
    int HeaderLines;           // lines of the header block or trailer being read
    size_t HeaderBytes;        //   and their bytes
    uint32_t HeaderStart;      // GetTickCount: the request went out, or the trailer began
    uint32_t Heard;            // GetTickCount: the transport's last bytes (or the request)
};

inline HttpStream* AsHttp(Node* node) { return reinterpret_cast<HttpStream*>(node); }

// The URL of the open (never null: empty when closed).
const WChar* HttpUrl(HttpStream* h);
void HttpSetUrl(HttpStream* h, const WChar* url);

// Milliseconds the transport may still stay silent: a header block (or trailer) comes whole
// within NetworkWaits::SocketMs of its start, other bytes each within it of the last ones.
int HttpQuietLeft(const HttpStream* h);

// Builds the request of the current URL and position. 0, ERR_OPENURLFAILED (host bytes,
// length), ERR_OUTOFMEMORY.
int HttpBuildRequest(HttpStream* h);
// Reads response lines while whole ones are there. 0 when the headers ended with a status
// below 300, ERR_NEEDMOREDATA when more must come, else the status's or the reader's error.
int HttpParseResponse(HttpStream* h);
// Reads body bytes: buffered ones first, then the transport, decoding chunks.
int HttpBodyRead(HttpStream* h, void* buffer, size_t count, size_t* read);
// Reads the metadata block that is due and reports its title.
int HttpReadMeta(HttpStream* h);
// The first "StreamTitle='...'" value of a metadata block, as bytes; 0 when there is none
// or it is empty.
size_t HttpFindStreamTitle(const uint8_t* data, size_t size, const uint8_t** title);

int HttpStreamOpenDir(Node* node, const WChar* url);
int HttpStreamEnumDir(Node* node, const WChar* extensions, int onlyKnown, StreamDirItem* item);
