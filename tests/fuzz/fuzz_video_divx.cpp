// The MPEG-4 ASP decoder (DIVX on the software IDCT) fed fuzzed streams: the first chunk as the
// format's extra data or as the first packet, then packets, each in a heap block of exactly
// its size, or the whole input as a byte stream split by the decoder's own frame scan. The
// headers, the buffer rotation and the held-back pictures must never read outside a packet,
// and pictures stay at most 352 x 288 in size.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "engine/flow.h"
#include "engine/idct_codec.h"
#include "runtime/errors.h"
#include "tests/fuzz/platform_fuzz_context.h"
#include "video/mpeg4/mpeg4_headers.h"
#include "video/mpeg4/mpeg4_base.h"
#include "video/idct/sidc.h"

namespace {

constexpr int MAX_WIDTH = 352;
constexpr int MAX_HEIGHT = 288;

void Check(bool ok) {
    if (!ok)
        abort();
}

int FuzzOutput(Node*, const Packet*, const FlowState*) { return 0; }

Context* DivxFuzzContext() {
    static Context* ctx = [] {
        Context* c = FuzzContext();
        ClassRegisterTable(ContextNode(c), FlowClassTable);
        ClassRegisterTable(ContextNode(c), IdctClassTable);
        ClassRegisterTable(ContextNode(c), SidcClassTable);
        ClassRegisterTable(ContextNode(c), Mpeg4BaseClassTable);
        ClassRegisterTable(ContextNode(c), DivxClassTable);
        return c;
    }();
    return ctx;
}

// A chunk: two length bytes and that many bytes (fewer at the end of the input).
struct Chunks {
    const uint8_t* Data;
    size_t Size;
    size_t At;
    bool Next(std::unique_ptr<uint8_t[]>* block, size_t* length) {
        if (At + 2 > Size)
            return false;
        *length = std::min<size_t>(size_t(Data[At]) << 8 | Data[At + 1], Size - At - 2);
        block->reset(new uint8_t[std::max<size_t>(*length, 1)]);
        memcpy(block->get(), Data + At + 2, *length);
        At += 2 + *length;
        return true;
    }
};

// The size the stream asks for stays small; a larger one ends the run.
bool SmallEnough(Node* decoder) {
    const IdctCodecNode* c = AsIdctCodec(decoder);
    return c->BufWidth <= MAX_WIDTH && c->BufHeight <= MAX_HEIGHT;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    DivxFuzzContext();
    if (size < 1)
        return 0;
    // The first byte: byte stream or packets, extra data, buffers, drop levels.
    const uint8_t options = data[0];
    const bool byteStream = options & 1;
    const bool extraFirst = options & 2;
    Node* decoder = NodeCreate(CLASS_DIVX);
    Node* idct = NodeCreate(CLASS_SIDC);
    Check(decoder && idct);
    SidcNode* s = AsSidc(idct);
    s->OutputProcess = FuzzOutput;

    Chunks chunks{data, size, 1};
    std::unique_ptr<uint8_t[]> extra;
    size_t extraLength = 0;
    PacketFormat format{};
    format.Type = PACKET_VIDEO;
    format.Video.PixelFormat.Flags = PF_FOURCC | (byteStream ? PF_BYTESTREAM : 0);
    format.Video.PixelFormat.FourCC = FCC("XVID");
    if (extraFirst && chunks.Next(&extra, &extraLength)) {
        format.Extra = extra.get();
        format.ExtraLength = -int32_t(extraLength);
    }
    NodeSet(decoder, IDCT_CODEC_INPUT | PIN_FORMAT, &format, sizeof(format));
    NodeSet(decoder, IDCT_CODEC_IDCT, &idct, sizeof(idct));
    if (options & 4)
        IdctCodecSetBufCount(AsIdctCodec(decoder), 3);

    Tick now = 0;
    std::unique_ptr<uint8_t[]> block;
    size_t length = 0;
    for (int packets = 0; SmallEnough(decoder) && chunks.Next(&block, &length); ++packets) {
        Packet packet{};
        packet.Data[0] = block.get();
        packet.Length = int32_t(length);
        packet.RefTime = now;
        const int32_t drop = (options >> 4 >> (packets & 3)) & 1 ? FLOW_DROP_LATE : FLOW_DROP_NONE;
        const FlowState state{packets == 7 ? FLOW_DROP_TOKEY : drop, now, 0};
        for (int offers = 0; offers < 4; ++offers)
            if (IdctCodecProcess(decoder, &packet, &state) != ERR_BUFFERFULL)
                break;
        now += 640;
        const Mpeg4Node* m = AsMpeg4(decoder);
        Check(m->MbColumns <= MPEG4_MB_STRIDE - 1 && m->MbRows <= MPEG4_MAX_MB_ROWS);
        Check(m->HeldLength <= m->HeldCapacity);
    }
    IdctCodecProcess(decoder, nullptr, nullptr);
    NodeDelete(decoder);
    NodeDelete(idct);
    return 0;
}
