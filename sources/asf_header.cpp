// The ASF header: file properties, streams, bit rates, the header extension's streams and,
// for a reader with a tag callback, the file's texts and chapter markers. The reader class
// itself is here too.
#include <algorithm>
#include <cstring>

#include "engine/tags.h"
#include "framework/class_registry.h"
#include "runtime/errors.h"
#include "runtime/muldiv.h"
#include "sources/asf_internal.h"

namespace {

// Reads the ASF header object by object and fills the reader with streams, duration, packet sizes,
// bit rates and tags. AsfInit calls AsfReadHeader, which hands the objects to AsfObject until it
// meets the Data Object, and moves to each one's declared end whatever its handler consumed. The
// handlers share the AsfReader: file properties set the preroll that stream offsets and marker
// times subtract, and bit rates are stored so that a stream gets its rate whichever object comes
// first. The class table at the end binds these functions to a file reader and two network
// readers.
constexpr AsfGuid kAsfHeader = {{0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11, 0xA6, 0xD9, 0x00,
                                 0xAA, 0x00, 0x62, 0xCE, 0x6C}};
constexpr AsfGuid kAsfFileProperties = {{0xA1, 0xDC, 0xAB, 0x8C, 0x47, 0xA9, 0xCF, 0x11, 0x8E,
                                         0xE4, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65}};
constexpr AsfGuid kAsfStreamProperties = {{0x91, 0x07, 0xDC, 0xB7, 0xB7, 0xA9, 0xCF, 0x11, 0x8E,
                                           0xE6, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65}};
constexpr AsfGuid kAsfAudioMedia = {{0x40, 0x9E, 0x69, 0xF8, 0x4D, 0x5B, 0xCF, 0x11, 0xA8, 0xFD,
                                     0x00, 0x80, 0x5F, 0x5C, 0x44, 0x2B}};
constexpr AsfGuid kAsfVideoMedia = {{0xC0, 0xEF, 0x19, 0xBC, 0x4D, 0x5B, 0xCF, 0x11, 0xA8, 0xFD,
                                     0x00, 0x80, 0x5F, 0x5C, 0x44, 0x2B}};
constexpr AsfGuid kAsfAudioSpread = {{0x50, 0xCD, 0xC3, 0xBF, 0x8F, 0x61, 0xCF, 0x11, 0x8B, 0xB2,
                                      0x00, 0xAA, 0x00, 0xB4, 0xE2, 0x20}};
constexpr AsfGuid kAsfContentDescription = {{0x33, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11, 0xA6,
                                             0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C}};
constexpr AsfGuid kAsfExtendedContent = {{0x40, 0xA4, 0xD0, 0xD2, 0x07, 0xE3, 0xD2, 0x11, 0x97,
                                          0xF0, 0x00, 0xA0, 0xC9, 0x5E, 0xA8, 0x50}};
constexpr AsfGuid kAsfMarker = {{0x01, 0xCD, 0x87, 0xF4, 0x51, 0xA9, 0xCF, 0x11, 0x8E, 0xE6, 0x00,
                                 0xC0, 0x0C, 0x20, 0x53, 0x65}};
constexpr AsfGuid kAsfStreamBitrates = {{0xCE, 0x75, 0xF8, 0x7B, 0x8D, 0x46, 0xD1, 0x11, 0x8D,
                                         0x82, 0x00, 0x60, 0x97, 0xC9, 0xA2, 0xB2}};
constexpr AsfGuid kAsfHeaderExtension = {{0xB5, 0x03, 0xBF, 0x5F, 0x2E, 0xA9, 0xCF, 0x11, 0x8E,
                                          0xE3, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65}};
constexpr AsfGuid kAsfReserved1 = {{0x11, 0xD2, 0xD3, 0xAB, 0xBA, 0xA9, 0xCF, 0x11, 0x8E, 0xE6,
                                    0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65}};
constexpr AsfGuid kAsfExtendedStream = {{0xCB, 0xA5, 0xE6, 0x14, 0x72, 0xC6, 0x32, 0x43, 0x83,
                                         0x99, 0xA9, 0x69, 0x52, 0x06, 0x5B, 0x5A}};
constexpr AsfGuid kAsfData = {{0x36, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11, 0xA6, 0xD9, 0x00,
                               0xAA, 0x00, 0x62, 0xCE, 0x6C}};

// A 16-byte GUID and a 64-bit size; the size counts these 24 bytes too.
constexpr int64_t kAsfObjectHeaderBytes = 24;
// File ID, Total Data Packets and the reserved field after the Data Object's header.
constexpr int64_t kAsfDataHeaderRest = 26;
constexpr uint32_t kAsfBroadcastFlag = 0x1;
// Stands in for the largest packet size when a broadcast states none.
constexpr int32_t kAsfBroadcastMaxPacket = 0x400000;
constexpr int64_t kAsfHundredNsPerMs = 10000;
constexpr int64_t kAsfHundredNsPerSecond = 10000000;
// The fixed fields that AsfVideoFormat reads or skips after the preamble; codec data is whatever
// the format holds beyond them.
constexpr int32_t kAsfBitmapInfoBytes = 40;
// A Format Data Size this small beside longer type data is taken from the type data.
constexpr int32_t kAsfShortFormatTypeBytes = 51;
// The 9 bytes skipped and the 16-bit format size read at the start of AsfVideoFormat. With the 40
// fixed bytes they make the 51 above.
constexpr int32_t kAsfVideoPreambleBytes = 11;
// Codec data beyond this is skipped: a declared size must not size the allocation alone.
constexpr int64_t kAsfMaxCodecDataBytes = 1 << 20;
constexpr int64_t kAsfExtendedStreamFixedBytes = 60;
// Characters without the terminator, so text buffers are declared one larger.
constexpr size_t kAsfTextChars = 255;
// In the order in which the object stores its lengths and texts; AsfContentDescription pairs them
// by index.
constexpr FourCC kAsfContentTags[] = {TAG_TITLE, TAG_ARTIST, TAG_COPYRIGHT, TAG_COMMENT,
                                   FCC("POPM")};

bool AsfGuidIs(const AsfGuid& a, const AsfGuid& b) { return memcmp(a.Bytes, b.Bytes, 16) == 0; }

// The 16 bytes as stored, compared whole.
AsfGuid AsfReadGuid(ByteReader* br) {
    AsfGuid guid;
    // A short read yields all 0xFF, which equals none of the GUIDs above, so a half-read object is
    // not mistaken for a known one.
    if (br->Read(br, guid.Bytes, sizeof(guid.Bytes)) < sizeof(guid.Bytes))
        memset(guid.Bytes, 0xFF, sizeof(guid.Bytes));
    return guid;
}

// Zero and negative counts do nothing, so callers may pass a computed difference.
void AsfSkip(ByteReader* br, int64_t n) {
    if (n > 0)
        br->Skip(br, n);
}

// Never negative, even when a handler has already read past the object's end.
int64_t AsfLeft(const ByteReader* br, FilePos end) { return std::max<int64_t>(0, end - br->Position); }

// Whether a counted walk of an object goes on to entry `index`: entries are left, the object's
// end is not reached, the data has not ended, and the entry before read something. A skip
// moves the position on past the data, so the end of the data is asked too; every entry takes
// bytes, so a walk that no longer moves has run past the data that comes here. A count the data
// does not hold stops there, as the object's end stops it.
bool AsfNextEntry(ByteReader* br, uint32_t index, uint32_t count, FilePos end, FilePos* last) {
    // Callers start last at -1, which no position equals on the first entry.
    if (index >= count || br->Position >= end || br->Position == *last || br->IsEof(br))
        return false;
    *last = br->Position;
    return true;
}

// A UTF-16LE text of `bytes` bytes (at most the object's rest): up to 255 characters kept, the
// rest and an odd last byte skipped.
void AsfReadText(ByteReader* br, int64_t bytes, FilePos end, WChar* out) {
    // Limits a declared length to the object, so a wrong one cannot take in the next object's
    // bytes.
    bytes = std::min(bytes, AsfLeft(br, end));
    const auto keep = size_t(std::min<int64_t>(bytes / 2, kAsfTextChars));
    uint8_t raw[kAsfTextChars * 2];
    // Counts whole characters actually read, so a short read ends the text early. The buffer out
    // needs kAsfTextChars + 1 characters.
    const size_t got = br->Read(br, raw, keep * 2) / 2;
    for (size_t i = 0; i < got; ++i)
        out[i] = WChar(raw[2 * i] | raw[2 * i + 1] << 8);
    out[got] = 0;
    // With 601 bytes declared and present, 255 characters take 510 and the other 91 are skipped
    // here, leaving the position at the end of the text.
    AsfSkip(br, bytes - int64_t(got * 2));
}

// Gives 0 when no record names the stream, which the caller stores as an unknown rate.
int32_t AsfBitrateOf(AsfReader* asf, int number) {
    for (const AsfBitrate* b = ArrayBegin<AsfBitrate>(&asf->Bitrates);
         b != ArrayEnd<AsfBitrate>(&asf->Bitrates); ++b)
        if (b->Stream == number)
            return b->Bitrate;
    return 0;
}

void AsfFileProperties(ReaderNode* reader, ByteReader* br) {
    AsfReader* asf = AsAsf(reader);
    AsfSkip(br, 32);
    br->ReadLE64(br);
    asf->PlayDuration = int64_t(br->ReadLE64(br));
    AsfSkip(br, 8);
    // Has to be known before stream properties and markers are read, since both subtract it.
    asf->PrerollMs = int32_t(br->ReadLE32(br));
    AsfSkip(br, 4);
    asf->FileFlags = br->ReadLE32(br);
    asf->MinPacket = int32_t(br->ReadLE32(br));
    asf->MaxPacket = int32_t(br->ReadLE32(br));
    const auto maxBitrate = int32_t(br->ReadLE32(br));
    // A rate of 0 or less leaves the reader's sum as it was. Bits become bytes here.
    if (maxBitrate > 0)
        reader->ByteRateSum = maxBitrate / 8;
    // A broadcast's duration and packet limits need not be filled in, so the duration becomes -1
    // and the sizes get usable bounds. Live also makes AsfReadHeader leave the data's end open.
    if (asf->FileFlags & kAsfBroadcastFlag) {
        asf->Live = 1;
        asf->MinPacket = std::max(asf->MinPacket, 0);
        if (asf->MaxPacket <= 0)
            asf->MaxPacket = kAsfBroadcastMaxPacket;
        reader->Duration = -1;
        return;
    }
    int64_t length = 0;
    // The play duration includes the preroll, which is taken off in 100 ns units. 130000000 with a
    // preroll of 3000 ms leaves 100000000, or 10 seconds. An overflow or a negative rest makes the
    // duration unknown.
    if (__builtin_sub_overflow(asf->PlayDuration, int64_t(asf->PrerollMs) * kAsfHundredNsPerMs, &length) ||
        length < 0) {
        reader->Duration = -1;
        return;
    }
    // The 10 seconds above become 100000000 * 16384 / 10000000 = 163840 ticks. Lengths beyond the
    // range of Tick, about 36 hours, are reported as -1.
    const int64_t duration = MulDiv128(length, TICKS_PER_SECOND, kAsfHundredNsPerSecond);
    reader->Duration = duration <= INT32_MAX ? Tick(duration) : -1;
}

void AsfAudioSpread(ByteReader* br, AsfStream* stream) {
    const int span = br->ReadByte(br);
    const auto packet = int32_t(br->ReadLE16(br));
    const auto chunk = int32_t(br->ReadLE16(br));
    AsfSkip(br, br->ReadLE16(br));
    stream->VirtualPacket = packet;
    stream->VirtualChunk = chunk;
    // Spreading needs more than one row and more than one chunk in a packet; otherwise Span is 0.
    // The test for a zero chunk must stand before the division.
    stream->Span = span > 1 && chunk != 0 && packet / chunk > 1 ? span : 0;
}

void AsfVideoFormat(ByteReader* br, ReaderStream* stream, int32_t typeBytes, FilePos end) {
    AsfSkip(br, 9);
    auto formatBytes = int32_t(br->ReadLE16(br));
    // Some headers count only the 40 fixed bytes although codec data follows. With 71 type bytes
    // and a format size of 40, the size becomes 71 - 11 = 60, which leaves 20 bytes of codec data.
    if (formatBytes <= kAsfBitmapInfoBytes && typeBytes > kAsfShortFormatTypeBytes)
        formatBytes = typeBytes - kAsfVideoPreambleBytes;
    PacketFormat* format = &stream->Format;
    format->Type = PACKET_VIDEO;
    AsfSkip(br, 4);
    format->Video.Width = int32_t(br->ReadLE32(br));
    format->Video.Height = int32_t(br->ReadLE32(br));
    AsfSkip(br, 2);
    format->Video.PixelFormat.BitCount = int(br->ReadLE16(br));
    format->Video.PixelFormat.FourCC = br->ReadLE32(br);
    AsfSkip(br, 20);
    format->Video.Aspect = 0x10000;
    // The smallest of the declared size, what the object still holds and the fixed limit. It may
    // be negative for a short format, which the next test turns away.
    const auto extra = int32_t(std::min({int64_t(formatBytes) - kAsfBitmapInfoBytes, AsfLeft(br, end),
                                         kAsfMaxCodecDataBytes}));
    // ExtraLength becomes the count really read, so a truncated file does not expose unread bytes
    // as codec data.
    if (extra > 0 && PacketFormatSetExtra(format, extra))
        format->ExtraLength = int32_t(br->Read(br, format->Extra, size_t(extra)));
    PacketFormatNormalize(format);
}

void AsfStreamProperties(ReaderNode* reader, ByteReader* br, FilePos end) {
    AsfReader* asf = AsAsf(reader);
    const AsfGuid type = AsfReadGuid(br);
    const AsfGuid correction = AsfReadGuid(br);
    const uint64_t timeOffset = br->ReadLE64(br);
    // Clamped before the narrowing, so a size above INT32_MAX cannot turn negative.
    const auto typeBytes = int32_t(std::min<int64_t>(br->ReadLE32(br), INT32_MAX));
    br->ReadLE32(br);
    const int number = int(br->ReadLE16(br)) & ASF_STREAM_NUMBER_MASK;
    AsfSkip(br, 4);
    // A stream can be described both in the header extension and at the top level; the first
    // description stays and the second is passed over.
    if (AsfFindStream(reader, number))
        return;
    auto* stream = AsAsfStream(ReaderStreamAdd(reader, sizeof(AsfStream)));
    if (!stream)
        return;
    stream->Number = number;
    // From 100 ns units to milliseconds, without the preroll. Dividing while still unsigned makes
    // the result fit int64_t.
    stream->TimeOffsetMs = int64_t(timeOffset / uint64_t(kAsfHundredNsPerMs)) - asf->PrerollMs;
    // The type data ends at its declared size or at the object's end, whichever comes first.
    const FilePos typeEnd = br->Position + std::min<int64_t>(typeBytes, AsfLeft(br, end));
    if (AsfGuidIs(type, kAsfAudioMedia)) {
        // The error correction fields follow the type data, so AsfAudioSpread must run after the
        // wave format has been read.
        ReaderStreamReadWaveFormat(br, &stream->Base, int32_t(typeEnd - br->Position));
        if (AsfGuidIs(correction, kAsfAudioSpread))
            AsfAudioSpread(br, stream);
    } else if (AsfGuidIs(type, kAsfVideoMedia)) {
        AsfVideoFormat(br, &stream->Base, typeBytes, typeEnd);
    }
    PacketFormat* format = &stream->Base.Format;
    // Covers bit rate records that came before this stream. AsfStreamBitrates covers the other
    // order, and neither replaces a rate that the format gave.
    if (format->ByteRate == 0)
        format->ByteRate = AsfBitrateOf(asf, number) / 8;
    ReaderStreamReady(reader, &stream->Base);
}

void AsfStreamBitrates(ReaderNode* reader, ByteReader* br, FilePos end) {
    AsfReader* asf = AsAsf(reader);
    const uint32_t count = br->ReadLE16(br);
    FilePos last = -1;
    // A record takes 6 bytes, a 16-bit number and a 32-bit rate, so a shorter rest of the object
    // is not read as one.
    for (uint32_t i = 0; AsfNextEntry(br, i, count, end, &last) && AsfLeft(br, end) >= 6; ++i) {
        // Braces evaluate from left to right, which keeps the two reads in the order of the data;
        // function arguments would not.
        const AsfBitrate record{int32_t(br->ReadLE16(br)), int32_t(br->ReadLE32(br))};
        if (br->Position == last)
            break;   // no record there: the data has ended
        ArrayAppend(&asf->Bitrates, &record, sizeof(record), 0);
        AsfStream* stream = AsfFindStream(reader, record.Stream);
        if (stream && stream->Base.Format.ByteRate == 0)
            stream->Base.Format.ByteRate = record.Bitrate / 8;
    }
}

// An Extended Stream Properties object: its fixed part, names and payload extension systems,
// then the Stream Properties object it may carry.
void AsfExtendedStream(ReaderNode* reader, ByteReader* br, FilePos end) {
    AsfSkip(br, kAsfExtendedStreamFixedBytes);
    const uint32_t names = br->ReadLE16(br);
    const uint32_t systems = br->ReadLE16(br);
    FilePos last = -1;
    for (uint32_t i = 0; AsfNextEntry(br, i, names, end, &last); ++i) {
        // Each name is a 16-bit field, a 16-bit byte count and the text; only the lengths matter
        // here.
        AsfSkip(br, 2);
        AsfSkip(br, br->ReadLE16(br));
    }
    // Restarted for the second walk, which begins exactly where the first may have left last.
    last = -1;
    for (uint32_t i = 0; AsfNextEntry(br, i, systems, end, &last); ++i) {
        // A 16-byte GUID and a 16-bit field stand before the 32-bit length of the system's own
        // data.
        AsfSkip(br, 18);
        AsfSkip(br, br->ReadLE32(br));
    }
    // Anything longer than an object header may be an embedded object. Its own size is read and
    // dropped, as the enclosing end already bounds it.
    if (AsfLeft(br, end) > kAsfObjectHeaderBytes) {
        const AsfGuid guid = AsfReadGuid(br);
        br->ReadLE64(br);
        if (AsfGuidIs(guid, kAsfStreamProperties))
            AsfStreamProperties(reader, br, end);
    }
}

// An object's GUID and its end; ERR_INVALIDDATA at the end of the data or for a size below
// the object header's.
int AsfObjectHeader(ByteReader* br, AsfGuid* guid, FilePos* end) {
    // Taken before the GUID is read, because the size counts from the object's first byte.
    const FilePos start = br->Position;
    *guid = AsfReadGuid(br);
    const uint64_t size = br->ReadLE64(br);
    // The second test keeps start + size from overflowing the signed position.
    if (br->IsEof(br) || size > uint64_t(INT64_MAX - start))
        return ERR_INVALIDDATA;
    *end = start + FilePos(size);
    // A streamed Data Object may leave its size open.
    if (AsfGuidIs(*guid, kAsfData))
        return 0;
    return size < uint64_t(kAsfObjectHeaderBytes) ? ERR_INVALIDDATA : 0;
}

int AsfHeaderExtension(ReaderNode* reader, ByteReader* br, FilePos end) {
    // An unexpected GUID is no error: the extension is passed over and the caller moves to its
    // end.
    if (!AsfGuidIs(AsfReadGuid(br), kAsfReserved1))
        return 0;
    AsfSkip(br, 2);
    const FilePos dataEnd = std::min<FilePos>(end, br->Position + FilePos(br->ReadLE32(br)));
    while (br->Position < dataEnd) {
        AsfGuid guid;
        FilePos objectEnd = 0;
        if (const int result = AsfObjectHeader(br, &guid, &objectEnd); result != 0)
            return result;
        if (AsfGuidIs(guid, kAsfExtendedStream))
            AsfExtendedStream(reader, br, objectEnd);
        AsfMoveTo(br, objectEnd);
    }
    return 0;
}

void AsfContentDescription(ReaderNode* reader, ByteReader* br, FilePos end) {
    uint32_t lengths[std::size(kAsfContentTags)];
    // All the lengths stand together before the first text, so they are collected first.
    for (uint32_t& length : lengths)
        length = br->ReadLE16(br);
    for (size_t i = 0; i < std::size(kAsfContentTags); ++i) {
        WChar text[kAsfTextChars + 1];
        // Read even when the text is empty or unwanted, since this also moves to the next one.
        AsfReadText(br, lengths[i], end, text);
        if (text[0])
            ReaderReportTag(reader, kAsfContentTags[i], nullptr, text);
    }
}

void AsfExtendedContent(ReaderNode* reader, ByteReader* br, FilePos end) {
    const uint32_t count = br->ReadLE16(br);
    FilePos last = -1;
    for (uint32_t i = 0; AsfNextEntry(br, i, count, end, &last); ++i) {
        WChar name[kAsfTextChars + 1];
        AsfReadText(br, br->ReadLE16(br), end, name);
        const uint32_t type = br->ReadLE16(br);
        const uint32_t length = br->ReadLE16(br);
        // Type 0 is text. Other types, and names that TagMapCommentKey does not map, give 0 and
        // have their value skipped.
        const FourCC tag = type == 0 ? TagMapCommentKey(name) : 0;
        if (!tag) {
            AsfSkip(br, std::min<int64_t>(length, AsfLeft(br, end)));
            continue;
        }
        WChar value[kAsfTextChars + 1];
        AsfReadText(br, length, end, value);
        ReaderReportTag(reader, tag, nullptr, value);
    }
}

void AsfMarkers(ReaderNode* reader, ByteReader* br, FilePos end) {
    AsfSkip(br, 16);
    const uint32_t count = br->ReadLE32(br);
    AsfSkip(br, 2);
    AsfSkip(br, std::min<int64_t>(br->ReadLE16(br), AsfLeft(br, end)));
    FilePos last = -1;
    // Chapter tags count from 1, while AsfNextEntry counts entries from 0.
    for (uint32_t i = 1; AsfNextEntry(br, i - 1, count, end, &last); ++i) {
        AsfSkip(br, 8);
        const uint64_t time = br->ReadLE64(br);
        const uint32_t entryBytes = br->ReadLE16(br);
        // The entry's length counts from behind the length field itself, so the next entry is
        // found without relying on the text's length.
        const FilePos next = br->Position + entryBytes;
        AsfSkip(br, 8);
        // A count of characters, held in 64 bits so that doubling it into bytes cannot overflow.
        const int64_t chars = br->ReadLE32(br);
        if (br->Position == last)
            break;   // no marker there: the data has ended
        WChar text[kAsfTextChars + 1];
        AsfReadText(br, chars * 2, std::min(next, end), text);
        ReaderReportTag(reader, TagChapterFourCC(TAG_CHAPTER_NAME, int(i)), nullptr, text);
        // Marker times count the preroll, as payload times do; both are reported without it.
        const int64_t ms = int64_t(time / uint64_t(kAsfHundredNsPerMs)) - AsAsf(reader)->PrerollMs;
        // The buffer is used again for the time, so the name has to be reported first.
        TagChapterTimeText(text, kAsfTextChars + 1, ms, 1);
        ReaderReportTag(reader, TagChapterFourCC(TAG_CHAPTER_TIME, int(i)), nullptr, text);
        AsfMoveTo(br, next);
    }
}

int AsfObject(ReaderNode* reader, ByteReader* br, const AsfGuid& guid, FilePos end) {
    if (AsfGuidIs(guid, kAsfFileProperties))
        AsfFileProperties(reader, br);
    else if (AsfGuidIs(guid, kAsfStreamProperties))
        AsfStreamProperties(reader, br, end);
    else if (AsfGuidIs(guid, kAsfStreamBitrates))
        AsfStreamBitrates(reader, br, end);
    else if (AsfGuidIs(guid, kAsfHeaderExtension))
        return AsfHeaderExtension(reader, br, end);
    else if (!reader->Meta.Fn)
        return 0;
    else if (AsfGuidIs(guid, kAsfContentDescription))
        AsfContentDescription(reader, br, end);
    else if (AsfGuidIs(guid, kAsfExtendedContent))
        AsfExtendedContent(reader, br, end);
    else if (AsfGuidIs(guid, kAsfMarker))
        AsfMarkers(reader, br, end);
    // Unknown objects and those with damaged counts end here too; only the header extension can
    // fail the whole header.
    return 0;
}

int AsfInit(ReaderNode* reader) {
    AsfReader* asf = AsAsf(reader);
    ByteReader* br = ReaderMain(reader);
    // Streams, packet sizes and the Live flag come from here, so the rest of the set-up has to
    // follow it.
    if (const int result = AsfReadHeader(reader, br); result != 0)
        return result;
    AsfReset(reader);
    asf->RestartTime = -1;
    asf->ChunkEnd = -1;
    reader->TimesAbsolute = 1;
    reader->SeekAllowed = 1;
    // The header walk stops right behind the Data Object's header, so this is where the first
    // packet begins.
    reader->DataStart = br->Position;
    // Equal positive limits mean that all packets have one size. A broadcast without a largest
    // size got different limits and stays variable.
    if (asf->MinPacket == asf->MaxPacket && asf->MinPacket > 0)
        reader->FixedPacketSize = asf->MinPacket;
    return 0;
}

void AsfDone(ReaderNode* reader) { ArrayFree(&AsAsf(reader)->Bitrates); }

}  // namespace

// Null for an unknown number; AsfStreamProperties relies on that to recognise a new stream.
AsfStream* AsfFindStream(ReaderNode* reader, int number) {
    for (int i = 0; i < reader->StreamCount; ++i)
        if (AsAsfStream(reader->Streams[i])->Number == number)
            return AsAsfStream(reader->Streams[i]);
    return nullptr;
}

void AsfMoveTo(ByteReader* br, FilePos to) {
    // Moves forward by skipping and seeks only to go back, so reading a header in order needs no
    // seek.
    if (to > br->Position)
        br->Skip(br, to - br->Position);
    else if (to < br->Position)
        br->Seek(br, to, SEEK_FROM_START);
}

Tick AsfMsToTicks(int64_t ms) {
    // Negative times become 0 and long ones INT32_MAX; 1500 ms give 1500 * 16384 / 1000 = 24576.
    return Tick(std::clamp<int64_t>(MulDiv128(ms, TICKS_PER_SECOND, 1000), 0, INT32_MAX));
}

int AsfReadHeader(ReaderNode* reader, ByteReader* br) {
    AsfReader* asf = AsAsf(reader);
    if (!AsfGuidIs(AsfReadGuid(br), kAsfHeader))
        return ERR_INVALIDDATA;
    // A header read again would otherwise add its records to the earlier ones.
    ArrayClear(&asf->Bitrates);
    // The header object's size, its object count and two more bytes. The walk needs none of them,
    // since it ends at the Data Object.
    AsfSkip(br, 14);
    for (;;) {
        AsfGuid guid;
        FilePos end = 0;
        if (const int result = AsfObjectHeader(br, &guid, &end); result != 0)
            return result;
        if (AsfGuidIs(guid, kAsfData)) {
            // The end is compared with the position after these bytes, so a size of 50 or less (24
            // + 26) counts as open and gives -1.
            AsfSkip(br, kAsfDataHeaderRest);
            // A broadcast's Data Object (ffmpeg's output to a pipe, for one) tells no size.
            asf->DataEnd = !asf->Live && end > br->Position ? end : -1;
            return 0;
        }
        if (const int result = AsfObject(reader, br, guid, end); result != 0)
            return result;
        // Goes back when a handler read too far and forward when it stopped early. Sizes below 24
        // were refused, so each pass ends beyond its object's start.
        AsfMoveTo(br, end);
    }
}

// The first probe's four words are the bytes of kAsfHeader read as little-endian numbers, 30 26 B2
// 75 being 0x75B22630, and the second probe looks for the same words 12 bytes into a chunk. The
// two network classes share their Done, ReadPacket and Reset functions and differ in how they
// start, seek and set the restart time.
const NodeMeta AsfReaderClassTable[] = {
    NM_CLASS(CLASS_RASF),
    NM_SIZE(sizeof(AsfReader)),
    NM_PRIORITY(999),
    NM_STRING(CLASS_STRING_EXTENSIONS, u"asf:V"),
    NM_STRING(CLASS_STRING_PROBE,
              u"and(eq(le32,0x75B22630),eq(le32(4),0x11CF668E),eq(le32(8),0xAA00D9A6),"
              u"eq(le32(12),0x6CCE6200))"),
    NM_DEFAULT_FN(ReaderNode, Init, AsfInit),
    NM_DEFAULT_FN(ReaderNode, Done, AsfDone),
    NM_DEFAULT_FN(ReaderNode, SeekPos, ReaderSeekGeneric),
    NM_DEFAULT_FN(ReaderNode, ReadPacket, AsfReadPacket),
    NM_DEFAULT_FN(ReaderNode, QueueFlushed, AsfQueueFlushed),
    NM_DEFAULT_FN(ReaderNode, Reset, AsfReset),
    NM_DEFAULT_FN(ReaderNode, ScanState, AsfScanState),
    NM_END_NEXT(CLASS_FMTB),

    NM_CLASS(CLASS_RASH),
    NM_SIZE(sizeof(AsfNetReader)),
    NM_STRING(CLASS_STRING_CONTENTTYPES, u"application/vnd.ms.wms-hdr.asfv1,application/x-mms-framed"),
    // Walks the chunks of the first bytes: a header chunk whose payload starts with the ASF
    // header matches, metadata chunks are passed over, any other chunk ends the walk.
    NM_STRING(CLASS_STRING_PROBE,
              u"scan(4096,and(eq(le16,0x4824),eq(le32(12),0x75B22630),eq(le32(16),0x11CF668E),"
              u"eq(le32(20),0xAA00D9A6),eq(le32(24),0x6CCE6200)),!eq(le16,0x4D24),fwd(add(4,le16(2))))"),
    NM_DEFAULT_FN(ReaderNode, Init, AsfHttpInit),
    NM_DEFAULT_FN(ReaderNode, Done, AsfNetDone),
    NM_DEFAULT_FN(ReaderNode, SeekPos, AsfHttpSeek),
    NM_DEFAULT_FN(ReaderNode, ReadPacket, AsfNetReadPacket),
    NM_DEFAULT_FN(ReaderNode, Reset, AsfNetReset),
    NM_SET(READER_RESTART_TIME, AsfHttpSetRestartTime),
    NM_END_NEXT(CLASS_RASF),

    NM_CLASS(CLASS_RASM),
    NM_SIZE(sizeof(AsfNetReader)),
    NM_PRIORITY(1010),
    NM_STRING(CLASS_STRING_CONTENTTYPES, u"asf-mms-stream"),
    NM_DEFAULT_FN(ReaderNode, Init, AsfMmsInit),
    NM_DEFAULT_FN(ReaderNode, Done, AsfNetDone),
    NM_DEFAULT_FN(ReaderNode, SeekPos, AsfMmsSeek),
    NM_DEFAULT_FN(ReaderNode, ReadPacket, AsfNetReadPacket),
    NM_DEFAULT_FN(ReaderNode, Reset, AsfNetReset),
    NM_SET(READER_RESTART_TIME, AsfMmsSetRestartTime),
    NM_END(CLASS_RASF),
};
