// The player node: its classes and meta tables, creation and deletion, enumeration and
// metadata, the settings pages that forward to it, and its notifications.
#include "player/player.h"

#include <cstring>

#include "engine/wave_output.h"
#include "engine/audio_output.h"
#include "engine/format_reader.h"
#include "engine/video_output.h"
#include "framework/class_registry.h"
#include "framework/context.h"
#include "framework/node_lifecycle.h"
#include "framework/node_notify.h"
#include "framework/node_params.h"
#include "host/os/time.h"
#include "library/library_view.h"
#include "platform/advanced.h"
#include "platform/display_power.h"
#include "platform/folders.h"
#include "platform/platform_init.h"
#include "platform/stream.h"
#include "runtime/errors.h"

namespace {

// Text units of the settings dialog.
constexpr uint32_t UNIT_PERCENT = ParamUnit(2);
constexpr uint32_t UNIT_KILOBYTES = ParamUnit(3);
constexpr uint32_t UNIT_TIME = ParamUnit(4);
// Two-state parameters carry this unit, while those picked from a list of texts or classes carry
// UNIT_CHOICE.
constexpr uint32_t UNIT_CHECKBOX = ParamUnit(6);
constexpr uint32_t UNIT_CHOICE = ParamUnit(UNIT_CHOICES);

// Saving and showing are separate flags. A parameter with PFLAG_SAVE alone is kept without a place
// in the settings dialog, as SecondRun and BEST_OUTPUT_CLASS are.
constexpr uint32_t SAVED_PAGE = PFLAG_SAVE | PFLAG_SETTINGS;
constexpr uint32_t SWITCH = TYPE_BOOL | SAVED_PAGE | UNIT_CHECKBOX;
constexpr uint32_t NOTIFIED_TEXT = TYPE_STRING | PFLAG_NOTIFY;
constexpr uint32_t COMMAND = TYPE_EVENT | PFLAG_COMMAND;
// Has no PFLAG_SAVE: Play, FFwd and Fullscreen use it, and their state is not carried over to the
// next run.
constexpr uint32_t TOGGLE = TYPE_BOOL | PFLAG_COMMAND | PFLAG_NOTIFY;
// The settings dialog works in kilobytes, while the buffer sizes are held in 32 KB blocks. A
// BufSize of 512, the low end of its range, is 16 blocks. AUnderrunKb is the exception, held in
// kilobytes and stored directly.
constexpr uint32_t KILOBYTES = TYPE_INT | SAVED_PAGE | UNIT_KILOBYTES;
constexpr uint32_t CHOICE_COMMAND = TYPE_INT | PFLAG_SAVE | PFLAG_COMMAND | UNIT_CHOICE;
constexpr uint32_t OUTPUT_CLASS = TYPE_FOURCC | SAVED_PAGE | UNIT_CHOICE;
constexpr uint32_t BEST_OUTPUT_CLASS = TYPE_FOURCC | PFLAG_SAVE;

// What config.xml stores of a playlist entry.
constexpr uint32_t ENTRY_TEXT_TYPE = TYPE_STRING | PFLAG_SAVE;
// The type of an entry whose duration is known. EntryDurationType takes PFLAG_SAVE out of it for
// the others.
constexpr uint32_t ENTRY_DURATION_TYPE = TYPE_TICK | PFLAG_SAVE;

// Buffer defaults in 32 KB blocks.
constexpr int BUF_BLOCKS = 75;
// 37 blocks are 1184 KB, against 2400 KB for the 75 of BUF_BLOCKS.
constexpr int BUF_BLOCKS_OLD_OS = 37;
// 18 blocks are 576 KB, still above the 512 KB minimum that the buffer page accepts.
constexpr int BUF_BLOCKS_SMARTPHONE = 18;
constexpr int MIN_BLOCKS = 16;
constexpr int MIN_BLOCKS_SMARTPHONE = 8;
// 500 blocks are 16000 KB. This takes the place of BufBlocks as the block target while MdMode is
// on.
constexpr int MD_BLOCKS = 500;
constexpr int MD_START_BLOCKS = 46;
// Lies in the page's range of 0 to 1024, at about 70 % of it.
constexpr int VUNDERRUN_DEFAULT = 717;
// In kilobytes, unlike the block counts above, and within the page's range that begins at 32.
constexpr int AUNDERRUN_DEFAULT = 64;
constexpr uint32_t OS_VERSION_421 = 421;

constexpr int VOLUME_DEFAULT = 90;
constexpr int QUALITY_HIGH = 2;
constexpr int SMOOTH_HALF_ONLY = 1;
constexpr Tick STEP_DEFAULT = 10 * TICKS_PER_SECOND;
// Ten minutes, the upper bound for both the forward and the backward step.
constexpr Tick STEP_MAX = 600 * TICKS_PER_SECOND;
// Screens with fewer pixels than 480 x 320 are dithered by default.
constexpr int DITHER_PIXELS = 153600;
// The device whose full-screen orientation is left to the output.
constexpr uint32_t MODEL_NO_FULLDIR = 0x2d;
// Not among DIRECTION_VALUES, so a direction holding it matches none of the listed choices.
constexpr int DIRECTION_NONE = -1;
constexpr uint32_t DIRECTION_PORTRAIT = DIR_SWAPXY | DIR_MIRRORY;
constexpr size_t TAG_INDEX_BYTES = 1024;

// Display chips whose outputs handle the aspect themselves.
constexpr FourCC ASPECT_AUTO_CLASSES[] = {FCC("ATI4"), FCC("GE2D"), FCC("AHI_"), FCC("270G")};

// The value tables behind the choice texts.
constexpr Fraction ZOOM_VALUES[] = {{0, 1},     {-4, 65536},  {-3, 65536},  {-110, 100},
                                    {-120, 100}, {-130, 100}, {-140, 100}};
constexpr Fraction ASPECT_VALUES[] = {{0, 1},   {1, 1},   {-4, 3}, {10, 11},
                                      {12, 11}, {-16, 9}, {40, 33}, {16, 11}};
// The order has to follow the texts of CLASS_PLAD, since a text and its value are paired through
// their place in the list. FullDir and SkinDir share this table.
constexpr int DIRECTION_VALUES[] = {0, 3, 6, 5};

// Valid just for nodes of the page classes, which PAGE_CLASS creates with the size of
// PlayerPageNode.
PlayerPageNode* AsPage(Node* node) { return reinterpret_cast<PlayerPageNode*>(node); }

// One test spans two id ranges, from the first path to the last title. It holds as long as the
// title ids come after the path ids and no other parameter has an id in between.
bool IsEntryTextId(int id) {
    return id >= PLAY_ENTRY_PATH && id < PLAY_ENTRY_TITLE + PLAY_ENTRY_SPAN;
}
// Durations need a test of their own because their type differs from the texts' and can change
// from entry to entry.
bool IsEntryDurationId(int id) {
    return id >= PLAY_ENTRY_DURATION && id < PLAY_ENTRY_DURATION + PLAY_ENTRY_SPAN;
}

bool HasStylus(Context* ctx) { return (ctx->Platform.Flags & PLATFORM_MOUSE) != 0; }

// Looks at the output classes registered, not at the one chosen, and ends at the first that has
// the hardware support. The answer is 1 or 0, and 0 too when no output class exists.
int AnyOutputHasIdct(Context* ctx) {
    Array outputs{};
    ClassListDerived(ContextNode(ctx), &outputs, CLASS_VOUT);
    int found = 0;
    for (size_t i = 0; i < ArrayCount<FourCC>(&outputs) && !found; ++i)
        found = PlayerHardwareIdct(ctx, ArrayBegin<FourCC>(&outputs)[i]) != 0;
    ArrayFree(&outputs);
    return found;
}

// The presence of one of the listed classes in the registry is enough. The question is asked once,
// at the player's creation, so a class registered later does not alter the default.
int AspectDefaultIsAuto(Context* ctx) {
    for (FourCC id : ASPECT_AUTO_CLASSES)
        if (ClassFind(ctx, id))
            return 1;
    return 0;
}

// Starts from the rotation the display has now. On a screen taller than wide, such as 240 x 320,
// the portrait turn is combined with it; at 320 x 240, or on a square screen, the rotation is
// taken as it is. The one excepted model gets DIRECTION_NONE before the display is asked.
int FullDirDefault(Context* ctx, const VideoFormat& screen) {
    if (ctx->Platform.Model == MODEL_NO_FULLDIR)
        return DIRECTION_NONE;
    uint32_t direction = uint32_t(DisplayGetRotation());
    if (screen.Height > screen.Width)
        direction = DirectionCombine(0, DIRECTION_PORTRAIT, direction);
    return int(direction);
}

// Fills in block counts only. BlockTarget and ReadTarget are derived from them by
// PlayerUpdateBlockTarget, which therefore has to run after this.
void SetBufferDefaults(PlayerNode* p, const PlatformBlock& platform) {
    if (platform.Type == PLATFORM_TYPE_SMARTPHONE) {
        p->BufBlocks = BUF_BLOCKS_SMARTPHONE;
        p->MinBlocks = MIN_BLOCKS_SMARTPHONE;
    } else {
        p->MinBlocks = MIN_BLOCKS;
        // The bound itself counts as new: version 420 gets 37 blocks, version 421 gets 75.
        // Smartphones never reach this test, whatever their version.
        p->BufBlocks = platform.OsVersion < OS_VERSION_421 ? BUF_BLOCKS_OLD_OS : BUF_BLOCKS;
    }
    // These four do not depend on the kind of device.
    p->MdBlocks = MD_BLOCKS;
    p->MdStartBlocks = MD_START_BLOCKS;
    p->VUnderrun = VUNDERRUN_DEFAULT;
    p->AUnderrunKb = AUNDERRUN_DEFAULT;
}

// Needs p->Screen filled in, since the pre-rotation, the full-screen direction and the dithering
// are derived from it. It also needs the output classes registered, as the default outputs come
// from the registry.
void SetSettingDefaults(PlayerNode* p, Context* ctx) {
    const VideoFormat& screen = p->Screen;
    // On for 320 x 240, off for a square 240 x 240 screen, where a quarter turn gains no room.
    p->AutoPreRot = screen.Width != screen.Height;
    p->KeepPlyAud = 1;
    p->OneClickFull = 1;
    p->KeepList = 1;
    // Fractions of normal speed: 1/1 shows as 100 % and the 2/1 of fast forward as 200 %.
    p->Speed = Fraction{1, 1};
    p->FFSpeed = Fraction{2, 1};
    p->FwdStep = STEP_DEFAULT;
    p->BwdStep = STEP_DEFAULT;
    p->Foreground = 1;
    p->Repeat = PLAY_REPEAT_ALL;
    p->FullZoom = Fraction{0, 1};
    p->SkinZoom = Fraction{0, 1};
    // Both results are entries of ASPECT_VALUES, so the default always matches a choice in the
    // list.
    p->Aspect = AspectDefaultIsAuto(ctx) ? Fraction{0, 1} : Fraction{1, 1};
    p->FullDir = FullDirDefault(ctx, screen);
    p->SkinDir = DIRECTION_NONE;
    p->Volume = VOLUME_DEFAULT;
    p->AQual = QUALITY_HIGH;
    p->VQual = QUALITY_HIGH;
    p->Smooth = SMOOTH_HALF_ONLY;
    // 320 x 240 has 76800 pixels and is dithered. 480 x 320 has exactly 153600, which is not
    // fewer, and is not.
    p->Dither = screen.Width * screen.Height < DITHER_PIXELS;
    p->VOutAccel = 1;
    // With no array to fill, the call serves for its return value alone, one class id. The chosen
    // output and the AOutMax kept beside it start out equal; the video pair below works the same
    // way.
    p->AOut = p->AOutMax = ClassListDerived(ContextNode(ctx), nullptr, CLASS_AOUT);
    p->VOut = p->VOutMax = ClassListDerived(ContextNode(ctx), nullptr, CLASS_VOUT);
    // Found once and kept, because VideoPageGetMeta needs the answer whenever the type of the
    // acceleration switch is asked for.
    p->HasHardwareIdct = AnyOutputHasIdct(ctx);
}

// Gives the playback state its "nothing yet" values, mostly -1 because 0 is a real stream number,
// time or position. Runs after SetSettingDefaults, whose Speed it copies.
void SetIdleState(PlayerNode* p) {
    // The reference matters: a plain int would change a copy and leave the array as it was.
    for (int& choice : p->StreamChoice)
        choice = -1;
    // A numerator of -1 marks that no seek is waiting. Zero could not serve, as a seek to the very
    // start is a real request.
    p->PendingSeek = Fraction{-1, 0};
    p->DragTarget = Fraction{-1, 0};
    p->PendingStart = -1;
    p->ReopenNeeded = 1;
    p->MediaTime = -1;
    p->NextTimerNotify = -1;
    p->Timed = 1;
    p->Primary = 1;
    p->VideoCaps = -1;
    // No video shown yet: no turn in effect (the window reads this to turn the arrow keys).
    p->DirectionInEffect = 0;
    // Reads the speed set by SetSettingDefaults; run before it, this would copy a value not yet
    // set.
    p->EffectiveSpeed = p->Speed;
}

// Goes to the Set of the class above, past PlayerSet, so none of the player's own handling runs on
// a node that is still being built and has no locks yet. The folder has no field in PlayerNode:
// the parameter is declared with NM_STORE_DATA and its text is kept by the node framework.
void SetCurrentDir(PlayerNode* p) {
    WChar folder[PLAY_PATH_CHARS];
    FolderGetDocuments(folder, PLAY_PATH_CHARS);
    NodeGetSuper(&p->Base, CLASS_PLAY)->Set(&p->Base, PLAY_CURRENTDIR, folder, StrByteSize(folder));
}

// Tries to create every object even after one has failed, and reports success only if all exist.
// After a failure the set can be partly filled, and the caller passes it to DestroySync as it is.
int CreateSync(PlayerNode* p) {
    p->MainLock = LockCreate();
    p->ReadLock = LockCreate();
    p->ProcessLock = LockCreate();
    p->WakeLock = LockCreate();
    p->WakeCondition = ConditionCreate();
    p->ReaderGate.Wake = SemaphoreCreate(0);
    p->ProcessGate.Wake = SemaphoreCreate(0);
    return p->MainLock && p->ReadLock && p->ProcessLock && p->WakeLock && p->WakeCondition.Sem &&
           p->ReaderGate.Wake && p->ProcessGate.Wake;
}

// Serves both a failed creation and the normal deletion, so some handles may be null on entry. No
// thread may still be using the locks or the gates: PlayerDelete stops the threads first.
void DestroySync(PlayerNode* p) {
    SemaphoreDestroy(p->ReaderGate.Wake);
    SemaphoreDestroy(p->ProcessGate.Wake);
    ConditionDestroy(&p->WakeCondition);
    LockDestroy(p->WakeLock);
    LockDestroy(p->ProcessLock);
    LockDestroy(p->ReadLock);
    LockDestroy(p->MainLock);
    // Cleared so that no destroyed handle stays behind in the node.
    p->ReaderGate.Wake = p->ProcessGate.Wake = nullptr;
    p->WakeLock = p->ProcessLock = p->ReadLock = p->MainLock = nullptr;
}

// The library's player view, when the database is on and a library host exists.
void AttachLibrary(PlayerNode* p, Context* ctx) {
    if (!ctx->Database)
        return;
    // Without a host the view becomes null, and that is the sign for "no library" elsewhere:
    // PlayerStoreResume and PlayerHandOver test LibraryView and return early.
    p->LibraryHost = ContextFindNode(ctx, CLASS_DBHS);
    p->LibraryView = p->LibraryHost ? LibraryGetView(p->LibraryHost, LIBRARY_VIEW_PLAYER) : nullptr;
    if (p->LibraryView)
        LibraryViewAddListener(p->LibraryView, p, nullptr, &p->LibraryListener);
}

// The capacity counts characters, while NodeGet takes bytes, hence the multiplication. A failed
// get leaves an empty text, not an undefined one.
void ProgramName(Context* ctx, WChar* out, size_t capacity) {
    if (NodeGet(ContextNode(ctx), PLAT_PROJNAME, out, capacity * sizeof(WChar)) != 0)
        out[0] = 0;
}

// The order carries the dependencies: screen and buffer defaults first, then the settings derived
// from them, then the idle state that copies the speed. What reaches outside the node (the
// context's player pointer, the library listener, the phone call watch) comes after CreateSync, so
// a failure there leaves only the sync objects and the tag table to undo.
int PlayerCreate(Node* node) {
    PlayerNode* p = PlayerFromNode(node);
    Context* ctx = NodeGetContext(node);
    // Has to come before SetSettingDefaults, which reads the width and height.
    DisplayGetFormat(&p->Screen);
    SetBufferDefaults(p, ctx->Platform);
    TextTableInit(&p->Tags, TAG_INDEX_BYTES, 1);
    SetCurrentDir(p);
    // Date and tick count together make the shuffle differ from run to run. The sum is unsigned
    // and may wrap without harm.
    p->ShuffleSeed = host::GetTickCount() + uint32_t(DateNow());
    p->Equa = ContextFindNode(ctx, CLASS_EQUA);
    p->Colo = ContextFindNode(ctx, CLASS_COLO);
    SetSettingDefaults(p, ctx);
    SetIdleState(p);
    if (!CreateSync(p)) {
        DestroySync(p);
        TextTableDone(&p->Tags);
        return ERR_OUTOFMEMORY;
    }
    // The settings pages find the player through this pointer: a page created before it is set
    // fails with ERR_NOTSUPPORTED.
    ctx->Player = node;
    AttachLibrary(p, ctx);
    // The targets and gates are worked out from the defaults here, before any media is open, and
    // again whenever the buffer mode changes.
    PlayerUpdateBlockTarget(p);
    PlayerUpdateReaderGate(p);
    PlayerUpdateProcessGate(p);
    // The program's name stands in as the automatic title until there is another; it is empty when
    // the name cannot be had.
    ProgramName(ctx, p->AutoTitleText, PLAY_TITLE_CHARS);
    PlayerNotify(p, PLAY_CANRESUME, 0);
    PlayerWatchPhoneCalls(p, 1);
    return 0;
}

// Takes down users before what they use: the phone call watch, the threads, the open media, then
// the lists, and last the locks and the tag table. Destroying the locks earlier would pull them
// from under a running thread.
void PlayerDelete(Node* node) {
    PlayerNode* p = PlayerFromNode(node);
    Context* ctx = NodeGetContext(node);
    PlayerWatchPhoneCalls(p, 0);
    // A null window stands for "no main window" and stops the threads, just as when
    // PlayerSettingsChanged finds none.
    PlayerRunThreads(p, nullptr);
    // Media can be open without the threads (opened while no main window existed).
    if (p->Reader || p->Input)
        PlayerClose(p, 1, 0, 0);
    ArrayFree(&p->LibraryRows);
    ArrayFree(&p->Entries);
    ArrayFree(&p->PlayOrder);
    ArrayFree(&p->GraphNodes);
    DestroySync(p);
    TextTableDone(&p->Tags);
    // Cleared only if it still names this node, so that another player registered meanwhile keeps
    // its place.
    if (ctx->Player == node)
        ctx->Player = nullptr;
}

// An unknown duration (-1) is not saved: its time text would read back as 0, a known length
// that the player then never replaces. An entry read back without one is unknown again.
uint32_t EntryDurationType(PlayerNode* p, int index) {
    // Held over both the count test and the read, so the list cannot be changed between them by
    // another holder of the lock. An index past the end gets the normal, saved type, and its entry
    // is not touched.
    PlayerMainLockHolder hold(p);
    const bool unknown = index < p->EntryCount && PlayerEntry(p, index)->Duration < 0;
    return unknown ? ENTRY_DURATION_TYPE & ~PFLAG_SAVE : ENTRY_DURATION_TYPE;
}

// Adds the parameters of the tables first, then three ids for each playlist entry. With two
// entries these are path, title and duration of entry 0, followed by the same three of entry 1.
// The tables cannot list them because their number follows the playlist.
void PlayerEnum(Node* node, Array* ids) {
    PlayerNode* p = PlayerFromNode(node);
    NodeEnumParams(node, ids);
    // Taken only for the walk over the entries, so that EntryCount stays the same throughout; the
    // parameters from the tables are added without it.
    PlayerMainLockHolder hold(p);
    for (int i = 0; i < p->EntryCount; ++i) {
        const int entryIds[] = {PLAY_ENTRY_PATH + i, PLAY_ENTRY_TITLE + i, PLAY_ENTRY_DURATION + i};
        ArrayAppend(ids, entryIds, sizeof(entryIds), 0);
    }
}

// Answers for the ids that have no table rows, those of the playlist entries, and for one switch
// that depends on the device. The rest goes on to the class above.
uintptr_t PlayerGetMeta(Node* node, int id, int kind) {
    if (kind == META_PARAM) {
        if (IsEntryTextId(id))
            return ENTRY_TEXT_TYPE;
        if (IsEntryDurationId(id))
            return EntryDurationType(PlayerFromNode(node), id - PLAY_ENTRY_DURATION);
        // Without a stylus the switch loses both its save and its settings flag: it keeps its
        // value in the node, but is neither stored nor shown.
        if (id == PLAY_ONECLICKFULL && !HasStylus(NodeGetContext(node)))
            return TYPE_BOOL;
    }
    // Sizes are in bytes, so the character limits are multiplied by the width of a character.
    // Paths and titles have different limits, which is why the joint test of IsEntryTextId does
    // not do here.
    if (kind == META_MAXSIZE && id >= PLAY_ENTRY_PATH && id < PLAY_ENTRY_PATH + PLAY_ENTRY_SPAN)
        return PLAY_PATH_CHARS * sizeof(WChar);
    if (kind == META_MAXSIZE && id >= PLAY_ENTRY_TITLE && id < PLAY_ENTRY_TITLE + PLAY_ENTRY_SPAN)
        return PLAY_TITLE_CHARS * sizeof(WChar);
    return NodeGetSuper(node, CLASS_PLAY)->GetMeta(node, id, kind);
}

// A negative index means "the first there is". If a tag is held only under index 3, the
// enumeration answers 3 and the copy reads that one; an index of 0 or more is used directly.
int PlayerGetTag(Node* node, FourCC tag, int index, WChar* text, size_t capacity) {
    PlayerNode* p = PlayerFromNode(node);
    // The media's facts (its duration, its streams) are kept under -1, which is also what the
    // enumeration answers when the tag is not there: the copy tells whether an entry exists.
    if (index < 0)
        index = TextTableEnumId(&p->Tags, tag, 0);
    return TextTableCopy(&p->Tags, tag, index, text, capacity);
}

// The notifications that the host callback hears too, with their values.
bool ToldToHost(int id) {
    // A parameter missing from this list still notifies through the node, but the host callback
    // hears nothing of it.
    switch (id) {
    case PLAY_PERCENT:
    case PLAY_DURATIONSET:
    case PLAY_AUTOTITLE:
    case PLAY_PLAY:
    case PLAY_FULLSCREEN:
    case PLAY_BENCHMARK:
    case PLAY_LOADMODE:
    case PLAY_EXITATEND:
    case PLAY_ISVIEWPORT:
        return true;
    default:
        return false;
    }
}

// Settings hooks: the value is already stored.
int OnRepeatChange(Node* node) {
    // The 0 passed as value goes unused, since PLAY_REPEAT is not among the ids told to the host.
    PlayerNotify(PlayerFromNode(node), PLAY_REPEAT, 0);
    return 0;
}

// The play order is rebuilt before anyone is told, so that whoever reads the list position on the
// notification finds the new order.
int OnShuffleChange(Node* node) {
    PlayerNode* p = PlayerFromNode(node);
    PlayerReshuffle(p, 1);
    PlayerNotify(p, PLAY_SHUFFLE, 0);
    PlayerNotify(p, PLAY_LISTPOS, 0);
    return 0;
}

// Serves Speed and FFSpeed alike. Which of the two changed does not matter, as the update starts
// from the stored values.
int OnSpeedChange(Node* node) { return PlayerUpdateSpeed(PlayerFromNode(node)); }

// The switch changes how the time is written, so both texts that contain it are announced.
int OnTimerLeftChange(Node* node) {
    PlayerNode* p = PlayerFromNode(node);
    PlayerNotify(p, PLAY_TIMER, 0);
    PlayerNotify(p, PLAY_TIMERANDTOTAL, 0);
    return 0;
}

// An audio setting changed: all of them go to the output again, and the page tells.
int AudioSettingChanged(Node* node, int id) {
    // With no output open, the new value simply stays in the node. The page is told in either
    // case, because these parameters are declared on the audio page and its controls listen there,
    // not on the player.
    PlayerNode* p = PlayerFromNode(node);
    if (p->AudioOutput)
        PlayerPushAudio(p, p->AudioOutput);
    PlayerNotifyPage(p, CLASS_AUDI, id);
    return 0;
}

// A change hook receives only the node, so each of these adds the id that the page is to announce.
int OnMuteChange(Node* node) { return AudioSettingChanged(node, PLAY_MUTE); }
int OnPreAmpChange(Node* node) { return AudioSettingChanged(node, PLAY_PREAMP); }
int OnAudioQualityChange(Node* node) { return AudioSettingChanged(node, PLAY_AQUAL); }
int OnStereoChange(Node* node) { return AudioSettingChanged(node, PLAY_STEREO); }
int OnPanningChange(Node* node) { return AudioSettingChanged(node, PLAY_PANNING); }

// The volume alone changes nothing else on the output.
int OnVolumeChange(Node* node) {
    PlayerNode* p = PlayerFromNode(node);
    if (p->AudioOutput)
        NodeSet(p->AudioOutput, AOUT_VOL, &p->Volume, sizeof(p->Volume));
    PlayerNotifyPage(p, CLASS_AUDI, PLAY_VOLUME);
    return 0;
}

// The block target is set before the reader gate is looked at, the same order as in PlayerCreate.
// The other way round, the gate would be judged by the old mode.
int OnBufferModeChange(Node* node) {
    PlayerNode* p = PlayerFromNode(node);
    PlayerUpdateBlockTarget(p);
    PlayerUpdateReaderGate(p);
    return 0;
}

// The settings pages: a pointer to the player, every get and set forwarded.
int PageCreate(Node* node) {
    // The pointer is taken once and then used without a test by every get and set, which is why a
    // page without a player must fail at creation.
    AsPage(node)->Player = PlayerFromContext(NodeGetContext(node));
    return AsPage(node)->Player ? 0 : ERR_NOTSUPPORTED;
}

// The page holds no values itself. The id means the same on both nodes, so it passes through
// unchanged.
int PageGet(Node* node, int id, void* out, size_t size) {
    return PlayerGet(&AsPage(node)->Player->Base, id, out, size);
}

// The value lands in the player's fields, and the change hooks that apply are those listed for
// CLASS_PLAY in PlayerTables.
int PageSet(Node* node, int id, const void* value, size_t size) {
    return PlayerSet(&AsPage(node)->Player->Base, id, value, size);
}

// Only the strings of single parameters come from the player. Types, ranges and the page's own
// strings under id 0 are looked up in the page's table, so a page decides for itself how a
// parameter is shown.
uintptr_t PageGetMeta(Node* node, int id, int kind) {
    if (kind == META_STRING && id != 0)
        return NodeGetMeta(&AsPage(node)->Player->Base, id, kind);
    return NodeMetaLookup(node, id, kind);
}

// Hides the acceleration switch when no output class has hardware support for it. Only the
// settings flag goes: the parameter is still saved, so a stored choice is not lost.
uintptr_t VideoPageGetMeta(Node* node, int id, int kind) {
    uintptr_t answer = PageGetMeta(node, id, kind);
    // The flag is widened before it is inverted. Inverted as a 32-bit value, it would clear the
    // upper half of the answer wherever uintptr_t is wider.
    if (kind == META_PARAM && id == PLAY_VOUTACCEL && !AsPage(node)->Player->HasHardwareIdct)
        answer &= ~uintptr_t(PFLAG_SETTINGS);
    return answer;
}

// Three rows for one parameter: its type, its name and the field that holds it. The two type
// arguments differ: typeWord carries flags and unit, type is the bare storage type.
#define PLAY_STORED(id, name, typeWord, type, field) \
    NM_PARAM(id, typeWord), NM_NAME(id, name), NM_STORE(id, type, PlayerNode, field)
#define PLAY_READONLY(id, name, typeWord, type, field) \
    PLAY_STORED(id, name, typeWord, type, field), NM_READONLY(id)
// Declares without a field. The value then comes from PlayerGet and PlayerSet, or from a storage
// row given elsewhere, as for the parameters of the pages.
#define PLAY_CUSTOM(id, name, typeWord) NM_PARAM(id, typeWord), NM_NAME(id, name)
// The list of choices is itself a parameter, under the id joined with PARAM_CHOICES, so the plain
// id goes on returning the current value.
#define PLAY_CHOICES_FROM_TEXTS(id, textClass) \
    NM_ENUMCLASS(id, textClass), NM_GET((id) | PARAM_CHOICES, NodeChoicesFromLang)
// The size is given in bytes, and the table has to be a real array: for a pointer, sizeof would
// measure the pointer.
#define PLAY_CHOICE_VALUES(id, table) NM_ENUMVALUES(id, table), NM_ENUMSIZE(id, sizeof(table))
// Offers the registered classes derived from the base as choices, so a newly registered output
// appears without a change here.
#define PLAY_CHOICES_FROM_CLASSES(id, base) \
    NM_CLASSFILTER(id, base), NM_GET((id) | PARAM_CHOICES, NodeChoicesFromClasses)
#define PLAY_RANGE(id, low, high) NM_MIN(id, low), NM_MAX(id, high)

// Only the opening rows of a page: its parameters follow, and an NM_END_NEXT or NM_END row must
// close it. metaFn is a parameter because the video page filters its answers.
#define PAGE_CLASS(fourcc, priority, metaFn)                                                      \
    NM_CLASS(fourcc), NM_SIZE(sizeof(PlayerPageNode)),                                           \
        NM_FLAGS(CFLAG_SINGLETON | CFLAG_SETTINGSPAGE | CFLAG_SAVE), NM_PRIORITY(priority),      \
        NM_CREATE(PageCreate), NM_SLOT(NodeVtable, Get, PageGet), NM_SLOT(NodeVtable, Set, PageSet), \
        NM_SLOT(NodeVtable, GetMeta, metaFn)

}  // namespace

// Reaches two audiences. The node's listeners are notified on the UI thread, while the host
// callback runs at once on the calling thread, and possibly under the player's main lock, as when
// PlayerSwapEntries announces PLAY_DURATIONSET. The value is for the host alone.
void PlayerNotify(PlayerNode* p, int id, int value) {
    NodeNotifyOnUiThread(&p->Base, id);
    if (p->Host.Fn && ToldToHost(id))
        p->Host.Fn(p->Host.User, id, value);
}

// For parameters declared on a settings page, whose listeners are attached to that page's node. If
// the page does not exist, nothing happens.
void PlayerNotifyPage(PlayerNode* p, FourCC page, int id) {
    if (Node* node = ContextFindNode(NodeGetContext(&p->Base), page))
        NodeNotifyOnUiThread(node, id);
}

// The callback runs on the caller's thread right away, and PlayerSwapEntries calls this with the
// main lock held.
void PlayerListChanged(PlayerNode* p) {
    NodeNotifyOnUiThread(&p->Base, PLAY_LISTCHANGED);
    if (p->ListChanged.Fn)
        p->ListChanged.Fn(p->ListChanged.User, 0, 0);
}

// With the defaults the target is 500 blocks in MdMode and, on a current non-smartphone device, 75
// otherwise. An open reader is given the new limit immediately.
void PlayerUpdateBlockTarget(PlayerNode* p) {
    p->BlockTarget = p->MdMode ? p->MdBlocks : p->BufBlocks;
    p->ReadTarget = p->BlockTarget;
    if (p->Reader)
        NodeSet(p->Reader, READER_BLOCKLIMIT, &p->BlockTarget, sizeof(p->BlockTarget));
}

// A null pointer stays null through the cast, and PageCreate relies on that to notice a missing
// player.
PlayerNode* PlayerFromContext(Context* ctx) { return reinterpret_cast<PlayerNode*>(ctx->Player); }

// Brings the threads in line with the main window, then applies the settings that live outside the
// player's own parameters: thread priorities, the equalizer's place and the system volume option.
int PlayerSettingsChanged(PlayerNode* p) {
    void* window = ContextGetMainWindow(NodeGetContext(&p->Base));
    PlayerRunThreads(p, window);
    // Without threads and media nothing is guarded yet: the player's locks are left alone,
    // as at its creation, when this arrives with the class registry's lock held.
    if (!window && !p->Reader) {
        // Only remembered here. With no media open there is no output to send it to, and a later
        // call compares against this value.
        p->SysVol = AdvancedGet(ADVP_SYSVOL);
        return 0;
    }
    // All locks are held from here on, because the steps below touch the threads' priorities and
    // the nodes that the threads work with. The release has to pass the same argument.
    PlayerLockAll(p, 0);
    PlayerUpdatePriorities(p);
    PlayerPlaceEqualizer(p);
    // Compared first because PlayerPushAudio sends all audio settings again, which an unrelated
    // change in the settings does not call for.
    const int sysVol = AdvancedGet(ADVP_SYSVOL);
    if (sysVol != p->SysVol) {
        p->SysVol = sysVol;
        if (p->AudioOutput)
            PlayerPushAudio(p, p->AudioOutput);
        PlayerNotifyPage(p, CLASS_AUDI, PLAY_VOLUME);
    }
    PlayerUnlockAll(p, 0);
    return 0;
}

// Closes the gates and forgets the sync objects without unlocking or destroying them: after a
// crash, a lock may still belong to a thread that will never release it. Waiting on such a lock
// would hang whatever cleanup follows.
int PlayerCrashed(PlayerNode* p) {
    p->ReaderGate.Open = 0;
    p->ProcessGate.Open = 0;
    p->MainLock = p->ProcessLock = p->ReadLock = p->WakeLock = nullptr;
    p->WakeCondition = Condition{};
    p->ReaderGate.Wake = p->ProcessGate.Wake = nullptr;
    return 0;
}

// Holds five classes in a row, each opened by its class row and closed by one that names its base;
// only the last uses NM_END. A setting on a page is split in two: the page's section gives type,
// name and range, while the CLASS_PLAY section gives the field, the change hook and the choices.
// Parameters such as BufSize have no storage row, so their values pass through PlayerGet and
// PlayerSet. A new page setting needs both halves, under the same id.
const NodeMeta PlayerTables[] = {
    NM_CLASS(CLASS_PLAY),
    NM_SIZE(sizeof(PlayerNode)),
    NM_FLAGS(CFLAG_SINGLETON | CFLAG_SETTINGSPAGE | CFLAG_SAVE),
    NM_PRIORITY(10600),
    NM_STRING(CLASS_STRING_SECTION, u"Player"),
    NM_CREATE(PlayerCreate),
    NM_DELETE(PlayerDelete),
    NM_SLOT(NodeVtable, Enum, PlayerEnum),
    NM_SLOT(NodeVtable, Get, PlayerGet),
    NM_SLOT(NodeVtable, Set, PlayerSet),
    NM_SLOT(NodeVtable, GetMeta, PlayerGetMeta),
    NM_SLOT(FormatManagerVtable, Process, PlayerProcess),
    NM_SLOT(FormatManagerVtable, GetTag, PlayerGetTag),
    NM_DEFAULT_FN(PlayerNode, ViewportInfo, PlayerViewportInfo),
    NM_DEFAULT_FN(PlayerNode, SwapEntries, PlayerSwapEntries),

    // Settings.
    PLAY_STORED(PLAY_AUTOPREROT, u"AutoPreRot", SWITCH, TYPE_BOOL, AutoPreRot),
    NM_ONCHANGE(PLAY_AUTOPREROT, PlayerOnVideoSetting),
    PLAY_STORED(PLAY_KEEPPLYAUD, u"KeepPlyAud", SWITCH, TYPE_BOOL, KeepPlyAud),
    PLAY_STORED(PLAY_KEEPPLYVID, u"KeepPlyVid", SWITCH, TYPE_BOOL, KeepPlyVid),
    PLAY_STORED(PLAY_SHOWINBACK, u"ShowInBack", SWITCH, TYPE_BOOL, ShowInBack),
    NM_ONCHANGE(PLAY_SHOWINBACK, PlayerOnShowInBack),
    PLAY_STORED(PLAY_ONECLICKFULL, u"OneClickFull", SWITCH, TYPE_BOOL, OneClickFull),
    PLAY_STORED(PLAY_KEEPLIST, u"KeepList", SWITCH, TYPE_BOOL, KeepList),
    PLAY_STORED(PLAY_PLAYATOPEN, u"PlayAtOpen", TYPE_BOOL | PFLAG_SAVE | UNIT_CHECKBOX, TYPE_BOOL,
                PlayAtOpen),
    PLAY_STORED(PLAY_PLAYATOPENFULL, u"PlayAtOpenFull", SWITCH, TYPE_BOOL, PlayAtOpenFull),
    PLAY_STORED(PLAY_EXITATEND, u"ExitAtEnd", SWITCH, TYPE_BOOL, ExitAtEnd),
    PLAY_STORED(PLAY_SECONDRUN, u"SecondRun", TYPE_BOOL | PFLAG_SAVE, TYPE_BOOL, SecondRun),
    NM_PARAM(PLAY_SPACER, TYPE_NONE | SAVED_PAGE),
    PLAY_STORED(PLAY_BENCHMARK, u"Benchmark", TYPE_BOOL, TYPE_BOOL, Benchmark),
    PLAY_STORED(PLAY_BENCHTIME, u"BenchTime", TYPE_TICK | PFLAG_READONLY, TYPE_TICK, BenchTime),
    PLAY_STORED(PLAY_SPEED, u"Speed", TYPE_FRACTION | SAVED_PAGE | PFLAG_NOTIFY | UNIT_PERCENT,
                TYPE_FRACTION, Speed),
    NM_ONCHANGE(PLAY_SPEED, OnSpeedChange),
    PLAY_STORED(PLAY_FFSPEED, u"FFSpeed", TYPE_FRACTION | PFLAG_SAVE | UNIT_PERCENT, TYPE_FRACTION,
                FFSpeed),
    NM_ONCHANGE(PLAY_FFSPEED, OnSpeedChange),
    PLAY_STORED(PLAY_FWDSTEP, u"FwdStep", TYPE_TICK | SAVED_PAGE | UNIT_TIME, TYPE_TICK, FwdStep),
    PLAY_RANGE(PLAY_FWDSTEP, 0, STEP_MAX),
    PLAY_STORED(PLAY_BWDSTEP, u"BwdStep", TYPE_TICK | SAVED_PAGE | UNIT_TIME, TYPE_TICK, BwdStep),
    PLAY_RANGE(PLAY_BWDSTEP, 0, STEP_MAX),
    PLAY_STORED(PLAY_LISTCOUNT, u"ListCount", TYPE_INT | PFLAG_SAVE, TYPE_INT, EntryCount),
    PLAY_STORED(PLAY_LISTCURR, u"ListCurr", TYPE_INT | PFLAG_SAVE, TYPE_INT, Current),
    PLAY_CUSTOM(PLAY_LISTIDX, u"ListIdx", TYPE_INT),
    PLAY_CUSTOM(PLAY_CHAPTER, u"Chapter", TYPE_INT | UNIT_CHOICE),
    PLAY_CUSTOM(PLAY_PERCENT, u"Percent", TYPE_FRACTION | PFLAG_SAVE | PFLAG_NOTIFY | PFLAG_REPEAT),
    PLAY_STORED(PLAY_TIMERLEFT, u"TimerLeft", TYPE_BOOL | PFLAG_SAVE | PFLAG_OMITZERO, TYPE_BOOL,
                TimerLeft),
    NM_ONCHANGE(PLAY_TIMERLEFT, OnTimerLeftChange),
    PLAY_CUSTOM(PLAY_FINDFILES, u"FindFiles", TYPE_EVENT),
    PLAY_CUSTOM(PLAY_DUMP, u"Dump", TYPE_EVENT),
    PLAY_STORED(PLAY_BACKGROUND, u"Background", TYPE_BOOL, TYPE_BOOL, Background),
    NM_ONCHANGE(PLAY_BACKGROUND, PlayerOnBackground),
    PLAY_STORED(PLAY_FOREGROUND, u"Foreground", TYPE_BOOL, TYPE_BOOL, Foreground),
    NM_ONCHANGE(PLAY_FOREGROUND, PlayerOnForeground),
    PLAY_STORED(PLAY_PLAY, u"Play", TOGGLE, TYPE_BOOL, Playing),
    PLAY_CUSTOM(PLAY_FULLSCREEN_PLAY, u"Fullscreen_Play", TYPE_BOOL | PFLAG_COMMAND),
    PLAY_CUSTOM(PLAY_STOP, u"Stop", COMMAND),
    PLAY_CUSTOM(PLAY_CLOSEMEDIA, u"CloseMedia", COMMAND),
    PLAY_STORED(PLAY_FFWD, u"FFwd", TOGGLE, TYPE_BOOL, FastForward),
    PLAY_CUSTOM(PLAY_POSITION, u"Position", TYPE_TICK),
    NM_PARAM(PLAY_POSITION_FAST, TYPE_TICK),
    PLAY_CUSTOM(PLAY_DURATION, u"Duration", TYPE_TICK),
    PLAY_CUSTOM(PLAY_TIMER, u"Timer", NOTIFIED_TEXT),
    PLAY_CUSTOM(PLAY_TIMERANDTOTAL, u"TimerAndTotal", NOTIFIED_TEXT),
    PLAY_CUSTOM(PLAY_TIMERTOTAL, u"TimerTotal", NOTIFIED_TEXT),
    PLAY_CUSTOM(PLAY_LISTPOS, u"ListPos", NOTIFIED_TEXT),
    PLAY_READONLY(PLAY_AUTOTITLE, u"AutoTitle", NOTIFIED_TEXT, TYPE_STRING, AutoTitleText),
    NM_MAXSIZE(PLAY_AUTOTITLE, sizeof(PlayerNode::AutoTitleText)),
    PLAY_CUSTOM(PLAY_DURATIONSET, u"DurationSet", TYPE_EVENT | PFLAG_NOTIFY),
    PLAY_CUSTOM(PLAY_TITLE, u"Title", NOTIFIED_TEXT),
    PLAY_CUSTOM(PLAY_ARTIST, u"Artist", NOTIFIED_TEXT),
    PLAY_CUSTOM(PLAY_ALBUM, u"Album", NOTIFIED_TEXT),
    PLAY_CUSTOM(PLAY_GENRE, u"Genre", NOTIFIED_TEXT),
    PLAY_CUSTOM(PLAY_YEAR, u"Year", NOTIFIED_TEXT),
    PLAY_CUSTOM(PLAY_AUTHOR, u"Author", NOTIFIED_TEXT),
    PLAY_CUSTOM(PLAY_COMMENT, u"Comment", NOTIFIED_TEXT),
    PLAY_READONLY(PLAY_INPUT, u"Input", TYPE_NODE, TYPE_NODE, Input),
    NM_CLASSFILTER(PLAY_INPUT, CLASS_STRM),
    PLAY_READONLY(PLAY_FORMAT, u"Format", TYPE_NODE, TYPE_NODE, Reader),
    NM_CLASSFILTER(PLAY_FORMAT, CLASS_FMTB),
    PLAY_READONLY(PLAY_AOUTPUT, u"AOutput", TYPE_NODE, TYPE_NODE, AudioOutput),
    NM_CLASSFILTER(PLAY_AOUTPUT, CLASS_AOUT),
    PLAY_READONLY(PLAY_VOUTPUT, u"VOutput", TYPE_NODE, TYPE_NODE, VideoOutput),
    NM_CLASSFILTER(PLAY_VOUTPUT, CLASS_VOUT),
    PLAY_STORED(PLAY_SKINVIEWPORT, u"SkinViewport", TYPE_RECT, TYPE_RECT, SkinViewport),
    PLAY_STORED(PLAY_CLIPPING, u"Clipping", TYPE_BOOL, TYPE_BOOL, Clipping),
    NM_ONCHANGE(PLAY_CLIPPING, PlayerOnVideoSetting),
    PLAY_STORED(PLAY_FULLSCREEN, u"Fullscreen", TOGGLE, TYPE_BOOL, Fullscreen),
    NM_ONCHANGE(PLAY_FULLSCREEN, PlayerOnFullscreen),
    PLAY_READONLY(PLAY_LOADMODE, u"LoadMode", TYPE_BOOL | PFLAG_READONLY, TYPE_BOOL, Preloading),
    PLAY_CUSTOM(PLAY_CURRENTDIR, u"CurrentDir", TYPE_STRING | PFLAG_SAVE),
    NM_STORE_DATA(PLAY_CURRENTDIR, TYPE_STRING),
    PLAY_CUSTOM(PLAY_NEXT, u"Next", COMMAND),
    PLAY_CUSTOM(PLAY_PREV, u"Prev", COMMAND),
    PLAY_CUSTOM(PLAY_NEXTFILE, u"NextFile", COMMAND),
    PLAY_CUSTOM(PLAY_PREVFILE, u"PrevFile", COMMAND),
    PLAY_CUSTOM(PLAY_FORWARD, u"Forward", COMMAND | PFLAG_REPEAT),
    PLAY_CUSTOM(PLAY_BACKWARD, u"Backward", COMMAND | PFLAG_REPEAT),
    PLAY_CUSTOM(PLAY_ISVIEWPORT, u"IsViewport", TYPE_BOOL | PFLAG_NOTIFY),
    PLAY_CUSTOM(PLAY_INVALIDATE, u"Invalidate", TYPE_EVENT | PFLAG_NOTIFY),
    PLAY_STORED(PLAY_REPEAT, u"Repeat", TYPE_INT | PFLAG_SAVE | PFLAG_NOTIFY | PFLAG_COMMAND | UNIT_CHOICE,
                TYPE_INT, Repeat),
    NM_ONCHANGE(PLAY_REPEAT, OnRepeatChange),
    PLAY_CHOICES_FROM_TEXTS(PLAY_REPEAT, CLASS_PLAR),
    NM_VALUENAMES(PLAY_REPEAT, u"off,all,track"),
    PLAY_STORED(PLAY_SHUFFLE, u"Shuffle", TYPE_BOOL | PFLAG_SAVE | PFLAG_NOTIFY | PFLAG_COMMAND,
                TYPE_BOOL, Shuffle),
    NM_ONCHANGE(PLAY_SHUFFLE, OnShuffleChange),
    PLAY_STORED(PLAY_FULLZOOM, u"FullZoom", TYPE_FRACTION | PFLAG_SAVE, TYPE_FRACTION, FullZoom),
    NM_ONCHANGE(PLAY_FULLZOOM, PlayerOnVideoSetting),
    PLAY_STORED(PLAY_SKINZOOM, u"SkinZoom", TYPE_FRACTION | PFLAG_SAVE, TYPE_FRACTION, SkinZoom),
    NM_ONCHANGE(PLAY_SKINZOOM, PlayerOnVideoSetting),
    PLAY_CUSTOM(PLAY_ZOOM, u"Zoom", TYPE_FRACTION | PFLAG_COMMAND | UNIT_CHOICE),
    PLAY_CHOICES_FROM_TEXTS(PLAY_ZOOM, CLASS_PLAZ),
    PLAY_CHOICE_VALUES(PLAY_ZOOM, ZOOM_VALUES),
    PLAY_STORED(PLAY_ASPECT, u"Aspect", TYPE_FRACTION | PFLAG_SAVE | PFLAG_COMMAND | UNIT_CHOICE,
                TYPE_FRACTION, Aspect),
    NM_ONCHANGE(PLAY_ASPECT, PlayerOnVideoSetting),
    PLAY_CHOICES_FROM_TEXTS(PLAY_ASPECT, CLASS_PLAA),
    PLAY_CHOICE_VALUES(PLAY_ASPECT, ASPECT_VALUES),
    PLAY_STORED(PLAY_FULLDIR, u"FullDir", CHOICE_COMMAND, TYPE_INT, FullDir),
    NM_ONCHANGE(PLAY_FULLDIR, PlayerOnVideoSetting),
    PLAY_CHOICES_FROM_TEXTS(PLAY_FULLDIR, CLASS_PLAD),
    PLAY_CHOICE_VALUES(PLAY_FULLDIR, DIRECTION_VALUES),
    PLAY_STORED(PLAY_SKINDIR, u"SkinDir", CHOICE_COMMAND, TYPE_INT, SkinDir),
    NM_ONCHANGE(PLAY_SKINDIR, PlayerOnVideoSetting),
    PLAY_CHOICES_FROM_TEXTS(PLAY_SKINDIR, CLASS_PLAD),
    PLAY_CHOICE_VALUES(PLAY_SKINDIR, DIRECTION_VALUES),
    PLAY_CUSTOM(PLAY_ASTRM, u"AStrm", CHOICE_COMMAND),
    NM_CONST(PLAY_ASTRM, PLAY_STREAM_AUDIO),
    PLAY_CUSTOM(PLAY_VSTRM, u"VStrm", CHOICE_COMMAND),
    NM_CONST(PLAY_VSTRM, PLAY_STREAM_VIDEO),
    PLAY_CUSTOM(PLAY_SSTRM, u"SStrm", TYPE_INT | PFLAG_SAVE | UNIT_CHOICE),
    NM_CONST(PLAY_SSTRM, PLAY_STREAM_SUBTITLE),
    NM_PARAM(PLAY_MEDIAOPEN, TYPE_BOOL | PFLAG_NOTIFY),
    NM_STORE(PLAY_MEDIAOPEN, TYPE_BOOL, PlayerNode, MediaOpen),
    NM_READONLY(PLAY_MEDIAOPEN),
    PLAY_CUSTOM(PLAY_OPEN, u"Open", TYPE_STRING),
    PLAY_CUSTOM(PLAY_OPENPOD, u"OpenPod", TYPE_STRING),
    PLAY_CUSTOM(PLAY_OPENMORE, u"OpenMore", TYPE_ARRAY),
    NM_ELEMTYPE(PLAY_OPENMORE, TYPE_STRING),
    PLAY_CUSTOM(PLAY_CANRESUME, u"CanResume", TYPE_BOOL | PFLAG_READONLY | PFLAG_NOTIFY),
    PLAY_CUSTOM(PLAY_RESUMETIME, u"ResumeTime", TYPE_STRING | PFLAG_READONLY | PFLAG_NOTIFY),

    // The values of the settings pages, kept here; the pages declare them.
    NM_STORE(PLAY_VUNDERRUN, TYPE_INT, PlayerNode, VUnderrun),
    NM_STORE(PLAY_AUNDERRUN, TYPE_INT, PlayerNode, AUnderrunKb),
    NM_STORE(PLAY_MDMODE, TYPE_BOOL, PlayerNode, MdMode),
    NM_ONCHANGE(PLAY_MDMODE, OnBufferModeChange),
    NM_STORE(PLAY_MUTE, TYPE_BOOL, PlayerNode, Mute),
    NM_ONCHANGE(PLAY_MUTE, OnMuteChange),
    NM_STORE(PLAY_VOLUME, TYPE_INT, PlayerNode, Volume),
    NM_ONCHANGE(PLAY_VOLUME, OnVolumeChange),
    NM_STORE(PLAY_PREAMP, TYPE_INT, PlayerNode, PreAmp),
    NM_ONCHANGE(PLAY_PREAMP, OnPreAmpChange),
    NM_STORE(PLAY_AQUAL, TYPE_INT, PlayerNode, AQual),
    NM_ONCHANGE(PLAY_AQUAL, OnAudioQualityChange),
    NM_STORE(PLAY_STEREO, TYPE_INT, PlayerNode, Stereo),
    NM_ONCHANGE(PLAY_STEREO, OnStereoChange),
    NM_STORE(PLAY_PANNING, TYPE_INT, PlayerNode, Panning),
    NM_ONCHANGE(PLAY_PANNING, OnPanningChange),
    NM_STORE(PLAY_VQUAL, TYPE_INT, PlayerNode, VQual),
    NM_ONCHANGE(PLAY_VQUAL, PlayerOnVideoQuality),
    NM_STORE(PLAY_SMOOTH, TYPE_INT, PlayerNode, Smooth),
    NM_ONCHANGE(PLAY_SMOOTH, PlayerOnVideoSetting),
    NM_STORE(PLAY_DITHER, TYPE_BOOL, PlayerNode, Dither),
    NM_ONCHANGE(PLAY_DITHER, PlayerOnVideoSetting),

    // Choice getters of the page settings, so that the pages and the skin can list them.
    PLAY_CHOICES_FROM_TEXTS(PLAY_AQUAL, CLASS_PLAQ),
    PLAY_CHOICES_FROM_TEXTS(PLAY_STEREO, CLASS_PLAS),
    PLAY_CHOICES_FROM_TEXTS(PLAY_SMOOTH, CLASS_PLAO),
    PLAY_CHOICES_FROM_TEXTS(PLAY_VQUAL, CLASS_PLAQ),
    PLAY_CHOICES_FROM_CLASSES(PLAY_AOUT, CLASS_AOUT),
    PLAY_CHOICES_FROM_CLASSES(PLAY_VOUT, CLASS_VOUT),
    NM_END_NEXT(CLASS_FMNG),

    NM_CLASS(CLASS_CTRL),
    NM_FLAGS(CFLAG_ABSTRACT),
    NM_END_NEXT(CLASS_NODE),

    PAGE_CLASS(CLASS_PLAB, 10060, PageGetMeta),
    PLAY_CUSTOM(PLAY_BUFSIZE, u"BufSize", KILOBYTES),
    PLAY_RANGE(PLAY_BUFSIZE, 512, 131072),
    PLAY_CUSTOM(PLAY_VUNDERRUN, u"VUnderrun", TYPE_INT | SAVED_PAGE | UNIT_PERCENT),
    PLAY_RANGE(PLAY_VUNDERRUN, 0, 1024),
    PLAY_CUSTOM(PLAY_AUNDERRUN, u"AUnderrun", KILOBYTES),
    PLAY_RANGE(PLAY_AUNDERRUN, 32, 131072),
    NM_PARAM(PLAY_SPACER, TYPE_NONE | SAVED_PAGE),
    PLAY_CUSTOM(PLAY_MDMODE, u"MDMode", TYPE_BOOL | SAVED_PAGE | PFLAG_OMITZERO),
    PLAY_CUSTOM(PLAY_MDSIZE, u"MDSize", KILOBYTES),
    PLAY_RANGE(PLAY_MDSIZE, 512, 131072),
    PLAY_CUSTOM(PLAY_MDSTART, u"MDStart", KILOBYTES),
    PLAY_RANGE(PLAY_MDSTART, 512, 131072),
    NM_END_NEXT(CLASS_NODE),

    PAGE_CLASS(CLASS_AUDI, 10100, PageGetMeta),
    NM_STRING(CLASS_STRING_SECTION, u"Audio"),
    PLAY_CUSTOM(PLAY_MUTE, u"Mute", TYPE_BOOL | SAVED_PAGE | PFLAG_NOTIFY | PFLAG_COMMAND),
    PLAY_CUSTOM(PLAY_VOLUME, u"Volume", TYPE_INT | SAVED_PAGE | PFLAG_NOTIFY | PFLAG_COMMAND),
    PLAY_RANGE(PLAY_VOLUME, 0, 100),
    PLAY_CUSTOM(PLAY_PREAMP, u"PreAmp", TYPE_INT | SAVED_PAGE | PFLAG_COMMAND),
    PLAY_RANGE(PLAY_PREAMP, -100, 100),
    PLAY_CUSTOM(PLAY_AQUAL, u"AQual", TYPE_INT | PFLAG_SAVE | UNIT_CHOICE),
    NM_ENUMCLASS(PLAY_AQUAL, CLASS_PLAQ),
    PLAY_CUSTOM(PLAY_STEREO, u"Stereo", TYPE_INT | SAVED_PAGE | PFLAG_COMMAND | UNIT_CHOICE),
    NM_ENUMCLASS(PLAY_STEREO, CLASS_PLAS),
    PLAY_CUSTOM(PLAY_AOUT, u"AOut", OUTPUT_CLASS),
    NM_CLASSFILTER(PLAY_AOUT, CLASS_AOUT),
    PLAY_CUSTOM(PLAY_AOUTMAX, u"AOutMax", BEST_OUTPUT_CLASS),
    NM_END_NEXT(CLASS_NODE),

    PAGE_CLASS(CLASS_VIDE, 10110, VideoPageGetMeta),
    NM_STRING(CLASS_STRING_SECTION, u"Video"),
    PLAY_CUSTOM(PLAY_VOUT, u"VOut", OUTPUT_CLASS),
    NM_CLASSFILTER(PLAY_VOUT, CLASS_VOUT),
    PLAY_CUSTOM(PLAY_VQUAL, u"VQual", TYPE_INT | SAVED_PAGE | UNIT_CHOICE),
    NM_ENUMCLASS(PLAY_VQUAL, CLASS_PLAQ),
    PLAY_CUSTOM(PLAY_SMOOTH, u"Smooth", TYPE_INT | SAVED_PAGE | UNIT_CHOICE),
    NM_ENUMCLASS(PLAY_SMOOTH, CLASS_PLAO),
    PLAY_CUSTOM(PLAY_DITHER, u"Dither", TYPE_BOOL | SAVED_PAGE | PFLAG_NOTIFY | PFLAG_COMMAND),
    PLAY_CUSTOM(PLAY_VOUTACCEL, u"VOutAccel", TYPE_BOOL | SAVED_PAGE | PFLAG_NOTIFY),
    PLAY_CUSTOM(PLAY_VOUTMAX, u"VOutMax", BEST_OUTPUT_CLASS),
    NM_END(CLASS_NODE),
};
