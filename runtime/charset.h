// Charsets: code pages named by text and conversions between 8-bit text and UTF-16.
//
// A charset word holds the code page for reading (bytes to UTF-16) in bits 16-31 and the
// code page for writing (UTF-16 to bytes) in bits 0-15; code page 0 is the system code
// page. Conversions never fail outward: when the platform refuses, a byte copy stands in,
// truncated to the capacity and terminated, and 0 tells the caller so.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/str.h"

using CharsetWord = uint32_t;

// The code page a charset name stands for: "CP" and a number, "windows-" and a number, or
// a name of the table (ASCII case ignored; its fallback code page when the first one is not
// installed). 0 for a null, empty or unknown name.
int CharsetCodePage(const WChar* name);

// CharsetCodePage of the reading name in bits 16-31 and of the writing name in bits 0-15;
// a null name gives 0 there.
CharsetWord CharsetParse(const WChar* readName, const WChar* writeName);

// Converts the zero-terminated bytes, terminator included, with the reading code page into
// at most capacity characters. Returns the count of characters written, terminator
// included; 0 when each byte was copied as the character of the same value instead.
int CharsetToWide(CharsetWord charset, WChar* dst, size_t capacity, const char* src);

// Converts the text, terminator included, with the writing code page into at most capacity
// bytes. Returns the count of bytes written, terminator included; 0 when each character
// was copied as a byte instead ("*" for those above 255).
int CharsetFromWide(CharsetWord charset, char* dst, size_t capacity, const WChar* src);

// The converter of UTF-16 text: a plain copy whatever the charset word.
void CharsetCopyWide(CharsetWord charset, WChar* dst, size_t capacity, const WChar* src);
