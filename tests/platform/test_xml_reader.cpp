#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/xml_reader.h"
#include "tests/platform/text_test_support.h"

namespace {

struct XmlReaderTest : StreamTest {
    void TearDown() override {
        // The reader is reset before the stream it reads from is released. Tests that open a
        // second document keep the same order.
        TextReaderOpen(&reader, nullptr, nullptr);
        if (stream)
            StreamRelease(stream);
        StreamTest::TearDown();
    }
    int OpenDoc(const std::string& bytes, const WChar* root, int keep = 0) {
        // The stream works on these bytes in place, and callers pass temporaries, so the fixture
        // keeps a copy. Assigning it may free the old buffer, which is why an earlier stream has
        // to be released before this call.
        source = bytes;
        stream = MemoryStream(source);
        return XmlOpenDocument(&reader, stream, node.Ctx, root, keep);
    }
    std::u16string Child() {
        WChar name[64];
        return XmlNextChild(&reader, name, 64) ? std::u16string(name) : u"<none>";
    }
    std::u16string AttrName() {
        WChar name[64];
        return XmlReadAttrName(&reader, name, 64) ? std::u16string(name) : u"<none>";
    }
    std::u16string AttrValue() {
        WChar value[64];
        return XmlReadAttrValue(&reader, value, 64) ? std::u16string(value) : u"<none>";
    }

    std::string source;
    Node* stream = nullptr;
    TextReader reader{};
};

TEST_F(XmlReaderTest, SelfClosingElementHasNoChildren) {
    ASSERT_EQ(OpenDoc("<r><a x = '1'/><b/></r>", u"r"), 1);
    EXPECT_EQ(Child(), u"a");
    EXPECT_EQ(AttrName(), u"x");
    EXPECT_EQ(AttrValue(), u"1");
    // Once the attributes run out, SelfClosing is set. The next Child() then reports the end of
    // a's empty content, and only the one after it moves on to b.
    EXPECT_EQ(AttrName(), u"<none>");
    EXPECT_EQ(reader.SelfClosing, 1);
    EXPECT_EQ(Child(), u"<none>");
    EXPECT_EQ(Child(), u"b");
}

TEST_F(XmlReaderTest, RootNameIgnoresCase) {
    EXPECT_EQ(OpenDoc("<?xml version=\"1.0\"?>\n<config a=\"1\"></config>", u"CONFIG"), 1);
    TextReaderOpen(&reader, nullptr, nullptr);
    StreamRelease(stream);
    // A root with another name makes the open return 0. The stream was still created, and TearDown
    // releases it.
    EXPECT_EQ(OpenDoc("<other/>", u"CONFIG"), 0);
}

TEST_F(XmlReaderTest, KeepAttributesLeavesThemToRead) {
    ASSERT_EQ(OpenDoc("<root version=\"2\" b=c><x/></root>", u"root", 1), 1);
    EXPECT_EQ(AttrName(), u"version");
    EXPECT_EQ(AttrValue(), u"2");
    // The value of b has no quotes and ends at the '>' of the tag.
    EXPECT_EQ(AttrName(), u"b");
    EXPECT_EQ(AttrValue(), u"c");
    EXPECT_EQ(AttrName(), u"<none>");
    EXPECT_EQ(Child(), u"x");
}

TEST_F(XmlReaderTest, CommentsCdataAndDoctypeBeforeRootAreSkipped) {
    // The first comment holds a '>' and a "--", so a skip that stopped at either would leave its
    // tail as input. The CDATA section and the inner comment hold text that looks like tags, and
    // neither fake nor no may come out as an element.
    ASSERT_EQ(OpenDoc("<?xml version='1.0'?>\r\n<!-- a > b -- c -->\r\n<!DOCTYPE config>\r\n"
                      "<![CDATA[ <fake> ]]>\r\n<?pi x?>\r\n<config>\r\n<!-- <no/> -->\r\n"
                      "<yes/>\r\n</config>",
                      u"config"),
              1);
    EXPECT_EQ(Child(), u"yes");
    EXPECT_EQ(Child(), u"<none>");
}

TEST_F(XmlReaderTest, DeclaredUtf8AndUndeclaredSystemCodePage) {
    // The bytes C3 A9 are one character in UTF-8, U+00E9. With the declaration they read as that,
    // and &#8364; becomes U+20AC. Without it each byte is a character of its own, U+00C3 and
    // U+00A9, and the numeric reference stays as written, while &eacute; is decoded both times.
    const std::string body = "<r v=\"caf\xC3\xA9 &eacute; &#8364;\"/>";
    ASSERT_EQ(OpenDoc("<?xml version=\"1.0\" encoding=\"UTF-8\"?>" + body, u"r", 1), 1);
    EXPECT_EQ(AttrName(), u"v");
    EXPECT_EQ(AttrValue(), u"caf\u00e9 \u00e9 \u20ac");
    TextReaderOpen(&reader, nullptr, nullptr);
    StreamRelease(stream);
    ASSERT_EQ(OpenDoc(body, u"r", 1), 1);
    EXPECT_EQ(AttrName(), u"v");
    EXPECT_EQ(AttrValue(), u"caf\u00c3\u00a9 \u00e9 &#8364;");
}

TEST_F(XmlReaderTest, UnknownEncodingKeepsTheDefault) {
    ASSERT_EQ(OpenDoc("<?xml encoding=\"no-such\"?><r v=\"\xE9\"/>", u"r", 1), 1);
    EXPECT_EQ(AttrName(), u"v");
    // An encoding name that is not known does not fail the open: the byte E9 reads as U+00E9, one
    // character for one byte.
    EXPECT_EQ(AttrValue(), u"\u00e9");
}

TEST_F(XmlReaderTest, FlatWalkAndText) {
    ASSERT_EQ(OpenDoc("<r><a k=\"v\">text &amp; more</a><b/></r>", u"r"), 1);
    WChar name[32];
    ASSERT_EQ(XmlNextElement(&reader, name, 32), 1);
    EXPECT_EQ(std::u16string(name), u"a");
    // The attribute k was not read; reading the text passes over it to the content.
    ASSERT_EQ(XmlReadText(&reader, name, 32), 1);
    EXPECT_EQ(std::u16string(name), u"text & more");
    // This walk does not track levels: an end tag comes back as a name with a leading slash.
    // Reading the text left "</a>" in place, so "/a" comes next, while the self-closing b gives no
    // "/b".
    const char16_t* rest[] = {u"/a", u"b", u"/r"};
    for (const char16_t* expected : rest) {
        ASSERT_EQ(XmlNextElement(&reader, name, 32), 1);
        EXPECT_EQ(std::u16string(name), expected);
    }
    EXPECT_EQ(XmlNextElement(&reader, name, 32), 0);
}

// CDATA content is text as it stands: no references decoded, "<" and "&" kept; character
// data around it and comments between the pieces join it, and the element's end follows.
TEST_F(XmlReaderTest, TextTakesCdataSectionsAsTheyStand) {
    struct Case {
        const char* Content;
        const char16_t* Text;
    };
    // In the case ending in "]]]>" the first bracket belongs to the content and only the last
    // three characters close the section. An empty section still counts as text, so the read
    // returns 1 with an empty string. CR LF inside a section comes back as a single LF.
    const Case cases[] = {
        {"<![CDATA[Tom & Jerry <live>]]>", u"Tom & Jerry <live>"},
        {"<![CDATA[a &amp; b]]>", u"a &amp; b"},
        {"one &amp; <![CDATA[two & ]]>three", u"one & two & three"},
        {"<![CDATA[x]]><!-- note --><![CDATA[y]]]>", u"xy]"},
        {"<![CDATA[]]>", u""},
        {"<![CDATA[line\r\nnext]]>", u"line\nnext"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Content);
        TextReaderOpen(&reader, nullptr, nullptr);
        if (stream)
            StreamRelease(stream);
        ASSERT_EQ(OpenDoc(std::string("<r><a k='v'>") + c.Content + "</a><b/></r>", u"r"), 1);
        EXPECT_EQ(Child(), u"a");
        WChar text[64];
        ASSERT_EQ(XmlReadText(&reader, text, 64), 1);
        EXPECT_EQ(std::u16string(text), c.Text);
        // Reading the text enters a and leaves its end tag, so the first Child() finds the end of
        // a and the second finds b.
        EXPECT_EQ(Child(), u"<none>");
        EXPECT_EQ(Child(), u"b");
    }
    // Kept to the capacity, the rest of the section consumed; an unended section ends the text.
    TextReaderOpen(&reader, nullptr, nullptr);
    StreamRelease(stream);
    ASSERT_EQ(OpenDoc("<r><a><![CDATA[abcdefgh]]>ij</a><b><![CDATA[open", u"r"), 1);
    EXPECT_EQ(Child(), u"a");
    // Five places hold four characters and the terminator, so "abcd" is kept. The "efgh" in the
    // section and the "ij" after it are both dropped, and the next Child() still finds the end of
    // a.
    WChar small[5];
    ASSERT_EQ(XmlReadText(&reader, small, 5), 1);
    EXPECT_EQ(std::u16string(small), u"abcd");
    EXPECT_EQ(Child(), u"<none>");
    EXPECT_EQ(Child(), u"b");
    WChar text[16];
    ASSERT_EQ(XmlReadText(&reader, text, 16), 1);
    EXPECT_EQ(std::u16string(text), u"open");
    // The unended section gave its text with a result of 1; with the input used up, another read
    // returns 0.
    EXPECT_EQ(XmlReadText(&reader, text, 16), 0);
}

TEST_F(XmlReaderTest, SkippingDeepNestingNeedsNoStack) {
    std::string doc = "<r><deep>";
    // The e elements get no end tags, so they nest 200000 deep. A skip that called itself once for
    // each level would need that many stack frames.
    for (int i = 0; i < 200000; ++i)
        doc += "<e>";
    doc += "</deep><after/></r>";
    ASSERT_EQ(OpenDoc(doc, u"r"), 1);
    EXPECT_EQ(Child(), u"deep");
    // The attributes of deep were not read to their end, so its content is passed over and no e is
    // reported. The missing end tags also keep after from being found here.
    EXPECT_EQ(Child(), u"<none>");
}

TEST_F(XmlReaderTest, MissingEndTagEndsAtEndOfInput) {
    ASSERT_EQ(OpenDoc("<r><a><b x=\"1\"", u"r"), 1);
    EXPECT_EQ(Child(), u"a");
    // Reading the attributes to their end is what enters a, so that the next Child() gives b,
    // which lies inside it.
    EXPECT_EQ(AttrName(), u"<none>");
    EXPECT_EQ(Child(), u"b");
    EXPECT_EQ(AttrName(), u"x");
    EXPECT_EQ(AttrValue(), u"1");
    EXPECT_EQ(AttrName(), u"<none>");
    // The input stops inside the tag of b. Its attribute is still delivered, and from then on each
    // call reports an end instead of failing.
    EXPECT_EQ(Child(), u"<none>");
    EXPECT_EQ(Child(), u"<none>");
}

// Documents written by Python's xml.etree (checked by xmllint) read back element by
// element: every element's name, attributes and text as Python lists them.
constexpr const char* kGenerator = R"PY(
import random, sys, xml.etree.ElementTree as ET
names = ['item', 'Node', 'a', 'x-y', 'data_1']
words = ['plain', 'a<b', 'c&d', 'q"uote', "it's", 'gt>', 'caf\u00e9', '\u20ac', 'tab\tin']
def build(rnd, el, depth):
    for _ in range(rnd.randint(0, 3 if depth < 4 else 0)):
        child = ET.SubElement(el, rnd.choice(names))
        for k in rnd.sample(['k', 'id', 'v2'], rnd.randint(0, 3)):
            child.set(k, rnd.choice(words))
        child.text = rnd.choice([None, rnd.choice(words)])
        build(rnd, child, depth + 1)
def dump(el, depth, lines):
    for child in el:
        line = '%d %s' % (depth, child.tag)
        for k, v in child.attrib.items():
            line += ' %s=[%s]' % (k, v)
        lines.append(line + '\n')
        dump(child, depth + 1, lines)
# One process writes every document (docN.xml) and what it holds (docN.txt).
folder, count = sys.argv[1], int(sys.argv[2])
for seed in range(1, count + 1):
    rnd = random.Random(seed)
    root = ET.Element('root')
    build(rnd, root, 0)
    with open('%s/doc%d.xml' % (folder, seed), 'wb') as f:
        f.write(ET.tostring(root, encoding='UTF-8', xml_declaration=True).replace(b'\n', b'\r\n'))
    lines = []
    dump(root, 0, lines)
    with open('%s/doc%d.txt' % (folder, seed), 'w', encoding='utf-8') as f:
        f.write(''.join(lines))
)PY";

// Appends one line for each element below the current one, in the format of the script's dump().
// The nesting is followed by recursion alone: the inner loop stops at the end of its element, and
// the outer loop goes on with the next sibling using the same reader.
void WalkInto(TextReader* reader, int depth, std::string* out) {
    WChar name[64];
    while (XmlNextChild(reader, name, 64)) {
        // One digit is enough for the depth: build() adds no children from depth 4 on, so listed
        // depths run from 0 to 3.
        std::u16string line = std::u16string(std::u16string(u"") + char16_t('0' + depth)) + u" " + name;
        WChar attr[64], value[128];
        // The loop has to run until no attribute is left, because that places the reader in the
        // element's content for the recursive call below.
        while (XmlReadAttrName(reader, attr, 64)) {
            XmlReadAttrValue(reader, value, 128);
            line += std::u16string(u" ") + attr + u"=[" + value + u"]";
        }
        // Encodes the line as UTF-8, one code unit at a time. Three bytes are the most needed,
        // since the script's words hold no surrogate pairs: U+20AC becomes E2 82 AC.
        for (char16_t c : line) {
            if (c < 0x80) {
                *out += char(c);
            } else if (c < 0x800) {
                *out += char(0xC0 | (c >> 6));
                *out += char(0x80 | (c & 0x3F));
            } else {
                *out += char(0xE0 | (c >> 12));
                *out += char(0x80 | ((c >> 6) & 0x3F));
                *out += char(0x80 | (c & 0x3F));
            }
        }
        *out += "\n";
        WalkInto(reader, depth + 1, out);
    }
}

TEST_F(XmlReaderTest, PythonDocumentsReadBack) {
    constexpr int kDocuments = 12;
    const std::string script = Path("gen.py");
    // The temporary stream closes at the end of this statement, so the script is complete on disk
    // before python3 runs it.
    std::ofstream(script) << kGenerator;
    const std::string folder = dir;
    ASSERT_EQ(Shell("python3 " + script + " " + folder + " " + std::to_string(kDocuments)), 0);
    std::string docs;
    for (int seed = 1; seed <= kDocuments; ++seed)
        docs += " " + folder + "/doc" + std::to_string(seed) + ".xml";
    // A document that xmllint rejects stops the test here, so a later mismatch points to the
    // reader and not to its input.
    ASSERT_EQ(Shell("xmllint --noout" + docs), 0);
    for (int seed = 1; seed <= kDocuments; ++seed) {
        const std::string doc = folder + "/doc" + std::to_string(seed);
        std::ifstream listed(doc + ".txt", std::ios::binary);
        const std::string expected((std::istreambuf_iterator<char>(listed)),
                                   std::istreambuf_iterator<char>());
        Node* file = StreamOpenUrl(Wide(doc + ".xml").c_str(), STREAM_READ);
        ASSERT_NE(file, nullptr);
        TextReader r{};
        ASSERT_EQ(XmlOpenDocument(&r, file, node.Ctx, u"root", 0), 1);
        std::string walked;
        // Depth 0 stands for the root's children, as in dump(root, 0); the root itself is in
        // neither listing.
        WalkInto(&r, 0, &walked);
        EXPECT_EQ(walked, expected) << "seed " << seed;
        TextReaderOpen(&r, nullptr, nullptr);
        StreamRelease(file);
    }
}

}  // namespace
