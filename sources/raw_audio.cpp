// RAWA and AAC_, the readers of bare audio streams, with the ID3 tags around them.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "engine/id3.h"
#include "framework/class_registry.h"
#include "host/os/heap.h"
#include "runtime/errors.h"
#include "runtime/muldiv.h"
#include "runtime/sync.h"
#include "sources/raw_reader.h"

namespace {

// The user pointer is the reader's node, put into the TagReport by RawAudioReadTags.
void RawAudioReportTag(Node* user, FourCC tag, intptr_t, const WChar* text) {
    ReaderReportTag(AsReader(user), tag, nullptr, text);
}

// The ID3v1 tag in the input's last 128 bytes, read beside the ByteReader: the input goes
// back to where it was.
void ReadTrailingTag(ReaderNode* reader, const TagReport* report) {
    // Held until the return, so that others who take this lock do not meet the input while it
    // stands at the tag.
    LockHolder input(reader->Buffer.InputLock);
    Node* stream = reader->Input;
    // An input that cannot tell its position is left alone, since there would be no way back.
    const FilePos resume = StreamSeek(stream, 0, SEEK_FROM_CURRENT);
    if (resume < 0 || StreamBlocking(stream, 1) != 0)
        return;
    uint8_t tag[ID3V1_BYTES];
    size_t got = 0;
    // A tag is parsed only when all 128 bytes arrived; an input too short for the seek has none.
    if (StreamSeek(stream, -ID3V1_BYTES, SEEK_FROM_END) >= 0 &&
        StreamRead(stream, tag, sizeof(tag), &got) == 0 && got == sizeof(tag))
        Id3ReadV1(tag, report);
    // Done after a failed seek or read as well, because the ByteReader goes on from this position.
    StreamSeek(stream, resume, SEEK_FROM_START);
    StreamBlocking(stream, 0);
}

// A tag size from the file sizes the allocation: one larger than tags get, or than the input,
// is skipped unread.
bool TagFits(const ReaderNode* reader, int32_t size) {
    // A negative size means unknown, and then only the fixed limit of 16 MiB applies. In a file of
    // 5000 bytes a tag that claims 6000 does not fit.
    const FilePos fileSize = reader->Buffer.FileSize;
    return size <= RAWA_MAX_TAG_BYTES && (fileSize < 0 || size <= fileSize);
}

// The ID3v2 tag at the start of the data; returns its size, 0 when there is none.
int32_t ReadLeadingTag(ReaderNode* reader, const TagReport* report) {
    ByteReader* br = ReaderMain(reader);
    uint8_t header[ID3V2_HEADER_BYTES];
    // Too short even for a header: the audio starts at 0, and the caller seeks back over what was
    // read.
    if (br->Read(br, header, sizeof(header)) != sizeof(header))
        return 0;
    const int32_t size = Id3V2Size(header, sizeof(header));
    // A tag that is not parsed still returns its size, so the audio starts behind it. The same
    // holds when the allocation below fails.
    if (size == 0 || !TagFits(reader, size))
        return size;
    auto* block = static_cast<uint8_t*>(host::HeapAlloc(size_t(size)));
    if (!block)
        return size;
    // The header was already taken from the ByteReader, so it is put in front of the rest to give
    // the parser one whole block.
    memcpy(block, header, sizeof(header));
    const size_t got = br->Read(br, block + ID3V2_HEADER_BYTES, size_t(size) - ID3V2_HEADER_BYTES);
    // Passes the bytes that really arrived, which are fewer than size when the input ends inside
    // the tag.
    Id3ReadV2(block, got + ID3V2_HEADER_BYTES, report, 0);
    host::HeapFree(block);
    return size;
}

}  // namespace

void RawAudioReadTags(ReaderNode* reader) {
    // Without a tag callback no tag is looked for, and a leading one stays part of the data.
    reader->DataStart = 0;
    if (reader->Meta.Fn) {
        const TagReport report{RawAudioReportTag, &reader->Base, 0};
        ReadTrailingTag(reader, &report);
        reader->DataStart = ReadLeadingTag(reader, &report);
        // Looking for the tag moved the ByteReader, by a header's length even when there was none,
        // so it is set to the first audio byte.
        ByteReaderSeek(ReaderMain(reader), reader->DataStart, SEEK_FROM_START);
    }
    AsRawAudio(reader)->SeekPos = reader->DataStart;
}

int RawAudioAddStream(ReaderNode* reader, int32_t formatTag, int32_t sampleRate, int32_t channels,
                      int32_t byteRate) {
    ReaderStream* stream = ReaderStreamAdd(reader, sizeof(ReaderStream));
    if (!stream)
        return ERR_OUTOFMEMORY;
    PacketFormatClear(&stream->Format);
    stream->Format.Type = PACKET_AUDIO;
    stream->Format.Audio.FormatTag = formatTag;
    stream->Format.Audio.SampleRate = sampleRate;
    stream->Format.Audio.Channels = channels;
    stream->Format.ByteRate = byteRate;
    stream->ChunkMode = 1;
    stream->NoDrop = 1;
    // Comes last, once format and flags are filled in.
    ReaderStreamReady(reader, stream);
    return 0;
}

int RawAudioInit(ReaderNode* reader) {
    RawAudioReadTags(reader);
    // The class constant names the codec, 0xAAC0 for AAC_. Sample rate, channels and byte rate are
    // passed as 0, so this stream has no rate to time packets by.
    const auto formatTag = int32_t(NodeGetMeta(&reader->Base, RAWA_CODEC_CONST, META_CONST));
    RawAudioAddStream(reader, formatTag, 0, 0, 0);
    return 0;
}

int RawAudioReadPacket(ReaderNode* reader, ByteReader* br, ReaderPacket* packet) {
    if (reader->StreamCount == 0)
        return ERR_ENDOFFILE;
    const RawAudioReader* raw = AsRawAudio(reader);
    ReaderStream* stream = reader->Streams[0];
    // Taken before ReadRefs, which moves the position on.
    const FilePos start = br->Position;
    const int32_t rate = stream->Format.ByteRate;
    // The start of the data is time 0. With a known byte rate that the child trusts, time follows
    // from the position: 48000 bytes in at 16000 bytes per second is 3 seconds. Otherwise only a
    // packet at or before the last seek position gets a time, that of the seek, and later ones
    // stay unknown.
    Tick time = TIME_UNKNOWN;
    if (start <= reader->DataStart)
        time = 0;
    else if (rate > 0 && !raw->NoRateTiming)
        time = Tick(std::min<int64_t>(MulDiv128(start - reader->DataStart, TICKS_PER_SECOND, rate), INT32_MAX));
    else if (start <= raw->SeekPos)
        time = raw->SeekTime;
    // Untimed packets are kept once the stream is under way.
    if (stream->LastTime < TIME_UNKNOWN)
        stream->LastTime = TIME_UNKNOWN;
    // The negative count asks for what is buffered, up to 4096 bytes, and not for a full packet.
    packet->Data = br->ReadRefs(br, -RAWA_PACKET_BYTES);
    if (!packet->Data)
        return ERR_ENDOFFILE;
    packet->Stream = stream;
    packet->RefTime = time;
    return 0;
}

int RawAudioSeek(ReaderNode* reader, Tick time, FilePos position, int) {
    RawAudioReader* raw = AsRawAudio(reader);
    // A negative position means that only the time is given. A time of 3 seconds at 16000 bytes
    // per second leads to 48000 bytes behind DataStart; time 0 needs no rate.
    if (position < 0) {
        position = reader->DataStart;
        if (time > 0) {
            const int32_t rate = reader->StreamCount > 0 ? reader->Streams[0]->Format.ByteRate : 0;
            if (rate <= 0)
                return ERR_NOTSUPPORTED;
            position += MulDiv128(time, rate, TICKS_PER_SECOND);
        }
    }
    // Kept for RawAudioReadPacket, which gives this time to the packet at SeekPos. A seek to the
    // start needs none, as the data start is timed 0 there.
    raw->SeekTime = time > 0 ? time : TIME_UNKNOWN;
    raw->SeekPos = position;
    return ReaderInputSeek(reader, position, SEEK_FROM_START);
}

const NodeMeta RawAudioClassTable[] = {
    NM_CLASS(CLASS_RAWA),
    NM_SIZE(sizeof(RawAudioReader)),
    NM_FLAGS(CFLAG_ABSTRACT),
    NM_DEFAULT(TYPE_INT, RawAudioReader, NoRateTiming, 1),
    NM_DEFAULT_FN(ReaderNode, Init, RawAudioInit),
    NM_DEFAULT_FN(ReaderNode, SeekPos, RawAudioSeek),
    NM_DEFAULT_FN(ReaderNode, ReadPacket, RawAudioReadPacket),
    NM_END(CLASS_FMTB),
};

// AAC_ adds no hooks to RAWA's, just its names and codec constant. The macro brings its own
// NM_END.
const NodeMeta AacReaderClassTable[] = {
    AAC_READER_CLASS_ENTRIES,
};
