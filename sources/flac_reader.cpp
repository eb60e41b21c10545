// FLAC, the FLAC reader on libFLAC.
#include "sources/flac_reader.h"

#include <FLAC/stream_decoder.h>

#include <cstring>

#include "framework/class_registry.h"
#include "runtime/errors.h"
#include "sources/decoded_audio.h"

namespace {

// Decodes FLAC through libFLAC's callbacks, which pull bytes from the reader's main ByteReader and
// leave 16-bit samples in the stream's own buffer. FlacInit reads the metadata, adds the stream
// and publishes it; after that DecodedStreamProcess calls FlacDecode for one decoder step at a
// time. FlacWrite reports its result through Written, which FlacDecode returns as the block's
// length. A seek already decodes a frame, so FlacSeek marks it as Held and the next FlacDecode
// hands it out without touching the decoder.
constexpr int kFlacOutputBits = 16;
constexpr int kFlacMaxChannels = 8;

struct FlacReader {
    // Must stay the first member: AsFlac casts node, DecodedReader and callback pointers straight
    // to FlacReader.
    DecodedReader Decoded;
    FLAC__StreamDecoder* Decoder;
    // A copy, since libFLAC's metadata block is valid only during the callback.
    FLAC__StreamMetadata_StreamInfo Info;
    int HaveInfo;
    // Null until FlacInit has added the stream; FlacWrite aborts without it.
    ReaderStream* Stream;
    int32_t Written;    // sample frames the last write left in the buffer
    int Held;           // the frame a seek decoded waits to be sent
};

FlacReader* AsFlac(void* reader) { return static_cast<FlacReader*>(reader); }
ByteReader* FlacInput(void* reader) { return ReaderMain(&AsFlac(reader)->Decoded.Base); }

// On entry the count is the room in the buffer, on return the bytes delivered.
FLAC__StreamDecoderReadStatus FlacRead(const FLAC__StreamDecoder*, FLAC__byte buffer[], size_t* bytes, void* user) {
    ByteReader* br = FlacInput(user);
    *bytes = br->Read(br, buffer, *bytes);
    // libFLAC asks again after "continue" with nothing read: only the end stops it.
    return *bytes ? FLAC__STREAM_DECODER_READ_STATUS_CONTINUE : FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM;
}

FLAC__StreamDecoderSeekStatus FlacSeekInput(const FLAC__StreamDecoder*, FLAC__uint64 offset, void* user) {
    ByteReader* br = FlacInput(user);
    // An offset above INT64_MAX would turn negative as a FilePos, so it is refused before the
    // cast.
    if (offset > FLAC__uint64(INT64_MAX) || br->Seek(br, FilePos(offset), SEEK_FROM_START) != 0)
        return FLAC__STREAM_DECODER_SEEK_STATUS_ERROR;
    return FLAC__STREAM_DECODER_SEEK_STATUS_OK;
}

FLAC__StreamDecoderTellStatus FlacTell(const FLAC__StreamDecoder*, FLAC__uint64* offset, void* user) {
    const FilePos position = FlacInput(user)->Position;
    if (position < 0)
        return FLAC__STREAM_DECODER_TELL_STATUS_ERROR;
    *offset = FLAC__uint64(position);
    return FLAC__STREAM_DECODER_TELL_STATUS_OK;
}

FLAC__StreamDecoderLengthStatus FlacLength(const FLAC__StreamDecoder*, FLAC__uint64* length, void* user) {
    const FilePos size = AsFlac(user)->Decoded.Base.Buffer.FileSize;
    if (size < 0)
        return FLAC__STREAM_DECODER_LENGTH_STATUS_UNSUPPORTED;
    *length = FLAC__uint64(size);
    return FLAC__STREAM_DECODER_LENGTH_STATUS_OK;
}

FLAC__bool FlacEof(const FLAC__StreamDecoder*, void* user) {
    ByteReader* br = FlacInput(user);
    const FilePos size = AsFlac(user)->Decoded.Base.Buffer.FileSize;
    // With a known size the position decides; only input of unknown size relies on the
    // ByteReader's own end test.
    return size >= 0 ? br->Position >= size : br->IsEof(br) != 0;
}

// Interleaves the frame as 16-bit samples; a frame that does not fit the buffer or the
// stream's channel count stops the decoder.
FLAC__StreamDecoderWriteStatus FlacWrite(const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                         const FLAC__int32* const channels[], void* user) {
    FlacReader* flac = AsFlac(user);
    ReaderStream* stream = flac->Stream;
    const auto count = int64_t(frame->header.blocksize);
    const auto width = int32_t(frame->header.channels);
    const int bits = int(frame->header.bits_per_sample);
    // The bounds on bits also keep both shift counts below within range. The size product is
    // 64-bit, as count is, so it cannot overflow before the comparison.
    if (!stream || width != stream->Format.Audio.Channels || bits <= 0 || bits > 32 ||
        count * width * 2 > stream->OwnBufferSize)
        return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
    auto* out = static_cast<int16_t*>(stream->OwnBuffer.Ptr);
    for (int64_t i = 0; i < count; ++i) {
        for (int32_t c = 0; c < width; ++c) {
            // Samples are shifted to 16 bits without rounding: 24-bit 0x123456 becomes 0x1234, and
            // 8-bit 0x12 becomes 0x1200.
            const FLAC__int32 value = channels[c][i];
            *out++ = int16_t(bits > kFlacOutputBits ? value >> (bits - kFlacOutputBits)
                                                    : value << (kFlacOutputBits - bits));
        }
    }
    flac->Written = int32_t(count);
    return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

// Runs while FlacInit reads the metadata, before any stream exists. Comments go out only if a Meta
// callback is set, while the stream info is kept regardless.
void FlacMetadata(const FLAC__StreamDecoder*, const FLAC__StreamMetadata* metadata, void* user) {
    FlacReader* flac = AsFlac(user);
    ReaderNode* node = &flac->Decoded.Base;
    if (metadata->type == FLAC__METADATA_TYPE_STREAMINFO) {
        flac->Info = metadata->data.stream_info;
        flac->HaveInfo = 1;
    } else if (metadata->type == FLAC__METADATA_TYPE_VORBIS_COMMENT && node->Meta.Fn) {
        const FLAC__StreamMetadata_VorbisComment& comments = metadata->data.vorbis_comment;
        for (FLAC__uint32 i = 0; i < comments.num_comments; ++i) {
            const FLAC__StreamMetadata_VorbisComment_Entry& entry = comments.comments[i];
            if (entry.entry)
                ReaderReportComment(node, 0, nullptr, reinterpret_cast<const char*>(entry.entry), entry.length);
        }
    }
}

// libFLAC refuses to start without an error callback. Nothing is done here because the decoder
// looks for the next frame itself, and FlacDecode judges by the decoder's state.
void FlacError(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void*) {}

// The answer to a failed step, by the decoder's state.
int FlacStateError(const FLAC__StreamDecoder* decoder) {
    switch (FLAC__stream_decoder_get_state(decoder)) {
    case FLAC__STREAM_DECODER_SEARCH_FOR_FRAME_SYNC:
    case FLAC__STREAM_DECODER_READ_FRAME:
        return ERR_NEEDMOREDATA;
    case FLAC__STREAM_DECODER_MEMORY_ALLOCATION_ERROR:
        return ERR_OUTOFMEMORY;
    default:
        return ERR_INVALIDDATA;
    }
}

int FlacDecode(DecodedReader* reader, ReaderStream*) {
    FlacReader* flac = AsFlac(reader);
    if (flac->Held) {
        flac->Held = 0;
        return flac->Written;
    }
    // Cleared first, so that a value above 0 afterwards proves this step wrote a frame.
    flac->Written = 0;
    if (!FLAC__stream_decoder_process_single(flac->Decoder))
        return FlacStateError(flac->Decoder);
    if (flac->Written > 0)
        return flac->Written;
    // A step that read a metadata block or skipped damaged data delivers nothing yet.
    return FLAC__stream_decoder_get_state(flac->Decoder) == FLAC__STREAM_DECODER_END_OF_STREAM ? 0
                                                                                            : ERR_NEEDMOREDATA;
}

int FlacInit(ReaderNode* node) {
    FlacReader* flac = AsFlac(node);
    DecodedInit(&flac->Decoded, FlacDecode);
    flac->HaveInfo = 0;
    flac->Stream = nullptr;
    flac->Written = 0;
    flac->Held = 0;
    // The error returns below leave the decoder in place; FlacDone is what deletes it.
    flac->Decoder = FLAC__stream_decoder_new();
    if (!flac->Decoder)
        return ERR_OUTOFMEMORY;
    // By default libFLAC passes on only the stream info, so the Vorbis comments depend on this
    // call. It has to come before the decoder is initialized.
    FLAC__stream_decoder_set_metadata_respond_all(flac->Decoder);
    if (FLAC__stream_decoder_init_stream(flac->Decoder, FlacRead, FlacSeekInput, FlacTell, FlacLength,
                                         FlacEof, FlacWrite, FlacMetadata, FlacError,
                                         flac) != FLAC__STREAM_DECODER_INIT_STATUS_OK)
        return ERR_INVALIDDATA;
    // Stops before the first audio frame, so FlacWrite is not called while Stream is still null.
    if (!FLAC__stream_decoder_process_until_end_of_metadata(flac->Decoder) || !flac->HaveInfo)
        return ERR_INVALIDDATA;
    const FLAC__StreamMetadata_StreamInfo& info = flac->Info;
    if (info.channels < 1 || info.channels > kFlacMaxChannels || info.sample_rate == 0)
        return ERR_INVALIDDATA;
    const auto channels = int32_t(info.channels);
    const auto rate = int32_t(info.sample_rate);
    ReaderStream* stream = nullptr;
    // The buffer holds the largest block the file announces: 2 channels with blocks of 4096 take 2
    // * 4096 * 2 = 16384 bytes. FlacWrite aborts on a larger frame.
    const int added = DecodedAddStream(&flac->Decoded, channels, kFlacOutputBits, rate,
                                       channels * int32_t(info.max_blocksize) * 2, &stream);
    // With a full stream table added is 0 and stream is null, so the init succeeds without a
    // stream.
    if (added != 0 || !stream)
        return added;
    flac->Stream = stream;
    // FLAC stores 0 for an unknown length; -1 leaves Duration unset and makes the byte rate 0.
    const int64_t total = info.total_samples ? int64_t(info.total_samples) : -1;
    stream->Format.ByteRate = DecodedByteRate(node->Buffer.FileSize, total, channels, kFlacOutputBits, rate);
    DecodedStreamReady(&flac->Decoded, stream, total);
    // Restores the input position, which the decoder needs because it reads on from there.
    DecodedReadId3V1(&flac->Decoded);
    return 0;
}

void FlacDone(ReaderNode* node) {
    FlacReader* flac = AsFlac(node);
    if (flac->Decoder) {
        FLAC__stream_decoder_delete(flac->Decoder);
        // Makes a repeated call harmless and lets FlacSeek refuse.
        flac->Decoder = nullptr;
    }
}

// With blocks of 4096, a seek to sample 10000 lands in the frame covering 8192 to 12287. libFLAC
// writes only the 2288 samples from 10000 on, so SamplePos becomes 10000 and reaches 12288 once
// they are sent.
int FlacSeek(ReaderNode* node, Tick time, FilePos position, int) {
    FlacReader* flac = AsFlac(node);
    int64_t sample = 0;
    if (!flac->Decoder || DecodedSeekSample(&flac->Decoded, time, position, &sample) != 0)
        return ERR_NOTSUPPORTED;
    // Forgets the frame of an earlier seek, so that Written tells whether this one delivered
    // anything.
    flac->Written = 0;
    flac->Held = 0;
    if (!FLAC__stream_decoder_seek_absolute(flac->Decoder, FLAC__uint64(sample))) {
        // libFLAC decodes nothing more after a seek error until it is flushed.
        if (FLAC__stream_decoder_get_state(flac->Decoder) == FLAC__STREAM_DECODER_SEEK_ERROR)
            FLAC__stream_decoder_flush(flac->Decoder);
        return ERR_NOTSUPPORTED;
    }
    // The seek decoded the frame from the target sample on: it goes out first.
    flac->Held = flac->Written > 0;
    ReaderFlushQueues(node);
    // Has to match the decoder's new place, since the packet times are counted from it.
    flac->Decoded.SamplePos = sample;
    // Lets a stream that ended on a decoding error play again after the seek.
    flac->Decoded.Broken = 0;
    return 0;
}

}  // namespace

const NodeMeta FlacReaderClassTable[] = {
    NM_CLASS(CLASS_FLAC),
    NM_SIZE(sizeof(FlacReader)),
    NM_PRIORITY(1000),
    NM_STRING(CLASS_STRING_EXTENSIONS, u"flac:A;fla:A"),
    NM_DEFAULT_FN(ReaderNode, Init, FlacInit),
    NM_DEFAULT_FN(ReaderNode, Done, FlacDone),
    NM_DEFAULT_FN(ReaderNode, SeekPos, FlacSeek),
    NM_DEFAULT_FN(ReaderNode, StreamProcess, DecodedStreamProcess),
    NM_END(CLASS_FMTB),
};
