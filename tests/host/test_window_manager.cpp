// Finding and ordering windows, the foreground and the cursor, in the null back end.
#include <unistd.h>

#include <algorithm>
#include <vector>

#include <gtest/gtest.h>

#include "host/os/module.h"
#include "host/os/thread.h"
#include "host/window/window.h"
#include "tests/host/window_process_fixture.h"

namespace host {
namespace {

// Drives window and cursor calls from one thread and compares the handles that come back.
// WindowManagerTest records the windows it makes in Created: Enumerated uses that list to pick the
// test's own windows out of the EnumWindows walk, and TearDown uses it to destroy them. The
// z-order and the foreground are shared state, so the checks depend on the order of the steps
// before them. The cursor test needs no fixture and puts the earlier cursor back itself.
LRESULT PlainProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    return DefWindowProcW(window, message, wParam, lParam);
}

class WindowManagerTest : public RuntimeFolderTest {
protected:
    void SetUp() override
    {
        RuntimeFolderTest::SetUp();
        // SetUp runs before each test, but this static is initialised once per process. Its result
        // is kept, so a failed registration also fails the later tests of the fixture.
        static const bool registered = [] {
            const WNDCLASSW a{PlainProc, u"ManagerMain"};
            const WNDCLASSW b{PlainProc, u"ManagerDialog"};
            return RegisterClassW(&a) && RegisterClassW(&b);
        }();
        ASSERT_TRUE(registered);
    }
    void TearDown() override
    {
        // A handle here may be dead already, as when a test destroyed an owner and its owned
        // window went too, so the results are not checked.
        for (HWND w : Created)
            DestroyWindow(w);
        RuntimeFolderTest::TearDown();
    }

    HWND Create(const char16_t* className, HWND owner = nullptr, DWORD style = 0)
    {
        HWND w = CreateWindowW(className, style, owner, nullptr);
        Created.push_back(w);
        return w;
    }

    // The order EnumWindows gives this test's windows in.
    std::vector<HWND> Enumerated() const
    {
        std::vector<HWND> order;
        // A lambda without captures converts to the plain callback pointer; the vector therefore
        // travels through lParam.
        EnumWindows(
            [](HWND w, LPARAM lParam) -> BOOL {
                reinterpret_cast<std::vector<HWND>*>(lParam)->push_back(w);
                return TRUE;
            },
            reinterpret_cast<LPARAM>(&order));
        // Windows from elsewhere in the process would upset the exact comparisons, so handles not
        // in Created are dropped; the walk's order is kept.
        std::erase_if(order, [this](HWND w) {
            return std::find(Created.begin(), Created.end(), w) == Created.end();
        });
        return order;
    }

    std::vector<HWND> Created;
};

TEST_F(WindowManagerTest, EnumerationFollowsTheZOrder)
{
    HWND first = Create(u"ManagerMain");
    HWND second = Create(u"ManagerDialog", first);
    HWND third = Create(u"ManagerDialog");
    EXPECT_EQ(Enumerated(), (std::vector<HWND>{third, second, first}));

    // Creating windows has not made any of them the foreground window.
    EXPECT_EQ(GetForegroundWindow(), nullptr);
    EXPECT_TRUE(SetForegroundWindow(first));
    EXPECT_EQ(GetForegroundWindow(), first);
    // The window it owns comes up with it and stays above it.
    EXPECT_EQ(Enumerated(), (std::vector<HWND>{second, first, third}));

    // A callback answering FALSE stops the walk, and EnumWindows reports it.
    int visited = 0;
    // The count goes to 1 (1 < 2, go on), then to 2 (2 < 2 is false, stop), so the third window is
    // not visited.
    EXPECT_FALSE(EnumWindows(
        [](HWND, LPARAM lParam) -> BOOL { return ++*reinterpret_cast<int*>(lParam) < 2; },
        reinterpret_cast<LPARAM>(&visited)));
    EXPECT_EQ(visited, 2);

    // The owned second goes with first, which leaves third alone; third does not inherit the
    // foreground.
    DestroyWindow(first);
    EXPECT_EQ(GetForegroundWindow(), nullptr) << "the foreground window went";
    EXPECT_EQ(Enumerated(), (std::vector<HWND>{third}));
    EXPECT_FALSE(SetForegroundWindow(first));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
}

TEST_F(WindowManagerTest, FindWindowTakesTheTopmostOfTheClassIgnoringCase)
{
    HWND older = Create(u"ManagerMain");
    HWND dialog = Create(u"ManagerDialog");
    HWND newer = Create(u"ManagerMain");
    EXPECT_EQ(FindWindowW(u"managermain", nullptr), newer);
    EXPECT_EQ(FindWindowW(u"MANAGERDIALOG", nullptr), dialog);
    // Raising older above newer changes the answer of the same class lookup.
    SetForegroundWindow(older);
    EXPECT_EQ(FindWindowW(u"ManagerMain", nullptr), older);

    // Windows have no titles, so asking for one finds nothing.
    EXPECT_EQ(FindWindowW(u"ManagerMain", u"NuvoPlayer"), nullptr);
    EXPECT_EQ(FindWindowW(u"NoSuchClass", nullptr), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_CANNOT_FIND_WND_CLASS);
    EXPECT_EQ(FindWindowW(u"", nullptr), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

    DWORD process = 0;
    // The thread id is the return value, while the process id is written through the pointer.
    EXPECT_EQ(GetWindowThreadProcessId(newer, &process), GetCurrentThreadId());
    EXPECT_EQ(process, DWORD(getpid()));
}

// Until the program starts the window system, windows stay inside the process: nothing is
// bound in the run-time folder.
TEST_F(WindowManagerTest, WindowsBindNoSocketBeforeTheSystemStarts)
{
    // The check below means something only while no back end runs, so this is asserted first.
    ASSERT_EQ(WindowSystemBackend(), WINDOW_BACKEND_NONE);
    Create(u"ManagerMain");
    EXPECT_TRUE(std::filesystem::is_empty(Folder));
}

TEST(Cursor, SystemCursorsAreRecorded)
{
    const HCURSOR arrow = LoadCursorW(nullptr, IDC_ARROW);
    const HCURSOR wait = LoadCursorW(nullptr, IDC_WAIT);
    ASSERT_NE(arrow, nullptr);
    ASSERT_NE(wait, nullptr);
    EXPECT_NE(arrow, wait);
    // Loading the same cursor again gives the same handle, which lets callers compare handles.
    EXPECT_EQ(LoadCursorW(nullptr, IDC_WAIT), wait);

    // SetCursor returns the cursor it replaces, so each call below also confirms the one before
    // it: wait, then arrow, then none.
    const HCURSOR before = SetCursor(wait);
    EXPECT_EQ(GetCursor(), wait);
    EXPECT_EQ(SetCursor(arrow), wait);
    EXPECT_EQ(SetCursor(nullptr), arrow);
    EXPECT_EQ(GetCursor(), nullptr);
    SetCursor(before);

    EXPECT_EQ(LoadCursorW(nullptr, 32515), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_RESOURCE_NAME_NOT_FOUND);
    // The address of a local serves as a module handle that is not null.
    int module = 0;
    EXPECT_EQ(LoadCursorW(&module, IDC_ARROW), nullptr) << "a module has no such cursor";
}

}  // namespace
}  // namespace host
