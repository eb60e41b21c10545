// Start-up and shut-down of the platform layer, and the small system services every part
// uses: the millisecond tick, optional libraries bound by name, random numbers and the help
// file.
//
// PlatformInit fills the platform fields of the context from the device (version, platform
// type, OEM text and model, language, flag bits), installs the help hook and binds the
// optional system functions; a function the device lacks stays null and the feature that
// needs it is skipped.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/device/flash_card.h"
#include "host/device/power.h"
#include "host/device/shell_folders.h"
#include "host/device/telephony.h"
#include "host/os/crypto.h"
#include "host/os/library.h"
#include "host/os/types.h"
#include "host/window/display.h"
#include "host/window/window_paint.h"
#include "runtime/str.h"

struct Node;
struct PlatformBlock;

// Device bits of the platform flags word, beside the named PLATFORM_* bits.
enum : uint32_t {
    PLATFORM_SCREEN444 = 0x1,  // the screen's 16-bit pixels hold 4 bits per colour
    PLATFORM_JORNADA = 0x2,
    PLATFORM_IPAQ = 0x4,       // an iPAQ or Toshiba device
    PLATFORM_NOTOPBAR = 0x8,   // the shell has no top bar
};

// Platform types.
enum : uint32_t { PLATFORM_TYPE_CE = 1, PLATFORM_TYPE_POCKETPC = 2, PLATFORM_TYPE_SMARTPHONE = 3 };

// The optional system functions, bound by PlatformInit, null when the device lacks them.
struct PlatformFunctions {
    host::HMODULE AygShell;
    host::HMODULE CoreDll;
    host::HMODULE CeShell;

    void (*ShellIdleTimerReset)();  // aygshell ordinal 2006
    decltype(&host::ChangeDisplaySettingsEx) ChangeDisplaySettingsEx;
    decltype(&host::RedrawWindow) RedrawWindow;
    decltype(&host::SHGetSpecialFolderPath) SHGetSpecialFolderPath;
    decltype(&host::SetPowerRequirement) SetPowerRequirement;
    decltype(&host::ReleasePowerRequirement) ReleasePowerRequirement;
    decltype(&host::SetDevicePower) SetDevicePower;
    decltype(&host::GetDevicePower) GetDevicePower;
    // Bound with the others and not used.
    host::FARPROC ReadMsgQueue;
    host::FARPROC CreateMsgQueue;
    host::FARPROC CloseMsgQueue;
    host::FARPROC RequestPowerNotifications;
    host::FARPROC StopPowerNotifications;
    decltype(&host::CryptAcquireContextW) CryptAcquireContextW;
    decltype(&host::CryptReleaseContext) CryptReleaseContext;
    decltype(&host::CryptGenRandom) CryptGenRandom;
    decltype(&host::CeGenRandom) CeGenRandom;
    decltype(&host::lineInitializeEx) lineInitializeEx;
    decltype(&host::lineNegotiateAPIVersion) lineNegotiateAPIVersion;
    decltype(&host::lineGetDevCaps) lineGetDevCaps;
    decltype(&host::lineOpen) lineOpen;
    decltype(&host::lineClose) lineClose;
    decltype(&host::lineShutdown) lineShutdown;
    decltype(&host::lineGetCallInfo) lineGetCallInfo;
    decltype(&host::SHGetDocumentsFolder) GetDocumentsFolder;  // ceshell ordinal 75

    // Loaded on the first storage-card query.
    host::HMODULE NoteProj;
    int NoteProjTried;
    decltype(&host::FindFirstFlashCard) FindFirstFlashCard;
    decltype(&host::FindNextFlashCard) FindNextFlashCard;

    host::HANDLE DisplayOffEvent;     // "TIMEOUTDISPLAYOFF"
    host::HCRYPTPROV CryptProvider;   // 0 when none was acquired
};

// The bound functions; all null before PlatformInit and after PlatformDone.
extern PlatformFunctions g_Platform;

// Fills the platform fields and binds the optional functions; runs once while the context
// is created, before any node reads the fields.
void PlatformInit(PlatformBlock* platform);
// Releases what PlatformInit took.
void PlatformDone();

// The language FourCC of the user's locale: two letters (or three for "CHS", "CHT", "PTB")
// padded with "_", "EN__" when the locale gives none.
FourCC PlatformDetectLanguage();
// The model code of an OEM text and the device bits it implies (PLATFORM_SCREEN444,
// PLATFORM_JORNADA, PLATFORM_IPAQ), 0 when no row matches.
uint32_t PlatformModelFromOem(const WChar* oem, uint32_t* deviceBits);

// The millisecond tick: 1000 per second.
uint32_t SysTickRate();
uint32_t SysTickGet();
struct SysTickEdge {
    uint32_t Tick;   // the new value
    uint32_t Polls;  // reads it took to change
};
// Spins until the tick changes.
void SysTickWaitChange(SysTickEdge* edge);

// Binds an export of the library in the slot (a name, or an ordinal by MAKEINTRESOURCEW).
// Without a library the function becomes null. A missing export makes the function null
// and, unless keep is set, unloads the library and clears the slot, so that callers binding
// one function after another lose the library at the first missing one. Returns 1 when bound.
template <class Fn>
int DllGetProc(host::HMODULE* slot, Fn* function, const WChar* name, int keep);
int DllGetProcRaw(host::HMODULE* slot, host::FARPROC* function, const WChar* name, int keep);
// Unloads the library of the slot and clears the slot.
void DllUnload(host::HMODULE* slot);
// 1 when the optional library can be loaded, else 0. Paths of libraries found are kept in
// the registry (HKLM "SOFTWARE\<product>\DLLPath") so that later checks need no load.
int DllIsAvailable(const WChar* name);
// The product name (PLAT "ProjName") of the global context into out; false when there is no
// context or the name is empty.
bool PlatformProductName(WChar* out, size_t capacity);
// A loaded library by name (no reference taken), null when it is not loaded; a null name
// gives the program itself.
host::HMODULE ModuleGetHandle(const WChar* name);

// A 32-bit random value: from the acquired crypto context, else the kernel's generator,
// else the runtime's rand().
uint32_t RandomGet();
// Seeds rand().
void RandomSeed(uint32_t seed);

// The help hook behind PLAT "Help": opens the help file named by "HelpFile" from the
// program's folder, first copying it from the program's resources into the user's data
// folder when the folder has no such file. Does nothing when the file can be neither found
// nor copied. Returns 0.
int PlatformShowHelp(Node* node);

template <class Fn>
int DllGetProc(host::HMODULE* slot, Fn* function, const WChar* name, int keep) {
    host::FARPROC raw = nullptr;
    const int bound = DllGetProcRaw(slot, &raw, name, keep);
    *function = reinterpret_cast<Fn>(raw);
    return bound;
}
