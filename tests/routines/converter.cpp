// The PCM converter's generated frame loop against the portable one, on random format pairs,
// setup flags, gains, steps and samples: output bytes, the counts, Position and both carried
// errors must agree. Natively the Entry is the portable loop itself. --bench times both on a
// second of 44.1 kHz stereo with gain.
#include <cstring>
#include <vector>

#include "engine/pcm_converter.h"
#include "families.h"
#include "tests/runtime/codegen_support.h"

namespace {

constexpr int kCases = 400;
// Position and the carried errors left by one call are the starting state of the next, so a case
// also covers resuming in mid-stream.
constexpr int kCallsPerCase = 3;
// Room beyond the plan that must stay untouched.
constexpr uint32_t kGuard = 64;
constexpr uint8_t kGuardByte = 0xA5;

CodeAllocator* Allocator()
{
    // Built once on first use and kept until the program ends; every converter of these checks
    // allocates through its Table.
    static TestAllocator allocator = [] {
        TestAllocator a;
        TestAllocatorInit(&a);
        return a;
    }();
    return &allocator.Table;
}

uint32_t Pick(RoutineCheck* check, uint32_t n)
{
    // Gives 0 to n - 1, so n must not be zero. Each draw advances the shared random stream, so
    // adding or reordering a Pick changes all later cases.
    return check->Random() % n;
}

AudioFormat RandomFormat(RoutineCheck* check, bool source)
{
    static const int32_t kBits[] = {8, 16, 32};
    static const int32_t kRates[] = {8000, 22050, 32000, 44100, 48000};
    static const int32_t kSourceChannels[] = {1, 2, 6};
    AudioFormat f{};
    f.FormatTag = 1;
    f.Bits = kBits[Pick(check, 3)];
    // Only 32-bit samples vary here: a draw of 3 gives 32 - 1 - 3 = 28, while 8 and 16 bits
    // multiply the draw by zero and stay at 7 and 15.
    f.FracBits = f.Bits - 1 - int32_t(Pick(check, 4)) * (f.Bits == 32 ? 1 : 0);
    f.Channels = source ? kSourceChannels[Pick(check, 3)] : int32_t(1 + Pick(check, 2));
    f.SampleRate = kRates[Pick(check, 5)];
    if (Pick(check, 3) == 0)
        f.Flags |= AUDIO_UNSIGNED;
    if (Pick(check, 4) == 0)
        f.Flags |= AUDIO_PLANAR;
    if (Pick(check, 4) == 0)
        f.Flags |= AUDIO_SWAPPED_CHANNELS;
    if (Pick(check, 4) == 0)
        f.Flags |= AUDIO_NO_ERROR_FEEDBACK;
    if (source && Pick(check, 3) == 0)
        f.Flags |= AUDIO_BIG_ENDIAN;
    if (!source && Pick(check, 5) == 0)
        f.Flags |= Pick(check, 2) ? AUDIO_LEFT_ONLY : AUDIO_RIGHT_ONLY;
    // Counts all channels even when the planar flag is set: 6 channels of 16 bits give 12.
    f.BlockAlign = f.Channels * f.Bits / 8;
    return f;
}

int32_t RandomStep(RoutineCheck* check)
{
    static const int32_t kSteps[] = {0x10000, 0x20000, 0x8000, 0x18000};
    // Two times in three a fixed step, otherwise anything from 0x4000 to 0x23FFF. The step is
    // drawn without regard to the sample rates of the two formats.
    return Pick(check, 3) ? kSteps[Pick(check, 4)] : int32_t(0x4000 + Pick(check, 0x20000));
}

int32_t RandomGain(RoutineCheck* check)
{
    static const int32_t kGains[] = {256, 255, 512, 535, 3, 100};
    return kGains[Pick(check, 6)];
}

std::vector<uint8_t> RandomBytes(RoutineCheck* check, size_t n)
{
    std::vector<uint8_t> bytes(n);
    for (uint8_t& b : bytes)
        b = uint8_t(check->Random());
    // Extremes at random places.
    for (size_t i = 0; i + 4 <= n; i += 4 + Pick(check, 40)) {
        // The loop condition keeps the four bytes inside the buffer, and a buffer shorter than
        // four gets none. Advances of 4 to 43 bytes put the extremes at any alignment, hence the
        // memcpy.
        const uint32_t edge = Pick(check, 2) ? 0x7FFFFFFF : 0x80000000;
        std::memcpy(bytes.data() + i, &edge, 4);
    }
    return bytes;
}

struct Run {
    std::vector<uint8_t> Out[2];
    // Both counts go in as limits in bytes and come back from ConverterProcess as what was really
    // used.
    uint32_t Written;
    uint32_t Consumed;
};

Run Convert(PcmConverter* c, const std::vector<uint8_t> (&planes)[2], uint32_t room,
            int32_t step, int32_t gain)
{
    Run run;
    // Both runs start from the same fill, so comparing whole buffers also covers the guard and
    // whatever part of the room was left unwritten.
    for (std::vector<uint8_t>& out : run.Out)
        out.assign(room + kGuard, kGuardByte);
    uint8_t* dst[2] = {run.Out[0].data(), run.Out[1].data()};
    const uint8_t* src[2] = {planes[0].data(), planes[1].data()};
    run.Written = room;
    run.Consumed = uint32_t(planes[0].size());
    ConverterProcess(c, dst, src, &run.Written, &run.Consumed, step, gain);
    return run;
}

const char* Describe(const AudioFormat& f, char* text, size_t size)
{
    snprintf(text, size, "%d ch %d Hz %d/%d bits flags %x", f.Channels, f.SampleRate, f.Bits,
             f.FracBits, f.Flags);
    return text;
}

void CompareCase(RoutineCheck* check, int* generated)
{
    const AudioFormat src = RandomFormat(check, true);
    const AudioFormat dst = RandomFormat(check, false);
    const int highQuality = int(Pick(check, 2));
    const int gainEnabled = int(Pick(check, 2));
    PcmConverter* converter = ConverterCreate(Allocator());
    if (ConverterSetup(converter, &dst, &src, highQuality, gainEnabled) != 0) {
        ConverterDestroy(converter);
        return RoutineFail(check, "a supported pair was refused");
    }
    *generated += converter->Entry != ConverterPortableEntry;
    // The reference: the same state running the portable loop.
    PcmConverter reference = *converter;
    // The copy is taken after setup and before any conversion, so both start with equal state and
    // differ only in Entry.
    reference.Entry = ConverterPortableEntry;
    for (int call = 0; call < kCallsPerCase; ++call) {
        const int32_t step = RandomStep(check);
        const int32_t gain = RandomGain(check);
        const uint32_t frames = 1 + Pick(check, 300);
        // SrcFrameBytes is known only after setup. Both planes get this full size whether or not
        // the source is planar.
        const size_t planeBytes = size_t(frames) * uint32_t(converter->SrcFrameBytes);
        const std::vector<uint8_t> planes[2] = {RandomBytes(check, planeBytes),
                                                RandomBytes(check, planeBytes)};
        // From 4 to 2400 bytes, independent of the frame count, so either the output room or the
        // input may be what ends a call.
        const uint32_t room = 4 * (1 + Pick(check, 600));
        const Run got = Convert(converter, planes, room, step, gain);
        const Run want = Convert(&reference, planes, room, step, gain);
        const ConverterBlock& g = converter->Block;
        const ConverterBlock& w = reference.Block;
        if (got.Out[0] != want.Out[0] || got.Out[1] != want.Out[1] || got.Written != want.Written ||
            got.Consumed != want.Consumed || g.Position != w.Position || g.ErrorA != w.ErrorA ||
            g.ErrorB != w.ErrorB) {
            char from[80], to[80];
            size_t at = 0;
            // Searches the first plane only. If that plane agrees and the mismatch is in the
            // second plane, a count or the state, the reported byte is the buffer size, for
            // example 464 for a room of 400.
            while (at < got.Out[0].size() && got.Out[0][at] == want.Out[0][at])
                ++at;
            RoutineFail(check,
                        "%s -> %s, quality %d, gain %d (%d), step %x, %u frames, room %u: "
                        "written %u/%u consumed %u/%u position %d/%d errors %d,%d/%d,%d, "
                        "first difference at byte %zu",
                        Describe(src, from, sizeof from), Describe(dst, to, sizeof to),
                        highQuality, gainEnabled, gain, step, frames, room, got.Written,
                        want.Written, got.Consumed, want.Consumed, g.Position, w.Position,
                        g.ErrorA, g.ErrorB, w.ErrorA, w.ErrorB, at);
            // After a mismatch the two states may have diverged, so further calls would only
            // report consequences of the first.
            break;
        }
    }
    // Only the converter made by ConverterCreate is destroyed; the reference is a plain copy on
    // the stack.
    ConverterDestroy(converter);
}

void Bench(RoutineCheck* check)
{
    AudioFormat cd{1, 2, 44100, 4, 0, 16, 15, 0};
    PcmConverter* converter = ConverterCreate(Allocator());
    if (ConverterSetup(converter, &cd, &cd, 1, 1) != 0)
        return RoutineFail(check, "bench setup failed");
    PcmConverter reference = *converter;
    reference.Entry = ConverterPortableEntry;
    // 44100 frames of 4 bytes, 176400 in all; the output is the same size because source and
    // destination share one format.
    const std::vector<uint8_t> second = RandomBytes(check, 44100 * 4);
    std::vector<uint8_t> out(second.size());
    for (PcmConverter* c : {converter, &reference}) {
        RoutineBench(check, c == converter ? "entry, 1 s s16 stereo with gain" :
                                             "portable, 1 s s16 stereo with gain",
                     20, [&] {
                         uint8_t* dst[2] = {out.data(), nullptr};
                         const uint8_t* src[2] = {second.data(), nullptr};
                         // Set anew in every iteration because ConverterProcess overwrites both
                         // counts; otherwise a run would start from the limits the previous one
                         // left.
                         uint32_t written = uint32_t(out.size());
                         uint32_t consumed = uint32_t(second.size());
                         ConverterProcess(c, dst, src, &written, &consumed, 0x10000, 180);
                     });
    }
    ConverterDestroy(converter);
}

}  // namespace

void CheckConverter(RoutineCheck* check)
{
    CodeGenTestSetUp();
    int generated = 0;
    for (int i = 0; i < kCases; ++i)
        CompareCase(check, &generated);
#if defined(__arm__)
    // A setup that falls back to the portable Entry compares that loop with itself and proves
    // nothing, so on ARM at least 200 of the 400 cases must have another Entry.
    if (generated < kCases / 2)
        RoutineFail(check, "only %d of %d setups generated a routine", generated, kCases);
#endif
    if (check->Bench)
        Bench(check);
}
