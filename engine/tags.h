// The tag vocabulary every reader reports metadata in: text values keyed by a FourCC (the
// ID3v2.3 frame names), the mapping of free-form comment keys (Vorbis comments, APE and ASF
// attribute names) onto it, and the chapter tags.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/str.h"

struct Node;

inline constexpr FourCC TAG_TITLE = FCC("TIT2");
inline constexpr FourCC TAG_ARTIST = FCC("TPE1");
inline constexpr FourCC TAG_ALBUM = FCC("TALB");
inline constexpr FourCC TAG_GENRE = FCC("TCON");
inline constexpr FourCC TAG_YEAR = FCC("TYER");
inline constexpr FourCC TAG_TRACK = FCC("TRCK");
inline constexpr FourCC TAG_TRACK_TOTAL = FCC("TTRK");
inline constexpr FourCC TAG_COMMENT = FCC("COMM");
inline constexpr FourCC TAG_COMPOSER = FCC("TCOM");
inline constexpr FourCC TAG_ENCODED_BY = FCC("TENC");
inline constexpr FourCC TAG_PUBLISHER = FCC("TPUB");
inline constexpr FourCC TAG_LANGUAGE = FCC("TLAN");
inline constexpr FourCC TAG_COPYRIGHT = FCC("TCOP");
inline constexpr FourCC TAG_PRIORITY = FCC("TPRI");
inline constexpr FourCC TAG_REDIRECT = FCC("TRED");
inline constexpr FourCC TAG_PURCHASE = FCC("TBUY");
inline constexpr FourCC TAG_PURCHASE_URL = FCC("TBUU");
// ":offset:length:MIME type" of a picture stored inside the media file.
inline constexpr FourCC TAG_COVER = FCC("APIC");
// The date of the media or of a feed's item: a decimal DateTime, or the file time text a cue
// sheet gives its tracks.
inline constexpr FourCC TAG_DATE = FCC("DTCR");
// Where a track of a cue sheet starts in its file and where the next one starts, 1/1024 s
// (the media library keeps the start in its item column of the same name).
inline constexpr FourCC TAG_TRACK_START = FCC("STRT");
inline constexpr FourCC TAG_TRACK_STOP = FCC("STPT");

inline constexpr int TAG_CHAPTER_TIME = 'T';
inline constexpr int TAG_CHAPTER_NAME = 'N';

// Cover pictures and inflated tag frames larger than this are left alone.
inline constexpr int32_t TAG_MAX_PICTURE_BYTES = 16 << 20;

// The tag of a comment key (ASCII case ignored, a leading "WM/" dropped), the chapter keys
// "CHAPTERnn" and "CHAPTERnnNAME" included; 0 for any other key.
FourCC TagMapCommentKey(const WChar* key);

// A UTF-8 comment "key=value" (or a bare value when there is no "="): the value goes into
// out and the tag is returned: `tag` when it is not 0, else the key's tag (0 for a key
// outside the table).
FourCC TagParseComment(Node* node, WChar* out, size_t capacity, const char* comment,
                       size_t length, FourCC tag);

// "C", the letter, then n as two upper-case hex digits.
FourCC TagChapterFourCC(int letter, int n);

// time / divisor milliseconds (a negative time counts as 0) as "hh:mm:ss.mmm".
void TagChapterTimeText(WChar* out, size_t capacity, int64_t time, int64_t divisor);
