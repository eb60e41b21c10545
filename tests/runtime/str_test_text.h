// Readable failure messages for WideStr results in the string tests.
#pragma once

#include <string>

#include "host/os/text.h"
#include "runtime/str.h"

inline std::string Utf8(const WChar* s) { return host::Utf16ToUtf8(s); }
