// The play state and the play commands, the audio settings on the audio output, keep-awake,
// and the library rows of the entries with the clearing of their resume position.
#include "player/player.h"

#include "engine/audio_output.h"
#include "engine/flow.h"
#include "engine/format_reader.h"
#include "engine/video_output.h"
#include "framework/node_params.h"
#include "library/library_view.h"
#include "platform/display_power.h"
#include "platform/stream.h"
#include "runtime/errors.h"
#include "runtime/packet_format.h"

namespace {

// "Prev" restarts the entry instead of going back once this far into it.
constexpr Tick RESTART_AFTER = 2 * TICKS_PER_SECOND;

// Follows the play flags and not ClockRunning, so the outputs are not released during the short
// halts for a seek or priming.
void SetKeepAlive(PlayerNode* p) {
    const int alive = p->Playing || p->FastForward;
    for (Node* output : {p->AudioOutput, p->VideoOutput})
        if (output)
            NodeSetInt(output, OUTP_KEEPALIVE, alive);
}

// A picture for a paused video: the node that can send its last frame again, else a
// synchronisation at the present position.
void RefreshPausedVideo(PlayerNode* p) {
    // Priming marks that a picture is still wanted. Pausing sets it before PlayerApplyPlayState;
    // stopping clears it, so a stop does not start a synchronisation.
    if (!p->VideoOutput || p->Playing || p->FastForward || p->Syncing || !p->Priming)
        return;
    if (!p->ResendNode || !GraphResend(p->ResendNode))
        PlayerResync(p, 0);
}

// Opens the current entry if nothing is open, moving on to the next when its file is not found.
// Success is judged by whether a reader exists afterwards, since PlayerNext may have opened
// another entry.
int OpenForPlay(PlayerNode* p, int silent) {
    if (!p->Reader && p->Running && p->EntryCount > 0) {
        if (PlayerOpen(p, silent, 0, 0) == ERR_FILENOTFOUND)
            PlayerNext(p, 1, 1, 1);
    }
    return p->Reader ? 0 : ERR_INVALIDDATA;
}

// Sets the flags and leaves their effects to PlayerApplyPlayState. Turning play on or off also
// ends fast forward.
int PlaySet(PlayerNode* p, int on, int silent) {
    if (on) {
        if (int result = OpenForPlay(p, silent))
            return result;
        p->Playing = 1;
        p->FastForward = 0;
        return PlayerApplyPlayState(p, 0);
    }
    int noPause = 0;
    // An input that cannot pause is closed instead. The resume position is cleared and the stop
    // form is used, which does not store it again.
    if (p->Input && NodeGet(p->Input, STREAM_NOPAUSE, &noPause, sizeof(noPause)) == 0 && noPause) {
        PlayerClearResume(p);
        PlayerApplyPlayState(p, 1);
        PlayerClose(p, 0, 0, 1);
        return 0;
    }
    // Priming has to be set before the state is applied, because RefreshPausedVideo needs it to
    // fetch a picture for the pause.
    p->Priming = 1;
    p->Playing = 0;
    p->FastForward = 0;
    return PlayerApplyPlayState(p, 0);
}

int FastForwardSet(PlayerNode* p, int on) {
    if (on) {
        if (!p->Reader && p->Running && p->EntryCount > 0)
            PlayerOpen(p, 0, 0, 0);
        if (!p->Reader)
            return ERR_INVALIDDATA;
        p->FastForward = 1;
        return PlayerApplyPlayState(p, 0);
    }
    p->FastForward = 0;
    // Leaving fast forward into a pause needs a fresh picture, as a pause from play does; if
    // Playing is still set, playback just goes on at normal speed.
    if (!p->Playing && !p->Benchmark)
        p->Priming = 1;
    return PlayerApplyPlayState(p, 0);
}

// Steps by chapter as long as one lies ahead, and changes entry after that. The resume position is
// cleared only when the entry is left.
int NextCommand(PlayerNode* p) {
    const Tick chapter = PlayerChapterStep(p, 1);
    if (chapter >= 0)
        return PlayerSeek(p, chapter, nullptr, 1);
    PlayerClearResume(p);
    return PlayerNext(p, 1, 1, 0);
}

int PrevCommand(PlayerNode* p, size_t size) {
    const Tick chapter = PlayerChapterStep(p, -1);
    if (chapter >= 0)
        return PlayerSeek(p, chapter, nullptr, 1);
    // A size of 0 turns the restart off: StepCommand passes it, so "Backward" goes straight to the
    // previous entry. If the restart seek fails, the previous entry is taken too.
    if (size > 0 && p->Timed && p->MediaTime > RESTART_AFTER && PlayerSeek(p, 0, nullptr, 1) == 0) {
        PlayerResetCounters(p);
        return 0;
    }
    PlayerClearResume(p);
    return PlayerNext(p, -1, 0, 0);
}

// The stop form of PlayerApplyPlayState skips PlayerStoreResume, so the cleared resume position
// stays cleared. As in PlayerBenchmarkSet, the result says that no value was stored, not that the
// stop failed.
int StopCommand(PlayerNode* p) {
    PlayerClearResume(p);
    PlayerApplyPlayState(p, 1);
    if (p->Live)
        PlayerClose(p, 0, 0, 1);
    else
        PlayerNext(p, 0, 0, 0);
    return ERR_INVALIDPARAM;
}

// "Forward" and "Backward": by the step setting in time, else by 1/256 of the input's length,
// else to the next or previous entry. A live stream does not step.
int StepCommand(PlayerNode* p, int forward) {
    if (!p->Reader || !p->Input || p->Live)
        return 0;
    const int precise = !forward;
    // PlayerPosition gives the target of a kept seek when there is one, so repeated steps add up
    // instead of starting from the old place each time.
    const Tick position = PlayerPosition(p, nullptr);
    if (position >= 0) {
        // Summed in 64 bits and then held between 0 and INT32_MAX, so a step near either limit
        // cannot wrap around.
        int64_t time = int64_t(position) + (forward ? p->FwdStep : -int64_t(p->BwdStep));
        time = time < 0 ? 0 : time > INT32_MAX ? INT32_MAX : time;
        return PlayerSeekRequest(p, Tick(time), nullptr, precise);
    }
    FilePos length = -1, at = 0;
    if (NodeGet(p->Input, STREAM_LENGTH, &length, sizeof(length)) == 0 && length >= 0 &&
        NodeGet(p->Reader, READER_FILEPOS, &at, sizeof(at)) == 0) {
        // An input of 25600 bytes steps by 100. Going back from byte 50 gives -50, which the check
        // on the numerator turns into the start.
        at += forward ? length / 256 : -(length / 256);
        Fraction target;
        FractionFromInt64(&target, at, length);
        if (target.Num < 0)
            target.Num = 0;
        return PlayerSeekRequest(p, -1, &target, precise);
    }
    return forward ? NextCommand(p) : PrevCommand(p, 0);
}

// A missing chapter is refused before anything changes. The seek goes through PlayerSeekRequest,
// which takes the locks and respects a held slider.
int ChapterSet(PlayerNode* p, int n) {
    const Tick start = PlayerChapterTime(p, n, nullptr, 0);
    if (start < 0)
        return ERR_INVALIDDATA;
    return PlayerSeekRequest(p, start, nullptr, 1);
}

// The value is a place in the play order, which PlayerOrder turns into an entry index;
// PLAY_LISTCURR takes the entry index itself. A place outside the list closes the media and is not
// an error.
int ListIdxSet(PlayerNode* p, int pos) {
    if (pos >= 0 && pos < p->EntryCount)
        return PlayerSelect(p, PlayerOrder(p)[pos], 0, 0);
    PlayerClose(p, 0, 0, 1);
    return 0;
}

// The int of a command that carries one: -4 for another size.
bool IntValue(const void* value, size_t size, int* out) {
    return ParamCopyIn(out, value, size) == 0;
}

}  // namespace

// Brings the rest of the player in line with the play flags, which callers set first. With stop it
// clears the flags itself. Without it, a state that is not playing stores the resume position.
int PlayerApplyPlayState(PlayerNode* p, int stop) {
    if (stop) {
        p->Playing = p->FastForward = p->Priming = p->Syncing = p->DragBits = 0;
        if (p->VideoHeld)
            PlayerEndHeldVideo(p, -1);
    } else if (!p->Playing) {
        PlayerStoreResume(p);
    }
    if (p->Preloading)
        PlayerEndPreload(p);
    // PlayerBenchmarkStart sets Playing before it calls this, so the benchmark it has just begun
    // is not ended here; a later pause or stop does end it.
    if (p->Benchmark && !p->Playing)
        PlayerBenchmarkEnd(p);
    if (!p->Reader || !p->Input || !p->Clock) {
        SetKeepAlive(p);
    } else {
        if (p->InputEnded && p->ReadRetries && (p->Playing || p->FastForward)) {
            // The input had ended through read errors: try it again.
            p->Priming = 1;
            p->InputEnded = 0;
            p->ReadRetries = 0;
            PlayerUpdateReaderGate(p);
        }
        // A standing clock gets its speed before it may start. A running one is updated first, so
        // that a pause halts it before the speed changes under it.
        if (!p->ClockRunning) {
            PlayerUpdateSpeed(p);
            PlayerUpdateClockState(p);
            SetKeepAlive(p);
        } else {
            SetKeepAlive(p);
            PlayerUpdateClockState(p);
            PlayerUpdateSpeed(p);
        }
        PlayerUpdateProcessGate(p);
        RefreshPausedVideo(p);
    }
    // These run without open media too, so a stop or a failed open still updates the keep-awake
    // request and the play button's state.
    PlayerUpdateKeepAwake(p);
    PlayerUpdateBackground(p);
    PlayerNotify(p, PLAY_PLAY, p->Playing);
    PlayerNotify(p, PLAY_FFWD, 0);
    return 0;
}

// Commands with an int refuse a value of the wrong size before acting. ERR_INVALIDPARAM therefore
// has two meanings here: a refused value, or a command such as stop that ran but stores nothing.
int PlayerCommand(PlayerNode* p, int id, const void* value, size_t size) {
    int v = 0;
    switch (id) {
    case PLAY_PLAY:
        return IntValue(value, size, &v) ? PlaySet(p, v, 0) : ERR_INVALIDPARAM;
    case PLAY_BENCHTIME:
        // A nonzero value starts play with a silent open; zero is refused and does not pause.
        return IntValue(value, size, &v) && v ? PlaySet(p, 1, 1) : ERR_INVALIDPARAM;
    case PLAY_FFWD:
        return IntValue(value, size, &v) ? FastForwardSet(p, v) : ERR_INVALIDPARAM;
    case PLAY_NEXT: return NextCommand(p);
    case PLAY_PREV: return PrevCommand(p, size);
    // Goes directly to the next entry, where PLAY_NEXT would first step through the chapters.
    case PLAY_NEXT_AT_END:
        PlayerClearResume(p);
        return PlayerNext(p, 1, 1, 0);
    case PLAY_NEXTFILE:
    case PLAY_PREVFILE:
        PlayerClearResume(p);
        return PlayerNext(p, id == PLAY_NEXTFILE ? 1 : -1, 0, 0);
    case PLAY_STOP: return StopCommand(p);
    case PLAY_CLOSEMEDIA:
        // Unlike PLAY_STOP, this leaves the stored resume position as it is.
        PlayerApplyPlayState(p, 1);
        PlayerClose(p, 0, 0, 1);
        return ERR_INVALIDPARAM;
    case PLAY_CLEARRESUME:
        // Cleared before the stop, whose path does not store a new one.
        PlayerClearResume(p);
        PlayerApplyPlayState(p, 1);
        return ERR_INVALIDPARAM;
    case PLAY_RESYNC:
        PlayerResync(p, 1);
        return 0;
    case PLAY_FORWARD:
    case PLAY_BACKWARD: return StepCommand(p, id == PLAY_FORWARD);
    case PLAY_LISTCOUNT:
        return IntValue(value, size, &v) ? PlayerResizeList(p, v) : ERR_INVALIDPARAM;
    case PLAY_LISTCURR:
        return IntValue(value, size, &v) ? PlayerSelect(p, v, 1, 0) : ERR_INVALIDPARAM;
    case PLAY_LISTIDX: return IntValue(value, size, &v) ? ListIdxSet(p, v) : ERR_INVALIDPARAM;
    case PLAY_SELECT_SILENT:
        return IntValue(value, size, &v) ? PlayerSelect(p, v, 1, 1) : ERR_INVALIDPARAM;
    case PLAY_CHAPTER: return IntValue(value, size, &v) ? ChapterSet(p, v) : ERR_INVALIDPARAM;
    case PLAY_BENCHMARK:
        // Reduced to 0 or 1 because PlayerBenchmarkSet compares it with p->Benchmark: a raw 2
        // would look like a change and restart a running benchmark.
        return IntValue(value, size, &v) ? PlayerBenchmarkSet(p, v != 0) : ERR_INVALIDPARAM;
    case PLAY_DRAGBITS:
        return IntValue(value, size, &v) ? PlayerSetDragBits(p, v) : ERR_INVALIDPARAM;
    case PLAY_DRAG_PERCENT:
    case PLAY_DRAG_BACKWARD:
    case PLAY_DRAG_FORWARD:
        return IntValue(value, size, &v) ? PlayerDrag(p, PlayerDragBit(id), v) : ERR_INVALIDPARAM;
    default: return ERR_UNHANDLED;
    }
}

// Pushes the kept audio settings to the node given, which must not be null and need not be
// p->AudioOutput yet.
void PlayerPushAudio(PlayerNode* p, Node* output) {
    NodeSetInt(output, AOUT_STEREO, p->Stereo);
    NodeSetInt(output, AOUT_QUALITY, p->AQual);
    NodeSetInt(output, AOUT_PREAMP, p->PreAmp);
    NodeSetInt(output, AOUT_VOL, p->Volume);
    NodeSetInt(output, AOUT_MUTE, p->Mute);
    NodeSetInt(output, AOUT_BALANCE, p->Panning);
}

void PlayerUpdateKeepAwake(PlayerNode* p) {
    const int running = (p->Playing || p->FastForward) && p->Reader;
    // While a running playback synchronises, the request stays as it was.
    if (running && p->Syncing)
        return;
    // A benchmark keeps the display awake on any player; otherwise it takes the primary player
    // with moving video or full screen. Playing sound alone is passed on as running.
    const int awake = p->Benchmark || (p->Primary && (PlayerMovingVideo(p) || p->Fullscreen));
    PowerKeepAwake(awake, running);
}

// Does nothing for an entry without a library row. Numerator and denominator are both zeroed, so
// no half of an old fraction remains.
void PlayerClearResume(PlayerNode* p) {
    const int row = PlayerCurrentRow(p);
    if (!p->LibraryView || row < 0)
        return;
    LibraryViewSetItemInt(p->LibraryView, row, LIBRARY_COL_RESUME_NUM, 0);
    LibraryViewSetItemInt(p->LibraryView, row, LIBRARY_COL_RESUME_DEN, 0);
    PlayerNotify(p, PLAY_RESUMETIME, 0);
}

// LibraryRows is indexed like the entries; -1 means the current entry has no place in it.
int PlayerCurrentRow(PlayerNode* p) {
    if (p->Current >= int(ArrayCount<int>(&p->LibraryRows)))
        return -1;
    return ArrayBegin<int>(&p->LibraryRows)[p->Current];
}

// The array must already reach index, otherwise the row is not recorded.
void PlayerLookupRow(PlayerNode* p, int index, const WChar* path, int start) {
    if (p->LibraryView && index < int(ArrayCount<int>(&p->LibraryRows)))
        ArrayBegin<int>(&p->LibraryRows)[index] = LibraryViewAddItem(p->LibraryView, path, 1, start, 1);
}
