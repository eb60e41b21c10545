// Position sliders being dragged, and the seeks the user interface asks for: while a slider is
// held the clock stands and the target is only shown, unless a picture can follow it.
#include "player/player.h"

#include "engine/format_reader.h"

namespace {

// The slider's target: the fraction given, else the time as a fraction of the duration,
// else undefined.
Fraction DragTargetOf(PlayerNode* p, Tick time, const Fraction* fraction) {
    if (fraction)
        return *fraction;
    Tick duration;
    if (!p->Reader || NodeGet(p->Reader, READER_DURATION, &duration, sizeof(duration)) != 0)
        return Fraction{-1, 0};
    Fraction target;
    FractionFromInt64(&target, time, duration);
    return target;
}

// A picture follows the slider only where one moves or stands still on screen, and never
// while the last seek still synchronises.
bool DragSeekWaits(PlayerNode* p) {
    return p->Syncing || (!PlayerMovingVideo(p) && !PlayerStillPicture(p));
}

}  // namespace

int PlayerSeekRequest(PlayerNode* p, Tick time, const Fraction* fraction, int precise) {
    PlayerMainLockHolder main(p);
    // The processing thread reads the kept seek under ProcessLock alone.
    LockHolder process(p->ProcessLock);
    if (p->DragBits) {
        const Fraction target = DragTargetOf(p, time, fraction);
        if (FractionEqual(&target, &p->DragTarget))
            return 0;
        p->DragTarget = target;
        if (target.Num >= 0 && DragSeekWaits(p)) {
            p->PendingSeek = target;
            p->PendingPrecise = precise;
            PlayerNotifyPosition(p);
            return 0;
        }
    }
    PlayerLockAll(p, 1);
    const int result = PlayerSeek(p, time, fraction, precise);
    PlayerUnlockAll(p, 1);
    return result;
}

int PlayerSetDragBits(PlayerNode* p, int bits) {
    const int wasDragging = p->DragBits != 0;
    p->DragBits = bits;
    if (wasDragging != (bits != 0))
        PlayerDragChanged(p);
    return 0;
}

int PlayerDragBit(int id) {
    switch (id) {
    case PLAY_DRAG_PERCENT: return PLAY_DRAG_BIT_PERCENT;
    case PLAY_DRAG_BACKWARD: return PLAY_DRAG_BIT_BACKWARD;
    case PLAY_DRAG_FORWARD: return PLAY_DRAG_BIT_FORWARD;
    default: return 0;
    }
}

int PlayerDrag(PlayerNode* p, int bit, int on) {
    return PlayerSetDragBits(p, on ? p->DragBits | bit : p->DragBits & ~bit);
}

int PlayerDragChanged(PlayerNode* p) {
    if (!p->Reader || !p->Input || !p->Clock)
        return 0;
    const Fraction kept = p->PendingSeek;
    p->PendingSeek = Fraction{-1, 0};
    p->DragTarget = Fraction{-1, 0};
    if (!p->DragBits) {
        if (kept.Num >= 0) {
            PlayerLockAll(p, 1);
            PlayerSeek(p, -1, &kept, p->PendingPrecise);
            PlayerUnlockAll(p, 1);
        } else {
            PlayerNotifyPosition(p);
        }
    }
    // The clock stands while a slider is held.
    PlayerUpdateClockState(p);
    return 0;
}
