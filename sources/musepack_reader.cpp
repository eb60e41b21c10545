// MPCF, the Musepack reader on libmpcdec.
#include "sources/musepack_reader.h"

#include <mpc/mpcdec.h>

#include <algorithm>
#include <cmath>

#include "framework/class_registry.h"
#include "runtime/errors.h"
#include "sources/decoded_audio.h"

namespace {

constexpr int32_t kMpcOutputBits = 30;
// A float sample of 1.0 becomes 536870912, so an int32_t still has room for peaks up to just under
// 4.0 in size before MpcSample clamps them.
constexpr double kMpcScale = 536870912.0;  // 2^29: the output's fraction bits
constexpr int32_t kMpcMaxChannels = 2;
// Frames that give no samples (the skipped start of a stream) before one that does.
constexpr int kMpcEmptyFrames = 64;

// Decoded has to stay the first member: the node callbacks and MpcDecode cast the base pointer
// they are given straight to this type.
struct MusepackReader {
    DecodedReader Decoded;
    mpc_reader Callbacks;
    mpc_demux* Demux;
    mpc_streaminfo Info;
    FilePos Start;          // where the stream starts, after an ID3v2 tag
    int32_t Channels;
    MPC_SAMPLE_FORMAT Frame[MPC_DECODER_BUFFER_LENGTH];
};

MusepackReader* AsMpc(mpc_reader* callbacks) { return static_cast<MusepackReader*>(callbacks->data); }
ByteReader* MpcInput(mpc_reader* callbacks) { return ReaderMain(&AsMpc(callbacks)->Decoded.Base); }

// Answers the number of bytes read; a size of zero or less gives 0 without touching the input.
mpc_int32_t MpcRead(mpc_reader* callbacks, void* data, mpc_int32_t size) {
    ByteReader* br = MpcInput(callbacks);
    return size > 0 ? mpc_int32_t(br->Read(br, data, size_t(size))) : 0;
}

// libmpcdec counts from the start of the Musepack data, so Start is added here and taken off again
// in MpcTell and MpcSize. With a 1000-byte tag, offset 0 seeks to file position 1000.
mpc_bool_t MpcSeekInput(mpc_reader* callbacks, mpc_int32_t offset) {
    ByteReader* br = MpcInput(callbacks);
    return offset >= 0 && br->Seek(br, AsMpc(callbacks)->Start + offset, SEEK_FROM_START) == 0;
}

// libmpcdec's callback type has 32 bits: a position before Start or above INT32_MAX is answered
// with -1.
mpc_int32_t MpcTell(mpc_reader* callbacks) {
    const FilePos position = MpcInput(callbacks)->Position - AsMpc(callbacks)->Start;
    return position >= 0 && position <= INT32_MAX ? mpc_int32_t(position) : -1;
}

mpc_int32_t MpcSize(mpc_reader* callbacks) {
    MusepackReader* mpc = AsMpc(callbacks);
    const FilePos size = mpc->Decoded.Base.Buffer.FileSize - mpc->Start;
    return size > 0 && size <= INT32_MAX ? mpc_int32_t(size) : 0;
}

mpc_bool_t MpcCanSeek(mpc_reader*) { return 1; }

// Clamping comes before the cast because converting an out-of-range double to int32_t is
// undefined: 5.0 scales to 2684354560 and comes out as INT32_MAX.
int32_t MpcSample(float value) {
    const double scaled = std::nearbyint(double(value) * kMpcScale);
    return int32_t(std::clamp(scaled, double(INT32_MIN), double(INT32_MAX)));
}

// Decodes one frame into the stream's own buffer and answers its samples per channel, 0 at the end
// of the stream, or ERR_INVALIDDATA.
int MpcDecode(DecodedReader* reader, ReaderStream* stream) {
    MusepackReader* mpc = reinterpret_cast<MusepackReader*>(reader);
    mpc_frame_info frame{};
    frame.buffer = mpc->Frame;
    for (int tries = 0; tries < kMpcEmptyFrames; ++tries) {
        if (mpc_demux_decode(mpc->Demux, &frame) != MPC_STATUS_OK)
            return ERR_INVALIDDATA;
        // libmpcdec marks the end of the stream with bits set to -1 while the status is still OK.
        if (frame.bits == -1)
            return 0;
        if (frame.samples > 0)
            break;
    }
    // frame.samples counts per channel and Frame is interleaved: 1152 stereo samples make 2304
    // values.
    const size_t count = size_t(frame.samples) * size_t(mpc->Channels);
    if (frame.samples == 0 || count > MPC_DECODER_BUFFER_LENGTH ||
        count * sizeof(int32_t) > size_t(stream->OwnBufferSize))
        return ERR_INVALIDDATA;
    auto* out = static_cast<int32_t*>(stream->OwnBuffer.Ptr);
    for (size_t i = 0; i < count; ++i)
        out[i] = MpcSample(mpc->Frame[i]);
    return int(frame.samples);
}

int MusepackInit(ReaderNode* node) {
    auto* mpc = reinterpret_cast<MusepackReader*>(node);
    DecodedInit(&mpc->Decoded, MpcDecode);
    mpc->Callbacks = mpc_reader{MpcRead, MpcSeekInput, MpcTell, MpcSize, MpcCanSeek, mpc};
    // Start must be known before mpc_demux_init, which already reads and seeks through the
    // callbacks.
    mpc->Start = DecodedReadId3V2(&mpc->Decoded);
    mpc->Demux = mpc_demux_init(&mpc->Callbacks);
    if (!mpc->Demux)
        return ERR_INVALIDDATA;
    mpc_demux_get_info(mpc->Demux, &mpc->Info);
    mpc->Channels = int32_t(mpc->Info.channels);
    const auto rate = int32_t(mpc->Info.sample_freq);
    if (mpc->Channels < 1 || mpc->Channels > kMpcMaxChannels || rate <= 0)
        return ERR_INVALIDDATA;
    ReaderStream* stream = nullptr;
    // Frame's byte size is enough for the output too, as each float becomes one int32_t.
    const int added = DecodedAddStream(&mpc->Decoded, mpc->Channels, kMpcOutputBits, rate,
                                       int32_t(sizeof(mpc->Frame)), &stream);
    if (added != 0 || !stream)
        return added;
    const double byteRate = mpc->Info.average_bitrate / 8;
    stream->Format.ByteRate = byteRate > 0 && byteRate < INT32_MAX ? int32_t(byteRate) : 0;
    const int64_t total = mpc_streaminfo_get_length_samples(&mpc->Info);
    DecodedStreamReady(&mpc->Decoded, stream, total);
    DecodedReadId3V1(&mpc->Decoded);
    return 0;
}

// Init's failures after the demuxer was made leave it to be freed here; the null makes a second
// call harmless and MusepackSeek refuse.
void MusepackDone(ReaderNode* node) {
    auto* mpc = reinterpret_cast<MusepackReader*>(node);
    if (mpc->Demux) {
        mpc_demux_exit(mpc->Demux);
        mpc->Demux = nullptr;
    }
}

// The queues and the sample position change only after the demuxer has moved, so a failed seek
// leaves them as they were.
int MusepackSeek(ReaderNode* node, Tick time, FilePos position, int) {
    auto* mpc = reinterpret_cast<MusepackReader*>(node);
    int64_t sample = 0;
    if (!mpc->Demux || DecodedSeekSample(&mpc->Decoded, time, position, &sample) != 0 ||
        mpc_demux_seek_sample(mpc->Demux, mpc_uint64_t(sample)) != MPC_STATUS_OK)
        return ERR_NOTSUPPORTED;
    // The block decoded before the seek must not go out with its old time.
    ReaderFlushQueues(node);
    mpc->Decoded.SamplePos = sample;
    mpc->Decoded.Broken = 0;
    return 0;
}

}  // namespace

const NodeMeta MusepackReaderClassTable[] = {
    NM_CLASS(CLASS_MPCF),
    NM_SIZE(sizeof(MusepackReader)),
    NM_PRIORITY(1000),
    NM_STRING(CLASS_STRING_EXTENSIONS, u"mpc:A"),
    NM_DEFAULT_FN(ReaderNode, Init, MusepackInit),
    NM_DEFAULT_FN(ReaderNode, Done, MusepackDone),
    NM_DEFAULT_FN(ReaderNode, SeekPos, MusepackSeek),
    NM_DEFAULT_FN(ReaderNode, StreamProcess, DecodedStreamProcess),
    NM_END(CLASS_FMTB),
};
