// The tag vocabulary: comment keys, comments and chapter tags.
#include <string>

#include "engine/tags.h"
#include "framework/context_charsets.h"
#include "runtime/str.h"
#include "tests/engine/engine_test_context.h"

namespace {

// Spells a tag from its lowest byte up, so the low byte of "TALB" is 'T'. Zero becomes "0", which
// the tables below use to say that no tag was found.
std::string FourCCText(FourCC tag) {
    if (tag == 0)
        return "0";
    return std::string{char(tag), char(tag >> 8), char(tag >> 16), char(tag >> 24)};
}

// A chapter key needs exactly two decimal digits, and the tag carries the number as two hex
// digits: 12 gives CN0C and 99 gives CT63. One digit, letters for digits or text after the number
// match nothing. Other keys must match whole, so TITLES is not TITLE.
TEST(TagMapCommentKey, MapsKeysIgnoringCaseAndTheWmPrefix) {
    const struct {
        const WChar* Key;
        const char* Tag;
    } cases[] = {
        {u"WM/AlbumTitle", "TALB"}, {u"title", "TIT2"},       {u"Author", "TPE1"},
        {u"wm/genre", "TCON"},      {u"Encoded By", "TENC"},  {u"TRACKNUMBER", "TRCK"},
        {u"TOTAL_PARTS", "TTRK"},   {u"date", "TYER"},        {u"purchase_url", "TBUU"},
        {u"COVER", "APIC"},         {u"CHAPTER02NAME", "CN02"}, {u"CHAPTER02", "CT02"},
        {u"chapter12name", "CN0C"}, {u"CHAPTER99", "CT63"},   {u"CHAPTER2", "0"},
        {u"CHAPTER02X", "0"},       {u"CHAPTERAB", "0"},      {u"WM/", "0"},
        {u"TITLES", "0"},           {u"", "0"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FourCCText(TagMapCommentKey(c.Key)), c.Tag);
}

struct TagCommentTest : EngineTest {
    void SetUp() override {
        // The charset setup works on node.Ctx, so it follows the base class's SetUp.
        EngineTest::SetUp();
        ContextInitCharsets(node.Ctx);
    }
    std::pair<std::string, std::u16string> Parse(const std::string& comment, FourCC tag = 0,
                                                 size_t capacity = 64) {
        // The '#' filling shows whether the parser ends its text itself: without a terminator the
        // leftover marks would be counted by StrLen and fail the comparison.
        std::u16string out(capacity, u'#');
        const FourCC result = TagParseComment(node.Self(), out.data(), capacity, comment.data(),
                                              comment.size(), tag);
        out.resize(StrLen(out.c_str()));
        return {FourCCText(result), out};
    }
};

// Only the first '=' splits, so a value may hold more of them. The two UTF-8 bytes C3 A9 arrive as
// one UTF-16 unit, and an unknown key gives tag 0 but still delivers its value.
TEST_F(TagCommentTest, SplitsKeyAndValue) {
    EXPECT_EQ(Parse("ARTIST=Someone"), std::make_pair(std::string("TPE1"), std::u16string(u"Someone")));
    EXPECT_EQ(Parse("TITLE=a=b"), std::make_pair(std::string("TIT2"), std::u16string(u"a=b")));
    EXPECT_EQ(Parse("TITLE=Caf\xC3\xA9"), std::make_pair(std::string("TIT2"), std::u16string(u"Caf\u00E9")));
    EXPECT_EQ(Parse("MOOD=calm"), std::make_pair(std::string("0"), std::u16string(u"calm")));
}

TEST_F(TagCommentTest, AGivenTagWinsAndABareTextIsTheValue) {
    EXPECT_EQ(Parse("TITLE=x", TAG_COMMENT), std::make_pair(std::string("COMM"), std::u16string(u"x")));
    EXPECT_EQ(Parse("just text", TAG_TITLE), std::make_pair(std::string("TIT2"), std::u16string(u"just text")));
    EXPECT_EQ(Parse("just text"), std::make_pair(std::string("0"), std::u16string(u"just text")));
}

TEST_F(TagCommentTest, LongKeysAndValuesStayWithinTheirBuffers) {
    // A key past 63 bytes is cut there and so matches nothing.
    EXPECT_EQ(Parse(std::string(100, 'K') + "=v").first, "0");
    // Eight units of capacity hold seven characters and the terminator.
    EXPECT_EQ(Parse("TITLE=" + std::string(100, 'v'), 0, 8).second, std::u16string(7, u'v'));
}

// The divisor brings the time to milliseconds: 37230040000 / 10000 is 3723004, which is 3600000 +
// 120000 + 3000 + 4. A negative time is written as zero.
TEST(TagChapterTimeText, WritesHoursMinutesSecondsAndMilliseconds) {
    const struct {
        int64_t Time;
        int64_t Divisor;
        const WChar* Text;
    } cases[] = {
        {3723004, 1, u"01:02:03.004"},
        {37230040000, 10000, u"01:02:03.004"},
        {-5, 1, u"00:00:00.000"},
        {999, 1, u"00:00:00.999"},
    };
    for (const auto& c : cases) {
        WChar text[32];
        TagChapterTimeText(text, 32, c.Time, c.Divisor);
        EXPECT_EQ(std::u16string(text), std::u16string(c.Text)) << c.Time;
    }
}

}  // namespace
