// The master clock, speed, seeking, the position and its texts, and chapters.
#include "player/player.h"

#include "engine/clock.h"
#include "engine/flow.h"
#include "engine/format_reader.h"
#include "engine/tags.h"
#include "engine/video_output.h"
#include "platform/platform_init.h"
#include "platform/stream.h"
#include "runtime/errors.h"
#include "runtime/value_text.h"

namespace {

// Upper bound for the chapter loops, which stay finite because of it; PlayerChapter and
// PlayerChapterChoices stop sooner, at the first number without a start.
constexpr int MAX_CHAPTERS = 99;
// Two chapter starts closer than this (or than 1/32 of the chapter) count as one place.
constexpr Tick CHAPTER_NEAR = 10 * TICKS_PER_SECOND;
constexpr int CHAPTER_NEAR_DIVISOR = 32;
constexpr int TOTAL_CHARS = 16;
constexpr int64_t MS_PER_HOUR = 3600000;
constexpr int64_t MS_PER_MINUTE = 60000;
constexpr int64_t MS_PER_SECOND = 1000;

int64_t Abs64(int64_t v) { return v < 0 ? -v : v; }

// num x total / den in 64 bits, 0 for a zero denominator, at least 0.
int64_t FractionOf(const Fraction& f, int64_t total) {
    if (!f.Den)
        return 0;
    int64_t v = int64_t(f.Num) * total / f.Den;
    return v < 0 ? 0 : v;
}

int ReaderDuration(PlayerNode* p, Tick* duration) {
    return p->Reader && NodeGet(p->Reader, READER_DURATION, duration, sizeof(*duration)) == 0;
}

// A negative length counts as unknown, so callers never divide a position by it.
int InputLength(PlayerNode* p, FilePos* length) {
    return p->Input && NodeGet(p->Input, STREAM_LENGTH, length, sizeof(*length)) == 0 &&
           *length >= 0;
}

// A zero numerator or denominator becomes normal speed, 1/1. The standing speed 0/1 of a benchmark
// is therefore set directly in PlayerUpdateSpeed and does not pass through here.
Fraction UsableSpeed(Fraction speed) {
    return speed.Num && speed.Den ? speed : Fraction{1, 1};
}

// The tolerance is 1/32 of the gap between the two starts, capped at CHAPTER_NEAR. Starts 160 s
// apart give 5 s; starts 640 s apart would give 20 s and are held to 10 s. A negative previous
// means there is no chapter before, so nothing is near.
bool NearStart(Tick position, Tick start, Tick previous) {
    if (previous < 0)
        return false;
    int64_t near = Abs64(int64_t(start) - previous) / CHAPTER_NEAR_DIVISOR;
    if (near > CHAPTER_NEAR)
        near = CHAPTER_NEAR;
    return Abs64(int64_t(position) - start) < near;
}

}  // namespace

void PlayerNotifyPosition(PlayerNode* p) {
    PlayerNotify(p, PLAY_PERCENT, 0);
    PlayerNotify(p, PLAY_TIMER, 0);
    PlayerNotify(p, PLAY_TIMERTOTAL, 0);
    PlayerNotify(p, PLAY_TIMERANDTOTAL, 0);
}

// Replaces the master clock, or removes it when clock is null. The new clock gets its speed and
// time before PlayerUpdateClockState may start it, so it does not run from a wrong place.
void PlayerSetClock(PlayerNode* p, Node* clock, int keepTime) {
    Tick time = 0;
    // Read from the old clock, so this has to come before p->Clock is overwritten. A clock that
    // does not answer gives 0.
    if (keepTime && p->Clock && NodeGet(p->Clock, TIMR_TIME, &time, sizeof(time)) != 0)
        time = 0;
    p->Clock = clock;
    if (clock) {
        NodeSet(clock, TIMR_SPEED, &p->EffectiveSpeed, sizeof(p->EffectiveSpeed));
        NodeSet(clock, TIMR_TIME, &time, sizeof(time));
        PlayerUpdateClockState(p);
    }
    PlayerUpdateProcessGate(p);
}

// Derives ClockRunning from the play flags and the reasons to hold the clock, then passes it on.
// Code that changes Playing, FastForward, DragBits, Syncing, Priming or Preloading has to call
// this afterwards, or the clock and video output keep the old state.
void PlayerUpdateClockState(PlayerNode* p) {
    const int wanted = p->Playing || p->FastForward;
    p->ClockRunning = wanted && !p->DragBits && !p->Syncing && !p->Priming && !p->Preloading;
    PlayerUpdatePriorities(p);
    if (p->Clock)
        NodeSetInt(p->Clock, TIMR_PLAY, p->ClockRunning);
    // The input follows the wish to play, not ClockRunning: while synchronising or priming the
    // clock stands, but packets must still arrive, even when paused.
    if (p->Input && !p->Closing)
        NodeSetInt(p->Input, STREAM_ACTIVE, wanted || p->Syncing || p->Priming);
    if (p->VideoOutput)
        NodeSetInt(p->VideoOutput, VOUT_PLAY, p->ClockRunning);
}

// Chooses the speed in effect: 0/1 in a benchmark, else FFSpeed or Speed. Both settings are
// repaired first, so neither can bring a zero denominator here.
int PlayerUpdateSpeed(PlayerNode* p) {
    p->Speed = UsableSpeed(p->Speed);
    p->FFSpeed = UsableSpeed(p->FFSpeed);
    if (p->Benchmark)
        p->EffectiveSpeed = Fraction{0, 1};
    else
        p->EffectiveSpeed = p->FastForward ? p->FFSpeed : p->Speed;
    const Fraction& s = p->EffectiveSpeed;
    // Media ticks that pass in one second of real time: at speed 3/2 this is one and a half times
    // TICKS_PER_SECOND, in a benchmark 0. The product is formed in 64 bits.
    p->NotifyStep = s.Den ? int(int64_t(s.Num) * TICKS_PER_SECOND / s.Den) : 0;
    if (p->Clock)
        NodeSet(p->Clock, TIMR_SPEED, &p->EffectiveSpeed, sizeof(p->EffectiveSpeed));
    PlayerNotify(p, PLAY_SPEED, 0);
    return 0;
}

// Seeks to a time, or to a fraction, which wins when given. It takes no locks itself;
// PlayerSeekRequest does that around it. The fraction must not point at p->PendingSeek, which is
// reset below before the fraction is read again, so PlayerDragChanged passes a copy.
int PlayerSeek(PlayerNode* p, Tick time, const Fraction* fraction, int precise) {
    if (!p->Reader || !p->Input || !p->Clock) {
        if (p->Running || !fraction)
            return ERR_INVALIDDATA;
        // Kept for the next open: a position restored before the threads run.
        p->PendingSeek = *fraction;
        p->PendingPrecise = 1;
        return 0;
    }
    FilePos position = -1;
    if (fraction) {
        Tick duration;
        FilePos length;
        // With a duration the fraction becomes a time: 1/4 of 1000 ticks is 250. Without one it
        // becomes a byte position, and time is -1, so MediaTime is unknown after the seek.
        if (ReaderDuration(p, &duration)) {
            time = Tick(FractionOf(*fraction, duration));
        } else if (InputLength(p, &length)) {
            position = FractionOf(*fraction, length);
            time = -1;
        } else {
            return ERR_NOTSUPPORTED;
        }
    }
    p->PendingSeek = Fraction{-1, 0};
    // A seek of its own replaces the start an open kept.
    p->PendingStart = -1;
    int result = ReaderSeek(AsReader(p->Reader), time, position, precise);
    if (result == ERR_NOTNOW && p->Syncing && fraction) {
        // The reader has not read its first packets: seek after the synchronisation.
        p->PendingSeek = *fraction;
        p->PendingPrecise = precise;
        result = 0;
    } else if (result == 0) {
        // Syncing has to be set before PlayerUpdateClockState, which then halts the clock until
        // the synchronisation is over. InputEnded is cleared because a seek away from the end
        // leaves more to read.
        PlayerFlushGraph(p);
        p->ReadTarget = p->BlockTarget;
        p->InputEnded = 0;
        p->MediaTime = time;
        p->Syncing = 1;
        p->NextTimerNotify = -1;
        p->Watch.LastProgress = SysTickGet();
        PlayerEndPreload(p);
        PlayerUpdateClockState(p);
        PlayerUpdateProcessGate(p);
        PlayerUpdateReaderGate(p);
        PlayerWakeReader(p);
    }
    PlayerNotifyPosition(p);
    return result;
}

// The kept start is cleared before the seek, so it is used once even when PlayerSeek returns early
// with an error.
int PlayerSeekPendingStart(PlayerNode* p) {
    if (p->PendingStart < 0)
        return 0;
    const Tick start = p->PendingStart;
    p->PendingStart = -1;
    return PlayerSeek(p, start, nullptr, 1);
}

// With atTime and a known time this is a precise seek to where playback already is. Otherwise the
// reader is given neither time nor position, and unlike in PlayerSeek the graph is not flushed and
// MediaTime stays.
int PlayerResync(PlayerNode* p, int atTime) {
    if (!p->Reader)
        return 0;
    if (atTime && p->MediaTime >= 0)
        return PlayerSeek(p, p->MediaTime, nullptr, 1);
    int result = ReaderSeek(AsReader(p->Reader), -1, -1, 0);
    if (result == 0) {
        p->Syncing = 1;
        p->NextTimerNotify = -1;
        p->Watch.LastProgress = SysTickGet();
        PlayerEndPreload(p);
        PlayerUpdateClockState(p);
        PlayerUpdateProcessGate(p);
        PlayerWakeReader(p);
    }
    return result;
}

// While a slider is held or a seek is kept, the target is returned in place of the media time, so
// the display does not jump back. This needs both a known position and a known duration; -1 stands
// for unknown in either result.
Tick PlayerPosition(PlayerNode* p, Tick* duration) {
    Tick position = p->Timed ? p->MediaTime.load() : -1;
    Tick d = -1;
    if (!ReaderDuration(p, &d))
        d = -1;
    if (d >= 0 && position >= 0) {
        if (p->DragBits && p->DragTarget.Num >= 0)
            position = Tick(FractionOf(p->DragTarget, d));
        else if (p->PendingSeek.Num >= 0)
            position = Tick(FractionOf(p->PendingSeek, d));
    }
    if (duration)
        *duration = d;
    return position;
}

// Tries the sources in order: drag target, kept seek, time over duration, then file position over
// input length. The time comes first because bytes need not be spread evenly over time.
int PlayerPercent(PlayerNode* p, Fraction* percent) {
    if (!p->Reader || !p->Input)
        return ERR_INVALIDPARAM;
    Tick duration;
    FilePos length, position;
    if (p->DragBits && p->DragTarget.Num >= 0) {
        *percent = p->DragTarget;
    } else if (p->PendingSeek.Num >= 0) {
        *percent = p->PendingSeek;
    } else if (p->MediaTime >= 0 && ReaderDuration(p, &duration)) {
        FractionFromInt64(percent, p->MediaTime, duration);
        PlayerNoteDuration(p, duration);
    } else if (p->MediaTime == 0 && !p->Live && p->Timed) {
        *percent = Fraction{0, 0};
    } else if (InputLength(p, &length) &&
               NodeGet(p->Reader, READER_FILEPOS, &position, sizeof(position)) == 0) {
        FractionFromInt64(percent, position, length);
    } else {
        return ERR_INVALIDPARAM;
    }
    return 0;
}

// Without a duration the total cannot be shown, so each mode falls back to the position. An
// unknown position leaves the text empty and still counts as success.
int PlayerTimerText(PlayerNode* p, WChar* text, size_t capacity, int mode) {
    Tick duration;
    const Tick position = PlayerPosition(p, &duration);
    if (duration < 0)
        mode = PLAY_TIMER_POSITION;
    text[0] = 0;
    if (position < 0)
        return 0;
    if (mode == PLAY_TIMER_TOTAL) {
        TimeToStr(text, capacity, duration, 0, 0, 1);
        return 0;
    }
    Tick shown = position;
    // Time left is shown as a negative number: 30 s into 100 s gives -70 s. At or past the end it
    // stays at -1 tick, so it never turns positive.
    if (p->TimerLeft && duration >= 0)
        shown = position < duration ? position - duration : -1;
    TimeToStr(text, capacity, shown, 0, 0, mode == PLAY_TIMER_BOTH);
    if (mode == PLAY_TIMER_BOTH) {
        WChar total[TOTAL_CHARS];
        TimeToStr(total, TOTAL_CHARS, duration, 0, 0, 1);
        StrCatPrintf(text, capacity, u" / %s", total);
    }
    return 0;
}

// Reads the start of chapter n from its tag and returns -1 when there is none, which the loops
// below use as their test. Hours, minutes and seconds are required, milliseconds optional:
// "0:01:30.500" is 90500 ms. Number 0 is refused, so chapter 1 has no previous start.
Tick PlayerChapterTime(PlayerNode* p, int n, WChar* name, size_t capacity) {
    WChar text[PLAY_TITLE_CHARS];
    int hours = 0, minutes = 0, seconds = 0, milliseconds = 0;
    if (n <= 0 ||
        !FormatManagerGetTag(&p->Base, TagChapterFourCC(TAG_CHAPTER_TIME, n), -1, text, PLAY_TITLE_CHARS) ||
        StrScanf(text, u"%d:%d:%d.%d", &hours, &minutes, &seconds, &milliseconds) < 3)
        return -1;
    const int64_t ms = hours * MS_PER_HOUR + minutes * MS_PER_MINUTE + seconds * MS_PER_SECOND +
                       milliseconds;
    // A start before the media is none; one past the tick range is its end.
    if (ms < 0)
        return -1;
    if (name && !FormatManagerGetTag(&p->Base, TagChapterFourCC(TAG_CHAPTER_NAME, n), -1, name, capacity))
        StrPrintfChecked(name, capacity, u"%d", n);
    // Compared in milliseconds before converting, so the cast below never gets more than
    // INT32_MAX.
    if (ms > int64_t(INT32_MAX) * MS_PER_SECOND / TICKS_PER_SECOND)
        return INT32_MAX;
    return Tick(ms * TICKS_PER_SECOND / MS_PER_SECOND);
}

// The last chapter that starts before the position: with starts at 0, 60 and 120 s, 90 s is in
// chapter 2. Starts are taken to rise with the number, since the loop ends at the first one not
// passed.
int PlayerChapter(PlayerNode* p) {
    if (p->MediaTime < 0 || PlayerChapterTime(p, 1, nullptr, 0) < 0)
        return -1;
    int n = 1;
    for (int k = 2; k <= MAX_CHAPTERS; ++k) {
        const Tick start = PlayerChapterTime(p, k, nullptr, 0);
        if (start < 0 || start >= p->MediaTime)
            break;
        n = k;
    }
    return n;
}

// Each choice carries the chapter number, the same value PLAY_CHAPTER accepts, and the chapter's
// name or number as text.
int PlayerChapterChoices(PlayerNode* p, void* out, size_t size) {
    if (size < sizeof(ChoiceList))
        return ERR_INVALIDDATA;
    auto* list = static_cast<ChoiceList*>(out);
    list->ElementSize = sizeof(int);
    WChar name[PLAY_TITLE_CHARS];
    for (int n = 1; n <= MAX_CHAPTERS && PlayerChapterTime(p, n, name, PLAY_TITLE_CHARS) >= 0; ++n)
        PlayerAppendChoice(list, n, name);
    return 0;
}

// Finds the start to jump to, passing over one the position is already near. With starts at 0, 320
// and 640 s the tolerance is 10 s: forward from 315 s goes to 640 s, and backward from 325 s goes
// to 0. It returns -1 when no chapter is left that way, and callers then change entry.
Tick PlayerChapterStep(PlayerNode* p, int direction) {
    if (p->MediaTime < 0)
        return -1;
    const Tick position = p->MediaTime;
    if (direction > 0) {
        for (int n = 1; n <= MAX_CHAPTERS; ++n) {
            const Tick start = PlayerChapterTime(p, n, nullptr, 0);
            if (start > position && !NearStart(position, start, PlayerChapterTime(p, n - 1, nullptr, 0)))
                return start;
        }
        return -1;
    }
    // Looks at chapter n + 1 with n as its predecessor, from the highest down, so missing numbers
    // are skipped and the latest fitting start wins.
    for (int n = MAX_CHAPTERS; n >= 0; --n) {
        const Tick start = PlayerChapterTime(p, n + 1, nullptr, 0);
        if (start >= 0 && start < position &&
            !NearStart(position, start, PlayerChapterTime(p, n, nullptr, 0)))
            return start;
    }
    return -1;
}

// Either output may be absent. Used where counting starts afresh: for a benchmark, and when "Prev"
// restarts the entry.
void PlayerResetCounters(PlayerNode* p) {
    const int zero = 0;
    for (Node* output : {p->AudioOutput, p->VideoOutput}) {
        if (!output)
            continue;
        NodeSet(output, OUTP_TOTAL, &zero, sizeof(zero));
        NodeSet(output, OUTP_DROPPED, &zero, sizeof(zero));
    }
}
