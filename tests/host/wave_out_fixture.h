// A wave-out device on a configured back end, with a log of the done messages it sends.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

#include "host/audio/wave_out.h"

namespace host {

struct DoneLog {
    std::mutex Lock;
    std::condition_variable Changed;
    std::vector<WAVEHDR*> Headers;
    std::vector<std::thread::id> Threads;

    static void Callback(HWAVEOUT, uint32_t message, DWORD_PTR instance, DWORD_PTR header,
                         DWORD_PTR)
    {
        auto* log = reinterpret_cast<DoneLog*>(instance);
        ASSERT_EQ(message, MM_WOM_DONE);
        std::lock_guard<std::mutex> lock(log->Lock);
        log->Headers.push_back(reinterpret_cast<WAVEHDR*>(header));
        log->Threads.push_back(std::this_thread::get_id());
        log->Changed.notify_all();
    }

    size_t Count()
    {
        std::lock_guard<std::mutex> lock(Lock);
        return Headers.size();
    }

    // Waits (at most 10 s, a bound for a hung device, not a timing check) for count dones.
    bool WaitFor(size_t count)
    {
        std::unique_lock<std::mutex> lock(Lock);
        return Changed.wait_for(lock, std::chrono::seconds(10),
                                [&] { return Headers.size() >= count; });
    }
};

inline WAVEFORMATEX PcmFormat(uint32_t rate, uint16_t channels, uint16_t bits)
{
    const uint16_t align = uint16_t(channels * bits / 8);
    return WAVEFORMATEX{WAVE_FORMAT_PCM, channels, rate, align * rate, align, bits, 0};
}

// Buffers of distinct bytes, prepared with the device.
struct TestBuffers {
    std::vector<std::vector<char>> Data;
    std::vector<WAVEHDR> Headers;

    TestBuffers(size_t count, size_t bytes) : Data(count), Headers(count)
    {
        for (size_t i = 0; i < count; ++i) {
            Data[i].assign(bytes, char(i + 1));
            Headers[i] = WAVEHDR{};
            Headers[i].lpData = Data[i].data();
            Headers[i].dwBufferLength = DWORD(bytes);
            Headers[i].dwUser = i;
        }
    }
};

class WaveOutFixture : public ::testing::Test {
protected:
    void TearDown() override
    {
        if (Device) {
            waveOutReset(Device);
            EXPECT_EQ(waveOutClose(Device), MMSYSERR_NOERROR);
        }
        ResetWaveOutConfig();
    }

    void Open(const WaveOutConfig& config, const WAVEFORMATEX& format)
    {
        SetWaveOutConfig(config);
        ASSERT_EQ(waveOutOpen(&Device, WAVE_MAPPER, &format, DWORD_PTR(&DoneLog::Callback),
                              DWORD_PTR(&Log), CALLBACK_FUNCTION),
                  MMSYSERR_NOERROR);
    }

    void PrepareAndWrite(TestBuffers& buffers)
    {
        for (WAVEHDR& header : buffers.Headers) {
            ASSERT_EQ(waveOutPrepareHeader(Device, &header, sizeof header), MMSYSERR_NOERROR);
            ASSERT_EQ(waveOutWrite(Device, &header, sizeof header), MMSYSERR_NOERROR);
        }
    }

    void Unprepare(TestBuffers& buffers)
    {
        for (WAVEHDR& header : buffers.Headers)
            EXPECT_EQ(waveOutUnprepareHeader(Device, &header, sizeof header), MMSYSERR_NOERROR);
    }

    // Buffers that live until the fixture is gone: TearDown's reset hands back whatever a
    // test left queued, and the device must not reach a buffer that went out of scope first.
    TestBuffers& Buffers(size_t count, size_t bytes) { return Owned.emplace_back(count, bytes); }

    HWAVEOUT Device = nullptr;
    DoneLog Log;
    std::list<TestBuffers> Owned;
};

}  // namespace host
