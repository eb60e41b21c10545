// Field lists over a small library, with a library browser as the view's query list: the
// values of a field among what the other lists let through, ticks as filters ("All", two
// artists, unticking, Invert, "<Unknown>" for year 0), a hidden list that waits, a change of
// field that re-sorts and keeps what still occurs, and the field selector's label and list.
#include "library_screen_fixture.h"
#include "nuvoui/draw.h"
#include "nuvoui/library/field_list.h"
#include "nuvoui/library/library_browser.h"
#include "nuvoui/menu.h"
#include "platform/xml_params.h"
#include "runtime/lang_text.h"
#include "runtime/text_table.h"

namespace libscreen {
namespace {

struct FieldListTest : LibraryScreenTest {
    void RegisterMore() override {
        ui->t.Register(DrawBaseClassTable);
        ui->t.Register(LabelClassTable);
        ui->t.Register(MenuClassTable);
        ui->t.Register(LibraryBrowserClassTable);
        ui->t.Register(FieldListClassTable);
        TextTableInit(&texts, 4096, 1);
        TextTableSet(&texts, 1, LANG_UFDA, 0, u"All");
        TextTableSet(&texts, 1, LANG_UFUK, 0, u"<Unknown>");
        const char16_t* networks[] = {u"Local Files", u"Network Files", u"Network Live Stream"};
        for (int i = 0; i < 3; ++i)
            TextTableSet(&texts, 1, LANG_FLDN, i, networks[i]);
        const char16_t* fields[] = {u"Artist", u"Album", u"Title", u"Genre", u"Year", u"Rating", u"Play Count", u"Network", u"Keywords"};
        for (int i = 0; i < FIELD_COUNT; ++i)
            TextTableSet(&texts, 1, LANG_UFDS, i, fields[i]);
        LangSetTable(&texts);
    }
    void TearDown() override {
        LibraryScreenTest::TearDown();
        LangSetTable(nullptr);
        TextTableDone(&texts);
    }
    // Items: {artist, album, year}.
    void AddItems() {
        struct Item { const char16_t* artist; const char16_t* album; int year; };
        const Item all[] = {{u"Xeno", u"One", 1990}, {u"Xeno", u"Two", 1995}, {u"Yara", u"Three", 0},
                            {u"Zed", u"Four", 2001}, {u"Abe", u"Five", 1990}};
        int i = 0;
        for (const Item& item : all) {
            const int row = AddItem(Root + "/m/" + std::to_string(i++) + ".mp3", item.album);
            SetText(row, "TPE1", item.artist);
            SetText(row, "TALB", item.album);
            SetInt(row, "TYER", item.year);
        }
    }
    Node* FieldList(int field) {
        Node* list = Make(CLASS_UIDL);
        NodeSetInt(list, UIDL_SELECT, field);
        WidgetStart(list);
        return list;
    }
    Node* Browser() {
        Node* list = Make(CLASS_UIDB);
        WidgetStart(list);
        return list;
    }
    // The values ticked, by their cells.
    static std::vector<std::u16string> Ticked(Node* list) {
        std::vector<std::u16string> out;
        for (int row = 0; row < AsList(list)->Rows; ++row)
            if (ListIsChecked(list, row))
                out.push_back(Cell(list, row));
        return out;
    }
    static int RowOf(Node* list, const std::u16string& text) {
        for (int row = 0; row < AsList(list)->Rows; ++row)
            if (Cell(list, row) == text)
                return row;
        ADD_FAILURE() << "no row";
        return -1;
    }
    void Stop() {
        for (Node* w : widgets)
            WidgetStop(w);
    }

    TextTable texts{};
};

TEST_F(FieldListTest, AViewWithoutItemsShowsOnlyAll) {
    Node* list = FieldList(FIELD_ARTIST);
    EXPECT_EQ(Cells(list), (std::vector<std::u16string>{u"All"}));
    EXPECT_EQ(ListIsChecked(list, 0), 1);
    EXPECT_EQ(ListRowFlags(list, 0), 9);
    EXPECT_EQ(NodeGetInt(list, UIDL_FILTERED, -1), 0);
    EXPECT_EQ(AsList(list)->Multiple, 1);
    Stop();
}

TEST_F(FieldListTest, TwoArtistsFilterToEitherAndUntickingBothReturnsToAll) {
    AddItems();
    Node* artists = FieldList(FIELD_ARTIST);
    Node* albums = FieldList(FIELD_ALBUM);
    Node* browser = Browser();
    EXPECT_EQ(Cells(artists), (std::vector<std::u16string>{u"All", u"Abe", u"Xeno", u"Yara", u"Zed"}));
    ListSetChecked(artists, RowOf(artists, u"Xeno"), 1);
    ListSetChecked(artists, RowOf(artists, u"Zed"), 1);
    EXPECT_EQ(Ticked(artists), (std::vector<std::u16string>{u"Xeno", u"Zed"}));
    EXPECT_EQ(ListRowFlags(artists, 0), 1);
    EXPECT_EQ(ListRowFlags(artists, RowOf(artists, u"Zed")), 9);
    EXPECT_EQ(NodeGetInt(artists, UIDL_FILTERED, -1), 1);
    EXPECT_EQ(Cells(browser), (std::vector<std::u16string>{u"One", u"Two", u"Four"}));
    EXPECT_EQ(Cells(albums), (std::vector<std::u16string>{u"All", u"Four", u"One", u"Two"}));
    // The artists themselves still list every artist: their own filter is left out.
    EXPECT_EQ(AsList(artists)->Rows, 5);
    ListSetChecked(artists, RowOf(artists, u"Xeno"), 0);
    EXPECT_EQ(Cells(browser), (std::vector<std::u16string>{u"Four"}));
    ListSetChecked(artists, RowOf(artists, u"Zed"), 0);
    EXPECT_EQ(Ticked(artists), (std::vector<std::u16string>{u"All"}));
    EXPECT_EQ(AsList(browser)->Rows, 5);
    // Invert of two gives the other three; ticking All clears; All is never unticked directly.
    ListSetChecked(artists, RowOf(artists, u"Abe"), 1);
    ListSetChecked(artists, RowOf(artists, u"Yara"), 1);
    ASSERT_EQ(NodeSet(artists, UIDL_INVERT, nullptr, 0), 0);
    EXPECT_EQ(Ticked(artists), (std::vector<std::u16string>{u"Xeno", u"Zed"}));
    EXPECT_EQ(AsList(browser)->Rows, 3);
    ListSetChecked(artists, 0, 0);
    EXPECT_EQ(Ticked(artists), (std::vector<std::u16string>{u"Xeno", u"Zed"}));
    ListSetChecked(artists, 0, 1);
    EXPECT_EQ(Ticked(artists), (std::vector<std::u16string>{u"All"}));
    EXPECT_EQ(AsList(browser)->Rows, 5);
    // The browser's Reset resets every filter; the list goes back to All.
    ListSetChecked(artists, RowOf(artists, u"Abe"), 1);
    EXPECT_EQ(AsList(browser)->Rows, 1);
    ASSERT_EQ(NodeSet(browser, UIDB_RESET, nullptr, 0), 0);
    EXPECT_EQ(Ticked(artists), (std::vector<std::u16string>{u"All"}));
    EXPECT_EQ(AsList(browser)->Rows, 5);
    Stop();
}

TEST_F(FieldListTest, AHiddenListDoesNotRefreshUntilItShowsAgain) {
    AddItems();
    Node* artists = FieldList(FIELD_ARTIST);
    Node* albums = FieldList(FIELD_ALBUM);
    WidgetEvent(albums, WEVENT_VISIBLE, 0, nullptr);
    ListSetChecked(artists, RowOf(artists, u"Zed"), 1);
    EXPECT_EQ(AsList(albums)->Rows, 6);
    WidgetEvent(albums, WEVENT_VISIBLE, 1, nullptr);
    EXPECT_EQ(Cells(albums), (std::vector<std::u16string>{u"All", u"Four"}));
    Stop();
}

TEST_F(FieldListTest, ItemsWithoutAYearAreUnknownAndThatRowFiltersYearZero) {
    AddItems();
    Node* years = FieldList(FIELD_YEAR);
    Node* browser = Browser();
    EXPECT_EQ(Cells(years), (std::vector<std::u16string>{u"All", u"2001", u"1995", u"1990", u"<Unknown>"}));
    ListSetChecked(years, RowOf(years, u"<Unknown>"), 1);
    EXPECT_EQ(Cells(browser), (std::vector<std::u16string>{u"Three"}));
    Stop();
}

TEST_F(FieldListTest, FromYearToArtistSortsAscendingByTextAndKeepsOnlyWhatOccurs) {
    AddItems();
    Node* list = FieldList(FIELD_YEAR);
    Node* browser = Browser();
    ListSetChecked(list, RowOf(list, u"1990"), 1);
    EXPECT_EQ(AsList(browser)->Rows, 2);
    NodeSetInt(list, UIDL_SELECT, FIELD_ARTIST);
    EXPECT_EQ(Cells(list), (std::vector<std::u16string>{u"All", u"Abe", u"Xeno", u"Yara", u"Zed"}));
    // "1990" is no artist: the list is back at All and so is the browser.
    EXPECT_EQ(Ticked(list), (std::vector<std::u16string>{u"All"}));
    EXPECT_EQ(AsList(browser)->Rows, 5);
    // A text that occurs in both fields stays ticked.
    SetText(1, "TALB", u"Xeno");
    NodeSetInt(list, UIDL_SELECT, FIELD_ALBUM);
    ListSetChecked(list, RowOf(list, u"Xeno"), 1);
    NodeSetInt(list, UIDL_SELECT, FIELD_ARTIST);
    EXPECT_EQ(Ticked(list), (std::vector<std::u16string>{u"Xeno"}));
    EXPECT_EQ(AsList(browser)->Rows, 2);
    Stop();
}

TEST_F(FieldListTest, TheNetworkListShowsItsKindsAndFiltersByNumber) {
    AddItems();
    const int url = AddItem("http://example.com/a.mp3", u"Stream");
    SetInt(url, "NETS", 1);
    Node* list = FieldList(FIELD_NETWORK);
    Node* browser = Browser();
    EXPECT_EQ(Cells(list), (std::vector<std::u16string>{u"All", u"Local Files", u"Network Files"}));
    ListSetChecked(list, 2, 1);
    EXPECT_EQ(Cells(browser), (std::vector<std::u16string>{u"Stream"}));
    Stop();
}

TEST_F(FieldListTest, TheSelectorNamesTheFieldAndSetsItOnItsList) {
    AddItems();
    Node* list = FieldList(FIELD_YEAR);
    Node* selector = Make(CLASS_UIFS);
    Node* label = WidgetCreateChild(selector, nullptr, CLASS_UILA);
    ASSERT_NE(label, nullptr);
    NodeSet(selector, UIFS_VIEW, &list, sizeof(list));
    NodeSetInt(selector, UIFS_SELECT, FIELD_ALBUM);
    WidgetStart(selector);
    WChar text[32] = {};
    NodeGet(label, UILA_TEXT, text, sizeof(text));
    EXPECT_EQ(std::u16string(text), u"Album");
    EXPECT_EQ(NodeGetInt(list, UIDL_SELECT, -1), FIELD_ALBUM);
    EXPECT_EQ(Cells(list)[1], u"Five");
    EXPECT_EQ(NodeSetInt(selector, UIFS_SELECT, 9), -3);
    EXPECT_EQ(NodeGetInt(list, UIDL_SELECT, -1), FIELD_ALBUM);
    // Its menu holds one item that lists the field names.
    Node* menu = reinterpret_cast<FieldSelectorNode*>(selector)->Menu;
    ASSERT_NE(menu, nullptr);
    ChoiceList choices{};
    ASSERT_EQ(NodeGet(selector, UIFS_SELECT | PARAM_CHOICES, &choices, sizeof(choices)), 0);
    std::vector<std::u16string> names;
    for (const WChar* n = ArrayBegin<WChar>(&choices.Names); n < ArrayEnd<WChar>(&choices.Names); n += StrLen(n) + 1)
        names.push_back(n);
    ArrayFree(&choices.Names);
    ArrayFree(&choices.Values);
    EXPECT_EQ(names.size(), 9u);
    EXPECT_EQ(names.back(), u"Keywords");
    Stop();
    EXPECT_EQ(reinterpret_cast<FieldSelectorNode*>(selector)->Menu, nullptr);
}

// A skin names the field of a list and of a selector by its value name ("year", "tag").
TEST_F(FieldListTest, ASkinNamesTheFieldByItsValueName) {
    for (FourCC cls : {CLASS_UIDL, CLASS_UIFS}) {
        SCOPED_TRACE(cls == CLASS_UIDL ? "list" : "selector");
        Node* w = Make(cls);
        ParamDesc desc{};
        ASSERT_TRUE(NodeParamByName(w, u"Select", &desc));
        EXPECT_EQ(XmlApplyNodeParam(w, &desc, nullptr, XMLPARAM_EXPR, u"year"), XMLPARAM_APPLIED);
        EXPECT_EQ(NodeGetInt(w, desc.Id, -1), FIELD_YEAR);
        EXPECT_EQ(XmlApplyNodeParam(w, &desc, nullptr, XMLPARAM_EXPR, u"tag"), XMLPARAM_APPLIED);
        EXPECT_EQ(NodeGetInt(w, desc.Id, -1), FIELD_TAG);
    }
}

}  // namespace
}  // namespace libscreen
