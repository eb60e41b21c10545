// The tag vocabulary every reader reports in.
#include "engine/tags.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "framework/context_charsets.h"

namespace {

// Maps free-form comment keys to FourCC tags and splits "key=value" comments into a tag and a
// value. TagParseComment cuts at the first "=", widens the key and passes it to TagMapCommentKey,
// which tries the fixed table first and then the two chapter forms. The same chapter packing and a
// time formatter are open to other callers. Nothing is kept between calls.
struct CommentKey {
    const WChar* Key;
    FourCC Tag;
};

// Searched in this order; the first equal key wins.
const CommentKey kCommentKeys[] = {
    {u"TITLE", TAG_TITLE},           {u"ARTIST", TAG_ARTIST},
    {u"AUTHOR", TAG_ARTIST},         {u"ALBUM", TAG_ALBUM},
    {u"ALBUMTITLE", TAG_ALBUM},      {u"GENRE", TAG_GENRE},
    {u"LANGUAGE", TAG_LANGUAGE},     {u"COPYRIGHT", TAG_COPYRIGHT},
    {u"PRIORITY", TAG_PRIORITY},     {u"PUBLISHER", TAG_PUBLISHER},
    {u"TRACK", TAG_TRACK},           {u"TRACKNUMBER", TAG_TRACK},
    {u"TOTAL_PARTS", TAG_TRACK_TOTAL}, {u"YEAR", TAG_YEAR},
    {u"DATE", TAG_YEAR},             {u"COMMENT", TAG_COMMENT},
    {u"COVER", TAG_COVER},           {u"REDIRECT", TAG_REDIRECT},
    {u"ENCODED BY", TAG_ENCODED_BY}, {u"PURCHASE", TAG_PURCHASE},
    {u"PURCHASE_URL", TAG_PURCHASE_URL},
};

// Well above the longest key recognised here, 16 characters for "WM/CHAPTERnnNAME", so cutting a
// longer key cannot turn it into a match.
constexpr size_t kMaxKeyBytes = 63;
constexpr WChar kChapterPrefix[] = u"CHAPTER";
constexpr size_t kChapterPrefixLength = 7;

// n of "CHAPTERnn" followed by `rest` exactly, else -1.
int ChapterNumber(const WChar* key, const WChar* rest) {
    if (StrCompareNoCaseAsciiN(key, kChapterPrefix, kChapterPrefixLength) != 0)
        return -1;
    const WChar* digits = key + kChapterPrefixLength;
    // The first test stops at the terminator of a bare "CHAPTER", so the second digit is not read
    // beyond the end of the key.
    if (!CharIsDigit(digits[0]) || !CharIsDigit(digits[1]))
        return -1;
    if (StrCompareNoCaseAscii(digits + 2, rest) != 0)
        return -1;
    return (digits[0] - u'0') * 10 + (digits[1] - u'0');
}

char HexDigit(int value) { return "0123456789ABCDEF"[value & 15]; }

// Zero-terminated UTF-8 of `length` bytes into out.
void Utf8ToWide(Node* node, WChar* out, size_t capacity, const char* bytes, size_t length) {
    // The copy supplies the terminator that a slice of a comment lacks; a zero byte inside the
    // slice ends the text early.
    std::string text(bytes, length);
    StrUtf8ToWide(node, out, capacity, text.c_str());
}

}  // namespace

FourCC TagMapCommentKey(const WChar* key) {
    if (StrCompareNoCaseAsciiN(key, u"WM/", 3) == 0)
        key += 3;
    for (const CommentKey& entry : kCommentKeys)
        if (StrCompareNoCaseAscii(key, entry.Key) == 0)
            return entry.Tag;
    if (int n = ChapterNumber(key, u"NAME"); n >= 0)
        return TagChapterFourCC(TAG_CHAPTER_NAME, n);
    if (int n = ChapterNumber(key, u""); n >= 0)
        return TagChapterFourCC(TAG_CHAPTER_TIME, n);
    return 0;
}

FourCC TagParseComment(Node* node, WChar* out, size_t capacity, const char* comment,
                       size_t length, FourCC tag) {
    const char* equals = static_cast<const char*>(memchr(comment, '=', length));
    if (!equals) {
        Utf8ToWide(node, out, capacity, comment, length);
        return tag;
    }
    const size_t keyLength = size_t(equals - comment);
    // A tag given by the caller wins, and the key is then not looked at.
    if (tag == 0) {
        WChar key[kMaxKeyBytes + 1];
        Utf8ToWide(node, key, kMaxKeyBytes + 1, comment, std::min(keyLength, kMaxKeyBytes));
        tag = TagMapCommentKey(key);
    }
    // For "TITLE=a=b" the length is 9 and the key 5, which leaves 3 bytes: "a=b".
    Utf8ToWide(node, out, capacity, equals + 1, length - keyLength - 1);
    return tag;
}

FourCC TagChapterFourCC(int letter, int n) {
    // Chapter 12 with letter 'N' becomes "CN0C"; HexDigit masks each digit, so only the low 8 bits
    // of n survive.
    return MakeFourCC('C', char(CharUpper(WChar(letter))), HexDigit(n >> 4), HexDigit(n));
}

void TagChapterTimeText(WChar* out, size_t capacity, int64_t time, int64_t divisor) {
    // A divisor of 0 or less also gives 0, which avoids the division. 3723004 ms prints as
    // "01:02:03.004"; hours are not wrapped, so from 100 on they take more digits.
    const int64_t ms = time < 0 || divisor <= 0 ? 0 : time / divisor;
    StrPrintf(out, capacity, u"%02d:%02d:%02d.%03d", int(ms / 3600000), int(ms / 60000 % 60),
              int(ms / 1000 % 60), int(ms % 1000));
}
