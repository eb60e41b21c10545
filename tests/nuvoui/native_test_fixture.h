// The native window on the null back end: a context with the widget classes, the window base,
// the real desktop (UDSK, DESK) and native window (UIW_, UIWM, UIWS) over a chosen device
// profile, a test application window (UIAP), a hot-key stand-in (UIHK) unless a test brings
// its own tables, and a player stand-in (PLAY) with the parameters the window procedure sets
// and a viewport the test controls. The clock is the input script's, held still unless a test
// moves it.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "framework/node_tree.h"
#include "host/device/device_profile.h"
#include "host/os/thread.h"
#include "host/window/display.h"
#include "host/window/input_script.h"
#include "host/window/message_box.h"
#include "host/window/shell_bar.h"
#include "nuvoui/desktop.h"
#include "nuvoui/native_window.h"
#include "player/player.h"
#include "window_test_classes.h"

namespace nativetest {

using namespace uitest;

// The application window of the tests: records the command lines and key events it gets; its
// start runs a step the test chooses (after the native window exists).
struct AppRecord {
    std::vector<std::u16string> CommandLines;
    std::function<void(Node*)> OnStart;
    int Starts = 0;
    int LoopPriority = -100;   // the thread's priority at the last deactivation
};
inline AppRecord& App() {
    static AppRecord record;
    return record;
}

inline int AppEvent(Node* node, int event, intptr_t arg, void* extra) {
    if (event == WEVENT_FOCUS && !arg)
        App().LoopPriority = host::GetThreadPriority(host::GetCurrentThread());
    if (event == WEVENT_COMMANDLINE && arg)
        App().CommandLines.push_back(reinterpret_cast<const WChar*>(arg));
    if (event >= WEVENT_KEYUP && event <= WEVENT_HOTKEY && arg) {
        const auto* key = reinterpret_cast<const KeyEvent*>(arg);
        EventLog().push_back({"app", event, 0, 0, key->Key, key->Action});
    }
    return reinterpret_cast<const WidgetVtable*>(NodeGetSuper(node, CLASS_UIAP))
        ->Event(node, event, arg, extra);
}

inline int AppStart(Node* node) {
    const int r = reinterpret_cast<const WidgetVtable*>(NodeGetSuper(node, CLASS_UIAP))->Start(node);
    ++App().Starts;
    if (r == 0 && App().OnStart)
        App().OnStart(node);
    return r;
}

// The player's part: the parameters the window procedure writes, and the viewport.
struct TestPlayer {
    PlayerNode P;
    int Clipping;
    int Fullscreen;
    int Foreground;
    int Background;
    int ShowInBack;
    int Cleared;
    int Releases;   // NODE_RELEASE_MEMORY broadcasts seen
};
inline PlayerViewportRecord& Viewport() {
    static PlayerViewportRecord viewport{};
    return viewport;
}
inline void TestViewportInfo(PlayerNode*, PlayerViewportRecord* out) { *out = Viewport(); }
inline int TestPlayerCreate(Node* node) {
    reinterpret_cast<TestPlayer*>(node)->P.ViewportInfo = TestViewportInfo;
    return 0;
}
inline int TestPlayerRelease(Node* node, int, const void*, size_t) {
    ++reinterpret_cast<TestPlayer*>(node)->Releases;
    return 0;
}
inline int TestPlayerClear(Node* node) {
    ++reinterpret_cast<TestPlayer*>(node)->Cleared;
    return 0;
}

#define NATIVETEST_PLAY_INT(id, field) \
    NM_PARAM(id, TYPE_INT), NM_STORE(id, TYPE_INT, TestPlayer, field)

inline const NodeMeta kNativeTestClasses[] = {
    NM_CLASS(CLASS_UIAP),
    NM_STRING(CLASS_STRING_NAME, u"app"),
    NM_SLOT(WidgetVtable, Event, AppEvent),
    NM_SLOT(WidgetVtable, Start, AppStart),
    NM_END_NEXT(CLASS_UIW_),
    NM_CLASS(CLASS_PLAY),
    NM_SIZE(sizeof(TestPlayer)),
    NM_FLAGS(CFLAG_SINGLETON),
    NM_CREATE(TestPlayerCreate),
    NATIVETEST_PLAY_INT(PLAY_CLIPPING, Clipping),
    NATIVETEST_PLAY_INT(PLAY_FULLSCREEN, Fullscreen),
    NATIVETEST_PLAY_INT(PLAY_FOREGROUND, Foreground),
    NATIVETEST_PLAY_INT(PLAY_BACKGROUND, Background),
    NATIVETEST_PLAY_INT(PLAY_SHOWINBACK, ShowInBack),
    NM_PARAM(NODE_RELEASE_MEMORY, TYPE_INT),
    NM_SET(NODE_RELEASE_MEMORY, TestPlayerRelease),
    NM_PARAM(PLAY_CLEARRESUME, TYPE_EVENT),
    NM_ACTION(PLAY_CLEARRESUME, TestPlayerClear),
    NM_PARAM(PLAY_CURRENTDIR, TYPE_STRING),
    NM_STORE_DATA(PLAY_CURRENTDIR, TYPE_STRING),
    NM_PARAM(PLAY_OPEN, TYPE_STRING),   // the address last opened, as a podcast or not
    NM_STORE_DATA(PLAY_OPEN, TYPE_STRING),
    NM_PARAM(PLAY_OPENPOD, TYPE_STRING),
    NM_STORE_DATA(PLAY_OPENPOD, TYPE_STRING),
    NM_END(CLASS_NODE),
};

// A hot-key stand-in for the tests that do not register the real hot-key class.
inline const NodeMeta kNativeTestHotKeyStandIn[] = {
    NM_CLASS(CLASS_UIHK),
    NM_END(CLASS_UIGD),
};

inline void UseProfile(const char* name,
                       const std::function<void(host::DeviceProfile&)>& edit = nullptr) {
    host::DeviceProfile profile;
    ASSERT_TRUE(host::DeviceProfileBuiltIn(name, &profile));
    if (edit)
        edit(profile);
    host::DeviceProfileSetForTest(&profile);
    host::DisplayModelReset();
}

struct NativeTest : ::testing::Test {
    void SetUp() override {
        UseProfile("ppc420");
        Build();
    }
    void TearDown() override { Teardown(); }

    // The context; DESK last, as its creation binds the profile's libraries.
    void Build(bool withDesk = true, bool holdClock = true) {
        host::ShellCallsClear();
        host::MessageBoxClearLog();
        EventLog().clear();
        App() = AppRecord{};
        Viewport() = PlayerViewportRecord{};
        ctx = std::make_unique<NodeTestContext>();
        for (const NodeMeta* table : {TreeClassTable, WidgetClassTable, WindowBaseClassTable,
                                      DesktopBaseClassTable, NativeWindowClassTable,
                                      static_cast<const NodeMeta*>(kNativeTestClasses),
                                      static_cast<const NodeMeta*>(kTestWindowClasses),
                                      static_cast<const NodeMeta*>(kTestWidgetClasses)})
            ctx->Register(table);
        if (extraTables.empty())
            ctx->Register(kNativeTestHotKeyStandIn);
        for (const NodeMeta* table : extraTables)
            ctx->Register(table);
        if (withDesk)
            ctx->Register(DeskClassTable);
        desktop = NodeFind(CLASS_DESK);
        player = reinterpret_cast<TestPlayer*>(NodeFind(CLASS_PLAY));
        // The clock stands still until a test moves it.
        if (holdClock)
            Script("clock 0");
    }
    void Teardown() {
        for (auto it = windows.rbegin(); it != windows.rend(); ++it)
            NodeDelete(*it);
        windows.clear();
        Pump();
        ctx.reset();
        host::InputScriptEnd();
        host::DeviceProfileSetForTest(nullptr);
        host::DisplayModelReset();
    }

    static void Script(const std::string& text) {
        std::string error;
        EXPECT_TRUE(host::InputScriptRun(text, &error)) << error;
    }

    // Takes and handles what waits, as the window's loop does.
    void Pump(Node* running = nullptr) {
        host::MSG msg;
        for (int i = 0; i < 10000 && host::PeekMessageW(&msg, host::PM_REMOVE); ++i)
            WindowPreTranslate(running, &msg);
    }

    // A window under the desktop (last child), set up, then started as WindowRun starts it
    // (without its loop), activated and pumped.
    Node* MakeWindow(FourCC cls = CLASS_UIW_, Node* owner = nullptr,
                     const std::function<void(Node*)>& setup = nullptr) {
        Node* w = WidgetCreate(desktop, nullptr, cls, nullptr);
        EXPECT_NE(w, nullptr);
        if (!w)
            return nullptr;
        windows.push_back(w);
        if (setup)
            setup(w);
        const auto* base = reinterpret_cast<const WindowVtable*>(NodeGetSuper(w, CLASS_UIW_));
        EXPECT_EQ(base->Run(w, owner), 0);
        WindowActivate(w, 1);
        Pump();
        return w;
    }

    // A leaf of the window on its focus path, recording the events it gets.
    Node* FocusedLeaf(Node* window, const char* name = "leaf") {
        Node* leaf = WidgetCreate(window, nullptr, kEventLeaf, nullptr);
        SetName(leaf, name);
        SetInt(leaf, UIGD_TABSTOP, 1);
        WidgetSetFocus(leaf);
        EventLog().clear();
        return leaf;
    }

    static std::vector<EventRecord> Events(int event) {
        std::vector<EventRecord> out;
        for (const EventRecord& r : EventLog())
            if (r.Event == event && r.Who != "app")
                out.push_back(r);
        return out;
    }

    static host::RECT WindowRect(Node* window) {
        host::RECT r{};
        host::GetWindowRect(WindowHandle(window), &r);
        return r;
    }

    // Tables registered before the desktop's (the real hot-key class among them replaces the
    // stand-in).
    std::vector<const NodeMeta*> extraTables;
    std::unique_ptr<NodeTestContext> ctx;
    Node* desktop = nullptr;
    TestPlayer* player = nullptr;
    std::vector<Node*> windows;
};

}  // namespace nativetest
