#include <gtest/gtest.h>

#include <string>

#include "framework/lang_text.h"
#include "node_test_context.h"
#include "runtime/text_table.h"

namespace {

TEST(LangText, ReadsTheContextTableAndAnswersEmptyWithoutIt)
{
    NodeTestContext test;
    EXPECT_EQ(std::u16string(LangGetText(FCC("PLAT"), 0x6c)), u"");
    EXPECT_EQ(LangEnumId(FCC("PLAT"), 0), -1);

    TextTable table{};
    TextTableInit(&table, 4096, 1);
    test.Ctx->Texts = &table;
    TextTableSet(&table, 0, FCC("PLAT"), 0x6c, u"Error");
    TextTableSet(&table, 0, FCC("PLAT"), -2, u"Minus two");
    TextTableSet(&table, 0, FCC("PLAT"), 0x10, u"Language");

    EXPECT_EQ(std::u16string(LangGetText(FCC("PLAT"), 0x6c)), u"Error");
    EXPECT_EQ(std::u16string(LangGetText(FCC("PLAT"), 0x6d)), u"");
    // Numbers enumerate in ascending signed order.
    EXPECT_EQ(LangEnumId(FCC("PLAT"), 0), -2);
    EXPECT_EQ(LangEnumId(FCC("PLAT"), 1), 0x10);
    EXPECT_EQ(LangEnumId(FCC("PLAT"), 2), 0x6c);
    EXPECT_EQ(LangEnumId(FCC("PLAT"), 3), -1);

    test.Ctx->Texts = nullptr;
    TextTableDone(&table);
}

}  // namespace
