// Memory reached by physical address, and a cache of mappings.
#include "platform/phys_memory.h"

#include <mutex>
#include <vector>

#include "framework/context.h"
#include "framework/node_broadcast.h"
#include "host/device/device_profile.h"
#include "host/device/phys_mem.h"
#include "platform/large_block.h"
#include "runtime/context_global.h"

namespace {

// Allocates memory whose physical addresses are known, and maps given physical addresses into the
// process. PhysMemInit binds the functions that fit the device profile; before it, allocating and
// mapping return null. PhysMemAlloc describes its result as a list of ranges, from which
// PhysMemFree tells how to undo it. Mappings live apart in the fixed table Cache: PhysMemMap and
// PhysMemMapList raise a use count and PhysMemUnmap lowers it. CacheLock guards both the bindings
// and the table.
constexpr host::DWORD CACHED_PROTECT = host::PAGE_PHYSICAL | host::PAGE_READWRITE;
constexpr host::DWORD UNCACHED_PROTECT = CACHED_PROTECT | host::PAGE_NOCACHE;
constexpr host::DWORD WRITE_COMBINING = 12;
constexpr uint32_t WRITE_COMBINING_CORES = 0x8002;  // XScale or ARMv6
// When this many mappings are in use, a request that none of them covers fails.
constexpr size_t CACHE_ENTRIES = 16;
constexpr size_t PAGE = host::PHYS_PAGE;

// The functions the device offers; null when its profile lacks them.
struct Bindings {
    decltype(&host::VirtualCopy) VirtualCopy;
    decltype(&host::VirtualSetAttributes) VirtualSetAttributes;
    decltype(&host::AllocPhysMem) AllocPhysMem;
    decltype(&host::FreePhysMem) FreePhysMem;
    decltype(&host::LockPages) LockPages;
    decltype(&host::UnlockPages) UnlockPages;
    decltype(&host::pmem_malloc) PmemMalloc;
    decltype(&host::pmem_free) PmemFree;
    decltype(&host::pmem_get_phys_addr) PmemGetPhysAddr;
};

struct Mapping {
    // The address VirtualAlloc gave, which is also what VirtualFree needs.
    uintptr_t Base;
    uintptr_t Physical;             // of the first range
    size_t Size;                    // of the first range; 0 = free entry
    size_t Length;                  // of the whole virtual range
    // At 0 the mapping stays in place for reuse until TakeEntry or PhysMemDone releases it.
    int Uses;
    // Part of the match: cached and uncached requests do not share a mapping.
    int Cached;
    std::vector<PhysRange> Ranges;  // lists of more than one range
};

// One lock for the bindings and the mapping cache; nothing it calls comes back here.
std::mutex CacheLock;
Bindings Bound;
Mapping Cache[CACHE_ENTRIES];

// Relies on the page size being a power of two. With 4096-byte pages 5000 becomes 8192.
size_t RoundUp(size_t size) { return (size + PAGE - 1) & ~(PAGE - 1); }

// VirtualCopy with PAGE_PHYSICAL expects the physical address divided by 256: 0x50000000 is passed
// as 0x500000.
void* PhysicalArg(uintptr_t physical) { return reinterpret_cast<void*>(physical >> 8); }

// Reads the bindings, so the caller holds CacheLock. A true result also means that
// VirtualSetAttributes is bound.
bool WriteCombiningCore()
{
    Context* ctx = ContextGetGlobal();
    return ctx && (ctx->CPUCaps & WRITE_COMBINING_CORES) && Bound.VirtualSetAttributes;
}

void SetWriteCombining(void* pointer, size_t size)
{
    // Flags and mask are the same, so only these bits change.
    Bound.VirtualSetAttributes(pointer, size, WRITE_COMBINING, WRITE_COMBINING, nullptr);
}

void ReleaseEntry(Mapping& entry)
{
    if (entry.Cached && WriteCombiningCore())
        Bound.VirtualSetAttributes(reinterpret_cast<void*>(entry.Base), entry.Length, 0,
                                   0xFFFFF000, nullptr);
    host::VirtualFree(reinterpret_cast<void*>(entry.Base), 0, host::MEM_RELEASE);
    // Size 0 marks the entry free, and the range list goes with it.
    entry = Mapping{};
}

// A free entry, else the first one without users released; null when all are in use.
Mapping* TakeEntry()
{
    // Empty entries are looked for first, so an unused mapping is dropped only when the table is
    // full.
    for (Mapping& entry : Cache) {
        if (!entry.Size)
            return &entry;
    }
    for (Mapping& entry : Cache) {
        if (!entry.Uses) {
            ReleaseEntry(entry);
            return &entry;
        }
    }
    return nullptr;
}

// The caller holds CacheLock and has checked that VirtualCopy is bound.
void* MapLocked(uintptr_t physical, size_t size, int cached)
{
    for (Mapping& entry : Cache) {
        // The request must lie wholly within the first range. With Physical 0x10000 and Size
        // 0x2000, a request for 0x800 bytes at 0x10800 fits and gets Base + 0x800.
        if (entry.Size && entry.Cached == cached && physical >= entry.Physical &&
            physical + size <= entry.Physical + entry.Size) {
            entry.Uses++;
            return reinterpret_cast<void*>(entry.Base + (physical - entry.Physical));
        }
    }
    Mapping* entry = TakeEntry();
    if (!entry)
        return nullptr;
    // Only whole pages can be mapped. With 4096-byte pages, 0x1000 bytes at 0x10010 give offset
    // 0x10 and length 0x2000.
    size_t offset = physical % PAGE;
    size_t length = RoundUp(size + offset);
    // Only reserves addresses; VirtualCopy puts the physical pages behind them.
    void* base = host::VirtualAlloc(nullptr, length, host::MEM_RESERVE, host::PAGE_NOACCESS);
    if (!base)
        return nullptr;
    if (!Bound.VirtualCopy(base, PhysicalArg(physical - offset), length,
                           cached ? CACHED_PROTECT : UNCACHED_PROTECT)) {
        // The entry is filled only after success, so on this path it stays free.
        host::VirtualFree(base, 0, host::MEM_RELEASE);
        return nullptr;
    }
    *entry = Mapping{reinterpret_cast<uintptr_t>(base), physical - offset, length, length, 1,
                     cached, {}};
    if (cached && WriteCombiningCore())
        SetWriteCombining(base, length);
    // Points at the requested byte, not at the start of its page.
    return static_cast<char*>(base) + offset;
}

// Commits pages, asking the nodes for memory while they free some.
void* CommitPages(size_t size)
{
    void* p = host::VirtualAlloc(nullptr, size, host::MEM_COMMIT, host::PAGE_READWRITE);
    // PhysMemAlloc calls this without CacheLock, so that handlers freeing memory here can take it.
    while (!p && size && NodeReleaseMemory())
        p = host::VirtualAlloc(nullptr, size, host::MEM_COMMIT, host::PAGE_READWRITE);
    return p;
}

// Locks committed pages and describes them by physically contiguous runs; 0 when they do
// not fit the room.
int LockRanges(void* p, size_t size, PhysRange* ranges, int room)
{
    // One physical address for each page; size is already a multiple of the page size.
    std::vector<uintptr_t> pages(size / PAGE);
    if (!Bound.LockPages(p, size, pages.data(), 0))
        return 0;
    int count = 0;
    for (uintptr_t page : pages) {
        // Joins a page that continues the last run. With 4096-byte pages, 0x10000, 0x11000 and
        // 0x20000 become two ranges, 0x2000 bytes at 0x10000 and 0x1000 bytes at 0x20000.
        if (count && ranges[count - 1].Physical + ranges[count - 1].Size == page) {
            ranges[count - 1].Size += PAGE;
            continue;
        }
        if (count == room) {
            // Only the lock is undone here; the caller frees the pages.
            Bound.UnlockPages(p, size);
            return 0;
        }
        // Handle 0 tells PhysMemFree that these pages were locked.
        ranges[count++] = PhysRange{page, PAGE, 0};
    }
    return count;
}

}  // namespace

void PhysMemInit()
{
    std::lock_guard<std::mutex> hold(CacheLock);
    Bound = Bindings{};
    Bound.VirtualCopy = host::VirtualCopy;
    Bound.VirtualSetAttributes = host::VirtualSetAttributes;
    // At most one kind of allocator is bound. With any other profile value PhysMemAlloc returns
    // null, while mapping still works.
    switch (host::CurrentDeviceProfile().Memory) {
    case host::MEMORY_PMEM:
        Bound.PmemMalloc = host::pmem_malloc;
        Bound.PmemFree = host::pmem_free;
        Bound.PmemGetPhysAddr = host::pmem_get_phys_addr;
        break;
    case host::MEMORY_ALLOCPHYSMEM:
        Bound.AllocPhysMem = host::AllocPhysMem;
        Bound.FreePhysMem = host::FreePhysMem;
        break;
    case host::MEMORY_LOCKPAGES:
        Bound.LockPages = host::LockPages;
        Bound.UnlockPages = host::UnlockPages;
        break;
    }
}

void PhysMemDone()
{
    {
        std::lock_guard<std::mutex> hold(CacheLock);
        // Mappings go whatever their use count, and before the bindings are cleared, since
        // ReleaseEntry may need them.
        for (Mapping& entry : Cache) {
            if (entry.Size)
                ReleaseEntry(entry);
        }
        Bound = Bindings{};
    }
    // Frees the chunk table, so the large blocks must have been freed before.
    LargeBlockDone();
}

void* PhysMemAlloc(size_t size, PhysRange* ranges, int* count, int cached)
{
    // On entry count is the room in ranges, on return the number filled, 0 on failure.
    int room = *count;
    *count = 0;
    if (room < 1)
        return nullptr;
    size = RoundUp(size);
    Bindings bound;
    {
        std::lock_guard<std::mutex> hold(CacheLock);
        // Works on a copy, so the lock is not held during the allocation.
        bound = Bound;
    }
    void* p = nullptr;
    int filled = 0;
    if (bound.PmemMalloc) {
        p = bound.PmemMalloc(size, 1);
        if (p) {
            // The nonzero Handle only marks the block as one for PmemFree.
            ranges[0] = PhysRange{bound.PmemGetPhysAddr(p), size, 1};
            filled = 1;
        }
    } else if (bound.AllocPhysMem && bound.VirtualCopy) {
        uintptr_t physical = 0;
        void* handle = bound.AllocPhysMem(size, host::PAGE_READWRITE, PAGE - 1, 0, &physical);
        // The physical memory gets a second address range of its own, whose caching follows the
        // cached argument.
        void* base = handle ? host::VirtualAlloc(nullptr, size, host::MEM_RESERVE,
                                                 host::PAGE_NOACCESS)
                            : nullptr;
        if (base && bound.VirtualCopy(base, PhysicalArg(physical), size,
                                      cached ? CACHED_PROTECT : UNCACHED_PROTECT)) {
            p = base;
            // Keeps the pointer from AllocPhysMem, which FreePhysMem needs later.
            ranges[0] = PhysRange{physical, size, reinterpret_cast<uintptr_t>(handle)};
            filled = 1;
        } else {
            // Undoes just the steps that succeeded.
            if (base)
                host::VirtualFree(base, 0, host::MEM_RELEASE);
            if (handle)
                bound.FreePhysMem(handle);
        }
    }
    if (!p && bound.LockPages) {
        void* commit = CommitPages(size);
        // 0 means that locking failed or that the pages form more runs than ranges has room for.
        filled = commit ? LockRanges(commit, size, ranges, room) : 0;
        if (filled)
            p = commit;
        else if (commit)
            host::VirtualFree(commit, 0, host::MEM_RELEASE);
    }
    if (p && cached) {
        // WriteCombiningCore and SetWriteCombining read the shared bindings, hence the lock.
        std::lock_guard<std::mutex> hold(CacheLock);
        if (WriteCombiningCore())
            SetWriteCombining(p, size);
    }
    *count = filled;
    return p;
}

void PhysMemFree(void* pointer, const PhysRange* ranges, int count)
{
    if (!pointer)
        return;
    Bindings bound;
    {
        std::lock_guard<std::mutex> hold(CacheLock);
        bound = Bound;
    }
    // This memory came from PmemMalloc and has no VirtualAlloc range to release.
    if (count == 1 && ranges[0].Handle && bound.PmemFree) {
        bound.PmemFree(pointer);
        return;
    }
    size_t locked = 0;
    // Ranges with Handle 0 are locked pages. Their sizes add up to the length that LockRanges
    // locked in one call.
    for (int i = 0; i < count && !ranges[i].Handle; i++)
        locked += ranges[i].Size;
    if (locked && bound.UnlockPages)
        bound.UnlockPages(pointer, locked);
    host::VirtualFree(pointer, 0, host::MEM_RELEASE);
    // The physical memory is given back after the addresses that mapped it are gone.
    if (bound.FreePhysMem) {
        for (int i = 0; i < count; i++) {
            if (ranges[i].Handle)
                bound.FreePhysMem(reinterpret_cast<void*>(ranges[i].Handle));
        }
    }
}

void* PhysMemMap(uintptr_t physical, size_t size, int cached)
{
    std::lock_guard<std::mutex> hold(CacheLock);
    // Physical address 0 and size 0 are refused.
    if (!Bound.VirtualCopy || !physical || !size)
        return nullptr;
    return MapLocked(physical, size, cached);
}

void* PhysMemUnmap(void* pointer)
{
    std::lock_guard<std::mutex> hold(CacheLock);
    uintptr_t at = reinterpret_cast<uintptr_t>(pointer);
    for (Mapping& entry : Cache) {
        // Any address inside the mapping will do. The test of Uses keeps the count from falling
        // below 0.
        if (entry.Size && entry.Uses && at >= entry.Base && at < entry.Base + entry.Length) {
            entry.Uses--;
            break;
        }
    }
    // The pointer comes back unchanged whether or not a mapping was found.
    return pointer;
}

void* PhysMemMapList(const PhysRange* ranges, int count, int cached)
{
    std::lock_guard<std::mutex> hold(CacheLock);
    if (!Bound.VirtualCopy || !ranges || count < 1)
        return nullptr;
    for (Mapping& entry : Cache) {
        // Single mappings keep an empty Ranges, so they do not match here; MapLocked looks for
        // them.
        if (!entry.Size || entry.Cached != cached || static_cast<int>(entry.Ranges.size()) != count)
            continue;
        bool same = true;
        // The ranges must agree in order, address and size; Handle is not compared.
        for (int i = 0; i < count && same; i++)
            same = entry.Ranges[i].Physical == ranges[i].Physical && entry.Ranges[i].Size == ranges[i].Size;
        if (same) {
            entry.Uses++;
            return reinterpret_cast<void*>(entry.Base);
        }
    }
    if (count == 1)
        return MapLocked(ranges[0].Physical, ranges[0].Size, cached);
    Mapping* entry = TakeEntry();
    if (!entry)
        return nullptr;
    size_t total = 0;
    // Ranges are laid end to end without rounding, so each must start on a page and cover whole
    // pages.
    for (int i = 0; i < count; i++)
        total += ranges[i].Size;
    char* base = static_cast<char*>(
        host::VirtualAlloc(nullptr, total, host::MEM_RESERVE, host::PAGE_NOACCESS));
    if (!base)
        return nullptr;
    size_t offset = 0;
    for (int i = 0; i < count; i++) {
        // Ranges of 0x2000 and 0x1000 bytes land at offsets 0 and 0x2000 of one run of addresses.
        if (!Bound.VirtualCopy(base + offset, PhysicalArg(ranges[i].Physical), ranges[i].Size,
                               cached ? CACHED_PROTECT : UNCACHED_PROTECT)) {
            // Releasing the reservation also drops the ranges already mapped into it.
            host::VirtualFree(base, 0, host::MEM_RELEASE);
            return nullptr;
        }
        offset += ranges[i].Size;
    }
    *entry = Mapping{reinterpret_cast<uintptr_t>(base), ranges[0].Physical, ranges[0].Size, total,
                     1, cached, std::vector<PhysRange>(ranges, ranges + count)};
    if (cached && WriteCombiningCore())
        SetWriteCombining(base, total);
    return base;
}

// Gives 0 for a mapping kept without users and -1 when the address is in none.
int PhysMemUseCount(const void* pointer)
{
    std::lock_guard<std::mutex> hold(CacheLock);
    uintptr_t at = reinterpret_cast<uintptr_t>(pointer);
    for (const Mapping& entry : Cache) {
        if (entry.Size && at >= entry.Base && at < entry.Base + entry.Length)
            return entry.Uses;
    }
    return -1;
}
