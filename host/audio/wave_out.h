// The wave-out device, in the manner of the Windows CE functions of the same names: one device
// (id 0, also reached as WAVE_MAPPER) that plays 8- or 16-bit PCM buffers in write order and
// hands each finished buffer back on a callback thread of its own.
//
// What plays the sound is a back end chosen by NUVO_AUDIO or by SetWaveOutConfig: SDL's audio
// (native builds with SDL), a null device that drains in real time by GetTickCount, as fast
// as written or only when a test says so, optionally recording what it is given to a .wav or
// .raw file; a null device can also refuse formats, fail writes or delay its done messages.
#pragma once

#include <cstdint>
#include <string>

#include "host/os/media_formats.h"
#include "host/os/types.h"

namespace host {

using MMRESULT = uint32_t;
using DWORD_PTR = uintptr_t;
struct WaveOutDevice;
using HWAVEOUT = WaveOutDevice*;

constexpr uint32_t WAVE_MAPPER = 0xFFFFFFFF;

// Results.
constexpr MMRESULT MMSYSERR_NOERROR = 0;
constexpr MMRESULT MMSYSERR_ERROR = 1;
constexpr MMRESULT MMSYSERR_BADDEVICEID = 2;
constexpr MMRESULT MMSYSERR_INVALHANDLE = 5;
constexpr MMRESULT MMSYSERR_NODRIVER = 6;
constexpr MMRESULT MMSYSERR_NOMEM = 7;
constexpr MMRESULT MMSYSERR_INVALFLAG = 10;
constexpr MMRESULT MMSYSERR_INVALPARAM = 11;
constexpr MMRESULT WAVERR_BADFORMAT = 32;
constexpr MMRESULT WAVERR_STILLPLAYING = 33;
constexpr MMRESULT WAVERR_UNPREPARED = 34;

// waveOutOpen flags.
constexpr DWORD CALLBACK_NULL = 0;
constexpr DWORD CALLBACK_FUNCTION = 0x30000;
constexpr DWORD CALLBACK_TYPEMASK = 0x70000;
constexpr DWORD WAVE_FORMAT_QUERY = 0x1;

// The one message the callback receives: a buffer came back (param1 = its WAVEHDR).
constexpr uint32_t MM_WOM_DONE = 0x3BD;


struct WAVEHDR {
    char* lpData;
    DWORD dwBufferLength;   // bytes that play
    DWORD dwBytesRecorded;
    DWORD_PTR dwUser;
    DWORD dwFlags;          // WHDR_*
    DWORD dwLoops;
    WAVEHDR* lpNext;
    DWORD_PTR reserved;
};

constexpr DWORD WHDR_DONE = 0x1;
constexpr DWORD WHDR_PREPARED = 0x2;
constexpr DWORD WHDR_INQUEUE = 0x10;

struct WAVEOUTCAPS {
    uint16_t wMid;
    uint16_t wPid;
    DWORD vDriverVersion;
    char16_t szPname[32];
    DWORD dwFormats;
    uint16_t wChannels;
    uint16_t wReserved1;
    DWORD dwSupport;        // WAVECAPS_*
};

// A position (waveOutGetPosition): wType chooses the unit of u.
struct MMTIME {
    uint32_t wType;  // TIME_*
    union {
        DWORD ms;
        DWORD sample;
        DWORD cb;
    } u;
};

constexpr uint32_t TIME_MS = 0x1;
constexpr uint32_t TIME_SAMPLES = 0x2;
constexpr uint32_t TIME_BYTES = 0x4;

constexpr DWORD WAVECAPS_VOLUME = 0x4;
constexpr DWORD WAVECAPS_LRVOLUME = 0x8;

// (device, message, instance, param1, param2); runs on the device's callback thread.
using WAVEOUT_CALLBACK = void (*)(HWAVEOUT, uint32_t, DWORD_PTR, DWORD_PTR, DWORD_PTR);

// 1: there is always a device.
uint32_t waveOutGetNumDevs();
MMRESULT waveOutGetDevCaps(uint32_t deviceId, WAVEOUTCAPS* caps, uint32_t size);
// 0; WAVERR_BADFORMAT for a format the back end cannot play (also with WAVE_FORMAT_QUERY,
// which opens nothing); MMSYSERR_NODRIVER when the back end has no device.
MMRESULT waveOutOpen(HWAVEOUT* device, uint32_t deviceId, const WAVEFORMATEX* format,
                     DWORD_PTR callback, DWORD_PTR instance, DWORD flags);
// WAVERR_STILLPLAYING while buffers are queued.
MMRESULT waveOutClose(HWAVEOUT device);
MMRESULT waveOutPrepareHeader(HWAVEOUT device, WAVEHDR* header, uint32_t size);
// WAVERR_STILLPLAYING while the buffer is queued.
MMRESULT waveOutUnprepareHeader(HWAVEOUT device, WAVEHDR* header, uint32_t size);
// Queues a prepared buffer; dwBufferLength bytes of it play.
MMRESULT waveOutWrite(HWAVEOUT device, WAVEHDR* header, uint32_t size);
// Stops at once and returns every queued buffer, in order; returns after their callbacks ran
// (on the callback thread itself it cannot wait). The device stays open, paused if it was, and
// its position goes back to 0.
MMRESULT waveOutReset(HWAVEOUT device);
// Holds playback where it is (nothing more is taken from the queue; the sound back end plays
// silence) until waveOutRestart. Either on a device already in that state changes nothing.
MMRESULT waveOutPause(HWAVEOUT device);
MMRESULT waveOutRestart(HWAVEOUT device);
// How much has played since the open or the last reset: in bytes, samples or milliseconds as
// time->wType asks (another unit is answered in bytes, wType saying so). The count wraps at
// 2^32 as a DWORD does.
MMRESULT waveOutGetPosition(HWAVEOUT device, MMTIME* time, uint32_t size);
// The volume of device 0 (low word left, high word right), for every handle and open; it
// lasts for the process. A handle or a device id (0 or WAVE_MAPPER) may be given.
MMRESULT waveOutGetVolume(HWAVEOUT device, DWORD* volume);
MMRESULT waveOutSetVolume(HWAVEOUT device, DWORD volume);

// Beyond the wave-out set: the lock under which the device reads queued bytes. A caller that
// changes queued data in place holds it; no callback runs under it.
void waveOutLockData(HWAVEOUT device);
void waveOutUnlockData(HWAVEOUT device);

// The back end.
enum class WaveOutPlayer { Null, Sdl };
enum class WaveOutDrain {
    RealTime,  // by GetTickCount, at the format's byte rate (a fake tick source drives it)
    Fast,      // everything as soon as it is written
    Manual,    // only through WaveOutTestPlay
};

struct WaveOutConfig {
    WaveOutPlayer Player = WaveOutPlayer::Null;
    WaveOutDrain Drain = WaveOutDrain::RealTime;  // of the null device
    std::string RecordPath;    // the bytes given to the back end, before the volume
    bool LrVolume = true;      // WAVECAPS_LRVOLUME in the capabilities
    // Faults of the null device.
    DWORD MaxRate = 0;         // rates above are refused (0: none)
    bool MonoOnly = false;
    bool EightBitOnly = false;
    bool FailWrite = false;    // waveOutWrite answers MMSYSERR_ERROR
    DWORD DoneDelay = 0;       // ms (GetTickCount) between the last byte played and its done
};

// The back end of later opens; a missing RecordPath folder makes the open fail.
void SetWaveOutConfig(const WaveOutConfig& config);
// Back to the choice of NUVO_AUDIO: "sdl", "null", "null-fast", "null-manual", "file:PATH"
// (a fast null device recording to PATH), "tee:PATH" (the default player recording to PATH).
// Unset or unknown: SDL when built with it, else the real-time null device.
void ResetWaveOutConfig();

// For tests of a manual null device: plays the first count queued buffers whole; returns how
// many there were.
uint32_t WaveOutTestPlay(HWAVEOUT device, uint32_t count);
// The same for a device that the code under test opened: plays up to count queued buffers of
// every open manual device (none is closed meanwhile); returns how many were played.
uint32_t WaveOutTestPlayOpen(uint32_t count);

}  // namespace host
