// The power manager: power requirements, device power states, idle-timer resets.
#include "host/device/power.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <vector>

#include "host/os/handle_object.h"

namespace host {

namespace {

// Device names compare ignoring ASCII case.
std::u16string Normalise(const char16_t* name)
{
    // Building the string reads through name, so callers rule out null first.
    std::u16string text(name);
    for (char16_t& c : text) {
        if (c >= u'a' && c <= u'z')
            c = char16_t(c - u'a' + u'A');
    }
    return text;
}

// PwrDeviceUnspecified is -1 and fails here; SetDevicePower, which accepts it, tests for it
// separately.
bool ValidState(int state) { return state >= D0 && state <= D4; }

struct PowerRequirement;

struct PowerModel {
    // Not recursive, and the destructor of a requirement takes it, so the last reference to one
    // must not be dropped while it is held.
    std::mutex Mutex;
    // Plain pointers that keep no reference; a requirement leaves the list before it is destroyed
    // or in its destructor.
    std::vector<PowerRequirement*> Held;
    std::map<std::u16string, CEDEVICE_POWER_STATE> DeviceStates;
    int SystemIdleResets = 0;
    int ShellIdleResets = 0;
};

PowerModel& Model()
{
    static PowerModel model;
    return model;
}

// A held requirement: a handle object, so that closing the handle also releases it.
struct PowerRequirement : HandleObject {
    PowerRequirement(std::u16string device, CEDEVICE_POWER_STATE state)
        : Device(std::move(device)), State(state)
    {
    }
    ~PowerRequirement() override
    {
        // This is what makes closing the handle end the requirement. After ReleasePowerRequirement
        // or PowerModelReset the pointer has already left the list, and the erase finds nothing.
        PowerModel& model = Model();
        std::lock_guard<std::mutex> lock(model.Mutex);
        std::erase(model.Held, this);
    }
    const std::u16string Device;
    const CEDEVICE_POWER_STATE State;
};

}  // namespace

HANDLE SetPowerRequirement(const char16_t* device, CEDEVICE_POWER_STATE state, DWORD flags,
                           const void*, DWORD)
{
    if (!device || !*device || !ValidState(state) || !(flags & POWER_NAME)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto* requirement = new PowerRequirement(Normalise(device), state);
    PowerModel& model = Model();
    std::lock_guard<std::mutex> lock(model.Mutex);
    model.Held.push_back(requirement);
    return requirement;
}

DWORD ReleasePowerRequirement(HANDLE handle)
{
    PowerRequirement* requirement = nullptr;
    {
        PowerModel& model = Model();
        std::lock_guard<std::mutex> lock(model.Mutex);
        // Compares addresses without reading through handle, so a stale or foreign handle is
        // simply not found.
        auto found = std::find_if(model.Held.begin(), model.Held.end(), [&](PowerRequirement* r) {
            return static_cast<HandleObject*>(r) == handle;
        });
        if (found == model.Held.end())
            return ERROR_INVALID_HANDLE;
        requirement = *found;
        // Removed under the same lock as the search, so of two threads releasing one handle only
        // one gets past here and the other receives ERROR_INVALID_HANDLE.
        model.Held.erase(found);
    }
    // Runs after the block has dropped the lock: if this is the last reference, the destructor
    // locks the mutex itself and would deadlock inside the block.
    requirement->Release();
    return ERROR_SUCCESS;
}

DWORD SetDevicePower(const char16_t* device, DWORD flags, CEDEVICE_POWER_STATE state)
{
    if (!device || !*device || !(flags & POWER_NAME) ||
        (state != PwrDeviceUnspecified && !ValidState(state)))
        return ERROR_INVALID_PARAMETER;
    PowerModel& model = Model();
    std::lock_guard<std::mutex> lock(model.Mutex);
    // Unspecified is stored as the absence of an entry, which GetDevicePower reports as
    // PwrDeviceUnspecified.
    if (state == PwrDeviceUnspecified)
        model.DeviceStates.erase(Normalise(device));
    else
        model.DeviceStates[Normalise(device)] = state;
    return ERROR_SUCCESS;
}

DWORD GetDevicePower(const char16_t* device, DWORD flags, CEDEVICE_POWER_STATE* state)
{
    if (!device || !*device || !(flags & POWER_NAME) || !state)
        return ERROR_INVALID_PARAMETER;
    PowerModel& model = Model();
    std::lock_guard<std::mutex> lock(model.Mutex);
    auto found = model.DeviceStates.find(Normalise(device));
    *state = found == model.DeviceStates.end() ? PwrDeviceUnspecified : found->second;
    return ERROR_SUCCESS;
}

void SystemIdleTimerReset()
{
    PowerModel& model = Model();
    std::lock_guard<std::mutex> lock(model.Mutex);
    model.SystemIdleResets++;
}

void SHIdleTimerReset()
{
    PowerModel& model = Model();
    std::lock_guard<std::mutex> lock(model.Mutex);
    model.ShellIdleResets++;
}

// D0 is the lowest valid state, so the strongest requirement equals D0 exactly when at least one
// held requirement asks for it.
bool PowerScreenSaverBlocked() { return PowerModelRequired(u"BKL1:") == D0; }

CEDEVICE_POWER_STATE PowerModelRequired(const std::u16string& device)
{
    const std::u16string name = Normalise(device.c_str());
    PowerModel& model = Model();
    std::lock_guard<std::mutex> lock(model.Mutex);
    int strongest = PwrDeviceUnspecified;
    for (const PowerRequirement* r : model.Held) {
        // A smaller number means more power: D3, D1 and D2 held together give D1. The unspecified
        // test lets the first match in, since no state is below -1.
        if (r->Device == name && (strongest == PwrDeviceUnspecified || r->State < strongest))
            strongest = r->State;
    }
    return CEDEVICE_POWER_STATE(strongest);
}

int PowerModelRequirementCount()
{
    PowerModel& model = Model();
    std::lock_guard<std::mutex> lock(model.Mutex);
    return int(model.Held.size());
}

int PowerModelSystemIdleResets()
{
    PowerModel& model = Model();
    std::lock_guard<std::mutex> lock(model.Mutex);
    return model.SystemIdleResets;
}

int PowerModelShellIdleResets()
{
    PowerModel& model = Model();
    std::lock_guard<std::mutex> lock(model.Mutex);
    return model.ShellIdleResets;
}

void PowerModelReset()
{
    std::vector<PowerRequirement*> held;
    {
        PowerModel& model = Model();
        std::lock_guard<std::mutex> lock(model.Mutex);
        // Moves the list out under the lock so that the releases below can run without it, as the
        // destructors need the mutex.
        held.swap(model.Held);
        model.DeviceStates.clear();
        model.SystemIdleResets = 0;
        model.ShellIdleResets = 0;
    }
    for (PowerRequirement* r : held)
        r->Release();
}

}  // namespace host
