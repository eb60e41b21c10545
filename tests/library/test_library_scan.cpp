// The library's scan over temporary folder trees and its playlist import: how deep a walk
// goes, a changed file read again, playlists in a source turned into stored playlists, cue
// sheets into items, what a playlist from the network may name, how many checks one step
// makes, and which items the existence check lets go.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "engine/format_manager.h"
#include "engine/meta_facts.h"
#include "framework/context.h"
#include "framework/node_notify.h"
#include "framework/node_tree.h"
#include "library/library_host.h"
#include "library/library_view.h"
#include "platform/file_stream.h"
#include "platform/platform_init.h"
#include "platform/stream.h"
#include "runtime/errors.h"
#include "runtime/tick.h"
#include "sources/net/http_stream.h"
#include "sources/net/net_streams.h"
#include "sources/net/network.h"
#include "sources/playlists/cue_reader.h"
#include "sources/playlists/line_playlists.h"
#include "sources/playlists/playlist.h"
#include "tests/framework/node_test_context.h"
#include "tests/host/config_home_fixture.h"
#include "tests/sources/net/http_test_server.h"
#include "tests/support/user_file_access.h"

namespace {

std::u16string ScanWide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

void ScanWriteFile(const std::string& path, const std::string& bytes) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// A media format of the ".mp3" files the tests scan, so a source for audio lists them.
const NodeMeta ScanMp3FormatTable[] = {
    NM_CLASS(FCC("SCMP")),
    NM_SIZE(sizeof(Node)),
    NM_STRING(CLASS_STRING_EXTENSIONS, u"mp3:A"),
    NM_END(CLASS_FMTM),
};

struct LibraryScanTest : host::ConfigHome {
    void SetUp() override {
        host::ConfigHome::SetUp();
        g_Platform.SHGetSpecialFolderPath = host::SHGetSpecialFolderPath;
        node = std::make_unique<NodeTestContext>();
        ASSERT_EQ(node->Result, 0);
        StreamRegisterTables(node->Self());
        NodeSet(node->Self(), PLAT_PROJNAME, u"NuvoPlayer", sizeof(u"NuvoPlayer"));
        node->Register(TreeClassTable);
        node->Register(DatabaseBaseClassTable);
        node->Register(LibraryClassTable);
        node->Register(PlaylistClassTable);
        node->Register(M3uClassTable);
        node->Register(CuePlaylistClassTable);
        node->Register(ScanMp3FormatTable);
        RegisterMore();
        node->Ctx->Database = 1;
        host = ContextFindNode(node->Ctx, CLASS_DBHS);
        ASSERT_NE(host, nullptr);
        view = LibraryGetView(host, 0);
        ASSERT_NE(view, nullptr);
        db = ContextFindNode(node->Ctx, CLASS_QYDB);
        tree = Root + "/tree";
        std::filesystem::create_directories(tree);
    }
    void TearDown() override {
        node.reset();
        g_Platform.SHGetSpecialFolderPath = nullptr;
        host::ConfigHome::TearDown();
    }
    // Classes a test adds before the library opens.
    virtual void RegisterMore() {}

    DbTable* Table(const char (&id)[5]) { return AsTable(DatabaseFindTable(db, FCC(id))); }
    DbColumn* Column(const char (&table)[5], const char (&id)[5]) { return DbTableFindColumn(Table(table), FCC(id)); }
    uint32_t Int(const char (&table)[5], const char (&column)[5], int row) {
        return DbColumnGetInt(Column(table, column), uint32_t(row));
    }
    std::u16string Text(const char (&table)[5], const char (&column)[5], int row) {
        WChar text[DB_TEXT_MAX];
        DbColumnGetText(Column(table, column), uint32_t(row), text, DB_TEXT_MAX);
        return text;
    }
    std::vector<uint32_t> Live(const char (&id)[5]) {
        std::vector<uint32_t> rows;
        for (uint32_t row = 1; row < Table(id)->RowCount; ++row)
            if (DbTableIsLive(Table(id), row))
                rows.push_back(row);
        return rows;
    }
    // The item of a file, without adding it; -1 when there is none.
    int Item(const std::string& path) { return LibraryViewAddItem(view, ScanWide(path).c_str(), 0, -1, 1); }
    // Steps until the walks and checks are over (the metadata reader not yet at work).
    void RunWalks() {
        int busy = 1, steps = 0;
        while (busy && steps++ < 100000) {
            LibraryScanStep(host);
            NodeGet(host, LIBRARY_BUSY, &busy, sizeof(busy));
        }
        EXPECT_EQ(busy, 0);
    }
    // Steps until the scan has nothing left; the number of steps.
    int RunScan() {
        int steps = 1;
        while (LibraryScanStep(host) && steps < 100000)
            ++steps;
        EXPECT_LT(steps, 100000);
        return steps;
    }
    // A source over the folder for every kind of file, marked for scanning.
    int Scan(const std::string& folder) {
        const int source = LibraryViewAddSource(view, ScanWide(folder).c_str(), 0, 1, 1, 1);
        EXPECT_GT(source, 0);
        EXPECT_EQ(LibraryScanSource(source, 1), 0);
        RunScan();
        return source;
    }
    int Import(const std::vector<FourCC>& classes, const std::string& file, const std::u16string& url) {
        Node* stream = StreamOpenUrl(ScanWide(file).c_str(), STREAM_READ | STREAM_SILENT);
        EXPECT_NE(stream, nullptr);
        if (!stream)
            return LIBRARY_NO_ROW;
        const int row = LibraryImportPlaylist(host, classes.data(), classes.size(), stream, url.c_str(), nullptr, 0, 0);
        StreamRelease(stream);
        return row;
    }
    std::vector<uint32_t> ListItems(int row) {
        Array items{};
        LibraryViewGetListArray(view, row, LIBRARY_COL_ITEM, &items);
        std::vector<uint32_t> out(ArrayBegin<uint32_t>(&items), ArrayEnd<uint32_t>(&items));
        ArrayFree(&items);
        return out;
    }

    std::unique_ptr<NodeTestContext> node;
    Node* host = nullptr;
    Node* view = nullptr;
    Node* db = nullptr;
    std::string tree;
};

TEST_F(LibraryScanTest, AWalkFindsFilesDownToTheTenthLevelAndDropsWhatItNoLongerFinds) {
    std::string folder = tree;
    std::vector<std::string> files;
    for (int level = 0; level < 12; ++level) {
        files.push_back(folder + "/f" + std::to_string(level) + ".mp3");
        ScanWriteFile(files.back(), "x");
        folder += "/d" + std::to_string(level);
    }
    // An item below the walk's reach that the library had: the walk does not find it.
    const int deep = LibraryViewAddItem(view, ScanWide(files[11]).c_str(), 1, -1, 0);
    ASSERT_GT(deep, 0);
    Scan(tree);
    for (int level = 0; level < 12; ++level) {
        SCOPED_TRACE(level);
        EXPECT_EQ(Item(files[size_t(level)]) > 0, level <= 9);
    }
    EXPECT_EQ(LibraryViewIsItemValid(view, deep), 0);
    EXPECT_EQ(Live("DICT").size(), 10u);
    // The source is walked once: it is no longer marked.
    EXPECT_EQ(Int("SRCS", "SCNP", int(Live("SRCS").at(0))), 0u);
}

TEST_F(LibraryScanTest, NamesOfAnyLengthOrEncodingAreHeldWholeOrSkipped) {
    // A name of 250 characters, one that is no UTF-8, and folders deep enough that the path
    // is longer than a cell holds.
    ScanWriteFile(tree + "/" + std::string(246, 'n') + ".mp3", "l");
    ScanWriteFile(tree + "/bad\xff\xfe name.mp3", "b");
    std::string deep = tree;
    for (int level = 0; level < 5; ++level)
        deep += "/" + std::string(120, char('a' + level));
    ScanWriteFile(deep + "/deep.mp3", "d");
    ScanWriteFile(tree + "/plain.mp3", "p");
    Scan(tree);
    EXPECT_GT(Item(tree + "/plain.mp3"), 0);
    EXPECT_GT(Item(tree + "/" + std::string(246, 'n') + ".mp3"), 0);
    EXPECT_EQ(Item(deep + "/deep.mp3"), LIBRARY_NO_ROW) << "a folder longer than a cell is skipped";
    EXPECT_EQ(Live("DICT").size(), 2u);
    // Every item names a file that is there: none was cut to another name.
    for (uint32_t row : Live("DICT")) {
        WChar path[4096];
        LibraryViewGetItemPath(view, int(row), path, 4096);
        EXPECT_TRUE(FileExists(path)) << std::string(path, path + StrLen(path));
    }
}

TEST_F(LibraryScanTest, AFileWhoseDateChangedIsReadAgain) {
    const std::string same = tree + "/same.mp3", changed = tree + "/changed.mp3";
    ScanWriteFile(same, "a");
    ScanWriteFile(changed, "b");
    const int source = Scan(tree);
    const int a = Item(same), b = Item(changed);
    ASSERT_GT(a, 0);
    ASSERT_GT(b, 0);
    // As if the reader had read both.
    for (int row : {a, b})
        DbColumnSetInt(Column("DICT", "SCUT"), uint32_t(row), 0);
    std::filesystem::last_write_time(changed, std::filesystem::last_write_time(changed) - std::chrono::hours(48));
    EXPECT_EQ(LibraryScanSource(source, 1), 0);
    RunWalks();
    EXPECT_EQ(Int("DICT", "SCUT", a), 0u);
    EXPECT_EQ(Int("DICT", "SCUT", b), 1u);
    EXPECT_EQ(Item(changed), b);
    // Read again, it is not read once more by the next scan.
    DbColumnSetInt(Column("DICT", "SCUT"), uint32_t(b), 0);
    EXPECT_EQ(LibraryScanSource(source, 1), 0);
    RunWalks();
    EXPECT_EQ(Int("DICT", "SCUT", b), 0u);
}

TEST_F(LibraryScanTest, APlaylistInASourceBecomesAStoredPlaylistAndNoItem) {
    ScanWriteFile(tree + "/a.mp3", "a");
    ScanWriteFile(tree + "/sub/b.mp3", "b");
    ScanWriteFile(tree + "/Party Mix.m3u", "#EXTM3U\r\n#EXTINF:61,First\r\na.mp3\r\nsub/b.mp3\r\n");
    Scan(tree);
    EXPECT_EQ(Item(tree + "/Party Mix.m3u"), LIBRARY_NO_ROW);
    ASSERT_EQ(Live("PLST").size(), 1u);
    const int list = int(Live("PLST").at(0));
    EXPECT_EQ(Text("PLST", "TIT2", list), u"Party Mix");
    EXPECT_EQ(ListItems(list), (std::vector<uint32_t>{uint32_t(Item(tree + "/a.mp3")), uint32_t(Item(tree + "/sub/b.mp3"))}));
    EXPECT_EQ(Text("DICT", "TIT2", Item(tree + "/a.mp3")), u"First");
    EXPECT_EQ(Int("DICT", "DURA", Item(tree + "/a.mp3")), 61u * TICKS_PER_SECOND);
    EXPECT_EQ(Live("DICT").size(), 2u);

    // Read again with other entries: the stored playlist keeps its id.
    ScanWriteFile(tree + "/Party Mix.m3u", "sub/b.mp3\r\nc.mp3\r\n");
    EXPECT_EQ(Import({CLASS_M3U_}, tree + "/Party Mix.m3u", ScanWide(tree + "/Party Mix.m3u")), list);
    EXPECT_EQ(Live("PLST").size(), 1u);
    EXPECT_EQ(ListItems(list), (std::vector<uint32_t>{uint32_t(Item(tree + "/sub/b.mp3")), uint32_t(Item(tree + "/c.mp3"))}));
}

TEST_F(LibraryScanTest, ACueSheetGivesItemsWithTheirSpanAndNoStoredPlaylist) {
    ScanWriteFile(tree + "/album.wav", "RIFF");
    ScanWriteFile(tree + "/album.cue",
                  "PERFORMER \"Band\"\r\nTITLE \"Album\"\r\nFILE \"album.wav\" WAVE\r\n"
                  "  TRACK 01 AUDIO\r\n    TITLE \"One\"\r\n    INDEX 01 00:00:00\r\n"
                  "  TRACK 02 AUDIO\r\n    TITLE \"Two\"\r\n    INDEX 01 01:00:00\r\n");
    // No stored playlist: the player, which takes the answer for one, reads the sheet itself.
    EXPECT_EQ(Import({CLASS_CUES}, tree + "/album.cue", ScanWide(tree + "/album.cue")), LIBRARY_NO_ROW);
    EXPECT_TRUE(Live("PLST").empty());
    const std::vector<uint32_t> items = Live("DICT");
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(Text("DICT", "TIT2", int(items[0])), u"One");
    EXPECT_EQ(Text("DICT", "TIT2", int(items[1])), u"Two");
    EXPECT_EQ(Int("DICT", "STRT", int(items[0])), 0u);
    EXPECT_EQ(Int("DICT", "STPT", int(items[0])), 60u * 1024);
    EXPECT_EQ(Int("DICT", "STRT", int(items[1])), 60u * 1024);
    // Both belong to the sheet: the metadata reader leaves their tags alone.
    EXPECT_EQ(Text("DICT", "MSRC", int(items[0])), ScanWide(tree + "/album.cue"));
    EXPECT_EQ(Text("DICT", "TALB", int(items[1])), u"Album");
    EXPECT_EQ(Int("DICT", "TRCK", int(items[1])), 2u);
    // Read again: the same two items.
    Import({CLASS_CUES}, tree + "/album.cue", ScanWide(tree + "/album.cue"));
    EXPECT_EQ(Live("DICT"), items);
}

TEST_F(LibraryScanTest, APlaylistFromTheNetworkNamesOnlyWhatReachesOutToTheNetwork) {
    const std::string local = tree + "/secret.mp3";
    ScanWriteFile(local, "s");
    ScanWriteFile(tree + "/remote.m3u", local + "\r\nfile://" + local + "\r\ntcpserver://0.0.0.0:8000/\r\n"
                                            "http://media.example/ok.mp3\r\nnext.mp3\r\n");
    const int list = Import({CLASS_M3U_}, tree + "/remote.m3u", u"http://127.0.0.1:8080/lists/remote.m3u");
    ASSERT_GT(list, 0);
    std::vector<std::u16string> paths;
    for (uint32_t row : ListItems(list)) {
        WChar path[1024];
        LibraryViewGetItemPath(view, int(row), path, 1024);
        paths.push_back(path);
    }
    // A rooted path is the server's; the local file and the listening socket are not named.
    EXPECT_EQ(paths, (std::vector<std::u16string>{u"http://127.0.0.1:8080" + ScanWide(local), u"http://media.example/ok.mp3",
                                                  u"http://127.0.0.1:8080/lists/next.mp3"}));
    EXPECT_EQ(Item(local), LIBRARY_NO_ROW);
    // The same file read from the disk names the local file.
    const int own = Import({CLASS_M3U_}, tree + "/remote.m3u", ScanWide(tree + "/remote.m3u"));
    EXPECT_GT(Item(local), 0);
    EXPECT_NE(own, list);
}

TEST_F(LibraryScanTest, AnM3uFromALoopbackServerImportsNeitherALocalFileNorAListeningSocket) {
    node->Register(NETWClassTable);
    node->Register(NetStreamClassTable);
    node->Register(HttpStreamClassTable);
    Node* settings = NodeCreate(CLASS_NETW);
    ASSERT_NE(settings, nullptr);
    ASSERT_EQ(NetworkStartup(), 1);
    const std::string local = tree + "/secret.mp3";
    ScanWriteFile(local, "s");
    const std::string body = "file://" + local + "\r\ntcpserver://0.0.0.0:8000/\r\nok.mp3\r\n";
    HttpTestServer server({HttpStep{"HTTP/1.0 200 OK\r\nContent-Type: audio/x-mpegurl\r\nContent-Length: " +
                                    std::to_string(body.size()) + "\r\n\r\n" + body}});
    const std::u16string url = ScanWide(server.Url("/lists/remote.m3u"));
    Node* stream = StreamOpenUrl(url.c_str(), STREAM_READ | STREAM_SILENT);
    ASSERT_NE(stream, nullptr);
    const FourCC classes[] = {CLASS_M3U_};
    const int list = LibraryImportPlaylist(host, classes, 1, stream, url.c_str(), nullptr, 0, 0);
    StreamRelease(stream);
    ASSERT_GT(list, 0);
    const std::vector<uint32_t> items = ListItems(list);
    ASSERT_EQ(items.size(), 1u);
    WChar path[1024];
    LibraryViewGetItemPath(view, int(items[0]), path, 1024);
    EXPECT_EQ(std::u16string(path), ScanWide(server.Url("/lists/ok.mp3")));
    EXPECT_EQ(Item(local), LIBRARY_NO_ROW);
    EXPECT_EQ(Live("DICT").size(), 1u);
    server.Stop();
    NodeDelete(settings);
    NetworkCleanup();
}

TEST_F(LibraryScanTest, NoStepChecksMoreThanTwentyLocalItems) {
    std::vector<int> rows;
    for (int i = 0; i < 45; ++i) {
        const std::string file = tree + "/f" + std::to_string(i) + ".mp3";
        ScanWriteFile(file, "x");
        rows.push_back(LibraryViewAddItem(view, ScanWide(file).c_str(), 1, -1, 0));
    }
    LibraryCheckItems(1, 1, 0);
    auto marked = [&] {
        size_t n = 0;
        for (int row : rows)
            n += Int("DICT", "UDSC", row);
        return n;
    };
    EXPECT_EQ(marked(), 45u);
    for (size_t left : {25u, 5u, 0u}) {
        EXPECT_EQ(LibraryScanStep(host), 1);
        EXPECT_EQ(marked(), left);
    }
    EXPECT_EQ(Live("DICT").size(), 45u);
}

// A stream class that answers opens by name: "gone" not found, "e24" network not available,
// "e19" refused; every other local path opens when the file is there.
int ScanFakeOpen(Node*, const WChar* url, int) {
    const std::u16string u = url ? url : u"";
    if (u.find(u"e24") != std::u16string::npos)
        return ERR_NETNOTAVAILABLE;
    if (u.find(u"e19") != std::u16string::npos)
        return ERR_UNAUTHORIZED;
    if (u.find(u"gone") != std::u16string::npos || !(u.rfind(u"http", 0) == 0 || FileExists(url)))
        return ERR_FILENOTFOUND;
    return 0;
}
const NodeMeta ScanFakeStreamTable[] = {
    NM_CLASS(FCC("SCFK")),
    NM_SIZE(sizeof(Node)),
    NM_PRIORITY(100),
    NM_STRING(CLASS_STRING_SCHEMES, u"file,http"),
    NM_SLOT(StreamVtable, Open, ScanFakeOpen),
    NM_END(CLASS_STRM),
};

TEST_F(LibraryScanTest, TheExistenceCheckLetsGoOnlyOfItemsKnownToBeGone) {
    node->Register(ScanFakeStreamTable);
    ScanWriteFile(tree + "/here.mp3", "h");
    const struct {
        std::string Path;
        bool GoneInALocalCheck;
        bool GoneWhenUrlsAreChecked;
    } cases[] = {
        {tree + "/here.mp3", false, false},
        {tree + "/deleted.mp3", true, true},              // its folder is there
        {tree + "/card/deleted.mp3", false, false},       // a card or share out of reach
        {tree + "/refused-e19.mp3", false, false},        // there but not readable
        {"http://media.example/e24.mp3", false, false},   // no network
        {"http://media.example/gone.mp3", false, true},   // not found: only when asked for
        {"http://media.example/ok.mp3", false, false},
    };
    for (int urls : {0, 1}) {
        SCOPED_TRACE(urls);
        std::vector<int> rows;
        for (const auto& c : cases)
            rows.push_back(LibraryViewAddItem(view, ScanWide(c.Path).c_str(), 1, -1, 0));
        LibraryCheckItems(1, 1, urls);
        RunScan();
        for (size_t i = 0; i < std::size(cases); ++i) {
            SCOPED_TRACE(cases[i].Path);
            const bool gone = urls ? cases[i].GoneWhenUrlsAreChecked : cases[i].GoneInALocalCheck;
            EXPECT_EQ(LibraryViewIsItemValid(view, rows[i]), gone ? 0 : 1);
            if (!gone) {
                EXPECT_EQ(Int("DICT", "UDSC", rows[i]), 0u);
            }
        }
    }
}

TEST_F(LibraryScanTest, AFolderOutOfReachKeepsItsItemsAndItsStoredPlaylists) {
    const std::string card = tree + "/card";
    ScanWriteFile(card + "/a.mp3", "a");
    ScanWriteFile(card + "/list.m3u", "a.mp3\r\n");
    const int source = Scan(card);
    const int a = Item(card + "/a.mp3");
    ASSERT_GT(a, 0);
    ASSERT_EQ(Live("PLST").size(), 1u);
    // The card is taken out and its source scanned as a card source (flags 2).
    std::filesystem::rename(card, tree + "/elsewhere");
    EXPECT_EQ(LibraryAddScanPath(ScanWide(card).c_str(), 2), 0);
    RunScan();
    EXPECT_EQ(LibraryViewIsItemValid(view, a), 1);
    EXPECT_EQ(Live("PLST").size(), 1u);
    // The card source goes after its walk.
    EXPECT_EQ(DbTableIsLive(Table("SRCS"), uint32_t(source)), 0);
    // Back again: a new card source finds the same item.
    std::filesystem::rename(tree + "/elsewhere", card);
    EXPECT_EQ(LibraryAddScanPath(ScanWide(card).c_str(), 1 | 2), 0);
    RunScan();
    EXPECT_EQ(Item(card + "/a.mp3"), a);
    EXPECT_EQ(Live("DICT").size(), 1u);
}

// What a scan found is on the disk when it ends, as at the end of the program: a process
// killed right after it leaves a library.db holding every item.
TEST_F(LibraryScanTest, AScanThatEndsLeavesTheLibraryOnTheDisk) {
    for (const char* name : {"/a.mp3", "/b.mp3", "/sub/c.mp3"})
        ScanWriteFile(tree + name, "x");
    const std::string file = DataFolder() + "/library.db";
    ASSERT_FALSE(std::filesystem::exists(file));
    const pid_t child = fork();
    if (child == 0) {
        const int source = LibraryViewAddSource(view, ScanWide(tree).c_str(), 0, 1, 1, 1);
        LibraryScanSource(source, 1);
        RunWalks();
        kill(getpid(), SIGKILL);
        _exit(1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    // Read back as the next start would, beside this test's own library.
    Node* stream = StreamOpenUrl(ScanWide(file).c_str(), STREAM_READ | STREAM_SILENT);
    ASSERT_NE(stream, nullptr);
    Node* saved = NodeCreate(CLASS_DBIX);
    EXPECT_EQ(DbRootLoad(saved, stream), 0);
    StreamRelease(stream);
    Node* items = DatabaseFindTable(saved, FCC("DICT"));
    ASSERT_NE(items, nullptr);
    EXPECT_EQ(AsTable(items)->LiveCount, 3u);
    Node* sources = DatabaseFindTable(saved, FCC("SRCS"));
    ASSERT_NE(sources, nullptr);
    EXPECT_EQ(AsTable(sources)->LiveCount, 1u);
    NodeDelete(saved);
}

// Links back up the tree and second links to one folder: each real folder is walked once, so
// every file is one item, and a library that took the copies before loses them.
TEST_F(LibraryScanTest, EachRealFolderIsWalkedOnceWhateverLinksLeadToIt) {
    const std::string music = tree + "/music";
    for (const char* name : {"/a.mp3", "/b.mp3", "/sub/c.mp3"})
        ScanWriteFile(music + name, "x");
    ScanWriteFile(tree + "/other/d.mp3", "d");
    std::filesystem::create_directory_symlink(".", music + "/self");
    std::filesystem::create_directory_symlink("..", music + "/sub/back");
    std::filesystem::create_directory_symlink("..", music + "/up");
    std::filesystem::create_directory_symlink("../other", music + "/ext");
    std::filesystem::create_directory_symlink("../other", music + "/ext2");
    // Copies a walk through the links made before.
    const int copy = LibraryViewAddItem(view, ScanWide(music + "/self/sub/back/a.mp3").c_str(), 1, -1, 0);
    ASSERT_GT(copy, 0);
    Scan(music);
    for (const char* name : {"/a.mp3", "/b.mp3", "/sub/c.mp3"})
        EXPECT_GT(Item(music + name), 0) << name;
    EXPECT_EQ(LibraryViewIsItemValid(view, copy), 0);
    // The other folder, reached through "up", "ext" and "ext2", gives one item.
    const std::vector<uint32_t> items = Live("DICT");
    EXPECT_EQ(std::count_if(items.begin(), items.end(), [&](uint32_t row) { return Text("DICT", "FILE", int(row)) == u"d"; }), 1);
    EXPECT_EQ(items.size(), 4u);
}

// A file that is gone takes its entries out of the stored playlists that held it; the lists
// stay with their other entries. Both ways an item goes: its file deleted (the existence
// check), and a file the walk no longer reaches (the end of the scan).
TEST_F(LibraryScanTest, AnItemThatGoesLeavesItsStoredPlaylistsTheirOtherEntries) {
    std::string deep = tree;
    for (int level = 0; level < 11; ++level)
        deep += "/d" + std::to_string(level);
    const struct {
        const char* what;
        std::string path;
        bool remove;
    } cases[] = {
        {"deleted", tree + "/deleted.mp3", true},
        {"out of the walk's reach", deep + "/deep.mp3", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScanWriteFile(tree + "/a.mp3", "a");
        ScanWriteFile(tree + "/b.mp3", "b");
        ScanWriteFile(c.path, "x");
        const int a = LibraryViewAddItem(view, ScanWide(tree + "/a.mp3").c_str(), 1, -1, 0);
        const int b = LibraryViewAddItem(view, ScanWide(tree + "/b.mp3").c_str(), 1, -1, 0);
        const int goes = LibraryViewAddItem(view, ScanWide(c.path).c_str(), 1, -1, 0);
        ASSERT_GT(goes, 0);
        // Two lists made in the library: one with other entries, one with this item alone.
        std::vector<int> lists;
        for (const std::vector<int>& entries : {std::vector<int>{a, goes, b, goes}, std::vector<int>{goes}}) {
            const int list = LibraryViewNewList(view);
            ASSERT_GT(list, 0);
            Array held{};
            for (int row : entries)
                ArrayAppend(&held, &row, 4, 0);
            EXPECT_EQ(LibraryViewSetListArray(view, LIBRARY_COL_ITEM, list, &held), 0);
            ArrayFree(&held);
            const std::u16string title = ScanWide(std::string(c.what) + std::to_string(lists.size()));
            EXPECT_EQ(LibraryViewSetListText(view, list, FCC("TIT2"), title.c_str()), 0);
            EXPECT_EQ(LibraryViewCommitList(view, 0, list), 0);
            lists.push_back(list);
        }
        if (c.remove)
            std::filesystem::remove(c.path);
        Scan(tree);
        EXPECT_EQ(LibraryViewIsItemValid(view, goes), 0);
        EXPECT_EQ(ListItems(lists[0]), (std::vector<uint32_t>{uint32_t(a), uint32_t(b)}));
        EXPECT_TRUE(DbTableIsLive(Table("PLST"), uint32_t(lists[1])));
        EXPECT_EQ(ListItems(lists[1]), std::vector<uint32_t>{});
        std::filesystem::remove_all(tree);
        std::filesystem::create_directories(tree);
    }
}

// A source whose volume is not mounted is an empty mount point, or no folder at all: neither
// the existence check nor the walk takes what lies below it for gone, and the stored playlist
// holding it stays whole. Mounted again, the same items are found.
TEST_F(LibraryScanTest, ASourceThatIsEmptyOrAbsentKeepsWhatLiesBelowIt) {
    for (const bool mountPoint : {true, false}) {
        SCOPED_TRACE(mountPoint ? "empty mount point" : "no folder");
        const std::string volume = tree + (mountPoint ? "/mnt" : "/gone"), away = tree + "/away";
        ScanWriteFile(volume + "/a.mp3", "a");
        ScanWriteFile(volume + "/sub/b.mp3", "b");
        ScanWriteFile(volume + "/List.m3u", "a.mp3\r\nsub/b.mp3\r\n");
        const int source = Scan(volume);
        const int a = Item(volume + "/a.mp3"), b = Item(volume + "/sub/b.mp3");
        ASSERT_GT(a, 0);
        ASSERT_GT(b, 0);
        const std::vector<uint32_t> lists = Live("PLST");
        ASSERT_FALSE(lists.empty());
        const int list = int(lists.back());
        ASSERT_EQ(ListItems(list), (std::vector<uint32_t>{uint32_t(a), uint32_t(b)}));

        std::filesystem::rename(volume, away);
        if (mountPoint)
            std::filesystem::create_directory(volume);
        LibraryCheckItems(1, 1, 0);
        RunScan();
        EXPECT_EQ(LibraryScanSource(source, 1), 0);
        RunScan();
        EXPECT_EQ(LibraryViewIsItemValid(view, a), 1);
        EXPECT_EQ(LibraryViewIsItemValid(view, b), 1);
        EXPECT_EQ(Live("PLST"), lists);
        EXPECT_EQ(ListItems(list), (std::vector<uint32_t>{uint32_t(a), uint32_t(b)}));

        std::filesystem::remove_all(volume);
        std::filesystem::rename(away, volume);
        EXPECT_EQ(LibraryScanSource(source, 1), 0);
        RunScan();
        EXPECT_EQ(Item(volume + "/a.mp3"), a);
        EXPECT_EQ(Item(volume + "/sub/b.mp3"), b);
    }
}

// On the real file stream, with real permissions: a folder that cannot be listed or searched
// and a file that cannot be opened keep their items whole (rating and play count kept, the
// same rows) and the stored playlist that holds them; a file deleted still goes.
TEST_F(LibraryScanTest, WhatIsThereButShutToTheUserKeepsWhatTheLibraryHoldsOfIt) {
    for (const char* name : {"/open/a.mp3", "/open/gone.mp3", "/shut/b.mp3", "/shut/deeper/c.mp3",
                             "/unsearchable/d.mp3", "/secret.mp3"})
        ScanWriteFile(tree + name, "x");
    ScanWriteFile(tree + "/My List.m3u", "shut/b.mp3\r\nsecret.mp3\r\n");
    const int source = Scan(tree);
    const std::vector<uint32_t> before = Live("DICT");
    ASSERT_EQ(before.size(), 6u);
    ASSERT_EQ(Live("PLST").size(), 1u);
    const int list = int(Live("PLST").at(0));
    const std::vector<uint32_t> entries = ListItems(list);
    const int secret = Item(tree + "/secret.mp3"), b = Item(tree + "/shut/b.mp3"), gone = Item(tree + "/open/gone.mp3");
    DbColumnSetInt(Column("DICT", "POPM"), uint32_t(secret), 4);
    DbColumnSetInt(Column("DICT", "PLYC"), uint32_t(b), 7);

    test_support::UserFileAccess user(Root);
    if (!user.Ok)
        GTEST_SKIP() << "permissions cannot be made to hold for this process";
    chmod((tree + "/shut").c_str(), 0);
    chmod((tree + "/unsearchable").c_str(), 0444);
    chmod((tree + "/secret.mp3").c_str(), 0);
    std::filesystem::remove(tree + "/open/gone.mp3");
    EXPECT_EQ(LibraryScanSource(source, 1), 0);
    RunScan();
    user.Restore();
    chmod((tree + "/shut").c_str(), 0700);
    chmod((tree + "/unsearchable").c_str(), 0700);

    EXPECT_EQ(LibraryViewIsItemValid(view, gone), 0);
    std::vector<uint32_t> kept = before;
    kept.erase(std::find(kept.begin(), kept.end(), uint32_t(gone)));
    EXPECT_EQ(Live("DICT"), kept);
    EXPECT_EQ(Int("DICT", "POPM", secret), 4u);
    EXPECT_EQ(Int("DICT", "PLYC", b), 7u);
    EXPECT_EQ(Live("PLST"), std::vector<uint32_t>{uint32_t(list)});
    EXPECT_EQ(ListItems(list), entries);
}

// A stand-in metadata reader: it takes any URL but those naming "refused", delivers (or, for
// names with "silent", never delivers) on its first processing step, and reports a title and
// one audio stream.
struct ScanFakeReaderLog {
    std::vector<std::u16string> Urls;   // every URL set, the empty ones included
    int Steps = 0;
};
ScanFakeReaderLog gScanReader;
std::u16string gScanReaderUrl;

int ScanFakeReaderSetUrl(Node*, int, const void* value, size_t size) {
    const std::u16string url(static_cast<const WChar*>(value), size / sizeof(WChar) - 1);
    gScanReader.Urls.push_back(url);
    if (url.find(u"refused") != std::u16string::npos)
        return ERR_NOTSUPPORTED;
    gScanReaderUrl = url;
    return 0;
}
int ScanFakeReaderProcess(Node* reader) {
    ++gScanReader.Steps;
    if (gScanReaderUrl.empty() || gScanReaderUrl.find(u"silent") != std::u16string::npos)
        return ERR_UNHANDLED;
    NodeNotify(reader, FMNG_LOADED);
    return ERR_ENDOFFILE;
}
int ScanFakeReaderTag(Node*, FourCC tag, int index, WChar* text, size_t capacity) {
    std::u16string value;
    if (tag == FCC("TIT2") && index == -1)
        value = u"Tagged";
    else if (tag == FACT_STREAMS && index == -1)
        value = u"1";
    else if (tag == FACT_TYPE && index == 0)
        value = u"2";
    else
        return 0;
    StrCopy(text, capacity, value.c_str());
    return 1;
}
const NodeMeta ScanFakeReaderTable[] = {
    NM_CLASS(FCC("MTRD")),
    NM_SIZE(sizeof(Node)),
    NM_VTABLESIZE(sizeof(FormatManagerVtable)),
    NM_PARAM(FMNG_URL, TYPE_STRING),
    NM_SET(FMNG_URL, ScanFakeReaderSetUrl),
    NM_PARAM(FMNG_LOADED, TYPE_EVENT | PFLAG_NOTIFY),
    NM_SLOT(FormatManagerVtable, Process, ScanFakeReaderProcess),
    NM_SLOT(FormatManagerVtable, GetTag, ScanFakeReaderTag),
    NM_END(CLASS_NODE),
};

struct LibraryScanReaderTest : LibraryScanTest {
    void RegisterMore() override {
        gScanReader = ScanFakeReaderLog{};
        gScanReaderUrl.clear();
        node->Register(ScanFakeReaderTable);
    }
};

TEST_F(LibraryScanReaderTest, NewItemsGoToTheReaderOneAtATimeAndTakeItsTags) {
    for (const char* name : {"/a.mp3", "/b-refused.mp3", "/c-silent.mp3", "/d.mp3"})
        ScanWriteFile(tree + name, "x");
    Scan(tree);
    // Every item was offered once; the refused one was cleared again at once.
    std::vector<std::u16string> expected;
    for (const char* name : {"/a.mp3", "/b-refused.mp3", "/c-silent.mp3", "/d.mp3"})
        expected.push_back(ScanWide(tree + name));
    std::vector<std::u16string> urls;
    for (size_t i = 0; i < gScanReader.Urls.size(); ++i) {
        const std::u16string url = gScanReader.Urls[i];
        if (i % 2)
            EXPECT_EQ(url, u"") << "each URL is cleared before the next";
        else
            urls.push_back(url);
    }
    std::sort(urls.begin(), urls.end());
    EXPECT_EQ(urls, expected);
    const int a = Item(tree + "/a.mp3"), b = Item(tree + "/b-refused.mp3"), c = Item(tree + "/c-silent.mp3");
    EXPECT_EQ(Text("DICT", "TIT2", a), u"Tagged");
    EXPECT_EQ(Int("DICT", "SAUD", a), 1u);
    // Refused or never delivered: the file's own name stays, and nothing is offered again.
    EXPECT_EQ(Text("DICT", "TIT2", b), u"b-refused.mp3");
    EXPECT_EQ(Text("DICT", "TIT2", c), u"c-silent.mp3");
    for (int row : {a, b, c})
        EXPECT_EQ(Int("DICT", "SCUT", row), 0u);
    int busy = 1;
    EXPECT_EQ(NodeGet(host, LIBRARY_BUSY, &busy, sizeof(busy)), 0);
    EXPECT_EQ(busy, 0);
}

// A name is its bytes, as the system names files: names that differ only in case are files of
// their own, and a "\\" is a character of a file's or a folder's name. Each file is one item,
// found, listed and handed to the reader by its own path.
TEST_F(LibraryScanReaderTest, NamesThatDifferInCaseOrHoldABackslashAreItemsOfTheirOwn) {
    const std::vector<std::string> files = {tree + "/Song.mp3",      tree + "/song.mp3",
                                            tree + "/Case2/a.mp3",   tree + "/case2/a.mp3",
                                            tree + "/AC\\DC - Back.mp3", tree + "/AC\\DC/x.mp3"};
    for (const std::string& file : files)
        ScanWriteFile(file, "x");
    std::vector<std::u16string> expected;
    for (const std::string& file : files)
        expected.push_back(ScanWide(file));
    std::sort(expected.begin(), expected.end());
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass);
        Scan(tree);
        std::vector<std::u16string> paths;
        for (uint32_t row : Live("DICT")) {
            WChar path[4096];
            LibraryViewGetItemPath(view, int(row), path, 4096);
            paths.push_back(path);
        }
        std::sort(paths.begin(), paths.end());
        EXPECT_EQ(paths, expected);
        std::vector<int> rows;
        for (const std::string& file : files)
            rows.push_back(Item(file));
        std::sort(rows.begin(), rows.end());
        EXPECT_EQ(std::unique(rows.begin(), rows.end()), rows.end()) << "one item per file";
        EXPECT_GT(rows.front(), 0);
    }
    EXPECT_EQ(Text("DICT", "TIT2", Item(tree + "/AC\\DC - Back.mp3")), u"Tagged");
    std::vector<std::u16string> offered;
    for (const std::u16string& url : gScanReader.Urls)
        if (!url.empty())
            offered.push_back(url);
    std::sort(offered.begin(), offered.end());
    EXPECT_EQ(offered, expected) << "each file went to the reader once, by its own path";
}

// A playlist written with "\\" between its names (by an earlier version, or on a system whose
// separator that is) finds its files where the names with "/" are there; a name that really
// holds a "\\" is taken as it stands.
TEST_F(LibraryScanTest, APlaylistWithBackslashSeparatorsFindsItsFiles) {
    ScanWriteFile(tree + "/sub/b.mp3", "b");
    ScanWriteFile(tree + "/AC\\DC - Back.mp3", "c");
    ScanWriteFile(tree + "/list.m3u", "sub\\b.mp3\r\nAC\\DC - Back.mp3\r\n");
    const int list = Import({CLASS_M3U_}, tree + "/list.m3u", ScanWide(tree + "/list.m3u"));
    ASSERT_GT(list, 0);
    EXPECT_EQ(ListItems(list),
              (std::vector<uint32_t>{uint32_t(Item(tree + "/sub/b.mp3")), uint32_t(Item(tree + "/AC\\DC - Back.mp3"))}));
    EXPECT_EQ(Live("DICT").size(), 2u);
    for (uint32_t row : ListItems(list)) {
        WChar path[4096];
        LibraryViewGetItemPath(view, int(row), path, 4096);
        EXPECT_TRUE(FileExists(path)) << std::string(path, path + StrLen(path));
    }
}

}  // namespace
