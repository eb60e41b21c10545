// COM's per-thread start and end, the base interfaces, the in-process classes and the task
// allocator that loaded libraries share with the program. Interfaces are plain C: a pointer to a table of function
// pointers whose first argument is the object, in the order of the published interface.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/os/types.h"

namespace host {

using HRESULT = int32_t;
using ULONG = uint32_t;

constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_NOINTERFACE = HRESULT(0x80004002);
constexpr HRESULT E_POINTER = HRESULT(0x80004003);
constexpr HRESULT E_FAIL = HRESULT(0x80004005);
constexpr HRESULT E_OUTOFMEMORY = HRESULT(0x8007000E);
constexpr HRESULT E_INVALIDARG = HRESULT(0x80070057);
constexpr HRESULT CLASS_E_NOAGGREGATION = HRESULT(0x80040110);
constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = HRESULT(0x80040111);
constexpr HRESULT REGDB_E_CLASSNOTREG = HRESULT(0x80040154);
constexpr HRESULT CO_E_OBJNOTREG = HRESULT(0x800401FB);
constexpr DWORD COINIT_MULTITHREADED = 0x0;

// Class contexts.
constexpr DWORD CLSCTX_INPROC_SERVER = 0x1;
constexpr DWORD CLSCTX_INPROC_HANDLER = 0x2;
constexpr DWORD CLSCTX_LOCAL_SERVER = 0x4;
// CoRegisterClassObject flags: accepted; a registration serves every request until revoked.
constexpr DWORD REGCLS_SINGLEUSE = 0x0;
constexpr DWORD REGCLS_MULTIPLEUSE = 0x1;

inline bool SUCCEEDED(HRESULT hr) { return hr >= 0; }
inline bool FAILED(HRESULT hr) { return hr < 0; }

struct GUID {
    uint32_t Data1;
    uint16_t Data2;
    uint16_t Data3;
    uint8_t Data4[8];
};
using IID = GUID;
using CLSID = GUID;
using REFIID = const IID*;
using REFCLSID = const CLSID*;

inline bool IsEqualGUID(const GUID& a, const GUID& b)
{
    return a.Data1 == b.Data1 && a.Data2 == b.Data2 && a.Data3 == b.Data3 &&
           __builtin_memcmp(a.Data4, b.Data4, sizeof a.Data4) == 0;
}

// {00000000-0000-0000-C000-000000000046}
inline constexpr IID IID_IUnknown = {0x00000000, 0x0000, 0x0000,
                                     {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
// {00000001-0000-0000-C000-000000000046}
inline constexpr IID IID_IClassFactory = {0x00000001, 0x0000, 0x0000,
                                          {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

struct IUnknown;
struct IUnknownVtbl {
    HRESULT (*QueryInterface)(IUnknown* self, REFIID iid, void** out);
    ULONG (*AddRef)(IUnknown* self);
    ULONG (*Release)(IUnknown* self);
};
struct IUnknown {
    const IUnknownVtbl* lpVtbl;
};

struct IClassFactory;
struct IClassFactoryVtbl {
    HRESULT (*QueryInterface)(IClassFactory* self, REFIID iid, void** out);
    ULONG (*AddRef)(IClassFactory* self);
    ULONG (*Release)(IClassFactory* self);
    HRESULT (*CreateInstance)(IClassFactory* self, IUnknown* outer, REFIID iid, void** out);
    HRESULT (*LockServer)(IClassFactory* self, BOOL lock);
};
struct IClassFactory {
    const IClassFactoryVtbl* lpVtbl;
};

// S_OK for the thread's first call, S_FALSE for each further one.
HRESULT CoInitializeEx(void* reserved, DWORD flags);
// Undoes one CoInitializeEx of the calling thread; nothing when none is left.
void CoUninitialize();

// For tests: the calling thread's count of calls not yet undone.
int CoModelThreadCount();

// The classes this process serves: factory (holding IClassFactory; one reference is kept
// until the registration is revoked) makes the objects of clsid for requests in the contexts
// it is registered for. A class registered again is served by its newest registration.
// *cookie receives the registration's number (never 0). E_INVALIDARG for a null class,
// factory or an empty context; E_POINTER for a null cookie.
HRESULT CoRegisterClassObject(REFCLSID clsid, IUnknown* factory, DWORD context, DWORD flags,
                              DWORD* cookie);
// Ends a registration and releases its factory; CO_E_OBJNOTREG for an unknown cookie.
HRESULT CoRevokeClassObject(DWORD cookie);

// Creates an object of clsid through its registered factory and asks it for iid; *out gets
// the interface with one reference, or null. REGDB_E_CLASSNOTREG when no registration serves
// the class in one of the contexts asked; otherwise the factory's result. COM need not have
// been started on the calling thread.
HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID iid, void** out);

}  // namespace host

// The task allocator: one heap for the program and every library it loads, so either side
// frees the other's blocks. Unmangled, and exported by programs that load such libraries.
extern "C" void* CoTaskMemAlloc(size_t bytes);
extern "C" void CoTaskMemFree(void* block);
