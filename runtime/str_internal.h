// Helpers shared by the wide-string files; not for use outside runtime/str*.cpp.
#pragma once

#include <cstddef>

#include "runtime/str.h"

// Length up to the terminator, but no further than limit units.
size_t StrLenBounded(const WChar* s, size_t limit);

// The code point at s[*pos] within the first length units (a surrogate pair is one code
// point, a lone surrogate stands for itself); advances *pos past it.
char32_t DecodeAt(const WChar* s, size_t length, size_t* pos);
