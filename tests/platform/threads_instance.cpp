// A second start hands its command line to the running instance: through the instance
// socket when that instance is another process, directly when it is this one.
#include <poll.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/os/sync.h"
#include "host/os/time.h"
#include "host/window/window.h"
#include "platform/instance.h"
#include "runtime/errors.h"
#include "tests/host/window_process_fixture.h"

namespace {

using namespace host;

struct Copy {
    HWND Window;
    WPARAM WParam;
    uintptr_t Tag;
    std::u16string Text;
};
std::vector<Copy> g_copies;

LRESULT RefusingProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    return message == WM_COPYDATA ? 0 : DefWindowProcW(window, message, wParam, lParam);
}

LRESULT MainProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_COPYDATA) {
        const auto* copy = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
        g_copies.push_back(Copy{window, wParam, copy->dwData,
                                std::u16string(static_cast<const char16_t*>(copy->lpData),
                                               copy->cbData / 2)});
        return 1;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

constexpr char16_t kLongProduct[] = u"NuvoPlayer Professional Edition X35";
constexpr char16_t kLongProductClass[] = u"wNuvoPlayer Professional Editio";
static_assert(std::size(kLongProduct) == 35 + 1);
static_assert(std::size(kLongProductClass) == 1 + 30 + 1);

class InstanceTest : public WindowsTest {
protected:
    void SetUp() override
    {
        WindowsTest::SetUp();
        static const bool registered = [] {
            bool ok = true;
            for (const char16_t* name : {u"wNuvoPlayer", kLongProductClass, u"InstanceDialog"}) {
                const WNDCLASSW wc{MainProc, name};
                ok = RegisterClassW(&wc) && ok;
            }
            const WNDCLASSW refusing{RefusingProc, u"wRefusing"};
            return RegisterClassW(&refusing) && ok;
        }();
        ASSERT_TRUE(registered);
        g_copies.clear();
    }
    void TearDown() override
    {
        g_copies.clear();
        WindowsTest::TearDown();
    }

    void Reset()
    {
        DestroyCreated();
        g_copies.clear();
    }

    // The running instance's windows: the main window, disabled by a dialog that is itself
    // disabled by a second one when withDialogs. Returns the window to come to the front.
    HWND OpenInstance(const char16_t* mainClass, bool withDialogs, HWND* main)
    {
        *main = Create(mainClass, nullptr, withDialogs ? WS_DISABLED : 0);
        if (!withDialogs)
            return *main;
        HWND dialog = Create(u"InstanceDialog", *main, WS_DISABLED);
        HWND second = Create(u"InstanceDialog", dialog);
        Create(u"InstanceDialog");  // above them all, owned by nobody
        return second;
    }
};

TEST(InstanceWindowClass, TakesAtMostThirtyCharactersOfTheProduct)
{
    const struct {
        const char16_t* Product;
        const char16_t* Class;
    } cases[] = {
        {u"NuvoPlayer", u"wNuvoPlayer"},
        {u"", u"w"},
        {u"abcdefghijklmnopqrstuvwxyz0123", u"wabcdefghijklmnopqrstuvwxyz0123"},
        {kLongProduct, kLongProductClass},
    };
    for (const auto& c : cases) {
        WChar name[40];
        InstanceWindowClass(c.Product, name, std::size(name));
        EXPECT_EQ(std::u16string(name), c.Class);
    }
}

struct HandOverCase {
    const char* Name;
    const char16_t* Product;
    const char16_t* MainClass;
    bool WithDialogs;
    const char16_t* CommandLine;
};

const HandOverCase kHandOvers[] = {
    {"command line", INSTANCE_PRODUCT_NAME, u"wNuvoPlayer", false,
     u"\"/home/me/My Music/\u00e9t\u00e9.mp3\" --batch Party"},
    {"long product name", kLongProduct, kLongProductClass, false, u"a.mp3"},
    {"dialogs open", INSTANCE_PRODUCT_NAME, u"wNuvoPlayer", true, u"b.mp3"},
    {"no command line", INSTANCE_PRODUCT_NAME, u"wNuvoPlayer", true, nullptr},
    {"empty command line", INSTANCE_PRODUCT_NAME, u"wNuvoPlayer", false, u""},
};

void ExpectHandedOver(const HandOverCase& c, HWND main)
{
    if (!c.CommandLine) {
        EXPECT_TRUE(g_copies.empty());
        return;
    }
    ASSERT_EQ(g_copies.size(), 1u);
    EXPECT_EQ(g_copies[0].Window, main);
    EXPECT_EQ(g_copies[0].WParam, reinterpret_cast<WPARAM>(main));
    EXPECT_EQ(g_copies[0].Tag, 0u);
    EXPECT_EQ(g_copies[0].Text, std::u16string(c.CommandLine) + u'\0');
}

// The running instance is another process: the child plays the second start.
TEST_F(InstanceTest, SecondProcessHandsItsCommandLineOver)
{
    for (const HandOverCase& c : kHandOvers) {
        SCOPED_TRACE(c.Name);
        Reset();
        ChildProcess second([&c] { return InstanceActivateExisting(c.CommandLine, c.Product); });
        ASSERT_EQ(WindowSystemStart(false), WINDOW_BACKEND_NULL);
        HWND main = nullptr;
        const HWND front = OpenInstance(c.MainClass, c.WithDialogs, &main);
        second.Go();
        EXPECT_EQ(ExitCode(second.PumpUntilExit()), 1);
        EXPECT_EQ(GetForegroundWindow(), front);
        ExpectHandedOver(c, main);
    }
}

// The same steps when the running instance's windows are in this process.
TEST_F(InstanceTest, WindowsOfThisProcessAreActivatedDirectly)
{
    for (const HandOverCase& c : kHandOvers) {
        SCOPED_TRACE(c.Name);
        Reset();
        HWND main = nullptr;
        const HWND front = OpenInstance(c.MainClass, c.WithDialogs, &main);
        EXPECT_EQ(InstanceActivateExisting(c.CommandLine, c.Product), 1);
        EXPECT_EQ(GetForegroundWindow(), front);
        ExpectHandedOver(c, main);
    }
}

// The first instance holds the mutex but has no window yet: the second start keeps trying
// until the window is there and has taken its command line.
TEST_F(InstanceTest, SecondStartWaitsForTheWindowOfTheFirst)
{
    HANDLE mutex = CreateMutex(INSTANCE_PRODUCT_NAME);
    ASSERT_NE(mutex, nullptr);
    ASSERT_EQ(GetLastError(), ERROR_SUCCESS);
    // The child says when it has looked once and found nothing; only then the window comes.
    int looked[2];
    ASSERT_EQ(pipe(looked), 0);
    ChildProcess second([&looked] {
        close(looked[0]);
        HANDLE own = CreateMutex(INSTANCE_PRODUCT_NAME);
        if (!own || GetLastError() != ERROR_ALREADY_EXISTS)
            return 2;
        if (InstanceActivateExisting(u"a.mp3") != 0)
            return 3;
        if (write(looked[1], "l", 1) != 1)
            return 4;
        return InstanceHandOver(u"a.mp3");
    });
    close(looked[1]);
    second.Go();
    pollfd wait{looked[0], POLLIN, 0};
    const bool found = poll(&wait, 1, 60000) == 1;
    close(looked[0]);
    ASSERT_TRUE(found) << "the child did not look for the window";
    ASSERT_EQ(WindowSystemStart(false), WINDOW_BACKEND_NULL);
    HWND main = Create(u"wNuvoPlayer");
    EXPECT_EQ(ExitCode(second.PumpUntilExit()), 1);
    ASSERT_EQ(g_copies.size(), 1u);
    EXPECT_EQ(g_copies[0].Window, main);
    EXPECT_EQ(g_copies[0].Text, std::u16string(u"a.mp3") + u'\0');
    CloseHandle(mutex);
}

TEST_F(InstanceTest, HandOverEndsWhenNoInstanceAnswersInTime)
{
    const DWORD start = GetTickCount();
    EXPECT_EQ(InstanceHandOver(u"a.mp3", 200), 0);
    const DWORD waited = GetTickCount() - start;
    EXPECT_GE(waited, 200u);
    EXPECT_TRUE(g_copies.empty());
}

// A main window that does not take the command line (it answers 0) is a failed hand-over,
// in this process and from another one.
TEST_F(InstanceTest, RefusedCommandLineIsReported)
{
    ChildProcess second([] { return -InstanceActivateExisting(u"a.mp3", u"Refusing"); });
    ASSERT_EQ(WindowSystemStart(false), WINDOW_BACKEND_NULL);
    Create(u"wRefusing");
    EXPECT_EQ(InstanceActivateExisting(u"a.mp3", u"Refusing"), ERR_UNHANDLED);
    second.Go();
    EXPECT_EQ(ExitCode(second.PumpUntilExit()), -ERR_UNHANDLED);
}

}  // namespace
