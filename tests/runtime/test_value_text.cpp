#include <gtest/gtest.h>

#include <string>

#include "host/os/text.h"
#include "runtime/value_text.h"
#include "tests/runtime/str_test_text.h"

TEST(IntText, WritesAndReadsEveryMode) {
    WChar text[32];
    IntToStr(text, 32, -42, 0);
    EXPECT_EQ(Utf8(text), "-42");
    IntToStr(text, 32, 0xBEEF, 1);
    EXPECT_EQ(Utf8(text), "0x0000BEEF");
    IntToStr(text, 32, -1, 1);
    EXPECT_EQ(Utf8(text), "0xFFFFFFFF");
    struct Case {
        const char* text;
        int mode;
        int value;
    };
    const Case cases[] = {
        {"42", 0, 42},       {"  -7", 0, -7},      {"ff", 0, 0},          {"ff", 1, 255},
        {"0x1F", -1, 0x1F},  {"  0x10", -1, 16},   {"0X10", -1, 0},       {"-12", -1, -12},
        {"", 0, 0},          {"x", 1, 0},          {"7fffffff", 1, INT32_MAX},
    };
    for (const Case& c : cases)
        EXPECT_EQ(StrToInt(Wide(c.text).c_str(), c.mode), c.value) << c.text << " mode " << c.mode;
}

TEST(Int64Text, HighWordFirst) {
    WChar text[32];
    Int64ToStr(text, 32, 0x123456789ABCDEFLL);
    EXPECT_EQ(Utf8(text), "0x0123456789abcdef");
    EXPECT_EQ(StrToInt64(text), 0x123456789ABCDEFLL);
    Int64ToStr(text, 32, -2);
    EXPECT_EQ(StrToInt64(text), -2);
    EXPECT_EQ(StrToInt64(u"0x1234"), 0x0000123400000000LL);
    EXPECT_EQ(StrToInt64(u"1234"), 0);
}

TEST(ColorText, RedFirstAndFourthByteOnlyWhenSet) {
    struct Case {
        Rgba colour;
        const char* text;
    };
    const Case cases[] = {
        {0x000000FF, "#FF0000"},
        {0x80FF0000, "#0000FF80"},
        {0x00563412, "#123456"},
        {0x01000000, "#00000001"},
    };
    for (const Case& c : cases) {
        WChar text[16];
        ColorToStr(text, 16, c.colour);
        EXPECT_EQ(Utf8(text), c.text);
        EXPECT_EQ(StrToColor(text), c.colour) << c.text;
        EXPECT_EQ(StrToColor(text + 1), c.colour) << c.text;
        const WChar* cursor = text;
        Rgba scanned = 0;
        EXPECT_EQ(ScanColor(&cursor, &scanned), 1);
        EXPECT_EQ(scanned, c.colour) << c.text;
        EXPECT_EQ(*cursor, 0);
    }
    WChar small[5];
    ColorToStr(small, 5, 0x000000FF);
    EXPECT_EQ(Utf8(small), "#FF0");
    const WChar* bare = u"#xyz";
    Rgba out = 7;
    EXPECT_EQ(ScanColor(&bare, &out), 0);
    EXPECT_EQ(Utf8(bare), "#xyz");
    EXPECT_EQ(out, 7u);
    EXPECT_EQ(StrToColor(u"nonsense"), 0u);
}

TEST(TimeText, Writes) {
    struct Case {
        Tick t;
        int ms, fraction, twoDigit;
        const char* text;
    };
    const int64_t S = TICKS_PER_SECOND;
    const Case cases[] = {
        {0, 0, 0, 0, "0:00"},
        {-16384, 0, 0, 0, "-0:01"},
        {Tick(90 * S), 0, 1, 0, "1:30.000"},
        {Tick(S), 1, 0, 0, "1000.00 ms"},
        {Tick(-S / 2), 1, 0, 0, "-500.00 ms"},
        {Tick(3723 * S + S / 2), 0, 0, 0, "1:02:03"},
        {Tick(3723 * S + S / 2), 0, 1, 0, "1:02:03.500"},
        {Tick(123 * S), 0, 0, 0, "2:03"},
        {Tick(123 * S), 0, 0, 1, "02:03"},
        {Tick(3 * S), 0, 0, 1, "00:03"},
        {Tick(3 * S + S / 4), 0, 1, 0, "3.250"},
        {Tick(S - 4), 0, 0, 0, "0:01"},  // rounded to the nearest millisecond
        {INT32_MIN, 0, 0, 0, "-36:24:32"},
    };
    for (const Case& c : cases) {
        WChar text[32];
        TimeToStr(text, 32, c.t, c.ms, c.fraction, c.twoDigit);
        EXPECT_EQ(Utf8(text), c.text) << c.t;
    }
}

TEST(TimeText, Reads) {
    struct Case {
        const char* text;
        Tick t;
    };
    const Case cases[] = {
        {"1:02:03", 3723 * 16384},
        {"-5", -81920},
        {"+5", 81920},
        {"0:01.500", 16384 + 8192},
        {"3.250", 3 * 16384 + 4096},
        {"3.25", 3 * 16384 + 410},  // .25 is 25 ms
        {"0.5", 82},
        {"-1:30", -90 * 16384},
        {"", 0},
        {"x", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(StrToTime(Wide(c.text).c_str()), c.t) << c.text;
    // What the writer makes reads back to the millisecond.
    for (Tick t : {Tick(0), Tick(16384), Tick(-12345678), Tick(987654321)}) {
        WChar text[32];
        TimeToStr(text, 32, t, 0, 1, 0);
        EXPECT_LE(std::abs(StrToTime(text) - t), 16) << Utf8(text);
    }
}

TEST(FractionText, Writes) {
    struct Case {
        Fraction f;
        int percent, decimals;
        const char* text;
    };
    const Case cases[] = {
        {{3, 2}, 0, 2, "1.50"},       {{-3, 2}, 0, 2, "-1.50"},     {{-1, 2}, 0, 2, "-0.50"},
        {{1, 3}, 0, 2, "0.33"},       {{2, 3}, 0, 2, "0.66"},       {{2000, 3000}, 0, 2, "0.67"},
        {{-2000, 3000}, 0, 2, "-0.66"}, {{1, 2}, 1, 0, "50%"},      {{7, 0}, 0, 0, "0"},
        {{7, 0}, 0, 2, "0.00"},       {{3, -2}, 0, 1, "-1.5"},      {{0, 5}, 0, 2, "0.00"},
        {{-1, 1000}, 0, 2, "0.00"},   {{1, 2}, -1, 0, "50"},        {{5, 1}, 0, 0, "5"},
        {{INT32_MIN, -1}, 0, 0, "2147483647"},  // saturates
        {{INT32_MAX, 256}, 1, 0, "838860750%"},
    };
    for (const Case& c : cases) {
        WChar text[32];
        FractionToStr(text, 32, &c.f, c.percent, c.decimals);
        EXPECT_EQ(Utf8(text), c.text) << c.f.Num << "/" << c.f.Den;
    }
}

TEST(FractionText, Reads) {
    struct Case {
        const char* text;
        int result;
        Fraction f;
    };
    const Case cases[] = {
        {"1.25", 1, {125, 100}},  {"-1.5", 1, {-15, 10}}, {"-0.5", 1, {-5, 10}},
        {"1,5", 1, {15, 10}},     {"7", 1, {7, 1}},       {"  3.", 1, {3, 1}},
        {"x", 0, {0, 0}},         {"", 0, {0, 0}},
    };
    for (const Case& c : cases) {
        Fraction f{9, 9};
        EXPECT_EQ(StrToFraction(Wide(c.text).c_str(), &f, 0), c.result) << c.text;
        Fraction expected = c.f;
        EXPECT_EQ(FractionEqual(&f, &expected), 1) << c.text << " gave " << f.Num << "/" << f.Den;
    }
    Fraction f{};
    // More digits than 64 bits hold are read and dropped.
    const WChar* longText = u"0.1234567890123456789012x";
    EXPECT_EQ(ScanFraction(&longText, &f), 1);
    EXPECT_NEAR(double(f.Num) / f.Den, 0.1234567890123456789, 1e-9);
    EXPECT_EQ(Utf8(longText), "x");
    EXPECT_EQ(StrToFraction(u"50", &f, 1), 1);
    EXPECT_EQ(f.Num, 50);
    EXPECT_EQ(f.Den, 100);
    const WChar* cursor = u"2.5)";
    EXPECT_EQ(ScanFraction(&cursor, &f), 1);
    EXPECT_EQ(Utf8(cursor), ")");
    // What the writer makes reads back.
    Fraction third{1, 3};
    WChar text[16];
    FractionToStr(text, 16, &third, 0, 3);
    EXPECT_EQ(StrToFraction(text, &f, 0), 1);
    EXPECT_EQ(f.Num, 333);
    EXPECT_EQ(f.Den, 1000);
}

TEST(ScanPair, ReadsAParenthesisedPair) {
    int pair[2] = {0, 0};
    const WChar* cursor = u" ( 12 ,-3 )x";
    EXPECT_EQ(ScanPair(&cursor, pair), 1);
    EXPECT_EQ(pair[0], 12);
    EXPECT_EQ(pair[1], -3);
    EXPECT_EQ(Utf8(cursor), "x");
    const WChar* bad = u"(1 2)";
    EXPECT_EQ(ScanPair(&bad, pair), 0);
    EXPECT_EQ(Utf8(bad), "(1 2)");
}

TEST(HotKeyText, Writes) {
    struct Case {
        uint32_t code;
        int english;
        const char* text;
    };
    const Case cases[] = {
        {0x30041, 1, "Shift+Ctrl+A"},
        {0x9035, 1, "F6"},
        {0x9042, 1, "App 3"},
        {0x9042, 0, "App 3"},
        {0x1B, 1, "#1B"},
        {0x1234, 1, "#1234"},
        {0x9004, 1, "VolUp"},
        {0x9004, 0, "Vol. Up"},
        {0x1F9023, 1, "Shift+Ctrl+Alt+Win+Hold+TabNext"},
        {0x40037, 0, "Alt+7"},
        {0x20000, 1, "Ctrl+#00"},
    };
    for (const Case& c : cases) {
        WChar text[64];
        HotKeyToText(text, 64, c.code, c.english);
        EXPECT_EQ(Utf8(text), c.text) << std::hex << c.code;
    }
    WChar small[6];
    HotKeyToText(small, 6, 0x30041, 1);
    EXPECT_EQ(Utf8(small), "Shift");
    HotKeyToText(small, 6, 0x904F, 1);
    EXPECT_EQ(Utf8(small), "App 1");
}

TEST(HotKeyText, Reads) {
    struct Case {
        const char* text;
        int english;
        uint32_t code;
    };
    const Case cases[] = {
        {"Shift+Ctrl+A", 1, 0x30041},
        {"F12", 1, 0x903B},
        {"f1", 1, 0x9030},
        {"App 3", 1, 0x9042},
        {"Button 16", 1, 0x904F},
        {"#1B", 1, 0x1B},
        {"Ctrl+", 1, 0},
        {"  volup", 1, 0x9004},
        {"Vol. Up", 0, 0x9004},
        {"Vol. Up", 1, 'V'},  // not an English name: its first character
        // Blanks after a "+" stay part of the next name.
        {"sh + c +Escape", 1, 0x10000 | 0x9022},
        {"+A", 1, 0x10041},
        {"Nothing+B", 1, 0x42},
        {"Hold", 1, 0x100000},
        {"7", 1, '7'},
        {"", 1, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(HotKeyFromText(Wide(c.text).c_str(), c.english), c.code) << c.text;
    // Every English name reads back.
    for (uint32_t code : {0x9000u, 0x9008u, 0x9010u, 0x9014u, 0x9020u, 0x9024u, 0x9030u,
                          0x903Fu, 0x9040u, 0x904Fu, 0x10030u, 0x1F005Au, 0x1234u}) {
        for (int english : {1, 0}) {
            WChar text[64];
            HotKeyToText(text, 64, code, english);
            EXPECT_EQ(HotKeyFromText(text, english), code) << Utf8(text);
        }
    }
}
