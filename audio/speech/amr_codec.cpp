// AMR on opencore-amr. The library has no reset: a flush closes the decoder and opens a new one.
#include "audio/speech/amr_codec.h"

#include <opencore-amrnb/interf_dec.h>
#include <opencore-amrwb/dec_if.h>

#include <cstring>

#include "audio/speech/block_input.h"
#include "framework/class_registry.h"
#include "runtime/errors.h"
#include "sources/raw_reader.h"

namespace {

// Decodes AMR speech one frame per call and opens raw AMR files, with the same functions serving
// narrowband and wideband. The node's class picks a variant record that supplies the magic, rate,
// frame length and library calls. Packets go through a byte queue, and each Process call takes one
// frame from it into a sample buffer inside the node. UpdateInput has to open the decoder before
// anything is decoded, and a flush replaces it. The file side measures some leading frames for a
// byte rate and adds the stream under the tag that the matching codec lists as its content type.
constexpr size_t kAmrInputGrowth = 256;
constexpr int kAmrFrameTypes = 16;
// Sized for the longer, wideband frame; narrowband fills only the first 160 samples.
constexpr int kAmrMaxSamples = 320;
constexpr int kAmrEstimateFrames = 64;
constexpr int kAmrFramesPerSecond = 50;
constexpr int32_t kAmrNbTag = 0x57;
constexpr int32_t kAmrWbTag = 0x58;
constexpr int32_t kAmrNbRate = 8000;
constexpr int32_t kAmrWbRate = 16000;

// The bytes after the header byte (narrowband) and of the whole frame (wideband) by type.
constexpr int kAmrNbSizes[kAmrFrameTypes] = {12, 13, 15, 17, 19, 20, 26, 31, 5, 0, 0, 0, 0, 0, 0, 0};
// Unlike the narrowband table these sizes include the header byte, so users of both tables must
// correct for that one byte. Type 0 is 1 + 12 = 13 bytes in narrowband and 18 in wideband.
constexpr int kAmrWbSizes[kAmrFrameTypes] = {18, 24, 33, 37, 41, 47, 51, 59, 61, 6, 6, 0, 0, 0, 1, 1};

constexpr char kAmrNbMagic[] = "#!AMR\n";
constexpr char kAmrWbMagic[] = "#!AMR-WB\n";

// What tells the two variants apart.
struct AmrVariant {
    const char* Magic;
    size_t MagicBytes;
    int32_t SampleRate;
    // Samples per frame: 160 at 8000 Hz and 320 at 16000 Hz both last 20 ms, which is where
    // kAmrFramesPerSecond = 50 comes from.
    int Samples;
    void* (*Open)();
    void (*Close)(void*);
    // The last argument is the library's bad-frame indicator; AmrProcess passes 0, a good frame.
    void (*Decode)(void*, const unsigned char*, short*, int);
};

const AmrVariant kAmrNb{kAmrNbMagic, sizeof(kAmrNbMagic) - 1, kAmrNbRate, 160,
                        Decoder_Interface_init, Decoder_Interface_exit, Decoder_Interface_Decode};
const AmrVariant kAmrWb{kAmrWbMagic, sizeof(kAmrWbMagic) - 1, kAmrWbRate, 320, D_IF_init, D_IF_exit, D_IF_decode};

int AmrFrameType(uint8_t header) { return (header >> 3) & 15; }

// The whole frame's bytes for its header byte; never 0, so that every frame moves on.
int AmrFrameBytes(bool wide, uint8_t header) {
    const int type = AmrFrameType(header);
    if (!wide)
        return 1 + kAmrNbSizes[type];
    // Wideband types 11 to 13 have size 0 in the table and are taken as a lone header byte.
    return kAmrWbSizes[type] ? kAmrWbSizes[type] : 1;
}

struct AmrCodec {
    // Must stay the first member, because AsAmr casts the node pointer straight to this type.
    CodecNode Codec;
    ByteBuffer Input;
    void* Decoder;
    int ReopenFailed;   // a flush could not open a new decoder
    short Samples[kAmrMaxSamples];
};

AmrCodec* AsAmr(CodecNode* codec) { return reinterpret_cast<AmrCodec*>(codec); }

bool AmrIsWide(CodecNode* codec) { return codec->Base.Vtable->Class == CLASS_AMRW; }

const AmrVariant& AmrVariantOf(CodecNode* codec) { return AmrIsWide(codec) ? kAmrWb : kAmrNb; }

// Closes through the variant of the node's own class, since each library must free its own state.
// Clearing the pointer makes a second call harmless.
void AmrClose(AmrCodec* a) {
    if (a->Decoder)
        AmrVariantOf(&a->Codec).Close(a->Decoder);
    a->Decoder = nullptr;
}

int AmrUpdateInput(CodecNode* codec) {
    AmrCodec* a = AsAmr(codec);
    // The old decoder and queue go before the type check, so an input that is not audio leaves the
    // node with neither.
    AmrClose(a);
    a->ReopenFailed = 0;
    ByteBufferFree(&a->Input);
    PacketFormat* in = &codec->InFormat;
    if (in->Type != PACKET_AUDIO)
        return 0;
    const AmrVariant& v = AmrVariantOf(codec);
    a->Decoder = v.Open();
    if (!a->Decoder)
        return ERR_OUTOFMEMORY;
    // The input format is corrected to the fixed rate and to mono first, because the PCM output
    // format is derived from it.
    in->Audio.SampleRate = v.SampleRate;
    in->Audio.Channels = 1;
    PacketFormatSetPcm(&codec->OutFormat, in, 16);
    return 0;
}

void AmrFlush(CodecNode* codec) {
    AmrCodec* a = AsAmr(codec);
    ByteBufferReset(&a->Input);
    // Without a decoder there is nothing to restart. This also holds after a failed reopen, so the
    // failure flag stays set until the next UpdateInput.
    if (!a->Decoder)
        return;
    AmrClose(a);
    a->Decoder = AmrVariantOf(codec).Open();
    // A flush returns nothing, so the failure is kept here for the next Process call to report.
    a->ReopenFailed = a->Decoder ? 0 : 1;
}

int AmrProcess(CodecNode* codec, const Packet* packet, const FlowState*) {
    AmrCodec* a = AsAmr(codec);
    // Has to come before the decoder test: a failed reopen also leaves Decoder null, and would
    // otherwise look like a plain wait for data.
    if (a->ReopenFailed)
        return ERR_OUTOFMEMORY;
    if (!a->Decoder)
        return ERR_NEEDMOREDATA;
    if (const int added = BlockInputAdd(codec, &a->Input, packet, kAmrInputGrowth))
        return added;
    const AmrVariant& v = AmrVariantOf(codec);
    size_t queued = BlockInputQueued(&a->Input);
    // The file reader goes back to the data start after its own check, so a file's magic can
    // arrive here as ordinary input. The test runs on each call, which also covers a return to the
    // start. Asking for more bytes than the magic leaves at least one byte of the frame behind it.
    if (queued > v.MagicBytes && memcmp(a->Input.Read, v.Magic, v.MagicBytes) == 0) {
        ByteBufferRead(&a->Input, v.MagicBytes);
        queued -= v.MagicBytes;
    }
    // The frame length is read from the first queued byte, so the queue may not be empty past this
    // point.
    if (queued == 0)
        return ERR_NEEDMOREDATA;
    const uint8_t* frame = ByteBufferRead(&a->Input, size_t(AmrFrameBytes(AmrIsWide(codec), a->Input.Read[0])));
    if (!frame)
        return ERR_NEEDMOREDATA;
    // The queue's slack keeps the library's reads inside the allocation for short frame types.
    v.Decode(a->Decoder, frame, a->Samples, 0);
    // The output points into the node, so the samples last only until the next decoded frame
    // overwrites them.
    codec->Output.Data[0] = reinterpret_cast<uint8_t*>(a->Samples);
    codec->Output.Length = int32_t(v.Samples * int(sizeof(short)));
    return 0;
}

// The bytes that follow a frame's header byte by the table of the file reader.
int AmrFileFrameRest(bool wide, int tableValue) { return wide ? tableValue - 1 : tableValue; }

int AmrFileInit(ReaderNode* reader) {
    const bool wide = NodeGetClassId(&reader->Base) == CLASS_AMFW;
    const AmrVariant& v = wide ? kAmrWb : kAmrNb;
    const int* sizes = wide ? kAmrWbSizes : kAmrNbSizes;
    RawAudioReadTags(reader);
    ByteReader* br = ReaderMain(reader);
    uint8_t head[sizeof(kAmrWbMagic)] = {};
    const size_t got = br->Read(br, head, v.MagicBytes);
    if (got == v.MagicBytes && memcmp(head, v.Magic, v.MagicBytes) != 0) {
        // No magic: the bytes read begin the first frame, which is passed over.
        const int c = sizes[AmrFrameType(head[0])];
        // Counts what is left of the first frame after the bytes already read. Narrowband type 7
        // has 31 bytes after its header, so with 6 read 31 - 6 + 1 = 26 remain; wideband sizes
        // already hold the header.
        const int rest = c - int(v.MagicBytes) + (wide ? 0 : 1);
        if (rest > 0)
            br->Skip(br, rest);
    }
    const FilePos start = br->Position;
    int frames = 0;
    while (frames < kAmrEstimateFrames) {
        const int header = br->ReadByte(br);
        if (header < 0)
            break;
        const int c = sizes[AmrFrameType(uint8_t(header))];
        // A type without a size ends the measurement, and the rate then rests on the frames
        // counted so far.
        if (c == 0)
            break;
        if (const int rest = AmrFileFrameRest(wide, c); rest > 0)
            br->Skip(br, rest);
        ++frames;
    }
    const FilePos end = br->Position;
    br->Seek(br, reader->DataStart, SEEK_FROM_START);
    const int32_t tag = wide ? kAmrWbTag : kAmrNbTag;
    // Average bytes per frame times 50 frames a second: 64 narrowband frames of 32 bytes give 2048
    // * 50 / 64 = 1600 bytes a second. With no frame counted the rate is 0, which also avoids
    // dividing by zero.
    const int64_t rate = frames > 0 && end > start
                             ? (end - start) * kAmrFramesPerSecond / frames
                             : 0;
    return RawAudioAddStream(reader, tag, v.SampleRate, 1, int32_t(rate));
}

}  // namespace

// The number in the codec's content type is kAmrNbTag in hexadecimal; the two have to change
// together. The wideband table pairs 0x0058 with kAmrWbTag in the same way.
const NodeMeta AmrNarrowbandClassTable[] = {
    NM_CLASS(CLASS_AMRN),
    NM_SIZE(sizeof(AmrCodec)),
    NM_STRING(CLASS_STRING_CONTENTTYPES, u"acodec/0x0057"),
    NM_DEFAULT_FN(CodecNode, UpdateInput, AmrUpdateInput),
    NM_DEFAULT_FN(CodecNode, Flush, AmrFlush),
    NM_DEFAULT_FN(CodecNode, Process, AmrProcess),
    NM_END_NEXT(CLASS_CODC),
    NM_CLASS(CLASS_AMFN),
    NM_PRIORITY(-5),
    NM_STRING(CLASS_STRING_EXTENSIONS, u"amr:A"),
    NM_STRING(CLASS_STRING_CONTENTTYPES, u"audio/amr"),
    NM_CONST(RAWA_CODEC_CONST, kAmrNbTag),
    NM_DEFAULT_FN(ReaderNode, Init, AmrFileInit),
    NM_END(CLASS_RAWA),
};

const NodeMeta AmrWidebandClassTable[] = {
    NM_CLASS(CLASS_AMRW),
    NM_SIZE(sizeof(AmrCodec)),
    NM_STRING(CLASS_STRING_CONTENTTYPES, u"acodec/0x0058"),
    NM_DEFAULT_FN(CodecNode, UpdateInput, AmrUpdateInput),
    NM_DEFAULT_FN(CodecNode, Flush, AmrFlush),
    NM_DEFAULT_FN(CodecNode, Process, AmrProcess),
    NM_END_NEXT(CLASS_CODC),
    NM_CLASS(CLASS_AMFW),
    NM_PRIORITY(-5),
    NM_STRING(CLASS_STRING_EXTENSIONS, u"awb:A"),
    NM_STRING(CLASS_STRING_CONTENTTYPES, u"audio/amr-wb"),
    NM_CONST(RAWA_CODEC_CONST, kAmrWbTag),
    NM_DEFAULT_FN(ReaderNode, Init, AmrFileInit),
    NM_END(CLASS_RAWA),
};
