// Shortcut files: a short text file naming another file, as "[digits]#target" or
// "[digits]#"quoted target"", with at most one line end.
#pragma once

#include <cstddef>

// Files longer than this are never shortcuts.
inline constexpr size_t SHORTCUT_MAX_BYTES = 259;

// 1 with the target's bytes (system code page, terminated) when the bytes form a shortcut;
// the text ends at its first zero byte or after length bytes. 0 otherwise, and for an
// empty target or one that does not fit.
int ShortcutParse(const char* bytes, size_t length, char* target, size_t capacity);
