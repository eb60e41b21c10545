// The Context record: the program's root node (class PLAT, built in place) and module,
// holding the class registry, the instance list, the small-object pool, the platform
// fields and the hooks other layers install.
#pragma once

#include <atomic>
#include <cstdint>

#include "framework/module_node.h"
#include "framework/node.h"
#include "runtime/array.h"
#include "runtime/codegen_state.h"
#include "runtime/context_global.h"
#include "runtime/small_heap.h"
#include "runtime/str.h"
#include "runtime/sync.h"

struct PhoneMonitor;

using ErrorHandlerFn = void (*)(void* data, FourCC classId, const WChar* text);
using NotifyPosterFn = int (*)(Node* node, int id);
using RotationQueryFn = int (*)(void* user);
using ShowHelpFn = int (*)(Node* ctx);

enum : int { CONTEXT_VERSION = 0x210 };

// Change flags read and cleared by the user interface.
enum : uint32_t { CHANGE_TIMING = 0x1, CHANGE_RESTART = 0x2, CHANGE_REBOOT = 0x4 };

// Filled by the platform layer.
struct PlatformBlock {
    FourCC Lang;          // PLAT 0x10
    uint32_t Model;       // 0x12
    uint32_t Flags;       // the bit parameters
    uint32_t Type;        // 0x1a: 1 Windows CE, 2 Pocket PC, 3 Smartphone
    uint32_t OsVersion;   // 0x19: major * 100 + minor
    int Wmv;              // 0x25
    WChar OemInfo[64];    // 0x18
    WChar TypeName[20];   // 0x17
    WChar VerName[16];    // 0x1b
    WChar AppMime[64];    // 0x106
    ShowHelpFn ShowHelp;  // 0x2a: opens the help file; null when no platform layer installed it
};

// Platform flag bits behind the PLAT bit parameters.
enum : uint32_t {
    PLATFORM_MOUSE = 0x40,
    PLATFORM_DESKTOP = 0x80,
    PLATFORM_HIDDENMENU = 0x100,
    PLATFORM_SYSTEMMENU = 0x200,
    PLATFORM_DPAD = 0x400,
    PLATFORM_NUMPAD = 0x800,
    PLATFORM_BLANKING = 0x1000,
};

enum : int {
    CHARSET_TO_UTF8,
    CHARSET_FROM_UTF8,
    CHARSET_TO_LOCAL,
    CHARSET_FROM_LOCAL,
    CHARSET_TO_UTF16,
    CHARSET_FROM_UTF16,
    CHARSET_COUNT,
};

struct Context {
    ModuleNode Module;             // Node and NMOD fields: the context is the program's module
    int Version;                   // CONTEXT_VERSION
    int BuildVersion;              // PLAT 0x105
    int IdentityFixed;             // 1 from ContextInit on: identity parameters read-only
    int PreviousRunUnclean;
    WChar* CommandLine;
    FourCC ProjectId;              // PLAT 0x103
    void* MainWindow;

    Lock RegistryLock;             // recursive; classes, instances, pool, data-list changes
    Lock DataLock;                 // data-list entries: after RegistryLock for writers, alone for readers
    std::atomic<NodeClass*> LookupCache;
    Array Instances;               // Node pointers; null slots are reused
    Array Classes;                 // NodeClass pointers sorted by FourCC, then module
    SmallHeap Pool;

    uint32_t StartTick;
    uint32_t Charsets[CHARSET_COUNT];
    CodeAllocator Allocator;       // heap hooks handed to libraries and the code generator

    uint32_t CPUCaps;              // PLAT 0x13
    const WChar* CpuBaseName;      // "ARM"
    WChar CpuText[32];             // PLAT 0x11
    PlatformBlock Platform;

    Node* Advanced;
    Node* Player;
    ErrorHandlerFn ErrorHandler;
    void* ErrorHandlerData;
    uint32_t ChangeFlags;
    uint32_t AvailableMemory;
    int LowMemoryBusy;             // re-entry flag of the low-memory broadcast
    int SmallMemory;               // 1 below 768 KiB available at creation
    void* CreateArg;
    int16_t Identity107;           // PLAT 0x107
    int RotationCache;             // -1 at creation
    int ErrorSilence;
    int Database;                  // PLAT 0x2e
    int DisableDB;                 // PLAT 0x2f
    uint32_t UiThreadId;
    NotifyPosterFn NotifyPoster;
    RotationQueryFn RotationCallback;   // installed by a display driver
    void* RotationUser;
    PhoneMonitor* Phone;           // null while not monitoring
    int ConfigSaveBlocked;         // "config.xml" exists but did not load: left as it is
    int ConfigDamaged;             // "config.xml" loaded up to a damage: kept aside at the save
};

inline Node* ContextNode(Context* ctx) { return &ctx->Module.Base; }

// The PLAT/CMDL table and the class ids it declares.
inline constexpr FourCC CLASS_PLAT = FCC("PLAT");
inline constexpr FourCC CLASS_CMDL = FCC("CMDL");
extern const NodeMeta PlatformClassTable[];

// Builds the node layer inside a zeroed context block: the registry, the root classes,
// the given table (null: the context stays a bare NMOD), then the context itself becomes
// the singleton of the table's first class. Returns NodeCreateInPlace's result.
int ContextInitNodes(Context* ctx, const NodeMeta* table);
// Withdraws every class (singletons first), runs the context's own destructors and frees
// the registry, the instance list, the pool and the locks.
void ContextDone(Context* ctx);

// The allocator hooks of the record: the general heap, and a low-memory broadcast that
// answers nonzero when some node freed memory (a failed allocation is then worth retrying).
void* ContextAllocHook(CodeAllocator* self, size_t size);
void ContextFreeHook(CodeAllocator* self, void* block);
void* ContextReallocHook(CodeAllocator* self, void* block, size_t size);
int ContextLowMemoryHook(CodeAllocator* self);

// PLAT parameter handlers.
int PlatformIsInitializing(Node* ctx, int id);
int PlatformOnLangChange(Node* ctx);
int PlatformQueryOemInfo(Node* ctx, int id, int kind, uintptr_t* out);
int PlatformQueryVerName(Node* ctx, int id, int kind, uintptr_t* out);
int PlatformGetCpuMhz(Node* ctx, int id, void* out, size_t size);
int PlatformGetBuildText(Node* ctx, int id, void* out, size_t size);
// The "Help" action: the platform layer's help hook, 0 when there is none.
int PlatformHelp(Node* ctx);
