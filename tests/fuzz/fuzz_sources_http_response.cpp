// Arbitrary server answers through the HTTP stream: the status line and headers, ICY
// metadata split out of the audio, chunked bodies, drops and the reconnects they cause, and
// seeks. Byte 0: bit 0 a title callback, bits 1-3 the read size, bits 4-7 a seek target; byte
// 1: the byte at which the connection drops once (x 64, 0 never); the rest is what the server
// sends. Reads never deliver more than asked, titles arrive terminated, the reading ends.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "runtime/str.h"
#include "tests/fuzz/http_fuzz_transport.h"

namespace {

constexpr size_t kFuzzTitleChars = 520;
constexpr size_t kFuzzReadSizes[] = {1, 7, 100, 1000, 4096, 8191, 20000, 65536};

void FuzzTitle(void*, FourCC, int, const WChar* text) {
    if (!text || StrLen(text) >= kFuzzTitleChars)
        abort();
}

void FuzzReadAll(Node* stream, size_t chunk, size_t bound) {
    std::vector<uint8_t> buffer(chunk);
    for (size_t calls = 0; calls < bound; ++calls) {
        size_t got = chunk + 1;
        const int result = StreamRead(stream, buffer.data(), chunk, &got);
        if (got > chunk)
            abort();
        if (result != 0 && result != ERR_READ && result != ERR_NEEDMOREDATA)
            return;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    HttpFuzzContext();
    HttpFuzzServe(data + 2, size - 2, size_t(data[1]) * 64);
    Node* stream = NodeCreate(CLASS_HTTP);
    if (!stream)
        return 0;
    if (data[0] & 1) {
        const MetadataRecord record{FuzzTitle, nullptr, 0};
        NodeSet(stream, STREAM_META, &record, sizeof(record));
    }
    const size_t chunk = kFuzzReadSizes[(data[0] >> 1) & 7];
    // Every read or reconnect takes input or ends, so a few rounds per byte bound the run.
    const size_t bound = size + 16;
    if (StreamOpen(stream, u"http://fuzz.example/a.mp3", STREAM_READ | STREAM_SILENT) == 0) {
        FuzzReadAll(stream, chunk, bound / 2);
        if (data[0] >> 4) {
            StreamSeek(stream, FilePos(data[0] >> 4) * 1000, 0);
            FuzzReadAll(stream, chunk, bound / 2);
        }
    }
    NodeDelete(stream);
    return 0;
}
