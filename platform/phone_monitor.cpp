// The phone-call monitor.
#include "platform/phone_monitor.h"

#include <atomic>
#include <new>
#include <vector>

#include "framework/context.h"
#include "framework/node_notify.h"
#include "platform/platform_init.h"

// One per context while it monitors. The line functions it needs to stop are kept with it,
// so that it can always be stopped.
struct PhoneMonitor {
    Context* Ctx;
    // Given by lineInitializeEx and needed again by Shutdown.
    host::HLINEAPP App;
    host::HLINE Line;  // 0 while no voice line is open
    // 1 from the start of a call until its end is reported.
    std::atomic<int> InCall;
    decltype(&host::lineClose) Close;
    decltype(&host::lineShutdown) Shutdown;
    // May be null: PhoneMonitorSet does not ask for it, and the callback tests it.
    decltype(&host::lineGetCallInfo) GetCallInfo;
};

namespace {

constexpr host::DWORD kApiVersion = host::TAPI_VERSION_2_0;
constexpr host::DWORD kDevCapsBytes = 1316;
constexpr host::DWORD kCallInfoBytes = 840;
// The system asks for more room for the call information; more than this is refused.
constexpr host::DWORD kCallInfoLimit = 64 * 1024;

// The first line device that carries voice calls, opened for monitoring.
void OpenVoiceLine(PhoneMonitor* monitor, host::DWORD devices) {
    const PlatformFunctions& f = g_Platform;
    for (host::DWORD device = 0; device < devices; ++device) {
        host::DWORD version = 0;
        host::LINEEXTENSIONID extension{};
        // The lowest and highest accepted versions are the same, so a device that cannot agree on
        // it is skipped.
        if (f.lineNegotiateAPIVersion(monitor->App, device, kApiVersion, kApiVersion, &version,
                                      &extension) != 0)
            continue;
        // 32-bit elements keep the record aligned, and the extra one covers a size that does not
        // divide evenly.
        std::vector<uint32_t> record(kDevCapsBytes / sizeof(uint32_t) + 1);
        auto* caps = reinterpret_cast<host::LINEDEVCAPS*>(record.data());
        // The telephony functions require the buffer size in the record before the call.
        caps->dwTotalSize = kDevCapsBytes;
        if (f.lineGetDevCaps(monitor->App, device, version, 0, caps) != 0 ||
            !(caps->dwMediaModes & host::LINEMEDIAMODE_INTERACTIVEVOICE))
            continue;
        host::HLINE line = 0;
        // The monitor goes along as the callback's instance value. Monitor privilege only watches
        // calls and does not own them.
        if (f.lineOpen(monitor->App, device, &line, version, 0,
                       reinterpret_cast<host::DWORD_PTR>(monitor), host::LINECALLPRIVILEGE_MONITOR,
                       host::LINEMEDIAMODE_INTERACTIVEVOICE, nullptr) == 0)
            monitor->Line = line;
        // The search ends at the first voice device, even when opening it failed; Line then stays
        // 0.
        return;
    }
}

void MonitorStart(Context* ctx) {
    const PlatformFunctions& f = g_Platform;
    // The stop functions are copied here, so MonitorStop does not depend on g_Platform.
    auto* monitor = new (std::nothrow) PhoneMonitor{ctx, 0, 0, {0}, f.lineClose, f.lineShutdown,
                                                    f.lineGetCallInfo};
    if (!monitor)
        return;
    host::LINEINITIALIZEEXPARAMS params{};
    params.dwTotalSize = sizeof(params);
    params.dwOptions = host::LINEINITIALIZEEXOPTION_USEHIDDENWINDOW;
    host::DWORD devices = 0;
    host::DWORD version = kApiVersion;
    if (f.lineInitializeEx(&monitor->App, nullptr, PhoneCallback, nullptr, &devices, &version,
                           &params) != 0) {
        // Nothing was initialized, so there is no Shutdown to call.
        delete monitor;
        return;
    }
    OpenVoiceLine(monitor, devices);
    // Kept even without an open line, since the initialized App must still be shut down later.
    ctx->Phone = monitor;
}

void MonitorStop(Context* ctx) {
    PhoneMonitor* monitor = ctx->Phone;
    // The caller has checked that the monitor exists. The line is closed before the App it was
    // opened with is shut down.
    if (monitor->Line)
        monitor->Close(monitor->Line);
    // Returns once the telephony thread has left the callback for good.
    monitor->Shutdown(monitor->App);
    // Deleting must wait for Shutdown, since the callback uses the monitor through its instance
    // value.
    ctx->Phone = nullptr;
    delete monitor;
}

// Whether the call carries voice; a data connection does not pause playback.
bool CallIsVoice(const PhoneMonitor* monitor, host::HCALL call) {
    std::vector<uint32_t> record;
    host::DWORD size = kCallInfoBytes;
    for (;;) {
        // Starts with 840 bytes. If the system then asks for 2000, the second round uses 501
        // elements of 4 bytes.
        record.assign(size / sizeof(uint32_t) + 1, 0);
        auto* info = reinterpret_cast<host::LINECALLINFO*>(record.data());
        info->dwTotalSize = size;
        const host::LONG result = monitor->GetCallInfo(call, info);
        if (result == 0)
            return info->dwMediaMode & host::LINEMEDIAMODE_INTERACTIVEVOICE;
        // A needed size that is not larger than the last one would repeat the same call forever,
        // so it ends the loop. Any failure counts as no voice.
        if (result != host::LINEERR_STRUCTURETOOSMALL || info->dwNeededSize <= size ||
            info->dwNeededSize > kCallInfoLimit)
            return false;
        size = info->dwNeededSize;
    }
}

void CallBegins(PhoneMonitor* monitor) {
    monitor->InCall = 1;
    NodeNotifyOnUiThread(ContextNode(monitor->Ctx), PLAT_CALL_BEGINS);
}

void CallEnds(PhoneMonitor* monitor) {
    // One call can report both disconnected and idle. The exchange gives 1 only the first time, so
    // its end is told once, and a call that was not counted as begun tells nothing.
    if (monitor->InCall.exchange(0))
        NodeNotifyOnUiThread(ContextNode(monitor->Ctx), PLAT_CALL_ENDS);
}

}  // namespace

void PhoneMonitorSet(Context* ctx, int on) {
    const PlatformFunctions& f = g_Platform;
    if (!ctx)
        return;
    if (!on) {
        // Stopping without a running monitor does nothing.
        if (ctx->Phone)
            MonitorStop(ctx);
        return;
    }
    // A context that already has a monitor keeps it. lineGetCallInfo is left out of the test,
    // since the monitor works without it.
    if (!ctx->Phone && f.lineInitializeEx && f.lineNegotiateAPIVersion && f.lineGetDevCaps &&
        f.lineOpen && f.lineClose && f.lineShutdown)
        MonitorStart(ctx);
}

void PhoneCallback(host::DWORD device, host::DWORD message, host::DWORD_PTR instance,
                   host::DWORD_PTR param1, host::DWORD_PTR, host::DWORD_PTR) {
    auto* monitor = reinterpret_cast<PhoneMonitor*>(instance);
    // Other line messages, and those without a monitor as instance, are ignored.
    if (message != host::LINE_CALLSTATE || !monitor)
        return;
    // For this message param1 holds the new state of the call.
    switch (param1) {
    // An incoming call counts without a look at its media.
    case host::LINECALLSTATE_OFFERING:
        CallBegins(monitor);
        break;
    case host::LINECALLSTATE_DIALING:
        // For this message the device parameter is the call handle. Without GetCallInfo a dialed
        // call counts as voice.
        if (!monitor->GetCallInfo || CallIsVoice(monitor, device))
            CallBegins(monitor);
        break;
    case host::LINECALLSTATE_IDLE:
    case host::LINECALLSTATE_DISCONNECTED:
        CallEnds(monitor);
        break;
    default:
        break;
    }
}
