// Arbitrary bytes through NAAC as the codec rig drives it. The first byte picks the mode:
// even, a configured stream (an AudioSpecificConfig of up to 63 bytes, then framed packets
// each led by a 2-byte length); odd, a byte stream cut into chunks at random points. The run
// must end without a crash, a hang or a read past the data.
#include <cstdint>
#include <cstdlib>

#include "audio/aac/aac_node.h"
#include "framework/error_report.h"
#include "tests/tools/codec_rig.h"

namespace {

constexpr uint32_t kAacFuzzRates[] = {0, 8000, 22050, 44100, 48000, 96000, 7350, 1};

PacketFile AacFuzzFramed(const uint8_t* data, size_t size)
{
    PacketFile file;
    file.Tag = 0xAAC0;
    file.Flags = AUDIO_WHOLE_FRAMES;
    if (size < 2)
        return file;
    file.Rate = int32_t(kAacFuzzRates[data[1] & 7]);
    file.Channels = (data[1] >> 3) & 7;
    const size_t extra = std::min<size_t>(data[1] >> 6 ? (data[1] & 63) : 2, size - 2);
    file.Extra.assign(data + 2, data + 2 + extra);
    size_t at = 2 + extra;
    while (at + 2 <= size) {
        const size_t length = std::min<size_t>(size_t(data[at]) << 8 | data[at + 1], size - at - 2);
        at += 2;
        file.Packets.push_back({Tick(at), 1, std::vector<uint8_t>(data + at, data + at + length)});
        at += length;
    }
    return file;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    ErrorSilenceScope silence;
    RigOptions options;
    options.Class = CLASS_NAAC;
    PacketFile file;
    if (data[0] & 1) {
        file.Tag = 0xAAC0;
        file.Packets.push_back({0, 1, std::vector<uint8_t>(data + 1, data + size)});
        options.ByteStream = true;
        options.Seed = data[0];
        options.ChunkMax = 64 << (data[0] >> 5);
    } else {
        file = AacFuzzFramed(data, size);
    }
    RigRun(file, options);
    return 0;
}
