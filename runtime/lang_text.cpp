// The global language table (LangSetTable) and its lookups.
#include "runtime/lang_text.h"

#include "runtime/text_table.h"

namespace {
// Borrowed: LangSetTable replaces the pointer without freeing the old table.
TextTable* g_table = nullptr;
}

void LangSetTable(TextTable* table) { g_table = table; }

TextTable* LangGetTable() { return g_table; }

const WChar* LangGetText(FourCC classId, int number)
{
    // With no table set, callers get an empty string they can read, not null.
    return g_table ? TextTableGet(g_table, classId, number, nullptr) : u"";
}

int LangEnumId(FourCC classId, int n)
{
    return g_table ? TextTableEnumId(g_table, classId, n) : -1;
}
