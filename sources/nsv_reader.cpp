// RNSV, the NSV reader.
#include "sources/nsv_reader.h"

#include <algorithm>

#include "framework/class_registry.h"
#include "host/os/heap.h"
#include "platform/stream.h"
#include "runtime/errors.h"
#include "runtime/muldiv.h"
#include "runtime/sync.h"
#include "sources/mpeg_formats.h"

namespace {

constexpr uint32_t kNsvFileMagic = 0x4E535666;   // "NSVf" as read big-endian
constexpr uint32_t kNsvSyncMagic = 0x4E535673;   // "NSVs"
constexpr uint32_t kNsvPlainMagic = 0xEFBE;      // 0xBEEF stored little-endian
constexpr uint32_t kNsvUnknownLength = 0xFFFFFFFF;
constexpr int32_t kNsvAuxHeader = 6;
// A sync frame's header up to its lengths: "NSVs", two FourCCs, width, height, rate, offset.
constexpr size_t kNsvSyncHeader = 24;
constexpr size_t kNsvSyncLengthsAt = 19;
// The file's end is read back this far, in pieces of this size, for its last sync frame.
constexpr FilePos kNsvLastSyncSearch = FilePos(4) << 20;
constexpr size_t kNsvLastSyncPiece = 65536;
constexpr FilePos kNsvNotSearched = -2;
constexpr int32_t AUDIO_TAG_SPEEX = 0xCD00;

enum : int { NSV_AUX, NSV_VIDEO, NSV_AUDIO };

struct NsvReader {
    ReaderNode Base;
    FilePos DataStart;
    Tick TimeBase;
    Tick SyncOffset;
    int64_t PicturesAtSync;   // -1 none
    int Waiting;              // payloads are skipped until a sync frame with data
    uint32_t Marker;          // the last four bytes read, big-endian
    int AuxLeft;
    int32_t VideoLeft;
    int32_t AudioLeft;
    FourCC VideoCodec;
    FourCC AudioCodec;
    int Width;
    int Height;
    int32_t RateNum;
    int32_t RateDen;
    int64_t Pictures;
    uint64_t Scan;            // the H.264 picture scan's last bytes
    int H264Timing;
    FilePos LastSync;         // the file's last sync frame; -1 none found, -2 not looked for
    FilePos LastSyncFrom;     // where the look for it began
};

struct NsvStream {
    ReaderStream Base;
    FourCC Codec;
    FilePos FirstPos;         // where its first payload began, -1 unknown
};

NsvReader* AsNsv(ReaderNode* reader) { return reinterpret_cast<NsvReader*>(reader); }

void NsvResetFrames(NsvReader* nsv) {
    nsv->PicturesAtSync = -1;
    nsv->Waiting = 1;
    nsv->Marker = 0;
    nsv->AuxLeft = 0;
    nsv->VideoLeft = 0;
    nsv->AudioLeft = 0;
    nsv->Pictures = 0;
    nsv->Scan = 0;
    nsv->H264Timing = 0;
}

NsvStream* NsvFindStream(ReaderNode* reader, FourCC codec) {
    for (int i = 0; i < reader->StreamCount; ++i) {
        auto* stream = reinterpret_cast<NsvStream*>(reader->Streams[i]);
        if (stream->Codec == codec)
            return stream;
    }
    return nullptr;
}

// The stream for a payload's FourCC, made at its first payload; null for what is skipped.
NsvStream* NsvStreamFor(ReaderNode* reader, FourCC codec, int kind) {
    if (NsvStream* stream = NsvFindStream(reader, codec))
        return stream;
    NsvReader* nsv = AsNsv(reader);
    PacketFormat format{};
    if (kind == NSV_VIDEO) {
        MpegSetVideo(&format, FourCCUpper(codec));
        format.Video.Width = nsv->Width;
        format.Video.Height = nsv->Height;
        format.PacketRate = Fraction{nsv->RateNum, nsv->RateDen};
    } else if (kind == NSV_AUDIO && codec == FCC("MP3 ")) {
        MpegSetAudio(&format, AUDIO_TAG_MP3);
    } else if (kind == NSV_AUDIO && (codec == FCC("AAC ") || codec == FCC("AACP"))) {
        MpegSetAudio(&format, AUDIO_TAG_AAC);
    } else if (kind == NSV_AUDIO && codec == FCC("SPX ")) {
        MpegSetAudio(&format, AUDIO_TAG_SPEEX);
    } else {
        return nullptr;
    }
    auto* stream = reinterpret_cast<NsvStream*>(ReaderStreamAdd(reader, sizeof(NsvStream)));
    if (!stream)
        return nullptr;
    stream->Base.Format = format;
    stream->Base.ChunkMode = 1;
    stream->Codec = codec;
    stream->FirstPos = -1;
    ReaderStreamReady(reader, &stream->Base);
    return stream;
}

Tick NsvPictureTime(const NsvReader* nsv, int64_t pictures) {
    if (nsv->RateNum <= 0)
        return nsv->TimeBase;
    const int64_t ticks = MulDiv128(pictures, int64_t(TICKS_PER_SECOND) * nsv->RateDen, nsv->RateNum);
    return Tick(ticks + nsv->TimeBase);
}

Tick NsvTime(NsvReader* nsv, const NsvStream* stream, FilePos position, int kind) {
    if (nsv->H264Timing && kind == NSV_VIDEO)
        return NsvPictureTime(nsv, nsv->Pictures);
    if (nsv->H264Timing && kind == NSV_AUDIO && nsv->PicturesAtSync >= 0) {
        const Tick time = NsvPictureTime(nsv, nsv->PicturesAtSync) + nsv->SyncOffset;
        nsv->PicturesAtSync = -1;
        return time;
    }
    return stream->FirstPos == position ? nsv->TimeBase : TIME_UNKNOWN;
}

// Counts the H.264 slices that start a picture (first macroblock 0) in the payload.
void NsvCountPictures(NsvReader* nsv, const BlockRef* data) {
    uint64_t scan = nsv->Scan;
    for (; data; data = data->Next) {
        for (int32_t i = 0; i < data->Length; ++i) {
            const uint8_t b = data->Data[i];
            const uint32_t nal = uint32_t(scan & 0xFF) & ~0xE0u;
            if ((b & 0x80) && ((scan >> 8) & 0xFFFFFF) == 1 && (nal == 1 || nal == 5))
                ++nsv->Pictures;
            scan = scan << 8 | b;
        }
    }
    nsv->Scan = scan;
    nsv->H264Timing = 1;
}

// One payload: a packet of its stream, or skipped.
int NsvPayload(ReaderNode* reader, ByteReader* br, FourCC codec, int32_t length, int kind,
               ReaderPacket* packet) {
    NsvReader* nsv = AsNsv(reader);
    NsvStream* stream = nullptr;
    if (codec && codec != FCC("NONE") && !nsv->Waiting && length > 0)
        stream = NsvStreamFor(reader, codec, kind);
    if (!stream) {
        if (length > 0)
            br->Skip(br, length);
        return 0;
    }
    const FilePos position = br->Position;
    if (stream->FirstPos < 0)
        stream->FirstPos = position;
    packet->Stream = &stream->Base;
    packet->RefTime = NsvTime(nsv, stream, position, kind);
    packet->Data = br->ReadRefs(br, length);
    if (kind == NSV_VIDEO && nsv->VideoCodec == FCC("H264"))
        NsvCountPictures(nsv, packet->Data);
    return 0;
}

// A frame header that lies: the search for the next one goes on.
void NsvInvalidFrame(NsvReader* nsv) {
    nsv->PicturesAtSync = -1;
    nsv->AuxLeft = 0;
    nsv->VideoLeft = 0;
    nsv->AudioLeft = 0;
    nsv->Marker = 0;
}

// The lengths that follow both frame headers; false when they are beyond what a frame may
// hold.
bool NsvReadLengths(NsvReader* nsv, ByteReader* br) {
    const int a = br->ReadByte(br);
    const uint32_t b = br->ReadLE16(br);
    nsv->AuxLeft = a & 0xF;
    nsv->VideoLeft = int32_t(b * 16 + uint32_t(a >> 4));
    nsv->AudioLeft = int32_t(br->ReadLE16(br));
    if (a >= 0 && nsv->AudioLeft <= NSV_MAX_AUDIO &&
        nsv->VideoLeft <= NSV_MAX_VIDEO + nsv->AuxLeft * (NSV_MAX_AUX + kNsvAuxHeader))
        return true;
    NsvInvalidFrame(nsv);
    return false;
}

void NsvSyncFrame(NsvReader* nsv, ByteReader* br) {
    nsv->VideoCodec = FourCC(br->ReadLE32(br));
    nsv->AudioCodec = FourCC(br->ReadLE32(br));
    nsv->Width = int(br->ReadLE16(br));
    nsv->Height = int(br->ReadLE16(br));
    NsvFrameRate(br->ReadByte(br), &nsv->RateNum, &nsv->RateDen);
    const auto offset = int16_t(br->ReadLE16(br));
    nsv->SyncOffset = Tick(offset * TICKS_PER_SECOND / 1000);
    nsv->PicturesAtSync = nsv->Pictures;
    if (NsvReadLengths(nsv, br) && (nsv->VideoLeft > 0 || nsv->AudioLeft > 0))
        nsv->Waiting = 0;
}

int NsvInit(ReaderNode* reader) {
    NsvReader* nsv = AsNsv(reader);
    ByteReader* br = ReaderMain(reader);
    NsvResetFrames(nsv);
    nsv->DataStart = 0;
    nsv->TimeBase = 1;
    nsv->SyncOffset = 0;
    nsv->VideoCodec = 0;
    nsv->AudioCodec = 0;
    nsv->RateNum = 0;
    nsv->RateDen = 1;
    nsv->LastSync = kNsvNotSearched;
    nsv->LastSyncFrom = 0;
    const FilePos start = br->Position;
    nsv->Marker = br->ReadBE32(br);
    if (nsv->Marker == kNsvFileMagic) {
        const uint32_t headerSize = br->ReadLE32(br);
        br->ReadLE32(br);
        const uint32_t lengthMs = br->ReadLE32(br);
        br->ReadLE32(br);
        nsv->DataStart = start + headerSize;
        if (lengthMs != kNsvUnknownLength) {
            const int64_t duration = MulDiv128(lengthMs, TICKS_PER_SECOND, 1000);
            if (duration <= INT32_MAX)
                reader->Duration = Tick(duration);
        }
        br->Seek(br, nsv->DataStart, SEEK_FROM_START);
    }
    nsv->Waiting = 1;
    return 0;
}

int NsvReadPacket(ReaderNode* reader, ByteReader* br, ReaderPacket* packet) {
    NsvReader* nsv = AsNsv(reader);
    const FilePos start = br->Position;
    while (br->Position - start < NSV_SEARCH_BYTES) {
        if (nsv->AuxLeft > 0) {
            const int32_t length = int32_t(br->ReadLE16(br));
            if (length > NSV_MAX_AUX) {
                NsvInvalidFrame(nsv);
                continue;
            }
            const FourCC type = FourCC(br->ReadLE32(br));
            NsvPayload(reader, br, type, length, NSV_AUX, packet);
            nsv->VideoLeft -= length + kNsvAuxHeader;
            --nsv->AuxLeft;
            return 0;
        }
        if (nsv->VideoLeft > 0) {
            const int32_t length = nsv->VideoLeft;
            nsv->VideoLeft = 0;
            return NsvPayload(reader, br, nsv->VideoCodec, length, NSV_VIDEO, packet);
        }
        if (nsv->AudioLeft > 0) {
            const int32_t length = nsv->AudioLeft;
            nsv->AudioLeft = 0;
            return NsvPayload(reader, br, nsv->AudioCodec, length, NSV_AUDIO, packet);
        }
        if (nsv->Marker == kNsvSyncMagic) {
            nsv->Marker = 0;
            NsvSyncFrame(nsv, br);
            continue;
        }
        if ((nsv->Marker & 0xFFFF) == kNsvPlainMagic) {
            nsv->Marker = 0;
            NsvReadLengths(nsv, br);
            continue;
        }
        const int b = br->ReadByte(br);
        if (b < 0)
            return br->IsEof(br) ? ERR_ENDOFFILE : ERR_DATANOTFOUND;
        nsv->Marker = nsv->Marker << 8 | uint32_t(b);
    }
    return ERR_DATANOTFOUND;
}

// Lengths that a frame may hold, as NsvReadLengths checks them, with data in the frame.
bool NsvSyncLengthsFit(const uint8_t* lengths) {
    const int aux = lengths[0] & 0xF;
    const int32_t video = int32_t((lengths[1] | lengths[2] << 8) * 16 + (lengths[0] >> 4));
    const int32_t audio = int32_t(lengths[3] | lengths[4] << 8);
    return audio <= NSV_MAX_AUDIO && video <= NSV_MAX_VIDEO + aux * (NSV_MAX_AUX + kNsvAuxHeader) &&
           (video > 0 || audio > 0);
}

// The position of the last whole sync frame header in the piece, -1 when there is none.
FilePos NsvLastSyncIn(const uint8_t* piece, size_t length, FilePos at) {
    for (size_t i = length >= kNsvSyncHeader ? length - kNsvSyncHeader + 1 : 0; i-- > 0;) {
        if (piece[i] == 'N' && piece[i + 1] == 'S' && piece[i + 2] == 'V' && piece[i + 3] == 's' &&
            NsvSyncLengthsFit(piece + i + kNsvSyncLengthsAt))
            return at + FilePos(i);
    }
    return -1;
}

// Reads the file's end back, beside the ByteReader, for its last sync frame: a seek behind it
// finds no sync frame ahead. The input goes back to where it was.
void NsvFindLastSync(ReaderNode* reader) {
    NsvReader* nsv = AsNsv(reader);
    const FilePos fileSize = reader->Buffer.FileSize;
    nsv->LastSync = -1;
    nsv->LastSyncFrom = fileSize;
    auto* piece = static_cast<uint8_t*>(host::HeapAlloc(kNsvLastSyncPiece));
    if (!piece)
        return;
    {
        LockHolder input(reader->Buffer.InputLock);
        Node* stream = reader->Input;
        const FilePos resume = StreamSeek(stream, 0, SEEK_FROM_CURRENT);
        if (resume >= 0 && StreamBlocking(stream, 1) == 0) {
            const FilePos limit = std::max(nsv->DataStart, fileSize - kNsvLastSyncSearch);
            FilePos end = fileSize;
            while (nsv->LastSync < 0 && end > limit) {
                // Pieces overlap by a header less one byte, so none is cut in two unseen.
                const FilePos start = std::max(limit, end - FilePos(kNsvLastSyncPiece));
                size_t got = 0;
                if (StreamSeek(stream, start, SEEK_FROM_START) != start)
                    break;
                StreamRead(stream, piece, size_t(end - start), &got);
                if (got < size_t(end - start))
                    break;
                nsv->LastSync = NsvLastSyncIn(piece, got, start);
                nsv->LastSyncFrom = start;
                if (start == limit)
                    break;
                end = start + FilePos(kNsvSyncHeader) - 1;
            }
            StreamSeek(stream, resume, SEEK_FROM_START);
            StreamBlocking(stream, 0);
        }
    }
    host::HeapFree(piece);
}

// Where a seek to the position lands: there, unless no sync frame follows it; then the last
// sync frame before it (the data start when none was found near the end).
FilePos NsvLanding(ReaderNode* reader, FilePos position) {
    NsvReader* nsv = AsNsv(reader);
    if (reader->Buffer.FileSize < 0 || position <= nsv->DataStart)
        return position;
    if (nsv->LastSync == kNsvNotSearched)
        NsvFindLastSync(reader);
    if (nsv->LastSync >= 0)
        return position > nsv->LastSync ? nsv->LastSync : position;
    return position >= nsv->LastSyncFrom ? nsv->DataStart : position;
}

int NsvSeek(ReaderNode* reader, Tick time, FilePos position, int) {
    NsvReader* nsv = AsNsv(reader);
    if (position < 0) {
        const FilePos fileSize = reader->Buffer.FileSize;
        const Tick duration = reader->Duration;
        if (time <= 0) {
            position = nsv->DataStart;
        } else {
            if (duration < 0 || fileSize < nsv->DataStart)
                return ERR_NOTSUPPORTED;
            position = nsv->DataStart +
                       (duration ? MulDiv128(time, fileSize - nsv->DataStart, duration) : 0);
        }
    }
    const FilePos landing = NsvLanding(reader, position);
    if (landing < position && time > 0) {
        // The time of the earlier sync frame, as its position tells.
        const FilePos fileSize = reader->Buffer.FileSize;
        const Tick duration = reader->Duration;
        Tick earlier = 1;
        if (duration > 0 && fileSize > nsv->DataStart)
            earlier = Tick(MulDiv128(landing - nsv->DataStart, duration, fileSize - nsv->DataStart));
        time = std::clamp<Tick>(earlier, 1, time);
    }
    position = landing;
    NsvResetFrames(nsv);
    nsv->TimeBase = time > 0 ? time : TIME_UNKNOWN;
    for (int i = 0; i < reader->StreamCount; ++i)
        reinterpret_cast<NsvStream*>(reader->Streams[i])->FirstPos = -1;
    return ReaderInputSeek(reader, position, SEEK_FROM_START);
}

}  // namespace

void NsvFrameRate(int rate, int32_t* num, int32_t* den) {
    if (!(rate & 0x80)) {
        *num = rate;
        *den = 1;
        return;
    }
    const int t = (rate >> 2) & 0x1F;
    // t below 16: 1 / (t + 1) of the base rate, else t - 15 times it.
    const int32_t mul = t < 16 ? 1 : t - 15;
    const int32_t div = t < 16 ? t + 1 : 1;
    static const int32_t kBaseNum[] = {30, 30000, 25, 24000};
    static const int32_t kBaseDen[] = {1, 1001, 1, 1001};
    *num = kBaseNum[rate & 3] * mul;
    *den = kBaseDen[rate & 3] * div;
}

const NodeMeta NsvReaderClassTable[] = {
    NM_CLASS(CLASS_RNSV),
    NM_SIZE(sizeof(NsvReader)),
    NM_STRING(CLASS_STRING_EXTENSIONS, u"nsv:V"),
    NM_STRING(CLASS_STRING_CONTENTTYPES, u"video/nsv"),
    NM_STRING(CLASS_STRING_PROBE, u"or(eq(le32,'NSVf'),eq(le32,'NSVs'))"),
    NM_DEFAULT(TYPE_FILEPOS, ReaderNode, SeekThreshold, NSV_SEEK_THRESHOLD),
    NM_DEFAULT_FN(ReaderNode, Init, NsvInit),
    NM_DEFAULT_FN(ReaderNode, SeekPos, NsvSeek),
    NM_DEFAULT_FN(ReaderNode, ReadPacket, NsvReadPacket),
    NM_END(CLASS_FMTB),
};
