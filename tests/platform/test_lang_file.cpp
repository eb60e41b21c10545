/*
 * Checks how language files become entries of a text table, keyed by a four-character class and a
 * number. Tests feed file text through a memory stream, a file or a zip archive and look the
 * entries up afterwards. The outcome depends on the context's current language and on what earlier
 * loads left in the table, so loads within a test build on each other until the table is cleared.
 */
#include <string>

#include "framework/context.h"
#include "platform/lang_file.h"
#include "runtime/errors.h"
#include "tests/platform/text_test_support.h"

namespace {

struct LangFileTest : StreamTest {
    void SetUp() override {
        StreamTest::SetUp();
        TextTableClear(&texts);
        node.Ctx->Platform.Lang = FCC("EN__");
    }
    // Lookups happen after the stream is released, so the table must not depend on the stream's
    // bytes.
    void Load(const std::string& bytes) {
        Node* stream = MemoryStream(bytes);
        ASSERT_NE(stream, nullptr);
        LangLoadFile(stream);
        StreamRelease(stream);
    }
    // A missing key reads as an empty text, so here it can't be told from an entry stored empty.
    std::u16string Text(FourCC cls, int number) {
        return TextTableFind(&texts, cls, number, nullptr);
    }
};

TEST_F(LangFileTest, KeysIgnoreCaseAndGiveClassAndNumber) {
    // The first four characters give the class and the rest the number, either as hex digits
    // ("fff7") or as a language code padded with underscores: "LANGen" has the number "EN__". A
    // bare class has number 0, and a short one such as "AB" is padded too.
    Load("[EN]\nerr_fff7=End of file!\nplat0010=Language\nPLAT=Platform\n  LANGen=English\n"
         "langCHS=Chinese S.\nAB=short\n");
    EXPECT_EQ(Text(FCC("ERR_"), ERR_ENDOFFILE), u"End of file!");
    EXPECT_EQ(Text(CLASS_PLAT, PLAT_LANG), u"Language");
    EXPECT_EQ(Text(FCC("PLAT"), 0), u"Platform");
    EXPECT_EQ(Text(FCC("LANG"), int(FCC("EN__"))), u"English");
    EXPECT_EQ(Text(FCC("LANG"), int(FCC("CHS_"))), u"Chinese S.");
    EXPECT_EQ(Text(FCC("AB__"), 0), u"short");
}

TEST_F(LangFileTest, LineBreakEscapeOnly) {
    // In the file these are a backslash and a letter. The line splits at its first "=", so the
    // text of the third key keeps the second one.
    Load("[DEFAULT]\nTEST0001=a\\nb\nTEST0002=a\\tb\nTEST0003=x=y\\\n");
    EXPECT_EQ(Text(FCC("TEST"), 1), u"a\nb");
    EXPECT_EQ(Text(FCC("TEST"), 2), u"a\\tb");
    EXPECT_EQ(Text(FCC("TEST"), 3), u"x=y\\");
}

TEST_F(LangFileTest, CurrentLanguageWinsOverEnglish) {
    node.Ctx->Platform.Lang = FCC("DE__");
    const std::string en = "[EN]\nTEST0001=One\nTEST0002=Two\nTEST0003=Three\n";
    const std::string de = "[DE]\nTEST0001=Eins\nTEST0003=\n";
    Load(en);
    Load(de);
    EXPECT_EQ(Text(FCC("TEST"), 1), u"Eins");
    EXPECT_EQ(Text(FCC("TEST"), 2), u"Two");
    // An empty text in the current language replaces English that was loaded before it.
    EXPECT_EQ(Text(FCC("TEST"), 3), u"");
    TextTableClear(&texts);
    Load(de);
    Load(en);
    EXPECT_EQ(Text(FCC("TEST"), 1), u"Eins");
    // In the other order English fills the empty German entry but leaves "Eins" alone.
    EXPECT_EQ(Text(FCC("TEST"), 3), u"Three");
    Load("[EN]\nTEST0001=\n");
    EXPECT_EQ(Text(FCC("TEST"), 1), u"Eins");
}

struct StopCase {
    const char* File;
    int Stored;   // TEST0001..n stored before the reading stopped
};

TEST_F(LangFileTest, FormatBreaksEndTheFile) {
    node.Ctx->Platform.Lang = FCC("DE__");
    // Reading ends at a key before any section, a line without "=", an unclosed section name, or a
    // section for neither English nor the current language. Comments and blank lines don't end it,
    // and section names ignore case.
    const StopCase cases[] = {
        {"TEST0001=before any section\n[EN]\nTEST0002=x\n", 0},
        {"[DE]\nTEST0001=x\nno equals sign\nTEST0002=x\n", 1},
        {"[DE]\nTEST0001=x\n[EN\nTEST0002=x\n", 1},
        {"[DE]\nTEST0001=x\n[FR]\nTEST0002=x\n", 1},
        {"; comment\n\n   \n;CHARSET=CP1252\n[de]\nTEST0001=x\n[EN]\nTEST0002=x\n", 2},
    };
    for (const StopCase& c : cases) {
        TextTableClear(&texts);
        Load(c.File);
        for (int n = 1; n <= 2; ++n)
            EXPECT_EQ(Text(FCC("TEST"), n).empty(), n > c.Stored) << c.File << " key " << n;
    }
}

TEST_F(LangFileTest, CharsetLineSwitchesTheRestOfTheFile) {
    // One byte gives the accented letter before the switch and two bytes give it after. The
    // unknown charset name changes nothing, so the last three bytes are still read as UTF-8.
    Load("[EN]\nTEST0001=caf\xE9\n;charset=UTF-8\nTEST0002=caf\xC3\xA9\n;CHARSET=nonsense\n"
         "TEST0003=\xE2\x82\xAC\n");
    EXPECT_EQ(Text(FCC("TEST"), 1), u"caf\u00e9");
    EXPECT_EQ(Text(FCC("TEST"), 2), u"caf\u00e9");
    EXPECT_EQ(Text(FCC("TEST"), 3), u"\u20ac");
}

TEST_F(LangFileTest, ZipLoadsEnglishStandardAndCurrentLanguage) {
    node.Ctx->Platform.Lang = FCC("DE__");
    ASSERT_EQ(Shell("mkdir -p " + Path("lang")), 0);
    WriteFile("lang/lang_std.txt", "[DEFAULT]\nLANGDE=Deutsch\n");
    WriteFile("lang/lang_en.txt", "[EN]\nTEST0001=One\nTEST0002=Two\n");
    WriteFile("lang/lang_de.txt", "[DE]\nTEST0001=Eins\n");
    WriteFile("lang/lang_fr.txt", "[FR]\nTEST0002=Deux\n");
    // The section matches the current language, so only the member's name can keep TEST0003 out of
    // the table.
    WriteFile("lang/xx_fr.txt", "[DE]\nTEST0003=from a French member\n");
    // The German file is packed last, so the loader has to get past the members it skips to reach
    // it.
    ASSERT_EQ(Shell("cd " + Path("lang") + " && zip -q -D ../lang.zip lang_std.txt lang_en.txt "
                    "lang_fr.txt xx_fr.txt lang_de.txt"),
              0);
    Node* stream = StreamOpenUrl(WPath("lang.zip").c_str(), STREAM_READ);
    ASSERT_NE(stream, nullptr);
    LangLoadZip(stream);
    StreamRelease(stream);
    EXPECT_EQ(Text(FCC("LANG"), int(FCC("DE__"))), u"Deutsch");
    EXPECT_EQ(Text(FCC("TEST"), 1), u"Eins");
    EXPECT_EQ(Text(FCC("TEST"), 2), u"Two");
    EXPECT_EQ(Text(FCC("TEST"), 3), u"");
}

TEST_F(LangFileTest, LoadPathIsSilentForMissingFiles) {
    WriteFile("extra.txt", "[EN]\nTEST0001=from a file\n");
    EXPECT_EQ(LangLoadPath(WPath("extra.txt").c_str()), 1);
    EXPECT_EQ(Text(FCC("TEST"), 1), u"from a file");
    EXPECT_EQ(LangLoadPath(WPath("missing.txt").c_str()), 0);
    EXPECT_TRUE(reports.empty());
}

}  // namespace
