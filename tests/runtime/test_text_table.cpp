#include "runtime/text_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "runtime/errors.h"

namespace {

constexpr FourCC kPlay = FCC("PLAY");

std::u16string Text(const WChar* s) { return s; }

struct TextTableTest : ::testing::Test {
    void SetUp() override { TextTableInit(&table, 4096, 1); }
    void TearDown() override { TextTableDone(&table); }

    std::u16string Get(FourCC id, int number, int* found = nullptr) {
        return TextTableGet(&table, id, number, found);
    }

    TextTable table;
};

struct SetCase {
    const char* name;
    const WChar* before;   // null: no text before
    int english;
    const WChar* text;
    const WChar* after;    // null: no text after
};

const SetCase kSetCases[] = {
    {"english fills a missing key", nullptr, 1, u"New", u"New"},
    {"english keeps an existing text", u"Old", 1, u"New", u"Old"},
    {"english empty text keeps an existing text", u"Old", 1, u"", u"Old"},
    {"a language text replaces", u"Old", 0, u"New", u"New"},
    {"comparison is case-sensitive", u"Old", 0, u"old", u"old"},
    {"an empty text removes", u"Old", 0, u"", nullptr},
    {"a null text removes", u"Old", 0, nullptr, nullptr},
    {"removing a missing key does nothing", nullptr, 0, u"", nullptr},
};

TEST_F(TextTableTest, SetRulesForEnglishEqualAndEmptyTexts) {
    for (const SetCase& c : kSetCases) {
        SCOPED_TRACE(c.name);
        TextTableSet(&table, 0, kPlay, 7, nullptr);
        if (c.before) {
            ASSERT_EQ(TextTableSet(&table, 0, kPlay, 7, c.before), 0);
        }
        EXPECT_EQ(TextTableSet(&table, c.english, kPlay, 7, c.text), 0);
        int found = -1;
        const std::u16string now = Get(kPlay, 7, &found);
        EXPECT_EQ(found, c.after ? 1 : 0);
        EXPECT_EQ(now, c.after ? c.after : u"");
    }
}

TEST_F(TextTableTest, EqualTextKeepsTheStoredEntry) {
    TextTableSet(&table, 0, kPlay, 1, u"Same");
    const WChar* before = TextTableFind(&table, kPlay, 1, nullptr);
    TextTableSet(&table, 0, kPlay, 1, u"Same");
    EXPECT_EQ(TextTableFind(&table, kPlay, 1, nullptr), before);
}

TEST_F(TextTableTest, KeysDifferingInClassOrNumberAreSeparate) {
    TextTableSet(&table, 0, kPlay, 1, u"play one");
    TextTableSet(&table, 0, kPlay, -1, u"play minus one");
    TextTableSet(&table, 0, FCC("PLAT"), 1, u"plat one");
    EXPECT_EQ(Get(kPlay, 1), u"play one");
    EXPECT_EQ(Get(kPlay, -1), u"play minus one");
    EXPECT_EQ(Get(FCC("PLAT"), 1), u"plat one");
    EXPECT_EQ(Get(FCC("PLAT"), -1), u"");
}

TEST_F(TextTableTest, CopyOfMissingKeyLeavesEmptyBuffer) {
    WChar buffer[16];
    std::fill(std::begin(buffer), std::end(buffer), u'x');
    EXPECT_EQ(TextTableCopy(&table, kPlay, 0x107, buffer, 16), 0);
    EXPECT_EQ(buffer[0], 0);
}

TEST_F(TextTableTest, CopyIsBoundedAndTerminated) {
    TextTableSet(&table, 0, kPlay, 2, u"Hello world");
    WChar buffer[8];
    std::fill(std::begin(buffer), std::end(buffer), u'x');
    EXPECT_EQ(TextTableCopy(&table, kPlay, 2, buffer, 6), 1);
    EXPECT_EQ(Text(buffer), u"Hello");
    EXPECT_EQ(buffer[6], u'x');
}

TEST_F(TextTableTest, EnumIdWalksNumbersInSignedOrderWithinOneClass) {
    // Neighbouring classes on both sides, one with the top bit set (classes order unsigned).
    const FourCC below = kPlay - 1;
    const FourCC above = kPlay + 1;
    const FourCC high = FCC("ERR\xFF");
    for (int n : {5, -8, 0x7FFF, 0, -1, INT_MIN, INT_MAX, -32768})
        TextTableSet(&table, 0, kPlay, n, u"t");
    for (FourCC id : {below, above, high})
        for (int n : {-3, 3})
            TextTableSet(&table, 0, id, n, u"other");

    const std::vector<int> expected = {INT_MIN, -32768, -8, -1, 0, 5, 0x7FFF, INT_MAX};
    std::vector<int> seen;
    for (int n = 0; n < int(expected.size()); ++n)
        seen.push_back(TextTableEnumId(&table, kPlay, n));
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(TextTableEnumId(&table, kPlay, 8), -1);
    EXPECT_EQ(TextTableEnumId(&table, kPlay, 1000), -1);
    EXPECT_EQ(TextTableEnumId(&table, kPlay, -1), -1);
    EXPECT_EQ(TextTableEnumId(&table, high, 0), -3);
    EXPECT_EQ(TextTableEnumId(&table, high, 1), 3);
    EXPECT_EQ(TextTableEnumId(&table, high, 2), -1);
    EXPECT_EQ(TextTableEnumId(&table, FCC("NONE"), 0), -1);
}

TEST(TextEntryCompareTest, ClassUnsignedThenNumberSigned) {
    const TextEntry low{0x7FFFFFFFu, 5};
    const TextEntry topBit{0x80000000u, -5};
    const TextEntry negative{0x80000000u, -6};
    const TextEntry* pLow = &low;
    const TextEntry* pTop = &topBit;
    const TextEntry* pNeg = &negative;
    EXPECT_LT(TextEntryCompare(nullptr, &pLow, &pTop), 0);
    EXPECT_GT(TextEntryCompare(nullptr, &pTop, &pLow), 0);
    EXPECT_LT(TextEntryCompare(nullptr, &pNeg, &pTop), 0);
    EXPECT_EQ(TextEntryCompare(nullptr, &pTop, &pTop), 0);
}

TEST_F(TextTableTest, ManyKeysInRandomOrderStaySortedAndFindable) {
    std::vector<int> numbers;
    for (int i = -1500; i < 1500; ++i)
        numbers.push_back(i * 3);
    std::mt19937 random(17);
    std::shuffle(numbers.begin(), numbers.end(), random);
    for (int n : numbers) {
        const std::u16string text(size_t(n & 31) + 1, u'a' + char16_t(n & 15));
        ASSERT_EQ(TextTableSet(&table, 0, kPlay, n, text.c_str()), 0);
    }
    for (int i = 0; i < 3000; ++i) {
        const int n = (i - 1500) * 3;
        ASSERT_EQ(TextTableEnumId(&table, kPlay, i), n);
        EXPECT_EQ(Get(kPlay, n), std::u16string(size_t(n & 31) + 1, u'a' + char16_t(n & 15)));
        int found = 1;
        Get(kPlay, n + 1, &found);
        EXPECT_EQ(found, 0);
    }
    for (int n : numbers)
        if (n % 2)
            TextTableSet(&table, 0, kPlay, n, nullptr);
    for (int i = 0; i < 1500; ++i)
        EXPECT_EQ(TextTableEnumId(&table, kPlay, i), (i - 750) * 6);
    EXPECT_EQ(TextTableEnumId(&table, kPlay, 1500), -1);
}

TEST_F(TextTableTest, TextTooLargeForTheHeapLeavesTheKeyMissing) {
    const std::u16string huge(SMALLHEAP_MAX_BYTES / sizeof(WChar), u'z');
    TextTableSet(&table, 0, kPlay, 3, u"small");
    EXPECT_EQ(TextTableSet(&table, 0, kPlay, 3, huge.c_str()), ERR_OUTOFMEMORY);
    int found = 1;
    EXPECT_EQ(Get(kPlay, 3, &found), u"");
    EXPECT_EQ(found, 0);
    // The largest text that fits is kept whole.
    const size_t fits = (SMALLHEAP_MAX_BYTES - sizeof(TextEntry)) / sizeof(WChar) - 1;
    const std::u16string largest(fits, u'y');
    EXPECT_EQ(TextTableSet(&table, 0, kPlay, 4, largest.c_str()), 0);
    EXPECT_EQ(Get(kPlay, 4), largest);
}

TEST_F(TextTableTest, ClearEmptiesAndTheTableStaysUsable) {
    for (int n = 0; n < 50; ++n)
        TextTableSet(&table, 0, kPlay, n, u"text");
    TextTableClear(&table);
    EXPECT_EQ(TextTableEnumId(&table, kPlay, 0), -1);
    EXPECT_EQ(Get(kPlay, 1), u"");
    TextTableSet(&table, 0, kPlay, 9, u"again");
    EXPECT_EQ(Get(kPlay, 9), u"again");
}

TEST(TextTableUnlocked, WorksWithoutALock) {
    TextTable table;
    TextTableInit(&table, 0, 0);
    EXPECT_EQ(table.TableLock, nullptr);
    TextTableSet(&table, 0, kPlay, 1, u"one");
    WChar buffer[8];
    EXPECT_EQ(TextTableCopy(&table, kPlay, 1, buffer, 8), 1);
    EXPECT_EQ(Text(buffer), u"one");
    TextTableDone(&table);
}

TEST_F(TextTableTest, RelocationHookMovesOnlyPointersInsideTheRange) {
    TextTableSet(&table, 0, kPlay, 1, u"first");
    TextTableSet(&table, 0, kPlay, 2, u"second");
    const WChar* second = TextTableFind(&table, kPlay, 2, nullptr);
    auto* entry = reinterpret_cast<uint8_t*>(const_cast<WChar*>(second)) - sizeof(TextEntry);
    const size_t bytes = sizeof(TextEntry) + StrByteSize(second);

    // Moves the second entry as a heap that compacts would, then tells the table.
    alignas(TextEntry) uint8_t moved[64];
    memcpy(moved, entry, bytes);
    ASSERT_NE(table.Heap.Relocate, nullptr);
    table.Heap.Relocate(table.Heap.RelocateOwner, entry, entry + bytes, moved - entry);

    EXPECT_EQ(TextTableFind(&table, kPlay, 2, nullptr),
              reinterpret_cast<const WChar*>(moved + sizeof(TextEntry)));
    EXPECT_EQ(Get(kPlay, 2), u"second");
    EXPECT_EQ(Get(kPlay, 1), u"first");
    // Put it back so that the heap frees its own block.
    TextTableRelocate(&table, moved, moved + bytes, entry - moved);
    EXPECT_EQ(TextTableFind(&table, kPlay, 2, nullptr), second);
}

}  // namespace
