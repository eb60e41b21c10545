// Private to the wave-out output: the node record and what its files share.
#pragma once

#include <atomic>
#include <cstdint>

#include "engine/pcm_converter.h"
#include "engine/wave_output.h"
#include "engine/flow.h"
#include "host/audio/wave_out.h"
#include "platform/large_block.h"
#include "runtime/fraction.h"
#include "runtime/tick.h"
#include "runtime/sync.h"

// A device buffer: the header handed to the device comes first.
struct WaveBuffer {
    host::WAVEHDR Header;
    uint8_t* Data;
    WaveBuffer* Next;      // in the queue or the free list
    WaveBuffer* NextAll;   // in AllBuffers
    Tick PacketStart;      // time of the first sample from a packet's time, -1 when none
    Tick Start;            // fixed when the buffer is closed, -1 until then
    LargeBlock Block;
};

inline constexpr int WAVE_WINDOW = 32;

struct WaveOutput {
    Node Base;
    Node Clock;                   // WAVT, built in place
    Pin InPin;
    PacketFormat InFormat;
    PacketFormat OutFormat;
    PinProcessFn InProcess;
    WaveBuffer* AllBuffers;
    WaveBuffer* FreeHead;
    WaveBuffer* FreeTail;
    int32_t BufferSize;
    int32_t BufferTicks;
    int32_t TicksPer4096Bytes;
    int32_t Total;
    int32_t Dropped;
    int32_t FillPos;
    int32_t SkipBytes;
    WaveBuffer* QueueHead;
    WaveBuffer* QueueTail;        // the open buffer being filled, null when none
    WaveBuffer** RequeueCursor;   // while a pause resets the device: where returns go
    // Bytes of the buffers handed back since the device's position was last 0, and, while a
    // pause resets the device, the position it had played to: a returned buffer that ends
    // within it has played and is done, not queued again. Both wrap as the position does.
    uint32_t DoneBytes;
    uint32_t RequeuePlayed;
    Tick NextStart;
    host::HWAVEOUT Device;
    Lock QueueLock;
    PcmConverter* Converter;
    int32_t Step;
    int32_t QueueLimit;
    int32_t QueueLimitInit;
    Tick ClockBase;
    uint32_t ClockBaseTick;
    std::atomic<int32_t> DeviceCount;   // buffers in the device
    std::atomic<int32_t> InUse;         // changed under QueueLock, read without it
    int32_t Play;
    Fraction Speed;
    int64_t SpeedScaled;
    int64_t RateScaled;
    int32_t SourceRate;
    int32_t HighQuality;
    int32_t Mode;
    int32_t Stereo;
    int32_t Quality;
    int32_t SoftVolume;
    int32_t NoSeparateVolume;
    int32_t Mute;
    int32_t Preamp;
    int32_t SystemVolume;
    int32_t SoftVolumeValue;
    int32_t Gain;
    int32_t FadePos;
    host::WAVEFORMATEX WaveFormat;
    uint32_t WinSample[WAVE_WINDOW];
    uint32_t WinSum[WAVE_WINDOW];
    uint32_t WinTotal;
    int32_t WinScale;
    int32_t WinKd;
    int32_t WinKp;
    int32_t WinMaxPacket;
    int32_t WinIndex;
};

inline WaveOutput* AsWave(Node* node)
{
    return reinterpret_cast<WaveOutput*>(node);
}

inline WaveOutput* WaveOfClock(Node* clock)
{
    return reinterpret_cast<WaveOutput*>(reinterpret_cast<uint8_t*>(clock) -
                                         offsetof(WaveOutput, Clock));
}

// wave_output_device.cpp: opening, buffers, the queue and the device callback.
int WaveOpen(WaveOutput* w);
void WaveUpdateTiming(WaveOutput* w, const PacketFormat* source);
void WaveSetQueueLimit(WaveOutput* w);
void WaveReset(WaveOutput* w);
int WaveFreeBuffers(WaveOutput* w);
void WavePauseDevice(WaveOutput* w);
void WaveWriteQueued(WaveOutput* w, Tick clockTime, bool flush);
void WaveCloseDevice(WaveOutput* w);
// Under QueueLock: a record from the free list or a new one (null, with a lower queue limit,
// when memory ran out); a record back to the free list.
WaveBuffer* WaveBufferGet(WaveOutput* w);
void WaveBufferPutFree(WaveOutput* w, WaveBuffer* rec);

// wave_output_write.cpp: the pin function, conversion into buffers and the speed change.
int WaveProcess(Node* node, const Packet* packet, const FlowState* state);
int WaveWrite(WaveOutput* w, uint8_t* const* data, int32_t length, Tick packetTime,
              Tick flowTime, int32_t step);
void WaveWindowReset(WaveOutput* w);
void WaveRetime(WaveOutput* w);

// wave_output_clock.cpp.
int64_t WaveElapsed(const WaveOutput* w, uint32_t now);
Tick WaveClockGetTime(WaveOutput* w);
void WaveClockSetPlay(WaveOutput* w, int play);
// Under QueueLock: the time run since the base tick moves into the base.
void WaveFoldElapsed(WaveOutput* w);

// wave_output_volume.cpp.
int WaveGetVolume(WaveOutput* w);
void WaveSetVolume(WaveOutput* w, int volume);
void WaveSetMute(WaveOutput* w, int mute);
void WaveSetSoftVolume(WaveOutput* w, int volume, int mute);
void WaveCheckVolumeMode(WaveOutput* w);
