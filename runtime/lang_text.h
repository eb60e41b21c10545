// Language texts, keyed by class FourCC and number.
#pragma once

#include "runtime/str.h"

// The text, or the empty string when the language has none.
const WChar* LangGetText(FourCC classId, int number);
// The number of the n-th text of a class in ascending order, -1 past the last.
int LangEnumId(FourCC classId, int n);
