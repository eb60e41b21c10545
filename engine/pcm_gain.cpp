// The in-place gain and fade-in of PCM that is already in the output format.
#include <cstring>

#include "engine/pcm_converter.h"

namespace {

constexpr int32_t kUnsignedZero = 128;
// Position units per second of sound: 0x50000 / (channels x rate) per sample reaches the end
// (0x8000) after a tenth of a second.
constexpr int32_t kFadeRate = 0x50000;

int32_t Clamp(int64_t v, int32_t low, int32_t high)
{
    return v < low ? low : v > high ? high : int32_t(v);
}

int16_t Load16(const uint8_t* at)
{
    int16_t v;
    std::memcpy(&v, at, sizeof v);
    return v;
}

void Store16(uint8_t* at, int32_t v)
{
    const int16_t s = int16_t(v);
    std::memcpy(at, &s, sizeof s);
}

}  // namespace

void PcmApplyGain(int32_t gain, uint8_t* data, uint32_t bytes, const AudioFormat* format)
{
    if (format->Bits == 16) {
        for (uint32_t i = 0; i + 2 <= bytes; i += 2)
            Store16(data + i, Clamp((int64_t(Load16(data + i)) * gain) >> 8, INT16_MIN, INT16_MAX));
    } else if (format->Bits == 8) {
        for (uint32_t i = 0; i < bytes; ++i) {
            const int64_t v = ((int64_t(data[i]) - kUnsignedZero) * gain) >> 8;
            data[i] = uint8_t(Clamp(v + kUnsignedZero, 0, UINT8_MAX));
        }
    }
}

int32_t PcmFadeIn(int32_t position, uint8_t* data, uint32_t bytes, const AudioFormat* format)
{
    const int64_t perSecond = int64_t(format->Channels) * format->SampleRate;
    if ((format->Bits != 8 && format->Bits != 16) || perSecond <= 0)
        return PCM_FADE_END;
    int32_t step = int32_t(kFadeRate / perSecond);
    if (step < 1)
        step = 1;
    if (position < 0)
        position = 0;
    const uint32_t width = uint32_t(format->Bits / 8);
    for (uint32_t i = 0; i + width <= bytes && position < PCM_FADE_END; i += width) {
        if (width == 2) {
            Store16(data + i, (int32_t(Load16(data + i)) * position) >> 15);
        } else {
            data[i] = uint8_t((((int32_t(data[i]) - kUnsignedZero) * position) >> 15) + kUnsignedZero);
        }
        position += step;
    }
    return position;
}
