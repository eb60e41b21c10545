// NAAC: input buffering and framing, the stream configuration, time stamps and the output
// format with its hold-off.
#include "audio/aac/aac_node.h"

#include <algorithm>

#include "framework/class_registry.h"
#include "framework/context.h"
#include "framework/error_report.h"
#include "platform/cpu_flags.h"
#include "runtime/cpu.h"
#include "runtime/errors.h"
#include "sources/raw_reader.h"

namespace {

constexpr int NAAC_PRIORITY = 1001;   // priority 1
constexpr size_t NAAC_INPUT_BLOCK = 2048;
constexpr int NAAC_PCM_PRECISION = 28;
constexpr int NAAC_DEFAULT_RATE = 44100;
constexpr int NAAC_DEFAULT_CHANNELS = 2;
constexpr int NAAC_ADIF_MAGIC_BYTES = 4;
constexpr int NAAC_ADIF_RATE_AT = 4;
constexpr int NAAC_ADIF_COPYRIGHT_BYTES = 9;
constexpr size_t NAAC_ADTS_CANDIDATE_TAIL = 16;
constexpr size_t NAAC_ADTS_MIN_FRAME = 7;
constexpr size_t NAAC_CHAIN_NEAR_END = 256;
constexpr int NAAC_CHAIN_FRAMES_NEAR_END = 2;
constexpr int NAAC_CHAIN_FRAMES = 32;
constexpr int NAAC_ADTS_SAMPLES = 1024;
// The rates of the ADTS sampling indexes, for the byte rate only: 7350 Hz counts here.
constexpr int64_t kNaacScanRates[AAC_RATE_INDEXES] = {96000, 88200, 64000, 48000, 44100, 32000,
                                                      24000, 22050, 16000, 12000, 11025, 8000,
                                                      7350,  0,     0,     0};

AacNode* AsAac(CodecNode* codec) { return reinterpret_cast<AacNode*>(codec); }

size_t NaacBuffered(const AacNode* n) { return size_t(n->Input.Write - n->Input.Read); }

// The PCM format the decoder delivers.
void NaacWriteFormat(const AacDecoder* dec, PacketFormat* out)
{
    PacketFormatClear(out);
    out->Type = PACKET_AUDIO;
    out->Audio.FormatTag = WAVE_FORMAT_PCM;
    out->Audio.Bits = NAAC_PCM_PRECISION;
    out->Audio.SampleRate = dec->SampleRate;
    out->Audio.Channels = dec->OutChannels;
    PacketFormatNormalize(out);
    out->Audio.Flags |= AUDIO_PLANAR;
}

// The stream's byte rate from an ADIF header: bit_rate / 8, 9 bytes on with a copyright id.
void NaacAdifRate(AacNode* n, const uint8_t* p, size_t buffered)
{
    const size_t at = (p[NAAC_ADIF_RATE_AT] & 0x80) ? NAAC_ADIF_COPYRIGHT_BYTES : 0;
    if (NAAC_ADIF_RATE_AT + at + 3 > buffered)
        return;
    const uint8_t* q = p + NAAC_ADIF_RATE_AT + at;
    // bit_rate: the low 4 bits of the first byte, 16 more and the top 3 of the fourth.
    const uint32_t rate = ((q[0] & 0x0Fu) << 19) | (uint32_t(q[1]) << 11) | (uint32_t(q[2]) << 3) |
                          (uint32_t(q[3]) >> 5);
    n->Codec.InFormat.ByteRate = int32_t(rate / 8);
}

bool NaacAdtsSync(const uint8_t* p)
{
    return p[0] == 0xFF && (p[1] & 0xF6) == 0xF0;
}

// ADTS detection: the first sync candidate starts a chain of frames; the byte rate comes from
// the chain, and the read position moves to the candidate when the chain is convincing.
void NaacDetectAdts(AacNode* n, size_t buffered)
{
    const uint8_t* p = n->Input.Read;
    size_t q = 0;
    while (q + NAAC_ADTS_CANDIDATE_TAIL < buffered && !NaacAdtsSync(p + q))
        ++q;
    if (q + NAAC_ADTS_CANDIDATE_TAIL >= buffered)
        return;
    size_t r = q;
    int frames = 0;
    while (r + NAAC_ADTS_MIN_FRAME < buffered && NaacAdtsSync(p + r)) {
        const size_t length = (size_t(p[r + 3] & 3) << 11) | (size_t(p[r + 4]) << 3) |
                              (size_t(p[r + 5]) >> 5);
        // A frame shorter than its header would not move the walk on.
        if (length < NAAC_ADTS_MIN_FRAME)
            break;
        r += length;
        ++frames;
    }
    const int64_t rate = kNaacScanRates[(p[q + 2] >> 2) & 15];
    n->Codec.InFormat.ByteRate =
        frames ? int32_t(int64_t(r - q) * rate / (int64_t(frames) * NAAC_ADTS_SAMPLES)) : 0;
    const bool nearEnd = r + NAAC_CHAIN_NEAR_END >= buffered && frames >= NAAC_CHAIN_FRAMES_NEAR_END;
    if (nearEnd || frames >= NAAC_CHAIN_FRAMES)
        n->Input.Read += q;
}

// Header detection and the configuration from it; 0, or ERR_NOTSUPPORTED.
int NaacConfigure(AacNode* n)
{
    const size_t buffered = NaacBuffered(n);
    const uint8_t* p = n->Input.Read;
    if (buffered >= NAAC_ADIF_MAGIC_BYTES + 1 && std::equal(p, p + NAAC_ADIF_MAGIC_BYTES, "ADIF"))
        NaacAdifRate(n, p, buffered);
    else
        NaacDetectAdts(n, buffered);
    const int skip = AacParseHeader(&n->Decoder, n->Input.Read, NaacBuffered(n));
    if (skip < 0) {
        if (!n->Reported)
            ErrorReport(&n->Codec.Base, CLASS_NAAC, NAAC_MSG_NOT_SUPPORTED);
        n->Reported = 1;
        ByteBufferReset(&n->Input);
        return ERR_NOTSUPPORTED;
    }
    n->Configured = 1;
    n->Input.Read += skip;
    return 0;
}

// Stamps the output from the packet: framed input carries the previous packet's time,
// unframed input the time less the bytes still buffered from before.
void NaacStamp(AacNode* n, const Packet* packet)
{
    const Tick t = packet->RefTime;
    if (t < 0)
        return;
    Packet* out = &n->Codec.Output;
    if (n->Framed) {
        out->RefTime = n->PrevTime;
        n->PrevTime = t;
        return;
    }
    const int64_t rate = n->Codec.InFormat.ByteRate;
    if (rate <= 0) {
        out->RefTime = t;
        return;
    }
    const int64_t buffered = int64_t(NaacBuffered(n)) * TICKS_PER_SECOND / rate;
    out->RefTime = std::max<Tick>(0, t - buffered);
}

bool NaacMayDecode(const AacNode* n, bool packetGiven)
{
    const int64_t threshold =
        int64_t(NAAC_DECODE_BYTES_PER_CHANNEL) * (int64_t(n->Codec.InFormat.Audio.Channels) + 1);
    return (n->Framed && packetGiven) || n->EndOfData || int64_t(NaacBuffered(n)) >= threshold;
}

// Hands the frame out, holding a new output format off for a while (except mono to stereo).
int NaacOutput(AacNode* n, int32_t** channels, size_t length)
{
    CodecNode* codec = &n->Codec;
    AacDecoder* dec = &n->Decoder;
    const int oldChannels = codec->OutFormat.Audio.Channels;
    AudioFormat probe = codec->OutFormat.Audio;
    if (AacGetFormat(dec, &probe)) {
        const bool monoToStereo = oldChannels == 1 && dec->OutChannels == 2;
        if (n->ChangeCount && !monoToStereo) {
            --n->ChangeCount;
            return ERR_NEEDMOREDATA;
        }
        NaacWriteFormat(dec, &codec->OutFormat);
        codec->InFormat.Audio.Channels = dec->Channels;
        codec->InFormat.Audio.SampleRate = dec->SampleRate;
        PinConnect(&codec->Base, CODEC_OUTPUT, codec->Out.Target, codec->Out.Id);
    }
    n->ChangeCount = NAAC_FORMAT_HOLD_FRAMES;
    Packet* out = &codec->Output;
    for (int i = 0; i < 4; ++i)
        out->Data[i] = i < dec->OutChannels ? reinterpret_cast<uint8_t*>(channels[i]) : nullptr;
    out->Length = int32_t(length);
    out->Key = 1;
    return 0;
}

int NaacDecode(AacNode* n, bool packetGiven)
{
    while (NaacMayDecode(n, packetGiven)) {
        const size_t buffered = NaacBuffered(n);
        if (!buffered)
            return ERR_NEEDMOREDATA;
        int32_t* channels[AAC_MAX_CHANNELS] = {};
        size_t length = 0;
        const size_t consumed =
            AacDecodeFrame(&n->Decoder, n->Input.Read, buffered, channels, &length);
        n->Input.Read += n->Framed ? buffered : consumed;
        if (length) {
            const int result = NaacOutput(n, channels, length);
            // A held-off frame of a byte stream moves on to the next, so that the end of the
            // data still drains every buffered frame.
            if (result == 0 || n->Framed)
                return result;
            continue;
        }
        if (n->Framed)
            return ERR_NEEDMOREDATA;
        if (!consumed)
            n->Input.Read++;
    }
    return ERR_NEEDMOREDATA;
}

int NaacUpdateInput(CodecNode* codec)
{
    AacNode* n = AsAac(codec);
    AacDecoder* dec = &n->Decoder;
    AacFreeBuffers(dec);
    n->Reported = 0;
    n->Configured = 0;
    n->EndOfData = 0;
    ByteBufferFree(&n->Input);
    PacketFormat* in = &codec->InFormat;
    if (in->Type != PACKET_AUDIO)
        return 0;
    Context* ctx = NodeGetContext(&codec->Base);
    AacInit(dec, CpuFlagsFromCaps(ctx->CPUCaps) & CpuGetFlags(), &ctx->Allocator);
    const int64_t extraLength = in->ExtraLength < 0 ? -int64_t(in->ExtraLength) : in->ExtraLength;
    if (in->Extra && extraLength > 0) {
        if (!AacInitFromConfig(dec, static_cast<const uint8_t*>(in->Extra), size_t(extraLength))) {
            ErrorReport(&codec->Base, CLASS_NAAC, NAAC_MSG_NOT_SUPPORTED);
            AacFreeBuffers(dec);
            return ERR_NOTSUPPORTED;
        }
        n->Configured = 1;
    }
    AacGetFormat(dec, &in->Audio);
    NaacWriteFormat(dec, &codec->OutFormat);
    in->Audio.Channels = dec->Channels;
    in->Audio.SampleRate = dec->SampleRate;
    n->Framed = (in->Audio.Flags & AUDIO_WHOLE_FRAMES) ? 1 : 0;
    n->ChangeCount = 0;
    n->PrevTime = TIME_UNKNOWN;
    return 0;
}

void NaacFlush(CodecNode* codec)
{
    AacNode* n = AsAac(codec);
    n->PrevTime = TIME_UNKNOWN;
    n->EndOfData = 0;
    ByteBufferReset(&n->Input);
    AacDecoderFlush(&n->Decoder);
}

int NaacProcess(CodecNode* codec, const Packet* packet, const FlowState* state)
{
    AacNode* n = AsAac(codec);
    if (!packet) {
        if (state)
            n->EndOfData = 1;
        if (n->Configured)
            codec->Output.RefTime = TIME_UNKNOWN;
    } else {
        n->EndOfData = 0;
        NaacStamp(n, packet);
        ByteBufferConsume(&n->Input, 0);
        const size_t length = packet->Length > 0 ? size_t(packet->Length) : 0;
        if (length && !ByteBufferWrite(&n->Input, packet->Data[0], length, NAAC_INPUT_BLOCK))
            return ERR_OUTOFMEMORY;
    }
    if (!n->Configured) {
        // A short unframed stream is examined at its end rather than decoded blind.
        if (!n->Framed && !n->EndOfData && NaacBuffered(n) < NAAC_DETECT_BYTES)
            return ERR_NEEDMOREDATA;
        const int configured = NaacConfigure(n);
        if (configured)
            return configured;
    }
    return NaacDecode(n, packet != nullptr);
}

}  // namespace

int AacGetFormat(AacDecoder* dec, AudioFormat* format)
{
    if (!dec->SampleRate || !dec->Channels) {
        dec->SfIndex = AacRateIndex(format->SampleRate ? format->SampleRate : NAAC_DEFAULT_RATE);
        dec->Channels = format->Channels ? format->Channels : NAAC_DEFAULT_CHANNELS;
        AacSetOutput(dec);
    }
    return format->SampleRate != dec->SampleRate || format->Channels != dec->OutChannels;
}

const NodeMeta AacClassTable[] = {
    NM_CLASS(CLASS_NAAC),
    NM_SIZE(sizeof(AacNode)),
    NM_PRIORITY(NAAC_PRIORITY),
    NM_STRING(CLASS_STRING_CONTENTTYPES, u"acodec/0xAAC0,acodec/0x00FF"),
    NM_DEFAULT_FN(CodecNode, UpdateInput, NaacUpdateInput),
    NM_DEFAULT_FN(CodecNode, Flush, NaacFlush),
    NM_DEFAULT_FN(CodecNode, Process, NaacProcess),
    NM_END_NEXT(CLASS_CODC),
    AAC_READER_CLASS_ENTRIES,
};
