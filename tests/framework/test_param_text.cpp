/*
 * Checks the conversion between raw parameter values and their text, which is steered by a type
 * word combining a base type, a unit and flags. ParamToText writes a value and ParamFromText reads
 * it back, each returning 0 when it does nothing useful. Values are handled as plain bytes, so the
 * tables hold byte vectors and the tests compare memory. A context supplies what text alone
 * cannot: choice names, scales, a class filter and the way to resolve node references.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "framework/node_path.h"
#include "framework/param_text.h"
#include "runtime/fraction.h"
#include "node_test_context.h"

namespace {

// The buffer starts as "?", so a call that reports success without writing can be told from one
// that writes empty text. A return of 0 becomes "<omitted>".
std::u16string ToText(const void* value, size_t size, uint32_t type) {
    WChar text[600];
    text[0] = u'?';
    text[1] = 0;
    if (!ParamToText(text, 600, value, size, type))
        return u"<omitted>";
    return text;
}

// The vector is as long as T, so the argument's type matters: Bytes(1) is an int, while a byte
// case must pass a uint8_t.
template <class T> std::vector<uint8_t> Bytes(const T& value) {
    std::vector<uint8_t> bytes(sizeof(T));
    memcpy(bytes.data(), &value, sizeof(T));
    return bytes;
}

struct TextCase {
    const char* What;
    uint32_t Type;
    std::vector<uint8_t> Value;
    const char16_t* Text;
};

// The terminator is included, so the read-back comparison also checks that the text ends in the
// right place.
std::vector<uint8_t> WideBytes(const std::u16string& text) {
    std::vector<uint8_t> bytes((text.size() + 1) * sizeof(WChar));
    memcpy(bytes.data(), text.c_str(), bytes.size());
    return bytes;
}

// Every written form reads back to the same value.
std::vector<TextCase> RoundTripCases() {
    // A percent int counts in 1024ths, so 512 is 50.0. Colours are written from the low byte up:
    // 0x0000FF becomes #FF0000, and 0x80FF0000 becomes #0000FF80 with the top byte as a fourth
    // pair, which is left out when zero. Ticks run at 16384 per second: 3723 seconds are 1:02:03,
    // and 4096 more ticks are a quarter second, .250. The underscore that pads a FourCC is dropped
    // in the text and put back on reading.
    return {
        {"bool", TYPE_BOOL, Bytes(1), u"1"},
        {"bit", TYPE_BIT, Bytes(1), u"1"},
        {"int", TYPE_INT, Bytes(-42), u"-42"},
        {"int percent", TYPE_INT | ParamUnit(UNIT_PERCENT), Bytes(512), u"50.0"},
        {"int hot key", TYPE_INT | ParamUnit(UNIT_HOTKEY), Bytes(0x20041), u"Ctrl+A"},
        {"fraction", TYPE_FRACTION, Bytes(Fraction{1, 2}), u"1:2"},
        {"negative fraction", TYPE_FRACTION, Bytes(Fraction{-3, 4}), u"-3:4"},
        {"string", TYPE_STRING, WideBytes(u"a \"b\" & c"), u"a \"b\" & c"},
        {"colour", TYPE_COLOR, Bytes(uint32_t(0x0000FF)), u"#FF0000"},
        {"colour with alpha", TYPE_COLOR, Bytes(uint32_t(0x80FF0000)), u"#0000FF80"},
        {"fourcc", TYPE_FOURCC, Bytes(FCC("PLAY")), u"PLAY"},
        {"padded fourcc", TYPE_FOURCC, Bytes(FCC("TCP_")), u"TCP"},
        {"tick", TYPE_TICK, Bytes(int(16384 * 3723 + 4096)), u"1:02:03.250"},
        {"byte", TYPE_BYTE, Bytes(uint8_t(200)), u"200"},
        {"short", TYPE_SHORT, Bytes(int16_t(-5)), u"-5"},
        {"unsigned", TYPE_UINT, Bytes(7u), u"7"},
        {"unsigned hex", TYPE_UINT | ParamUnit(UNIT_HEX), Bytes(0xABu), u"0x000000AB"},
        {"int64", TYPE_INT64, Bytes(int64_t(0x100000002)), u"0x0000000100000002"},
    };
}

TEST(ParamToText, WritesEachTypeAndReadsItBack) {
    for (const TextCase& c : RoundTripCases()) {
        SCOPED_TRACE(c.What);
        size_t size = c.Value.size();
        // Only a string needs its size given. For the other types here 0 is passed, because the
        // type already fixes the size.
        EXPECT_EQ(ToText(c.Value.data(), (c.Type & TYPE_MASK) == TYPE_STRING ? size : 0, c.Type), c.Text);
        // At least 520 bytes, since that is the size announced below when a string is read.
        std::vector<uint8_t> back(size < 520 ? 520 : size, 0);
        size_t readSize = (c.Type & TYPE_MASK) == TYPE_STRING ? 520 : ParamTypeSize(c.Type);
        EXPECT_EQ(ParamFromText(back.data(), readSize, c.Type, nullptr, c.Text), 1);
        // Compares only the bytes of the original value. The rest of the buffer is spare room.
        EXPECT_EQ(memcmp(back.data(), c.Value.data(), size), 0);
    }
}

// A rectangle and a point have no reader, and the percent form of a fraction loses its terms: 1:2
// is written as 50.0, while reading 50 gives 50:100. An event and a pointer give empty text but
// count as written.
TEST(ParamToText, FormsThatAreOnlyWritten) {
    int rect[4] = {1, -2, 3, 4};
    EXPECT_EQ(ToText(rect, 0, TYPE_RECT), u"1,-2,3,4");
    int point[2] = {5, -6};
    EXPECT_EQ(ToText(point, 0, TYPE_POINT), u"5,-6");
    Fraction half{1, 2};
    EXPECT_EQ(ToText(&half, 0, TYPE_FRACTION | ParamUnit(UNIT_PERCENT)), u"50.0");
    uint8_t blob[3] = {0x01, 0xAB, 0xFF};
    EXPECT_EQ(ToText(blob, 3, TYPE_BINARY), u"01ABFF");
    int event = 0;
    EXPECT_EQ(ToText(&event, 0, TYPE_EVENT), u"");
    void* pointer = &event;
    EXPECT_EQ(ToText(&pointer, 0, TYPE_POINTER), u"");
}

// The flag makes the writer return 0 for a zero number, an empty string and a 0:0 fraction.
// Without it zero is written as "0".
TEST(ParamToText, OmitZeroWritesNothingForEmptyValues) {
    const uint32_t omit = PFLAG_OMITZERO;
    int zero = 0, one = 1;
    EXPECT_EQ(ToText(&zero, 0, TYPE_INT | omit), u"<omitted>");
    EXPECT_EQ(ToText(&one, 0, TYPE_INT | omit), u"1");
    EXPECT_EQ(ToText(u"", 2, TYPE_STRING | omit), u"<omitted>");
    EXPECT_EQ(ToText(u"x", 4, TYPE_STRING | omit), u"x");
    Fraction none{0, 0};
    EXPECT_EQ(ToText(&none, 0, TYPE_FRACTION | omit), u"<omitted>");
    EXPECT_EQ(ToText(&zero, 0, TYPE_INT), u"0");
}

TEST(ParamToText, StringIsBoundedByValueSizeAndCapacity) {
    const WChar text[] = u"abcdef";
    // The value size is in bytes, so 8 covers four characters, and the text ends there although no
    // terminator was met. The capacity below is in characters and includes the terminator, so 4
    // leaves room for three.
    EXPECT_EQ(ToText(text, 8, TYPE_STRING), u"abcd");
    WChar small[4];
    ParamToText(small, 4, text, sizeof(text), TYPE_STRING);
    EXPECT_EQ(std::u16string(small), u"abc");
}

struct ReadCase {
    const char* What;
    uint32_t Type;
    const char16_t* Text;
    std::vector<uint8_t> Expected;
};

TEST(ParamFromText, ReadsTheAcceptedForms) {
    // 33 percent is 33 * 1024 / 100 = 337.92, which rounds to 338. A decimal fraction keeps its
    // digits, so 1.5 is 15:10 and is not reduced. A byte keeps the low eight bits: 300 - 256 = 44.
    // Lower case is raised in a FourCC only with its unit, and a short one is padded with
    // underscores. An unreadable colour gives 0 and still returns 1.
    const std::vector<ReadCase> cases = {
        {"percent rounds", TYPE_INT | ParamUnit(UNIT_PERCENT), u"33", Bytes(338)},
        {"percent with decimals", TYPE_INT | ParamUnit(UNIT_PERCENT), u"50.0", Bytes(512)},
        {"hot key in hex", TYPE_INT | ParamUnit(UNIT_HOTKEY), u"#20041", Bytes(0x20041)},
        {"int hex", TYPE_INT, u"0x10", Bytes(16)},
        {"int negative", TYPE_INT, u"-3", Bytes(-3)},
        {"bool hex", TYPE_BOOL, u"0x1", Bytes(1)},
        {"fraction pair", TYPE_FRACTION, u"3:4", Bytes(Fraction{3, 4})},
        {"fraction pair missing second", TYPE_FRACTION, u"3:", Bytes(Fraction{3, 0})},
        {"fraction decimal", TYPE_FRACTION, u"1.5", Bytes(Fraction{15, 10})},
        {"fraction percent", TYPE_FRACTION | ParamUnit(UNIT_PERCENT), u"50", Bytes(Fraction{50, 100})},
        {"fourcc upper-cased", TYPE_FOURCC | ParamUnit(UNIT_FOURCC), u"play", Bytes(FCC("PLAY"))},
        {"fourcc as written", TYPE_FOURCC, u"ab", Bytes(FCC("ab__"))},
        {"colour short", TYPE_COLOR, u"#00FF00", Bytes(uint32_t(0x00FF00))},
        {"colour unreadable", TYPE_COLOR, u"red", Bytes(uint32_t(0))},
        {"byte wraps", TYPE_BYTE, u"300", Bytes(uint8_t(44))},
        {"unsigned hex", TYPE_UINT, u"0xFFFFFFFF", Bytes(0xFFFFFFFFu)},
    };
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.What);
        // Filled with 0xEE, so a byte the reader fails to write shows up in the comparison.
        std::vector<uint8_t> out(c.Expected.size(), 0xEE);
        EXPECT_EQ(ParamFromText(out.data(), out.size(), c.Type, nullptr, c.Text), 1);
        EXPECT_EQ(out, c.Expected);
    }
}

TEST(ParamFromText, BinaryStopsAtTheFirstPairThatIsNotHex) {
    // The last byte is a marker. "ZZ" ends the reading without making it fail, and the bytes after
    // that point keep their old value.
    uint8_t value[3] = {0, 0, 0x77};
    EXPECT_EQ(ParamFromText(value, 3, TYPE_BINARY, nullptr, u"01ABZZ"), 1);
    EXPECT_EQ(value[0], 0x01);
    EXPECT_EQ(value[1], 0xAB);
    EXPECT_EQ(value[2], 0x77);
    // Never past the value size.
    uint8_t two[3] = {0, 0, 0x55};
    ParamFromText(two, 2, TYPE_BINARY, nullptr, u"010203");
    EXPECT_EQ(two[2], 0x55);
}

TEST(ParamFromText, StringIsTruncatedToTheValueSize) {
    // Eight bytes hold three characters and the terminator. The element after them must keep its
    // fill pattern.
    WChar out[8];
    memset(out, 0xEE, sizeof(out));
    EXPECT_EQ(ParamFromText(out, 8, TYPE_STRING, nullptr, u"abcdef"), 1);
    EXPECT_EQ(std::u16string(out), u"abc");
    EXPECT_EQ(out[4], 0xEEEE);
}

// The readers refuse these types with 0, and the rectangle's first value shows that its memory was
// left alone.
TEST(ParamFromText, TypesWithoutTextFormAreNotRead) {
    int rect[4] = {9, 9, 9, 9};
    EXPECT_EQ(ParamFromText(rect, sizeof(rect), TYPE_RECT, nullptr, u"1,2,3,4"), 0);
    EXPECT_EQ(rect[0], 9);
    int point[2] = {9, 9};
    EXPECT_EQ(ParamFromText(point, sizeof(point), TYPE_POINT, nullptr, u"1,2"), 0);
    uint8_t format[80] = {};
    EXPECT_EQ(ParamFromText(format, sizeof(format), TYPE_PACKETFORMAT, nullptr, u"x"), 0);
}

TEST(ParamFromText, ReferencesNeedAContext) {
    // The pointer starts as its own address, a value that is not null. Finding null afterwards
    // proves that the failed read cleared it.
    Node* node = reinterpret_cast<Node*>(&node);
    EXPECT_EQ(ParamFromText(&node, sizeof(node), TYPE_NODE, nullptr, u"PLAT"), 0);
    EXPECT_EQ(node, nullptr);
    ParamRef ref{reinterpret_cast<Node*>(&ref), 7};
    EXPECT_EQ(ParamFromText(&ref, sizeof(ref), TYPE_PARAMREF, nullptr, u"PLAT.Lang"), 0);
    EXPECT_EQ(ref.Target, nullptr);
    EXPECT_EQ(ref.Id, 0);
}

TEST(ParamText, ReferencesThroughAContext) {
    NodeTestContext t;
    ASSERT_EQ(t.Result, 0);
    // An empty context is enough here, because PLAT is found by its class and needs no name table
    // or start node.
    ParamTextContext context{};
    Node* node = nullptr;
    EXPECT_EQ(ParamFromText(&node, sizeof(node), TYPE_NODE, &context, u"PLAT"), 1);
    EXPECT_EQ(node, t.Self());
    EXPECT_EQ(ToText(&node, 0, TYPE_NODE), u"PLAT");

    ParamRef ref{};
    EXPECT_EQ(ParamFromText(&ref, sizeof(ref), TYPE_PARAMREF, &context, u"PLAT.Lang"), 1);
    EXPECT_EQ(ref.Target, t.Self());
    EXPECT_EQ(ref.Id, PLAT_LANG);
    EXPECT_EQ(ToText(&ref, 0, TYPE_PARAMREF), u"PLAT.Lang");
    ParamTextContextFree(&context);
}

// A choice is matched by its position in the list without regard to case, so "auto" is 2, and a
// plain number passes even beyond the last name. Scales are fixed point with 0x10000 as one:
// 0x18000 is 1.5 and turns 10 into 15, 0x8000 is 0.5 and gives 5. For -3 the product -4.5 comes
// out as -4. A zero scale or a null context leaves the number as it is.
TEST(IntParseScaled, NamesAndScales) {
    ParamTextContext context{};
    context.EnumNames = u"Off,On,Auto";
    EXPECT_EQ(IntParseScaled(u"auto", TYPE_INT | ParamUnit(UNIT_CHOICES), &context), 2);
    EXPECT_EQ(IntParseScaled(u"5", TYPE_INT | ParamUnit(UNIT_CHOICES), &context), 5);
    context.EnumNames = nullptr;
    context.ScaleX = 0x18000;
    context.ScaleY = 0x8000;
    EXPECT_EQ(IntParseScaled(u"10", TYPE_INT | ParamUnit(UNIT_X), &context), 15);
    EXPECT_EQ(IntParseScaled(u"10", TYPE_INT | ParamUnit(UNIT_Y), &context), 5);
    EXPECT_EQ(IntParseScaled(u"10", TYPE_INT, &context), 10);
    EXPECT_EQ(IntParseScaled(u"-3", TYPE_INT | ParamUnit(UNIT_X), &context), -4);
    context.ScaleX = 0;
    EXPECT_EQ(IntParseScaled(u"10", TYPE_INT | ParamUnit(UNIT_X), &context), 10);
    EXPECT_EQ(IntParseScaled(u"0x20", TYPE_INT | ParamUnit(UNIT_X), nullptr), 32);
}

TEST(PointParseScaled, ReadsOneScaledPair) {
    ParamTextContext context{};
    context.ScaleX = 0x18000;
    context.ScaleY = 0x8000;
    // The first pair becomes 10 * 1.5 = 15 and 20 * 0.5 = 10. The cursor stops right after the
    // closing bracket, so a caller can go on with the next pair of a list.
    const WChar* cursor = u"(10, 20), (1,1)";
    int16_t point[2] = {};
    size_t size = 0;
    EXPECT_EQ(PointParseScaled(point, &size, TYPE_POINT16, &context, &cursor), 1);
    EXPECT_EQ(point[0], 15);
    EXPECT_EQ(point[1], 10);
    EXPECT_EQ(size, 4u);
    EXPECT_EQ(std::u16string(cursor), u", (1,1)");

    // Three ways to be refused: the wider point type, no context to take scales from, and a pair
    // without brackets.
    cursor = u"(1,2)";
    EXPECT_EQ(PointParseScaled(point, &size, TYPE_POINT, &context, &cursor), 0);
    EXPECT_EQ(PointParseScaled(point, &size, TYPE_POINT16, nullptr, &cursor), 0);
    cursor = u"1,2";
    EXPECT_EQ(PointParseScaled(point, &size, TYPE_POINT16, &context, &cursor), 0);
}

// Base comes first so that a Node pointer and a Chooser pointer are the same address. The table
// below stores into the other two fields by their place in this struct.
struct Chooser {
    Node Base;
    int Mode;
    Node* Peer;
};

// Parameters of CHOS.
enum : int { CHOS_MODE = 0x20, CHOS_PEER = 0x21 };

// Each parameter carries a hint for text conversion next to its storage: value names for the mode
// and a class filter for the peer.
const NodeMeta kChooserTable[] = {
    NM_CLASS(FCC("CHOS")),
    NM_SIZE(sizeof(Chooser)),
    NM_PARAM(CHOS_MODE, TYPE_INT | ParamUnit(UNIT_CHOICES)),
    NM_VALUENAMES(CHOS_MODE, u"Low,High"),
    NM_STORE(CHOS_MODE, TYPE_INT, Chooser, Mode),
    NM_PARAM(CHOS_PEER, TYPE_NODE),
    NM_CLASSFILTER(CHOS_PEER, FCC("PLAT")),
    NM_STORE(CHOS_PEER, TYPE_NODE, Chooser, Peer),
    NM_END(CLASS_NODE),
};

TEST(ParamTextContextSetParam, TakesNamesAndClassFilterFromTheMetaTable) {
    NodeTestContext t;
    t.Register(kChooserTable);
    Node* node = NodeCreate(FCC("CHOS"));
    ASSERT_NE(node, nullptr);
    ParamTextContext context{};
    ParamTextContextSetParam(&context, node, CHOS_MODE, TYPE_INT | ParamUnit(UNIT_CHOICES));
    ASSERT_NE(context.EnumNames, nullptr);
    EXPECT_EQ(std::u16string(context.EnumNames), u"Low,High");
    // The same context is used again on purpose. Names left from the previous parameter must be
    // cleared, or they would be applied to a parameter that has none.
    ParamTextContextSetParam(&context, node, CHOS_PEER, TYPE_NODE);
    EXPECT_EQ(context.EnumNames, nullptr);
    EXPECT_EQ(context.RequiredClass, FCC("PLAT"));
    NodeDelete(node);
}

}  // namespace
