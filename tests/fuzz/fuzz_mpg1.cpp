// The MPEG-1 video decoder over a fuzzed byte stream: the first two bytes choose the picture
// size the container announces (up to 352x288) and the packet size, the rest is the stream,
// delivered in packets that each live in an exact-size heap block, found into frames by the
// decoder's own frame finder and decoded through the software IDCT node; then the end of the
// stream.
#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "tests/fuzz/idct_fuzz_support.h"
#include "video/mpeg1.h"
#include "video/idct/sidc.h"

namespace {

Context* Mpeg1FuzzContext() {
    static Context* ctx = idct_fuzz::MakeContext(
        {FlowClassTable, IdctClassTable, SidcClassTable, Mpeg1ClassTable, ADVPClassTable}, &idct_fuzz::PlainFrames,
        false);
    return ctx;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Mpeg1FuzzContext();
    if (size < 2)
        return 0;
    Node* codec = NodeCreate(CLASS_MPG1);
    if (!codec)
        abort();
    Node* idct = idct_fuzz::CreateIdct(CLASS_SIDC);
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
        idct_fuzz::OfferExact(codec, data + at, length, TIME_UNKNOWN, state, 4);
    }
    IdctCodecProcess(codec, nullptr, &state);
    NodeDelete(codec);
    NodeDelete(idct);
    return 0;
}
