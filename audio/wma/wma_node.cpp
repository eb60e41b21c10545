// WMAD: the encoder options from the extra data, the decoder's set-up from the input format,
// and the loop that steers the decoder by its state word: one packet in at most per call, one
// decode step's samples out.
#include "audio/wma/wma_node.h"

#include "audio/dmo/dmo_codec.h"
#include "framework/class_registry.h"
#include "runtime/byte_order.h"
#include "runtime/errors.h"
#include "runtime/muldiv.h"
#include "sources/asf_reader.h"

namespace {

constexpr int kWmaPcmBits = 16;
constexpr size_t kWmaPcmBlock = 4096;
constexpr int kWmaTickShift = 14;             // ticks per second = 2^14
constexpr int kWmaMaxField = 0xFFFF;

// Where each tag keeps its options (and, for the newer tags, the channel mask) in the extra
// data.
struct WmaExtraLayout {
    uint16_t Tag;
    int MinBytes;
    int OptionsAt;
    int MaskAt;    // -1: the mask comes from the audio format
};

constexpr WmaExtraLayout kWmaExtraLayouts[] = {
    {WMA_TAG_V1, 4, 2, -1},
    {WMA_TAG_V2, 10, 4, -1},
    {WMA_TAG_PRO, 18, 14, 2},
    {WMA_TAG_LOSSLESS, 18, 14, 2},
};

WmaNode* AsWma(CodecNode* codec) { return reinterpret_cast<WmaNode*>(codec); }

int WmaCreate(Node* node) {
    WmaNode* n = AsWma(AsCodec(node));
    n->Decoder = WmaDecoderNew();
    if (!n->Decoder)
        return ERR_OUTOFMEMORY;
    n->State = WMA_STATE_FAILED;
    return 0;
}

void WmaDelete(Node* node) {
    WmaNode* n = AsWma(AsCodec(node));
    WmaDecoderFree(n->Decoder);
    n->Decoder = nullptr;
}

// Options and channel mask from the extra data; ERR_NOTSUPPORTED for another tag or too few
// bytes.
int WmaReadExtra(const PacketFormat* in, WmaInputFormat* f) {
    const auto* extra = static_cast<const uint8_t*>(in->Extra);
    const int64_t length = in->ExtraLength < 0 ? -int64_t(in->ExtraLength) : in->ExtraLength;
    for (const WmaExtraLayout& layout : kWmaExtraLayouts) {
        if (layout.Tag != f->FormatTag)
            continue;
        if (!extra || length < layout.MinBytes)
            return ERR_NOTSUPPORTED;
        f->EncodeOptions = LoadLe16(extra + layout.OptionsAt);
        if (layout.MaskAt >= 0)
            f->ChannelMask = LoadLe32(extra + layout.MaskAt);
        return 0;
    }
    return ERR_NOTSUPPORTED;
}

bool WmaFits16(int32_t v) { return v >= 0 && v <= kWmaMaxField; }

int WmaUpdateInput(CodecNode* codec) {
    WmaNode* n = AsWma(codec);
    ArrayFree(&n->Pcm);
    const PacketFormat* in = &codec->InFormat;
    if (in->Type != PACKET_AUDIO)
        return 0;
    const AudioFormat& a = in->Audio;
    // Values the 16-bit fields cannot hold would alias other values.
    if (!WmaFits16(a.FormatTag) || !WmaFits16(a.Channels) || !WmaFits16(a.BlockAlign) || !WmaFits16(a.Bits) ||
        a.SampleRate < 0 || in->ByteRate < 0)
        return ERR_NOTSUPPORTED;
    WmaInputFormat f{};
    f.FormatTag = uint16_t(a.FormatTag);
    f.Channels = uint16_t(a.Channels);
    f.SampleRate = uint32_t(a.SampleRate);
    f.AvgBytesPerSec = uint32_t(in->ByteRate);
    f.BlockAlign = uint16_t(a.BlockAlign);
    f.BitsPerSample = uint16_t(a.Bits);
    f.ChannelMask = a.ChannelMask;
    if (const int r = WmaReadExtra(in, &f))
        return r;
    const WmaPcmFormat out{f.SampleRate, f.Channels, f.ChannelMask, kWmaPcmBits, kWmaPcmBits / 8, 0};
    n->FrameBytes = f.Channels * 2;
    PacketFormatSetPcm(&codec->OutFormat, in, kWmaPcmBits);
    if (WmaDecoderInit(n->Decoder, &f, &out, &n->State) != WMA_S_OK)
        return ERR_NOTSUPPORTED;
    return 0;
}

void WmaFlush(CodecNode* codec) {
    WmaNode* n = AsWma(codec);
    WmaDecoderReset(n->Decoder);
    n->State = WMA_STATE_INPUT;
}

// v x num / den to the nearest, halves up, for the non-negative times the node sees; the
// 128-bit product saturates where a file's time would overflow.
int64_t WmaScaleRounded(int64_t v, int64_t num, int64_t den) {
    const int64_t twice = MulDiv128(v, 2 * num, den);
    return (twice >> 1) + (twice & 1);
}

// Ticks (2^14 per second) to 100 ns units and back.
int64_t WmaTicksToUnits(Tick t) { return WmaScaleRounded(t, WMA_TIME_UNITS_PER_SECOND, int64_t(1) << kWmaTickShift); }
Tick WmaUnitsToTicks(int64_t units) { return WmaScaleRounded(units, int64_t(1) << kWmaTickShift, WMA_TIME_UNITS_PER_SECOND); }

// Fetches the samples of the decode step: 0 with the output filled, ERR_OUTOFMEMORY with the
// state kept, or 1 when the decoder failed (its state word is then 0).
int WmaFetch(WmaNode* n) {
    const size_t need = size_t(n->Samples) * size_t(n->FrameBytes);
    if (n->Pcm.Capacity < need && !ArrayReserve(&n->Pcm, need, kWmaPcmBlock))
        return ERR_OUTOFMEMORY;
    int count = 0;
    int32_t bytes = 0;
    int64_t time = 0;
    if (WmaDecoderGetPcm(n->Decoder, n->Samples, &count, n->Pcm.Begin, int32_t(need), &bytes, &time, &n->State) < 0) {
        n->State = WMA_STATE_FAILED;
        return 1;
    }
    Packet* out = &n->Codec.Output;
    out->Data[0] = n->Pcm.Begin;
    out->Length = bytes;
    out->RefTime = WmaUnitsToTicks(time);
    out->Key = 1;
    return 0;
}

int WmaProcess(CodecNode* codec, const Packet* packet, const FlowState*) {
    WmaNode* n = AsWma(codec);
    if (n->State == WMA_STATE_FAILED) {
        WmaDecoderReset(n->Decoder);
        n->State = WMA_STATE_INPUT;
    }
    bool consumed = false;
    for (;;) {
        switch (n->State) {
        case WMA_STATE_INPUT: {
            if (!packet || consumed)
                return ERR_NEEDMOREDATA;
            const bool timed = packet->RefTime >= 0;
            WmaDecoderInput(n->Decoder, packet->Data[0], packet->Data[0] ? packet->Length : 0, timed,
                            timed ? WmaTicksToUnits(packet->RefTime) : 0, &n->State);
            consumed = true;
            break;
        }
        case WMA_STATE_DECODE:
            WmaDecoderDecode(n->Decoder, &n->Samples, &n->State);
            break;
        case WMA_STATE_PCM: {
            const int r = WmaFetch(n);
            if (r <= 0) {
                if (r < 0)
                    return r;
                return packet && !consumed ? ERR_BUFFERFULL : 0;
            }
            break;
        }
        default:
            return ERR_INVALIDDATA;
        }
    }
}

}  // namespace

const NodeMeta WmaClassTable[] = {
    NM_CLASS(CLASS_WMAD),
    NM_SIZE(sizeof(WmaNode)),
    NM_STRING(CLASS_STRING_CONTENTTYPES, u"acodec/0x0160,acodec/0x0161,acodec/0x0162,acodec/0x0163,acodec/0x000A"),
    NM_CREATE(WmaCreate),
    NM_DELETE(WmaDelete),
    NM_DEFAULT_FN(CodecNode, UpdateInput, WmaUpdateInput),
    NM_DEFAULT_FN(CodecNode, Flush, WmaFlush),
    NM_DEFAULT_FN(CodecNode, Process, WmaProcess),
    NM_END_NEXT(CLASS_CODC),

    NM_CLASS(CLASS_WMAF),
    NM_STRING(CLASS_STRING_EXTENSIONS, u"wma:A"),
    NM_END(CLASS_RASF),
};
