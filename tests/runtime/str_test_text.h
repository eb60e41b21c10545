// Text conversions of the string tests: readable failure messages for WideStr results, and
// wide texts written as UTF-8 literals.
#pragma once

#include <string>

#include "host/os/text.h"
#include "runtime/str.h"

inline std::string Utf8(const WChar* s) { return host::Utf16ToUtf8(s); }
inline std::u16string Wide(const char* s) { return host::Utf8ToUtf16(s); }
