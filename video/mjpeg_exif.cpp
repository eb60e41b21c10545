// MJPG: the EXIF facts of a JPEG picture (IFD0 of its APP1 segment) as tags for the raw image
// reader that read the file.
#include <algorithm>
#include <cstring>

#include "engine/tags.h"
#include "runtime/charset.h"
#include "runtime/value_text.h"
#include "video/mjpeg.h"

namespace {

constexpr size_t EXIF_HEADER = 6;    // "Exif" and two bytes
constexpr size_t IFD_ENTRY = 12;
constexpr int TYPE_ASCII = 2;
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

struct Tiff {
    const uint8_t* Base;   // the TIFF header
    size_t Length;         // bytes from Base to the segment's end
    bool Little;

    uint32_t U16(size_t at) const {
        const uint8_t* p = Base + at;
        return Little ? uint32_t(p[0] | p[1] << 8) : uint32_t(p[0] << 8 | p[1]);
    }
    uint32_t U32(size_t at) const {
        const uint8_t* p = Base + at;
        return Little ? uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24
                      : uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
    }
};

void Report(const MetadataRecord& meta, FourCC tag, const WChar* text) {
    meta.Fn(meta.User, tag, -1, text);
}

// The ASCII value of an entry (at most MJPG_EXIF_TEXT bytes, up to its first zero) in the
// system code page; false when its data does not lie inside the segment.
bool EntryText(const Tiff& tiff, size_t entry, WChar* out) {
    const uint32_t type = tiff.U16(entry + 2);
    const uint32_t count = tiff.U32(entry + 4);
    if (type != TYPE_ASCII || count == 0)
        return false;
    size_t at = entry + 8;
    if (count > 4) {
        at = tiff.U32(entry + 8);
        if (at > tiff.Length || count > tiff.Length - at)
            return false;
    }
    char bytes[MJPG_EXIF_TEXT + 1];
    const size_t n = std::min<size_t>(count, MJPG_EXIF_TEXT);
    std::memcpy(bytes, tiff.Base + at, n);
    bytes[n] = 0;
    CharsetToWide(0, out, MJPG_EXIF_TEXT, bytes);
    out[MJPG_EXIF_TEXT - 1] = 0;
    return true;
}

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
    if (!source || !NodeIsA(source, CLASS_RAWI))
        return;
    const MetadataRecord meta = AsReader(source)->Meta;
    if (!meta.Fn || length < 2)
        return;
    const size_t size = std::min<size_t>(length, size_t(data[0]) << 8 | data[1]);
    if (size < 2 + EXIF_HEADER + 8 || std::memcmp(data + 2, "Exif", 4) != 0)
        return;
    Tiff tiff{data + 2 + EXIF_HEADER, size - 2 - EXIF_HEADER, false};
    tiff.Little = tiff.Base[0] == 'I' && tiff.Base[1] == 'I';
    const size_t ifd = tiff.U32(4);
    if (ifd > tiff.Length || tiff.Length - ifd < 2)
        return;
    const size_t entries = tiff.U16(ifd);
    constexpr size_t ENCODER_CHARS = 3 * MJPG_EXIF_TEXT + 2 * SEPARATOR_CHARS;
    WChar make[MJPG_EXIF_TEXT] = {};
    WChar model[MJPG_EXIF_TEXT] = {};
    WChar software[MJPG_EXIF_TEXT] = {};
    WChar text[MJPG_EXIF_TEXT];
    for (size_t i = 0; i < entries; ++i) {
        const size_t entry = ifd + 2 + i * IFD_ENTRY;
        if (entry + IFD_ENTRY > tiff.Length)
            break;
        const uint32_t tag = tiff.U16(entry);
        switch (tag) {
        case EXIF_DESCRIPTION:
            if (EntryText(tiff, entry, text))
                Report(meta, TAG_TITLE, text);
            break;
        case EXIF_MAKE: EntryText(tiff, entry, make); break;
        case EXIF_MODEL: EntryText(tiff, entry, model); break;
        case EXIF_SOFTWARE: EntryText(tiff, entry, software); break;
        case EXIF_DATE:
            if (EntryText(tiff, entry, text)) {
                if (const DateTime date = DateParseIso8601(text)) {
                    WChar number[NUMBER_CHARS];
                    IntToStr(number, NUMBER_CHARS, date, 0);
                    Report(meta, TAG_DATE, number);
                }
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
    }
    WChar encoder[ENCODER_CHARS] = {};
    Append(encoder, ENCODER_CHARS, make);
    Append(encoder, ENCODER_CHARS, model);
    Append(encoder, ENCODER_CHARS, software);
    if (encoder[0])
        Report(meta, TAG_ENCODED_BY, encoder);
}
