// Private to the host layer: the file a wave-out device records what it plays to, a RIFF WAVE
// file when its name ends in ".wav", else the raw bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "host/audio/wave_out.h"

namespace host {

class WaveRecorder {
public:
    WaveRecorder() = default;
    WaveRecorder(const WaveRecorder&) = delete;
    WaveRecorder& operator=(const WaveRecorder&) = delete;
    ~WaveRecorder() { Close(); }

    bool Open(const std::string& path, const WAVEFORMATEX& format);
    // Nothing while closed.
    void Write(const uint8_t* data, size_t size);
    // Completes the WAVE header's sizes.
    void Close();

private:
    std::FILE* file_ = nullptr;
    bool wave_ = false;
    uint64_t bytes_ = 0;
};

}  // namespace host
