// The application window on the null back end with a recording player: the modes after media
// were opened, folders among the opened entries, the start-up flag and the library's
// now-playing list (a scripted library host and view), the pending settings notices and the
// language check, and the library scan's idle entry from start to stop.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/app_window.h"
#include "framework/node_notify.h"
#include "framework/node_tree.h"
#include "host/window/message_box.h"
#include "library/library_host.h"
#include "nuvoui/timer.h"
#include "nuvoui/window_base.h"
#include "platform/stream.h"
#include "runtime/lang_text.h"
#include "runtime/text_table.h"
#include "tests/app/command_line_fakes.h"
#include "tests/framework/node_test_context.h"
#include "tests/host/config_home_fixture.h"

namespace {

using namespace cmdline_test;
namespace fs = std::filesystem;

// ---- The scripted library: a host whose scan steps are counted, a view of state values ----

struct ScriptedLibrary {
    bool HasState = true;
    std::vector<int> Items;
    int Index = 0, Audio = 1, Video = 2, Subtitle = 3, Num = 1, Den = 4;
    int ScanSteps = 0;
    int ScanAnswer = 0;
};
ScriptedLibrary& Library() {
    static ScriptedLibrary library;
    return library;
}

struct ScriptedHost {
    Node Base;
    Node* View;
};

Node* ScriptedGetView(Node* host, int viewId) {
    auto* h = reinterpret_cast<ScriptedHost*>(host);
    if (viewId != LIBRARY_VIEW_PLAYER)
        return nullptr;
    if (!h->View)
        h->View = NodeCreate(CLASS_DBHB);
    return h->View;
}
void ScriptedHostDelete(Node* host) {
    auto* h = reinterpret_cast<ScriptedHost*>(host);
    if (h->View)
        NodeDelete(h->View);
}
int ScriptedScanStep(Node*) {
    ++Library().ScanSteps;
    return Library().ScanAnswer;
}
int ScriptedGetStateArray(Node*, FourCC column, Array* out) {
    ArrayClear(out);
    if (!Library().HasState || column != LIBRARY_COL_ITEM)
        return ERR_DATANOTFOUND;
    for (int item : Library().Items)
        ArrayAppend(out, &item, sizeof(item), 64);
    return 0;
}
int ScriptedGetNowPlaying(Node*, int* index, int* audio, int* video, int* subtitle, int* num,
                          int* den) {
    const ScriptedLibrary& l = Library();
    *index = l.Index, *audio = l.Audio, *video = l.Video, *subtitle = l.Subtitle;
    *num = l.Num, *den = l.Den;
    return l.HasState ? 0 : ERR_DATANOTFOUND;
}

const NodeMeta kScriptedLibrary[] = {
    NM_CLASS(CLASS_DBHS),
    NM_SIZE(sizeof(ScriptedHost)),
    NM_FLAGS(CFLAG_SINGLETON),
    NM_VTABLESIZE(sizeof(LibraryHostVtable)),
    NM_DELETE(ScriptedHostDelete),
    NM_SLOT(LibraryHostVtable, GetView, ScriptedGetView),
    NM_SLOT(LibraryHostVtable, ScanStep, ScriptedScanStep),
    NM_END_NEXT(CLASS_NODE),

    NM_CLASS(CLASS_DBHB),
    NM_VTABLESIZE(sizeof(LibraryViewVtable)),
    NM_SLOT(LibraryViewVtable, GetStateArray, ScriptedGetStateArray),
    NM_SLOT(LibraryViewVtable, GetNowPlaying, ScriptedGetNowPlaying),
    NM_END(CLASS_NODE),
};

// Media classes whose extensions make the joined list of media files.
const NodeMeta kMediaClasses[] = {
    NM_CLASS(FCC("TMED")),
    NM_STRING(CLASS_STRING_EXTENSIONS, u"mp3:A;wav:A"),
    NM_END(CLASS_FMTM),
};

const NodeMeta kHotKeyStandIn[] = {
    NM_CLASS(CLASS_UIHK),
    NM_END(CLASS_UIGD),
};

// A file dialog's result list: each entry its folder flag, then its path with the terminator.
struct ResultList {
    Array Bytes{};
    ~ResultList() { ArrayFree(&Bytes); }
    void Add(bool folder, const std::u16string& path) {
        const uint16_t flag = folder ? 1 : 0;
        ArrayAppend(&Bytes, &flag, sizeof(flag), 128);
        ArrayAppend(&Bytes, path.c_str(), (path.size() + 1) * sizeof(char16_t), 128);
    }
};

std::u16string U16(const std::string& s) { return std::u16string(s.begin(), s.end()); }

class AppWindow : public host::ConfigHome {
protected:
    void SetUp() override {
        host::ConfigHome::SetUp();
        Fakes() = FakeRecord{};
        Library() = ScriptedLibrary{};
        host::MessageBoxClearLog();
        // English is there: no box about the language file unless a test takes it away.
        TextTableInit(&Texts, 4096, 1);
        TextTableSet(&Texts, 1, FCC("LANG"), int(FCC("EN__")), u"English");
        TextTableSet(&Texts, 1, FCC("SETU"), 0x101, u"restart!");
        TextTableSet(&Texts, 1, FCC("SETU"), 0x102, u"warm boot!");
        TextTableSet(&Texts, 1, FCC("MENU"), 0x10E, u"Preferences");
        LangSetTable(&Texts);
    }
    void TearDown() override {
        if (App)
            NodeDelete(App);
        t.reset();
        LangSetTable(nullptr);
        TextTableDone(&Texts);
        host::ConfigHome::TearDown();
    }

    // The context with the window classes, the recording player and, when wanted, the
    // scripted library; DESK last.
    void Build(bool library) {
        t = std::make_unique<NodeTestContext>();
        Ctx = t->Ctx;
        Ctx->ConfigSaveBlocked = 1;
        Ctx->Database = 1;
        for (const NodeMeta* table : {TreeClassTable, WidgetClassTable, WindowBaseClassTable,
                                      DesktopBaseClassTable, NativeWindowClassTable,
                                      static_cast<const NodeMeta*>(kHotKeyStandIn),
                                      static_cast<const NodeMeta*>(kCommandLineFakes),
                                      static_cast<const NodeMeta*>(kMediaClasses),
                                      AppWindowClassTable})
            t->Register(table);
        StreamRegisterTables(t->Self());
        if (library)
            t->Register(kScriptedLibrary);
        t->Register(DeskClassTable);
        Desktop = NodeFind(CLASS_DESK);
        ASSERT_NE(Desktop, nullptr);
        App = WidgetCreate(Desktop, u"main", CLASS_UIAP, nullptr);
        ASSERT_NE(App, nullptr);
        Video = Mode(u"video", 1);
        Browser = Mode(u"browser", 0);
        Meta = Mode(u"meta", 0);
        ASSERT_EQ(NodeSet(App, UIAP_OPENMODE, &Meta, sizeof(Meta)), 0);
        Fakes().PlayerSets.clear();
    }
    Node* Mode(const char16_t* name, int noReplace) {
        Node* mode = WidgetCreate(App, name, CLASS_UIMD, nullptr);
        NodeSetInt(mode, UIMD_NOREPLACE, noReplace);
        return mode;
    }
    // Starts the window as its run does (without the loop).
    int Start() {
        return reinterpret_cast<const WindowVtable*>(NodeGetSuper(App, CLASS_UIW_))->Run(App, nullptr);
    }
    Node* CurrentMode() { return AsWindow(App)->CurrentMode; }
    std::vector<std::u16string> Boxes() const {
        std::vector<std::u16string> out;
        for (const host::MessageBoxRecord& r : host::MessageBoxLog())
            out.push_back(r.Caption + u": " + r.Text);
        return out;
    }

    TextTable Texts{};
    std::unique_ptr<NodeTestContext> t;
    Context* Ctx = nullptr;
    Node* Desktop = nullptr;
    Node* App = nullptr;
    Node* Video = nullptr;
    Node* Browser = nullptr;
    Node* Meta = nullptr;
};

// Opened media replace the list and play; the OpenMode shows unless the current mode has
// NoReplace; an empty result changes nothing.
TEST_F(AppWindow, OpenedMediaSwitchToOpenModeUnlessTheModeKeepsItself) {
    ASSERT_NO_FATAL_FAILURE(Build(false));
    struct Case {
        const char* Name;
        Node* Current;
        bool Empty;
        Node* After;
    };
    const Case cases[] = {
        {"video keeps its mode", Video, false, Video},
        {"browser gives way", Browser, false, Meta},
        {"no mode yet", nullptr, false, Meta},
        {"empty list", Browser, true, Browser},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        AsWindow(App)->CurrentMode = c.Current;
        Fakes().PlayerSets.clear();
        Fakes().Entries.clear();
        ResultList list;
        if (!c.Empty) {
            list.Add(false, u"/m/a.mp3");
            list.Add(false, u"/m/b.mp3");
        }
        AppOpenResult(App, u"/m", &list.Bytes);
        EXPECT_EQ(CurrentMode(), c.After);
        if (c.Empty) {
            EXPECT_TRUE(Fakes().PlayerSets.empty());
            continue;
        }
        EXPECT_EQ(Fakes().Entries, (std::map<int, std::u16string>{{0, u"/m/a.mp3"}, {1, u"/m/b.mp3"}}));
        EXPECT_EQ(SetsOf(PLAY_PLAY), (std::vector<FakeSet>{{PLAY_PLAY, 0, {}}, {PLAY_PLAY, 1, {}}}));
        EXPECT_EQ(SetsOf(PLAY_LISTIDX), (std::vector<FakeSet>{{PLAY_LISTIDX, 0, {}}}));
    }
}

// A folder among the results adds the media files below it (by the media classes'
// extensions), in place of the folder; files are added as they are; adding appends.
TEST_F(AppWindow, AFolderEntryAddsItsMediaFiles) {
    ASSERT_NO_FATAL_FAILURE(Build(false));
    const fs::path root = fs::path(Root) / "media";
    fs::create_directories(root / "sub");
    for (const char* name : {"a.mp3", "notes.txt", "sub/b.wav", "sub/c.doc"})
        std::ofstream(root / name) << "x";
    ResultList list;
    list.Add(false, u"/first.mp3");
    list.Add(true, U16(root.string()));
    list.Add(false, u"/last.ogg");
    Fakes().Entries = {{0, u"/kept.mp3"}};
    AppAddResult(App, U16(Root).c_str(), &list.Bytes);
    std::vector<std::u16string> entries;
    for (const auto& [index, path] : Fakes().Entries)
        entries.push_back(path);
    ASSERT_EQ(entries.size(), 5u);
    EXPECT_EQ(entries[0], u"/kept.mp3");
    EXPECT_EQ(entries[1], u"/first.mp3");
    // The folder's files, in either separator.
    std::vector<std::u16string> folder(entries.begin() + 2, entries.end() - 1);
    for (std::u16string& path : folder)
        std::replace(path.begin(), path.end(), u'\\', u'/');
    std::sort(folder.begin(), folder.end());
    EXPECT_EQ(folder, (std::vector<std::u16string>{U16((root / "a.mp3").string()),
                                                   U16((root / "sub/b.wav").string())}));
    EXPECT_EQ(entries[4], u"/last.ogg");
    EXPECT_TRUE(SetsOf(PLAY_PLAY).empty()) << "adding leaves playback alone";
}

// The library's now-playing list comes back at start, with its index, streams and position
// when the index names one of its items; not after an unclean end, not with "--batch", and
// an unreadable state row leaves the list alone.
TEST_F(AppWindow, TheNowPlayingListAtStart) {
    struct Case {
        const char* Name;
        bool Unclean;
        const char16_t* CommandLine;
        bool HasState;
        int Index;
        bool ListSet;
        bool IndexSet;
        int DropList;
    };
    const Case cases[] = {
        {"resumed", false, nullptr, true, 1, true, true, 0},
        {"index at the count", false, nullptr, true, 2, true, false, 0},
        {"index above the count", false, nullptr, true, 7, true, false, 0},
        {"unclean last run", true, nullptr, true, 1, false, false, 1},
        {"batch", false, u"--BATCH view_now", true, 1, false, false, 1},
        {"no state row", false, nullptr, false, 1, false, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        Fakes() = FakeRecord{};
        ASSERT_NO_FATAL_FAILURE(Build(true));
        Library().Items = {101, 102};
        Library().HasState = c.HasState;
        Library().Index = c.Index;
        Fakes().Values[PLAY_KEEPLIST] = 1;
        Ctx->PreviousRunUnclean = c.Unclean ? 1 : 0;
        std::u16string line = c.CommandLine ? c.CommandLine : u"";
        Ctx->CommandLine = c.CommandLine ? line.data() : nullptr;
        ASSERT_EQ(Start(), 0);
        EXPECT_EQ(SetsOf(PLAY_DROPLIST), (std::vector<FakeSet>{{PLAY_DROPLIST, c.DropList, {}}}));
        EXPECT_EQ(Fakes().LibraryRowsSet, c.ListSet);
        if (c.ListSet) {
            EXPECT_EQ(Fakes().LibraryRows, (std::vector<int>{101, 102}));
        }
        const std::vector<FakeSet> resumed = {{PLAY_ASTRM, 1, {}}, {PLAY_VSTRM, 2, {}},
                                              {PLAY_SSTRM, 3, {}}, {PLAY_SELECT_SILENT, 1, {}}};
        std::vector<FakeSet> seen;
        for (const FakeSet& s : Fakes().PlayerSets)
            if (s.Id == PLAY_ASTRM || s.Id == PLAY_VSTRM || s.Id == PLAY_SSTRM ||
                s.Id == PLAY_SELECT_SILENT || s.Id == PLAY_PERCENT)
                seen.push_back(s);
        if (c.IndexSet) {
            ASSERT_EQ(seen.size(), 5u);
            EXPECT_EQ(std::vector<FakeSet>(seen.begin(), seen.begin() + 4), resumed);
            EXPECT_EQ(seen[4].Id, PLAY_PERCENT);
        } else {
            EXPECT_TRUE(seen.empty());
        }
        Ctx->CommandLine = nullptr;
        NodeDelete(App);
        App = nullptr;
        t.reset();
    }
}

// Media on the command line are played, not replaced by the now-playing list.
TEST_F(AppWindow, TheCommandLinesMediaAreNotReplacedByTheNowPlayingList) {
    ASSERT_NO_FATAL_FAILURE(Build(true));
    Library().Items = {101, 102};
    Fakes().Values[PLAY_KEEPLIST] = 1;
    std::u16string line = u"/m/a.mp3";
    Ctx->CommandLine = line.data();
    ASSERT_EQ(Start(), 0);
    Ctx->CommandLine = nullptr;
    EXPECT_EQ(Fakes().Entries, (std::map<int, std::u16string>{{0, u"/m/a.mp3"}}));
    EXPECT_FALSE(Fakes().LibraryRowsSet);
}

// The scan runs from the window's idle entry: listed at start, listed again by each scan
// request, gone with the window's stop.
TEST_F(AppWindow, TheLibraryScanRunsFromTheIdleListWhileTheWindowRuns) {
    ASSERT_NO_FATAL_FAILURE(Build(true));
    Node* host = NodeFind(CLASS_DBHS);
    ASSERT_NE(host, nullptr);
    ASSERT_EQ(Start(), 0);
    IdleRun(Desktop);
    EXPECT_EQ(Library().ScanSteps, 1) << "the start listed the scan";
    IdleRun(Desktop);
    EXPECT_EQ(Library().ScanSteps, 1) << "a step that answered 0 left the list";
    NodeNotify(host, LIBRARY_SCAN);
    IdleRun(Desktop);
    EXPECT_EQ(Library().ScanSteps, 2);
    Library().ScanAnswer = 1;
    NodeNotify(host, LIBRARY_SCOUT);
    IdleRun(Desktop);
    IdleRun(Desktop);
    EXPECT_EQ(Library().ScanSteps, 4) << "a step that answered 1 stays";
    // Closing skips the window, which stops it.
    WidgetSetSkip(App, 1);
    IdleRun(Desktop);
    NodeNotify(host, LIBRARY_SCAN);
    IdleRun(Desktop);
    EXPECT_EQ(Library().ScanSteps, 4) << "the stopped window scans no more";
}

// Pending changes are told once, at the next activation: a warm boot wins over a restart,
// and a changed timing also re-synchronises the player.
TEST_F(AppWindow, PendingChangesAreToldOnceAtActivation) {
    struct Case {
        const char* Name;
        uint32_t Flags;
        std::vector<std::u16string> Boxes;
        bool Resync;
    };
    const Case cases[] = {
        {"warm boot wins", CHANGE_REBOOT | CHANGE_RESTART, {u"Preferences: warm boot!"}, false},
        {"restart", CHANGE_RESTART, {u"Preferences: restart!"}, false},
        {"timing", CHANGE_TIMING, {}, true},
        {"all", CHANGE_TIMING | CHANGE_RESTART | CHANGE_REBOOT, {u"Preferences: warm boot!"}, true},
        {"none", 0, {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        ASSERT_NO_FATAL_FAILURE(Build(false));
        ASSERT_EQ(Start(), 0);
        host::MessageBoxClearLog();
        Fakes().PlayerSets.clear();
        Ctx->ChangeFlags = c.Flags;
        WidgetEvent(App, WEVENT_FOCUS, 0, nullptr);
        EXPECT_TRUE(Boxes().empty()) << "not at a deactivation";
        WidgetEvent(App, WEVENT_FOCUS, 1, nullptr);
        WidgetEvent(App, WEVENT_FOCUS, 1, nullptr);
        EXPECT_EQ(Boxes(), c.Boxes);
        EXPECT_EQ(SetsOf(PLAY_RESYNC).size(), c.Resync ? 1u : 0u);
        EXPECT_EQ(Ctx->ChangeFlags, 0u);
        NodeDelete(App);
        App = nullptr;
        t.reset();
    }
}

TEST_F(AppWindow, AMissingLanguageFileIsToldAtStart) {
    ASSERT_NO_FATAL_FAILURE(Build(false));
    ASSERT_EQ(Start(), 0);
    EXPECT_TRUE(Boxes().empty());
    NodeDelete(App);
    App = nullptr;
    t.reset();
    LangSetTable(nullptr);
    ASSERT_NO_FATAL_FAILURE(Build(false));
    ASSERT_EQ(Start(), 0);
    EXPECT_EQ(Boxes(), (std::vector<std::u16string>{u": Language file missing!"}));
}

// The window's own timer child (the keep-awake timer), or null.
Node* AppTimer(Node* app) {
    for (Node* c = WidgetFirstChild(app); c; c = WidgetNext(c))
        if (NodeIsA(c, CLASS_UITM))
            return c;
    return nullptr;
}

// The benchmark pauses the idle work and shows moving video full screen; its end undoes both.
// The keep-awake timer runs while playing or fast-forwarding. A phone call that began while
// the window had the focus brings it back; a settings reset reaches the video output. After
// the stop none of the subscriptions acts.
TEST_F(AppWindow, BenchmarkKeepAwakePhoneCallsAndSettingsReset) {
    ASSERT_NO_FATAL_FAILURE(Build(false));
    ASSERT_EQ(Start(), 0);
    Node* player = Ctx->Player;
    Fakes().Values[PLAY_MOVINGVIDEO] = 1;
    Fakes().PlayerSets.clear();
    ASSERT_EQ(NodeSet(App, UIAP_BENCHMARKSTART, nullptr, 0), 0);
    EXPECT_EQ(AsDesk(Desktop)->IdlePaused, 1);
    EXPECT_EQ(SetsOf(PLAY_FULLSCREEN), (std::vector<FakeSet>{{PLAY_FULLSCREEN, 1, {}}}));
    EXPECT_EQ(SetsOf(PLAY_BENCHMARK), (std::vector<FakeSet>{{PLAY_BENCHMARK, 1, {}}}));
    Fakes().PlayerSets.clear();
    NodeNotify(player, PLAY_BENCHMARK);
    EXPECT_EQ(AsDesk(Desktop)->IdlePaused, 0);
    EXPECT_EQ(SetsOf(PLAY_FULLSCREEN), (std::vector<FakeSet>{{PLAY_FULLSCREEN, 0, {}}}));

    Node* timer = AppTimer(App);
    EXPECT_TRUE(!timer || !TimerIsRunning(timer)) << "nothing plays at start";
    Fakes().Values[PLAY_PLAY] = 1;
    NodeNotify(player, PLAY_PLAY);
    timer = AppTimer(App);
    ASSERT_NE(timer, nullptr);
    EXPECT_TRUE(TimerIsRunning(timer));
    EXPECT_EQ(reinterpret_cast<TimerNode*>(timer)->Period, 0x14000);
    Fakes().Values[PLAY_PLAY] = 0;
    Fakes().Values[PLAY_FFWD] = 1;
    NodeNotify(player, PLAY_FFWD);
    EXPECT_TRUE(TimerIsRunning(timer)) << "fast-forwarding keeps it";
    Fakes().Values[PLAY_FFWD] = 0;
    NodeNotify(player, PLAY_PLAY);
    EXPECT_FALSE(TimerIsRunning(timer));

    WidgetSetFlag(App, WFLAG_FOCUS, 1);
    NodeNotify(ContextNode(Ctx), PLAT_CALL_BEGINS);
    EXPECT_EQ(AsApp(App)->WasActive, 1);
    WidgetSetFlag(App, WFLAG_FOCUS, 0);
    NodeNotify(ContextNode(Ctx), PLAT_CALL_BEGINS);
    EXPECT_EQ(AsApp(App)->WasActive, 0);

    Fakes().PlayerSets.clear();
    WidgetEvent(App, WEVENT_SETTINGSRESET, 0, nullptr);
    EXPECT_EQ(SetsOf(PLAY_VIDEO_CMD_93).size(), 1u);

    WidgetSetSkip(App, 1);
    Fakes().Values[PLAY_PLAY] = 1;
    NodeNotify(player, PLAY_PLAY);
    EXPECT_FALSE(TimerIsRunning(timer)) << "stopped: Play is no longer followed";
    WidgetSetFlag(App, WFLAG_FOCUS, 1);
    NodeNotify(ContextNode(Ctx), PLAT_CALL_BEGINS);
    EXPECT_EQ(AsApp(App)->WasActive, 0) << "stopped: calls are no longer followed";
}

}  // namespace
