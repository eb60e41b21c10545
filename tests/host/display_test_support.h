// Shared by the display, power and crash-report tests: a recording window class and a device
// profile made from a built-in one.
#pragma once

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/device/device_profile.h"
#include "host/device/power.h"
#include "host/window/display.h"
#include "host/window/window.h"
#include "host/window/window_paint.h"

namespace display_test {

// Windows of the class "DisplayTest"; WM_PAINT is counted per window.
struct PaintCount {
    host::HWND Window;
    int Paints;
};
std::vector<PaintCount>& Paints();
host::HWND CreateTestWindow();
int PaintsOf(host::HWND window);

// A copy of a built-in profile, changed by edit, made current.
template <class Edit>
void UseProfile(const char* name, Edit edit)
{
    host::DeviceProfile profile;
    ASSERT_TRUE(host::DeviceProfileBuiltIn(name, &profile));
    edit(profile);
    host::DeviceProfileSetForTest(&profile);
    host::DisplayModelReset();
}
inline void UseProfile(const char* name)
{
    UseProfile(name, [](host::DeviceProfile&) {});
}

}  // namespace display_test
