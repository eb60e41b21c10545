// MP3D: the byte queue, timing and format changes around the MPEG audio decoder.
#include "audio/mp3/mp3_codec.h"

#include <cstring>

#include "framework/class_registry.h"
#include "framework/context.h"
#include "runtime/errors.h"

namespace {

// Queues compressed packets, decodes them frame by frame and hands out one frame of PCM per
// successful call. Mp3UpdateInput has to run before Mp3Process because it initialises the decoder;
// Mp3Flush later empties the queue and decoder state. Within Mp3Process, Mp3DecodeFrame yields a
// frame, UpdateByteRate refreshes the timing factor, and FollowFormat either lets the frame out or
// sends the loop for another.
constexpr int kGrowSmall = 4096;
constexpr int kGrowLarge = 16384;
constexpr int kFormatCountdown = 16;
constexpr int kTickFractionBits = 12;
// Media ticks per byte at one byte per second, with 12 fraction bits.
constexpr int kTicksPerByteRate = 1 << 26;
constexpr int kPcmBits = 28;
constexpr int kContainerBits = 32;

// Valid only while Codec stays the first member of Mp3Node.
Mp3Node* AsMp3(CodecNode* codec) { return reinterpret_cast<Mp3Node*>(codec); }

// 128 kbit/s is 16000 bytes per second, giving 67108864 / 16000 = 4194. An unknown rate gives 0,
// which leaves packet times uncorrected.
int TicksPerByte(int byteRate) { return byteRate > 0 ? kTicksPerByteRate / byteRate : 0; }

int Mp3Create(Node* node) {
    Mp3Node* mp3 = AsMp3(AsCodec(node));
    mp3->GrowBlock = NodeGetContext(node)->SmallMemory ? kGrowSmall : kGrowLarge;
    return 0;
}

// Planar 32-bit PCM with 27 fraction bits at the input's rate and (at most two) channels.
void SetOutputFormat(CodecNode* codec) {
    PacketFormatSetPcm(&codec->OutFormat, &codec->InFormat, kPcmBits);
    codec->OutFormat.Audio.Bits = kContainerBits;
    codec->OutFormat.Audio.Flags = AUDIO_PLANAR;
}

int Mp3UpdateInput(CodecNode* codec) {
    Mp3Node* mp3 = AsMp3(codec);
    ByteBufferFree(&mp3->InQueue);
    const PacketFormat* in = &codec->InFormat;
    if (in->Type != PACKET_AUDIO)
        return 0;
    SetOutputFormat(codec);
    // With no countdown, a first frame that contradicts the announced format switches the output
    // at once instead of being dropped.
    mp3->FormatCountdown = 0;
    mp3->BufferedBefore = 0;
    // The base flushes before every new input format; a new stream has nothing to skip.
    mp3->SkipFrames = 0;
    mp3->TicksPerByte = TicksPerByte(in->ByteRate);
    Mp3Init(&mp3->Decoder, NodeGetContext(&codec->Base)->CPUCaps);
    return 0;
}

void Mp3Flush(CodecNode* codec) {
    Mp3Node* mp3 = AsMp3(codec);
    ByteBufferReset(&mp3->InQueue);
    Mp3Reset(&mp3->Decoder);
    // The reset cleared what earlier frames contribute to the next one, so the first frame
    // afterwards is parsed but not output.
    mp3->SkipFrames = 1;
}

int Unread(const ByteBuffer* queue) { return int(queue->Write - queue->Read); }

// One frame into the decoder's PCM; frames still to be skipped are decoded without synthesis.
int Mp3DecodeFrame(Mp3Node* mp3) {
    Mp3FrameSlots slots;
    Mp3Decoder* dec = &mp3->Decoder;
    for (;;) {
        ByteBuffer* queue = &mp3->InQueue;
        const int result = queue->Read ? Mp3ParseFrame(dec, queue->Read, Unread(queue), slots)
                                       : ERR_NEEDMOREDATA;
        // Dropped before the result is tested, since a parse that asks for more data may have
        // consumed bytes too.
        if (queue->Read)
            ByteBufferRead(queue, size_t(dec->Consumed));
        if (result)
            return result;
        if (mp3->SkipFrames <= 0)
            break;
        --mp3->SkipFrames;
    }
    Mp3Synthesize(dec, slots);
    return 0;
}

// Takes a new sample rate or channel count only after enough disagreeing frames in a row:
// 0 when the frame may be output, 1 when it is dropped.
int FollowFormat(Mp3Node* mp3) {
    CodecNode* codec = &mp3->Codec;
    const Mp3Decoder* dec = &mp3->Decoder;
    const AudioFormat* out = &codec->OutFormat.Audio;
    if (dec->SampleRate == out->SampleRate && dec->Channels == out->Channels)
        return 0;
    // Mp3Process rearms this to 16 after each output frame, so 16 disagreeing frames in a row are
    // dropped and the 17th switches the format.
    if (mp3->FormatCountdown > 0) {
        --mp3->FormatCountdown;
        return 1;
    }
    // InFormat changes first because SetOutputFormat derives the output from it; the reconnect
    // then presents the new format to the existing target.
    codec->InFormat.Audio.SampleRate = dec->SampleRate;
    codec->InFormat.Audio.Channels = dec->Channels;
    SetOutputFormat(codec);
    PinConnect(&codec->Base, CODEC_OUTPUT, codec->Out.Target, codec->Out.Id);
    return 0;
}

void UpdateByteRate(Mp3Node* mp3) {
    PacketFormat* in = &mp3->Codec.InFormat;
    const int byteRate = mp3->Decoder.BitRate / 8;
    if (byteRate == in->ByteRate)
        return;
    in->ByteRate = byteRate;
    mp3->TicksPerByte = TicksPerByte(byteRate);
}

int Mp3Process(CodecNode* codec, const Packet* packet, const FlowState*) {
    Mp3Node* mp3 = AsMp3(codec);
    Packet* out = &codec->Output;
    if (packet) {
        if (packet->RefTime >= 0) {
            out->RefTime = packet->RefTime;
            // Counted before the new bytes are appended: these older bytes decode first, so the
            // next frame starts earlier than the packet's time.
            mp3->BufferedBefore = Unread(&mp3->InQueue);
        }
        ByteBufferConsume(&mp3->InQueue, 0);
        if (packet->Length > 0 && packet->Data[0] &&
            !ByteBufferWrite(&mp3->InQueue, packet->Data[0], size_t(packet->Length), size_t(mp3->GrowBlock)))
            return ERR_OUTOFMEMORY;
    } else {
        out->RefTime = TIME_UNKNOWN;
    }
    Mp3Decoder* dec = &mp3->Decoder;
    bool corrected = false;
    do {
        if (const int result = Mp3DecodeFrame(mp3))
            return result;
        // Copying mono into both channels lets a mono frame pass FollowFormat in a stereo output,
        // provided the sample rate matches.
        if (codec->OutFormat.Audio.Channels == 2 && dec->Channels == 1) {
            dec->Channels = 2;
            memcpy(dec->Pcm[1], dec->Pcm[0], sizeof(int32_t) * size_t(dec->Samples));
        }
        UpdateByteRate(mp3);
        if (out->RefTime >= 0 && !corrected) {
            // With 417 bytes queued at 4194, the time moves back (4194 * 417) >> 12 = 426 ticks.
            // The flag stops later passes of the loop from subtracting again.
            out->RefTime -= Tick((int64_t(mp3->TicksPerByte) * mp3->BufferedBefore) >> kTickFractionBits);
            corrected = true;
        }
    } while (FollowFormat(mp3));
    // The planes point into the decoder's own PCM, which the next synthesis overwrites. Length
    // covers one plane: 1152 samples make 4608 bytes.
    out->Data[0] = reinterpret_cast<uint8_t*>(dec->Pcm[0]);
    out->Data[1] = reinterpret_cast<uint8_t*>(dec->Pcm[1]);
    out->Length = int32_t(sizeof(int32_t)) * dec->Samples;
    out->Key = 1;
    mp3->FormatCountdown = kFormatCountdown;
    return 0;
}

}  // namespace

const NodeMeta Mp3DecoderClassTable[] = {
    NM_CLASS(CLASS_MP3D),
    NM_SIZE(sizeof(Mp3Node)),
    NM_STRING(CLASS_STRING_CONTENTTYPES, u"acodec/0x0050,acodec/0x0055"),
    NM_CREATE(Mp3Create),
    NM_DEFAULT_FN(CodecNode, UpdateInput, Mp3UpdateInput),
    NM_DEFAULT_FN(CodecNode, Flush, Mp3Flush),
    NM_DEFAULT_FN(CodecNode, Process, Mp3Process),
    NM_END(CLASS_CODC),
};
