// The clipboard, for text only (CF_UNICODETEXT): the SDL back end's user-interface thread
// shares it with the other programs of the display through SDL; everywhere else (the null back
// end, other threads, builds without SDL) it is this process's own, in memory.
#pragma once

#include <string>
#include <string_view>

#include "host/window/window.h"

namespace host {

constexpr UINT CF_UNICODETEXT = 13;

// The most UTF-16 units the clipboard hands out; longer text (another program's, say) is cut
// there, never inside a character.
constexpr size_t kClipboardMostText = 32768;

// Whether the clipboard holds text of the format (only CF_UNICODETEXT is known).
BOOL IsClipboardFormatAvailable(UINT format);

// Puts the text on the clipboard in place of what it held; false when it could not.
bool ClipboardSetText(std::u16string_view text);
// The clipboard's text, at most kClipboardMostText units; false (text emptied) when it holds
// none.
bool ClipboardGetText(std::u16string* text);

// Text another program put on the clipboard, in UTF-8 (possibly invalid: bad sequences become
// U+FFFD), made UTF-16 and cut to kClipboardMostText units without reading further than it
// needs.
std::u16string ClipboardTextFromOutside(std::string_view utf8);

// For tests: empties this process's own clipboard.
void ClipboardResetForTest();

}  // namespace host
