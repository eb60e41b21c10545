/*
 * Checks the parsing side of the string runtime: StrScanf, StrToGuid, and the scanners that
 * advance a caller's cursor. Tables give a text with the expected result, and for most cursor
 * scanners also the distance moved, because callers chain these calls and depend on where a failed
 * one leaves the cursor. Output variables are preset to marker values where a test must show that
 * nothing was stored.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "runtime/str.h"
#include "tests/runtime/str_test_text.h"

namespace {

TEST(StrScanf, ReadsFieldsUntilTheFirstMismatch)
{
    struct Case {
        const WChar* Text;
        const WChar* Pattern;
        std::vector<int> Fields;
    };
    // A lone "-" counts as a field with value 0, while "a" stores nothing. Widths treat the sign
    // differently: "%2d" on "-123" takes "-12", but "%2x" takes "-1" and leaves 23 for the next
    // field. Decimal overflow wraps modulo 2^32, so 4294967297 reads as 1.
    const Case cases[] = {
        {u"12:34", u"%d:%d:%d", {12, 34}},
        {u"-", u"%d", {0}},
        {u"a", u"%d", {}},
        {u"  -17", u"%d", {-17}},
        {u"+5", u"%d", {}},
        {u"ff", u"%x", {255}},
        {u"FfX", u"%X", {255}},
        {u"-1f", u"%x", {-31}},
        {u"12345", u"%3d%d", {123, 45}},
        {u"-123", u"%2d%d", {-12, 3}},     // the sign is not counted in a decimal width
        {u"-123", u"%2x%x", {-1, 0x23}},   // but counts in a hexadecimal one
        {u"-123", u"%1x%x", {0, 0x123}},
        {u"7778", u"%o%d", {511, 8}},
        {u"5", u"x%d", {}},
        {u"5", u"%d%d", {5}},
        {u"", u"%d", {}},
        {u"1 \t\r\n2", u"%d %d", {1, 2}},
        {u"1 2", u"%d%d", {1, 2}},
        {u"1 ,2", u"%d,%d", {1}},          // literals match exactly
        {u"ab12", u"ab%d", {12}},
        {u"7", u"%q%d", {7}},              // unknown letters take nothing
        {u"4294967297", u"%d", {1}},
        {u"0x1A", u"0x%x", {26}},
        {u"12", u"%0d", {12}},
        {u"5", u"%", {}},
        {u"5", u"%12", {}},
        {u"5 6", u"%d ", {5}},
    };
    for (const Case& c : cases) {
        // Three targets are passed whatever the pattern asks for. No row expects -99, so a slot
        // that still holds it was not written.
        int fields[3] = {-99, -99, -99};
        const int count = StrScanf(c.Text, c.Pattern, &fields[0], &fields[1], &fields[2]);
        EXPECT_EQ(count, int(c.Fields.size())) << Utf8(c.Text) << " / " << Utf8(c.Pattern);
        // The extra bound on count keeps an early stop from also reporting the fields it did not
        // reach; the count check above has already failed then.
        for (size_t i = 0; i < c.Fields.size() && i < size_t(count); ++i)
            EXPECT_EQ(fields[i], c.Fields[i]) << Utf8(c.Text) << " / " << Utf8(c.Pattern);
        // Slots past the returned count must be untouched, so a mismatch may not leave a half-read
        // number behind.
        for (size_t i = size_t(count); i < 3; ++i)
            EXPECT_EQ(fields[i], -99) << Utf8(c.Text) << " / " << Utf8(c.Pattern);
    }
    // A null text reads as an empty one and gives no fields.
    int unused = 0;
    EXPECT_EQ(StrScanf(nullptr, u"%d", &unused), 0);
}

TEST(StrToGuid, ReadsElevenFields)
{
    Guid guid;
    // The eleven fields are Data1, Data2, Data3 and the eight bytes of Data4. Those bytes follow
    // the order of the text, and the dash between 99 and AA is skipped.
    ASSERT_EQ(StrToGuid(u"{00112233-4455-6677-8899-AABBCCDDEEFF}", &guid), 1);
    EXPECT_EQ(guid.Data1, 0x00112233u);
    EXPECT_EQ(guid.Data2, 0x4455);
    EXPECT_EQ(guid.Data3, 0x6677);
    const uint8_t bytes[8] = {0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
    EXPECT_EQ(memcmp(guid.Data4, bytes, 8), 0);

    // The braces are optional and the digits may be in either case.
    ASSERT_EQ(StrToGuid(u"fedcba98-7654-3210-0f1e-2d3c4b5a6978", &guid), 1);
    EXPECT_EQ(guid.Data1, 0xFEDCBA98u);
    EXPECT_EQ(guid.Data4[7], 0x78);
}

TEST(StrToGuid, IncompleteTextZeroesTheGuid)
{
    // The first text is one byte short and gives ten fields instead of eleven. In the third, the
    // second brace stands where the first digit should be.
    const WChar* texts[] = {
        u"{00112233-4455-6677-8899-AABBCCDDEE}",
        u"{00112233-4455-6677-8899",
        u"{{00112233-4455-6677-8899-AABBCCDDEEFF}",
        u"",
    };
    for (const WChar* text : texts) {
        Guid guid;
        // The filler proves that the zeros come from the call, including over fields that were
        // read before the text ran out.
        memset(&guid, 0x5A, sizeof guid);
        EXPECT_EQ(StrToGuid(text, &guid), 0) << Utf8(text);
        const Guid zero{};
        EXPECT_EQ(memcmp(&guid, &zero, sizeof guid), 0) << Utf8(text);
    }
}

// Result and how far the cursor moved.
struct ScanCase {
    const WChar* Text;
    int Result;
    size_t Advance;
};

// Runs one scanner over a table, with a fresh cursor for each row. The scanner is passed as a
// callable taking the cursor's address, so lambdas can bind extra arguments or supply a result;
// name identifies the scanner in failure messages.
template <class Scan>
void RunScanCases(const char* name, std::initializer_list<ScanCase> cases, Scan scan)
{
    for (const ScanCase& c : cases) {
        const WChar* cursor = c.Text;
        EXPECT_EQ(scan(&cursor), c.Result) << name << " on \"" << Utf8(c.Text) << '"';
        EXPECT_EQ(size_t(cursor - c.Text), c.Advance) << name << " on \"" << Utf8(c.Text) << '"';
    }
}

TEST(CursorScanners, CharactersAndArgumentLists)
{
    RunScanCases("ScanSkipBlanks", {{u" \t\r\nx", 0, 4}, {u"x", 0, 0}, {u"", 0, 0}},
                 [](const WChar** p) { ScanSkipBlanks(p); return 0; });
    // On a mismatch ScanChar still leaves the blanks skipped: "  x" moves the cursor by 2 and
    // returns 0.
    RunScanCases("ScanChar (", {{u"  (x", 1, 3}, {u"(", 1, 1}, {u"  x", 0, 2}, {u"", 0, 0}},
                 [](const WChar** p) { return ScanChar(p, '('); });
    // Asking for character 0 must fail even at the end of the text, or the cursor would step past
    // the terminator.
    RunScanCases("ScanChar 0", {{u"", 0, 0}, {u" ", 0, 1}},
                 [](const WChar** p) { return ScanChar(p, 0); });
    RunScanCases("ScanChars <=", {{u" <=1", 1, 3}, {u"<1", 0, 0}, {u"<", 0, 0}, {u"=<", 0, 0}},
                 [](const WChar** p) { return ScanChars(p, '<', '='); });
    RunScanCases("ScanClose", {{u" )", 1, 2}, {u"x)", 0, 0}},
                 [](const WChar** p) { return ScanClose(p); });
    // Both ")" and an unexpected character give 0, but ")" is consumed and "x" is not, so the
    // cursor tells the end of a list from a malformed one.
    RunScanCases("ScanNextArg", {{u" , a", 1, 2}, {u" ) b", 0, 2}, {u"x", 0, 0}, {u"", 0, 0}},
                 [](const WChar** p) { return ScanNextArg(p); });
}

TEST(CursorScanners, Numbers)
{
    int value = 0;
    auto scanInt = [&](const WChar** p) { return ScanInt(p, &value); };
    // Unlike %d in StrScanf, ScanInt accepts "+" and rejects leading blanks and a lone sign. A
    // failure puts the cursor back before the sign.
    RunScanCases("ScanInt", {{u"+12x", 1, 3}, {u"-", 0, 0}, {u" 5", 0, 0}, {u"abc", 0, 0},
                             {u"+-1", 0, 0}, {u"007", 1, 3}}, scanInt);
    struct Value {
        const WChar* Text;
        int Result;
    };
    // Values wrap to 32 bits: 2147483648 is 2^31 and becomes INT32_MIN, and 4294967296 becomes 0.
    for (const Value& v : {Value{u"-7", -7}, Value{u"4294967296", 0}, Value{u"2147483648", INT32_MIN},
                           Value{u"+12", 12}}) {
        const WChar* cursor = v.Text;
        ASSERT_EQ(ScanInt(&cursor, &value), 1);
        EXPECT_EQ(value, v.Result) << Utf8(v.Text);
    }

    const WChar* cursor = u"1aFg";
    // The third argument selects colour mode and the fourth negates the result, as the "10" case
    // below shows with -16.
    ASSERT_EQ(ScanHexDigits(&cursor, &value, 0, 0), 1);
    EXPECT_EQ(value, 0x1AF);
    EXPECT_EQ(*cursor, 'g');
    cursor = u"10";
    ASSERT_EQ(ScanHexDigits(&cursor, &value, 0, 1), 1);
    EXPECT_EQ(value, -16);
    // Nine digits overflow 32 bits: the leading 1 is shifted out and the last eight digits remain.
    cursor = u"123456789";
    ASSERT_EQ(ScanHexDigits(&cursor, &value, 0, 0), 1);
    EXPECT_EQ(uint32_t(value), 0x23456789u);
    cursor = u"g1";
    EXPECT_EQ(ScanHexDigits(&cursor, &value, 0, 0), 0);
    EXPECT_EQ(*cursor, 'g');

    // The sign comes before the prefix, and the "x" must be lower case. "-0xg" fails only after
    // sign and prefix have matched, yet the cursor returns to the start.
    RunScanCases("ScanHex", {{u"0x1f", 1, 4}, {u"-0x10", 1, 5}, {u"+0x10", 1, 5}, {u"0X10", 0, 0},
                             {u"0x", 0, 0}, {u"-0xg", 0, 0}, {u" 0x1", 0, 0}, {u"x1", 0, 0}},
                 [&](const WChar** p) { return ScanHex(p, &value); });
    cursor = u"-0x10";
    ScanHex(&cursor, &value);
    EXPECT_EQ(value, -16);
}

TEST(CursorScanners, ColourModeStoresRedInTheLowestByte)
{
    struct Case {
        const WChar* Text;
        uint32_t Rgba;
    };
    // More than six digits switch to the form with alpha. "0102030" is 0x00102030, so red is 00,
    // green 10, blue 20 and alpha 30, stored from the lowest byte up as 0x30201000.
    const Case cases[] = {
        {u"FF8000", 0x000080FFu},    // RRGGBB, no alpha
        {u"FF800080", 0x800080FFu},  // RRGGBBAA
        {u"1", 0x00010000u},         // 0x000001 is blue, the third byte
        {u"0102030", 0x30201000u},   // seven digits read as RRGGBBAA
    };
    for (const Case& c : cases) {
        const WChar* cursor = c.Text;
        int value = 0;
        ASSERT_EQ(ScanHexDigits(&cursor, &value, 1, 0), 1);
        EXPECT_EQ(uint32_t(value), c.Rgba) << Utf8(c.Text);
    }
}

TEST(ScanPattern, MatchesWordsBlanksAndNumbers)
{
    struct Case {
        const WChar* Pattern;
        const WChar* Text;
        int Result;
        size_t Advance;
        std::vector<int> Fields;
    };
    // Letters match in either case, and a blank in the pattern matches any run of blanks, even
    // none. A word ending in a letter may not run on into another letter, so "Jun" rejects "June"
    // but accepts "Jun5". In "%-%-%" the dash is matched as a separator before the number is read,
    // giving 1 and not -1. A failed match leaves the cursor at the start.
    const Case cases[] = {
        {u"Jun", u"June 5", 0, 0, {}},
        {u"Jun", u" jun 5", 1, 4, {}},
        {u"Jun", u"Jun5", 1, 3, {}},
        {u"Content-Length: %", u"content-length:  42\r\n", 1, 19, {42}},
        {u"Content-Length: %", u"Content-Length:42", 1, 17, {42}},
        {u"Content-Length: %", u"Content-Length:x", 0, 0, {}},
        {u"( % , % )", u" ( 3 ,-4 ) rest", 1, 10, {3, -4}},
        {u"% %:%:%", u"2024 12:05:09", 1, 13, {2024, 12, 5, 9}},
        {u"+%", u"+5", 1, 2, {5}},
        {u"%-%-%", u"2024-01-02", 1, 10, {2024, 1, 2}},
        {u"", u"x", 0, 0, {}},
        {u"ab", u"a", 0, 0, {}},
        {u"le32", u"le32x", 1, 4, {}},
        {u"fwd ", u"FWD", 1, 3, {}},
    };
    for (const Case& c : cases) {
        int fields[4] = {-99, -99, -99, -99};
        const WChar* cursor = c.Text;
        EXPECT_EQ(ScanPattern(&cursor, c.Pattern, &fields[0], &fields[1], &fields[2], &fields[3]),
                  c.Result) << Utf8(c.Pattern) << " on " << Utf8(c.Text);
        EXPECT_EQ(size_t(cursor - c.Text), c.Advance) << Utf8(c.Pattern) << " on " << Utf8(c.Text);
        for (size_t i = 0; i < c.Fields.size(); ++i)
            EXPECT_EQ(fields[i], c.Fields[i]) << Utf8(c.Pattern) << " on " << Utf8(c.Text);
    }
}

TEST(ScanKeyword, MatchesWithoutFields)
{
    const WChar* cursor = u" Location: http://x";
    // The blank that ends the keyword also consumes the space after the colon, so the cursor lands
    // directly on the value.
    EXPECT_EQ(ScanKeyword(&cursor, u"location: "), 1);
    EXPECT_EQ(Utf8(cursor), "http://x");
    // A keyword has no fields to store, so a "%" in it never matches.
    cursor = u"5";
    EXPECT_EQ(ScanKeyword(&cursor, u"%"), 0);
    EXPECT_EQ(Utf8(cursor), "5");
}

}  // namespace
