// UTF-8 to and from UTF-16 at the boundary, and character upper-casing.
#include "host/os/text.h"

#include <locale.h>
#include <wctype.h>

namespace host {

namespace {

// Converts text between UTF-8 and UTF-16 one code point at a time, and upper-cases single code
// points. Each direction decodes a code point, then hands it to the appender for the other
// encoding. Malformed input does not stop a conversion: this replacement character goes out in its
// place and decoding carries on. The appenders do not check their argument, so the decoding side
// must pass only valid values that are not surrogates.
constexpr char32_t kReplacement = 0xFFFD;

bool IsSurrogate(char32_t c) { return c >= 0xD800 && c <= 0xDFFF; }

void AppendUtf16(std::u16string& out, char32_t c)
{
    if (c < 0x10000) {
        out.push_back(char16_t(c));
        return;
    }
    // U+1F600 leaves 0xF600 here: the upper ten bits, 0x3D, give 0xD83D and the lower ten, 0x200,
    // give 0xDE00.
    c -= 0x10000;
    out.push_back(char16_t(0xD800 + (c >> 10)));
    out.push_back(char16_t(0xDC00 + (c & 0x3FF)));
}

void AppendUtf8(std::string& out, char32_t c)
{
    if (c < 0x80) {
        out.push_back(char(c));
    } else if (c < 0x800) {
        out.push_back(char(0xC0 | c >> 6));
        out.push_back(char(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(char(0xE0 | c >> 12));
        out.push_back(char(0x80 | (c >> 6 & 0x3F)));
        out.push_back(char(0x80 | (c & 0x3F)));
    } else {
        out.push_back(char(0xF0 | c >> 18));
        out.push_back(char(0x80 | (c >> 12 & 0x3F)));
        out.push_back(char(0x80 | (c >> 6 & 0x3F)));
        out.push_back(char(0x80 | (c & 0x3F)));
    }
}

// Decodes one sequence at text[pos]; advances pos past it, or past the single offending
// byte when the sequence is invalid (overlong, surrogate, beyond U+10FFFF or cut short).
char32_t DecodeUtf8(std::string_view text, size_t& pos)
{
    const unsigned char lead = static_cast<unsigned char>(text[pos]);
    if (lead < 0x80) {
        ++pos;
        return lead;
    }
    size_t extra;
    char32_t c;
    char32_t minimum;
    // 0xC0 and 0xC1 could only begin overlong forms, so they fall to the last branch along with
    // stray continuation bytes.
    if (lead >= 0xC2 && lead <= 0xDF) {
        extra = 1;
        c = lead & 0x1F;
        minimum = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        extra = 2;
        c = lead & 0x0F;
        minimum = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        extra = 3;
        c = lead & 0x07;
        minimum = 0x10000;
    } else {
        ++pos;
        return kReplacement;
    }
    // Checked before the loop reads ahead: with 2 bytes left, a lead that needs 2 more is cut
    // short.
    if (text.size() - pos <= extra) {
        ++pos;
        return kReplacement;
    }
    for (size_t i = 1; i <= extra; ++i) {
        const unsigned char next = static_cast<unsigned char>(text[pos + i]);
        if ((next & 0xC0) != 0x80) {
            ++pos;
            return kReplacement;
        }
        c = c << 6 | (next & 0x3F);
    }
    // Catches what the lead byte alone cannot: E0 80 80 decodes to 0, below 0x800, and ED A0 80 to
    // the surrogate 0xD800.
    if (c < minimum || c > 0x10FFFF || IsSurrogate(c)) {
        ++pos;
        return kReplacement;
    }
    pos += extra + 1;
    return c;
}

// The C.UTF-8 locale, opened once; null when the system lacks it.
locale_t UnicodeLocale()
{
    static const locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t(0));
    return locale;
}

}  // namespace

std::u16string Utf8ToUtf16(std::string_view text)
{
    std::u16string out;
    // Enough for any input, as no byte yields more than one unit: a four-byte sequence becomes
    // two.
    out.reserve(text.size());
    size_t pos = 0;
    while (pos < text.size())
        AppendUtf16(out, DecodeUtf8(text, pos));
    return out;
}

std::string Utf16ToUtf8(const char16_t* text)
{
    std::string out;
    if (!text)
        return out;
    for (const char16_t* p = text; *p; ++p) {
        char32_t c = *p;
        // Reading p[1] stays inside the string because *p is not the terminator.
        if (c >= 0xD800 && c <= 0xDBFF && p[1] >= 0xDC00 && p[1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (p[1] - 0xDC00);
            ++p;
        } else if (IsSurrogate(c)) {
            c = kReplacement;
        }
        AppendUtf8(out, c);
    }
    return out;
}

char32_t UpperCodePoint(char32_t c)
{
    // ASCII needs no locale, so it is upper-cased even where C.UTF-8 is lacking.
    if (c < 0x80)
        return c >= 'a' && c <= 'z' ? c - 0x20 : c;
    if (IsSurrogate(c) || c > 0x10FFFF)
        return c;
    const locale_t locale = UnicodeLocale();
    if (!locale)
        return c;
    const char32_t upper = char32_t(towupper_l(wint_t(c), locale));
    return upper <= 0x10FFFF && !IsSurrogate(upper) ? upper : c;
}

}  // namespace host
