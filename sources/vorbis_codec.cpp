// VORV decodes ogg_packet records with Tremor into planar Q24 PCM; OGGE and OGGP turn Vorbis
// stored by other containers into such records.
#include "sources/vorbis_codec.h"

#include <ogg/ogg.h>
#include <tremor/ivorbiscodec.h>

#include <algorithm>
#include <cstring>

#include "engine/tags.h"
#include "framework/class_registry.h"
#include "framework/error_report.h"
#include "runtime/errors.h"

namespace {

// The two front ends read the three Vorbis headers into a vorbis_info of their own, then send each
// audio packet on as the address of one ogg_packet kept in their node. The vorbis_info travels by
// pointer in the output format, so the node that owns it must keep it alive while the decoder
// runs. The decoder starts its synthesis state from that pointer and hands out Tremor's own sample
// buffers without copying them. Those samples are given back at the start of the next process
// call, so a consumer must be done with them by then.
constexpr int32_t kRecordTag = 0x1674F;
constexpr int kVorbisHeaders = 3;
constexpr int kDecodeTries = 2;
constexpr size_t kCommentChars = 256;
constexpr Tick kTicksPerSecond = TICKS_PER_SECOND;

void SetRecordFormat(PacketFormat* format, const vorbis_info* info) {
    PacketFormatClear(format);
    format->Type = PACKET_AUDIO;
    format->Audio.FormatTag = kRecordTag;
    // The nominal rate is in bits, the format's in bytes: 128000 becomes 16000. An unset or
    // negative rate ends as 0, which the timing code below takes as no rate.
    format->ByteRate = int32_t(std::clamp<long>(info->bitrate_nominal / 8, 0, INT32_MAX));
    format->Audio.Channels = info->channels;
    format->Audio.SampleRate = int32_t(info->rate);
    format->Extra = const_cast<vorbis_info*>(info);
    // The negative length marks Extra as a borrowed vorbis_info and not a block of bytes;
    // VorbisSetInput tests for exactly this.
    format->ExtraLength = -1;
}

// The input format keeps its own extra data; it learns the stream's rates.
void CopyRates(PacketFormat* in, const vorbis_info* info) {
    in->ByteRate = int32_t(std::clamp<long>(info->bitrate_nominal / 8, 0, INT32_MAX));
    in->Audio.Channels = info->channels;
    in->Audio.SampleRate = int32_t(info->rate);
}

void ReportComments(CodecNode* codec, const vorbis_comment* vc) {
    if (!codec->Meta.Fn)
        return;
    for (int i = 0; i < vc->comments; ++i) {
        if (!vc->user_comments[i] || vc->comment_lengths[i] <= 0)
            continue;
        WChar text[kCommentChars];
        const FourCC tag = TagParseComment(&codec->Base, text, kCommentChars, vc->user_comments[i],
                                           size_t(vc->comment_lengths[i]), 0);
        if (tag)
            codec->Meta.Fn(codec->Meta.User, tag, int(codec->Meta.Extra), text);
    }
}

// VORV.

struct VorbisDecoder {
    CodecNode Codec;
    vorbis_dsp_state Dsp;
    vorbis_block Block;
    // Set while Dsp and Block are initialised; nothing may touch either of them when it is 0.
    int HasDsp;
    int Pending;      // samples handed out and not yet released
};

VorbisDecoder* AsVorbis(CodecNode* codec) { return reinterpret_cast<VorbisDecoder*>(codec); }

// The channel that plays right: Vorbis puts the centre second in 3- and 5-to-8-channel files.
int RightChannel(int channels) {
    if (channels < 2)
        return 0;
    // With 6 channels the order starts left, centre, right, so the answer is 2; with 4 channels it
    // is 1.
    return channels == 3 || (channels >= 5 && channels <= 8) ? 2 : 1;
}

// Tears down the old decoder first, so a failure or a non-audio input leaves none behind. An audio
// format without a borrowed info is accepted too: OGGE connects that way before it has seen the
// headers, and VorbisProcess refuses packets until the format comes again with the info.
int VorbisSetInput(CodecNode* codec) {
    VorbisDecoder* dec = AsVorbis(codec);
    if (dec->HasDsp) {
        vorbis_block_clear(&dec->Block);
        vorbis_dsp_clear(&dec->Dsp);
    }
    dec->HasDsp = 0;
    dec->Pending = 0;
    PacketFormat* in = &codec->InFormat;
    if (in->Type != PACKET_AUDIO)
        return 0;
    // Only the info record of an upstream Vorbis node arrives borrowed.
    if (in->Extra && in->ExtraLength < 0) {
        auto* info = static_cast<vorbis_info*>(in->Extra);
        if (vorbis_synthesis_init(&dec->Dsp, info) != 0)
            return ERR_INVALIDDATA;
        vorbis_block_init(&dec->Dsp, &dec->Block);
        dec->HasDsp = 1;
        // The rates must be in the input format before the PCM output format is derived from it.
        CopyRates(in, info);
    }
    PacketFormatSetPcm(&codec->OutFormat, in, VORBIS_PCM_BITS);
    codec->OutFormat.Audio.Flags |= AUDIO_PLANAR;
    return 0;
}

void VorbisFlush(CodecNode* codec) {
    VorbisDecoder* dec = AsVorbis(codec);
    if (dec->HasDsp)
        vorbis_synthesis_restart(&dec->Dsp);
    // The restart has already dropped the decoded samples, so there is nothing left to release.
    dec->Pending = 0;
}

void ReleasePending(VorbisDecoder* dec) {
    // Tremor keeps returning the same samples until they are marked as read.
    if (dec->Pending > 0)
        vorbis_synthesis_read(&dec->Dsp, dec->Pending);
    dec->Pending = 0;
}

int VorbisProcess(CodecNode* codec, const Packet* packet, const FlowState*) {
    VorbisDecoder* dec = AsVorbis(codec);
    if (!packet) {
        if (dec->HasDsp)
            ReleasePending(dec);
        return ERR_NEEDMOREDATA;
    }
    // The length is that of the record, not of the Vorbis data, whose size is in the record's
    // bytes field.
    if (packet->Length != int32_t(sizeof(ogg_packet)) || !packet->Data[0] || !dec->HasDsp)
        return ERR_INVALIDDATA;
    // This has to come before decoding: Tremor refuses a new block while samples of the last one
    // are unread.
    ReleasePending(dec);
    ogg_packet op;
    memcpy(&op, packet->Data[0], sizeof(op));
    ogg_int32_t** pcm = nullptr;
    int samples = 0;
    // The first packet after the headers only primes the overlap: it is decoded again.
    for (int i = 0; i < kDecodeTries && samples == 0; ++i) {
        // A packet Tremor cannot decode is passed over by asking for the next one, so one damaged
        // packet does not end the stream.
        if (vorbis_synthesis(&dec->Block, &op) != 0 || vorbis_synthesis_blockin(&dec->Dsp, &dec->Block) != 0)
            return ERR_NEEDMOREDATA;
        samples = vorbis_synthesis_pcmout(&dec->Dsp, &pcm);
    }
    if (samples <= 0)
        return ERR_NEEDMOREDATA;
    dec->Pending = samples;
    Packet* out = &codec->Output;
    memset(out, 0, sizeof(*out));
    const int channels = dec->Dsp.vi->channels;
    // Two planes at most go out, the left and the right channel; further channels are decoded but
    // not passed on.
    out->Data[0] = reinterpret_cast<uint8_t*>(pcm[0]);
    if (codec->OutFormat.Audio.Channels > 1)
        out->Data[1] = reinterpret_cast<uint8_t*>(pcm[RightChannel(channels)]);
    // Bytes of one plane, not of both: 1024 samples give 4096.
    out->Length = samples * int32_t(sizeof(ogg_int32_t));
    out->RefTime = packet->RefTime;
    out->Key = 1;
    return 0;
}

// OGGP.

struct PackedVorbis {
    CodecNode Codec;
    vorbis_info Info;
    vorbis_comment Comment;
    int HasInfo;
    int Accepted;           // headers the library took since the reading (re)started
    // Output.Data[0] points here for good; each packet only changes the contents.
    ogg_packet Record;
};

PackedVorbis* AsPacked(CodecNode* codec) { return reinterpret_cast<PackedVorbis*>(codec); }

void ClearInfo(PackedVorbis* p) {
    if (p->HasInfo) {
        vorbis_comment_clear(&p->Comment);
        vorbis_info_clear(&p->Info);
    }
    p->HasInfo = 0;
}

int FeedPackedHeader(void* user, int index, const uint8_t* data, int32_t length) {
    auto* p = static_cast<PackedVorbis*>(user);
    // Index 0 can come twice, when the sized layout fails and the data is read again as laced, so
    // everything gathered so far is thrown away.
    if (index == 0) {
        ClearInfo(p);
        vorbis_info_init(&p->Info);
        vorbis_comment_init(&p->Comment);
        p->HasInfo = 1;
        p->Accepted = 0;
        p->Record = ogg_packet{};
        // The increment below turns this into 0 for the first header, which gives it the
        // beginning-of-stream flag that Tremor demands of the identification header.
        p->Record.packetno = -1;
    }
    ogg_packet* op = &p->Record;
    op->packet = const_cast<uint8_t*>(data);
    op->bytes = length;
    ++op->packetno;
    op->b_o_s = op->packetno == 0;
    if (vorbis_synthesis_headerin(&p->Info, &p->Comment, op) != 0)
        return ERR_INVALIDDATA;
    // The unpacker ignores a refusal after the first header, so this count is what tells a full
    // set. With four packed headers of which the last is refused it stays at 3, and the set is
    // still good.
    ++p->Accepted;
    return 0;
}

// Installed as the input's process function, so packets go straight to the next node within the
// call. The record borrows the packet's data, which therefore need not outlive the call.
int PackedVorbisPass(Node* node, const Packet* packet, const FlowState* state) {
    CodecNode* codec = AsCodec(node);
    PackedVorbis* p = AsPacked(codec);
    PinProcessFn next = codec->OutProcess ? codec->OutProcess : PinDiscardPacket;
    if (!packet)
        return next(codec->Out.Target, nullptr, state);
    p->Record.packet = packet->Data[0];
    p->Record.bytes = packet->Length;
    p->Record.b_o_s = 0;
    ++p->Record.packetno;
    codec->Output.RefTime = packet->RefTime;
    codec->Output.Key = packet->Key;
    return next(codec->Out.Target, &codec->Output, state);
}

int PackedVorbisSetInput(CodecNode* codec) {
    PackedVorbis* p = AsPacked(codec);
    ClearInfo(p);
    // Stays in force on every early return below: packets are dropped until the headers have been
    // accepted.
    codec->InProcess = PinDiscardPacket;
    PacketFormatClear(&codec->OutFormat);
    PacketFormat* in = &codec->InFormat;
    if (in->Type != PACKET_AUDIO)
        return 0;
    if (!in->Extra || in->ExtraLength <= 0)
        return ERR_INVALIDDATA;
    const int unpacked = VorbisUnpackHeaders(static_cast<const uint8_t*>(in->Extra),
                                             in->ExtraLength, FeedPackedHeader, p);
    // Only a complete set of headers makes an info record a decoder can start from.
    if (unpacked != 0 || p->Accepted < kVorbisHeaders)
        return ERR_INVALIDDATA;
    // A header whose rate contradicts the container's leaves the pace of the sound unknown:
    // 68 Hz where the track says 44100 Hz would play a second in ten minutes. Such a stream
    // is told and not played (refused as not supported: the player adds no message of its own).
    if (in->Audio.SampleRate > 0 && in->Audio.SampleRate != p->Info.rate) {
        ErrorReport(&codec->Base, CLASS_ERR, ERR_INVALIDDATA);
        ClearInfo(p);
        return ERR_NOTSUPPORTED;
    }
    ReportComments(codec, &p->Comment);
    SetRecordFormat(&codec->OutFormat, &p->Info);
    // Must follow the rate comparison above, since it overwrites the container's rate with the
    // stream's.
    CopyRates(in, &p->Info);
    // Drops the pointers into the extra data and restarts the numbering: the first audio packet
    // goes out as number 1.
    p->Record = ogg_packet{};
    memset(&codec->Output, 0, sizeof(codec->Output));
    codec->Output.Data[0] = reinterpret_cast<uint8_t*>(&p->Record);
    codec->Output.Length = int32_t(sizeof(p->Record));
    codec->InProcess = PackedVorbisPass;
    return 0;
}

// OGGE.

struct EmbeddedVorbis {
    CodecNode Codec;
    ogg_sync_state Sync;
    ogg_stream_state Stream;
    ogg_page Page;
    ogg_packet Record;
    vorbis_info Info;
    vorbis_comment Comment;
    int HasSync;
    int HasStream;
    // The logical stream of the first page met; pages with other serial numbers are ignored.
    int Serial;
    int NeedPage;
    int HeaderCount;
    // Time of the next record to go out, TIME_UNKNOWN when there is nothing to reckon it from.
    Tick NextTime;
    int64_t QueuedBytes;    // given to the sync state and not yet taken out as pages
};

EmbeddedVorbis* AsEmbedded(CodecNode* codec) { return reinterpret_cast<EmbeddedVorbis*>(codec); }

void ReleaseEmbedded(EmbeddedVorbis* e) {
    // Sync, Info and Comment are set up together and share one flag; Stream has its own because it
    // waits for the first page.
    if (e->HasSync) {
        vorbis_comment_clear(&e->Comment);
        vorbis_info_clear(&e->Info);
        ogg_sync_clear(&e->Sync);
    }
    if (e->HasStream)
        ogg_stream_clear(&e->Stream);
    e->HasSync = e->HasStream = 0;
}

int OggVorbisSetInput(CodecNode* codec) {
    EmbeddedVorbis* e = AsEmbedded(codec);
    ReleaseEmbedded(e);
    if (codec->InFormat.Type != PACKET_AUDIO)
        return 0;
    PacketFormatClear(&codec->OutFormat);
    codec->OutFormat.Type = PACKET_AUDIO;
    // A provisional format without the vorbis_info, so the output can be connected before the
    // headers are read; HeadersDone completes it.
    codec->OutFormat.Audio.FormatTag = kRecordTag;
    memset(&codec->Output, 0, sizeof(codec->Output));
    codec->Output.Data[0] = reinterpret_cast<uint8_t*>(&e->Record);
    codec->Output.Length = int32_t(sizeof(e->Record));
    e->NextTime = TIME_UNKNOWN;
    e->QueuedBytes = 0;
    e->Serial = 0;
    e->NeedPage = 1;
    e->HeaderCount = 0;
    if (ogg_sync_init(&e->Sync) != 0)
        return ERR_OUTOFMEMORY;
    vorbis_info_init(&e->Info);
    vorbis_comment_init(&e->Comment);
    e->HasSync = 1;
    return 0;
}

// Drops buffered data but keeps the serial number, the header count and the info, so audio can go
// on after a seek without the headers being sent again.
void OggVorbisFlush(CodecNode* codec) {
    EmbeddedVorbis* e = AsEmbedded(codec);
    if (e->HasSync)
        ogg_sync_reset(&e->Sync);
    if (e->HasStream)
        ogg_stream_reset_serialno(&e->Stream, e->Serial);
    e->QueuedBytes = 0;
}

// Pages into the followed stream until one was taken: 0, or ERR_NEEDMOREDATA.
int TakePage(EmbeddedVorbis* e) {
    while (e->NeedPage) {
        // A positive answer is the size of a page, a negative one the number of bytes skipped in
        // search of one, and 0 means that more input is needed.
        const long seek = ogg_sync_pageseek(&e->Sync, &e->Page);
        if (seek == 0)
            return ERR_NEEDMOREDATA;
        // Skipped bytes have left the buffer as well as pages, so both are taken off: 4096 queued
        // less 100 skipped leaves 3996.
        e->QueuedBytes = std::max<int64_t>(0, e->QueuedBytes - (seek < 0 ? -seek : seek));
        if (seek < 0)
            continue;
        const int serial = ogg_page_serialno(&e->Page);
        if (!e->HasStream) {
            if (ogg_stream_init(&e->Stream, serial) != 0)
                return ERR_OUTOFMEMORY;
            e->HasStream = 1;
            e->Serial = serial;
        }
        // A page of another stream, or one the stream refuses, leaves NeedPage set and the loop
        // goes on to the next.
        if (serial == e->Serial && ogg_stream_pagein(&e->Stream, &e->Page) == 0)
            e->NeedPage = 0;
    }
    return 0;
}

void HeadersDone(CodecNode* codec, EmbeddedVorbis* e) {
    ReportComments(codec, &e->Comment);
    SetRecordFormat(&codec->OutFormat, &e->Info);
    CopyRates(&codec->InFormat, &e->Info);
    // Connects again to the target already in place, now that the format carries the info the
    // decoder starts from.
    PinConnect(&codec->Base, CODEC_OUTPUT, codec->Out.Target, codec->Out.Id);
}

// The rate must be above 0, which both callers check. At 16000 bytes a second, 4000 bytes last a
// quarter of a second.
Tick BytesToTicks(int64_t bytes, int32_t rate) { return Tick(bytes * kTicksPerSecond / rate); }

// Gives out one record a call. A call without data goes on with what is already queued, and
// ERR_NEEDMOREDATA tells that this is used up.
int OggVorbisProcess(CodecNode* codec, const Packet* packet, const FlowState*) {
    EmbeddedVorbis* e = AsEmbedded(codec);
    if (!e->HasSync)
        return ERR_INVALIDDATA;
    const int32_t rate = codec->OutFormat.ByteRate;
    if (packet && packet->Length > 0 && packet->Data[0]) {
        // The packet's time belongs to its first byte, but the bytes still queued go out before
        // it. With 8000 bytes queued at 16000 a second, a packet timed 10 s sets NextTime to 9.5
        // s. The new bytes must not be counted yet, so this comes before QueuedBytes grows.
        if (packet->RefTime >= 0)
            e->NextTime = rate > 0 ? packet->RefTime - BytesToTicks(e->QueuedBytes, rate) : packet->RefTime;
        char* space = ogg_sync_buffer(&e->Sync, packet->Length);
        if (!space)
            return ERR_OUTOFMEMORY;
        memcpy(space, packet->Data[0], size_t(packet->Length));
        ogg_sync_wrote(&e->Sync, packet->Length);
        e->QueuedBytes += packet->Length;
        e->NeedPage = 1;
    }
    for (;;) {
        if (const int paged = TakePage(e))
            return paged;
        const int got = ogg_stream_packetout(&e->Stream, &e->Record);
        if (got == 0) {
            e->NeedPage = 1;
            continue;
        }
        // A gap in the stream is reported once; the next try returns the packet after it.
        if (got < 0)
            continue;
        if (e->HeaderCount >= kVorbisHeaders) {
            codec->Output.RefTime = e->NextTime;
            // Read again, because HeadersDone may have set the rate since the start of this call.
            const int32_t byteRate = codec->OutFormat.ByteRate;
            // Between timed input packets the clock runs on the nominal byte rate, so these times
            // are estimates until the next packet with a time corrects them.
            e->NextTime = e->NextTime >= 0 && byteRate > 0 ? e->NextTime + BytesToTicks(e->Record.bytes, byteRate)
                                                           : TIME_UNKNOWN;
            return 0;
        }
        // Only headers the library takes count: a decoder cannot start from a broken set.
        if (vorbis_synthesis_headerin(&e->Info, &e->Comment, &e->Record) == 0 &&
            ++e->HeaderCount == kVorbisHeaders)
            HeadersDone(codec, e);
    }
}

}  // namespace

// The content type has to name the same tag as kRecordTag, which both front ends put in their
// output format.
const NodeMeta VorbisDecoderClassTable[] = {
    NM_CLASS(CLASS_VORV),
    NM_SIZE(sizeof(VorbisDecoder)),
    NM_STRING(CLASS_STRING_CONTENTTYPES, u"acodec/0x1674F"),
    NM_DEFAULT_FN(CodecNode, UpdateInput, VorbisSetInput),
    NM_DEFAULT_FN(CodecNode, Flush, VorbisFlush),
    NM_DEFAULT_FN(CodecNode, Process, VorbisProcess),
    NM_END(CLASS_CODC),
};

const NodeMeta EmbeddedVorbisClassTable[] = {
    NM_CLASS(CLASS_OGGE),
    NM_SIZE(sizeof(EmbeddedVorbis)),
    NM_STRING(CLASS_STRING_CONTENTTYPES,
              u"acodec/0x674F,acodec/0x676F,acodec/0x6750,acodec/0x6770,acodec/0x6751,acodec/0x6771"),
    NM_DEFAULT_FN(CodecNode, UpdateInput, OggVorbisSetInput),
    NM_DEFAULT_FN(CodecNode, Flush, OggVorbisFlush),
    NM_DEFAULT_FN(CodecNode, Process, OggVorbisProcess),
    NM_END(CLASS_CODC),
};

// No process or flush function here: PackedVorbisSetInput installs PackedVorbisPass itself, and no
// packet data is held between calls.
const NodeMeta PackedVorbisClassTable[] = {
    NM_CLASS(CLASS_OGGP),
    NM_SIZE(sizeof(PackedVorbis)),
    NM_STRING(CLASS_STRING_CONTENTTYPES, u"acodec/0x2674F"),
    NM_DEFAULT_FN(CodecNode, UpdateInput, PackedVorbisSetInput),
    NM_END(CLASS_CODC),
};
