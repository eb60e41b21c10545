// SDL's audio in callback mode as the wave-out back end: the device volume applied, the device
// closed while it rests.
#include "host/sdl/sdl_audio.h"

#include <SDL.h>

#include <cstring>

namespace host {

namespace {

// Frames per SDL period: about 23 ms at 44.1 kHz and at most that long at lower rates, so that
// closing the device (which waits for the period under way) is quick at any rate; SDL takes
// powers of two.
constexpr Uint16 kPeriodFrames = 1024;
constexpr Uint16 kLeastPeriodFrames = 2;

Uint16 PeriodFrames(DWORD rate)
{
    Uint16 frames = kPeriodFrames;
    while (frames > kLeastPeriodFrames && uint64_t(frames) * 44100 > uint64_t(rate) * kPeriodFrames)
        frames /= 2;
    return frames;
}

// Scales the bytes SDL takes by the device volume; the recording saw them before.
void ApplyVolume(uint8_t* data, size_t size, const WAVEFORMATEX& format, DWORD volume)
{
    if (volume == 0xFFFFFFFF)
        return;
    const uint32_t left = volume & 0xFFFF;
    const uint32_t right = format.nChannels > 1 ? volume >> 16 : left;
    const size_t bytes = format.wBitsPerSample / 8;
    for (size_t i = 0; i + bytes <= size; i += bytes) {
        const uint32_t gain = (i / bytes) % format.nChannels ? right : left;
        if (bytes == 1) {
            data[i] = uint8_t(((int32_t(data[i]) - 128) * int32_t(gain) / 65535) + 128);
        } else {
            int16_t v;
            std::memcpy(&v, data + i, sizeof v);
            v = int16_t(int32_t(v) * int32_t(gain) / 65535);
            std::memcpy(data + i, &v, sizeof v);
        }
    }
}

class SdlAudio final : public WaveBackEnd {
public:
    MMRESULT Open(const WAVEFORMATEX& format, WaveOutDevice* device) override
    {
        format_ = format;
        device_ = device;
        return OpenDevice();
    }

    void Start() override { SDL_PauseAudioDevice(id_, 0); }

    void Close() override { CloseDevice(); }

    // SDL's paused device goes on waking its thread every period to play silence: a device
    // that rests is closed, and opened again to play.
    void Suspend() override { CloseDevice(); }

    bool Resume() override
    {
        if (OpenDevice() != MMSYSERR_NOERROR)
            return false;
        Start();
        return true;
    }

    // SDL keeps its error text and thread-local data for every thread that calls it, and frees
    // them by itself only for threads it made.
    void ThreadEnds() override { SDL_TLSCleanup(); }

    bool Pulls() const override { return true; }
    DWORD Latency() const override { return latency_; }

    ~SdlAudio() override { Close(); }

private:
    MMRESULT OpenDevice()
    {
        // SIGINT and SIGTERM stay with the window system, as for the screen.
        SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
        if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0)
            return MMSYSERR_NODRIVER;
        SDL_AudioSpec want{};
        want.freq = int(format_.nSamplesPerSec);
        want.format = format_.wBitsPerSample == 8 ? AUDIO_U8 : AUDIO_S16LSB;
        want.channels = Uint8(format_.nChannels);
        want.samples = PeriodFrames(format_.nSamplesPerSec);
        want.callback = Fill;
        want.userdata = this;
        SDL_AudioSpec have{};
        // No change allowed: SDL converts to what the hardware takes.
        id_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
        if (id_ == 0) {
            SDL_QuitSubSystem(SDL_INIT_AUDIO);
            return MMSYSERR_NODRIVER;
        }
        latency_ = DWORD(uint64_t(have.samples) * 1000 / format_.nSamplesPerSec);
        return MMSYSERR_NOERROR;
    }

    // The subsystem goes with the device: some drivers keep a thread of their own while it
    // is initialised.
    void CloseDevice()
    {
        if (id_ == 0)
            return;
        SDL_CloseAudioDevice(id_);
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        id_ = 0;
    }

    static void SDLCALL Fill(void* user, Uint8* stream, int length)
    {
        auto* self = static_cast<SdlAudio*>(user);
        const size_t taken = WaveOutPull(self->device_, stream, size_t(length));
        ApplyVolume(stream, taken, self->format_, WaveOutVolume());
        // An underrun plays silence.
        const int silence = self->format_.wBitsPerSample == 8 ? 0x80 : 0;
        std::memset(stream + taken, silence, size_t(length) - taken);
    }

    SDL_AudioDeviceID id_ = 0;
    WAVEFORMATEX format_{};
    WaveOutDevice* device_ = nullptr;
    DWORD latency_ = 0;
};

}  // namespace

std::unique_ptr<WaveBackEnd> SdlAudioCreate()
{
    return std::make_unique<SdlAudio>();
}

}  // namespace host
