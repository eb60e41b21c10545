// The H.264 decoder's codec private data over fuzzed input in an exact-size buffer: the first
// byte picks the mode (an avcC record, Annex B units, or 16-bit length runs with a later length
// size of 1 to 4); the output format is then asked for, and the same bytes are decoded as a
// packet in the framing the private data chose.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "h264/avc_decoder.h"

namespace {

AvcHostAllocator* FuzzAllocator() {
    static AvcHostAllocator allocator{
        [](AvcHostAllocator*, size_t size) { return malloc(size); },
        [](AvcHostAllocator*, void* block) { free(block); },
        [](AvcHostAllocator*, void* block, size_t size) { return realloc(block, size); },
    };
    return &allocator;
}

int Mode(uint8_t selector) {
    switch (selector & 3) {
    case 1:
        return 0;
    case 2:
        return 1 + ((selector >> 2) & 3);
    default:
        return -1;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1)
        return 0;
    const int mode = Mode(data[0]);
    data++;
    size--;
    std::unique_ptr<uint8_t[]> exact(new uint8_t[size ? size : 1]);
    memcpy(exact.get(), data, size);
    AvcDecoder decoder;
    if (AvcInit(&decoder, 0, FuzzAllocator(), 4) != 0)
        abort();
    AvcParseCodecPrivate(&decoder, exact.get(), int(size), mode);
    if (decoder.NalLengthSize < 0 || decoder.NalLengthSize > 4)
        abort();
    VideoFormat format{};
    format.Width = size > 0 ? data[0] : 0;
    format.Height = size > 1 ? data[1] : 0;
    AvcGetFrameInfo(&decoder, &format);
    if (format.Width < 0 || format.Height < 0 || (format.Width & 1) || (format.Height & 1))
        abort();
    AvcOutput output;
    const uint32_t flags = AVCDEC_IN_PLACE | AVCDEC_START_NOW;
    AvcDecode(&decoder, exact.get(), int(size), nullptr, &output, nullptr, nullptr, flags);
    for (int i = 0; i < 3; i++)
        AvcDecode(&decoder, nullptr, 0, nullptr, &output, nullptr, nullptr, flags | AVCDEC_FLUSH);
    AvcDone(&decoder);
    return 0;
}
