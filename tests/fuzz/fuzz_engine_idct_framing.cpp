// The byte-stream framing of the IDCT-driven codec base, fed fuzzed packet splits through the
// test decoder (frames end at the start code 00 00 01): every frame handed to the decoder is
// made of bytes that were fed, each byte at most once, and the assembly stays within its limit.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "engine/flow.h"
#include "engine/idct_codec.h"
#include "runtime/errors.h"
#include "tests/engine/idct_test_classes.h"
#include "tests/fuzz/platform_fuzz_context.h"

namespace {

void Check(bool ok) {
    if (!ok)
        abort();
}

Context* IdctFuzzContext() {
    static Context* ctx = [] {
        Context* c = FuzzContext();
        ClassRegisterTable(ContextNode(c), FlowClassTable);
        IdctTestRegister(ContextNode(c));
        return c;
    }();
    return ctx;
}

// Offers a packet again while the codec answers ERR_BUFFERFULL, as a sender does.
void Offer(Node* decoder, const Packet* packet, const FlowState& state) {
    int result = ERR_BUFFERFULL;
    for (int offers = 0; result == ERR_BUFFERFULL && offers < 1000; ++offers)
        result = IdctCodecProcess(decoder, packet, &state);
    Check(result != ERR_BUFFERFULL);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    IdctFuzzContext();
    if (size < 1)
        return 0;
    // The first byte: frame duration, whether pictures wait for sending, and a drop level
    // pattern for the packets.
    const uint8_t options = data[0];
    IdctTestDecoderLog decoderLog;
    decoderLog.FrameDuration = options & 0x7;
    decoderLog.ShowFrames = options >> 3 & 1;
    IdctTestNodeLog nodeLog;
    Node* decoder = NodeCreate(CLASS_TCCD);
    Node* idct = NodeCreate(CLASS_TIDN);
    Check(decoder && idct);
    IdctTestAttachDecoderLog(decoder, &decoderLog);
    IdctTestAttachNodeLog(idct, &nodeLog);
    const PacketFormat format = IdctTestInputFormat(PF_BYTESTREAM, 16, 16);
    NodeSet(decoder, IDCT_CODEC_INPUT | PIN_FORMAT, &format, sizeof(format));
    NodeSet(decoder, IDCT_CODEC_IDCT, &idct, sizeof(idct));
    IdctCodecSetSize(AsIdctCodec(decoder), PF_YUV420, 16, 16, 16, 16, 0x10000, 0);

    // Then packets: a length byte and that many bytes (fewer at the end of the input).
    size_t fed = 0;
    Tick now = 0;
    for (size_t at = 1; at < size;) {
        const size_t length = std::min<size_t>(data[at], size - at - 1);
        std::vector<uint8_t> bytes(data + at + 1, data + at + 1 + length);
        at += 1 + length;
        Packet packet{};
        packet.Data[0] = bytes.data();
        packet.Length = int32_t(bytes.size());
        packet.RefTime = (length & 1) ? now : TIME_UNKNOWN;
        const int32_t drop = (options >> 4 >> (fed & 3)) & 1 ? FLOW_DROP_TOKEY : FLOW_DROP_NONE;
        Offer(decoder, &packet, FlowState{drop, now, 0});
        fed += length;
        now += 100;
        const ByteBuffer& in = AsIdctCodec(decoder)->Assembly;
        Check(size_t(in.Write - in.Read) <= IDCT_CODEC_ASSEMBLY_LIMIT);
    }
    Offer(decoder, nullptr, FlowState{FLOW_DROP_NONE, now, 0});

    size_t decoded = 0;
    for (const IdctTestDecoderLog::Frame& frame : decoderLog.Frames) {
        Check(!frame.Bytes.empty());
        decoded += frame.Bytes.size();
    }
    Check(decoded <= fed);
    NodeDelete(decoder);
    NodeDelete(idct);
    return 0;
}
