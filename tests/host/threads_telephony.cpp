// The telephony model: its records, and the messages its callback threads deliver.
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "host/device/telephony.h"

namespace host {
namespace {

// Drives the telephony model through the line calls a program makes and checks both the return
// codes and the messages that come back. Initialize registers Record as the callback, and Open
// gives a line an instance number that its messages carry. Record runs on the model's threads and
// appends to two global vectors under one mutex. Taken flushes the model and then moves the
// collected messages out to the test thread, so a test causes its calls first and compares the
// result afterwards.
struct Delivered {
    DWORD Device;
    DWORD Message;
    DWORD_PTR Instance;
    DWORD_PTR Param1;
    DWORD_PTR Param2;
    bool operator==(const Delivered&) const = default;
};

// Guards both vectors below: the callback threads write them while the test thread reads or clears
// them.
std::mutex g_mutex;
std::vector<Delivered> g_delivered;
std::vector<std::thread::id> g_threads;

// The sixth argument is dropped, so no test can compare it. The thread id goes into its own vector
// because ids differ from run to run and would spoil the comparison of Delivered records.
void Record(DWORD device, DWORD message, DWORD_PTR instance, DWORD_PTR param1, DWORD_PTR param2,
            DWORD_PTR)
{
    std::lock_guard<std::mutex> hold(g_mutex);
    g_delivered.push_back({device, message, instance, param1, param2});
    g_threads.push_back(std::this_thread::get_id());
}

class Telephony : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The model is reset before the vectors are cleared, so a message recorded up to the end
        // of the reset is thrown away too.
        TelephonyModelReset();
        std::lock_guard<std::mutex> hold(g_mutex);
        g_delivered.clear();
        g_threads.clear();
    }
    void TearDown() override { TelephonyModelReset(); }

    static HLINEAPP Initialize(DWORD* devices = nullptr)
    {
        LINEINITIALIZEEXPARAMS params{};
        // The caller states the size of its record before the call; a size that is too small is
        // refused with LINEERR_STRUCTURETOOSMALL.
        params.dwTotalSize = sizeof(params);
        params.dwOptions = LINEINITIALIZEEXOPTION_USEHIDDENWINDOW;
        HLINEAPP app = 0;
        DWORD count = 0;
        // Goes in as the version asked for and comes back as the version the model settled on,
        // hence the check after the call.
        DWORD version = TAPI_VERSION_2_0;
        EXPECT_EQ(lineInitializeEx(&app, nullptr, Record, u"test", &count, &version, &params), 0);
        EXPECT_EQ(version, TAPI_VERSION_2_0);
        if (devices)
            *devices = count;
        return app;
    }

    // Opens with monitor privilege, which the model grants whatever the line's media modes are.
    // The instance value returns in the Instance field of the line's messages and tells two
    // applications apart.
    static HLINE Open(HLINEAPP app, DWORD device, DWORD_PTR instance)
    {
        HLINE line = 0;
        EXPECT_EQ(lineOpen(app, device, &line, TAPI_VERSION_2_0, 0, instance,
                           LINECALLPRIVILEGE_MONITOR, LINEMEDIAMODE_INTERACTIVEVOICE, nullptr),
                  0);
        return line;
    }

    static std::vector<Delivered> Taken()
    {
        // Flushed before the mutex is taken: Record needs the same mutex to finish a delivery, so
        // flushing with it held could leave both threads waiting for each other.
        TelephonyModelFlush();
        std::lock_guard<std::mutex> hold(g_mutex);
        // Checks that no message was delivered on the thread that made the line calls.
        for (std::thread::id id : g_threads)
            EXPECT_NE(id, std::this_thread::get_id());
        g_threads.clear();
        // Leaves an empty vector behind, so the next call returns only what arrived since this
        // one. The result is built before the lock is released.
        return std::exchange(g_delivered, {});
    }
};

TEST_F(Telephony, InitialisingNeedsTheHiddenWindowOptionAndAVersion)
{
    // One valid request, then one fault at a time: a version just below 1.4, a wrong option, and a
    // total size of 12 bytes. The valid one asks for 0x30000 and is brought down to 2.0 rather
    // than refused.
    struct Case {
        DWORD TotalSize;
        DWORD Options;
        DWORD Version;
        LONG Result;
    };
    const Case cases[] = {
        {sizeof(LINEINITIALIZEEXPARAMS), LINEINITIALIZEEXOPTION_USEHIDDENWINDOW, 0x30000, 0},
        {sizeof(LINEINITIALIZEEXPARAMS), LINEINITIALIZEEXOPTION_USEHIDDENWINDOW, 0x10003,
         LINEERR_INCOMPATIBLEAPIVERSION},
        {sizeof(LINEINITIALIZEEXPARAMS), 2, TAPI_VERSION_2_0, LINEERR_INVALPARAM},
        {12, LINEINITIALIZEEXOPTION_USEHIDDENWINDOW, TAPI_VERSION_2_0, LINEERR_STRUCTURETOOSMALL},
    };
    for (const Case& c : cases) {
        LINEINITIALIZEEXPARAMS params{};
        params.dwTotalSize = c.TotalSize;
        params.dwOptions = c.Options;
        HLINEAPP app = 0;
        DWORD devices = 0;
        DWORD version = c.Version;
        EXPECT_EQ(lineInitializeEx(&app, nullptr, Record, nullptr, &devices, &version, &params),
                  c.Result) << c.Version;
        if (c.Result == 0) {
            EXPECT_EQ(version, TAPI_VERSION_2_0);
            EXPECT_EQ(devices, 1u);
            EXPECT_EQ(lineShutdown(app), 0);
        } else if (c.Result == LINEERR_STRUCTURETOOSMALL) {
            // A refused size still reports the size needed, so a caller can allocate that much and
            // try again.
            EXPECT_EQ(params.dwNeededSize, sizeof(LINEINITIALIZEEXPARAMS));
        }
    }
    // Shows that the refused calls left no application behind and that the shutdown removed the
    // accepted one.
    EXPECT_EQ(TelephonyModelApplications(), 0);
}

TEST_F(Telephony, VersionsAreNegotiatedWithinTheModelsRange)
{
    const HLINEAPP app = Initialize();
    // The model answers with the highest version it knows inside the range: 1.4 to 0x30001 gives
    // 2.0, and 0x10000 to 1.4 gives 1.4. The last two ranges miss narrowly, one starting just
    // above 2.0 and one ending just below 1.4.
    struct Case {
        DWORD Low;
        DWORD High;
        LONG Result;
        DWORD Version;
    };
    const Case cases[] = {
        {TAPI_VERSION_2_0, TAPI_VERSION_2_0, 0, TAPI_VERSION_2_0},
        {TAPI_VERSION_1_4, 0x30001, 0, TAPI_VERSION_2_0},
        {0x10000, TAPI_VERSION_1_4, 0, TAPI_VERSION_1_4},
        {0x20001, 0x30000, LINEERR_INCOMPATIBLEAPIVERSION, 0},
        {0x10000, 0x10003, LINEERR_INCOMPATIBLEAPIVERSION, 0},
    };
    for (const Case& c : cases) {
        DWORD version = 0;
        LINEEXTENSIONID extension{1, 2, 3, 4};
        EXPECT_EQ(lineNegotiateAPIVersion(app, 0, c.Low, c.High, &version, &extension), c.Result);
        EXPECT_EQ(version, c.Version);
    }
    DWORD version = 0;
    LINEEXTENSIONID extension{};
    EXPECT_EQ(lineNegotiateAPIVersion(app, 1, TAPI_VERSION_2_0, TAPI_VERSION_2_0, &version,
                                      &extension),
              LINEERR_BADDEVICEID);
    EXPECT_EQ(lineNegotiateAPIVersion(app + 100, 0, TAPI_VERSION_2_0, TAPI_VERSION_2_0, &version,
                                      &extension),
              LINEERR_INVALAPPHANDLE);
}

// Records with a variable part: too small asks for the size needed; big enough holds the texts.
TEST_F(Telephony, RecordsTooSmallAskForTheSizeTheyNeed)
{
    TelephonyModelSetLines({{u"Modem", LINEMEDIAMODE_DATAMODEM},
                            {u"Cellular Line", LINEMEDIAMODE_INTERACTIVEVOICE}});
    const HLINEAPP app = Initialize();
    // One buffer serves both record types in turn, aligned so that it can be read as either. The
    // texts lie in the same buffer behind the fixed part, at offsets counted from its start.
    alignas(8) unsigned char buffer[2048];
    auto* caps = reinterpret_cast<LINEDEVCAPS*>(buffer);
    // The text takes 28 bytes: 13 characters and the terminator, at 2 bytes each.
    const DWORD capsNeeded = sizeof(LINEDEVCAPS) + sizeof(u"Cellular Line");
    caps->dwTotalSize = sizeof(LINEDEVCAPS);
    EXPECT_EQ(lineGetDevCaps(app, 1, TAPI_VERSION_2_0, 0, caps), LINEERR_STRUCTURETOOSMALL);
    EXPECT_EQ(caps->dwNeededSize, capsNeeded);
    caps->dwTotalSize = capsNeeded;
    ASSERT_EQ(lineGetDevCaps(app, 1, TAPI_VERSION_2_0, 0, caps), 0);
    EXPECT_EQ(caps->dwUsedSize, capsNeeded);
    EXPECT_EQ(caps->dwMediaModes, LINEMEDIAMODE_INTERACTIVEVOICE);
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(buffer + caps->dwLineNameOffset)),
              u"Cellular Line");
    EXPECT_EQ(caps->dwLineNameSize, sizeof(u"Cellular Line"));
    // Two lines were set, so the valid device ids are 0 and 1, and 2 is the first one outside.
    EXPECT_EQ(lineGetDevCaps(app, 2, TAPI_VERSION_2_0, 0, caps), LINEERR_BADDEVICEID);

    const std::u16string caller(500, u'x');
    // No application has opened the line, yet the call exists and its handle can be queried.
    const HCALL call = TelephonyModelIncomingCall(1, LINEMEDIAMODE_INTERACTIVEVOICE, caller);
    auto* info = reinterpret_cast<LINECALLINFO*>(buffer);
    const DWORD infoNeeded = sizeof(LINECALLINFO) + (500 + 1) * 2 + 2;
    // Too small whatever the fixed part takes, since the variable part alone is 501 * 2 + 2 = 1004
    // bytes.
    info->dwTotalSize = 840;
    EXPECT_EQ(lineGetCallInfo(call, info), LINEERR_STRUCTURETOOSMALL);
    EXPECT_EQ(info->dwNeededSize, infoNeeded);
    info->dwTotalSize = infoNeeded;
    ASSERT_EQ(lineGetCallInfo(call, info), 0);
    EXPECT_EQ(info->dwMediaMode, LINEMEDIAMODE_INTERACTIVEVOICE);
    EXPECT_EQ(info->dwCallStates, LINECALLSTATE_OFFERING);
    EXPECT_EQ(info->dwOrigin, LINECALLORIGIN_EXTERNAL);
    EXPECT_EQ(info->dwLineDeviceID, 1u);
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(buffer + info->dwCallerIDOffset)),
              caller);
    EXPECT_EQ(lineGetCallInfo(call + 1000, info), LINEERR_INVALCALLHANDLE);
}

TEST_F(Telephony, OpeningChecksPrivilegesAndMediaModes)
{
    TelephonyModelSetLines({{u"Modem", LINEMEDIAMODE_DATAMODEM}});
    const HLINEAPP app = Initialize();
    // The line carries data only. Monitoring it with the voice mode succeeds, while owning it with
    // that mode is refused, so the media mode counts only for an owner. Privileges must be exactly
    // one choice: neither 0 nor a combination passes.
    struct Case {
        DWORD Privileges;
        DWORD MediaModes;
        LONG Result;
    };
    const Case cases[] = {
        {LINECALLPRIVILEGE_MONITOR, LINEMEDIAMODE_INTERACTIVEVOICE, 0},
        {LINECALLPRIVILEGE_NONE, 0, 0},
        {LINECALLPRIVILEGE_OWNER, LINEMEDIAMODE_DATAMODEM, 0},
        {LINECALLPRIVILEGE_OWNER, LINEMEDIAMODE_INTERACTIVEVOICE, LINEERR_INVALMEDIAMODE},
        {LINECALLPRIVILEGE_NONE | LINECALLPRIVILEGE_MONITOR, 0, LINEERR_INVALPRIVSELECT},
        {0, 0, LINEERR_INVALPRIVSELECT},
    };
    for (const Case& c : cases) {
        HLINE line = 0;
        EXPECT_EQ(lineOpen(app, 0, &line, TAPI_VERSION_2_0, 0, 0, c.Privileges, c.MediaModes,
                           nullptr),
                  c.Result) << c.Privileges;
        if (c.Result == 0) {
            EXPECT_EQ(lineClose(line), 0);
        }
    }
    EXPECT_EQ(TelephonyModelOpenLines(), 0);
    EXPECT_EQ(lineClose(12345), LINEERR_INVALLINEHANDLE);
}

TEST_F(Telephony, CallsReachEveryApplicationThatOpenedTheLineInOrder)
{
    const HLINEAPP first = Initialize();
    const HLINEAPP second = Initialize();
    const HLINE firstLine = Open(first, 0, 11);
    const HLINE secondLine = Open(second, 0, 22);
    const HCALL incoming = TelephonyModelIncomingCall(0, LINEMEDIAMODE_INTERACTIVEVOICE, u"555");
    TelephonyModelSetCallState(incoming, LINECALLSTATE_DISCONNECTED);
    std::vector<Delivered> delivered = Taken();
    // The two applications' threads interleave; each one's messages keep their order.
    std::vector<Delivered> perApp[2];
    // Sorted by instance number, because the order between the two applications is not fixed.
    for (const Delivered& d : delivered)
        perApp[d.Instance == 11 ? 0 : 1].push_back(d);
    const DWORD lines[2] = {firstLine, secondLine};
    for (int i = 0; i < 2; ++i) {
        const DWORD_PTR instance = i == 0 ? 11 : 22;
        // A new call is announced on the line handle with the call in the last parameter; the
        // state messages that follow are addressed to the call handle itself.
        const std::vector<Delivered> expected = {
            {lines[i], LINE_APPNEWCALL, instance, 0, incoming},
            {incoming, LINE_CALLSTATE, instance, LINECALLSTATE_OFFERING, 0},
            {incoming, LINE_CALLSTATE, instance, LINECALLSTATE_DISCONNECTED, 0},
        };
        EXPECT_EQ(perApp[i], expected) << i;
    }

    // A closed line hears nothing more; a call on another device reaches no one.
    EXPECT_EQ(lineClose(secondLine), 0);
    const HCALL dialled = TelephonyModelDialCall(0, LINEMEDIAMODE_DATAMODEM, u"*99#");
    EXPECT_EQ(TelephonyModelIncomingCall(5, LINEMEDIAMODE_INTERACTIVEVOICE, u""), 0u);
    const std::vector<Delivered> expected = {
        {firstLine, LINE_APPNEWCALL, 11, 0, dialled},
        {dialled, LINE_CALLSTATE, 11, LINECALLSTATE_DIALING, 0},
    };
    EXPECT_EQ(Taken(), expected);
    // The first application still has its line open here. Shutting it down closes that line, so no
    // open line remains, while the second application stays initialised and is counted below.
    EXPECT_EQ(lineShutdown(first), 0);
    EXPECT_EQ(lineShutdown(first), LINEERR_INVALAPPHANDLE);
    EXPECT_EQ(TelephonyModelOpenLines(), 0);
    EXPECT_EQ(TelephonyModelApplications(), 1);
}

// Closing a line while the model keeps calling: nothing for it is delivered after the close.
TEST_F(Telephony, NothingArrivesForALineAfterItsClose)
{
    const HLINEAPP app = Initialize();
    for (int round = 0; round < 50; ++round) {
        const HLINE line = Open(app, 0, DWORD_PTR(round + 1));
        // Until the join, only EXPECT checks are used: an ASSERT that returned early would destroy
        // a joinable thread, which ends the process.
        std::thread caller([] {
            for (int i = 0; i < 20; ++i)
                TelephonyModelIncomingCall(0, LINEMEDIAMODE_INTERACTIVEVOICE, u"1");
        });
        std::this_thread::yield();
        EXPECT_EQ(lineClose(line), 0);
        size_t seenAtClose;
        {
            // Counts what had arrived when lineClose returned; a later delivery makes the final
            // count larger and fails the round. The lock ends before Taken, which locks the same
            // mutex.
            std::lock_guard<std::mutex> hold(g_mutex);
            seenAtClose = g_delivered.size();
        }
        caller.join();
        const std::vector<Delivered> delivered = Taken();
        EXPECT_EQ(delivered.size(), seenAtClose) << round;
    }
    EXPECT_EQ(lineShutdown(app), 0);
}

}  // namespace
}  // namespace host
