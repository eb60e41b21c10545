// The platform class PLAT (the context's own class) and the command-line base CMDL.
#include <cstring>

#include "framework/class_registry.h"
#include "framework/context.h"
#include "framework/cpu_clock.h"
#include "framework/node_params.h"
#include "runtime/errors.h"

namespace {

// Exposes the fields of the Context as named parameters of the class PLAT through one metadata
// table, with small callbacks where a plain stored field is not enough. The framework calls back
// with a Node pointer, which AsContext turns back into the Context that all callbacks share. Most
// parameters map straight to a Context field; the CPU clock and the build text are computed when
// they are read. The identity parameters share one read-only test, and two text fields can report
// themselves as not declared.
constexpr uint32_t RO = PFLAG_READONLY | PFLAG_SAVE;

// Valid only for a PLAT node: the table gives that class the size of Context, so the node pointer
// is the context itself.
Context* AsContext(Node* node) { return reinterpret_cast<Context*>(node); }

// A META_QUERY answer of "not declared" for a text field that is still empty.
int HideWhileEmpty(const WChar* field, int kind, uintptr_t* out) {
    // Returning 0 leaves out untouched and the query unanswered; 1 means the answer is in out.
    if (kind != META_PARAM || field[0])
        return 0;
    *out = 0;
    return 1;
}

}  // namespace

// Returns IdentityFixed as it stands. The table installs this as the read-only test of the
// identity parameters, so the flag decides whether they can still be set.
int PlatformIsInitializing(Node* ctx, int) { return AsContext(ctx)->IdentityFixed; }

// Runs after Lang has changed. The flag is OR-ed in so that changes already recorded in
// ChangeFlags stay.
int PlatformOnLangChange(Node* ctx) {
    AsContext(ctx)->ChangeFlags |= CHANGE_RESTART;
    return 0;
}

// A null context gives 0, the same result as a query left unanswered.
int PlatformQueryOemInfo(Node* ctx, int, int kind, uintptr_t* out) {
    return ctx ? HideWhileEmpty(AsContext(ctx)->Platform.OemInfo, kind, out) : 0;
}

int PlatformQueryVerName(Node* ctx, int, int kind, uintptr_t* out) {
    return ctx ? HideWhileEmpty(AsContext(ctx)->Platform.VerName, kind, out) : 0;
}

// The clock is measured on each read and not kept in the context, so two reads may differ.
int PlatformGetCpuMhz(Node*, int, void* out, size_t size) {
    if (size != sizeof(int))
        return ERR_INVALIDDATA;
    int mhz = CpuMeasureMhz();
    // Zero means the clock could not be measured; the read then fails and out keeps its old
    // content.
    if (!mhz)
        return ERR_INVALIDDATA;
    memcpy(out, &mhz, sizeof(mhz));
    return 0;
}

// Goes through the context's ShowHelp pointer; with none set the command does nothing and returns
// 0.
int PlatformHelp(Node* ctx) {
    ShowHelpFn show = AsContext(ctx)->Platform.ShowHelp;
    return show ? show(ctx) : 0;
}

// Joins up to three parts: version 1.2, build 45 and CPU name ARM give "v1.2 build 45 for ARM". A
// build version of 0 drops the middle part.
int PlatformGetBuildText(Node* node, int, void* out, size_t size) {
    // Room for the terminator alone is refused; size counts bytes, while the text calls below take
    // a capacity in characters.
    if (size <= sizeof(WChar))
        return ERR_INVALIDPARAM;
    Context* ctx = AsContext(node);
    WChar version[260];
    // Read through the node because ProjVersion is stored with NM_STORE_DATA and has no Context
    // field to read directly.
    NodeGet(node, PLAT_PROJVERSION, version, sizeof(version));
    WChar* text = static_cast<WChar*>(out);
    size_t capacity = size / sizeof(WChar);
    WChar part[300];
    StrPrintfChecked(text, capacity, u"v%s", version);
    if (ctx->BuildVersion) {
        StrPrintfChecked(part, 300, u" build %d", ctx->BuildVersion);
        StrConcat(text, capacity, part);
    }
    // A null name becomes empty text, since %s needs a valid pointer.
    StrPrintfChecked(part, 300, u" for %s", ctx->CpuBaseName ? ctx->CpuBaseName : u"");
    StrConcat(text, capacity, part);
    return 0;
}

#define PLAT_IDENTITY_TEXT(id, name)                                             \
    NM_PARAM(id, TYPE_STRING | RO), NM_NAME(id, name), NM_STORE_DATA(id, TYPE_STRING), \
        NM_READONLY_FN(id, PlatformIsInitializing)
// The type is given twice, to the declaration and to the store, so that both agree on how the
// field is read.
#define PLAT_FIELD(id, name, type, flags, field) \
    NM_PARAM(id, (type) | (flags)), NM_NAME(id, name), NM_STORE(id, type, Context, field)
#define PLAT_TEXT_FIELD(id, name, flags, field, bytes)                         \
    NM_PARAM(id, TYPE_STRING | (flags)), NM_NAME(id, name), NM_MAXSIZE(id, bytes), \
        NM_STORE(id, TYPE_STRING, Context, field)
// These parameters share the single word Platform.Flags; the mask picks out the bit that belongs
// to each.
#define PLAT_BIT(id, name, bit)                                                     \
    NM_PARAM(id, TYPE_BIT | RO), NM_NAME(id, name), NM_MASK(id, bit),               \
        NM_STORE(id, TYPE_BIT, Context, Platform.Flags)

// Holds two classes in a row: PLAT closes with NM_END_NEXT because CMDL follows, and CMDL closes
// the table with NM_END.
const NodeMeta PlatformClassTable[] = {
    NM_CLASS(CLASS_PLAT),
    NM_SIZE(sizeof(Context)),
    NM_FLAGS(CFLAG_SINGLETON | CFLAG_SETTINGSPAGE | CFLAG_CALLERMEMORY),
    NM_PRIORITY(10599),
    NM_STRING(CLASS_STRING_SECTION, u"Platform"),

    PLAT_IDENTITY_TEXT(PLAT_PROJNAME, u"ProjName"),
    PLAT_IDENTITY_TEXT(PLAT_PROJVENDOR, u"ProjVendor"),
    PLAT_IDENTITY_TEXT(PLAT_PROJVERSION, u"ProjVersion"),
    PLAT_IDENTITY_TEXT(PLAT_HELPFILE, u"HelpFile"),
    PLAT_FIELD(PLAT_PROJFOURCC, u"ProjFourCC", TYPE_FOURCC, RO, ProjectId),
    NM_READONLY_FN(PLAT_PROJFOURCC, PlatformIsInitializing),
    PLAT_FIELD(PLAT_BUILDVERSION, u"BuildVersion", TYPE_INT, RO, BuildVersion),
    NM_READONLY_FN(PLAT_BUILDVERSION, PlatformIsInitializing),
    NM_PARAM(PLAT_IDENTITY, TYPE_SHORT | RO),
    NM_STORE(PLAT_IDENTITY, TYPE_SHORT, Context, Identity107),
    NM_READONLY_FN(PLAT_IDENTITY, PlatformIsInitializing),
    PLAT_TEXT_FIELD(PLAT_APPMIME, u"AppMime", RO, Platform.AppMime, 128),

    NM_PARAM(PLAT_LANG, TYPE_FOURCC | PFLAG_SAVE | PFLAG_SETTINGS | ParamUnit(UNIT_CHOICES)),
    NM_NAME(PLAT_LANG, u"Lang"),
    NM_ENUMCLASS(PLAT_LANG, FCC("LANG")),
    NM_GET(PLAT_LANG | PARAM_CHOICES, NodeChoicesFromLang),
    NM_STORE(PLAT_LANG, TYPE_FOURCC, Context, Platform.Lang),
    NM_ONCHANGE(PLAT_LANG, PlatformOnLangChange),
    NM_PARAM(PLAT_SEPARATOR, TYPE_NONE | PFLAG_SAVE | PFLAG_SETTINGS),

    PLAT_TEXT_FIELD(PLAT_TYPENAME, u"TypeName", RO | PFLAG_SETTINGS, Platform.TypeName, 40),
    PLAT_FIELD(PLAT_VER, u"Ver", TYPE_UINT, RO, Platform.OsVersion),
    NM_QUERY(PLAT_VERNAME, PlatformQueryVerName),
    PLAT_TEXT_FIELD(PLAT_VERNAME, u"VerName", RO | PFLAG_SETTINGS, Platform.VerName, 32),
    NM_QUERY(PLAT_OEMINFO, PlatformQueryOemInfo),
    PLAT_TEXT_FIELD(PLAT_OEMINFO, u"OemInfo", RO | PFLAG_SETTINGS, Platform.OemInfo, 128),
    PLAT_FIELD(PLAT_TYPE, u"Type", TYPE_UINT, RO, Platform.Type),
    PLAT_FIELD(PLAT_MODEL, u"Model", TYPE_UINT, RO, Platform.Model),
    PLAT_FIELD(PLAT_CPUCAPS, u"CPUCaps", TYPE_INT, RO | ParamUnit(UNIT_HEX), CPUCaps),
    PLAT_TEXT_FIELD(PLAT_CPU, u"CPU", RO | PFLAG_SETTINGS, CpuText, 64),
    NM_PARAM(PLAT_CPUMHZ, TYPE_INT | RO | PFLAG_SETTINGS | ParamUnit(5)),
    NM_NAME(PLAT_CPUMHZ, u"CPUMhz"),
    NM_GET(PLAT_CPUMHZ, PlatformGetCpuMhz),
    PLAT_FIELD(PLAT_WMV, u"WMV", TYPE_INT, RO, Platform.Wmv),
    NM_PARAM(PLAT_BUILDTEXT, TYPE_STRING | RO),
    NM_NAME(PLAT_BUILDTEXT, u"BuildText"),
    NM_GET(PLAT_BUILDTEXT, PlatformGetBuildText),
    NM_PARAM(PLAT_HELP, TYPE_EVENT | PFLAG_COMMAND),
    NM_NAME(PLAT_HELP, u"Help"),
    NM_ACTION(PLAT_HELP, PlatformHelp),

    PLAT_BIT(PLAT_MOUSE, u"Mouse", PLATFORM_MOUSE),
    PLAT_BIT(PLAT_DESKTOP, u"Desktop", PLATFORM_DESKTOP),
    PLAT_BIT(PLAT_HIDDENMENU, u"HiddenMenu", PLATFORM_HIDDENMENU),
    PLAT_BIT(PLAT_SYSTEMMENU, u"SystemMenu", PLATFORM_SYSTEMMENU),
    PLAT_BIT(PLAT_DPAD, u"DPad", PLATFORM_DPAD),
    PLAT_BIT(PLAT_NUMPAD, u"NumPad", PLATFORM_NUMPAD),
    PLAT_BIT(PLAT_BLANKING, u"Blanking", PLATFORM_BLANKING),

    PLAT_FIELD(PLAT_DATABASE, u"Database", TYPE_BOOL, RO, Database),
    PLAT_FIELD(PLAT_DISABLEDB, u"DisableDB", TYPE_BOOL, PFLAG_SAVE | PFLAG_OMITZERO, DisableDB),
    NM_PARAM(PLAT_CALL_BEGINS, TYPE_EVENT | PFLAG_NOTIFY),
    NM_PARAM(PLAT_CALL_ENDS, TYPE_EVENT | PFLAG_NOTIFY),
    NM_END_NEXT(CLASS_NMOD),

    NM_CLASS(CLASS_CMDL),
    NM_FLAGS(CFLAG_ABSTRACT),
    NM_END(CLASS_NODE),
};
