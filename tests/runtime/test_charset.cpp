/*
 * Checks the charset conversions against two references: the iconv command, run through a shell,
 * and tables of expected results. The parameterized tests build inputs from seeded generators, ask
 * iconv for its verdict and output, then convert the same input through ToWide or FromWide, which
 * also check the buffer's end and its terminator. An accepted input must give iconv's output and a
 * count that includes the terminator; a refused one must give 0 and the fallback copy that
 * ByteCopy or StarCopy models. The other tests cover name lookup, the packing of the charset word,
 * edge capacities and the system code page.
 */
#include "runtime/charset.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "host/os/codepage.h"

namespace {

using Bytes = std::string;
using WideText = std::u16string;

// One encoding under two names: the number goes to the conversion under test, the string to the
// iconv command line.
struct CodePageCase {
    uint32_t CodePage;
    const char* IconvName;
};

// Each entry becomes one instance of every CharsetIconv test. The number also seeds the random
// input and forms the instance name, so it must not repeat.
const CodePageCase kCodePages[] = {
    {932, "CP932"},        {936, "CP936"},        {950, "CP950"},        {1250, "CP1250"},
    {1251, "CP1251"},      {1252, "CP1252"},      {1253, "CP1253"},      {1254, "CP1254"},
    {1255, "CP1255"},      {1256, "CP1256"},      {1257, "CP1257"},      {28591, "ISO-8859-1"},
    {28592, "ISO-8859-2"}, {28593, "ISO-8859-3"}, {28594, "ISO-8859-4"}, {28595, "ISO-8859-5"},
    {28596, "ISO-8859-6"}, {28597, "ISO-8859-7"}, {28598, "ISO-8859-8"}, {65000, "UTF-7"},
    {65001, "UTF-8"},
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// CodePageCase; failures then show the name rather than raw bytes.
void PrintTo(const CodePageCase& page, std::ostream* os) { *os << page.IconvName; }

// The code page for reading sits in the high 16 bits: 65001 gives 0xFDE90000. FromWide takes the
// plain number instead, because the page for writing is the low half.
CharsetWord ReadWord(uint32_t codePage) { return codePage << 16; }

// Writes the low byte first on any host and adds no byte order mark: U+4E2D becomes 2D 4E.
// Surrogates are not checked, so broken UTF-16 reaches iconv as it is.
Bytes ToLe(const WideText& text)
{
    Bytes bytes;
    for (char16_t c : text) {
        bytes.push_back(char(c & 0xFF));
        bytes.push_back(char(c >> 8));
    }
    return bytes;
}

// Inverse of ToLe. A trailing odd byte is dropped, and the uint8_t casts keep a byte above 0x7F
// from spreading its sign bit into the upper half.
WideText FromLe(const Bytes& bytes)
{
    WideText text;
    for (size_t i = 0; i + 1 < bytes.size(); i += 2)
        text.push_back(char16_t(uint8_t(bytes[i]) | uint8_t(bytes[i + 1]) << 8));
    return text;
}

// Output may hold a partial conversion when Accepted is false, so the verdict tests compare it
// only for accepted input.
struct IconvResult {
    bool Accepted;
    Bytes Output;
};

// Runs the iconv command over each input, all in one shell. Without skipInvalid, Accepted
// tells whether iconv took all of the input; with it, what iconv could not convert is left
// out of Output.
std::vector<IconvResult> RunIconvEach(const char* from, const char* to,
                                      const std::vector<Bytes>& inputs, bool skipInvalid)
{
    // Together with the process id, the counter keeps the files of successive calls and of
    // parallel test processes apart.
    static int serial = 0;
    std::string base = testing::TempDir() + "charset_" + std::to_string(getpid()) + "_" +
                       std::to_string(serial++) + "_";
    std::string command = "for i in";
    for (size_t i = 0; i < inputs.size(); ++i) {
        // The temporary stream is closed at the end of this statement, so the input is on disk
        // before the shell starts.
        std::ofstream(base + std::to_string(i) + ".in", std::ios::binary)
            .write(inputs[i].data(), std::streamsize(inputs[i].size()));
        command += " " + std::to_string(i);
    }
    // Each round stores its own exit status in a .rc file, because the status of the whole loop
    // could not tell which input was refused.
    command += std::string("; do iconv ") + (skipInvalid ? "-c " : "") + "-f " + from +
               " -t " + to + " <" + base + "$i.in >" + base + "$i.out 2>/dev/null; echo $? >" +
               base + "$i.rc; done";
    // The last command of each round is echo, so a refusal by iconv does not fail this check; it
    // tells whether the shell could run the loop.
    EXPECT_EQ(std::system(command.c_str()), 0);
    std::vector<IconvResult> results;
    for (size_t i = 0; i < inputs.size(); ++i) {
        std::string name = base + std::to_string(i);
        // Stays -1 if the .rc file cannot be opened, which then counts as a refusal.
        int status = -1;
        std::ifstream(name + ".rc") >> status;
        std::ifstream file(name + ".out", std::ios::binary);
        // Stream buffer iterators skip no whitespace, so zero bytes and line ends arrive
        // unchanged.
        results.push_back({status == 0, Bytes(std::istreambuf_iterator<char>(file),
                                              std::istreambuf_iterator<char>())});
        for (const char* suffix : {".in", ".out", ".rc"})
            std::remove((name + suffix).c_str());
    }
    return results;
}

// Single-input form of RunIconvEach; index 0 exists because one result is returned for each input.
bool RunIconv(const char* from, const char* to, const Bytes& input, bool skipInvalid,
              Bytes* output)
{
    IconvResult result = RunIconvEach(from, to, {input}, skipInvalid)[0];
    *output = result.Output;
    return result.Accepted;
}

// The fallback of a failed conversion to UTF-16: each byte as the character of its value.
WideText ByteCopy(const Bytes& bytes, size_t capacity)
{
    // One place is kept for the terminator: "A\xE9" with capacity 2 gives "A", and capacity 0 or 1
    // gives empty text. Without the uint8_t cast a signed char 0xE9 would become U+FFE9.
    WideText text;
    for (size_t i = 0; i < bytes.size() && i + 1 < capacity; ++i)
        text.push_back(char16_t(uint8_t(bytes[i])));
    return text;
}

// The fallback of a failed conversion to bytes: "*" for every character above 255.
Bytes StarCopy(const WideText& text, size_t capacity)
{
    // Works on UTF-16 units, not characters, so a surrogate pair gives two stars. Units below 256
    // keep their value whatever the code page.
    Bytes bytes;
    for (size_t i = 0; i < text.size() && i + 1 < capacity; ++i)
        bytes.push_back(text[i] < 256 ? char(text[i]) : '*');
    return bytes;
}

// Count is the returned value, Text what stands before the first zero; they are kept apart because
// a failed conversion returns 0 and still leaves text.
struct WideResult {
    int Count;
    WideText Text;
};

WideResult ToWide(CharsetWord charset, const Bytes& src, size_t capacity)
{
    // The extra unit at index capacity is a guard. The filler is not zero, so a missing terminator
    // cannot go unnoticed.
    WideText buffer(capacity + 1, u'\x7777');
    // The source is passed as a zero-terminated string, so an embedded zero would cut it short;
    // the generated inputs are kept free of zeros for this reason.
    int count = CharsetToWide(charset, buffer.data(), capacity, src.c_str());
    EXPECT_EQ(buffer[capacity], u'\x7777') << "wrote past the capacity";
    // Without a zero, find returns npos, the largest size_t: the check below fails and std::min
    // still bounds the returned text.
    size_t end = buffer.find(u'\0');
    EXPECT_LT(end, capacity) << "not terminated";
    return {count, buffer.substr(0, std::min(end, capacity))};
}

// Byte counterpart of WideResult; Count is in bytes and, on success, includes the terminator.
struct BytesResult {
    int Count;
    Bytes Text;
};

// Same guard and terminator checks as ToWide, in the other direction. The capacity counts bytes
// here.
BytesResult FromWide(CharsetWord charset, const WideText& src, size_t capacity)
{
    Bytes buffer(capacity + 1, '\x77');
    int count = CharsetFromWide(charset, buffer.data(), capacity, src.c_str());
    EXPECT_EQ(buffer[capacity], '\x77') << "wrote past the capacity";
    size_t end = buffer.find('\0');
    EXPECT_LT(end, capacity) << "not terminated";
    return {count, buffer.substr(0, std::min(end, capacity))};
}

// Random text from the scripts the code pages cover, astral planes included.
WideText RandomText(std::mt19937& rng, size_t length)
{
    static const uint32_t kRanges[][2] = {
        {0x20, 0x7E},       {0x09, 0x0D},       {0xA0, 0x17F},      {0x180, 0x24F},
        {0x370, 0x3FF},     {0x400, 0x45F},     {0x5B0, 0x5F4},     {0x600, 0x6FF},
        {0x2010, 0x203A},   {0x20AC, 0x20AC},   {0x2100, 0x2122},   {0x3000, 0x30FF},
        {0x4E00, 0x9FA5},   {0xAC00, 0xD7A3},   {0xFF01, 0xFF9F},   {0x10000, 0x10FFFF},
    };
    // A range is picked first, then a character in it, so the single U+20AC comes up as often as
    // the whole block from U+4E00 to U+9FA5.
    std::uniform_int_distribution<size_t> pick(0, std::size(kRanges) - 1);
    WideText text;
    // A surrogate pair adds two units and is not split, so the result may be one unit longer than
    // length.
    while (text.size() < length) {
        const auto& range = kRanges[pick(rng)];
        uint32_t c = std::uniform_int_distribution<uint32_t>(range[0], range[1])(rng);
        if (c >= 0x10000) {
            // Splits the value into a surrogate pair: U+1F600 leaves 0xF600, whose upper bits 0x3D
            // give D83D and whose low ten bits 0x200 give DE00.
            c -= 0x10000;
            text.push_back(char16_t(0xD800 + (c >> 10)));
            text.push_back(char16_t(0xDC00 + (c & 0x3FF)));
        } else {
            text.push_back(char16_t(c));
        }
    }
    return text;
}

Bytes RandomBytes(std::mt19937& rng, size_t length)
{
    Bytes bytes;
    // Starts at 1 because the bytes are later passed as a C string. The distribution is over int
    // since the standard does not define it for char types.
    std::uniform_int_distribution<int> byte(1, 255);
    for (size_t i = 0; i < length; ++i)
        bytes.push_back(char(byte(rng)));
    return bytes;
}

class CharsetIconv : public testing::TestWithParam<CodePageCase> {
protected:
    // A skip in SetUp also keeps the test body from running, so the tests need not ask again.
    void SetUp() override
    {
        if (!host::IsValidCodePage(GetParam().CodePage))
            GTEST_SKIP() << "code page " << GetParam().CodePage << " is not installed here";
    }
};

// Valid text made by iconv itself from random characters and random bytes converts both
// ways exactly as iconv converts it; one unit or byte less room gives the fallback copy.
TEST_P(CharsetIconv, ValidTextMatchesIconvBothWays)
{
    const CodePageCase& page = GetParam();
    // A fixed seed makes a failure repeatable; the other two tests add 1 and 2 to get different
    // input.
    std::mt19937 rng(page.CodePage);
    WideText sample = RandomText(rng, 3000);
    Bytes decoded;
    // Bytes decoded from the code page itself add characters it is able to hold, which the random
    // ranges may rarely hit.
    RunIconv(page.IconvName, "UTF-16LE", RandomBytes(rng, 1000), true, &decoded);
    sample += FromLe(decoded);
    // Decoding may yield U+0000, which would end the source string early.
    std::erase(sample, u'\0');

    Bytes bytes, expected, encoded;
    // Three runs settle the reference: the first drops what the code page lacks, the second gives
    // the expected text, the third encodes that text again. The last is needed because an encoding
    // may have several byte forms for one text, so the bytes may differ from the first run's.
    RunIconv("UTF-16LE", page.IconvName, ToLe(sample), true, &bytes);
    // Guards against a sample that iconv dropped almost entirely, which would make the comparisons
    // below prove little.
    ASSERT_GT(bytes.size(), 200u);
    ASSERT_TRUE(RunIconv(page.IconvName, "UTF-16LE", bytes, false, &expected));
    WideText text = FromLe(expected);
    ASSERT_TRUE(RunIconv("UTF-16LE", page.IconvName, expected, false, &encoded));

    // The exact fit: all units plus the terminator, and the count includes that terminator.
    WideResult wide = ToWide(ReadWord(page.CodePage), bytes, text.size() + 1);
    EXPECT_EQ(wide.Count, int(text.size() + 1));
    // Compares with EXPECT_TRUE so that a failure prints one index, not thousands of units. The
    // four-iterator mismatch stays in bounds when the lengths differ.
    EXPECT_TRUE(wide.Text == text) << "first difference at unit "
                                   << std::mismatch(text.begin(), text.end(), wide.Text.begin(),
                                                    wide.Text.end()).first - text.begin();
    // With one unit less the result is not a shortened conversion but the byte copy of the source,
    // cut to text.size() - 1 characters.
    WideResult shorter = ToWide(ReadWord(page.CodePage), bytes, text.size());
    EXPECT_EQ(shorter.Count, 0);
    EXPECT_TRUE(shorter.Text == ByteCopy(bytes, text.size()));

    BytesResult narrow = FromWide(page.CodePage, text, encoded.size() + 1);
    EXPECT_EQ(narrow.Count, int(encoded.size() + 1));
    EXPECT_TRUE(narrow.Text == encoded) << "first difference at byte "
                                        << std::mismatch(encoded.begin(), encoded.end(),
                                                         narrow.Text.begin(),
                                                         narrow.Text.end()).first - encoded.begin();
    BytesResult tight = FromWide(page.CodePage, text, encoded.size());
    EXPECT_EQ(tight.Count, 0);
    EXPECT_TRUE(tight.Text == StarCopy(text, encoded.size()));
}

// Whatever iconv refuses falls back to the byte copy and 0; what it accepts matches.
TEST_P(CharsetIconv, BytesFollowIconvsVerdict)
{
    const CodePageCase& page = GetParam();
    std::mt19937 rng(page.CodePage + 1);
    // Malformed in some encodings and valid in others: C3 28 is a UTF-8 lead byte without its
    // continuation, E4 B8 a three-byte sequence cut after two. The verdict for each page comes
    // from iconv, not from this list.
    std::vector<Bytes> inputs = {"\x81", "a\xFF\xFE", "A\xC3\x28", "\xE4\xB8", "+\xE9-",
                                 "x\x80\x80\x80y"};
    for (size_t length : {5, 17})
        inputs.push_back(RandomBytes(rng, length));
    std::vector<IconvResult> verdicts = RunIconvEach(page.IconvName, "UTF-16LE", inputs, false);
    for (size_t i = 0; i < inputs.size(); ++i) {
        const Bytes& input = inputs[i];
        SCOPED_TRACE("input " + std::to_string(i));
        // The inputs have at most 17 bytes, so 64 units leave room and a refusal can only come
        // from the bytes.
        WideResult wide = ToWide(ReadWord(page.CodePage), input, 64);
        if (verdicts[i].Accepted) {
            // Output is UTF-16 in bytes: 10 bytes are 5 units, and the terminator makes the count
            // 6.
            EXPECT_EQ(wide.Count, int(verdicts[i].Output.size() / 2 + 1));
            EXPECT_TRUE(wide.Text == FromLe(verdicts[i].Output));
        } else {
            EXPECT_EQ(wide.Count, 0);
            EXPECT_TRUE(wide.Text == ByteCopy(input, 64));
        }
    }
}

// Text the code page cannot represent (or broken UTF-16) gives "*" copies and 0.
TEST_P(CharsetIconv, TextFollowsIconvsVerdict)
{
    const CodePageCase& page = GetParam();
    std::mt19937 rng(page.CodePage + 2);
    std::vector<WideText> inputs = {u"a\u4E2Db", u"\u00E9\u20AC\u0416", u"x\xD800y", u"\xDC00",
                                u"\U0001F600"};
    for (size_t length : {4, 12})
        inputs.push_back(RandomText(rng, length));
    std::vector<Bytes> encoded;
    for (const WideText& input : inputs)
        encoded.push_back(ToLe(input));
    std::vector<IconvResult> verdicts = RunIconvEach("UTF-16LE", page.IconvName, encoded, false);
    int refused = 0;
    for (size_t i = 0; i < inputs.size(); ++i) {
        const WideText& input = inputs[i];
        SCOPED_TRACE("input " + std::to_string(i));
        // At most 13 units, or 39 bytes in UTF-8, so a refusal here is not for lack of room.
        BytesResult narrow = FromWide(page.CodePage, input, 64);
        if (verdicts[i].Accepted) {
            EXPECT_EQ(narrow.Count, int(verdicts[i].Output.size() + 1));
            EXPECT_TRUE(narrow.Text == verdicts[i].Output);
        } else {
            ++refused;
            EXPECT_EQ(narrow.Count, 0);
            EXPECT_TRUE(narrow.Text == StarCopy(input, 64));
        }
    }
    // Lone surrogates are refused by every code page.
    EXPECT_GT(refused, 0);
}

INSTANTIATE_TEST_SUITE_P(CodePages, CharsetIconv, testing::ValuesIn(kCodePages),
                         [](const testing::TestParamInfo<CodePageCase>& info) {
                             // Test names may hold only letters, digits and underscores, which
                             // rules out the dashes in names such as "ISO-8859-1".
                             return "CP" + std::to_string(info.param.CodePage);
                         });

// Hides code pages for one test, so that it sees a device without them.
struct HiddenCodePages {
    // Kept so that the destructor shows exactly the pages the constructor hid.
    std::vector<uint32_t> Pages;
    explicit HiddenCodePages(std::vector<uint32_t> pages) : Pages(std::move(pages))
    {
        for (uint32_t page : Pages)
            host::SetCodePageHidden(page, true);
    }
    // Runs on every way out of the scope, so later tests see the pages again even after an early
    // return.
    ~HiddenCodePages()
    {
        for (uint32_t page : Pages)
            host::SetCodePageHidden(page, false);
    }
};

TEST(CharsetCodePage, NamesThatNeedNoInstalledCodePage)
{
    struct Row {
        const WChar* Name;
        int CodePage;
    };
    // The "CP" prefix is matched with case, so "cp1251" gives 0. "CP70000" does not fit the 16
    // bits of half a charset word, and "UTF-8x" shows that a name must match to its end.
    const Row rows[] = {
        {nullptr, 0},          {u"", 0},
        {u"CP1251", 1251},     {u"cp1251", 0},         {u"CP932", 932},
        {u"CP", 0},            {u"CP70000", 0},        {u"windows-1250", 1250},
        {u"windows-", 0},      {u"latin1", 0},         {u"UTF-16", 0},
        {u"ISO-8859-15", 0},   {u"UTF-8x", 0},
    };
    for (const Row& row : rows)
        EXPECT_EQ(CharsetCodePage(row.Name), row.CodePage)
            << (row.Name ? std::string(row.Name, row.Name + StrLen(row.Name)) : "(null)");
}

TEST(CharsetCodePage, TableNamesIgnoreAsciiCase)
{
    struct Row {
        const WChar* Name;
        int CodePage;
    };
    const Row rows[] = {
        {u"utf-8", 65001},      {u"UTF-8", 65001},      {u"uTf-8", 65001},
        {u"utf-7", 65000},      {u"shift_jis", 932},    {u"Gb2312", 936},
        {u"big5", 950},         {u"iso-8859-2", 28592}, {u"ISO-8859-8", 28598},
    };
    for (const Row& row : rows) {
        if (!host::IsValidCodePage(uint32_t(row.CodePage))) {
            // Prints and goes on, since GTEST_SKIP would leave the whole test and lose the
            // remaining rows.
            std::printf("code page %d is not installed here; row skipped\n", row.CodePage);
            continue;
        }
        EXPECT_EQ(CharsetCodePage(row.Name), row.CodePage)
            << std::string(row.Name, row.Name + StrLen(row.Name));
    }
}

TEST(CharsetCodePage, MissingCodePageTakesTheFallbackElseZero)
{
    // Code page 1250 is the fallback expected below, so without it the first block could not hold.
    if (!host::IsValidCodePage(1250))
        GTEST_SKIP() << "code page 1250 is not installed here";
    {
        // The inner scope ends the hiding before the next block sets up its own.
        HiddenCodePages hidden({28592});
        EXPECT_EQ(CharsetCodePage(u"ISO-8859-2"), 1250);
    }
    {
        HiddenCodePages hidden({28592, 1250});
        EXPECT_EQ(CharsetCodePage(u"ISO-8859-2"), 0);
    }
    {
        // Names without a fallback.
        HiddenCodePages hidden({950});
        EXPECT_EQ(CharsetCodePage(u"BIG5"), 0);
    }
    // "CP" names do not ask whether the code page is installed.
    HiddenCodePages hidden({1250});
    EXPECT_EQ(CharsetCodePage(u"CP1250"), 1250);
}

TEST(CharsetParse, PutsReadingHighAndWritingLow)
{
    EXPECT_EQ(CharsetParse(u"UTF-8", nullptr), 65001u << 16);
    EXPECT_EQ(CharsetParse(nullptr, u"CP1252"), 1252u);
    // Reading goes high and writing low: 932 is 0x3A4 and 1251 is 0x4E3, so the word is
    // 0x03A404E3. A null name leaves its half 0.
    EXPECT_EQ(CharsetParse(u"CP932", u"windows-1251"), 932u << 16 | 1251u);
    EXPECT_EQ(CharsetParse(nullptr, nullptr), 0u);
    // 65535 is the largest number a half can hold; neither half may spill into the other.
    EXPECT_EQ(CharsetParse(u"CP65535", u"CP65535"), 0xFFFFFFFFu);
}

TEST(CharsetToWide, RefusedBytesBecomeCharactersOfTheirValue)
{
    struct Row {
        CharsetWord Charset;
        const char* Bytes;
        size_t Capacity;
        const char16_t* Text;
        int Count;
    };
    // Capacity counts UTF-16 units: U+1F600 comes from four bytes but needs two units and the
    // terminator, so 3 is an exact fit. Rows with Count 0 still compare the text, cut to capacity
    // - 1.
    const Row rows[] = {
        {ReadWord(1234), "A\xE9", 10, u"A\u00E9", 0},  // unknown code page
        {ReadWord(1234), "A\xE9", 2, u"A", 0},
        {ReadWord(1234), "A\xE9", 1, u"", 0},
        {ReadWord(65001), "A\xE9", 10, u"A\u00E9", 0},  // invalid UTF-8
        {ReadWord(65001), "A\xC3\xA9", 3, u"A\u00E9", 3},
        {ReadWord(65001), "A\xC3\xA9", 2, u"A", 0},  // no room for the terminator
        {ReadWord(65001), "", 1, u"", 1},
        {ReadWord(65001), "\xF0\x9F\x98\x80", 3, u"\U0001F600", 3},
        {ReadWord(65001), "\xF0\x9F\x98", 10, u"\u00F0\u009F\u0098", 0},  // cut short
        {ReadWord(65001), "\xED\xA0\x80", 10, u"\u00ED\u00A0\u0080", 0},  // a surrogate
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Bytes);
        WideResult result = ToWide(row.Charset, row.Bytes, row.Capacity);
        EXPECT_EQ(result.Count, row.Count);
        EXPECT_TRUE(result.Text == row.Text);
    }
}

TEST(CharsetToWide, NothingIsWrittenWithoutRoomOrSource)
{
    // Called directly, as ToWide would demand a terminator, and with capacity 0 not even that may
    // be written.
    char16_t sentinel = u'\x7777';
    EXPECT_EQ(CharsetToWide(ReadWord(65001), &sentinel, 0, "abc"), 0);
    EXPECT_EQ(sentinel, u'\x7777');
    EXPECT_EQ(CharsetToWide(ReadWord(65001), nullptr, 10, "abc"), 0);
    // With room but no source, the buffer must become an empty string.
    char16_t text[4] = {u'x', u'x', u'x', u'x'};
    EXPECT_EQ(CharsetToWide(ReadWord(65001), text, 4, nullptr), 0);
    EXPECT_EQ(text[0], u'\0');
}

TEST(CharsetFromWide, RefusedCharactersBecomeBytesOrStars)
{
    struct Row {
        CharsetWord Charset;
        const char16_t* Text;
        size_t Capacity;
        const char* Bytes;
        int Count;
    };
    // In the UTF-7 row, the bits of 4E2D fall into the groups 19, 34 and 52, written "Ti0"; with
    // "a", "+" and "-" that is six bytes, and the terminator makes 7.
    const Row rows[] = {
        {1252, u"a\u00E9\u4E2D", 10, "a\xE9*", 0},  // U+4E2D is not in code page 1252
        {1252, u"a\u00E9", 10, "a\xE9", 3},
        {1252, u"a\u00E9", 2, "a", 0},  // no room for the terminator
        {1234, u"a\u00E9\u4E2D", 3, "a\xE9", 0},
        {65001, u"\u4E2D", 4, "\xE4\xB8\xAD", 4},
        {65001, u"a\xD800", 10, "a*", 0},  // a lone surrogate
        {65001, u"", 1, "", 1},
        // The terminator stays a zero byte after a UTF-7 shift sequence.
        {65000, u"a\u4E2D", 10, "a+Ti0-", 7},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Bytes);
        // 1234 is let through on purpose: its row expects the result for an unknown code page.
        if (!host::IsValidCodePage(row.Charset) && row.Charset != 1234) {
            std::printf("code page %u is not installed here; row skipped\n", row.Charset);
            continue;
        }
        BytesResult result = FromWide(row.Charset, row.Text, row.Capacity);
        EXPECT_EQ(result.Count, row.Count);
        EXPECT_EQ(result.Text, row.Bytes);
    }
}

TEST(CharsetConversion, CodePageZeroIsTheSystemCodePage)
{
    if (!host::IsValidCodePage(1252) || !host::IsValidCodePage(1251))
        GTEST_SKIP() << "code pages 1252 and 1251 are not installed here";
    // Relies on 1252 being the system code page when the test starts; byte C0 then reads as
    // U+00C0, and as U+0410 after the switch to 1251.
    EXPECT_EQ(ToWide(0, "\xC0", 4).Text, u"\u00C0");
    host::SetACP(1251);
    EXPECT_EQ(ToWide(0, "\xC0", 4).Text, u"\u0410");
    EXPECT_EQ(FromWide(0, u"\u0416", 4).Text, "\xC6");
    // Puts back the page the first check started from, and shows that U+0416, which 1252 lacks,
    // now becomes a star.
    host::SetACP(1252);
    EXPECT_EQ(FromWide(0, u"\u0416", 4).Text, "*");
}

TEST(CharsetCopyWide, CopiesWhateverTheWord)
{
    // Capacity 3 holds two characters and the terminator, so "abc" is cut to "ab". The source is
    // already wide, so no conversion by code page takes place.
    char16_t text[3];
    CharsetCopyWide(ReadWord(65001), text, 3, u"abc");
    EXPECT_EQ(WideText(text), u"ab");
}

}  // namespace
