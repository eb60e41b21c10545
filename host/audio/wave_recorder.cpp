// The recording of the bytes played, as RIFF WAVE or raw.
#include "host/audio/wave_recorder.h"

#include <cstring>

namespace host {

namespace {

constexpr long kRiffSizeAt = 4;
constexpr long kDataSizeAt = 40;
constexpr uint32_t kHeaderBytes = 44;
// RIFF sizes are 32 bits; a longer recording keeps the largest size.
constexpr uint64_t kMaxData = 0xFFFFFFFFu - kHeaderBytes;

void PutLe(uint8_t* at, uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        at[i] = uint8_t(value >> (8 * i));
}

void WriteLe32At(std::FILE* file, long offset, uint32_t value)
{
    uint8_t bytes[4];
    PutLe(bytes, value, 4);
    std::fseek(file, offset, SEEK_SET);
    std::fwrite(bytes, 1, sizeof bytes, file);
}

}  // namespace

bool WaveRecorder::Open(const std::string& path, const WAVEFORMATEX& format)
{
    Close();
    file_ = std::fopen(path.c_str(), "wb");
    if (!file_)
        return false;
    bytes_ = 0;
    wave_ = path.size() >= 4 && path.compare(path.size() - 4, 4, ".wav") == 0;
    if (!wave_)
        return true;
    uint8_t header[kHeaderBytes] = {};
    std::memcpy(header, "RIFF", 4);
    std::memcpy(header + 8, "WAVEfmt ", 8);
    PutLe(header + 16, 16, 4);
    PutLe(header + 20, format.wFormatTag, 2);
    PutLe(header + 22, format.nChannels, 2);
    PutLe(header + 24, format.nSamplesPerSec, 4);
    PutLe(header + 28, format.nAvgBytesPerSec, 4);
    PutLe(header + 32, format.nBlockAlign, 2);
    PutLe(header + 34, format.wBitsPerSample, 2);
    std::memcpy(header + 36, "data", 4);
    return std::fwrite(header, 1, sizeof header, file_) == sizeof header;
}

void WaveRecorder::Write(const uint8_t* data, size_t size)
{
    if (!file_ || size == 0)
        return;
    // Handed on at once: a reader of a pipe sees every byte the device took as it takes it.
    std::fwrite(data, 1, size, file_);
    std::fflush(file_);
    bytes_ += size;
}

void WaveRecorder::Close()
{
    if (!file_)
        return;
    if (wave_) {
        const uint32_t data = uint32_t(bytes_ < kMaxData ? bytes_ : kMaxData);
        WriteLe32At(file_, kRiffSizeAt, data + kHeaderBytes - 8);
        WriteLe32At(file_, kDataSizeAt, data);
    }
    std::fclose(file_);
    file_ = nullptr;
}

}  // namespace host
