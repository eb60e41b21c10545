// The edit box on the native "EDIT" control: its text from the target, commits on Enter or
// on losing the focus, AutoNext after the last character, the arrows left to the control,
// and the edit menu of a tap and hold (also through the shell's own gesture recogniser on
// the script's clock).
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "control_test_classes.h"
#include "framework/node_lifecycle.h"
#include "host/os/library.h"
#include "host/window/clipboard.h"
#include "host/window/edit.h"
#include "host/window/menu.h"
#include "native_test_fixture.h"
#include "nuvoui/edit_box.h"
#include "nuvoui/style.h"
#include "runtime/lang_text.h"
#include "runtime/text_table.h"

namespace ctltest {
namespace {

struct EditBoxTest : nativetest::NativeTest {
    void SetUp() override {
        nativetest::UseProfile("ppc420");
        extraTables = {ControlClassTable, ButtonClassTable, EditBoxClassTable, kControlTestClasses};
        Build();
        audio = NodeCreate(kAudio);
        playerTarget = NodeCreate(kPlayer);
        window = MakeWindow();
    }
    void TearDown() override {
        NativeTest::TearDown();
        host::ClipboardResetForTest();
    }
    // A box of the window at the row, on the target, with its setup; the window laid out.
    Node* Box(int row, FourCC cls, int id, const std::function<void(Node*)>& setup = nullptr) {
        // Made apart and then put in the started window, as a skin's boxes start.
        Node* box = WidgetCreate(nullptr, nullptr, CLASS_UIEB, nullptr);
        NodeSetInt(box, UIGD_TABSTOP, 1);
        if (setup)
            setup(box);
        const WidgetRect rect{10, 10 + 30 * row, 150, 34 + 30 * row};
        WidgetSetRect(box, &rect);
        Aim(box, cls, id);
        TreeSetParent(box, window, nullptr);
        return box;
    }
    static std::u16string Text(Node* box) {
        WChar text[64] = {};
        host::GetWindowTextW(reinterpret_cast<EditBoxNode*>(box)->Handle, text, 64);
        return text;
    }
    Node* audio = nullptr;
    Node* playerTarget = nullptr;
    Node* window = nullptr;
};

TEST_F(EditBoxTest, TheBoxShowsItsTargetAndIsDisabledWithoutOne) {
    Target(kAudio)->Volume = 37;
    Node* box = Box(0, kAudio, T_VOLUME);
    ASSERT_NE(reinterpret_cast<EditBoxNode*>(box)->Handle, nullptr);
    EXPECT_EQ(Text(box), u"37");
    NodeSetInt(audio, T_VOLUME, 40);   // notified: the box follows
    EXPECT_EQ(Text(box), u"40");
    EXPECT_FALSE(WidgetHas(box, WFLAG_DISABLED));
    const ParamRef none{};
    NodeSet(box, UICO_ACTION, &none, sizeof(none));
    EXPECT_TRUE(WidgetHas(box, WFLAG_DISABLED));
    EXPECT_EQ(Text(box), u"40");   // the last text stays
}

// A box scrolled wholly out of the area that holds it (a row of a grid below its view) is
// hidden, as the widgets drawn there are clipped away; back inside it shows again, cut to the
// area while it lies partly out of it, so that it covers nothing beside the area.
TEST_F(EditBoxTest, ABoxOutsideTheAreaThatHoldsItIsHidden) {
    const auto place = [](Node* widget, int left, int top, int width, int height) {
        NodeSetInt(widget, UIGD_LEFT, left);
        NodeSetInt(widget, UIGD_TOP, top);
        NodeSetInt(widget, UIGD_WIDTH, width);
        NodeSetInt(widget, UIGD_HEIGHT, height);
    };
    Node* area = WidgetCreate(nullptr, nullptr, CLASS_UIGD, nullptr);
    place(area, 0, 0, 200, 60);
    Node* box = WidgetCreate(nullptr, nullptr, CLASS_UIEB, nullptr);
    place(box, 10, 70, 140, 24);
    Aim(box, kAudio, T_VOLUME);
    TreeSetParent(box, area, nullptr);
    TreeSetParent(area, window, nullptr);
    WidgetLayout(window);
    host::HWND handle = reinterpret_cast<EditBoxNode*>(box)->Handle;
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(WidgetGetRect(box).Top, 70);
    EXPECT_FALSE(host::IsWindowVisible(handle));
    NodeSetInt(box, UIGD_TOP, 50);
    NodeSetInt(box, UIGD_HEIGHT, 24);
    WidgetLayout(window);
    EXPECT_TRUE(host::IsWindowVisible(handle));
    // Its rows inside the area (10 of them) show it, those below show what lies beneath.
    const auto shows = [&](int row) {
        host::RECT r{};
        EXPECT_TRUE(host::GetWindowRect(handle, &r));
        return host::WindowFromPoint({r.left + 5, r.top + row}) == handle;
    };
    EXPECT_TRUE(shows(2));
    EXPECT_TRUE(shows(9));
    EXPECT_FALSE(shows(10));
    EXPECT_FALSE(shows(20));
    // Wholly inside, all of it.
    NodeSetInt(box, UIGD_TOP, 20);
    NodeSetInt(box, UIGD_HEIGHT, 24);
    WidgetLayout(window);
    EXPECT_TRUE(shows(20));
    // Hidden by its own flag, it stays hidden wherever it is.
    WidgetSetVisible(box, 0);
    WidgetLayout(window);
    EXPECT_FALSE(host::IsWindowVisible(handle));
}

TEST_F(EditBoxTest, ANumericBoxOfFourMovesOnAfterTheFourthDigit) {
    Node* first = Box(0, kAudio, T_VOLUME, [](Node* b) {
        NodeSetInt(b, UIEB_MODE, EDIT_MODE_NUMERIC);
        NodeSetInt(b, UIEB_MAXLENGTH, 4);
        NodeSetInt(b, UIEB_AUTONEXT, 1);
    });
    Node* second = Box(1, kAudio, T_LEVEL);
    Target(kAudio)->Volume = 0;
    WidgetSetFocus(first);
    host::SendMessageW(reinterpret_cast<EditBoxNode*>(first)->Handle, host::EM_SETSEL, 0, -1);
    Pump();
    // A full text coming from the target is no typing: the focus stays.
    NodeSetInt(audio, T_VOLUME, 5678);
    Pump();
    EXPECT_EQ(Text(first), u"5678");
    EXPECT_EQ(WindowDeepestFocus(window), first);
    host::SendMessageW(reinterpret_cast<EditBoxNode*>(first)->Handle, host::EM_SETSEL, 0, -1);
    Script("text 12a3");
    Pump();
    EXPECT_EQ(Text(first), u"123");   // digits only
    EXPECT_EQ(WindowDeepestFocus(window), first);
    Script("text 4");
    Pump();
    EXPECT_EQ(Text(first), u"1234");
    EXPECT_EQ(WindowDeepestFocus(window), second);
    Script("text 5");   // a key pressed after the move goes to the new box
    Pump();
    EXPECT_EQ(Text(second), u"50");   // the caret came at its start
    // Leaving the first box committed it.
    EXPECT_EQ(Target(kAudio)->Volume, 1234);
}

TEST_F(EditBoxTest, EnterCommitsOnItsReleaseAndOtherwiseLosingTheFocusCommits) {
    Node* enter = Box(0, kAudio, T_VOLUME, [](Node* b) { NodeSetInt(b, UIEB_ENTERCOMMIT, 1); });
    Node* plain = Box(1, kAudio, T_GAIN);
    WidgetSetFocus(enter);
    host::SendMessageW(reinterpret_cast<EditBoxNode*>(enter)->Handle, host::EM_SETSEL, 0, -1);
    Script("text 42");
    Pump();
    EXPECT_EQ(Target(kAudio)->Volume, 0);
    Script("key Enter down");
    Pump();
    EXPECT_EQ(Target(kAudio)->Volume, 0);   // not at the press
    Script("key Enter up");
    Pump();
    EXPECT_EQ(Target(kAudio)->Volume, 42);
    // Without EnterCommit the focus leaving commits.
    WidgetSetFocus(plain);
    host::SendMessageW(reinterpret_cast<EditBoxNode*>(plain)->Handle, host::EM_SETSEL, 0, -1);
    Script("text -7");
    Pump();
    EXPECT_EQ(Target(kAudio)->Gain, 0);
    WidgetSetFocus(enter);
    Pump();
    EXPECT_EQ(Target(kAudio)->Gain, -7);
}

TEST_F(EditBoxTest, ArrowsInsideTheTextStayWithTheControlAndAtTheStartMoveBack) {
    Node* first = Box(0, kAudio, T_GAIN);
    Node* second = Box(1, kAudio, T_VOLUME, [](Node* b) { NodeSetInt(b, UIEB_AUTOPREV, 1); });
    Target(kAudio)->Volume = 55;
    NodeSetInt(audio, T_VOLUME, 56);
    WidgetSetFocus(second);
    host::HWND handle = reinterpret_cast<EditBoxNode*>(second)->Handle;
    host::SendMessageW(handle, host::EM_SETSEL, 1, 1);
    const KeyEvent left{0x25, KEY_LEFT};
    EXPECT_EQ(WindowKeyDispatch(window, WEVENT_KEYDOWN, &left), ERR_UNHANDLED);
    EXPECT_EQ(WindowDeepestFocus(window), second);
    host::SendMessageW(handle, host::EM_SETSEL, 0, 0);
    EXPECT_EQ(WindowKeyDispatch(window, WEVENT_KEYDOWN, &left), 0);
    EXPECT_EQ(WindowDeepestFocus(window), first);
}

// The shell's gesture recogniser, answering a tap and hold at once.
host::DWORD HoldAlways(host::SHRGINFO*) { return host::GN_CONTEXTMENU; }

TEST_F(EditBoxTest, ATapAndHoldOpensTheEditMenuAndPasteInsertsTheClipboard) {
    TextTable texts{};
    TextTableInit(&texts, 1024, 1);
    const char16_t* names[] = {u"Undo", u"Cut", u"Copy", u"Paste", u"Clear", u"Select All"};
    for (int i = 0; i < 6; ++i)
        TextTableSet(&texts, 1, CLASS_UIEB, i + 1, names[i]);
    LangSetTable(&texts);
    ASSERT_NE(NativeShell().RecognizeGesture, nullptr);   // bound on this device
    const auto bound = NativeShell().RecognizeGesture;
    NativeShell().RecognizeGesture = reinterpret_cast<host::FARPROC>(&HoldAlways);
    Node* box = Box(0, kAudio, T_VOLUME);
    ASSERT_TRUE(host::ClipboardSetText(u"77"));
    host::HWND handle = reinterpret_cast<EditBoxNode*>(box)->Handle;
    host::SetWindowTextW(handle, u"");
    host::POINT at{20, 20};
    host::ClientToScreen(WindowHandle(window), &at);
    // Down to the first item that is not greyed (Paste), then Enter.
    Script("click left " + std::to_string(at.x) + " " + std::to_string(at.y) + "\nkey Down\nkey Enter");
    Pump();
    EXPECT_EQ(Text(box), u"77");
    NativeShell().RecognizeGesture = bound;
    LangSetTable(nullptr);
    TextTableDone(&texts);
}

// Steps run one after the other from timers of a window of their own, each due at once: a
// timer comes after the input waiting, so a step armed behind a press runs inside the loop
// that the press starts (the gesture's, then the menu's).
struct TimedSteps {
    std::vector<std::function<void()>> Steps;
    size_t Next = 0;
    host::HWND Window = nullptr;
};
TimedSteps& Steps() {
    static TimedSteps steps;
    return steps;
}
host::LRESULT TimedStepProc(host::HWND window, host::UINT message, host::WPARAM wParam,
                            host::LPARAM lParam) {
    if (message == host::WM_TIMER) {
        host::KillTimer(window, wParam);
        if (Steps().Next < Steps().Steps.size())
            Steps().Steps[Steps().Next++]();
        return 0;
    }
    return host::DefWindowProcW(window, message, wParam, lParam);
}
void ArmNextStep() { host::SetTimer(Steps().Window, 1, 0, nullptr); }

// A press held on the script's clock goes through the shell's gesture recogniser as the
// device binds it: released before half a second it is the control's own press; held that
// long it opens the edit menu (the press consumed), where a tap on Paste inserts the clipboard.
TEST_F(EditBoxTest, AHeldPressThroughTheShellsRecogniserOpensTheMenuWherePasteIsTapped) {
    TextTable texts{};
    TextTableInit(&texts, 1024, 1);
    const char16_t* names[] = {u"Undo", u"Cut", u"Copy", u"Paste", u"Clear", u"Select All"};
    for (int i = 0; i < 6; ++i)
        TextTableSet(&texts, 1, CLASS_UIEB, i + 1, names[i]);
    LangSetTable(&texts);
    // The recogniser is the shell's, as the desktop bound it on this device.
    ASSERT_NE(NativeShell().RecognizeGesture, nullptr);
    ASSERT_EQ(NativeShell().RecognizeGesture,
              host::GetProcAddressW(NativeShell().AygShell, u"SHRecognizeGesture"));
    static const bool registered = [] {
        const host::WNDCLASSW wc{TimedStepProc, u"EditBoxSteps"};
        return host::RegisterClassW(&wc) != 0;
    }();
    ASSERT_TRUE(registered);
    Steps() = TimedSteps{};
    Steps().Window = host::CreateWindowExW(0, u"EditBoxSteps", nullptr, 0, 0, 0, 1, 1, nullptr,
                                           nullptr, nullptr, nullptr);
    ASSERT_NE(Steps().Window, nullptr);
    Node* box = Box(0, kAudio, T_VOLUME);
    host::HWND handle = reinterpret_cast<EditBoxNode*>(box)->Handle;
    ASSERT_TRUE(host::ClipboardSetText(u"77"));
    host::POINT at{20, 20};
    host::ClientToScreen(WindowHandle(window), &at);
    const std::string point = std::to_string(at.x) + " " + std::to_string(at.y);
    struct Case {
        int HeldMs;
        bool Menu;
    };
    for (const Case c : {Case{0, false}, Case{499, false}, Case{500, true}}) {
        SCOPED_TRACE(c.HeldMs);
        host::SetWindowTextW(handle, u"");
        Steps().Steps.clear();
        Steps().Next = 0;
        bool opened = false;
        host::RECT paste{};
        // Inside the recogniser: the clock moves on; a release ends the gesture early.
        Steps().Steps.push_back([&] {
            Script("clock " + std::to_string(c.HeldMs));
            if (c.Menu)
                ArmNextStep();
            else
                Script("up left " + point);
        });
        // Inside the menu: the stylus comes up, then Paste (below Undo, a separator, Cut and
        // Copy) is tapped.
        Steps().Steps.push_back([&] {
            const host::HWND shown = host::FindWindowW(host::kMenuWindowClass, nullptr);
            const auto menu = host::HMENU(host::SendMessageW(shown, host::MN_GETHMENU, 0, 0));
            opened = host::GetMenuItemRect(nullptr, menu, 4, &paste) != 0;
            const std::string item = std::to_string((paste.left + paste.right) / 2) + " " +
                                     std::to_string((paste.top + paste.bottom) / 2);
            Script("up left " + point + "\nmove " + item + "\nclick left " + item);
            if (!opened)
                host::SendMessageW(shown, host::WM_CANCELMODE, 0, 0);
        });
        Script("down left " + point);
        ArmNextStep();
        Pump();
        EXPECT_EQ(Steps().Next, c.Menu ? 2u : 1u);
        EXPECT_EQ(opened, c.Menu);
        EXPECT_EQ(Text(box), c.Menu ? u"77" : u"");
        EXPECT_EQ(host::FindWindowW(host::kMenuWindowClass, nullptr), nullptr);
    }
    host::DestroyWindow(Steps().Window);
    Steps() = TimedSteps{};
    LangSetTable(nullptr);
    TextTableDone(&texts);
}

TEST_F(EditBoxTest, AStyleSizesTheBoxByItsCharacterCell) {
    Node* style = WidgetCreate(window, nullptr, CLASS_UISY, nullptr);
    NodeSetInt(style, UISY_TEXTHEIGHT, 12);
    Node* box = Box(0, kAudio, T_VOLUME, [&](Node* b) {
        NodeSet(b, UICO_STYLE, &style, sizeof(style));
        NodeSetInt(b, UIEB_MAXLENGTH, 4);
        NodeSetInt(b, UIEB_MODE, EDIT_MODE_NUMERIC);
    });
    StyleTextSize eight{};
    ASSERT_EQ(StyleMeasureText(style, u"8", &eight), 0);
    WidgetSize size{0, 0, 1000, 1000};
    WidgetGetMinSize(box, &size);
    EXPECT_EQ(size.Width, eight.Width * 4 + WidgetScaleX(box, 10));
    EXPECT_EQ(size.Height, eight.Height + WidgetScaleY(box, 6));
}

}  // namespace
}  // namespace ctltest
