// The ID3v1 and ID3v2 tag parsers.
#include "engine/id3.h"

#include <zlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/tags.h"
#include "framework/context_charsets.h"
#include "runtime/byte_order.h"

namespace {

// Turns the values in ID3 tags into calls of the report's callback. Id3ReadV2 checks the header
// with Id3V2Size, walks the frames, looks each id up in kFrames and hands the data through
// UnpackFrame and ReadFrame to the reader for its kind; Id3ReadV1 picks its fields from fixed
// offsets. Both end in the Id3Report functions, which build the text and call Fn. A frame's file
// offset travels with its data and turns to -1 once the bytes are a copy, because a cover is
// reported as a range of the file, not as picture bytes.
constexpr size_t kTextChars = 512;
constexpr size_t kMimeChars = 64;

constexpr uint8_t kTagUnsynchronised = 0x80;
constexpr uint8_t kTagExtendedHeader = 0x40;
constexpr uint8_t kTagFooter = 0x10;

// Format flags (the second flag byte) of version 2.3 frames.
constexpr uint8_t kV3Compressed = 0x80;
constexpr uint8_t kV3Grouped = 0x20;
// Any of these bits makes UnpackFrame drop the frame: encryption (0x40) and the undefined low
// five.
constexpr uint8_t kV3Skipped = 0x40 | 0x1F;
// Format flags of version 2.4 frames.
constexpr uint8_t kV4Compressed = 0x08;
constexpr uint8_t kV4Unsynchronised = 0x02;
constexpr uint8_t kV4DataLength = 0x01;
// Unlike in 2.3, the grouping bit (0x40) is in this mask, so a grouped 2.4 frame is dropped
// instead of having its group byte stepped over.
constexpr uint8_t kV4Skipped = 0xD4;

enum FrameKind : int { KIND_TEXT = 1, KIND_COMMENT = 2, KIND_PICTURE = 3, KIND_NUMBER = 4 };

// Id is matched against the frame header, Tag is what the callback receives, and Kind chooses the
// reader in ReadFrame.
struct FrameMap {
    FourCC Id;
    FourCC Tag;
    int Kind;
};

// Version 2.2's three-letter ids, padded with a blank.
constexpr FourCC V22(const char (&id)[4]) { return MakeFourCC(id[0], id[1], id[2], ' '); }

// Frames whose id is not listed are stepped over. The blank that V22 appends keeps the
// three-letter ids distinct from the four-letter ones.
const FrameMap kFrames[] = {
    {FCC("TIT2"), TAG_TITLE, KIND_TEXT},      {FCC("TPE1"), TAG_ARTIST, KIND_TEXT},
    {FCC("TALB"), TAG_ALBUM, KIND_TEXT},      {FCC("TRCK"), TAG_TRACK, KIND_NUMBER},
    {FCC("TYER"), TAG_YEAR, KIND_TEXT},       {FCC("TCON"), TAG_GENRE, KIND_TEXT},
    {FCC("TCOM"), TAG_COMPOSER, KIND_TEXT},   {FCC("TENC"), TAG_ENCODED_BY, KIND_TEXT},
    {FCC("TPUB"), TAG_PUBLISHER, KIND_TEXT},  {FCC("COMM"), TAG_COMMENT, KIND_COMMENT},
    {FCC("APIC"), TAG_COVER, KIND_PICTURE},   {V22("TT2"), TAG_TITLE, KIND_TEXT},
    {V22("TP1"), TAG_ARTIST, KIND_TEXT},      {V22("TAL"), TAG_ALBUM, KIND_TEXT},
    {V22("TRK"), TAG_TRACK, KIND_TEXT},       {V22("TYE"), TAG_YEAR, KIND_TEXT},
    {V22("TCO"), TAG_GENRE, KIND_TEXT},       {V22("COM"), TAG_COMMENT, KIND_COMMENT},
    {V22("PIC"), TAG_COVER, KIND_PICTURE},
};

// The position is the genre number stored in tags, so entries must not be reordered or removed; a
// short list would leave null pointers at its end.
const char* const kGenres[ID3_GENRE_COUNT] = {
    "Blues", "Classic Rock", "Country", "Dance", "Disco", "Funk", "Grunge", "Hip-Hop", "Jazz",
    "Metal", "New Age", "Oldies", "Other", "Pop", "R&B", "Rap", "Reggae", "Rock", "Techno",
    "Industrial", "Alternative", "Ska", "Death Metal", "Pranks", "Soundtrack", "Euro-Techno",
    "Ambient", "Trip-Hop", "Vocal", "Jazz+Funk", "Fusion", "Trance", "Classical", "Instrumental",
    "Acid", "House", "Game", "Sound Clip", "Gospel", "Noise", "AlternRock", "Bass", "Soul",
    "Punk", "Space", "Meditative", "Instrumental Pop", "Instrumental Rock", "Ethnic", "Gothic",
    "Darkwave", "Techno-Industrial", "Electronic", "Pop-Folk", "Eurodance", "Dream",
    "Southern Rock", "Comedy", "Cult", "Gangsta", "Top 40", "Christian Rap", "Pop/Funk", "Jungle",
    "Native American", "Cabaret", "New Wave", "Psychedelic", "Rave", "Showtunes", "Trailer",
    "Lo-Fi", "Tribal", "Acid Punk", "Acid Jazz", "Polka", "Retro", "Musical", "Rock & Roll",
    "Hard Rock", "Folk", "Folk-Rock", "National Folk", "Swing", "Fast Fusion", "Bebob", "Latin",
    "Revival", "Celtic", "Bluegrass", "Avantgarde", "Gothic Rock", "Progressive Rock",
    "Psychedelic Rock", "Symphonic Rock", "Slow Rock", "Big Band", "Chorus", "Easy Listening",
    "Acoustic", "Humour", "Speech", "Chanson", "Opera", "Chamber Music", "Sonata", "Symphony",
    "Booty Bass", "Primus", "Porn Groove", "Satire", "Slow Jam", "Club", "Tango", "Samba",
    "Folklore", "Ballad", "Power Ballad", "Rhythmic Soul", "Freestyle", "Duet", "Punk Rock",
    "Drum Solo", "A Capella", "Euro-House", "Dance Hall", "Goa", "Drum & Bass", "Club-House",
    "Hardcore", "Terror", "Indie", "BritPop", "Negerpunk", "Polsk Punk", "Beat",
    "Christian Gangsta Rap", "Heavy Metal", "Black Metal", "Crossover", "Contemporary Christian",
    "Christian Rock", "Merengue", "Salsa", "Thrash Metal", "Anime", "JPop", "Synthpop"
};

// Seven bits per byte, high byte first, giving at most 28 bits: 00 00 02 01 is 2 * 128 + 1 = 257.
// Top bits are masked off, not rejected.
uint32_t Synchsafe(const uint8_t* p) {
    return uint32_t(p[0] & 0x7F) << 21 | uint32_t(p[1] & 0x7F) << 14 | uint32_t(p[2] & 0x7F) << 7 |
           uint32_t(p[3] & 0x7F);
}

// The bytes with the 0x00 that follows every 0xFF removed.
std::vector<uint8_t> Resynchronise(const uint8_t* p, size_t n) {
    std::vector<uint8_t> out;
    out.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        out.push_back(p[i]);
        // One zero goes per 0xFF, so FF 00 00 becomes FF 00. An 0xFF in the last position is kept
        // as it is.
        if (p[i] == 0xFF && i + 1 < n && p[i + 1] == 0)
            ++i;
    }
    return out;
}

bool IsUtf16(int encoding) { return encoding == ID3_TEXT_UTF16 || encoding == ID3_TEXT_UTF16BE; }

// Bytes up to and including the terminator of a text field, or -1 when the field has none.
ptrdiff_t TextFieldEnd(const uint8_t* p, size_t n, int encoding) {
    if (IsUtf16(encoding)) {
        // Steps by whole characters, so zeros from two neighbours do not count as a terminator: 41
        // 00 00 42 has none.
        for (size_t i = 0; i + 1 < n; i += 2)
            if (p[i] == 0 && p[i + 1] == 0)
                return ptrdiff_t(i + 2);
        return -1;
    }
    // An unknown encoding counts as a missing terminator, which makes the callers drop the frame.
    if (encoding != ID3_TEXT_LOCAL && encoding != ID3_TEXT_UTF8)
        return -1;
    const void* zero = memchr(p, 0, n);
    return zero ? static_cast<const uint8_t*>(zero) - p + 1 : -1;
}

void TrimTrailingSpace(WChar* text) {
    size_t n = StrLen(text);
    while (n > 0 && CharIsSpace(text[n - 1]))
        text[--n] = 0;
}

// Bytes converted with the node's code page (UTF-8 or the system's) into out.
void DecodeBytes(const uint8_t* p, size_t n, bool utf8, WChar* out, size_t capacity, Node* node) {
    // The copy supplies the terminating zero that the field itself may lack; a zero inside the
    // bytes ends the text early.
    std::string text(reinterpret_cast<const char*>(p), n);
    if (utf8)
        StrUtf8ToWide(node, out, capacity, text.c_str());
    else
        StrLocalToWide(node, out, capacity, text.c_str());
}

int ParseDecimal(const WChar* text) {
    int value = 0;
    // The bound is tested before multiplying, so the result stays at or below 999999999 and cannot
    // overflow. Text without a leading digit gives 0.
    for (; CharIsDigit(*text) && value < 100000000; ++text)
        value = value * 10 + (*text - u'0');
    return value;
}

void ReportV1Text(const TagReport* report, const uint8_t* tag, int at, int n, FourCC fourcc) {
    // Room for the longest field, 30 bytes, and a terminator.
    WChar text[32];
    // A field that is completely filled has no terminator, hence the bounded length.
    DecodeBytes(tag + at, strnlen(reinterpret_cast<const char*>(tag + at), size_t(n)), false, text,
                32, report->User);
    TrimTrailingSpace(text);
    if (text[0])
        Id3ReportTag(report, fourcc, text);
}

// One ID3v2 frame's data, as the parser reached it.
struct FrameData {
    // Not owned: it points into the tag, Id3ReadV2's cleaned body or the frame's store, which must
    // outlive this record.
    const uint8_t* Data;
    size_t Length;
    int64_t FileOffset;  // of Data in the file; -1 when Data is a cleaned or inflated copy
};

void ReportText(const TagReport* report, const FrameMap& map, const FrameData& f) {
    if (f.Length < 1)
        return;
    WChar text[kTextChars];
    // The result counts bytes consumed, not characters. It is 0 for an unknown encoding or no
    // bytes; a lone terminator counts as 1, so an empty text is still reported.
    if (Id3DecodeText(f.Data + 1, f.Length - 1, f.Data[0], text, kTextChars, report->User) == 0)
        return;
    const WChar* slash = nullptr;
    // Only number frames are searched for a slash: "3/12" gives track 3 and total 12, while a
    // plain "03" is passed on as text.
    for (const WChar* c = text; *c && map.Kind == KIND_NUMBER; ++c)
        if (*c == u'/') {
            slash = c;
            break;
        }
    if (!slash) {
        Id3ReportTag(report, map.Tag, text);
        return;
    }
    Id3ReportNumber(report, map.Tag, ParseDecimal(text));
    Id3ReportNumber(report, TAG_TRACK_TOTAL, ParseDecimal(slash + 1));
}

void ReportComment(const TagReport* report, const FrameMap& map, const FrameData& f) {
    // The encoding byte and three language bytes come before the description.
    if (f.Length < 6)
        return;
    const int encoding = f.Data[0];
    const uint8_t* description = f.Data + 4;
    const size_t left = f.Length - 4;
    // The description is skipped, not reported. With 00 "eng" 00 "Hi", end is 1 and the text
    // starts at byte 5.
    const ptrdiff_t end = TextFieldEnd(description, left, encoding);
    if (end < 0)
        return;
    WChar text[kTextChars];
    if (Id3DecodeText(description + end, left - size_t(end), encoding, text, kTextChars,
                      report->User) > 0)
        Id3ReportTag(report, map.Tag, text);
}

void ReportPicture(const TagReport* report, int version, const FrameMap& map, const FrameData& f) {
    if (f.Length < 6)
        return;
    const int encoding = f.Data[0];
    WChar mime[kMimeChars];
    size_t at;
    // Version 2.2 has a fixed three-letter format where later versions have a terminated MIME
    // string.
    if (version == 2) {
        const char format[4] = {char(f.Data[1]), char(f.Data[2]), char(f.Data[3]), 0};
        StrPrintf(mime, kMimeChars, u"image/%S", format);
        if (StrCompareNoCaseAscii(mime, u"image/jpg") == 0)
            StrCopy(mime, kMimeChars, u"image/jpeg");
        at = 4;
    } else {
        // The MIME string is single-byte whatever the frame's encoding says; that encoding applies
        // to the description further on.
        const ptrdiff_t end = TextFieldEnd(f.Data + 1, f.Length - 1, ID3_TEXT_LOCAL);
        if (end < 0)
            return;
        std::string type(reinterpret_cast<const char*>(f.Data + 1), size_t(end - 1));
        StrCopyAscii(mime, kMimeChars, type.c_str());
        // The 1 is the encoding byte. For "image/png" end is 10, so the picture type is at byte
        // 11.
        at = 1 + size_t(end);
    }
    ++at;  // the picture type
    if (at >= f.Length)
        return;
    const ptrdiff_t end = TextFieldEnd(f.Data + at, f.Length - at, encoding);
    if (end < 0)
        return;
    // Now at the first picture byte. If nothing follows, the length is 0 and Id3ReportCover drops
    // it.
    at += size_t(end);
    if (f.FileOffset >= 0)
        Id3ReportCover(report, map.Tag, f.FileOffset + int64_t(at), int32_t(f.Length - at), mime);
}

const FrameMap* FindFrame(FourCC id) {
    for (const FrameMap& map : kFrames)
        if (map.Id == id)
            return &map;
    return nullptr;
}

// The data of a version 2.3 or 2.4 frame after its flags were applied: the extra header bytes
// skipped, unsynchronisation removed, compressed data inflated into `store`. False when the
// frame is to be skipped.
bool UnpackFrame(int version, uint8_t formatFlags, FrameData* f, std::vector<uint8_t>* store) {
    const bool v3 = version == 3;
    if (formatFlags & (v3 ? kV3Skipped : kV4Skipped))
        return false;
    const bool compressed = formatFlags & (v3 ? kV3Compressed : kV4Compressed);
    // In 2.3 compression implies the length field; 2.4 announces it with a flag of its own.
    const bool hasLength = v3 ? compressed : (formatFlags & kV4DataLength) != 0;
    // A compressed and grouped 2.3 frame has 4 + 1 = 5 extra bytes, the length first.
    const size_t prefix = (hasLength ? 4 : 0) + (v3 && (formatFlags & kV3Grouped) ? 1 : 0);
    if (f->Length < prefix)
        return false;
    const uint32_t dataLength = hasLength ? (v3 ? LoadBe32(f->Data) : Synchsafe(f->Data)) : 0;
    f->Data += prefix;
    f->Length -= prefix;
    // Keeps the offset in step with Data, or covers would be reported too early in the file.
    if (f->FileOffset >= 0)
        f->FileOffset += int64_t(prefix);
    // This has to come before inflating, since the inserted zeros would corrupt the compressed
    // stream. The offset is given up even when no byte was removed.
    if (!v3 && (formatFlags & kV4Unsynchronised)) {
        *store = Resynchronise(f->Data, f->Length);
        *f = {store->data(), store->size(), -1};
    }
    if (!compressed)
        return true;
    // Inflating needs the output size in advance, and the cap limits what a damaged length can
    // make us allocate.
    if (!hasLength || dataLength > uint32_t(TAG_MAX_PICTURE_BYTES))
        return false;
    // A separate buffer, because Data may point into store; store is replaced only after inflating
    // is done.
    std::vector<uint8_t> inflated(dataLength);
    uLongf produced = dataLength;
    if (uncompress(inflated.data(), &produced, f->Data, uLong(f->Length)) != Z_OK)
        return false;
    // The stream may yield less than announced; if it yields more, uncompress fails and the frame
    // is dropped.
    inflated.resize(produced);
    *store = std::move(inflated);
    *f = {store->data(), store->size(), -1};
    return true;
}

void ReadFrame(const TagReport* report, int version, const FrameMap& map, FrameData f) {
    switch (map.Kind) {
    case KIND_TEXT:
    case KIND_NUMBER:
        ReportText(report, map, f);
        break;
    case KIND_COMMENT:
        ReportComment(report, map, f);
        break;
    case KIND_PICTURE:
        ReportPicture(report, version, map, f);
        break;
    }
}

}  // namespace

int32_t Id3V2Size(const uint8_t* header, size_t length) {
    if (length < size_t(ID3V2_HEADER_BYTES) || memcmp(header, "ID3", 3) != 0)
        return 0;
    // The standard rules out 0xFF in either version byte, which helps tell a tag from chance data.
    if (header[3] == 0xFF || header[4] == 0xFF)
        return 0;
    // A synchsafe size has the top bit clear in all four bytes; the OR tests them together.
    if ((header[6] | header[7] | header[8] | header[9]) & 0x80)
        return 0;
    // The stored size leaves out the header and the footer, so each is added; the largest sum
    // still fits 32 bits.
    int32_t size = int32_t(Synchsafe(header + 6)) + ID3V2_HEADER_BYTES;
    if (header[3] > 3 && (header[5] & kTagFooter))
        size += ID3V2_HEADER_BYTES;
    return size;
}

void Id3ReadV2(const uint8_t* tag, size_t length, const TagReport* report, int64_t fileOffset) {
    const int32_t size = Id3V2Size(tag, length);
    // The whole tag must be in memory; a partial one reports nothing.
    if (size == 0 || size_t(size) > length || !report || !report->Fn || !report->User)
        return;
    const int version = tag[3];
    if (version < 2 || version > 4)
        return;
    const uint8_t flags = tag[5];
    const uint8_t* body = tag + ID3V2_HEADER_BYTES;
    // Without header and footer, so the walk does not take the footer for a frame.
    size_t bodyLength = Synchsafe(tag + 6);
    // A cover is reported by its place in the file, so only frames read in place give one.
    int64_t bodyOffset = fileOffset + ID3V2_HEADER_BYTES;
    std::vector<uint8_t> clean;
    // For 2.4 this is left to UnpackFrame, which goes by each frame's own flag. From here body
    // points into clean, which must live until the walk ends.
    if (version < 4 && (flags & kTagUnsynchronised)) {
        clean = Resynchronise(body, bodyLength);
        body = clean.data();
        bodyLength = clean.size();
        bodyOffset = -1;
    }
    size_t at = 0;
    if (version > 2 && (flags & kTagExtendedHeader) && bodyLength >= 4) {
        // The 2.3 size does not count its own four bytes, the 2.4 size does: a stored 6 means 10
        // bytes in 2.3.
        const size_t extended = version == 3 ? size_t(LoadBe32(body)) + 4 : Synchsafe(body);
        if (extended > bodyLength)
            return;
        at = extended;
    }
    const size_t headerBytes = version == 2 ? 6 : 10;
    // A zero where an id should start marks padding and ends the walk.
    while (at + headerBytes <= bodyLength && body[at] != 0) {
        const uint8_t* header = body + at;
        FourCC id;
        size_t frameLength;
        uint8_t formatFlags = 0;
        if (version == 2) {
            id = MakeFourCC(char(header[0]), char(header[1]), char(header[2]), ' ');
            frameLength = LoadBe24(header + 3);
        } else {
            id = MakeFourCC(char(header[0]), char(header[1]), char(header[2]), char(header[3]));
            frameLength = version == 3 ? LoadBe32(header + 4) : Synchsafe(header + 4);
            // The second flag byte; the first, header[8], is not consulted.
            formatFlags = header[9];
        }
        // The loop condition keeps this subtraction from wrapping. A frame that overruns the body
        // ends the walk, but values already reported stand.
        if (frameLength > bodyLength - at - headerBytes)
            return;
        const size_t dataAt = at + headerBytes;
        // Advanced before any skip, so unknown or rejected frames are passed, and even an empty
        // frame moves on by its header.
        at = dataAt + frameLength;
        const FrameMap* map = FindFrame(id);
        if (!map)
            continue;
        FrameData f{body + dataAt, frameLength, bodyOffset < 0 ? -1 : bodyOffset + int64_t(dataAt)};
        // Declared out here because f may point into it while ReadFrame runs.
        std::vector<uint8_t> store;
        if (version == 2 || UnpackFrame(version, formatFlags, &f, &store))
            ReadFrame(report, version, *map, f);
    }
}

void Id3ReadV1(const uint8_t* tag, const TagReport* report) {
    // There is no length parameter: the caller must supply all 128 bytes.
    if (!report || !report->Fn || !report->User || memcmp(tag, "TAG", 3) != 0)
        return;
    ReportV1Text(report, tag, 3, 30, TAG_TITLE);
    ReportV1Text(report, tag, 33, 30, TAG_ARTIST);
    ReportV1Text(report, tag, 63, 30, TAG_ALBUM);
    ReportV1Text(report, tag, 93, 4, TAG_YEAR);
    // Bytes past the table, such as 255, mean no genre is reported.
    if (tag[127] < ID3_GENRE_COUNT)
        Id3ReportGenre(report, tag[127]);
    // ID3v1.1 keeps a track number in the comment's last byte, marked by a zero before it; the
    // comment then has 28 bytes instead of 30.
    const bool hasTrack = tag[125] == 0 && tag[126] != 0;
    ReportV1Text(report, tag, 97, hasTrack ? 28 : 30, TAG_COMMENT);
    if (hasTrack)
        Id3ReportNumber(report, TAG_TRACK, tag[126]);
}

int Id3GenreName(int index, WChar* out, size_t capacity, Node* node) {
    // On a bad index out is left unwritten, so callers must check the result.
    if (index < 0 || index >= ID3_GENRE_COUNT)
        return 0;
    StrLocalToWide(node, out, capacity, kGenres[index]);
    return 1;
}

void Id3ReportTag(const TagReport* report, FourCC tag, const WChar* text) {
    if (!text)
        return;
    if (tag == TAG_GENRE && text[0] == u'(') {
        size_t i = 1;
        // Takes at most three digits, leaving i at the expected closing bracket. "(17)" is
        // reported as "Rock", "(17)Live" as "Live"; "(200)" and "(RX)" stay as they are.
        while (i < 4 && CharIsDigit(text[i]))
            ++i;
        const int index = ParseDecimal(text + 1);
        if (i > 1 && text[i] == u')' && index < ID3_GENRE_COUNT) {
            if (text[i + 1] == 0) {
                Id3ReportGenre(report, index);
                return;
            }
            text += i + 1;
        }
    }
    std::u16string value(text);
    if (tag != TAG_COMMENT)
        for (char16_t& c : value)
            if (c == u'\n')
                c = u' ';
    // The text is a local copy that dies on return, so the callback must copy what it wants to
    // keep.
    report->Fn(report->User, tag, report->Value, value.c_str());
}

void Id3ReportGenre(const TagReport* report, int index) {
    WChar name[64];
    if (Id3GenreName(index, name, 64, report->User))
        report->Fn(report->User, TAG_GENRE, report->Value, name);
}

void Id3ReportNumber(const TagReport* report, FourCC tag, int number) {
    WChar text[16];
    StrPrintf(text, 16, u"%d", number);
    report->Fn(report->User, tag, report->Value, text);
}

void Id3ReportCover(const TagReport* report, FourCC tag, int64_t offset, int32_t length,
                    const WChar* mime) {
    // The text form holds 32-bit numbers; a tag that far into a file keeps its picture.
    if (length <= 0 || offset < 0 || offset > INT32_MAX)
        return;
    // The prefix takes at most 23 characters, so a MIME text that fits kMimeChars is not cut.
    WChar text[kMimeChars + 32];
    StrPrintf(text, kMimeChars + 32, u":%d:%d:%s", int(offset), int(length), mime);
    report->Fn(report->User, tag, report->Value, text);
}

size_t Id3DecodeText(const uint8_t* bytes, size_t length, int encoding, WChar* out,
                     size_t capacity, Node* node) {
    size_t at = 0;
    bool bigEndian = encoding == ID3_TEXT_UTF16BE;
    // A byte-order mark overrides the encoding argument, even one that names a single-byte set or
    // is out of range.
    if (length >= 2 && ((bytes[0] == 0xFF && bytes[1] == 0xFE) || (bytes[0] == 0xFE && bytes[1] == 0xFF))) {
        bigEndian = bytes[0] == 0xFE;
        encoding = bigEndian ? ID3_TEXT_UTF16BE : ID3_TEXT_UTF16;
        at = 2;
    } else if (encoding < ID3_TEXT_LOCAL || encoding > ID3_TEXT_UTF8) {
        // Returns without writing out, so the buffer must not be read after a 0.
        return 0;
    }
    size_t end = at;
    size_t consumed;
    if (IsUtf16(encoding)) {
        while (end + 1 < length && (bytes[end] | bytes[end + 1]) != 0)
            end += 2;
        // Without a terminator the whole field is consumed, including an odd last byte. FF FE 41
        // 00 00 00 stops at 4 and consumes 6.
        consumed = end + 1 < length ? end + 2 : length;
    } else {
        const void* zero = memchr(bytes, 0, length);
        end = zero ? size_t(static_cast<const uint8_t*>(zero) - bytes) : length;
        consumed = zero ? end + 1 : length;
    }
    if (!out || capacity == 0)
        return consumed;
    if (IsUtf16(encoding)) {
        size_t n = 0;
        // Keeps one place for the terminator. Text cut by a small buffer does not change the
        // consumed count, so a caller can still find the next field.
        for (size_t i = at; i + 1 < length && i < end && n + 1 < capacity; i += 2)
            out[n++] = WChar(bigEndian ? LoadBe16(bytes + i) : LoadLe16(bytes + i));
        out[n] = 0;
    } else {
        DecodeBytes(bytes, end, encoding == ID3_TEXT_UTF8, out, capacity, node);
    }
    TrimTrailingSpace(out);
    return consumed;
}
