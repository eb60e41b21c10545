// The H.264 decoder over whole fuzzed streams, every piece in an exact-size buffer. The first
// byte picks the framing and the flags: Annex B in pieces of 1-4096 bytes (sizes from a
// generator seeded by the second byte), or packets of length-prefixed units behind an avcC
// record (its field size says 1-4 bytes), each packet given as [2-byte big-endian size][bytes],
// the record first. Bit 1 of the first byte decodes through the model build of the Wireless
// MMX routine set (transposed 4x4 coefficients), whose transforms wrap on non-conforming blocks
// where the portable ones clamp.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>

#include "h264/avc_decoder.h"
#include "runtime/errors.h"
#include "tests/h264/avc_arm_sets.h"

namespace {

AvcHostAllocator* FuzzAllocator() {
    static AvcHostAllocator allocator{
        [](AvcHostAllocator*, size_t size) { return malloc(size); },
        [](AvcHostAllocator*, void* block) { free(block); },
        [](AvcHostAllocator*, void* block, size_t size) { return realloc(block, size); },
    };
    return &allocator;
}

volatile uint32_t g_sink;

// The first sample of each handed-out plane is read: a plane the decoder no longer owns shows
// under the sanitizer. (A picture of an earlier geometry may still leave after a size change,
// so the active parameter set does not tell its size.)
void Take(int result, const AvcOutput& output) {
    if (result != 0)
        return;
    g_sink = uint32_t(output.Plane[0][0] + output.Plane[1][0] + output.Plane[2][0]);
}

void Call(AvcDecoder* decoder, const uint8_t* data, size_t size, uint32_t flags) {
    std::unique_ptr<uint8_t[]> exact(size ? new uint8_t[size] : nullptr);
    if (size)
        memcpy(exact.get(), data, size);
    AvcOutput output;
    Take(AvcDecode(decoder, exact.get(), int(size), nullptr, &output, nullptr, nullptr, flags), output);
}

void Drain(AvcDecoder* decoder, uint32_t flags) {
    AvcOutput output;
    for (int i = 0; i < 40; i++)
        Take(AvcDecode(decoder, nullptr, 0, nullptr, &output, nullptr, nullptr, flags | AVCDEC_FLUSH),
             output);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2)
        return 0;
    const uint8_t mode = data[0];
    static const uint32_t kFlagSets[4] = {0, AVCDEC_NO_DEBLOCK, AVCDEC_SKIP_NONREF | AVCDEC_NO_DEBLOCK_NONREF,
                                          AVCDEC_START_NOW | AVCDEC_RECOVERY_HIDES};
    const uint32_t flags = kFlagSets[(mode >> 4) & 3];
    const bool lengthPrefixed = (mode & 1) != 0;
    AvcDecoder decoder;
    if (AvcInit(&decoder, 0, FuzzAllocator(), 4) != 0)
        return 0;
    if (mode & 2)
        AvcInstallWmmxModel(&decoder);
    const uint32_t user = 0;
    if (!lengthPrefixed) {
        std::minstd_rand random(data[1]);
        std::uniform_int_distribution<size_t> piece(1, 4096);
        data += 2;
        size -= 2;
        for (size_t at = 0; at < size;) {
            const size_t n = std::min(size - at, piece(random));
            std::unique_ptr<uint8_t[]> exact(new uint8_t[n]);
            memcpy(exact.get(), data + at, n);
            AvcOutput output;
            Take(AvcDecode(&decoder, exact.get(), int(n), &user, &output, nullptr, nullptr, flags), output);
            // Units already buffered, cut by calls without bytes.
            for (int i = 0; i < 1000 && decoder.ScanPos < decoder.StreamEnd; i++) {
                const int before = decoder.ScanPos;
                Take(AvcDecode(&decoder, nullptr, 0, nullptr, &output, nullptr, nullptr, flags), output);
                if (decoder.ScanPos == before)
                    break;
            }
            at += n;
        }
    } else {
        data++;
        size--;
        // The first packet is the codec private data (an avcC record); the rest are units.
        bool first = true;
        while (size >= 2) {
            const size_t n = std::min(size - 2, size_t(data[0] << 8 | data[1]));
            if (first) {
                std::unique_ptr<uint8_t[]> exact(new uint8_t[n ? n : 1]);
                memcpy(exact.get(), data + 2, n);
                AvcParseCodecPrivate(&decoder, exact.get(), int(n), -1);
                first = false;
            } else {
                Call(&decoder, data + 2, n, flags);
            }
            data += 2 + n;
            size -= 2 + n;
        }
    }
    Drain(&decoder, flags);
    AvcDone(&decoder);
    return 0;
}
