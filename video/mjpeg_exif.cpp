// MJPG: the EXIF facts of a JPEG picture (IFD0 of its APP1 segment) as tags for the raw image
// reader that read the file.
#include <algorithm>
#include <cstring>

#include "engine/tags.h"
#include "engine/tiff_ifd.h"
#include "runtime/charset.h"
#include "runtime/value_text.h"
#include "video/mjpeg.h"

namespace {

constexpr size_t EXIF_HEADER = 6;    // "Exif" and two bytes
constexpr int NUMBER_CHARS = 16;
constexpr size_t SEPARATOR_CHARS = 3;   // " - "

enum : int {
    EXIF_DESCRIPTION = 270,
    EXIF_MAKE = 271,
    EXIF_MODEL = 272,
    EXIF_SOFTWARE = 305,
    EXIF_DATE = 306,
    EXIF_ARTIST = 315,
    EXIF_COPYRIGHT = 33432,
};

void Report(const MetadataRecord& meta, FourCC tag, const WChar* text) {
    meta.Fn(meta.User, tag, -1, text);
}

// The ASCII value of an entry (at most MJPG_EXIF_TEXT bytes, up to its first zero) in the
// system code page; false when it has none inside the segment.
bool EntryText(const TiffData& tiff, const TiffEntry& entry, WChar* out) {
    // On failure `out` stays untouched, so callers that ignore the result keep the empty text they
    // started with.
    if (entry.Type != TIFF_TYPE_ASCII || entry.Count == 0 || !entry.Inside)
        return false;
    char bytes[MJPG_EXIF_TEXT + 1];
    // The cap leaves room for the zero added below, as `bytes` holds one more than MJPG_EXIF_TEXT.
    const size_t n = size_t(std::min<int64_t>(entry.Count, MJPG_EXIF_TEXT));
    std::memcpy(bytes, tiff.Data + entry.At, n);
    bytes[n] = 0;
    CharsetToWide(0, out, MJPG_EXIF_TEXT, bytes);
    out[MJPG_EXIF_TEXT - 1] = 0;
    return true;
}

// Empty parts add no separator: "A", "" and "C" join to "A - C".
void Append(WChar* joined, size_t capacity, const WChar* text) {
    if (!text[0])
        return;
    if (joined[0])
        StrConcat(joined, capacity, u" - ");
    StrConcat(joined, capacity, text);
}

}  // namespace

void MjpegReadExif(MjpegNode* m, const uint8_t* data, size_t length) {
    Node* source = m->Codec.In.Target;
    // The class check must precede `AsReader`, which treats the node as a reader.
    if (!source || !NodeIsA(source, CLASS_RAWI))
        return;
    const MetadataRecord meta = AsReader(source)->Meta;
    if (!meta.Fn || length < 2)
        return;
    // The segment's own big-endian length counts its two length bytes; taking the smaller value
    // keeps reads inside the packet.
    const size_t size = std::min<size_t>(length, size_t(data[0]) << 8 | data[1]);
    // At least 16 bytes are needed: length field, EXIF header and the 8-byte TIFF header, whose
    // offset at byte 4 is read below.
    if (size < 2 + EXIF_HEADER + 8 || std::memcmp(data + 2, "Exif", 4) != 0)
        return;
    const uint8_t* header = data + 2 + EXIF_HEADER;
    // Anything but "II" reads big-endian.
    const TiffData tiff{header, int64_t(size - 2 - EXIF_HEADER), !(header[0] == 'I' && header[1] == 'I')};
    const int64_t ifd = tiff.U32(4);
    // Three texts of up to 259 characters, two separators and the final zero need 784, within the
    // 786 here.
    constexpr size_t ENCODER_CHARS = 3 * MJPG_EXIF_TEXT + 2 * SEPARATOR_CHARS;
    WChar make[MJPG_EXIF_TEXT] = {};
    WChar model[MJPG_EXIF_TEXT] = {};
    WChar software[MJPG_EXIF_TEXT] = {};
    WChar text[MJPG_EXIF_TEXT];
    TiffWalkIfd(tiff, ifd, [&](const TiffEntry& entry) {
        switch (entry.Tag) {
        case EXIF_DESCRIPTION:
            if (EntryText(tiff, entry, text))
                Report(meta, TAG_TITLE, text);
            break;
        case EXIF_MAKE: EntryText(tiff, entry, make); break;
        case EXIF_MODEL: EntryText(tiff, entry, model); break;
        case EXIF_SOFTWARE: EntryText(tiff, entry, software); break;
        case EXIF_DATE:
            if (EntryText(tiff, entry, text)) {
                // A zero date counts as unparsed and only the year is reported.
                if (const DateTime date = DateParseIso8601(text)) {
                    WChar number[NUMBER_CHARS];
                    IntToStr(number, NUMBER_CHARS, date, 0);
                    Report(meta, TAG_DATE, number);
                }
                // Cuts "2009:05:01 12:00:00" to "2009"; this must follow the date parsing, which
                // needs the whole text.
                text[4] = 0;
                Report(meta, TAG_YEAR, text);
            }
            break;
        case EXIF_ARTIST:
            if (EntryText(tiff, entry, text))
                Report(meta, TAG_ARTIST, text);
            break;
        case EXIF_COPYRIGHT:
            if (EntryText(tiff, entry, text))
                Report(meta, TAG_COPYRIGHT, text);
            break;
        default: break;
        }
        return 0;
    });
    // Joining after the walk fixes the order as make, model, software, whatever the order of the
    // entries.
    WChar encoder[ENCODER_CHARS] = {};
    Append(encoder, ENCODER_CHARS, make);
    Append(encoder, ENCODER_CHARS, model);
    Append(encoder, ENCODER_CHARS, software);
    if (encoder[0])
        Report(meta, TAG_ENCODED_BY, encoder);
}
