// GSM 06.10 on libgsm: blocks are gathered by the shared speech input rule; the library's
// state runs on across a flush, as the encoder's did.
#include "audio/speech/gsm_codec.h"

#include <gsm.h>

#include "audio/speech/block_input.h"
#include "framework/class_registry.h"
#include "runtime/errors.h"

namespace {

// Decodes GSM 06.10 speech in two packings, single 33-byte frames and the 65-byte frame pairs of
// WAV files, chosen by the node's class. UpdateInput creates the library state and fills in the
// block size and byte rate, which the shared input queue needs to time the output. Each Process
// call then takes one block from the queue and decodes it into a buffer inside the node. Until a
// state exists, Process only asks for more data.
constexpr size_t kGsmInputGrowth = 1024;
constexpr int kGsmFrameBytes = 33;
constexpr int kGsmFrameSamples = 160;
// Two frames of 260 bits packed without padding: 520 bits are 65 bytes.
constexpr int kWav49Bytes = 65;
constexpr int kWav49Samples = 2 * kGsmFrameSamples;

struct GsmCodec {
    // Must stay first, as AsGsm casts the node pointer to this type.
    CodecNode Codec;
    ByteBuffer Input;
    gsm Gsm;
    gsm_signal Samples[kWav49Samples];
};

GsmCodec* AsGsm(CodecNode* codec) { return reinterpret_cast<GsmCodec*>(codec); }

bool GsmIsWav49(CodecNode* codec) { return codec->Base.Vtable->Class == CLASS_GSMS; }

int GsmUpdateInput(CodecNode* codec) {
    GsmCodec* g = AsGsm(codec);
    ByteBufferFree(&g->Input);
    if (g->Gsm)
        gsm_destroy(g->Gsm);
    g->Gsm = nullptr;
    PacketFormat* in = &codec->InFormat;
    if (in->Type != PACKET_AUDIO)
        return 0;
    g->Gsm = gsm_create();
    if (!g->Gsm)
        return ERR_OUTOFMEMORY;
    in->Audio.Channels = 1;
    const int32_t rate = in->Audio.SampleRate;
    if (GsmIsWav49(codec)) {
        int on = 1;
        // Must be set before the first decode, because it changes how the library unpacks each
        // frame.
        gsm_option(g->Gsm, GSM_OPT_WAV49, &on);
        // At 8000 Hz this gives 8000 * 65 / 320 = 1625 bytes a second, against 1650 for single
        // frames. The product is formed in 64 bits so that a high rate cannot overflow it.
        in->ByteRate = int32_t(int64_t(rate) * kWav49Bytes / kWav49Samples);
        in->Audio.BlockAlign = kWav49Bytes;
    } else {
        in->ByteRate = int32_t(int64_t(rate) * kGsmFrameBytes / kGsmFrameSamples);
        in->Audio.BlockAlign = kGsmFrameBytes;
    }
    PacketFormatSetPcm(&codec->OutFormat, in, 16);
    return 0;
}

void GsmFlush(CodecNode* codec) { ByteBufferReset(&AsGsm(codec)->Input); }

int GsmProcess(CodecNode* codec, const Packet* packet, const FlowState*) {
    GsmCodec* g = AsGsm(codec);
    if (!g->Gsm)
        return ERR_NEEDMOREDATA;
    if (const int added = BlockInputAdd(codec, &g->Input, packet, kGsmInputGrowth))
        return added;
    const bool wav49 = GsmIsWav49(codec);
    uint8_t* block = ByteBufferRead(&g->Input, size_t(wav49 ? kWav49Bytes : kGsmFrameBytes));
    if (!block)
        return ERR_NEEDMOREDATA;
    // The block has already left the queue, so after an error the next call goes on with the
    // following one.
    if (gsm_decode(g->Gsm, block, g->Samples) != 0)
        return ERR_INVALIDDATA;
    // In this mode the library alternates between 33-byte and 32-byte frames and keeps the half
    // byte they share in its state, so the halves must be decoded in order and as a pair.
    if (wav49 && gsm_decode(g->Gsm, block + kGsmFrameBytes, g->Samples + kGsmFrameSamples) != 0)
        return ERR_INVALIDDATA;
    codec->Output.Data[0] = reinterpret_cast<uint8_t*>(g->Samples);
    codec->Output.Length = int32_t((wav49 ? kWav49Samples : kGsmFrameSamples) * sizeof(gsm_signal));
    return 0;
}

}  // namespace

// GSMS builds on GSMC and adds only its content type; the shared functions tell the two apart by
// class.
const NodeMeta GsmClassTable[] = {
    NM_CLASS(CLASS_GSMC),
    NM_SIZE(sizeof(GsmCodec)),
    NM_STRING(CLASS_STRING_CONTENTTYPES, u"acodec/0x10031"),
    NM_DEFAULT_FN(CodecNode, UpdateInput, GsmUpdateInput),
    NM_DEFAULT_FN(CodecNode, Flush, GsmFlush),
    NM_DEFAULT_FN(CodecNode, Process, GsmProcess),
    NM_END_NEXT(CLASS_CODC),
    NM_CLASS(CLASS_GSMS),
    NM_STRING(CLASS_STRING_CONTENTTYPES, u"acodec/0x0031"),
    NM_END(CLASS_GSMC),
};
