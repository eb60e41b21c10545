// The wave-out device on SDL's audio (the dummy driver, which drains in real time): buffers
// come back in order on the device's callback thread, not SDL's; the recording of a tee is
// the bytes before the volume; no driver means no device; the screen's close leaves the sound
// playing; with nothing to play SDL's device rests (its thread ends) and plays again when
// written, and a driver gone meanwhile leaves the buffers to come back in real time.
#include <dirent.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <SDL.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "host/sdl/sdl_screen.h"
#include "tests/host/wave_out_fixture.h"

namespace host {
namespace {

// 50 ms at 22.05 kHz 16-bit stereo; twenty of them drain in about a second.
constexpr size_t kBufferBytes = 4410;
const WAVEFORMATEX kFormat = PcmFormat(22050, 2, 16);

WaveOutConfig SdlConfig()
{
    WaveOutConfig config;
    config.Player = WaveOutPlayer::Sdl;
    return config;
}

class SdlAudio : public WaveOutFixture {
protected:
    void SetUp() override { setenv("SDL_AUDIODRIVER", "dummy", 1); }
    void TearDown() override
    {
        WaveOutFixture::TearDown();
        unsetenv("SDL_AUDIODRIVER");
    }
};

std::string ThreadName()
{
    char name[32] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    return name;
}

// Whether a thread of this process has a name that starts so.
bool ThreadNamed(const std::string& prefix)
{
    DIR* tasks = opendir("/proc/self/task");
    if (!tasks)
        return false;
    bool found = false;
    while (const dirent* entry = readdir(tasks)) {
        std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
        std::string name;
        if (entry->d_name[0] != '.' && std::getline(comm, name) && name.rfind(prefix, 0) == 0)
            found = true;
    }
    closedir(tasks);
    return found;
}

// Waits until the condition holds; the bound only ends a hang.
bool Eventually(const std::function<bool()>& condition)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

TEST_F(SdlAudio, TwentyBuffersComeBackInOrderOffSdlsThread)
{
    std::string callbackName;
    struct Named {
        DoneLog* Log;
        std::string* Name;
        static void Callback(HWAVEOUT device, uint32_t message, DWORD_PTR instance,
                             DWORD_PTR header, DWORD_PTR)
        {
            auto* self = reinterpret_cast<Named*>(instance);
            *self->Name = ThreadName();
            DoneLog::Callback(device, message, DWORD_PTR(self->Log), header, 0);
        }
    } named{&Log, &callbackName};
    SetWaveOutConfig(SdlConfig());
    ASSERT_EQ(waveOutOpen(&Device, WAVE_MAPPER, &kFormat, DWORD_PTR(&Named::Callback),
                          DWORD_PTR(&named), CALLBACK_FUNCTION),
              MMSYSERR_NOERROR);
    struct sigaction action{};
    sigaction(SIGINT, nullptr, &action);
    EXPECT_EQ(action.sa_handler, SIG_DFL) << "SDL took SIGINT";
    TestBuffers buffers(20, kBufferBytes);
    PrepareAndWrite(buffers);
    ASSERT_TRUE(Log.WaitFor(20));
    std::lock_guard<std::mutex> lock(Log.Lock);
    for (size_t i = 0; i < 20; ++i) {
        EXPECT_EQ(Log.Headers[i], &buffers.Headers[i]) << i;
        EXPECT_NE(Log.Threads[i], std::this_thread::get_id());
        EXPECT_EQ(Log.Threads[i], Log.Threads[0]);
    }
    EXPECT_EQ(callbackName.rfind("SDLAudio", 0), std::string::npos) << callbackName;
}

TEST_F(SdlAudio, TeeRecordsTheBytesBeforeTheVolume)
{
    const std::string path = ::testing::TempDir() + "sdl_tee_" + std::to_string(getpid()) + ".raw";
    WaveOutConfig config = SdlConfig();
    config.RecordPath = path;
    Open(config, kFormat);
    ASSERT_EQ(waveOutSetVolume(Device, 0x40004000), MMSYSERR_NOERROR);
    TestBuffers buffers(2, kBufferBytes);
    PrepareAndWrite(buffers);
    ASSERT_TRUE(Log.WaitFor(2));
    Unprepare(buffers);
    ASSERT_EQ(waveOutClose(Device), MMSYSERR_NOERROR);
    Device = nullptr;
    waveOutSetVolume(nullptr, 0xFFFFFFFF);
    std::ifstream in(path, std::ios::binary);
    const std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::remove(path.c_str());
    EXPECT_EQ(file, std::string(kBufferBytes, char(1)) + std::string(kBufferBytes, char(2)));
}

TEST_F(SdlAudio, WithoutADriverThereIsNoDevice)
{
    setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
    SetWaveOutConfig(SdlConfig());
    EXPECT_GE(waveOutGetNumDevs(), 1u);
    HWAVEOUT device = nullptr;
    EXPECT_EQ(waveOutOpen(&device, WAVE_MAPPER, &kFormat, 0, 0, CALLBACK_NULL),
              MMSYSERR_NODRIVER);
    EXPECT_EQ(SDL_WasInit(SDL_INIT_AUDIO), 0u);
}

// The screen's end quits only its own subsystem. The device plays meanwhile: ten seconds of
// sound (a bound that only ends a hang) keep it from resting, as it does after a second with
// nothing to play, however long the screen takes; the reset then hands them back at once.
TEST_F(SdlAudio, ClosingTheScreenLeavesTheSoundPlaying)
{
    Open(SdlConfig(), kFormat);
    TestBuffers& playing = Buffers(200, kBufferBytes);
    PrepareAndWrite(playing);
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    const bool screen = SdlScreenOpen();
    unsetenv("SDL_VIDEODRIVER");
    if (!screen)
        GTEST_SKIP() << "no dummy video driver";
    SdlScreenClose();
    EXPECT_NE(SDL_WasInit(SDL_INIT_AUDIO), 0u);
    EXPECT_TRUE(ThreadNamed("SDLAudio")) << "SDL's device plays on";
    ASSERT_EQ(waveOutReset(Device), MMSYSERR_NOERROR);
    ASSERT_TRUE(Log.WaitFor(200));
    TestBuffers buffers(2, kBufferBytes);
    PrepareAndWrite(buffers);
    ASSERT_TRUE(Log.WaitFor(202));
    Unprepare(buffers);
}

// SDL's device, even paused, wakes its thread every period: after a song the idle player would
// go on waking. With every buffer back the device rests, and a write makes it play again.
TEST_F(SdlAudio, TheDeviceRestsWhileNothingPlaysAndPlaysAgainWhenWritten)
{
    Open(SdlConfig(), kFormat);
    TestBuffers& first = Buffers(2, kBufferBytes);
    PrepareAndWrite(first);
    ASSERT_TRUE(Log.WaitFor(2));
    EXPECT_TRUE(Eventually([] { return !ThreadNamed("SDLAudio") && !SDL_WasInit(SDL_INIT_AUDIO); }))
        << "SDL's device and thread run on";

    TestBuffers& second = Buffers(20, kBufferBytes);
    PrepareAndWrite(second);
    EXPECT_TRUE(Eventually([] { return ThreadNamed("SDLAudio"); })) << "SDL plays again";
    ASSERT_TRUE(Log.WaitFor(22));
    std::lock_guard<std::mutex> lock(Log.Lock);
    for (size_t i = 0; i < 20; ++i)
        EXPECT_EQ(Log.Headers[2 + i], &second.Headers[i]) << i;
}

// A driver that cannot be had again when playing resumes: what is written still comes back, in
// order and in real time, and the driver is tried again at the next write.
TEST_F(SdlAudio, BuffersComeBackWhenTheDriverCannotBeHadAgain)
{
    Open(SdlConfig(), kFormat);
    TestBuffers& first = Buffers(1, kBufferBytes);
    PrepareAndWrite(first);
    ASSERT_TRUE(Log.WaitFor(1));
    ASSERT_TRUE(Eventually([] { return !ThreadNamed("SDLAudio") && !SDL_WasInit(SDL_INIT_AUDIO); }));
    setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
    TestBuffers& lost = Buffers(4, kBufferBytes);
    const auto start = std::chrono::steady_clock::now();
    PrepareAndWrite(lost);
    ASSERT_TRUE(Log.WaitFor(5));
    // Four buffers of 50 ms: not handed back faster than they would play.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(150));
    EXPECT_EQ(SDL_WasInit(SDL_INIT_AUDIO), 0u);
    {
        std::lock_guard<std::mutex> lock(Log.Lock);
        for (size_t i = 0; i < 4; ++i)
            EXPECT_EQ(Log.Headers[1 + i], &lost.Headers[i]) << i;
    }
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    TestBuffers& again = Buffers(20, kBufferBytes);
    PrepareAndWrite(again);
    EXPECT_TRUE(Eventually([] { return ThreadNamed("SDLAudio"); })) << "the driver is tried again";
    ASSERT_TRUE(Log.WaitFor(25));
}

}  // namespace
}  // namespace host
