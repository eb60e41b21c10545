// The window records of one process: following a disabled window to the dialog that keeps it
// disabled.
#include <gtest/gtest.h>

#include "host/window/window.h"
#include "tests/host/window_process_fixture.h"

namespace host {
namespace {

constexpr char16_t kMainClass[] = u"RegistryMain";
constexpr char16_t kDialogClass[] = u"RegistryDialog";

class WindowRegistryTest : public WindowsTest {
protected:
    void SetUp() override
    {
        WindowsTest::SetUp();
        static const bool registered = [] {
            const WNDCLASSW main{DefWindowProcW, kMainClass};
            const WNDCLASSW dialog{DefWindowProcW, kDialogClass};
            return RegisterClassW(&main) && RegisterClassW(&dialog);
        }();
        ASSERT_TRUE(registered);
    }
};

enum Followed { FOLLOWED_MAIN, FOLLOWED_DIALOG, FOLLOWED_INNER };

struct FollowCase {
    const char* Name;
    bool MainDisabled;
    bool DialogDisabled;
    bool WithInner;  // a window owned by the dialog
    Followed Expected;
};

TEST_F(WindowRegistryTest, DisabledWindowsAreFollowedToTheDialogThatKeepsThemDisabled)
{
    const FollowCase cases[] = {
        {"an enabled window is itself", false, false, true, FOLLOWED_MAIN},
        {"a disabled window: its topmost owned one", true, false, true, FOLLOWED_DIALOG},
        {"a disabled dialog: the one it owns", true, true, true, FOLLOWED_INNER},
        {"a disabled dialog owning none stays", true, true, false, FOLLOWED_DIALOG},
    };
    for (const FollowCase& c : cases) {
        SCOPED_TRACE(c.Name);
        DestroyCreated();
        HWND main = Create(kMainClass, nullptr, c.MainDisabled ? WS_DISABLED : 0);
        Create(kDialogClass, main);  // owned as well, but lower in the z-order
        HWND dialog = Create(kDialogClass, main, c.DialogDisabled ? WS_DISABLED : 0);
        HWND inner = c.WithInner ? Create(kDialogClass, dialog) : nullptr;
        Create(kDialogClass);  // on top, but owned by nobody
        const HWND expected[] = {main, dialog, inner};
        EXPECT_EQ(FollowDisabledWindow(main), expected[c.Expected]);
    }
}

}  // namespace
}  // namespace host
