// What the picture decoders' fuzz targets share: a context with the codec base and both
// decoders, and a run of one decoder over the fuzzed file as one packet in a heap block of
// exactly its size, twice (the second time with the output format in place), then a
// re-delivery and a flush. The output reads every byte of each frame its format describes.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>

#include "engine/codec.h"
#include "tests/fuzz/platform_fuzz_context.h"
#include "video/image/png.h"
#include "video/image/tiff.h"

namespace image_fuzz {

inline Context* ImageFuzzContext() {
    static Context* ctx = [] {
        Context* c = FuzzContext();
        for (const NodeMeta* table : {FlowClassTable, CodecClassTable, PngClassTable, TiffClassTable})
            ClassRegisterTable(ContextNode(c), table);
        c->ErrorSilence = 1;
        return c;
    }();
    return ctx;
}

inline Node* gCodec = nullptr;
inline volatile uint8_t gSink = 0;

// Reads the whole frame: a frame shorter than its format would be a reported overflow.
inline int ImageFuzzOutput(Node*, const Packet* packet, const FlowState*) {
    if (!packet || !packet->Data[0])
        return 0;
    const VideoFormat& format = AsCodec(gCodec)->OutFormat.Video;
    const size_t bytes = size_t(format.Pitch) * size_t(format.Height);
    uint8_t sum = 0;
    for (size_t i = 0; i < bytes; ++i)
        sum = uint8_t(sum + packet->Data[0][i]);
    gSink = sum;
    return 0;
}

inline void ImageFuzzRun(FourCC codecClass, const uint8_t* data, size_t size) {
    ImageFuzzContext();
    gCodec = NodeCreate(codecClass);
    if (!gCodec)
        abort();
    const PinProcessFn output = ImageFuzzOutput;
    NodeSet(gCodec, CODEC_OUTPUT | PIN_PROCESS, &output, sizeof(output));
    PacketFormat format{};
    format.Type = PACKET_VIDEO;
    format.Video.PixelFormat.Flags = PF_FOURCC | PF_COVER;
    format.Video.PixelFormat.FourCC = codecClass;
    NodeSet(gCodec, CODEC_INPUT | PIN_FORMAT, &format, sizeof(format));
    std::unique_ptr<uint8_t[]> bytes(new uint8_t[size ? size : 1]);
    if (size)
        memcpy(bytes.get(), data, size);
    Packet packet{};
    packet.Data[0] = bytes.get();
    packet.Length = int32_t(size);
    const FlowState state{FLOW_DROP_NONE, FLOW_TIME_NONE, 0};
    for (int i = 0; i < 2; ++i)
        CodecProcessInput(gCodec, &packet, &state);
    NodeSet(gCodec, CODEC_RESEND, nullptr, 0);
    NodeSet(gCodec, CODEC_FLUSH, nullptr, 0);
    NodeDelete(gCodec);
    gCodec = nullptr;
}

}  // namespace image_fuzz
