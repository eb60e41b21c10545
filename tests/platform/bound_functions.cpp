/*
 * Points entries of the shared g_Platform table at the host's implementations, each only when the
 * current device profile has the export, and null otherwise. The profile has to be chosen before
 * binding, and a later change of profile shows only after binding again. Both functions write the
 * same set of entries, so binding twice leaves no stale pointer.
 */
#include "tests/platform/bound_functions.h"

#include "host/device/device_profile.h"
#include "host/window/display.h"
#include "host/device/power.h"
#include "host/device/shell_folders.h"
#include "platform/platform_init.h"

namespace platform_test {

namespace {

template <class Fn>
Fn BindIf(const char* library, const char* name, Fn fn)
{
    // The profile is only asked about the export; the pointer itself comes from the caller, not
    // from a lookup by name.
    return host::DeviceProfileHasExport(host::CurrentDeviceProfile(), library, name) ? fn
                                                                                    : nullptr;
}

}  // namespace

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

void UnbindPlatformFunctions()
{
    // An entry bound above but not cleared here would carry over into the next test.
    g_Platform.ChangeDisplaySettingsEx = nullptr;
    g_Platform.RedrawWindow = nullptr;
    g_Platform.SetPowerRequirement = nullptr;
    g_Platform.ReleasePowerRequirement = nullptr;
    g_Platform.SetDevicePower = nullptr;
    g_Platform.ShellIdleTimerReset = nullptr;
    g_Platform.GetDocumentsFolder = nullptr;
}

}  // namespace platform_test
