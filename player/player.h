// PLAY, the player: the singleton node that owns the playlist, opens the current entry, builds
// the playback graph, runs the reader and processing threads and turns its settings into
// parameters of the outputs. The settings pages PLAB, AUDI and VIDE keep no values of their
// own: they forward every get and set to the player. CTRL is the hook for end-of-media
// controllers.
//
// Locks: MainLock, ProcessLock, ReadLock are always taken in this order (PlayerLockAll) and
// given back in reverse; WakeLock guards only the reader's wait on a full buffer.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "engine/equalizer_ids.h"
#include "engine/format_manager.h"
#include "engine/idct.h"
#include "engine/meta_facts.h"
#include "engine/player_ids.h"
#include "framework/node.h"
#include "runtime/array.h"
#include "runtime/fraction.h"
#include "runtime/pixel_format.h"
#include "runtime/str.h"
#include "runtime/sync.h"
#include "runtime/text_table.h"
#include "runtime/tick.h"

struct Context;

inline constexpr FourCC CLASS_PLAY = FCC("PLAY");
inline constexpr FourCC CLASS_PLAB = FCC("PLAB");
inline constexpr FourCC CLASS_AUDI = FCC("AUDI");
inline constexpr FourCC CLASS_VIDE = FCC("VIDE");
inline constexpr FourCC CLASS_CTRL = FCC("CTRL");

// Text classes of the choice tables (quality and stereo mode are the audio output's).
inline constexpr FourCC CLASS_PLAR = FCC("PLAR");   // repeat
inline constexpr FourCC CLASS_PLAO = FCC("PLAO");   // smooth zoom
inline constexpr FourCC CLASS_PLAZ = FCC("PLAZ");   // zoom
inline constexpr FourCC CLASS_PLAA = FCC("PLAA");   // aspect
inline constexpr FourCC CLASS_PLAD = FCC("PLAD");   // orientation

// Parameter ids of PLAY and of its settings pages.
enum : int {
    PLAY_SPACER = 0x0c,
    PLAY_BUFSIZE = 0x20,        // "BufSize" (PLAB, kilobytes)
    PLAY_MDMODE = 0x21,         // "MDMode" (PLAB)
    PLAY_REPEAT = 0x22,         // "Repeat"
    PLAY_SHUFFLE = 0x23,        // "Shuffle"
    PLAY_PLAYATOPEN = 0x24,     // "PlayAtOpen"
    PLAY_PERCENT = 0x25,        // "Percent"
    PLAY_RESUMETIME = 0x26,     // "ResumeTime"
    PLAY_DURATIONSET = 0x27,    // "DurationSet"
    PLAY_POSITION = 0x28,       // "Position" (precise seek)
    PLAY_AUTOTITLE = 0x29,      // "AutoTitle"
    PLAY_INPUT = 0x2a,          // "Input"
    PLAY_FORMAT = 0x2b,         // "Format"; notified when its reader published more
    PLAY_AOUTPUT = 0x2c,        // "AOutput"
    PLAY_VOUTPUT = 0x2d,        // "VOutput"
    PLAY_LISTCOUNT = 0x2e,      // "ListCount"
    PLAY_LISTCURR = 0x2f,       // "ListCurr"
    PLAY_POSITION_FAST = 0x30,  // as "Position", not precise
    PLAY_PLAY = 0x32,           // "Play"
    PLAY_DITHER = 0x34,         // "Dither" (VIDE)
    PLAY_FULLZOOM = 0x35,       // "FullZoom"
    PLAY_SKINZOOM = 0x36,       // "SkinZoom"
    PLAY_FULLDIR = 0x39,        // "FullDir"
    PLAY_CLIPPING = 0x3b,       // "Clipping"
    PLAY_SKINVIEWPORT = 0x3c,   // "SkinViewport"
    PLAY_AUTOPREROT = 0x3d,     // "AutoPreRot"
    PLAY_FULLSCREEN = 0x3e,     // "Fullscreen"
    PLAY_SPEED = 0x3f,          // "Speed"
    PLAY_VOLUME = 0x40,         // "Volume" (AUDI)
    PLAY_MUTE = 0x41,           // "Mute" (AUDI)
    PLAY_AQUAL = 0x42,          // "AQual" (AUDI)
    PLAY_VOUTACCEL = 0x44,      // "VOutAccel" (VIDE)
    PLAY_SKINDIR = 0x45,        // "SkinDir"
    PLAY_DURATION = 0x46,       // "Duration"
    PLAY_SMOOTH = 0x47,         // "Smooth" (VIDE)
    PLAY_KEEPLIST = 0x48,       // "KeepList"
    PLAY_FFWD = 0x49,           // "FFwd"
    PLAY_FFSPEED = 0x4a,        // "FFSpeed"
    PLAY_BENCHMARK = 0x55,      // "Benchmark"
    PLAY_KEEPPLYAUD = 0x63,     // "KeepPlyAud"
    PLAY_VUNDERRUN = 0x67,      // "VUnderrun" (PLAB)
    PLAY_BWDSTEP = 0x68,        // "BwdStep"
    PLAY_CURRENTDIR = 0x6d,     // "CurrentDir"
    PLAY_KEEPPLYVID = 0x72,     // "KeepPlyVid"
    PLAY_STEREO = 0x74,         // "Stereo" (AUDI)
    PLAY_VSTRM = 0x76,          // "VStrm"
    PLAY_ASTRM = 0x77,          // "AStrm"
    PLAY_LISTCHANGED_CB = 0x78, // list-changed callback {function, user}
    PLAY_PLAYATOPENFULL = 0x7b, // "PlayAtOpenFull"
    PLAY_FWDSTEP = 0x7c,        // "FwdStep"
    PLAY_DIRECTION = 0x7d,      // the Direction last given to the video output
    PLAY_TIMER = 0x7e,          // "Timer"
    PLAY_TIMERLEFT = 0x7f,      // "TimerLeft"
    PLAY_MDSIZE = 0x80,         // "MDSize" (PLAB)
    PLAY_NOTSYNCED = 0x81,      // 0 while media is open and synchronised
    PLAY_SSTRM = 0x82,          // "SStrm"
    PLAY_AOUT = 0x83,           // "AOut" (AUDI)
    PLAY_VOUT = 0x84,           // "VOut" (VIDE)
    // 0x90, PLAY_VIDEO_REAPPLY: engine/player_ids.h
    PLAY_VIDEO_HIDE = 0x91,
    PLAY_VIDEO_SHOW = 0x92,
    PLAY_VIDEO_CMD_93 = 0x93,
    PLAY_LOADMODE = 0x96,       // "LoadMode"
    PLAY_HOST_CB = 0x97,        // host callback {function, user}
    PLAY_BACKGROUND = 0x98,     // "Background"
    PLAY_BACKWARD = 0x9a,       // "Backward"
    PLAY_FORWARD = 0x9b,        // "Forward"
    PLAY_DRAGBITS = 0x9c,       // drag bits
    PLAY_PANNING = 0x9d,        // panning (AUDI notifications)
    PLAY_PREAMP = 0x9e,         // "PreAmp" (AUDI)
    PLAY_AOUTMAX = 0xa0,        // "AOutMax" (AUDI)
    PLAY_VOUTMAX = 0xa1,        // "VOutMax" (VIDE)
    PLAY_LISTIDX = 0xa2,        // "ListIdx"
    PLAY_MDSTART = 0xa3,        // "MDStart" (PLAB)
    // 0xa5, PLAY_EQUALIZER: engine/player_ids.h
    PLAY_NEXT = 0xb0,           // "Next"
    PLAY_PREV = 0xb1,           // "Prev"
    PLAY_STOP = 0xb2,           // "Stop"
    PLAY_RESYNC = 0xb3,         // re-synchronise at the current position
    PLAY_FOREGROUND = 0xb4,     // "Foreground"
    PLAY_VIDEO_RELEASE = 0xb5,  // release or take back the video output
    PLAY_BENCH_SRCSIZE = 0xb6,  // source video size of the last benchmark
    PLAY_BENCH_OUTSIZE = 0xb7,  // output video size of the last benchmark
    PLAY_LIVE = 0xb8,           // Live
    PLAY_EXITATEND = 0xb9,      // "ExitAtEnd"
    PLAY_DROPLIST = 0xba,       // drop the kept playlist at thread start
    PLAY_AUNDERRUN = 0xbb,      // "AUnderrun" (PLAB)
    PLAY_VQUAL = 0xbc,          // "VQual" (VIDE)
    PLAY_OVERLAY = 0xbd,        // the video output's "Overlay"
    PLAY_ASPECT = 0xbe,         // "Aspect"
    PLAY_SHOWINBACK = 0xbf,     // "ShowInBack"
    PLAY_ONECLICKFULL = 0xc0,   // "OneClickFull"
    PLAY_TIMERTOTAL = 0xc1,     // "TimerTotal"
    PLAY_MOVINGVIDEO = 0xc2,    // 1 when the media shows moving video
    PLAY_NEXTFILE = 0xc3,       // "NextFile"
    PLAY_PREVFILE = 0xc4,       // "PrevFile"
    PLAY_ISVIEWPORT = 0xc5,     // "IsViewport"
    PLAY_TIMERANDTOTAL = 0xc6,  // "TimerAndTotal"
    PLAY_FULLSCREEN_PLAY = 0xc7,// "Fullscreen_Play"
    PLAY_INVALIDATE = 0xc8,     // "Invalidate"
    PLAY_CLEARRESUME = 0xc9,    // clear the resume position and stop
    PLAY_ZOOM = 0xca,           // "Zoom"
    PLAY_FINDFILES = 0xcb,      // "FindFiles"
    PLAY_LISTPOS = 0xcc,        // "ListPos"
    PLAY_ARTIST = 0xcd,         // "Artist"
    PLAY_ALBUM = 0xce,          // "Album"
    PLAY_LISTCHANGED = 0xcf,    // notified when the playlist changed
    PLAY_DUMP = 0xd0,           // "Dump"
    PLAY_TITLE = 0xd1,          // "Title"
    PLAY_OPENMORE = 0xd2,       // "OpenMore"
    PLAY_CHAPTER = 0xd3,        // "Chapter"
    PLAY_MEDIAOPEN = 0xd4,      // 1 while media is open
    PLAY_CLOSEMEDIA = 0xd5,     // "CloseMedia"
    PLAY_CANRESUME = 0xd6,      // "CanResume"
    PLAY_OPENPOD = 0xd9,        // "OpenPod"
    PLAY_VIDEO_CMD_DA = 0xda,   // video output command
    PLAY_SECONDRUN = 0xdb,      // "SecondRun"
    PLAY_BENCHTIME = 0xdc,      // "BenchTime"
    PLAY_OPEN = 0xde,           // "Open"
    PLAY_GENRE = 0xdf,          // "Genre"
    PLAY_ADDENTRIES = 0xe0,     // add entries from path and start arrays
    PLAY_YEAR = 0xe1,           // "Year"
    PLAY_AUTHOR = 0xe2,         // "Author"
    PLAY_COMMENT = 0xe3,        // "Comment"
    PLAY_NEXT_AT_END = 0xe4,    // next entry as at the end of media
    PLAY_SELECT_SILENT = 0xe5,  // select entry n and open it silently
    PLAY_CURRENT_ROW = 0xf1,    // library row of the current entry
    PLAY_RECONNECT = 0x200,     // reconnect request from a graph node
    PLAY_LIBRARY_ROWS = 0x0fff, // the playlist as library row ids
    PLAY_ENTRY_PATH = 0x1000,   // + i
    PLAY_ENTRY_TITLE = 0x2000,  // + i
    PLAY_ENTRY_DURATION = 0x4000, // + i
    PLAY_ENTRY_NAME = 0x5000,   // + i, display title
    PLAY_ENTRY_USER = 0x6000,   // + i
    PLAY_DRAG_PERCENT = 0x10025,  // drag source 1
    PLAY_DRAG_BACKWARD = 0x1009a, // drag source 2
    PLAY_DRAG_FORWARD = 0x1009b,  // drag source 4
};
// Ids per entry family (PLAY_ENTRY_PATH + i ...).
inline constexpr int PLAY_ENTRY_SPAN = 0x1000;

// Room for the longest path the system takes (4095 characters) and its end; a longer one is
// refused whole, never cut to another file's name.
inline constexpr int PLAY_PATH_CHARS = 4096;
inline constexpr int PLAY_TITLE_CHARS = 256;
inline constexpr int PLAY_MAX_ENTRIES_FROM_ROWS = 4096;
// A list longer than this is refused: its records would not fit in memory anyway.
inline constexpr int PLAY_MAX_ENTRIES = 65536;
inline constexpr int PLAY_MAX_REFUSED = 16;
inline constexpr int PLAY_MAX_STREAMS = 64;
inline constexpr int PLAY_BLOCK_BYTES = 32768;
inline constexpr int PLAY_MIN_BLOCKS = 8;

// Stream types of StreamChoice.
enum : int { PLAY_STREAM_VIDEO = 1, PLAY_STREAM_AUDIO = 2, PLAY_STREAM_SUBTITLE = 3 };

// Repeat values.
enum : int { PLAY_REPEAT_OFF = 0, PLAY_REPEAT_ALL = 1, PLAY_REPEAT_TRACK = 2 };

struct PlaylistEntry {
    WChar Path[PLAY_PATH_CHARS];
    WChar Title[PLAY_TITLE_CHARS];
    int Duration;   // ticks, -1 none
    int Start;      // 1/1024 s inside the file; 0 for a whole file
    int Fresh;      // written or moved and not opened since
    int UserValue;
};

// The callbacks of PLAY_HOST_CB (host: user, id, value) and PLAY_LISTCHANGED_CB (list
// changed: user, 0, 0).
using PlayerCallbackFn = void (*)(void* user, int id, int value);
struct PlayerCallback {
    PlayerCallbackFn Fn;
    void* User;
};

// A node of the graph and how many users it has.
struct PlayerGraphEntry {
    Node* Target;
    int Uses;
};

// A gate: the flag tells the thread it may run, the semaphore wakes it.
struct PlayerGate {
    std::atomic<int> Open;
    Semaphore Wake;
};

// The processing thread's watch over the open entry: what its outputs took, when they last
// took something, and whether its damage was told. Written by the processing thread under
// ProcessLock; an open resets it.
struct PlayerWatch {
    unsigned ReportsAtOpen;  // ErrorReportsShown() as the entry began to open
    int32_t Sound;           // the audio output's "Total" when last looked at
    int32_t Pictures;        // the video output's
    int Played;              // an output took something since the open
    int Told;                // "The file is damaged!" was said for the entry
    uint32_t LastProgress;   // SysTickGet() of the last synchronisation or output taken
    uint32_t LastStep;       // of the last step the watch saw
    uint32_t LastLook;       // of the last look at the outputs
};

struct PlayerNode {
    Node Base;

    // Buffering (blocks of 32 KB).
    int BufBlocks;
    int MdBlocks;
    int MdStartBlocks;
    int BlockTarget;
    int ReadTarget;
    int MinBlocks;
    int ReadAhead;          // the reader's read-ahead in blocks (READER_READAHEADBLOCKS)

    // Play state.
    void* Running;          // the main window that started the threads, null while none run
    int Playing;
    int FastForward;
    int Syncing;
    int Priming;
    int Preloading;
    int InputEnded;
    int Benchmark;
    int ClockRunning;
    std::atomic<Tick> MediaTime;   // -1 while nothing is open; read by gets without ProcessLock
    int64_t NextTimerNotify;  // beyond the tick range once the media time has reached its end
    int NotifyStep;
    Fraction EffectiveSpeed;
    Fraction PendingSeek;   // Num -1: none
    int PendingPrecise;
    Fraction DragTarget;    // Num -1: none
    int DragBits;
    int Network;
    int Live;
    int Timed;
    int ReopenNeeded;
    int DurationNotified;
    int ReadRetries;
    int BufferWarned;
    int VideoHeld;
    Tick PendingStart;      // an entry's start to seek to at the first sync, -1 none
    int Closing;            // PlayerClose is running
    PlayerWatch Watch;

    // Graph.
    Node* Input;
    Node* InputBase;
    Node* Reader;
    Node* Clock;
    Node* AudioOutput;
    Node* VideoOutput;
    Node* VideoIdct;
    Node* ResendNode;
    Array GraphNodes;       // PlayerGraphEntry, sorted by node key
    FourCC RefusedCodecs[PLAY_MAX_REFUSED];
    int RefusedCount;
    uint8_t StreamRefused[PLAY_MAX_STREAMS];
    int StreamChoice[4];    // by stream type 1..3; -1 none
    FourCC IdctCodecClass;  // the codec class that last took the hardware IDCT
    int ReconnectRequested;
    int StreamsAdded;       // the reader added streams; connected after ProcessLock is left
    int HasHardwareIdct;    // some registered VOUT class has a hardware IDCT class

    // Playlist.
    Array Entries;          // PlaylistEntry
    int EntryCount;
    int Current;
    Array PlayOrder;        // int entry indexes
    uint32_t ShuffleSeed;
    Array LibraryRows;      // int row id per entry, -1 none
    Node* LibraryHost;
    Node* LibraryView;      // view 100, null without the database
    int LibraryListener;
    TextTable Tags;         // (tag, index) -> text of the open media
    WChar AutoTitleText[PLAY_TITLE_CHARS];
    int FullscreenStart;    // a selection asked for full screen at the first sync

    // Threads and locks.
    Thread ReaderThread;
    Thread ProcessThread;
    Lock MainLock;
    std::atomic<int> MainWaiters;
    Lock ProcessLock;
    Lock ReadLock;
    std::atomic<int> ReadWaiters;
    Lock WakeLock;
    Condition WakeCondition;
    int WakeFlag;           // set under WakeLock by every signaller; a signal is never lost
    PlayerGate ReaderGate;
    PlayerGate ProcessGate;
    std::atomic<int> ReaderWaiting;
    int ReaderHasWait;
    int ReaderPriorityRaised;
    int ProcessPriorityRaised;

    // Benchmark results.
    Tick BenchTime;
    int BenchSourceSize[2];
    int BenchOutputSize[2];

    // Settings of PLAY.
    int AutoPreRot;
    int KeepPlyAud;
    int KeepPlyVid;
    int ShowInBack;
    int OneClickFull;
    int KeepList;
    int PlayAtOpen;
    int PlayAtOpenFull;
    int ExitAtEnd;
    int SecondRun;
    Fraction Speed;
    Fraction FFSpeed;
    Tick FwdStep;
    Tick BwdStep;
    int TimerLeft;
    int Background;
    int Foreground;
    int Repeat;
    int Shuffle;
    Fraction FullZoom;
    Fraction SkinZoom;
    Fraction Aspect;
    int FullDir;
    int SkinDir;
    Rect SkinViewport;
    int Clipping;
    int Fullscreen;
    int MediaOpen;
    int DropList;

    // Settings of the pages.
    int BufSizeKb;
    int VUnderrun;
    int AUnderrunKb;
    int MdMode;
    int Mute;
    int Volume;
    int PreAmp;
    int AQual;
    int Stereo;
    int Panning;
    FourCC AOut;
    FourCC AOutMax;
    FourCC VOut;
    FourCC VOutMax;
    int VQual;
    int Smooth;
    int Dither;
    int VOutAccel;

    // Output state.
    Node* Equa;
    int EqualizerOn;
    // "Use" went off while the equalizer held a packet the output refused: the processing
    // thread takes it out once that packet is played.
    std::atomic<int> EqualizerLeaving;
    int VideoCaps;          // -1 while unknown
    int Primary;
    int Overlay;
    int DirectionInEffect;
    int SysVol;             // the advanced "SysVol" last read
    int KeepAwake;          // the keep-awake request is held
    VideoFormat Screen;

    // Callbacks.
    PlayerCallback ListChanged;
    PlayerCallback Host;

    int Opening;            // an open hands the input to a reader: its streams connect at once
    int Redirects;          // redirects followed by the open in progress
    int ConnectingStream;   // the reader stream whose path is being connected
    uint32_t BenchStart;    // the millisecond tick at which the benchmark started
    int SavedMdMode;        // "MDMode" to restore when the benchmark ends
    Node* Colo;             // the colour profile found at creation, null without one
    int VideoHidden;        // command 0x91 hid the video until 0x92
    int VideoReleaseValue;  // the value last set to 0xb5
    int VideoReleased;      // 0xb5 gave the video output up
    int BackgroundState;    // the value last given to the graph nodes' background parameter
    int OutputFlag8a;       // the video output's VOUT_RECTVALID when the video was last built
    Rect ViewportBuilt;     // the viewport last given to the video output
    int PausedByCall;       // playback was paused for a phone call
    int ReadingBackVolume;  // the volume read-back runs and is not entered again
    // The first object function: the viewport query of the user interface.
    void (*ViewportInfo)(PlayerNode* p, struct PlayerViewportRecord* out);
    // The second object function: the entry swap of the user interface.
    void (*SwapEntries)(PlayerNode* p, int a, int b);
};

// The record of PLAY_ADDENTRIES: entries from First on get the paths and starts (1/1024 s) given.
struct PlayerEntriesRecord {
    int First;
    int Count;
    const WChar* const* Paths;
    const int* Starts;
    uintptr_t Reserved[2];
};

// Modes of PlayerTimerText.
enum : int { PLAY_TIMER_POSITION = 0, PLAY_TIMER_BOTH = 1, PLAY_TIMER_TOTAL = 2 };

// The page nodes hold only the player.
struct PlayerPageNode {
    Node Base;
    PlayerNode* Player;
};

extern const NodeMeta PlayerTables[];   // PLAY, PLAB, AUDI, VIDE and CTRL

inline PlaylistEntry* PlayerEntry(PlayerNode* p, int i) {
    return ArrayBegin<PlaylistEntry>(&p->Entries) + i;
}
inline int* PlayerOrder(PlayerNode* p) { return ArrayBegin<int>(&p->PlayOrder); }
inline PlayerNode* PlayerFromNode(Node* node) { return reinterpret_cast<PlayerNode*>(node); }

// player_node.cpp: the node, its parameters and its notifications.
int PlayerGet(Node* node, int id, void* out, size_t size);
int PlayerSet(Node* node, int id, const void* value, size_t size);
// Notifies id on the UI thread; the notifications the host listens to reach its callback with
// their value.
void PlayerNotify(PlayerNode* p, int id, int value);
// Notifies id on the AUDI or VIDE page node.
void PlayerNotifyPage(PlayerNode* p, FourCC page, int id);
// PLAY_LISTCHANGED and the list-changed callback.
void PlayerListChanged(PlayerNode* p);
// Sets BlockTarget from the buffer settings.
void PlayerUpdateBlockTarget(PlayerNode* p);
// The singleton of a context, or null.
PlayerNode* PlayerFromContext(Context* ctx);
// NODE_SETTINGS_CHANGED: threads to match the main window, priorities, equalizer, SysVol.
int PlayerSettingsChanged(PlayerNode* p);
// NODE_CRASHED: gates closed and every lock handle forgotten, so a crash report never waits.
int PlayerCrashed(PlayerNode* p);

// player_clock.cpp, player_playlist.cpp, player_control.cpp: clock, speed, seek, playlist,
// selection, play state and the audio and keep-awake pieces of the outputs.
void PlayerSetClock(PlayerNode* p, Node* clock, int keepTime);
void PlayerUpdateClockState(PlayerNode* p);
int PlayerUpdateSpeed(PlayerNode* p);
int PlayerSeek(PlayerNode* p, Tick time, const Fraction* fraction, int precise);
// The path as entry index (a playlist file as its entries): the index after what was added.
// -1 for an empty path; nothing is added for a path of PLAY_PATH_CHARS characters or more.
int PlayerAddEntry(PlayerNode* p, int index, const WChar* path, const WChar* title, int refresh);
int PlayerOpenPath(PlayerNode* p, const WChar* path, int refresh);
int PlayerResizeList(PlayerNode* p, int count);
// The position of the current entry in the play order, 0 when it is not there.
int PlayerOrderPosition(PlayerNode* p);
int PlayerReshuffle(PlayerNode* p, int keepCurrentFirst);
void PlayerShuffleSwap(PlayerNode* p, int i, int n);
int PlayerSelect(PlayerNode* p, int index, int reshuffle, int silent);
int PlayerNext(PlayerNode* p, int step, int atEnd, int skipFirst);
int PlayerApplyPlayState(PlayerNode* p, int stop);
void PlayerLookupRow(PlayerNode* p, int index, const WChar* path, int start);
// The library row of the current entry, -1 when none.
int PlayerCurrentRow(PlayerNode* p);
void PlayerNoteDuration(PlayerNode* p, Tick duration);
void PlayerPushAudio(PlayerNode* p, Node* output);
void PlayerUpdateKeepAwake(PlayerNode* p);
// 1 when a video output is connected and shows moving video (not a cover or still picture).
int PlayerMovingVideo(PlayerNode* p);
// The start of entry i inside its file in ticks (0 for a whole file).
Tick PlayerEntryStartTime(PlayerNode* p, int index);
// At the first synchronisation: seeks to PendingStart when one is kept, and clears it.
int PlayerSeekPendingStart(PlayerNode* p);
// The position in ticks or -1; the duration (-1 unknown) into *duration when not null.
Tick PlayerPosition(PlayerNode* p, Tick* duration);
// The "Percent" get: 0 or -4.
int PlayerPercent(PlayerNode* p, Fraction* percent);
int PlayerTimerText(PlayerNode* p, WChar* text, size_t capacity, int mode);
// The chapter of the current position (1..99), -1 without chapters; a chapter's start.
int PlayerChapter(PlayerNode* p);
// The choices of "Chapter": each chapter's number and name, while chapters exist.
int PlayerChapterChoices(PlayerNode* p, void* out, size_t size);
Tick PlayerChapterTime(PlayerNode* p, int n, WChar* name, size_t capacity);
Tick PlayerChapterStep(PlayerNode* p, int direction);
// The seek of the user interface: takes the locks itself.
int PlayerSeekRequest(PlayerNode* p, Tick time, const Fraction* fraction, int precise);
int PlayerResync(PlayerNode* p, int atTime);
void PlayerResetCounters(PlayerNode* p);
void PlayerClearResume(PlayerNode* p);
int PlayerAddEntries(PlayerNode* p, const PlayerEntriesRecord* record);
// The play commands and the other sets that act (under the set's locks); ERR_UNHANDLED for
// an id that is not one of them.
int PlayerCommand(PlayerNode* p, int id, const void* value, size_t size);

// player_open.cpp: opening and closing the current entry.
int PlayerOpen(PlayerNode* p, int silent, int keepChoices, int noPlaylists);
void PlayerClose(PlayerNode* p, int keepPlayState, int keepChoices, int notify);
// A new entry, or the same again: nothing taken or told yet (all locks held).
void PlayerWatchReset(PlayerNode* p);
int PlayerExpandPlaylist(PlayerNode* p, const FourCC* classes, size_t classCount, Node* input,
                         int* index, const WChar* url, const uint8_t* probe, size_t probeLength,
                         int extra);
int PlayerFollowRedirect(PlayerNode* p, const WChar* redirect, const WChar* entryPath,
                         int silent, int keepChoices, int noPlaylists, int* result);
void PlayerTagReport(void* player, FourCC tag, int index, const WChar* text);
void PlayerUpdateTitle(PlayerNode* p);
// An entry's title from its title and artist: "artist - title", or the one that is not empty;
// 0 (out empty) when both are.
int PlayerComposeTitle(WChar* out, size_t capacity, const WChar* title, const WChar* artist);
void PlayerEntryDisplayName(WChar* dst, size_t capacity, const WChar* path);
// The get of "URL": the current entry's path, else the input's URL, else empty.
int PlayerGetUrl(PlayerNode* p, WChar* out, size_t capacity);
// Message texts of PLAY.
enum : int {
    PLAY_TEXT_UNKNOWN_FORMAT = 0x106,   // "%s\nUnknown file format!"
    PLAY_TEXT_AUDIO_CODEC = 0x108,      // "Audio codec (%s) not supported by the player!"
    PLAY_TEXT_DAMAGED = 0x10a,          // "%s\nThe file is damaged!"
    PLAY_TEXT_VIDEO_CODEC = 0x109,      // "Video codec (%s) not supported by the player!"
    PLAY_TEXT_PATH_TOO_LONG = 0x10b,    // "Path too long ...!\n%s"
    PLAY_TEXT_STREAM_TYPE = 0x120,      // + stream type: "Video", "Audio", "Subtitle"
};

// player_graph.cpp: connecting the playback graph.
int PlayerConnectStreams(PlayerNode* p, int updateArg, int quiet);
int PlayerConnectPin(PlayerNode* p, Node* node, const ParamDesc* param, int* status);
int PlayerConnectNode(PlayerNode* p, Node* node);
int PlayerTryClass(PlayerNode* p, Node* source, int sourcePin, FourCC classId, int* status,
                   FourCC skip);
Node* PlayerGraphNode(PlayerNode* p, FourCC classId);
void PlayerGraphAdd(PlayerNode* p, Node* node);
void PlayerGraphRelease(PlayerNode* p, Node* node);
void PlayerReleaseNode(PlayerNode* p, Node* node);
void PlayerDisconnectParam(PlayerNode* p, Node* node, const ParamDesc* param);
int PlayerIsRefused(PlayerNode* p, FourCC classId);
int PlayerInGraph(PlayerNode* p, Node* node);
void PlayerFlushGraph(PlayerNode* p);
int PlayerPlaceEqualizer(PlayerNode* p);
int PlayerReconnectRequest(PlayerNode* p, const ParamRef* request);
void PlayerStreamsChanged(void* player);
void PlayerStreamsRemoved(void* player);
int PlayerStreamChoiceChanged(PlayerNode* p);
// An int-valued choice and its name.
void PlayerAppendChoice(ChoiceList* list, int value, const WChar* name);
// The choice getter of "AStrm", "VStrm" and "SStrm".
int PlayerStreamChoices(PlayerNode* p, int id, void* out, size_t size);
// The sets that rebuild the graph, under MainLock and ProcessLock; an unchanged value does
// nothing. "AOut"/"VOut": a class that is not registered becomes "AOutMax"/"VOutMax".
int PlayerSetOutputClass(PlayerNode* p, int id, FourCC classId);
// "AOutMax"/"VOutMax": the stored value stays; a different best class replaces the choice.
int PlayerSetOutputMax(PlayerNode* p, int id, FourCC classId);
int PlayerSetVideoAccel(PlayerNode* p, int on);
// Splice a node of one input and one output pin into the connection that feeds the downstream
// input, or out of the connection it carries; 0 or an error with the connections as before.
int PlayerInsertNode(PlayerNode* p, Node* node, int input, int output, Node* downstream,
                     int downstreamInput);
int PlayerRemoveNode(PlayerNode* p, Node* node, int input, int output);
// The hardware IDCT class of a video output class (its FourCC with "I" last), 0 when none.
FourCC PlayerHardwareIdct(Context* ctx, FourCC videoOutput);

// player_threads.cpp: the threads, their locks and gates, buffering.
int PlayerRunThreads(PlayerNode* p, void* window);
int PlayerProcess(Node* node);   // FormatManagerProcess: the processing thread's body
void PlayerLockAll(PlayerNode* p, int withRead);
void PlayerUnlockAll(PlayerNode* p, int withRead);
// MainLock alone. Every entry to MainLock goes through these or PlayerLockAll, which count it
// for PlayerLocksHeldHere.
void PlayerLockMain(PlayerNode* p);
void PlayerUnlockMain(PlayerNode* p);
// Non-zero while the calling thread holds a player's MainLock (the first of its locks that any
// holder takes). A modal loop must not run then: what it handles may stop the player's
// threads, and they wait for those locks.
int PlayerLocksHeldHere();

// Holds MainLock from its construction to the end of the scope.
class PlayerMainLockHolder {
public:
    explicit PlayerMainLockHolder(PlayerNode* p) : P(p) { PlayerLockMain(P); }
    ~PlayerMainLockHolder() { PlayerUnlockMain(P); }
    PlayerMainLockHolder(const PlayerMainLockHolder&) = delete;
    PlayerMainLockHolder& operator=(const PlayerMainLockHolder&) = delete;

private:
    PlayerNode* P;
};
void PlayerUpdateReaderGate(PlayerNode* p);
void PlayerUpdateProcessGate(PlayerNode* p);
void PlayerUpdatePriorities(PlayerNode* p);
void PlayerEndPreload(PlayerNode* p);
// Sets the wake flag and signals WakeCondition.
void PlayerWakeReader(PlayerNode* p);

// player_drag.cpp: position sliders held by the user interface; the clock stands while any
// is held.
enum : int { PLAY_DRAG_BIT_PERCENT = 1, PLAY_DRAG_BIT_BACKWARD = 2, PLAY_DRAG_BIT_FORWARD = 4 };
int PlayerDrag(PlayerNode* p, int bit, int on);
// The bit of a drag source's id (PLAY_DRAG_PERCENT, PLAY_DRAG_BACKWARD, PLAY_DRAG_FORWARD).
int PlayerDragBit(int id);
int PlayerSetDragBits(PlayerNode* p, int bits);
// A drag began or ended: a seek kept during it is done now, at the release.
int PlayerDragChanged(PlayerNode* p);
// "Percent", "Timer", "TimerTotal" and "TimerAndTotal" notified.
void PlayerNotifyPosition(PlayerNode* p);

// player_benchmark.cpp: the benchmark mode.
void PlayerBenchmarkStart(PlayerNode* p);
void PlayerBenchmarkEnd(PlayerNode* p);
// The "Benchmark" set: starts or ends the run with media open; answers ERR_INVALIDPARAM.
int PlayerBenchmarkSet(PlayerNode* p, int on);

// player_library.cpp: the resume position, the entry swap and the hand-over of the list to
// the library.
// The resume position of the current entry's library row: the "Percent" get, 0/0 when it fails.
void PlayerStoreResume(PlayerNode* p);
// Exchanges entries a and b with their library rows; both become fresh. Takes MainLock.
void PlayerSwapEntries(PlayerNode* p, int a, int b);
// At thread stop: the resume position, then the list to the library, which empties it when
// the library took it.
void PlayerHandOver(PlayerNode* p);

// player_folders.cpp: entries from folders and storage cards.
// The files of a folder tree (at most 10 levels below depth 0) from index on; the next free
// index. extensions: an ExtensionList text or null; onlyListed: files of a listed kind only.
int PlayerAddFolder(PlayerNode* p, int index, const WChar* url, const WChar* extensions,
                    int onlyListed, int depth);
// Appends the audio and video files of the folder and of depth levels below it.
void PlayerScanFolder(PlayerNode* p, const WChar* url, const WChar* extensions, int depth);
// "FindFiles": the list becomes every media file of the storage locations.
int PlayerFindFiles(PlayerNode* p);

// player_save.cpp: writing a playlist file with a playlist class. Errors are silent; the file
// is replaced only when it was written whole.
void PlayerSavePlaylist(PlayerNode* p, const WChar* url, FourCC classId);
// The paths (texts one after another, each terminated) with their durations (one int each);
// nothing for an empty list. The node is not used.
void PlaylistWriteFiles(Node* unused, const WChar* url, FourCC classId, const Array* paths,
                        const Array* durations);

// player_video.cpp: the video output's settings, what counts as moving video, the end of a
// held video, the video commands, full screen and the viewport query.
// Builds and sets the video output's settings (output null: only the remembered state);
// withState 0 for a new output before it is connected. updateArg >= 0 asks for a fresh
// picture (0: the resend node's last frame will do).
int PlayerUpdateVideo(PlayerNode* p, Node* output, int updateArg, int withState);
// 1 when the chosen video stream is the reader's cover picture.
int PlayerCoverChosen(PlayerNode* p);
// 1 when the video output is fed a still picture.
int PlayerStillPicture(PlayerNode* p);
// Ends a held video: rebuilt with updateArg, and the host repaints the video area.
void PlayerEndHeldVideo(PlayerNode* p, int updateArg);
// A set of "Fullscreen" that changed it.
int PlayerApplyFullscreen(PlayerNode* p);
// "Fullscreen_Play": *value becomes 0 when the command only pauses in the window.
int PlayerFullscreenPlay(PlayerNode* p, int* value);
// 0xb5: give the video output up (on) or take it back; takes its own locks.
int PlayerVideoRelease(PlayerNode* p, int on);
// The sets of the video and host commands (0x90-0x93, 0xda, 0xb5, "Fullscreen_Play", "Dump");
// ERR_UNHANDLED for another id.
int PlayerPresentationCommand(PlayerNode* p, int id, const void* value, size_t size);
// Settings hooks (the value is stored): the rebuild, "VQual", "Fullscreen".
int PlayerOnVideoSetting(Node* node);
int PlayerOnVideoQuality(Node* node);
int PlayerOnFullscreen(Node* node);

// The record of the viewport query, all ints.
struct PlayerViewportRecord {
    Rect Viewport;      // the viewport last built, or "SkinViewport" off the primary surface
    Rect OutRect;       // where the output draws, zeros when it does not count
    int ColourKey;      // -1 without one; left alone when not asked
    int VideoShown;     // a video output is connected and draws on the primary surface
};
void PlayerViewportInfo(PlayerNode* p, PlayerViewportRecord* out);

// player_host.cpp: what the host tells the player (background, foreground, phone calls), the
// volume read back from the audio output and "dump.xml".
void PlayerReadBackVolume(PlayerNode* p);
// Takes MainLock itself.
int PlayerUpdateBackground(PlayerNode* p);
int PlayerForegroundChanged(PlayerNode* p);
// Settings hooks: "Background", "Foreground", "ShowInBack".
int PlayerOnBackground(Node* node);
int PlayerOnForeground(Node* node);
int PlayerOnShowInBack(Node* node);
// Subscribes (on) or unsubscribes the phone-call pause to the context's call notifications.
void PlayerWatchPhoneCalls(PlayerNode* p, int on);
int PlayerPhoneCallBegin(void* player);
int PlayerPhoneCallEnd(void* player);
// Writes every node into "dump.xml" of the documents folder and tells the user.
int PlayerDump(PlayerNode* p);
