// The screen's format, rotation and orientation, screen invalidation, the display and
// keyboard lights, and keep-awake with the registry values it overrides and restores.
#include "platform/display_power.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "framework/node_lifecycle.h"
#include "host/device/registry.h"
#include "host/os/handle.h"
#include "host/os/sync.h"
#include "platform/advanced.h"
#include "platform/platform_init.h"
#include "platform/settings_registry.h"
#include "runtime/errors.h"
#include "tests/host/display_test_support.h"
#include "tests/platform/bound_functions.h"
#include "tests/framework/node_test_context.h"
#include "tests/host/config_home_fixture.h"

namespace {

using display_test::CreateTestWindow;
using display_test::PaintsOf;

// A DWORD of the registry, -1 when missing.
int64_t RegistryDword(host::HKEY root, const char16_t* path, const char16_t* name)
{
    host::HKEY key;
    if (host::RegOpenKeyExW(root, path, 0, host::KEY_READ, &key))
        return -1;
    host::DWORD type = 0, value = 0, size = 4;
    const bool found = host::RegQueryValueExW(key, name, &type, &value, &size) == 0 &&
                       type == host::REG_DWORD;
    host::RegCloseKey(key);
    // A value of another type counts as missing too. The 64-bit result keeps a stored 0xFFFFFFFF,
    // which is 4294967295 here, apart from the -1 for missing.
    return found ? int64_t(value) : -1;
}

// Creates the key when it is absent. A failed ASSERT_EQ leaves only this helper, not the test that
// called it.
void SetRegistryDword(host::HKEY root, const char16_t* path, const char16_t* name,
                      host::DWORD value)
{
    host::HKEY key;
    ASSERT_EQ(host::RegCreateKeyExW(root, path, 0, host::KEY_ALL_ACCESS, &key, nullptr), 0);
    host::RegSetValueExW(key, name, host::REG_DWORD, &value, 4);
    host::RegCloseKey(key);
}

// The setting as saved in the platform class, -1 when there is none. The cast through uint32_t
// keeps a saved 0xFFFFFFFF positive, so it is not taken for a missing one.
int64_t Saved(int id)
{
    int32_t value = 0;
    return SettingsRead(CLASS_PLAT, id, &value, 4, SETTING_INT) ? int64_t(uint32_t(value)) : -1;
}

// Fixture with a node context and an emulated device, "ppc420" unless a test picks another with
// Use. The device profile, the bound functions and the power and display models are global, so
// what a test changes in them is undone in TearDown and not by the end of the object.
class DisplayPower : public host::ConfigHome {
protected:
    void SetUp() override
    {
        ConfigHome::SetUp();
        // The size is in bytes: ten characters and the terminator, two bytes each. Settings can be
        // saved only once this name is set, see KeepAwakeWaitsForTheProductName.
        ASSERT_EQ(NodeSet(Context.Self(), PLAT_PROJNAME, u"NuvoPlayer", 22), 0);
        Context.Ctx->RotationCache = -1;
        Use("ppc420");
    }
    void TearDown() override
    {
        // Comes first because it switches the display and the keyboard light back, which needs the
        // bound functions and the models that the next lines take away.
        DisplayPowerDone();
        platform_test::UnbindPlatformFunctions();
        host::PowerModelReset();
        host::DisplayModelReset();
        ConfigHome::TearDown();
    }
    template <class Edit>
    void Use(const char* profile, Edit edit)
    {
        // The edit changes the profile before it is in use, so the lines below and the binding see
        // the edited device.
        display_test::UseProfile(profile, edit);
        const host::DeviceProfile& p = host::CurrentDeviceProfile();
        // Version 4.21 becomes 421. This is set before the functions are bound, so the binding
        // finds the new version in place.
        Context.Ctx->Platform.OsVersion = p.OsMajor * 100 + p.OsMinor;
        // Without this a rotation cached under the profile before would be returned for the new
        // device.
        Context.Ctx->RotationCache = -1;
        platform_test::BindPlatformFunctions();
    }
    void Use(const char* profile)
    {
        Use(profile, [](host::DeviceProfile&) {});
    }

    NodeTestContext Context;
};

TEST_F(DisplayPower, ScreenFormatComesFromTheScreenDevice)
{
    struct Case {
        const char* Name;
        host::ScreenFormat Format;
        uint32_t DeviceBits;
        bool WritesRefused;
        int Bits;
        uint32_t Red, Green, Blue;
    };
    // The green mask tells the 16-bit formats apart: 0x07E0 has six bits, 0x03E0 five and 0x0780
    // four. The two 555 rows differ only in whether the probe can write, and so get different
    // masks from the same screen.
    const Case cases[] = {
        {"565", host::SCREEN_RGB565, 0, false, 16, 0xF800, 0x07E0, 0x001F},
        {"555", host::SCREEN_RGB555, 0, false, 16, 0x7C00, 0x03E0, 0x001F},
        // The device bit says 4 bits per colour without asking the screen.
        {"444", host::SCREEN_RGB444, PLATFORM_SCREEN444, false, 16, 0xF000, 0x0780, 0x001E},
        // A screen that refuses the probe's writes counts as 6 bits of green.
        {"555 refusing writes", host::SCREEN_RGB555, 0, true, 16, 0xF800, 0x07E0, 0x001F},
        {"888", host::SCREEN_RGB888, 0, false, 24, 0xFF0000, 0x00FF00, 0x0000FF},
        {"8888", host::SCREEN_RGB8888, 0, false, 32, 0xFF0000, 0x00FF00, 0x0000FF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        Use("ppc420", [&](host::DeviceProfile& p) { p.Format = c.Format; });
        // Assigned in each pass, so the bit of the "444" row does not reach the rows after it.
        Context.Ctx->Platform.Flags = c.DeviceBits;
        host::HDC dc = host::GetDC(nullptr);
        // SetPixel returns the colour the screen really shows, which a 16-bit format may have
        // rounded, so this value and not the one asked for is compared at the end. It has to run
        // before writes are refused.
        const host::COLORREF before = host::SetPixel(dc, 0, 0, host::RGB(0x80, 0x40, 0x20));
        host::DisplayModelSetPixelWrites(!c.WritesRefused);
        VideoFormat format;
        DisplayGetFormat(&format);
        // Allowed again at once, because the next row sets its own pixel first.
        host::DisplayModelSetPixelWrites(true);
        EXPECT_EQ(format.Width, 240);
        EXPECT_EQ(format.Height, 320);
        EXPECT_EQ(format.Direction, 0u);
        EXPECT_EQ(format.Aspect, 0x10000);
        EXPECT_EQ(format.PixelFormat.Flags, PF_RGB | PF_SCREEN);
        EXPECT_EQ(format.PixelFormat.BitCount, c.Bits);
        EXPECT_EQ(format.PixelFormat.RMask, c.Red);
        EXPECT_EQ(format.PixelFormat.GMask, c.Green);
        EXPECT_EQ(format.PixelFormat.BMask, c.Blue);
        // The probed pixel has its colour back.
        EXPECT_EQ(host::GetPixel(dc, 0, 0), before);
    }
}

TEST_F(DisplayPower, PaletteScreenPointsAtTheSystemPalette)
{
    Use("ppc420", [](host::DeviceProfile& p) { p.Format = host::SCREEN_PALETTE8; });
    VideoFormat format;
    DisplayGetFormat(&format);
    EXPECT_EQ(format.PixelFormat.Flags, PF_PALETTE | PF_SCREEN);
    EXPECT_EQ(format.PixelFormat.BitCount, 8);
    // Stops the test here when the pointer is null, since the loop below reads through it.
    ASSERT_NE(format.PixelFormat.Palette, nullptr);
    host::PALETTEENTRY entries[256];
    host::GetSystemPaletteEntries(host::GetDC(nullptr), 0, 256, entries);
    // Samples both ends and two entries between them. Red goes into the low byte: red 0x12, green
    // 0x34 and blue 0x56 make 0x563412.
    for (int i : {0, 77, 215, 255})
        EXPECT_EQ(format.PixelFormat.Palette[i],
                  Rgba(entries[i].peRed | entries[i].peGreen << 8 | entries[i].peBlue << 16));
}

TEST_F(DisplayPower, GreyScreensArePaletteScreensOfTheirDepth)
{
    for (const auto& [format, bits] : {std::pair{host::SCREEN_GREY4, 4}, {host::SCREEN_GREY2, 2}}) {
        // A plain variable for the lambda, because a structured binding can be captured only from
        // C++20 on.
        const auto grey = format;
        Use("ppc420", [&](host::DeviceProfile& p) { p.Format = grey; });
        VideoFormat screen;
        DisplayGetFormat(&screen);
        EXPECT_EQ(screen.PixelFormat.Flags, PF_PALETTE | PF_SCREEN);
        EXPECT_EQ(screen.PixelFormat.BitCount, bits);
    }
}

// Counts across tests, so a test that checks it sets it to 0 first.
int CallbackCalls;
// Answers with the int that user points at, so a test can change the answer while the callback
// stays installed.
int CallbackAnswer(void* user)
{
    CallbackCalls++;
    return *static_cast<int*>(user);
}

TEST_F(DisplayPower, RotationAsksDriverThenCallbackThenRegistry)
{
    struct Case {
        const char* Name;
        const char* Profile;
        int ProfileDegrees;
        bool DriverAnswers;
        int Callback;      // the callback's answer; -2: none installed
        int Angle;         // the registry's "Angle"; -1: no such value
        int Rotation;
    };
    // The first answer wins. In the first row the driver's 90 gives 5 although the callback says 6
    // and the registry 180; in the fourth the driver is silent and the callback's 6 beats the
    // registry's 90. A callback that returns -1 passes the question on to the registry, and an
    // angle such as 45 counts as no rotation.
    const Case cases[] = {
        {"driver 90", "ppc421", 90, true, 6, 180, 5},
        {"driver 270", "ppc421", 270, true, -2, -1, 3},
        {"driver 180", "ppc421", 180, true, -2, -1, 6},
        {"driver cannot tell", "ppc421", 90, false, 6, 90, 6},
        {"version 4.20 is not asked", "ppc420", 90, true, 3, 90, 3},
        {"callback without answer", "ppc420", 0, true, -1, 180, 6},
        {"no callback", "ppc420", 0, true, -2, 270, 3},
        {"an angle of 45", "ppc420", 0, true, -2, 45, 0},
        {"no angle", "desktop", 0, false, -2, -1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        Use(c.Profile, [&](host::DeviceProfile& p) { p.Rotation = c.ProfileDegrees; });
        host::DisplayModelSetOrientationQuery(c.DriverAnswers);
        int answer = c.Callback;
        Context.Ctx->RotationCallback = c.Callback == -2 ? nullptr : CallbackAnswer;
        Context.Ctx->RotationUser = &answer;
        host::HKEY key;
        ASSERT_EQ(host::RegCreateKeyExW(host::HKEY_LOCAL_MACHINE, u"System\\GDI\\ROTATION", 0,
                                        host::KEY_ALL_ACCESS, &key, nullptr), 0);
        // The registry keeps its values from row to row, so the angle of the row before has to go,
        // above all for rows that expect none.
        host::RegDeleteValueW(key, u"Angle");
        if (c.Angle >= 0) {
            const host::DWORD angle = host::DWORD(c.Angle);
            host::RegSetValueExW(key, u"Angle", host::REG_DWORD, &angle, 4);
        }
        host::RegCloseKey(key);
        EXPECT_EQ(DisplayGetRotation(), c.Rotation);
        // The answer is also kept in the context; Use sets it back to -1 for the next row.
        EXPECT_EQ(Context.Ctx->RotationCache, c.Rotation);
    }
    // RotationUser still points at a variable of the loop that is gone, so the callback must not
    // be called again, not even during TearDown.
    Context.Ctx->RotationCallback = nullptr;
}

TEST_F(DisplayPower, RotationIsAskedOnce)
{
    Use("ppc420");
    int answer = 6;
    CallbackCalls = 0;
    Context.Ctx->RotationCallback = CallbackAnswer;
    Context.Ctx->RotationUser = &answer;
    EXPECT_EQ(DisplayGetRotation(), 6);
    // The callback would now say 3. Getting 6 again, with one call counted, shows that the second
    // answer came from the cache.
    answer = 3;
    EXPECT_EQ(DisplayGetRotation(), 6);
    EXPECT_EQ(CallbackCalls, 1);
    Context.Ctx->RotationCallback = nullptr;
}

TEST_F(DisplayPower, OrientationCompletesTheScreenFormat)
{
    struct Case {
        const char* Name;
        int ScreenWidth, ScreenHeight, Degrees;
        int Width, Height;
        int Apply;
        uint32_t Direction;
        bool HalfSize;
    };
    // The sides decide whether a turn still has to be made. At 90 degrees a 240x320 format on a
    // screen reported as 320x240 has them swapped and gets 5, while a 320x240 format matches and
    // gets 0. A half turn does not swap sides, so 6 stays, and a square screen cannot show a swap,
    // so 5 stays. Half size works the same way: 160x120 doubled is 320x240, which is 240x320
    // turned.
    const Case cases[] = {
        {"upright", 240, 320, 0, 240, 320, 1, 0, false},
        {"half size", 240, 320, 0, 120, 160, 1, 0, true},
        {"half size turned", 240, 320, 0, 160, 120, 1, 5, true},
        // The system reports the turned size: the logical frame is the screen already.
        {"turned 90 as reported", 320, 240, 90, 320, 240, 1, 0, false},
        {"turned 90 physical", 320, 240, 90, 240, 320, 1, 5, false},
        {"turned 270 as reported", 320, 240, 270, 320, 240, 1, 0, false},
        {"turned 180", 240, 320, 180, 240, 320, 1, 6, false},
        {"transposed without applying", 320, 240, 90, 240, 320, 0, 5, false},
        {"square screen", 240, 240, 90, 240, 240, 1, 5, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        Use("ppc421", [&](host::DeviceProfile& p) {
            p.ScreenWidth = c.ScreenWidth;
            p.ScreenHeight = c.ScreenHeight;
            p.Rotation = c.Degrees;
        });
        // Zeroed because only the size and the pixel flags are filled in; the call completes the
        // rest.
        VideoFormat format{};
        format.Width = c.Width;
        format.Height = c.Height;
        format.PixelFormat.Flags = PF_RGB | PF_SCREEN;
        DisplayGetOrientation(&format, c.Apply);
        EXPECT_EQ(format.Direction, c.Direction);
        EXPECT_EQ((format.PixelFormat.Flags & PF_HALFSIZE) != 0, c.HalfSize);
    }
}

// Adds three windows to the fixture. On the 240x320 screen Main covers columns 10 to 210 and rows
// 20 to 220, Other covers rows 250 to 320, and Hidden is never shown. The rows between 220 and 250
// belong to neither visible window, which one test relies on.
class ScreenInvalidation : public DisplayPower {
protected:
    void SetUp() override
    {
        DisplayPower::SetUp();
        Main = CreateTestWindow();
        Other = CreateTestWindow();
        Hidden = CreateTestWindow();
        host::MoveWindow(Main, 10, 20, 200, 200, host::FALSE);
        host::MoveWindow(Other, 0, 250, 240, 70, host::FALSE);
        host::ShowWindow(Main, host::SW_SHOW);
        host::ShowWindow(Other, host::SW_SHOW);
        // Moving and showing may leave areas to paint and entries in the log. Both are cleared so
        // that a test sees only what its own calls cause.
        for (host::HWND w : {Main, Other, Hidden})
            host::ValidateRect(w, nullptr);
        host::DisplayModelClearPaintLog();
        Context.Ctx->MainWindow = Main;
    }
    void TearDown() override
    {
        // Cleared before the windows go, so the context never holds a destroyed window. The base
        // class resets the display model only after that.
        Context.Ctx->MainWindow = nullptr;
        for (host::HWND w : {Main, Other, Hidden})
            host::DestroyWindow(w);
        DisplayPower::TearDown();
    }
    // The log entries of one window, in the order they were made.
    std::vector<host::PaintRecord> Records(host::HWND window) const
    {
        std::vector<host::PaintRecord> out;
        for (const host::PaintRecord& r : host::DisplayModelPaintLog()) {
            if (r.Window == window)
                out.push_back(r);
        }
        return out;
    }

    host::HWND Main = nullptr;
    host::HWND Other = nullptr;
    host::HWND Hidden = nullptr;
};

TEST_F(ScreenInvalidation, EmptyRectanglesDoNothing)
{
    // A Rect holds a position and a size, so the last one has a negative width. Each is tried for
    // the main window, for the whole screen and for validation.
    for (const Rect& r : {Rect{15, 25, 0, 10}, Rect{15, 25, 10, 0}, Rect{15, 25, -5, 10}}) {
        ScreenInvalidate(&r, 1);
        ScreenInvalidate(&r, 0);
        ScreenValidate(&r);
    }
    EXPECT_TRUE(host::DisplayModelPaintLog().empty());
}

TEST_F(ScreenInvalidation, MainWindowGetsTheAreaInClientCoordinates)
{
    // Main's client area starts at 10,20 on the screen, so the left edge is 15 - 10 = 5 and the
    // top 25 - 20 = 5. The width and height added to these give 35 and 45.
    const Rect area{15, 25, 30, 40};
    ScreenInvalidate(&area, 1);
    const std::vector<host::PaintRecord> log = host::DisplayModelPaintLog();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].Action, host::PAINT_INVALIDATE);
    EXPECT_EQ(log[0].Window, Main);
    EXPECT_EQ(log[0].Rect.left, 5);
    EXPECT_EQ(log[0].Rect.top, 5);
    EXPECT_EQ(log[0].Rect.right, 35);
    EXPECT_EQ(log[0].Rect.bottom, 45);
    EXPECT_FALSE(log[0].Erase);
}

TEST_F(ScreenInvalidation, WholeScreenGoesThroughRedrawWhenBound)
{
    // Screen rows 200 to 260 reach into both Main, which ends at 220, and Other, which starts at
    // 250. One call with a null window therefore has to mark both, in screen coordinates.
    const Rect area{0, 200, 50, 60};
    ScreenInvalidate(&area, 0);
    const std::vector<host::PaintRecord> log = host::DisplayModelPaintLog();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].Action, host::PAINT_REDRAW);
    EXPECT_EQ(log[0].Window, nullptr);
    EXPECT_EQ(log[0].Flags, host::RDW_INVALIDATE | host::RDW_ALLCHILDREN);
    EXPECT_EQ(log[0].Rect.top, 200);
    EXPECT_EQ(log[0].Rect.bottom, 260);
    host::RECT update;
    EXPECT_TRUE(host::GetUpdateRect(Main, &update, host::FALSE));
    EXPECT_TRUE(host::GetUpdateRect(Other, &update, host::FALSE));
    EXPECT_FALSE(host::GetUpdateRect(Hidden, &update, host::FALSE));
}

TEST_F(ScreenInvalidation, WithoutRedrawEachVisibleWindowItTouchesIsInvalidated)
{
    // A null pointer is how a system without this function looks, so the windows have to be found
    // and invalidated one by one.
    g_Platform.RedrawWindow = nullptr;
    // Without a main window the whole screen is meant even when asked for the main one.
    Context.Ctx->MainWindow = nullptr;
    const Rect area{0, 200, 50, 60};
    ScreenInvalidate(&area, 1);
    // Each window gets the area relative to itself and not clipped: for Main 0 - 10 = -10 and 200
    // - 20 = 180, for Other 200 - 250 = -50 and 260 - 250 = 10.
    const std::vector<host::PaintRecord> main = Records(Main);
    ASSERT_EQ(main.size(), 1u);
    EXPECT_EQ(main[0].Rect.left, -10);
    EXPECT_EQ(main[0].Rect.top, 180);
    const std::vector<host::PaintRecord> other = Records(Other);
    ASSERT_EQ(other.size(), 1u);
    EXPECT_EQ(other[0].Rect.top, -50);
    EXPECT_EQ(other[0].Rect.bottom, 10);
    EXPECT_TRUE(Records(Hidden).empty());

    // An area beside a window leaves it alone.
    host::DisplayModelClearPaintLog();
    // Rows 225 to 245 lie in the gap between Main and Other.
    const Rect below{0, 225, 240, 20};
    ScreenInvalidate(&below, 0);
    EXPECT_TRUE(Records(Main).empty());
    EXPECT_TRUE(Records(Other).empty());
}

TEST_F(ScreenInvalidation, ValidateProtectsTheAreaAndUpdatePaintsTheRest)
{
    // The invalid area is the whole of Main. The video area inside it starts at 60 - 10 = 50 and
    // 70 - 20 = 50 in client coordinates and ends at 150 and 100.
    const Rect all{10, 20, 200, 200};
    const Rect video{60, 70, 100, 50};
    ScreenInvalidate(&all, 1);
    ScreenValidate(&video);
    const std::vector<host::PaintRecord> log = Records(Main);
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[1].Action, host::PAINT_VALIDATE);
    EXPECT_EQ(log[1].Rect.left, 50);
    EXPECT_EQ(log[1].Rect.top, 50);
    EXPECT_EQ(log[1].Rect.right, 150);
    EXPECT_EQ(log[1].Rect.bottom, 100);
    // The count rises within the call to ScreenUpdate, as no message loop runs here, and nothing
    // is left to paint afterwards.
    const int before = PaintsOf(Main);
    ScreenUpdate();
    EXPECT_EQ(PaintsOf(Main), before + 1);
    host::RECT update;
    EXPECT_FALSE(host::GetUpdateRect(Main, &update, host::FALSE));

    // With no main window ScreenUpdate has nothing to paint, so the count stays although the area
    // was invalidated.
    Context.Ctx->MainWindow = nullptr;
    ScreenInvalidate(&all, 0);
    ScreenUpdate();
    EXPECT_EQ(PaintsOf(Main), before + 1);
}

TEST_F(DisplayPower, KeyboardLightGoesOffAndBackToTheSystem)
{
    host::CEDEVICE_POWER_STATE state;
    EXPECT_EQ(KeyboardLightSet(0), 0);
    host::GetDevicePower(u"kyl0:", host::POWER_NAME, &state);
    EXPECT_EQ(state, host::D4);
    // Switching on does not force a level. It withdraws the forced state, and the system decides
    // about the light again.
    EXPECT_EQ(KeyboardLightSet(1), 0);
    host::GetDevicePower(u"kyl0:", host::POWER_NAME, &state);
    EXPECT_EQ(state, host::PwrDeviceUnspecified);
    // An early system without the function.
    Use("ipaq-h3600");
    EXPECT_EQ(KeyboardLightSet(0), ERR_NOTSUPPORTED);
}

TEST_F(DisplayPower, DisplayPowerEscapesOnlyOnChangeOrForce)
{
    struct Step {
        int On, Force;
        int Escapes;
        host::DWORD State;
    };
    // Escapes is the running total and not the number per step: the repeated off leaves it at 1
    // and the forced one makes it 2. The 7 shows that a value other than 1 also means on, and
    // DisplayGetPower still answers 1.
    const Step steps[] = {
        {1, 0, 0, host::VideoPowerOn},   // on already
        {0, 0, 1, host::VideoPowerOff},
        {0, 0, 1, host::VideoPowerOff},  // unchanged
        {0, 1, 2, host::VideoPowerOff},  // forced
        {7, 0, 3, host::VideoPowerOn},
    };
    for (const Step& s : steps) {
        EXPECT_EQ(DisplaySetPower(s.On, s.Force), 0);
        EXPECT_EQ(DisplayGetPower(), s.On ? 1 : 0);
        EXPECT_EQ(host::DisplayModelPowerEscapes(), s.Escapes);
        EXPECT_EQ(host::DisplayModelPowerState(), s.State);
    }
}

TEST_F(DisplayPower, ShutDownSwitchesTheDisplayBackOn)
{
    DisplaySetPower(0, 0);
    KeyboardLightSet(0);
    // TearDown calls this once more, so a second call has to be harmless.
    DisplayPowerDone();
    EXPECT_EQ(DisplayGetPower(), 1);
    EXPECT_EQ(host::DisplayModelPowerState(), host::VideoPowerOn);
    host::CEDEVICE_POWER_STATE state;
    host::GetDevicePower(u"kyl0:", host::POWER_NAME, &state);
    EXPECT_EQ(state, host::PwrDeviceUnspecified);
}

TEST_F(DisplayPower, OverrideSavesAndRestoreWritesBack)
{
    const char16_t* key = u"ControlPanel\\Backlight";
    EXPECT_EQ(RegistryOverrideValue(1, key, u"BatteryTimeout", 1, 5, SETTING_BACKLIGHT_BATTERY),
              1);
    EXPECT_EQ(RegistryDword(host::HKEY_CURRENT_USER, key, u"BatteryTimeout"), 5);
    // 30 is what the profile put there. It has to be in the settings while the 5 is in force, or
    // nothing could bring it back.
    EXPECT_EQ(Saved(SETTING_BACKLIGHT_BATTERY), 30);
    // With the switch at 0 the value argument plays no part: the saved 30 is written, not the 0
    // given here.
    EXPECT_EQ(RegistryOverrideValue(1, key, u"BatteryTimeout", 0, 0, SETTING_BACKLIGHT_BATTERY),
              1);
    EXPECT_EQ(RegistryDword(host::HKEY_CURRENT_USER, key, u"BatteryTimeout"), 30);
    // Restoring also removes the saved value, so a later override saves whatever is current then.
    EXPECT_EQ(Saved(SETTING_BACKLIGHT_BATTERY), -1);

    // A value that does not exist is written without a saved value, and restoring then
    // leaves it.
    EXPECT_EQ(RegistryOverrideValue(1, key, u"Other", 1, 9, SETTING_BACKLIGHT_AC), 1);
    // No saved value is the sign that there was nothing to put back, which is why the 9 survives
    // the restore below.
    EXPECT_EQ(Saved(SETTING_BACKLIGHT_AC), -1);
    EXPECT_EQ(RegistryOverrideValue(1, key, u"Other", 0, 0, SETTING_BACKLIGHT_AC), 1);
    EXPECT_EQ(RegistryDword(host::HKEY_CURRENT_USER, key, u"Other"), 9);

    // A key that does not open is skipped.
    EXPECT_EQ(RegistryOverrideValue(1, u"ControlPanel\\Missing", u"Value", 1, 1,
                                    SETTING_SCREENSAVER_MODE),
              0);
    EXPECT_EQ(RegistryDword(host::HKEY_CURRENT_USER, u"ControlPanel\\Missing", u"Value"), -1);
    EXPECT_EQ(Saved(SETTING_SCREENSAVER_MODE), -1);
}

TEST_F(DisplayPower, OverrideKeepsAValueSavedBefore)
{
    // An earlier run overrode the value and ended without restoring it.
    const char16_t* key = u"ControlPanel\\ScreenSaver";
    // Stands for the overridden value still in the registry, while the 4 saved below is the
    // original.
    SetRegistryDword(host::HKEY_CURRENT_USER, key, u"Mode", 1);
    const int32_t original = 4;
    SettingsWrite(CLASS_PLAT, SETTING_SCREENSAVER_MODE, &original, 4, SETTING_INT);
    EXPECT_EQ(RegistryOverrideValue(1, key, u"Mode", 1, 1, SETTING_SCREENSAVER_MODE), 1);
    // Saving anew at this point would replace the 4 with the overridden 1, and the original would
    // be lost.
    EXPECT_EQ(Saved(SETTING_SCREENSAVER_MODE), 4);
    EXPECT_EQ(RegistryOverrideValue(1, key, u"Mode", 0, 0, SETTING_SCREENSAVER_MODE), 1);
    EXPECT_EQ(RegistryDword(host::HKEY_CURRENT_USER, key, u"Mode"), 4);
}

// The values keep-awake overrides, their seeds in the handheld profiles and their setting.
struct Overridden {
    host::HKEY Root;
    const char16_t* Key;
    const char16_t* Name;
    // Also what the setting has to hold while the override is on, and what the registry has to
    // hold after the restore.
    int64_t Seed;
    int SettingId;
    bool Timeout;  // overridden with the backlight time-out t
    int64_t Value; // else overridden with this
};

const char16_t* const kTimeouts = u"SYSTEM\\CurrentControlSet\\Control\\Power\\Timeouts";

// ExpectOverridden checks just these rows. A value that keep-awake newly overrides needs a row
// here, or neither its override nor its restore is tested.
std::vector<Overridden> OverriddenValues()
{
    const host::HKEY user = host::HKEY_CURRENT_USER, machine = host::HKEY_LOCAL_MACHINE;
    return {
        {user, u"ControlPanel\\ScreenSaver", u"Mode", 0, SETTING_SCREENSAVER_MODE, false, 1},
        {user, u"ControlPanel\\Backlight", u"BatteryTimeout", 30,
         SETTING_BACKLIGHT_BATTERY, true, 0},
        {user, u"ControlPanel\\Backlight", u"ACTimeout", 60, SETTING_BACKLIGHT_AC, true, 0},
        {user, u"ControlPanel\\Power", u"Display", 60, SETTING_POWER_DISPLAY, false, 0xFFFFFFFF},
        {machine, u"ControlPanel\\Backlight", u"BatteryTimeout", 30,
         SETTING_MACHINE_BACKLIGHT_BATTERY, true, 0},
        {machine, u"ControlPanel\\Backlight", u"ACTimeout", 60,
         SETTING_MACHINE_BACKLIGHT_AC, true, 0},
        {machine, kTimeouts, u"ACUserIdle", 60, SETTING_AC_USER_IDLE, false, 0},
        {machine, kTimeouts, u"BattUserIdle", 15, SETTING_BATT_USER_IDLE, false, 0},
        {machine, kTimeouts, u"ACSystemIdle", 300, SETTING_AC_SYSTEM_IDLE, false, 0},
        {machine, kTimeouts, u"BattSystemIdle", 15, SETTING_BATT_SYSTEM_IDLE, false, 0},
        {machine, kTimeouts, u"ACSuspend", 0, SETTING_AC_SUSPEND, false, 0},
        {machine, kTimeouts, u"BattSuspend", 180, SETTING_BATT_SUSPEND, false, 0},
    };
}

// Checks every overridden value and setting: overridden with time-out t, or restored.
void ExpectOverridden(bool on, int64_t t)
{
    for (const Overridden& v : OverriddenValues()) {
        // Copies the name into a narrow string unit by unit, which works because the names are
        // ASCII.
        SCOPED_TRACE(std::string(v.Name, v.Name + std::char_traits<char16_t>::length(v.Name)));
        // With on set and t at 0x7FFFFFFF, BatteryTimeout has to be t and BattSuspend 0. With on
        // clear t is ignored, and they have to be 30 and 180 again.
        const int64_t expected = !on ? v.Seed : v.Timeout ? t : v.Value;
        EXPECT_EQ(RegistryDword(v.Root, v.Key, v.Name), expected);
        EXPECT_EQ(Saved(v.SettingId), on ? v.Seed : -1);
    }
}

TEST_F(DisplayPower, KeepAwakeOverridesEveryValueAndRestoresIt)
{
    // Manual-reset events, made before the call so that it finds them by name. They stay set until
    // ResetEvent, and the waits with time 0 only look at them.
    host::HANDLE backlight = host::CreateEvent(host::TRUE, host::FALSE, u"BackLightChangeEvent");
    host::HANDLE reload =
        host::CreateEvent(host::TRUE, host::FALSE, u"PowerManager/ReloadActivityTimeouts");

    PowerKeepAwake(1, 1);
    EXPECT_EQ(PowerKeepAwakeState(), 1);
    ExpectOverridden(true, 0x7FFFFFFF);
    EXPECT_EQ(host::WaitForSingleObject(backlight, 0), host::WAIT_OBJECT_0);
    EXPECT_EQ(host::WaitForSingleObject(reload, 0), host::WAIT_OBJECT_0);
    EXPECT_TRUE(host::PowerScreenSaverBlocked());

    // On again changes nothing.
    host::ResetEvent(backlight);
    // 7 is a marker: a second override would write 1 over it. The event, reset just before, has to
    // stay unset as well.
    SetRegistryDword(host::HKEY_CURRENT_USER, u"ControlPanel\\ScreenSaver", u"Mode", 7);
    PowerKeepAwake(1, 1);
    EXPECT_EQ(RegistryDword(host::HKEY_CURRENT_USER, u"ControlPanel\\ScreenSaver", u"Mode"), 7);
    EXPECT_EQ(host::WaitForSingleObject(backlight, 0), host::WAIT_TIMEOUT);
    // Puts the overridden value back in place of the marker before the restore is tested.
    SetRegistryDword(host::HKEY_CURRENT_USER, u"ControlPanel\\ScreenSaver", u"Mode", 1);

    // Video that is no longer playing is enough to end keep-awake.
    PowerKeepAwake(1, 0);
    EXPECT_EQ(PowerKeepAwakeState(), 0);
    ExpectOverridden(false, 0);
    EXPECT_EQ(host::WaitForSingleObject(backlight, 0), host::WAIT_OBJECT_0);
    EXPECT_FALSE(host::PowerScreenSaverBlocked());
    // The power requirements taken when it was switched on have to be released as well.
    EXPECT_EQ(host::PowerModelRequirementCount(), 0);

    host::CloseHandle(backlight);
    host::CloseHandle(reload);
}

TEST_F(DisplayPower, BacklightTimeoutDependsOnTheDevice)
{
    struct Case {
        const char* Name;
        const char* Profile;
        uint32_t Model;
        uint32_t Type;
        int64_t Timeout;
    };
    // Model and type change only the rows marked Timeout; the other values are overridden alike on
    // all three devices.
    const Case cases[] = {
        {"Pocket PC", "ppc420", 0, PLATFORM_TYPE_POCKETPC, 0x7FFFFFFF},
        {"model 38", "axim-x5", 38, PLATFORM_TYPE_POCKETPC, 0},
        {"Smartphone", "smartphone", 0, PLATFORM_TYPE_SMARTPHONE, 7199999},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        Use(c.Profile);
        // Set after Use, which itself fills in only the version, so each row states its own model
        // and type.
        Context.Ctx->Platform.Model = c.Model;
        Context.Ctx->Platform.Type = c.Type;
        PowerKeepAwake(1, 1);
        ExpectOverridden(true, c.Timeout);
        // Restores before the next profile is loaded, so that no saved value is carried into the
        // next row.
        PowerKeepAwake(0, 0);
        ExpectOverridden(false, 0);
    }
}

TEST_F(DisplayPower, KeepAwakeNeedsVideoPlayingAndTheLight)
{
    struct Case {
        int Video, Playing, NoLight;
        int State;
    };
    // Only the first row has video, playing and the light together. Each other row takes one of
    // them away.
    const Case cases[] = {
        {1, 1, 0, 1}, {1, 0, 0, 0}, {0, 1, 0, 0}, {1, 1, 1, 0},
    };
    // The node that holds ADVP_NOLIGHT. Tests that do not create it show that keep-awake works
    // without it.
    Context.Register(ADVPClassTable);
    Node* advanced = NodeCreate(CLASS_ADVP);
    ASSERT_NE(advanced, nullptr);
    for (const Case& c : cases) {
        ASSERT_EQ(NodeSet(advanced, ADVP_NOLIGHT, &c.NoLight, sizeof(int)), 0);
        PowerKeepAwake(c.Video, c.Playing);
        EXPECT_EQ(PowerKeepAwakeState(), c.State);
        // The profile's value is 0 and the override writes 1, so the registry value equals the
        // state.
        EXPECT_EQ(RegistryDword(host::HKEY_CURRENT_USER, u"ControlPanel\\ScreenSaver", u"Mode"),
                  c.State);
        // Back to off, so that each row starts from the restored values.
        PowerKeepAwake(0, 0);
    }
    NodeDelete(advanced);
}

TEST_F(DisplayPower, MissingKeysAndFunctionsAreSkipped)
{
    // The desktop has none of the keys and no power requirements.
    Use("desktop", [](host::DeviceProfile& p) { p.Libraries.clear(); });
    PowerKeepAwake(1, 1);
    // The state is 1 although no value could be written: it tells what was asked for, not what was
    // found.
    EXPECT_EQ(PowerKeepAwakeState(), 1);
    EXPECT_EQ(RegistryDword(host::HKEY_CURRENT_USER, u"ControlPanel\\ScreenSaver", u"Mode"), -1);
    EXPECT_EQ(RegistryDword(host::HKEY_LOCAL_MACHINE, kTimeouts, u"ACUserIdle"), -1);
    EXPECT_EQ(Saved(SETTING_SCREENSAVER_MODE), -1);
    EXPECT_EQ(host::PowerModelRequirementCount(), 0);

    // Without its first value the power manager's key is left alone entirely.
    Use("ppc420", [](host::DeviceProfile& p) {
        std::erase_if(p.Seeds, [](const host::RegistrySeed& s) {
            return s.Key.find(u"Timeouts") != std::u16string::npos;
        });
    });
    // The state is still 1 from the desktop part. Without this call the next one would be no
    // change and would override nothing.
    PowerKeepAwake(0, 0);
    host::HANDLE reload =
        host::CreateEvent(host::TRUE, host::FALSE, u"PowerManager/ReloadActivityTimeouts");
    PowerKeepAwake(1, 1);
    // ACUserIdle is the value looked for first. As it is missing, nothing under that key is saved
    // and the event is not set, while the screen saver is overridden as usual.
    EXPECT_EQ(host::WaitForSingleObject(reload, 0), host::WAIT_TIMEOUT);
    EXPECT_EQ(Saved(SETTING_AC_USER_IDLE), -1);
    EXPECT_EQ(RegistryDword(host::HKEY_CURRENT_USER, u"ControlPanel\\ScreenSaver", u"Mode"), 1);
    host::CloseHandle(reload);
}

TEST_F(DisplayPower, KeepAwakeWaitsForTheProductName)
{
    // An earlier run left the screen saver overridden.
    SetRegistryDword(host::HKEY_CURRENT_USER, u"ControlPanel\\ScreenSaver", u"Mode", 1);
    const int32_t original = 0;
    SettingsWrite(CLASS_PLAT, SETTING_SCREENSAVER_MODE, &original, 4, SETTING_INT);

    // Start-up asks before the product name is set: nothing can be saved or restored.
    ASSERT_EQ(NodeSet(Context.Self(), PLAT_PROJNAME, u"", 2), 0);
    PowerKeepAwake(0, 0);
    PowerKeepAwake(1, 1);
    // -1 means that neither on nor off has taken effect yet. Were it 0 or 1 by now, a later call
    // with the same answer would count as no change.
    EXPECT_EQ(PowerKeepAwakeState(), -1);
    EXPECT_EQ(host::PowerModelRequirementCount(), 0);

    ASSERT_EQ(NodeSet(Context.Self(), PLAT_PROJNAME, u"NuvoPlayer", 22), 0);
    // The value saved by the earlier run can be read again once the name is set, and the two calls
    // above have not touched it.
    EXPECT_EQ(Saved(SETTING_SCREENSAVER_MODE), 0);
    // An off call restores here although keep-awake was never on in this run, because the state is
    // still -1.
    PowerKeepAwake(0, 0);
    EXPECT_EQ(PowerKeepAwakeState(), 0);
    EXPECT_EQ(RegistryDword(host::HKEY_CURRENT_USER, u"ControlPanel\\ScreenSaver", u"Mode"), 0);
    EXPECT_EQ(Saved(SETTING_SCREENSAVER_MODE), -1);
}

// Runs body in a child process; returns its wait status.
template <class Body>
int InChild(Body body)
{
    // The child has a copy of the fixture and of the global state, so its keep-awake state starts
    // as it is here, and only what it stores outside its memory reaches the parent.
    const pid_t pid = fork();
    if (pid == 0) {
        body();
        // Leaves at once, without TearDown, which would restore the overridden values that the
        // tests want to find.
        _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return status;
}

TEST_F(DisplayPower, NextStartRestoresWhatAKilledRunOverrode)
{
    // The child writes one byte when its overrides are done, and the parent's read blocks until
    // then. Without it the kill could come before or amid the overrides.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t pid = fork();
    if (pid == 0) {
        PowerKeepAwake(1, 1);
        const char done = 1;
        (void)!write(ready[1], &done, 1);
        // Holds the child in the overridden state until it is killed; the loop is there because
        // pause returns after a handled signal.
        for (;;)
            pause();
    }
    char done = 0;
    ASSERT_EQ(read(ready[0], &done, 1), 1);
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    close(ready[0]);
    close(ready[1]);
    // Shows that the child died by the signal, so it had no chance to restore anything.
    ASSERT_TRUE(WIFSIGNALED(status));
    ExpectOverridden(true, 0x7FFFFFFF);
    // 0000003c is 60 in hexadecimal, one of the original values, stored with the setting's number
    // as its name.
    EXPECT_NE(ReadRegistryFile().find("\"8203\"=dword:0000003c"), std::string::npos);

    // The new start's first call restores every value and drops every saved one.
    status = InChild([] { PowerKeepAwake(0, 0); });
    ASSERT_TRUE(WIFEXITED(status));
    ExpectOverridden(false, 0);
    // Goes through all the numbers from the first setting to the last. The quotes keep a number
    // from matching inside a longer one.
    for (int id = SETTING_BACKLIGHT_BATTERY; id <= SETTING_MACHINE_BACKLIGHT_AC; id++)
        EXPECT_EQ(ReadRegistryFile().find("\"" + std::to_string(id) + "\""), std::string::npos);
}

TEST_F(DisplayPower, NextStartThatPlaysVideoFirstStillRestoresTheOriginals)
{
    ASSERT_TRUE(WIFEXITED(InChild([] {
        PowerKeepAwake(1, 1);
        // Ends without switching keep-awake off.
    })));
    // The state the second run finds: overridden values in the registry and the originals in the
    // settings.
    ExpectOverridden(true, 0x7FFFFFFF);
    // This run switches on first, so it meets values that are already overridden. It has to keep
    // the originals saved before, or it would restore 0x7FFFFFFF as the time-out in place of 30.
    ASSERT_TRUE(WIFEXITED(InChild([] {
        PowerKeepAwake(1, 1);
        PowerKeepAwake(0, 0);
    })));
    ExpectOverridden(false, 0);
}

TEST_F(DisplayPower, IdleResetKeepsTheShellAwakeAsConfigured)
{
    Context.Register(ADVPClassTable);
    Node* advanced = NodeCreate(CLASS_ADVP);
    ASSERT_NE(advanced, nullptr);
    // An auto-reset event: the wait that finds it set also clears it, so each row starts with it
    // unset.
    host::HANDLE displayOff = host::CreateEvent(host::FALSE, host::FALSE, u"TIMEOUTDISPLAYOFF");
    g_Platform.DisplayOffEvent = displayOff;
    struct Case {
        int KeepAwake, HomeScreen;
        int ShellReset;
        bool DisplayOff;
    };
    // The shell's timer is left to run only on the home screen without keep-awake. The display
    // event is set only in the row with keep-awake on.
    const Case cases[] = {
        {0, 0, 1, false},
        {0, 1, 0, false},
        {1, 1, 1, true},
    };
    for (const Case& c : cases) {
        // Sets the counters back, so that each row can expect one reset of the system's timer and
        // not a running total.
        host::PowerModelReset();
        ASSERT_EQ(NodeSet(advanced, ADVP_HOMESCR, &c.HomeScreen, sizeof(int)), 0);
        // One field serves as both video and playing, since either of them alone would not switch
        // keep-awake on.
        PowerKeepAwake(c.KeepAwake, c.KeepAwake);
        IdleTimerReset();
        EXPECT_EQ(host::PowerModelSystemIdleResets(), 1);
        EXPECT_EQ(host::PowerModelShellIdleResets(), c.ShellReset);
        EXPECT_EQ(host::WaitForSingleObject(displayOff, 0) == host::WAIT_OBJECT_0, c.DisplayOff);
    }
    // A device without the shell's reset.
    Use("desktop");
    host::PowerModelReset();
    IdleTimerReset();
    EXPECT_EQ(host::PowerModelSystemIdleResets(), 1);
    EXPECT_EQ(host::PowerModelShellIdleResets(), 0);
    // Cleared before the handle is closed, so that nothing can signal a closed event.
    g_Platform.DisplayOffEvent = nullptr;
    host::CloseHandle(displayOff);
    NodeDelete(advanced);
}

}  // namespace
