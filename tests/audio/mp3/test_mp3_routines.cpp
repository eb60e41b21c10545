// The portable MPEG audio routine set against the transforms written out in double precision
// (the IMDCT with windowing and overlap-add, the polyphase synthesis with its 1024-value
// buffer), and the edges that pin scale, signs and phase.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "audio/mp3/mp3_routines.h"

namespace {

constexpr double kMp3One = 1 << MP3_FRACTION_BITS;
// Largest difference from the double transforms, in units of 2^-27 (a 16-bit LSB is 4096):
// the IMDCT keeps within half a 16-bit LSB; the synthesis within one, set by the history's
// rounding to 16 fraction bits (2^-17 times up to 2.73, the largest sum of one output's taps).
constexpr double kMp3ImdctBound = 2048;
constexpr double kMp3SynthBound = 4096;

const Mp3Routines* Mp3TestPortable()
{
    return Mp3RoutinesPortable();
}

// The window of a block type at position i of the 36 (short: of the 12).
double Mp3TestWindow(int blockType, int i)
{
    auto longSine = [](int n) { return std::sin(M_PI / 36 * (n + 0.5)); };
    auto shortSine = [](int n) { return std::sin(M_PI / 12 * (n + 0.5)); };
    switch (blockType) {
    case MP3_BLOCK_START:
        return i < 18 ? longSine(i) : i < 24 ? 1.0 : i < 30 ? shortSine(i - 18) : 0.0;
    case MP3_BLOCK_STOP:
        return i < 6 ? 0.0 : i < 12 ? shortSine(i - 6) : i < 18 ? 1.0 : longSine(i);
    case MP3_BLOCK_SHORT:
        return shortSine(i);
    default:
        return longSine(i);
    }
}

// The windowed 36-value frame of one subband, as the standard defines it.
std::vector<double> Mp3TestFrame(const int32_t* lines, int blockType)
{
    std::vector<double> frame(36, 0.0);
    if (blockType != MP3_BLOCK_SHORT) {
        for (int i = 0; i < 36; ++i) {
            double sum = 0;
            for (int k = 0; k < 18; ++k)
                sum += lines[k] * std::cos(M_PI / 72 * (2 * i + 19) * (2 * k + 1));
            frame[i] = sum * Mp3TestWindow(blockType, i);
        }
        return frame;
    }
    for (int w = 0; w < 3; ++w) {
        for (int i = 0; i < 12; ++i) {
            double sum = 0;
            for (int k = 0; k < 6; ++k)
                sum += lines[3 * k + w] * std::cos(M_PI / 24 * (2 * i + 7) * (2 * k + 1));
            frame[6 + 6 * w + i] += sum * Mp3TestWindow(MP3_BLOCK_SHORT, i);
        }
    }
    return frame;
}

// Slots and new overlap of one granule in double precision.
void Mp3TestImdct(const int32_t* spectrum, const int32_t* overlap, int blockType, int mixed,
                  std::vector<double>* slots, std::vector<double>* newOverlap)
{
    slots->assign(MP3_GRANULE_SLOTS * MP3_SUBBANDS, 0.0);
    newOverlap->assign(MP3_GRANULE_VALUES, 0.0);
    for (int sb = 0; sb < MP3_SUBBANDS; ++sb) {
        int type = blockType == MP3_BLOCK_SHORT && mixed && sb < 2 ? MP3_BLOCK_NORMAL : blockType;
        std::vector<double> frame = Mp3TestFrame(spectrum + MP3_SUBBAND_LINES * sb, type);
        for (int t = 0; t < 36; ++t) {
            // Frequency inversion: odd time slots of odd subbands change sign.
            double value = (sb & 1) && (t & 1) ? -frame[t] : frame[t];
            if (t < 18)
                (*slots)[MP3_SUBBANDS * t + sb] = value + overlap[MP3_SUBBAND_LINES * sb + t];
            else
                (*newOverlap)[MP3_SUBBAND_LINES * sb + t - 18] = value;
        }
    }
}

struct Mp3TestGranule {
    std::vector<int32_t> Spectrum = std::vector<int32_t>(MP3_GRANULE_VALUES, 0);
    std::vector<int32_t> Overlap = std::vector<int32_t>(MP3_GRANULE_VALUES, 0);
    std::vector<int32_t> Slots = std::vector<int32_t>(MP3_GRANULE_SLOTS * MP3_SUBBANDS, 0);
};

TEST(Mp3Routines, ImdctOfOneLineFollowsTheWindowedCosine)
{
    // Line 0 of subband 0 at 1.0 gives slot t = cos(pi / 72 (2t + 19)) sin(pi / 36 (t + 1/2));
    // in subband 1 the odd slots change sign.
    for (int sb : {0, 1}) {
        Mp3TestGranule g;
        g.Spectrum[MP3_SUBBAND_LINES * sb] = int32_t(kMp3One);
        EXPECT_EQ(Mp3TestPortable()->Imdct(g.Spectrum.data(), g.Slots.data(), g.Overlap.data(),
                                    MP3_BLOCK_NORMAL, 0),
                  MP3_IMDCT_RESULT);
        for (int t = 0; t < 36; ++t) {
            double expected = kMp3One * std::cos(M_PI / 72 * (2 * t + 19)) *
                              std::sin(M_PI / 36 * (t + 0.5)) * ((sb & 1) && (t & 1) ? -1 : 1);
            int32_t got = t < 18 ? g.Slots[MP3_SUBBANDS * t + sb]
                                 : g.Overlap[MP3_SUBBAND_LINES * sb + t - 18];
            EXPECT_NEAR(got, expected, kMp3ImdctBound) << "subband " << sb << " slot " << t;
        }
        EXPECT_NEAR(std::abs(g.Slots[MP3_SUBBANDS * 4 + sb]) / kMp3One, 0.14645, 0.00001);
    }
}

TEST(Mp3Routines, ShortBlockInWindowOneLeavesTheFirstTwelveSlotsSilent)
{
    Mp3TestGranule g;
    g.Spectrum[3 * 2 + 1] = int32_t(kMp3One / 2);  // line 2 of window 1, subband 0
    Mp3TestPortable()->Imdct(g.Spectrum.data(), g.Slots.data(), g.Overlap.data(), MP3_BLOCK_SHORT, 0);
    for (int t = 0; t < 12; ++t)
        EXPECT_EQ(g.Slots[MP3_SUBBANDS * t], 0) << "slot " << t;
    int loud = 0;
    for (int t = 12; t < 18; ++t)
        loud += std::abs(g.Slots[MP3_SUBBANDS * t]) > kMp3One / 64;
    EXPECT_GT(loud, 0);
}

TEST(Mp3Routines, ImdctMatchesTheDoubleTransform)
{
    struct Case {
        int BlockType;
        int Mixed;
        int ActiveSubbands;  // the rest of the spectrum is 0
    };
    const Case cases[] = {
        {MP3_BLOCK_NORMAL, 0, 32}, {MP3_BLOCK_START, 0, 32}, {MP3_BLOCK_SHORT, 0, 32},
        {MP3_BLOCK_STOP, 0, 32},   {MP3_BLOCK_SHORT, 1, 32}, {MP3_BLOCK_NORMAL, 0, 7},
        {MP3_BLOCK_SHORT, 0, 1},   {MP3_BLOCK_SHORT, 1, 3},  {MP3_BLOCK_NORMAL, 0, 0},
    };
    std::mt19937 random(30);
    std::uniform_int_distribution<int32_t> line(-int32_t(kMp3One), int32_t(kMp3One));
    for (const Case& c : cases) {
        Mp3TestGranule g;
        for (int i = 0; i < MP3_SUBBAND_LINES * c.ActiveSubbands; ++i)
            g.Spectrum[i] = line(random) / 4;
        for (int32_t& v : g.Overlap)
            v = line(random) / 2;
        std::vector<double> slots, overlap;
        Mp3TestImdct(g.Spectrum.data(), g.Overlap.data(), c.BlockType, c.Mixed, &slots, &overlap);
        Mp3TestPortable()->Imdct(g.Spectrum.data(), g.Slots.data(), g.Overlap.data(), c.BlockType,
                          c.Mixed);
        double worst = 0;
        for (size_t i = 0; i < slots.size(); ++i)
            worst = std::max(worst, std::abs(g.Slots[i] - slots[i]));
        for (size_t i = 0; i < overlap.size(); ++i)
            worst = std::max(worst, std::abs(g.Overlap[i] - overlap[i]));
        EXPECT_LE(worst, kMp3ImdctBound) << "block type " << c.BlockType << " mixed " << c.Mixed
                                      << " subbands " << c.ActiveSubbands;
    }
}

// The synthesis window D of the standard as the routines hold it: D x 2^14 rounded half away
// from zero, read from the repository's copy of the table.
std::vector<double> Mp3TestWindowD()
{
    std::ifstream in(std::string(MPA_TABLE_FILES) + "/synthesis_window_D.txt");
    std::vector<double> d;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        int index = 0;
        long times65536 = 0;
        if (std::sscanf(line.c_str(), "%d %ld", &index, &times65536) == 2)
            d.push_back(std::round(times65536 / 4.0) / 16384);
    }
    return d;
}

// The standard polyphase synthesis, starting from a silent buffer.
std::vector<double> Mp3TestSynth(const std::vector<int32_t>& slots)
{
    static const std::vector<double> d = Mp3TestWindowD();
    EXPECT_EQ(d.size(), 512u);
    std::vector<double> v(1024, 0.0), pcm;
    for (size_t s = 0; s + MP3_SUBBANDS <= slots.size(); s += MP3_SUBBANDS) {
        v.insert(v.begin(), 64, 0.0);
        v.resize(1024);
        for (int i = 0; i < 64; ++i) {
            for (int k = 0; k < 32; ++k)
                v[i] += slots[s + k] * std::cos((16 + i) * (2 * k + 1) * M_PI / 64);
        }
        for (int j = 0; j < 32; ++j) {
            double sum = 0;
            for (int i = 0; i < 8; ++i)
                sum += v[128 * i + j] * d[64 * i + j] + v[128 * i + 96 + j] * d[64 * i + 32 + j];
            pcm.push_back(sum);
        }
    }
    return pcm;
}

struct Mp3TestSynthRun {
    std::vector<int32_t> History = std::vector<int32_t>(MP3_HISTORY_VALUES, 0);
    std::vector<int32_t> Pcm;
    int Phase = 0;

    void Run(const std::vector<int32_t>& slots)
    {
        size_t start = Pcm.size();
        Pcm.resize(start + slots.size());
        Phase = Mp3TestPortable()->Synth(slots.data(), Pcm.data() + start, Pcm.data() + Pcm.size(),
                                  History.data(), Phase);
    }
};

TEST(Mp3Routines, SynthMatchesTheDoubleFilterBankFromEveryPhase)
{
    std::mt19937 random(144);
    // Loud, but below where 32 subbands in phase would overflow the 32-bit sums.
    std::uniform_int_distribution<int32_t> sample(-int32_t(kMp3One) / 16, int32_t(kMp3One) / 16);
    std::vector<int32_t> slots(40 * MP3_SUBBANDS);
    for (int32_t& s : slots)
        s = sample(random);
    std::vector<double> expected = Mp3TestSynth(slots);
    // The history is silent, so the starting phase changes where values are kept, not PCM.
    for (int phase : {0, 1, 7, 15}) {
        Mp3TestSynthRun run;
        run.Phase = phase;
        run.Run(slots);
        double worst = 0;
        for (size_t i = 0; i < expected.size(); ++i)
            worst = std::max(worst, std::abs(run.Pcm[i] - expected[i]));
        EXPECT_LE(worst, kMp3SynthBound) << "phase " << phase;
        EXPECT_EQ(run.Phase, (phase - 40) & 15);
    }
}

TEST(Mp3Routines, SynthOfAConstantInSubbandZeroHasUnityGain)
{
    std::vector<int32_t> slots(36 * MP3_SUBBANDS, 0);
    for (size_t s = 0; s < slots.size(); s += MP3_SUBBANDS)
        slots[s] = int32_t(kMp3One / 2);
    Mp3TestSynthRun run;
    run.Run(slots);
    EXPECT_EQ(run.Phase, 12);
    // Once the 16 slots of history are filled; the window's own gain is 1 within 1e-4.
    for (size_t i = 16 * MP3_SUBBANDS; i < run.Pcm.size(); ++i)
        ASSERT_NEAR(run.Pcm[i] / kMp3One, 0.5, 1e-4) << "sample " << i;
}

TEST(Mp3Routines, SynthWritesWholeSlotsUpToTheEnd)
{
    std::vector<int32_t> slots(2 * MP3_SUBBANDS, int32_t(kMp3One / 8));
    const int32_t guard = 0x5A5A5A5A;
    std::vector<int32_t> pcm(2 * MP3_SUBBANDS, guard);
    std::vector<int32_t> history(MP3_HISTORY_VALUES, 0);
    // Room for one slot and a half: one slot is written.
    int phase = Mp3TestPortable()->Synth(slots.data(), pcm.data(), pcm.data() + 48, history.data(), 3);
    EXPECT_EQ(phase, 2);
    for (size_t i = MP3_SUBBANDS; i < pcm.size(); ++i)
        ASSERT_EQ(pcm[i], guard) << "sample " << i;
}

}  // namespace
