// TSFM: "{TS}" records in, streams and packets out. Times are the PES timestamps themselves:
// decoding times, presentation times for H.264.
#include "sources/ts_reader.h"

#include <algorithm>

#include "framework/node_params.h"
#include "runtime/errors.h"
#include "runtime/muldiv.h"
#include "runtime/sync.h"
#include "sources/mpeg_formats.h"
#include "sources/mpeg_reader.h"

namespace {

// The program information kept for streams that take it as extra data.
constexpr uint32_t kTsProgramInfoKept = 256;
constexpr int kTsPesFixed = 9;

enum : int {
    TS_DESCRIPTOR_EXTRA = 31,     // the program information is the stream's extra data
    TS_DESCRIPTOR_VIDEO = 160,    // on streams of type 160: FourCC, width, height, extra data
    TS_TYPE_DESCRIBED = 160,
};

enum : uint8_t { TS_PES_PTS = 0x80, TS_PES_DTS = 0x40 };

struct TsStream {
    ReaderStream Base;
    int Pid;
    int Type;
};

TsReader* AsTs(ReaderNode* reader) { return reinterpret_cast<TsReader*>(reader); }

TsStream* TsFindStream(ReaderNode* reader, int pid) {
    for (int i = 0; i < reader->StreamCount; ++i) {
        auto* stream = reinterpret_cast<TsStream*>(reader->Streams[i]);
        if (stream->Pid == pid)
            return stream;
    }
    return nullptr;
}

TsStream* TsAddStream(ReaderNode* reader, int pid) {
    auto* stream = reinterpret_cast<TsStream*>(ReaderStreamAdd(reader, sizeof(TsStream)));
    if (stream) {
        stream->Pid = pid;
        stream->Base.ChunkMode = 1;
    }
    return stream;
}

void TsSetFormatByType(PacketFormat* format, int type) {
    switch (type) {
    case 1:
    case 2:
        MpegSetVideo(format, FCC("MPEG"));
        break;
    case 3:
        MpegSetAudio(format, AUDIO_TAG_MPEG);
        break;
    case 4:
        MpegSetAudio(format, AUDIO_TAG_MP3);
        break;
    case 6:
    case 0x81:
    case 0x8A:
        MpegSetAudio(format, AUDIO_TAG_AC3);
        break;
    case 0x0F:
        MpegSetAudio(format, AUDIO_TAG_AAC);
        break;
    case 0x10:
        MpegSetVideo(format, FCC("MP4V"));
        break;
    case TS_TYPE_H264:
        MpegSetH264(format);
        break;
    default:
        break;
    }
}

void TsSetExtra(PacketFormat* format, const uint8_t* data, uint32_t n) {
    if (n && PacketFormatSetExtra(format, int(n)))
        memcpy(format->Extra, data, n);
}

// The descriptors of a new stream's entry, up to `end`.
void TsReadDescriptors(ByteReader* br, FilePos end, TsStream* stream, const uint8_t* info,
                     uint32_t infoLength) {
    PacketFormat* format = &stream->Base.Format;
    while (end - br->Position >= 2) {
        const int tag = br->ReadByte(br);
        const auto length = uint32_t(br->ReadByte(br));
        const FilePos next = std::min(end, br->Position + length);
        if (tag == TS_DESCRIPTOR_EXTRA) {
            TsSetExtra(format, info, infoLength);
        } else if (tag == TS_DESCRIPTOR_VIDEO && stream->Type == TS_TYPE_DESCRIBED && length >= 8 &&
                   next - br->Position >= 8) {
            MpegSetVideo(format, FourCC(br->ReadLE32(br)));
            format->Video.Width = int(br->ReadBE16(br));
            format->Video.Height = int(br->ReadBE16(br));
            uint8_t rest[255];
            const size_t got = br->Read(br, rest, size_t(next - br->Position));
            TsSetExtra(format, rest, uint32_t(got));
        }
        if (next > br->Position)
            br->Skip(br, next - br->Position);
    }
}

void TsReadPmt(ReaderNode* reader, ByteReader* br, FilePos end) {
    const int pointer = br->ReadByte(br);
    if (pointer > 0)
        br->Skip(br, pointer);
    br->Skip(br, 1);
    const FilePos sectionEnd = br->Position + 2 + (br->ReadBE16(br) & 0xFFF) - 4;
    end = std::min(end, sectionEnd);
    br->Skip(br, 5 + 2);
    const uint32_t infoLength = br->ReadBE16(br) & 0xFFF;
    uint8_t info[kTsProgramInfoKept];
    uint32_t kept = 0;
    if (infoLength <= kTsProgramInfoKept)
        kept = uint32_t(br->Read(br, info, infoLength));
    else
        br->Skip(br, infoLength);
    while (end - br->Position >= 5) {
        const int type = br->ReadByte(br);
        const int pid = int(br->ReadBE16(br) & 0x1FFF);
        const FilePos entryEnd = std::min(end, br->Position + 2 + (br->ReadBE16(br) & 0xFFF));
        TsStream* stream = TsFindStream(reader, pid);
        if (!stream && (stream = TsAddStream(reader, pid))) {
            stream->Type = type;
            TsSetFormatByType(&stream->Base.Format, type);
            TsReadDescriptors(br, entryEnd, stream, info, kept);
            ReaderStreamReady(reader, &stream->Base);
        }
        if (entryEnd > br->Position)
            br->Skip(br, entryEnd - br->Position);
    }
}

// The PES of a record: one packet.
int TsReadPes(ReaderNode* reader, ByteReader* br, int pid, FilePos end, ReaderPacket* packet) {
    uint8_t h[kTsPesFixed];
    if (end - br->Position < kTsPesFixed || br->Read(br, h, sizeof(h)) != sizeof(h) || h[0] ||
        h[1] || h[2] != 1)
        return 0;
    TsStream* stream = TsFindStream(reader, pid);
    if (!stream && !(stream = TsAddStream(reader, pid)))
        return 0;
    const uint32_t pesLength = uint32_t(h[4]) << 8 | h[5];
    if (pesLength)
        end = std::min(end, br->Position - 3 + pesLength);
    const FilePos headerEnd = br->Position + h[8];
    if (headerEnd > end)
        return 0;
    // The decoding time, or for streams whose pictures keep their times the presentation time.
    int64_t timestamp = -1;
    if ((h[7] & TS_PES_PTS) && h[8] > 4) {
        timestamp = MpegReadTimestamp(br, br->ReadByte(br));
        if ((h[7] & TS_PES_DTS) && h[8] >= 10 && !MpegTimesWithPictures(stream->Base.Format))
            timestamp = MpegReadTimestamp(br, br->ReadByte(br));
    }
    if (headerEnd > br->Position)
        br->Skip(br, headerEnd - br->Position);
    if (end <= br->Position)
        return 0;
    packet->Stream = &stream->Base;
    packet->RefTime = timestamp < 0 ? TIME_UNKNOWN : std::max<Tick>(0, MpegTicks(timestamp));
    packet->Data = br->ReadRefs(br, int32_t(end - br->Position));
    return 0;
}

// Records carry the low 32 bits of their input position; positions move on by far less than
// 2 GiB from one record to the next (or from the seek target to the first record).
FilePos TsExtendPosition(FilePos reference, uint32_t low) {
    constexpr FilePos kWrap = FilePos(1) << 32;
    FilePos position = (reference & ~(kWrap - 1)) | FilePos(low);
    if (position < reference - kWrap / 2)
        position += kWrap;
    else if (position > reference + kWrap / 2 && position >= kWrap)
        position -= kWrap;
    return position;
}

// A file's first and last PES times come from its two ends, once the filter knows the program's
// streams; the last one is the Duration, as packet times are the file's own.
void TsLearnSpan(ReaderNode* reader) {
    TsReader* ts = AsTs(reader);
    if (ts->SpanAsked || !reader->Input || !NodeIsA(reader->Input, CLASS_TSST))
        return;
    ts->SpanAsked = 1;
    int64_t first = 0, last = 0;
    LockHolder input(reader->Buffer.InputLock);
    if (TsFilterTimeSpan(reader->Input, &first, &last)) {
        ts->Start = MpegTicks(first);
        reader->Duration = MpegTicks(last);
    }
}

}  // namespace

int TsReaderCreate(Node* node) {
    // Seeks go to the filter, which forgets its partial records; none moves inside buffered data.
    AsReader(node)->Buffer.AlwaysSeek = 1;
    return 0;
}

int TsReaderGet(Node* node, int id, void* out, size_t size) {
    const TsReader* ts = AsTs(AsReader(node));
    if (id == READER_FILEPOS && ts->LastRecord >= 0)
        return ParamCopyOut(out, size, ts->LastRecord);
    return NodeGetSuper(node, CLASS_TSFM)->Get(node, id, out, size);
}

int TsReaderInit(ReaderNode* reader) {
    TsReader* ts = AsTs(reader);
    reader->ByteRateSum = -1;
    ts->LastRecord = -1;
    ts->SeekPosition = 0;
    ts->Gate = 0;
    ts->GateOffset = 0;
    ts->Start = -1;
    ts->SpanAsked = 0;
    return 0;
}

int TsReaderSeek(ReaderNode* reader, Tick time, FilePos position, int) {
    TsReader* ts = AsTs(reader);
    if (position < 0) {
        const FilePos fileSize = reader->Buffer.FileSize;
        const Tick duration = reader->Duration;
        if (time > 0 && (duration < 0 || fileSize < 0))
            return ERR_NOTSUPPORTED;
        // Times run from the file's first PES time, not from 0.
        const Tick start = std::max<Tick>(ts->Start, 0);
        position = time > start && duration > start
                       ? std::min(MulDiv128(time - start, fileSize, duration - start), fileSize)
                       : 0;
    }
    ts->LastRecord = -1;
    ts->SeekPosition = position;
    ts->Gate = 0;
    ts->GateOffset = 0;
    reader->Buffer.Alignment = 1;
    reader->TimeOffset = 0;
    return ReaderInputSeek(reader, position, SEEK_FROM_START);
}

int TsReaderReadPacket(ReaderNode* reader, ByteReader* br, ReaderPacket* packet) {
    TsReader* ts = AsTs(reader);
    uint8_t h[TS_RECORD_HEADER];
    const size_t got = br->Read(br, h, sizeof(h));
    const auto field = [&h](int at) {
        return uint32_t(h[at]) | uint32_t(h[at + 1]) << 8 | uint32_t(h[at + 2]) << 16 |
               uint32_t(h[at + 3]) << 24;
    };
    if (got < sizeof(h) || field(0) != TS_RECORD_MAGIC)
        return got < sizeof(h) && br->IsEof(br) ? ERR_ENDOFFILE : ERR_INVALIDDATA;
    const uint32_t kind = field(4);
    const uint32_t length = field(8);
    // A time jump was mended: packets read ahead before it would come again with the new offset.
    if (ts->LastRecord >= 0 && reader->TimeOffset != ts->GateOffset) {
        ts->Gate = ts->LastRecord;
        ts->GateOffset = reader->TimeOffset;
    }
    ts->LastRecord = TsExtendPosition(ts->LastRecord >= 0 ? ts->LastRecord : ts->SeekPosition, field(12));
    if (length < uint32_t(TS_RECORD_HEADER))
        return 0;
    const FilePos end = br->Position + (length - TS_RECORD_HEADER);
    int result = 0;
    if (kind == TS_KIND_PMT) {
        TsReadPmt(reader, br, end);
        TsLearnSpan(reader);
    } else if (kind < uint32_t(TS_PID_COUNT) && ts->LastRecord >= ts->Gate)
        result = TsReadPes(reader, br, int(kind), end, packet);
    if (end > br->Position)
        br->Skip(br, end - br->Position);
    return result;
}
