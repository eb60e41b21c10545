// Resources built into the program: registered, then found by id and type and loaded.
#include <mutex>
#include <vector>

#include "host/os/module.h"

namespace host {

namespace {

// Keeps one process-wide list of pointers to registered entries, which lookups scan in the order
// of registration. One mutex covers both adding and searching. A handle is the entry's own
// address, so registered arrays must stay in place while the list or its handles are in use.
struct Resources {
    std::mutex Mutex;
    std::vector<const ResourceEntry*> Entries;
};

// Made on first use, as registration runs from other files' static initialisers.
Resources& AllResources()
{
    static Resources* const all = new Resources;
    return *all;
}

char16_t AsciiUpper(char16_t c) { return c >= u'a' && c <= u'z' ? char16_t(c - 32) : c; }

bool SameType(const char16_t* a, const char16_t* b)
{
    for (; *a && AsciiUpper(*a) == AsciiUpper(*b); ++a, ++b) {
    }
    // Settles unequal lengths too: "AB" against "ABC" stops at 0 against C and differs.
    return AsciiUpper(*a) == AsciiUpper(*b);
}

}  // namespace

void RegisterResources(const ResourceEntry* entries, size_t count)
{
    std::lock_guard<std::mutex> lock(AllResources().Mutex);
    // SameType reads through Type, so an entry without one is left out.
    for (size_t i = 0; i < count; ++i)
        if (entries[i].Type)
            AllResources().Entries.push_back(&entries[i]);
}

HRSRC FindResourceW(DWORD id, const char16_t* type)
{
    bool typeFound = false;
    if (type) {
        std::lock_guard<std::mutex> lock(AllResources().Mutex);
        for (const ResourceEntry* e : AllResources().Entries) {
            if (!SameType(e->Type, type))
                continue;
            if (e->Id == id)
                return e;
            // The type exists under another id, which decides between the two errors below.
            typeFound = true;
        }
    }
    SetLastError(typeFound ? ERROR_RESOURCE_NAME_NOT_FOUND : ERROR_RESOURCE_TYPE_NOT_FOUND);
    return nullptr;
}

const void* LoadResource(HRSRC resource) { return resource ? resource->Data : nullptr; }

DWORD SizeofResource(HRSRC resource) { return resource ? resource->Size : 0; }

}  // namespace host
