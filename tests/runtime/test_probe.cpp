/*
 * Tests the small expression language that recognises media formats from the first bytes of a
 * file. Data comes from fixtures or is assembled from text and integers, then goes through
 * ProbeMatch with either a built-in expression, looked up by class, or one written in the test.
 * The format tests collect every built-in class that accepts the data, so a wrong extra match
 * fails just like a missing one. The remaining tests fix the rules of the language: window limits,
 * values, cursor movement and the bound on work.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "runtime/probe.h"

namespace {

using ProbeBytes = std::vector<uint8_t>;

ProbeBytes ReadFixture(const char* name) {
    std::string path = std::string(PROBE_FIXTURES) + "/" + name;
    ProbeBytes data(4096);
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) {
        ADD_FAILURE() << "missing fixture " << path;
        return {};
    }
    // Shrinks the buffer to what was read, so a short file isn't padded with zeros; longer files
    // are cut at 4096 bytes.
    data.resize(fread(data.data(), 1, data.size(), f));
    fclose(f);
    return data;
}

ProbeBytes Text(const std::string& s) { return ProbeBytes(s.begin(), s.end()); }

int Match(const ProbeBytes& data, const WChar* expression) {
    return ProbeMatch(data.data(), data.size(), expression);
}

int Builtin(const ProbeBytes& data, const char* cls) {
    const WChar* e = ProbeBuiltinFind(MakeFourCC(cls[0], cls[1], cls[2], cls[3]));
    // A missing class is reported here, because the 0 returned below would otherwise satisfy a
    // test that expects no match.
    EXPECT_NE(e, nullptr) << cls;
    return e ? Match(data, e) : 0;
}

std::string ClassName(FourCC c) {
    return std::string{char(c), char(c >> 8), char(c >> 16), char(c >> 24)};
}

// The built-in classes whose expressions accept the data.
std::set<std::string> Matching(const ProbeBytes& data) {
    std::set<std::string> classes;
    for (const ProbeBuiltin& b : PROBE_BUILTINS)
        if (Match(data, b.Expression))
            classes.insert(ClassName(b.Class));
    return classes;
}

// The set is sorted, so equal sets give equal strings, and a failure prints the class names.
std::string Join(const std::set<std::string>& s) {
    std::string out;
    for (const std::string& x : s)
        out += x + " ";
    return out;
}

ProbeBytes Le32(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }
ProbeBytes Be32(uint32_t v) { return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)}; }

ProbeBytes Cat(std::initializer_list<ProbeBytes> parts) {
    ProbeBytes out;
    for (const ProbeBytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

}  // namespace

TEST(ProbeBuiltins, EachFormatIsRecognisedByItsOwnClassOnly) {
    struct Case {
        const char* file;
        std::set<std::string> classes;
    };
    const Case cases[] = {
        {"tone.wav", {"RWAV"}},     {"tone.aiff", {"RAIF"}},   {"tone.ogg", {"OGGV"}},
        {"clip.avi", {"RAVI"}},     {"clip.mp4", {"MP4F"}},    {"clip.mov", {"MP4F"}},
        {"clip.mkv", {"MATR"}},     {"clip.ts", {"TSST"}},     {"clip192.ts", {"TSST"}},
        {"clip204.ts", {"TSST"}},   {"clip.mpg", {"MPEG"}},    {"clip.m1v", {"MVES"}},
        {"clip.asf", {"RASF"}},     {"frame.png", {"RPNG"}},   {"frame.jpg", {"RJPG"}},
    };
    for (const Case& c : cases) {
        ProbeBytes data = ReadFixture(c.file);
        // Empty data must stop the test here: some built-in expressions, such as TSST and M3U_,
        // accept it.
        ASSERT_FALSE(data.empty()) << c.file;
        EXPECT_EQ(Join(Matching(data)), Join(c.classes)) << c.file;
    }
}

TEST(ProbeBuiltins, HandMadeFormats) {
    ProbeBytes asf = ReadFixture("clip.asf");
    // The chunks below store a little-endian 16-bit length that counts what follows their first
    // four bytes: the ASF size plus 8, and 4 for the "$M" chunk, so the scan steps 4 + 4 = 8 bytes
    // over the latter.
    ASSERT_GE(asf.size(), 64u);
    // An ASF header as the first chunk of an HTTP stream: "$H", length, 8 more bytes.
    ProbeBytes chunk = Cat({{0x24, 0x48, uint8_t(asf.size() + 8), uint8_t((asf.size() + 8) >> 8)},
                       ProbeBytes(8, 0), asf});
    // The same after a "$M" chunk that the scan steps over.
    ProbeBytes afterM = Cat({{0x24, 0x4D, 4, 0, 1, 2, 3, 4}, chunk});
    ProbeBytes jpeg = ReadFixture("frame.jpg");
    struct Case {
        const char* name;
        ProbeBytes data;
        std::set<std::string> classes;
    };
    const Case cases[] = {
        {"CDXA", Cat({Text("RIFF"), Le32(1000), Text("CDXAfmt "), ProbeBytes(64, 0)}), {"MPEG"}},
        {"NSVf", Cat({Text("NSVf"), ProbeBytes(60, 0)}), {"RNSV"}},
        {"NSVs", Cat({Text("NSVs"), ProbeBytes(60, 0)}), {"RNSV"}},
        {"{TS}", Cat({Text("{TS}"), ProbeBytes(60, 0)}), {"TSFM"}},
        {"RMP3", Cat({Text("RMP3"), Le32(1000), Text("WAVEfmt "), ProbeBytes(64, 0)}), {"RWAV"}},
        {"ASX", Text("<ASX version=\"3.0\">\r\n<Entry><Ref href=\"a.mp3\"/></Entry>\r\n</ASX>\r\n"),
         {"RASX"}},
        {"asx late", Text("\r\n\r\n   <asx version=\"3.0\">\r\n</asx>\r\n"), {"RASX"}},
        {"PLS", Text("[playlist]\nFile1=a.mp3\nNumberOfEntries=1\n"), {"PLS_"}},
        {"M3U one line", Text("\\Music\\a.mp3\n"), {"M3U_"}},
        {"M3U two lines", Text("#EXTM3U\n\\Music\\a.mp3\n"), {}},
        {"RSS", Text("<?xml version=\"1.0\"?>\n<rss version=\"2.0\">\n<channel/>\n</rss>\n"),
         {"RSS_"}},
        {"multipart JPEG",
         Cat({Text("--myboundary\r\nContent-Type: image/jpeg\r\nContent-Length: 1523\r\n\r\n"),
              jpeg}),
         {"WJPG"}},
        {"ASF over HTTP", chunk, {"RASH"}},
        {"ASF over HTTP after $M", afterM, {"RASH"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Join(Matching(c.data)), Join(c.classes)) << c.name;
}

TEST(ProbeBuiltins, EdgeCases) {
    // RIFF, any size, then AVI and a space or AVIX.
    EXPECT_EQ(Builtin(Cat({Text("RIFF"), Le32(0xFFFFFFFF), Text("AVI ")}), "RAVI"), 1);
    EXPECT_EQ(Builtin(Cat({Text("RIFF"), Le32(7), Text("AVIX")}), "RAVI"), 1);
    EXPECT_EQ(Builtin(Cat({Text("RIFF"), Le32(7), Text("WAVE")}), "RAVI"), 0);

    // Packets of 188 bytes put sync bytes at 0, 188 and so on up to 188 * 21 = 3948, the last one
    // inside 4096. Damaging just that one must reject the data, so the check has to reach the end
    // of the window.
    ProbeBytes ts(4096, 0);
    for (size_t i = 0; i < ts.size(); i += 188)
        ts[i] = 0x47;
    EXPECT_EQ(Builtin(ts, "TSST"), 1);
    ts[188 * 21] = 0x46;
    EXPECT_EQ(Builtin(ts, "TSST"), 0);

    EXPECT_EQ(Builtin({}, "M3U_"), 1);
    // One newline within plain text is accepted; 600 characters without a newline, or a control
    // character, are not.
    ProbeBytes line(100, 'a');
    line[50] = '\n';
    EXPECT_EQ(Builtin(line, "M3U_"), 1);
    EXPECT_EQ(Builtin(ProbeBytes(600, 'a'), "M3U_"), 0);
    EXPECT_EQ(Builtin(Text("a\x01"), "M3U_"), 0);

    // A scan over nothing gives its default and the or(...) goes on.
    EXPECT_EQ(Builtin({}, "TSST"), 1);
    EXPECT_EQ(Builtin({}, "MP4F"), 0);
    EXPECT_EQ(Builtin({}, "RASX"), 0);
}

TEST(ProbeBuiltins, Mp4AtomWalkAlwaysEnds) {
    // A zero or negative atom size cannot move the window forward: no format, no hang.
    EXPECT_EQ(Builtin(Cat({Be32(0), Text("ftyp"), ProbeBytes(64, 0)}), "MP4F"), 0);
    // Read as a signed number this size is -8, which would move the window backwards.
    EXPECT_EQ(Builtin(Cat({Be32(0xFFFFFFF8), Text("ftyp"), ProbeBytes(64, 0)}), "MP4F"), 0);
    // The first atom is well formed: its size of 16 includes the 8 header bytes. The walk moves on
    // and must then end at the atom of size 0.
    EXPECT_EQ(Builtin(Cat({Be32(16), Text("ftyp"), ProbeBytes(8, 0), Be32(0), Text("junk")}), "MP4F"),
              0);
    EXPECT_EQ(Builtin(Cat({Be32(0x7FFFFFFF), Text("ftyp"), ProbeBytes(64, 0)}), "MP4F"), 0);
    // Atoms that reach the moov through skip and ftyp.
    EXPECT_EQ(Builtin(Cat({Be32(12), Text("ftyp"), ProbeBytes(4, 0), Be32(8), Text("skip"), Be32(8),
                           Text("moov")}),
                      "MP4F"),
              1);
    // An atom that is not a QuickTime one ends the walk.
    EXPECT_EQ(Builtin(Cat({Be32(8), Text("abcd"), Be32(8), Text("moov")}), "MP4F"), 0);
}

TEST(ProbeMatch, ReadsStayInsideTheWindow) {
    EXPECT_EQ(Match(Text("RIFF"), u""), 0);
    EXPECT_EQ(Match(Text("RIFF"), nullptr), 0);
    const ProbeBytes three{1, 2, 3};
    // A read that doesn't fit completely gives 0, not a partial value: le32 needs four bytes, and
    // le16(2) would need a byte at index 3.
    EXPECT_EQ(Match(three, u"le32"), 0);
    EXPECT_EQ(Match(three, u"le16(1)"), 0x0302);
    EXPECT_EQ(Match(three, u"be16(1)"), 0x0203);
    EXPECT_EQ(Match(three, u"le16(2)"), 0);
    EXPECT_EQ(Match(three, u"byte(-1)"), 0);
    EXPECT_EQ(Match(three, u"byte(3)"), 0);
    const ProbeBytes eight{1, 2, 3, 4, 0x44, 0x33, 0x22, 0x11};
    EXPECT_EQ(Match(eight, u"le32(4)"), 0x11223344);
    EXPECT_EQ(Match(eight, u"be32(4)"), 0x44332211);
    EXPECT_EQ(Match(eight, u"le32(5)"), 0);
    EXPECT_EQ(Match(eight, u"le32(-1)"), 0);
    // fwd moves the window; before the data nothing is read.
    EXPECT_EQ(Match(eight, u"add(fwd(4),byte)"), 4 + 0x44);
    EXPECT_EQ(Match(eight, u"add(fwd(-1),byte(1))"), -1 + 1);
    EXPECT_EQ(Match(eight, u"add(fwd(-1),byte)"), -1);
    // The length is the data size minus the offset: 8 + 1 = 9 here and 8 - 100 = -92 in the next
    // case. There, past the end, byte and lines give 0 and text gives 1.
    EXPECT_EQ(Match(eight, u"add(fwd(-1),length)"), -1 + 9);
    EXPECT_EQ(Match(eight, u"add(fwd(100),length,byte,text,lines)"), 100 - 92 + 1);
    EXPECT_EQ(Match(eight, u"add(fwd(-100),text)"), -100 + 0);
    // Without an argument fwd moves by 1, so the byte read is the third one, 3.
    EXPECT_EQ(Match(eight, u"add(fwd,fwd,byte)"), 2 + 3);
    // A scan gives the window back.
    EXPECT_EQ(Match(eight, u"add(scan(8,0,0,fwd(3)),byte)"), 1);
    const ProbeBytes sample{0x24, 0x48, 0x10, 0x00};
    EXPECT_EQ(Match(sample, u"add(4,le16(2))"), 20);
}

TEST(ProbeMatch, GrammarAndValues) {
    const ProbeBytes riff = Cat({Text("RIFF"), Le32(0x10), Text("AVI LIST\nx\n")});
    struct Case {
        const WChar* expression;
        int value;
    };
    // Short quoted text is padded with underscores and long text cut to four characters. The
    // arguments of scan are a step limit, a condition that yields 1, one that yields 0, the move,
    // and an optional default. 'LIST' is at offset 12, so a limit of 11 misses it. A move that
    // doesn't go forward ends the scan with the default.
    const Case cases[] = {
        {u"EQ ( LE32 , 'RIFF' )", 1},
        {u" \t\r\n eq(le32,'RIFF')", 1},
        {u"eq(le32(8),'AVI ')", 1},
        {u"eq(le32(12),'LI')", 0},
        {u"eq('LI','LI__')", 1},
        {u"eq('RIFFXYZ',le32)", 1},
        {u"0x7FFFFFFF", 0x7FFFFFFF},
        {u"-0x10", -16},
        {u"+12", 12},
        {u"-7", -7},
        {u"~0", -1},
        {u"!0", 1},
        {u"!5", 0},
        {u"!!5", 1},
        {u"mask(0xF0,0x3C)", 0x30},
        {u"gt(2,1)", 1},
        {u"gt(1,1)", 0},
        {u"ne(1,2)", 1},
        {u"add(1,2,3,4)", 10},
        {u"add(0x7FFFFFFF,1)", INT32_MIN},
        {u"or(0,0,7)", 1},
        {u"and(1,2,0)", 0},
        {u"and(1,2,3)", 1},
        {u"lines", 2},
        {u"length", 19},
        {u"text", 0},
        {u"stri('riff')", 1},
        {u"stri('RIFX')", 0},
        {u"bytes", 0},            // keywords are whole words
        {u"orx(1)", 0},
        {u"le32x", 0x46464952},  // le32 ends in a digit: the x is left over
        {u"unknown", 0},
        {u"1)junk", 1},          // text after the expression is ignored
        {u"scan(64,eq(le32,'LIST'),0,fwd)", 1},
        {u"scan(11,eq(le32,'LIST'),0,fwd)", 0},
        {u"scan(64,0,0,fwd,5)", 5},
        {u"scan(64,0,eq(byte,0x0A),fwd,5)", 0},
        {u"scan(64,0,0,fwd(0),9)", 9},
        {u"scan(64,0,0,fwd(-4),9)", 9},
        {u"add(scan(0,1,1,fwd,3),1)", 4},
        {u"or(scan(4096,0,0,fwd),1)", 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Match(riff, c.expression), c.value)
            << std::string(c.expression, c.expression + std::char_traits<char16_t>::length(c.expression));
    }
}

TEST(ProbeMatch, StriNeedsTheWholeTextInTheWindow) {
    EXPECT_EQ(Match(Text("<RSS version"), u"stri('<rss ')"), 1);
    EXPECT_EQ(Match(Text("<rs"), u"stri('<rss ')"), 0);
    // After fwd(2) four characters remain but the text needs five, so stri gives 0 and the sum is
    // the 2 from fwd.
    EXPECT_EQ(Match(Text("xx<rss"), u"add(fwd(2),stri('<rss '))"), 2);
    // Case is also ignored for accented Latin-1 letters: byte 0xE9 matches U+00C9.
    EXPECT_EQ(Match(Text("\xe9t\xe9"), u"stri('\u00c9T\u00c9')"), 1);
}

TEST(ProbeEval, AdvancesTheCursorPastOneExpression) {
    const ProbeBytes data{5, 6, 7};
    ProbeWindow w{data.data(), int64_t(data.size()), 0, 1 << 20, 0};
    const WChar* cursor = u"fwd(2) byte ,rest";
    // The window is shared between calls: the offset of 2 left by this one makes the next read
    // data[2], which is 7. Leading spaces are skipped, but the space after an expression stays for
    // the caller.
    EXPECT_EQ(ProbeEval(&cursor, &w), 2);
    EXPECT_EQ(w.Offset, 2);
    EXPECT_EQ(ProbeEval(&cursor, &w), 7);
    EXPECT_EQ(std::u16string(cursor), u" ,rest");
    const WChar* arg = u"(add(1,2))x";
    EXPECT_EQ(ProbeEvalArg(&arg, &w), 3);
    EXPECT_EQ(std::u16string(arg), u"x");
    const WChar* none = u"x";
    // With no opening parenthesis the argument counts as 0 and the cursor doesn't move.
    EXPECT_EQ(ProbeEvalArg(&none, &w), 0);
    EXPECT_EQ(std::u16string(none), u"x");
}

TEST(ProbeMatch, HostileExpressionsEnd) {
    ProbeBytes data(4096, 0x20);
    // Nested scans would take 4096^3 steps; the work bound stops them.
    EXPECT_EQ(Match(data, u"scan(4096,scan(4096,scan(4096,0,0,fwd),0,fwd),0,fwd,7)"), 0);
    EXPECT_EQ(Match(data, u"scan(4096,0,ne(text,1),fwd,3)"), 0);
    std::u16string deep(5000, u'!');
    deep += u"0";
    // The result isn't checked; the point is that 5000 nested operators, and the 2000 unclosed
    // calls below, return at all.
    Match(data, deep.c_str());
    std::u16string open;
    for (int i = 0; i < 2000; ++i)
        open += u"add(";
    Match(data, open.c_str());
    EXPECT_EQ(Match(data, u"scan(4096,0,0,fwd"), 0);
    EXPECT_EQ(Match(data, u"stri('abc"), 0);
    // An unclosed quote still yields its characters, padded as usual, whereas the unclosed calls
    // above give 0.
    EXPECT_EQ(Match(data, u"'ab"), int(MakeFourCC('a', 'b', '_', '_')));
}
