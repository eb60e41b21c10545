// Language texts, keyed by class FourCC and number, from the one global language table.
#pragma once

#include "runtime/str.h"

struct TextTable;

// The platform class (PLAT); its texts hold, besides its own, the names of the keys.
inline constexpr FourCC CLASS_PLAT = FCC("PLAT");

// Makes the table the global language table (null: none). Set at start-up and shut-down,
// while no other thread reads texts.
void LangSetTable(TextTable* table);
// The global language table, null while there is none.
TextTable* LangGetTable();

// The text, or the empty string when the language has none.
const WChar* LangGetText(FourCC classId, int number);
// The number of the n-th text of a class in ascending order, -1 past the last.
int LangEnumId(FourCC classId, int n);
