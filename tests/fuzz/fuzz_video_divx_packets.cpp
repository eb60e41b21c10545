// The MPEG-4 part 2 decoder (DIVX on the software IDCT node) fed fuzzed packets that the
// macroblock layer reads: a VOL and VOPs of at most CIF size, each packet in a heap block of
// exactly its size. Headers, picture loops and the bounded refill never read past a packet.
// Input: packets as a 2-byte little-endian length (at most kMaxPacket) and that many bytes.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "engine/flow.h"
#include "engine/frame_services.h"
#include "engine/idct_codec.h"
#include "platform/advanced.h"
#include "runtime/errors.h"
#include "tests/fuzz/platform_fuzz_context.h"
#include "video/divx_headers.h"
#include "video/mpeg4_base.h"
#include "video/sidc.h"

namespace {

constexpr size_t kMaxPacket = 65535;
constexpr int kWidth = 352;
constexpr int kHeight = 288;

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

Context* DivxFuzzContext() {
    static Context* ctx = [] {
        Context* c = FuzzContext();
        for (const NodeMeta* table : {FlowClassTable, IdctClassTable, SidcClassTable, ADVPClassTable,
                                      Mpeg4BaseClassTable, DivxClassTable})
            ClassRegisterTable(ContextNode(c), table);
        c->Frames = &FuzzFrames;
        return c;
    }();
    return ctx;
}

void Offer(Node* decoder, const Packet* packet, Tick now) {
    const FlowState state{FLOW_DROP_NONE, now, 0};
    int result = ERR_BUFFERFULL;
    for (int offers = 0; result == ERR_BUFFERFULL && offers < 100; ++offers)
        result = IdctCodecProcess(decoder, packet, &state);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    DivxFuzzContext();
    Node* decoder = NodeCreate(CLASS_DIVX);
    Node* idct = NodeCreate(CLASS_SIDC);
    if (!decoder || !idct)
        abort();
    const PinProcessFn output = FuzzOutput;
    NodeSet(idct, IDCT_OUTPUT | PIN_PROCESS, &output, sizeof(output));
    PacketFormat format{};
    format.Type = PACKET_VIDEO;
    format.Video.Width = kWidth;
    format.Video.Height = kHeight;
    format.Video.PixelFormat.Flags = PF_FOURCC;
    format.Video.PixelFormat.FourCC = FCC("XVID");
    NodeSet(decoder, IDCT_CODEC_INPUT | PIN_FORMAT, &format, sizeof(format));
    NodeSet(decoder, IDCT_CODEC_IDCT, &idct, sizeof(idct));

    Tick now = 0;
    for (size_t at = 0; at + 2 <= size;) {
        const size_t length = std::min({size_t(data[at] | data[at + 1] << 8), size - at - 2, kMaxPacket});
        at += 2;
        // An exact-size block, so that any read past the packet is a reported overflow.
        std::unique_ptr<uint8_t[]> bytes(new uint8_t[std::max<size_t>(length, 1)]);
        memcpy(bytes.get(), data + at, length);
        at += length;
        Packet packet{};
        packet.Data[0] = bytes.get();
        packet.Length = int32_t(length);
        packet.RefTime = now;
        Offer(decoder, &packet, now);
        now += 400;
    }
    Offer(decoder, nullptr, now);
    NodeDelete(decoder);
    NodeDelete(idct);
    return 0;
}
