/*
 * Checks how parameter values pass between XML attributes and nodes in both directions. For
 * reading, a value is wrapped in a one-attribute document, its parameter description is looked up,
 * and XmlReadNodeParam parses and sets it according to the mode. For writing, values go through an
 * XmlWriter into a captured stream whose bytes are compared as text. A small class registered here
 * adds a point list, a scaled integer and a rectangle to the shared test classes.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tests/platform/config_test_support.h"
#include "framework/node_path.h"
#include "host/os/text.h"
#include "platform/xml_params.h"
#include "runtime/array.h"

namespace config_test {
namespace {

constexpr FourCC CLASS_TARR = FCC("TARR");

// Parameters of TARR.
enum : int {
    TARR_POINTS = 0x20,   // (x, y) pairs of 16-bit values
    TARR_LEFT = 0x21,     // x unit
    TARR_BOX = 0x22,
};

// Instance layout of TARR, whose NM_STORE entries name these fields. Base has to stay first, since
// the same address is used both as a Node and as a Shape.
struct Shape {
    Node Base;
    Array Points;
    int Left;
    int Box[4];
};

// The points live in memory of their own, which has to be freed along with the node.
void ShapeDelete(Node* node) { ArrayFree(&reinterpret_cast<Shape*>(node)->Points); }

// The element type tells the reader to parse the array text as pairs of 16-bit values, and the x
// unit on TARR_LEFT makes its value follow the horizontal scale.
const NodeMeta ShapeTable[] = {
    NM_CLASS(CLASS_TARR),
    NM_SIZE(sizeof(Shape)),
    NM_DELETE(ShapeDelete),
    NM_PARAM(TARR_POINTS, TYPE_ARRAY), NM_NAME(TARR_POINTS, u"Points"),
    NM_ELEMTYPE(TARR_POINTS, TYPE_POINT16),
    NM_STORE(TARR_POINTS, TYPE_ARRAY, Shape, Points),
    NM_PARAM(TARR_LEFT, TYPE_INT | ParamUnit(UNIT_X)), NM_NAME(TARR_LEFT, u"Left"),
    NM_STORE(TARR_LEFT, TYPE_INT, Shape, Left),
    NM_PARAM(TARR_BOX, TYPE_RECT), NM_NAME(TARR_BOX, u"Box"),
    NM_STORE(TARR_BOX, TYPE_RECT, Shape, Box),
    NM_END(CLASS_NODE),
};

class XmlParamsTest : public ConfigTest {
protected:
    // Reads `text` as the value of the parameter `id` of the node in the given mode.
    int Read(Node* target, int id, const std::string& text, int mode,
             ParamTextContext* context = nullptr) {
        // Text containing a double quote is wrapped in single quotes, since its own quote would
        // otherwise end the attribute early.
        const char quote = text.find('"') == std::string::npos ? '"' : '\'';
        MemoryDocument doc(std::string("<ROOT v=") + quote + text + quote + "/>");
        EXPECT_EQ(doc.Open, 1);
        WChar name[8];
        // Reading the name moves the reader up to the equals sign, where reading the value begins.
        EXPECT_EQ(XmlReadAttrName(&doc.Reader, name, 8), 1);
        ParamDesc desc{};
        EXPECT_TRUE(NodeParamInfo(target, id, &desc));
        return XmlReadNodeParam(&doc.Reader, target, &desc, context, mode);
    }
    std::u16string RawText(Node* target, int id) {
        // The marker returned for a missing entry keeps it distinct from kept text that is empty.
        const void* raw = NodeDataFind(target, id, TYPE_RAWTEXT);
        return raw ? static_cast<const WChar*>(raw) : u"<none>";
    }
};

TEST_F(XmlParamsTest, AColourThatDoesNotResolveInEachMode) {
    Node* set = Find(CLASS_TSET);
    // A nonzero start value makes the modes distinguishable: constant mode overwrites it with 0,
    // expression mode leaves it alone, and the mode that keeps text leaves it alone and also
    // stores "red" on the node. All three return 1.
    Set()->Back = 0x123456;
    EXPECT_EQ(Read(set, TSET_BACK, "red", XMLPARAM_CONSTANT), 1);
    EXPECT_EQ(Set()->Back, 0u);
    EXPECT_EQ(RawText(set, TSET_BACK), u"<none>");

    Set()->Back = 0x123456;
    EXPECT_EQ(Read(set, TSET_BACK, "red", XMLPARAM_EXPR), 1);
    EXPECT_EQ(Set()->Back, 0x123456u);
    EXPECT_EQ(RawText(set, TSET_BACK), u"<none>");

    EXPECT_EQ(Read(set, TSET_BACK, "red", XMLPARAM_KEEPTEXT), 1);
    EXPECT_EQ(Set()->Back, 0x123456u);
    EXPECT_EQ(RawText(set, TSET_BACK), u"red");

    EXPECT_EQ(Read(set, TSET_BACK, "#FF0000", XMLPARAM_EXPR), 1);
    // Red is the lowest byte of the stored colour, so #FF0000 becomes 0x0000FF.
    EXPECT_EQ(Set()->Back, 0x0000FFu);
}

TEST_F(XmlParamsTest, ExpressionsOnlyWhereTheTextLooksLikeOne) {
    Node* set = Find(CLASS_TSET);
    // The row "TSET.Flag + 1" reads this field, which is why it expects 2.
    Set()->Flag = 1;
    struct Case {
        const char* Text;
        int Mode;
        int Id;
        int Expected;
    };
    // "2+3" is evaluated to 5 only when expressions are allowed; as a constant, parsing stops at
    // the plus sign and gives 2. In "Ctrl+A" the plus joins a modifier to a key and is not an
    // addition: 0x41 is the letter A and 0x20000 comes from Ctrl. The form with # gives the same
    // number in hexadecimal.
    const Case cases[] = {
        {"42", XMLPARAM_EXPR, TSET_UNNAMED, 42},
        {"-3", XMLPARAM_EXPR, TSET_UNNAMED, -3},
        {"0x10", XMLPARAM_EXPR, TSET_UNNAMED, 16},
        {"2+3", XMLPARAM_EXPR, TSET_UNNAMED, 5},
        {"2+3", XMLPARAM_CONSTANT, TSET_UNNAMED, 2},
        {"TSET.Flag + 1", XMLPARAM_EXPR, TSET_UNNAMED, 2},
        {"(1 < 2)", XMLPARAM_EXPR, TSET_FLAG, 1},
        // Hot keys and named values are never expressions.
        {"Ctrl+A", XMLPARAM_EXPR, TSET_KEY, 0x20041},
        {"#20041", XMLPARAM_EXPR, TSET_KEY, 0x20041},
        {"Auto", XMLPARAM_EXPR, TSET_MODE, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Text);
        EXPECT_EQ(Read(set, c.Id, c.Text, c.Mode), 1);
        int value = 0;
        NodeGet(set, c.Id, &value, sizeof(value));
        EXPECT_EQ(value, c.Expected);
    }
    // A ratio fills two numbers, so it is checked apart from the single integers in the table.
    EXPECT_EQ(Read(set, TSET_ASPECT, "3:4", XMLPARAM_EXPR), 1);
    EXPECT_EQ(Set()->Aspect.Num, 3);
    EXPECT_EQ(Set()->Aspect.Den, 4);
}

TEST_F(XmlParamsTest, StringsGoThroughTheCompilerWhenAllowed) {
    Node* set = Find(CLASS_TSET);
    EXPECT_EQ(Read(set, TSET_TITLE, "plain words", XMLPARAM_EXPR), 1);
    EXPECT_EQ(std::u16string(Set()->Title), u"plain words");
    // An empty attribute is a value too: it replaces the words set just before.
    EXPECT_EQ(Read(set, TSET_TITLE, "", XMLPARAM_EXPR), 1);
    EXPECT_EQ(std::u16string(Set()->Title), u"");
    EXPECT_EQ(Read(set, TSET_TITLE, "a &amp; b", XMLPARAM_CONSTANT), 1);
    EXPECT_EQ(std::u16string(Set()->Title), u"a & b");
}

TEST_F(XmlParamsTest, ConstantsThatCannotBeUsed) {
    node->Register(ShapeTable);
    Node* shape = NodeCreate(CLASS_TARR);
    ASSERT_NE(shape, nullptr);
    // A type without a text form is not read; only mode 2 keeps the text.
    EXPECT_EQ(Read(shape, TARR_BOX, "1,2,3,4", XMLPARAM_EXPR), 0);
    EXPECT_EQ(RawText(shape, TARR_BOX), u"<none>");
    // The result is 0 here as well, so keeping the text does not count as having read the value.
    EXPECT_EQ(Read(shape, TARR_BOX, "1,2,3,4", XMLPARAM_KEEPTEXT), 0);
    EXPECT_EQ(RawText(shape, TARR_BOX), u"1,2,3,4");
    // A value that is read but refused by the node.
    Node* set = Find(CLASS_TSET);
    // The 9 parses as a number, but the node does not take it: the result is 0 and the field keeps
    // its 0.
    EXPECT_EQ(Read(set, TSET_FIXED, "9", XMLPARAM_KEEPTEXT), 0);
    EXPECT_EQ(Set()->Fixed, 0);
    NodeDelete(shape);
}

TEST_F(XmlParamsTest, PointListsAreScaledAndSetAsOneArray) {
    node->Register(ShapeTable);
    Node* shape = NodeCreate(CLASS_TARR);
    ASSERT_NE(shape, nullptr);
    ParamTextContext context{};
    // The scales are 16.16 fixed-point numbers, so x is doubled and y stays as it is. The pairs
    // (1,2), (3,4) and (5,6) become (2,2), (6,4) and (10,6).
    context.ScaleX = 0x20000;
    context.ScaleY = 0x10000;
    EXPECT_EQ(Read(shape, TARR_POINTS, "(1,2),(3,4) (5, 6) junk", XMLPARAM_EXPR, &context), 1);
    Shape* s = reinterpret_cast<Shape*>(shape);
    // Three points of two 16-bit values take 12 bytes. The pairs may be separated by commas or
    // blanks, and the trailing word ends the list without making the read fail.
    ASSERT_EQ(ArraySize(&s->Points), 12u);
    const int16_t* p = ArrayBegin<int16_t>(&s->Points);
    EXPECT_EQ(std::vector<int16_t>(p, p + 6), (std::vector<int16_t>{2, 2, 6, 4, 10, 6}));
    EXPECT_EQ(Read(shape, TARR_LEFT, "10", XMLPARAM_EXPR, &context), 1);
    EXPECT_EQ(s->Left, 20);
    NodeDelete(shape);
}

TEST_F(XmlParamsTest, ReadParamValueNeedsAnEqualsSign) {
    MemoryDocument doc("<ROOT a=\"0x20\" b />");
    ASSERT_EQ(doc.Open, 1);
    WChar name[8];
    int value = 0;
    ASSERT_EQ(XmlReadAttrName(&doc.Reader, name, 8), 1);
    EXPECT_EQ(XmlReadParamValue(&doc.Reader, &value, sizeof(value), TYPE_INT, nullptr), 1);
    EXPECT_EQ(value, 32);
    // The name b is still read successfully; only the value read fails, because no equals sign
    // follows.
    ASSERT_EQ(XmlReadAttrName(&doc.Reader, name, 8), 1);
    EXPECT_EQ(XmlReadParamValue(&doc.Reader, &value, sizeof(value), TYPE_INT, nullptr), 0);
}

TEST_F(XmlParamsTest, WriteParamsChoosesByTheFlagTest) {
    Node* set = Find(CLASS_TSET);
    Set()->Busy = 4;
    Set()->Fixed = 5;
    Set()->Volatile = 6;
    Set()->Plain = 7;
    Set()->Secret = 8;
    Set()->Unnamed = 9;
    Capture saved, dumped;
    // A parameter is written when its flags, cut down to the mask, equal the value. The first pair
    // asks for SAVE set with READONLY and VOLATILE clear; the second asks only for PRIVATE clear.
    for (auto [capture, mask, value] : {std::tuple{&saved, PFLAG_SAVE | PFLAG_READONLY | PFLAG_VOLATILE, PFLAG_SAVE},
                                        std::tuple{&dumped, PFLAG_PRIVATE, 0u}}) {
        Node* stream = CaptureOpen(capture);
        XmlWriter writer{};
        writer.Stream = stream;
        XmlWriteBegin(&writer, u"R");
        XmlWriteParams(&writer, set, mask, value);
        XmlWriteEnd(&writer);
        StreamRelease(stream);
    }
    // A value that is not available now is still written.
    EXPECT_NE(saved.Bytes.find(" Busy=\"4\""), std::string::npos);
    // A parameter without a name gets a generated attribute name, an underscore followed by
    // hexadecimal digits, so its value is not lost.
    EXPECT_NE(saved.Bytes.find(" _002c=\"9\""), std::string::npos);
    EXPECT_EQ(saved.Bytes.find("Hidden"), std::string::npos);
    for (const char* absent : {"Fixed", "Volatile", "Plain", "Secret"})
        EXPECT_EQ(saved.Bytes.find(absent), std::string::npos) << absent;
    for (const char* present : {" Fixed=\"5\"", " Volatile=\"6\"", " Plain=\"7\""})
        EXPECT_NE(dumped.Bytes.find(present), std::string::npos) << present;
    EXPECT_EQ(dumped.Bytes.find("Secret"), std::string::npos);
    EXPECT_TRUE(XmlWellFormedText(DataFolder(), saved.Bytes));
    EXPECT_TRUE(XmlWellFormedText(DataFolder(), dumped.Bytes));
}

// Parameter values written as attributes into a captured document.
class XmlParamWriteTest : public ConfigTest {
protected:
    void SetUp() override {
        ConfigTest::SetUp();
        stream = CaptureOpen(&out);
        ASSERT_NE(stream, nullptr);
        root.Stream = stream;
        // The start tag is left open for the whole test, so each value written adds another
        // attribute to it.
        XmlWriteBegin(&root, u"R");
    }
    void TearDown() override {
        StreamRelease(stream);
        ConfigTest::TearDown();
    }
    // The attribute text one value is written as.
    std::string Attr(const void* value, size_t size, uint32_t type, const WChar* name = u"a") {
        // Noting the length first and returning just what was added lets a test write many
        // attributes without seeing the earlier ones.
        size_t start = out.Bytes.size();
        XmlWriteAttrValue(&root, name, value, size, type);
        return out.Bytes.substr(start);
    }

    Capture out;
    Node* stream = nullptr;
    XmlWriter root{};
};

TEST_F(XmlParamWriteTest, AttributeForms) {
    const WChar quoted[] = u"a\"b&c<d>e'f";
    EXPECT_EQ(Attr(quoted, sizeof(quoted), TYPE_STRING), " a=\"a&quot;b&amp;c&lt;d&gt;e'f\"");
    int key = 0x20041;
    EXPECT_EQ(Attr(&key, 0, TYPE_INT | ParamUnit(UNIT_HOTKEY)), " a=\"#20041\"");
    // A whole is 1024 in this unit, so 512 is written as 50.0.
    int percent = 512;
    EXPECT_EQ(Attr(&percent, 0, TYPE_INT | ParamUnit(UNIT_PERCENT)), " a=\"50.0\"");
    // Characters packed into a FourCC are escaped like those of a string, so a quote among them
    // cannot end the attribute.
    FourCC odd = MakeFourCC('a', '"', '&', 'b');
    EXPECT_EQ(Attr(&odd, 0, TYPE_FOURCC), " a=\"a&quot;&amp;b\"");
    const WChar lines[] = u"x\ny";
    // A single newline is written as a carriage return and a newline.
    EXPECT_EQ(Attr(lines, sizeof(lines), TYPE_STRING), " a=\"x\r\ny\"");
    int zero = 0;
    EXPECT_EQ(Attr(&zero, 0, TYPE_INT | PFLAG_OMITZERO), "");
    // A zero that is left out gives the result 0, a written attribute gives 1.
    EXPECT_EQ(XmlWriteAttrValue(&root, u"a", &zero, 0, TYPE_INT | PFLAG_OMITZERO), 0);
    EXPECT_EQ(XmlWriteAttrValue(&root, u"a", &key, 0, TYPE_INT), 1);
}

TEST_F(XmlParamWriteTest, LongStringValuesStayInsideTheirQuotes) {
    // With its terminator the string fills 1024 characters, the 2048 bytes passed as its size
    // below. Each ampersand grows to five characters, 5115 in all, and the closing quote must
    // still follow them.
    std::u16string ampersands(1023, u'&');
    std::string expected = " a=\"";
    for (int i = 0; i < 1023; ++i)
        expected += "&amp;";
    expected += "\"";
    EXPECT_EQ(Attr(ampersands.c_str(), 2048, TYPE_STRING), expected);
}

TEST_F(XmlParamWriteTest, PointersKeepEveryDigit) {
    struct Case {
        uint64_t Value;
        const char16_t* Text;
    };
    // Eight digits are the minimum, padded with zeros, and larger values take as many as they
    // need: ten for 0x1234567890.
    std::vector<Case> cases = {{0, u"00000000"}, {0x1234, u"00001234"}, {0xdeadbeef, u"deadbeef"}};
    // These values fit only a 64-bit pointer; the cast in the loop would cut them on a narrower
    // one.
    if (sizeof(uintptr_t) == 8) {
        cases.push_back({0x1234567890ull, u"1234567890"});
        cases.push_back({0xffffffffffffffffull, u"ffffffffffffffff"});
    }
    for (const Case& c : cases) {
        WChar text[24];
        PointerToText(text, 24, uintptr_t(c.Value));
        EXPECT_EQ(std::u16string(text), c.Text);
    }
    void* pointer = reinterpret_cast<void*>(uintptr_t(0xbeef));
    EXPECT_EQ(Attr(&pointer, 0, TYPE_POINTER), " a=\"0000beef\"");
}

// Gives the next test a code address that is sure to lie inside this program.
void CodeMarker() {}

TEST_F(XmlParamWriteTest, CodePointersNameTheirModuleAndOffset) {
    auto function = &CodeMarker;
    std::string text = Attr(&function, 0, TYPE_POINTER | ParamUnit(UNIT_CODE));
    WChar address[24];
    PointerToText(address, 24, reinterpret_cast<uintptr_t>(function));
    std::string head = " a=\"" + host::Utf16ToUtf8(address) + " ";
    // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
    ASSERT_EQ(text.rfind(head, 0), 0u) << text;
    // The last colon is taken because the module part before it may contain one of its own.
    size_t colon = text.rfind(':');
    ASSERT_NE(colon, std::string::npos);
    // Subtracting 2 leaves out the colon and the closing quote, so just the digits of the offset
    // remain.
    std::string offset = text.substr(colon + 1, text.size() - colon - 2);
    EXPECT_GE(offset.size(), 8u);
    EXPECT_EQ(offset.find_first_not_of("0123456789abcdef"), std::string::npos) << offset;
}

TEST_F(XmlParamWriteTest, NodeReferencesAndPins) {
    Node* none = nullptr;
    // A null node is written as a zero address alone, since there is no class to name.
    EXPECT_EQ(Attr(&none, 0, TYPE_NODE), " a=\"00000000\"");
    Node* tree = Find(CLASS_TTRE);
    WChar address[24];
    PointerToText(address, 24, reinterpret_cast<uintptr_t>(tree));
    std::string at = host::Utf16ToUtf8(address);
    // A node that exists adds a second attribute, named after the first with _Class appended, and
    // a pin adds a third with its id in decimal.
    EXPECT_EQ(Attr(&tree, 0, TYPE_NODE), " a=\"" + at + "\" a_Class=\"TTRE\"");
    Pin pin{tree, TTRE_LABEL};
    EXPECT_EQ(Attr(&pin, 0, TYPE_PIN), " a=\"" + at + "\" a_Class=\"TTRE\" a_Id=\"32\"");
    // The id is written even though the node is null; only the class attribute is missing.
    ParamRef ref{nullptr, 5};
    EXPECT_EQ(Attr(&ref, 0, TYPE_PARAMREF), " a=\"00000000\" a_Id=\"5\"");
}

}  // namespace
}  // namespace config_test
