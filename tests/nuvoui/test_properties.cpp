// The property editor and the settings page on the null back end: one row per settings
// parameter of a fake node, with the label and control its type and unit choose from the
// desktop's templates (a missing template leaves the label alone); Reset; a page switch that
// rebuilds inside one window update and retitles the page.
#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "control_test_classes.h"
#include "list_test_classes.h"
#include "framework/node_lifecycle.h"
#include "framework/node_notify.h"
#include "native_test_fixture.h"
#include "nuvoui/dialog.h"
#include "nuvoui/draw.h"
#include "nuvoui/edit_box.h"
#include "nuvoui/enum_box.h"
#include "nuvoui/file_dialog.h"
#include "platform/stream.h"
#include "nuvoui/popup_menu.h"
#include "nuvoui/properties.h"
#include "nuvoui/scroll_area.h"
#include "nuvoui/slider.h"
#include "nuvoui/style.h"
#include "nuvoui/template.h"
#include "runtime/lang_text.h"
#include "runtime/text_table.h"

namespace proptest {
namespace {

using namespace uitest;

// Class ids private to these tests. kSource and kRanges are nodes the editor is pointed at, kPageA
// and kPageB are singletons the settings page can choose, and kMeasuredStyle makes label widths
// predictable.
inline constexpr FourCC kSource = FCC("TPRS");
inline constexpr FourCC kRanges = FCC("TPRR");
inline constexpr FourCC kPageA = FCC("TPGA");
inline constexpr FourCC kPageB = FCC("TPGB");
inline constexpr FourCC kMeasuredStyle = FCC("TPST");

// The flag that earns a parameter its row. S_HIDDEN is declared without it, so the editor must
// pass that parameter over.
constexpr uint32_t kSet = PFLAG_SETTINGS;
constexpr uint32_t Unit(uint32_t u) { return ParamUnit(u); }

// The S_ and R_ ids both start at 0x10; that is no clash, because a parameter id is looked up
// within its node's class and the two sets belong to kSource and kRanges. Row numbers in the tests
// follow the order of the class table, not these values: S_HIDDEN is 0x1C but has no row, and
// S_CLOCK, 0x1D, is row 14.
enum : int {
    S_BOOL = 0x10,
    S_CHECK = 0x11,
    S_FOLDER = 0x12,
    S_CHOICE = 0x13,
    S_PERCENT = 0x14,
    S_FRACTION = 0x15,
    S_TICK = 0x16,
    S_KB = 0x17,
    S_RANGED = 0x18,
    S_UNRANGED = 0x19,
    S_VERSION = 0x1A,
    S_RECT = 0x1B,
    S_HIDDEN = 0x1C,
    S_CLOCK = 0x1D,
    S_UNMEASURED = 0x1E,
    R_ZERO_TEN = 0x10,
    R_ONE_TEN = 0x11,
    R_NEGATIVE = 0x12,
    R_BOOL = 0x13,
    R_FRACTION = 0x14,
    R_TEXT = 0x15,
    R_UNIT_PERCENT = 0x16,
};

inline constexpr FourCC kBrowseScript = FCC("TPBS");
// The function-local static lets the widget's Start slot reach a step that a test body sets. The
// step may capture locals of that body by reference, so it must be cleared before they can be used
// again; TearDown does that.
std::function<void(Node* dialog)>& BrowseScript() {
    static std::function<void(Node*)> script;
    return script;
}
// The base start runs first, so the script meets a widget that has started. The script receives
// the enclosing window rather than this widget, because it works on the dialog; the base's result
// is returned whatever the script did.
int BrowseScriptStart(Node* widget) {
    const int r = WidgetBaseStart(widget);
    if (BrowseScript())
        BrowseScript()(WidgetFindWindow(widget));
    return r;
}

// A read-only number and one that cannot be had.
int ClockGet(Node*, int, void* out, size_t size) { return ParamCopyOut(out, size, int32_t(624)); }
// Fails on each read. The row must still appear, with its label and an empty value text.
int UnmeasuredGet(Node*, int, void*, size_t) { return ERR_INVALIDDATA; }

// Copies the terminator too: four characters and the zero make 10 bytes. A smaller buffer gets an
// error and is left untouched, not a cut string.
int VersionGet(Node*, int, void* out, size_t size) {
    const WChar text[] = u"v1.0";
    if (size < sizeof(text))
        return ERR_INVALIDDATA;
    memcpy(out, text, sizeof(text));
    return 0;
}

// A source with one parameter of every row kind, in table order.
const NodeMeta kPropTestClasses[] = {
    NM_CLASS(kSource),
    NM_PARAM(S_BOOL, TYPE_BOOL | kSet),
    NM_NAME(S_BOOL, u"Loop"),
    NM_STORE_DATA(S_BOOL, TYPE_BOOL),
    NM_PARAM(S_CHECK, TYPE_BOOL | kSet | Unit(PROP_UNIT_CHECKBOX)),
    NM_NAME(S_CHECK, u"A very long check box text"),
    NM_STORE_DATA(S_CHECK, TYPE_BOOL),
    NM_PARAM(PROP_ID_SPACER, TYPE_NONE | kSet),
    NM_PARAM(PROP_ID_SELECTALL, TYPE_EVENT | kSet),
    NM_PARAM(S_FOLDER, TYPE_STRING | kSet | Unit(PROP_UNIT_FOLDER)),
    NM_NAME(S_FOLDER, u"Folder"),
    NM_STORE_DATA(S_FOLDER, TYPE_STRING),
    NM_PARAM(S_CHOICE, TYPE_INT | kSet | Unit(PROP_UNIT_CHOICES)),
    NM_NAME(S_CHOICE, u"Mode"),
    NM_VALUENAMES(S_CHOICE, u"one,two"),
    NM_STORE_DATA(S_CHOICE, TYPE_INT),
    NM_PARAM(S_PERCENT, TYPE_INT | kSet | Unit(PROP_UNIT_PERCENT)),
    NM_NAME(S_PERCENT, u"Level"),
    NM_STORE_DATA(S_PERCENT, TYPE_INT),
    NM_PARAM(S_FRACTION, TYPE_FRACTION | kSet | Unit(PROP_UNIT_PERCENT)),
    NM_NAME(S_FRACTION, u"Speed"),
    NM_STORE_DATA(S_FRACTION, TYPE_FRACTION),
    NM_PARAM(S_TICK, TYPE_TICK | kSet | Unit(PROP_UNIT_SECONDS)),
    NM_NAME(S_TICK, u"Step"),
    NM_STORE_DATA(S_TICK, TYPE_TICK),
    NM_PARAM(S_KB, TYPE_INT | kSet | Unit(PROP_UNIT_KILOBYTES)),
    NM_NAME(S_KB, u"Buffer"),
    NM_STORE_DATA(S_KB, TYPE_INT),
    NM_PARAM(S_RANGED, TYPE_INT | kSet),
    NM_NAME(S_RANGED, u"Volume"),
    NM_MAX(S_RANGED, 10),
    NM_STORE_DATA(S_RANGED, TYPE_INT),
    NM_PARAM(S_UNRANGED, TYPE_INT | kSet),
    NM_NAME(S_UNRANGED, u"Count"),
    NM_STORE_DATA(S_UNRANGED, TYPE_INT),
    NM_PARAM(S_VERSION, TYPE_STRING | kSet | PFLAG_READONLY),
    NM_NAME(S_VERSION, u"Version"),
    NM_GET(S_VERSION, VersionGet),
    NM_PARAM(S_RECT, TYPE_RECT | kSet),
    NM_NAME(S_RECT, u"Area"),
    NM_STORE_DATA(S_RECT, TYPE_RECT),
    NM_PARAM(S_CLOCK, TYPE_INT | kSet | PFLAG_READONLY | Unit(PROP_UNIT_MEGAHERTZ)),
    NM_NAME(S_CLOCK, u"Clock"),
    NM_GET(S_CLOCK, ClockGet),
    NM_PARAM(S_UNMEASURED, TYPE_INT | kSet | PFLAG_READONLY | Unit(PROP_UNIT_MEGAHERTZ)),
    NM_NAME(S_UNMEASURED, u"Unknown"),
    NM_GET(S_UNMEASURED, UnmeasuredGet),
    NM_PARAM(S_HIDDEN, TYPE_INT),
    NM_NAME(S_HIDDEN, u"Hidden"),
    NM_STORE_DATA(S_HIDDEN, TYPE_INT),
    NM_END_NEXT(CLASS_NODE),

    // Reset's cases: ranges with and without 0, and settings that are not ints.
    NM_CLASS(kRanges),
    NM_PARAM(R_ZERO_TEN, TYPE_INT | kSet),
    NM_MIN(R_ZERO_TEN, 0),
    NM_MAX(R_ZERO_TEN, 10),
    NM_STORE_DATA(R_ZERO_TEN, TYPE_INT),
    NM_PARAM(R_ONE_TEN, TYPE_INT | kSet),
    NM_MIN(R_ONE_TEN, 1),
    NM_MAX(R_ONE_TEN, 10),
    NM_STORE_DATA(R_ONE_TEN, TYPE_INT),
    NM_PARAM(R_NEGATIVE, TYPE_INT | kSet),
    NM_MIN(R_NEGATIVE, -5),
    NM_MAX(R_NEGATIVE, -1),
    NM_STORE_DATA(R_NEGATIVE, TYPE_INT),
    NM_PARAM(R_BOOL, TYPE_BOOL | kSet),
    NM_STORE_DATA(R_BOOL, TYPE_BOOL),
    NM_PARAM(R_FRACTION, TYPE_FRACTION | kSet),
    NM_STORE_DATA(R_FRACTION, TYPE_FRACTION),
    NM_PARAM(R_TEXT, TYPE_STRING | kSet),
    NM_STORE_DATA(R_TEXT, TYPE_STRING),
    NM_PARAM(R_UNIT_PERCENT, TYPE_INT | kSet | Unit(PROP_UNIT_PERCENT)),
    NM_STORE_DATA(R_UNIT_PERCENT, TYPE_INT),
    NM_END_NEXT(CLASS_NODE),

    // Two settings pages.
    NM_CLASS(kPageA),
    NM_FLAGS(CFLAG_SINGLETON | CFLAG_SETTINGSPAGE),
    NM_PRIORITY(1200),
    NM_STRING(CLASS_STRING_NAME, u"Page A"),
    NM_PARAM(0x10, TYPE_BOOL | kSet),
    NM_NAME(0x10, u"First"),
    NM_STORE_DATA(0x10, TYPE_BOOL),
    NM_END_NEXT(CLASS_NODE),
    NM_CLASS(kPageB),
    NM_FLAGS(CFLAG_SINGLETON | CFLAG_SETTINGSPAGE),
    NM_PRIORITY(1100),
    NM_STRING(CLASS_STRING_NAME, u"Page B"),
    NM_PARAM(0x10, TYPE_BOOL | kSet),
    NM_NAME(0x10, u"Second"),
    NM_STORE_DATA(0x10, TYPE_BOOL),
    NM_PARAM(0x11, TYPE_INT | kSet),
    NM_NAME(0x11, u"Third"),
    NM_MAX(0x11, 5),
    NM_STORE_DATA(0x11, TYPE_INT),
    NM_END_NEXT(CLASS_NODE),
    // A singleton page without settings is no page.
    NM_CLASS(FCC("TPGC")),
    NM_FLAGS(CFLAG_SINGLETON | CFLAG_SETTINGSPAGE),
    NM_PRIORITY(1300),
    NM_PARAM(0x10, TYPE_BOOL),
    NM_STORE_DATA(0x10, TYPE_BOOL),
    NM_END_NEXT(CLASS_NODE),

    // Runs the test's step when it starts inside a modal dialog.
    NM_CLASS(kBrowseScript),
    NM_SLOT(WidgetVtable, Start, BrowseScriptStart),
    NM_END_NEXT(CLASS_UIGD),

    // Text 6 pixels a character, 10 high.
    NM_CLASS(kMeasuredStyle),
    NM_SLOT(StyleVtable, MeasureText, listtest::FakeMeasure),
    NM_END(CLASS_UISY),
};

// The buffer starts zeroed, so a failed read yields an empty string instead of garbage.
std::u16string Text(Node* text) {
    WChar out[128] = {};
    NodeGet(text, UITX_TEXT, out, sizeof(out));
    return out;
}

// The default of -999 keeps a failed read from passing for a plausible coordinate such as 0.
int Edge(Node* w, int id) { return NodeGetInt(w, id, -999); }

// What a row shows: its texts in document order, its control's class and Action.
struct RowView {
    std::vector<std::u16string> Texts;
    FourCC ControlClass = 0;
    // Where the control sends its edit: the node and the parameter id. It stays empty when the row
    // has no control.
    ParamRef Action{};
    // Null when the row is only text or a spacer; check it before using ControlClass or Action.
    Node* Control = nullptr;
    Node* Row = nullptr;
};

// WidgetNext walks the siblings in reverse document order, so each child is put at the front of
// the list to turn them round. Text nodes are collected, and any other child is searched in turn,
// which finds texts that sit inside a group.
void CollectTexts(Node* w, std::vector<std::u16string>* out) {
    std::vector<Node*> children;
    for (Node* c = WidgetFirstChild(w); c; c = WidgetNext(c))
        children.insert(children.begin(), c);
    for (Node* c : children) {
        if (NodeIsA(c, CLASS_UITX))
            out->push_back(Text(c));
        else
            CollectTexts(c, out);
    }
}

// Gathers what row n of the editor's only column shows. A row that does not exist gives an empty
// view with a null Row, which callers can test.
RowView View(Node* editor, int n) {
    RowView v;
    v.Row = GridGetCell(editor, 0, n);
    if (!v.Row)
        return v;
    CollectTexts(v.Row, &v.Texts);
    // The row names its control through UIGD_ATTACHED, so the control is found however deep its
    // template nests it. The slider, for example, sits inside a group.
    NodeGet(v.Row, UIGD_ATTACHED, &v.Control, sizeof(v.Control));
    if (v.Control) {
        // AsControl is applied only once a control is known to exist, since a null control has no
        // Target to read.
        v.ControlClass = NodeGetClassId(v.Control);
        v.Action = AsControl(v.Control)->Target;
    }
    return v;
}

// Counts cells, which equals the number of rows because the editor's grid has one column.
int RowCount(Node* editor) { return int(ArrayCount<GridCell>(&AsGrid(editor)->Cells)); }

// Each test gets a desktop, a text table with the editor's words, two styles and one kSource node.
// Templates and the editor are added by the test itself, so that it can leave some templates out
// or change them first.
struct PropertiesTest : nativetest::NativeTest {
    void SetUp() override {
        nativetest::UseProfile("ppc420");
        extraTables = {ControlClassTable,  ButtonClassTable,    ScrollAreaClassTable,
                       ListViewClassTable, GridClassTable,      DrawBaseClassTable,
                       FillClassTable,     LabelClassTable,     TextClassTable,
                       SliderClassTable,   PopupMenuClassTable, EnumBoxClassTable,
                       TemplateClassTable, EditBoxClassTable,   DialogClassTable,
                       FileDialogClassTable, PropertiesClassTable, SettingsClassTable,
                       ctltest::kControlTestClasses};
        Build();
        ctx->Register(kPropTestClasses);
        // These are the words the row tests expect. A unit beside an edit box is a text of its
        // own, as in "Level" and "%", while the read-only clock joins number and unit into one
        // text, "624 MHz".
        TextTableInit(&texts, 1024, 1);
        TextTableSet(&texts, 1, CLASS_UIPR, UIPR_TEXT_SELECTALL, u"Select All");
        TextTableSet(&texts, 1, CLASS_PLAT, PLAT_TEXT_PERCENT, u"%");
        TextTableSet(&texts, 1, CLASS_PLAT, PLAT_TEXT_KB, u"KB");
        TextTableSet(&texts, 1, CLASS_PLAT, PLAT_TEXT_SEC, u"sec");
        TextTableSet(&texts, 1, CLASS_PLAT, PLAT_TEXT_MHZ, u"MHz");
        // The language lookup now uses a table that lives in this fixture, so it has to be
        // detached before the table is freed.
        LangSetTable(&texts);
        // Both styles measure text by the same fixed rule, which lets the tests work out the label
        // column for themselves.
        labelStyle = NodeCreate(kMeasuredStyle);
        focusStyle = NodeCreate(kMeasuredStyle);
        source = NodeCreate(kSource);
    }
    void TearDown() override {
        // The script goes first, since it may hold references to locals of a test body that has
        // already returned. The base then takes its windows down while the language table is still
        // valid, and only after that is the table detached and freed.
        BrowseScript() = nullptr;
        NativeTest::TearDown();
        LangSetTable(nullptr);
        TextTableDone(&texts);
    }
    // The templates, as a skin declares them among the desktop's children.
    void AddTemplates(bool slider = true) {
        // The name is in lower case on purpose for the lookup: a test finds this same template as
        // "PropCheckBox", so the search must ignore case.
        Node* check = WidgetCreate(desktop, u"propcheckbox", CLASS_UITE, nullptr);
        WidgetCreate(check, nullptr, CLASS_UIBT, nullptr);
        // This template wraps its control in a group while the check box and button templates hold
        // theirs directly, so both shapes are covered.
        Node* en = WidgetCreate(desktop, u"PropEnum", CLASS_UITE, nullptr);
        Node* group = WidgetCreate(en, nullptr, CLASS_UIGD, nullptr);
        WidgetCreate(group, nullptr, CLASS_UIEN, nullptr);
        // With slider false only PropSlider is left out; the other three templates remain.
        if (slider) {
            Node* sl = WidgetCreate(desktop, u"PropSlider", CLASS_UITE, nullptr);
            Node* outer = WidgetCreate(sl, nullptr, CLASS_UIGD, nullptr);
            Node* s = WidgetCreate(outer, nullptr, CLASS_UISL, nullptr);
            WidgetCreate(s, nullptr, CLASS_UITH, nullptr);
        }
        Node* button = WidgetCreate(desktop, u"PropButton", CLASS_UITE, nullptr);
        WidgetCreate(button, nullptr, CLASS_UIBT, nullptr);
    }
    // An editor of that class on the source, put into a started direct dialog.
    Node* Editor(Node* src, FourCC cls = CLASS_UIPR, int direct = 1) {
        // Every call makes a new dialog and stores it in the member, so dialog refers to the
        // latest editor's. With direct 0 an edit waits for OK.
        dialog = MakeWindow(CLASS_UIDG, nullptr, [direct](Node* d) { NodeSetInt(d, UIDG_DIRECT, direct); });
        // The editor is created without a parent and joins the dialog last, so its styles, source
        // and rectangle are in place when it gets there.
        Node* editor = WidgetCreate(nullptr, nullptr, cls, nullptr);
        NodeSet(editor, UIPR_STYLE_LABEL, &labelStyle, sizeof(labelStyle));
        NodeSet(editor, UIPR_STYLE_FOCUS, &focusStyle, sizeof(focusStyle));
        // The settings page takes its source from the page it shows, so only a plain editor is
        // given one.
        if (cls == CLASS_UIPR)
            NodeSet(editor, UIPR_SRC, &src, sizeof(src));
        const WidgetRect rect{0, 0, 220, 300};
        WidgetSetRect(editor, &rect);
        TreeSetParent(editor, dialog, nullptr);
        return editor;
    }

    // Must outlive its use by the language lookup; see the order in TearDown.
    TextTable texts{};
    Node* labelStyle = nullptr;
    Node* focusStyle = nullptr;
    Node* source = nullptr;
    // The dialog of the last Editor call, not of every editor a test has made.
    Node* dialog = nullptr;
};

// Walks all the rows once for texts, control and target, then checks the measures of a few of
// them, and last pushes a check box to see the edit arrive.
TEST_F(PropertiesTest, EachRowKindGetsItsLabelControlAndAction) {
    AddTemplates();
    Node* editor = Editor(source);
    ASSERT_TRUE(WidgetHas(editor, WFLAG_HUNIFORM));
    struct Expect {
        int Id;
        std::vector<std::u16string> Texts;
        FourCC Control;   // 0: no control
    };
    // In the order of the class table, so the index is the row number the other tests use: 0 is
    // the plain check box, 1 the unit check box, 4 the folder, 8 the seconds and 10 the slider.
    // S_RANGED declares a maximum and gets a slider; S_UNRANGED declares none and keeps only its
    // label.
    const std::vector<Expect> rows = {
        {S_BOOL, {u"Loop"}, CLASS_UIBT},
        {S_CHECK, {u"A very long check box text"}, CLASS_UIBT},
        {PROP_ID_SPACER, {}, 0},
        {PROP_ID_SELECTALL, {u"Select All"}, CLASS_UIBT},
        {S_FOLDER, {u"Folder"}, CLASS_UIBT},
        {S_CHOICE, {u"Mode"}, CLASS_UIEN},
        {S_PERCENT, {u"Level", u"%"}, CLASS_UIEB},
        {S_FRACTION, {u"Speed", u"%"}, CLASS_UIEB},
        {S_TICK, {u"Step", u"sec"}, CLASS_UIEB},
        {S_KB, {u"Buffer", u"KB"}, CLASS_UIEB},
        {S_RANGED, {u"Volume"}, CLASS_UISL},
        {S_UNRANGED, {u"Count"}, 0},
        {S_VERSION, {u"Version", u"v1.0"}, 0},
        {S_RECT, {u"Area"}, 0},
        {S_CLOCK, {u"Clock", u"624 MHz"}, 0},
        {S_UNMEASURED, {u"Unknown", u""}, 0},
    };
    ASSERT_EQ(RowCount(editor), int(rows.size())) << "one row per settings parameter";
    for (size_t n = 0; n < rows.size(); ++n) {
        SCOPED_TRACE(rows[n].Id);
        const RowView v = View(editor, int(n));
        ASSERT_NE(v.Row, nullptr);
        EXPECT_EQ(v.Texts, rows[n].Texts);
        EXPECT_EQ(v.ControlClass, rows[n].Control);
        if (!rows[n].Control)
            continue;
        EXPECT_TRUE(WidgetHas(v.Control, WFLAG_TABSTOP));
        EXPECT_TRUE(WidgetHas(v.Control, WFLAG_STARTED));
        // A folder's button cannot write a value directly. It targets the editor, which opens the
        // file dialog and remembers in BrowseId which parameter the answer is for.
        if (rows[n].Id == S_FOLDER) {
            EXPECT_EQ(v.Action.Target, editor);
            EXPECT_EQ(v.Action.Id, UIPR_BROWSE);
            EXPECT_EQ(AsProperties(editor)->BrowseId, S_FOLDER);
        } else {
            EXPECT_EQ(v.Action.Target, source);
            EXPECT_EQ(v.Action.Id, rows[n].Id);
        }
        // The focus mark lies beneath the others and shows only while the control has the focus.
        Node* last = WidgetFirstChild(v.Row);
        // The sibling chain ends at the lowest widget, so walking to its end reaches the focus
        // mark.
        while (WidgetNext(last))
            last = WidgetNext(last);
        ASSERT_TRUE(NodeIsA(last, CLASS_UIFI));
        // Compares both ways: the row with the focus must show its mark and every other row with a
        // control must hide it.
        EXPECT_EQ(WidgetHas(last, WFLAG_VISIBLE), WidgetHas(v.Control, WFLAG_FOCUS));
    }
    EXPECT_EQ(NodeGetInt(View(editor, 2).Row, UIGD_HEIGHT, 0), WidgetScaleY(editor, 10)) << "the spacer";

    // The label column: the widest label but the unit-6 one, plus 8; the check box's text beside it.
    int widest = 0;
    // The list leaves out the unit check box's text. At 6 pixels a character the widest entry is
    // "Select All", 10 characters or 60 pixels.
    for (const char16_t* label : {u"Loop", u"Select All", u"Folder", u"Mode", u"Level", u"Speed", u"Step",
                                  u"Buffer", u"Volume", u"Count", u"Version", u"Area", u"Clock", u"Unknown"}) {
        StyleTextSize size{};
        ASSERT_EQ(StyleMeasureText(labelStyle, label, &size), 0);
        widest = std::max(widest, int(size.Width));
    }
    StyleTextSize checkText{};
    StyleMeasureText(labelStyle, u"A very long check box text", &checkText);
    // Makes the column check meaningful: the 26 characters take 156 pixels, so if they were
    // measured for the column, it would come out much wider than expected.
    ASSERT_GT(checkText.Width, widest) << "the check box's text is not measured for the column";
    // With the widest label at 60 and a scale of one, the column starts at 60 + 8 = 68.
    const int column = widest + WidgetScaleX(editor, 8);
    Node* volumeRow = View(editor, 10).Row;
    Node* slider = View(editor, 10).Control;
    // The edge is on the slider's parent because the template's outer group is what the row
    // places; the slider lies inside it.
    EXPECT_EQ(Edge(WidgetParent(slider), UIGD_LEFT), column);
    EXPECT_EQ(NodeGetInt(volumeRow, UIGD_MINWIDTH + 1, 0), WidgetScaleY(editor, 20));
    // The unit check box ignores the label column and sits at the row's left, with its text beside
    // it.
    const RowView check = View(editor, 1);
    EXPECT_EQ(Edge(check.Control, UIGD_LEFT), WidgetScaleX(editor, 5));
    EXPECT_EQ(Edge(check.Control, UIGD_TOP), WidgetScaleY(editor, 2));
    Node* edit = View(editor, 6).Control;
    EXPECT_EQ(Edge(edit, UIGD_LEFT), column);
    // The edit box has a fixed width from the column on: at a scale of one it runs from 68 to 120.
    EXPECT_EQ(Edge(edit, UIGD_RIGHT), column + WidgetScaleX(editor, 52));
    EXPECT_EQ(NodeGetInt(edit, UIEB_MODE, -1), EDIT_MODE_WIDE_DIGITS);

    // The first tab stop has the focus, and its row's mark shows.
    const RowView first = View(editor, 0);
    EXPECT_TRUE(WidgetHas(first.Control, WFLAG_FOCUS));
    Node* mark = WidgetFirstChild(first.Row);
    while (WidgetNext(mark))
        mark = WidgetNext(mark);
    EXPECT_TRUE(WidgetHas(mark, WFLAG_VISIBLE));

    // A check box writes its setting (the dialog is direct).
    ASSERT_EQ(ButtonPush(first.Control), 0);
    // No OK was given, so the value can only have been written by the push itself.
    EXPECT_EQ(NodeGetInt(source, S_BOOL, 0), 1);
}

// A template's control keeps the size the skin gave it, at its left edge and in the middle of
// its row (the unit-6 check box at its top).
TEST_F(PropertiesTest, ATemplatesControlKeepsItsHeightCentredInItsRow) {
    AddTemplates();
    // The sizes are set on the templates' own children before the editor is built, so that the
    // rows made from them carry these sizes.
    Node* check = WidgetFirstChild(WidgetFindChild(desktop, u"PropCheckBox", CLASS_UITE, 0));
    Node* slider = WidgetFirstChild(WidgetFindChild(desktop, u"PropSlider", CLASS_UITE, 0));
    ASSERT_NE(check, nullptr);
    ASSERT_NE(slider, nullptr);
    NodeSetInt(check, UIGD_WIDTH, 14);
    NodeSetInt(check, UIGD_HEIGHT, 14);
    NodeSetInt(slider, UIGD_HEIGHT, 16);
    Node* editor = Editor(source);
    // The rectangles below are read only after the pending messages have been handled.
    Pump();
    struct Case {
        int Row;
        int Width;    // 0: to the row's right edge less 5
        int Height;
        int Top;      // -1: centred
    };
    // Row 0 is the plain check box, row 1 the unit check box and row 10 the slider. A width of 0
    // means stretched: in a row 220 wide, a control starting at 68 would be 220 - 5 - 68 = 147
    // wide.
    for (const Case& c : {Case{0, 14, 14, -1}, Case{1, 14, 14, 2}, Case{10, 0, 16, -1}}) {
        SCOPED_TRACE(c.Row);
        const RowView v = View(editor, c.Row);
        ASSERT_NE(v.Control, nullptr);
        // For the slider the attached control is the inner widget, while the size was given to the
        // group around it, so the group is measured.
        Node* outer = c.Row == 10 ? WidgetParent(v.Control) : v.Control;
        const WidgetRect row = WidgetGetRect(v.Row);
        const WidgetRect r = WidgetGetRect(outer);
        if (c.Row == 1)
            EXPECT_EQ(r.Left, 5);
        else
            EXPECT_GT(r.Left, 20) << "at the label column";
        EXPECT_EQ(r.Right - r.Left, c.Width ? c.Width : row.Right - row.Left - 5 - r.Left);
        EXPECT_EQ(r.Bottom - r.Top, c.Height);
        if (c.Top >= 0) {
            EXPECT_EQ(r.Top, c.Top);
        } else {
            ASSERT_EQ(row.Bottom - row.Top, WidgetScaleY(editor, 20));
            // A centred control has as much space above as below, so its top and bottom add up to
            // the row's height. In a row of 20, a height of 14 lies at 3..17 and one of 16 at
            // 2..18. The tolerance of 1 allows for an odd remainder.
            EXPECT_NEAR(r.Top + r.Bottom, row.Bottom - row.Top, 1) << "centred: " << r.Top << ".." << r.Bottom;
        }
    }
    EXPECT_EQ(WidgetGetRect(View(editor, 0).Control).Left, WidgetGetRect(WidgetParent(View(editor, 10).Control)).Left)
        << "the check box and the slider start at one column";
}

TEST_F(PropertiesTest, InADialogThatIsNotDirectOkWritesTheToggledCheckBox) {
    AddTemplates();
    struct Case {
        int Action;
        int Before;
    };
    // Both starting values are needed: from 0 alone, a dialog that wrote a constant 1 on OK would
    // pass.
    for (const Case& c : {Case{UIWB_CANCEL, 0}, Case{UIWB_OK, 0}, Case{UIWB_CANCEL, 1}, Case{UIWB_OK, 1}}) {
        SCOPED_TRACE(c.Action * 10 + c.Before);
        // Set before the editor is built, so the check box starts from this value and the push
        // flips it.
        NodeSetInt(source, S_CHECK, c.Before);
        // Each case ends its dialog, so the next one needs a new dialog and editor.
        Node* editor = Editor(source, CLASS_UIPR, 0);
        const RowView check = View(editor, 1);
        ASSERT_EQ(check.ControlClass, CLASS_UIBT);
        ASSERT_EQ(ButtonPush(check.Control), 0);
        EXPECT_EQ(NodeGetInt(source, S_CHECK, -1), c.Before) << "the edit waits for OK";
        NodeSet(dialog, c.Action, nullptr, 0);
        Pump();
        // Starting from 1, OK leaves 0 and Cancel leaves 1; starting from 0, OK leaves 1 and
        // Cancel leaves 0.
        EXPECT_EQ(NodeGetInt(source, S_CHECK, -1), c.Action == UIWB_OK ? !c.Before : c.Before);
    }
}

// A folder setting's button opens the file dialog at the folder it holds; OK there sets the
// folder shown, Cancel leaves the setting.
TEST_F(PropertiesTest, AFolderButtonBrowsesFromTheSettingAndOkSetsTheFolderShown) {
    StreamRegisterTables(ctx->Self());
    AddTemplates();
    char pattern[] = "/tmp/p60-browse-XXXXXX";
    // mkdtemp replaces the X characters in the array itself, so the path may be read from pattern
    // only after this call.
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string root = pattern;
    // The only entry in the directory, which fixes its place in the list: 0 is ".." and 1 is
    // "music".
    std::filesystem::create_directory(root + "/music");
    // Widens byte by byte, which is correct only because the path is plain ASCII.
    const std::u16string start(root.begin(), root.end());
    // The size is in bytes and counts the terminator, hence the + 1 before multiplying.
    NodeSet(source, S_FOLDER, start.c_str(), (start.size() + 1) * sizeof(char16_t));
    Node* files = WidgetCreate(desktop, u"FileDialog", CLASS_UIFD, nullptr);
    windows.push_back(files);
    WidgetCreate(files, u"list", CLASS_UIFL, nullptr);
    // As a child of the file dialog it starts along with it, which is the moment the script needs:
    // the push below does not return until the dialog has ended.
    WidgetCreate(files, nullptr, kBrowseScript, nullptr);
    Node* editor = Editor(source);
    const RowView folder = View(editor, 4);
    ASSERT_EQ(folder.Action.Id, UIPR_BROWSE);
    std::u16string shownAtStart;
    // Cancel comes first because it must leave the setting at the start folder. After an OK the
    // setting would already be the "music" folder and the comparison with start would fail.
    for (const int action : {UIWB_CANCEL, UIWB_OK}) {
        SCOPED_TRACE(action);
        // Captures by reference, including the loop's action, so the script is set anew on each
        // pass and runs within that pass.
        BrowseScript() = [&](Node* d) {
            Node* list = WidgetFindChild(d, u"list", CLASS_UIFL, 0);
            WChar path[260] = {};
            NodeGet(list, UIFL_PATH, path, sizeof(path));
            // Read before the list is activated, since that moves it to another folder.
            shownAtStart = path;
            if (action == UIWB_OK)
                ListActivate(list, 1);   // "music", after ".."

            // Ends the dialog from inside its own start; without this the push would wait for a
            // user.
            NodeSet(d, action, nullptr, 0);
        };
        ASSERT_EQ(ButtonPush(folder.Control), 0);
        // substr(5) drops "/tmp/", so only the unique directory name has to appear in the path
        // shown.
        EXPECT_NE(shownAtStart.find(start.substr(5)), std::u16string::npos) << "the dialog opens at the setting";
        WChar value[260] = {};
        NodeGet(source, S_FOLDER, value, sizeof(value));
        const std::u16string saved(value);
        if (action == UIWB_CANCEL)
            EXPECT_EQ(saved, start);
        else
            EXPECT_NE(saved.find(u"music"), std::u16string::npos);
    }
    std::filesystem::remove_all(root);
}

TEST_F(PropertiesTest, MissingTemplatesLeaveTheLabelsAlone) {
    AddTemplates(false);
    Node* editor = Editor(source);
    const RowView volume = View(editor, 10);
    EXPECT_EQ(volume.Texts, std::vector<std::u16string>{u"Volume"});
    EXPECT_EQ(volume.Control, nullptr) << "no slider without PropSlider";
    Node* bare = Editor(source);
    (void)bare;
}

TEST_F(PropertiesTest, WithoutTemplatesOnlyEditBoxesAndTextsRemain) {
    Node* editor = Editor(source);
    ASSERT_EQ(RowCount(editor), 16);
    // The rows whose control comes from a template. Row 8 is checked apart because the editor
    // makes its edit box without one.
    for (int n : {0, 1, 3, 4, 5, 10})
        EXPECT_EQ(View(editor, n).Control, nullptr) << n;
    EXPECT_EQ(View(editor, 8).ControlClass, CLASS_UIEB);
}

TEST_F(PropertiesTest, ANodeWithoutSettingsGivesAnEmptyEditor) {
    AddTemplates();
    Node* plain = NodeCreate(ctltest::kCounting);
    Node* editor = Editor(plain);
    EXPECT_EQ(RowCount(editor), 0);
    // The child list is checked as well as the cells, so that no label or mark is left behind
    // outside the grid.
    EXPECT_EQ(WidgetFirstChild(editor), nullptr);
}

TEST_F(PropertiesTest, SettingSrcRebuildsAndDetachingDeletesTheRows) {
    AddTemplates();
    Node* editor = Editor(source);
    ASSERT_EQ(RowCount(editor), 16);
    // The editor in a group of the dialog, so that skipping the group detaches it.
    Node* group = WidgetCreate(dialog, nullptr, CLASS_UIGD, nullptr);
    // Moving the editor takes it out of the dialog and puts it in again. The count must be 16 and
    // not 32: the old rows go before new ones are built.
    TreeSetParent(editor, group, nullptr);
    ASSERT_EQ(RowCount(editor), 16);
    Node* ranges = NodeCreate(kRanges);
    NodeSet(editor, UIPR_SRC, &ranges, sizeof(ranges));
    // All seven parameters of kRanges are settings, so the new source replaces the 16 rows with 7.
    EXPECT_EQ(RowCount(editor), 7);
    EXPECT_EQ(View(editor, 0).Action.Target, ranges);
    WidgetSetSkip(group, 1);
    EXPECT_EQ(RowCount(editor), 0);
    EXPECT_EQ(WidgetFirstChild(editor), nullptr);
    // Coming back builds the rows for the source set last, so the editor keeps its source while it
    // is detached.
    WidgetSetSkip(group, 0);
    EXPECT_EQ(RowCount(editor), 7);
}

TEST_F(PropertiesTest, ResetZeroesEditableIntsWithinTheirRanges) {
    // Every starting value differs from 0, so a reset shows: 5 becomes 0, 5 becomes 1, -3 becomes
    // -1 and 512 becomes 0. The bool, the fraction and the string must come out as they went in.
    Node* ranges = NodeCreate(kRanges);
    NodeSetInt(ranges, R_ZERO_TEN, 5);
    NodeSetInt(ranges, R_ONE_TEN, 5);
    NodeSetInt(ranges, R_NEGATIVE, -3);
    NodeSetInt(ranges, R_BOOL, 1);
    const Fraction half{1, 2};
    NodeSet(ranges, R_FRACTION, &half, sizeof(half));
    const WChar text[] = u"abc";
    NodeSet(ranges, R_TEXT, text, sizeof(text));
    NodeSetInt(ranges, R_UNIT_PERCENT, 512);
    // This editor has no parent, no styles and no dialog: Reset works on the source's parameters
    // and needs no rows on screen.
    Node* editor = WidgetCreate(nullptr, nullptr, CLASS_UIPR, nullptr);
    NodeSet(editor, UIPR_SRC, &ranges, sizeof(ranges));
    EXPECT_EQ(NodeSet(editor, UIPR_RESET, nullptr, 0), 0);
    EXPECT_EQ(NodeGetInt(ranges, R_ZERO_TEN, -99), 0);
    EXPECT_EQ(NodeGetInt(ranges, R_ONE_TEN, -99), 1) << "0 raised to the minimum";
    EXPECT_EQ(NodeGetInt(ranges, R_NEGATIVE, -99), -1) << "0 lowered to the maximum";
    EXPECT_EQ(NodeGetInt(ranges, R_UNIT_PERCENT, -99), 0);
    EXPECT_EQ(NodeGetInt(ranges, R_BOOL, -99), 1);
    Fraction f{};
    NodeGet(ranges, R_FRACTION, &f, sizeof(f));
    EXPECT_EQ(f.Num, 1);
    EXPECT_EQ(f.Den, 2);
    WChar got[16] = {};
    NodeGet(ranges, R_TEXT, got, sizeof(got));
    EXPECT_EQ(std::u16string(got), u"abc");
    // The editor goes first because it still points at the node deleted next. Neither has a
    // parent, so the test deletes both itself.
    NodeDelete(editor);
    NodeDelete(ranges);
}

// The count outlives a single test, so it has to be zeroed before it is used.
int& TitleNotes() {
    static int count = 0;
    return count;
}
// The comma operator counts the call and then returns 0 to the notifier.
int CountTitle(void*) { return ++TitleNotes(), 0; }

TEST_F(PropertiesTest, APageSwitchRebuildsInOneUpdateAndRetitles) {
    AddTemplates();
    // The page list is drawn from live nodes, so each page has to be created to be offered.
    NodeCreate(kPageA);
    Node* pageB = NodeCreate(kPageB);
    // Has a higher priority than both other test pages, so only its lack of settings can keep it
    // out of the list.
    NodeCreate(FCC("TPGC"));
    Node* page = Editor(nullptr, CLASS_UIST);
    EXPECT_EQ(FourCC(NodeGetInt(page, UIST_PAGE, 0)), FCC("PLAY")) << "the player's page first";
    EXPECT_EQ(RowCount(page), 0) << "the test's player has no settings";

    // The choices: live singleton pages with settings, by priority.
    ChoiceList pages{};
    // PARAM_CHOICES added to the id asks for the possible values in place of the current one.
    ASSERT_EQ(NodeGet(page, UIST_PAGE | PARAM_CHOICES, &pages, sizeof(pages)), 0);
    EXPECT_EQ(pages.ElementSize, 4);
    // The test's pages among the context's own (PLAT and the desktop), by priority; the page
    // without settings left out.
    std::vector<FourCC> ids(ArrayBegin<FourCC>(&pages.Values), ArrayEnd<FourCC>(&pages.Values));
    std::vector<std::u16string> names;
    // The names lie one after another, each with its own terminator. "Page A" has 6 characters, so
    // the step to the next name is 7.
    for (const WChar* n = ArrayBegin<WChar>(&pages.Names); n < ArrayEnd<WChar>(&pages.Names); n += StrLen(n) + 1)
        names.push_back(n);
    // Names and values belong together by index, so unequal counts would make the lookup of "Page
    // A" below meaningless.
    ASSERT_EQ(names.size(), ids.size());
    const auto a = std::find(ids.begin(), ids.end(), kPageA);
    const auto b = std::find(ids.begin(), ids.end(), kPageB);
    ASSERT_NE(a, ids.end());
    ASSERT_NE(b, ids.end());
    // Priorities 1200 and 1100 put page A directly before page B.
    EXPECT_EQ(b - a, 1);
    EXPECT_EQ(names[size_t(a - ids.begin())], u"Page A");
    EXPECT_EQ(std::find(ids.begin(), ids.end(), FCC("TPGC")), ids.end());
    // Compares neighbours only, which is enough for the whole order; equal priorities are allowed.
    for (size_t i = 1; i < ids.size(); ++i)
        EXPECT_GE(NodeGetClass(NodeFind(ids[i - 1]))->Priority, NodeGetClass(NodeFind(ids[i]))->Priority);
    // The arrays filled by the query belong to the caller, who frees them.
    ArrayFree(&pages.Names);
    ArrayFree(&pages.Values);

    // A probe covering the dialog, so that a paint of the window leaves an entry in the paint log.
    Node* probe = WidgetCreate(dialog, u"probe", kTestLeaf, nullptr);
    const WidgetRect all{0, 0, 240, 300};
    WidgetSetRect(probe, &all);
    Pump();
    // Cleared after the first paint has been handled, so whatever is logged from here on comes
    // from the page switch.
    PaintLog().clear();
    TitleNotes() = 0;
    // Subscribed only now, after the page was first shown, so that the count covers the switch
    // alone.
    NodeSubscribe(page, UIST_PAGETITLE, CountTitle, nullptr);
    NodeSetInt(page, UIST_PAGE, int(kPageB));
    EXPECT_TRUE(PaintLog().empty()) << "no paint while the rows are rebuilt";
    // The lock is a count, and each begin needs its end; a value left above 0 would hold back the
    // window's paints.
    EXPECT_EQ(AsWindow(dialog)->UpdateLock, 0);
    EXPECT_EQ(AsProperties(page)->Src, pageB);
    ASSERT_EQ(RowCount(page), 2);
    EXPECT_EQ(View(page, 0).Texts, std::vector<std::u16string>{u"Second"});
    // The second setting, "Third", declares a maximum of 5 and therefore gets a slider.
    EXPECT_EQ(View(page, 1).ControlClass, CLASS_UISL);
    // Exactly one notice: none would leave the old title standing, and more would mean the page
    // was changed in several steps.
    EXPECT_EQ(TitleNotes(), 1);
    WChar title[32] = {};
    ASSERT_EQ(NodeGet(page, UIST_PAGETITLE, title, sizeof(title)), 0);
    EXPECT_EQ(std::u16string(title), u"Page B");
    Pump();
    EXPECT_FALSE(PaintLog().empty()) << "the window paints once the update ended";
    // The page outlives this body and is taken down later, so the subscription is removed while
    // both sides still exist.
    NodeUnsubscribe(page, UIST_PAGETITLE, CountTitle, nullptr);
}

}  // namespace
}  // namespace proptest
