// Private to the host layer: what plays the wave-out device's bytes, and how it takes them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "host/audio/wave_out.h"

namespace host {

class WaveBackEnd {
public:
    virtual ~WaveBackEnd() = default;
    // 0, WAVERR_BADFORMAT or MMSYSERR_NODRIVER. Nothing plays before Start.
    virtual MMRESULT Open(const WAVEFORMATEX& format, WaveOutDevice* device) = 0;
    virtual void Start() {}
    // After Close the back end takes no more bytes.
    virtual void Close() {}
    // For a back end that pulls: while nothing plays it rests (its thread stops waking) until
    // Resume, which starts it taking bytes again; false when it cannot (the device then drains
    // what is written in real time without it, and tries again once that has played).
    virtual void Suspend() {}
    virtual bool Resume() { return true; }
    // The device's callback thread, which suspends and resumes the back end, ends: what the
    // back end's library keeps for that thread goes.
    virtual void ThreadEnds() {}
    // True when the back end's own thread takes the bytes (WaveOutPull); else the device's
    // callback thread drains them.
    virtual bool Pulls() const { return false; }
    // Milliseconds between a byte being taken and being heard.
    virtual DWORD Latency() const { return 0; }
};

// Takes up to size queued bytes in order, copying them to out unless it is null; a buffer
// whose last byte went is scheduled for its done message. Returns the bytes taken.
size_t WaveOutPull(WaveOutDevice* device, uint8_t* out, size_t size);

// The volume of device 0 (low word left, high word right).
DWORD WaveOutVolume();

}  // namespace host
