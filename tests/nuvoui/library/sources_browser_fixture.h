// The sources browser over an in-memory library of the program's library host, with a
// stand-in player (its list as library rows), two stand-in browser lists (Now_View and
// List_View), a page browser with its pages, a recording input dialog and the real desktop
// on the null back end (for the idle tasks of the podcast refresh).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "framework/node_lifecycle.h"
#include "framework/node_notify.h"
#include "framework/node_tree.h"
#include "host/device/device_profile.h"
#include "host/window/display.h"
#include "host/window/input_script.h"
#include "library/db.h"
#include "library/library_host.h"
#include "library/library_view.h"
#include "nuvoui/desktop.h"
#include "nuvoui/dialog.h"
#include "nuvoui/draw.h"
#include "nuvoui/library/sources_browser.h"
#include "nuvoui/native_window.h"
#include "nuvoui/page_browser.h"
#include "nuvoui/scroll_area.h"
#include "nuvoui/timer.h"
#include "nuvoui/window_base.h"
#include "platform/platform_init.h"
#include "platform/stream.h"
#include "player/player.h"
#include "runtime/lang_text.h"
#include "runtime/text_table.h"
#include "tests/framework/node_test_context.h"
#include "tests/host/config_home_fixture.h"
#include "tests/nuvoui/window_test_classes.h"

namespace sbtest {

using namespace uitest;

inline constexpr FourCC kBrowserList = FCC("TBLS");   // a browser list behind Now_View or List_View
inline constexpr FourCC kInputDialog = FCC("TDIN");
inline constexpr int kSource = 0x246;
inline constexpr int kSourceNow = 0x249;

// The player: its list as library rows; every write notifies the list change.
struct FakePlayer {
    Node Base;
    Array Rows;
    int Writes;
};

inline int FakePlayerRowsGet(Node* node, int, void* out, size_t size) {
    if (size != sizeof(Array))
        return -4;
    Array copy{};
    ArrayCopy(&copy, &reinterpret_cast<FakePlayer*>(node)->Rows);
    memcpy(out, &copy, sizeof(copy));
    return 0;
}

inline int FakePlayerRowsSet(Node* node, int, const void* value, size_t size) {
    auto* p = reinterpret_cast<FakePlayer*>(node);
    if (!value || size != sizeof(Array))
        return -4;
    ArrayCopy(&p->Rows, static_cast<const Array*>(value));
    ++p->Writes;
    NodeNotify(node, PLAY_LISTCHANGED);
    return 0;
}

inline void FakePlayerDelete(Node* node) { ArrayFree(&reinterpret_cast<FakePlayer*>(node)->Rows); }

// A browser list: the rows it was given through Source or SourceNow, and how often.
struct FakeBrowserList {
    WidgetNode Widget;
    Array Rows;
    int Sets;
};

inline int FakeListGet(Node* node, int, void* out, size_t size) {
    if (size != sizeof(Array))
        return -4;
    Array copy{};
    ArrayCopy(&copy, &reinterpret_cast<FakeBrowserList*>(node)->Rows);
    memcpy(out, &copy, sizeof(copy));
    return 0;
}

inline int FakeListSet(Node* node, int id, const void* value, size_t size) {
    auto* l = reinterpret_cast<FakeBrowserList*>(node);
    if (!value || size != sizeof(Array))
        return -4;
    ArrayCopy(&l->Rows, static_cast<const Array*>(value));
    ++l->Sets;
    NodeNotify(node, id);
    return 0;
}

inline void FakeListDelete(Node* node) { ArrayFree(&reinterpret_cast<FakeBrowserList*>(node)->Rows); }

// The input dialog records what it was asked.
struct FakeInputDialog {
    WidgetNode Widget;
    ParamRef Input;
    ParamRef OnOk;
    ParamRef OnCancel;
    int HideField;
};

inline const NodeMeta kSourcesTestClasses[] = {
    NM_CLASS(CLASS_PLAY),
    NM_SIZE(sizeof(FakePlayer)),
    NM_FLAGS(CFLAG_SINGLETON),
    NM_DELETE(FakePlayerDelete),
    NM_PARAM(PLAY_LIBRARY_ROWS, TYPE_ARRAY),
    NM_GET(PLAY_LIBRARY_ROWS, FakePlayerRowsGet),
    NM_SET(PLAY_LIBRARY_ROWS, FakePlayerRowsSet),
    NM_PARAM(PLAY_LISTCHANGED, TYPE_EVENT),
    NM_END_NEXT(CLASS_NODE),
    NM_CLASS(kBrowserList),
    NM_SIZE(sizeof(FakeBrowserList)),
    NM_DELETE(FakeListDelete),
    NM_PARAM(kSource, TYPE_ARRAY),
    NM_GET(kSource, FakeListGet),
    NM_SET(kSource, FakeListSet),
    NM_PARAM(kSourceNow, TYPE_ARRAY),
    NM_GET(kSourceNow, FakeListGet),
    NM_SET(kSourceNow, FakeListSet),
    NM_END_NEXT(CLASS_UIGD),
    NM_CLASS(kInputDialog),
    NM_SIZE(sizeof(FakeInputDialog)),
    NM_PARAM(UIID_INPUT, TYPE_PARAMREF),
    NM_STORE(UIID_INPUT, TYPE_PARAMREF, FakeInputDialog, Input),
    NM_PARAM(UIID_ONOK, TYPE_PARAMREF),
    NM_STORE(UIID_ONOK, TYPE_PARAMREF, FakeInputDialog, OnOk),
    NM_PARAM(UIID_ONCANCEL, TYPE_PARAMREF),
    NM_STORE(UIID_ONCANCEL, TYPE_PARAMREF, FakeInputDialog, OnCancel),
    NM_PARAM(UIID_HIDEFIELD, TYPE_BOOL),
    NM_STORE(UIID_HIDEFIELD, TYPE_BOOL, FakeInputDialog, HideField),
    NM_PARAM(UIID_QUERY, TYPE_STRING),
    NM_STORE_DATA(UIID_QUERY, TYPE_STRING),
    NM_PARAM(UIWB_TITLE, TYPE_STRING),
    NM_STORE_DATA(UIWB_TITLE, TYPE_STRING),
    NM_END(CLASS_UIGD),
};

inline std::u16string Wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

struct SourcesTest : host::ConfigHome {
    void SetUp() override {
        host::ConfigHome::SetUp();
        host::DisplayModelReset();
        g_Platform.SHGetSpecialFolderPath = host::SHGetSpecialFolderPath;
        ctx = std::make_unique<NodeTestContext>();
        ASSERT_EQ(ctx->Result, 0);
        StreamRegisterTables(ctx->Self());
        NodeSet(ctx->Self(), PLAT_PROJNAME, u"NuvoPlayer", sizeof(u"NuvoPlayer"));
        for (const NodeMeta* table :
             {TreeClassTable, WidgetClassTable, WindowBaseClassTable, DesktopBaseClassTable, NativeWindowClassTable,
              static_cast<const NodeMeta*>(kTestWindowClasses), static_cast<const NodeMeta*>(kTestWidgetClasses),
              ControlClassTable, ScrollAreaClassTable, ListViewClassTable, DrawBaseClassTable,
              PageBrowserClassTable, IdleTaskClassTable, DatabaseBaseClassTable, LibraryClassTable,
              static_cast<const NodeMeta*>(kSourcesTestClasses), SourcesBrowserClassTable})
            ctx->Register(table);
        RegisterMore();
        ctx->Register(DeskClassTable);
        ctx->Ctx->Database = 1;
        std::string error;
        EXPECT_TRUE(host::InputScriptRun("clock 0", &error)) << error;
        desktop = NodeFind(CLASS_DESK);
        ASSERT_NE(desktop, nullptr);
        host = ContextFindNode(ctx->Ctx, CLASS_DBHS);
        ASSERT_NE(host, nullptr);
        view = LibraryGetView(host, 0);
        ASSERT_NE(view, nullptr);
        lists = LibraryGetView(host, SOURCES_LISTS_VIEW);
        db = ContextFindNode(ctx->Ctx, CLASS_QYDB);
        player = reinterpret_cast<FakePlayer*>(NodeFind(CLASS_PLAY));
        ASSERT_NE(player, nullptr);
        TextTableInit(&texts, 4096, 1);
        for (int i = 0; i < 12; ++i) {
            static const char16_t* const kSort[] = {u"None", u"Random", u"Duration", u"Artist", u"Album", u"Track Number",
                                                    u"Title", u"File Extension", u"Date Added", u"Play Counter",
                                                    u"Date Last Played", u"Stream Path"};
            TextTableSet(&texts, 1, CLASS_SORT, i, kSort[i]);
        }
        TextTableSet(&texts, 1, FCC("DBHS"), 0x201, u"Top 50 Favorites");
        TextTableSet(&texts, 1, CLASS_UIDS, 0x400, u"Now Playing");
        TextTableSet(&texts, 1, CLASS_UIDS, 0x401, u"Current Selection");
        TextTableSet(&texts, 1, CLASS_UIDS, 0x410, u"Artist");
        TextTableSet(&texts, 1, FCC("UI__"), 0x108, u"Store Playlist");
        TextTableSet(&texts, 1, FCC("UI__"), 0x109, u"Name of the playlist");
        LangSetTable(&texts);
        // The other list of the selection view, as a library browser would be.
        LibraryViewAddListener(view, this, nullptr, &other);
    }
    void TearDown() override {
        if (window)
            NodeDelete(window);
        window = nullptr;
        LibraryViewRemoveListener(view, other);
        ctx.reset();
        LangSetTable(nullptr);
        TextTableDone(&texts);
        host::InputScriptEnd();
        g_Platform.SHGetSpecialFolderPath = nullptr;
        host::ConfigHome::TearDown();
    }
    virtual void RegisterMore() {}

    // The window with the page browser (pages of the types given), the two browser lists and
    // the sources browser bound to them, started.
    void Build(const std::vector<int>& pageTypes = {1, 2, 10}, bool start = true) {
        window = WidgetCreate(nullptr, nullptr, kTestWindow, nullptr);
        pages = WidgetCreate(window, nullptr, CLASS_UIPB, nullptr);
        for (int type : pageTypes) {
            Node* page = WidgetCreate(pages, nullptr, CLASS_UIPA, WidgetFirstChild(pages));
            NodeSetInt(page, UIPA_PAGETYPE, type);
        }
        nowList = WidgetCreate(window, nullptr, kBrowserList, nullptr);
        playList = WidgetCreate(window, nullptr, kBrowserList, nullptr);
        browser = WidgetCreate(window, nullptr, CLASS_UIDS, nullptr);
        ASSERT_NE(browser, nullptr);
        NodeSet(browser, UIDS_PAGES, &pages, sizeof(pages));
        const ParamRef now{nowList, kSourceNow}, list{playList, kSource}, paging{pages, UIPB_CURRENTPAGE};
        NodeSet(browser, UIDS_NOW_VIEW, &now, sizeof(now));
        NodeSet(browser, UIDS_LIST_VIEW, &list, sizeof(list));
        NodeSet(browser, UIDS_PAGING, &paging, sizeof(paging));
        if (start)
            WidgetStart(window);
    }

    DbTable* Table(const char (&id)[5]) { return AsTable(DatabaseFindTable(db, FCC(id))); }
    DbColumn* Column(const char (&table)[5], FourCC id) { return DbTableFindColumn(Table(table), id); }
    // A new item: its kind (a: audio, v: video, p: photo) and text cells.
    int Item(const std::string& name, char kind = 'a', const std::string& artist = "", const std::string& album = "",
             int track = 0) {
        const int row = LibraryViewAddItem(view, Wide("/media/" + name).c_str(), 1, -1, 1);
        EXPECT_GT(row, 0);
        DbColumnSetInt(Column("DICT", FCC("SAUD")), uint32_t(row), kind == 'a');
        DbColumnSetInt(Column("DICT", FCC("SVID")), uint32_t(row), kind == 'v');
        DbColumnSetInt(Column("DICT", FCC("SIMG")), uint32_t(row), kind == 'p');
        DbColumnSetText(Column("DICT", FCC("TIT2")), uint32_t(row), Wide(name).c_str());
        DbColumnSetText(Column("DICT", FCC("TPE1")), uint32_t(row), Wide(artist).c_str());
        DbColumnSetText(Column("DICT", FCC("TALB")), uint32_t(row), Wide(album).c_str());
        DbColumnSetInt(Column("DICT", FCC("TRCK")), uint32_t(row), uint32_t(track));
        return row;
    }
    // What a query list of the selection view shows.
    std::vector<int> Shown() {
        Array rows{};
        LibraryViewQueryItems(view, other, nullptr, &rows);
        std::vector<int> out(ArrayBegin<int>(&rows), ArrayEnd<int>(&rows));
        ArrayFree(&rows);
        return out;
    }
    static std::vector<int> Rows(const Array* rows) { return {ArrayBegin<int>(rows), ArrayEnd<int>(rows)}; }
    static Array ToArray(const std::vector<int>& rows) {
        Array out{};
        ArrayAppend(&out, rows.data(), rows.size() * sizeof(int), 0);
        return out;
    }
    void SetPlayer(const std::vector<int>& rows) {
        Array a = ToArray(rows);
        NodeSet(&player->Base, PLAY_LIBRARY_ROWS, &a, sizeof(a));
        ArrayFree(&a);
    }
    std::vector<int> NowRows() { return Rows(&reinterpret_cast<FakeBrowserList*>(nowList)->Rows); }
    std::vector<int> ListRows() { return Rows(&reinterpret_cast<FakeBrowserList*>(playList)->Rows); }
    // A stored playlist of these items.
    int Playlist(const std::string& title, const std::vector<int>& items, int refresh = 0, const std::string& path = "") {
        const int row = LibraryViewNewList(lists);
        LibraryViewSetListText(lists, row, FCC("TIT2"), Wide(title).c_str());
        if (!path.empty())
            LibraryViewSetListText(lists, row, FCC("PATH"), Wide(path).c_str());
        Array a = ToArray(items);
        LibraryViewSetListArray(lists, FCC("ITEM"), row, &a);
        ArrayFree(&a);
        DbColumnSetInt(Column("PLST", FCC("RFSH")), uint32_t(row), uint32_t(refresh));
        EXPECT_EQ(LibraryViewCommitList(lists, 0, row), 0);
        return row;
    }
    std::vector<int> ListItems(int row) {
        Array a{};
        LibraryViewGetListArray(lists, row, FCC("ITEM"), &a);
        std::vector<int> out = Rows(&a);
        ArrayFree(&a);
        return out;
    }
    // The row of the browser whose text is this.
    int RowOf(const std::u16string& text) {
        for (int row = 0; row < AsList(browser)->Rows; ++row) {
            WChar cell[LIST_CELL_CHARS];
            ListGetCell(browser, row, 1, cell, LIST_CELL_CHARS);
            if (text == cell)
                return row;
        }
        return -1;
    }
    std::u16string Cell(int row) {
        WChar cell[LIST_CELL_CHARS];
        ListGetCell(browser, row, 1, cell, LIST_CELL_CHARS);
        return cell;
    }
    std::u16string Text(Node* node, int id) {
        WChar text[512] = {};
        NodeGet(node, id, text, sizeof(text));
        return text;
    }
    int Int(int id) { return NodeGetInt(browser, id, -99); }
    void Command(int id) { NodeSet(browser, id, nullptr, 0); }

    std::unique_ptr<NodeTestContext> ctx;
    TextTable texts{};
    Node* desktop = nullptr;
    Node* host = nullptr;
    Node* view = nullptr;
    Node* lists = nullptr;
    Node* db = nullptr;
    FakePlayer* player = nullptr;
    int other = 0;
    Node* window = nullptr;
    Node* pages = nullptr;
    Node* nowList = nullptr;
    Node* playList = nullptr;
    Node* browser = nullptr;
};

}  // namespace sbtest
