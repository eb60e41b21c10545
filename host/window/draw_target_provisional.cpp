// Stand-ins until the window tree and its regions join: a window draws over its whole
// rectangle while shown, and no handle is a region.
#include <mutex>

#include "host/device/device_profile.h"
#include "host/window/gdi_internal.h"
#include "host/window/window_internal.h"
#include "host/window/window_registry.h"

namespace host {

bool WindowDrawTarget(HWND window, POINT* clientOrigin, std::vector<RECT>* visible)
{
    // The caller holds the screen's lock, so the screen's size comes from the profile.
    const DeviceProfile& profile = CurrentDeviceProfile();
    std::lock_guard<std::mutex> lock(Registry().Mutex);
    const std::shared_ptr<WindowRecord> w = FindWindowLocked(window);
    if (!w)
        return false;
    const WindowGeometry& g = w->Geometry;
    const RECT rect = g.Placed ? g.Rect : RECT{0, 0, profile.ScreenWidth, profile.ScreenHeight};
    *clientOrigin = {rect.left, rect.top};
    visible->clear();
    if (g.Visible && rect.right > rect.left && rect.bottom > rect.top)
        visible->push_back(rect);
    return true;
}

BOOL RegionDeleteObject(HGDIOBJ) { return FALSE; }

}  // namespace host
