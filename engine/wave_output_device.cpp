// The device side of WAVE: opening with the format ladder, the buffer records, the queue
// written to the device and the buffers it hands back.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "engine/wave_output_internal.h"
#include "framework/error_report.h"
#include "platform/platform_init.h"
#include "runtime/errors.h"

namespace {

constexpr int32_t kFirstBufferSize = 1024;
// The buffer doubles once for each of these that is below the byte rate.
constexpr int32_t kBufferSteps[] = {8192, 16384, 32768, 65536, 131072};
// From this many records on, buffer memory is taken only while plenty is left.
constexpr int32_t kReserveFrom = 20;
constexpr int32_t kQueueLimitFloor = 4;
// Refused rates step down to these.
constexpr int32_t kHighRateFrom = 35000;
constexpr int32_t kHighRate = 44100;
constexpr int32_t kLowRate = 22050;
// A buffer written while the device is idle waits until it is this close to the clock.
constexpr Tick kHoldBack = FLOW_PACE_TICKS;
// Closer than this, a returned buffer pulls the clock a quarter of the way to its end.
constexpr int64_t kClockSnap = TICKS_PER_SECOND / 2;

constexpr int32_t kQualityBits = 16;
constexpr int32_t kLowQualityBits = 8;

void FreeRecord(WaveOutput* w, WaveBuffer* rec)
{
    if (w->Device)
        host::waveOutUnprepareHeader(w->Device, &rec->Header, sizeof rec->Header);
    LargeBlockFree(&rec->Block);
    std::free(rec);
}

// A new record with its buffer, prepared with the device; null when any part failed.
WaveBuffer* NewRecord(WaveOutput* w)
{
    auto* rec = static_cast<WaveBuffer*>(std::calloc(1, sizeof(WaveBuffer)));
    if (!rec)
        return nullptr;
    if (!LargeBlockAlloc(size_t(w->BufferSize), &rec->Block, w->InUse >= kReserveFrom)) {
        std::free(rec);
        return nullptr;
    }
    rec->Data = static_cast<uint8_t*>(rec->Block.Ptr);
    rec->Header.lpData = reinterpret_cast<char*>(rec->Data);
    rec->Header.dwBufferLength = host::DWORD(w->BufferSize);
    rec->Header.dwBytesRecorded = host::DWORD(w->BufferSize);
    rec->Header.dwUser = host::DWORD_PTR(rec);
    if (host::waveOutPrepareHeader(w->Device, &rec->Header, sizeof rec->Header)) {
        LargeBlockFree(&rec->Block);
        std::free(rec);
        return nullptr;
    }
    rec->NextAll = w->AllBuffers;
    w->AllBuffers = rec;
    return rec;
}

}  // namespace

void WaveBufferPutFree(WaveOutput* w, WaveBuffer* rec)
{
    rec->Next = nullptr;
    if (w->FreeTail)
        w->FreeTail->Next = rec;
    else
        w->FreeHead = rec;
    w->FreeTail = rec;
    --w->InUse;
}

WaveBuffer* WaveBufferGet(WaveOutput* w)
{
    WaveBuffer* rec = w->FreeHead;
    if (rec) {
        w->FreeHead = rec->Next;
        if (!w->FreeHead)
            w->FreeTail = nullptr;
    } else {
        rec = NewRecord(w);
        if (!rec) {
            w->QueueLimitInit = w->InUse;
            if (w->QueueLimit > w->InUse)
                w->QueueLimit = w->InUse;
            else if (w->QueueLimit > kQueueLimitFloor)
                --w->QueueLimit;
            return nullptr;
        }
    }
    ++w->InUse;
    rec->PacketStart = TIME_UNKNOWN;
    rec->Start = TIME_UNKNOWN;
    rec->Next = nullptr;
    rec->Header.dwBufferLength = host::DWORD(w->BufferSize);
    return rec;
}

namespace {

// Under QueueLock: the clock follows the end of the returned buffer. An untimed buffer ends
// where its start, counted on from the last stamped one, says: the old clock base would move
// the clock by only a quarter buffer per return on a device that plays faster than real time.
void WaveBufferDone(WaveOutput* w, WaveBuffer* rec)
{
    const uint32_t now = SysTickGet();
    const int64_t estimate = int64_t(w->ClockBase) + WaveElapsed(w, now);
    w->ClockBaseTick = now;
    const Tick start = rec->PacketStart >= 0 ? rec->PacketStart : rec->Start;
    const int64_t blockEnd = int64_t(w->BufferTicks) + (start >= 0 ? start : w->ClockBase);
    const int64_t gap = blockEnd - estimate;
    const int64_t base = gap > -kClockSnap && gap < kClockSnap ? estimate + (gap >> 2) : blockEnd;
    w->ClockBase = Tick(std::min<int64_t>(base, INT32_MAX));
    WaveBufferPutFree(w, rec);
}

void WaveOutCallback(host::HWAVEOUT, uint32_t message, host::DWORD_PTR instance,
                     host::DWORD_PTR param, host::DWORD_PTR)
{
    if (message != host::MM_WOM_DONE)
        return;
    auto* w = reinterpret_cast<WaveOutput*>(instance);
    auto* rec = reinterpret_cast<WaveBuffer*>(reinterpret_cast<host::WAVEHDR*>(param)->dwUser);
    {
        LockHolder hold(w->QueueLock);
        w->DoneBytes += rec->Header.dwBufferLength;
        if (w->RequeueCursor && int32_t(w->DoneBytes - w->RequeuePlayed) > 0) {
            rec->Next = *w->RequeueCursor;
            *w->RequeueCursor = rec;
            w->RequeueCursor = &rec->Next;
        } else {
            WaveBufferDone(w, rec);
        }
    }
    --w->DeviceCount;
}

void FillWaveFormat(WaveOutput* w)
{
    AudioFormat& a = w->OutFormat.Audio;
    if (a.Bits <= kLowQualityBits)
        a.Flags |= AUDIO_UNSIGNED;
    a.BlockAlign = a.Bits * a.Channels / 8;
    host::WAVEFORMATEX& f = w->WaveFormat;
    f.wFormatTag = host::WAVE_FORMAT_PCM;
    f.nChannels = uint16_t(a.Channels);
    f.nSamplesPerSec = host::DWORD(a.SampleRate);
    f.nBlockAlign = uint16_t(a.BlockAlign);
    f.nAvgBytesPerSec = host::DWORD(a.BlockAlign) * host::DWORD(a.SampleRate);
    f.wBitsPerSample = uint16_t(a.Bits);
    f.cbSize = 0;
}

// One step down the ladder of formats a device may take; false at its end.
bool StepDown(AudioFormat& a)
{
    if (a.SampleRate > kHighRateFrom && a.SampleRate != kHighRate) {
        a.SampleRate = kHighRate;
    } else if (a.SampleRate != kLowRate) {
        a.SampleRate = kLowRate;
    } else if (a.Channels > 1) {
        a.Channels = 1;
    } else if (a.Bits != kLowQualityBits) {
        a.Bits = kLowQualityBits;
        a.FracBits = kLowQualityBits - 1;
    } else {
        return false;
    }
    return true;
}

host::MMRESULT OpenDevice(WaveOutput* w)
{
    for (;;) {
        FillWaveFormat(w);
        const host::MMRESULT result =
            host::waveOutOpen(&w->Device, host::WAVE_MAPPER, &w->WaveFormat,
                              host::DWORD_PTR(&WaveOutCallback), host::DWORD_PTR(w),
                              host::CALLBACK_FUNCTION);
        w->DoneBytes = 0;
        if (result != host::WAVERR_BADFORMAT || !StepDown(w->OutFormat.Audio))
            return result;
    }
}

// The device format before the ladder: the input's, shaped by Stereo and Quality.
void ChooseOutFormat(WaveOutput* w)
{
    const AudioFormat& in = w->InFormat.Audio;
    PacketFormatClear(&w->OutFormat);
    w->OutFormat.Type = PACKET_AUDIO;
    AudioFormat& a = w->OutFormat.Audio;
    a.FormatTag = WAVE_FORMAT_PCM;
    // The device plays the front pair of a source with more channels.
    a.Channels = in.Channels > 2 ? 2 : in.Channels;
    a.SampleRate = in.SampleRate;
    a.BlockAlign = in.BlockAlign;
    a.Bits = in.Bits;
    a.FracBits = in.FracBits;
    a.ChannelMask = in.ChannelMask;
    switch (w->Stereo) {
    case WAVE_STEREO_NORMAL:
        break;
    case WAVE_STEREO_SWAPPED:
        a.Flags = AUDIO_SWAPPED_CHANNELS;
        break;
    case WAVE_STEREO_LEFT:
        a.Channels = 1;
        a.Flags = AUDIO_LEFT_ONLY;
        break;
    case WAVE_STEREO_RIGHT:
        a.Channels = 1;
        a.Flags = AUDIO_RIGHT_ONLY;
        break;
    default:
        a.Channels = 1;
        break;
    }
    w->HighQuality = 0;
    if (w->Quality == WAVE_QUALITY_LOW) {
        a.Bits = kLowQualityBits;
        a.FracBits = kLowQualityBits - 1;
        a.Channels = 1;
        a.SampleRate = kLowRate;
    } else if (w->Quality == WAVE_QUALITY_MEDIUM) {
        a.Bits = kQualityBits;
        a.FracBits = kQualityBits - 1;
        a.SampleRate = in.SampleRate >= kHighRate ? kHighRate : kLowRate;
    } else {
        a.Bits = kQualityBits;
        a.FracBits = kQualityBits - 1;
        w->HighQuality = 1;
    }
}

// PCM the converter reads: anything else is reported as a format, never played as noise.
bool PlayablePcm(const AudioFormat& a)
{
    return a.FormatTag == WAVE_FORMAT_PCM && (a.Bits == 8 || a.Bits == 16 || a.Bits == 32);
}

}  // namespace

void WaveCloseDevice(WaveOutput* w)
{
    if (!w->Device)
        return;
    host::waveOutClose(w->Device);
    w->Device = nullptr;
}

int WaveOpen(WaveOutput* w)
{
    WaveReset(w);
    WaveFreeBuffers(w);
    WaveCloseDevice(w);
    w->InProcess = PinDiscardPacket;
    w->Total = 0;
    w->Dropped = 0;
    if (w->InFormat.Type == PACKET_NONE)
        return 0;
    if (w->InFormat.Type != PACKET_AUDIO)
        return ERR_INVALIDDATA;
    if (!PlayablePcm(w->InFormat.Audio)) {
        PacketFormatClear(&w->InFormat);
        return ERR_INVALIDDATA;
    }
    if (w->InFormat.Audio.Channels <= 0 || w->InFormat.Audio.SampleRate <= 0)
        return 0;
    ChooseOutFormat(w);
    if (OpenDevice(w) != host::MMSYSERR_NOERROR) {
        w->Device = nullptr;
        PacketFormatClear(&w->InFormat);
        ErrorReport(&w->Base, CLASS_ERR, ERR_DEVICEERROR);
        return ERR_DEVICEERROR;
    }
    w->InProcess = WaveProcess;
    w->ClockBaseTick = SysTickGet();
    w->BufferSize = kFirstBufferSize;
    for (int32_t step : kBufferSteps) {
        if (step < int32_t(w->WaveFormat.nAvgBytesPerSec))
            w->BufferSize *= 2;
    }
    WaveSetQueueLimit(w);
    w->FillPos = w->BufferSize;
    w->FadePos = 0;
    WaveUpdateTiming(w, &w->InFormat);
    WaveReset(w);
    return 0;
}

// About a second of sound (two with Mode), and never fewer buffers than the floor: below two,
// the open buffer could never be closed and sent, and a slow rate (a 209 Hz stream has 418
// bytes a second, less than one buffer) would stall playback for good.
void WaveSetQueueLimit(WaveOutput* w)
{
    const int64_t bytes = int64_t(w->WaveFormat.nAvgBytesPerSec) * (w->Mode ? 2 : 1);
    const int64_t buffers = w->BufferSize ? bytes / w->BufferSize : 0;
    w->QueueLimit = w->QueueLimitInit = int32_t(std::clamp<int64_t>(buffers, kQueueLimitFloor, INT32_MAX));
}

void WaveUpdateTiming(WaveOutput* w, const PacketFormat* source)
{
    const int64_t num = w->Speed.Num;
    const int64_t den = w->Speed.Den;
    // The callback thread moves the clock by these.
    LockHolder hold(w->QueueLock);
    w->SpeedScaled = num * TICKS_PER_SECOND;
    w->RateScaled = den * SysTickRate();
    const int64_t divisor = int64_t(w->WaveFormat.nAvgBytesPerSec) * den;
    w->BufferTicks = divisor ? int32_t(int64_t(w->BufferSize) * num * TICKS_PER_SECOND / divisor) : 0;
    w->TicksPer4096Bytes = w->BufferSize ? int32_t(int64_t(w->BufferTicks) * 4096 / w->BufferSize) : 0;
    w->Step = num == 0 ? CONVERTER_STEP_NORMAL : den ? int32_t(num * CONVERTER_STEP_NORMAL / den) : 0;
    w->SourceRate = num ? int32_t(int64_t(w->OutFormat.Audio.SampleRate) * den / num) : 0;
    ConverterSetup(w->Converter, &w->OutFormat.Audio, &source->Audio, w->HighQuality,
                   w->SoftVolume || w->Preamp != 0);
}

void WaveReset(WaveOutput* w)
{
    if (w->Device) {
        Tick base;
        {
            LockHolder hold(w->QueueLock);
            base = w->ClockBase;
        }
        host::waveOutReset(w->Device);
        LockHolder hold(w->QueueLock);
        w->ClockBase = base;
        w->DoneBytes = 0;
    }
    if (w->QueueTail && w->QueueTail->PacketStart >= 0)
        w->NextStart = w->QueueTail->PacketStart;
    while (WaveBuffer* rec = w->QueueHead) {
        w->QueueHead = rec->Next;
        LockHolder hold(w->QueueLock);
        WaveBufferPutFree(w, rec);
    }
    w->FillPos = w->BufferSize;
    w->QueueLimit = w->QueueLimitInit;
    w->QueueTail = nullptr;
    w->SkipBytes = 0;
    WaveWindowReset(w);
    ConverterReset(w->Converter);
}

int WaveFreeBuffers(WaveOutput* w)
{
    LockHolder hold(w->QueueLock);
    int freed = 0;
    while (WaveBuffer* rec = w->FreeHead) {
        w->FreeHead = rec->Next;
        for (WaveBuffer** link = &w->AllBuffers; *link; link = &(*link)->NextAll) {
            if (*link == rec) {
                *link = rec->NextAll;
                break;
            }
        }
        FreeRecord(w, rec);
        freed = 1;
    }
    w->FreeTail = nullptr;
    return freed;
}

void WavePauseDevice(WaveOutput* w)
{
    // What the device has played is known only while it stands: buffers it has played whose
    // done has not come yet are done, the rest go back to the queue to be written again.
    host::waveOutPause(w->Device);
    host::MMTIME at{};
    at.wType = host::TIME_BYTES;
    const bool known =
        host::waveOutGetPosition(w->Device, &at, sizeof at) == host::MMSYSERR_NOERROR &&
        at.wType == host::TIME_BYTES;
    {
        LockHolder hold(w->QueueLock);
        w->RequeueCursor = &w->QueueHead;
        // Without a position every returned buffer counts as unplayed.
        w->RequeuePlayed = known ? at.u.cb : w->DoneBytes;
    }
    host::waveOutReset(w->Device);
    {
        LockHolder hold(w->QueueLock);
        w->RequeueCursor = nullptr;
        w->DoneBytes = 0;
        w->QueueTail = w->QueueHead;
        while (w->QueueTail && w->QueueTail->Next)
            w->QueueTail = w->QueueTail->Next;
    }
    host::waveOutRestart(w->Device);
}

void WaveWriteQueued(WaveOutput* w, Tick clockTime, bool flush)
{
    if (!w->Play || !w->Device)
        return;
    while (WaveBuffer* head = w->QueueHead) {
        const bool open = head == w->QueueTail;
        if (open && !flush)
            return;
        if (w->DeviceCount == 0 && clockTime >= 0 && head->Start >= 0 &&
            int64_t(head->Start) - clockTime > kHoldBack)
            return;
        w->QueueHead = head->Next;
        if (open) {
            w->QueueTail = nullptr;
            head->Header.dwBufferLength = host::DWORD(w->FillPos);
        }
        const bool silent = w->SoftVolume && (w->Mute || w->SoftVolumeValue == 0);
        bool written = false;
        if (!silent && head->Header.dwBufferLength > 0) {
            ++w->DeviceCount;
            written = host::waveOutWrite(w->Device, &head->Header, sizeof head->Header) ==
                      host::MMSYSERR_NOERROR;
            if (!written)
                --w->DeviceCount;
        }
        if (!written) {
            LockHolder hold(w->QueueLock);
            WaveBufferPutFree(w, head);
        }
    }
}
