// The H.264 decoder's bit reading, NAL units, parameter sets and SEI over fuzzed input in
// exact-size buffers. The first byte picks the framing (Annex B in chunks, 1- to 4-byte length
// prefixes, parameter-set units) and the decode flags; the stream is run twice, the second
// time with a parameter set active so that SEI messages are read too, and every accepted
// picture set has its dequantisation tables built.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "h264/avc_decoder.h"
#include "runtime/errors.h"

namespace {

AvcHostAllocator* FuzzAllocator() {
    static AvcHostAllocator allocator{
        [](AvcHostAllocator*, size_t size) { return malloc(size); },
        [](AvcHostAllocator*, void* block) { free(block); },
        [](AvcHostAllocator*, void* block, size_t size) { return realloc(block, size); },
    };
    return &allocator;
}

constexpr uint32_t kFuzzFlags = AVCDEC_IN_PLACE | AVCDEC_START_NOW | AVCDEC_RECOVERY_HIDES | AVCDEC_FLUSH;

void Feed(AvcDecoder* decoder, const uint8_t* data, size_t size, int mode, uint32_t flags) {
    AvcOutput output;
    if (mode == 0) {
        // Annex B in chunks whose sizes come from the data itself.
        size_t pos = 0;
        while (pos < size) {
            size_t chunk = 1 + (data[pos] % 97);
            if (chunk > size - pos)
                chunk = size - pos;
            std::unique_ptr<uint8_t[]> exact(new uint8_t[chunk]);
            memcpy(exact.get(), data + pos, chunk);
            AvcDecode(decoder, exact.get(), int(chunk), nullptr, &output, nullptr, nullptr, flags & ~AVCDEC_FLUSH);
            pos += chunk;
        }
        for (int i = 0; i < 4; i++)
            AvcDecode(decoder, nullptr, 0, nullptr, &output, nullptr, nullptr, flags | AVCDEC_FLUSH);
        return;
    }
    std::unique_ptr<uint8_t[]> exact(new uint8_t[size ? size : 1]);
    memcpy(exact.get(), data, size);
    uint32_t extra = mode == 5 ? AVCDEC_NAL_UNITS : 0;
    AvcDecode(decoder, exact.get(), int(size), nullptr, &output, nullptr, nullptr, flags | extra);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1)
        return 0;
    int mode = data[0] % 6; // 0 Annex B, 1..4 length prefixes, 5 parameter-set units
    uint32_t flags = (data[0] & 0x80) ? kFuzzFlags : kFuzzFlags & ~AVCDEC_IN_PLACE;
    data++;
    size--;
    AvcDecoder decoder;
    if (AvcInit(&decoder, 0, FuzzAllocator(), 4) != 0)
        abort();
    decoder.NalLengthSize = mode >= 1 && mode <= 4 ? mode : 0;
    Feed(&decoder, data, size, mode, flags);
    for (AvcSps* sps = decoder.SpsList; sps && !decoder.ActiveSps; sps = sps->Next)
        if (sps->Valid)
            decoder.ActiveSps = sps;
    if (decoder.ActiveSps)
        Feed(&decoder, data, size, mode, flags);
    for (AvcPps* pps = decoder.PpsList; pps; pps = pps->Next) {
        AvcSps* sps = AvcFindSps(&decoder, pps->SpsId);
        if (!pps->Valid || !sps || !sps->Valid)
            continue;
        AvcDequantBlock* block = nullptr;
        if (AvcPrepareDequant(&decoder, pps, sps, &block) == 0)
            AvcReleaseDequant(&decoder, block);
    }
    AvcDone(&decoder);
    return 0;
}
