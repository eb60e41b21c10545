// XML character and entity references, decoded in place inside one token.
#include <cstring>

#include "platform/text_reader.h"

namespace {

// Replaces character references inside one token with the bytes they stand for, shortening the
// text in place. XmlDecodeEntities finds each "&" and ";" pair and gets a value from DecimalValue
// or the two name tables. It then writes UTF-8 or a single byte, depending on the token's charset.
// A value of 0 or below means no usable reference, and the text is left as written.
struct NamedEntity {
    const char* Name;
    int Value;
};

constexpr NamedEntity kBasic[] = {
    {"quot", 34}, {"amp", 38}, {"apos", 39}, {"lt", 60}, {"gt", 62},
};

// The Latin-1 names for the values 160-255, in value order.
constexpr const char* kLatin1[96] = {
    "nbsp",   "iexcl",  "cent",   "pound",  "curren", "yen",    "brvbar", "sect",
    "uml",    "copy",   "ordf",   "laquo",  "not",    "shy",    "reg",    "hibar",
    "deg",    "plusmn", "sup2",   "sup3",   "acute",  "micro",  "para",   "middot",
    "cedil",  "sup1",   "ordm",   "raquo",  "frac14", "frac12", "frac34", "iquest",
    "Agrave", "Aacute", "Acirc",  "Atilde", "Auml",   "Aring",  "AElig",  "Ccedil",
    "Egrave", "Eacute", "Ecirc",  "Euml",   "Igrave", "Iacute", "Icirc",  "Iuml",
    "ETH",    "Ntilde", "Ograve", "Oacute", "Ocirc",  "Otilde", "Ouml",   "times",
    "Oslash", "Ugrave", "Uacute", "Ucirc",  "Uuml",   "Yacute", "THORN",  "szlig",
    "agrave", "aacute", "acirc",  "atilde", "auml",   "aring",  "aelig",  "ccedil",
    "egrave", "eacute", "ecirc",  "euml",   "igrave", "iacute", "icirc",  "iuml",
    "eth",    "ntilde", "ograve", "oacute", "ocirc",  "otilde", "ouml",   "divide",
    "oslash", "ugrave", "uacute", "ucirc",  "uuml",   "yacute", "thorn",  "yuml",
};

constexpr long kMaxCodePoint = 0x10FFFF;

// The name is not terminated, so lengths are compared first. Case matters: "eacute" is entry 73
// and gives 233, while "Eacute" gives 201.
int LookupName(const char* name, size_t length) {
    for (const NamedEntity& e : kBasic)
        if (strlen(e.Name) == length && memcmp(e.Name, name, length) == 0)
            return e.Value;
    for (int i = 0; i < 96; ++i)
        if (strlen(kLatin1[i]) == length && memcmp(kLatin1[i], name, length) == 0)
            return 160 + i;
    return 0;
}

// The decimal value after "&#", or -1 when it exceeds every code point.
long DecimalValue(const char* digits) {
    long value = 0;
    for (; *digits >= '0' && *digits <= '9'; ++digits) {
        value = value * 10 + (*digits - '0');
        // Stopping here also keeps the next multiplication small, so a long run of digits cannot
        // overflow.
        if (value > kMaxCodePoint)
            return -1;
    }
    return value;
}

size_t EncodeUtf8(long value, char* out) {
    if (value < 0x80) {
        out[0] = char(value);
        return 1;
    }
    if (value < 0x800) {
        out[0] = char(0xC0 | (value >> 6));
        out[1] = char(0x80 | (value & 0x3F));
        return 2;
    }
    // For example 0x20AC becomes E2 82 AC.
    if (value < 0x10000) {
        out[0] = char(0xE0 | (value >> 12));
        out[1] = char(0x80 | ((value >> 6) & 0x3F));
        out[2] = char(0x80 | (value & 0x3F));
        return 3;
    }
    out[0] = char(0xF0 | (value >> 18));
    out[1] = char(0x80 | ((value >> 12) & 0x3F));
    out[2] = char(0x80 | ((value >> 6) & 0x3F));
    out[3] = char(0x80 | (value & 0x3F));
    return 4;
}

}  // namespace

void XmlDecodeEntities(char* text, int utf8) {
    char* at = text;
    while ((at = strchr(at, '&')) != nullptr) {
        char* end = strchr(at + 1, ';');
        // With no ";" ahead, no later "&" can be complete either.
        if (!end)
            return;
        long value;
        const bool decimal = at[1] == '#' && at[2] >= '0' && at[2] <= '9';
        if (decimal)
            value = DecimalValue(at + 2);
        else
            value = LookupName(at + 1, size_t(end - at - 1));
        char bytes[4];
        size_t length = 0;
        // A reference becomes bytes the token's charset can convert: UTF-8 of the code
        // point, or a single byte; anything else stays as written.
        if (value > 0 && utf8 && !(value >= 0xD800 && value < 0xE000))
            length = EncodeUtf8(value, bytes);
        else if (value > 0 && !utf8 && value <= 255)
            bytes[length++] = char(value);
        if (!length) {
            // Steps over the "&" alone, since a real reference may start before the same ";": in
            // "a & b &lt;" the first "&" fails and the second is decoded.
            ++at;
            continue;
        }
        // The replacement is never longer than the reference: four UTF-8 bytes need a value of at
        // least 65536, which takes eight characters to write.
        memcpy(at, bytes, length);
        // The ranges overlap, hence memmove, and the extra 1 carries the terminator along.
        memmove(at + length, end + 1, strlen(end + 1) + 1);
        // Moves past the new bytes so they are not decoded twice: "&amp;lt;" ends as "&lt;".
        at += length;
    }
}
