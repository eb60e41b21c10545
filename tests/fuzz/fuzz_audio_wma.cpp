// Arbitrary bytes through WMAD as the codec rig drives it: an 8-byte format (version, channels,
// rate, byte rate, block align, encoder options), then the rest cut into packets of exactly
// the block align, as the ASF reader delivers them. The run must end without a crash, a hang
// or an access outside the buffers.
#include <cstdint>
#include <cstdlib>

#include "audio/wma/wma_node.h"
#include "framework/error_report.h"
#include "tests/tools/codec_rig.h"

namespace {

constexpr int32_t kWmaFuzzRates[] = {8000, 11025, 16000, 22050, 32000, 44100, 48000, 48001};
constexpr size_t kWmaFuzzHeader = 8;
constexpr size_t kWmaFuzzMaxPacket = 4096;

PacketFile WmaFuzzFile(const uint8_t* data, size_t size) {
    PacketFile file;
    file.Tag = data[0] & 1 ? WMA_TAG_V2 : WMA_TAG_V1;
    file.Channels = 1 + ((data[0] >> 1) & 1);
    file.Rate = kWmaFuzzRates[(data[0] >> 2) & 7];
    file.Bits = 16;
    file.ByteRate = int32_t(data[1]) << 8 | data[2];
    file.BlockAlign = int32_t(data[3]) << 8 | data[4];
    if (file.BlockAlign > int32_t(kWmaFuzzMaxPacket))
        file.BlockAlign = int32_t(kWmaFuzzMaxPacket);
    // Options at byte 2 (version 1) or 4 (version 2), little-endian.
    file.Extra.assign(10, 0);
    const size_t at = file.Tag == WMA_TAG_V1 ? 2 : 4;
    file.Extra[at] = data[5];
    file.Extra[at + 1] = data[6];
    const size_t packet = file.BlockAlign > 0 ? size_t(file.BlockAlign) : 1;
    Tick time = data[7] & 1 ? TIME_UNKNOWN : 0;
    for (size_t p = kWmaFuzzHeader; p + packet <= size; p += packet) {
        file.Packets.push_back({time, 1, std::vector<uint8_t>(data + p, data + p + packet)});
        if (time != TIME_UNKNOWN)
            time += data[7];
    }
    return file;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < kWmaFuzzHeader)
        return 0;
    ErrorSilenceScope silence;
    RigOptions options;
    options.Class = CLASS_WMAD;
    RigRun(WmaFuzzFile(data, size), options);
    return 0;
}
