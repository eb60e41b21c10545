// The edit list in a dialog on the null back end, over a fake item whose keywords are a list
// of choices: no keywords gives no rows, Add and Delete, the focus after deleting the last
// row, Cancel leaving the item and OK writing the whole list once, and a keyword made through
// the skin's input dialog showing among every row's choices.
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "control_test_classes.h"
#include "framework/node_lifecycle.h"
#include "framework/node_notify.h"
#include "native_test_fixture.h"
#include "nuvoui/dialog.h"
#include "nuvoui/draw.h"
#include "nuvoui/edit_box.h"
#include "nuvoui/edit_list.h"
#include "nuvoui/enum_box.h"
#include "nuvoui/menu.h"
#include "nuvoui/popup_menu.h"
#include "nuvoui/scroll_area.h"
#include "nuvoui/template.h"

namespace edittest {
namespace {

using namespace uitest;

// Runs an edit list against an item whose state lives in one static ItemState, so that a test can
// set the keywords, drive the list and read back what was written. The class table binds the
// item's parameters to callbacks over that state; the fixture resets it and puts the row template
// on the desktop. A test fills Item().Tags before it calls List(), because the list makes its rows
// when it starts inside the dialog. Edits then stay in the rows until the dialog gets UIWB_OK. A
// script widget plays the user in the nested input dialog.
inline constexpr FourCC kItem = FCC("TEIT");
inline constexpr FourCC kScript = FCC("TESC");
enum : int { I_TAGS = 0x10, I_TAGLIST = 0x11 };

// The item's keywords (values 100 + index of the keyword list) and the keyword list.
struct ItemState {
    std::vector<std::u16string> Keywords{u"blues", u"jazz", u"rock"};
    std::vector<int> Tags;
    // Counts the accepted sets of I_TAGS, which tells an empty list that was written from one that
    // was not.
    int Writes = 0;
};
ItemState& Item() {
    static ItemState state;
    return state;
}

// Gives an empty array whatever the item holds. The rows the tests see can therefore come only
// from TagsChoices, which lists the same parameter's current values with their names.
int TagsGet(Node*, int, void* out, size_t size) {
    if (size != sizeof(Array))
        return ERR_INVALIDDATA;
    memset(out, 0, size);
    return 0;
}
// Replaces the whole keyword list and does not merge. A null or wrongly sized input is refused
// before anything changes; an empty array is valid, clears the tags and still counts as a write.
int TagsSet(Node*, int, const void* in, size_t size) {
    if (!in || size != sizeof(Array))
        return ERR_INVALIDDATA;
    const auto* items = static_cast<const Array*>(in);
    Item().Tags.assign(ArrayBegin<int>(items), ArrayBegin<int>(items) + ArrayCount<int>(items));
    ++Item().Writes;
    return 0;
}
// Values and names are parallel: one int in the first array, one zero-terminated string in the
// second, packed end to end. The terminator must be stored, since it is what separates the names:
// "jazz" adds 5 characters, 10 bytes.
void AppendChoice(ChoiceList* list, int value, const std::u16string& name) {
    ArrayAppend(&list->Values, &value, sizeof(value), 0);
    ArrayAppend(&list->Names, name.c_str(), (name.size() + 1) * sizeof(char16_t), 0);
}
// The current keywords.
int TagsChoices(Node*, int, void* out, size_t size) {
    if (size < sizeof(ChoiceList))
        return ERR_INVALIDDATA;
    auto* list = static_cast<ChoiceList*>(out);
    list->ElementSize = sizeof(int);
    // A tag indexes the keywords directly, so it must lie from 100 to 99 plus their count: 102
    // gives index 2, "rock".
    for (int tag : Item().Tags)
        AppendChoice(list, tag, Item().Keywords[size_t(tag - 100)]);
    return 0;
}
// Every keyword.
int TaglistChoices(Node*, int, void* out, size_t size) {
    if (size < sizeof(ChoiceList))
        return ERR_INVALIDDATA;
    auto* list = static_cast<ChoiceList*>(out);
    list->ElementSize = sizeof(int);
    // The value follows from the position, so a new keyword has to go to the end or the tags
    // already set would change their meaning.
    for (size_t i = 0; i < Item().Keywords.size(); ++i)
        AppendChoice(list, 100 + int(i), Item().Keywords[i]);
    return 0;
}
// Reads the input as a zero-terminated string and ignores the size. The keyword is stored before
// the notification, so a listener that asks for the choices again finds it; the fourth one gets
// the value 103.
int TaglistAdd(Node* node, int, const void* in, size_t) {
    Item().Keywords.push_back(static_cast<const char16_t*>(in));
    NodeNotify(node, I_TAGLIST);
    return 0;
}
// The keyword list has no value of its own and reads as zeros; its use lies in the choices.
int TaglistGet(Node*, int, void* out, size_t size) {
    if (size < sizeof(int))
        return ERR_INVALIDDATA;
    memset(out, 0, size);
    return 0;
}

// What the script widget does when it starts inside a dialog's modal run.
std::function<void(Node* dialog)>& EdScript() {
    // Static, so it outlives a test; SetUp empties it to keep one test's script out of the next.
    static std::function<void(Node*)> script;
    return script;
}
// The base start comes first, so the script acts on a started widget. It runs synchronously within
// the start and gets the window that holds the widget; the result returned is the base's, whatever
// the script did.
int ScriptStart(Node* widget) {
    const int r = WidgetBaseStart(widget);
    if (EdScript())
        EdScript()(WidgetFindWindow(widget));
    return r;
}

// PARAM_CHOICES combined with a parameter's id forms an entry of its own: a get lists the choices,
// and a set on I_TAGLIST adds one. I_TAGS has no such setter, so new keywords enter through
// I_TAGLIST.
const NodeMeta kEditTestClasses[] = {
    NM_CLASS(kItem),
    NM_PARAM(I_TAGS, TYPE_ARRAY),
    NM_NAME(I_TAGS, u"Tags"),
    NM_GET(I_TAGS, TagsGet),
    NM_SET(I_TAGS, TagsSet),
    NM_GET(I_TAGS | PARAM_CHOICES, TagsChoices),
    NM_PARAM(I_TAGLIST, TYPE_INT | PFLAG_NOTIFY),
    NM_NAME(I_TAGLIST, u"Taglist"),
    NM_GET(I_TAGLIST, TaglistGet),
    NM_GET(I_TAGLIST | PARAM_CHOICES, TaglistChoices),
    NM_SET(I_TAGLIST | PARAM_CHOICES, TaglistAdd),
    NM_END_NEXT(CLASS_NODE),
    NM_CLASS(kScript),
    NM_SLOT(WidgetVtable, Start, ScriptStart),
    NM_END(CLASS_UIGD),
};

int RowCount(Node* list) { return int(ArrayCount<GridCell>(&AsGrid(list)->Cells)); }
Node* Row(Node* list, int n) { return GridGetCell(list, 0, n); }
Node* Content(Node* list, int n) { return Row(list, n) ? AsReportRow(Row(list, n))->Content : nullptr; }
// The default of -1 cannot be taken for a keyword, as their values begin at 100.
int Value(Node* list, int n) { return NodeGetInt(Row(list, n), UIRT_VALUE, -1); }

// Walks the packed names by length plus terminator: from "blues" the pointer moves 6 characters to
// reach "jazz". The list starts zeroed and both arrays are freed here, also after a failed get.
std::vector<std::u16string> ChoiceNames(Node* row) {
    ChoiceList list{};
    std::vector<std::u16string> names;
    if (NodeGet(row, UIRT_VALUE | PARAM_CHOICES, &list, sizeof(list)) == 0)
        for (const WChar* n = ArrayBegin<WChar>(&list.Names); n < ArrayEnd<WChar>(&list.Names);
             n += StrLen(n) + 1)
            names.push_back(n);
    ArrayFree(&list.Names);
    ArrayFree(&list.Values);
    return names;
}

struct EditListTest : nativetest::NativeTest {
    void SetUp() override {
        nativetest::UseProfile("ppc420");
        extraTables = {ControlClassTable,  ButtonClassTable,   ScrollAreaClassTable,
                       ListViewClassTable, GridClassTable,     LabelClassTable,
                       PopupMenuClassTable, EnumBoxClassTable, TemplateClassTable,
                       EditBoxClassTable,  DialogClassTable,   EditListClassTable};
        Build();
        ctx->Register(kEditTestClasses);
        Item() = ItemState{};
        EdScript() = nullptr;
        item = NodeCreate(kItem);
        // The template's enum box is the pattern for a row's content: each row gets a copy of it,
        // which Content() returns.
        Node* templ = WidgetCreate(desktop, u"PropEditList", CLASS_UITE, nullptr);
        WidgetCreate(templ, nullptr, CLASS_UIEN, nullptr);
    }
    // An edit list on the item's keywords in a started dialog.
    Node* List(int direct = 0) {
        // The dialog is started first and the list joins it last, because joining starts the list,
        // and its start fails while UIIT_ENUM is not set. UICO_ACTION names the parameter being
        // edited, UIIT_ENUM the one that offers the keywords to choose from.
        dialog = MakeWindow(CLASS_UIDG, nullptr, [direct](Node* d) { NodeSetInt(d, UIDG_DIRECT, direct); });
        Node* list = WidgetCreate(nullptr, nullptr, CLASS_UIIT, nullptr);
        const ParamRef tags{item, I_TAGS}, taglist{item, I_TAGLIST};
        NodeSet(list, UICO_ACTION, &tags, sizeof(tags));
        NodeSet(list, UIIT_ENUM, &taglist, sizeof(taglist));
        const WidgetRect rect{0, 0, 200, 200};
        WidgetSetRect(list, &rect);
        TreeSetParent(list, dialog, nullptr);
        return list;
    }
    Node* item = nullptr;
    Node* dialog = nullptr;
};

// A value the template could not compile before its box had a target (the pop-up's list of
// the box's own choices, a skin's Enum="enumvalue") compiles in each row's copy.
TEST_F(EditListTest, EachRowsPopupListsTheChoicesOfItsOwnBox) {
    ctx->Register(MenuClassTable);
    Node* templ = WidgetFindChild(desktop, u"PropEditList", CLASS_UITE, 0);
    Node* box = WidgetFirstChild(templ);
    Node* popup = WidgetCreate(box, nullptr, CLASS_UIPM, nullptr);
    NodeDataAdd(popup, UIPM_ENUM, TYPE_RAWTEXT, u"enumvalue");
    NodeSet(box, UIEN_POPUP, &popup, sizeof(popup));
    Item().Tags = {101, 100};
    Node* list = List();
    ASSERT_EQ(RowCount(list), 2);
    for (int row = 0; row < 2; ++row) {
        Node* copy = Content(list, row);
        ASSERT_NE(copy, nullptr);
        Node* own = reinterpret_cast<EnumBoxNode*>(copy)->Popup;
        ASSERT_NE(own, nullptr);
        // A copy that still pointed at the template's pop-up would share one menu between the
        // rows.
        ASSERT_NE(own, popup);
        Node* menu = nullptr;
        ASSERT_EQ(NodeGet(own, UIPM_MENU, &menu, sizeof(menu)), 0);
        ASSERT_NE(menu, nullptr) << row;
        Node* item = WidgetFirstChild(menu);
        ASSERT_NE(item, nullptr);
        // Comparing with this row's copy matters: with two rows, both menus could have items and
        // yet aim at the same box.
        EXPECT_EQ(reinterpret_cast<ControlNode*>(item)->Target.Target, copy);
        EXPECT_EQ(reinterpret_cast<ControlNode*>(item)->Target.Id, UIEN_VALUE);
    }
}

TEST_F(EditListTest, NoKeywordsGiveNoRowsAndAddThenDeleteComesBackToNone) {
    Node* list = List();
    ASSERT_TRUE(WidgetHas(list, WFLAG_STARTED));
    EXPECT_EQ(RowCount(list), 0);
    EXPECT_EQ(AsEditList(list)->CurrentRow, -1);
    ASSERT_EQ(NodeSet(list, UIIT_ADD, nullptr, 0), 0);
    ASSERT_EQ(RowCount(list), 1);
    EXPECT_EQ(Value(list, 0), 100) << "the first keyword";
    EXPECT_TRUE(WidgetHas(Content(list, 0), WFLAG_FOCUS));
    EXPECT_EQ(AsEditList(list)->CurrentRow, 0);
    EXPECT_EQ(NodeGetClassId(Content(list, 0)), CLASS_UIEN);
    // Delete acts on the current row, here the one that Add made and focused.
    ASSERT_EQ(NodeSet(list, UIIT_DELETE, nullptr, 0), 0);
    EXPECT_EQ(RowCount(list), 0);
    EXPECT_EQ(WidgetFirstChild(list), nullptr);
    NodeSet(dialog, UIWB_OK, nullptr, 0);
    Pump();
    // The tags were empty from the start, so the counter is what proves that OK wrote the empty
    // list.
    EXPECT_EQ(Item().Writes, 1);
    EXPECT_TRUE(Item().Tags.empty());
}

TEST_F(EditListTest, DeletingTheLastRowMovesTheFocusToTheNewLastRow) {
    // The order differs from the keyword list's, so the values show that the rows keep the item's
    // order and which row a delete removed.
    Item().Tags = {102, 100, 101};
    Node* list = List();
    ASSERT_EQ(RowCount(list), 3);
    EXPECT_EQ(Value(list, 0), 102);
    EXPECT_EQ(Value(list, 2), 101);
    EXPECT_TRUE(WidgetHas(Content(list, 0), WFLAG_FOCUS)) << "the first row has the focus";
    WidgetSetFocus(Content(list, 2));
    EXPECT_EQ(AsEditList(list)->CurrentRow, 2);
    // Row 2 of 3 goes, and index 2 no longer exists, so the current row falls back to 1.
    NodeSet(list, UIIT_DELETE, nullptr, 0);
    ASSERT_EQ(RowCount(list), 2);
    EXPECT_TRUE(WidgetHas(Content(list, 1), WFLAG_FOCUS));
    EXPECT_EQ(AsEditList(list)->CurrentRow, 1);
    // Deleting the first row leaves the focus at the same index.
    WidgetSetFocus(Content(list, 0));
    // The rows hold 102 and 100 at this point; removing index 0 brings 100 up into it.
    NodeSet(list, UIIT_DELETE, nullptr, 0);
    ASSERT_EQ(RowCount(list), 1);
    EXPECT_EQ(Value(list, 0), 100);
    EXPECT_TRUE(WidgetHas(Content(list, 0), WFLAG_FOCUS));
    EXPECT_EQ(Item().Writes, 0) << "nothing written before OK";
}

TEST_F(EditListTest, CancelLeavesTheKeywordsAndOkWritesTheWholeListOnce) {
    for (const int action : {UIWB_CANCEL, UIWB_OK}) {
        SCOPED_TRACE(action);
        Item().Tags = {100, 101};
        // Both passes share the static item, so the tags and the counter start afresh for each.
        Item().Writes = 0;
        Node* list = List();
        ASSERT_EQ(RowCount(list), 2);
        // One step takes row 1 from 101 to 102, and Add appends 100, the first keyword. OK
        // therefore writes 100, 102, 100: a keyword may occur twice.
        ASSERT_EQ(EnumStep(Content(list, 1), 1, nullptr, 0), 0);
        EXPECT_EQ(Value(list, 1), 102);
        NodeSet(list, UIIT_ADD, nullptr, 0);
        NodeSet(dialog, action, nullptr, 0);
        Pump();
        if (action == UIWB_CANCEL) {
            EXPECT_EQ(Item().Writes, 0);
            EXPECT_EQ(Item().Tags, (std::vector<int>{100, 101}));
        } else {
            EXPECT_EQ(Item().Writes, 1);
            EXPECT_EQ(Item().Tags, (std::vector<int>{100, 102, 100}));
        }
        EXPECT_EQ(RowCount(list), 0) << "the stopped list deleted its rows";
    }
}

TEST_F(EditListTest, AKeywordMadeByAddNewIsAmongEveryRowsChoices) {
    Item().Tags = {100, 101};
    Node* input = WidgetCreate(desktop, u"DialogInput", CLASS_UIID, nullptr);
    windows.push_back(input);
    WidgetCreate(input, u"InputResult", CLASS_UIEB, nullptr);
    WidgetCreate(input, nullptr, kScript, nullptr);
    EdScript() = [](Node* d) {
        // What the user types, then OK.
        Node* field = WidgetFindChild(d, u"InputResult", 0, 1);
        // A failed ASSERT inside the lambda returns from the lambda, not from the test.
        ASSERT_NE(field, nullptr);
        host::HWND handle = reinterpret_cast<EditBoxNode*>(field)->Handle;
        ASSERT_NE(handle, nullptr);
        host::SetWindowTextW(handle, u"soul");
        NodeSet(d, UIWB_OK, nullptr, 0);
    };
    Node* list = List();
    ASSERT_EQ(RowCount(list), 2);
    // The set returns after the input dialog has closed: the script widget starts within it, types
    // the name and presses OK. "soul" becomes index 3, so the current row, row 0, takes 103.
    ASSERT_EQ(NodeSet(list, UIIT_ADDNEW, nullptr, 0), 0);
    ASSERT_EQ(Item().Keywords.size(), 4u);
    EXPECT_EQ(Value(list, 0), 103) << "the first row took the new keyword";
    const std::vector<std::u16string> all{u"blues", u"jazz", u"rock", u"soul"};
    // The rows were made while there were three keywords, so four names show that their choices
    // are read anew.
    for (int n = 0; n < RowCount(list); ++n)
        EXPECT_EQ(ChoiceNames(Row(list, n)), all) << n;
    // Row 1 was not current and keeps its 101.
    WChar name[32] = {};
    NodeGet(Content(list, 1), UIEN_NAME, name, sizeof(name));
    EXPECT_EQ(std::u16string(name), u"jazz");
}

TEST_F(EditListTest, StartFailsWithoutEnumOrTemplate) {
    dialog = MakeWindow(CLASS_UIDG);
    Node* list = WidgetCreate(nullptr, nullptr, CLASS_UIIT, nullptr);
    const ParamRef tags{item, I_TAGS};
    NodeSet(list, UICO_ACTION, &tags, sizeof(tags));
    // The list stands outside any dialog and is started by hand, so the result can be checked. The
    // same node is tried three times: a failed start must leave it fit to start again.
    EXPECT_EQ(WidgetStart(list), ERR_INVALIDDATA);
    const ParamRef taglist{item, I_TAGLIST};
    NodeSet(list, UIIT_ENUM, &taglist, sizeof(taglist));
    NodeSetInt(list, UIIT_FIXEDITEMS, 1);
    EXPECT_EQ(WidgetStart(list), ERR_INVALIDDATA) << "no PropEnum template";
    NodeSetInt(list, UIIT_FIXEDITEMS, 0);
    EXPECT_EQ(WidgetStart(list), 0);
    // With no parent to do it, the test stops and deletes the list itself.
    WidgetStop(list);
    NodeDelete(list);
}

}  // namespace
}  // namespace edittest
