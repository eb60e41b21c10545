// The wave-out device on the null back end: buffers come back in order on the device's own
// callback thread, reset and close behave as the system's, the real-time drain follows
// GetTickCount, and the faults a test asks for happen.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "host/os/time.h"
#include "tests/host/wave_out_fixture.h"
#include "tests/support/test_files.h"

namespace host {
namespace {

// Checks the wave-out calls against a player that makes no sound, so that only the drain decides
// when a buffer is finished. The Fast drain needs no help, Manual plays a buffer when
// WaveOutTestPlay asks for it, and RealTime goes by the tick count. Finished buffers reach a
// callback that fills a log, and the tests wait on that log or on waveOutReset before they look at
// results. Tests of exact times install FakeTicks and step this counter, which is atomic because
// other threads may read it meanwhile. They put the normal source back at the end.
std::atomic<DWORD> g_ticks{1000};
DWORD FakeTicks() { return g_ticks.load(); }

// Sets only the player and the drain; the other fields keep their defaults, and a test changes the
// one it is about before opening the device.
WaveOutConfig NullConfig(WaveOutDrain drain)
{
    WaveOutConfig config;
    config.Player = WaveOutPlayer::Null;
    config.Drain = drain;
    return config;
}

// One frame is 4 bytes and a second is 44100 * 4 = 176400 bytes, the figure behind the buffer
// lengths in the timed tests.
const WAVEFORMATEX kCd = PcmFormat(44100, 2, 16);

std::string TempPath(const char* name)
{
    // The process id keeps two runs of the tests at the same time from writing to the same file.
    return ::testing::TempDir() + "wave_out_" + std::to_string(getpid()) + "_" + name;
}

class WaveOut : public WaveOutFixture {};

TEST_F(WaveOut, ThereIsAlwaysADeviceAndItsCapabilitiesTellLeftRightVolume)
{
    EXPECT_GE(waveOutGetNumDevs(), 1u);
    for (bool lr : {true, false}) {
        WaveOutConfig config = NullConfig(WaveOutDrain::Fast);
        config.LrVolume = lr;
        // The capabilities follow the configuration in force, so it is set anew before each query.
        SetWaveOutConfig(config);
        WAVEOUTCAPS caps{};
        ASSERT_EQ(waveOutGetDevCaps(WAVE_MAPPER, &caps, sizeof caps), MMSYSERR_NOERROR);
        EXPECT_EQ((caps.dwSupport & WAVECAPS_LRVOLUME) != 0, lr);
    }
    WAVEOUTCAPS caps{};
    EXPECT_EQ(waveOutGetDevCaps(1, &caps, sizeof caps), MMSYSERR_BADDEVICEID);
}

TEST_F(WaveOut, OpenTakesOnlyConsistentEightAndSixteenBitPcm)
{
    SetWaveOutConfig(NullConfig(WaveOutDrain::Fast));
    WAVEFORMATEX inconsistent = kCd;
    // The byte rate must agree with the rest of the format: 44100 frames of 4 bytes make 176400,
    // so 1000 contradicts it.
    inconsistent.nAvgBytesPerSec = 1000;
    WAVEFORMATEX compressed = kCd;
    compressed.wFormatTag = 0x55;
    const struct {
        const char* name;
        WAVEFORMATEX format;
        MMRESULT expected;
    } cases[] = {
        {"16-bit stereo", kCd, MMSYSERR_NOERROR},
        {"8-bit mono", PcmFormat(22050, 1, 8), MMSYSERR_NOERROR},
        {"24-bit", PcmFormat(44100, 2, 24), WAVERR_BADFORMAT},
        {"32-bit", PcmFormat(44100, 2, 32), WAVERR_BADFORMAT},
        {"six channels", PcmFormat(48000, 6, 16), WAVERR_BADFORMAT},
        {"rate 0", PcmFormat(0, 2, 16), WAVERR_BADFORMAT},
        {"inconsistent byte rate", inconsistent, WAVERR_BADFORMAT},
        {"not PCM", compressed, WAVERR_BADFORMAT},
    };
    for (const auto& c : cases) {
        HWAVEOUT device = nullptr;
        EXPECT_EQ(waveOutOpen(&device, WAVE_MAPPER, &c.format, 0, 0, CALLBACK_NULL), c.expected)
            << c.name;
        // A query gives the same answer as a real open but takes no handle pointer and leaves
        // nothing to close.
        EXPECT_EQ(waveOutOpen(nullptr, 0, &c.format, 0, 0, WAVE_FORMAT_QUERY), c.expected)
            << c.name;
        // The handle stays null when the open was refused, so only an opened device is closed
        // before the next case.
        if (device) {
            EXPECT_EQ(waveOutClose(device), MMSYSERR_NOERROR);
        }
    }
    HWAVEOUT device = nullptr;
    EXPECT_EQ(waveOutOpen(&device, 3, &kCd, 0, 0, CALLBACK_NULL), MMSYSERR_BADDEVICEID);
}

TEST_F(WaveOut, InjectedFaultsRefuseTheirFormats)
{
    // Each limit is tried from both sides: a format it must refuse and one it must let through.
    // The rate limit is inclusive, so with MaxRate at 44100 a rate of 44100 opens and 48000 does
    // not.
    const struct {
        const char* name;
        WaveOutConfig config;
        WAVEFORMATEX format;
        MMRESULT expected;
    } cases[] = {
        {"above the rate", [] { auto c = NullConfig(WaveOutDrain::Fast); c.MaxRate = 44100; return c; }(),
         PcmFormat(48000, 2, 16), WAVERR_BADFORMAT},
        {"at the rate", [] { auto c = NullConfig(WaveOutDrain::Fast); c.MaxRate = 44100; return c; }(),
         kCd, MMSYSERR_NOERROR},
        {"stereo to mono only", [] { auto c = NullConfig(WaveOutDrain::Fast); c.MonoOnly = true; return c; }(),
         kCd, WAVERR_BADFORMAT},
        {"mono to mono only", [] { auto c = NullConfig(WaveOutDrain::Fast); c.MonoOnly = true; return c; }(),
         PcmFormat(44100, 1, 16), MMSYSERR_NOERROR},
        {"16 bits to 8-bit only", [] { auto c = NullConfig(WaveOutDrain::Fast); c.EightBitOnly = true; return c; }(),
         kCd, WAVERR_BADFORMAT},
        {"8 bits to 8-bit only", [] { auto c = NullConfig(WaveOutDrain::Fast); c.EightBitOnly = true; return c; }(),
         PcmFormat(22050, 2, 8), MMSYSERR_NOERROR},
    };
    for (const auto& c : cases) {
        SetWaveOutConfig(c.config);
        HWAVEOUT device = nullptr;
        EXPECT_EQ(waveOutOpen(&device, WAVE_MAPPER, &c.format, 0, 0, CALLBACK_NULL), c.expected)
            << c.name;
        if (device) {
            EXPECT_EQ(waveOutClose(device), MMSYSERR_NOERROR);
        }
    }
}

TEST_F(WaveOut, TwentyBuffersComeBackInOrderOnTheCallbackThread)
{
    Open(NullConfig(WaveOutDrain::Fast), kCd);
    TestBuffers& buffers = Buffers(20, 4096);
    PrepareAndWrite(buffers);
    // Waits before taking the lock, because the callback thread needs the log to add its entries.
    ASSERT_TRUE(Log.WaitFor(20));
    std::lock_guard<std::mutex> lock(Log.Lock);
    ASSERT_EQ(Log.Headers.size(), 20u);
    for (size_t i = 0; i < 20; ++i) {
        EXPECT_EQ(Log.Headers[i], &buffers.Headers[i]) << i;
        // Looks at two flags together: done must be set and in-queue must be clear by the time the
        // buffer has come back.
        EXPECT_EQ(Log.Headers[i]->dwFlags & (WHDR_DONE | WHDR_INQUEUE), WHDR_DONE) << i;
        EXPECT_NE(Log.Threads[i], std::this_thread::get_id());
        EXPECT_EQ(Log.Threads[i], Log.Threads[0]) << "one callback thread";
    }
}

TEST_F(WaveOut, RefusesWhatTheSystemRefuses)
{
    // With the manual drain the written buffer stays queued until the test plays it, so the
    // refusals below do not depend on timing.
    Open(NullConfig(WaveOutDrain::Manual), kCd);
    TestBuffers& buffers = Buffers(2, 1024);
    WAVEHDR& first = buffers.Headers[0];
    EXPECT_EQ(waveOutWrite(Device, &first, sizeof first), WAVERR_UNPREPARED);
    ASSERT_EQ(waveOutPrepareHeader(Device, &first, sizeof first), MMSYSERR_NOERROR);
    ASSERT_EQ(waveOutWrite(Device, &first, sizeof first), MMSYSERR_NOERROR);
    EXPECT_EQ(waveOutWrite(Device, &first, sizeof first), WAVERR_STILLPLAYING);
    EXPECT_EQ(waveOutUnprepareHeader(Device, &first, sizeof first), WAVERR_STILLPLAYING);
    EXPECT_EQ(waveOutClose(Device), WAVERR_STILLPLAYING);
    // Asks for five buffers with one queued; the result is the number actually played.
    EXPECT_EQ(WaveOutTestPlay(Device, 5), 1u);
    // The buffer can be unprepared only after it has come back, which happens on the callback
    // thread.
    ASSERT_TRUE(Log.WaitFor(1));
    EXPECT_EQ(waveOutUnprepareHeader(Device, &first, sizeof first), MMSYSERR_NOERROR);
    EXPECT_EQ(waveOutClose(Device), MMSYSERR_NOERROR);
    Device = nullptr;
}

TEST_F(WaveOut, ResetReturnsEveryPendingBufferInOrderBeforeItReturns)
{
    Open(NullConfig(WaveOutDrain::Manual), kCd);
    TestBuffers& buffers = Buffers(6, 2048);
    PrepareAndWrite(buffers);
    // Two buffers are played and four are still queued when the reset comes, so six must be in the
    // log afterwards, the played ones first.
    EXPECT_EQ(WaveOutTestPlay(Device, 2), 2u);
    // No WaitFor follows on purpose: waiting would hide a reset that returned before its callbacks
    // had run.
    ASSERT_EQ(waveOutReset(Device), MMSYSERR_NOERROR);
    {
        std::lock_guard<std::mutex> lock(Log.Lock);
        ASSERT_EQ(Log.Headers.size(), 6u) << "every callback ran before reset returned";
        for (size_t i = 0; i < 6; ++i)
            EXPECT_EQ(Log.Headers[i], &buffers.Headers[i]) << i;
    }
    // The device stays open.
    WAVEHDR& again = buffers.Headers[0];
    // The header is still prepared from before the reset, so it can be written again directly. Its
    // return is the seventh entry in the log.
    ASSERT_EQ(waveOutWrite(Device, &again, sizeof again), MMSYSERR_NOERROR);
    EXPECT_EQ(WaveOutTestPlay(Device, 1), 1u);
    ASSERT_TRUE(Log.WaitFor(7));
    Unprepare(buffers);
}

TEST_F(WaveOut, PrepareWriteAndUnprepareNeverWaitForTheCallbackThread)
{
    Open(NullConfig(WaveOutDrain::Manual), kCd);
    std::atomic<bool> release{false};
    std::atomic<int> entered{0};
    // Holds the callback thread inside a callback until the test lets it go, and counts how many
    // callbacks have started.
    struct Blocker {
        std::atomic<bool>* Release;
        std::atomic<int>* Entered;
        static void Callback(HWAVEOUT, uint32_t, DWORD_PTR instance, DWORD_PTR, DWORD_PTR)
        {
            auto* self = reinterpret_cast<Blocker*>(instance);
            ++*self->Entered;
            while (!self->Release->load())
                std::this_thread::yield();
        }
    } blocker{&release, &entered};
    HWAVEOUT device = nullptr;
    ASSERT_EQ(waveOutOpen(&device, WAVE_MAPPER, &kCd, DWORD_PTR(&Blocker::Callback),
                          DWORD_PTR(&blocker), CALLBACK_FUNCTION),
              MMSYSERR_NOERROR);
    TestBuffers& buffers = Buffers(3, 1024);
    WAVEHDR& first = buffers.Headers[0];
    ASSERT_EQ(waveOutPrepareHeader(device, &first, sizeof first), MMSYSERR_NOERROR);
    ASSERT_EQ(waveOutWrite(device, &first, sizeof first), MMSYSERR_NOERROR);
    WaveOutTestPlay(device, 1);
    // Without this wait the next calls could run before the callback thread is blocked, and the
    // test would prove nothing.
    while (entered.load() == 0)
        std::this_thread::yield();
    // The callback thread is stuck in the first done; the others still go through.
    for (size_t i = 1; i < 3; ++i) {
        WAVEHDR& header = buffers.Headers[i];
        EXPECT_EQ(waveOutPrepareHeader(device, &header, sizeof header), MMSYSERR_NOERROR);
        EXPECT_EQ(waveOutWrite(device, &header, sizeof header), MMSYSERR_NOERROR);
    }
    // The third buffer is still queued, so the call must refuse at once instead of waiting for the
    // buffer to finish.
    EXPECT_EQ(waveOutUnprepareHeader(device, &buffers.Headers[2], sizeof(WAVEHDR)),
              WAVERR_STILLPLAYING);
    // Must come before the reset, which waits for the callbacks and would never return while the
    // first one is held.
    release = true;
    ASSERT_EQ(waveOutReset(device), MMSYSERR_NOERROR);
    // One callback for the buffer played by hand and two for those the reset returned. The counter
    // ignores the message kind, so a callback for anything else would show up here.
    EXPECT_EQ(entered.load(), 3);
    EXPECT_EQ(waveOutClose(device), MMSYSERR_NOERROR);
}

TEST_F(WaveOut, CallbacksRunOutsideTheDataLock)
{
    struct Locker {
        std::atomic<int> Done{0};
        static void Callback(HWAVEOUT device, uint32_t, DWORD_PTR instance, DWORD_PTR, DWORD_PTR)
        {
            // Would never return if the device called back under its data lock.
            waveOutLockData(device);
            waveOutUnlockData(device);
            ++reinterpret_cast<Locker*>(instance)->Done;
        }
    } locker;
    SetWaveOutConfig(NullConfig(WaveOutDrain::Fast));
    ASSERT_EQ(waveOutOpen(&Device, WAVE_MAPPER, &kCd, DWORD_PTR(&Locker::Callback),
                          DWORD_PTR(&locker), CALLBACK_FUNCTION),
              MMSYSERR_NOERROR);
    TestBuffers& buffers = Buffers(4, 512);
    PrepareAndWrite(buffers);
    // The reset returns only after the callbacks have run, so the counter can be read right after
    // it.
    ASSERT_EQ(waveOutReset(Device), MMSYSERR_NOERROR);
    EXPECT_EQ(locker.Done.load(), 4);
    Unprepare(buffers);
}

TEST_F(WaveOut, DataLockKeepsTheDeviceFromReadingQueuedBytes)
{
    const std::string path = TempPath("locked.raw");
    WaveOutConfig config = NullConfig(WaveOutDrain::Fast);
    config.RecordPath = path;
    Open(config, kCd);
    TestBuffers& buffers = Buffers(1, 4096);
    ASSERT_EQ(waveOutPrepareHeader(Device, &buffers.Headers[0], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    // Taken before the write, because the fast drain could otherwise read the buffer as soon as it
    // is queued.
    waveOutLockData(Device);
    ASSERT_EQ(waveOutWrite(Device, &buffers.Headers[0], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    // Gives a device that ignored the lock time to read the old bytes, which would then turn up in
    // the recording.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Rewritten in place while the device may not read it: what plays is the new data.
    std::fill(buffers.Data[0].begin(), buffers.Data[0].end(), char(0x5a));
    // Has to happen before the wait, since the buffer cannot finish while the device is kept from
    // reading it.
    waveOutUnlockData(Device);
    ASSERT_TRUE(Log.WaitFor(1));
    // The device is closed before its recording is read back, so that the file is complete.
    ASSERT_EQ(waveOutClose(Device), MMSYSERR_NOERROR);
    Device = nullptr;
    EXPECT_EQ(test_support::FileText(path), std::string(4096, char(0x5a)));
    std::remove(path.c_str());
}

TEST_F(WaveOut, RecordsWhatItPlaysAsRawOrWave)
{
    for (const char* name : {"record.raw", "record.wav"}) {
        const std::string path = TempPath(name);
        WaveOutConfig config = NullConfig(WaveOutDrain::Fast);
        config.RecordPath = path;
        Open(config, kCd);
        TestBuffers& buffers = Buffers(3, 1000);
        buffers.Headers[2].dwBufferLength = 500;  // only this much of the last one plays
        PrepareAndWrite(buffers);
        ASSERT_TRUE(Log.WaitFor(3));
        Unprepare(buffers);
        ASSERT_EQ(waveOutClose(Device), MMSYSERR_NOERROR);
        Device = nullptr;
        // Empties the log for the second file name; entries left from the first pass would satisfy
        // its wait too early.
        Log.Headers.clear();
        // The buffers hold the bytes 1, 2 and 3, so the order and the shortened last buffer both
        // show: 1000 + 1000 + 500 = 2500 bytes.
        const std::string pcm =
            std::string(1000, char(1)) + std::string(1000, char(2)) + std::string(500, char(3));
        const std::string file = test_support::FileText(path);
        std::remove(path.c_str());
        if (std::string(name).find(".raw") != std::string::npos) {
            EXPECT_EQ(file, pcm);
            continue;
        }
        // An ASSERT, because the reads below rely on the 44 header bytes being there. The whole
        // file is 44 + 2500 = 2544 bytes.
        ASSERT_EQ(file.size(), 44 + pcm.size());
        EXPECT_EQ(file.substr(0, 4), "RIFF");
        EXPECT_EQ(file.substr(8, 8), "WAVEfmt ");
        uint32_t riff, data, rate;
        uint16_t channels, bits;
        std::memcpy(&riff, file.data() + 4, 4);
        std::memcpy(&channels, file.data() + 22, 2);
        std::memcpy(&rate, file.data() + 24, 4);
        std::memcpy(&bits, file.data() + 34, 2);
        std::memcpy(&data, file.data() + 40, 4);
        // The RIFF size leaves out the first 8 bytes of the file: 2544 - 8 = 2536, which is 36 +
        // 2500.
        EXPECT_EQ(riff, 36 + pcm.size());
        EXPECT_EQ(data, pcm.size());
        EXPECT_EQ(channels, 2);
        EXPECT_EQ(rate, 44100u);
        EXPECT_EQ(bits, 16);
        EXPECT_EQ(file.substr(44), pcm);
    }
}

TEST_F(WaveOut, RealTimeDrainFollowsTheTickSource)
{
    SetTickSource(FakeTicks);
    // Set before the device opens, so that playing starts from a known tick.
    g_ticks = 5000;
    Open(NullConfig(WaveOutDrain::RealTime), kCd);
    // 1764 bytes: 10 ms at 44.1 kHz 16-bit stereo.
    TestBuffers& buffers = Buffers(4, 1764);
    PrepareAndWrite(buffers);
    // Real time passes while the fake clock stands still, so a device that went by any other clock
    // would return a buffer here.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(Log.Count(), 0u) << "no time passed";
    g_ticks += 10;
    ASSERT_TRUE(Log.WaitFor(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(Log.Count(), 1u);
    // The clock is now 35 ms past the start. The buffers end at 10, 20, 30 and 40 ms, so the third
    // is back and the fourth is not; the last step of 5 ms finishes it.
    g_ticks += 25;
    ASSERT_TRUE(Log.WaitFor(3));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(Log.Count(), 3u);
    g_ticks += 5;
    ASSERT_TRUE(Log.WaitFor(4));
    Unprepare(buffers);
    // Gives back the normal tick source, which the test on the real clock reads through
    // GetTickCount.
    SetTickSource(nullptr);
}

TEST_F(WaveOut, DelayedDoneWaitsForItsTime)
{
    SetTickSource(FakeTicks);
    g_ticks = 100;
    // Playing by hand leaves the delay as the only thing that depends on the clock.
    WaveOutConfig config = NullConfig(WaveOutDrain::Manual);
    config.DoneDelay = 50;
    Open(config, kCd);
    TestBuffers& buffers = Buffers(2, 256);
    PrepareAndWrite(buffers);
    ASSERT_EQ(WaveOutTestPlay(Device, 2), 2u);
    // Both buffers were played at tick 100 and are due at 150. At 149 nothing may have come back;
    // one tick later both must.
    g_ticks += 49;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(Log.Count(), 0u);
    g_ticks += 1;
    ASSERT_TRUE(Log.WaitFor(2));
    Unprepare(buffers);
    SetTickSource(nullptr);
}

// On the clock the callback thread sleeps until something is due: each buffer still comes
// back once its bytes have played and its done delay passed, never before, and in order (the
// ten-second bound of WaitFor catches a sleep that misses its time).
TEST_F(WaveOut, OnTheClockEachDoneComesAtItsTime)
{
    // Notes the time of each callback and then passes it on to the fixture's log.
    struct Timed {
        std::mutex Lock;
        std::vector<std::pair<WAVEHDR*, DWORD>> Dones;
        DoneLog* Log;
        static void Callback(HWAVEOUT device, uint32_t message, DWORD_PTR instance,
                             DWORD_PTR header, DWORD_PTR)
        {
            auto* self = reinterpret_cast<Timed*>(instance);
            {
                std::lock_guard<std::mutex> lock(self->Lock);
                self->Dones.emplace_back(reinterpret_cast<WAVEHDR*>(header), GetTickCount());
            }
            // Forwarded only after the time is stored, so once WaitFor sees four entries the four
            // times are there too. The log goes in as the instance, as DoneLog::Callback expects.
            DoneLog::Callback(device, message, DWORD_PTR(self->Log), header, 0);
        }
    } timed{{}, {}, &Log};
    for (const DWORD delay : {DWORD(0), DWORD(40)}) {
        SCOPED_TRACE(delay);
        WaveOutConfig config = NullConfig(WaveOutDrain::RealTime);
        config.DoneDelay = delay;
        SetWaveOutConfig(config);
        ASSERT_EQ(waveOutOpen(&Device, WAVE_MAPPER, &kCd, DWORD_PTR(&Timed::Callback),
                              DWORD_PTR(&timed), CALLBACK_FUNCTION),
                  MMSYSERR_NOERROR);
        // 20 ms each; the last one ends inside a frame, which plays whole before it is done.
        TestBuffers& buffers = Buffers(4, 3528);
        buffers.Headers[3].dwBufferLength = 3530;
        // Read before the first write, so the measured times can only come out longer than the
        // playing time, never shorter.
        const DWORD start = GetTickCount();
        PrepareAndWrite(buffers);
        ASSERT_TRUE(Log.WaitFor(4));
        {
            std::lock_guard<std::mutex> lock(timed.Lock);
            ASSERT_EQ(timed.Dones.size(), 4u);
            for (size_t i = 0; i < 4; ++i) {
                EXPECT_EQ(timed.Dones[i].first, &buffers.Headers[i]) << i;
                // Only a lower bound, since a busy machine may be late. With the delay of 40, the
                // fourth buffer must take at least 20 * 4 + 40 = 120 ms. The unsigned difference
                // stays right if the tick count wraps in between.
                EXPECT_GE(DWORD(timed.Dones[i].second - start), 20 * (i + 1) + delay) << i;
            }
            timed.Dones.clear();
        }
        Unprepare(buffers);
        ASSERT_EQ(waveOutClose(Device), MMSYSERR_NOERROR);
        Device = nullptr;
        std::lock_guard<std::mutex> lock(Log.Lock);
        // The log starts empty for the next delay, so its WaitFor(4) counts only that pass's
        // buffers.
        Log.Headers.clear();
        Log.Threads.clear();
    }
}

TEST_F(WaveOut, AFailingWriteQueuesNothing)
{
    WaveOutConfig config = NullConfig(WaveOutDrain::Fast);
    config.FailWrite = true;
    Open(config, kCd);
    TestBuffers& buffers = Buffers(1, 256);
    WAVEHDR& header = buffers.Headers[0];
    ASSERT_EQ(waveOutPrepareHeader(Device, &header, sizeof header), MMSYSERR_NOERROR);
    EXPECT_EQ(waveOutWrite(Device, &header, sizeof header), MMSYSERR_ERROR);
    // The failed write must leave the header as it was: not marked as queued, and free to be
    // unprepared without waiting for a callback.
    EXPECT_EQ(header.dwFlags & WHDR_INQUEUE, 0u);
    EXPECT_EQ(waveOutUnprepareHeader(Device, &header, sizeof header), MMSYSERR_NOERROR);
}

TEST_F(WaveOut, VolumeIsGlobalAndOutlivesTheDevice)
{
    Open(NullConfig(WaveOutDrain::Fast), kCd);
    // The two halves differ, low word left and high word right, so mixing up the channels would be
    // noticed.
    ASSERT_EQ(waveOutSetVolume(Device, 0x80004000), MMSYSERR_NOERROR);
    ASSERT_EQ(waveOutClose(Device), MMSYSERR_NOERROR);
    Device = nullptr;
    DWORD volume = 0;
    // Read without a device while none is open, so the value must be held outside the device.
    ASSERT_EQ(waveOutGetVolume(nullptr, &volume), MMSYSERR_NOERROR);
    EXPECT_EQ(volume, 0x80004000u);
    Open(NullConfig(WaveOutDrain::Fast), kCd);
    ASSERT_EQ(waveOutGetVolume(Device, &volume), MMSYSERR_NOERROR);
    EXPECT_EQ(volume, 0x80004000u);
    // Back to full volume on both channels, since the setting outlives this test's device and
    // would carry over to later tests.
    waveOutSetVolume(nullptr, 0xFFFFFFFF);
}

}  // namespace
}  // namespace host
