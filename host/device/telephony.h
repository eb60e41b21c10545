// Telephony (the line functions of TAPI 2.0) as a software model of the device's phone: a
// list of line devices and calls that tests script. Each initialised application gets its
// own callback thread (the hidden-window option: callbacks never run on the caller's thread);
// messages reach every application that opened the call's line, in the order they happened.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/os/types.h"

namespace host {

using HLINEAPP = DWORD;
using HLINE = DWORD;
using HCALL = DWORD;
using DWORD_PTR = uintptr_t;

// device: the call for call-state messages, the line for LINE_APPNEWCALL; instance: the
// value given to lineOpen.
using LINECALLBACK = void (*)(DWORD device, DWORD message, DWORD_PTR instance, DWORD_PTR param1,
                              DWORD_PTR param2, DWORD_PTR param3);

constexpr DWORD TAPI_VERSION_1_4 = 0x00010004;
constexpr DWORD TAPI_VERSION_2_0 = 0x00020000;

// Messages.
constexpr DWORD LINE_CALLSTATE = 2;   // param1: the new LINECALLSTATE_*
constexpr DWORD LINE_APPNEWCALL = 23; // device: the line; param2: the new call

// Call states.
constexpr DWORD LINECALLSTATE_IDLE = 0x1;
constexpr DWORD LINECALLSTATE_OFFERING = 0x2;
constexpr DWORD LINECALLSTATE_DIALING = 0x10;
constexpr DWORD LINECALLSTATE_CONNECTED = 0x100;
constexpr DWORD LINECALLSTATE_DISCONNECTED = 0x4000;

// Media modes.
constexpr DWORD LINEMEDIAMODE_UNKNOWN = 0x2;
constexpr DWORD LINEMEDIAMODE_INTERACTIVEVOICE = 0x4;
constexpr DWORD LINEMEDIAMODE_DATAMODEM = 0x10;

// Privileges of lineOpen.
constexpr DWORD LINECALLPRIVILEGE_NONE = 0x1;
constexpr DWORD LINECALLPRIVILEGE_MONITOR = 0x2;
constexpr DWORD LINECALLPRIVILEGE_OWNER = 0x4;

constexpr DWORD LINEINITIALIZEEXOPTION_USEHIDDENWINDOW = 0x1;

// Results: 0 or one of these.
constexpr LONG LINEERR_BADDEVICEID = LONG(0x80000002);
constexpr LONG LINEERR_INCOMPATIBLEAPIVERSION = LONG(0x8000000C);
constexpr LONG LINEERR_INVALAPPHANDLE = LONG(0x80000015);
constexpr LONG LINEERR_INVALCALLHANDLE = LONG(0x80000018);
constexpr LONG LINEERR_INVALLINEHANDLE = LONG(0x8000002B);
constexpr LONG LINEERR_INVALMEDIAMODE = LONG(0x8000002F);
constexpr LONG LINEERR_INVALPARAM = LONG(0x80000032);
constexpr LONG LINEERR_INVALPOINTER = LONG(0x80000035);
constexpr LONG LINEERR_INVALPRIVSELECT = LONG(0x80000036);
constexpr LONG LINEERR_OPERATIONFAILED = LONG(0x80000048);
constexpr LONG LINEERR_STRUCTURETOOSMALL = LONG(0x8000004D);

// Records with a variable part start with these three sizes; the caller sets dwTotalSize to
// the room it gives. A record that cannot hold the whole answer gets LINEERR_STRUCTURETOOSMALL
// with dwNeededSize set, and the caller asks again with that much room. Texts in the variable
// part are UTF-16 with their terminator, at an offset from the record's start.
struct LINEINITIALIZEEXPARAMS {
    DWORD dwTotalSize;
    DWORD dwNeededSize;
    DWORD dwUsedSize;
    DWORD dwOptions;     // LINEINITIALIZEEXOPTION_USEHIDDENWINDOW
    HANDLE hEvent;       // unused with the hidden-window option
    DWORD dwCompletionKey;
};

struct LINEEXTENSIONID {
    DWORD dwExtensionID0;
    DWORD dwExtensionID1;
    DWORD dwExtensionID2;
    DWORD dwExtensionID3;
};

struct LINEDEVCAPS {
    DWORD dwTotalSize;
    DWORD dwNeededSize;
    DWORD dwUsedSize;
    DWORD dwLineNameSize;
    DWORD dwLineNameOffset;
    DWORD dwPermanentLineID;
    DWORD dwMediaModes;
    DWORD dwMaxNumActiveCalls;
};

struct LINECALLINFO {
    DWORD dwTotalSize;
    DWORD dwNeededSize;
    DWORD dwUsedSize;
    HLINE hLine;
    DWORD dwLineDeviceID;
    DWORD dwMediaMode;
    DWORD dwCallStates;  // the state the call is in now
    DWORD dwOrigin;      // LINECALLORIGIN_*
    DWORD dwCallerIDSize;
    DWORD dwCallerIDOffset;
    DWORD dwCalledIDSize;
    DWORD dwCalledIDOffset;
};

constexpr DWORD LINECALLORIGIN_OUTBOUND = 0x1;
constexpr DWORD LINECALLORIGIN_EXTERNAL = 0x4;

// Only the hidden-window option exists (LINEERR_INVALPARAM otherwise); the API version asked
// for must be 1.4 to 2.0. *devices gets the number of line devices.
LONG lineInitializeEx(HLINEAPP* app, void* instance, LINECALLBACK callback,
                      const char16_t* appName, DWORD* devices, DWORD* apiVersion,
                      LINEINITIALIZEEXPARAMS* params);
// The highest version within [low, high] that the model speaks (1.4 to 2.0).
LONG lineNegotiateAPIVersion(HLINEAPP app, DWORD device, DWORD low, DWORD high, DWORD* version,
                             LINEEXTENSIONID* extension);
LONG lineGetDevCaps(HLINEAPP app, DWORD device, DWORD apiVersion, DWORD extVersion,
                    LINEDEVCAPS* caps);
// privileges: NONE, or MONITOR and/or OWNER; an owner's media modes must be the line's.
LONG lineOpen(HLINEAPP app, DWORD device, HLINE* line, DWORD apiVersion, DWORD extVersion,
              DWORD_PTR instance, DWORD privileges, DWORD mediaModes, const void* callParams);
// No message for the line is delivered after lineClose returns.
LONG lineClose(HLINE line);
// Closes the application's lines and ends its callback thread; when called from outside that
// thread it returns after the thread has ended.
LONG lineShutdown(HLINEAPP app);
LONG lineGetCallInfo(HCALL call, LINECALLINFO* info);

// The script of the model, for tests.
struct TelephonyLine {
    std::u16string Name;
    DWORD MediaModes;
};
// Replaces the line devices (initially one "Cellular Line" for voice and data). Applications
// initialised before keep seeing the old count.
void TelephonyModelSetLines(const std::vector<TelephonyLine>& lines);
// A call arrives on the line (offering) or the device dials one (dialling); the call's
// handle. The applications that opened the line get LINE_APPNEWCALL, then LINE_CALLSTATE.
HCALL TelephonyModelIncomingCall(DWORD device, DWORD mediaMode, const std::u16string& callerId);
HCALL TelephonyModelDialCall(DWORD device, DWORD mediaMode, const std::u16string& calledId);
// The call moves to state (LINECALLSTATE_*).
void TelephonyModelSetCallState(HCALL call, DWORD state);
// Returns once every message due so far has been handled by its callback.
void TelephonyModelFlush();
// Applications initialised and lines open now.
int TelephonyModelApplications();
int TelephonyModelOpenLines();
// Shuts every application down and returns to the initial lines.
void TelephonyModelReset();

}  // namespace host
