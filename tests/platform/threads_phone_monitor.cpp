// The phone-call monitor over the scripted telephony model: the model's callback thread
// posts the call notifications, and the thread that pumps the main window delivers them.
#include <atomic>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "framework/node_notify.h"
#include "host/device/telephony.h"
#include "host/window/window.h"
#include "platform/phone_monitor.h"
#include "runtime/context_global.h"
#include "runtime/sync.h"
#include "tests/platform/platform_test_fixture.h"

namespace {

// Turns a posted notification into calls of the subscribers. It runs in the thread that dispatches
// the message, which is how a call reported on the model's thread reaches Hear on the pumping one.
host::LRESULT MainWindowProc(host::HWND window, host::UINT message, host::WPARAM wParam,
                             host::LPARAM lParam) {
    if (message == MSG_NODE_NOTIFY)
        return ContextHandleNotifyMessage(ContextGetGlobal(), wParam, lParam);
    return host::DefWindowProcW(window, message, wParam, lParam);
}

// What one subscription hands to Hear. Log and WrongThread point into the fixture and are shared
// by both listeners, so their events land in one list in order of arrival.
struct Heard {
    std::vector<int>* Log;
    uint32_t PumpThread;
    std::atomic<bool>* WrongThread;
    int Id;
};

// The log has no lock and belongs to the pumping thread. A call on another thread therefore only
// raises the atomic flag, which TearDown checks, and leaves the log alone.
int Hear(void* user) {
    auto* heard = static_cast<Heard*>(user);
    if (ThreadGetCurrentId() != heard->PumpThread)
        *heard->WrongThread = true;
    else
        heard->Log->push_back(heard->Id);
    return 0;
}

class PhoneMonitorTest : public PlatformTest {
protected:
    void SetUp() override {
        PlatformTest::SetUp();
        host::TelephonyModelReset();
        // Registered once per process, since the window class stays registered from one test to
        // the next and a second registration under the same name would fail.
        static const host::ATOM atom = [] {
            host::WNDCLASSW cls{MainWindowProc, u"PhoneMonitorTestMain"};
            return host::RegisterClassW(&cls);
        }();
        ASSERT_NE(atom, 0);
        Window = host::CreateWindowW(u"PhoneMonitorTestMain", 0, nullptr, nullptr);
        ASSERT_NE(Window, nullptr);
        Ctx()->MainWindow = Window;
        ContextInstallUiHooks(Ctx(), nullptr, nullptr);
        for (int i = 0; i < 2; ++i) {
            // Relies on PLAT_CALL_ENDS being the number after PLAT_CALL_BEGINS: the second
            // listener gets its id by adding 1.
            Listeners[i] = {&Log, ThreadGetCurrentId(), &WrongThread, PLAT_CALL_BEGINS + i};
            NodeSubscribe(Self(), Listeners[i].Id, Hear, &Listeners[i]);
        }
    }
    // The monitor is stopped and the model reset before the window goes, so that no call is still
    // being reported to a window that no longer exists.
    void TearDown() override {
        PhoneMonitorSet(Ctx(), 0);
        host::TelephonyModelReset();
        Ctx()->MainWindow = nullptr;
        host::DestroyWindow(Window);
        EXPECT_FALSE(WrongThread.load());
        PlatformTest::TearDown();
    }

    // What the pump delivers once the model's callbacks are done.
    std::vector<int> Delivered() {
        // Has to come before the pump: the callbacks run on another thread, and an empty queue
        // might only mean that they have not posted yet.
        host::TelephonyModelFlush();
        host::MSG msg;
        while (host::PeekMessageW(&msg, host::PM_REMOVE))
            host::DispatchMessageW(&msg);
        // Hands the log over and leaves it empty, so each check sees just the events since the one
        // before.
        return std::exchange(Log, {});
    }

    host::HWND Window = nullptr;
    Heard Listeners[2];
    std::vector<int> Log;
    std::atomic<bool> WrongThread{false};
};

constexpr int kBegins = PLAT_CALL_BEGINS;
constexpr int kEnds = PLAT_CALL_ENDS;
constexpr host::DWORD kVoice = host::LINEMEDIAMODE_INTERACTIVEVOICE;
constexpr host::DWORD kData = host::LINEMEDIAMODE_DATAMODEM;

TEST_F(PhoneMonitorTest, VoiceCallsPauseAndResumeDataCallsDoNot) {
    Start("smartphone");
    PhoneMonitorSet(Ctx(), 1);
    ASSERT_NE(Ctx()->Phone, nullptr);
    EXPECT_EQ(host::TelephonyModelOpenLines(), 1);

    const host::HCALL incoming = host::TelephonyModelIncomingCall(0, kVoice, u"+4930123456");
    EXPECT_EQ(Delivered(), std::vector<int>{kBegins});
    host::TelephonyModelSetCallState(incoming, host::LINECALLSTATE_CONNECTED);
    // Both this state and the idle one that follows mean the call is over, yet they must give a
    // single end.
    host::TelephonyModelSetCallState(incoming, host::LINECALLSTATE_DISCONNECTED);
    host::TelephonyModelSetCallState(incoming, host::LINECALLSTATE_IDLE);
    EXPECT_EQ(Delivered(), std::vector<int>{kEnds}) << "one end per call";

    const host::HCALL data = host::TelephonyModelDialCall(0, kData, u"*99#");
    host::TelephonyModelSetCallState(data, host::LINECALLSTATE_CONNECTED);
    host::TelephonyModelSetCallState(data, host::LINECALLSTATE_IDLE);
    EXPECT_EQ(Delivered(), std::vector<int>{}) << "a data connection";

    // The call information of this one needs more room than the first try gives.
    const host::HCALL dialled = host::TelephonyModelDialCall(0, kVoice, std::u16string(600, u'5'));
    // Overlaps the dialled call, so two calls begin and both finish, but the log holds one end for
    // the pair.
    const host::HCALL waiting = host::TelephonyModelIncomingCall(0, kVoice, u"+4930654321");
    host::TelephonyModelSetCallState(waiting, host::LINECALLSTATE_IDLE);
    host::TelephonyModelSetCallState(dialled, host::LINECALLSTATE_DISCONNECTED);
    EXPECT_EQ(Delivered(), (std::vector<int>{kBegins, kBegins, kEnds}));

    PhoneMonitorSet(Ctx(), 0);
    EXPECT_EQ(Ctx()->Phone, nullptr);
    EXPECT_EQ(host::TelephonyModelApplications(), 0);
    // A voice call after the monitor was switched off must leave no trace in the log.
    host::TelephonyModelIncomingCall(0, kVoice, u"");
    EXPECT_EQ(Delivered(), std::vector<int>{});
}

TEST_F(PhoneMonitorTest, TheFirstVoiceLineIsWatched) {
    struct Case {
        const char* Name;
        std::vector<host::TelephonyLine> Lines;
        int OpenLines;
        std::vector<int> FromDevice0;
        std::vector<int> FromDevice1;
    };
    // The last two columns are the events expected from a voice call on device 0 and then on
    // device 1; with two voice lines only the first one answers.
    const Case cases[] = {
        {"voice line second", {{u"Modem", kData}, {u"Cellular Line", kVoice | kData}}, 1, {},
         {kBegins}},
        {"two voice lines", {{u"Line 1", kVoice}, {u"Line 2", kVoice}}, 1, {kBegins}, {}},
        {"no voice line", {{u"Modem", kData}, {u"Fax", 0x20}}, 0, {}, {}},
    };
    Start("smartphone");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        host::TelephonyModelSetLines(c.Lines);
        PhoneMonitorSet(Ctx(), 1);
        ASSERT_NE(Ctx()->Phone, nullptr);
        // Switching on twice must not register again, so the application count below stays 1.
        PhoneMonitorSet(Ctx(), 1);
        EXPECT_EQ(host::TelephonyModelApplications(), 1);
        // Without a voice line the monitor still exists and is registered, but it has opened no
        // line.
        EXPECT_EQ(host::TelephonyModelOpenLines(), c.OpenLines);
        host::TelephonyModelIncomingCall(0, kVoice, u"0");
        EXPECT_EQ(Delivered(), c.FromDevice0);
        host::TelephonyModelIncomingCall(1, kVoice, u"1");
        EXPECT_EQ(Delivered(), c.FromDevice1);
        // Switched off so that the next case's monitor starts afresh and chooses from the new
        // lines.
        PhoneMonitorSet(Ctx(), 0);
    }
}

TEST_F(PhoneMonitorTest, DevicesWithoutTheLineFunctions) {
    Start("desktop");
    PhoneMonitorSet(Ctx(), 1);
    EXPECT_EQ(Ctx()->Phone, nullptr);
    EXPECT_EQ(host::TelephonyModelApplications(), 0);

    // Without the call information every dialled call counts as a voice call.
    Start(Profile("base=smartphone\nlibrary=coredll.dll: lineInitializeEx, "
                  "lineNegotiateAPIVersion, lineGetDevCaps, lineOpen, lineClose, lineShutdown\n"));
    PhoneMonitorSet(Ctx(), 1);
    ASSERT_NE(Ctx()->Phone, nullptr);
    const host::HCALL data = host::TelephonyModelDialCall(0, kData, u"*99#");
    host::TelephonyModelSetCallState(data, host::LINECALLSTATE_IDLE);
    // The same kind of call gives no events when the monitor can read that it is a data call, as
    // in the first test; here it begins and ends like a voice call.
    EXPECT_EQ(Delivered(), (std::vector<int>{kBegins, kEnds}));
}

}  // namespace
