// COM: per-thread start and end, GUIDs and the base interfaces, the classes the process serves,
// and the task allocator the program exports to the libraries it loads.
#include "host/os/com.h"

#include <cstdlib>
#include <mutex>
#include <vector>

namespace host {

namespace {

// Counts the CoInitializeEx calls of this thread that are not yet undone; being per thread, it
// needs no lock.
thread_local int initCount = 0;

// Each entry owns one reference to Factory, taken on registration and given back on revocation.
struct ClassRegistration {
    CLSID Class;
    IUnknown* Factory;
    DWORD Context;
    DWORD Cookie;
};

struct ClassTable {
    std::mutex Mutex;
    std::vector<ClassRegistration> Entries;  // oldest first
    DWORD LastCookie = 0;
};

ClassTable& ClassFactories()
{
    // The table is never deleted, so code that runs during program exit can still revoke its
    // classes.
    static ClassTable* table = new ClassTable;  // outlives every static destructor
    return *table;
}

// The newest registration's factory for the class in one of the contexts, with a reference
// added; null when there is none.
IUnknown* FindFactory(const CLSID& clsid, DWORD context)
{
    ClassTable& table = ClassFactories();
    std::lock_guard<std::mutex> hold(table.Mutex);
    // Walks from the back because new entries are appended, so the newest match wins. Contexts
    // match on a shared bit: an entry registered for 0x5 serves a request for 0x4 but not one for
    // 0x2.
    for (auto entry = table.Entries.rbegin(); entry != table.Entries.rend(); ++entry) {
        if (IsEqualGUID(entry->Class, clsid) && (entry->Context & context) != 0) {
            // The reference is added under the lock; otherwise a revoke on another thread could
            // release the factory before the caller holds it.
            entry->Factory->lpVtbl->AddRef(entry->Factory);
            return entry->Factory;
        }
    }
    return nullptr;
}

}  // namespace

HRESULT CoInitializeEx(void*, DWORD)
{
    return initCount++ == 0 ? S_OK : S_FALSE;
}

void CoUninitialize()
{
    // An unmatched call leaves the count at 0; a negative count would make the next first start
    // answer S_FALSE.
    if (initCount > 0)
        --initCount;
}

int CoModelThreadCount() { return initCount; }

HRESULT CoRegisterClassObject(REFCLSID clsid, IUnknown* factory, DWORD context, DWORD,
                              DWORD* cookie)
{
    if (!cookie)
        return E_POINTER;
    *cookie = 0;
    if (!clsid || !factory || context == 0)
        return E_INVALIDARG;
    factory->lpVtbl->AddRef(factory);
    ClassTable& table = ClassFactories();
    std::lock_guard<std::mutex> hold(table.Mutex);
    // After 0xFFFFFFFF the counter wraps to 0, which is skipped, so the next cookie is 1.
    if (++table.LastCookie == 0)
        ++table.LastCookie;
    table.Entries.push_back({*clsid, factory, context, table.LastCookie});
    *cookie = table.LastCookie;
    return S_OK;
}

HRESULT CoRevokeClassObject(DWORD cookie)
{
    IUnknown* factory = nullptr;
    {
        ClassTable& table = ClassFactories();
        std::lock_guard<std::mutex> hold(table.Mutex);
        for (auto entry = table.Entries.begin(); entry != table.Entries.end(); ++entry) {
            if (entry->Cookie == cookie) {
                factory = entry->Factory;
                table.Entries.erase(entry);
                break;
            }
        }
    }
    if (!factory)
        return CO_E_OBJNOTREG;
    // Released after the lock is dropped: Release runs the factory's own code, which may call back
    // into this table, and the mutex is not recursive.
    factory->lpVtbl->Release(factory);
    return S_OK;
}

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID iid, void** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!clsid || !iid)
        return E_INVALIDARG;
    IUnknown* object = FindFactory(*clsid, context);
    if (!object)
        return REGDB_E_CLASSNOTREG;
    IClassFactory* factory = nullptr;
    HRESULT result = object->lpVtbl->QueryInterface(object, &IID_IClassFactory,
                                                    reinterpret_cast<void**>(&factory));
    if (SUCCEEDED(result) && factory) {
        result = factory->lpVtbl->CreateInstance(factory, outer, iid, out);
        factory->lpVtbl->Release(factory);
        if (FAILED(result))
            *out = nullptr;
    } else if (SUCCEEDED(result)) {
        // A query that reports success but gives no interface becomes a failure, so the caller
        // never sees success with a null object.
        result = E_NOINTERFACE;
    }
    // Gives back FindFactory's reference, held until here so that a revoke during creation cannot
    // take the factory away.
    object->lpVtbl->Release(object);
    return result;
}

}  // namespace host

extern "C" void* CoTaskMemAlloc(size_t bytes)
{
    return malloc(bytes);
}

extern "C" void CoTaskMemFree(void* block)
{
    free(block);
}
