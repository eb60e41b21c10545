// The waveOut functions, the process's device volume, the choice of back end, and the null
// back end with its drains and faults.
#include "host/audio/wave_out.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <set>
#include <thread>

#include "host/audio/wave_back_end.h"
#include "host/audio/wave_recorder.h"
#include "host/os/test_fault.h"
#include "host/os/time.h"
#ifdef NUVO_HAVE_SDL
#include "host/sdl/sdl_audio.h"
#endif

namespace host {

namespace {

// How often the callback thread looks at the clock while bytes drain in real time or done
// messages wait for their time, and a test's tick source stands in for the clock: such ticks
// move without notice. On the clock the thread sleeps until the next thing is due.
constexpr auto kPollPeriod = std::chrono::milliseconds(1);
// How long a back end that pulls goes on with nothing to play before it rests: long enough
// for a seek's reset and the writes after it, and for the gaps of an underrun.
constexpr auto kRestAfter = std::chrono::milliseconds(1000);
constexpr DWORD kMaxRate = 192000;
constexpr DWORD kFullVolume = 0xFFFFFFFF;

}  // namespace

// A header whose done message is due at a tick.
struct WaveOutDone {
    WAVEHDR* Header;
    DWORD Due;  // GetTickCount
};

struct WaveOutDevice {
    WAVEFORMATEX Format{};
    WAVEOUT_CALLBACK Callback = nullptr;
    DWORD_PTR Instance = 0;
    WaveOutConfig Config;
    std::unique_ptr<WaveBackEnd> BackEnd;
    WaveRecorder Recorder;

    // Order: Data, then State. Callbacks run under neither.
    std::mutex Data;
    std::mutex State;
    std::condition_variable Wake;  // the callback thread
    std::condition_variable Idle;  // every done delivered
    std::deque<WAVEHDR*> Queue;
    DWORD Offset = 0;              // bytes of Queue.front() already taken
    std::deque<WaveOutDone> Dones;
    bool Delivering = false;
    bool Stop = false;
    bool Paused = false;           // waveOutPause: nothing is taken from Queue
    bool Resting = false;          // the back end was suspended while nothing played
    bool BackEndLost = false;      // it could not resume: the callback thread drains in real time
    DWORD Played = 0;              // bytes taken since the open or the last reset
    // The real-time drain: bytes taken since the tick the queue last started playing.
    bool Anchored = false;
    DWORD AnchorTick = 0;
    uint64_t AnchorBytes = 0;
    std::thread Thread;
};

namespace {

class NullBackEnd final : public WaveBackEnd {
public:
    explicit NullBackEnd(const WaveOutConfig& config) : config_(config) {}

    MMRESULT Open(const WAVEFORMATEX& format, WaveOutDevice*) override
    {
        const bool refused = (config_.MaxRate && format.nSamplesPerSec > config_.MaxRate) ||
                             (config_.MonoOnly && format.nChannels != 1) ||
                             (config_.EightBitOnly && format.wBitsPerSample != 8);
        return refused ? WAVERR_BADFORMAT : MMSYSERR_NOERROR;
    }

    DWORD Latency() const override { return config_.DoneDelay; }

private:
    WaveOutConfig config_;
};

std::mutex g_configLock;
WaveOutConfig g_config;
bool g_configSet = false;
std::mutex g_devicesLock;
std::set<WaveOutDevice*> g_devices;
std::atomic<DWORD> g_volume{kFullVolume};

WaveOutPlayer DefaultPlayer()
{
#ifdef NUVO_HAVE_SDL
    return WaveOutPlayer::Sdl;
#else
    return WaveOutPlayer::Null;
#endif
}

WaveOutConfig ConfigFromEnvironment()
{
    WaveOutConfig config;
    config.Player = DefaultPlayer();
    const char* value = std::getenv("NUVO_AUDIO");
    const std::string knob = value ? value : "";
    if (knob == "sdl") {
        config.Player = WaveOutPlayer::Sdl;
    } else if (knob == "null" || knob == "null-fast" || knob == "null-manual") {
        config.Player = WaveOutPlayer::Null;
        config.Drain = knob == "null" ? WaveOutDrain::RealTime
                       : knob == "null-fast" ? WaveOutDrain::Fast
                                             : WaveOutDrain::Manual;
    } else if (knob.rfind("file:", 0) == 0) {
        config.Player = WaveOutPlayer::Null;
        config.Drain = WaveOutDrain::Fast;
        config.RecordPath = knob.substr(5);
    } else if (knob.rfind("tee:", 0) == 0) {
        config.RecordPath = knob.substr(4);
    }
#ifndef NUVO_HAVE_SDL
    config.Player = WaveOutPlayer::Null;
#endif
    return config;
}

WaveOutConfig CurrentConfig()
{
    std::lock_guard<std::mutex> lock(g_configLock);
    if (!g_configSet) {
        g_config = ConfigFromEnvironment();
        g_configSet = true;
    }
    return g_config;
}

std::unique_ptr<WaveBackEnd> MakeBackEnd(const WaveOutConfig& config)
{
#ifdef NUVO_HAVE_SDL
    if (config.Player == WaveOutPlayer::Sdl)
        return SdlAudioCreate();
#endif
    return std::make_unique<NullBackEnd>(config);
}

bool IsOpen(HWAVEOUT device)
{
    std::lock_guard<std::mutex> lock(g_devicesLock);
    return g_devices.count(device) != 0;
}

// What every back end takes: 8- or 16-bit PCM, one or two channels, consistent sizes.
bool FormatPlayable(const WAVEFORMATEX& f)
{
    if (f.wFormatTag != WAVE_FORMAT_PCM || (f.wBitsPerSample != 8 && f.wBitsPerSample != 16))
        return false;
    if (f.nChannels < 1 || f.nChannels > 2 || f.nSamplesPerSec == 0 || f.nSamplesPerSec > kMaxRate)
        return false;
    const uint32_t align = uint32_t(f.nChannels) * f.wBitsPerSample / 8;
    return f.nBlockAlign == align && f.nAvgBytesPerSec == align * f.nSamplesPerSec;
}

bool OnCallbackThread(const WaveOutDevice& d)
{
    return d.Thread.get_id() == std::this_thread::get_id();
}

// Bytes the real-time drain may take now.
size_t RealTimeBudget(WaveOutDevice& d)
{
    const DWORD now = GetTickCount();
    if (!d.Anchored) {
        d.Anchored = true;
        d.AnchorTick = now;
        d.AnchorBytes = 0;
    }
    const uint64_t due = uint64_t(DWORD(now - d.AnchorTick)) * d.Format.nAvgBytesPerSec / 1000;
    const uint64_t frames = due / d.Format.nBlockAlign;
    const uint64_t target = frames * d.Format.nBlockAlign;
    return target > d.AnchorBytes ? size_t(target - d.AnchorBytes) : 0;
}

// Milliseconds from now until the real-time drain may take the last byte of the first queued
// buffer, at least 1. After RealTimeBudget, which anchors the drain.
uint64_t RealTimeWait(const WaveOutDevice& d)
{
    const WAVEHDR* front = d.Queue.front();
    const uint64_t align = d.Format.nBlockAlign;
    const uint64_t rate = d.Format.nAvgBytesPerSec;
    const uint64_t needed = d.AnchorBytes + (front->dwBufferLength - d.Offset);
    // The budget counts whole frames of ticks since the anchor.
    const uint64_t bytes = (needed + align - 1) / align * align;
    const uint64_t at = (bytes * 1000 + rate - 1) / rate;
    const uint64_t elapsed = DWORD(GetTickCount() - d.AnchorTick);
    return at > elapsed ? at - elapsed : 1;
}

// For a back end that pulls, on the callback thread with the state locked: resumes a resting
// back end when there is something to play, and lets it rest once nothing has played for
// kRestAfter (and every done went back). The back end's calls run unlocked, so that its own
// thread may pull meanwhile. True when the state was let go (the caller looks again).
bool ChangeRest(WaveOutDevice* d, std::unique_lock<std::mutex>& lock, bool playing)
{
    if (playing && d->Resting && !d->BackEndLost) {
        lock.unlock();
        const bool resumed = d->BackEnd->Resume();
        lock.lock();
        d->Resting = !resumed;
        d->BackEndLost = !resumed;
        return true;
    }
    if (playing || !d->Dones.empty() || d->Resting)
        return false;
    const bool timedOut = d->Wake.wait_for(lock, kRestAfter) == std::cv_status::timeout;
    const bool idle = d->Queue.empty() || d->Paused;
    if (timedOut && idle && d->Dones.empty() && !d->Stop) {
        lock.unlock();
        d->BackEnd->Suspend();
        lock.lock();
        d->Resting = true;
    }
    return true;
}

// Tells the back end, whichever way the callback thread leaves, that it ends.
struct CallbackThreadEnd {
    WaveOutDevice* Device;
    ~CallbackThreadEnd() { Device->BackEnd->ThreadEnds(); }
};

// The callback thread: drains the queue for back ends that do not pull (or could not resume),
// lets a back end that pulls rest while nothing plays, and hands each finished buffer back in
// order, one at a time.
void CallbackThread(WaveOutDevice* d)
{
    TestFaultPoint("audio");
    const CallbackThreadEnd end{d};
    std::unique_lock<std::mutex> lock(d->State);
    for (;;) {
        if (!d->Dones.empty() && (d->Stop || int32_t(GetTickCount() - d->Dones.front().Due) >= 0)) {
            WAVEHDR* header = d->Dones.front().Header;
            d->Dones.pop_front();
            header->dwFlags = (header->dwFlags & ~WHDR_INQUEUE) | WHDR_DONE;
            d->Delivering = true;
            lock.unlock();
            if (d->Callback)
                d->Callback(d, MM_WOM_DONE, d->Instance, DWORD_PTR(header), 0);
            lock.lock();
            d->Delivering = false;
            d->Idle.notify_all();
            continue;
        }
        if (d->Stop)
            return;
        const bool playing = !d->Queue.empty() && !d->Paused;
        if (d->BackEnd->Pulls() && ChangeRest(d, lock, playing))
            continue;
        const bool pulls = d->BackEnd->Pulls() && !d->BackEndLost;
        const bool drains = !pulls && playing;
        if (drains && d->Config.Drain != WaveOutDrain::Manual) {
            const size_t budget =
                d->Config.Drain == WaveOutDrain::Fast ? SIZE_MAX : RealTimeBudget(*d);
            if (budget > 0) {
                lock.unlock();
                WaveOutPull(d, nullptr, budget);
                lock.lock();
                continue;
            }
        }
        const bool realTime =
            drains && (d->Config.Drain == WaveOutDrain::RealTime || d->BackEndLost);
        if (d->Dones.empty() && !realTime) {
            d->Wake.wait(lock);
            continue;
        }
        if (!TickCountFollowsClock()) {
            d->Wake.wait_for(lock, kPollPeriod);
            continue;
        }
        // Asleep until the first done is due or the first buffer has played out, whichever
        // comes first; a write, a reset or a pulled buffer wakes the thread sooner.
        uint64_t wait = UINT64_MAX;
        if (!d->Dones.empty())
            wait = uint64_t(std::max<int32_t>(1, int32_t(d->Dones.front().Due - GetTickCount())));
        if (realTime)
            wait = std::min(wait, RealTimeWait(*d));
        d->Wake.wait_for(lock, std::chrono::milliseconds(wait));
    }
}

}  // namespace

size_t WaveOutPull(WaveOutDevice* d, uint8_t* out, size_t size)
{
    std::lock_guard<std::mutex> data(d->Data);
    std::lock_guard<std::mutex> state(d->State);
    const DWORD due = GetTickCount() + d->BackEnd->Latency();
    size_t taken = 0;
    bool finished = false;
    while (!d->Paused && !d->Queue.empty() && taken < size) {
        WAVEHDR* header = d->Queue.front();
        const size_t n = std::min<size_t>(header->dwBufferLength - d->Offset, size - taken);
        const auto* bytes = reinterpret_cast<const uint8_t*>(header->lpData) + d->Offset;
        if (out)
            std::memcpy(out + taken, bytes, n);
        d->Recorder.Write(bytes, n);
        taken += n;
        d->Offset += DWORD(n);
        if (d->Offset == header->dwBufferLength) {
            d->Queue.pop_front();
            d->Offset = 0;
            d->Dones.push_back({header, due});
            finished = true;
        }
    }
    d->AnchorBytes += taken;
    d->Played += DWORD(taken);
    if (d->Queue.empty()) {
        d->Anchored = false;  // an underrun: the next write starts playing when it comes
        // What a lost back end left to the real-time drain has played: the next write tries
        // the back end again.
        d->BackEndLost = false;
    }
    if (finished)
        d->Wake.notify_all();
    return taken;
}

DWORD WaveOutVolume()
{
    return g_volume.load();
}

uint32_t waveOutGetNumDevs()
{
    return 1;
}

MMRESULT waveOutGetDevCaps(uint32_t deviceId, WAVEOUTCAPS* caps, uint32_t size)
{
    if (deviceId != 0 && deviceId != WAVE_MAPPER)
        return MMSYSERR_BADDEVICEID;
    if (!caps || size < sizeof(WAVEOUTCAPS))
        return MMSYSERR_INVALPARAM;
    *caps = WAVEOUTCAPS{};
    const char16_t name[] = u"NuvoPlayer audio";
    std::copy(std::begin(name), std::end(name), caps->szPname);
    caps->wChannels = 2;
    caps->dwSupport = WAVECAPS_VOLUME | (CurrentConfig().LrVolume ? WAVECAPS_LRVOLUME : 0);
    return MMSYSERR_NOERROR;
}

MMRESULT waveOutOpen(HWAVEOUT* device, uint32_t deviceId, const WAVEFORMATEX* format,
                     DWORD_PTR callback, DWORD_PTR instance, DWORD flags)
{
    if (deviceId != 0 && deviceId != WAVE_MAPPER)
        return MMSYSERR_BADDEVICEID;
    const DWORD callbackType = flags & CALLBACK_TYPEMASK;
    if (callbackType != CALLBACK_NULL && callbackType != CALLBACK_FUNCTION)
        return MMSYSERR_INVALFLAG;
    if (!format)
        return MMSYSERR_INVALPARAM;
    if (!FormatPlayable(*format))
        return WAVERR_BADFORMAT;
    auto d = std::make_unique<WaveOutDevice>();
    d->Format = *format;
    d->Config = CurrentConfig();
    d->BackEnd = MakeBackEnd(d->Config);
    const MMRESULT opened = d->BackEnd->Open(*format, d.get());
    if (opened != MMSYSERR_NOERROR || (flags & WAVE_FORMAT_QUERY)) {
        d->BackEnd->Close();
        return opened;
    }
    if (!device)
        return MMSYSERR_INVALPARAM;
    if (!d->Config.RecordPath.empty() && !d->Recorder.Open(d->Config.RecordPath, *format)) {
        d->BackEnd->Close();
        return MMSYSERR_ERROR;
    }
    if (callbackType == CALLBACK_FUNCTION) {
        d->Callback = reinterpret_cast<WAVEOUT_CALLBACK>(callback);
        d->Instance = instance;
    }
    d->BackEnd->Start();
    d->Thread = std::thread(CallbackThread, d.get());
    {
        std::lock_guard<std::mutex> lock(g_devicesLock);
        g_devices.insert(d.get());
    }
    *device = d.release();
    return MMSYSERR_NOERROR;
}

MMRESULT waveOutClose(HWAVEOUT device)
{
    if (!IsOpen(device))
        return MMSYSERR_INVALHANDLE;
    {
        std::unique_lock<std::mutex> lock(device->State);
        if (!device->Queue.empty() || !device->Dones.empty())
            return WAVERR_STILLPLAYING;
        // The last done may still be in its callback.
        device->Idle.wait(lock, [device] { return !device->Delivering; });
    }
    {
        std::lock_guard<std::mutex> lock(g_devicesLock);
        g_devices.erase(device);
    }
    // The callback thread suspends and resumes the back end: it ends before the back end does.
    {
        std::lock_guard<std::mutex> lock(device->State);
        device->Stop = true;
        device->Wake.notify_all();
    }
    device->Thread.join();
    device->BackEnd->Close();
    device->Recorder.Close();
    delete device;
    return MMSYSERR_NOERROR;
}

MMRESULT waveOutPrepareHeader(HWAVEOUT device, WAVEHDR* header, uint32_t size)
{
    if (!IsOpen(device))
        return MMSYSERR_INVALHANDLE;
    if (!header || size < sizeof(WAVEHDR) || !header->lpData)
        return MMSYSERR_INVALPARAM;
    std::lock_guard<std::mutex> lock(device->State);
    header->dwFlags |= WHDR_PREPARED;
    return MMSYSERR_NOERROR;
}

MMRESULT waveOutUnprepareHeader(HWAVEOUT device, WAVEHDR* header, uint32_t size)
{
    if (!IsOpen(device))
        return MMSYSERR_INVALHANDLE;
    if (!header || size < sizeof(WAVEHDR))
        return MMSYSERR_INVALPARAM;
    std::lock_guard<std::mutex> lock(device->State);
    if (header->dwFlags & WHDR_INQUEUE)
        return WAVERR_STILLPLAYING;
    header->dwFlags &= ~WHDR_PREPARED;
    return MMSYSERR_NOERROR;
}

MMRESULT waveOutWrite(HWAVEOUT device, WAVEHDR* header, uint32_t size)
{
    if (!IsOpen(device))
        return MMSYSERR_INVALHANDLE;
    if (!header || size < sizeof(WAVEHDR))
        return MMSYSERR_INVALPARAM;
    std::lock_guard<std::mutex> lock(device->State);
    if (!(header->dwFlags & WHDR_PREPARED))
        return WAVERR_UNPREPARED;
    if (header->dwFlags & WHDR_INQUEUE)
        return WAVERR_STILLPLAYING;
    if (device->Config.FailWrite)
        return MMSYSERR_ERROR;
    header->dwFlags = (header->dwFlags & ~WHDR_DONE) | WHDR_INQUEUE;
    header->lpNext = nullptr;
    device->Queue.push_back(header);
    if (header->dwBufferLength == 0 && device->Queue.size() == 1) {
        // Nothing to play: it is done as soon as it is first in line.
        device->Queue.pop_front();
        device->Dones.push_back({header, GetTickCount()});
    }
    device->Wake.notify_all();
    return MMSYSERR_NOERROR;
}

MMRESULT waveOutReset(HWAVEOUT device)
{
    if (!IsOpen(device))
        return MMSYSERR_INVALHANDLE;
    std::unique_lock<std::mutex> data(device->Data);
    std::unique_lock<std::mutex> state(device->State);
    const DWORD now = GetTickCount();
    for (WaveOutDone& done : device->Dones)
        done.Due = now;
    for (WAVEHDR* header : device->Queue)
        device->Dones.push_back({header, now});
    device->Queue.clear();
    device->Offset = 0;
    device->Played = 0;
    device->Anchored = false;
    device->Wake.notify_all();
    data.unlock();
    if (!OnCallbackThread(*device))
        device->Idle.wait(state, [device] { return device->Dones.empty() && !device->Delivering; });
    return MMSYSERR_NOERROR;
}

MMRESULT waveOutPause(HWAVEOUT device)
{
    if (!IsOpen(device))
        return MMSYSERR_INVALHANDLE;
    // Under the data lock no pull is half done, so the position stands from here on.
    std::lock_guard<std::mutex> data(device->Data);
    std::lock_guard<std::mutex> state(device->State);
    device->Paused = true;
    device->Anchored = false;
    return MMSYSERR_NOERROR;
}

MMRESULT waveOutRestart(HWAVEOUT device)
{
    if (!IsOpen(device))
        return MMSYSERR_INVALHANDLE;
    std::lock_guard<std::mutex> state(device->State);
    device->Paused = false;
    device->Wake.notify_all();
    return MMSYSERR_NOERROR;
}

MMRESULT waveOutGetPosition(HWAVEOUT device, MMTIME* time, uint32_t size)
{
    if (!IsOpen(device))
        return MMSYSERR_INVALHANDLE;
    if (!time || size < sizeof(MMTIME))
        return MMSYSERR_INVALPARAM;
    std::lock_guard<std::mutex> state(device->State);
    const DWORD bytes = device->Played;
    switch (time->wType) {
    case TIME_SAMPLES:
        time->u.sample = bytes / device->Format.nBlockAlign;
        break;
    case TIME_MS:
        time->u.ms = DWORD(uint64_t(bytes) * 1000 / device->Format.nAvgBytesPerSec);
        break;
    default:
        time->wType = TIME_BYTES;
        time->u.cb = bytes;
        break;
    }
    return MMSYSERR_NOERROR;
}

MMRESULT waveOutGetVolume(HWAVEOUT, DWORD* volume)
{
    if (!volume)
        return MMSYSERR_INVALPARAM;
    *volume = g_volume.load();
    return MMSYSERR_NOERROR;
}

MMRESULT waveOutSetVolume(HWAVEOUT, DWORD volume)
{
    g_volume.store(volume);
    return MMSYSERR_NOERROR;
}

void waveOutLockData(HWAVEOUT device)
{
    device->Data.lock();
}

void waveOutUnlockData(HWAVEOUT device)
{
    device->Data.unlock();
}

void SetWaveOutConfig(const WaveOutConfig& config)
{
    std::lock_guard<std::mutex> lock(g_configLock);
    g_config = config;
    g_configSet = true;
}

void ResetWaveOutConfig()
{
    std::lock_guard<std::mutex> lock(g_configLock);
    g_configSet = false;
}

namespace {

// Plays up to count queued buffers of a manual device whole.
uint32_t ManualPlayQueued(HWAVEOUT device, uint32_t count)
{
    uint32_t played = 0;
    for (; played < count; ++played) {
        size_t left;
        {
            std::lock_guard<std::mutex> lock(device->State);
            if (device->Queue.empty() || device->Paused)
                break;
            left = device->Queue.front()->dwBufferLength - device->Offset;
        }
        WaveOutPull(device, nullptr, left);
    }
    return played;
}

}  // namespace

uint32_t WaveOutTestPlay(HWAVEOUT device, uint32_t count)
{
    return IsOpen(device) ? ManualPlayQueued(device, count) : 0;
}

uint32_t WaveOutTestPlayOpen(uint32_t count)
{
    std::lock_guard<std::mutex> devices(g_devicesLock);
    uint32_t played = 0;
    for (WaveOutDevice* device : g_devices) {
        if (device->Config.Player == WaveOutPlayer::Null &&
            device->Config.Drain == WaveOutDrain::Manual)
            played += ManualPlayQueued(device, count);
    }
    return played;
}

}  // namespace host
