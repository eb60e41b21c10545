// Arbitrary bytes through the header readers of Ogg streams and of packed Vorbis (the first
// byte picks one): OGM and Speex headers, comment blocks with and without the framing bit,
// and the two layouts of packed Vorbis headers. Nothing is read outside the input.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "sources/ogg_reader.h"
#include "sources/vorbis_codec.h"

namespace {

void CountComment(void* user, const char* text, size_t length) {
    auto* total = static_cast<size_t*>(user);
    // Touch every byte so that ASan sees a read past the input.
    for (size_t i = 0; i < length; ++i)
        *total += uint8_t(text[i]);
}

int TouchHeader(void* user, int, const uint8_t* data, int32_t length) {
    if (length < 0)
        abort();
    CountComment(user, reinterpret_cast<const char*>(data), size_t(length));
    // Refusals are driven by the bytes, so both answers are taken.
    return length > 0 && (data[0] & 1) ? 0 : -1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > (1 << 20))
        return 0;
    // A copy of exactly the bytes given, so that any read past them is seen.
    std::vector<uint8_t> body(data + 1, data + size);
    const auto length = int32_t(body.size());
    size_t total = 0;
    ReaderStream stream{};
    OggTiming timing{};
    switch (data[0] % 4) {
    case 0:
        OggParseOgmHeader(body.data(), length, &stream, &timing);
        break;
    case 1:
        OggParseSpeexHeader(body.data(), length, &stream, &timing);
        break;
    case 2:
        OggParseComments(body.data(), body.size(), data[0] >> 2 & 7, data[0] & 0x80, CountComment, &total);
        break;
    default:
        if (length > 0)
            VorbisUnpackHeaders(body.data(), length, TouchHeader, &total);
        break;
    }
    PacketFormatClear(&stream.Format);
    return 0;
}
