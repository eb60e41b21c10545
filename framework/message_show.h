// A message box for the user, raised above every other window.
#pragma once

#include "runtime/str.h"

// Formats the program's own format (never a language text or other outside text: pass such
// text as an argument of "%s") into at most 1024 characters and shows it under the caption.
// Returns the button the user chose.
int MessageShow(const WChar* caption, const WChar* format, ...);
