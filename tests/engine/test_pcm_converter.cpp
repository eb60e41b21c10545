// The converter's setup, planning and refusals, the gain and fade-in edges, and its output held
// against ffmpeg's conversions of the same media.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/pcm_converter.h"
#include "runtime/errors.h"
#include "tests/heap_allocator.h"

namespace {

// Derives the dependent fields from the depth: 16 bits give 15 fraction bits, and stereo gives a
// block of 2 * 16 / 8 = 4 bytes. 8-bit formats are marked unsigned here, so a signed one has to
// clear the flag afterwards.
AudioFormat Pcm(int32_t channels, int32_t rate, int32_t bits, uint32_t flags = 0)
{
    AudioFormat f{};
    f.FormatTag = 1;
    f.Channels = channels;
    f.SampleRate = rate;
    f.Bits = bits;
    f.FracBits = bits - 1;
    f.BlockAlign = channels * bits / 8;
    f.Flags = flags | (bits == 8 ? uint32_t(AUDIO_UNSIGNED) : 0u);
    return f;
}

// Ties the converter's life to the scope, so a failed ASSERT that leaves a test early still
// destroys it.
struct Converter {
    PcmConverter* State = ConverterCreate(HeapAllocator());
    ~Converter() { ConverterDestroy(State); }
};

// A file that cannot be opened yields an empty vector and no error. The callers therefore assert
// that the input is not empty before they compare anything.
std::vector<uint8_t> ReadMedia(const char* name)
{
    std::ifstream in(std::string(AUDIO_FIXTURES) + "/" + name, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The index counts samples, not bytes: sample 3 starts at byte 6. The copy avoids reading an
// int16_t through a byte pointer, and takes the bytes in the machine's own order.
int16_t Sample16(const std::vector<uint8_t>& data, size_t i)
{
    int16_t v;
    std::memcpy(&v, data.data() + 2 * i, 2);
    return v;
}

// Converts the whole source in one call with room for all of it.
std::vector<uint8_t> ConvertAll(const AudioFormat& dst, const AudioFormat& src,
                                const std::vector<uint8_t>& in)
{
    Converter c;
    EXPECT_EQ(ConverterSetup(c.State, &dst, &src, 1, 0), 0);
    // The room comes from the converter's own forecast. The checks after the call then hold that
    // forecast against what was really written.
    const uint32_t size = ConverterOutputSize(c.State, uint32_t(in.size()), CONVERTER_STEP_NORMAL);
    std::vector<uint8_t> out(size);
    uint8_t* d[2] = {out.data(), nullptr};
    const uint8_t* s[2] = {in.data(), nullptr};
    // Both counts go in as room and bytes available, and come back as bytes written and bytes
    // consumed.
    uint32_t dstBytes = size;
    uint32_t srcBytes = uint32_t(in.size());
    ConverterProcess(c.State, d, s, &dstBytes, &srcBytes, CONVERTER_STEP_NORMAL, CONVERTER_GAIN_UNITY);
    EXPECT_EQ(dstBytes, size);
    EXPECT_EQ(srcBytes, in.size());
    return out;
}

TEST(ConverterSetup, RefusesWhatItCannotConvert)
{
    // One converter goes through all the rows, so each refusal also has to leave it fit for the
    // next setup.
    Converter c;
    AudioFormat adpcm = Pcm(2, 44100, 16);
    // The tag is the sole difference from a format that is accepted, so nothing else can cause the
    // refusal.
    adpcm.FormatTag = 0x11;
    const struct {
        const char* name;
        AudioFormat src;
        AudioFormat dst;
    } cases[] = {
        {"not PCM", adpcm, Pcm(2, 44100, 16)},
        {"24-bit source", Pcm(2, 44100, 24), Pcm(2, 44100, 16)},
        {"12-bit source", Pcm(1, 8000, 12), Pcm(1, 8000, 16)},
        {"24-bit destination", Pcm(2, 44100, 16), Pcm(2, 44100, 24)},
        {"six-channel destination", Pcm(6, 48000, 16), Pcm(6, 48000, 16)},
        {"no channels", Pcm(0, 44100, 16), Pcm(2, 44100, 16)},
    };
    for (const auto& k : cases) {
        EXPECT_EQ(ConverterSetup(c.State, &k.dst, &k.src, 1, 0), ERR_OUTOFMEMORY) << k.name;
        // A refusal must also clear the routine, because ConverterProcess tells by it that there
        // is nothing to run.
        EXPECT_EQ(c.State->Entry, nullptr) << k.name;
        // The same refused pair again is still refused.
        EXPECT_EQ(ConverterSetup(c.State, &k.dst, &k.src, 1, 0), ERR_OUTOFMEMORY) << k.name;
    }
    const AudioFormat cd = Pcm(2, 44100, 16);
    // A missing converter is a caller's mistake and gets another code than a pair of formats
    // without a routine.
    EXPECT_EQ(ConverterSetup(nullptr, &cd, &cd, 1, 0), ERR_INVALIDPARAM);
}

TEST(ConverterSetup, AnUnchangedSetupKeepsTheRoutineAndClearsThePosition)
{
    Converter c;
    const AudioFormat src = Pcm(2, 22050, 16);
    const AudioFormat dst = Pcm(2, 44100, 16);
    ASSERT_EQ(ConverterSetup(c.State, &dst, &src, 1, 0), 0);
    // Three source frames against room for five. At 22050 to 44100 five output frames use two and
    // a half source frames, so the call ends between two frames; an even number of output frames
    // would end on a whole one.
    std::vector<uint8_t> in(4 * 3, 1), out(4 * 5);
    uint8_t* d[2] = {out.data(), nullptr};
    const uint8_t* s[2] = {in.data(), nullptr};
    uint32_t dstBytes = uint32_t(out.size()), srcBytes = uint32_t(in.size());
    ConverterProcess(c.State, d, s, &dstBytes, &srcBytes, CONVERTER_STEP_NORMAL, CONVERTER_GAIN_UNITY);
    // Guards the check further down: had the position stayed 0, finding 0 after the second setup
    // would prove nothing.
    ASSERT_NE(c.State->Block.Position, 0);
    const ConverterEntry entry = c.State->Entry;
    ASSERT_EQ(ConverterSetup(c.State, &dst, &src, 1, 0), 0);
    EXPECT_EQ(c.State->Entry, entry);
    EXPECT_EQ(c.State->Block.Position, 0);
    // The advance is 256 * 22050 / 44100 = 128 for each output frame. It was worked out by the
    // conversion above, and an unchanged setup must leave it alone.
    EXPECT_EQ(c.State->Block.Advance, 128) << "the step is not planned again";
}

TEST(ConverterSetup, DerivesTheClampFromTheRaisedBitsAndClampsAfterAnyGain)
{
    Converter c;
    const AudioFormat cd = Pcm(2, 44100, 16);
    // The last argument announces a gain. It makes the converter work with 8 more bits than the 15
    // fraction bits of the format, and shift them out again at the end.
    ASSERT_EQ(ConverterSetup(c.State, &cd, &cd, 1, 1), 0);
    EXPECT_EQ(c.State->ClampBits, 15 + 8);
    EXPECT_EQ(c.State->ClampMax, (1 << 23) - 1);
    EXPECT_EQ(c.State->ClampMin, -(1 << 23));
    EXPECT_EQ(c.State->Shift, -8);
    // Volume 100 with a preamp gives a gain above unity: 16 to 16 bits must clamp, not wrap.
    const int16_t loud[2] = {30000, -30000};
    int16_t out[2] = {};
    uint8_t* d[2] = {reinterpret_cast<uint8_t*>(out), nullptr};
    const uint8_t* s[2] = {reinterpret_cast<const uint8_t*>(loud), nullptr};
    uint32_t dstBytes = 4, srcBytes = 4;
    // 30000 * 535 = 16050000 is above ClampMax, 8388607, and so is held there; shifted down by 8
    // that gives 32767. Without the clamp the shift would give 62695, which does not fit 16 bits.
    ConverterProcess(c.State, d, s, &dstBytes, &srcBytes, CONVERTER_STEP_NORMAL, 535);
    EXPECT_EQ(out[0], 32767);
    EXPECT_EQ(out[1], -32768);
}

// The plan works in whole frames. From 1002 source bytes it takes 250 frames of 4 and leaves two
// bytes unconsumed. Six channels of 16 bits make a block of 12, so 1200 bytes are 100 frames and
// give 400 bytes of stereo. At double speed 100 source frames give 50, which is 200 bytes.
TEST(ConverterPlan, CountsFramesOfEveryLayout)
{
    Converter c;
    const struct {
        const char* name;
        AudioFormat src;
        AudioFormat dst;
        int32_t step;
        uint32_t room, in;
        uint32_t written, consumed;
    } cases[] = {
        {"copy limited by room", Pcm(2, 44100, 16), Pcm(2, 44100, 16), 0x10000, 400, 1000, 400, 400},
        {"copy limited by source", Pcm(2, 44100, 16), Pcm(2, 44100, 16), 0x10000, 4000, 1002, 1000, 1000},
        {"22050 to 44100", Pcm(2, 22050, 16), Pcm(2, 44100, 16), 0x10000, 4000, 400, 800, 400},
        {"double speed", Pcm(2, 44100, 16), Pcm(2, 44100, 16), 0x20000, 4000, 400, 200, 400},
        {"six channels by their block", Pcm(6, 44100, 16), Pcm(2, 44100, 16), 0x10000, 4000, 1200, 400, 1200},
        {"to u8 mono", Pcm(2, 44100, 16), Pcm(1, 44100, 8), 0x10000, 4000, 400, 100, 400},
    };
    for (const auto& k : cases) {
        ASSERT_EQ(ConverterSetup(c.State, &k.dst, &k.src, 1, 0), 0) << k.name;
        // ConverterPlan overwrites both counts with its answer, so each row works on copies.
        uint32_t room = k.room, in = k.in;
        ConverterPlan(c.State, &room, &in, k.step);
        EXPECT_EQ(room, k.written) << k.name;
        EXPECT_EQ(in, k.consumed) << k.name;
    }
    const AudioFormat src = Pcm(2, 22050, 16), dst = Pcm(2, 44100, 16);
    ASSERT_EQ(ConverterSetup(c.State, &dst, &src, 1, 0), 0);
    // 4096 bytes are 1024 source frames; at half a source frame each they make 2048 output frames
    // of 4 bytes.
    EXPECT_EQ(ConverterOutputSize(c.State, 4096, CONVERTER_STEP_NORMAL), 8192u);
}

// The copy taken for identical layouts must give what the frame loop gives, and be taken
// only where the frame loop would change nothing.
TEST(ConverterProcess, CopiesOnlyWhatTheFrameLoopLeavesUnchanged)
{
    const AudioFormat cd = Pcm(2, 44100, 16);
    AudioFormat q15 = cd;
    // The same sample size with another scale: a copy would keep the bytes but change the level
    // they stand for.
    q15.FracBits = 14;
    AudioFormat s8 = Pcm(1, 22050, 8);
    s8.Flags &= ~uint32_t(AUDIO_UNSIGNED);
    const struct {
        const char* name;
        AudioFormat src;
        AudioFormat dst;
        int gain;
        int32_t step;
        bool copies;
    } cases[] = {
        {"s16 stereo", cd, cd, 0, CONVERTER_STEP_NORMAL, true},
        {"u8 mono", Pcm(1, 22050, 8), Pcm(1, 22050, 8), 0, CONVERTER_STEP_NORMAL, true},
        {"s32 stereo", Pcm(2, 48000, 32), Pcm(2, 48000, 32), 0, CONVERTER_STEP_NORMAL, true},
        {"double speed", cd, cd, 0, 2 * CONVERTER_STEP_NORMAL, true},
        {"with gain", cd, cd, 1, CONVERTER_STEP_NORMAL, false},
        {"swapped channels", Pcm(2, 44100, 16, AUDIO_SWAPPED_CHANNELS), cd, 0, CONVERTER_STEP_NORMAL, false},
        {"big-endian source", Pcm(2, 44100, 16, AUDIO_BIG_ENDIAN), cd, 0, CONVERTER_STEP_NORMAL, false},
        {"u8 to s8", Pcm(1, 22050, 8), s8, 0, CONVERTER_STEP_NORMAL, false},
        {"left only", cd, Pcm(2, 44100, 16, AUDIO_LEFT_ONLY), 0, CONVERTER_STEP_NORMAL, false},
        {"fraction bits", q15, cd, 0, CONVERTER_STEP_NORMAL, false},
        {"mono to stereo", Pcm(1, 44100, 16), cd, 0, CONVERTER_STEP_NORMAL, false},
    };
    for (const auto& k : cases) {
        // Two converters with the same setup, because a conversion moves the state in Block. One
        // takes whatever way ConverterProcess chooses, the other is sent through the frame loop.
        Converter c, reference;
        ASSERT_EQ(ConverterSetup(c.State, &k.dst, &k.src, 1, k.gain), 0) << k.name;
        ASSERT_EQ(ConverterSetup(reference.State, &k.dst, &k.src, 1, k.gain), 0) << k.name;
        // Copy depends on the formats and the gain given to the setup, not on the step. The double
        // speed row has it set although its frames must be thinned out, so ConverterProcess still
        // has to look at the step.
        EXPECT_EQ(c.State->Copy != 0, k.copies) << k.name;
        std::vector<uint8_t> in(4096);
        for (size_t i = 0; i < in.size(); ++i)
            in[i] = uint8_t(i * 7919 >> 3);
        // Both buffers start with the same filler and are compared whole, so bytes written past
        // the end show up too. At double speed just the first 2048 of the 4096 bytes are filled.
        std::vector<uint8_t> out(4096, 0xEE), expected(4096, 0xEE);
        uint8_t* d[2] = {out.data(), nullptr};
        const uint8_t* s[2] = {in.data(), nullptr};
        uint32_t dstBytes = uint32_t(out.size()), srcBytes = uint32_t(in.size());
        // Gain 300 is passed in each row. Where the setup announced no gain it must have no
        // effect, or the frame loop would differ from the plain copy.
        ConverterProcess(c.State, d, s, &dstBytes, &srcBytes, k.step, 300);
        uint32_t refBytes = uint32_t(expected.size()), refSrc = uint32_t(in.size());
        // The frame loop does no planning itself: it needs the byte count from this call, which
        // must therefore come first.
        ConverterPlan(reference.State, &refBytes, &refSrc, k.step);
        uint8_t* e[2] = {expected.data(), nullptr};
        ConverterPortableEntry(reference.State, e, s, refBytes, &reference.State->Block, 300);
        EXPECT_EQ(dstBytes, refBytes) << k.name;
        EXPECT_EQ(out, expected) << k.name;
    }
}

TEST(ConverterProcess, WithoutARoutineWritesNothingAndConsumesAll)
{
    Converter c;
    const AudioFormat s24 = Pcm(2, 44100, 24), cd = Pcm(2, 44100, 16);
    // The 24-bit source is refused on purpose, which leaves the converter without a routine.
    ASSERT_NE(ConverterSetup(c.State, &cd, &s24, 1, 0), 0);
    std::vector<uint8_t> in(600, 0x55), out(600, 0xEE);
    uint8_t* d[2] = {out.data(), nullptr};
    const uint8_t* s[2] = {in.data(), nullptr};
    uint32_t dstBytes = 600, srcBytes = 600;
    ConverterProcess(c.State, d, s, &dstBytes, &srcBytes, CONVERTER_STEP_NORMAL, CONVERTER_GAIN_UNITY);
    EXPECT_EQ(dstBytes, 0u);
    // All input counts as consumed although nothing came out, so a caller that feeds until its
    // input is used up does not get stuck.
    EXPECT_EQ(srcBytes, 600u);
    EXPECT_EQ(out, std::vector<uint8_t>(600, 0xEE));
    // The call before has set the count to 0. Without a new value the next check would pass even
    // if nothing were written to it.
    dstBytes = 600;
    ConverterProcess(nullptr, d, s, &dstBytes, &srcBytes, CONVERTER_STEP_NORMAL, CONVERTER_GAIN_UNITY);
    EXPECT_EQ(dstBytes, 0u);
    // Neither call has a result to check; it is enough that both accept null and return.
    ConverterReset(nullptr);
    ConverterDestroy(nullptr);
}

// A gain of 256 is unity. 20000 * 512 / 256 = 40000 is clamped to 32767, and -301 halved is
// -150.5, which goes down to -151. 8-bit samples are scaled around their middle: (160 - 128) * 2 +
// 128 = 192, while (3 - 128) * 4 + 128 = -372 ends at 0.
TEST(PcmApplyGain, ScalesAndClampsPerSample)
{
    const AudioFormat s16 = Pcm(2, 44100, 16);
    const AudioFormat u8 = Pcm(1, 22050, 8);
    const AudioFormat s32 = Pcm(2, 44100, 32);
    const struct {
        const char* name;
        const AudioFormat* format;
        int32_t gain;
        int32_t in, out;
    } cases[] = {
        {"16-bit clamps high", &s16, 512, 20000, 32767},
        {"16-bit clamps low", &s16, 512, -20000, -32768},
        {"16-bit halves", &s16, 128, -301, -151},
        {"16-bit unity", &s16, 256, 12345, 12345},
        {"8-bit around 128", &u8, 512, 160, 192},
        {"8-bit clamps high", &u8, 1024, 250, 255},
        {"8-bit clamps low", &u8, 1024, 3, 0},
        {"32-bit unchanged", &s32, 512, 1 << 20, 1 << 20},
    };
    for (const auto& k : cases) {
        uint8_t data[4] = {};
        const uint32_t bytes = uint32_t(k.format->Bits / 8);
        // Copies just the low bytes of the value, which on a little-endian machine are the sample
        // itself.
        std::memcpy(data, &k.in, bytes);
        PcmApplyGain(k.gain, data, bytes, k.format);
        int32_t got = 0;
        std::memcpy(&got, data, bytes);
        // Two bytes copied into a zeroed int lose their sign: -151 would read as 65385. 8-bit
        // samples are unsigned and need no such step.
        if (bytes == 2)
            got = int16_t(got);
        EXPECT_EQ(got, k.out) << k.name;
    }
}

TEST(PcmFadeIn, RampsOverATenthOfASecond)
{
    const AudioFormat cd = Pcm(2, 44100, 16);
    // 0x50000 / 88200 = 3 per sample: the end comes after 10923 samples (5462 frames).
    std::vector<int16_t> data(2 * 6000, 10000);
    // The return value is the ramp position to pass to the next call. It grows by 3 for each
    // sample until it reaches full scale, 32768: 10922 samples give 32766, one more gives 32769.
    const int32_t end = PcmFadeIn(0, reinterpret_cast<uint8_t*>(data.data()),
                                  uint32_t(data.size() * 2), &cd);
    EXPECT_EQ(end, 10923 * 3);
    EXPECT_EQ(data[0], 0);
    EXPECT_EQ(data[1], (10000 * 3) >> 15);
    EXPECT_EQ(data[10922], (10000 * 32766) >> 15);
    EXPECT_EQ(data[10923], 10000) << "full volume from the end on";
    // Split calls continue the ramp.
    std::vector<int16_t> split(2 * 6000, 10000);
    // 1001 samples is an odd number, so the cut falls between the left and right sample of a
    // frame. The ramp counts samples, not frames, and has to go on from 3003 without a jump.
    int32_t position = PcmFadeIn(0, reinterpret_cast<uint8_t*>(split.data()), 2 * 1001, &cd);
    position = PcmFadeIn(position, reinterpret_cast<uint8_t*>(split.data() + 1001),
                         uint32_t((split.size() - 1001) * 2), &cd);
    EXPECT_EQ(position, end);
    EXPECT_EQ(split, data);
    const AudioFormat s32 = Pcm(2, 44100, 32);
    uint8_t none[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // 32-bit samples are not faded. The call reports the fade as finished at once, so a caller
    // does not go on with it, and leaves the data as it was.
    EXPECT_EQ(PcmFadeIn(0, none, sizeof none, &s32), PCM_FADE_END);
    EXPECT_EQ(none[0], 1);
}

// Checked twice: against ffmpeg's bytes and against the formula, by which 0 becomes -32768, 128
// becomes 0 and 255 becomes 32512.
TEST(ConverterAgainstFfmpeg, U8ToS16IsTheOffsetShiftedUp)
{
    const std::vector<uint8_t> in = ReadMedia("mono_u8.raw");
    const std::vector<uint8_t> ffmpeg = ReadMedia("u8_as_s16le.raw");
    ASSERT_FALSE(in.empty());
    const std::vector<uint8_t> out = ConvertAll(Pcm(1, 44100, 16), Pcm(1, 44100, 8), in);
    ASSERT_EQ(out.size(), ffmpeg.size());
    EXPECT_EQ(out, ffmpeg);
    for (size_t i = 0; i < in.size(); ++i)
        ASSERT_EQ(Sample16(out, i), (int32_t(in[i]) - 128) * 256) << i;
}

TEST(ConverterAgainstFfmpeg, BigEndianS16BecomesLittleEndianExactly)
{
    const std::vector<uint8_t> in = ReadMedia("stereo_s16be.raw");
    const std::vector<uint8_t> ffmpeg = ReadMedia("s16be_as_s16le.raw");
    ASSERT_FALSE(in.empty());
    // Only the byte order differs, so nothing may be rounded and the bytes have to be equal. A
    // length that differs fails here as well.
    EXPECT_EQ(ConvertAll(Pcm(2, 44100, 16), Pcm(2, 44100, 16, AUDIO_BIG_ENDIAN), in), ffmpeg);
}

TEST(ConverterAgainstFfmpeg, StereoToMonoWithinOneStepOfThePanFilter)
{
    const std::vector<uint8_t> in = ReadMedia("stereo_s16le.raw");
    const std::vector<uint8_t> ffmpeg = ReadMedia("stereo_as_mono.raw");
    ASSERT_FALSE(in.empty());
    const std::vector<uint8_t> out = ConvertAll(Pcm(1, 44100, 16), Pcm(2, 44100, 16), in);
    // Has to stop the test on a mismatch, since the loop below reads both vectors by the length of
    // the first.
    ASSERT_EQ(out.size(), ffmpeg.size());
    for (size_t i = 0; i < out.size() / 2; ++i)
        ASSERT_LE(std::abs(Sample16(out, i) - Sample16(ffmpeg, i)), 1) << "sample " << i;
}

}  // namespace
