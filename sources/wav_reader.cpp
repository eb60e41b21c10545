// RWAV, the WAVE reader, and RAIF, the AIFF and AIFC reader.
#include "sources/wav_reader.h"

#include <algorithm>
#include <cstring>

#include "engine/tags.h"
#include "framework/class_registry.h"
#include "framework/context_charsets.h"
#include "runtime/byte_order.h"
#include "runtime/errors.h"

namespace {

struct WavReader {
    ReaderNode Base;
    FilePos ContainerEnd;   // 0 until the RIFF or FORM header was read
    FilePos DataStart;      // -1 until the data chunk was met
    FilePos DataEnd;
    int64_t FrameCount;     // from "fact" or "COMM"; -1 unknown
};

WavReader* AsWav(ReaderNode* reader) { return reinterpret_cast<WavReader*>(reader); }

constexpr size_t kTextBytes = 255;
constexpr uint32_t AUDIO_BIG_ENDIAN = 0x40;
constexpr uint32_t AUDIO_UNSIGNED = 0x4;
constexpr int32_t WAVE_FORMAT_IEEE_FLOAT = 3;
constexpr int32_t WAVE_FORMAT_MS_ADPCM = 2;
constexpr int32_t WAVE_FORMAT_IMA_ADPCM = 0x11;
constexpr int32_t WAVE_FORMAT_ALAW = 6;
constexpr int32_t WAVE_FORMAT_MULAW = 7;
constexpr int32_t WAVE_FORMAT_GSM610 = 0x31;

// Compression types of AIFC (upper-cased) and the format tags they stand for.
struct Compression {
    FourCC Type;
    int32_t Tag;
};
const Compression kCompressions[] = {
    {FCC("IMA4"), 0x11}, {FCC("ULAW"), 7}, {FCC("ALAW"), 6}, {FCC("G726"), 0x45},
    {FCC("GSM "), 0x10031},
};

// Some formats' blocks hold a fixed number of samples: PCM, A-law and µ-law one sample frame
// (when the block is the channels' samples), ADPCM and GSM 06.10 as many as their format block
// gives after cbSize. A byte rate that contradicts the blocks' own rate is wrong: some
// encoders write a nominal bit rate (ffmpeg writes 16000 bytes a second for ADPCM whatever the
// rate, channels and block size), and a damaged header any number (a byte rate of 1 would put
// a 2-second file's sound 9 hours apart). Such a stream is timed by its blocks: the samples per
// block when the byte rate is more than a byte a second off the blocks' own rate, else 0 (the
// byte rate times it, as it does every other format).
int32_t WavBlockTimedSamples(const PacketFormat& format) {
    const AudioFormat& audio = format.Audio;
    if (audio.BlockAlign <= 0 || audio.SampleRate <= 0)
        return 0;
    int32_t samples = 0;
    switch (audio.FormatTag) {
    case WAVE_FORMAT_PCM:
    case WAVE_FORMAT_IEEE_FLOAT:
    case WAVE_FORMAT_ALAW:
    case WAVE_FORMAT_MULAW:
        // One sample frame a block, when the block is the channels' samples.
        if (audio.Channels > 0 && audio.Bits > 0 && audio.BlockAlign == audio.Channels * ((audio.Bits + 7) / 8))
            samples = 1;
        break;
    case WAVE_FORMAT_MS_ADPCM:
    case WAVE_FORMAT_IMA_ADPCM:
    case WAVE_FORMAT_GSM610:
        if (format.Extra && format.ExtraLength >= 2)
            samples = LoadLe16(static_cast<const uint8_t*>(format.Extra));
        break;
    default:
        break;
    }
    if (samples == 0)
        return 0;
    // byte rate x samples against block align x sample rate: the blocks' rate rounded either
    // way agrees.
    const int64_t apart = int64_t(format.ByteRate) * samples - int64_t(audio.BlockAlign) * audio.SampleRate;
    return apart > -samples && apart < samples ? 0 : samples;
}

// The time of the data byte at offset; TIME_UNKNOWN without a rate to time it by.
int64_t WavDataTime(const PacketFormat& format, int64_t offset) {
    if (const int32_t samples = WavBlockTimedSamples(format))
        return offset * samples * TICKS_PER_SECOND / (int64_t(format.Audio.BlockAlign) * format.Audio.SampleRate);
    return format.ByteRate > 0 ? offset * TICKS_PER_SECOND / format.ByteRate : TIME_UNKNOWN;
}

int ReadSlice(ReaderNode* reader, ByteReader* br, ReaderPacket* packet) {
    WavReader* wav = AsWav(reader);
    const FilePos position = br->Position;
    if (position >= wav->DataEnd)
        return ERR_ENDOFFILE;
    if (reader->StreamCount == 0)
        return 0;
    ReaderStream* stream = reader->Streams[0];
    // Whole sample blocks only: a frame split between packets would be lost downstream.
    const int32_t block = std::max(1, stream->Format.Audio.BlockAlign);
    const int32_t slice = std::max(block, WAV_SLICE_BYTES / block * block);
    const auto n = int32_t(std::min<FilePos>(wav->DataEnd - position, slice));
    packet->Stream = stream;
    packet->RefTime = position == wav->DataStart ? 0 : Tick(WavDataTime(stream->Format, position - wav->DataStart));
    packet->Data = br->ReadRefs(br, n);
    return packet->Data ? 0 : ERR_ENDOFFILE;
}

// The data chunk of s bytes starts here.
void DataChunk(ReaderNode* reader, ByteReader* br, int64_t size) {
    WavReader* wav = AsWav(reader);
    wav->DataStart = br->Position;
    wav->DataEnd = br->Position + std::max<int64_t>(0, size);
    reader->SeekAllowed = 1;
    if (reader->StreamCount == 0)
        return;
    const PacketFormat& format = reader->Streams[0]->Format;
    int64_t duration = -1;
    if (wav->FrameCount < 0) {
        duration = WavDataTime(format, size);
    } else {
        duration = format.Audio.SampleRate > 0 ? wav->FrameCount * TICKS_PER_SECOND / format.Audio.SampleRate : 0;
    }
    if (duration > 0 && duration <= INT32_MAX && duration > reader->Duration)
        reader->Duration = Tick(duration);
}

// A chunk this reader does not know: skipped when it ends inside the container, else the
// parse goes on right after its header.
void OtherChunk(ReaderNode* reader, ByteReader* br, int64_t padded) {
    const FilePos end = br->Position + padded;
    if (end <= AsWav(reader)->ContainerEnd)
        br->Skip(br, padded);
}

int WaveChunk(ReaderNode* reader, ByteReader* br, FourCC id, uint32_t size) {
    WavReader* wav = AsWav(reader);
    const int64_t padded = int64_t(size) + (size & 1);
    if (id == FCC("fmt ")) {
        ReaderStream* stream = ReaderStreamAdd(reader, sizeof(ReaderStream));
        if (!stream) {
            br->Skip(br, padded);
            return 0;
        }
        ReaderStreamReadWaveFormat(br, stream, int32_t(std::min<int64_t>(padded, INT32_MAX)));
        stream->ChunkMode = 0;
        ReaderStreamReady(reader, stream);
    } else if (id == FCC("RIFF") || id == FCC("RMP3") || id == FCC("SDSS")) {
        wav->ContainerEnd = padded + 8;
        br->ReadLE32(br);
    } else if (id == FCC("data")) {
        DataChunk(reader, br, size);
    } else if (id == FCC("fact")) {
        wav->FrameCount = br->ReadLE32(br);
        if (padded > 4)
            br->Skip(br, padded - 4);
    } else {
        OtherChunk(reader, br, padded);
    }
    return 0;
}

// The integer part of an 80-bit extended number; 0 when it does not fit.
int32_t ExtendedToInt(uint32_t exponent, uint64_t mantissa) {
    const int shift = 16446 - int(exponent);
    if (shift < 0 || shift >= 64)
        return 0;
    const uint64_t value = mantissa >> shift;
    return value > uint64_t(INT32_MAX) ? 0 : int32_t(value);
}

void ApplyCompression(PacketFormat* format, FourCC type) {
    type = FourCCUpper(type);
    AudioFormat& audio = format->Audio;
    if (type == FCC("SOWT")) {
        audio.Flags &= ~AUDIO_BIG_ENDIAN;
    } else if (type == FCC("FL32") || type == FCC("FL64")) {
        audio.FormatTag = WAVE_FORMAT_IEEE_FLOAT;
        audio.Bits = type == FCC("FL32") ? 32 : 64;
    }
    for (const Compression& c : kCompressions)
        if (c.Type == type)
            audio.FormatTag = c.Tag;
}

void CommonChunk(ReaderNode* reader, ByteReader* br, uint32_t size, int64_t padded) {
    ReaderStream* stream = ReaderStreamAdd(reader, sizeof(ReaderStream));
    if (!stream) {
        br->Skip(br, padded);
        return;
    }
    PacketFormat* format = &stream->Format;
    format->Type = PACKET_AUDIO;
    format->Audio.FormatTag = WAVE_FORMAT_PCM;
    format->Audio.Flags = AUDIO_BIG_ENDIAN;
    format->Audio.Channels = int32_t(br->ReadBE16(br));
    AsWav(reader)->FrameCount = br->ReadBE32(br);
    format->Audio.Bits = int32_t((br->ReadBE16(br) + 7) / 8 * 8);
    const uint32_t exponent = br->ReadBE16(br);
    format->Audio.SampleRate = ExtendedToInt(exponent, br->ReadBE64(br));
    int64_t read = 18;
    if (size > 18 + 3) {
        ApplyCompression(format, FourCC(br->ReadLE32(br)));
        read += 4;
    }
    if (padded > read)
        br->Skip(br, padded - read);
    PacketFormatNormalize(format);
    // AIFF's 8-bit samples are signed.
    format->Audio.Flags &= ~AUDIO_UNSIGNED;
    stream->ChunkMode = 0;
    ReaderStreamReady(reader, stream);
}

// Reports up to 255 bytes of system-code-page text for the whole file; the bytes read.
int64_t ReportText(ReaderNode* reader, ByteReader* br, FourCC tag, uint32_t length) {
    if (!reader->Meta.Fn)
        return 0;
    char text[kTextBytes + 1];
    const size_t got = br->Read(br, text, std::min<size_t>(length, kTextBytes));
    text[got] = 0;
    WChar wide[kTextBytes + 1];
    StrLocalToWide(&reader->Base, wide, kTextBytes + 1, text);
    ReaderReportTag(reader, tag, nullptr, wide);
    return int64_t(got);
}

int AiffChunk(ReaderNode* reader, ByteReader* br, FourCC id, uint32_t size) {
    WavReader* wav = AsWav(reader);
    const int64_t padded = int64_t(size) + (size & 1);
    if (id == FCC("FORM")) {
        wav->ContainerEnd = padded + 8;
        br->ReadLE32(br);
    } else if (id == FCC("COMM")) {
        CommonChunk(reader, br, size, padded);
    } else if (id == FCC("SSND")) {
        const uint32_t offset = br->ReadBE32(br);
        br->ReadBE32(br);
        if (offset)
            br->Skip(br, offset);
        DataChunk(reader, br, int64_t(size) - offset - 8);
    } else if (id == FCC("NAME") || id == FCC("AUTH") || id == FCC("(c) ")) {
        const FourCC tag = id == FCC("NAME") ? TAG_TITLE : id == FCC("AUTH") ? TAG_ARTIST : TAG_COPYRIGHT;
        const int64_t read = ReportText(reader, br, tag, size);
        if (padded > read)
            br->Skip(br, padded - read);
    } else {
        OtherChunk(reader, br, padded);
    }
    return 0;
}

int WavInit(ReaderNode* reader) {
    WavReader* wav = AsWav(reader);
    wav->ContainerEnd = 0;
    wav->DataStart = -1;
    wav->DataEnd = -1;
    wav->FrameCount = -1;
    return 0;
}

int WavReadPacket(ReaderNode* reader, ByteReader* br, ReaderPacket* packet) {
    WavReader* wav = AsWav(reader);
    if (wav->DataStart >= 0 && br->Position >= wav->DataStart)
        return ReadSlice(reader, br, packet);
    uint8_t header[8];
    if (br->Read(br, header, sizeof(header)) < sizeof(header))
        return ERR_ENDOFFILE;
    const FourCC id = MakeFourCC(char(header[0]), char(header[1]), char(header[2]), char(header[3]));
    if (NodeGetClassId(&reader->Base) == CLASS_RWAV) {
        return WaveChunk(reader, br, id, LoadLe32(header + 4));
    }
    return AiffChunk(reader, br, id, LoadBe32(header + 4));
}

int WavSeek(ReaderNode* reader, Tick time, FilePos position, int) {
    WavReader* wav = AsWav(reader);
    FilePos target = 0;
    if (wav->DataStart >= 0 && reader->StreamCount > 0) {
        const PacketFormat& format = reader->Streams[0]->Format;
        const int32_t blockSamples = WavBlockTimedSamples(format);
        if (position < 0 && time > 0 && blockSamples) {
            // The block that holds the sample at that time (none past the data end, which
            // keeps the product in range).
            const int64_t block = int64_t(time) * format.Audio.SampleRate / (int64_t(blockSamples) * TICKS_PER_SECOND);
            const int64_t blocks = (wav->DataEnd - wav->DataStart) / format.Audio.BlockAlign;
            position = std::min(block, blocks) * format.Audio.BlockAlign;
        } else if (position < 0) {
            if (time > 0 && format.ByteRate <= 0)
                return ERR_NOTSUPPORTED;
            position = time > 0 ? FilePos(time) * format.ByteRate / TICKS_PER_SECOND : 0;
        }
        if (format.Audio.BlockAlign > 1)
            position -= position % format.Audio.BlockAlign;
        target = wav->DataStart + std::clamp<FilePos>(position, 0, wav->DataEnd - wav->DataStart);
    } else if (time > 0 || position > 0) {
        return ERR_NOTSUPPORTED;
    }
    return ReaderInputSeek(reader, target, SEEK_FROM_START);
}

}  // namespace

const NodeMeta WavReaderClassTable[] = {
    NM_CLASS(CLASS_RWAV),
    NM_SIZE(sizeof(WavReader)),
    NM_PRIORITY(1995),
    NM_STRING(CLASS_STRING_EXTENSIONS, u"wav:A;rmp:A"),
    NM_STRING(CLASS_STRING_PROBE,
              u"and(eq(le32(8),'WAVE'),or(eq(le32,'RIFF'),eq(le32,'RMP3'),eq(le32,'SDSS')))"),
    NM_DEFAULT_FN(ReaderNode, Init, WavInit),
    NM_DEFAULT_FN(ReaderNode, SeekPos, WavSeek),
    NM_DEFAULT_FN(ReaderNode, ReadPacket, WavReadPacket),
    NM_END_NEXT(CLASS_FMTB),
    NM_CLASS(CLASS_RAIF),
    NM_PRIORITY(1995),
    NM_STRING(CLASS_STRING_EXTENSIONS, u"aiff:A"),
    NM_STRING(CLASS_STRING_PROBE, u"and(eq(le32,'FORM'),or(eq(le32(8),'AIFF'),eq(le32(8),'AIFC')))"),
    NM_END(CLASS_RWAV),
};
