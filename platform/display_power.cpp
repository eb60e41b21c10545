// Display and power: format, rotation, invalidation, lights, keep-awake, with the saved values
// under the PLAT settings.
#include "platform/display_power.h"

#include <mutex>

#include "framework/context.h"
#include "host/device/power.h"
#include "host/device/registry.h"
#include "host/os/sync.h"
#include "host/window/display.h"
#include "host/window/window.h"
#include "host/window/window_paint.h"
#include "platform/advanced.h"
#include "platform/platform_init.h"
#include "platform/settings_registry.h"
#include "runtime/context_global.h"
#include "runtime/errors.h"

namespace {

// Device model whose backlight time-outs must be 0 rather than "never".
constexpr uint32_t MODEL_AXIM_X5 = 38;
// In the form OsVersion returns, major * 100 + minor: 4.20 is 420 and is not asked, 4.21 is.
constexpr int OS_ORIENTATION_QUERY = 420;  // versions above it can be asked

constexpr uint32_t TIMEOUT_NEVER = 0x7FFFFFFF;
constexpr uint32_t TIMEOUT_SMARTPHONE = 7199999;

// One lock for the power state; nothing it calls comes back here.
std::mutex StateLock;
// The state last asked for, not one read back from the display. StateLock guards it and the two
// variables below.
int DisplayPower = 1;
// -1 differs from both wanted states, so the first PowerKeepAwake call applies its state even when
// that is 0.
int KeepAwake = -1;
// Null while no requirement is held; ApplyKeepAwake tests it so that it takes at most one at a
// time.
host::HANDLE BacklightRequirement = nullptr;

host::HWND MainWindow()
{
    Context* ctx = ContextGetGlobal();
    return ctx ? static_cast<host::HWND>(ContextGetMainWindow(ctx)) : nullptr;
}

// A failed query returns 0, which is below OS_ORIENTATION_QUERY, so DisplayGetRotation then passes
// over the driver.
int OsVersion(const Context* ctx)
{
    if (ctx)
        return int(ctx->Platform.OsVersion);
    host::OSVERSIONINFOW info{};
    info.dwOSVersionInfoSize = sizeof info;
    if (!host::GetVersionExW(&info))
        return 0;
    return int(info.dwMajorVersion * 100 + info.dwMinorVersion);
}

// Returns -1 when the driver cannot tell, so that DisplayGetRotation goes on to its next source; 0
// is a real answer, the unrotated screen.
int RotationFromDriver()
{
    const auto change = g_Platform.ChangeDisplaySettingsEx;
    if (!change)
        return -1;
    host::DEVMODEW mode{};
    mode.dmSize = sizeof mode;
    // CDS_TEST changes nothing on the screen. The first call finds out whether the driver knows
    // orientations at all, the second reads the current one.
    mode.dmFields = host::DM_DISPLAYQUERYORIENTATION;
    if (change(nullptr, &mode, nullptr, host::CDS_TEST, nullptr) !=
        host::DISP_CHANGE_SUCCESSFUL)
        return -1;
    mode.dmFields = host::DM_DISPLAYORIENTATION;
    if (change(nullptr, &mode, nullptr, host::CDS_TEST, nullptr) !=
        host::DISP_CHANGE_SUCCESSFUL)
        return -1;
    switch (mode.dmDisplayOrientation) {
    case host::DMDO_0:
        return 0;
    case host::DMDO_90:
        return DIR_SWAPXY | DIR_MIRRORY;
    case host::DMDO_180:
        return DIR_MIRRORX | DIR_MIRRORY;
    case host::DMDO_270:
        return DIR_SWAPXY | DIR_MIRRORX;
    default:
        return -1;
    }
}

// As the last source it has to give an answer: a missing key, a value that is not a REG_DWORD and
// an unlisted angle all count as 0.
int RotationFromRegistry()
{
    host::HKEY key;
    if (host::RegOpenKeyExW(host::HKEY_LOCAL_MACHINE, u"System\\GDI\\ROTATION", 0,
                            host::KEY_READ, &key))
        return 0;
    host::DWORD type = 0, angle = 0, size = sizeof angle;
    const bool found = host::RegQueryValueExW(key, u"Angle", &type, &angle, &size) == 0 &&
                       type == host::REG_DWORD;
    host::RegCloseKey(key);
    if (!found)
        return 0;
    switch (angle) {
    case 90:
        return DIR_SWAPXY | DIR_MIRRORY;
    case 180:
        return DIR_MIRRORX | DIR_MIRRORY;
    case 270:
        return DIR_SWAPXY | DIR_MIRRORX;
    default:
        return 0;
    }
}

// Green is 6 bits wide when a grey written to the screen comes back with red unlike green
// but like blue; greys of falling brightness find the lowest green bit. The pixel's colour is
// put back.
int GreenBits(host::HDC dc)
{
    const host::COLORREF old = host::GetPixel(dc, 0, 0);
    int green = 5;
    // The greys are 0x080808, 0x040404, 0x020202 and 0x010101. On a 5-6-5 screen that drops the
    // low bits, 0x040404 comes back with green 4 but red and blue 0, so green has 6 bits; on 5-5-5
    // all three parts stay equal and the result is 5.
    for (int shift = 3; shift >= 0; shift--) {
        // A pixel that cannot be written allows no measurement, and 6 is assumed.
        if (host::SetPixel(dc, 0, 0, host::COLORREF{0x010101} << shift) == host::CLR_INVALID) {
            green = 6;
            break;
        }
        const host::COLORREF stored = host::GetPixel(dc, 0, 0);
        const int r = host::GetRValue(stored), g = host::GetGValue(stored),
                  b = host::GetBValue(stored);
        if (r != g && r == b) {
            green = 6;
            break;
        }
    }
    if (old != host::CLR_INVALID)
        host::SetPixel(dc, 0, 0, old);
    return green;
}

// The system palette of palette screens, in the colour form of the pixel formats.
Rgba SystemPalette[256];
// Held while the table is filled, so that two calls cannot mix their entries.
std::mutex PaletteLock;

// Red goes into the lowest byte: red 0x12, green 0x34 and blue 0x56 become 0x563412. The returned
// pointer is to the shared table, which the next call fills again.
const Rgba* ReadSystemPalette(host::HDC dc)
{
    // Zeroed first, so entries the system does not supply come out black.
    host::PALETTEENTRY entries[256] = {};
    host::GetSystemPaletteEntries(dc, 0, 256, entries);
    std::lock_guard<std::mutex> lock(PaletteLock);
    for (int i = 0; i < 256; i++)
        SystemPalette[i] = Rgba(entries[i].peRed) | Rgba(entries[i].peGreen) << 8 |
                           Rgba(entries[i].peBlue) << 16;
    return SystemPalette;
}

// The client area's top left corner in screen coordinates is subtracted. With that corner at (10,
// 26), a 100 x 50 rect at (30, 40) becomes left 20, top 14, right 120, bottom 64.
host::RECT ToClient(host::HWND window, const Rect& rect)
{
    host::POINT origin{0, 0};
    host::ClientToScreen(window, &origin);
    const int x = rect.x - origin.x, y = rect.y - origin.y;
    return {x, y, x + rect.width, y + rect.height};
}

// Walks down the window tree. A window that is hidden or does not touch rect ends the walk there,
// and its children are not visited.
void ScreenInvalidateWindow(host::HWND window, const Rect& rect)
{
    if (!host::IsWindowVisible(window))
        return;
    host::RECT frame;
    if (!host::GetWindowRect(window, &frame))
        return;
    // Right and bottom edges are exclusive: a window whose frame ends at 100 is not touched by a
    // rect that starts at 100.
    if (frame.right <= rect.x || frame.left >= rect.x + rect.width ||
        frame.bottom <= rect.y || frame.top >= rect.y + rect.height)
        return;
    const host::RECT area = ToClient(window, rect);
    host::InvalidateRect(window, &area, host::FALSE);
    // Children get the same screen rectangle, and each call converts it to that child's own client
    // area.
    for (host::HWND child = host::GetWindow(window, host::GW_CHILD); child;
         child = host::GetWindow(child, host::GW_HWNDNEXT))
        ScreenInvalidateWindow(child, rect);
}

// EnumWindows passes the address of the caller's Rect through as a number; it stays valid because
// the enumeration ends before ScreenInvalidateAll returns. TRUE keeps the enumeration going.
host::BOOL InvalidateTopLevel(host::HWND window, host::LPARAM rect)
{
    ScreenInvalidateWindow(window, *reinterpret_cast<const Rect*>(rect));
    return host::TRUE;
}

void ScreenInvalidateAll(const Rect& rect)
{
    // RedrawWindow is used when the platform has it: a null window means the desktop, and its
    // children are included. Otherwise the top-level windows are walked one by one.
    if (g_Platform.RedrawWindow) {
        const host::RECT area{rect.x, rect.y, rect.x + rect.width, rect.y + rect.height};
        g_Platform.RedrawWindow(nullptr, &area, nullptr, host::RDW_INVALIDATE | host::RDW_ALLCHILDREN);
        return;
    }
    host::EnumWindows(InvalidateTopLevel, reinterpret_cast<host::LPARAM>(&rect));
}

void SignalEvent(const char16_t* name)
{
    // CreateEvent opens the event of that name if it already exists, so the signal reaches another
    // process waiting on it. Closing this handle does not take the event from those who hold it.
    host::HANDLE event = host::CreateEvent(host::FALSE, host::FALSE, name);
    if (!event)
        return;
    host::SetEvent(event);
    host::CloseHandle(event);
}

// A registry value together with the PLAT setting that keeps its old content. UserHive selects
// HKCU when set, else HKLM.
struct Override {
    int UserHive;
    const WChar* Key;
    const WChar* Name;
    int SettingId;
};

const WChar* const POWER_TIMEOUTS = u"SYSTEM\\CurrentControlSet\\Control\\Power\\Timeouts";

// The power manager's time-outs after the first ("ACUserIdle"), changed only when its key
// exists.
const Override IDLE_TIMEOUTS[] = {
    {0, POWER_TIMEOUTS, u"BattUserIdle", SETTING_BATT_USER_IDLE},
    {0, POWER_TIMEOUTS, u"ACSystemIdle", SETTING_AC_SYSTEM_IDLE},
    {0, POWER_TIMEOUTS, u"BattSystemIdle", SETTING_BATT_SYSTEM_IDLE},
    {0, POWER_TIMEOUTS, u"ACSuspend", SETTING_AC_SUSPEND},
    {0, POWER_TIMEOUTS, u"BattSuspend", SETTING_BATT_SUSPEND},
};

// Whether the numbered settings can be stored: they live under the product's key, which
// needs the product name.
bool SettingsAvailable()
{
    // Only the success of building the path counts; the path itself is not used.
    WChar path[192];
    return SettingsKeyPath(CLASS_PLAT, path, 192) != 0;
}

// Overrides (state 1) or restores (state 0) every value keep-awake changes; the caller holds
// StateLock.
void ApplyKeepAwake(int state, const Context* ctx)
{
    // The model is tested before the platform type, so it wins when both apply. Without a context
    // the value for "never" is used.
    uint32_t timeout = TIMEOUT_NEVER;
    if (ctx && ctx->Platform.Model == MODEL_AXIM_X5)
        timeout = 0;
    else if (ctx && ctx->Platform.Type == PLATFORM_TYPE_SMARTPHONE)
        timeout = TIMEOUT_SMARTPHONE;

    // The backlight time-outs exist under both hives, and each has its own setting number because
    // the two old values may differ.
    const struct {
        Override Value;
        uint32_t NewValue;
    } display[] = {
        {{1, u"ControlPanel\\ScreenSaver", u"Mode", SETTING_SCREENSAVER_MODE}, 1},
        {{1, u"ControlPanel\\Backlight", u"BatteryTimeout", SETTING_BACKLIGHT_BATTERY}, timeout},
        {{1, u"ControlPanel\\Backlight", u"ACTimeout", SETTING_BACKLIGHT_AC}, timeout},
        {{1, u"ControlPanel\\Power", u"Display", SETTING_POWER_DISPLAY}, 0xFFFFFFFF},
        {{0, u"ControlPanel\\Backlight", u"BatteryTimeout", SETTING_MACHINE_BACKLIGHT_BATTERY},
         timeout},
        {{0, u"ControlPanel\\Backlight", u"ACTimeout", SETTING_MACHINE_BACKLIGHT_AC}, timeout},
    };
    // NewValue matters only for state 1; a restore takes the saved value instead. Rows whose key
    // does not exist are skipped by RegistryOverrideValue.
    for (const auto& row : display)
        RegistryOverrideValue(row.Value.UserHive, row.Value.Key, row.Value.Name, state,
                              row.NewValue, row.Value.SettingId);
    // Signalled after the values are written, so that whoever waits on the event reads the new
    // ones.
    SignalEvent(u"BackLightChangeEvent");

    // The first value doubles as the test for the key: the result is 0 when the key cannot be
    // opened, and then neither the other time-outs nor the reload event are touched.
    if (RegistryOverrideValue(0, POWER_TIMEOUTS, u"ACUserIdle", state, 0,
                              SETTING_AC_USER_IDLE)) {
        for (const Override& row : IDLE_TIMEOUTS)
            RegistryOverrideValue(row.UserHive, row.Key, row.Name, state, 0, row.SettingId);
        SignalEvent(u"PowerManager/ReloadActivityTimeouts");
    }

    const auto require = g_Platform.SetPowerRequirement;
    const auto release = g_Platform.ReleasePowerRequirement;
    // Both functions must be there, so that no requirement is taken that could not be released.
    if (!require || !release)
        return;
    if (state == 1 && !BacklightRequirement) {
        BacklightRequirement =
            require(u"BKL1:", host::D0, host::POWER_NAME, nullptr, 0);
    } else if (state == 0 && BacklightRequirement) {
        release(BacklightRequirement);
        BacklightRequirement = nullptr;
    }
}

}  // namespace

// Returns the cached value until RotationCache is negative again. Without a context nothing is
// cached, and the sources are asked on each call.
int DisplayGetRotation()
{
    Context* ctx = ContextGetGlobal();
    if (ctx && ctx->RotationCache >= 0)
        return ctx->RotationCache;
    int rotation = -1;
    if (OsVersion(ctx) > OS_ORIENTATION_QUERY)
        rotation = RotationFromDriver();
    // Reached both on systems too old to ask and when the driver gave no answer; a negative result
    // from the callback moves on to the registry.
    if (rotation < 0 && ctx && ctx->RotationCallback)
        rotation = ctx->RotationCallback(ctx->RotationUser);
    if (rotation < 0)
        rotation = RotationFromRegistry();
    if (ctx)
        ctx->RotationCache = rotation;
    return rotation;
}

void DisplayGetFormat(VideoFormat* format)
{
    *format = VideoFormat{};
    format->Direction = 0;
    // 1.0 in 16.16 fixed point, for square pixels.
    format->Aspect = 0x10000;
    host::HDC dc = host::GetDC(nullptr);
    format->Width = host::GetDeviceCaps(dc, host::HORZRES);
    format->Height = host::GetDeviceCaps(dc, host::VERTRES);
    const int bits = host::GetDeviceCaps(dc, host::BITSPIXEL) * host::GetDeviceCaps(dc, host::PLANES);
    PixelFormat& pixels = format->PixelFormat;
    if (bits > 8) {
        // PLATFORM_SCREEN444, one of the bits PlatformModelFromOem gives, goes before the reported
        // depth. GreenBits, which writes to the screen, runs only for depths of 9 to 23 bits
        // without that flag.
        const Context* ctx = ContextGetGlobal();
        if (ctx && (ctx->Platform.Flags & PLATFORM_SCREEN444))
            PixelFormatSetRgb(&pixels, bits, 4, 4, 4, 1, 2, 1);
        else if (bits >= 24)
            PixelFormatSetRgb(&pixels, bits, 8, 8, 8, 0, 0, 0);
        else
            PixelFormatSetRgb(&pixels, bits, 5, GreenBits(dc), 5, 0, 0, 0);
    } else {
        pixels.Flags = PF_PALETTE;
        pixels.BitCount = bits;
        if (bits > 4)
            pixels.Palette = ReadSystemPalette(dc);
    }
    // Added last, because the palette branch assigns Flags as a whole and would drop it.
    pixels.Flags |= PF_SCREEN;
    // Released only here, since GreenBits and ReadSystemPalette work on the same device context.
    host::ReleaseDC(nullptr, dc);
}

void DisplayGetOrientation(VideoFormat* format, int applyRotation)
{
    const int screenWidth = host::GetSystemMetrics(host::SM_CXSCREEN);
    const int screenHeight = host::GetSystemMetrics(host::SM_CYSCREEN);
    const int width = format->Width, height = format->Height;
    // Both pairings are tested because the screen may be turned against the format: a 480 x 640
    // screen is twice a 240 x 320 format and also a 320 x 240 one.
    if ((screenWidth == 2 * width && screenHeight == 2 * height) ||
        (screenWidth == 2 * height && screenHeight == 2 * width))
        format->PixelFormat.Flags |= PF_HALFSIZE;
    // Asked for even without applyRotation, because the correction at the end also depends on it.
    const uint32_t rotation = uint32_t(DisplayGetRotation());
    if (applyRotation)
        format->Direction = DirectionCombine(0, format->Direction, rotation);
    Rect logical;
    VideoFormatRectToLogical(nullptr, &logical, format);
    // A 640 x 480 screen with a 480 x 640 logical frame is transposed, and flipping DIR_SWAPXY
    // turns it. The mirror follows the rotation: from Direction 0, rotation 3 gives 3 and rotation
    // 5 gives 5. A square screen cannot show the difference and is left alone.
    if (screenWidth != screenHeight && logical.width == screenHeight &&
        logical.height == screenWidth)
        format->Direction ^= (rotation & DIR_MIRRORX) ? DIR_SWAPXY | DIR_MIRRORX
                                                      : DIR_SWAPXY | DIR_MIRRORY;
}

void ScreenInvalidate(const Rect* rect, int mainWindowOnly)
{
    if (!rect || rect->width <= 0 || rect->height <= 0)
        return;
    host::HWND main = MainWindow();
    // Without a main window the request falls through to all windows.
    if (mainWindowOnly && main) {
        const host::RECT area = ToClient(main, *rect);
        host::InvalidateRect(main, &area, host::FALSE);
        return;
    }
    ScreenInvalidateAll(*rect);
}

void ScreenValidate(const Rect* rect)
{
    host::HWND main = MainWindow();
    if (!rect || rect->width <= 0 || rect->height <= 0 || !main)
        return;
    const host::RECT area = ToClient(main, *rect);
    // Takes the area out of the window's update region, so it causes no paint message.
    host::ValidateRect(main, &area);
}

void ScreenUpdate()
{
    if (host::HWND main = MainWindow())
        host::UpdateWindow(main);
}

int KeyboardLightSet(int on)
{
    const auto setPower = g_Platform.SetDevicePower;
    if (!setPower)
        return ERR_NOTSUPPORTED;
    // PwrDeviceUnspecified withdraws the program's own request and leaves the level to the power
    // manager; D4 is off.
    const host::CEDEVICE_POWER_STATE state = on ? host::PwrDeviceUnspecified : host::D4;
    if (setPower(u"kyl0:", host::POWER_NAME, state) != host::ERROR_SUCCESS)
        return ERR_NOTSUPPORTED;
    return 0;
}

// Takes StateLock, which is not recursive, so it must not be called by code that already holds it.
int DisplayGetPower()
{
    std::lock_guard<std::mutex> lock(StateLock);
    return DisplayPower;
}

int DisplaySetPower(int on, int force)
{
    // Reduced to 0 or 1 so that the comparison with DisplayPower holds for any nonzero argument.
    on = on ? 1 : 0;
    {
        // The lock covers only the check and the new state; it is released before the display
        // driver is called.
        std::lock_guard<std::mutex> lock(StateLock);
        if (on == DisplayPower && !force)
            return 0;
        DisplayPower = on;
    }
    const host::VIDEO_POWER_MANAGEMENT record{sizeof(host::VIDEO_POWER_MANAGEMENT), 1,
                                              on ? host::VideoPowerOn : host::VideoPowerOff};
    host::HDC dc = host::GetDC(nullptr);
    host::ExtEscape(dc, host::SETPOWERMANAGEMENT, int(sizeof record),
                    reinterpret_cast<const char*>(&record), 0, nullptr);
    host::ReleaseDC(nullptr, dc);
    return 0;
}

// With an old value of 60, the first override saves 60 and writes the new value, a second override
// leaves the saved 60 alone, and the restore writes 60 back and deletes the setting. The key is
// opened, not created.
int RegistryOverrideValue(int userHive, const WChar* key, const WChar* name, int override,
                          uint32_t value, int settingId)
{
    host::HKEY opened;
    if (host::RegOpenKeyExW(userHive ? host::HKEY_CURRENT_USER : host::HKEY_LOCAL_MACHINE, key,
                            0, host::KEY_READ | host::KEY_WRITE, &opened))
        return 0;
    int32_t saved = 0;
    // The saved setting itself is the mark that an override is in force, also across runs of the
    // program.
    const bool hasSaved = SettingsRead(CLASS_PLAT, settingId, &saved, 4, SETTING_INT) != 0;
    if (override) {
        // A saved value means the system's own value is already overridden (an earlier run
        // ended without restoring it): keep the saved one rather than save the override.
        host::DWORD type = 0, current = 0, size = sizeof current;
        if (!hasSaved && host::RegQueryValueExW(opened, name, &type, &current, &size) == 0 &&
            type == host::REG_DWORD)
            SettingsWrite(CLASS_PLAT, settingId, &current, 4, SETTING_INT);
        // Written after the old value is saved: a run that ends between the two steps leaves the
        // system's value unchanged.
        host::RegSetValueExW(opened, name, host::REG_DWORD, &value, sizeof value);
    } else if (hasSaved) {
        // The value goes back before the setting is deleted, so a run that ends in between only
        // repeats the restore next time.
        host::RegSetValueExW(opened, name, host::REG_DWORD, &saved, sizeof saved);
        SettingsWrite(CLASS_PLAT, settingId, nullptr, 0, SETTING_INT);
    }
    host::RegCloseKey(opened);
    // Means that the key opened, not that a value changed; ApplyKeepAwake relies on this to test
    // for the time-outs key.
    return 1;
}

void PowerKeepAwake(int video, int playing)
{
    // ADVP_NOLIGHT makes the wanted state 0, so turning it on during playback restores the
    // system's values at the next call.
    const int wanted = video && playing && !AdvancedGet(ADVP_NOLIGHT) ? 1 : 0;
    std::lock_guard<std::mutex> lock(StateLock);
    if (wanted == KeepAwake)
        return;
    // Without the product's settings key the system's values could be neither saved nor put
    // back: they stay as they are, and the state stays unknown until the key can be had.
    if (!SettingsAvailable())
        return;
    KeepAwake = wanted;
    // StateLock stays held throughout, so that one thread's override cannot mix with another's
    // restore.
    ApplyKeepAwake(wanted, ContextGetGlobal());
}

int PowerKeepAwakeState()
{
    std::lock_guard<std::mutex> lock(StateLock);
    return KeepAwake;
}

void IdleTimerReset()
{
    host::SystemIdleTimerReset();
    // Compared with 1 because the unknown state, -1, would otherwise count as true.
    const int keepAwake = PowerKeepAwakeState() == 1;
    // The shell's timer is reset while keep-awake is on, and otherwise only when ADVP_HOMESCR is
    // not set.
    if (g_Platform.ShellIdleTimerReset && (keepAwake || !AdvancedGet(ADVP_HOMESCR)))
        g_Platform.ShellIdleTimerReset();
    if (keepAwake && g_Platform.DisplayOffEvent)
        host::SetEvent(g_Platform.DisplayOffEvent);
}

void DisplayPowerDone()
{
    // Done before StateLock is taken, because both functions lock it themselves and a second lock
    // in the same thread would hang.
    if (DisplayGetPower() == 0)
        DisplaySetPower(1, 0);
    KeyboardLightSet(1);
    std::lock_guard<std::mutex> lock(StateLock);
    if (BacklightRequirement && g_Platform.ReleasePowerRequirement)
        g_Platform.ReleasePowerRequirement(BacklightRequirement);
    BacklightRequirement = nullptr;
    // Back to unknown, so a later PowerKeepAwake applies its state again. Registry values are not
    // touched here; PowerKeepAwake with a wanted state of 0 is what restores them.
    KeepAwake = -1;
    DisplayPower = 1;
}
