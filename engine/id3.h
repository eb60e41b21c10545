// ID3v1 and ID3v2 (2.2, 2.3, 2.4) tags: parsed into the tag vocabulary of engine/tags.h and
// reported one value at a time through a report record. Damaged tags stop quietly; every walk
// stays inside the frame it reads.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/str.h"

struct Node;

// Called for every tag found: (user node, tag, the record's value, text).
using TagReportFn = void (*)(Node* user, FourCC tag, intptr_t value, const WChar* text);

// The user node also supplies the charsets of the conversions.
struct TagReport {
    TagReportFn Fn;
    Node* User;
    intptr_t Value;
};

inline constexpr int ID3V1_BYTES = 128;
inline constexpr int ID3V2_HEADER_BYTES = 10;
inline constexpr int ID3_GENRE_COUNT = 148;

// Text encodings of ID3v2 text fields.
enum : int {
    ID3_TEXT_LOCAL = 0,    // the system code page
    ID3_TEXT_UTF16 = 1,    // little-endian without a byte-order mark
    ID3_TEXT_UTF16BE = 2,
    ID3_TEXT_UTF8 = 3,
};

// An ID3v1 tag ("TAG" and 125 bytes).
void Id3ReadV1(const uint8_t* tag, const TagReport* report);
// The bytes of the ID3v2 tag that starts the data (header and footer included), 0 when the
// data does not start with a valid header.
int32_t Id3V2Size(const uint8_t* header, size_t length);
// A whole ID3v2 tag that starts at fileOffset of its file (cover offsets count from there).
void Id3ReadV2(const uint8_t* tag, size_t length, const TagReport* report, int64_t fileOffset);

// The name of genre index 0-147: 1; 0 for any other index.
int Id3GenreName(int index, WChar* out, size_t capacity, Node* node);

// A tag value: a genre "(n)" becomes its name (or the text after it), line feeds become
// blanks except in comments; nothing for null text.
void Id3ReportTag(const TagReport* report, FourCC tag, const WChar* text);
void Id3ReportGenre(const TagReport* report, int index);
void Id3ReportNumber(const TagReport* report, FourCC tag, int number);
// ":offset:length:MIME" as the cover tag; nothing for length 0.
void Id3ReportCover(const TagReport* report, FourCC tag, int64_t offset, int32_t length,
                    const WChar* mime);

// Decodes a text field into out (null: only measures it): a byte-order mark decides UTF-16
// order; otherwise the encoding does (above 3: nothing). The text ends at its terminator or
// the length; trailing white space is removed. Returns the bytes consumed, terminator included.
size_t Id3DecodeText(const uint8_t* bytes, size_t length, int encoding, WChar* out,
                     size_t capacity, Node* node);
