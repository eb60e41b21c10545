// Text at the host boundary: UTF-8 (paths, environment, SDL) to and from the UTF-16 used
// everywhere inside, and the character upper-casing the string library builds on.
#pragma once

#include <string>
#include <string_view>

namespace host {

// Invalid or truncated UTF-8 sequences become U+FFFD, one per offending byte run.
std::u16string Utf8ToUtf16(std::string_view text);

// Converts up to the terminator; a null pointer gives "". Lone surrogates become U+FFFD.
std::string Utf16ToUtf8(const char16_t* text);

// The simple (one to one) Unicode upper-case mapping of a code point, taken from the C.UTF-8
// locale whatever locale the process runs in. Code points without a mapping, surrogates and
// values beyond U+10FFFF come back unchanged.
char32_t UpperCodePoint(char32_t c);

}  // namespace host
