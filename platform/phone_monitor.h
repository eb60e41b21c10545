// The phone-call monitor: watches the device's voice line through the telephony functions
// and tells the context's subscribers on the user-interface thread when a call begins
// (PLAT_CALL_BEGINS) and ends (PLAT_CALL_ENDS), so that playback pauses during calls.
#pragma once

#include "host/device/telephony.h"

struct Context;

// Starts (on) or stops the monitor of the context. Does nothing unless the line functions
// are bound; a device without a voice line gets a monitor that never reports.
void PhoneMonitorSet(Context* ctx, int on);

// The line callback: runs on the telephony thread and only posts the notifications.
void PhoneCallback(host::DWORD device, host::DWORD message, host::DWORD_PTR instance,
                   host::DWORD_PTR param1, host::DWORD_PTR param2, host::DWORD_PTR param3);
