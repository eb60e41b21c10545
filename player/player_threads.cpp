// The player's reader and processing threads: their locks and gates, the buffering policy
// (preload after an underrun, growth of a buffer too small for the media, microdrive bursts,
// read errors) and what the processing thread does after each step of the reader.
//
// What the reader thread reads of the player is written with ReadLock held (the processing
// thread takes it for its buffering bookkeeping); what the processing thread acts on after
// its step is taken under ProcessLock into the step's record.
#include <atomic>
#include <string>

#include "engine/audio_output.h"
#include "engine/clock.h"
#include "engine/codec.h"
#include "engine/format_reader.h"
#include "engine/meta_facts.h"
#include "framework/class_registry.h"
#include "framework/context.h"
#include "framework/error_report.h"
#include "framework/node_lifecycle.h"
#include "framework/node_notify.h"
#include "host/os/debug_log.h"
#include "host/os/test_fault.h"
#include "host/os/types.h"
#include "platform/advanced.h"
#include "platform/crash_report.h"
#include "platform/platform_init.h"
#include "player/player.h"
#include "runtime/errors.h"
#include "sources/net/stream_wait.h"

namespace {

// Consecutive read errors that end the input as if the file had ended.
constexpr int READ_ERROR_LIMIT = 20;
constexpr uint32_t READ_ERROR_SLEEP_MS = 100;
// Nothing came in and no wait set told when more will.
constexpr uint32_t NO_DATA_SLEEP_MS = 2;
// A full buffer while playing: room may come without a signal.
constexpr uint32_t FULL_WAIT_MS = 2000;
// Microdrive mode reads in bursts, but leaves the decoder room once this much is buffered.
constexpr int MICRODRIVE_BREATHE_BLOCKS = 8;
constexpr uint32_t MICRODRIVE_BREATHE_MS = 2;
// A live video stream ends its preload at this many blocks.
constexpr int LIVE_PRELOAD_BLOCKS = 8;
// A buffer too small for the media grows by this much while it is below the limit.
constexpr int BUFFER_GROWTH_BLOCKS = 4;
constexpr int BUFFER_GROWTH_LIMIT = 512;
constexpr int PLAY_TEXT_BUFFER_TOO_SMALL = 0x107;
// Sleeps of the processing thread while the reader has nothing due.
constexpr uint32_t UNDERRUN_SLEEP_MS = 25;
constexpr uint32_t SYNC_UNDERRUN_SLEEP_MS = 4;
constexpr uint32_t NOT_DUE_SLEEP_MS = 4;
constexpr uint32_t SYNC_WAKE_SLEEP_MS = 5;
// An end this early in media this long (or of unknown length) is not played again at once.
constexpr Tick EARLY_END = 4096;
constexpr Tick SHORT_MEDIA = 32768;
// An entry whose outputs take nothing for this long while it is to play (no synchronisation,
// no sound, no picture) is damaged beyond playing: it ends, told, and the list goes on. The
// watch looks at the outputs at most this often, and a pause between steps longer than the gap
// (the thread slept at its gate: paused, preloading) starts it again.
constexpr uint32_t STALL_MS = 4000;
constexpr uint32_t WATCH_LOOK_MS = 100;
constexpr uint32_t WATCH_GAP_MS = 1000;
constexpr int64_t HELD_WAIT_LIMIT = 60 * int64_t(TICKS_PER_SECOND);
// The question asked of each end-of-media controller: non-zero when it takes over.
constexpr int CTRL_TAKE_OVER = 0x40;
// Relative thread priority one step below normal.
constexpr int PRIORITY_LOWERED = 1;
// The wait set's time-out for a network input: a short look, so a stop is seen at once.
constexpr Tick INPUT_WAIT_TIMEOUT = 0;

// The entries of this thread to players' MainLock not yet left.
thread_local int tMainLockDepth = 0;

ReaderNode* ReaderOf(PlayerNode* p) { return AsReader(p->Reader); }

// Fields that one thread writes while another reads them without a common lock.
int LoadShared(const int& field) { return std::atomic_ref<int>(const_cast<int&>(field)).load(); }
void StoreShared(int& field, int value) { std::atomic_ref<int>(field).store(value); }

int Running(const PlayerNode* p) {
    return std::atomic_ref<void*>(const_cast<void*&>(p->Running)).load() != nullptr;
}

// Opens or closes a gate. Closing takes the count back, waiting for a thread that is just
// passing through to give it back.
void GateSet(PlayerGate* gate, int open) {
    if (gate->Open.load() == open)
        return;
    gate->Open.store(open);
    if (open)
        SemaphoreRelease(gate->Wake, 1);
    else
        SemaphoreWait(gate->Wake, host::INFINITE);
}

// The thread side: sleeps until the gate opens (or a stop lets it through), leaving the
// count for the next pass.
void GatePass(PlayerGate* gate) {
    if (SemaphoreWait(gate->Wake, host::INFINITE))
        SemaphoreRelease(gate->Wake, 1);
}

// MainLock (counted) and ProcessLock: enough for what the user-interface thread reads.
class MainAndProcess {
public:
    explicit MainAndProcess(PlayerNode* p) : P(p) {
        PlayerLockMain(P);
        P->MainWaiters.fetch_add(1);
        LockEnter(P->ProcessLock);
    }
    ~MainAndProcess() {
        LockLeave(P->ProcessLock);
        P->MainWaiters.fetch_sub(1);
        PlayerUnlockMain(P);
    }
    MainAndProcess(const MainAndProcess&) = delete;
    MainAndProcess& operator=(const MainAndProcess&) = delete;

private:
    PlayerNode* P;
};

class AllLocks {
public:
    explicit AllLocks(PlayerNode* p) : P(p) { PlayerLockAll(P, 1); }
    ~AllLocks() { PlayerUnlockAll(P, 1); }
    AllLocks(const AllLocks&) = delete;
    AllLocks& operator=(const AllLocks&) = delete;

private:
    PlayerNode* P;
};

// ReadLock (counted, so the reader thread yields) taken by the processing thread, only when
// its bookkeeping will change what the reader thread reads.
class ReadLockIf {
public:
    ReadLockIf(PlayerNode* p, bool take) : P(take ? p : nullptr) {
        if (!P)
            return;
        P->ReadWaiters.fetch_add(1);
        LockEnter(P->ReadLock);
    }
    ~ReadLockIf() {
        if (!P)
            return;
        LockLeave(P->ReadLock);
        P->ReadWaiters.fetch_sub(1);
    }
    ReadLockIf(const ReadLockIf&) = delete;
    ReadLockIf& operator=(const ReadLockIf&) = delete;

private:
    PlayerNode* P;
};

void SetPriority(Thread thread, int* state, int value) {
    if (!thread || *state == value)
        return;
    *state = value;
    ThreadSetPriority(thread, value);
}

int AdvancedPriority(PlayerNode* p) {
    Node* advanced = NodeGetContext(&p->Base)->Advanced;
    int on = 0;
    return advanced && NodeGet(advanced, ADVP_PRI, &on, sizeof(on)) == 0 && on;
}

Tick ClockTime(PlayerNode* p) {
    Tick time = -1;
    NodeGet(p->Clock, TIMR_TIME, &time, sizeof(time));
    return time;
}

// --- The reader thread ---

// What one read found, taken under ReadLock.
struct ReadResult {
    int Result;
    int32_t Blocks;
    int InputAnswered;  // the input's wait found data or ran out of time
    int Preloading;
    int PreloadCheck;   // a preload may end by the blocks in use
    int MdMode;
    int Yield;
};

// The threshold in blocks at which the reader ends a preload.
int PreloadEndBlocks(const PlayerNode* p) {
    if (!p->VideoOutput)
        return int(int64_t(p->AUnderrunKb) * 1024 / PLAY_BLOCK_BYTES);
    if (p->Live)
        return LIVE_PRELOAD_BLOCKS;
    return int(int64_t(p->BlockTarget) * p->VUnderrun / 1024);
}

// The graph's outputs change under MainLock and ProcessLock, so the threshold is read there.
void EndPreloadFromReader(PlayerNode* p, int32_t blocks, int always) {
    MainAndProcess locks(p);
    if (always || blocks >= PreloadEndBlocks(p))
        PlayerEndPreload(p);
}

// Asks the input for a wait set and runs it; 1 when it found data or ran out of time, so
// that the next read follows at once.
int WaitForInput(PlayerNode* p) {
    StreamWaitSet set{};
    StreamWaitClear(&set, INPUT_WAIT_TIMEOUT);
    ReaderWait(ReaderOf(p), &set);
    StoreShared(p->ReaderHasWait, set.Run != nullptr);
    if (!set.Run)
        return 0;
    const int r = set.Run(&set);
    return r == 0 || r == ERR_TIMEOUT;
}

// One read with ReadLock held. ERR_NOTSUPPORTED while the gate is closed.
ReadResult ReadStep(PlayerNode* p) {
    ReadResult read{};
    LockHolder lock(p->ReadLock);
    if (!p->ReaderGate.Open.load()) {
        read.Result = ERR_NOTSUPPORTED;
        return read;
    }
    ReaderNode* reader = ReaderOf(p);
    int r = reader->Read(reader, p->ReadTarget, &read.Blocks);
    if (r == ERR_DEVICEERROR) {
        if (++p->ReadRetries >= READ_ERROR_LIMIT)
            r = ERR_ENDOFFILE;
    } else {
        p->ReadRetries = 0;
    }
    if (r == ERR_NEEDMOREDATA)
        read.InputAnswered = WaitForInput(p);
    if (r == ERR_ENDOFFILE) {
        StoreShared(p->InputEnded, 1);
        PlayerUpdateReaderGate(p);
    }
    read.Result = r;
    read.Preloading = p->Preloading;
    read.MdMode = p->MdMode;
    if (r == ERR_BUFFERFULL) {
        // In microdrive mode the next read waits until the buffer has drained to the start
        // level, so that the drive reads in bursts.
        if (p->MdMode && p->ReadTarget == p->BlockTarget)
            p->ReadTarget = p->MdStartBlocks;
    } else if (r != ERR_DEVICEERROR && r != ERR_NEEDMOREDATA) {
        p->ReadTarget = p->BlockTarget;
        read.PreloadCheck = p->Preloading && !p->Priming;
        read.Yield = p->ReadWaiters.load() > 0 ||
                     (!p->ReaderHasWait && read.Blocks >= p->MinBlocks + 2 * p->ReadAhead);
    }
    return read;
}

// The reader waits on a full buffer until the processing thread has taken from it, a
// command changed the state, or the threads stop. The flag keeps a signal given before the
// wait began.
void WaitForRoom(PlayerNode* p) {
    p->ReaderWaiting.store(1);
    {
        LockHolder wake(p->WakeLock);
        if (Running(p) && !p->WakeFlag) {
            const uint32_t limit = p->ProcessGate.Open.load() ? FULL_WAIT_MS : host::INFINITE;
            ConditionWait(&p->WakeCondition, limit, p->WakeLock);
        }
        p->WakeFlag = 0;
    }
    p->ReaderWaiting.store(0);
}

void AfterRead(PlayerNode* p, const ReadResult& read) {
    if (read.PreloadCheck)
        EndPreloadFromReader(p, read.Blocks, 0);
    if (read.MdMode && read.Blocks >= MICRODRIVE_BREATHE_BLOCKS)
        ThreadSleep(MICRODRIVE_BREATHE_MS);
    else if (read.Yield)
        ThreadSleep(0);
}

void ReaderLoopStep(PlayerNode* p) {
    const ReadResult read = ReadStep(p);
    switch (read.Result) {
    case ERR_NOTSUPPORTED:
        GatePass(&p->ReaderGate);
        break;
    case ERR_DEVICEERROR:
        ThreadSleep(READ_ERROR_SLEEP_MS);
        break;
    case ERR_NEEDMOREDATA:
        if (!read.InputAnswered)
            ThreadSleep(NO_DATA_SLEEP_MS);
        break;
    case ERR_BUFFERFULL:
        if (read.Preloading)
            EndPreloadFromReader(p, read.Blocks, 1);
        WaitForRoom(p);
        break;
    case ERR_ENDOFFILE:
        if (read.Preloading)
            EndPreloadFromReader(p, read.Blocks, 1);
        AfterRead(p, read);
        break;
    default:
        AfterRead(p, read);
        break;
    }
}

int ReaderThreadBody(void* arg) {
    auto* p = static_cast<PlayerNode*>(arg);
    while (Running(p)) {
        host::TestFaultPoint("reader");
        ReaderLoopStep(p);
    }
    return 0;
}

int ReaderThreadMain(void* arg) { return CrashGuardRun(ReaderThreadBody, arg); }

// --- The processing thread ---

// What one step of the processing thread found, taken under ProcessLock.
struct StepResult {
    int Result;
    ReaderProcessState State;
    int WarnBuffer;     // the buffer is too small: the warning is shown once the locks are left
    int GraphWork;      // streams were added or a node asked for a reconnect
    int Syncing;
    int Yield;          // after a delivery: give the other threads the processor
    int InputEnded;     // the reader thread had read the last data before the step began
    int Stalled;        // the entry's outputs took nothing for STALL_MS while it was to play
};

void StartPreload(PlayerNode* p) {
    p->Preloading = 1;
    p->Priming = 1;
    PlayerUpdateClockState(p);
    PlayerUpdateProcessGate(p);
    PlayerUpdateReaderGate(p);
    PlayerNotify(p, PLAY_LOADMODE, 1);
}

// The buffer is full and the codecs still want data: grow it, or warn once per buffer
// setting that it is too small. 1 when the warning is due.
int GrowBuffer(PlayerNode* p) {
    if (p->BlockTarget < BUFFER_GROWTH_LIMIT) {
        p->BlockTarget += BUFFER_GROWTH_BLOCKS;
        p->ReadTarget = p->BlockTarget;
        const int32_t limit = p->BlockTarget;
        NodeSet(p->Reader, READER_BLOCKLIMIT, &limit, sizeof(limit));
        return 0;
    }
    if (p->BufferWarned)
        return 0;
    p->BufferWarned = 1;
    return 1;
}

void Synchronised(PlayerNode* p, const ReaderProcessState& state) {
    p->Syncing = 0;
    p->MediaTime = state.Time;
    const Tick clockTime = state.Time < 0 ? 0 : state.Time;
    NodeSet(p->Clock, TIMR_TIME, &clockTime, sizeof(clockTime));
    if (!p->Benchmark && p->PendingSeek.Num < 0)
        p->Priming = 1;
    if (p->AudioOutput) {
        const int32_t moving = PlayerMovingVideo(p);
        NodeSet(p->AudioOutput, AOUT_MODE, &moving, sizeof(moving));
    }
    int32_t readAhead = 0;
    if (NodeGet(p->Reader, READER_READAHEADBLOCKS, &readAhead, sizeof(readAhead)) == 0)
        p->ReadAhead = readAhead;
    PlayerUpdateClockState(p);
    PlayerUpdateProcessGate(p);
    PlayerUpdateKeepAwake(p);
}

void Underrun(PlayerNode* p, StepResult* step) {
    p->ReadTarget = p->BlockTarget;
    if (step->InputEnded) {
        step->Result = ERR_ENDOFFILE;
        return;
    }
    if (p->Preloading || !(p->Playing || p->FastForward) || p->Benchmark || p->Syncing ||
        p->Priming)
        return;
    if (step->State.BlocksAtEnd < p->BlockTarget / 2)
        StartPreload(p);
    else if (step->State.BlocksAtEnd >= p->BlockTarget - 2)
        step->WarnBuffer = GrowBuffer(p);
}

// The pipeline is full enough for the clock to start.
bool PrimingDone(PlayerNode* p, const StepResult& step) {
    const int r = step.Result;
    return p->Priming &&
           (r == ERR_ENDOFFILE || r == ERR_BUFFERFULL ||
            (r == ERR_NEEDMOREDATA &&
             (step.InputEnded || step.State.BlocksAtEnd >= p->BlockTarget - 2)));
}

// The bookkeeping after ReaderProcess. ReadLock is taken when it changes what the reader
// thread reads.
void AfterProcess(PlayerNode* p, StepResult* step) {
    int r = step->Result;
    const bool primed = r != ERR_SYNCHRONIZED && PrimingDone(p, *step);
    ReadLockIf read(p, r == ERR_SYNCHRONIZED || r == ERR_NEEDMOREDATA || primed);
    if (r == ERR_SYNCHRONIZED) {
        Synchronised(p, step->State);
    } else if (primed) {
        r = ERR_BUFFERFULL;
        p->Priming = 0;
        PlayerUpdateClockState(p);
        PlayerUpdateProcessGate(p);
    }
    step->Result = r;
    if (r == ERR_NEEDMOREDATA)
        Underrun(p, step);
}

// What the outputs took (sound bytes and pictures): a change is progress, anything is play.
// An output that does not count what it takes is taken to play: the watch cannot judge it.
void WatchOutputs(PlayerNode* p, uint32_t now) {
    PlayerWatch& w = p->Watch;
    int32_t sound = 0, pictures = 0;
    bool counted = true;
    if (p->AudioOutput)
        counted &= NodeGet(p->AudioOutput, OUTP_TOTAL, &sound, sizeof(sound)) == 0;
    if (p->VideoOutput)
        counted &= NodeGet(p->VideoOutput, OUTP_TOTAL, &pictures, sizeof(pictures)) == 0;
    if (sound != w.Sound || pictures != w.Pictures || !counted)
        w.LastProgress = now;
    w.Sound = sound;
    w.Pictures = pictures;
    w.Played |= sound != 0 || pictures != 0 || !counted;
}

// The entry is to play and nothing but its data holds it up: not a still picture (shown for
// its time), not a network stream (its server's waits are bounded of their own), not while the
// user drags or the benchmark runs.
bool Watched(const PlayerNode* p) {
    return p->Timed && !p->Network && !p->Benchmark && !p->DragBits && !p->Preloading &&
           (p->Playing || p->FastForward || p->Syncing || p->Priming);
}

// While the clock runs, a packet the reader holds waits for its time: pictures may come
// seconds apart. One due more than a minute ahead is a time that leapt, which no file has.
bool WaitsForItsTime(PlayerNode* p, Tick clockTime) {
    if (!p->ClockRunning || clockTime < 0)
        return false;
    const Tick held = ReaderHeldPacketTime(ReaderOf(p));
    return held >= 0 && int64_t(held) - clockTime <= HELD_WAIT_LIMIT;
}

// After each step (ProcessLock held): 1 once the entry has stalled. Progress is a
// synchronisation, the reader's buffered input taken while it looks for the synchronisation
// (it parses on), an output taking something, or a packet held for its time.
int WatchStep(PlayerNode* p, const StepResult& step) {
    PlayerWatch& w = p->Watch;
    const uint32_t now = SysTickGet();
    if (now - w.LastStep > WATCH_GAP_MS || step.Result == ERR_SYNCHRONIZED || !Watched(p) ||
        (p->Syncing && step.State.BlocksAtEnd < step.State.BlocksAtStart) ||
        WaitsForItsTime(p, step.State.Time))
        w.LastProgress = now;
    w.LastStep = now;
    if (now - w.LastLook >= WATCH_LOOK_MS) {
        w.LastLook = now;
        WatchOutputs(p, now);
    }
    return now - w.LastProgress > STALL_MS;
}

// The first half of a pass of the loop: one ReaderProcess with ProcessLock held and the
// bookkeeping that follows it. 0 without a step while the gate is closed.
int ProcessStep(PlayerNode* p, StepResult* step) {
    LockHolder process(p->ProcessLock);
    if (!p->ProcessGate.Open.load())
        return 0;
    ReaderNode* reader = ReaderOf(p);
    step->State.Buffering = p->Priming;
    step->State.Time = ClockTime(p);
    // Taken before the step: an end the reader thread reaches meanwhile brought data that
    // this step has not seen, so its "need more" is not the end of the media.
    step->InputEnded = LoadShared(p->InputEnded);
    step->Result = reader->Process(reader, &step->State);
    AfterProcess(p, step);
    if (!p->Syncing && p->MediaTime >= 0)
        p->MediaTime = step->State.Time;
    step->GraphWork = p->StreamsAdded || p->ReconnectRequested;
    step->Syncing = p->Syncing;
    step->Stalled = WatchStep(p, *step);
    const bool starved =
        step->State.BlocksAtEnd < p->MinBlocks || p->Clipping || !p->ClockRunning;
    step->Yield = p->MainWaiters.load() > 0 ||
                  (!LoadShared(p->ReaderHasWait) && !p->Syncing && starved);
    return 1;
}

// Streams the reader added and reconnects that graph nodes asked for are served with every
// lock held: the user-interface thread reads the graph under MainLock alone.
void ServeGraphRequests(PlayerNode* p, StepResult* step) {
    AllLocks locks(p);
    if (p->StreamsAdded) {
        p->StreamsAdded = 0;
        PlayerConnectStreams(p, -1, 0);
        // The reader published more of its streams: the user interface may show them.
        NodeNotifyOnUiThread(&p->Base, PLAY_FORMAT);
    }
    if (p->ReconnectRequested) {
        PlayerConnectStreams(p, -1, 1);
        const Tick now = p->MediaTime;
        // Precisely: the new codec still starts at a key frame, and the sound goes on where it
        // was heard. A seek to a later key frame left a gap the sound output held back for.
        PlayerSeek(p, now > 0 ? now : 0, nullptr, 1);
        step->Result = 0;
    }
}

// The first synchronisation of an entry that has no duration yet: 1 when the media's facts
// are to go to the tag table and the reader's duration into the entry.
int EntryWantsFacts(PlayerNode* p) {
    if (p->Current < 0 || p->Current >= p->EntryCount)
        return 0;
    const PlaylistEntry* entry = PlayerEntry(p, p->Current);
    return !entry->Fresh && entry->Duration < 0;
}

// The facts are reported with ProcessLock alone (the media stays open meanwhile): finding a
// stream's codec class takes the class registry's lock, which the settings' writer holds
// while it reads the player under MainLock.
int ReportMediaFacts(PlayerNode* p) {
    LockHolder process(p->ProcessLock);
    if (!p->Reader || !EntryWantsFacts(p))
        return 0;
    MetaReaderReportFacts(p, PlayerTagReport, p->Reader);
    PlayerNotify(p, FMNG_LOADED, 0);
    return 1;
}

void RunPendingSeek(PlayerNode* p) {
    if (p->PendingStart >= 0) {
        PlayerSeekPendingStart(p);
        return;
    }
    if (p->PendingSeek.Num < 0)
        return;
    const Fraction seek = p->PendingSeek;
    p->PendingSeek.Num = -1;
    PlayerSeek(p, -1, &seek, p->PendingPrecise);
}

void AfterSync(PlayerNode* p, Tick time) {
    const int facts = ReportMediaFacts(p);
    {
        MainAndProcess locks(p);
        PlayerNotify(p, PLAY_AUTOTITLE, 0);
        Tick duration = -1;
        if (facts && p->Reader && EntryWantsFacts(p) &&
            NodeGet(p->Reader, READER_DURATION, &duration, sizeof(duration)) == 0)
            PlayerNoteDuration(p, duration);
        if (!p->DurationNotified) {
            p->DurationNotified = 1;
            PlayerNotify(p, PLAY_DURATIONSET, 1);
        }
        if (!p->VideoOutput && p->Fullscreen) {
            p->Fullscreen = 0;
            PlayerNotify(p, PLAY_FULLSCREEN, 0);
        }
        p->FullscreenStart = 0;
        p->NextTimerNotify = time;
        // The settled seek completed the streams' formats from their decoders.
        NodeNotifyOnUiThread(&p->Base, PLAY_FORMAT);
    }
    AllLocks locks(p);
    RunPendingSeek(p);
    if (p->VideoHeld && !p->Syncing)
        PlayerEndHeldVideo(p, p->PendingSeek.Num >= 0 ? -1 : 0);
    PlayerNotify(p, PLAY_ISVIEWPORT, 1);
}

// An end-of-media controller that takes over answers its question non-zero. Each is
// created only to be asked; no player lock is held meanwhile.
int ControllerTakesOver(PlayerNode* p) {
    Array classes{};
    ClassListDerived(ContextNode(NodeGetContext(&p->Base)), &classes, CLASS_CTRL);
    int taken = 0;
    for (const FourCC* cls = ArrayBegin<FourCC>(&classes);
         !taken && cls != ArrayEnd<FourCC>(&classes); ++cls) {
        Node* controller = NodeCreate(*cls);
        if (!controller)
            continue;
        int answer = 0;
        taken = NodeGet(controller, CTRL_TAKE_OVER, &answer, sizeof(answer)) == 0 && answer;
        NodeDelete(controller);
    }
    ArrayFree(&classes);
    return taken;
}

// Media that ended while still syncing, or early in media that is long or of unknown
// length, is not played again at once: "Repeat" "Track" would loop on it.
int EndedEarly(PlayerNode* p, int syncing) {
    if (syncing)
        return 1;
    if (p->MediaTime >= EARLY_END)
        return 0;
    Tick duration = -1;
    return NodeGet(p->Reader, READER_DURATION, &duration, sizeof(duration)) != 0 ||
           duration > SHORT_MEDIA;
}

// The entry's path and whether its damage is to be told: it played nothing, it stalled, or
// its reader met damaged data (a packet its codec refused, a page that failed its check), and
// nothing was said of it since it began to open. Taken with all locks held.
struct EntryEnd {
    bool TellDamage;
    WChar Path[PLAY_PATH_CHARS];
};

void JudgeEntry(PlayerNode* p, bool stalled, EntryEnd* end) {
    PlayerWatch& w = p->Watch;
    WatchOutputs(p, SysTickGet());
    const bool damaged = p->Reader && ReaderOf(p)->Damaged.load();
    end->TellDamage = (stalled || !w.Played || damaged) && !w.Told && ErrorReportsShown() == w.ReportsAtOpen;
    w.Told |= end->TellDamage;
    end->Path[0] = 0;
    if (p->Current >= 0 && p->Current < p->EntryCount)
        StrCopy(end->Path, PLAY_PATH_CHARS, PlayerEntry(p, p->Current)->Path);
    // The end's media time and what the outputs took tell a test of the whole program how far
    // the pictures and the sound got, and when.
    const int64_t ms = (int64_t(p->MediaTime.load()) * 1000 + TICKS_PER_SECOND / 2) / TICKS_PER_SECOND;
    const std::string line = std::string(stalled ? "player: stalled" : "player: end of media") +
                             " at " + std::to_string(ms) + " ms, sound " + std::to_string(w.Sound) +
                             " bytes, " + std::to_string(w.Pictures) + " pictures";
    host::OutputDebugLine(line.c_str());
}

// The end of the entry's media, or its stall: the damage is told (no lock held), then the
// list goes on.
void EndOfMedia(PlayerNode* p, bool stalled) {
    EntryEnd end;
    {
        AllLocks locks(p);
        if (!stalled && (!(p->Playing || p->FastForward || p->Syncing) || p->DragBits))
            return;
        JudgeEntry(p, stalled, &end);
        if (!stalled && (p->Benchmark || p->ReadRetries)) {
            PlayerApplyPlayState(p, 1);
            return;
        }
    }
    if (end.TellDamage)
        ErrorReport(&p->Base, CLASS_PLAY, PLAY_TEXT_DAMAGED, end.Path);
    if (!stalled && ControllerTakesOver(p))
        return;
    AllLocks locks(p);
    PlayerNext(p, 1, 1, stalled || EndedEarly(p, p->Syncing));
}

void UnderrunWakesReader(PlayerNode* p, int syncing) {
    {
        LockHolder process(p->ProcessLock);
        SetPriority(p->ReaderThread, &p->ReaderPriorityRaised, 0);
    }
    p->ReaderWaiting.store(0);
    PlayerWakeReader(p);
    ThreadSleep(syncing ? SYNC_UNDERRUN_SLEEP_MS : UNDERRUN_SLEEP_MS);
}

void AfterDelivery(PlayerNode* p, const StepResult& step) {
    if (p->ReaderWaiting.load() && step.State.BlocksAtEnd < step.State.BlocksAtStart) {
        PlayerWakeReader(p);
        if (step.Syncing)
            ThreadSleep(SYNC_WAKE_SLEEP_MS);
    }
    if (step.Yield)
        ThreadSleep(0);
}

void ActOnResult(PlayerNode* p, const StepResult& step) {
    switch (step.Result) {
    case ERR_SYNCHRONIZED:
        AfterSync(p, step.State.Time);
        break;
    case ERR_ENDOFFILE:
        EndOfMedia(p, false);
        break;
    case ERR_NEEDMOREDATA:
        UnderrunWakesReader(p, step.Syncing);
        break;
    case ERR_BUFFERFULL:
        ThreadSleep(NOT_DUE_SLEEP_MS);
        break;
    default:
        AfterDelivery(p, step);
        break;
    }
}

// The position texts follow the media once per second of playback at any speed.
void TimerNotify(PlayerNode* p, Tick time) {
    LockHolder process(p->ProcessLock);
    if (time < 0 || time < p->NextTimerNotify || p->Syncing || p->Benchmark ||
        p->PendingSeek.Num >= 0)
        return;
    p->NextTimerNotify = int64_t(time) + p->NotifyStep;
    PlayerNotify(p, PLAY_PERCENT, 1);
    PlayerNotify(p, PLAY_TIMER, 0);
    PlayerNotify(p, PLAY_TIMERTOTAL, 0);
    PlayerNotify(p, PLAY_TIMERANDTOTAL, 0);
}

// The equalizer switched off leaves once the output has taken the packet it held, before
// the next step hands it more: its sound ends where the source's goes on.
void ReleaseEqualizer(PlayerNode* p) {
    if (!p->EqualizerLeaving.load())
        return;
    {
        LockHolder process(p->ProcessLock);
        if (CodecOfferPending(p->Equa) == ERR_BUFFERFULL)
            return;
    }
    AllLocks locks(p);
    PlayerPlaceEqualizer(p);
}

void ProcessLoopStep(PlayerNode* p) {
    ReleaseEqualizer(p);
    StepResult step{};
    if (!ProcessStep(p, &step)) {
        GatePass(&p->ProcessGate);
        return;
    }
    if (step.WarnBuffer)
        ErrorReport(&p->Base, CLASS_PLAY, PLAY_TEXT_BUFFER_TOO_SMALL);
    if (step.GraphWork)
        ServeGraphRequests(p, &step);
    if (step.Stalled) {
        EndOfMedia(p, true);
        return;
    }
    ActOnResult(p, step);
    TimerNotify(p, step.State.Time);
}

int ProcessThreadBody(void* arg) { return PlayerProcess(static_cast<Node*>(arg)); }

int ProcessThreadMain(void* arg) { return CrashGuardRun(ProcessThreadBody, arg); }

// --- Start and stop ---

// The thread may be waiting on its gate, or about to: one count lets it through whatever
// the gate's state, and is taken back once the thread has ended.
void StopThread(PlayerNode* p, Thread* thread, PlayerGate* gate, int* priority) {
    if (!*thread)
        return;
    SetPriority(*thread, priority, 0);
    SemaphoreRelease(gate->Wake, 1);
    if (gate == &p->ReaderGate)
        PlayerWakeReader(p);
    int exitCode = 0;
    ThreadJoin(*thread, &exitCode);
    *thread = nullptr;
    SemaphoreWait(gate->Wake, 0);
}

void StartThreads(PlayerNode* p, void* window) {
    std::atomic_ref<void*>(p->Running).store(window);
    p->ReaderPriorityRaised = 0;
    p->ProcessPriorityRaised = 0;
    p->ReaderThread = ThreadCreate(ReaderThreadMain, p);
    p->ProcessThread = ThreadCreate(ProcessThreadMain, &p->Base);
    AllLocks locks(p);
    if (p->EntryCount > 0 && !p->DropList && p->KeepList) {
        PlayerOpen(p, 1, 1, 0);
        return;
    }
    PlayerResizeList(p, 0);
    p->PendingSeek.Num = -1;
}

void StopThreads(PlayerNode* p) {
    std::atomic_ref<void*>(p->Running).store(nullptr);
    {
        AllLocks locks(p);
        PlayerHandOver(p);
        if (!p->KeepList)
            PlayerResizeList(p, 0);
    }
    StopThread(p, &p->ProcessThread, &p->ProcessGate, &p->ProcessPriorityRaised);
    StopThread(p, &p->ReaderThread, &p->ReaderGate, &p->ReaderPriorityRaised);
    AllLocks locks(p);
    PlayerClose(p, 0, 0, 0);
}

}  // namespace

int PlayerRunThreads(PlayerNode* p, void* window) {
    if (p->Running == window)
        return 0;
    if (p->Running)
        StopThreads(p);
    if (window)
        StartThreads(p, window);
    return 0;
}

void PlayerWatchReset(PlayerNode* p) {
    p->Watch = PlayerWatch{};
    p->Watch.ReportsAtOpen = ErrorReportsShown();
    p->Watch.LastProgress = p->Watch.LastStep = SysTickGet();
}

int PlayerProcess(Node* node) {
    auto* p = reinterpret_cast<PlayerNode*>(node);
    while (Running(p)) {
        host::TestFaultPoint("process");
        ProcessLoopStep(p);
    }
    return 0;
}

void PlayerLockMain(PlayerNode* p) {
    LockEnter(p->MainLock);
    ++tMainLockDepth;
}

void PlayerUnlockMain(PlayerNode* p) {
    --tMainLockDepth;
    LockLeave(p->MainLock);
}

int PlayerLocksHeldHere() { return tMainLockDepth > 0; }

void PlayerLockAll(PlayerNode* p, int withRead) {
    PlayerLockMain(p);
    p->MainWaiters.fetch_add(1);
    LockEnter(p->ProcessLock);
    if (withRead) {
        p->ReadWaiters.fetch_add(1);
        LockEnter(p->ReadLock);
    }
}

void PlayerUnlockAll(PlayerNode* p, int withRead) {
    if (withRead) {
        LockLeave(p->ReadLock);
        p->ReadWaiters.fetch_sub(1);
    }
    LockLeave(p->ProcessLock);
    p->MainWaiters.fetch_sub(1);
    PlayerUnlockMain(p);
}

void PlayerUpdateReaderGate(PlayerNode* p) {
    const int open = p->Reader && p->Input && !(LoadShared(p->InputEnded) && !p->Preloading);
    GateSet(&p->ReaderGate, open);
}

void PlayerUpdateProcessGate(PlayerNode* p) {
    const int open = p->Reader && p->Input && p->Clock &&
                     (((p->Playing || p->FastForward) && !p->Preloading) || p->Syncing ||
                      p->Priming);
    GateSet(&p->ProcessGate, open);
}

void PlayerUpdatePriorities(PlayerNode* p) {
    if (!p->ReaderThread || !p->ProcessThread)
        return;
    const int process = p->ClockRunning && AdvancedPriority(p) ? PRIORITY_LOWERED : 0;
    SetPriority(p->ProcessThread, &p->ProcessPriorityRaised, process);
    const int idle = !(p->Playing || p->FastForward) || p->Syncing;
    SetPriority(p->ReaderThread, &p->ReaderPriorityRaised,
                idle && !p->Preloading ? PRIORITY_LOWERED : 0);
}

void PlayerEndPreload(PlayerNode* p) {
    if (!p->Preloading)
        return;
    p->Preloading = 0;
    PlayerUpdateClockState(p);
    PlayerUpdateProcessGate(p);
    PlayerUpdateReaderGate(p);
    PlayerNotify(p, PLAY_LOADMODE, 0);
}

void PlayerWakeReader(PlayerNode* p) {
    LockHolder wake(p->WakeLock);
    p->WakeFlag = 1;
    ConditionSignal(&p->WakeCondition);
}
