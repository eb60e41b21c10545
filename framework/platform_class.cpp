// The platform class PLAT (the context's own class) and the command-line base CMDL.
#include <cstring>

#include "framework/context.h"
#include "framework/cpu_clock.h"
#include "framework/node_params.h"

namespace {

constexpr uint32_t RO = PFLAG_READONLY | PFLAG_SAVE;

Context* AsContext(Node* node) { return reinterpret_cast<Context*>(node); }

// A META_QUERY answer of "not declared" for a text field that is still empty.
int HideWhileEmpty(const WChar* field, int kind, uintptr_t* out) {
    if (kind != META_PARAM || field[0])
        return 0;
    *out = 0;
    return 1;
}

}  // namespace

int PlatformIsInitializing(Node* ctx, int) { return AsContext(ctx)->IdentityFixed; }

int PlatformOnLangChange(Node* ctx) {
    AsContext(ctx)->ChangeFlags |= CHANGE_RESTART;
    return 0;
}

int PlatformQueryOemInfo(Node* ctx, int, int kind, uintptr_t* out) {
    return ctx ? HideWhileEmpty(AsContext(ctx)->Platform.OemInfo, kind, out) : 0;
}

int PlatformQueryVerName(Node* ctx, int, int kind, uintptr_t* out) {
    return ctx ? HideWhileEmpty(AsContext(ctx)->Platform.VerName, kind, out) : 0;
}

int PlatformGetCpuMhz(Node*, int, void* out, size_t size) {
    if (size != sizeof(int))
        return -3;
    int mhz = CpuMeasureMhz();
    if (!mhz)
        return -3;
    memcpy(out, &mhz, sizeof(mhz));
    return 0;
}

int PlatformHelp(Node* ctx) {
    ShowHelpFn show = AsContext(ctx)->Platform.ShowHelp;
    return show ? show(ctx) : 0;
}

int PlatformGetBuildText(Node* node, int, void* out, size_t size) {
    if (size <= sizeof(WChar))
        return -4;
    Context* ctx = AsContext(node);
    WChar version[260];
    NodeGet(node, 0x102, version, sizeof(version));
    WChar* text = static_cast<WChar*>(out);
    size_t capacity = size / sizeof(WChar);
    WChar part[300];
    StrPrintfChecked(text, capacity, u"v%s", version);
    if (ctx->BuildVersion) {
        StrPrintfChecked(part, 300, u" build %d", ctx->BuildVersion);
        StrConcat(text, capacity, part);
    }
    StrPrintfChecked(part, 300, u" for %s", ctx->CpuBaseName ? ctx->CpuBaseName : u"");
    StrConcat(text, capacity, part);
    return 0;
}

#define PLAT_IDENTITY_TEXT(id, name)                                             \
    NM_PARAM(id, TYPE_STRING | RO), NM_NAME(id, name), NM_STORE_DATA(id, TYPE_STRING), \
        NM_READONLY_FN(id, PlatformIsInitializing)
#define PLAT_FIELD(id, name, type, flags, field) \
    NM_PARAM(id, (type) | (flags)), NM_NAME(id, name), NM_STORE(id, type, Context, field)
#define PLAT_TEXT_FIELD(id, name, flags, field, bytes)                         \
    NM_PARAM(id, TYPE_STRING | (flags)), NM_NAME(id, name), NM_MAXSIZE(id, bytes), \
        NM_STORE(id, TYPE_STRING, Context, field)
#define PLAT_BIT(id, name, bit)                                                     \
    NM_PARAM(id, TYPE_BIT | RO), NM_NAME(id, name), NM_MASK(id, bit),               \
        NM_STORE(id, TYPE_BIT, Context, Platform.Flags)

const NodeMeta PlatformClassTable[] = {
    NM_CLASS(CLASS_PLAT),
    NM_SIZE(sizeof(Context)),
    NM_FLAGS(CFLAG_SINGLETON | CFLAG_SETTINGSPAGE | CFLAG_CALLERMEMORY),
    NM_PRIORITY(10599),
    NM_STRING(6, u"Platform"),

    PLAT_IDENTITY_TEXT(0x100, u"ProjName"),
    PLAT_IDENTITY_TEXT(0x101, u"ProjVendor"),
    PLAT_IDENTITY_TEXT(0x102, u"ProjVersion"),
    PLAT_IDENTITY_TEXT(0x104, u"HelpFile"),
    PLAT_FIELD(0x103, u"ProjFourCC", TYPE_FOURCC, RO, ProjectId),
    NM_READONLY_FN(0x103, PlatformIsInitializing),
    PLAT_FIELD(0x105, u"BuildVersion", TYPE_INT, RO, BuildVersion),
    NM_READONLY_FN(0x105, PlatformIsInitializing),
    NM_PARAM(0x107, TYPE_SHORT | RO),
    NM_STORE(0x107, TYPE_SHORT, Context, Identity107),
    NM_READONLY_FN(0x107, PlatformIsInitializing),
    PLAT_TEXT_FIELD(0x106, u"AppMime", RO, Platform.AppMime, 128),

    NM_PARAM(0x10, TYPE_FOURCC | PFLAG_SAVE | PFLAG_SETTINGS | ParamUnit(UNIT_CHOICES)),
    NM_NAME(0x10, u"Lang"),
    NM_ENUMCLASS(0x10, FCC("LANG")),
    NM_GET(0x10 | PARAM_CHOICES, NodeChoicesFromLang),
    NM_STORE(0x10, TYPE_FOURCC, Context, Platform.Lang),
    NM_ONCHANGE(0x10, PlatformOnLangChange),
    NM_PARAM(0x0c, TYPE_NONE | PFLAG_SAVE | PFLAG_SETTINGS),

    PLAT_TEXT_FIELD(0x17, u"TypeName", RO | PFLAG_SETTINGS, Platform.TypeName, 40),
    PLAT_FIELD(0x19, u"Ver", TYPE_UINT, RO, Platform.OsVersion),
    NM_QUERY(0x1b, PlatformQueryVerName),
    PLAT_TEXT_FIELD(0x1b, u"VerName", RO | PFLAG_SETTINGS, Platform.VerName, 32),
    NM_QUERY(0x18, PlatformQueryOemInfo),
    PLAT_TEXT_FIELD(0x18, u"OemInfo", RO | PFLAG_SETTINGS, Platform.OemInfo, 128),
    PLAT_FIELD(0x1a, u"Type", TYPE_UINT, RO, Platform.Type),
    PLAT_FIELD(0x12, u"Model", TYPE_UINT, RO, Platform.Model),
    PLAT_FIELD(0x13, u"CPUCaps", TYPE_INT, RO | ParamUnit(UNIT_HEX), CPUCaps),
    PLAT_TEXT_FIELD(0x11, u"CPU", RO | PFLAG_SETTINGS, CpuText, 64),
    NM_PARAM(0x22, TYPE_INT | RO | PFLAG_SETTINGS | ParamUnit(5)),
    NM_NAME(0x22, u"CPUMhz"),
    NM_GET(0x22, PlatformGetCpuMhz),
    PLAT_FIELD(0x25, u"WMV", TYPE_INT, RO, Platform.Wmv),
    NM_PARAM(0x2b, TYPE_STRING | RO),
    NM_NAME(0x2b, u"BuildText"),
    NM_GET(0x2b, PlatformGetBuildText),
    NM_PARAM(0x2a, TYPE_EVENT | PFLAG_COMMAND),
    NM_NAME(0x2a, u"Help"),
    NM_ACTION(0x2a, PlatformHelp),

    PLAT_BIT(0x27, u"Mouse", PLATFORM_MOUSE),
    PLAT_BIT(0x29, u"Desktop", PLATFORM_DESKTOP),
    PLAT_BIT(0x2c, u"HiddenMenu", PLATFORM_HIDDENMENU),
    PLAT_BIT(0x2d, u"SystemMenu", PLATFORM_SYSTEMMENU),
    PLAT_BIT(0x30, u"DPad", PLATFORM_DPAD),
    PLAT_BIT(0x31, u"NumPad", PLATFORM_NUMPAD),
    PLAT_BIT(0x32, u"Blanking", PLATFORM_BLANKING),

    PLAT_FIELD(0x2e, u"Database", TYPE_BOOL, RO, Database),
    PLAT_FIELD(0x2f, u"DisableDB", TYPE_BOOL, PFLAG_SAVE | PFLAG_OMITZERO, DisableDB),
    NM_PARAM(0x130, TYPE_EVENT | PFLAG_NOTIFY),
    NM_PARAM(0x131, TYPE_EVENT | PFLAG_NOTIFY),
    NM_END_NEXT(CLASS_NMOD),

    NM_CLASS(CLASS_CMDL),
    NM_FLAGS(CFLAG_ABSTRACT),
    NM_END(CLASS_NODE),
};
