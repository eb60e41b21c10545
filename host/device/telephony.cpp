// The phone: the TAPI line functions over scripted lines and calls.
#include "host/device/telephony.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

namespace host {

namespace {

// Runs a scripted phone whose lines, calls and applications sit in one shared model under a single
// mutex. A call that starts or changes state is posted as messages to the queue of every
// application holding its device's line open, and each application's own thread takes them out and
// runs the callback with the mutex released. One condition variable serves the queues, the closing
// of lines and the flush, so it is signalled both when a message arrives and when a callback
// returns. Closing a line removes it and its queued messages first, then waits out a callback
// still busy with it.
struct Message {
    HLINE Line;  // the open line it is for
    DWORD Device;
    DWORD Id;
    DWORD_PTR Instance;
    DWORD_PTR Param1;
    DWORD_PTR Param2;
};

// One initialised application. Both the model's list and the callback thread hold it by
// shared_ptr, so it outlives its removal from the list until the thread is done with it.
struct Application {
    HLINEAPP Handle;
    LINECALLBACK Callback;
    // Line count at initialisation; later changes to the line list do not alter it.
    DWORD Devices;
    std::deque<Message> Queue;
    // Set under the lock by lineShutdown; the callback thread then leaves its loop without
    // delivering what is still queued.
    bool Stop = false;
    HLINE Delivering = 0;  // the line of the message in its callback now, 0 when none
    std::thread Thread;
};

// One successful lineOpen. Privileges and media modes are checked there but not kept, so Post
// treats every opener alike.
struct OpenLine {
    HLINE Handle;
    HLINEAPP App;
    DWORD Device;
    DWORD_PTR Instance;
};

// A scripted call. It stays in the model, whatever its state, until TelephonyModelReset clears the
// list, so its handle still answers after the call has gone idle.
struct Call {
    HCALL Handle;
    DWORD Device;
    DWORD MediaMode;
    DWORD State;
    DWORD Origin;
    std::u16string CallerId;
    std::u16string CalledId;
};

std::vector<TelephonyLine> DefaultLines()
{
    return {{u"Cellular Line", LINEMEDIAMODE_INTERACTIVEVOICE | LINEMEDIAMODE_DATAMODEM}};
}

// All state shared between callers and callback threads; every access to it goes through Mutex.
struct LineModel {
    std::mutex Mutex;
    std::condition_variable Changed;  // a queue got a message, or a callback returned
    std::vector<TelephonyLine> Lines = DefaultLines();
    std::vector<std::shared_ptr<Application>> Apps;
    std::vector<OpenLine> Open;
    std::vector<Call> Calls;
    // One counter numbers applications, lines and calls alike. It starts at 1, which leaves 0 free
    // to mean no handle.
    DWORD NextHandle = 1;
};

LineModel& TheLineModel()
{
    // Allocated once and never deleted, so a callback thread still running while the program exits
    // does not meet a destroyed mutex.
    static LineModel* const model = new LineModel;
    return *model;
}

std::shared_ptr<Application> FindApp(LineModel& m, HLINEAPP handle)
{
    for (const auto& app : m.Apps) {
        if (app->Handle == handle)
            return app;
    }
    return nullptr;
}

// The pointer goes into the Calls vector: use it only under the lock and before another call is
// added, since growth moves the elements.
Call* FindCall(LineModel& m, HCALL handle)
{
    for (Call& call : m.Calls) {
        if (call.Handle == handle)
            return &call;
    }
    return nullptr;
}

// Body of an application's thread. It holds the lock except while waiting and during a callback,
// and takes one message at a time, so an application's callbacks never overlap.
void CallbackLoop(std::shared_ptr<Application> app)
{
    LineModel& m = TheLineModel();
    std::unique_lock<std::mutex> lock(m.Mutex);
    for (;;) {
        m.Changed.wait(lock, [&] { return app->Stop || !app->Queue.empty(); });
        // Stop is tested before the queue is read, so a shutdown wins over messages still waiting.
        if (app->Stop)
            break;
        const Message message = app->Queue.front();
        app->Queue.pop_front();
        // Set before the lock is released: the message has left the queue, and this is now the
        // only sign to CloseLine and TelephonyModelFlush that it is still being handled.
        app->Delivering = message.Line;
        // The callback may itself call line functions, which take this same non-recursive mutex.
        lock.unlock();
        app->Callback(message.Device, message.Id, message.Instance, message.Param1,
                      message.Param2, 0);
        lock.lock();
        app->Delivering = 0;
        // Wakes a CloseLine or TelephonyModelFlush that waits for this callback to return.
        m.Changed.notify_all();
    }
    app->Delivering = 0;
    m.Changed.notify_all();
}

// Queues a message for every application that opened the device's line. Under the lock.
void Post(LineModel& m, DWORD device, DWORD id, DWORD messageDevice, DWORD_PTR param1,
          DWORD_PTR param2)
{
    // Goes by open lines, not applications: one that opened the device twice gets the message
    // twice, each time with that line's handle and instance value.
    for (const OpenLine& open : m.Open) {
        if (open.Device != device)
            continue;
        // A new call is announced on the line; its states come on the call.
        const DWORD target = id == LINE_APPNEWCALL ? open.Handle : messageDevice;
        if (auto app = FindApp(m, open.App))
            app->Queue.push_back({open.Handle, target, id, open.Instance, param1, param2});
    }
    m.Changed.notify_all();
}

// 0 when the application is initialised and the device is one of the lines it was told of,
// else the error to return. Under the lock.
LONG CheckDevice(LineModel& m, HLINEAPP app, DWORD device)
{
    const auto application = FindApp(m, app);
    if (!application)
        return LINEERR_INVALAPPHANDLE;
    // Both bounds are needed because the line list can be replaced. An application told of 1 line
    // cannot use device 1 after the list grows to 3, and one told of 3 cannot use device 2 after
    // it shrinks to 1.
    if (device >= application->Devices || device >= m.Lines.size())
        return LINEERR_BADDEVICEID;
    return 0;
}

bool ApiVersionValid(DWORD version)
{
    // The major version is in the high half, so plain integer comparison orders versions:
    // 0x00010004 (1.4) up to 0x00020000 (2.0).
    return version >= TAPI_VERSION_1_4 && version <= TAPI_VERSION_2_0;
}

// The device's line when the application may use it at that version; else null with the error
// to return in *error. Under the lock.
const TelephonyLine* UsableLine(LineModel& m, HLINEAPP app, DWORD device, DWORD apiVersion,
                                LONG* error)
{
    *error = CheckDevice(m, app, device);
    // An application or device error takes precedence over a bad version.
    if (*error == 0 && !ApiVersionValid(apiVersion))
        *error = LINEERR_INCOMPATIBLEAPIVERSION;
    return *error == 0 ? &m.Lines[device] : nullptr;
}

// Room for the fixed record and the texts after it, each with its terminator.
DWORD NeededSize(size_t fixed, std::initializer_list<const std::u16string*> texts)
{
    // For a LINEDEVCAPS of 32 bytes and the name "Cellular Line" (13 units): 32 + 14 * 2 = 60.
    size_t size = fixed;
    for (const std::u16string* text : texts)
        size += (text->size() + 1) * sizeof(char16_t);
    return DWORD(size);
}

// A caller's variable-size record: too small, it learns the size needed (when it has room for
// that field) and the call fails; else it is cleared down to its fixed part.
template <class Record> LONG StartRecord(Record* record, DWORD needed)
{
    if (record->dwTotalSize < needed) {
        // The needed size is written only when the caller's room reaches past that field, that is
        // from 8 bytes up; with 4 the record is left untouched.
        if (record->dwTotalSize >= offsetof(Record, dwUsedSize))
            record->dwNeededSize = needed;
        return LINEERR_STRUCTURETOOSMALL;
    }
    // Clearing the record wipes the caller's size too, so it is saved and put back.
    const DWORD total = record->dwTotalSize;
    *record = Record{};
    record->dwTotalSize = total;
    record->dwNeededSize = needed;
    // The texts start here: PutText appends at dwUsedSize and moves it on.
    record->dwUsedSize = sizeof(Record);
    return 0;
}

// Stores text at *used bytes into the record and its size and offset fields.
void PutText(void* record, DWORD* used, const std::u16string& text, DWORD* size, DWORD* offset)
{
    // Does not check for room; the caller must have passed StartRecord with a NeededSize that
    // counts this text. With 32 bytes used, "Cellular Line" gets offset 32 and size 28, and the
    // used size becomes 60.
    const DWORD bytes = DWORD((text.size() + 1) * sizeof(char16_t));
    memcpy(static_cast<char*>(record) + *used, text.c_str(), bytes);
    *size = bytes;
    *offset = *used;
    *used += bytes;
}

// Closes the line and waits until no callback is handling a message of it. Under the lock.
void CloseLine(LineModel& m, std::unique_lock<std::mutex>& lock, HLINE line)
{
    // The line must be open, as the result is used unchecked; callers look it up under the same
    // lock.
    auto open = std::find_if(m.Open.begin(), m.Open.end(),
                             [&](const OpenLine& o) { return o.Handle == line; });
    // Held by shared_ptr because the wait below releases the lock, during which the application
    // may leave the list.
    const std::shared_ptr<Application> app = FindApp(m, open->App);
    // Removed before the queue is emptied, so Post cannot add messages for it while the wait has
    // the lock released.
    m.Open.erase(open);
    if (!app)
        return;
    std::erase_if(app->Queue, [&](const Message& message) { return message.Line == line; });
    // When the application's own callback closes the line, waiting would be for itself and never
    // end, so the wait is skipped.
    if (app->Thread.get_id() != std::this_thread::get_id())
        m.Changed.wait(lock, [&] { return app->Delivering != line; });
}

// Common to incoming and dialled calls. A device outside the list gives 0 and no call; otherwise
// the call is recorded even when nobody has the line open.
HCALL StartCall(DWORD device, DWORD mediaMode, DWORD state, DWORD origin,
                const std::u16string& callerId, const std::u16string& calledId)
{
    LineModel& m = TheLineModel();
    std::lock_guard<std::mutex> hold(m.Mutex);
    if (device >= m.Lines.size())
        return 0;
    const HCALL handle = m.NextHandle++;
    m.Calls.push_back({handle, device, mediaMode, state, origin, callerId, calledId});
    // The announcement goes first so that an application learns the handle, in param2, before the
    // first state arrives for it. Post puts each opener's line handle in place of the 0 given as
    // the device.
    Post(m, device, LINE_APPNEWCALL, 0, 0, handle);
    Post(m, device, LINE_CALLSTATE, handle, state, 0);
    return handle;
}

}  // namespace

// Checks the arguments before touching the model, then registers the application and starts its
// thread. The results are written under the lock, before any callback can run.
LONG lineInitializeEx(HLINEAPP* app, void*, LINECALLBACK callback, const char16_t*,
                      DWORD* devices, DWORD* apiVersion, LINEINITIALIZEEXPARAMS* params)
{
    if (!app || !devices || !apiVersion || !params)
        return LINEERR_INVALPOINTER;
    if (params->dwTotalSize < sizeof(LINEINITIALIZEEXPARAMS)) {
        params->dwNeededSize = sizeof(LINEINITIALIZEEXPARAMS);
        return LINEERR_STRUCTURETOOSMALL;
    }
    if (params->dwOptions != LINEINITIALIZEEXOPTION_USEHIDDENWINDOW || !callback)
        return LINEERR_INVALPARAM;
    // Only versions below 1.4 are refused here; a higher one than 2.0 is lowered to 2.0 in the
    // answer.
    if (*apiVersion < TAPI_VERSION_1_4)
        return LINEERR_INCOMPATIBLEAPIVERSION;
    LineModel& m = TheLineModel();
    std::lock_guard<std::mutex> hold(m.Mutex);
    auto application = std::make_shared<Application>();
    application->Handle = m.NextHandle++;
    application->Callback = callback;
    application->Devices = DWORD(m.Lines.size());
    // The thread stops at the mutex held here, so it proceeds only once its Thread member is
    // stored and the application is listed.
    application->Thread = std::thread(CallbackLoop, application);
    m.Apps.push_back(application);
    params->dwNeededSize = params->dwUsedSize = sizeof(LINEINITIALIZEEXPARAMS);
    *app = application->Handle;
    *devices = application->Devices;
    *apiVersion = std::min(*apiVersion, TAPI_VERSION_2_0);
    return 0;
}

// Takes the lower of high and 2.0, then checks that it is within reach: 1.4 to 3.0 gives 2.0,
// while 2.1 to 3.0 fails because 2.0 is below low. The extension ID is answered as all zeros.
LONG lineNegotiateAPIVersion(HLINEAPP app, DWORD device, DWORD low, DWORD high, DWORD* version,
                             LINEEXTENSIONID* extension)
{
    if (!version || !extension)
        return LINEERR_INVALPOINTER;
    LineModel& m = TheLineModel();
    std::lock_guard<std::mutex> hold(m.Mutex);
    if (const LONG invalid = CheckDevice(m, app, device))
        return invalid;
    const DWORD best = std::min(high, TAPI_VERSION_2_0);
    if (low > high || best < low || best < TAPI_VERSION_1_4)
        return LINEERR_INCOMPATIBLEAPIVERSION;
    *version = best;
    *extension = LINEEXTENSIONID{};
    return 0;
}

LONG lineGetDevCaps(HLINEAPP app, DWORD device, DWORD apiVersion, DWORD, LINEDEVCAPS* caps)
{
    if (!caps)
        return LINEERR_INVALPOINTER;
    LineModel& m = TheLineModel();
    std::lock_guard<std::mutex> hold(m.Mutex);
    LONG error = 0;
    const TelephonyLine* line = UsableLine(m, app, device, apiVersion, &error);
    if (!line)
        return error;
    const DWORD needed = NeededSize(sizeof(LINEDEVCAPS), {&line->Name});
    // Must precede the field writes below, since it clears the record.
    if (const LONG small = StartRecord(caps, needed))
        return small;
    PutText(caps, &caps->dwUsedSize, line->Name, &caps->dwLineNameSize, &caps->dwLineNameOffset);
    // Derived from the position in the list, so device 0 has ID 1 and IDs are never 0.
    caps->dwPermanentLineID = device + 1;
    caps->dwMediaModes = line->MediaModes;
    caps->dwMaxNumActiveCalls = 1;
    return 0;
}

LONG lineOpen(HLINEAPP app, DWORD device, HLINE* line, DWORD apiVersion, DWORD, DWORD_PTR instance,
              DWORD privileges, DWORD mediaModes, const void*)
{
    if (!line)
        return LINEERR_INVALPOINTER;
    LineModel& m = TheLineModel();
    std::lock_guard<std::mutex> hold(m.Mutex);
    LONG error = 0;
    const TelephonyLine* usable = UsableLine(m, app, device, apiVersion, &error);
    if (!usable)
        return error;
    const DWORD either = LINECALLPRIVILEGE_MONITOR | LINECALLPRIVILEGE_OWNER;
    // Accepts NONE alone, or MONITOR, OWNER or both. NONE combined with OWNER (0x5) is refused, as
    // bit 0x1 is outside the mask 0x6.
    if (privileges != LINECALLPRIVILEGE_NONE && (privileges == 0 || (privileges & ~either)))
        return LINEERR_INVALPRIVSELECT;
    // Only an owner's media modes are checked: at least one, and none the line lacks. On the
    // initial line (0x14), 0x4 passes and 0x2 fails.
    if ((privileges & LINECALLPRIVILEGE_OWNER) &&
        (mediaModes == 0 || (mediaModes & ~usable->MediaModes)))
        return LINEERR_INVALMEDIAMODE;
    *line = m.NextHandle++;
    m.Open.push_back({*line, app, device, instance});
    return 0;
}

LONG lineClose(HLINE line)
{
    LineModel& m = TheLineModel();
    std::unique_lock<std::mutex> lock(m.Mutex);
    const auto isLine = [&](const OpenLine& o) { return o.Handle == line; };
    // CloseLine relies on the line being there, so the check shares its lock.
    if (std::none_of(m.Open.begin(), m.Open.end(), isLine))
        return LINEERR_INVALLINEHANDLE;
    CloseLine(m, lock, line);
    return 0;
}

// Closes the lines, takes the application off the list, then stops its thread.
LONG lineShutdown(HLINEAPP app)
{
    LineModel& m = TheLineModel();
    std::unique_lock<std::mutex> lock(m.Mutex);
    const auto application = FindApp(m, app);
    if (!application)
        return LINEERR_INVALAPPHANDLE;
    for (;;) {
        // Searched afresh each round, because CloseLine erases from the list and may release the
        // lock while it waits.
        auto open = std::find_if(m.Open.begin(), m.Open.end(),
                                 [&](const OpenLine& o) { return o.App == app; });
        if (open == m.Open.end())
            break;
        CloseLine(m, lock, open->Handle);
    }
    // From here the handle is unknown to other calls, and TelephonyModelFlush no longer waits for
    // this application.
    std::erase(m.Apps, application);
    application->Stop = true;
    m.Changed.notify_all();
    // The thread needs the mutex to see Stop, so joining with it held would never return.
    lock.unlock();
    // From its own callback the thread cannot be joined; it ends when the callback returns.
    if (application->Thread.get_id() == std::this_thread::get_id())
        application->Thread.detach();
    else
        application->Thread.join();
    return 0;
}

LONG lineGetCallInfo(HCALL call, LINECALLINFO* info)
{
    if (!info)
        return LINEERR_INVALPOINTER;
    LineModel& m = TheLineModel();
    std::lock_guard<std::mutex> hold(m.Mutex);
    const Call* found = FindCall(m, call);
    if (!found)
        return LINEERR_INVALCALLHANDLE;
    // An empty number still takes 2 bytes for its terminator: 48 fixed bytes, caller "123" and no
    // called number need 48 + 8 + 2 = 58.
    const DWORD needed = NeededSize(sizeof(LINECALLINFO), {&found->CallerId, &found->CalledId});
    if (const LONG small = StartRecord(info, needed))
        return small;
    info->dwLineDeviceID = found->Device;
    info->dwMediaMode = found->MediaMode;
    info->dwCallStates = found->State;
    info->dwOrigin = found->Origin;
    PutText(info, &info->dwUsedSize, found->CallerId, &info->dwCallerIDSize,
            &info->dwCallerIDOffset);
    PutText(info, &info->dwUsedSize, found->CalledId, &info->dwCalledIDSize,
            &info->dwCalledIDOffset);
    return 0;
}

// Open lines and existing calls are left as they are; only later checks and new calls see the new
// list.
void TelephonyModelSetLines(const std::vector<TelephonyLine>& lines)
{
    LineModel& m = TheLineModel();
    std::lock_guard<std::mutex> hold(m.Mutex);
    m.Lines = lines;
}

HCALL TelephonyModelIncomingCall(DWORD device, DWORD mediaMode, const std::u16string& callerId)
{
    return StartCall(device, mediaMode, LINECALLSTATE_OFFERING, LINECALLORIGIN_EXTERNAL, callerId,
                     u"");
}

HCALL TelephonyModelDialCall(DWORD device, DWORD mediaMode, const std::u16string& calledId)
{
    return StartCall(device, mediaMode, LINECALLSTATE_DIALING, LINECALLORIGIN_OUTBOUND, u"",
                     calledId);
}

// An unknown handle is ignored. Setting the state the call already has still sends a message.
void TelephonyModelSetCallState(HCALL call, DWORD state)
{
    LineModel& m = TheLineModel();
    std::lock_guard<std::mutex> hold(m.Mutex);
    if (Call* found = FindCall(m, call)) {
        found->State = state;
        Post(m, found->Device, LINE_CALLSTATE, call, state, 0);
    }
}

// Waits until every queue is empty and no callback runs, so messages queued meanwhile lengthen the
// wait. Do not call it from a callback, whose own unfinished delivery would hold it up.
void TelephonyModelFlush()
{
    LineModel& m = TheLineModel();
    std::unique_lock<std::mutex> lock(m.Mutex);
    m.Changed.wait(lock, [&] {
        return std::all_of(m.Apps.begin(), m.Apps.end(), [](const auto& app) {
            return app->Queue.empty() && app->Delivering == 0;
        });
    });
}

int TelephonyModelApplications()
{
    LineModel& m = TheLineModel();
    std::lock_guard<std::mutex> hold(m.Mutex);
    return int(m.Apps.size());
}

int TelephonyModelOpenLines()
{
    LineModel& m = TheLineModel();
    std::lock_guard<std::mutex> hold(m.Mutex);
    return int(m.Open.size());
}

// Shuts down one application per round and restores the lines and calls once none is left. Handle
// numbering carries on, so handles from before the reset do not match new ones.
void TelephonyModelReset()
{
    for (;;) {
        HLINEAPP app = 0;
        {
            LineModel& m = TheLineModel();
            std::lock_guard<std::mutex> hold(m.Mutex);
            if (m.Apps.empty()) {
                m.Calls.clear();
                m.Lines = DefaultLines();
                return;
            }
            // Only the handle leaves the block: lineShutdown takes the mutex itself, so it must be
            // free by then.
            app = m.Apps.front()->Handle;
        }
        lineShutdown(app);
    }
}

}  // namespace host
