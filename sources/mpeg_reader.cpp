// MPEG, the program stream (and video CD) reader.
#include "sources/mpeg_reader.h"

#include "framework/class_registry.h"
#include "framework/error_report.h"
#include "runtime/errors.h"
#include "sources/mpeg_formats.h"

namespace {

enum : uint32_t {
    MPEG_CODE_PRIVATE1 = 0x1BD,
    MPEG_CODE_PADDING = 0x1BE,
    MPEG_CODE_PRIVATE2 = 0x1BF,
    MPEG_CODE_AUDIO = 0x1C0,   // 0x1C0-0x1DF
    MPEG_CODE_VIDEO = 0x1E0,   // 0x1E0-0x1EF
    MPEG_CODE_END = 0x1F0,
};

enum : uint8_t {
    MPEG_STUFFING = 0xFF,
    MPEG2_FLAG_PTS = 0x80,
    MPEG2_FLAG_DTS = 0x40,
    MPEG1_HAS_DTS = 0x10,
};

struct MpegReader {
    ReaderNode Base;
    Tick TimeBase;        // 0 until the first timestamped packet made a stream
    int EncryptedShown;
};

struct MpegStream {
    ReaderStream Base;
    int Id;               // PES stream id 0x1C0-0x1EF, or private sub-stream id 0x80-0xCF
};

MpegReader* MpegAsMpeg(ReaderNode* reader) { return reinterpret_cast<MpegReader*>(reader); }

// What the PES header told.
struct MpegPes {
    int Id;
    FilePos End;
    int64_t Timestamp;    // -1 without one; the decoding time when there is one
    int64_t Presentation; // the presentation time, -1 without one
    int Scrambled;
    int LpcmInfo;         // the linear PCM information byte
};

bool MpegInRange(int id, int first, int last) { return id >= first && id <= last; }

// The rest of the PES is passed over; 0, no packet.
int MpegSkipPes(ByteReader* br, const MpegPes& pes) {
    if (pes.End > br->Position)
        br->Skip(br, pes.End - br->Position);
    return 0;
}

// Reads the optional fields of the PES header up to its payload. false when the header does
// not fit in the PES.
bool MpegReadPesHeader(ByteReader* br, MpegPes* pes) {
    int b = br->ReadByte(br);
    while (b == MPEG_STUFFING) {
        if (br->Position >= pes->End)
            return false;
        b = br->ReadByte(br);
    }
    if ((b & 0xC0) == 0x40) {
        // MPEG-1 buffer size.
        br->ReadByte(br);
        b = br->ReadByte(br);
    }
    if ((b & 0xE0) == 0x20) {
        pes->Timestamp = pes->Presentation = MpegReadTimestamp(br, b);
        if (b & MPEG1_HAS_DTS)
            pes->Timestamp = MpegReadTimestamp(br, br->ReadByte(br));
    } else if ((b & 0xC0) == 0x80) {
        pes->Scrambled = (b & 0x30) != 0;
        const int flags = br->ReadByte(br);
        const int length = br->ReadByte(br);
        const FilePos headerEnd = br->Position + length;
        if (length < 0 || headerEnd > pes->End)
            return false;
        if (flags & MPEG2_FLAG_PTS) {
            pes->Timestamp = pes->Presentation = MpegReadTimestamp(br, br->ReadByte(br));
            if (flags & MPEG2_FLAG_DTS)
                pes->Timestamp = MpegReadTimestamp(br, br->ReadByte(br));
        }
        if (br->Position > headerEnd)
            return false;
        if (br->Position < headerEnd)
            br->Skip(br, headerEnd - br->Position);
    }
    return br->Position <= pes->End;
}

// Private stream 1: the sub-stream id and the header bytes in front of its payload.
bool MpegReadSubStream(ByteReader* br, MpegPes* pes) {
    if (br->Position >= pes->End)
        return false;
    pes->Id = br->ReadByte(br);
    if (MpegInRange(pes->Id, 0x80, 0xCF))
        br->Skip(br, 3);
    if (MpegInRange(pes->Id, 0xB0, 0xBF))
        br->Skip(br, 1);
    if (MpegInRange(pes->Id, 0xA0, 0xAF)) {
        br->Skip(br, 1);
        pes->LpcmInfo = br->ReadByte(br);
        br->Skip(br, 1);
    }
    return br->Position <= pes->End;
}

MpegStream* MpegFindStream(ReaderNode* reader, int id) {
    for (int i = 0; i < reader->StreamCount; ++i) {
        auto* stream = reinterpret_cast<MpegStream*>(reader->Streams[i]);
        if (stream->Id == id)
            return stream;
    }
    return nullptr;
}

// DVD linear PCM. Samples of 20 or 24 bits would play as noise as 16-bit ones: their stream
// keeps an empty format, which the player reports as unsupported.
void MpegSetLpcm(PacketFormat* format, int info) {
    static const int32_t kRates[] = {48000, 96000, 44100, 32000};
    if (info >> 6)
        return;
    MpegSetAudio(format, WAVE_FORMAT_PCM);
    AudioFormat& audio = format->Audio;
    audio.Flags = AUDIO_BIG_ENDIAN;
    audio.SampleRate = kRates[(info >> 4) & 3];
    audio.Channels = (info & 7) + 1;
    audio.Bits = 16;
    audio.FracBits = 15;
    format->ByteRate = audio.SampleRate * audio.Channels * 2;
}

// The format of a new stream by its id; false for private sub-streams this reader does not
// know.
bool MpegSetFormat(PacketFormat* format, const MpegPes& pes) {
    const int id = pes.Id;
    if (MpegInRange(id, 0x88, 0x8F) || MpegInRange(id, 0x98, 0x9F))
        MpegSetAudio(format, AUDIO_TAG_DTS);
    else if (MpegInRange(id, 0x90, 0x97))
        MpegSetAudio(format, AUDIO_TAG_DVD_90);
    else if (MpegInRange(id, 0xB0, 0xBF))
        MpegSetAudio(format, AUDIO_TAG_DVD_B0);
    else if (MpegInRange(id, 0x80, 0x87) || MpegInRange(id, 0xC0, 0xCF))
        MpegSetAudio(format, AUDIO_TAG_AC3);
    else if (MpegInRange(id, 0xA0, 0xAF))
        MpegSetLpcm(format, pes.LpcmInfo);
    else if (MpegInRange(id, MPEG_CODE_AUDIO, MPEG_CODE_VIDEO - 1))
        MpegSetAudio(format, AUDIO_TAG_MPEG);
    else if (MpegInRange(id, MPEG_CODE_VIDEO, MPEG_CODE_END - 1))
        MpegSetVideo(format, FCC("MPEG"));
    else
        return false;
    return true;
}

// MPEG audio becomes AAC or layer III by its first frame header.
void MpegRefineAudio(PacketFormat* format, const uint8_t* p, int32_t n) {
    for (int32_t i = 0; i + 1 < n; ++i) {
        if (p[i] != 0xFF)
            continue;
        const uint8_t x = p[i + 1];
        if ((x & 0xF6) == 0xF0) {
            format->Audio.FormatTag = AUDIO_TAG_AAC;
            return;
        }
        if ((x & 0xE0) == 0xE0) {
            if ((x & 6) == 2)
                format->Audio.FormatTag = AUDIO_TAG_MP3;
            return;
        }
    }
}

// The picture size of an MPEG-1/2 sequence header (the bytes after its start code): the
// decoder's output is connected before its first picture, so the size must be known then.
void MpegSequenceSize(PacketFormat* format, const uint8_t* h) {
    const int width = h[0] << 4 | h[1] >> 4;
    const int height = (h[1] & 0x0F) << 8 | h[2];
    if (width > 0 && height > 0) {
        format->Video.Width = width;
        format->Video.Height = height;
    }
}

// Video in a video PES may be H.264 or MPEG-4 part 2 rather than MPEG-1/2: the first
// sequence parameter set or object layer start tells.
void MpegRefineVideo(PacketFormat* format, const uint8_t* p, int32_t n) {
    for (int32_t i = 0; i + 4 < n; ++i) {
        if (p[i] || p[i + 1] || p[i + 2] > 1)
            continue;
        if (p[i + 2] == 0 && p[i + 3] == 1 && (p[i + 4] & 0x1F) == 7) {
            MpegSetH264(format);
            return;
        }
        if (p[i + 2] == 1 && (p[i + 3] == 0x20 || p[i + 3] == 0xB3)) {
            if (p[i + 3] == 0x20)
                format->Video.PixelFormat.FourCC = FCC("MP4V");
            else if (i + 7 <= n)
                MpegSequenceSize(format, p + i + 4);
            return;
        }
    }
}

// The payload is looked at as one run of bytes: the start of a PES holds the headers.
void MpegRefine(PacketFormat* format, const BlockRef* data) {
    if (!data)
        return;
    if (format->Type == PACKET_AUDIO)
        MpegRefineAudio(format, data->Data, data->Length);
    else
        MpegRefineVideo(format, data->Data, data->Length);
}

// The decoding time, or for a stream whose pictures keep their times the presentation time.
Tick MpegTimeOf(MpegReader* mpeg, const MpegPes& pes, const PacketFormat& format) {
    const int64_t timestamp = MpegTimesWithPictures(format) ? pes.Presentation : pes.Timestamp;
    if (timestamp < 0)
        return TIME_UNKNOWN;
    const Tick time = MpegTicks(timestamp) - mpeg->TimeBase;
    return time < 0 ? 0 : time;
}

// A stream for a PES with a timestamp; its first packet for MPEG audio and video, whose
// format comes from the payload. 0 without a packet.
int MpegNewStream(ReaderNode* reader, ByteReader* br, const MpegPes& pes, ReaderPacket* packet,
              MpegStream** out) {
    MpegReader* mpeg = MpegAsMpeg(reader);
    PacketFormat format{};
    if (!MpegSetFormat(&format, pes) && pes.Id < 0x100)
        return MpegSkipPes(br, pes);
    auto* stream = reinterpret_cast<MpegStream*>(ReaderStreamAdd(reader, sizeof(MpegStream)));
    if (!stream)
        return MpegSkipPes(br, pes);
    stream->Id = pes.Id;
    stream->Base.Format = format;
    if (mpeg->TimeBase == 0)
        mpeg->TimeBase = MpegTicks(pes.Timestamp);
    *out = stream;
    if (pes.Id < 0x100) {
        ReaderStreamReady(reader, &stream->Base);
        return 0;
    }
    packet->Data = br->ReadRefs(br, int32_t(pes.End - br->Position));
    MpegRefine(&stream->Base.Format, packet->Data);
    ReaderStreamReady(reader, &stream->Base);
    packet->Stream = &stream->Base;
    packet->RefTime = MpegTimeOf(mpeg, pes, stream->Base.Format);
    return 0;
}

int MpegReadPes(ReaderNode* reader, ByteReader* br, uint32_t code, ReaderPacket* packet) {
    MpegReader* mpeg = MpegAsMpeg(reader);
    MpegPes pes{int(code), 0, -1, -1, 0, 0};
    const uint32_t length = br->ReadBE16(br);
    pes.End = br->Position + length;
    if (!MpegReadPesHeader(br, &pes))
        return MpegSkipPes(br, pes);
    if (code == MPEG_CODE_PRIVATE1 && !MpegReadSubStream(br, &pes))
        return MpegSkipPes(br, pes);
    MpegStream* stream = MpegFindStream(reader, pes.Id);
    if (!stream) {
        if (pes.Timestamp < 0)
            return MpegSkipPes(br, pes);
        const int result = MpegNewStream(reader, br, pes, packet, &stream);
        if (result != 0 || !stream || packet->Stream)
            return result;
    }
    if (pes.Scrambled) {
        if (!mpeg->EncryptedShown) {
            mpeg->EncryptedShown = 1;
            ErrorReport(&reader->Base, CLASS_MPEG, MPEG_MSG_ENCRYPTED);
        }
        return ERR_ENDOFFILE;
    }
    const FilePos left = pes.End - br->Position;
    if (left <= 0)
        return 0;
    packet->Stream = &stream->Base;
    packet->RefTime = MpegTimeOf(mpeg, pes, stream->Base.Format);
    packet->Data = br->ReadRefs(br, int32_t(left));
    return 0;
}

int MpegInit(ReaderNode* reader) {
    MpegReader* mpeg = MpegAsMpeg(reader);
    reader->TimesAbsolute = 1;
    mpeg->TimeBase = 0;
    mpeg->EncryptedShown = 0;
    return 0;
}

int MpegReadPacket(ReaderNode* reader, ByteReader* br, ReaderPacket* packet) {
    uint32_t code = 0xFFFFFFFF;
    int32_t searched = 0;
    while ((code & 0xFFFFFF00) != 0x100) {
        if (searched++ == MPEG_SEARCH_BYTES)
            return 0;
        const int b = br->ReadByte(br);
        if (b < 0)
            return br->IsEof(br) ? ERR_ENDOFFILE : 0;
        code = code << 8 | uint32_t(b);
    }
    if (code == MPEG_CODE_PADDING || code == MPEG_CODE_PRIVATE2) {
        const uint32_t length = br->ReadBE16(br);
        br->Skip(br, length);
        return 0;
    }
    if (code == MPEG_CODE_PRIVATE1 || (code >= MPEG_CODE_AUDIO && code < MPEG_CODE_END))
        return MpegReadPes(reader, br, code, packet);
    return 0;
}

}  // namespace

int64_t MpegReadTimestamp(ByteReader* br, int first) {
    const int64_t high = (first >> 1) & 7;
    const int64_t middle = br->ReadBE16(br) >> 1;
    const int64_t low = br->ReadBE16(br) >> 1;
    return high << 30 | middle << 15 | low;
}

const NodeMeta MpegReaderClassTable[] = {
    NM_CLASS(CLASS_MPEG),
    NM_SIZE(sizeof(MpegReader)),
    NM_PRIORITY(990),
    NM_STRING(CLASS_STRING_EXTENSIONS, u"mpeg:V;mpg:V;mpv:V"),
    NM_STRING(CLASS_STRING_PROBE,
              u"or(and(eq(le32,'RIFF'),eq(le32(8),'CDXA')),scan(20,or(eq(be32,0x1BA),"
              u"eq(be32,0x1BB),eq(be32,0x1BC),eq(be32,0x1BD),eq(be32,0x1BE),eq(be32,0x1BF),"
              u"eq(mask(be32,~0xF),0x1E0),eq(mask(be32,~0xF),0x1C0)),"
              u"eq(mask(be32,~0xFF),0x100),fwd))"),
    NM_DEFAULT(TYPE_FILEPOS, ReaderNode, SeekThreshold, MPEG_SEEK_THRESHOLD),
    NM_DEFAULT_FN(ReaderNode, Init, MpegInit),
    NM_DEFAULT_FN(ReaderNode, SeekPos, ReaderSeekGeneric),
    NM_DEFAULT_FN(ReaderNode, ReadPacket, MpegReadPacket),
    NM_END(CLASS_FMTB),
};
