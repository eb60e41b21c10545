// Physical memory: a memfd arena, and the functions drivers map it with.
#include "host/device/phys_mem.h"

#include <sys/mman.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <vector>

#include "host/device/models/register_bus.h"
#include "host/window/window_internal.h"

namespace host {
namespace {

// Models physical memory as one shared memory file plus a page bitmap, so that mappings of the
// same physical range made by different calls see the same bytes. AllocPhysMem and pmem_malloc
// take runs of pages through TakePages and return them through GivePages, while VirtualCopy and
// PhysicalView map the arena without taking pages. VirtualAlloc hands out private memory, which
// VirtualCopy then overlays in place. The state sits in one model under one lock, and the helpers
// that take the model as an argument expect their caller to hold that lock.
constexpr size_t PAGES = PHYS_MEM_SIZE / PHYS_PAGE;

struct PhysMemModel {
    std::mutex Lock;
    int Arena = -1;
    std::vector<bool> Used = std::vector<bool>(PAGES);
    std::map<uintptr_t, size_t> Allocations;   // physical address -> size
    std::map<uintptr_t, size_t> Ranges;        // VirtualAlloc base -> size
    std::map<uintptr_t, DWORD> Attributes;     // page -> attribute word
    std::map<uintptr_t, uintptr_t> Pmem;       // pmem pointer -> physical address
    // Mapped by the first successful PhysicalView and then kept, so the pointers it hands out stay
    // valid.
    const uint8_t* View = nullptr;             // the whole arena, read-only
};

PhysMemModel& ThePhysMemModel()
{
    static PhysMemModel model;
    return model;
}

// Works because the page size is a power of two: 1 and 4096 give 4096, 4097 gives 8192. 0 stays 0,
// which TakePages refuses.
size_t RoundUp(size_t size) { return (size + PHYS_PAGE - 1) & ~(PHYS_PAGE - 1); }

// The arena is created on first use; the lock is held.
bool OpenArena(PhysMemModel& m)
{
    if (m.Arena >= 0)
        return true;
    int fd = memfd_create("nuvo-physmem", MFD_CLOEXEC);
    if (fd < 0)
        return false;
    // A new memfd is empty, and touching a mapping beyond its end raises SIGBUS, so it gets its
    // full size before the descriptor is stored.
    if (ftruncate(fd, PHYS_MEM_SIZE) != 0) {
        close(fd);
        return false;
    }
    m.Arena = fd;
    return true;
}

// First-fit search for a run of free pages. 0 can stand for failure because physical addresses
// start at PHYS_MEM_BASE.
uintptr_t TakePages(PhysMemModel& m, size_t size, size_t alignmentMask)
{
    size_t count = RoundUp(size) / PHYS_PAGE;
    // The step in pages between possible starts: a mask of 0 gives 1, a mask of 0xFFFF gives
    // 0xFFFF / 4096 + 1 = 16, which is 64 KB. Aligning the arena offset also aligns the physical
    // address, since the base is a multiple of 256 MB, more than the arena holds.
    size_t step = (alignmentMask | (PHYS_PAGE - 1)) / PHYS_PAGE + 1;
    if (!count || !OpenArena(m))
        return 0;
    for (size_t first = 0; first + count <= PAGES; first += step) {
        size_t n = 0;
        while (n < count && !m.Used[first + n])
            n++;
        if (n < count)
            continue;
        for (n = 0; n < count; n++)
            m.Used[first + n] = true;
        uintptr_t physical = PHYS_MEM_BASE + first * PHYS_PAGE;
        // The rounded size is kept so that freeing needs only the start address.
        m.Allocations[physical] = count * PHYS_PAGE;
        return physical;
    }
    return 0;
}

// Accepts only the exact start of a live allocation; for another address it changes nothing. The
// bytes stay in the arena, so the next owner of the pages finds the old contents.
bool GivePages(PhysMemModel& m, uintptr_t physical)
{
    auto found = m.Allocations.find(physical);
    if (found == m.Allocations.end())
        return false;
    size_t first = (physical - PHYS_MEM_BASE) / PHYS_PAGE;
    for (size_t n = 0; n < found->second / PHYS_PAGE; n++)
        m.Used[first + n] = false;
    m.Allocations.erase(found);
    return true;
}

}  // namespace

void* VirtualAlloc(void* address, size_t size, DWORD type, DWORD)
{
    if (address || !size)
        return nullptr;
    size = RoundUp(size);
    // Without MEM_COMMIT the pages fault on access until VirtualCopy maps something over them.
    int protection = type & MEM_COMMIT ? PROT_READ | PROT_WRITE : PROT_NONE;
    void* p = mmap(nullptr, size, protection, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED)
        return nullptr;
    PhysMemModel& m = ThePhysMemModel();
    std::lock_guard<std::mutex> hold(m.Lock);
    m.Ranges[reinterpret_cast<uintptr_t>(p)] = size;
    return p;
}

BOOL VirtualFree(void* address, size_t, DWORD type)
{
    PhysMemModel& m = ThePhysMemModel();
    std::lock_guard<std::mutex> hold(m.Lock);
    auto found = m.Ranges.find(reinterpret_cast<uintptr_t>(address));
    if (!(type & MEM_RELEASE) || found == m.Ranges.end())
        return FALSE;
    // VirtualCopy replaces pages in place, so this one call also removes arena and screen mappings
    // laid over the range.
    munmap(address, found->second);
    RegisterBusUnmap(address, found->second);
    uintptr_t base = found->first;
    // Drops the attributes of the pages from base up to, but not including, its end, so a later
    // range at the same address starts from 0. The size is read through found, so the range's own
    // entry goes last.
    m.Attributes.erase(m.Attributes.lower_bound(base), m.Attributes.lower_bound(base + found->second));
    m.Ranges.erase(found);
    return TRUE;
}

BOOL VirtualCopy(void* destination, void* source, size_t size, DWORD protect)
{
    // A source of 0x100000 means physical 0x10000000, the first page of the arena.
    uintptr_t physical = reinterpret_cast<uintptr_t>(source) << 8;
    uintptr_t target = reinterpret_cast<uintptr_t>(destination);
    // Or-ing the three values lets one remainder test check them all: a low bit set in one of them
    // shows in the result.
    if (!(protect & PAGE_PHYSICAL) || !size || (physical | target | size) % PHYS_PAGE)
        return FALSE;
    // Device registers answer through the register bus; the display's frame buffer sits
    // outside the arena, where the profile puts it.
    if (RegisterBusMapPhysical(destination, physical, size))
        return TRUE;
    int screenFd = -1;
    size_t screenOffset = 0;
    if (ScreenPhysicalPages(physical, size, &screenFd, &screenOffset)) {
        void* p = mmap(destination, size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED,
                       screenFd, static_cast<off_t>(screenOffset));
        return p == MAP_FAILED ? FALSE : TRUE;
    }
    // The lower bound is tested first so that the subtraction cannot wrap. One page at 0x13FFF000
    // ends exactly at the arena's end and passes; two pages there fail.
    if (physical < PHYS_MEM_BASE || physical - PHYS_MEM_BASE + size > PHYS_MEM_SIZE)
        return FALSE;
    PhysMemModel& m = ThePhysMemModel();
    std::lock_guard<std::mutex> hold(m.Lock);
    if (!OpenArena(m))
        return FALSE;
    void* p = mmap(destination, size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED, m.Arena,
                   static_cast<off_t>(physical - PHYS_MEM_BASE));
    return p == MAP_FAILED ? FALSE : TRUE;
}

BOOL VirtualSetAttributes(void* address, size_t size, DWORD bits, DWORD mask, DWORD* old)
{
    uintptr_t first = reinterpret_cast<uintptr_t>(address) & ~(PHYS_PAGE - 1);
    PhysMemModel& m = ThePhysMemModel();
    std::lock_guard<std::mutex> hold(m.Lock);
    // Read before the loop, which overwrites the first page's word.
    if (old)
        *old = m.Attributes.count(first) ? m.Attributes[first] : 0;
    // Covers every page the range touches: address 0x5010 with size 4096 updates the pages 0x5000
    // and 0x6000.
    for (uintptr_t page = first; page < reinterpret_cast<uintptr_t>(address) + size; page += PHYS_PAGE)
        m.Attributes[page] = (m.Attributes[page] & ~mask) | (bits & mask);
    return TRUE;
}

DWORD VirtualGetAttributes(const void* address)
{
    uintptr_t page = reinterpret_cast<uintptr_t>(address) & ~(PHYS_PAGE - 1);
    PhysMemModel& m = ThePhysMemModel();
    std::lock_guard<std::mutex> hold(m.Lock);
    auto found = m.Attributes.find(page);
    return found == m.Attributes.end() ? 0 : found->second;
}

// The handle is the physical address cast to a pointer, for FreePhysMem to cast back; it is not an
// address to read or write through. physical is required and is written only on success.
void* AllocPhysMem(size_t size, DWORD, size_t alignmentMask, DWORD, uintptr_t* physical)
{
    PhysMemModel& m = ThePhysMemModel();
    std::lock_guard<std::mutex> hold(m.Lock);
    uintptr_t address = TakePages(m, size, alignmentMask);
    if (!address)
        return nullptr;
    *physical = address;
    return reinterpret_cast<void*>(address);
}

BOOL FreePhysMem(void* handle)
{
    PhysMemModel& m = ThePhysMemModel();
    std::lock_guard<std::mutex> hold(m.Lock);
    return GivePages(m, reinterpret_cast<uintptr_t>(handle)) ? TRUE : FALSE;
}

BOOL LockPages(void* address, size_t size, uintptr_t* pages, int)
{
    uintptr_t first = reinterpret_cast<uintptr_t>(address) & ~(PHYS_PAGE - 1);
    if (!address)
        return FALSE;
    // pages needs room for each page touched, which can be one more than size / 4096 when address
    // is not page aligned.
    for (uintptr_t page = first; page < reinterpret_cast<uintptr_t>(address) + size; page += PHYS_PAGE) {
        if (pages)
            *pages++ = page;
    }
    return TRUE;
}

BOOL UnlockPages(void* address, size_t) { return address ? TRUE : FALSE; }

void CacheSync(int) {}

void CacheRangeFlush(void*, size_t, DWORD) {}

const uint8_t* PhysicalView(uintptr_t physical, size_t size)
{
    // Compares size with the room left after the offset instead of adding the two, so a huge size
    // cannot wrap past the test.
    if (physical < PHYS_MEM_BASE || physical - PHYS_MEM_BASE > PHYS_MEM_SIZE ||
        size > PHYS_MEM_SIZE - (physical - PHYS_MEM_BASE))
        return nullptr;
    PhysMemModel& m = ThePhysMemModel();
    std::lock_guard<std::mutex> hold(m.Lock);
    if (!m.View) {
        if (!OpenArena(m))
            return nullptr;
        void* view = mmap(nullptr, PHYS_MEM_SIZE, PROT_READ, MAP_SHARED, m.Arena, 0);
        if (view == MAP_FAILED)
            return nullptr;
        m.View = static_cast<const uint8_t*>(view);
    }
    return m.View + (physical - PHYS_MEM_BASE);
}

void* pmem_malloc(size_t size, int)
{
    PhysMemModel& m = ThePhysMemModel();
    std::lock_guard<std::mutex> hold(m.Lock);
    uintptr_t physical = TakePages(m, size, 0);
    if (!physical)
        return nullptr;
    void* p = mmap(nullptr, RoundUp(size), PROT_READ | PROT_WRITE, MAP_SHARED, m.Arena,
                   static_cast<off_t>(physical - PHYS_MEM_BASE));
    if (p == MAP_FAILED) {
        // Gives the pages back, otherwise a failed mapping would keep them marked as used.
        GivePages(m, physical);
        return nullptr;
    }
    m.Pmem[reinterpret_cast<uintptr_t>(p)] = physical;
    return p;
}

void pmem_free(void* pointer)
{
    PhysMemModel& m = ThePhysMemModel();
    std::lock_guard<std::mutex> hold(m.Lock);
    auto found = m.Pmem.find(reinterpret_cast<uintptr_t>(pointer));
    // Null and pointers that pmem_malloc did not return are ignored.
    if (found == m.Pmem.end())
        return;
    // The length comes from the allocation's entry, so the unmapping must precede GivePages, which
    // erases it.
    munmap(pointer, m.Allocations[found->second]);
    GivePages(m, found->second);
    m.Pmem.erase(found);
}

uintptr_t pmem_get_phys_addr(void* pointer)
{
    PhysMemModel& m = ThePhysMemModel();
    std::lock_guard<std::mutex> hold(m.Lock);
    // Matches only the pointer pmem_malloc returned; an address further inside the block gives 0.
    auto found = m.Pmem.find(reinterpret_cast<uintptr_t>(pointer));
    return found == m.Pmem.end() ? 0 : found->second;
}

}  // namespace host
