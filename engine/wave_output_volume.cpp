// WAVE's volume: the system mixer's, or a software gain applied while converting.
#include <cmath>

#include "engine/wave_output_internal.h"
#include "platform/advanced.h"

namespace {

constexpr int32_t kFullPercent = 100;
constexpr uint32_t kChannelFull = 0xFFFF;
// (left + right + 600) x 100 / 131070: both channels' share of full volume, rounded up.
constexpr int64_t kVolumeRound = 600;
constexpr int64_t kBothChannelsFull = 131070;
// The gain curve: 10 ^ ((volume + preamp + 50) / 62.3), from volume + preamp -40 on.
constexpr int32_t kLowestLevel = -40;
// At level 100 the exponent is 150 / 62.3 and the gain comes out as 255. At level 0 it is still 6,
// so silence can't come from the curve: it comes from WaveWriteQueued not writing the buffers.
constexpr double kLevelOffset = 50.0;
constexpr double kLevelsPerDecade = 62.3;
// Level -40 would truncate to 1. The floor also keeps Gain nonzero, which WaveSetSoftVolume
// divides by.
constexpr int32_t kLowestGain = 3;

void SetDeviceVolume(WaveOutput* w)
{
    // The same level goes into the low (left) and high (right) word: 50 percent gives 32767 in
    // each. Muting writes 0 but leaves SystemVolume alone, so unmuting can restore it.
    const uint32_t level = uint32_t(w->SystemVolume) * kChannelFull / kFullPercent;
    host::waveOutSetVolume(nullptr, w->Mute ? 0 : level | level << 16);
}

int32_t GainFor(const WaveOutput* w, int32_t volume)
{
    // The same condition tells ConverterSetup whether to apply gain; the two must change together.
    if (!w->SoftVolume && w->Preamp == 0)
        return CONVERTER_GAIN_UNITY;
    // Under the system mixer the preamp works from full volume.
    int32_t level = (w->SoftVolume ? volume : kFullPercent) + w->Preamp;
    if (level < kLowestLevel)
        level = kLowestLevel;
    const int32_t gain = int32_t(std::pow(10.0, (level + kLevelOffset) / kLevelsPerDecade));
    return gain < kLowestGain ? kLowestGain : gain;
}

// Queued and playing buffers take the new gain in place; the device reads none meanwhile.
void RescaleBuffers(WaveOutput* w, int32_t ratio)
{
    // The lock keeps AllBuffers and the lists steady against the callback thread. Free records are
    // scaled too, harmlessly, as they are refilled before they are written.
    LockHolder hold(w->QueueLock);
    host::waveOutLockData(w->Device);
    for (WaveBuffer* rec = w->AllBuffers; rec; rec = rec->NextAll)
        PcmApplyGain(ratio, rec->Data, uint32_t(w->BufferSize), &w->OutFormat.Audio);
    host::waveOutUnlockData(w->Device);
}

}  // namespace

int WaveGetVolume(WaveOutput* w)
{
    if (w->SoftVolume)
        return w->SoftVolumeValue;
    host::DWORD volume = 0;
    if (host::waveOutGetVolume(nullptr, &volume) != host::MMSYSERR_NOERROR)
        return w->SystemVolume;
    const uint32_t left = volume & kChannelFull;
    const uint32_t right = w->NoSeparateVolume ? left : volume >> 16;
    // Sound in the mixer while muted means the level was raised elsewhere, so the mute is over.
    // Zero while muted is WAVE's own doing, and the remembered volume is the answer.
    if (left || right)
        w->Mute = 0;
    else if (w->Mute)
        return w->SystemVolume;
    // A volume of 50 set as 32767 per channel reads back as 66134 x 100 / 131070 = 50; without the
    // 600 it would be 49 and sink a step at each round trip.
    w->SystemVolume = int32_t((left + right + kVolumeRound) * kFullPercent / kBothChannelsFull);
    return w->SystemVolume;
}

void WaveSetVolume(WaveOutput* w, int volume)
{
    WaveCheckVolumeMode(w);
    if (w->SoftVolume) {
        WaveSetSoftVolume(w, volume, w->Mute);
        return;
    }
    w->SystemVolume = volume;
    SetDeviceVolume(w);
}

void WaveSetMute(WaveOutput* w, int mute)
{
    WaveCheckVolumeMode(w);
    if (w->SoftVolume) {
        WaveSetSoftVolume(w, w->SoftVolumeValue, mute);
        return;
    }
    // Picks up the mixer's present level before it is zeroed, so that unmuting returns to it.
    if (!w->Mute)
        WaveGetVolume(w);
    w->Mute = mute;
    SetDeviceVolume(w);
}

void WaveCheckVolumeMode(WaveOutput* w)
{
    const int32_t soft = !AdvancedGet(ADVP_SYSVOL);
    if (soft == w->SoftVolume)
        return;
    // Must be set before the gain is worked out, since GainFor reads it. An open device then needs
    // its converter set up again, with or without gain.
    w->SoftVolume = soft;
    WaveSetSoftVolume(w, w->SoftVolumeValue, w->Mute);
    if (w->Device)
        WaveUpdateTiming(w, &w->InFormat);
}

void WaveSetSoftVolume(WaveOutput* w, int volume, int mute)
{
    // Taken before the fields below are overwritten; only a change between silent and audible
    // touches the device.
    const bool wasSilent = w->Mute || w->SoftVolumeValue == 0;
    w->SoftVolumeValue = volume;
    w->Mute = mute;
    const bool silent = mute || volume == 0;
    if (w->SoftVolume && w->Device && silent != wasSilent) {
        if (silent) {
            WavePauseDevice(w);
        } else if (w->Play) {
            LockHolder hold(w->QueueLock);
            WaveFoldElapsed(w);
        }
    }
    const int32_t gain = GainFor(w, volume);
    if (w->Device && w->Gain) {
        // The buffers already carry the old gain, so only the quotient is applied: going from gain
        // 100 to 50 scales them by half of unity. A Gain of 0 means none was set yet.
        const int32_t ratio = MulDivRound(gain, CONVERTER_GAIN_UNITY, w->Gain);
        if (ratio != CONVERTER_GAIN_UNITY)
            RescaleBuffers(w, ratio);
    }
    w->Gain = gain;
}
