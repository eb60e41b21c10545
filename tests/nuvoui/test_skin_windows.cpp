// Windows and batches loaded from skins: the start mode, switching modes (leaving full screen
// first), ToggleMode, Tab and Shift+Tab, arrows turned with the video, hover, the pop-up's
// owner; batches pushing their buttons.
#include <gtest/gtest.h>

#include "framework/node_lifecycle.h"
#include "platform/advanced.h"
#include "player/player.h"
#include "skin_test_classes.h"

using namespace uitest;

namespace {

// Class ids used only by the table below: the first derives from kTestWnd, the second from
// kEventLeaf.
constexpr FourCC kSkinFullWindow = FCC("TSKF");
constexpr FourCC kSkinHoverControl = FCC("TSKH");

// Base has to stay the first member, since the node functions handle an instance through its Node
// pointer. Direction is the storage that NM_STORE names for PLAY_DIRECTION.
struct SkinPlayNode {
    Node Base;
    int Direction;
};

// Leaving full screen gives the window the mode asked for meanwhile, as the native window does.
int SkinFullScreen(Node* window, int on) {
    // The flag changes before the mode is looked at, so the mode set below reaches a window that
    // is already out of full screen.
    WidgetSetFlag(window, WFLAG_FULLSCREEN, on);
    if (!on && AsWindow(window)->FullScreenMode) {
        // The pending mode is taken out and the field cleared before NodeSet, so a call that comes
        // back here while the mode changes finds nothing left to apply.
        Node* mode = AsWindow(window)->FullScreenMode;
        AsWindow(window)->FullScreenMode = nullptr;
        // A node-valued parameter is passed as the address of the pointer with the pointer's size,
        // not as the node itself.
        NodeSet(window, UIWB_MODE, &mode, sizeof(mode));
    }
    return 0;
}

// Three classes in one table: NM_END_NEXT names the base and goes on to the next class, NM_END
// closes the table. The window differs from kTestWnd only in its name and its SetFullScreen slot.
// Hover is one bit of the widget's Flags, picked out by NM_MASK. CLASS_PLAY is a singleton, which
// lets a test fetch it with NodeFind.
const NodeMeta kSkinWindowTestClasses[] = {
    NM_CLASS(kSkinFullWindow),
    NM_STRING(0, u"fswindow"),
    NM_SLOT(WindowVtable, SetFullScreen, SkinFullScreen),
    NM_END_NEXT(kTestWnd),
    // A control: an event leaf with a Hover parameter, so it can be the hover control.
    NM_CLASS(kSkinHoverControl),
    NM_PARAM(UIGD_HOVER, TYPE_BIT),
    NM_NAME(UIGD_HOVER, u"Hover"),
    NM_MASK(UIGD_HOVER, WFLAG_HOVER),
    NM_STORE(UIGD_HOVER, TYPE_BIT, WidgetNode, Flags),
    NM_END_NEXT(kEventLeaf),
    NM_CLASS(CLASS_PLAY),
    NM_SIZE(sizeof(SkinPlayNode)),
    NM_FLAGS(CFLAG_SINGLETON),
    NM_PARAM(PLAY_DIRECTION, TYPE_INT),
    NM_STORE(PLAY_DIRECTION, TYPE_INT, SkinPlayNode, Direction),
    NM_END(CLASS_NODE),
};

// Each mode covers one case: "a" has a single tab stop, "b" has three with two of them inside a
// nested group, "hidden" is neither public nor has a tab stop, "fullscreen" is public but treated
// apart, and "c" carries a Default text that is not a number. Several tests rely on this order of
// the modes.
constexpr const char* kSkinModes = R"(<skin>
  <fswindow name="w">
    <mode name="a" Public="1"><leaf name="a1" TabStop="1"/><leaf name="a2"/></mode>
    <mode name="b" Public="1">
      <leaf name="b1" TabStop="1"/>
      <group name="inner"><leaf name="b2" TabStop="1"/><leaf name="b3" TabStop="1"/></group>
    </mode>
    <mode name="hidden"><leaf name="h1"/></mode>
    <mode name="fullscreen" Public="1"/>
    <mode name="c" Public="1" Default="DEFAULT_C"/>
  </fswindow>
</skin>)";

}  // namespace

// A test calls Load first, then WindowRun, which picks the starting mode; Mode, SetMode, Focused
// and ShownModes work on the window that Load found.
struct SkinWindowTest : ::testing::Test {
    // The ASSERT macros can only return from a void function, so the window is handed over through
    // the member instead of a return value.
    void Load(const std::string& document) {
        s.t.Register(kSkinWindowTestClasses);
        ASSERT_EQ(s.LoadText(document), 1);
        SkinFinish(s.desktop);
        window = s.Find("w");
        ASSERT_NE(window, nullptr);
        const WidgetRect rect{0, 0, 240, 320};
        WidgetSetRect(window, &rect);
    }
    Node* Mode() { return AsWindow(window)->CurrentMode; }
    // The path is dotted from the window's name, as in "w.b". The switch goes through the
    // UIWB_MODE parameter, the same way SkinFullScreen applies a pending mode.
    void SetMode(const char* path) {
        Node* mode = s.Find(path);
        ASSERT_NE(mode, nullptr);
        NodeSet(window, UIWB_MODE, &mode, sizeof(mode));
    }
    std::string Focused() {
        Node* deepest = WindowDeepestFocus(window);
        return deepest ? NameOf(deepest) : std::string("(none)");
    }
    // Names the mode children without WFLAG_SKIP, in child-list order. Comparing the whole list
    // with one name therefore also proves that the other modes are skipped.
    std::vector<std::string> ShownModes() {
        std::vector<std::string> shown;
        for (Node* c = WidgetFirstChild(window); c; c = WidgetNext(c))
            if (WindowIsModeChild(window, c) && !WidgetHas(c, WFLAG_SKIP))
                shown.push_back(NameOf(c));
        return shown;
    }
    SkinContext s;
    // Null until Load has found the node named "w".
    Node* window = nullptr;
};

// Without a Default the choice is "a", the first in the document, although it comes last in the
// child list; with Default="1" on "b" that one wins.
TEST_F(SkinWindowTest, TheDefaultModeStartsElseTheFirstOfTheDocument) {
    struct Row {
        const char* Default;
        const char* Expected;
    };
    const Row rows[] = {{"", "a"}, {R"(Default="1")", "b"}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Expected);
        // Each row gets its own context, so the window and mode of one row cannot be found by the
        // next. The fixture's own context stays without a document here.
        SkinContext fresh;
        fresh.t.Register(kSkinWindowTestClasses);
        const std::string doc = std::string(R"(<skin><window name="w"><mode name="a"/><mode name="b" )") +
                                row.Default + R"(/><mode name="c"/></window></skin>)";
        ASSERT_EQ(fresh.LoadText(doc), 1);
        Node* w = fresh.Find("w");
        ASSERT_EQ(WindowRun(w, nullptr), 0);
        EXPECT_EQ(NameOf(AsWindow(w)->CurrentMode), row.Expected);
        int shown = 0;
        // Counting the children without a mode check is enough, because this document gives the
        // window nothing but modes.
        for (Node* c = WidgetFirstChild(w); c; c = WidgetNext(c))
            shown += !WidgetHas(c, WFLAG_SKIP);
        EXPECT_EQ(shown, 1);
    }
}

// Focus moves along with the mode: "a" starts with a1, and after the switch b1 has it, not a stop
// of the mode just left.
TEST_F(SkinWindowTest, SwitchingModesShowsOneAndFocusesItsFirstTabStop) {
    Load(kSkinModes);
    ASSERT_EQ(WindowRun(window, nullptr), 0);
    EXPECT_EQ(NameOf(Mode()), "a");   // "DEFAULT_C" does not convert: no Default
    EXPECT_EQ(ShownModes(), std::vector<std::string>{"a"});
    EXPECT_EQ(Focused(), "a1");
    SetMode("w.b");
    EXPECT_EQ(ShownModes(), std::vector<std::string>{"b"});
    EXPECT_EQ(Focused(), "b1");
}

// The full-screen call ends in SkinFullScreen through the class's slot. Switching to "b" must
// clear the flag and still arrive at "b", so the requested mode may not get lost while full screen
// is being left.
TEST_F(SkinWindowTest, SwitchingInFullScreenLeavesFullScreenFirst) {
    Load(kSkinModes);
    ASSERT_EQ(WindowRun(window, nullptr), 0);
    SetMode("w.fullscreen");
    WindowSetFullScreen(window, 1);
    SetMode("w.b");
    EXPECT_FALSE(WidgetHas(window, WFLAG_FULLSCREEN));
    EXPECT_EQ(NameOf(Mode()), "b");
    EXPECT_EQ(ShownModes(), std::vector<std::string>{"b"});
    // Asking for "fullscreen" itself keeps full screen.
    SetMode("w.fullscreen");
    WindowSetFullScreen(window, 1);
    // Compare with the switch to "b" above: the same call with the full-screen mode as its value
    // must not clear the flag.
    SetMode("w.fullscreen");
    EXPECT_TRUE(WidgetHas(window, WFLAG_FULLSCREEN));
}

// Starting at "a", the last child, the first toggle wraps to "c"; the next passes over
// "fullscreen" and "hidden" to reach "b", then comes "a", and the fourth wraps again.
TEST_F(SkinWindowTest, ToggleModeSkipsFullScreenAndPrivateModesAndWraps) {
    Load(kSkinModes);
    ASSERT_EQ(WindowRun(window, nullptr), 0);
    // Child-list order is the reverse of the document: c, fullscreen, hidden, b, a.
    std::vector<std::string> seen;
    for (int i = 0; i < 4; ++i) {
        // UIWB_TOGGLEMODE works as a command: it is set with no value and size 0. Further down
        // WindowToggleMode is called directly.
        EXPECT_EQ(NodeSet(window, UIWB_TOGGLEMODE, nullptr, 0), 0);
        seen.push_back(NameOf(Mode()));
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"c", "b", "a", "c"}));
    // The neighbour after "hidden" would be "b", yet "c" is expected: from a private mode the
    // search begins at the head of the list.
    SetMode("w.hidden");   // not public: the first public one follows
    EXPECT_EQ(WindowToggleMode(window), 0);
    EXPECT_EQ(NameOf(Mode()), "c");
    // "hidden" is not in this list because it never was public. With no public mode left, toggling
    // reports ERR_ENDOFFILE.
    for (const char* name : {"a", "b", "c", "fullscreen"})
        NodeSetInt(s.Find((std::string("w.") + name).c_str()), UIMD_PUBLIC, 0);
    EXPECT_EQ(WindowToggleMode(window), ERR_ENDOFFILE);
}

// The stops follow the document, b1, b2, b3, and the walk enters the nested group as if its leaves
// stood directly in the mode.
TEST_F(SkinWindowTest, TabAndShiftTabWrapAroundTheTabStops) {
    Load(kSkinModes);
    ASSERT_EQ(WindowRun(window, nullptr), 0);
    SetMode("w.b");
    std::vector<std::string> forward, backward;
    // The first field holds the key with its modifiers, the second the bare key or 0. Both forms
    // are used here and both have to be understood.
    const KeyEvent tab{KEY_TABNEXT, 0}, shiftTab{KEY_TABPREV | KEYMOD_SHIFT, KEY_TABPREV};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(WindowKeyDispatch(window, WEVENT_KEYDOWN, &tab), 0);
        forward.push_back(Focused());
    }
    // Goes on from where the forward loop ended, b2, so the first step back gives b1 and the
    // second wraps to b3.
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(WindowKeyDispatch(window, WEVENT_KEYDOWN, &shiftTab), 0);
        backward.push_back(Focused());
    }
    EXPECT_EQ(forward, (std::vector<std::string>{"b2", "b3", "b1", "b2"}));
    EXPECT_EQ(backward, (std::vector<std::string>{"b1", "b3", "b2", "b1"}));
    // Key up is consumed without moving; a mode without tab stops lets Tab through.
    EXPECT_EQ(WindowKeyDispatch(window, WEVENT_KEYUP, &tab), 0);
    EXPECT_EQ(Focused(), "b1");
    // h1 has no TabStop, so the key comes back non-zero, meaning not consumed, and the direct call
    // reports ERR_ENDOFFILE.
    SetMode("w.hidden");
    EXPECT_NE(WindowKeyDispatch(window, WEVENT_KEYDOWN, &tab), 0);
    EXPECT_EQ(WindowTabNext(window), ERR_ENDOFFILE);
}

// Arrows are turned only if the window's handle is the context's MainWindow and ADVP_KEYDIR is on;
// the play node's direction then decides how. The loop at the end takes away one condition at a
// time.
TEST_F(SkinWindowTest, ArrowsTurnWithTheVideoInTheMainWindowWhenKeyDirIsSet) {
    s.t.Register(ADVPClassTable);
    Load(R"(<skin><window name="w"><mode name="m"><leaf name="f" TabStop="1"/></mode></window></skin>)");
    ASSERT_EQ(WindowRun(window, nullptr), 0);
    ASSERT_EQ(Focused(), "f");
    Node* play = NodeFind(CLASS_PLAY);
    ASSERT_TRUE(play && s.t.Ctx->Advanced);
    // Only the address counts: giving the same one to the window and to the context makes this
    // window the main one.
    static int handle;
    AsWindow(window)->Handle = &handle;
    s.t.Ctx->MainWindow = &handle;
    NodeSetInt(s.t.Ctx->Advanced, ADVP_KEYDIR, 1);

    struct Row {
        int Direction;
        uint32_t Sent;
        uint32_t Arrives;
    };
    // 0x1 alone turns up into left and 0x4 alone turns up into down. Together up arrives as right
    // and left as up, so the arrows go round one way. 0x2 alone leaves up as it is, and Enter is
    // no arrow, so no direction changes it.
    const Row rows[] = {
        {0, KEY_UP, KEY_UP},       {0x1 | 0x4, KEY_UP, KEY_RIGHT},   // a quarter turn
        {0x1, KEY_UP, KEY_LEFT},   {0x4, KEY_UP, KEY_DOWN},
        {0x1 | 0x4, KEY_LEFT, KEY_UP}, {0x1 | 0x4, KEY_ENTER, KEY_ENTER},
        {0x2, KEY_UP, KEY_UP},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Direction);
        NodeSetInt(play, PLAY_DIRECTION, row.Direction);
        // The log is shared by the rows and entry 0 is the one checked, so the previous row's
        // events have to go first.
        EventLog().clear();
        // Shift is set in the first field only. It must survive the turn there, while the second
        // field arrives as the bare turned key.
        const KeyEvent key{row.Sent | KEYMOD_SHIFT, row.Sent};
        WindowKeyDispatch(window, WEVENT_KEYDOWN, &key);
        ASSERT_FALSE(EventLog().empty());
        EXPECT_EQ(EventLog()[0].Who, "w");   // the leaf records nothing: the window is first
        EXPECT_EQ(EventLog()[0].Key, row.Arrives | KEYMOD_SHIFT);
        EXPECT_EQ(EventLog()[0].Action, row.Arrives);
    }
    // Not the main window, or KeyDir off: unchanged.
    NodeSetInt(play, PLAY_DIRECTION, 0x5);
    // Pass 0 drops the main window with KeyDir still on; pass 1 restores the main window and turns
    // KeyDir off. The direction is the quarter turn, so up would arrive as right if either
    // condition were ignored.
    for (int pass = 0; pass < 2; ++pass) {
        if (pass == 0)
            s.t.Ctx->MainWindow = nullptr;
        else
            NodeSetInt(s.t.Ctx->Advanced, ADVP_KEYDIR, 0), s.t.Ctx->MainWindow = &handle;
        EventLog().clear();
        // The second field is 0 here, yet KEY_UP is expected as the Action that arrives: the
        // dispatch fills it in from the key.
        const KeyEvent key{KEY_UP, 0};
        WindowKeyDispatch(window, WEVENT_KEYDOWN, &key);
        ASSERT_FALSE(EventLog().empty());
        EXPECT_EQ(EventLog()[0].Action, KEY_UP);
    }
    // The context is torn down with no main window set.
    s.t.Ctx->MainWindow = nullptr;
}

// Running the window shows "a", the first mode, and that copies its Menu to the window. "b" has
// none, and its empty field must not overwrite what "a" left there.
TEST_F(SkinWindowTest, AModesListsGoToItsWindowWhenShown) {
    Load(R"(<skin><window name="w"><mode name="a"/><mode name="b"/></window><group name="m1"/></skin>)");
    Node* a = s.Find("w.a");
    Node* list = s.Find("m1");
    ASSERT_TRUE(a && list);
    // Only a UIME may be a Menu: a stand-in class registered under that id is not needed
    // for the copy itself, so the node is stored directly.
    AsMode(a)->Menu = list;
    ASSERT_EQ(WindowRun(window, nullptr), 0);
    EXPECT_EQ(AsWindow(window)->Mode.Menu, list);
    // An empty list of the next mode leaves the window's.
    Node* b = s.Find("w.b");
    NodeSet(window, UIWB_MODE, &b, sizeof(b));
    EXPECT_EQ(AsWindow(window)->Mode.Menu, list);
}

// Windows built in code: hover between two controls, cancelling the pen, the pop-up's owner.
struct SkinWindowCodeTest : ::testing::Test {
    // No document is loaded, so the desktop is looked up by its class; the windows made by Window
    // become its children.
    void SetUp() override {
        s.t.Register(kSkinWindowTestClasses);
        desktop = NodeFind(CLASS_DESK);
    }
    // Each new window goes behind the earlier ones in the child list, which the pop-up test
    // depends on when it looks for the first usable window.
    Node* Window(const char* name) {
        Node* w = WidgetCreate(desktop, nullptr, kTestWnd, nullptr);
        SetName(w, name);
        const WidgetRect rect{0, 0, 200, 100};
        WidgetSetRect(w, &rect);
        return w;
    }
    Node* Leaf(Node* parent, const char* name, WidgetRect r) {
        Node* n = WidgetCreate(parent, nullptr, kSkinHoverControl, nullptr);
        SetName(n, name);
        SetInt(n, UIGD_LEFT, r.Left);
        SetInt(n, UIGD_TOP, r.Top);
        SetInt(n, UIGD_RIGHT, r.Right);
        SetInt(n, UIGD_BOTTOM, r.Bottom);
        // Answer 0 is the result these tests read as consumed.
        reinterpret_cast<EventLeaf*>(n)->Answer = 0;
        return n;
    }
    static std::string HoverOf(Node* w) {
        return AsWindow(w)->Hover ? NameOf(AsWindow(w)->Hover) : std::string("(none)");
    }
    SkinContext s;
    Node* desktop = nullptr;
};

// "a" covers x from 0 to 50 and "b" from 50 to 100 in a window 200 wide. The pen at 10 is over
// "a", at 60 over "b", and at (150, 80) inside the window but over neither.
TEST_F(SkinWindowCodeTest, HoverMovesBetweenTwoControlsAndCancellingThePenClearsIt) {
    Node* w = Window("w");
    Node* a = Leaf(w, "a", {0, 0, 50, 50});
    Node* b = Leaf(w, "b", {50, 0, 100, 50});
    ASSERT_EQ(WindowRun(w, nullptr), 0);
    PenEvent pen{10, 10, 0, 0};
    WindowPenEvent(w, WEVENT_PENMOVE, &pen);
    EXPECT_EQ(HoverOf(w), "a");
    // The third argument, the fallback, is the opposite of the value expected, here and below, so
    // a parameter that cannot be read does not pass.
    EXPECT_EQ(NodeGetInt(a, UIGD_HOVER, 0), 1);
    pen = {60, 10, 0, 0};
    WindowPenEvent(w, WEVENT_PENMOVE, &pen);
    EXPECT_EQ(HoverOf(w), "b");
    EXPECT_EQ(NodeGetInt(a, UIGD_HOVER, 1), 0);
    EXPECT_EQ(NodeGetInt(b, UIGD_HOVER, 0), 1);
    pen = {150, 80, 0, 0};   // nothing there: the hover goes
    WindowPenEvent(w, WEVENT_PENMOVE, &pen);
    EXPECT_EQ(HoverOf(w), "(none)");
    // The pen returns to "b" before it goes down, so "b" holds both the hover and the capture when
    // the pen is cancelled.
    pen = {60, 10, 1, 0};
    WindowPenEvent(w, WEVENT_PENMOVE, &pen);
    WindowPenEvent(w, WEVENT_PENDOWN, &pen);
    EXPECT_EQ(AsWindow(w)->Capture, b);
    // Cleared so that the size check counts the cancel alone: one event, sent to the control that
    // had the capture.
    EventLog().clear();
    WindowCancelPen(w);
    ASSERT_EQ(EventLog().size(), 1u);
    EXPECT_EQ(EventLog()[0].Who, "b");
    EXPECT_EQ(EventLog()[0].Event, WEVENT_PENCANCEL);
    // Cancelling has to clear both sides, the window's Hover pointer and the flag in the control.
    EXPECT_EQ(HoverOf(w), "(none)");
    EXPECT_EQ(NodeGetInt(b, UIGD_HOVER, 1), 0);
}

// The child list starts as app, other, dialog, and each case below takes one more candidate away.
// The cases build on each other's flags, so their order matters.
TEST_F(SkinWindowCodeTest, PopupRunsOverTheApplicationWindowElseTheFirstUsableWindow) {
    Node* app = Window("app");
    Node* other = Window("other");   // after app in the child list
    Node* dialog = Window("dialog");
    AsDesktop(desktop)->AppWindow = app;
    ASSERT_EQ(WindowRun(app, nullptr), 0);
    ASSERT_EQ(WindowRun(other, nullptr), 0);

    // While the pop-up is open its owner is disabled, and closing the pop-up enables it again.
    EXPECT_EQ(WindowPopup(dialog), 0);
    EXPECT_EQ(AsWindow(dialog)->Owner, app);
    EXPECT_TRUE(WidgetHas(app, WFLAG_DISABLED));
    WindowClose(dialog);
    EXPECT_FALSE(WidgetHas(app, WFLAG_DISABLED));

    // The application window disabled: the first usable window in child-list order.
    WidgetSetDisabled(app, 1);
    EXPECT_EQ(WindowPopup(dialog), 0);
    EXPECT_EQ(AsWindow(dialog)->Owner, other);
    WindowClose(dialog);

    // That being the popped window itself: its own owner stays.
    TreeSetParent(dialog, desktop, WidgetFirstChild(desktop));
    // With app disabled and other skipped, dialog is the only window the search can find. It
    // cannot own itself, so the Owner assigned by hand has to remain.
    WidgetSetSkip(other, 1);
    AsWindow(dialog)->Owner = other;
    // A skipped window does not count as usable, so dialog must be without the flag for the search
    // to come upon it.
    WidgetSetSkip(dialog, 0);
    EXPECT_EQ(WindowPopup(dialog), 0);
    EXPECT_EQ(AsWindow(dialog)->Owner, other);
    WindowClose(dialog);

    // No usable window: the application window.
    WidgetSetSkip(dialog, 1);
    EXPECT_EQ(WindowPopup(dialog), 0);
    EXPECT_EQ(AsWindow(dialog)->Owner, app);
    WindowClose(dialog);
    // The desktop's pointer goes before app is deleted, and dialog is deleted before the windows
    // that owned it.
    AsDesktop(desktop)->AppWindow = nullptr;
    NodeDelete(dialog);
    NodeDelete(other);
    NodeDelete(app);
}

// --- Batches ---

namespace {

// A button without an Action is still pushed and logged. The batch "partly" mixes the cases to
// tell apart: not visible, skipped at run time, left out by a platform condition, and a child that
// is no button.
constexpr const char* kSkinBatches = R"(<skin>
  <panel name="main"/>
  <batch name="view_library">
    <button name="mode" Value="browser"/>
    <button name="page" Action="main.Page" Value="5"/>
  </batch>
  <batch name="add_now">
    <button name="page" Action="main.Page" Value="1"/>
    <button name="add" Action="main.OpenMedia"/>
  </batch>
  <batch name="partly">
    <button name="shown"/>
    <button name="hidden" Visible="0"/>
    <button name="skipped"/>
    <button name="never" skip="!platform.mouse"/>
    <leaf name="notabutton"/>
  </batch>
</skin>)";

}  // namespace

TEST(SkinBatch, ButtonsArePushedInChildListOrderLeavingOutSkippedOnes) {
    SkinContext s;
    // Done before the load so that the skip condition of the button "never" holds; with a mouse
    // that button would be expected in the log as well.
    s.t.Ctx->Platform.Flags &= ~PLATFORM_MOUSE;
    ASSERT_EQ(s.LoadText(kSkinBatches), 1);
    Node* main = s.Find("main");
    ASSERT_NE(main, nullptr);

    // The capitals show that the name is matched without regard to case. "page" is logged before
    // "mode" because the child list runs against the document, and its action leaves 5 in the
    // panel's Page.
    EXPECT_EQ(BatchRunByName(u"VIEW_LIBRARY"), 0);
    EXPECT_EQ(PushLog(), (std::vector<std::string>{"page=5", "mode=browser"}));
    EXPECT_EQ(NodeGetInt(main, PANEL_PAGE, 0), 5);

    PushLog().clear();
    // BATC_DO starts the same run through the node itself, with no value and size 0.
    EXPECT_EQ(NodeSet(s.Find("add_now"), BATC_DO, nullptr, 0), 0);
    EXPECT_EQ(PushLog(), (std::vector<std::string>{"add", "page=1"}));
    EXPECT_EQ(reinterpret_cast<SkinPanelNode*>(main)->Opened, 1);
    EXPECT_EQ(NodeGetInt(main, PANEL_PAGE, 0), 1);

    PushLog().clear();
    // The flag is set after loading, so it must be read during the run. "hidden" is still pushed:
    // Visible="0" alone does not leave a button out.
    NodeSetInt(s.Find("partly.skipped"), UIGD_SKIP, 1);
    EXPECT_EQ(BatchRunByName(u"partly"), 0);
    EXPECT_EQ(PushLog(), (std::vector<std::string>{"hidden", "shown"}));

    PushLog().clear();
    // An unknown name returns 0 just as a successful run does, so only the empty log tells the two
    // apart.
    EXPECT_EQ(BatchRunByName(u"no_such_batch"), 0);
    EXPECT_EQ(BatchRunByName(u"main"), 0);   // not a batch
    EXPECT_TRUE(PushLog().empty());
    // Still 1 from the batch "add_now": the runs after it did not open anything again.
    EXPECT_EQ(reinterpret_cast<SkinPanelNode*>(main)->Opened, 1);
}

// A window's own bound values (its title bound to another's) run once it is shown, although the
// desktop above it never attaches it.
TEST(SkinWindowBindings, AWindowsOwnBindingRunsOnceItIsShown) {
    SkinContext s;
    ASSERT_EQ(s.LoadText(R"(<skin><window name="w" Title="$v.Title"/><window name="v"/></skin>)"), 1);
    SkinFinish(s.desktop);
    Node* w = s.Find("w");
    Node* v = s.Find("v");
    ASSERT_TRUE(w && v);
    // Only "w" is run. "v" is never shown, yet a change of its title has to reach "w".
    ASSERT_EQ(WindowRun(w, nullptr), 0);
    const WChar title[] = u"Second";
    // The title changes after the window has run, so a value copied once at loading would not
    // pass. The size is in bytes and includes the terminator.
    ASSERT_EQ(NodeSet(v, UIWB_TITLE, title, sizeof(title)), 0);
    WChar shown[16] = {};
    NodeGet(w, UIWB_TITLE, shown, sizeof(shown));
    EXPECT_EQ(std::u16string(shown), u"Second");
}
