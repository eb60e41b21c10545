// ADVP: the advanced settings singleton.
#include "platform/advanced.h"

#include <cstring>

#include "framework/context.h"
#include "framework/node_broadcast.h"
#include "framework/node_lifecycle.h"
#include "framework/node_notify.h"
#include "framework/node_params.h"
#include "host/device/shell_folders.h"
#include "platform/cpu_identify.h"
#include "platform/file_stream.h"
#include "platform/folders.h"
#include "platform/menulink_node.h"
#include "platform/platform_init.h"
#include "runtime/context_global.h"
#include "runtime/errors.h"

namespace {

// Text units of the page: 2 percent (the zoom), 4 time (the tick values), 6 check box.
constexpr uint32_t UNIT_PERCENT = ParamUnit(2);
constexpr uint32_t UNIT_TIME = ParamUnit(4);
constexpr uint32_t UNIT_CHECKBOX = ParamUnit(6);
// A flag of the A/V offset's type word; this class does not read it.
constexpr uint32_t PFLAG_AVOFFSET = 0x10000;

// The two flags are also used apart: WidDLL is saved but never shown, and the shell-menu switch is
// shown but not saved, since its value belongs to another node.
constexpr uint32_t SAVED_PAGE = PFLAG_SAVE | PFLAG_SETTINGS;
constexpr uint32_t SWITCH = TYPE_BOOL | SAVED_PAGE | UNIT_CHECKBOX;
// Fits only switches that start at 0. One that AdvancedCreate may start at 1, such as Lookup,
// needs plain SWITCH: if its 0 were left out of the saved settings, the next start would bring
// back the 1.
constexpr uint32_t SWITCH_OMIT = SWITCH | PFLAG_OMITZERO;
constexpr uint32_t TOLERANCE = TYPE_TICK | SAVED_PAGE | UNIT_TIME;

// Shells without the top bar have the old toolbars.
constexpr uint32_t PLATFORM_OLDSHELL = PLATFORM_NOTOPBAR;

// Compared with Platform.OsVersion as a plain number: 420 is below the limit, 421 is not.
constexpr uint32_t OS_VERSION_421 = 421;
// Sets both the WmpUi default and its visibility, so the switch is hidden on exactly the platforms
// where it starts at 0.
constexpr int WMV_LEVEL_PLUGINS = 10;

// Cores on which tables lose to arithmetic: the XScale accumulator and the bits 0x10 and
// 0x20, which identification does not set today.
constexpr uint32_t CAPS_ARITHMETIC_CORES = CPUCAPS_XSCALE | 0x10 | 0x20;

// The cast holds because Base is the first member of AdvancedNode and the class table gives
// sizeof(AdvancedNode) as the node size.
AdvancedNode* AsAdvanced(Node* node) { return reinterpret_cast<AdvancedNode*>(node); }

// The plain int fields served by the class itself; null for other ids.
int* Field(Node* node, int id) {
    AdvancedNode* a = AsAdvanced(node);
    // These ids have no NM_STORE row in the class table, so AdvancedGetParam and AdvancedSetParam
    // move their values. A new switch of this sort needs a member, a case here and an ADVP_FIELD
    // row.
    switch (id) {
    case ADVP_SLOWVID: return &a->SlowVid;
    case ADVP_LOOKUP: return &a->Lookup;
    case ADVP_IDCTSWAP: return &a->IdctSwap;
    case ADVP_SYSVOL: return &a->SysVol;
    case ADVP_AVIFPS: return &a->AviFps;
    case ADVP_PRI: return &a->Pri;
    case ADVP_WIDDLL: return &a->WidDll;
    case ADVP_PLAININT: return &a->Plain3d;
    case ADVP_NODEBLK: return &a->NoDeblk;
    case ADVP_ALLKEYS: return &a->AllKeys;
    default: return nullptr;
    }
}

// Whether the settings page shows the parameter on this platform.
bool ShownOnPage(Node* node, int id) {
    const PlatformBlock& platform = NodeGetContext(node)->Platform;
    switch (id) {
    case ADVP_OLDSHELL:
        // Hidden where the platform already has no top bar, on smartphones, and on a Pocket PC
        // from 421 on. A Pocket PC at 420 with a top bar still shows it.
        return !(platform.Flags & PLATFORM_OLDSHELL) && platform.Type != PLATFORM_TYPE_SMARTPHONE &&
               !(platform.Type == PLATFORM_TYPE_POCKETPC && platform.OsVersion >= OS_VERSION_421);
    case ADVP_HOMESCR:
        return platform.Type == PLATFORM_TYPE_SMARTPHONE;
    case ADVP_WIDAUD:
        return AsAdvanced(node)->WidDll != 0;
    case ADVP_WMPUI:
        return platform.Wmv >= WMV_LEVEL_PLUGINS;
    default:
        return true;
    }
}

// The shell-menu node, looked up at every use: it may be withdrawn before this node.
Node* ShellMenuNode(Node* node) {
    AdvancedNode* a = AsAdvanced(node);
    a->ShellMenu = ContextFindNode(NodeGetContext(node), CLASS_MNLR);
    return a->ShellMenu;
}

}  // namespace

// Any one of the three bits is enough to give 0; a word of 0 gives 1.
int AdvancedLookupDefault(uint32_t cpuCaps) { return (cpuCaps & CAPS_ARITHMETIC_CORES) ? 0 : 1; }

int AdvancedWidcommPresent() {
    // The 16 extra characters leave room for a separator and the 12 characters of the library name
    // after a long Windows folder path.
    WChar path[host::MAX_PATH + 16];
    FolderMakeWindowsPath(path, sizeof(path) / sizeof(path[0]), ADVP_WIDCOMM_LIBRARY);
    return path[0] && FileExists(path) ? 1 : 0;
}

int AdvancedGet(int id) {
    Context* ctx = ContextGetGlobal();
    // Starts at 0 so that a missing node, or a read that writes nothing, gives 0 to the caller.
    int value = 0;
    if (ctx && ctx->Advanced)
        NodeGet(ctx->Advanced, id, &value, sizeof(value));
    return value;
}

// Sets the defaults that depend on the device, so the context's Platform and CPUCaps must be
// filled in before the node is created. Saved settings applied later override them. The node is
// published in ctx->Advanced last, when its defaults are complete, and AdvancedGet finds it there.
int AdvancedCreate(Node* node) {
    AdvancedNode* a = AsAdvanced(node);
    Context* ctx = NodeGetContext(node);
    const PlatformBlock& platform = ctx->Platform;
    a->OldShell = (platform.Flags & PLATFORM_OLDSHELL) ? 1 : 0;
    a->Lookup = AdvancedLookupDefault(ctx->CPUCaps);
    a->DropTol = ADVP_DROPTOL_DEFAULT;
    a->SkipTol = ADVP_SKIPTOL_DEFAULT;
    a->SysVol = platform.OsVersion < OS_VERSION_421 ? 1 : 0;
    a->KeyDir = (platform.Flags & PLATFORM_DPAD) ? 1 : 0;
    a->WidDll = AdvancedWidcommPresent();
    a->WidAud = a->WidDll;
    a->WmpUi = platform.Wmv >= WMV_LEVEL_PLUGINS ? 1 : 0;
    a->CallPause = 1;
    a->CallResume = 1;
    a->SkinZoom = Fraction{1, 1};
    ctx->Advanced = node;
    return 0;
}

void AdvancedDelete(Node* node) {
    Context* ctx = NodeGetContext(node);
    // Clears the pointer only if it still names this node, so deleting one node cannot unpublish
    // another.
    if (ctx->Advanced == node)
        ctx->Advanced = nullptr;
}

uintptr_t AdvancedMeta(Node* node, int id, int kind) {
    uintptr_t answer = NodeGetSuper(node, CLASS_ADVP)->GetMeta(node, id, kind);
    // Only the page flag is removed. A hidden parameter keeps its save flag, so its value still
    // goes through the settings.
    if (kind == META_PARAM && !ShownOnPage(node, id))
        answer &= ~uintptr_t(PFLAG_SETTINGS);
    return answer;
}

int AdvancedGetParam(Node* node, int id, void* out, size_t size) {
    // The base class is asked first and its result stands for parameters with their own row
    // storage. For the ids in Field and for ADVP_ALWAYSZERO that result is dropped and the value
    // is supplied below.
    int result = NodeGetSuper(node, CLASS_ADVP)->Get(node, id, out, size);
    const int* field = Field(node, id);
    if (!field && id != ADVP_ALWAYSZERO)
        return result;
    if (size != sizeof(int))
        return ERR_INVALIDDATA;
    int value = field ? *field : 0;
    memcpy(out, &value, sizeof(value));
    return 0;
}

int AdvancedSetParam(Node* node, int id, const void* value, size_t size) {
    int result = NodeGetSuper(node, CLASS_ADVP)->Set(node, id, value, size);
    int* field = Field(node, id);
    if (!field)
        return result;
    // A null value is accepted with any size and means 0; otherwise exactly one int is required.
    if (value && size != sizeof(int))
        return ERR_INVALIDDATA;
    int v = 0;
    if (value)
        memcpy(&v, value, sizeof(v));
    AdvancedNode* a = AsAdvanced(node);
    // Example: WidAud 0 and WidDLL 0 were saved without the library, which is now installed.
    // AdvancedCreate set WidDll to 1, the saved WidAud 0 is applied, then the saved WidDLL 0 turns
    // WidAud back to 1. If WidDLL was saved as 1, the user's WidAud 0 stays.
    if (id == ADVP_WIDDLL) {
        // The field keeps what this run found. Settings saved while the library was missing
        // turn the support on once it is installed.
        if (a->WidDll && !v)
            a->WidAud = 1;
        return 0;
    }
    // An unchanged value stops here, so setting the same value again does not make the nodes
    // re-read their settings.
    if (v == *field)
        return 0;
    *field = v;
    return AdvancedOnChange(node);
}

// The broadcast goes out before the notification, so nodes have been told to re-read by the time
// subscribers of ADVP_CHANGED hear of it.
int AdvancedOnChange(Node* node) {
    NodeBroadcastSettings();
    NodeNotify(node, ADVP_CHANGED);
    return 0;
}

// Only records that a restart is needed. There is no broadcast, as running nodes are not asked to
// take up the new value.
int AdvancedOnRestartChange(Node* node) {
    NodeGetContext(node)->ChangeFlags |= CHANGE_RESTART;
    return 0;
}

int AdvancedOnAvOffsetChange(Node* node) {
    // Set before the broadcast, so nodes reacting to it already find the timing flag in the
    // context.
    NodeGetContext(node)->ChangeFlags |= CHANGE_TIMING;
    return AdvancedOnChange(node);
}

// Limits the zoom to the range 1/2 to 2 by cross-multiplying, without division. 1/4 gives 2 < 4
// and becomes 1/2; 3/1 gives 2 < 3 and becomes 2/1; the limits themselves pass unchanged. The
// field is corrected before anyone is told of the change.
int AdvancedOnSkinZoomChange(Node* node) {
    Fraction& zoom = AsAdvanced(node)->SkinZoom;
    // In 64 bits: doubling a term must not overflow.
    if (2 * int64_t(zoom.Num) < int64_t(zoom.Den))
        zoom = Fraction{1, 2};
    if (2 * int64_t(zoom.Den) < int64_t(zoom.Num))
        zoom = Fraction{2, 1};
    NodeGetContext(node)->ChangeFlags |= CHANGE_RESTART;
    return AdvancedOnChange(node);
}

// Without a shell-menu node the write is dropped and still reports success.
int AdvancedSetShellMenu(Node* node, int, const void* value, size_t size) {
    Node* shellMenu = ShellMenuNode(node);
    return shellMenu ? NodeSet(shellMenu, MNLR_REGISTERED, value, size) : 0;
}

// Without a shell-menu node this returns 0 and leaves out untouched, so the caller should preset
// its buffer, as AdvancedGet does.
int AdvancedGetShellMenu(Node* node, int, void* out, size_t size) {
    Node* shellMenu = ShellMenuNode(node);
    return shellMenu ? NodeGet(shellMenu, MNLR_REGISTERED, out, size) : 0;
}

// The NM_STORE row ties the id to a member, so the base class reads and writes it and Field must
// not list it.
#define ADVP_STORED(id, name, type, flags, field) \
    NM_PARAM(id, (type) | (flags)), NM_NAME(id, name), NM_STORE(id, type, AdvancedNode, field)
#define ADVP_UNNAMED(id, type, flags, field) \
    NM_PARAM(id, (type) | (flags)), NM_STORE(id, type, AdvancedNode, field)
// No NM_STORE row: the value is reached through Field.
#define ADVP_FIELD(id, name, flags) NM_PARAM(id, flags), NM_NAME(id, name)

// Tick limits follow from the header's defaults, where 901 ticks are about 55 ms, or some 16384 a
// second: DropTol goes up to about 1 s (0x4000), SkipTol to 5 s (0x14000) and AVOfs to 2 s either
// way (0x8000).
const NodeMeta ADVPClassTable[] = {
    NM_CLASS(CLASS_ADVP),
    NM_SIZE(sizeof(AdvancedNode)),
    NM_FLAGS(CFLAG_SINGLETON | CFLAG_SETTINGSPAGE | CFLAG_SAVE),
    NM_PRIORITY(10050),
    NM_CREATE(AdvancedCreate),
    NM_DELETE(AdvancedDelete),
    NM_SLOT(NodeVtable, Get, AdvancedGetParam),
    NM_SLOT(NodeVtable, Set, AdvancedSetParam),
    NM_SLOT(NodeVtable, GetMeta, AdvancedMeta),

    NM_PARAM(ADVP_SEPARATOR, TYPE_NONE | SAVED_PAGE),
    ADVP_STORED(ADVP_OLDSHELL, u"OldShell", TYPE_BOOL, SWITCH, OldShell),
    NM_ONCHANGE(ADVP_OLDSHELL, AdvancedOnRestartChange),
    ADVP_STORED(ADVP_NOLIGHT, u"NoLight", TYPE_BOOL, SWITCH_OMIT, NoLight),
    ADVP_FIELD(ADVP_SLOWVID, u"SlowVid", SWITCH_OMIT),
    ADVP_FIELD(ADVP_LOOKUP, u"Lookup", SWITCH),
    ADVP_FIELD(ADVP_IDCTSWAP, u"IDCTSwap", SWITCH_OMIT),
    NM_PARAM(ADVP_DROPTOL, TOLERANCE),
    NM_NAME(ADVP_DROPTOL, u"DropTol"),
    NM_MIN(ADVP_DROPTOL, 0),
    NM_MAX(ADVP_DROPTOL, 0x4000),
    NM_STORE(ADVP_DROPTOL, TYPE_TICK, AdvancedNode, DropTol),
    NM_ONCHANGE(ADVP_DROPTOL, AdvancedOnChange),
    NM_PARAM(ADVP_SKIPTOL, TOLERANCE),
    NM_NAME(ADVP_SKIPTOL, u"SkipTol"),
    NM_MIN(ADVP_SKIPTOL, 0),
    NM_MAX(ADVP_SKIPTOL, 0x14000),
    NM_STORE(ADVP_SKIPTOL, TYPE_TICK, AdvancedNode, SkipTol),
    NM_ONCHANGE(ADVP_SKIPTOL, AdvancedOnChange),
    NM_PARAM(ADVP_AVOFS, TOLERANCE | PFLAG_OMITZERO | PFLAG_AVOFFSET),
    NM_NAME(ADVP_AVOFS, u"AVOfs"),
    NM_MIN(ADVP_AVOFS, -0x8000),
    NM_MAX(ADVP_AVOFS, 0x8000),
    NM_STORE(ADVP_AVOFS, TYPE_TICK, AdvancedNode, AvOfs),
    NM_ONCHANGE(ADVP_AVOFS, AdvancedOnAvOffsetChange),
    ADVP_STORED(ADVP_HOMESCR, u"HomeScr", TYPE_BOOL, SWITCH_OMIT, HomeScr),
    ADVP_STORED(ADVP_BENCHPOS, u"BenchPos", TYPE_BOOL, SWITCH_OMIT, BenchPos),
    ADVP_FIELD(ADVP_SYSVOL, u"SysVol", SWITCH),
    ADVP_FIELD(ADVP_AVIFPS, u"AviFps", SWITCH_OMIT),
    ADVP_FIELD(ADVP_PRI, u"Pri", SWITCH_OMIT),
    ADVP_STORED(ADVP_KEYDIR, u"KeyDir", TYPE_BOOL, SWITCH, KeyDir),
    // WidAud before WidDLL: reading the settings applies them in this order, and the
    // WidDLL fix-up must see the saved WidAud first.
    ADVP_STORED(ADVP_WIDAUD, u"WidAud", TYPE_BOOL, SWITCH, WidAud),
    NM_ONCHANGE(ADVP_WIDAUD, AdvancedOnRestartChange),
    ADVP_FIELD(ADVP_WIDDLL, u"WidDLL", TYPE_BOOL | PFLAG_SAVE),
    ADVP_FIELD(ADVP_NODEBLK, u"NoDeblk", SWITCH_OMIT),
    ADVP_FIELD(ADVP_ALLKEYS, u"AllKeys", SWITCH),
    ADVP_STORED(ADVP_WMPUI, u"WMPUI", TYPE_BOOL, SWITCH, WmpUi),
    NM_ONCHANGE(ADVP_WMPUI, AdvancedOnChange),
    ADVP_UNNAMED(ADVP_CALLPAUSE, TYPE_BOOL, SWITCH, CallPause),
    ADVP_UNNAMED(ADVP_CALLRESUME, TYPE_BOOL, SWITCH, CallResume),
    NM_PARAM(ADVP_SHELLMENU, TYPE_BOOL | PFLAG_SETTINGS | PFLAG_VOLATILE | UNIT_CHECKBOX),
    NM_GET(ADVP_SHELLMENU, AdvancedGetShellMenu),
    NM_SET(ADVP_SHELLMENU, AdvancedSetShellMenu),
    ADVP_STORED(ADVP_SKINZOOM, u"SkinZoom", TYPE_FRACTION, SAVED_PAGE | UNIT_PERCENT, SkinZoom),
    NM_ONCHANGE(ADVP_SKINZOOM, AdvancedOnSkinZoomChange),
    NM_END(CLASS_NODE),
};
