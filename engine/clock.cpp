// The clock interface TIMR and the system clock SYST.
#include "engine/clock.h"

#include <cstring>

#include "framework/node_params.h"
#include "platform/platform_init.h"
#include "runtime/errors.h"
#include "runtime/fraction.h"
#include "runtime/sync.h"
#include "runtime/tick.h"

namespace {

// The rate scale of one real-time second: 16384 ticks.
constexpr int64_t RATE_SCALE = TICKS_PER_SECOND;

// While Play is 1 the media time is BaseTime plus what Elapsed counts from BaseTick; while it is
// 0, BaseTime alone is the time and BaseTick is stale. RateNum and RateDen are derived from Speed
// and change only together with it, in SetSpeed. Get and Set hold Guard around every use of these
// fields.
struct SystemClock {
    Node Base;
    Lock Guard;
    int Play;
    Fraction Speed;
    int64_t RateNum;    // Speed numerator x 16384
    int64_t RateDen;    // Speed denominator x OS ticks per second
    Tick BaseTime;      // media time at BaseTick
    uint32_t BaseTick;  // OS tick at which BaseTime was true
};

SystemClock* AsClock(Node* node) { return reinterpret_cast<SystemClock*>(node); }

// The media time elapsed since the base tick at the current rate. The tick difference is
// taken unsigned, so the counter's wrap after 49.7 days does not disturb it.
int64_t Elapsed(const SystemClock* clock, uint32_t now) {
    // A speed with denominator 0 gives RateDen 0; the clock then stands still instead of dividing
    // by zero.
    if (!clock->RateDen)
        return 0;
    // At speed 1/1 and 1000 OS ticks per second, 500 ticks give 500 x 16384 / 1000 = 8192, half a
    // second.
    return int64_t(uint32_t(now - clock->BaseTick)) * clock->RateNum / clock->RateDen;
}

// Moves the base to now, keeping the current time.
void FoldElapsed(SystemClock* clock, uint32_t now) {
    // BaseTime must be updated first, because Elapsed still measures from the old BaseTick.
    clock->BaseTime = Tick(clock->BaseTime + Elapsed(clock, now));
    clock->BaseTick = now;
}

Tick CurrentTime(SystemClock* clock) {
    // Tested before Play, so speed 0 answers the halted value even when paused; BaseTime survives
    // underneath and shows again once the speed is non-zero.
    if (!clock->Speed.Num)
        return TIMR_TIME_HALTED;
    if (!clock->Play)
        return clock->BaseTime;
    return Tick(clock->BaseTime + Elapsed(clock, SysTickGet()));
}

void SetSpeed(SystemClock* clock, const Fraction& speed) {
    // The part already played is folded at the old rate, before the new one replaces it. While
    // paused there is nothing to fold.
    if (clock->Play)
        FoldElapsed(clock, SysTickGet());
    clock->Speed = speed;
    clock->RateNum = int64_t(speed.Num) * RATE_SCALE;
    clock->RateDen = int64_t(speed.Den) * SysTickRate();
}

// Call only on a real change: a stop on a stopped clock would fold the paused interval into the
// time. Starting moves just BaseTick, so the pause is not counted.
void SetPlay(SystemClock* clock, int play) {
    const uint32_t now = SysTickGet();
    if (!play)
        FoldElapsed(clock, now);
    clock->BaseTick = now;
    clock->Play = play;
}

int SystemClockCreate(Node* node) {
    SystemClock* clock = AsClock(node);
    clock->Guard = LockCreate();
    if (!clock->Guard)
        return ERR_OUTOFMEMORY;
    SetSpeed(clock, Fraction{1, 1});
    return 0;
}

void SystemClockDelete(Node* node) { LockDestroy(AsClock(node)->Guard); }

int SystemClockGet(Node* node, int id, void* out, size_t size) {
    SystemClock* clock = AsClock(node);
    LockHolder hold(clock->Guard);
    switch (id) {
    case TIMR_TIME:
        return ParamCopyOut(out, size, CurrentTime(clock));
    case TIMR_SPEED:
        return ParamCopyOut(out, size, clock->Speed);
    case TIMR_PLAY:
        return ParamCopyOut(out, size, clock->Play);
    default:
        return ERR_INVALIDPARAM;
    }
}

int SystemClockSet(Node* node, int id, const void* value, size_t size) {
    SystemClock* clock = AsClock(node);
    LockHolder hold(clock->Guard);
    switch (id) {
    case TIMR_TIME: {
        Tick time;
        // A failed copy returns before anything is changed; the other cases do the same.
        if (int result = ParamCopyIn(&time, value, size))
            return result;
        clock->BaseTime = time;
        clock->BaseTick = SysTickGet();
        return 0;
    }
    case TIMR_SPEED: {
        Fraction speed;
        if (int result = ParamCopyIn(&speed, value, size))
            return result;
        // Skipping an equal speed spares a fold, whose division drops any fraction of a tick.
        if (!FractionEqual(&speed, &clock->Speed))
            SetSpeed(clock, speed);
        return 0;
    }
    case TIMR_PLAY: {
        int play;
        if (int result = ParamCopyIn(&play, value, size))
            return result;
        // Reduced to 0 or 1 so that the comparison below sees real changes: writing 5 to a running
        // clock does nothing.
        play = play != 0;
        if (play != clock->Play)
            SetPlay(clock, play);
        return 0;
    }
    default:
        return ERR_INVALIDPARAM;
    }
}

}  // namespace

const NodeMeta ClockClassTable[] = {
    NM_CLASS(CLASS_TIMR),
    NM_FLAGS(CFLAG_ABSTRACT),
    NM_PARAM(TIMR_TIME, TYPE_TICK),
    NM_NAME(TIMR_TIME, u"Time"),
    NM_PARAM(TIMR_SPEED, TYPE_FRACTION),
    NM_NAME(TIMR_SPEED, u"Speed"),
    NM_PARAM(TIMR_PLAY, TYPE_BOOL),
    NM_NAME(TIMR_PLAY, u"Play"),
    NM_END_NEXT(CLASS_NODE),

    NM_CLASS(CLASS_SYST),
    NM_SIZE(sizeof(SystemClock)),
    NM_FLAGS(CFLAG_SINGLETON),
    NM_PRIORITY(10000),
    NM_CREATE(SystemClockCreate),
    NM_DELETE(SystemClockDelete),
    NM_SLOT(NodeVtable, Get, SystemClockGet),
    NM_SLOT(NodeVtable, Set, SystemClockSet),
    NM_END(CLASS_TIMR),
};
