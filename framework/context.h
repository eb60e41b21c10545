// The Context record: the program's root node (class PLAT, built in place) and module,
// holding the class registry, the instance list, the small-object pool, the platform
// fields and the hooks other layers install.
//
// Locking: the context's recursive registry lock guards the classes, the instance list, the
// pool and every change of a node's data list; the data lock is taken after it by writers and
// alone by readers of the data list, only while an entry is found and copied.
#pragma once

#include <atomic>
#include <cstdint>

#include "framework/module_node.h"
#include "framework/node.h"
#include "runtime/array.h"
#include "runtime/codegen_state.h"
#include "runtime/context_global.h"
#include "runtime/lang_text.h"
#include "runtime/small_heap.h"
#include "runtime/str.h"
#include "runtime/sync.h"

struct FrameServices;
struct PhoneMonitor;

using ErrorHandlerFn = void (*)(void* data, FourCC classId, const WChar* text);
using NotifyPosterFn = int (*)(Node* node, int id);
using RotationQueryFn = int (*)(void* user);
using ShowHelpFn = int (*)(Node* ctx);
// Waits briefly until a format reader's input can give more data.
using InputWaitFn = int (*)(Node* reader);

enum : int { CONTEXT_VERSION = 0x210 };

// Change flags read and cleared by the user interface.
enum : uint32_t { CHANGE_TIMING = 0x1, CHANGE_RESTART = 0x2, CHANGE_REBOOT = 0x4 };

// Filled by the platform layer.
struct PlatformBlock {
    FourCC Lang;          // PLAT_LANG
    uint32_t Model;       // PLAT_MODEL
    uint32_t Flags;       // the bit parameters
    uint32_t Type;        // PLAT_TYPE: 1 Windows CE, 2 Pocket PC, 3 Smartphone
    uint32_t OsVersion;   // PLAT_VER: major * 100 + minor
    int Wmv;              // PLAT_WMV
    WChar OemInfo[64];    // PLAT_OEMINFO
    WChar TypeName[20];   // PLAT_TYPENAME
    WChar VerName[16];    // PLAT_VERNAME
    WChar AppMime[64];    // PLAT_APPMIME
    ShowHelpFn ShowHelp;  // PLAT_HELP: opens the help file; null when no platform layer installed it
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
    int BuildVersion;              // PLAT_BUILDVERSION
    int IdentityFixed;             // 1 from ContextInit on: identity parameters read-only
    int PreviousRunUnclean;
    WChar* CommandLine;
    FourCC ProjectId;              // PLAT_PROJFOURCC
    void* MainWindow;

    Lock RegistryLock;             // recursive; classes, instances, pool, data-list changes
    Lock DataLock;                 // data-list entries: after RegistryLock for writers, alone for readers
    std::atomic<NodeClass*> LookupCache;
    Array Instances;               // Node pointers; null slots are reused
    Array InstanceHandles;         // the NodeHandle of each slot of Instances, 0 when free
    NodeHandle LastHandle;         // the handle given last
    size_t FreeSlotHint;           // no slot of Instances below it is null
    size_t LastSlot;               // the slot last taken or found, where searches start
    Array Classes;                 // NodeClass pointers sorted by FourCC, then module
    SmallHeap Pool;

    uint32_t StartTick;
    uint32_t Charsets[CHARSET_COUNT];
    CodeAllocator Allocator;       // heap hooks handed to libraries and the code generator

    uint32_t CPUCaps;              // PLAT_CPUCAPS
    const WChar* CpuBaseName;      // "ARM" ("x86-64" on one)
    WChar CpuText[32];             // PLAT_CPU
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
    int16_t Identity107;           // PLAT_IDENTITY
    int RotationCache;             // -1 at creation
    int ErrorSilence;
    int Database;                  // PLAT_DATABASE
    int DisableDB;                 // PLAT_DISABLEDB
    uint32_t UiThreadId;
    NotifyPosterFn NotifyPoster;
    InputWaitFn InputWait;         // installed by the network settings node; null without it
    RotationQueryFn RotationCallback;   // installed by a display driver
    void* RotationUser;
    PhoneMonitor* Phone;           // null while not monitoring
    int ConfigSaveBlocked;         // "config.xml" exists but did not load: left as it is
    int ConfigDamaged;             // "config.xml" loaded up to a damage: kept aside at the save
    const FrameServices* Frames;   // frame copies, installed by the video output layer
};

inline Node* ContextNode(Context* ctx) { return &ctx->Module.Base; }

// The main window: the user-interface thread sets it (ContextSetWindow) while other threads
// read it to post to it.
inline void* ContextGetMainWindow(Context* ctx) {
    return std::atomic_ref<void*>(ctx->MainWindow).load();
}

// The PLAT/CMDL table and the class ids it declares; CLASS_PLAT is runtime/lang_text.h's, as
// the key names the runtime shows are PLAT texts too.
inline constexpr FourCC CLASS_CMDL = FCC("CMDL");
extern const NodeMeta PlatformClassTable[];

// Parameters of PLAT. The identity (0x100-0x107) is read-only once ContextInit has run.
enum : int {
    PLAT_SEPARATOR = 0x0c,       // TYPE_NONE: a separator line on the settings page
    PLAT_LANG = 0x10,            // TYPE_FOURCC "Lang", saved
    PLAT_CPU = 0x11,             // TYPE_STRING "CPU"
    PLAT_MODEL = 0x12,           // TYPE_UINT "Model"
    PLAT_CPUCAPS = 0x13,         // TYPE_INT "CPUCaps"
    PLAT_TYPENAME = 0x17,        // TYPE_STRING "TypeName"
    PLAT_OEMINFO = 0x18,         // TYPE_STRING "OemInfo", declared only while not empty
    PLAT_VER = 0x19,             // TYPE_UINT "Ver": major * 100 + minor
    PLAT_TYPE = 0x1a,            // TYPE_UINT "Type"
    PLAT_VERNAME = 0x1b,         // TYPE_STRING "VerName", declared only while not empty
    PLAT_CPUMHZ = 0x22,          // TYPE_INT "CPUMhz", measured on every get
    PLAT_WMV = 0x25,             // TYPE_INT "WMV"
    PLAT_MOUSE = 0x27,           // TYPE_BIT "Mouse": PLATFORM_MOUSE
    PLAT_DESKTOP = 0x29,         // TYPE_BIT "Desktop": PLATFORM_DESKTOP
    PLAT_HELP = 0x2a,            // TYPE_EVENT "Help": shows the help file
    PLAT_BUILDTEXT = 0x2b,       // TYPE_STRING "BuildText"
    PLAT_HIDDENMENU = 0x2c,      // TYPE_BIT "HiddenMenu": PLATFORM_HIDDENMENU
    PLAT_SYSTEMMENU = 0x2d,      // TYPE_BIT "SystemMenu": PLATFORM_SYSTEMMENU
    PLAT_DATABASE = 0x2e,        // TYPE_BOOL "Database"
    PLAT_DISABLEDB = 0x2f,       // TYPE_BOOL "DisableDB", saved
    PLAT_DPAD = 0x30,            // TYPE_BIT "DPad": PLATFORM_DPAD
    PLAT_NUMPAD = 0x31,          // TYPE_BIT "NumPad": PLATFORM_NUMPAD
    PLAT_BLANKING = 0x32,        // TYPE_BIT "Blanking": PLATFORM_BLANKING
    PLAT_PROJNAME = 0x100,       // TYPE_STRING "ProjName"
    PLAT_PROJVENDOR = 0x101,     // TYPE_STRING "ProjVendor"
    PLAT_PROJVERSION = 0x102,    // TYPE_STRING "ProjVersion"
    PLAT_PROJFOURCC = 0x103,     // TYPE_FOURCC "ProjFourCC"
    PLAT_HELPFILE = 0x104,       // TYPE_STRING "HelpFile"
    PLAT_BUILDVERSION = 0x105,   // TYPE_INT "BuildVersion"
    PLAT_APPMIME = 0x106,        // TYPE_STRING "AppMime"
    PLAT_IDENTITY = 0x107,       // TYPE_SHORT, no name: the program's identity value
    // Notifications: not declared, or declared without a name.
    PLAT_WINDOW_CHANGED = 0x120, // the main window was set or cleared
    PLAT_CALL_BEGINS = 0x130,    // a phone call began (on the user-interface thread)
    PLAT_CALL_ENDS = 0x131,      // the call ended
};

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
