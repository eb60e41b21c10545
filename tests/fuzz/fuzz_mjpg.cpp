// The motion-JPEG decoder over fuzzed pictures: the first byte chooses whole packets or a byte
// stream split by the decoder's own picture finder, a raw image reader as the source (so that
// EXIF segments are walked and their texts reach a Meta callback) and the quiet input flag;
// the second the packet size. Every packet lives in an exact-size heap block and is decoded
// through the software IDCT node; then the end of the stream.
#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "engine/format_reader.h"
#include "sources/raw_reader.h"
#include "tests/fuzz/idct_fuzz_support.h"
#include "video/mjpeg.h"
#include "video/idct/sidc.h"

namespace {

Context* MjpegFuzzContext() {
    static Context* ctx = idct_fuzz::MakeContext({FlowClassTable, IdctClassTable, SidcClassTable, ReaderClassTable,
                                                  RawImageClassTable, MjpegFamilyClassTable, ADVPClassTable},
                                                 &idct_fuzz::PlainFrames, false);
    return ctx;
}

// Reads every text to its end, so that an unterminated one is an overflow.
void TouchText(void*, FourCC, int, const WChar* text) {
    size_t n = 0;
    while (text[n])
        ++n;
    if (n > 4 * MJPG_EXIF_TEXT)
        abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    MjpegFuzzContext();
    if (size < 2)
        return 0;
    const int options = data[0];
    Node* codec = NodeCreate(CLASS_MJPG);
    if (!codec)
        abort();
    Node* idct = idct_fuzz::CreateIdct(CLASS_SIDC);
    NodeSet(codec, IDCT_CODEC_IDCT, &idct, sizeof(idct));
    Node* source = nullptr;
    if (options & 2) {
        source = NodeCreate(CLASS_RJPG);
        if (!source)
            abort();
        AsReader(source)->Meta = MetadataRecord{TouchText, nullptr, 0};
        AsIdctCodec(codec)->In.Target = source;
    }
    PacketFormat format{};
    format.Type = PACKET_VIDEO;
    format.Video.PixelFormat.Flags = PF_FOURCC | (options & 1 ? PF_BYTESTREAM : 0) | (options & 4 ? MJPG_PF_QUIET : 0);
    format.Video.PixelFormat.FourCC = FCC("MJPG");
    NodeSet(codec, IDCT_CODEC_INPUT | PIN_FORMAT, &format, sizeof(format));
    const size_t step = options & 8 ? size : 64 + size_t(data[1]) * 64;
    data += 2;
    size -= 2;
    const FlowState state{FLOW_DROP_NONE, FLOW_TIME_NONE, 0};
    for (size_t at = 0; at < size; at += step) {
        const size_t length = std::min(step, size - at);
        idct_fuzz::OfferExact(codec, data + at, length, TIME_UNKNOWN, state, 4);
    }
    IdctCodecProcess(codec, nullptr, &state);
    AsIdctCodec(codec)->In.Target = nullptr;
    NodeDelete(codec);
    NodeDelete(idct);
    if (source)
        NodeDelete(source);
    return 0;
}
