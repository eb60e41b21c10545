// Speex on libspeex. The stream header comes as the format's extra data (the Ogg reader's
// first packet) or is made up from the rate; each packet holds FramesPerPacket frames.
#include "audio/speech/speex_codec.h"

#include <speex/speex.h>
#include <speex/speex_callbacks.h>
#include <speex/speex_header.h>
#include <speex/speex_stereo.h>

#include <algorithm>
#include <cstring>

#include "framework/class_registry.h"
#include "runtime/byte_buffer.h"
#include "runtime/byte_order.h"
#include "runtime/errors.h"
#include "sources/ogg_reader.h"

namespace {

constexpr int kSpeexHeaderBytes = 80;
constexpr char kSpeexMark[] = "Speex   ";
constexpr size_t kSpeexMarkBytes = sizeof(kSpeexMark) - 1;
constexpr int kSpeexSamples = 2000;
constexpr int kSpeexMaxChannels = 2;
constexpr int kSpeexNarrowbandTop = 12500;
constexpr int kSpeexWidebandTop = 25000;
constexpr int kSpeexMaxVersionId = 1;
// The frames a seek leaves out: the decoder needs them to settle.
constexpr int kSpeexFramesAfterFlush = 4;
// A header cannot make one packet decode into more frames than this.
constexpr int kSpeexMaxFramesPerPacket = 64;
// libspeex's integer decode gives full-scale 16-bit samples (15 fraction bits); declared
// narrower, every sample would play at twice its level.
constexpr int kSpeexPcmBits = 16;
constexpr int kSpeexEndOfStream = -1;
constexpr int kSpeexCorrupt = -2;
constexpr size_t kSpeexWaitingGrowth = 1024;

// A packet waiting for the frames before it, as queued: this head, then its bytes.
struct SpeexWaiting {
    Tick Time;
    int32_t Length;
};

struct SpeexCodec {
    CodecNode Codec;
    int HeadersToSkip;
    int DropFrames;
    int FrameSize;
    int FramesLeft;
    int FramesPerPacket;
    void* Decoder;
    SpeexBits Bits;
    int HasBits;
    SpeexStereoState Stereo;
    SpeexCallback StereoHandler;
    int Channels;
    // Packets that came while frames of the one before were still to be pulled (the codec
    // base pulls only one output of a flush delivery); they start in turn.
    ByteBuffer Waiting;
    spx_int16_t Samples[kSpeexSamples];
};

SpeexCodec* AsSpeex(CodecNode* codec) { return reinterpret_cast<SpeexCodec*>(codec); }


// The header from the extra data, or one made for the input's rate. 0 or ERR_NOTSUPPORTED.
int SpeexReadHeader(const PacketFormat* in, SpeexHeader* header) {
    const auto* extra = static_cast<const uint8_t*>(in->Extra);
    const int32_t length = in->Extra ? std::abs(in->ExtraLength) : 0;
    if (length < int32_t(kSpeexMarkBytes)) {
        const int rate = in->Audio.SampleRate;
        const int mode = rate <= kSpeexNarrowbandTop ? SPEEX_MODEID_NB
                         : rate <= kSpeexWidebandTop ? SPEEX_MODEID_WB
                                                     : SPEEX_MODEID_UWB;
        speex_init_header(header, rate, in->Audio.Channels, speex_mode_list[mode]);
        return 0;
    }
    if (length < kSpeexHeaderBytes || memcmp(extra, kSpeexMark, kSpeexMarkBytes) != 0)
        return ERR_NOTSUPPORTED;
    *header = {};
    header->speex_version_id = int32_t(LoadLe32(extra + 28));
    header->rate = int32_t(LoadLe32(extra + 36));
    header->mode = int32_t(LoadLe32(extra + 40));
    header->mode_bitstream_version = int32_t(LoadLe32(extra + 44));
    header->nb_channels = int32_t(LoadLe32(extra + 48));
    header->frames_per_packet = int32_t(LoadLe32(extra + 64));
    header->extra_headers = int32_t(LoadLe32(extra + 68));
    return 0;
}

bool SpeexHeaderAccepted(const SpeexHeader& h) {
    return h.mode >= 0 && h.mode < SPEEX_NB_MODES && h.speex_version_id <= kSpeexMaxVersionId &&
           h.mode_bitstream_version == speex_mode_list[h.mode]->bitstream_version && h.rate > 0 &&
           h.nb_channels >= 1 && h.nb_channels <= kSpeexMaxChannels;
}

void SpeexRelease(SpeexCodec* s) {
    if (s->Decoder)
        speex_decoder_destroy(s->Decoder);
    s->Decoder = nullptr;
    if (s->HasBits)
        speex_bits_destroy(&s->Bits);
    s->HasBits = 0;
    s->FramesLeft = 0;
    ByteBufferFree(&s->Waiting);
}

int SpeexUpdateInput(CodecNode* codec) {
    SpeexCodec* s = AsSpeex(codec);
    SpeexRelease(s);
    PacketFormat* in = &codec->InFormat;
    if (in->Type != PACKET_AUDIO)
        return 0;
    SpeexHeader header;
    if (SpeexReadHeader(in, &header) != 0 || !SpeexHeaderAccepted(header))
        return ERR_NOTSUPPORTED;
    s->Decoder = speex_decoder_init(speex_mode_list[header.mode]);
    if (!s->Decoder)
        return ERR_OUTOFMEMORY;
    s->FramesPerPacket = std::clamp(header.frames_per_packet, 1, kSpeexMaxFramesPerPacket);
    s->HeadersToSkip = std::max(header.extra_headers, 0);
    int enhance = 1;
    speex_decoder_ctl(s->Decoder, SPEEX_SET_ENH, &enhance);
    speex_decoder_ctl(s->Decoder, SPEEX_GET_FRAME_SIZE, &s->FrameSize);
    if (s->FrameSize <= 0 || s->FrameSize * kSpeexMaxChannels > kSpeexSamples) {
        SpeexRelease(s);
        return ERR_NOTSUPPORTED;
    }
    in->Audio.SampleRate = header.rate;
    in->Audio.Channels = header.nb_channels;
    s->Channels = header.nb_channels;
    if (s->Channels > 1) {
        s->Stereo = SPEEX_STEREO_STATE_INIT;
        s->StereoHandler = {SPEEX_INBAND_STEREO, speex_std_stereo_request_handler, &s->Stereo, nullptr, 0};
        speex_decoder_ctl(s->Decoder, SPEEX_SET_HANDLER, &s->StereoHandler);
    }
    spx_int32_t rate = header.rate;
    speex_decoder_ctl(s->Decoder, SPEEX_SET_SAMPLING_RATE, &rate);
    speex_bits_init(&s->Bits);
    s->HasBits = 1;
    PacketFormatSetPcm(&codec->OutFormat, in, kSpeexPcmBits);
    return 0;
}

void SpeexFlush(CodecNode* codec) {
    SpeexCodec* s = AsSpeex(codec);
    s->DropFrames = kSpeexFramesAfterFlush;
    s->FramesLeft = 0;
    ByteBufferReset(&s->Waiting);
}

// The packet's frames are next; a time it has goes with the first of them.
void SpeexStart(SpeexCodec* s, Tick time, const uint8_t* data, int32_t length) {
    if (time >= 0)
        s->Codec.Output.RefTime = time;
    speex_bits_read_from(&s->Bits, reinterpret_cast<const char*>(data), length);
    s->FramesLeft = s->FramesPerPacket;
}

bool SpeexQueue(SpeexCodec* s, Tick time, const uint8_t* data, int32_t length) {
    const SpeexWaiting head{time, length};
    ByteBufferConsume(&s->Waiting, 0);
    uint8_t* at = ByteBufferWrite(&s->Waiting, nullptr, sizeof head + size_t(length), kSpeexWaitingGrowth);
    if (!at)
        return false;
    memcpy(at, &head, sizeof head);
    if (length)
        memcpy(at + sizeof head, data, size_t(length));
    return true;
}

// Starts the first waiting packet; false when none waits.
bool SpeexStartWaiting(SpeexCodec* s) {
    const uint8_t* at = ByteBufferRead(&s->Waiting, sizeof(SpeexWaiting));
    if (!at)
        return false;
    SpeexWaiting head;
    memcpy(&head, at, sizeof head);
    SpeexStart(s, head.Time, ByteBufferRead(&s->Waiting, size_t(head.Length)), head.Length);
    return true;
}

// Decodes the next frame of the packet into Samples: 0, ERR_NEEDMOREDATA at its end,
// ERR_INVALIDDATA for a corrupt one (the rest of the packet is dropped).
int SpeexDecodeFrame(SpeexCodec* s) {
    if (s->FramesLeft <= 0)
        return ERR_NEEDMOREDATA;
    const int result = speex_decode_int(s->Decoder, &s->Bits, s->Samples);
    if (result == kSpeexEndOfStream) {
        s->FramesLeft = 0;
        return ERR_NEEDMOREDATA;
    }
    if (result == kSpeexCorrupt || s->Bits.overflow || speex_bits_remaining(&s->Bits) < 0) {
        s->FramesLeft = 0;
        return ERR_INVALIDDATA;
    }
    if (s->Channels > 1)
        speex_decode_stereo_int(s->Samples, s->FrameSize, &s->Stereo);
    --s->FramesLeft;
    return 0;
}

int SpeexProcess(CodecNode* codec, const Packet* packet, const FlowState*) {
    SpeexCodec* s = AsSpeex(codec);
    if (!s->Decoder)
        return ERR_NEEDMOREDATA;
    if (packet) {
        if (packet->RefTime == 0)
            s->DropFrames = 0;
        if (s->HeadersToSkip > 0) {
            --s->HeadersToSkip;
            return ERR_NEEDMOREDATA;
        }
        const int32_t length = packet->Data[0] ? std::max(packet->Length, 0) : 0;
        if (s->FramesLeft > 0 || s->Waiting.Read != s->Waiting.Write) {
            // Frames of an earlier packet come first.
            if (!SpeexQueue(s, packet->RefTime, packet->Data[0], length))
                return ERR_OUTOFMEMORY;
            codec->Output.RefTime = TIME_UNKNOWN;
        } else {
            SpeexStart(s, packet->RefTime, packet->Data[0], length);
        }
    } else {
        codec->Output.RefTime = TIME_UNKNOWN;
    }
    for (;;) {
        if (s->FramesLeft <= 0 && !SpeexStartWaiting(s))
            return ERR_NEEDMOREDATA;
        const int decoded = SpeexDecodeFrame(s);
        if (decoded == ERR_NEEDMOREDATA)
            continue;
        if (decoded)
            return decoded;
        if (s->DropFrames == 0)
            break;
        --s->DropFrames;
        codec->Output.RefTime = TIME_UNKNOWN;
    }
    codec->Output.Data[0] = reinterpret_cast<uint8_t*>(s->Samples);
    codec->Output.Length = int32_t(s->FrameSize * codec->OutFormat.Audio.Channels * int(sizeof(spx_int16_t)));
    return 0;
}

}  // namespace

const NodeMeta SpeexClassTable[] = {
    NM_CLASS(CLASS_SPEX),
    NM_SIZE(sizeof(SpeexCodec)),
    NM_STRING(CLASS_STRING_CONTENTTYPES, u"acodec/0xCD00"),
    NM_DEFAULT_FN(CodecNode, UpdateInput, SpeexUpdateInput),
    NM_DEFAULT_FN(CodecNode, Flush, SpeexFlush),
    NM_DEFAULT_FN(CodecNode, Process, SpeexProcess),
    NM_END_NEXT(CLASS_CODC),
    NM_CLASS(CLASS_SPXL),
    NM_STRING(CLASS_STRING_EXTENSIONS, SPEEX_FILE_EXTENSIONS),
    NM_END(CLASS_OGGV),
};
