/*
 * Checks lookups in the global language table and the conversion between hot key codes and text
 * that draws on it. Each test installs a local table with LangSetTable and removes it before
 * TextTableDone, so no lookup can reach a finished table and the next test starts without one.
 */
#include <gtest/gtest.h>

#include <string>

#include "runtime/lang_text.h"
#include "runtime/text_table.h"
#include "runtime/value_text.h"

namespace {

TEST(LangText, ReadsTheGlobalTableAndAnswersEmptyWithoutIt)
{
    EXPECT_EQ(std::u16string(LangGetText(FCC("PLAT"), 0x6c)), u"");
    EXPECT_EQ(LangEnumId(FCC("PLAT"), 0), -1);

    TextTable table{};
    TextTableInit(&table, 4096, 1);
    LangSetTable(&table);
    TextTableSet(&table, 0, FCC("PLAT"), 0x6c, u"Error");
    TextTableSet(&table, 0, FCC("PLAT"), -2, u"Minus two");
    TextTableSet(&table, 0, FCC("PLAT"), 0x10, u"Language");

    EXPECT_EQ(std::u16string(LangGetText(FCC("PLAT"), 0x6c)), u"Error");
    EXPECT_EQ(std::u16string(LangGetText(FCC("PLAT"), 0x6d)), u"");
    // Numbers enumerate in ascending signed order.
    EXPECT_EQ(LangEnumId(FCC("PLAT"), 0), -2);
    EXPECT_EQ(LangEnumId(FCC("PLAT"), 1), 0x10);
    EXPECT_EQ(LangEnumId(FCC("PLAT"), 2), 0x6c);
    // An index past the last number gives -1, the same answer as with no table at all, so a loop
    // over the numbers can stop there.
    EXPECT_EQ(LangEnumId(FCC("PLAT"), 3), -1);

    LangSetTable(nullptr);
    TextTableDone(&table);
}

// A nonzero english selects the fixed English form used for storing; zero selects the display form
// in the loaded language.
std::u16string HotKey(uint32_t code, int english)
{
    WChar text[64];
    HotKeyToText(text, 64, code, english);
    return std::u16string(text);
}

TEST(LangText, HotKeysDisplayInTheLoadedLanguageAndStoreInEnglish)
{
    TextTable table{};
    TextTableInit(&table, 4096, 1);
    LangSetTable(&table);
    TextTableSet(&table, 0, FCC("PLAT"), 0x8a, u"Lauter");
    TextTableSet(&table, 0, FCC("PLAT"), 0x76, u"Umschalt");
    TextTableSet(&table, 0, FCC("PLAT"), 0x74, u"Taste %d");

    EXPECT_EQ(HotKey(0x19004, 0), u"Umschalt+Lauter");
    EXPECT_EQ(HotKey(0x9042, 0), u"Taste 3");
    EXPECT_EQ(HotKey(0x19004, 1), u"Shift+VolUp");
    EXPECT_EQ(HotKey(0x9042, 1), u"App 3");
    // Display text reads back to the code it was made from, as long as the same language is
    // loaded.
    EXPECT_EQ(HotKeyFromText(u"Umschalt+Lauter", 0), 0x19004u);
    // Ids without a loaded text keep the built-in English display text.
    EXPECT_EQ(HotKey(0x9005, 0), u"Vol. Down");

    // A language text is never trusted as a format: extra directives write nothing.
    TextTableSet(&table, 0, FCC("PLAT"), 0x74, u"%s%s%d");
    EXPECT_EQ(HotKey(0x9042, 0), u"3");

    LangSetTable(nullptr);
    TextTableDone(&table);
}

}  // namespace
