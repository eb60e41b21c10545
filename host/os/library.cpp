// LoadLibraryW and GetProcAddressW: the device libraries' built-in models, or "<name>.so" of
// the program's folder.
#include "host/os/library.h"

#ifndef NUVO_STATIC_PROGRAM
#include <dlfcn.h>
#endif
#include <limits.h>
#include <stdlib.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "host/device/device_profile.h"
#include "host/device/library_exports.h"
#include "host/os/module.h"
#include "host/os/text.h"

namespace host {

// One record serves three kinds of module, and its address is the HMODULE. Program marks the
// executable, a non-null Shared marks a file library, and a record with neither is a device
// library. Code that tells them apart relies on this, so a file library must have Shared set
// before it is listed.
struct LibraryObject {
    std::string Name;                  // as the profile or the file names it
    std::vector<std::string> Exports;  // a device library's exports, fixed at load
    std::string Path;                  // a file library's path
    std::string DeviceFile;            // a device library's module file, "" none
    void* Shared = nullptr;            // its dlopen handle
    int Refs = 0;
    bool Program = false;
};

namespace {

struct Libraries {
    // Recursive: a shared object's initialisers may load libraries themselves.
    std::recursive_mutex Mutex;
    // Held by pointer so that a record keeps its address, and with it the caller's handle, when
    // the vector grows or another entry is erased.
    std::vector<std::unique_ptr<LibraryObject>> Loaded;
    LibraryObject Program;
    std::string FailNextDevice;  // a device library whose next load fails (tests)
};

// The object is allocated once and never deleted, so library calls made from destructors during
// process exit still find the mutex and the list alive.
Libraries& AllLibraries()
{
    static Libraries* const libraries = [] {
        auto* l = new Libraries;
        l->Program.Program = true;
        return l;
    }();
    return *libraries;
}

bool SameName(const std::string& a, const std::string& b)
{
    return strcasecmp(a.c_str(), b.c_str()) == 0;
}

// The name after the last separator.
std::string BaseName(const std::string& name)
{
    const size_t cut = name.find_last_of("/\\");
    return cut == std::string::npos ? name : name.substr(cut + 1);
}

// The program's folder with its links resolved; "" when it cannot be read.
std::string ProgramFolder()
{
    char16_t path[PATH_MAX];
    if (GetModuleFileNameW(path, PATH_MAX) == 0)
        return {};
    std::string folder = Utf16ToUtf8(path);
    folder.resize(folder.rfind('/') == std::string::npos ? 0 : folder.rfind('/'));
    return folder;
}

// Whether a name's folder part, if any, is the program's folder.
bool InProgramFolder(const std::string& name, const std::string& programFolder)
{
    const size_t cut = name.find_last_of("/\\");
    if (cut == std::string::npos)
        return true;
    // The folder is compared after realpath, so a relative path or a link that leads to the
    // program's folder passes too. A name such as "/x.dll" leaves an empty folder and is refused.
    std::string folder = name.substr(0, cut);
    std::replace(folder.begin(), folder.end(), '\\', '/');
    char resolved[PATH_MAX];
    return !folder.empty() && realpath(folder.c_str(), resolved) && programFolder == resolved;
}

// "<name>.so" for "<name>.dll" (or a name without that ending).
std::string SharedObjectName(std::string base)
{
    // "Codec.DLL" gives "Codec.so" and "codec" gives "codec.so". The size test leaves a bare
    // ".dll" uncut, so the result never lacks a stem.
    if (base.size() > 4 && strcasecmp(base.c_str() + base.size() - 4, ".dll") == 0)
        base.resize(base.size() - 4);
    return base + ".so";
}

// Compares addresses without dereferencing module, so a null or unknown handle just yields null.
// The caller must hold Mutex, and must keep holding it while it uses the record.
LibraryObject* FindLoaded(Libraries& all, HMODULE module)
{
    if (module == &all.Program)
        return &all.Program;
    for (const auto& library : all.Loaded) {
        if (library.get() == module)
            return library.get();
    }
    return nullptr;
}

HMODULE Reference(Libraries& all, std::unique_ptr<LibraryObject> library)
{
    library->Refs = 1;
    all.Loaded.push_back(std::move(library));
    return all.Loaded.back().get();
}

// Loading a name again, in any letter case, returns the same handle with one more reference. Each
// such load needs its own FreeLibrary.
HMODULE LoadDeviceLibrary(Libraries& all, const ProfileLibrary& device)
{
    for (const auto& library : all.Loaded) {
        if (!library->Shared && SameName(library->Name, device.Name)) {
            ++library->Refs;
            return library.get();
        }
    }
    // The exports are copied: the profile may change while the library is loaded.
    auto library = std::make_unique<LibraryObject>();
    library->Name = device.Name;
    library->Exports = device.Exports;
    library->DeviceFile = device.File;
    return Reference(all, std::move(library));
}

HMODULE LoadFileLibrary(Libraries& all, const std::string& name)
{
    const std::string folder = ProgramFolder();
    if (folder.empty() || !InProgramFolder(name, folder))
        return Fail<HMODULE>(ERROR_MOD_NOT_FOUND, nullptr);
    const std::string path = folder + "/" + SharedObjectName(BaseName(name));
    if (access(path.c_str(), F_OK) != 0)
        return Fail<HMODULE>(ERROR_MOD_NOT_FOUND, nullptr);
    // The path built above is the key, so "codec" and "codec.dll" share one record and one dlopen
    // handle.
    for (const auto& library : all.Loaded) {
        if (library->Shared && library->Path == path) {
            ++library->Refs;
            return library.get();
        }
    }
#ifdef NUVO_STATIC_PROGRAM
    return Fail<HMODULE>(ERROR_NOT_SUPPORTED, nullptr);
#else
    // RTLD_NOW makes unresolved symbols fail the load here instead of at a later call.
    // Initialisers run inside dlopen with Mutex held and may add to Loaded, so no iterator into it
    // may be kept across this call.
    void* shared = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!shared)
        return Fail<HMODULE>(ERROR_MOD_NOT_FOUND, nullptr);
    auto library = std::make_unique<LibraryObject>();
    library->Name = BaseName(path);
    library->Path = path;
    library->Shared = shared;
    return Reference(all, std::move(library));
#endif
}

}  // namespace

HMODULE LoadLibraryW(const char16_t* name)
{
    if (!name || !*name)
        return Fail<HMODULE>(ERROR_INVALID_PARAMETER, nullptr);
    const std::string text = Utf16ToUtf8(name);
    Libraries& all = AllLibraries();
    std::lock_guard<std::recursive_mutex> hold(all.Mutex);
    // The profile is asked first and by base name only: a device library wins over a file of the
    // same name, whatever folder the caller gave.
    const ProfileLibrary* device = DeviceProfileFindLibrary(CurrentDeviceProfile(), BaseName(text));
    if (device && !all.FailNextDevice.empty() && SameName(device->Name, all.FailNextDevice)) {
        // Disarmed before failing, so only one load is hit. The check precedes the search for a
        // loaded record, so even a library already loaded fails once.
        all.FailNextDevice.clear();
        return Fail<HMODULE>(ERROR_MOD_NOT_FOUND, nullptr);
    }
    if (device)
        return LoadDeviceLibrary(all, *device);
    return LoadFileLibrary(all, text);
}

BOOL FreeLibrary(HMODULE module)
{
    Libraries& all = AllLibraries();
    // Declared outside the locked block so that the record outlives the lock. dlclose then runs
    // library finalisers without Mutex held, and they cannot block other threads' library calls.
    std::unique_ptr<LibraryObject> gone;
    {
        std::lock_guard<std::recursive_mutex> hold(all.Mutex);
        LibraryObject* library = FindLoaded(all, module);
        if (!library)
            return Fail(ERROR_INVALID_HANDLE, FALSE);
        // The program's own handle is not counted, so freeing it succeeds and changes nothing. For
        // the others, a count of 2 drops to 1 and the record stays; at 0 it is removed below.
        if (library->Program || --library->Refs > 0)
            return TRUE;
        auto it = std::find_if(all.Loaded.begin(), all.Loaded.end(),
                               [&](const auto& l) { return l.get() == library; });
        gone = std::move(*it);
        all.Loaded.erase(it);
    }
#ifndef NUVO_STATIC_PROGRAM
    if (gone->Shared)
        dlclose(gone->Shared);
#endif
    return TRUE;
}

FARPROC GetProcAddressW(HMODULE module, const char16_t* name)
{
    if (!name)
        return Fail<FARPROC>(ERROR_INVALID_PARAMETER, nullptr);
    Libraries& all = AllLibraries();
    std::lock_guard<std::recursive_mutex> hold(all.Mutex);
    LibraryObject* library = FindLoaded(all, module);
    if (!library)
        return Fail<FARPROC>(ERROR_INVALID_HANDLE, nullptr);
    // A small number passed as the pointer is an ordinal, so it must not be read as a string.
    // Ordinal 12 becomes "#12", the form looked up in a device library's exports.
    const bool ordinal = IS_INTRESOURCE(name);
    const std::string wanted = ordinal ? "#" + std::to_string(reinterpret_cast<uintptr_t>(name))
                                       : Utf16ToUtf8(name);
    FARPROC function = nullptr;
    if (library->Shared) {
#ifndef NUVO_STATIC_PROGRAM
        // Shared objects are searched by name only, so an ordinal ends in ERROR_PROC_NOT_FOUND.
        if (!ordinal)
            function = reinterpret_cast<FARPROC>(dlsym(library->Shared, wanted.c_str()));
#endif
    } else if (std::find(library->Exports.begin(), library->Exports.end(), wanted) !=
               library->Exports.end()) {
        // The name must be in the list copied at load before a model is looked up. A listed export
        // without a model still ends in ERROR_PROC_NOT_FOUND.
        function = ModelExportFind(library->Name, wanted);
    }
    return function ? function : Fail<FARPROC>(ERROR_PROC_NOT_FOUND, nullptr);
}

// Adds no reference: the handle is good only as long as some LoadLibraryW caller keeps the library
// loaded.
HMODULE GetModuleHandleW(const char16_t* name)
{
    Libraries& all = AllLibraries();
    if (!name)
        return &all.Program;
    const std::string base = BaseName(Utf16ToUtf8(name));
    std::lock_guard<std::recursive_mutex> hold(all.Mutex);
    for (const auto& library : all.Loaded) {
        // File libraries are stored under their ".so" name, so the second test lets "codec.dll" or
        // "codec" find "codec.so".
        if (SameName(library->Name, base) ||
            (library->Shared && SameName(library->Name, SharedObjectName(base))))
            return library.get();
    }
    return Fail<HMODULE>(ERROR_MOD_NOT_FOUND, nullptr);
}

DWORD GetModuleFileNameW(HMODULE module, char16_t* buffer, DWORD size)
{
    Libraries& all = AllLibraries();
    std::string path;
    {
        std::lock_guard<std::recursive_mutex> hold(all.Mutex);
        LibraryObject* library = module ? FindLoaded(all, module) : &all.Program;
        if (!library)
            return Fail<DWORD>(ERROR_INVALID_HANDLE, 0);
        if (!library->Program && !library->Shared && library->DeviceFile.empty())
            return Fail<DWORD>(ERROR_NOT_SUPPORTED, 0);
        path = library->Shared || library->Program ? library->Path : library->DeviceFile;
    }
    // Only the program gets here with an empty path, since device libraries without a file were
    // refused above. Its path comes from the overload without a module.
    if (path.empty())
        return GetModuleFileNameW(buffer, size);
    if (!buffer || size == 0)
        return Fail<DWORD>(ERROR_INSUFFICIENT_BUFFER, 0);
    const std::u16string wide = Utf8ToUtf16(path);
    // One unit is kept for the terminator. With size 5, a path of 4 units fits and returns 4; one
    // of 8 is cut to 4 and returns 5, so a result equal to size means truncation.
    const DWORD length = DWORD(std::min<size_t>(wide.size(), size - 1));
    std::copy_n(wide.data(), length, buffer);
    buffer[length] = 0;
    if (length < wide.size())
        return Fail<DWORD>(ERROR_INSUFFICIENT_BUFFER, size);
    return length;
}

// Stays armed while other libraries load, until the named one is tried; null disarms it.
void LibraryFailNextDeviceLoadForTest(const char16_t* name)
{
    Libraries& all = AllLibraries();
    std::lock_guard<std::recursive_mutex> hold(all.Mutex);
    all.FailNextDevice = name ? Utf16ToUtf8(name) : std::string();
}

}  // namespace host
