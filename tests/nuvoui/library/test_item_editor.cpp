// The item editor over an in-memory library, driven through its parameters as its editors
// would: the keyword choices, keywords typed in (case-only duplicates ignored, new ids -2,
// -3 ...), Apply writing the rating and the keywords, a skin without a keyword editor keeping
// the keywords, an empty selection removing them, and closing without Apply changing nothing;
// then the editor as a dialog with the real edit list and rating editor in it.
#include <algorithm>
#include <functional>

#include "nuvoui/edit_box.h"
#include "nuvoui/edit_list.h"
#include "nuvoui/enum_box.h"
#include "nuvoui/grid.h"
#include "nuvoui/library/item_editor.h"
#include "nuvoui/popup_menu.h"
#include "nuvoui/template.h"
#include "sources_browser_fixture.h"

namespace sbtest {
namespace {

// Drives the item editor through reads and writes of its parameters and compares the outcome with
// the library's own columns. The fixture gives one item Rock, Jazz and the rating 2 and a second
// item Pop, and creates the editor without starting it, so a test can still prepare it. Changes
// stay in the editor from its start until Apply writes them. The dialog fixture builds on this
// one: it binds real controls to the same parameters, starts the editor as a window, and answers
// the nested input dialog from a stored function that runs as that dialog starts.
struct ItemEditorTest : SourcesTest {
    void RegisterMore() override { ctx->Register(DialogClassTable); }
    void SetUp() override {
        SourcesTest::SetUp();
        item = Item("song");
        other = Item("other");
        rock = LibraryViewFindKeyword(view, u"Rock", 1);
        jazz = LibraryViewFindKeyword(view, u"Jazz", 1);
        pop = LibraryViewFindKeyword(view, u"Pop", 1);
        SetKeywords(item, {rock, jazz});
        SetKeywords(other, {pop});
        DbColumnSetInt(Column("DICT", FCC("POPM")), uint32_t(item), 2);
        editor = WidgetCreate(desktop, u"ContentEdit", CLASS_UIED, nullptr);
        ASSERT_NE(editor, nullptr);
        NodeSetInt(editor, UIED_ITEM, item);
    }
    void TearDown() override {
        // The editor is null when SetUp stopped at its assertion, since TearDown still runs then.
        // It goes before the base fixture, which holds the desktop it was created on and the view
        // it edits.
        if (editor) {
            WidgetStop(editor);
            NodeDelete(editor);
        }
        SourcesTest::TearDown();
    }
    void SetKeywords(int row, const std::vector<int>& ids) {
        Array a = ToArray(ids);
        LibraryViewSetItemArray(view, row, FCC("KEYW"), &a);
        ArrayFree(&a);
    }
    // Reads the stored column and not the editor, so pending changes do not show here. The ids
    // come back sorted; expected lists of more than one id must be sorted too, as the order of row
    // ids is not fixed by the tests.
    std::vector<int> Keywords(int row) {
        Array a{};
        DbColumnGetArray(Column("DICT", FCC("KEYW")), uint32_t(row), &a);
        std::vector<int> out = Rows(&a);
        ArrayFree(&a);
        std::sort(out.begin(), out.end());
        return out;
    }
    int Rating() { return int(DbColumnGetInt(Column("DICT", FCC("POPM")), uint32_t(item))); }
    struct Choices {
        std::vector<std::u16string> Names;
        std::vector<int> Values;
    };
    // PARAM_CHOICES in the id asks for what may be chosen instead of the parameter's value. Names
    // and Values run in parallel, and both arrays are the caller's to free.
    Choices Get(int id) {
        ChoiceList list{};
        EXPECT_EQ(NodeGet(editor, id | PARAM_CHOICES, &list, sizeof(list)), 0);
        Choices out;
        // The names lie back to back in one buffer, each with its terminator: for Jazz, Pop the
        // pointer moves 5 characters, then 4, and stops at the array's end, not at an empty
        // string.
        for (const WChar* t = ArrayBegin<WChar>(&list.Names); t < ArrayEnd<WChar>(&list.Names); t += StrLen(t) + 1)
            out.Names.push_back(t);
        out.Values = Rows(&list.Values);
        ArrayFree(&list.Names);
        ArrayFree(&list.Values);
        return out;
    }
    // Writing text to the choices adds a keyword, where writing to the plain parameter would set a
    // value. The size is in bytes and counts the terminator, so Blues is 6 characters long.
    int Add(const std::u16string& text) {
        return NodeSet(editor, UIED_TAGLIST | PARAM_CHOICES, text.c_str(), (text.size() + 1) * sizeof(WChar));
    }
    void SetTags(const std::vector<int>& ids) {
        Array a = ToArray(ids);
        EXPECT_EQ(NodeSet(editor, UIED_TAGS, &a, sizeof(a)), 0);
        ArrayFree(&a);
    }
    void Apply() { EXPECT_EQ(NodeSet(editor, UIDG_APPLY, nullptr, 0), 0); }

    Node* editor = nullptr;
    int item = 0, other = 0, rock = 0, jazz = 0, pop = 0;
};

TEST_F(ItemEditorTest, TheChoicesAreEveryKeywordAndTheItemsOwnAreTicked) {
    WidgetStart(editor);
    WChar path[ITEM_EDITOR_URL_CHARS];
    LibraryViewGetItemPath(view, item, path, ITEM_EDITOR_URL_CHARS);
    EXPECT_EQ(Text(editor, UIED_URL), path);
    EXPECT_EQ(Text(editor, UIED_URL), u"/media/song") << "the file's own path";
    EXPECT_EQ(NodeGetInt(editor, UIED_RATING, -1), 2);
    const Choices all = Get(UIED_TAGLIST);
    EXPECT_EQ(all.Names, (std::vector<std::u16string>{u"Jazz", u"Pop", u"Rock"}));
    // SetUp created Rock, Jazz, Pop in that order, so this also checks that the choices are sorted
    // by name and that the ids moved with their names.
    EXPECT_EQ(all.Values, (std::vector<int>{jazz, pop, rock}));
    Choices own = Get(UIED_TAGS);
    std::sort(own.Values.begin(), own.Values.end());
    std::vector<int> expect{rock, jazz};
    std::sort(expect.begin(), expect.end());
    EXPECT_EQ(own.Values, expect);
}

TEST_F(ItemEditorTest, TypedKeywordsGetNewIdsAndBecomeRowsOnOkEvenUnticked) {
    WidgetStart(editor);
    EXPECT_EQ(Add(u"rOCK"), 0);   // a case-only duplicate adds nothing
    EXPECT_EQ(Add(u"Blues"), 0);
    EXPECT_EQ(Add(u"Metal"), 0);
    EXPECT_EQ(Add(u"blues"), 0);
    const Choices all = Get(UIED_TAGLIST);
    EXPECT_EQ(all.Names, (std::vector<std::u16string>{u"Jazz", u"Pop", u"Rock", u"Blues", u"Metal"}));
    // The duplicates rOCK and blues use up no id, so Blues is -2 and Metal -3. New keywords follow
    // the library's three in the order typed and are not sorted in among them.
    EXPECT_EQ(std::vector<int>(all.Values.begin() + 3, all.Values.end()), (std::vector<int>{-2, -3}));
    // Rock is left out and so must be dropped; Blues is left out too but must still become a
    // keyword. Metal is ticked by its temporary id.
    SetTags({jazz, -3});
    NodeSetInt(editor, UIED_RATING, 5);
    Apply();
    // A last argument of 0 only looks the keyword up and gives -1 if there is none; the 1 used in
    // SetUp creates it. A 1 here would make the check pass by itself.
    const int blues = LibraryViewFindKeyword(view, u"Blues", 0);
    const int metal = LibraryViewFindKeyword(view, u"Metal", 0);
    EXPECT_GT(blues, 0);
    EXPECT_GT(metal, 0);
    // Apply must have replaced -3 by Metal's real row id before storing the selection.
    std::vector<int> expect{jazz, metal};
    std::sort(expect.begin(), expect.end());
    EXPECT_EQ(Keywords(item), expect);
    EXPECT_EQ(Rating(), 5);
    EXPECT_EQ(Keywords(other), std::vector<int>{pop});
}

TEST_F(ItemEditorTest, WithoutAKeywordEditorOnlyTheRatingChanges) {
    WidgetStart(editor);
    // UIED_TAGS is not touched in this test, which is what tells the case apart from an empty
    // selection written on purpose.
    NodeSetInt(editor, UIED_RATING, 4);
    Apply();
    EXPECT_EQ(Rating(), 4);
    std::vector<int> expect{rock, jazz};
    std::sort(expect.begin(), expect.end());
    EXPECT_EQ(Keywords(item), expect);
}

TEST_F(ItemEditorTest, RemovingEveryKeywordLeavesNone) {
    WidgetStart(editor);
    SetTags({});
    Apply();
    EXPECT_EQ(Keywords(item), std::vector<int>{});
    EXPECT_EQ(Rating(), 2);
}

TEST_F(ItemEditorTest, ClosingWithoutApplyChangesNothingAndMakesNoKeyword) {
    WidgetStart(editor);
    Add(u"Funk");
    SetTags({pop});
    NodeSetInt(editor, UIED_RATING, 1);
    WidgetStop(editor);
    EXPECT_EQ(Rating(), 2);
    // Funk had only a temporary id, so stopping the editor must leave no row for it.
    EXPECT_EQ(LibraryViewFindKeyword(view, u"Funk", 0), -1);
    std::vector<int> expect{rock, jazz};
    std::sort(expect.begin(), expect.end());
    EXPECT_EQ(Keywords(item), expect);
    // A new run starts from the library again.
    WidgetStart(editor);
    EXPECT_EQ(NodeGetInt(editor, UIED_RATING, -1), 2);
    // Jazz, Pop and Rock: the typed Funk did not survive into the new run.
    EXPECT_EQ(Get(UIED_TAGLIST).Names.size(), 3u);
}

TEST_F(ItemEditorTest, AKeywordOfAnyLengthReachesTheLibraryWhole) {
    WidgetStart(editor);
    // 403 characters in all. The different ending makes a cut-off text show up even if a long run
    // of k was stored.
    std::u16string longWord(400, u'k');
    longWord += u"END";
    EXPECT_EQ(Add(longWord), 0);
    // -2 is the id of the first keyword typed in a run.
    SetTags({-2});
    Apply();
    const int row = LibraryViewFindKeyword(view, longWord.c_str(), 0);
    ASSERT_GT(row, 0);
    EXPECT_EQ(Keywords(item), std::vector<int>{row});
    WChar text[ITEM_EDITOR_KEYWORD_CHARS];
    LibraryViewGetItemText(view, row, FCC("KEYW"), text, ITEM_EDITOR_KEYWORD_CHARS);
    EXPECT_EQ(std::u16string(text), longWord);
}

// What the script widget does when it starts inside the input dialog's modal run.
std::function<void(Node* dialog)>& InputScript() {
    // The class table holds a plain function that can carry no state, so the script is kept here.
    // It stays set until replaced, and a fixture must clear it or it would run in a later test.
    static std::function<void(Node*)> script;
    return script;
}
int InputScriptStart(Node* widget) {
    // The base start comes first, so the script finds this widget started when it closes the
    // dialog around it.
    const int r = WidgetBaseStart(widget);
    if (InputScript())
        InputScript()(WidgetFindWindow(widget));
    return r;
}
inline constexpr FourCC kInputScript = FCC("TIES");
const NodeMeta kInputScriptClass[] = {
    NM_CLASS(kInputScript),
    NM_SLOT(WidgetVtable, Start, InputScriptStart),
    NM_END(CLASS_UIGD),
};

// The editor as the skin holds it: a dialog with an edit list on Tags and Taglist, an
// enumeration box on Rating, and the skin's "DialogInput" for new keywords.
struct ItemEditorDialogTest : ItemEditorTest {
    // Replaces the base fixture's registration instead of adding to it, hence DialogClassTable
    // appears here again.
    void RegisterMore() override {
        for (const NodeMeta* table : {ButtonClassTable, GridClassTable, LabelClassTable, PopupMenuClassTable,
                                      EnumBoxClassTable, TemplateClassTable, EditBoxClassTable, DialogClassTable,
                                      EditListClassTable, static_cast<const NodeMeta*>(kInputScriptClass)})
            ctx->Register(table);
    }
    void SetUp() override {
        ItemEditorTest::SetUp();
        InputScript() = nullptr;
        // Gives the ratings 0 to 5 their digits as names, which is how the rating box comes to
        // show "2".
        for (int i = 0; i <= 5; ++i)
            TextTableSet(&texts, 1, CLASS_DBRT, i, Wide(std::to_string(i)).c_str());
        Node* templ = WidgetCreate(desktop, u"PropEditList", CLASS_UITE, nullptr);
        WidgetCreate(templ, nullptr, CLASS_UIEN, nullptr);
        input = WidgetCreate(desktop, u"DialogInput", CLASS_UIID, nullptr);
        WidgetCreate(input, u"InputResult", CLASS_UIEB, nullptr);
        // Made after InputResult, because the script needs that box's native handle and so the box
        // must have started before it.
        WidgetCreate(input, nullptr, kInputScript, nullptr);
        list = WidgetCreate(editor, nullptr, CLASS_UIIT, nullptr);
        // Each reference names a node and one of its parameters. Through them the controls read
        // and write the editor's pending values, so a step in a box reaches the library only when
        // the editor applies.
        const ParamRef tags{editor, UIED_TAGS}, taglist{editor, UIED_TAGLIST}, rating{editor, UIED_RATING};
        NodeSet(list, UICO_ACTION, &tags, sizeof(tags));
        NodeSet(list, UIIT_ENUM, &taglist, sizeof(taglist));
        const WidgetRect rect{0, 0, 200, 200};
        WidgetSetRect(list, &rect);
        stars = WidgetCreate(editor, nullptr, CLASS_UIEN, nullptr);
        NodeSet(stars, UICO_ACTION, &rating, sizeof(rating));
    }
    void TearDown() override {
        InputScript() = nullptr;
        ItemEditorTest::TearDown();
    }
    // The dialog started as its pop-up starts it, without its loop.
    void Open() {
        // Takes Run from the base window class's table, which bypasses the editor's own Run and
        // returns to the test.
        const auto* base = reinterpret_cast<const WindowVtable*>(NodeGetSuper(editor, CLASS_UIW_));
        ASSERT_EQ(base->Run(editor, nullptr), 0);
        WindowActivate(editor, 1);
        Pump();
    }
    void Pump() {
        host::MSG msg;
        // The limit keeps a window that goes on posting messages from hanging the test.
        for (int i = 0; i < 10000 && host::PeekMessageW(&msg, host::PM_REMOVE); ++i)
            WindowPreTranslate(nullptr, &msg);
    }
    // The next keyword typed into the input dialog, then its OK.
    void Type(const std::u16string& text) {
        // The text is captured by value: the script runs later, inside the UIIT_ADDNEW call, when
        // the argument of Type may be gone.
        InputScript() = [text](Node* d) {
            Node* field = WidgetFindChild(d, u"InputResult", 0, 1);
            ASSERT_NE(field, nullptr);
            host::HWND handle = reinterpret_cast<EditBoxNode*>(field)->Handle;
            ASSERT_NE(handle, nullptr);
            host::SetWindowTextW(handle, text.c_str());
            NodeSet(d, UIWB_OK, nullptr, 0);
        };
    }
    int RowCount() { return int(ArrayCount<GridCell>(&AsGrid(list)->Cells)); }
    std::vector<int> RowValues() {
        std::vector<int> out;
        // -99 stands out as a missing value, since library ids are positive here and typed ones
        // count down from -2.
        for (int n = 0; n < RowCount(); ++n)
            out.push_back(NodeGetInt(GridGetCell(list, 0, n), UIRT_VALUE, -99));
        return out;
    }
    Node* Content(int n) { return AsReportRow(GridGetCell(list, 0, n))->Content; }
    std::u16string RowName(int n) { return Text(Content(n), UIEN_NAME); }

    Node* input = nullptr;
    Node* list = nullptr;
    Node* stars = nullptr;
};

TEST_F(ItemEditorDialogTest, TheEditListShowsTheItemsKeywordsAndOkWritesThemWithTheRating) {
    Open();
    ASSERT_TRUE(WidgetHas(list, WFLAG_STARTED));
    std::vector<int> shown = RowValues();
    std::sort(shown.begin(), shown.end());
    std::vector<int> expect{rock, jazz};
    std::sort(expect.begin(), expect.end());
    EXPECT_EQ(shown, expect);
    std::vector<std::u16string> names{RowName(0), RowName(1)};
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::u16string>{u"Jazz", u"Rock"}));
    EXPECT_EQ(Text(stars, UIEN_NAME), u"2");
    ASSERT_EQ(EnumStep(stars, 1, nullptr, 0), 0);
    EXPECT_EQ(Text(stars, UIEN_NAME), u"3");
    // The last row is removed and the first steps to the next keyword.
    WidgetSetFocus(Content(1));
    // The command names no row, so the focus set just before decides that row 1 goes.
    ASSERT_EQ(NodeSet(list, UIIT_DELETE, nullptr, 0), 0);
    ASSERT_EQ(RowCount(), 1);
    const int before = RowValues()[0];
    ASSERT_EQ(EnumStep(Content(0), 1, nullptr, 0), 0);
    const int after = RowValues()[0];
    // Which keyword is left in row 0 depends on the order of the ids, so only the change is
    // checked and the new id is kept for the comparison after OK.
    EXPECT_NE(after, before);
    EXPECT_EQ(Rating(), 2) << "nothing written before OK";
    EXPECT_EQ(Keywords(item), expect);
    NodeSet(editor, UIWB_OK, nullptr, 0);
    Pump();
    EXPECT_EQ(Rating(), 3);
    EXPECT_EQ(Keywords(item), std::vector<int>{after});
    EXPECT_EQ(Keywords(other), std::vector<int>{pop});
}

// An item without keywords has no row to ask through: New makes one for the typed keyword, and
// takes it back when the input dialog is cancelled.
TEST_F(ItemEditorDialogTest, NewGivesAnItemWithoutKeywordsItsFirstAndACancelLeavesNoRow) {
    // Cancel has to come first: after the OK pass Soul is in the library and the lookup below
    // would find it.
    for (const bool ok : {false, true}) {
        SCOPED_TRACE(ok ? "OK" : "Cancel");
        // Done before Open, as the editor takes the item's keywords when it starts.
        SetKeywords(item, {});
        Open();
        ASSERT_EQ(RowCount(), 0);
        if (ok) {
            Type(u"Soul");
        } else {
            InputScript() = [](Node* d) { NodeSet(d, UIWB_CANCEL, nullptr, 0); };
        }
        // The input dialog opens and ends within this call, so the rows can be checked as soon as
        // it returns.
        ASSERT_EQ(NodeSet(list, UIIT_ADDNEW, nullptr, 0), 0);
        EXPECT_EQ(RowValues(), ok ? std::vector<int>{-2} : std::vector<int>{});
        NodeSet(editor, UIWB_OK, nullptr, 0);
        Pump();
        const int soul = LibraryViewFindKeyword(view, u"Soul", 0);
        EXPECT_EQ(soul > 0, ok);
        EXPECT_EQ(Keywords(item), ok ? std::vector<int>{soul} : std::vector<int>{});
    }
}

TEST_F(ItemEditorDialogTest, AKeywordAddedThroughTheInputDialogIsCreatedAtOkAndACaseOnlyDuplicateIsNot) {
    Open();
    ASSERT_EQ(RowCount(), 2);
    const int second = RowValues()[1];
    Type(u"Soul");
    ASSERT_EQ(NodeSet(list, UIIT_ADDNEW, nullptr, 0), 0);
    EXPECT_EQ(RowValues()[0], -2) << "the first row took the new keyword";
    EXPECT_EQ(RowName(0), u"Soul");
    EXPECT_EQ(LibraryViewFindKeyword(view, u"Soul", 0), -1) << "no keyword before OK";
    // The same text in other letters picks the keyword typed before.
    ASSERT_EQ(NodeSet(list, UIIT_ADD, nullptr, 0), 0);
    ASSERT_EQ(RowCount(), 3);
    Type(u"sOUL");
    ASSERT_EQ(NodeSet(list, UIIT_ADDNEW, nullptr, 0), 0);
    // Still one Soul after sOUL: three library keywords and one typed.
    EXPECT_EQ(Get(UIED_TAGLIST).Names, (std::vector<std::u16string>{u"Jazz", u"Pop", u"Rock", u"Soul"}));
    Type(u"ROCK");
    ASSERT_EQ(NodeSet(list, UIIT_ADDNEW, nullptr, 0), 0);
    EXPECT_EQ(Get(UIED_TAGLIST).Names.size(), 4u);
    // ROCK matches a library keyword, so the row takes that keyword's real id and no temporary
    // one.
    EXPECT_EQ(RowValues()[0], rock);
    Type(u"Soul");
    ASSERT_EQ(NodeSet(list, UIIT_ADDNEW, nullptr, 0), 0);
    // Soul typed again finds its old id; a fresh entry would have been -3.
    EXPECT_EQ(RowValues()[0], -2);
    std::vector<int> rows = RowValues();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(std::count(rows.begin(), rows.end(), -2), 1);
    // At least one, not exactly one: the row made by UIIT_ADD may hold the same keyword.
    EXPECT_GE(std::count(rows.begin(), rows.end(), second), 1) << "the other rows kept their keywords";
    NodeSet(editor, UIWB_OK, nullptr, 0);
    Pump();
    const int soul = LibraryViewFindKeyword(view, u"Soul", 0);
    ASSERT_GT(soul, 0);
    EXPECT_EQ(LibraryViewFindKeyword(view, u"sOUL", 0), soul) << "one keyword of that text";
    // OK turned -2 into Soul's row id, so the remembered rows get the same change before they are
    // sorted and compared with the stored keywords.
    std::replace(rows.begin(), rows.end(), -2, soul);
    std::sort(rows.begin(), rows.end());
    EXPECT_EQ(Keywords(item), rows);
    EXPECT_EQ(Rating(), 2);
}

}  // namespace
}  // namespace sbtest
