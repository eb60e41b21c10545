// The host's display and power models: pixels in the screen's real format, the orientation
// query and power escape, window geometry and update regions, and power requirements.
#include <gtest/gtest.h>

#include "host/os/handle.h"
#include "tests/host/display_test_support.h"

namespace {

using namespace host;
using display_test::CreateTestWindow;
using display_test::PaintsOf;
using display_test::UseProfile;

// The display and power models live outside the fixture and outlast a single test. Each test picks
// a device profile or uses the one in force, drives the models through window, device context and
// power calls, and checks the answers. TearDown then resets the profile, the display model and the
// power model, so that a changed format, a refused write or a held requirement does not reach the
// next test.
class DisplayModel : public ::testing::Test {
protected:
    void TearDown() override
    {
        DeviceProfileSetForTest(nullptr);
        DisplayModelReset();
        PowerModelReset();
    }
};

TEST_F(DisplayModel, PixelsKeepOnlyTheBitsOfTheScreenFormat)
{
    // Written is what SetPixel is given; Stored is what both SetPixel and a later GetPixel must
    // answer.
    struct Case {
        ScreenFormat Format;
        int Bits;
        COLORREF Written;
        COLORREF Stored;
    };
    // Bits the format lacks come back as zero. In 5:6:5, 0x04 is below the five-bit mask 0xF8 but
    // inside the six-bit mask 0xFC, so only green keeps it; 5:5:5 loses it everywhere. A palette
    // screen answers the nearest entry instead: 0x30, 0x60, 0x90 becomes 0x33, 0x66, 0x99.
    const Case cases[] = {
        {SCREEN_RGB565, 16, RGB(0xFF, 0xFF, 0xFF), RGB(0xF8, 0xFC, 0xF8)},
        {SCREEN_RGB565, 16, RGB(0x04, 0x04, 0x04), RGB(0x00, 0x04, 0x00)},
        {SCREEN_RGB555, 16, RGB(0x04, 0x04, 0x04), RGB(0x00, 0x00, 0x00)},
        {SCREEN_RGB555, 16, RGB(0x12, 0x34, 0x56), RGB(0x10, 0x30, 0x50)},
        {SCREEN_RGB444, 16, RGB(0x12, 0x34, 0x56), RGB(0x10, 0x30, 0x50)},
        {SCREEN_PALETTE8, 8, RGB(0x33, 0x66, 0x99), RGB(0x33, 0x66, 0x99)},
        {SCREEN_PALETTE8, 8, RGB(0x30, 0x60, 0x90), RGB(0x33, 0x66, 0x99)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.Format));
        UseProfile("ppc420", [&](DeviceProfile& p) { p.Format = c.Format; });
        HDC dc = GetDC(nullptr);
        // BITSPIXEL is the size of a stored pixel, not its count of colour bits, so 5:5:5 and
        // 4:4:4 answer 16 as well.
        EXPECT_EQ(GetDeviceCaps(dc, BITSPIXEL), c.Bits);
        EXPECT_EQ(GetDeviceCaps(dc, PLANES), 1);
        EXPECT_EQ(GetDeviceCaps(dc, HORZRES), 240);
        EXPECT_EQ(GetDeviceCaps(dc, VERTRES), 320);
        EXPECT_EQ(SetPixel(dc, 3, 4, c.Written), c.Stored);
        EXPECT_EQ(GetPixel(dc, 3, 4), c.Stored);
        // Valid columns are 0 to 239, so 240 is the first one outside; reads and writes out there
        // both answer CLR_INVALID.
        EXPECT_EQ(GetPixel(dc, 240, 0), CLR_INVALID);
        EXPECT_EQ(SetPixel(dc, -1, 0, c.Written), CLR_INVALID);
        ReleaseDC(nullptr, dc);
    }
}

TEST_F(DisplayModel, PaletteScreensAnswerTheirSystemPalette)
{
    UseProfile("ppc420", [](DeviceProfile& p) { p.Format = SCREEN_PALETTE8; });
    HDC dc = GetDC(nullptr);
    PALETTEENTRY entries[256];
    // Stops the test on a short answer, because entries[77] is read next.
    ASSERT_EQ(GetSystemPaletteEntries(dc, 0, 256, entries), 256u);
    // A colour that is itself in the palette must survive the nearest-entry match unchanged.
    EXPECT_EQ(SetPixel(dc, 0, 0, RGB(entries[77].peRed, entries[77].peGreen, entries[77].peBlue)),
              RGB(entries[77].peRed, entries[77].peGreen, entries[77].peBlue));
    // Only entries 250 to 255 remain, so a request for 20 is cut to 6.
    EXPECT_EQ(GetSystemPaletteEntries(dc, 250, 20, entries), 6u);
    UseProfile("ppc420");
    EXPECT_EQ(GetSystemPaletteEntries(dc, 0, 256, entries), 0u);
}

TEST_F(DisplayModel, RefusedWritesLeaveThePixel)
{
    UseProfile("ppc420");
    HDC dc = GetDC(nullptr);
    // 0xF8 uses only the top five bits, so a five-bit red channel gives it back exactly.
    SetPixel(dc, 0, 0, RGB(0xF8, 0, 0));
    DisplayModelSetPixelWrites(false);
    EXPECT_EQ(SetPixel(dc, 0, 0, RGB(0, 0, 0xF8)), CLR_INVALID);
    // The old red proves that the refused write changed nothing, not merely that it answered an
    // error.
    EXPECT_EQ(GetPixel(dc, 0, 0), RGB(0xF8, 0, 0));
}

TEST_F(DisplayModel, OrientationQueryAnswersTheProfileRotation)
{
    struct Case {
        int Degrees;
        DWORD Orientation;
    };
    for (const Case& c : {Case{0, DMDO_0}, Case{90, DMDO_90}, Case{180, DMDO_180},
                          Case{270, DMDO_270}}) {
        UseProfile("ppc421", [&](DeviceProfile& p) { p.Rotation = c.Degrees; });
        // A fresh structure for each rotation, since the call writes its answers into it.
        DEVMODEW mode{};
        mode.dmSize = sizeof mode;
        mode.dmFields = DM_DISPLAYQUERYORIENTATION;
        ASSERT_EQ(ChangeDisplaySettingsEx(nullptr, &mode, nullptr, CDS_TEST, nullptr),
                  DISP_CHANGE_SUCCESSFUL);
        // This answer is a mask of the rotations on offer, so the 90 degree bit is expected
        // whatever the current rotation is.
        EXPECT_NE(mode.dmDisplayQueryOrientation & DMDO_90, 0u);
        // dmFields selects the question: the same structure now asks for the current rotation.
        // CDS_TEST keeps the call from changing any setting.
        mode.dmFields = DM_DISPLAYORIENTATION;
        ASSERT_EQ(ChangeDisplaySettingsEx(nullptr, &mode, nullptr, CDS_TEST, nullptr),
                  DISP_CHANGE_SUCCESSFUL);
        EXPECT_EQ(mode.dmDisplayOrientation, c.Orientation);
    }
    DEVMODEW mode{};
    // A size smaller than the structure is a malformed request and answers BADPARAM.
    mode.dmSize = 100;
    mode.dmFields = DM_DISPLAYORIENTATION;
    EXPECT_EQ(ChangeDisplaySettingsEx(nullptr, &mode, nullptr, CDS_TEST, nullptr),
              DISP_CHANGE_BADPARAM);
    mode.dmSize = sizeof mode;
    // The size is right again, so BADMODE here comes from the switched-off query alone.
    DisplayModelSetOrientationQuery(false);
    EXPECT_EQ(ChangeDisplaySettingsEx(nullptr, &mode, nullptr, CDS_TEST, nullptr),
              DISP_CHANGE_BADMODE);
}

TEST_F(DisplayModel, PowerEscapeKeepsTheStateOfValidRecords)
{
    HDC dc = GetDC(nullptr);
    VIDEO_POWER_MANAGEMENT record{sizeof record, 1, VideoPowerOff};
    EXPECT_EQ(ExtEscape(dc, SETPOWERMANAGEMENT, sizeof record,
                        reinterpret_cast<const char*>(&record), 0, nullptr), 1);
    EXPECT_EQ(DisplayModelPowerState(), VideoPowerOff);
    // A state out of range and a record cut to 8 bytes both answer -1; an unknown escape answers
    // 0, so callers can tell refused from unsupported.
    record.PowerState = 9;
    EXPECT_EQ(ExtEscape(dc, SETPOWERMANAGEMENT, sizeof record,
                        reinterpret_cast<const char*>(&record), 0, nullptr), -1);
    EXPECT_EQ(ExtEscape(dc, SETPOWERMANAGEMENT, 8, reinterpret_cast<const char*>(&record), 0,
                        nullptr), -1);
    EXPECT_EQ(ExtEscape(dc, 1234, 0, nullptr, 0, nullptr), 0);
    VIDEO_POWER_MANAGEMENT out{};
    EXPECT_EQ(ExtEscape(dc, GETPOWERMANAGEMENT, 0, nullptr, sizeof out,
                        reinterpret_cast<char*>(&out)), 1);
    // The refused records in between must not have replaced the state set first.
    EXPECT_EQ(out.PowerState, VideoPowerOff);
    // Only the one accepted set counts; the refused sets, the unknown escape and the query do not.
    EXPECT_EQ(DisplayModelPowerEscapes(), 1);
}

TEST_F(DisplayModel, WindowsStartHiddenOnTheWholeScreen)
{
    UseProfile("ppc420");
    HWND w = CreateTestWindow();
    RECT r;
    ASSERT_TRUE(GetWindowRect(w, &r));
    EXPECT_EQ(r.right, 240);
    EXPECT_EQ(r.bottom, 320);
    EXPECT_FALSE(IsWindowVisible(w));
    // ShowWindow answers whether the window was visible before, so FALSE is right for the first
    // show.
    EXPECT_FALSE(ShowWindow(w, SW_SHOW));
    EXPECT_TRUE(IsWindowVisible(w));
    ASSERT_TRUE(MoveWindow(w, 10, 20, 100, 50, FALSE));
    // The client area starts at the window's corner (10, 20), so (5, 6) becomes (15, 26).
    POINT p{5, 6};
    ASSERT_TRUE(ClientToScreen(w, &p));
    EXPECT_EQ(p.x, 15);
    EXPECT_EQ(p.y, 26);
    ASSERT_TRUE(GetClientRect(w, &r));
    EXPECT_EQ(r.right, 100);
    EXPECT_EQ(r.bottom, 50);
    DestroyWindow(w);
    EXPECT_FALSE(GetWindowRect(w, &r));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
}

TEST_F(DisplayModel, UpdateRegionAddsAndSubtractsAreas)
{
    UseProfile("ppc420");
    HWND w = CreateTestWindow();
    ShowWindow(w, SW_SHOW);
    // Showing the window makes it invalid; validating everything gives the test an empty region to
    // start from.
    ValidateRect(w, nullptr);
    RECT r;
    EXPECT_FALSE(GetUpdateRect(w, &r, FALSE));

    // The two areas overlap in the square from (40, 40) to (50, 50).
    const RECT a{10, 10, 50, 50};
    const RECT b{40, 40, 80, 60};
    InvalidateRect(w, &a, FALSE);
    InvalidateRect(w, &b, FALSE);
    // GetUpdateRect answers the bounding box of the region, here (10, 10) to (80, 60).
    ASSERT_TRUE(GetUpdateRect(w, &r, FALSE));
    EXPECT_EQ(r.left, 10);
    EXPECT_EQ(r.right, 80);
    EXPECT_EQ(r.bottom, 60);

    // Taking a out leaves the part of b beside it.
    ValidateRect(w, &a);
    // What is left of b is an L shape, whose bounding box still starts at (40, 40). A model that
    // kept just one rectangle could not get this and the next step right.
    ASSERT_TRUE(GetUpdateRect(w, &r, FALSE));
    EXPECT_EQ(r.left, 40);
    EXPECT_EQ(r.top, 40);
    ValidateRect(w, &b);
    EXPECT_FALSE(GetUpdateRect(w, &r, FALSE));

    // Areas outside the client area do not count.
    const RECT outside{300, 400, 310, 410};
    InvalidateRect(w, &outside, FALSE);
    EXPECT_FALSE(GetUpdateRect(w, &r, FALSE));
    DestroyWindow(w);
}

TEST_F(DisplayModel, UpdateWindowPaintsOnlyWhatIsInvalid)
{
    UseProfile("ppc420");
    HWND w = CreateTestWindow();
    ShowWindow(w, SW_SHOW);
    UpdateWindow(w);
    // The one paint comes from showing the window; the second UpdateWindow finds nothing invalid
    // and adds none.
    const int shown = PaintsOf(w);
    EXPECT_EQ(shown, 1);
    UpdateWindow(w);
    EXPECT_EQ(PaintsOf(w), shown);
    const RECT a{0, 0, 5, 5};
    InvalidateRect(w, &a, FALSE);
    // Clearing the log leaves the window's paint count alone, which is why shown + 1 is expected
    // below.
    DisplayModelClearPaintLog();
    UpdateWindow(w);
    EXPECT_EQ(PaintsOf(w), shown + 1);
    const std::vector<PaintRecord> log = DisplayModelPaintLog();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].Action, PAINT_UPDATE);
    EXPECT_EQ(log[0].Rect.right, 5);
    DestroyWindow(w);
}

TEST_F(DisplayModel, WholeScreenRedrawReachesVisibleWindowsItTouches)
{
    UseProfile("ppc420");
    HWND left = CreateTestWindow();
    HWND right = CreateTestWindow();
    // This window covers the whole screen, so only its being hidden keeps it out of the redraw.
    HWND hidden = CreateTestWindow();
    MoveWindow(left, 0, 0, 100, 100, FALSE);
    MoveWindow(right, 100, 0, 100, 100, FALSE);
    ShowWindow(left, SW_SHOW);
    ShowWindow(right, SW_SHOW);
    for (HWND w : {left, right, hidden})
        ValidateRect(w, nullptr);

    const RECT area{120, 10, 150, 20};
    // With no window given, the area is in screen coordinates and every visible window it meets is
    // considered.
    ASSERT_TRUE(RedrawWindow(nullptr, &area, nullptr, RDW_INVALIDATE | RDW_ALLCHILDREN));
    RECT r;
    EXPECT_FALSE(GetUpdateRect(left, &r, FALSE));
    EXPECT_FALSE(GetUpdateRect(hidden, &r, FALSE));
    ASSERT_TRUE(GetUpdateRect(right, &r, FALSE));
    // The answer is in client coordinates: the window starts at x = 100, so 120 to 150 becomes 20
    // to 50.
    EXPECT_EQ(r.left, 20);
    EXPECT_EQ(r.top, 10);
    EXPECT_EQ(r.right, 50);
    EXPECT_EQ(r.bottom, 20);
    for (HWND w : {left, right, hidden})
        DestroyWindow(w);
}

TEST_F(DisplayModel, RequirementsHoldTheStrongestStateUntilReleased)
{
    EXPECT_FALSE(PowerScreenSaverBlocked());
    // A lower number is a stronger state: D2 alone does not block the screen saver, D0 does.
    HANDLE dim = SetPowerRequirement(u"BKL1:", D2, POWER_NAME, nullptr, 0);
    ASSERT_NE(dim, nullptr);
    EXPECT_FALSE(PowerScreenSaverBlocked());
    // The name differs only in case and must count for the same device.
    HANDLE full = SetPowerRequirement(u"bkl1:", D0, POWER_NAME, nullptr, 0);
    ASSERT_NE(full, nullptr);
    EXPECT_EQ(PowerModelRequired(u"BKL1:"), D0);
    EXPECT_TRUE(PowerScreenSaverBlocked());
    EXPECT_EQ(ReleasePowerRequirement(full), ERROR_SUCCESS);
    EXPECT_EQ(ReleasePowerRequirement(full), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(PowerScreenSaverBlocked());
    // Closing the handle releases as well.
    CloseHandle(dim);
    EXPECT_EQ(PowerModelRequirementCount(), 0);
    // Both refusals give a null handle: the first lacks POWER_NAME, the second asks for a state
    // outside D0 to D4.
    EXPECT_EQ(SetPowerRequirement(u"BKL1:", D0, 0, nullptr, 0), nullptr);
    EXPECT_EQ(SetPowerRequirement(u"BKL1:", CEDEVICE_POWER_STATE(7), POWER_NAME, nullptr, 0),
              nullptr);
}

TEST_F(DisplayModel, DevicePowerIsKeptPerDeviceUntilHandedBack)
{
    // Starts at D0 so that the expected answer can only come from the call writing it.
    CEDEVICE_POWER_STATE state = D0;
    EXPECT_EQ(GetDevicePower(u"kyl0:", POWER_NAME, &state), ERROR_SUCCESS);
    EXPECT_EQ(state, PwrDeviceUnspecified);
    EXPECT_EQ(SetDevicePower(u"kyl0:", POWER_NAME, D4), ERROR_SUCCESS);
    EXPECT_EQ(GetDevicePower(u"KYL0:", POWER_NAME, &state), ERROR_SUCCESS);
    EXPECT_EQ(state, D4);
    // Setting PwrDeviceUnspecified hands the device back, and the query answers as if it had never
    // been set.
    EXPECT_EQ(SetDevicePower(u"kyl0:", POWER_NAME, PwrDeviceUnspecified), ERROR_SUCCESS);
    GetDevicePower(u"kyl0:", POWER_NAME, &state);
    EXPECT_EQ(state, PwrDeviceUnspecified);
    EXPECT_EQ(SetDevicePower(u"kyl0:", 0, D4), ERROR_INVALID_PARAMETER);
}

}  // namespace
