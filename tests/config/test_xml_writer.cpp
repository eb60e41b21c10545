/*
 * Runs the XML writer against a stream that collects its output in memory, then compares that
 * output byte for byte. The fixture gives one root writer the capturing stream. Tests write
 * elements and attributes through the root, or through child writers started from it, and read
 * back the collected bytes. Some also parse the whole document, which catches broken nesting or
 * escaping that a comparison of fragments would miss.
 */
#include <gtest/gtest.h>

#include <string>

#include "config_test_support.h"
#include "platform/xml_params.h"
#include "platform/xml_writer.h"

namespace config_test {
namespace {

class XmlWriterTest : public ConfigTest {
protected:
    void SetUp() override {
        ConfigTest::SetUp();
        stream = CaptureOpen(&out);
        ASSERT_NE(stream, nullptr);
        root.Stream = stream;
    }
    // The stream is released while the capture buffer it writes to still exists, and before the
    // base fixture is torn down.
    void TearDown() override {
        StreamRelease(stream);
        ConfigTest::TearDown();
    }
    // The attribute text one value is written as.
    std::string Attr(const void* value, size_t size, uint32_t type, const WChar* name = u"a") {
        // Remembering the length before the write isolates the new text, so the declaration and
        // earlier attributes do not matter. An omitted value gives an empty string.
        size_t start = out.Bytes.size();
        XmlWriteAttrValue(&root, name, value, size, type);
        return out.Bytes.substr(start);
    }

    Capture out;
    Node* stream = nullptr;
    XmlWriter root{};
};

TEST_F(XmlWriterTest, IndentsChildrenAndEndsLinesWithCrLf) {
    XmlWriteBegin(&root, u"CONFIG");
    int one = 1;
    XmlWriteAttr(&root, u"Lang", &one, TYPE_INT);
    XmlWriter child{}, grandchild{}, empty{};
    XmlWriteChild(&child, &root, u"ADVP");
    XmlWriteAttr(&child, u"X", &one, TYPE_INT);
    // Starting a child ends the parent's start tag with ">", so a parent's attributes must be
    // written before its first child. Each level indents by two spaces, and an element that never
    // got a child ends in "/>".
    XmlWriteChild(&grandchild, &child, u"ITEM");
    XmlWriteEnd(&grandchild);
    XmlWriteEnd(&child);
    XmlWriteChild(&empty, &root, u"NONE");
    XmlWriteEnd(&empty);
    XmlWriteEnd(&root);
    EXPECT_EQ(out.Bytes,
              "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n"
              "<CONFIG Lang=\"1\">\r\n"
              "  <ADVP X=\"1\">\r\n"
              "    <ITEM/>\r\n"
              "  </ADVP>\r\n"
              "  <NONE/>\r\n"
              "</CONFIG>\r\n");
    EXPECT_TRUE(XmlWellFormedText(DataFolder(), out.Bytes));
    EXPECT_EQ(XmlWriterFailed(&root), 0);
}

TEST_F(XmlWriterTest, AChildlessRootClosesItself) {
    XmlWriteBegin(&root, u"DUMP");
    XmlWriteEnd(&root);
    EXPECT_EQ(out.Bytes, "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<DUMP/>\r\n");
    EXPECT_TRUE(XmlWellFormedText(DataFolder(), out.Bytes));
}

TEST_F(XmlWriterTest, AttributeForms) {
    XmlWriteBegin(&root, u"R");
    const WChar quoted[] = u"a\"b&c<d>e'f";
    EXPECT_EQ(Attr(quoted, sizeof(quoted), TYPE_STRING), " a=\"a&quot;b&amp;c&lt;d&gt;e'f\"");
    // The hotkey unit writes hexadecimal behind a "#", with no padding.
    int key = 0x20041;
    EXPECT_EQ(Attr(&key, 0, TYPE_INT | ParamUnit(UNIT_HOTKEY)), " a=\"#20041\"");
    // The percent unit is a fraction of 1024 with one decimal: 512 * 100 / 1024 gives 50.0.
    int percent = 512;
    EXPECT_EQ(Attr(&percent, 0, TYPE_INT | ParamUnit(UNIT_PERCENT)), " a=\"50.0\"");
    FourCC odd = MakeFourCC('a', '"', '&', 'b');
    EXPECT_EQ(Attr(&odd, 0, TYPE_FOURCC), " a=\"a&quot;&amp;b\"");
    // A lone line feed gains a carriage return even inside an attribute value.
    const WChar lines[] = u"x\ny";
    EXPECT_EQ(Attr(lines, sizeof(lines), TYPE_STRING), " a=\"x\r\ny\"");
    int zero = 0;
    EXPECT_EQ(Attr(&zero, 0, TYPE_INT | PFLAG_OMITZERO), "");
    // The return value tells whether an attribute was written: 0 for the omitted zero, 1 for the
    // key.
    EXPECT_EQ(XmlWriteAttrValue(&root, u"a", &zero, 0, TYPE_INT | PFLAG_OMITZERO), 0);
    EXPECT_EQ(XmlWriteAttrValue(&root, u"a", &key, 0, TYPE_INT), 1);
}

TEST_F(XmlWriterTest, LongStringValuesStayInsideTheirQuotes) {
    XmlWriteBegin(&root, u"R");
    // The size is in bytes: 259 characters and the terminator make 260 two-byte units, hence 520.
    std::u16string ampersands(259, u'&');
    std::string text = Attr(ampersands.c_str(), 520, TYPE_STRING);
    // At most 583 characters of the escaped value, never part of an entity.
    std::string expected = " a=\"";
    // Escaping turns 259 ampersands into 1295 characters, far over the limit. 583 / 5 leaves 116
    // whole entities, 580 characters, and the last 3 places stay unused rather than hold a partial
    // entity.
    for (int i = 0; i < 583 / 5; ++i)
        expected += "&amp;";
    expected += "\"";
    EXPECT_EQ(text, expected);
    std::u16string wide(259, u'\u00e9');
    // The second attribute needs its own name, since a repeated name on one element would make the
    // document ill-formed. The 5 extra bytes are the space, name, equals sign and two quotes; each
    // accented letter takes 2 bytes in UTF-8.
    text = Attr(wide.c_str(), 520, TYPE_STRING, u"b");
    EXPECT_EQ(text.size(), 5 + 259 * 2u);
    XmlWriteEnd(&root);
    EXPECT_TRUE(XmlWellFormedText(DataFolder(), out.Bytes));
}

TEST_F(XmlWriterTest, PrintfCutsAt511Characters) {
    std::u16string text(600, u'x');
    XmlWriterPrintf(&root, u"%s", text.c_str());
    EXPECT_EQ(out.Bytes, std::string(511, 'x'));
}

TEST_F(XmlWriterTest, WriteCutsAt1023BytesAndStopsAddingCarriageReturnsThere) {
    root.Charset = CharsetParse(nullptr, u"UTF-8");
    XmlWriterWrite(&root, std::u16string(1100, u'a').c_str());
    EXPECT_EQ(out.Bytes, std::string(1023, 'a'));
    out.Bytes.clear();
    // The first line feed becomes two bytes and brings the total to 1022. Only one byte is left
    // below 1023, so the second line feed goes out without its carriage return.
    XmlWriterWrite(&root, (std::u16string(1020, u'a') + u"\n\n").c_str());
    EXPECT_EQ(out.Bytes, std::string(1020, 'a') + "\r\n\n");
}

TEST_F(XmlWriterTest, PointersKeepEveryDigit) {
    struct Case {
        uint64_t Value;
        const char16_t* Text;
    };
    std::vector<Case> cases = {{0, u"00000000"}, {0x1234, u"00001234"}, {0xdeadbeef, u"deadbeef"}};
    // These values fit only a 64-bit uintptr_t; a 32-bit cast would drop their upper digits. Eight
    // digits is the minimum width, not a limit.
    if (sizeof(uintptr_t) == 8) {
        cases.push_back({0x1234567890ull, u"1234567890"});
        cases.push_back({0xffffffffffffffffull, u"ffffffffffffffff"});
    }
    for (const Case& c : cases) {
        WChar text[24];
        PointerToText(text, 24, uintptr_t(c.Value));
        EXPECT_EQ(std::u16string(text), c.Text);
    }
    XmlWriteBegin(&root, u"R");
    void* pointer = reinterpret_cast<void*>(uintptr_t(0xbeef));
    EXPECT_EQ(Attr(&pointer, 0, TYPE_POINTER), " a=\"0000beef\"");
}

void CodeMarker() {}

TEST_F(XmlWriterTest, CodePointersNameTheirModuleAndOffset) {
    XmlWriteBegin(&root, u"R");
    // Attributes are passed by address, so the function pointer needs a variable of its own.
    auto function = &CodeMarker;
    std::string text = Attr(&function, 0, TYPE_POINTER | ParamUnit(UNIT_CODE));
    WChar address[24];
    PointerToText(address, 24, reinterpret_cast<uintptr_t>(function));
    std::string head = " a=\"" + host::Utf16ToUtf8(address) + " ";
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test.
    ASSERT_EQ(text.rfind(head, 0), 0u) << text;
    size_t colon = text.rfind(':');
    ASSERT_NE(colon, std::string::npos);
    // The offset runs from after the last colon to just before the closing quote, so the length
    // drops both the colon and the quote.
    std::string offset = text.substr(colon + 1, text.size() - colon - 2);
    EXPECT_GE(offset.size(), 8u);
    EXPECT_EQ(offset.find_first_not_of("0123456789abcdef"), std::string::npos) << offset;
}

TEST_F(XmlWriterTest, NodeReferencesAndPins) {
    XmlWriteBegin(&root, u"R");
    Node* none = nullptr;
    EXPECT_EQ(Attr(&none, 0, TYPE_NODE), " a=\"00000000\"");
    Node* tree = Find(CLASS_TTRE);
    WChar address[24];
    PointerToText(address, 24, reinterpret_cast<uintptr_t>(tree));
    std::string at = host::Utf16ToUtf8(address);
    EXPECT_EQ(Attr(&tree, 0, TYPE_NODE), " a=\"" + at + "\" a_Class=\"TTRE\"");
    Pin pin{tree, 0x20};
    EXPECT_EQ(Attr(&pin, 0, TYPE_PIN), " a=\"" + at + "\" a_Class=\"TTRE\" a_Id=\"32\"");
    // A null node gets no class attribute, but the parameter id is still written.
    ParamRef ref{nullptr, 5};
    EXPECT_EQ(Attr(&ref, 0, TYPE_PARAMREF), " a=\"00000000\" a_Id=\"5\"");
}

TEST_F(XmlWriterTest, AStreamErrorIsRememberedForTheWholeDocument) {
    XmlWriteBegin(&root, u"R");
    XmlWriter child{};
    XmlWriteChild(&child, &root, u"C");
    // Only the attribute write is made to fail; the closing tags are written after failures are
    // switched off again. The error seen at the end must therefore have been remembered, and the
    // root must report it although the child met it.
    out.FailFrom = out.Writes + 1;
    int one = 1;
    XmlWriteAttr(&child, u"x", &one, TYPE_INT);
    out.FailFrom = 0;
    XmlWriteEnd(&child);
    XmlWriteEnd(&root);
    EXPECT_EQ(XmlWriterFailed(&child), -22);
    EXPECT_EQ(XmlWriterFailed(&root), -22);
}

}  // namespace
}  // namespace config_test
