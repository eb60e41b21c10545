// Arbitrary bytes through the multipart motion-JPEG reader, as readerdump runs it (the first
// byte asks for a seek), and its packets, each in an exact-size heap block, through the
// motion-JPEG decoder as the byte stream they are: the picture finder walks boundary text and
// pictures cut anywhere.
#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "tests/fuzz/idct_fuzz_support.h"
#include "tests/fuzz/reader_fuzz.h"
#include "video/mjpeg.h"
#include "video/idct/sidc.h"

namespace {

void WebMjpegFuzzContext() {
    static const bool ready = [] {
        Context* ctx = DumpContext();
        for (const NodeMeta* table : {FlowClassTable, IdctClassTable, SidcClassTable, MjpegClassTable,
                                      WebMjpegClassTable})
            if (!ClassFind(ctx, FourCC(table[0].Data)))
                ClassRegisterTable(ContextNode(ctx), table);
        if (!ctx->Advanced)
            ClassRegisterTable(ContextNode(ctx), ADVPClassTable);
        ctx->Frames = &idct_fuzz::PlainFrames;
        return true;
    }();
    (void)ready;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1)
        return 0;
    WebMjpegFuzzContext();
    DumpOptions options = FuzzReaderOptions(CLASS_WJPG);
    options.KeepData = true;
    options.SeekMs = data[0] & 1 ? int64_t(data[0] & 2) * 10 : -1;
    const DumpResult dump = FuzzRunReader(data, size, options);
    FuzzCheckDeliveredOnce(dump, options, size);
    if (dump.Formats.size() != 1 || dump.Data.size() != 1)
        return 0;
    Node* codec = NodeCreate(CLASS_MJPG);
    if (!codec)
        abort();
    Node* idct = idct_fuzz::CreateIdct(CLASS_SIDC);
    NodeSet(codec, IDCT_CODEC_IDCT, &idct, sizeof(idct));
    PacketFormat format = dump.Formats[0];
    format.Extra = nullptr;
    format.ExtraLength = 0;
    NodeSet(codec, IDCT_CODEC_INPUT | PIN_FORMAT, &format, sizeof(format));
    const std::string& bytes = dump.Data[0];
    const FlowState state{FLOW_DROP_NONE, FLOW_TIME_NONE, 0};
    size_t at = 0;
    for (const DumpPacket& packet : dump.Packets) {
        const size_t length = std::min(size_t(std::max(packet.Size, 0)), bytes.size() - at);
        idct_fuzz::OfferExact(codec, reinterpret_cast<const uint8_t*>(bytes.data()) + at, length, packet.Time,
                              state, 4);
        at += length;
    }
    IdctCodecProcess(codec, nullptr, &state);
    NodeDelete(codec);
    NodeDelete(idct);
    return 0;
}
