// The input side of WAVE: the pin function, conversion into the open buffer, the rate control
// of the benchmark speed and the re-conversion after a speed change.
#include <climits>

#include "engine/wave_output_internal.h"
#include "runtime/errors.h"

namespace {

constexpr int32_t kWindowStartScale = 12;
constexpr int32_t kWindowScaleStep = 4;
constexpr uint32_t kWindowStartSum = 512;
constexpr uint32_t kWindowStartSample = 16;
constexpr int32_t kRateUnit = 4096;  // the window counts device bytes in 4 KiB
constexpr int32_t kWindowSteps = 160;
// Fewer buffers than this in the device and the benchmark slows down.
constexpr int32_t kLowDeviceBuffers = 3;
constexpr int32_t kLowDeviceBrake = 0x3333;

// Takes a record for the open buffer, closing the one before it.
bool OpenNextBuffer(WaveOutput* w)
{
    WaveBuffer* rec;
    {
        LockHolder hold(w->QueueLock);
        // Taken before the old buffer is closed: on failure the queue and FillPos stay as they
        // were, and the caller gives up on the rest of its input.
        rec = WaveBufferGet(w);
    }
    if (!rec)
        return false;
    if (WaveBuffer* closing = w->QueueTail) {
        if (closing->PacketStart >= 0) {
            closing->Start = closing->PacketStart;
            w->NextStart = closing->PacketStart;
        } else {
            // A start past the end of the tick range is no time: the buffer plays after the
            // one before it and moves no clock.
            if (w->NextStart >= 0) {
                // With the previous start at 1000 and BufferTicks 200, an untimed buffer starts at
                // 1200.
                const int64_t next = int64_t(w->NextStart) + w->BufferTicks;
                w->NextStart = next <= INT32_MAX ? Tick(next) : TIME_UNKNOWN;
            }
            closing->Start = w->NextStart;
        }
        closing->Header.dwBufferLength = host::DWORD(w->BufferSize);
        closing->Next = rec;
    } else {
        w->QueueHead = rec;
    }
    w->QueueTail = rec;
    w->FillPos = 0;
    return true;
}

// Widens the window for larger packets. The samples gain 2 each and the sums 64, because 32 x 2 =
// 64: WinTotal must stay the sum of WinSample.
void WaveWindowGrow(WaveOutput* w)
{
    w->WinScale += kWindowScaleStep;
    w->WinKd = 384 / w->WinScale;
    w->WinKp = 65536 / (WAVE_WINDOW * w->WinScale);
    const int64_t rate = w->OutFormat.Audio.SampleRate;
    // At scale 16 and 44100 Hz this is 4410. Without a rate it is INT_MAX, or the loop in
    // WindowStep would never end.
    w->WinMaxPacket = rate ? int32_t(int64_t(w->WinScale) * rate / kWindowSteps) : INT_MAX;
    w->WinTotal += 64;
    for (int i = 0; i < WAVE_WINDOW; ++i) {
        w->WinSum[i] += 64;
        w->WinSample[i] += 2;
    }
}

// The step of the benchmark speed: as fast as the device drains, keeping it fed.
int32_t WindowStep(WaveOutput* w, int32_t length)
{
    while (length > w->WinMaxPacket)
        WaveWindowGrow(w);
    // Five buffers of 32768 bytes in the device count as 40.
    const uint32_t sample = uint32_t(w->DeviceCount) * uint32_t(w->BufferSize) / kRateUnit;
    w->WinTotal = w->WinTotal - w->WinSample[w->WinIndex] + sample;
    w->WinSample[w->WinIndex] = sample;
    // The total as it stood 32 calls ago; the growth since then is damped by WinKd below.
    const uint32_t old = w->WinSum[w->WinIndex];
    w->WinSum[w->WinIndex] = w->WinTotal;
    w->WinIndex = (w->WinIndex + 1) % WAVE_WINDOW;
    const int64_t total = w->WinTotal;
    const int64_t target = int64_t(w->WinScale) * 64;
    // More sound waiting in the device gives a larger step, so input is used up faster. At scale
    // 16 the target is 1024 and WinKp 128: a total of 1023 gives 131072 and 1024 gives 131584, so
    // the branches nearly meet, but above the target the slope is four times as steep.
    int64_t step = total < target ? (total + 1) * w->WinKp
                                  : ((total - target + 1) * w->WinKp + 0x8000) * 4;
    step -= (total - int64_t(old)) * w->WinKd;
    if (w->DeviceCount < kLowDeviceBuffers)
        step -= kLowDeviceBrake;
    return int32_t(step);
}

}  // namespace

void WaveWindowReset(WaveOutput* w)
{
    w->WinScale = kWindowStartScale;
    w->WinIndex = 0;
    // Starts one growth step low, since WaveWindowGrow adds the 64 and the 2 back and works out
    // the factors: scale 16, total 512, 32 samples of 16.
    w->WinTotal = kWindowStartSum - 64;
    for (int i = 0; i < WAVE_WINDOW; ++i) {
        w->WinSum[i] = kWindowStartSum - 64;
        w->WinSample[i] = kWindowStartSample - 2;
    }
    WaveWindowGrow(w);
}

int WaveProcess(Node* node, const Packet* packet, const FlowState* state)
{
    WaveOutput* w = AsWave(node);
    const Tick flowTime = state ? state->CurrTime : TIME_UNKNOWN;
    const bool dropping = state && state->DropLevel != FLOW_DROP_NONE;
    // No packet means the input has ended or paused for now: the partly filled buffer is sent as
    // well, and ERR_BUFFERFULL is returned until everything has played.
    if (!packet) {
        if (dropping)
            ++w->Dropped;
        else
            WaveWriteQueued(w, flowTime, true);
        // Buffers held back for the clock have not played either.
        const bool playing = w->DeviceCount > 0 || w->QueueHead;
        return playing && w->Speed.Num != 0 ? ERR_BUFFERFULL : 0;
    }
    if (w->Speed.Num != 0) {
        if (dropping)
            return 0;
        // The packet is not taken. Writing the queue here matters when the device is idle and the
        // head was held back for the clock: no buffer would come back to lower InUse otherwise.
        if (w->InUse >= w->QueueLimit) {
            WaveWriteQueued(w, flowTime, false);
            return ERR_BUFFERFULL;
        }
        return WaveWrite(w, packet->Data, packet->Length, packet->RefTime, flowTime, w->Step);
    }
    // Speed 0 is the benchmark: no queue limit, and the step follows the device's fill.
    const int32_t step = w->Play ? WindowStep(w, packet->Length) : CONVERTER_STEP_NORMAL;
    return WaveWrite(w, packet->Data, packet->Length, packet->RefTime, flowTime, step);
}

// Returns 0 even when no buffer could be had; the rest of the input is then lost. The queue limit
// is the caller's to check, as one packet may fill several buffers.
int WaveWrite(WaveOutput* w, uint8_t* const* data, int32_t length, Tick packetTime,
              Tick flowTime, int32_t step)
{
    w->Total += length;
    const uint8_t* src[2] = {data[0], data[1]};
    uint32_t left = length > 0 ? uint32_t(length) : 0;
    if (w->SkipBytes > 0) {
        const uint32_t skip = left < uint32_t(w->SkipBytes) ? left : uint32_t(w->SkipBytes);
        for (const uint8_t*& plane : src) {
            if (plane)
                plane += skip;
        }
        left -= skip;
        w->SkipBytes -= int32_t(skip);
    }
    while (left > 0) {
        if ((w->FillPos >= w->BufferSize || !w->QueueTail) && !OpenNextBuffer(w))
            break;
        WaveBuffer* open = w->QueueTail;
        if (packetTime >= 0) {
            // Moves the packet's time back to the start of the buffer: time 5000 at FillPos 8192
            // with 100 ticks per 4096 bytes gives 4800. Buffers opened later for the same packet
            // are counted on from there.
            const int64_t start = packetTime - int64_t(w->FillPos) * w->TicksPer4096Bytes / 4096;
            open->PacketStart = Tick(start > 0 ? start : 0);
            packetTime = TIME_UNKNOWN;
        }
        uint8_t* dst[2] = {open->Data + w->FillPos, nullptr};
        // In: the room and the input left; out: what was really written and read.
        uint32_t written = uint32_t(w->BufferSize - w->FillPos);
        uint32_t consumed = left;
        ConverterProcess(w->Converter, dst, src, &written, &consumed, step, w->Gain);
        if (w->FadePos < PCM_FADE_END)
            w->FadePos = PcmFadeIn(w->FadePos, dst[0], written, &w->OutFormat.Audio);
        w->FillPos += int32_t(written);
        for (const uint8_t*& plane : src) {
            if (plane)
                plane += consumed;
        }
        left -= consumed;
        // A converter that takes nothing would keep this loop running forever.
        if (consumed == 0)
            break;
    }
    const int32_t align = w->InFormat.Audio.BlockAlign;
    // Keeps the next packet on a frame boundary: with 10 bytes lost and frames of 4, the last
    // frame lacks 2 bytes, which are skipped when they arrive.
    if (left > 0 && align > 0)
        w->SkipBytes = int32_t((uint32_t(align) - left % uint32_t(align)) % uint32_t(align));
    WaveWriteQueued(w, flowTime, false);
    return 0;
}

// Converts the sound not yet played from the old speed to the new. Speed must already be the new
// one, while SourceRate and BufferTicks must still be the old ones, as they describe the data in
// the buffers.
void WaveRetime(WaveOutput* w)
{
    PacketFormat converted{};
    WaveBuffer* freeHead;
    WaveBuffer* freeTail;
    WaveBuffer* queue;
    WaveBuffer* open;
    int32_t inUse, fillPos;
    const int32_t softVolume = w->SoftVolume;
    const int32_t preamp = w->Preamp;
    const int32_t oldBufferTicks = w->BufferTicks;
    {
        LockHolder hold(w->QueueLock);
        PacketFormatCopy(&converted, &w->OutFormat);
        // Sound made at double speed for 44100 Hz is read as a 22050 Hz source, which undoes the
        // old speed.
        converted.Audio.SampleRate = w->SourceRate;
        freeHead = w->FreeHead;
        freeTail = w->FreeTail;
        inUse = w->InUse;
        fillPos = w->FillPos;
        queue = w->QueueHead;
        open = w->QueueTail;
        // With queue and free list detached, WaveReset can't release the queued records, and the
        // device's returns don't mix with the free ones.
        w->QueueHead = w->QueueTail = nullptr;
        w->FreeHead = w->FreeTail = nullptr;
        w->FillPos = w->BufferSize;
    }
    // What was in the device comes back into the emptied free list, in order.
    WaveReset(w);
    WaveBuffer* chain;
    {
        LockHolder hold(w->QueueLock);
        // Device buffers first, then the queue: the order of playing.
        chain = w->FreeHead;
        if (w->FreeTail)
            w->FreeTail->Next = queue;
        else
            chain = queue;
        w->FreeHead = freeHead;
        w->FreeTail = freeTail;
        // WaveReset counted the device's buffers out, but they are still held in the chain; the
        // loop below counts each one out once.
        w->InUse = inUse;
    }
    if (chain)
        w->NextStart = chain->Start - oldBufferTicks;
    // The gain is in the data already.
    w->SoftVolume = 0;
    w->Preamp = 0;
    WaveUpdateTiming(w, &converted);
    // The sound written again was counted as it came in: Total keeps what the pin received.
    const int32_t total = w->Total;
    while (WaveBuffer* rec = chain) {
        chain = rec->Next;
        uint8_t* data[4] = {rec->Data, nullptr, nullptr, nullptr};
        // The open record was never closed, so its header still says full length; only fillPos
        // bytes are sound.
        const int32_t length = rec == open ? fillPos : int32_t(rec->Header.dwBufferLength);
        // Without a flow time WaveWriteQueued does not hold buffers back for the clock.
        WaveWrite(w, data, length, rec->PacketStart, TIME_UNKNOWN, w->Step);
        LockHolder hold(w->QueueLock);
        // Only now may the record be reused, as the conversion was reading from it.
        WaveBufferPutFree(w, rec);
    }
    w->Total = total;
    w->SoftVolume = softVolume;
    w->Preamp = preamp;
    // Back to the pin's own format and gain for the packets that follow.
    WaveUpdateTiming(w, &w->InFormat);
    PacketFormatClear(&converted);
}
