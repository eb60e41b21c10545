// Device registers as models reached through an accessor (unserved addresses fault), and
// the interrupt lock.
#include "host/device/models/register_bus.h"

#include <csignal>
#include <mutex>
#include <vector>

#include "host/device/models/chip_models.h"
#include "host/device/models/xscale_lcd.h"

namespace host {

namespace {

struct Attachment {
    RegisterDevice* Device;
    uintptr_t Physical;
    size_t Size;
    uintptr_t Kernel;
};

struct Mapping {
    uintptr_t Virtual;
    size_t Size;
    RegisterDevice* Device;
    uint32_t Offset;  // of Virtual in the device's range
};

// Mutex guards both lists but is released before a device is called. The LCD model attaches and
// detaches while holding its own lock, so calling a device under this one would take the two locks
// in opposite orders and could deadlock.
struct RegisterBus {
    std::mutex Mutex;
    std::vector<Attachment> Devices;
    std::vector<Mapping> Mappings;
};

RegisterBus& TheBus()
{
    static RegisterBus bus;
    return bus;
}

// The interrupt lock: a mutex with its holder, so that tests can ask.
struct Interrupts {
    // Lock stays held from InterruptsDisable to InterruptsEnable. StateMutex is held only while
    // Held is read or changed, so InterruptsDisabled can answer without waiting for Lock.
    std::mutex Lock;
    std::mutex StateMutex;
    bool Held = false;
};

Interrupts& TheInterrupts()
{
    static Interrupts interrupts;
    return interrupts;
}

// The device and offset behind an address; a fault when none serves it.
RegisterDevice* Find(uintptr_t address, int bytes, uint32_t* offset)
{
    // The refreshes run before the bus lock is taken, since they can attach and detach devices and
    // the mutex is not recursive.
    ChipModelsRefresh();
    XScaleLcdRefresh();
    RegisterBus& bus = TheBus();
    {
        std::lock_guard<std::mutex> lock(bus.Mutex);
        for (const Mapping& m : bus.Mappings) {
            // The first comparison keeps the subtraction from wrapping. The whole access must fit:
            // in a range of 0x1000 bytes, 4 bytes at 0xFFE would end at 0x1002 and are not served.
            if (address >= m.Virtual && address - m.Virtual + size_t(bytes) <= m.Size) {
                *offset = m.Offset + uint32_t(address - m.Virtual);
                return m.Device;
            }
        }
        // Fixed kernel addresses come after the mappings, so a mapping wins where both cover an
        // address.
        for (const Attachment& a : bus.Devices) {
            if (a.Kernel && address >= a.Kernel && address - a.Kernel + size_t(bytes) <= a.Size) {
                *offset = uint32_t(address - a.Kernel);
                return a.Device;
            }
        }
    }
    // When a handler for the signal returns, the null result makes Read answer all ones and Write
    // drop its value.
    raise(SIGSEGV);
    return nullptr;
}

uint32_t Read(uintptr_t address, int bytes)
{
    uint32_t offset = 0;
    RegisterDevice* device = Find(address, bytes, &offset);
    return device ? device->ReadRegister(offset, bytes) : 0xFFFFFFFFu;
}

void Write(uintptr_t address, int bytes, uint32_t value)
{
    uint32_t offset = 0;
    if (RegisterDevice* device = Find(address, bytes, &offset))
        device->WriteRegister(offset, bytes, value);
}

}  // namespace

void RegisterBusAttach(RegisterDevice* device, uintptr_t physical, size_t size,
                       uintptr_t kernelAddress)
{
    RegisterBus& bus = TheBus();
    std::lock_guard<std::mutex> lock(bus.Mutex);
    bus.Devices.push_back({device, physical, size, kernelAddress});
}

// Mappings go with the attachment, so no later access through a mapped address can reach the
// device; it faults instead.
void RegisterBusDetach(RegisterDevice* device)
{
    RegisterBus& bus = TheBus();
    std::lock_guard<std::mutex> lock(bus.Mutex);
    std::erase_if(bus.Devices, [&](const Attachment& a) { return a.Device == device; });
    std::erase_if(bus.Mappings, [&](const Mapping& m) { return m.Device == device; });
}

bool RegisterBusMapPhysical(void* destination, uintptr_t physical, size_t size)
{
    ChipModelsRefresh();
    XScaleLcdRefresh();
    RegisterBus& bus = TheBus();
    std::lock_guard<std::mutex> lock(bus.Mutex);
    for (const Attachment& a : bus.Devices) {
        // The whole range must lie within one attachment. Mapping 0x100 bytes from 0x200 past a
        // device's start stores offset 0x200, which Find adds to the distance into the mapping.
        if (physical >= a.Physical && physical - a.Physical + size <= a.Size) {
            const uintptr_t at = reinterpret_cast<uintptr_t>(destination);
            // Mapping again at the same address replaces the old entry; otherwise Find would keep
            // meeting the older one first.
            std::erase_if(bus.Mappings, [&](const Mapping& m) { return m.Virtual == at; });
            bus.Mappings.push_back({at, size, a.Device, uint32_t(physical - a.Physical)});
            return true;
        }
    }
    return false;
}

// A mapping is dropped when its start lies in the range, and then as a whole, whatever its size.
void RegisterBusUnmap(void* address, size_t size)
{
    const uintptr_t first = reinterpret_cast<uintptr_t>(address);
    RegisterBus& bus = TheBus();
    std::lock_guard<std::mutex> lock(bus.Mutex);
    std::erase_if(bus.Mappings,
                  [&](const Mapping& m) { return m.Virtual >= first && m.Virtual < first + size; });
}

uint8_t RegRead8(uintptr_t address) { return uint8_t(Read(address, 1)); }
uint16_t RegRead16(uintptr_t address) { return uint16_t(Read(address, 2)); }
uint32_t RegRead32(uintptr_t address) { return Read(address, 4); }
void RegWrite8(uintptr_t address, uint8_t value) { Write(address, 1, value); }
void RegWrite16(uintptr_t address, uint16_t value) { Write(address, 2, value); }
void RegWrite32(uintptr_t address, uint32_t value) { Write(address, 4, value); }

// Blocks while another thread holds the lock. The mutex is not recursive, so a thread must enable
// before it disables again, and must do so itself.
void InterruptsDisable()
{
    Interrupts& i = TheInterrupts();
    i.Lock.lock();
    std::lock_guard<std::mutex> state(i.StateMutex);
    i.Held = true;
}

void InterruptsEnable()
{
    Interrupts& i = TheInterrupts();
    {
        std::lock_guard<std::mutex> state(i.StateMutex);
        if (!i.Held)
            return;
        // Held is cleared before the unlock. The other way round, the next holder could set it and
        // have it cleared under its feet. Enabling when nothing is held returns early, as
        // unlocking a free mutex is undefined.
        i.Held = false;
    }
    i.Lock.unlock();
}

bool InterruptsDisabled()
{
    Interrupts& i = TheInterrupts();
    std::lock_guard<std::mutex> state(i.StateMutex);
    return i.Held;
}

}  // namespace host
