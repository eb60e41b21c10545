// The screen model's planes: overlays laid over the frame buffer's pixels in the order they
// were added, shown, changed, hidden and removed, each change marked for the presenter.
#include <algorithm>
#include <mutex>

#include "host/window/display.h"
#include "host/window/display_internal.h"

namespace host {

// Keeps the overlay planes in the shared screen model and marks the areas they cover dirty when
// they change. DisplayPlaneShow, DisplayPlaneHide and DisplayPlaneRemove go through PutPlane under
// the model's recursive mutex, then unlock and wake the presenter. A plane starts hidden, and the
// id from DisplayPlaneAdd names it in later calls. FindPlane's pointer leads into the list, so it
// holds only under the mutex and until a plane is added or removed.
PlaneSlot* FindPlane(ScreenModel& model, int id)
{
    for (PlaneSlot& slot : model.Planes) {
        if (slot.Id == id)
            return &slot;
    }
    return nullptr;
}

bool PutPlane(ScreenModel& model, int id, const DisplayPlane* plane)
{
    PlaneSlot* slot = FindPlane(model, id);
    if (!slot)
        return false;
    if (plane) {
        const RECT& s = plane->Source;
        const RECT& d = plane->Destination;
        // An empty or inverted rectangle or a null pixel base is refused before anything changes,
        // so a plane already shown stays as it was.
        if (s.right <= s.left || s.bottom <= s.top || d.right <= d.left || d.bottom <= d.top ||
            !plane->Pixels.Base)
            return false;
        if (slot->Shown)
            MarkDirty(model, slot->Plane.Destination);
        slot->Plane = *plane;
        slot->Shown = true;
        // The old area was marked above as well: a plane moved from x 0..10 to 20..30 uncovers one
        // and covers the other.
        MarkDirty(model, plane->Destination);
        return true;
    }
    if (slot->Shown)
        MarkDirty(model, slot->Plane.Destination);
    slot->Shown = false;
    return true;
}

int DisplayPlaneAdd()
{
    ScreenModel& model = TheScreenModel();
    std::lock_guard<std::recursive_mutex> lock(model.Mutex);
    const int id = model.NextPlaneId++;
    model.Planes.push_back({id, false, {}});
    return id;
}

bool DisplayPlaneShow(int id, const DisplayPlane& plane)
{
    std::unique_lock<std::recursive_mutex> lock;
    ScreenModel& model = LockedScreen(lock);
    if (!PutPlane(model, id, &plane))
        return false;
    lock.unlock();
    DisplayWakePresenter();
    return true;
}

void DisplayPlaneHide(int id)
{
    std::unique_lock<std::recursive_mutex> lock;
    ScreenModel& model = LockedScreen(lock);
    PutPlane(model, id, nullptr);
    lock.unlock();
    DisplayWakePresenter();
}

void DisplayPlaneRemove(int id)
{
    std::unique_lock<std::recursive_mutex> lock;
    ScreenModel& model = LockedScreen(lock);
    // Hidden first, while the slot still holds the destination that has to be marked.
    PutPlane(model, id, nullptr);
    model.Planes.erase(std::remove_if(model.Planes.begin(), model.Planes.end(),
                                      [id](const PlaneSlot& slot) { return slot.Id == id; }),
                       model.Planes.end());
    if (model.QtvPlane == id)
        model.QtvPlane = 0;
    lock.unlock();
    DisplayWakePresenter();
}

bool DisplayPlaneGet(int id, DisplayPlane* plane)
{
    std::unique_lock<std::recursive_mutex> lock;
    ScreenModel& model = LockedScreen(lock);
    // Id 0 stands for no plane, the value DisplayPlaneRemove leaves in QtvPlane.
    const PlaneSlot* slot = id ? FindPlane(model, id) : nullptr;
    if (!slot || !slot->Shown)
        return false;
    *plane = slot->Plane;
    return true;
}

int DisplayPlanesShown()
{
    std::unique_lock<std::recursive_mutex> lock;
    ScreenModel& model = LockedScreen(lock);
    return int(std::count_if(model.Planes.begin(), model.Planes.end(),
                             [](const PlaneSlot& slot) { return slot.Shown; }));
}

// The mutex stays locked for the object's whole life, so the thread that made it must also destroy
// it.
DisplayPlaneWrite::DisplayPlaneWrite(int id) : Id(id) { TheScreenModel().Mutex.lock(); }

DisplayPlaneWrite::~DisplayPlaneWrite()
{
    ScreenModel& model = TheScreenModel();
    // Looked up afresh, since the same thread may have hidden or removed the plane meanwhile.
    const PlaneSlot* slot = FindPlane(model, Id);
    if (slot && slot->Shown)
        MarkDirty(model, slot->Plane.Destination);
    model.Mutex.unlock();
    DisplayWakePresenter();
}

bool DisplayModelQtvPlane(DisplayPlane* plane)
{
    int id = 0;
    {
        ScreenModel& model = TheScreenModel();
        std::lock_guard<std::recursive_mutex> lock(model.Mutex);
        id = model.QtvPlane;
    }
    return DisplayPlaneGet(id, plane);
}

}  // namespace host
