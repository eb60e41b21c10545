// WAVE and WAVT on the null wave-out device (the device's callback thread returns the
// buffers) with a fake tick: opening and its format ladder, the queue, the clock, pause,
// speed change, volume and end of data.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "engine/codec.h"
#include "framework/class_registry.h"
#include "framework/error_report.h"
#include "runtime/errors.h"
#include "runtime/text_table.h"
#include "tests/engine/wave_test_context.h"

namespace {

// Feeds PCM packets to the wave output and checks its buffers, clock and gain, through the node's
// parameters and through the output's own fields behind W(). Connect picks the device format and
// buffer size, SetPlay(true) lets closed buffers go out, Send fills them, and PlayBuffers makes
// the device finish a given number, so a test decides when sound has played. Adding to g_waveTicks
// lets milliseconds pass without waiting. A full CD buffer is 8192 stereo frames, about 186 ms,
// and stays open until more data or the end of data closes it, which many of the expected counts
// depend on.
constexpr int32_t kCdBuffer = 32768;

// A linear congruential generator, so the same seed gives the same bytes on every run. The output
// is taken from bits 16 to 23 because the low bits of such a generator repeat after short periods.
std::vector<uint8_t> Noise(size_t bytes, uint32_t seed)
{
    std::vector<uint8_t> data(bytes);
    for (uint8_t& b : data) {
        seed = seed * 1103515245u + 12345u;
        b = uint8_t(seed >> 16);
    }
    return data;
}

TEST_F(WaveTest, IsTheFirstAudioOutputWithItsClockInside)
{
    EXPECT_GT(NodeGetClass(Wave)->Priority, ClassFind(node.Ctx, CLASS_NULA)->Priority);
    EXPECT_TRUE(NodeIsA(Clock, CLASS_TIMR));
    EXPECT_EQ(NodeGetClassId(Clock), CLASS_WAVT);
    EXPECT_EQ(GetInt(Wave, AOUT_QUALITY), WAVE_QUALITY_HIGH);
    // The value passed has the right type and size, so the refusal is about the parameter itself,
    // for reading and for writing.
    int32_t balance = 0;
    EXPECT_EQ(NodeGet(Wave, AOUT_BALANCE, &balance, sizeof balance), ERR_INVALIDPARAM);
    EXPECT_EQ(NodeSet(Wave, AOUT_BALANCE, &balance, sizeof balance), ERR_INVALIDPARAM);
}

TEST_F(WaveTest, StereoAndQualityChoicesComeFromTheLanguage)
{
    const char16_t* stereo[] = {u"Stereo", u"Stereo swapped", u"Mono Join", u"Mono Left",
                                u"Mono Right"};
    const char16_t* quality[] = {u"Low", u"Medium", u"High"};
    for (int i = 0; i < 5; ++i)
        TextTableSet(&texts, 1, CLASS_PLAS, i, stereo[i]);
    for (int i = 0; i < 3; ++i)
        TextTableSet(&texts, 1, CLASS_PLAQ, i, quality[i]);
    const struct {
        int id;
        size_t count;
        const char16_t* last;
    } cases[] = {{AOUT_STEREO, 5, u"Mono Right"}, {AOUT_QUALITY, 3, u"High"}};
    for (const auto& c : cases) {
        ChoiceList list{};
        ASSERT_EQ(NodeGet(Wave, c.id | PARAM_CHOICES, &list, sizeof list), 0);
        std::vector<int32_t> values(ArrayBegin<int32_t>(&list.Values), ArrayEnd<int32_t>(&list.Values));
        ASSERT_EQ(values.size(), c.count);
        // Values count up from 0, so five stereo choices end at 4.
        EXPECT_EQ(values.back(), int32_t(c.count - 1));
        const WChar* names = ArrayBegin<WChar>(&list.Names);
        const WChar* last = names;
        // The names lie back to back, each closed by a zero; stepping by length + 1 lands on the
        // next one, and `last` keeps the start of the final name.
        for (const WChar* at = names; at < ArrayEnd<WChar>(&list.Names); at += StrLen(at) + 1)
            last = at;
        EXPECT_EQ(std::u16string(last), c.last);
        // The caller frees both arrays of the list it was given.
        ArrayFree(&list.Names);
        ArrayFree(&list.Values);
    }
}

TEST_F(WaveTest, CdAudioGetsFullBuffersAndASecondOfQueue)
{
    ASSERT_EQ(Connect(PcmFormat(44100, 2, 16)), 0);
    const AudioFormat& out = W()->OutFormat.Audio;
    EXPECT_EQ(out.SampleRate, 44100);
    EXPECT_EQ(out.Channels, 2);
    EXPECT_EQ(out.Bits, 16);
    EXPECT_EQ(W()->BufferSize, kCdBuffer);
    // A second is 176400 bytes, which holds 5 whole buffers of 32768; mode 1 below raises the
    // limit to 10.
    EXPECT_EQ(W()->QueueLimit, 5);
    ASSERT_EQ(SetInt(Wave, AOUT_MODE, 1), 0);
    EXPECT_EQ(W()->QueueLimit, 10);
    EXPECT_EQ(W()->InProcess, &WaveProcess);
}

// 209 Hz mono has 418 bytes a second, less than one 1024-byte buffer: the queue still holds
// the open buffer and the ones before it, so the sound goes on to the device and plays.
TEST_F(WaveTest, ASlowRateStillQueuesItsSound)
{
    ASSERT_EQ(Connect(PcmFormat(209, 1, 16)), 0);
    EXPECT_EQ(W()->BufferSize, 1024);
    // One second would hold no whole buffer (418 / 1024 = 0), so the limit here is a lower bound
    // of 4.
    EXPECT_EQ(W()->QueueLimit, 4);
    SetPlay(true);
    std::vector<uint8_t> data = Noise(100, 5);
    // 21 packets of 100 bytes are 2100 bytes: two buffers of 1024 and 52 bytes left in the open
    // one.
    for (int i = 0; i < 21; ++i)
        ASSERT_EQ(Send(data, TIME_UNKNOWN), 0) << "packet " << i;
    EXPECT_EQ(W()->DeviceCount, 2) << "two full buffers went to the device";
    EXPECT_EQ(SendEnd(), ERR_BUFFERFULL);
    // The third buffer is the open one that SendEnd has just flushed; with it returned, the end of
    // data is complete.
    PlayBuffers(3);
    EXPECT_EQ(SendEnd(), 0);
}

TEST_F(WaveTest, QualityChoosesTheDeviceFormat)
{
    // The medium rows step down to the next lower rate (48000 to 44100, 32000 to 22050), low also
    // drops to 8-bit mono, and high keeps the rate but widens 8 bits to 16 and folds six channels
    // to two. The buffer sizes are powers of two lasting between an eighth and a fifth of a
    // second: 2048 bytes at 16000 a second are 128 ms.
    const struct {
        int32_t quality, rate, channels, bits;
        int32_t outRate, outChannels, outBits, bufferSize;
    } cases[] = {
        {WAVE_QUALITY_MEDIUM, 48000, 2, 16, 44100, 2, 16, 32768},
        {WAVE_QUALITY_MEDIUM, 32000, 2, 16, 22050, 2, 16, 16384},
        {WAVE_QUALITY_LOW, 44100, 2, 16, 22050, 1, 8, 4096},
        {WAVE_QUALITY_HIGH, 8000, 1, 8, 8000, 1, 16, 2048},
        {WAVE_QUALITY_HIGH, 48000, 6, 16, 48000, 2, 16, 32768},
    };
    for (const auto& c : cases) {
        // Connecting an empty format first ends the previous row's connection, so each row opens
        // the output anew under its own quality.
        Connect(PacketFormat{});
        ASSERT_EQ(SetInt(Wave, AOUT_QUALITY, c.quality), 0);
        ASSERT_EQ(Connect(PcmFormat(c.rate, c.channels, c.bits)), 0) << c.rate;
        const AudioFormat& out = W()->OutFormat.Audio;
        EXPECT_EQ(out.SampleRate, c.outRate) << c.quality << " " << c.rate;
        EXPECT_EQ(out.Channels, c.outChannels) << c.quality << " " << c.rate;
        EXPECT_EQ(out.Bits, c.outBits) << c.quality << " " << c.rate;
        EXPECT_EQ(W()->BufferSize, c.bufferSize) << c.quality << " " << c.rate;
        EXPECT_EQ(W()->WaveFormat.nChannels, c.outChannels);
    }
}

TEST_F(WaveTest, ARefusingDeviceGetsTheNextFormatDown)
{
    // Each device refuses one property. Refusing 48000 costs only the rate, but refusing stereo
    // ends at 22050 mono, not 44100 mono, and refusing 16 bits ends at 22050 mono in 8 bits: the
    // lower steps of the ladder give up rate and channels together with, or before, the sample
    // size.
    const struct {
        const char* name;
        host::WaveOutConfig config;
        PacketFormat in;
        int32_t rate, channels, bits;
    } cases[] = {
        {"48000 refused", [] { auto c = Manual(); c.MaxRate = 44100; return c; }(),
         PcmFormat(48000, 2, 16), 44100, 2, 16},
        {"stereo refused", [] { auto c = Manual(); c.MonoOnly = true; return c; }(),
         PcmFormat(44100, 2, 16), 22050, 1, 16},
        {"16 bits refused", [] { auto c = Manual(); c.EightBitOnly = true; return c; }(),
         PcmFormat(48000, 2, 16), 22050, 1, 8},
    };
    for (const auto& c : cases) {
        Connect(PacketFormat{});
        // The new device has to be in place before Connect, which is what opens it and tries the
        // formats.
        UseDevice(c.config);
        ASSERT_EQ(Connect(c.in), 0) << c.name;
        EXPECT_EQ(int32_t(W()->WaveFormat.nSamplesPerSec), c.rate) << c.name;
        EXPECT_EQ(W()->WaveFormat.nChannels, c.channels) << c.name;
        EXPECT_EQ(W()->WaveFormat.wBitsPerSample, c.bits) << c.name;
    }
}

TEST_F(WaveTest, FormatsItCannotPlayAreRefusedNotPlayed)
{
    PacketFormat adpcm = PcmFormat(44100, 2, 16);
    adpcm.Audio.FormatTag = 0x11;
    PacketFormat video{};
    video.Type = PACKET_VIDEO;
    const struct {
        const char* name;
        PacketFormat format;
        int result;
    } cases[] = {
        {"not PCM", adpcm, ERR_INVALIDDATA},
        {"24-bit PCM", PcmFormat(44100, 2, 24), ERR_INVALIDDATA},
        {"video", video, ERR_INVALIDDATA},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Connect(c.format), c.result) << c.name;
        // A refused format leaves no device open and puts the input on PinDiscardPacket instead of
        // WaveProcess.
        EXPECT_EQ(W()->Device, nullptr) << c.name;
        EXPECT_EQ(W()->InProcess, &PinDiscardPacket) << c.name;
    }
    // Every format refused: "Device error!" after the output's name, once.
    TextTableSet(&texts, 1, CLASS_ERR, ERR_DEVICEERROR, u"Device error!");
    TextTableSet(&texts, 1, CLASS_WAVE, 0, u"Wave Output");
    std::vector<std::u16string> reports;
    // The lambda captures nothing so that it can serve as a plain function pointer; the vector
    // reaches it through ErrorHandlerData.
    node.Ctx->ErrorHandler = [](void* data, FourCC, const WChar* text) {
        static_cast<std::vector<std::u16string>*>(data)->push_back(text);
    };
    node.Ctx->ErrorHandlerData = &reports;
    auto none = Manual();
    // No rate on the ladder is as low as 1, so every step is refused and Connect runs out of
    // formats.
    none.MaxRate = 1;
    UseDevice(none);
    EXPECT_EQ(Connect(PcmFormat(44100, 2, 16)), ERR_DEVICEERROR);
    EXPECT_EQ(W()->InFormat.Type, PACKET_NONE);
    // Several formats were tried, yet the user is told once.
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0], u"Wave Output: Device error!");
    // The handler's data points at the local vector, so the handler is removed before that vector
    // goes out of scope.
    node.Ctx->ErrorHandler = nullptr;
}

#ifdef NUVO_HAVE_SDL
TEST_F(WaveTest, WithoutASoundDriverSdlGivesADeviceError)
{
    // SDL reads this variable when its audio starts, so it is set before Connect and removed again
    // for the tests that follow.
    setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
    host::WaveOutConfig sdl;
    sdl.Player = host::WaveOutPlayer::Sdl;
    UseDevice(sdl);
    EXPECT_EQ(Connect(PcmFormat(44100, 2, 16)), ERR_DEVICEERROR);
    unsetenv("SDL_AUDIODRIVER");
    EXPECT_EQ(W()->Device, nullptr);
    EXPECT_EQ(W()->InProcess, &PinDiscardPacket);
}
#endif

TEST_F(WaveTest, EndOfDataWaitsForTheLastBuffer)
{
    ASSERT_EQ(Connect(PcmFormat(44100, 2, 16)), 0);
    SetPlay(true);
    // Two buffers fill and close; the remaining 1000 bytes stay in the open one.
    std::vector<uint8_t> data = Noise(kCdBuffer * 2 + 1000, 1);
    ASSERT_EQ(Send(data, 0), 0);
    EXPECT_EQ(W()->DeviceCount, 2) << "closed buffers go to the device";
    EXPECT_EQ(SendEnd(), ERR_BUFFERFULL);
    EXPECT_EQ(W()->DeviceCount, 3) << "the open buffer is flushed";
    PlayBuffers(2);
    // One of the three buffers is still in the device, so the end is not reached although nothing
    // is left to write.
    EXPECT_EQ(SendEnd(), ERR_BUFFERFULL);
    PlayBuffers(1);
    EXPECT_EQ(SendEnd(), 0);
    EXPECT_EQ(W()->InUse, 0);
}

TEST_F(WaveTest, EndOfDataWaitsForBuffersHeldBackForTheClock)
{
    ASSERT_EQ(Connect(PcmFormat(44100, 2, 16)), 0);
    SetPlay(true);
    std::vector<uint8_t> data = Noise(kCdBuffer * 2, 8);
    // The last argument of Send and SendEnd is the clock's time. At 0 the sound is due five
    // seconds later and stays queued; once SendEnd is called with the due time, both buffers go
    // out.
    const Tick later = 5 * TICKS_PER_SECOND;
    ASSERT_EQ(Send(data, later, 0), 0);
    EXPECT_EQ(SendEnd(0), ERR_BUFFERFULL);
    EXPECT_EQ(W()->DeviceCount, 0) << "a second too early for the device";
    EXPECT_EQ(SendEnd(later), ERR_BUFFERFULL);
    EXPECT_EQ(W()->DeviceCount, 2);
    PlayBuffers(2);
    EXPECT_EQ(SendEnd(later), 0);
}

TEST_F(WaveTest, ReturnedBuffersPullTheClock)
{
    ASSERT_EQ(Connect(PcmFormat(44100, 2, 16)), 0);
    const int32_t bufferTicks = W()->BufferTicks;
    // 32768 * 16384 / 176400 = 3043 ticks, cut to an integer; a second has 16384 ticks.
    ASSERT_EQ(bufferTicks, kCdBuffer * 16384 / 176400);
    SetPlay(true);
    // Small differences move the clock by a quarter, large ones in full: 100 ahead gives 25, and
    // 8191, one short of half a second, gives 2047, while 10000 is taken whole.
    const struct {
        int32_t ahead;
        int32_t moved;
    } cases[] = {{100, 25}, {-100, -25}, {10000, 10000}, {8191, 8191 / 4}};
    for (const auto& c : cases) {
        const Tick base = 50000;
        ASSERT_EQ(SetInt(Clock, TIMR_TIME, base), 0);
        std::vector<uint8_t> data = Noise(kCdBuffer, 2);
        // The packet starts one buffer length early so that the buffer ends at base + ahead, the
        // time its return reports to the clock.
        ASSERT_EQ(Send(data, base + c.ahead - bufferTicks), 0);
        // The data fills the buffer exactly, which leaves it open; this call is what sends it to
        // the device.
        SendEnd();
        PlayBuffers(1);
        EXPECT_EQ(Time(), base + c.moved) << c.ahead;
    }
}

// Decoders of untimed streams stamp only their first packet. On a device that hands buffers
// back as fast as they come (no time passes between them), the clock must still follow the
// end of each returned buffer, not creep a quarter of a buffer per return and then hold the
// next buffers back until real time catches up.
TEST_F(WaveTest, UntimedBuffersMoveTheClockByTheirLength)
{
    ASSERT_EQ(Connect(PcmFormat(44100, 2, 16)), 0);
    const int32_t bufferTicks = W()->BufferTicks;
    SetPlay(true);
    ASSERT_EQ(SetInt(Clock, TIMR_TIME, 0), 0);
    std::vector<uint8_t> data = Noise(kCdBuffer, 3);
    ASSERT_EQ(Send(data, 0), 0);
    for (int k = 1; k <= 12; ++k) {
        // Each packet closes the buffer filled by the one before, so one buffer is ready to be
        // returned in every round.
        ASSERT_EQ(Send(data, TIME_UNKNOWN), 0);
        PlayBuffers(1);
        const int64_t end = int64_t(k) * bufferTicks;
        // The fake tick does not move here, so the returns alone drive the clock. It may trail the
        // end of the returned sound by less than half a second, 8192 ticks, but must not run
        // ahead; after 12 returns that end is 12 * 3043 = 36516.
        EXPECT_GT(Time(), end - TICKS_PER_SECOND / 2) << "buffer " << k;
        EXPECT_LE(Time(), end) << "buffer " << k;
    }
}

// A packet timed at the end of the tick range (a damaged granule position read 2^40): the
// buffers after its first have no start time instead of one past the range, all go to the
// device at once, and the clock they return stays within the range.
TEST_F(WaveTest, StartsPastTheTickRangeAreNoTimes)
{
    ASSERT_EQ(Connect(PcmFormat(44100, 2, 16)), 0);
    SetPlay(true);
    // Three full buffers and 1000 bytes more, which SendEnd flushes as the fourth.
    std::vector<uint8_t> data = Noise(kCdBuffer * 3 + 1000, 4);
    ASSERT_EQ(Send(data, INT32_MAX - 10), 0);
    ASSERT_EQ(SendEnd(), ERR_BUFFERFULL);
    ASSERT_EQ(W()->DeviceCount, 4) << "every buffer went to the device";
    EXPECT_EQ(W()->NextStart, TIME_UNKNOWN);
    int timed = 0;
    // The second buffer would start at INT32_MAX - 10 + 3043, which does not fit 32 bits. The walk
    // over AllBuffers therefore expects one stamped buffer and no time on the others.
    for (const WaveBuffer* rec = W()->AllBuffers; rec; rec = rec->NextAll) {
        if (rec->Start == INT32_MAX - 10)
            ++timed;
        else
            EXPECT_EQ(rec->Start, TIME_UNKNOWN);
    }
    EXPECT_EQ(timed, 1);
    for (int k = 1; k <= 4; ++k) {
        PlayBuffers(1);
        // A time that had wrapped around would show up here as a negative one.
        EXPECT_GE(Time(), 0) << "buffer " << k;
    }
}

TEST_F(WaveTest, AHaltedClockReadsHalted)
{
    // Speed 0/1 is the benchmark speed; the clock then answers with a marker value, not with a
    // position.
    SetSpeed(0, 1);
    EXPECT_EQ(Time(), TIMR_TIME_HALTED);
}

TEST_F(WaveTest, TheBenchmarkSpeedWidensItsWindowForLargePackets)
{
    ASSERT_EQ(Connect(PcmFormat(44100, 2, 16)), 0);
    EXPECT_EQ(W()->WinScale, 16);
    EXPECT_EQ(W()->WinTotal, 512u);
    // The packet limit is scale * 44100 / 160, so scale 16 allows 4410 bytes.
    EXPECT_EQ(W()->WinMaxPacket, 16 * 44100 / 160);
    SetSpeed(0, 1);
    SetPlay(true);
    std::vector<uint8_t> data = Noise(8192, 9);
    ASSERT_EQ(Send(data, TIME_UNKNOWN), 0);
    // 4410, 5512, 6615, 7717, 8820 bytes: four steps up.
    EXPECT_EQ(W()->WinScale, 32);
    EXPECT_EQ(W()->WinKd, 384 / 32);
    EXPECT_EQ(W()->WinKp, 65536 / (32 * 32));
    // Each step adds 64 to the sum and 2 to a sample: 512 + 256 = 768, less one sample of 24
    // replaced by the empty device's zero, leaves 744.
    EXPECT_EQ(W()->WinSum[0], 512u + 4 * 64 - (16 + 4 * 2)) << "an empty device replaced a sample";
    EXPECT_EQ(W()->WinIndex, 1);
    EXPECT_EQ(W()->Total, 8192);
}

TEST_F(WaveTest, ThePartialFrameLeftOverIsSkippedFromTheNextPacket)
{
    ASSERT_EQ(Connect(PcmFormat(44100, 2, 16)), 0);
    std::vector<uint8_t> whole = Noise(4096, 3);
    ASSERT_EQ(Send(whole, TIME_UNKNOWN), 0);
    EXPECT_EQ(W()->SkipBytes, 0);
    EXPECT_EQ(W()->FillPos, 4096);
    // 4094 bytes are 1023 whole frames of 4 bytes and 2 bytes of a broken one.
    std::vector<uint8_t> split = Noise(4094, 4);
    ASSERT_EQ(Send(split, TIME_UNKNOWN), 0);
    // SkipBytes is what the next packet still holds of the broken frame. Without the skip, all
    // later samples would be read two bytes off and the channels would swap.
    EXPECT_EQ(W()->SkipBytes, 2);
    EXPECT_EQ(W()->FillPos, 4096 + 4092);
    ASSERT_EQ(Send(whole, TIME_UNKNOWN), 0);
    EXPECT_EQ(W()->SkipBytes, 2) << "4094 bytes after the skip leave 2 again";
    EXPECT_EQ(W()->FillPos, 4096 + 4092 + 4092);
    // Total counts the bytes that came in, the dropped ones too: 12286, against 12280 in the
    // buffer.
    EXPECT_EQ(W()->Total, 4096 + 4094 + 4096);
}

TEST_F(WaveTest, PauseReturnsTheDeviceBuffersToTheQueueFrontInOrder)
{
    ASSERT_EQ(Connect(PcmFormat(44100, 2, 16)), 0);
    SetPlay(true);
    std::vector<uint8_t> data = Noise(kCdBuffer * 4 + 100, 5);
    ASSERT_EQ(Send(data, 0), 0);
    ASSERT_EQ(W()->DeviceCount, 4);
    // As much real time passes as the first buffer holds, so the clock is where it ends.
    g_waveTicks += 186;
    std::vector<WaveBuffer*> inDevice;
    // AllBuffers starts with the newest buffer, so inserting at the front gives the order of
    // writing. The queue's tail is the open buffer with the last 100 bytes and was never written.
    for (WaveBuffer* rec = W()->AllBuffers; rec; rec = rec->NextAll)
        if (rec != W()->QueueTail)
            inDevice.insert(inDevice.begin(), rec);
    ASSERT_EQ(inDevice.size(), 4u);
    PlayBuffers(1);
    const Tick finished = Time();
    SetPlay(false);
    EXPECT_EQ(W()->DeviceCount, 0);
    // Three buffers taken back from the device and the open one behind them.
    ASSERT_EQ(QueueLength(), 4);
    WaveBuffer* rec = W()->QueueHead;
    for (int i = 1; i < 4; ++i, rec = rec->Next)
        EXPECT_EQ(rec, inDevice[size_t(i)]) << i;
    // Half a second passes during the pause, and none of it may reach the clock.
    g_waveTicks += 500;
    EXPECT_EQ(Time(), finished) << "the clock stands";
    SetPlay(true);
    EXPECT_EQ(W()->DeviceCount, 3) << "written again";
    EXPECT_EQ(Time(), finished) << "and runs on from the last finished buffer";
    g_waveTicks += 100;
    // 100 ms are 1638 ticks, counted from where the clock stood.
    EXPECT_EQ(Time(), finished + 100 * 16384 / 1000);
}

// A device hands buffers back some time after it played them (a sound card's latency): a pause
// in that time keeps what was played, so nothing is heard twice, and requeues only the rest.
TEST_F(WaveTest, PauseDoesNotPlayAgainWhatTheDeviceHasNotHandedBackYet)
{
    const std::string path =
        ::testing::TempDir() + "wave_pause_" + std::to_string(getpid()) + ".raw";
    auto config = Manual();
    config.DoneDelay = 1000;
    config.RecordPath = path;
    UseDevice(config);
    ASSERT_EQ(Connect(PcmFormat(44100, 2, 16)), 0);
    SetPlay(true);
    std::vector<uint8_t> data = Noise(kCdBuffer * 4 + 100, 6);
    ASSERT_EQ(Send(data, 0), 0);
    ASSERT_EQ(W()->DeviceCount, 4);
    std::vector<WaveBuffer*> inDevice;
    for (WaveBuffer* rec = W()->AllBuffers; rec; rec = rec->NextAll)
        if (rec != W()->QueueTail)
            inDevice.insert(inDevice.begin(), rec);
    ASSERT_EQ(inDevice.size(), 4u);
    // Two buffers play; their dones are a second away.
    ASSERT_EQ(host::WaveOutTestPlay(W()->Device, 2), 2u);
    // 372 ms is the length of the two played buffers, so the clock has reached their end by
    // itself.
    g_waveTicks += 372;
    // A real pause, which gives the device's thread the chance to return a buffer early; the count
    // below would show it.
    host::Sleep(5);
    ASSERT_EQ(W()->DeviceCount, 4) << "no done has come yet";
    SetPlay(false);
    EXPECT_EQ(W()->DeviceCount, 0);
    ASSERT_EQ(QueueLength(), 3) << "the two unplayed and the open buffer";
    EXPECT_EQ(W()->QueueHead, inDevice[2]);
    EXPECT_EQ(W()->QueueHead->Next, inDevice[3]);
    const Tick stood = Time();
    // The tolerance is an eighth of the two buffers, 760 of 6086 ticks or about 46 ms, because the
    // clock comes from the device's position and the tick, not from returned buffers.
    EXPECT_NEAR(stood, 2 * W()->BufferTicks, 2 * W()->BufferTicks / 8)
        << "the clock stands at the end of what played";
    SetPlay(true);
    EXPECT_EQ(W()->DeviceCount, 2) << "only the unplayed are written again";
    ASSERT_EQ(host::WaveOutTestPlay(W()->Device, 2), 2u);
    // Disconnecting closes the device before its recording is read.
    ASSERT_EQ(Connect(PacketFormat{}), 0);
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> played((std::istreambuf_iterator<char>(in)),
                                      std::istreambuf_iterator<char>());
    std::remove(path.c_str());
    // The four full buffers make 131072 bytes; a buffer played again after the pause would make
    // the file longer, a lost one shorter.
    ASSERT_EQ(played.size(), size_t(kCdBuffer) * 4) << "every byte once";
}

TEST(WaveOutPosition, CountsWhatPlayedStandsWhilePausedAndResetsToZero)
{
    // This test talks to the host device without the output node. The configuration is shared by
    // whoever opens a device, so it is reset at the end.
    host::WaveOutConfig config;
    config.Drain = host::WaveOutDrain::Manual;
    host::SetWaveOutConfig(config);
    host::WAVEFORMATEX format{host::WAVE_FORMAT_PCM, 2, 44100, 44100 * 4, 4, 16, 0};
    host::HWAVEOUT device = nullptr;
    ASSERT_EQ(host::waveOutOpen(&device, host::WAVE_MAPPER, &format, 0, 0, host::CALLBACK_NULL),
              host::MMSYSERR_NOERROR);
    std::vector<char> bytes(4000);
    host::WAVEHDR headers[2]{};
    // Both headers use the same 4000 bytes, since the test looks at counts and not at the sound.
    for (host::WAVEHDR& h : headers) {
        h.lpData = bytes.data();
        h.dwBufferLength = host::DWORD(bytes.size());
        ASSERT_EQ(host::waveOutPrepareHeader(device, &h, sizeof h), host::MMSYSERR_NOERROR);
        ASSERT_EQ(host::waveOutWrite(device, &h, sizeof h), host::MMSYSERR_NOERROR);
    }
    auto position = [&](uint32_t type) {
        host::MMTIME at{};
        at.wType = type;
        EXPECT_EQ(host::waveOutGetPosition(device, &at, sizeof at), host::MMSYSERR_NOERROR);
        EXPECT_EQ(at.wType, type == 8 ? host::TIME_BYTES : type);
        // The members of `u` share their storage, so cb also reads the sample and millisecond
        // counts.
        return at.u.cb;
    };
    EXPECT_EQ(host::WaveOutTestPlay(device, 1), 1u);
    EXPECT_EQ(position(host::TIME_BYTES), 4000u);
    EXPECT_EQ(position(host::TIME_SAMPLES), 1000u);
    // 1000 frames at 44100 a second last 22.7 ms, cut to 22.
    EXPECT_EQ(position(host::TIME_MS), 22u);
    EXPECT_EQ(position(8), 4000u) << "another unit is answered in bytes";
    ASSERT_EQ(host::waveOutPause(device), host::MMSYSERR_NOERROR);
    EXPECT_EQ(host::WaveOutTestPlay(device, 1), 0u) << "a paused device takes nothing";
    EXPECT_EQ(position(host::TIME_BYTES), 4000u);
    ASSERT_EQ(host::waveOutRestart(device), host::MMSYSERR_NOERROR);
    EXPECT_EQ(host::WaveOutTestPlay(device, 1), 1u);
    EXPECT_EQ(position(host::TIME_BYTES), 8000u);
    ASSERT_EQ(host::waveOutReset(device), host::MMSYSERR_NOERROR);
    EXPECT_EQ(position(host::TIME_BYTES), 0u);
    host::MMTIME small{};
    // A size of 4 is too small for the structure, so the call is refused.
    EXPECT_EQ(host::waveOutGetPosition(device, &small, 4), host::MMSYSERR_INVALPARAM);
    // Headers can be unprepared once the reset has taken them off the device, and this comes
    // before the device is closed.
    for (host::WAVEHDR& h : headers)
        host::waveOutUnprepareHeader(device, &h, sizeof h);
    ASSERT_EQ(host::waveOutClose(device), host::MMSYSERR_NOERROR);
    host::ResetWaveOutConfig();
}

TEST_F(WaveTest, DoubleSpeedConvertsTheQueuedSoundAgain)
{
    ASSERT_EQ(Connect(PcmFormat(44100, 2, 16)), 0);
    std::vector<uint8_t> data = Noise(kCdBuffer * 4, 6);
    // Playback has not been started, so all four buffers are still queued, the last one full and
    // open.
    ASSERT_EQ(Send(data, 0), 0);
    ASSERT_EQ(QueueLength(), 4);
    SetSpeed(2, 1);
    EXPECT_EQ(W()->Converter->Block.Advance, CONVERTER_ADVANCE_NORMAL * 2);
    // Twice the speed takes half the output: four buffers of sound shrink to two, the second again
    // full and open.
    EXPECT_EQ(QueueLength(), 2);
    EXPECT_EQ(W()->FillPos, kCdBuffer);
    EXPECT_EQ(W()->Step, 2 * CONVERTER_STEP_NORMAL);
    // The first buffer holds every second frame of the input, faded in as at the start.
    const WaveBuffer* first = W()->QueueHead;
    // Frame 6000 lies past the fade-in of 5462 frames, so samples compare unscaled. Output frame n
    // is input frame 2n: 4n bytes into the buffer, 8n into the data.
    for (size_t frame = 6000; frame < 8192; ++frame)
        ASSERT_EQ(std::memcmp(first->Data + 4 * frame, data.data() + 8 * frame, 4), 0) << frame;
}

TEST_F(WaveTest, ASpeedChangeConvertsTheDeviceBuffersAgainToo)
{
    ASSERT_EQ(Connect(PcmFormat(44100, 2, 16)), 0);
    SetPlay(true);
    std::vector<uint8_t> data = Noise(kCdBuffer * 4, 10);
    ASSERT_EQ(Send(data, 0), 0);
    // The fourth buffer is full but still open, so three are in the device.
    ASSERT_EQ(W()->DeviceCount, 3);
    SetSpeed(2, 1);
    // Four buffers at double speed make two: one written, one full and open.
    EXPECT_EQ(W()->DeviceCount, 1);
    EXPECT_EQ(QueueLength(), 1);
    EXPECT_EQ(W()->FillPos, kCdBuffer);
    EXPECT_EQ(W()->InUse, 2);
    // At double speed a buffer covers twice the stream time, 6086 ticks instead of 3043.
    EXPECT_EQ(W()->BufferTicks, kCdBuffer * 16384 * 2 / 176400);
    PlayBuffers(1);
    EXPECT_EQ(W()->InUse, 1);
}

// What played is counted once: the sound converted again for a new speed (the benchmark's end
// sets the speed back) was counted when it came in.
TEST_F(WaveTest, ASpeedChangeKeepsTheCountOfWhatCameIn)
{
    ASSERT_EQ(Connect(PcmFormat(44100, 2, 16)), 0);
    SetPlay(true);
    SetSpeed(0, 1);
    std::vector<uint8_t> data = Noise(kCdBuffer * 4, 11);
    ASSERT_EQ(Send(data, 0), 0);
    ASSERT_EQ(GetInt(Wave, OUTP_TOTAL), int32_t(data.size()));
    // Every change converts the queued sound again, through normal, double and half speed;
    // counting it each time would push the total past the 131072 bytes sent.
    for (const Fraction speed : {Fraction{1, 1}, Fraction{2, 1}, Fraction{1, 2}}) {
        SetSpeed(speed.Num, speed.Den);
        EXPECT_EQ(GetInt(Wave, OUTP_TOTAL), int32_t(data.size())) << speed.Num << "/" << speed.Den;
    }
}

TEST_F(WaveTest, MutedSoftwareVolumeKeepsBuffersCyclingUnplayed)
{
    ASSERT_EQ(Connect(PcmFormat(44100, 2, 16)), 0);
    ASSERT_EQ(SetInt(Wave, AOUT_VOL, 80), 0);
    ASSERT_TRUE(W()->SoftVolume) << "no system-volume setting";
    ASSERT_EQ(SetInt(Wave, AOUT_MUTE, 1), 0);
    SetPlay(true);
    // Ten buffers are twice the queue limit of 5, so Send can succeed throughout only if muted
    // buffers are reused without passing through the device.
    for (int i = 0; i < 10; ++i) {
        std::vector<uint8_t> data = Noise(kCdBuffer, uint32_t(i));
        ASSERT_EQ(Send(data, TIME_UNKNOWN), 0) << i;
    }
    EXPECT_EQ(W()->DeviceCount, 0);
    EXPECT_LE(W()->InUse, 2);
}

TEST_F(WaveTest, SoftwareVolumeSetsTheGain)
{
    // The gain follows 10 to the power (volume + 50 + preamp) / 62.3, cut to an integer: 100 and 0
    // give 255, 50 and 0 give 40, 100 and 20 give 535. At 0 and -90 that would fall below 1, and
    // the row expects a floor of 3.
    const struct {
        int32_t volume, preamp, gain;
    } cases[] = {{100, 0, 255}, {50, 0, 40}, {0, -90, 3}, {100, 20, 535}};
    for (const auto& c : cases) {
        ASSERT_EQ(SetInt(Wave, AOUT_PREAMP, c.preamp), 0);
        ASSERT_EQ(SetInt(Wave, AOUT_VOL, c.volume), 0);
        EXPECT_EQ(W()->Gain, c.gain) << c.volume << " " << c.preamp;
        EXPECT_EQ(GetInt(Wave, AOUT_VOL), c.volume);
    }
}

TEST_F(WaveTest, AGainChangeRescalesTheQueuedBuffers)
{
    ASSERT_EQ(SetInt(Wave, AOUT_VOL, 100), 0);
    ASSERT_EQ(Connect(PcmFormat(44100, 2, 16)), 0);
    std::vector<int16_t> loud(kCdBuffer, 8000);
    std::vector<uint8_t> data(loud.size() * 2);
    std::memcpy(data.data(), loud.data(), data.size());
    ASSERT_EQ(Send(data, 0), 0);
    int16_t before;
    // Byte 30000 is in frame 7500, beyond the 5462 frames of the fade-in, so the sample carries
    // the gain alone.
    std::memcpy(&before, W()->QueueHead->Data + 30000, 2);
    ASSERT_EQ(SetInt(Wave, AOUT_VOL, 50), 0);
    int16_t after;
    std::memcpy(&after, W()->QueueHead->Data + 30000, 2);
    // The queued sample is scaled from its old gain to the new one, not computed from the input
    // again: 40 * 256 / 255 rounds to 40, so 8000 in the buffer would become 1250.
    const int32_t ratio = MulDivRound(40, 256, 255);
    EXPECT_EQ(after, int16_t((before * ratio) >> 8));
}

TEST_F(WaveTest, ReleasingMemoryFreesOnlyIdleBuffers)
{
    ASSERT_EQ(Connect(PcmFormat(44100, 2, 16)), 0);
    int32_t none = 0;
    // With no idle buffer to free, the request reports an error instead of success.
    EXPECT_EQ(NodeSet(Wave, NODE_RELEASE_MEMORY, &none, sizeof none), ERR_OUTOFMEMORY);
    std::vector<uint8_t> data = Noise(kCdBuffer * 2, 7);
    ASSERT_EQ(Send(data, 0), 0);
    // The flush makes the queued buffers idle, which is what lets the release below free them all.
    // It also restarts the fade-in and forgets the next start time.
    ASSERT_EQ(NodeSet(Wave, CODEC_FLUSH, nullptr, 0), 0);
    EXPECT_EQ(W()->FadePos, 0);
    EXPECT_EQ(W()->NextStart, TIME_UNKNOWN);
    EXPECT_EQ(NodeSet(Wave, NODE_RELEASE_MEMORY, &none, sizeof none), 0);
    EXPECT_EQ(W()->AllBuffers, nullptr);
}

std::vector<uint8_t> ReadMedia(const char* name)
{
    std::ifstream in(std::string(AUDIO_FIXTURES) + "/" + name, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The bytes of the "data" chunk of a RIFF WAVE file.
std::vector<uint8_t> WaveData(const std::vector<uint8_t>& file)
{
    for (size_t at = 12; at + 8 <= file.size();) {
        uint32_t size;
        std::memcpy(&size, file.data() + at + 4, 4);
        // A data chunk that claims more bytes than the file has is passed over, which ends in an
        // empty result.
        if (std::memcmp(file.data() + at, "data", 4) == 0 && at + 8 + size <= file.size())
            return std::vector<uint8_t>(file.begin() + long(at) + 8, file.begin() + long(at + 8 + size));
        at += 8 + size + (size & 1);
    }
    return {};
}

// A bound for a device that never returns its buffers, not a timing check.
constexpr int kRefusals = 10000;

void WaitForTheDevice()
{
    g_waveTicks += 10;
    host::Sleep(1);
}

TEST_F(WaveTest, PlaysAWaveFileWhole)
{
    const std::vector<uint8_t> pcm = WaveData(ReadMedia("tone_cd.wav"));
    // The file must be longer than the fade-in, 21848 bytes, or no sample would be compared at
    // full level. A missing file, read as empty, stops here too.
    ASSERT_GT(pcm.size(), size_t(4 * 5462));
    const std::string path =
        ::testing::TempDir() + "wave_output_" + std::to_string(getpid()) + ".raw";
    auto config = Manual();
    // The device now plays by itself, so no PlayBuffers calls are needed.
    config.Drain = host::WaveOutDrain::Fast;
    config.RecordPath = path;
    UseDevice(config);
    ASSERT_EQ(Connect(PcmFormat(44100, 2, 16)), 0);
    SetPlay(true);
    // 4096-byte packets with their times, offered again while the output is full, as the
    // player does; the fake tick runs 10 ms per refusal, and the device's thread gets a
    // real millisecond to return what it played.
    size_t at = 0;
    for (int refusals = 0; at < pcm.size() && refusals < kRefusals;) {
        const size_t n = std::min<size_t>(4096, pcm.size() - at);
        std::vector<uint8_t> packet(pcm.begin() + long(at), pcm.begin() + long(at + n));
        // The product is taken in 64 bits. The second packet starts at frame 1024, tick 1024 *
        // 16384 / 44100 = 380.
        const Tick time = Tick(int64_t(at / 4) * TICKS_PER_SECOND / 44100);
        if (Send(packet, time, Time()) == 0) {
            // Only an accepted packet moves the position; a refused one is cut from the same place
            // and offered again.
            at += n;
        } else {
            ++refusals;
            WaitForTheDevice();
        }
    }
    ASSERT_EQ(at, pcm.size());
    for (int refusals = 0; SendEnd(Time()) != 0 && refusals < kRefusals; ++refusals)
        WaitForTheDevice();
    ASSERT_EQ(Connect(PacketFormat{}), 0);
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> played((std::istreambuf_iterator<char>(in)),
                                      std::istreambuf_iterator<char>());
    std::remove(path.c_str());
    ASSERT_EQ(played.size(), pcm.size()) << "the last partial buffer is played too";
    // The first 5462 frames fade in: 3 per sample from 0, 0x8000 at the end.
    const size_t fadeSamples = 10923;
    for (size_t i = 0; i < pcm.size() / 2; ++i) {
        int16_t in16, out16;
        std::memcpy(&in16, pcm.data() + 2 * i, 2);
        std::memcpy(&out16, played.data() + 2 * i, 2);
        const int16_t want = i < fadeSamples ? int16_t((in16 * int32_t(3 * i)) >> 15) : in16;
        ASSERT_EQ(out16, want) << "sample " << i;
    }
}

struct WaveSystemVolumeTest : WaveTest {
    // The constructor runs before SetUp, so the flag is already there when the fixture is
    // prepared.
    WaveSystemVolumeTest() { SystemVolume = true; }
};

TEST_F(WaveSystemVolumeTest, ReadsTheDeviceVolumeBack)
{
    ASSERT_EQ(host::waveOutSetVolume(nullptr, 0x80004000), host::MMSYSERR_NOERROR);
    // The low word is the left volume, the high word the right, and 131070 is twice 65535: 49752 *
    // 100 / 131070 = 37. The 600 makes a set volume read back unchanged: 50 is stored as 32767 a
    // side, which would come back as 49 without it.
    EXPECT_EQ(GetInt(Wave, AOUT_VOL), (0x4000 + 0x8000 + 600) * 100 / 131070);
    W()->NoSeparateVolume = 1;
    // With one volume for both sides, the low word counts twice and the result is 25.
    EXPECT_EQ(GetInt(Wave, AOUT_VOL), (0x4000 + 0x4000 + 600) * 100 / 131070);
    ASSERT_EQ(SetInt(Wave, AOUT_VOL, 50), 0);
    host::DWORD volume = 0;
    host::waveOutGetVolume(nullptr, &volume);
    // The factor 0x10001 copies the 16-bit volume 32767 into both words.
    EXPECT_EQ(volume, (50u * 65535 / 100) * 0x10001u);
    ASSERT_EQ(SetInt(Wave, AOUT_MUTE, 1), 0);
    host::waveOutGetVolume(nullptr, &volume);
    EXPECT_EQ(volume, 0u);
    EXPECT_EQ(GetInt(Wave, AOUT_VOL), 50) << "a muted device keeps the volume";
    // The volume was set without a device handle and so outlasts this test; it goes back to full.
    host::waveOutSetVolume(nullptr, 0xFFFFFFFF);
}

TEST_F(WaveSystemVolumeTest, APreampWorksFromFullVolume)
{
    ASSERT_EQ(SetInt(Wave, AOUT_VOL, 30), 0);
    ASSERT_FALSE(W()->SoftVolume);
    // The device applies the volume of 30 itself, so the samples pass at unity gain.
    EXPECT_EQ(W()->Gain, CONVERTER_GAIN_UNITY);
    ASSERT_EQ(SetInt(Wave, AOUT_PREAMP, 10), 0);
    // The exponent is that of volume 100 with preamp 10, (100 + 50 + 10) / 62.3, which gives 370.
    // Using 30 here would apply the volume twice, once in the samples and once in the device.
    EXPECT_EQ(W()->Gain, int32_t(std::pow(10.0, 160 / 62.3)));
}

}  // namespace
