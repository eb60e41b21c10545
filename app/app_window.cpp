// UIAP, the application window: file-dialog actions, start-up and stop, settings notices,
// keep-awake, phone calls, benchmark start and end; AppSetIdentity.
#include "app/app_window.h"

#include "app/app_viewport.h"
#include "app/command_line.h"
#include "app/context_startup.h"
#include "framework/class_registry.h"
#include "framework/message_show.h"
#include "framework/node_lifecycle.h"
#include "framework/node_notify.h"
#include "host/os/test_fault.h"
#include "host/window/window.h"
#include "library/library_host.h"
#include "nuvoui/file_dialog.h"
#include "nuvoui/skin_desktop.h"
#include "nuvoui/style.h"
#include "nuvoui/timer.h"
#include "platform/display_power.h"
#include "platform/lang_file.h"
#include "platform/stream.h"
#include "player/player.h"
#include "runtime/errors.h"
#include "runtime/lang_text.h"
#include "runtime/tick.h"
#include "sources/playlists/playlist.h"

namespace {

constexpr FourCC kApLang = FCC("LANG");
constexpr FourCC kApSettingsTexts = FCC("SETU");
constexpr FourCC kApMenuTexts = FCC("MENU");
// Texts of those classes: the caption "Preferences" and the two requests of changes that wait.
constexpr int kApTextPreferences = 0x10E;      // MENU
constexpr int kApTextRestartNeeded = 0x101;    // SETU
constexpr int kApTextWarmBootNeeded = 0x102;   // SETU
// 5 s in the timer's 1/16384 s.
constexpr int32_t kApKeepAwakePeriod = 0x14000;

// Set by AppSetEndingHook and called from ApStop; null when nobody needs to know of the end.
AppEndingFn g_apEnding;

const WindowVtable* ApSuper(Node* app) {
    return reinterpret_cast<const WindowVtable*>(NodeGetSuper(app, CLASS_UIAP));
}

Node* ApPlayer(Node* app) { return AsApp(app)->Player; }

void ApUpdateNow(Node* window) {
    if (WindowOpFn update = WindowGetVtable(window)->UpdateNow)
        update(window);
}

// Events carry no value, hence the null pointer and size 0.
void ApSetEvent(Node* node, int id) { NodeSet(node, id, nullptr, 0); }

int ApCreate(Node* node) {
    AppWindowNode* app = AsApp(node);
    app->Player = NodeFind(CLASS_PLAY);
    // Creation fails without a player, so the methods below use ApPlayer without testing it.
    if (!app->Player)
        return ERR_NOTSUPPORTED;
    // This style, a child of the window, is what AppSyncViewport hands to the viewport for
    // painting the colour key.
    app->DefaultStyle = WidgetCreateChild(node, nullptr, CLASS_UISY);
    return 0;
}

// ---- Opening, adding and saving through the file dialog ----

int ApOpenMedia(Node* app) { return FileDialogOpen(app, AppOpenResult, nullptr, 1, 0, CLASS_FMTM); }
int ApAddMedia(Node* app) { return FileDialogOpen(app, AppAddResult, nullptr, 1, 0, CLASS_FMTM); }
// Playlists end in the same AppOpenResult as media, so opening one also replaces the player's
// list; the class passed last differs.
int ApOpenPlaylist(Node* app) {
    return FileDialogOpen(app, AppOpenResult, nullptr, 0, 0, CLASS_FMTL);
}
int ApSavePlaylist(Node* app) {
    return FileDialogOpen(app, AppSaveResult, nullptr, 0, 1, CLASS_FMTL);
}

// ---- Benchmark ----

int ApBenchmarkStart(Node* app) {
    // Subscribers hear of the start before anything changes. PLAY_BENCHMARK is set last, after
    // idle work is paused, full screen is chosen and the window is updated, so that this
    // preparation stays out of the run.
    NodeNotify(app, UIAP_BENCHMARKSTART);
    if (Node* desktop = AsWindow(app)->Desktop)
        NodeSetInt(desktop, DESK_IDLEPAUSED, 1);
    Node* player = ApPlayer(app);
    NodeSetInt(player, PLAY_FULLSCREEN, NodeGetInt(player, PLAY_MOVINGVIDEO, 0));
    ApUpdateNow(app);
    return NodeSetInt(player, PLAY_BENCHMARK, 1);
}

int ApBenchmarkEnded(void* user) {
    Node* app = static_cast<Node*>(user);
    // Undoes what ApBenchmarkStart set: full screen off and idle work resumed. The results window
    // then pops up if the skin named one.
    NodeSetInt(ApPlayer(app), PLAY_FULLSCREEN, 0);
    if (Node* desktop = AsWindow(app)->Desktop)
        NodeSetInt(desktop, DESK_IDLEPAUSED, 0);
    if (Node* results = AsApp(app)->BenchmarkWindow)
        ApSetEvent(results, UIWB_POPUP);
    return 0;
}

// ---- Keeping the device awake, phone calls, full screen ----

void ApKeepAwakeTick(Node*, Node* timer) {
    // Serves as the timer's callback and as a direct call from ApKeepAwake. It arms the timer
    // again itself, so it repeats until TimerStop.
    IdleTimerReset();
    TimerStart(timer, kApKeepAwakePeriod);
}

int ApKeepAwake(void* user) {
    Node* app = static_cast<Node*>(user);
    Node* timer = WidgetGetTimer(app, ApKeepAwakeTick);
    if (!timer)
        return 0;
    Node* player = ApPlayer(app);
    // Both states are read afresh whichever of the two changed: ending fast forward while play is
    // on keeps the timer going, and it stops only when both are 0.
    if (NodeGetInt(player, PLAY_PLAY, 0) || NodeGetInt(player, PLAY_FFWD, 0))
        ApKeepAwakeTick(app, timer);
    else
        TimerStop(timer);
    return 0;
}

int ApCallBegins(void* user) {
    Node* app = static_cast<Node*>(user);
    // Whether the window had the focus is remembered here, so that ApCallEnded activates it only
    // if the call took the focus from it.
    AsApp(app)->WasActive = WidgetHas(app, WFLAG_FOCUS) ? 1 : 0;
    return 0;
}

int ApCallEnded(void* user) {
    Node* app = static_cast<Node*>(user);
    if (AsApp(app)->WasActive)
        WindowActivate(app, 1);
    return 0;
}

int ApFullscreenChanged(void* user) {
    Node* app = static_cast<Node*>(user);
    // The value is read from the player at the time of the call, so the same function serves the
    // first call at the start and each later change.
    WindowSetFullScreen(app, NodeGetInt(ApPlayer(app), PLAY_FULLSCREEN, 0));
    return 0;
}

// The list has played to its end with "ExitAtEnd" on: the program ends as the Exit command
// ends it.
int ApExitAtEnd(void* user) {
    if (Node* desktop = AsWindow(static_cast<Node*>(user))->Desktop)
        NodeSet(desktop, UDSK_EXIT, nullptr, 0);
    return 0;
}

int ApInvalidate(void* user) {
    AppInvalidateViewport(static_cast<Node*>(user));
    return 0;
}

// ---- The media library ----

int ApLibraryScanIdle(Node*, Node*) { return LibraryScanStep(NodeFind(CLASS_DBHS)); }

int ApLibraryChanged(void* user) {
    // The user pointer is the idle node here, not the window as in the other callbacks; ApStart
    // subscribes it that way.
    IdleAdd(static_cast<Node*>(user));
    return 0;
}

// The player's list becomes the library's now-playing list, with its resume values when the
// stored index names one of its items.
void ApResumeNowPlaying(Node* player, Node* host) {
    // With PLAY_KEEPLIST off the player's list is not touched.
    if (!NodeGetInt(player, PLAY_KEEPLIST, 0))
        return;
    Node* view = LibraryGetView(host, LIBRARY_VIEW_PLAYER);
    if (!view)
        return;
    Array items{};
    // A state row that cannot be read leaves the player's list as it is: it is no empty list.
    if (LibraryViewGetStateArray(view, LIBRARY_COL_ITEM, &items) != 0) {
        ArrayFree(&items);
        return;
    }
    // The count bounds the stored index below: with 3 items, 0 to 2 are resumed, while 3 or -1
    // leaves the list in place without a selection or position.
    const int count = int(ArrayCount<int>(&items));
    NodeSet(player, PLAY_LIBRARY_ROWS, &items, sizeof(items));
    int index = 0, audio = 0, video = 0, subtitle = 0;
    Fraction position{};
    if (LibraryViewGetNowPlaying(view, &index, &audio, &video, &subtitle, &position.Num,
                                 &position.Den) == 0 &&
        index >= 0 && index < count) {
        NodeSetInt(player, PLAY_ASTRM, audio);
        NodeSetInt(player, PLAY_VSTRM, video);
        NodeSetInt(player, PLAY_SSTRM, subtitle);
        // The streams are set before the item is selected, and the position comes last, once the
        // item it belongs to is chosen.
        NodeSetInt(player, PLAY_SELECT_SILENT, index);
        NodeSet(player, PLAY_PERCENT, &position, sizeof(position));
    }
    ArrayFree(&items);
}

// ---- Start, stop and events ----

// What the window follows while it runs, subscribed at its start in this order and
// unsubscribed at its stop; CallNow ones are also called once at the start.
struct ApFollowed {
    bool OnPlatform;  // the context's node, else the player
    int Id;
    SubscriptionFn Fn;
    bool CallNow;
};

// ApKeepAwake is listed twice but called at the start only through PLAY_FFWD, which is enough
// since it reads both states. ApBenchmarkEnded must not be called then: it would leave full screen
// and pop up the results.
constexpr ApFollowed kApFollowed[] = {
    {false, PLAY_FULLSCREEN, ApFullscreenChanged, true},
    {false, PLAY_INVALIDATE, ApInvalidate, false},
    {false, PLAY_BENCHMARK, ApBenchmarkEnded, false},
    {false, PLAY_PLAY, ApKeepAwake, false},
    {false, PLAY_FFWD, ApKeepAwake, true},
    {false, PLAY_EXITATEND, ApExitAtEnd, false},
    {true, PLAT_CALL_BEGINS, ApCallBegins, false},
    {true, PLAT_CALL_ENDS, ApCallEnded, false},
};

Node* ApFollowedNode(Node* app, const ApFollowed& f) {
    // ApStart and ApStop both choose the node through here, so each subscription is removed from
    // the node it was made on.
    return f.OnPlatform ? ContextNode(NodeGetContext(app)) : ApPlayer(app);
}

int ApStart(Node* app) {
    // The base starts first, and its failure is returned before this window has registered
    // anything.
    if (int result = ApSuper(app)->Base.Start(app))
        return result;
    Context* ctx = NodeGetContext(app);
    Node* player = ApPlayer(app);
    // After an unclean run, or with a batch on the command line, the player is told to drop its
    // list, and the library's now-playing list is not resumed below either.
    const int dropList = ctx->PreviousRunUnclean || CmdLineHasBatch(app, ctx->CommandLine);
    NodeSetInt(player, PLAY_DROPLIST, dropList);
    ContextSetWindow(ctx, AsWindow(app)->Handle);
    // A signal asked for the end before this window could take it: the run ends as the
    // window's close ends it, the command line left alone.
    if (host::ProgramEndRequested()) {
        // Closing is reported as a successful start: the window then goes through its normal
        // close, not through a start error.
        WindowClose(app);
        return 0;
    }
    int added = 0;
    // A nonzero result asks for the window to close. Otherwise added tells whether the command
    // line brought media, which decides at the end about resuming the old list.
    if (CmdLineExecute(app, ctx->CommandLine, &added)) {
        WindowClose(app);
        return 0;
    }
    // The message appears only when the text is empty both for English and for the current
    // language; either one is enough to go on.
    if (!*LangGetText(kApLang, int(LANG_ENGLISH)) && !*LangGetText(kApLang, int(ctx->Platform.Lang)))
        MessageShow(nullptr, u"Language file missing!");
    // A library file refused while the program started is told now that a window shows it.
    DatabaseTellRefusal(ContextFindNode(ctx, CLASS_QYDB));

    for (const ApFollowed& f : kApFollowed) {
        if (f.CallNow)
            NodeSubscribeAndCall(ApFollowedNode(app, f), f.Id, f.Fn, app);
        else
            NodeSubscribe(ApFollowedNode(app, f), f.Id, f.Fn, app);
    }
    host::TestFaultPoint("ui");

    // Without a database or its host the start still succeeds, just with no scanning and no
    // resumed list.
    Node* host = ctx->Database ? NodeFind(CLASS_DBHS) : nullptr;
    if (!host)
        return 0;
    if (Node* idle = WidgetGetIdle(app, ApLibraryScanIdle)) {
        // Subscribing with a call queues the idle step at once, so library work already waiting is
        // not left until the next change.
        NodeSubscribeAndCall(host, LIBRARY_SCOUT, ApLibraryChanged, idle);
        NodeSubscribeAndCall(host, LIBRARY_SCAN, ApLibraryChanged, idle);
    }
    // Media the command line named are what the user asked for: the library's now-playing
    // list does not replace them.
    if (!dropList && !added)
        ApResumeNowPlaying(player, host);
    return 0;
}

void ApStop(Node* app) {
    Context* ctx = NodeGetContext(app);
    // The base stops before the ending hook runs, and the hook before the subscriptions are
    // removed.
    ApSuper(app)->Base.Stop(app);
    Node* desktop = AsWindow(app)->Desktop;
    // The hook runs only for a final close. A reload brings the window back in the same run, and
    // the hook of app_main.cpp stops network waits for good; a window without a desktop counts as
    // closing for good.
    if (g_apEnding && !(desktop && AsDesktop(desktop)->ReloadRequest))
        g_apEnding();
    ContextSetWindow(ctx, nullptr);
    for (const ApFollowed& f : kApFollowed)
        NodeUnsubscribe(ApFollowedNode(app, f), f.Id, f.Fn, app);
    Node* host = NodeFind(CLASS_DBHS);
    if (!ctx->Database || !host)
        return;
    if (Node* idle = WidgetGetIdle(app, ApLibraryScanIdle)) {
        NodeUnsubscribe(host, LIBRARY_SCOUT, ApLibraryChanged, idle);
        NodeUnsubscribe(host, LIBRARY_SCAN, ApLibraryChanged, idle);
        // The idle node is removed after its subscriptions, since a library change in between
        // would let ApLibraryChanged add it again.
        IdleRemove(idle);
    }
}

// Settings that wait for a restart, a warm boot or a new timing: told once, at the next
// activation.
void ApShowChanges(Node* app) {
    Context* ctx = NodeGetContext(app);
    const uint32_t flags = ctx->ChangeFlags;
    if (!flags)
        return;
    // Cleared before any message is shown, so that a focus change caused by the message finds no
    // flags and does not repeat it.
    ctx->ChangeFlags = 0;
    const WChar* caption = LangGetText(kApMenuTexts, kApTextPreferences);
    // One message at most: a warm boot takes precedence over a restart. The timing change is
    // handled apart from both, so all three flags together give the warm boot text and a resync.
    if (flags & CHANGE_REBOOT)
        MessageShow(caption, u"%s", LangGetText(kApSettingsTexts, kApTextWarmBootNeeded));
    else if (flags & CHANGE_RESTART)
        MessageShow(caption, u"%s", LangGetText(kApSettingsTexts, kApTextRestartNeeded));
    if (flags & CHANGE_TIMING)
        ApSetEvent(ApPlayer(app), PLAY_RESYNC);
}

int ApEvent(Node* app, int event, intptr_t arg, void* extra) {
    switch (event) {
    case WEVENT_SETTINGSRESET:
        ApSetEvent(ApPlayer(app), PLAY_VIDEO_CMD_93);
        break;
    case WEVENT_FOCUS:
        // A nonzero arg means that the focus is gained; on losing it, waiting changes stay for the
        // next activation.
        if (arg)
            ApShowChanges(app);
        break;
    case WEVENT_COMMANDLINE:
        // Unlike at the start, the result is not used, so a command line that arrives later does
        // not close the window from here.
        CmdLineExecute(app, reinterpret_cast<const WChar*>(arg));
        break;
    default:
        break;
    }
    // Each event goes on to the base class, including those handled above.
    return ApSuper(app)->Base.Event(app, event, arg, extra);
}

}  // namespace

void AppOpenResult(Node* app, const WChar*, const Array* list) {
    // An empty result leaves the current list and playback as they are.
    if (!FileDialogResultFirst(list))
        return;
    Node* player = AsApp(app)->Player;
    // Playback stops before the list is emptied. If nothing could be added, the list stays empty
    // and stopped, and the mode does not change.
    NodeSetInt(player, PLAY_PLAY, 0);
    NodeSetInt(player, PLAY_LISTCOUNT, 0);
    if (AppAddFiles(player, list, 0) <= 0)
        return;
    // Play starts only when the first entry could be selected; the open mode is shown in either
    // case.
    if (NodeSetInt(player, PLAY_LISTIDX, 0) == 0)
        NodeSetInt(player, PLAY_PLAY, 1);
    AppShowOpenMode(app, AsApp(app)->OpenMode);
}

void AppShowOpenMode(Node* window, Node* openMode) {
    if (!openMode)
        return;
    Node* current = AsWindow(window)->CurrentMode;
    // A current mode marked NoReplace stays. With no current mode, the open mode is set.
    if (!current || !AsMode(current)->NoReplace)
        NodeSet(window, UIWB_MODE, &openMode, sizeof(openMode));
}

void AppAddResult(Node* app, const WChar*, const Array* list) {
    if (!FileDialogResultFirst(list))
        return;
    Node* player = AsApp(app)->Player;
    // The list's count as index appends: with 4 entries the first new one goes in at 4. Playback
    // is not touched.
    AppAddFiles(player, list, NodeGetInt(player, PLAY_LISTCOUNT, 0));
}

void AppSaveResult(Node* app, const WChar*, const Array* list) {
    const FileDialogResultEntry* first = FileDialogResultFirst(list);
    if (!first || !first->Path[0])
        return;
    Node* player = AsApp(app)->Player;
    // The playlist format is chosen by matching the path against the CLASS_FMTL classes; when none
    // matches, nothing is saved. Only the first result entry is used.
    const FourCC cls =
        ClassFindMatch(player, nullptr, CLASS_FMTL, nullptr, nullptr, first->Path, nullptr, 0);
    if (cls)
        PlayerSavePlaylist(PlayerFromNode(player), first->Path, cls);
}

int AppAddFiles(Node* player, const Array* list, int index) {
    Array extensions{};
    const int listed = ClassJoinExtensions(&extensions, CLASS_FMTM);
    // The text points into the extensions array, which must therefore live until the loop is done;
    // it is null when no extensions were listed.
    const WChar* text = listed ? ArrayBegin<WChar>(&extensions) : nullptr;
    PlayerNode* p = PlayerFromNode(player);
    for (const FileDialogResultEntry* e = FileDialogResultFirst(list); e;
         e = FileDialogResultNext(list, e)) {
        // Each add answers the index for the next one, which keeps the files in the dialog's
        // order. The last index is returned, and AppOpenResult takes 0 or less as nothing added.
        if (e->IsFolder)
            index = PlayerAddFolder(p, index, e->Path, text, listed, 0);
        else
            index = PlayerAddEntry(p, index, e->Path, nullptr, 0);
    }
    ArrayFree(&extensions);
    return index;
}

void AppSetEndingHook(AppEndingFn hook) { g_apEnding = hook; }

// The SetRect, Paint, SetFullScreen and EndUpdate slots lead to app_viewport.cpp, whose functions
// call on to the class above. BenchmarkStart carries PFLAG_NOTIFY because ApBenchmarkStart
// notifies its subscribers.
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

// AppMain calls this between creating the context and ContextInit, so the identity is in place
// when the context starts.
int AppSetIdentity(Context* ctx) {
    Node* node = ContextNode(ctx);
    FourCC project = FCC("Z4Q9");
    NodeSet(node, PLAT_PROJFOURCC, &project, sizeof(project));
    const WChar name[] = u"NuvoPlayer";
    NodeSet(node, PLAT_PROJNAME, name, sizeof(name));
    const WChar vendor[] = u"NuvoWorks";
    NodeSet(node, PLAT_PROJVENDOR, vendor, sizeof(vendor));
    const WChar version[] = u"1.1.3";
    // Sizes are in bytes and include the closing zero: five characters and the zero, 2 bytes each,
    // make 12.
    NodeSet(node, PLAT_PROJVERSION, version, sizeof(version));
    int build = 2976;
    NodeSet(node, PLAT_BUILDVERSION, &build, sizeof(build));
    const WChar mime[] = u"application/vnd.nuvoworks.nuvoplayer";
    NodeSet(node, PLAT_APPMIME, mime, sizeof(mime));
    int16_t identity = 1;
    NodeSet(node, PLAT_IDENTITY, &identity, sizeof(identity));
    return 0;
}
