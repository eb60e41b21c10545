// The command line: its tokens (blanks, quotes anywhere, an unterminated quote, long tokens),
// the program's arguments joined so that the tokens give them back, and the executor against
// a recording player: options, media items, folders, handlers and paths too long to play.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/command_line.h"
#include "tests/app/command_line_fakes.h"
#include "tests/framework/node_test_context.h"

namespace {

using namespace cmdline_test;
namespace fs = std::filesystem;

// Reads the whole text the way the executor's callers would see it, one CmdLineNextToken call per
// token until it returns zero, and checks the cursor after every step. A smaller capacity makes
// the cutting of long tokens visible with short texts.
std::vector<std::u16string> Tokens(const std::u16string& text, size_t capacity = CMDLINE_TOKEN_CHARS) {
    std::vector<std::u16string> out;
    std::vector<WChar> buffer(capacity + 1, u'#');
    const WChar* cursor = text.c_str();
    while (CmdLineNextToken(&cursor, buffer.data(), capacity)) {
        out.emplace_back(buffer.data());
        // Checked for cut tokens too: the cursor has to pass the part that did not fit, or the
        // next call would return the remainder as a token of its own.
        EXPECT_TRUE(*cursor == 0 || *cursor == u' ' || *cursor == u'\t' || *cursor == u'\r' ||
                    *cursor == u'\n')
            << "the cursor stops at the blank after the token";
    }
    EXPECT_EQ(*cursor, 0) << "the end leaves the cursor at the end";
    return out;
}

struct TokenCase {
    const char* Name;
    std::u16string Text;
    std::vector<std::u16string> Expected;
};

// 300 characters in all: the slash and 299 letters.
const std::u16string kLongPath = u"/" + std::u16string(299, u'p');

TEST(CmdLineTokens, TableOfTexts) {
    const std::u16string quotedMid = u"/music/\"My Music\"/a.mp3";
    // Quotes only switch whether blanks end a token and are not part of it. So a""b gives ab,
    // while "" standing alone still counts as a token, an empty one, unlike a text of blanks,
    // which gives none. A backslash is an ordinary character: in the last case it stays, and the
    // quote after it still opens a quoted part that holds the blank.
    const TokenCase cases[] = {
        {"empty", u"", {}},
        {"blanks only", u" \t\r\n  \n", {}},
        {"blanks between", u"\ta.mp3 \r\n b.mp3\n", {u"a.mp3", u"b.mp3"}},
        {"whole path quoted", u"\"/music/My Music/a.mp3\"", {u"/music/My Music/a.mp3"}},
        {"quotes mid-token", quotedMid, {u"/music/My Music/a.mp3"}},
        {"quotes joined", u"a\"\"b \"\"", {u"ab", u""}},
        {"unterminated quote", u"x \"/a b/c d", {u"x", u"/a b/c d"}},
        {"batch in capitals", u"--BATCH view_playing", {u"--BATCH", u"view_playing"}},
        {"300-character path whole", kLongPath + u" next", {kLongPath, u"next"}},
        {"no escape", u"a\\\"b c\"", {u"a\\b c"}},
    };
    for (const TokenCase& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(Tokens(c.Text), c.Expected);
    }
}

TEST(CmdLineTokens, ALongerTokenIsCutAndTheNextOneStillRead) {
    // The capacity includes the terminator, so 4095 of the 5000 letters are kept. The rest is
    // skipped up to the closing quote, which is why the second token is "after" and not more
    // letters.
    const std::u16string huge(5000, u'x');
    const std::vector<std::u16string> tokens = Tokens(u"\"" + huge + u"\" after");
    ASSERT_EQ(tokens.size(), 2u);
    EXPECT_EQ(tokens[0], huge.substr(0, CMDLINE_TOKEN_CHARS - 1));
    EXPECT_EQ(tokens[0].size(), 4095u);
    EXPECT_EQ(tokens[1], u"after");
    // Small buffers: always terminated, nothing written past them.
    EXPECT_EQ(Tokens(u"abc de", 1), (std::vector<std::u16string>{u"", u""}));
    // Room for two characters and the terminator: "abc" loses its last letter, "de" just fits.
    EXPECT_EQ(Tokens(u"abc de", 3), (std::vector<std::u16string>{u"ab", u"de"}));
    const WChar* cursor = u"abc";
    WChar untouched = u'#';
    // With no room even for a terminator the token is still reported as found, but the buffer must
    // not be touched.
    EXPECT_EQ(CmdLineNextToken(&cursor, &untouched, 0), 1);
    EXPECT_EQ(untouched, u'#');
}

TEST(CmdLineTokens, BatchIsFoundInAnyLetterCase) {
    EXPECT_EQ(CmdLineHasBatch(nullptr, u"a.mp3 --BaTcH x"), 1);
    EXPECT_EQ(CmdLineHasBatch(nullptr, u"\"--batch\""), 1);
    // Only a whole token counts: one is longer, one is shorter, and the quoted text is a single
    // token that merely contains the word.
    EXPECT_EQ(CmdLineHasBatch(nullptr, u"--batches --batc \"a --batch\""), 0);
    EXPECT_EQ(CmdLineHasBatch(nullptr, nullptr), 0);
}

// What users pass: blanks, tabs and line ends inside arguments, empty arguments and double
// quotes; the joined text gives every argument back as one token (a double quote, which no
// token can hold, dropped).
TEST(CmdLineTokens, ArgumentsSurviveTheJoinedText) {
    std::vector<std::string> args = {"player",      "/a b/c.mp3", "/tab\there.mp3", "/line\nend.mp3",
                                     "/cr\rx.mp3",  "",           "--batch",        "view playing",
                                     "/q\"uote\".mp3", "http://h/x y.mp3", "/plain.mp3"};
    // The pointers lead into the strings of args, so args must not grow or change while argv is in
    // use.
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    const std::u16string line = JoinArguments(int(argv.size()), argv.data());
    std::vector<std::u16string> expected;
    // Starts at 1 because the program's own name is not part of the joined text.
    for (size_t i = 1; i < args.size(); ++i) {
        // Widening char by char is right only because these arguments are plain ASCII.
        std::u16string arg(args[i].begin(), args[i].end());
        std::erase(arg, u'"');
        expected.push_back(arg);
    }
    EXPECT_EQ(Tokens(line), expected);
}

class CmdLineExecutor : public ::testing::Test {
protected:
    void SetUp() override {
        Fakes() = FakeRecord{};
        t.Register(kCommandLineFakes);
        App = NodeCreate(kFakeApp);
        ASSERT_NE(App, nullptr);
        ASSERT_NE(t.Ctx->Player, nullptr);
        // What registration and creation told the stand-ins is not the executor's.
        Fakes() = FakeRecord{};
        // The process id keeps test processes running at the same time out of each other's folder.
        Folder = fs::temp_directory_path() / ("nuvo_cmdline_" + std::to_string(getpid()));
        // The blank in the name means that tests have to quote the path, as a user would.
        fs::create_directories(Folder / "music folder");
    }
    void TearDown() override {
        // TearDown also runs when an assertion in SetUp failed, so the node may not exist.
        if (App)
            NodeDelete(App);
        std::error_code ignored;
        fs::remove_all(Folder, ignored);
    }
    int Run(const std::u16string& text) { return CmdLineExecute(App, text.c_str()); }
    std::u16string Dir() const {
        const std::string s = (Folder / "music folder").string();
        return std::u16string(s.begin(), s.end());
    }
    // The recorded paths without their indexes; a test that cares about the index looks at
    // PlayerSets.
    std::vector<std::u16string> Entries() const {
        std::vector<std::u16string> out;
        for (const auto& [index, path] : Fakes().Entries)
            out.push_back(path);
        return out;
    }

    NodeTestContext t;
    Node* App = nullptr;
    fs::path Folder;
};

TEST_F(CmdLineExecutor, TwoFilesBecomeTheListAndEntryZeroPlays) {
    // Old entries are put in first so that the test shows them being replaced, not added to.
    Fakes().Entries = {{0, u"/old/one.mp3"}, {1, u"/old/two.mp3"}};
    EXPECT_EQ(Run(u"\"/music/a b.mp3\" /music/c.ogg"), 0);
    EXPECT_EQ(Entries(), (std::vector<std::u16string>{u"/music/a b.mp3", u"/music/c.ogg"}));
    // The order matters: the count goes to 0 to empty the list, the paths fill entries 0 and 1,
    // entry 0 becomes current, and only then does playing start.
    const std::vector<FakeSet> expected = {
        {PLAY_LISTCOUNT, 0, {}},
        {PLAY_ENTRY_PATH + 0, 0, u"/music/a b.mp3"},
        {PLAY_ENTRY_PATH + 1, 0, u"/music/c.ogg"},
        {PLAY_LISTCURR, 0, {}},
        {PLAY_PLAY, 1, {}},
    };
    EXPECT_EQ(Fakes().PlayerSets, expected);
    EXPECT_EQ(Fakes().OpenMedia, 0);
}

TEST_F(CmdLineExecutor, AFirstFolderOpensTheFileDialogThere) {
    EXPECT_EQ(Run(u"\"" + Dir() + u"\""), 0);
    EXPECT_EQ(SetsOf(PLAY_CURRENTDIR), (std::vector<FakeSet>{{PLAY_CURRENTDIR, 0, Dir()}}));
    EXPECT_EQ(Fakes().OpenMedia, 1);
    EXPECT_TRUE(Entries().empty());
    EXPECT_TRUE(SetsOf(PLAY_PLAY).empty());
    EXPECT_EQ(SetsOf(PLAY_LISTCOUNT).size(), 1u) << "the list was emptied";
}

TEST_F(CmdLineExecutor, AFolderAfterAFileIsIgnored) {
    EXPECT_EQ(Run(u"/music/a.mp3 \"" + Dir() + u"\" /music/b.mp3"), 0);
    EXPECT_EQ(Entries(), (std::vector<std::u16string>{u"/music/a.mp3", u"/music/b.mp3"}));
    EXPECT_TRUE(SetsOf(PLAY_CURRENTDIR).empty());
    EXPECT_EQ(Fakes().OpenMedia, 0);
}

TEST_F(CmdLineExecutor, InstallWithAFileBroadcastsAndAddsIt) {
    EXPECT_EQ(Run(u"--install /music/a.mp3"), 1);
    EXPECT_EQ(Fakes().AssoEvents, (std::vector<int>{CMDLINE_EVENT_INSTALL}));
    EXPECT_EQ(Entries(), (std::vector<std::u16string>{u"/music/a.mp3"}));
    // Cleared so that the next check sees the second broadcast alone; the entries are kept on
    // purpose, to show that a run without media items leaves them.
    Fakes().AssoEvents.clear();
    EXPECT_EQ(Run(u"--UNINSTALL"), 1);
    EXPECT_EQ(Fakes().AssoEvents, (std::vector<int>{CMDLINE_EVENT_UNINSTALL}));
    EXPECT_EQ(Entries(), (std::vector<std::u16string>{u"/music/a.mp3"})) << "the list stays";
}

// The platform's Lang is parameter 16: the install broadcast leaves the language chosen.
TEST_F(CmdLineExecutor, TheBroadcastLeavesValuesUnderItsIdAlone) {
    const FourCC german = FCC("DE__");
    ASSERT_EQ(NodeSet(t.Self(), PLAT_LANG, &german, sizeof(german)), 0);
    // The test means something only while both ids are the same number, so it stops here if one of
    // them changes.
    ASSERT_EQ(PLAT_LANG, CMDLINE_EVENT_INSTALL);
    EXPECT_EQ(Run(u"--install"), 1);
    EXPECT_EQ(Fakes().AssoEvents, (std::vector<int>{CMDLINE_EVENT_INSTALL}));
    FourCC lang = 0;
    EXPECT_EQ(NodeGet(t.Self(), PLAT_LANG, &lang, sizeof(lang)), 0);
    EXPECT_EQ(lang, german);
}

TEST_F(CmdLineExecutor, WhatChangesNothing) {
    // None of these holds a media item: an empty token is not a path, and the token after --batch
    // is taken as the batch's name, even when no such batch exists.
    const std::u16string texts[] = {u"", u"  \t\r\n", u"--batch", u"--batch missing_batch",
                                    u"--BATCH \"\"", u"\"\""};
    for (const std::u16string& text : texts) {
        SCOPED_TRACE(std::string(text.begin(), text.end()));
        // Cleared for each text, so a failure is reported under the text that caused it.
        Fakes().PlayerSets.clear();
        EXPECT_EQ(Run(text), 0);
        EXPECT_TRUE(Fakes().PlayerSets.empty());
        EXPECT_EQ(Fakes().OpenMedia, 0);
    }
    EXPECT_EQ(CmdLineExecute(App, nullptr), 0);
    EXPECT_EQ(CmdLineExecute(nullptr, u"a.mp3"), 0);
}

TEST_F(CmdLineExecutor, AHandlerThatAnswersZeroTakesTheText) {
    Fakes().HandlerTakes = true;
    EXPECT_EQ(Run(u"--install /music/a.mp3"), 0);
    // The handler gets the text whole, before it is split, so --install is not acted on either.
    EXPECT_EQ(Fakes().Taken, (std::vector<std::u16string>{u"--install /music/a.mp3"}));
    EXPECT_EQ(Fakes().Refused, 0) << "the lower handler is not asked";
    EXPECT_TRUE(Fakes().PlayerSets.empty());
    EXPECT_TRUE(Fakes().AssoEvents.empty());
    // Refused by every handler, the text goes on to the tokens.
    Fakes().HandlerTakes = false;
    EXPECT_EQ(Run(u"/music/a.mp3"), 0);
    EXPECT_EQ(Fakes().Refused, 1);
    EXPECT_EQ(Entries(), (std::vector<std::u16string>{u"/music/a.mp3"}));
}

// The player's entries hold fewer than PLAY_PATH_CHARS characters: a longer path would open
// another file, or none, so it is not added, neither whole nor cut; a path just inside the
// limit is, whole.
TEST_F(CmdLineExecutor, APathTooLongForTheEntryIsNotAdded) {
    const std::u16string tooLong = u"/" + std::u16string(PLAY_PATH_CHARS + 99, u'l');
    EXPECT_EQ(Run(tooLong), 0);
    EXPECT_TRUE(Entries().empty());
    EXPECT_TRUE(SetsOf(PLAY_PLAY).empty());
    // One slash and PLAY_PATH_CHARS - 2 letters make PLAY_PATH_CHARS - 1 characters, the longest
    // path that leaves room for the terminator.
    const std::u16string fits = u"/" + std::u16string(PLAY_PATH_CHARS - 2, u'f');
    EXPECT_EQ(Run(tooLong + u" " + fits), 0);
    EXPECT_EQ(Entries(), (std::vector<std::u16string>{fits}));
    // The record covers both runs, so the single start belongs to the second; the path left out
    // before it does not keep the next one from playing.
    EXPECT_EQ(SetsOf(PLAY_PLAY).size(), 1u);
}

// Network URLs and shares are added without being looked at as folders; other "--" tokens
// are media items too.
TEST_F(CmdLineExecutor, UrlsSharesAndOtherDashTokensAreMediaItems) {
    // The doubled backslashes are C++ escapes: the share begins with two and has single ones after
    // that, and the tokens keep them all.
    EXPECT_EQ(Run(u"http://example.invalid/x.mp3 \\\\server\\share\\y.mp3 --other"), 0);
    EXPECT_EQ(Entries(), (std::vector<std::u16string>{u"http://example.invalid/x.mp3",
                                                      u"\\\\server\\share\\y.mp3", u"--other"}));
    EXPECT_EQ(Fakes().OpenMedia, 0);
}

}  // namespace
