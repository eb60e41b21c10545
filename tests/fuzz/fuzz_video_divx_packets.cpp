// The MPEG-4 part 2 decoder (DIVX on the software IDCT node, then on the 2700G's decoder node
// over the chip model, then on the Imageon's AHII node over its library's model) fed fuzzed
// packets that the macroblock layer reads: a VOL and VOPs of at most CIF size, each packet in
// a heap block of exactly its size. Headers, picture loops and the bounded refill never read
// past a packet; the chips' command words and coefficient groups never reach memory outside
// their frames and group buffers, and a chip lost or out of frames (scripted by the input's
// last byte) ends in an error or a recovery.
// Input: packets as a 2-byte little-endian length (at most kMaxPacket) and that many bytes.
#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "host/device/models/pvr_model.h"
#include "tests/fuzz/idct_fuzz_chip.h"
#include "tests/fuzz/idct_fuzz_support.h"
#include "video/mpeg4/mpeg4_headers.h"
#include "video/mpeg4/mpeg4_base.h"
#include "video/idct/sidc.h"

namespace {

constexpr size_t kMaxPacket = 65535;
constexpr int kWidth = 352;
constexpr int kHeight = 288;

Context* DivxFuzzContext() {
    static Context* ctx = idct_fuzz::MakeContext({FlowClassTable, IdctClassTable, SidcClassTable, ADVPClassTable,
                                                  Mpeg4BaseClassTable, DivxClassTable},
                                                 &idct_fuzz::PlainFrames, false);
    static const bool chip = [] {
        idct_fuzz::UseChip(ctx);
        return true;
    }();
    (void)chip;
    return ctx;
}

void Offer(Node* decoder, const uint8_t* data, size_t length, Tick now) {
    const FlowState state{FLOW_DROP_NONE, now, 0};
    idct_fuzz::OfferExact(decoder, data, length, now, state, 100);
}

// Runs the packets through a DIVX decoder on the IDCT node.
void Decode(Node* idct, const uint8_t* data, size_t size) {
    Node* decoder = NodeCreate(CLASS_DIVX);
    if (!decoder)
        abort();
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
        Offer(decoder, data + at, length, now);
        at += length;
        now += 400;
    }
    idct_fuzz::Offer(decoder, nullptr, FlowState{FLOW_DROP_NONE, now, 0}, 100);
    NodeDelete(decoder);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Context* ctx = DivxFuzzContext();
    Node* idct = idct_fuzz::CreateIdct(CLASS_SIDC);
    Decode(idct, data, size);
    NodeDelete(idct);
    // The input's last byte scripts the chip: lost at a frame's dimensions, access or start,
    // once or twice, and allocations failing.
    const int tag = size ? data[size - 1] : 0;
    host::PvrScript script;
    script.LoseAtDimensions = tag & 0x01 ? (tag >> 1) & 3 : -1;
    script.LoseAtBeginAccess = tag & 0x08 ? (tag >> 4) & 7 : -1;
    script.LoseAtBeginFrame = tag & 0x80 ? tag & 7 : -1;
    script.LoseCount = 1 + ((tag >> 2) & 1);
    script.AllocateFailAfter = tag & 0x40 ? 2 + (tag & 3) : -1;
    host::PvrModelReset();
    host::PvrModelScript(script);
    Node* chip = idct_fuzz::CreateChipOutput(ctx);
    Decode(AsOverlay(chip)->Idct, data, size);
    NodeDelete(chip);
    Node* imageon = idct_fuzz::CreateChipOutput(ctx, CLASS_AHI_, tag & 0x20 ? 1 + (tag & 3) : -1);
    Decode(AsOverlay(imageon)->Idct, data, size);
    NodeDelete(imageon);
    return 0;
}
