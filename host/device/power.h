// The power manager as a software model: power requirements on devices, device power states
// set by name, and the idle-timer resets of the system and the shell, all recorded so that
// tests can check them. A held full-power requirement on the backlight ("BKL1:") keeps the
// screen lit: the windowing back end asks PowerScreenSaverBlocked() and keeps its screen
// saver off while it answers true.
#pragma once

#include <string>

#include "host/os/types.h"

namespace host {

// Device power states.
enum CEDEVICE_POWER_STATE : int {
    PwrDeviceUnspecified = -1,
    D0 = 0,  // full on
    D1 = 1,
    D2 = 2,
    D3 = 3,
    D4 = 4,  // off
};

// The device is named by a string ("BKL1:").
constexpr DWORD POWER_NAME = 0x00000001;
// The requirement holds even while the system is suspended.
constexpr DWORD POWER_FORCE = 0x00001000;

// Requires at least state of the device until released; null with ERROR_INVALID_PARAMETER for
// a missing name, a state outside D0..D4 or flags without POWER_NAME. The handle is released
// by ReleasePowerRequirement (CloseHandle does it too).
HANDLE SetPowerRequirement(const char16_t* device, CEDEVICE_POWER_STATE state, DWORD flags,
                           const void* system, DWORD systemFlags);
// ERROR_SUCCESS, or ERROR_INVALID_HANDLE for a handle that is not a held requirement.
DWORD ReleasePowerRequirement(HANDLE requirement);

// Sets the device's state; PwrDeviceUnspecified hands it back to the system. ERROR_SUCCESS, or
// ERROR_INVALID_PARAMETER without POWER_NAME, a name or a valid state.
DWORD SetDevicePower(const char16_t* device, DWORD flags, CEDEVICE_POWER_STATE state);
// The state last set (PwrDeviceUnspecified when none); ERROR_INVALID_PARAMETER as above.
DWORD GetDevicePower(const char16_t* device, DWORD flags, CEDEVICE_POWER_STATE* state);

// Restarts the system's idle timer.
void SystemIdleTimerReset();
// The shell's idle-timer reset (its library's ordinal 2006).
void SHIdleTimerReset();

// For the windowing back end: true while some full-power requirement on "BKL1:" is held.
bool PowerScreenSaverBlocked();

// For tests.
// The lowest (strongest) state required of the device by held requirements; PwrDeviceUnspecified
// when none is held.
CEDEVICE_POWER_STATE PowerModelRequired(const std::u16string& device);
int PowerModelRequirementCount();
int PowerModelSystemIdleResets();
int PowerModelShellIdleResets();
// Drops every requirement, device state and count.
void PowerModelReset();

}  // namespace host
