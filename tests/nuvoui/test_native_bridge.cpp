// The native window points the remote-control bridge at the player's windows: a window without
// owner is the controls' target from its creation and the taps' target while active or
// focused; an owned window is neither, unless it takes every key.
#include <gtest/gtest.h>

#include "native_test_fixture.h"
#include "nuvoui/remote_bridge.h"

namespace {

using nativetest::NativeTest;

TEST_F(NativeTest, TheBridgeFollowsTheActiveWindowWithoutOwnerAndTheOneTakingAllKeys) {
    Node* app = MakeWindow(CLASS_UIAP);
    ASSERT_NE(app, nullptr);
    AsDesktop(desktop)->AppWindow = app;
    const host::HWND appHandle = WindowHandle(app);
    EXPECT_EQ(RemoteBridgeControlsTarget(), appHandle);
    EXPECT_EQ(RemoteBridgeTarget(), appHandle);
    Node* dialog = MakeWindow(CLASS_UIW_, app);
    ASSERT_NE(dialog, nullptr);
    host::SendMessageW(WindowHandle(dialog), host::WM_SETFOCUS, 0, 0);
    EXPECT_EQ(RemoteBridgeControlsTarget(), appHandle);
    EXPECT_EQ(RemoteBridgeTarget(), appHandle) << "an owned window is no target";
    NodeSetInt(dialog, UIWB_ALLKEYS, 1);
    EXPECT_EQ(RemoteBridgeTarget(), WindowHandle(dialog));
    NodeSetInt(dialog, UIWB_ALLKEYS, 0);
    EXPECT_EQ(RemoteBridgeTarget(), appHandle);
    RemoteBridgeSetTarget(nullptr);
    RemoteBridgeSetControlsTarget(nullptr);
}

}  // namespace
