// The library screens over a small library of the real host in a fresh data folder, on the
// null back end: the widget and list classes, the library host and its views, and a player
// stand-in (PLAY) that keeps what the screens write (the entries handed over, the current
// entry, Play) and the texts and nodes they read.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "framework/node_notify.h"
#include "library/library_host.h"
#include "library/library_view.h"
#include "platform/platform_init.h"
#include "platform/stream.h"
#include "player/player.h"
#include "tests/host/config_home_fixture.h"
#include "tests/nuvoui/list_test_classes.h"

namespace libscreen {

using namespace listtest;

// What the player stand-in was told.
struct PlayerLog {
    std::vector<std::u16string> Paths;   // the last entries handed over
    std::vector<int> Starts;
    int First = -1;
    std::vector<int> Plays;              // every Play written, in order
};
inline PlayerLog& Played() {
    static PlayerLog log;
    return log;
}

struct FakePlayer {
    Node Base;
    int ListCurr;
    int ListCount;
    int Play;
    Node* Format;
    Node* VOutput;
};

inline int FakePlayerAddEntries(Node* node, int, const void* value, size_t size) {
    if (!value || size != sizeof(PlayerEntriesRecord))
        return -4;
    const auto* record = static_cast<const PlayerEntriesRecord*>(value);
    Played().First = record->First;
    Played().Paths.clear();
    Played().Starts.clear();
    for (int i = 0; i < record->Count; ++i) {
        Played().Paths.push_back(record->Paths[i]);
        Played().Starts.push_back(record->Starts ? record->Starts[i] : 0);
    }
    reinterpret_cast<FakePlayer*>(node)->ListCount = record->First + record->Count;
    return 0;
}
inline int FakePlayerPlaySet(Node* node, int, const void* value, size_t size) {
    if (!value || size != sizeof(int))
        return -4;
    reinterpret_cast<FakePlayer*>(node)->Play = *static_cast<const int*>(value);
    Played().Plays.push_back(*static_cast<const int*>(value));
    return 0;
}

#define LIBSCREEN_TEXT(id) NM_PARAM(id, TYPE_STRING), NM_STORE_DATA(id, TYPE_STRING)

inline const NodeMeta kFakePlayerClasses[] = {
    NM_CLASS(CLASS_PLAY),
    NM_SIZE(sizeof(FakePlayer)),
    NM_FLAGS(CFLAG_SINGLETON),
    NM_PARAM(PLAY_LISTCURR, TYPE_INT),
    NM_STORE(PLAY_LISTCURR, TYPE_INT, FakePlayer, ListCurr),
    NM_PARAM(PLAY_LISTCOUNT, TYPE_INT),
    NM_STORE(PLAY_LISTCOUNT, TYPE_INT, FakePlayer, ListCount),
    NM_PARAM(PLAY_PLAY, TYPE_BOOL),
    NM_SET(PLAY_PLAY, FakePlayerPlaySet),
    NM_STORE(PLAY_PLAY, TYPE_BOOL, FakePlayer, Play),
    NM_PARAM(PLAY_ADDENTRIES, TYPE_BINARY),
    NM_SET(PLAY_ADDENTRIES, FakePlayerAddEntries),
    NM_PARAM(PLAY_FORMAT, TYPE_NODE),
    NM_STORE(PLAY_FORMAT, TYPE_NODE, FakePlayer, Format),
    NM_PARAM(PLAY_VOUTPUT, TYPE_NODE),
    NM_STORE(PLAY_VOUTPUT, TYPE_NODE, FakePlayer, VOutput),
    LIBSCREEN_TEXT(PLAY_TITLE),
    LIBSCREEN_TEXT(PLAY_ARTIST),
    LIBSCREEN_TEXT(PLAY_ALBUM),
    LIBSCREEN_TEXT(PLAY_GENRE),
    LIBSCREEN_TEXT(PLAY_YEAR),
    LIBSCREEN_TEXT(PLAY_AUTHOR),
    LIBSCREEN_TEXT(PLAY_COMMENT),
    NM_END(CLASS_NODE),
};

inline std::u16string Wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

struct LibraryScreenTest : host::ConfigHome {
    void SetUp() override {
        host::ConfigHome::SetUp();
        g_Platform.SHGetSpecialFolderPath = host::SHGetSpecialFolderPath;
        Played() = PlayerLog{};
        ui = std::make_unique<ListContext>();
        NodeTestContext& t = ui->t;
        StreamRegisterTables(t.Self());
        NodeSet(t.Self(), PLAT_PROJNAME, u"NuvoPlayer", sizeof(u"NuvoPlayer"));
        t.Register(DatabaseBaseClassTable);
        t.Register(LibraryClassTable);
        t.Register(kFakePlayerClasses);
        RegisterMore();
        t.Ctx->Database = 1;
        host = ContextFindNode(t.Ctx, CLASS_DBHS);
        ASSERT_NE(host, nullptr);
        view = LibraryGetView(host, 0);
        ASSERT_NE(view, nullptr);
        db = ContextFindNode(t.Ctx, CLASS_QYDB);
        player = reinterpret_cast<FakePlayer*>(NodeCreate(CLASS_PLAY));
        ASSERT_NE(player, nullptr);
        style = WidgetCreate(nullptr, nullptr, kFakeStyle, nullptr);
        parent = WidgetCreate(nullptr, nullptr, kTestLeaf, nullptr);
    }
    void TearDown() override {
        for (auto it = widgets.rbegin(); it != widgets.rend(); ++it)
            NodeDelete(*it);
        widgets.clear();
        NodeDelete(parent);
        NodeDelete(style);
        NodeDelete(&player->Base);
        ui.reset();
        g_Platform.SHGetSpecialFolderPath = nullptr;
        host::ConfigHome::TearDown();
    }
    // Classes a test adds (the screens' own tables).
    virtual void RegisterMore() {}

    // A screen widget of the class under the parent, 200 x 240, measured with the style.
    Node* Make(FourCC cls, Node* under = nullptr) {
        Node* w = WidgetCreate(under ? under : parent, nullptr, cls, nullptr);
        EXPECT_NE(w, nullptr);
        if (!w)
            return nullptr;
        NodeSet(w, UICO_STYLE, &style, sizeof(style));
        WidgetSetDetached(w, 0);
        const WidgetRect rect{0, 0, 200, 20 * kRowHeight};
        WidgetSetRect(w, &rect);
        if (!under)
            widgets.push_back(w);
        return w;
    }

    DbTable* Table(const char (&id)[5]) { return AsTable(DatabaseFindTable(db, FCC(id))); }
    void SetText(int row, const char (&column)[5], const std::u16string& text) {
        DbColumnSetText(DbTableFindColumn(Table("DICT"), FCC(column)), uint32_t(row), text.c_str());
    }
    void SetInt(int row, const char (&column)[5], int value) {
        ASSERT_EQ(LibraryViewSetItemInt(view, row, FCC(column), value), 0);
    }
    // An item of a path (start in 1/1024 s) with its title; the row.
    int AddItem(const std::string& path, const std::u16string& title, int start = 0) {
        const int row = LibraryViewAddItem(view, Wide(path).c_str(), 1, start, 1);
        EXPECT_GT(row, 0);
        SetText(row, "TIT2", title);
        return row;
    }

    static std::u16string Cell(Node* list, int row, int column = 0) {
        WChar text[LIST_CELL_CHARS];
        ListGetCell(list, row, column, text, LIST_CELL_CHARS);
        return text;
    }
    static std::vector<std::u16string> Cells(Node* list, int column = 0) {
        std::vector<std::u16string> out;
        for (int row = 0; row < AsList(list)->Rows; ++row)
            out.push_back(Cell(list, row, column));
        return out;
    }
    void SetTitle(const std::u16string& title) {
        NodeSet(&player->Base, PLAY_TITLE, title.c_str(), (title.size() + 1) * sizeof(WChar));
        NodeNotify(&player->Base, PLAY_TITLE);
    }

    std::unique_ptr<ListContext> ui;
    Node* host = nullptr;
    Node* view = nullptr;
    Node* db = nullptr;
    FakePlayer* player = nullptr;
    Node* style = nullptr;
    Node* parent = nullptr;
    std::vector<Node*> widgets;
};

}  // namespace libscreen
