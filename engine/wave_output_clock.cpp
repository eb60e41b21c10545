// WAVT's time: a base moved by the buffers the device hands back, running between them at the
// clock's speed.
#include "engine/wave_output_internal.h"
#include "platform/platform_init.h"

int64_t WaveElapsed(const WaveOutput* w, uint32_t now)
{
    if (!w->RateScaled)
        return 0;
    return int64_t(uint32_t(now - w->ClockBaseTick)) * w->SpeedScaled / w->RateScaled;
}

Tick WaveClockGetTime(WaveOutput* w)
{
    if (w->Speed.Num == 0)
        return TIMR_TIME_HALTED;
    LockHolder hold(w->QueueLock);
    if (!w->Play)
        return w->ClockBase;
    return Tick(w->ClockBase + WaveElapsed(w, SysTickGet()));
}

void WaveClockSetPlay(WaveOutput* w, int play)
{
    if (play) {
        Tick base;
        {
            LockHolder hold(w->QueueLock);
            w->ClockBaseTick = SysTickGet();
            base = w->ClockBase;
        }
        if (w->Device)
            WaveWriteQueued(w, base, false);
        return;
    }
    if (w->DeviceCount > 0 && w->Device) {
        // The clock stays where the last finished buffer put it.
        WavePauseDevice(w);
        return;
    }
    LockHolder hold(w->QueueLock);
    WaveFoldElapsed(w);
}

void WaveFoldElapsed(WaveOutput* w)
{
    const uint32_t now = SysTickGet();
    w->ClockBase = Tick(w->ClockBase + WaveElapsed(w, now));
    w->ClockBaseTick = now;
}
