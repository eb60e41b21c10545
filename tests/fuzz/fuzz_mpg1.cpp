// The MPEG-1 video decoder over a fuzzed byte stream: the first two bytes choose the picture
// size the container announces (up to 352x288) and the packet size, the rest is the stream,
// delivered in packets that each live in an exact-size heap block, found into frames by the
// decoder's own frame finder and decoded through the software IDCT node; then the end of the
// stream.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "engine/flow.h"
#include "engine/frame_services.h"
#include "engine/idct_codec.h"
#include "platform/advanced.h"
#include "runtime/errors.h"
#include "tests/fuzz/platform_fuzz_context.h"
#include "video/mpeg1.h"
#include "video/sidc.h"

namespace {

int FuzzAlloc(PlaneSet* planes, const VideoFormat* format) {
    *planes = PlaneSet{};
    for (int p = 0; p < 3; ++p)
        planes->Plane[p] = static_cast<uint8_t*>(calloc(size_t(format->Pitch) * size_t(format->Height), 1));
    return 0;
}

void FuzzFree(PlaneSet* planes) {
    for (uint8_t*& plane : planes->Plane) {
        free(plane);
        plane = nullptr;
    }
}

int FuzzConvert(const VideoFormat*, const VideoFormat*, const PlaneSet*, const PlaneSet*, const BlitFx*) {
    return 0;
}

const FrameServices FuzzFrames{FuzzAlloc, FuzzFree, FuzzConvert};

int FuzzOutput(Node*, const Packet*, const FlowState*) { return 0; }

Context* Mpeg1FuzzContext() {
    static Context* ctx = [] {
        Context* c = FuzzContext();
        ClassRegisterTable(ContextNode(c), FlowClassTable);
        ClassRegisterTable(ContextNode(c), IdctClassTable);
        ClassRegisterTable(ContextNode(c), SidcClassTable);
        ClassRegisterTable(ContextNode(c), Mpeg1ClassTable);
        ClassRegisterTable(ContextNode(c), ADVPClassTable);
        c->Frames = &FuzzFrames;
        return c;
    }();
    return ctx;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Mpeg1FuzzContext();
    if (size < 2)
        return 0;
    Node* codec = NodeCreate(CLASS_MPG1);
    Node* idct = NodeCreate(CLASS_SIDC);
    if (!codec || !idct)
        abort();
    const PinProcessFn output = FuzzOutput;
    NodeSet(idct, IDCT_OUTPUT | PIN_PROCESS, &output, sizeof(output));
    NodeSet(codec, IDCT_CODEC_IDCT, &idct, sizeof(idct));
    PacketFormat format{};
    format.Type = PACKET_VIDEO;
    format.Video.Width = 16 * (1 + data[0] % 22);
    format.Video.Height = 16 * (1 + (data[0] / 22) % 18);
    format.Video.PixelFormat.Flags = PF_FOURCC | PF_BYTESTREAM;
    format.Video.PixelFormat.FourCC = FCC("MPEG");
    NodeSet(codec, IDCT_CODEC_INPUT | PIN_FORMAT, &format, sizeof(format));
    const size_t step = 64 + size_t(data[1]) * 32;
    data += 2;
    size -= 2;
    const FlowState state{FLOW_DROP_NONE, FLOW_TIME_NONE, 0};
    for (size_t at = 0; at < size; at += step) {
        const size_t length = std::min(step, size - at);
        uint8_t* block = static_cast<uint8_t*>(malloc(length));
        memcpy(block, data + at, length);
        Packet packet{};
        packet.Data[0] = block;
        packet.Length = int32_t(length);
        packet.RefTime = TIME_UNKNOWN;
        for (int offers = 0; offers < 4; ++offers)
            if (IdctCodecProcess(codec, &packet, &state) != ERR_BUFFERFULL)
                break;
        free(block);
    }
    IdctCodecProcess(codec, nullptr, &state);
    NodeDelete(codec);
    NodeDelete(idct);
    return 0;
}
