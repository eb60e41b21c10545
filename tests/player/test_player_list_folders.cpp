// Entries from folder trees on disk: PlayerAddFolder with its depth limit and kinds, and
// "FindFiles" over the documents folder and injected storage cards; and from the listing of a
// stand-in web folder, whose names must not lead out of it.
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "framework/class_registry.h"
#include "host/device/flash_card.h"
#include "platform/stream.h"
#include "runtime/errors.h"
#include "tests/player/player_params_fixture.h"

namespace {

// Widens each byte to one UTF-16 unit, which is right for ASCII paths alone; a multi-byte UTF-8
// character would come out as several wrong units.
std::u16string FoldersU16(const std::string& text) {
    return std::u16string(text.begin(), text.end());
}

// The listing a stand-in stream of scheme "lsdir" gives: (name, second text) pairs, all of kind
// audio, with the folder its names are relative to.
struct FoldersListing {
    std::vector<std::pair<std::u16string, std::u16string>> Items;
    std::u16string Base;
    size_t Next = 0;
};

// The slot functions below are handed a Node and no test data, so they reach the listing through
// this pointer. They use it without a null check: it must be set before an "lsdir" url is opened
// and stay valid until the folder has been read.
FoldersListing* gFoldersListing = nullptr;
constexpr FourCC CLASS_LSDS = FCC("LSDS");

// Rewinds the listing, so each opening gives the items from the first one again, whatever url was
// asked for.
int FoldersOpenDir(Node*, const WChar*) {
    gFoldersListing->Next = 0;
    return 0;
}

int FoldersEnumDir(Node*, const WChar*, int, StreamDirItem* item) {
    FoldersListing& listing = *gFoldersListing;
    // The end is reported by the call after the last item: with seven items, the eighth call
    // answers ERR_ENDOFFILE and leaves the item untouched.
    if (listing.Next >= listing.Items.size())
        return ERR_ENDOFFILE;
    const auto& [name, extra] = listing.Items[listing.Next++];
    StrCopy(item->Name, STREAM_NAME_CHARS, name.c_str());
    StrCopy(item->Extra, STREAM_NAME_CHARS, extra.c_str());
    item->Kind = 'A';
    item->Size = 0;
    item->Time = -1;
    return 0;
}

// Answers the folder base itself and passes every other id to the parent class, so the rest of the
// stream's values behave as usual. The size comes in bytes while StrCopy counts characters, hence
// the division.
int FoldersGet(Node* node, int id, void* out, size_t size) {
    if (id != STREAM_FOLDERBASE)
        return NodeGetSuper(node, CLASS_LSDS)->Get(node, id, out, size);
    StrCopy(static_cast<WChar*>(out), size / sizeof(WChar), gFoldersListing->Base.c_str());
    return 0;
}

const NodeMeta FoldersStreamTable[] = {
    NM_CLASS(CLASS_LSDS),
    NM_SIZE(sizeof(Node)),
    NM_STRING(CLASS_STRING_SCHEMES, u"lsdir"),
    NM_SLOT(StreamVtable, OpenDir, FoldersOpenDir),
    NM_SLOT(StreamVtable, EnumDir, FoldersEnumDir),
    NM_SLOT(NodeVtable, Get, FoldersGet),
    NM_END(CLASS_STRM),
};

class PlayerListFoldersTest : public PlayerParamsTest {
protected:
    // Storage cards and HOME belong to the whole process, not to this fixture, so both are put
    // back here; otherwise later tests would scan this test's folders.
    void TearDown() override {
        host::StorageCardClearForTest();
        if (HomeChanged) {
            // UseHome keeps an empty text when HOME was not set, so empty means the variable is
            // removed rather than set to nothing.
            if (OldHome.empty())
                unsetenv("HOME");
            else
                setenv("HOME", OldHome.c_str(), 1);
        }
        PlayerParamsTest::TearDown();
    }

    // Creates the parent folders first, because opening an ofstream does not. The file holds one
    // letter and is no real audio, which is enough where names and extensions decide. The
    // temporary stream is closed at the end of its statement, so the file is complete on return.
    std::string Make(const std::string& relative) {
        const std::string path = Root + "/" + relative;
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        std::ofstream(path) << "x";
        return path;
    }
    // A tree of `levels` folders, each holding one file named prefix and its level.
    std::string MakeTree(const std::string& top, int levels, const std::string& prefix) {
        // The path stays relative to Root, since Make puts Root in front. For top "t", prefix "f"
        // and three levels this makes t/f0.wav, t/l1/f1.wav and t/l1/l2/f2.wav; the last "/l3" is
        // added to the text but never created.
        std::string folder = top;
        for (int level = 0; level < levels; ++level) {
            Make(folder + "/" + prefix + std::to_string(level) + ".wav");
            folder += "/l" + std::to_string(level + 1);
        }
        return Root + "/" + top;
    }
    void UseHome(const std::string& relative) {
        const char* old = getenv("HOME");
        // Copied before setenv runs, because the text getenv points to may change or go away with
        // the variable.
        OldHome = old ? old : "";
        HomeChanged = true;
        const std::string home = Root + "/" + relative;
        std::filesystem::create_directories(home);
        setenv("HOME", home.c_str(), 1);
    }
    // The file names of the entries, sorted.
    std::vector<std::string> Names() {
        std::vector<std::string> names;
        for (int i = 0; i < P->EntryCount; ++i) {
            const std::u16string path = PlayerEntry(P, i)->Path;
            const size_t cut = path.find_last_of(u"/\\");
            const std::u16string name = cut == std::u16string::npos ? path : path.substr(cut + 1);
            names.emplace_back(name.begin(), name.end());
        }
        std::sort(names.begin(), names.end());
        return names;
    }
    static std::vector<std::string> Numbered(const std::string& prefix, int count) {
        std::vector<std::string> names;
        for (int i = 0; i < count; ++i)
            names.push_back(prefix + std::to_string(i) + ".wav");
        // Sorted as text to match Names(): from eleven files on, "f10.wav" comes before "f2.wav",
        // so counting order would no longer do.
        std::sort(names.begin(), names.end());
        return names;
    }

    std::string OldHome;
    bool HomeChanged = false;
};

TEST_F(PlayerListFoldersTest, AddFolderReachesTenLevelsOfATwelveLevelTree) {
    Start();
    const std::string tree = MakeTree("tree", 12, "f");
    ASSERT_EQ(SetText(PLAY_ENTRY_PATH + 0, u"/music/kept.wav"), 0);
    // The result is the index after the last entry added: starting at 1, the ten files f0 to f9
    // fill entries 1 to 10 and give 11. The files f10 and f11 lie below the depth limit.
    EXPECT_EQ(PlayerAddFolder(P, 1, FoldersU16(tree).c_str(), nullptr, 0, 0), 11);
    std::vector<std::string> expected = Numbered("f", 10);
    expected.push_back("kept.wav");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Names(), expected);
    EXPECT_EQ(GetText(PLAY_ENTRY_PATH + 0), u"/music/kept.wav");
    // Already at the limit: nothing more.
    EXPECT_EQ(PlayerAddFolder(P, 11, FoldersU16(tree).c_str(), nullptr, 0, 10), 11);
}

TEST_F(PlayerListFoldersTest, AFolderThatLinksBackIntoItselfEndsAtTheDepthLimit) {
    Start();
    Make("loop/a.wav");
    const std::string loop = Root + "/loop";
    ASSERT_EQ(symlink(loop.c_str(), (loop + "/again").c_str()), 0);
    // Every pass through "again" counts as one more level, so the single file is found once at
    // each of ten depths, under ten different paths.
    EXPECT_EQ(PlayerAddFolder(P, 0, FoldersU16(loop).c_str(), nullptr, 0, 0), 10);
    EXPECT_EQ(Names(), std::vector<std::string>(10, "a.wav"));
}

TEST_F(PlayerListFoldersTest, OnlyTheListedKindsAreAddedWhenAsked) {
    // Without a list even c.txt is taken. Each listed item is an extension, a colon and a kind
    // letter, with semicolons between items. d.wav is expected in all cases, so subfolders are
    // entered whatever the filter says.
    const struct {
        const char16_t* Extensions;
        int OnlyListed;
        std::vector<std::string> Names;
    } cases[] = {
        {nullptr, 0, {"a.wav", "b.aiff", "c.txt", "d.wav"}},
        {u"wav:A", 1, {"a.wav", "d.wav"}},
        {u"wav:A;aiff:A", 1, {"a.wav", "b.aiff", "d.wav"}},
    };
    for (const char* file : {"kinds/a.wav", "kinds/b.aiff", "kinds/c.txt", "kinds/sub/d.wav"})
        Make(file);
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "only listed " << c.OnlyListed);
        Start();
        ASSERT_EQ(SetInt(PLAY_LISTCOUNT, 0), 0);
        const int next = PlayerAddFolder(P, 0, FoldersU16(Root + "/kinds").c_str(), c.Extensions,
                                         c.OnlyListed, 0);
        EXPECT_EQ(next, int(c.Names.size()));
        EXPECT_EQ(Names(), c.Names);
        Stop();
    }
}

TEST_F(PlayerListFoldersTest, NamesThatLeadOutOfTheFolderAreSkipped) {
    FoldersListing listing;
    listing.Base = u"lsdir://host/music";
    // Two of the seven names are kept. A rooted path, a full url and any ".." part are dropped,
    // and so is "sub/./here.wav", although its "." part would stay inside the folder.
    listing.Items = {
        {u"ok.wav", u"Song"},          {u"/etc/passwd.wav", u""},   {u"../up.wav", u""},
        {u"sub/./here.wav", u""},      {u"sub/../../out.wav", u""}, {u"http://other/x.wav", u""},
        {u"deep/inner.wav", u""},
    };
    gFoldersListing = &listing;
    Start();
    ClassRegisterTable(ContextNode(Ctx), FoldersStreamTable);
    // The url names index.html, yet the entries below are the listing's base, a slash and the
    // item's name: the base comes from FoldersGet, not from the url that was opened.
    EXPECT_EQ(PlayerAddFolder(P, 0, u"lsdir://host/music/index.html", nullptr, 0, 0), 2);
    gFoldersListing = nullptr;
    EXPECT_EQ(GetText(PLAY_ENTRY_PATH + 0), u"lsdir://host/music/ok.wav");
    EXPECT_EQ(GetText(PLAY_ENTRY_TITLE + 0), u"Song") << "the item's second text is its title";
    EXPECT_EQ(GetText(PLAY_ENTRY_PATH + 1), u"lsdir://host/music/deep/inner.wav");
}

TEST_F(PlayerListFoldersTest, AddEntryRefusesAnIndexPastTheLastEntryId) {
    Start();
    ASSERT_EQ(SetText(PLAY_ENTRY_PATH + 0, u"/music/a.wav"), 0);
    // An index of PLAY_ENTRY_SPAN comes back unchanged, as if nothing was left to add, while an
    // empty or null path answers -1. None of the three calls may change the count.
    EXPECT_EQ(PlayerAddEntry(P, PLAY_ENTRY_SPAN, u"/music/b.wav", nullptr, 0), PLAY_ENTRY_SPAN);
    EXPECT_EQ(PlayerAddEntry(P, 1, u"", nullptr, 0), -1);
    EXPECT_EQ(PlayerAddEntry(P, 1, nullptr, nullptr, 0), -1);
    EXPECT_EQ(GetInt(PLAY_LISTCOUNT), 1);
    EXPECT_EQ(GetText(PLAY_ENTRY_TITLE + 0), u"") << "the id past the paths is entry 0's title";
}

TEST_F(PlayerListFoldersTest, FindFilesScansEveryStorageLocationFiveLevelsDeep) {
    UseHome("home");
    Make("home/h.wav");
    Make("home/notes.txt");
    // Seven levels hold c0 to c6, of which the five-level limit lets c0 to c4 through. The text
    // file in the home folder and the picture on the card must not turn up either.
    const std::string card = MakeTree("card", 7, "c");
    Make("card/l1/cover.jpg");
    host::StorageCardInjectForTest(card);
    // A card taken out while the list is filled: its folder is gone.
    host::StorageCardInjectForTest(Root + "/gone");
    Start();
    ASSERT_EQ(SetText(PLAY_ENTRY_PATH + 0, u"/music/old.wav"), 0);
    ListenToHost();

    // Takes no value. It replaces the list, so old.wav must be gone afterwards, and the missing
    // card folder must not turn the result into an error.
    EXPECT_EQ(NodeSet(Play, PLAY_FINDFILES, nullptr, 0), 0);
    std::vector<std::string> expected = Numbered("c", 5);
    expected.push_back("h.wav");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Names(), expected);
    EXPECT_EQ(GetInt(PLAY_LISTIDX), 0);
    EXPECT_EQ(GetInt(PLAY_LISTCURR), 0);
    EXPECT_EQ(HostCallsOf(PLAY_DURATIONSET), 2) << "the list was emptied, then the first selected";
}

}  // namespace
