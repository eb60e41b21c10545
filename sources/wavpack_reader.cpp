// WVPF, the WavPack reader.
#include "sources/wavpack_reader.h"

#include <wavpack/wavpack.h>

#include "framework/class_registry.h"
#include "runtime/byte_order.h"
#include "runtime/errors.h"
#include "sources/decoded_audio.h"

namespace {

constexpr int kWavPackOpenFlags = OPEN_2CH_MAX | OPEN_NORMALIZE;
constexpr int kWavPackNormOffset = 23;
constexpr int kWavPackErrorChars = 80;
constexpr uint32_t kWavPackBlockFrames = 512;
// Samples of three bytes go out in four: the audio output takes no 3-byte containers.
constexpr int kWavPackWideBytes = 4;

// Decoded has to stay the first member: the node, the DecodedReader and the library's user pointer
// are all cast straight to this type. Callbacks lives here because the library keeps using it by
// pointer while Context is open.
struct WavPackReader {
    DecodedReader Decoded;
    WavpackContext* Context;
    WavpackStreamReader64 Callbacks;
    int BytesPerSample;     // in the file
    int OutBytes;           // per output sample
    int32_t Channels;
    char Error[kWavPackErrorChars];
};

WavPackReader* AsWavPack(void* reader) { return static_cast<WavPackReader*>(reader); }
ByteReader* WavPackInput(void* reader) { return ReaderMain(&AsWavPack(reader)->Decoded.Base); }

int32_t WavPackRead(void* user, void* data, int32_t count) {
    ByteReader* br = WavPackInput(user);
    return count > 0 ? int32_t(br->Read(br, data, size_t(count))) : 0;
}

int64_t WavPackTell(void* user) { return WavPackInput(user)->Position; }

// The library expects 0 for success and anything else for failure, here and in WavPackMove.
int WavPackSetPos(void* user, int64_t position) {
    ByteReader* br = WavPackInput(user);
    return br->Seek(br, position, SEEK_FROM_START) == 0 ? 0 : 1;
}

int WavPackMove(void* user, int64_t delta, int mode) {
    ByteReader* br = WavPackInput(user);
    const int origin = mode == SEEK_END ? SEEK_FROM_END : mode == SEEK_CUR ? SEEK_FROM_CURRENT : SEEK_FROM_START;
    return br->Seek(br, delta, origin) == 0 ? 0 : 1;
}

// The library gives back the byte it read last: the cursor steps back over it.
int WavPackPushBack(void* user, int byte) {
    ByteReader* br = WavPackInput(user);
    return br->Seek(br, -1, SEEK_FROM_CURRENT) == 0 ? byte : EOF;
}

int64_t WavPackLength(void* user) {
    const FilePos size = AsWavPack(user)->Decoded.Base.Buffer.FileSize;
    return size > 0 ? size : 0;
}

int WavPackCanSeek(void*) { return 1; }

// Packs the library's 32-bit values in place into little-endian samples of the output width.
void WavPackPack(WavPackReader* wv, uint8_t* buffer, size_t count) {
    const auto* in = reinterpret_cast<const int32_t*>(buffer);
    // Only 3-byte samples are shifted, by 8 * (4 - 3) = 8 bits, which keeps them at full scale:
    // 0x123456 goes out as 0x12345600.
    const int shift = wv->OutBytes > wv->BytesPerSample ? 8 * (wv->OutBytes - wv->BytesPerSample) : 0;
    // Going upwards in place works because OutBytes is at most 4: each value is read before a
    // write can reach it. With 2-byte output, value 3 is read from bytes 12 to 15 and stored in
    // bytes 6 and 7.
    for (size_t i = 0; i < count; ++i) {
        const int32_t value = in[i];
        uint8_t* out = buffer + i * size_t(wv->OutBytes);
        // One-byte samples go out unsigned with silence at 128: -128 becomes 0 and 127 becomes
        // 255.
        if (wv->OutBytes == 1)
            out[0] = uint8_t(value + 128);
        else
            StoreLeN(out, uint32_t(value) << shift, wv->OutBytes);
    }
}

// Unpacks one block into the stream's own buffer and narrows it there. The result counts frames,
// not bytes or single values: 512 stereo frames are 1024 values to pack.
int WavPackDecode(DecodedReader* reader, ReaderStream* stream) {
    WavPackReader* wv = AsWavPack(reader);
    auto* buffer = static_cast<uint8_t*>(stream->OwnBuffer.Ptr);
    const uint32_t frames = WavpackUnpackSamples(wv->Context, reinterpret_cast<int32_t*>(buffer), kWavPackBlockFrames);
    if (frames > kWavPackBlockFrames)
        return ERR_INVALIDDATA;
    WavPackPack(wv, buffer, size_t(frames) * size_t(wv->Channels));
    return int(frames);
}

int WavPackInit(ReaderNode* node) {
    WavPackReader* wv = AsWavPack(node);
    DecodedInit(&wv->Decoded, WavPackDecode);
    // Callbacks not set below stay null; without a close callback, WavpackCloseFile leaves the
    // input to the reader.
    wv->Callbacks = WavpackStreamReader64{};
    wv->Callbacks.read_bytes = WavPackRead;
    wv->Callbacks.get_pos = WavPackTell;
    wv->Callbacks.set_pos_abs = WavPackSetPos;
    wv->Callbacks.set_pos_rel = WavPackMove;
    wv->Callbacks.push_back_byte = WavPackPushBack;
    wv->Callbacks.get_length = WavPackLength;
    wv->Callbacks.can_seek = WavPackCanSeek;
    wv->Error[0] = 0;
    // The null argument stands for the correction file, so a hybrid file is decoded from its main
    // data alone. The error returns further down leave the context for WavPackDone to close.
    wv->Context = WavpackOpenFileInputEx64(&wv->Callbacks, wv, nullptr, wv->Error, kWavPackOpenFlags, kWavPackNormOffset);
    if (!wv->Context)
        return ERR_INVALIDDATA;
    // WavPackPack shifts and narrows integers, which would garble float bit patterns.
    if (WavpackGetMode(wv->Context) & MODE_FLOAT)
        return ERR_NOTSUPPORTED;
    wv->BytesPerSample = WavpackGetBytesPerSample(wv->Context);
    wv->Channels = WavpackGetReducedChannels(wv->Context);
    const int32_t rate = int32_t(WavpackGetSampleRate(wv->Context));
    // The in-place packing relies on samples of at most 4 bytes. A rate above 2^31 - 1 turns
    // negative in the cast and is refused here too.
    if (wv->BytesPerSample < 1 || wv->BytesPerSample > 4 || wv->Channels < 1 || wv->Channels > 2 || rate <= 0)
        return ERR_INVALIDDATA;
    wv->OutBytes = wv->BytesPerSample == 3 ? kWavPackWideBytes : wv->BytesPerSample;
    const int32_t bits = wv->BytesPerSample == 3 ? 8 * kWavPackWideBytes : WavpackGetBitsPerSample(wv->Context);
    ReaderStream* stream = nullptr;
    // The buffer is sized for the library's 32-bit values, not for the output: stereo takes 2 *
    // 512 * 4 = 4096 bytes, even if 16-bit samples then fill only 2048.
    const int added = DecodedAddStream(&wv->Decoded, wv->Channels, bits, rate,
                                       wv->Channels * int32_t(kWavPackBlockFrames) * 4, &stream);
    if (added != 0 || !stream)
        return added;
    const int64_t total = WavpackGetNumSamples64(wv->Context);
    stream->Format.ByteRate = DecodedByteRate(node->Buffer.FileSize, total, wv->Channels, bits, rate);
    DecodedStreamReady(&wv->Decoded, stream, total);
    DecodedReadId3V1(&wv->Decoded);
    return 0;
}

// The null check covers a failed open; clearing the pointer makes a second call harmless and
// WavPackSeek refuse.
void WavPackDone(ReaderNode* node) {
    WavPackReader* wv = AsWavPack(node);
    if (wv->Context) {
        WavpackCloseFile(wv->Context);
        wv->Context = nullptr;
    }
}

// A missing context or a target that yields no sample number is refused before anything changes,
// so the queues and the position stay as they were.
int WavPackSeek(ReaderNode* node, Tick time, FilePos position, int) {
    WavPackReader* wv = AsWavPack(node);
    int64_t sample = 0;
    if (!wv->Context || DecodedSeekSample(&wv->Decoded, time, position, &sample) != 0)
        return ERR_NOTSUPPORTED;
    // Where the library cannot go, it plays on from where it stands.
    WavpackSeekSample64(wv->Context, sample);
    // What is still queued was decoded before the jump and must not play after it.
    ReaderFlushQueues(node);
    wv->Decoded.SamplePos = sample;
    wv->Decoded.Broken = 0;
    return 0;
}

}  // namespace

const NodeMeta WavPackReaderClassTable[] = {
    NM_CLASS(CLASS_WVPF),
    NM_SIZE(sizeof(WavPackReader)),
    NM_PRIORITY(1000),
    NM_STRING(CLASS_STRING_EXTENSIONS, u"wv:A"),
    NM_DEFAULT_FN(ReaderNode, Init, WavPackInit),
    NM_DEFAULT_FN(ReaderNode, Done, WavPackDone),
    NM_DEFAULT_FN(ReaderNode, SeekPos, WavPackSeek),
    NM_DEFAULT_FN(ReaderNode, StreamProcess, DecodedStreamProcess),
    NM_END(CLASS_FMTB),
};
