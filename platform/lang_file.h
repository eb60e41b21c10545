// Language files: "[SECTION]" lines and KEY=text lines that fill the global text table.
// The current language's texts replace earlier ones; English and DEFAULT texts only fill
// keys that are still missing.
#pragma once

#include "platform/stream.h"

// The language id of English, whose texts fill what the current language lacks.
inline constexpr FourCC LANG_ENGLISH = FCC("EN__");

// Reads one language file from an open stream into the context's text table, up to the
// first line that breaks the format.
void LangLoadFile(Node* stream);
// Reads the archive members named *_EN, *_STD and *_<current language> in archive order.
void LangLoadZip(Node* stream);
// Opens the file silently and reads it, when it is no larger than a start-up file may be. 1
// when it opened.
int LangLoadPath(const WChar* path);
// Every "*.txt" file of the program folder.
void LangLoadProgramFolder();
