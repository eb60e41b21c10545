// Arbitrary bytes as a Matroska file in memory: open, read up to 10,000 frames, then three
// seeks (times and key-frame mode from the input's last 12 bytes) each followed by a few
// frames, and close. The parser may hold at most 64 MiB at once; whatever it took through the
// table, and every frame reference, is given back by the end.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "tests/sources/matroska/matroska_dump.h"

namespace {

constexpr size_t MKV_FUZZ_ALLOC_CAP = 64 << 20;
constexpr size_t MKV_FUZZ_FRAMES = 10000;
constexpr size_t MKV_FUZZ_FRAMES_AFTER_SEEK = 100;
constexpr int MKV_FUZZ_SEEKS = 3;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    MatroskaTestIo io;
    MatroskaTestIoOpenMemory(io, data, size);
    io.AllocCap = MKV_FUZZ_ALLOC_CAP;
    MatroskaParser* parser = MatroskaOpen(&io, nullptr, 0);
    if (parser) {
        MatroskaDumpFrames(parser, io, 0, MKV_FUZZ_FRAMES);
        for (int i = 0; i < MKV_FUZZ_SEEKS && size >= 4 * MKV_FUZZ_SEEKS; ++i) {
            uint32_t word = 0;
            memcpy(&word, data + size - 4 * size_t(MKV_FUZZ_SEEKS - i), sizeof(word));
            // Milliseconds up to about 24 days, the low bit picking key frames.
            MatroskaSeek(parser, int64_t(word >> 1) * 1000000, word & MATROSKA_SEEK_KEY_FRAME);
            MatroskaDumpFrames(parser, io, 0, MKV_FUZZ_FRAMES_AFTER_SEEK);
        }
        MatroskaClose(parser);
    }
    if (io.AllocHeld != 0 || io.RefsHeld != 0)
        abort();
    return 0;
}
