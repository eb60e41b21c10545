#include "app/app_window.h"

#include "app/app_viewport.h"
#include "framework/context.h"
#include "framework/node_lifecycle.h"
#include "nuvoui/style.h"
#include "player/player.h"
#include "runtime/errors.h"

namespace {

const WindowVtable* ApSuper(Node* app) {
    return reinterpret_cast<const WindowVtable*>(NodeGetSuper(app, CLASS_UIAP));
}

int ApCreate(Node* node) {
    AppWindowNode* app = AsApp(node);
    app->Player = NodeFind(CLASS_PLAY);
    if (!app->Player)
        return ERR_NOTSUPPORTED;
    app->DefaultStyle = WidgetCreateChild(node, nullptr, CLASS_UISY);
    return 0;
}

int ApEvent(Node* app, int event, intptr_t arg, void* extra) {
    return ApSuper(app)->Base.Event(app, event, arg, extra);
}

int ApStart(Node* app) { return ApSuper(app)->Base.Start(app); }

void ApStop(Node* app) { ApSuper(app)->Base.Stop(app); }

int ApOpenMedia(Node*) { return ERR_NOTSUPPORTED; }
int ApAddMedia(Node*) { return ERR_NOTSUPPORTED; }
int ApOpenPlaylist(Node*) { return ERR_NOTSUPPORTED; }
int ApSavePlaylist(Node*) { return ERR_NOTSUPPORTED; }
int ApBenchmarkStart(Node*) { return 0; }

}  // namespace

const NodeMeta AppWindowClassTable[] = {
    NM_CLASS(CLASS_UIAP),
    NM_SIZE(sizeof(AppWindowNode)),
    NM_FLAGS(CFLAG_NODUMP),
    NM_STRING(CLASS_STRING_NAME, u"app"),
    NM_CREATE(ApCreate),
    NM_PARAM(UIAP_OPENMODE, TYPE_NODE),
    NM_NAME(UIAP_OPENMODE, u"OpenMode"),
    NM_CLASSFILTER(UIAP_OPENMODE, CLASS_UIMD),
    NM_STORE(UIAP_OPENMODE, TYPE_NODE, AppWindowNode, OpenMode),
    NM_PARAM(UIAP_OPENMEDIA, TYPE_EVENT | PFLAG_COMMAND),
    NM_NAME(UIAP_OPENMEDIA, u"OpenMedia"),
    NM_ACTION(UIAP_OPENMEDIA, ApOpenMedia),
    NM_PARAM(UIAP_ADDMEDIA, TYPE_EVENT),
    NM_NAME(UIAP_ADDMEDIA, u"AddMedia"),
    NM_ACTION(UIAP_ADDMEDIA, ApAddMedia),
    NM_PARAM(UIAP_OPENPLAYLIST, TYPE_EVENT),
    NM_NAME(UIAP_OPENPLAYLIST, u"OpenPlaylist"),
    NM_ACTION(UIAP_OPENPLAYLIST, ApOpenPlaylist),
    NM_PARAM(UIAP_SAVEPLAYLIST, TYPE_EVENT),
    NM_NAME(UIAP_SAVEPLAYLIST, u"SavePlaylist"),
    NM_ACTION(UIAP_SAVEPLAYLIST, ApSavePlaylist),
    NM_PARAM(UIAP_BENCHMARK, TYPE_NODE),
    NM_NAME(UIAP_BENCHMARK, u"benchmark"),
    NM_CLASSFILTER(UIAP_BENCHMARK, CLASS_UIW_),
    NM_STORE(UIAP_BENCHMARK, TYPE_NODE, AppWindowNode, BenchmarkWindow),
    NM_PARAM(UIAP_BENCHMARKSTART, TYPE_EVENT | PFLAG_NOTIFY),
    NM_NAME(UIAP_BENCHMARKSTART, u"benchmarkstart"),
    NM_ACTION(UIAP_BENCHMARKSTART, ApBenchmarkStart),
    NM_SLOT(WidgetVtable, Event, ApEvent),
    NM_SLOT(WidgetVtable, Start, ApStart),
    NM_SLOT(WidgetVtable, Stop, ApStop),
    NM_SLOT(WidgetVtable, SetRect, AppSetRect),
    NM_SLOT(WidgetVtable, Paint, AppPaint),
    NM_SLOT(WindowVtable, SetFullScreen, AppSetFullScreen),
    NM_SLOT(WindowVtable, EndUpdate, AppEndUpdate),
    NM_END_NEXT(CLASS_UIW_),

    VIEWPORT_CLASS_ENTRIES,
};

int AppSetIdentity(Context* ctx) {
    Node* node = ContextNode(ctx);
    FourCC project = FCC("Z4Q9");
    NodeSet(node, PLAT_PROJFOURCC, &project, sizeof(project));
    const WChar name[] = u"NuvoPlayer";
    NodeSet(node, PLAT_PROJNAME, name, sizeof(name));
    const WChar vendor[] = u"NuvoWorks";
    NodeSet(node, PLAT_PROJVENDOR, vendor, sizeof(vendor));
    const WChar version[] = u"1.1.3";
    NodeSet(node, PLAT_PROJVERSION, version, sizeof(version));
    int build = 2976;
    NodeSet(node, PLAT_BUILDVERSION, &build, sizeof(build));
    const WChar mime[] = u"application/vnd.nuvoworks.nuvoplayer";
    NodeSet(node, PLAT_APPMIME, mime, sizeof(mime));
    int16_t identity = 1;
    NodeSet(node, PLAT_IDENTITY, &identity, sizeof(identity));
    return 0;
}
