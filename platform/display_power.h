// The screen's format and rotation, repainting and protecting the areas the video outputs
// draw on directly, the display and keyboard lights, and keeping the device awake while a
// video plays. Keep-awake overrides system time-outs in the registry and saves the previous
// values as numbered PLAT settings, so that the next start puts them back even after a crash.
#pragma once

#include <cstdint>

#include "runtime/pixel_format.h"
#include "runtime/str.h"

// PixelFormat flag of the screen's own format.
inline constexpr uint32_t PF_SCREEN = 0x800000;

// Numbered PLAT settings that hold the values keep-awake overrode; they exist only while
// the override is in force.
enum : int {
    SETTING_BACKLIGHT_BATTERY = 0x2000,
    SETTING_BACKLIGHT_AC = 0x2001,
    SETTING_SCREENSAVER_MODE = 0x2002,
    SETTING_POWER_DISPLAY = 0x2003,
    SETTING_AC_SUSPEND = 0x2004,
    SETTING_BATT_SUSPEND = 0x2005,
    SETTING_AC_USER_IDLE = 0x2006,
    SETTING_BATT_USER_IDLE = 0x2007,
    SETTING_AC_SYSTEM_IDLE = 0x2008,
    SETTING_BATT_SYSTEM_IDLE = 0x2009,
    SETTING_MACHINE_BACKLIGHT_BATTERY = 0x200A,
    SETTING_MACHINE_BACKLIGHT_AC = 0x200B,
};

// The display rotation as a Direction: 0 (0 degrees), 5 (90), 6 (180) or 3 (270). Asked of
// the display driver, else of the context's rotation callback, else of the registry's
// "Angle"; cached in the context once known.
int DisplayGetRotation();

// The screen's size and pixel format (flagged PF_SCREEN), Direction 0, square pixels. Palette
// formats above 4 bits point at the system palette, read into a table that lives as long as
// the program.
void DisplayGetFormat(VideoFormat* format);

// Completes a screen format for the physical screen: the half-size flag when the screen is
// twice the format's size, the rotation combined into the Direction when applyRotation is
// set, and the Direction corrected when the logical frame comes out transposed.
void DisplayGetOrientation(VideoFormat* format, int applyRotation);

// Makes the windows under rect (screen coordinates) repaint it: only the main window when
// mainWindowOnly is set and there is one, else every visible window it touches. Nothing for
// an empty rectangle.
void ScreenInvalidate(const Rect* rect, int mainWindowOnly);
// Marks rect as painted in the main window, so that the window manager leaves video drawn
// there alone.
void ScreenValidate(const Rect* rect);
// Paints the main window's invalid parts now.
void ScreenUpdate();

// Hands the keyboard light to the system (on) or switches it off. 0, or ERR_NOTSUPPORTED when
// the device cannot do it.
int KeyboardLightSet(int on);

// The display power state last set: 1 on (the initial state), 0 off.
int DisplayGetPower();
// Switches the display on or off through the display driver unless it already is in that
// state (force sends it anyway). Returns 0.
int DisplaySetPower(int on, int force);

// Overrides (override set) a REG_DWORD below HKCU (userHive set) or HKLM with value, saving
// the old value as the PLAT setting settingId; or restores (override 0) the saved value and
// deletes the setting. 1 when the key opened, else 0.
int RegistryOverrideValue(int userHive, const WChar* key, const WChar* name, int override,
                          uint32_t value, int settingId);

// Keeps the display lit and the device awake while video and playing are both set (unless
// the advanced setting "NoLight" is on), else lets the system's time-outs act again. The
// first call after start restores whatever an earlier run left overridden.
void PowerKeepAwake(int video, int playing);
// The keep-awake state: -1 before the first PowerKeepAwake, then 0 off or 1 on.
int PowerKeepAwakeState();

// Keeps the device awake for one more idle period.
void IdleTimerReset();

// Shut-down of the platform layer: switches a display that was switched off back on, gives
// the keyboard light back to the system, drops a held backlight requirement and returns to
// the state before the first call (keep-awake -1, display on).
void DisplayPowerDone();
