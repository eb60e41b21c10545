/*
 * Gives display tests a window that counts its paint messages and fills the platform function
 * table from the current device profile. The window procedure and the lookup share one list of
 * counts, keyed by window handle. Binding reads the profile at the time of the call, so a test
 * selects its profile first and binds again after changing it.
 */
#include "tests/display/display_test_support.h"

#include "platform/platform_init.h"

namespace display_test {

namespace {

host::LRESULT CountingProc(host::HWND window, host::UINT message, host::WPARAM wParam,
                           host::LPARAM lParam)
{
    if (message == host::WM_PAINT) {
        // The first paint of a window adds its entry and later ones increase it. Paint messages
        // end here with 0 and never reach the default procedure.
        for (PaintCount& p : Paints()) {
            if (p.Window == window) {
                p.Paints++;
                return 0;
            }
        }
        Paints().push_back({window, 1});
        return 0;
    }
    return host::DefWindowProcW(window, message, wParam, lParam);
}

// Yields null when the profile lacks the export, so callers of the table meet the same gap as on
// such a device.
template <class Fn>
Fn BindIf(const char* library, const char* name, Fn fn)
{
    return host::DeviceProfileHasExport(host::CurrentDeviceProfile(), library, name) ? fn
                                                                                    : nullptr;
}

}  // namespace

std::vector<PaintCount>& Paints()
{
    // Built on first use and kept for the whole process, so counts carry over between tests unless
    // the caller clears the list.
    static std::vector<PaintCount> paints;
    return paints;
}

host::HWND CreateTestWindow()
{
    // The static initializer registers the class once, however many windows are made. The atom is
    // checked on each call, so a failed registration shows up in every test that creates a window.
    static const host::ATOM atom = [] {
        const host::WNDCLASSW wc{CountingProc, u"DisplayTest"};
        return host::RegisterClassW(&wc);
    }();
    EXPECT_NE(atom, 0);
    return host::CreateWindowW(u"DisplayTest", 0, nullptr, nullptr);
}

int PaintsOf(host::HWND window)
{
    for (const PaintCount& p : Paints()) {
        if (p.Window == window)
            return p.Paints;
    }
    return 0;
}

void BindPlatformFunctions()
{
    const char* core = "coredll.dll";
    g_Platform.ChangeDisplaySettingsEx =
        BindIf(core, "ChangeDisplaySettingsEx", &host::ChangeDisplaySettingsEx);
    g_Platform.RedrawWindow = BindIf(core, "RedrawWindow", &host::RedrawWindow);
    g_Platform.SetPowerRequirement = BindIf(core, "SetPowerRequirement", &host::SetPowerRequirement);
    g_Platform.ReleasePowerRequirement =
        BindIf(core, "ReleasePowerRequirement", &host::ReleasePowerRequirement);
    g_Platform.SetDevicePower = BindIf(core, "SetDevicePower", &host::SetDevicePower);
    g_Platform.ShellIdleTimerReset = BindIf("aygshell.dll", "#2006", &host::SHIdleTimerReset);
    g_Platform.GetDocumentsFolder = BindIf("ceshell.dll", "#75", &host::SHGetDocumentsFolder);
}

// Clears the same pointers that binding sets. A function added to one list belongs in the other
// too, or it would stay bound for later tests.
void UnbindPlatformFunctions()
{
    g_Platform.ChangeDisplaySettingsEx = nullptr;
    g_Platform.RedrawWindow = nullptr;
    g_Platform.SetPowerRequirement = nullptr;
    g_Platform.ReleasePowerRequirement = nullptr;
    g_Platform.SetDevicePower = nullptr;
    g_Platform.ShellIdleTimerReset = nullptr;
    g_Platform.GetDocumentsFolder = nullptr;
}

}  // namespace display_test
