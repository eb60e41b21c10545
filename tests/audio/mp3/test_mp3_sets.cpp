// The MPEG audio decode does not depend on the core it runs on: each fixture, decoded whole with
// the portable routine set and with the set this core selects (ARMv4 under -cpu arm926, ARMv6
// under -cpu arm1136, the portable one on x86-64), gives the PCM digest listed below, which
// the x86-64 build produced. The input digest tells a fixture remade by another encoder
// version apart from a change in the decoder's output.
#include <gtest/gtest.h>

#include <memory>

#include "platform/cpu_identify.h"
#include "runtime/errors.h"
#include "tests/audio/mp3/mp3_test_support.h"

namespace {

// 64-bit FNV-1a, continued from `hash`.
uint64_t Mp3SetsDigest(const void* data, size_t n, uint64_t hash = 0xCBF29CE484222325ull) {
    const auto* p = static_cast<const uint8_t*>(data);
    for (size_t i = 0; i < n; ++i)
        hash = (hash ^ p[i]) * 0x100000001B3ull;
    return hash;
}

// The digest of every frame's PCM, channel after channel, decoded with the routine set.
uint64_t Mp3SetsDecode(const std::vector<uint8_t>& file, const Mp3Routines* set, int* frames) {
    // The parser may read 4 bytes past the data it is given.
    std::vector<uint8_t> bytes(file);
    bytes.resize(file.size() + 8, 0);
    auto dec = std::make_unique<Mp3Decoder>();
    Mp3Init(dec.get(), 0);
    dec->Imdct = set->Imdct;
    dec->Synth = set->Synth;
    std::vector<int32_t> slotValues(sizeof(Mp3FrameSlots) / sizeof(int32_t));
    auto* slots = reinterpret_cast<Mp3FrameSlots*>(slotValues.data());
    const uint8_t* data = bytes.data();
    int left = int(file.size());
    uint64_t hash = Mp3SetsDigest(nullptr, 0);
    *frames = 0;
    for (;;) {
        const int result = Mp3ParseFrame(dec.get(), data, left, *slots);
        data += dec->Consumed;
        left -= dec->Consumed;
        if (result != 0)
            break;
        Mp3Synthesize(dec.get(), *slots);
        for (int c = 0; c < dec->Channels; ++c)
            hash = Mp3SetsDigest(dec->Pcm[c], sizeof(int32_t) * size_t(dec->Samples), hash);
        ++*frames;
    }
    return hash;
}

struct Mp3SetsCase {
    const char* File;
    uint64_t Input;
    uint64_t Pcm;
};

// Long blocks with mid/side stereo, short blocks, layer II with CRC words.
constexpr Mp3SetsCase kMp3SetsCases[] = {
    {"l3_joint.mp3", 12125481956369060704ull, 17722167237229070064ull},
    {"l3_clicks.mp3", 1967720343753669411ull, 12195986767824582685ull},
    {"l2_joint_crc.mp2", 17120748285769808220ull, 8831216894814427657ull},
};

TEST(Mp3Sets, EverySetDecodesTheFixturesToTheListedPcm) {
    CpuInfo cpu{};
    CpuIdentify(&cpu);
    const Mp3Routines* sets[] = {Mp3RoutinesPortable(), Mp3RoutinesSelect(cpu.CPUCaps)};
    for (const Mp3SetsCase& c : kMp3SetsCases) {
        SCOPED_TRACE(c.File);
        const std::vector<uint8_t> file = Mp3ReadFile(std::string(MP3_FIXTURES) + "/" + c.File);
        ASSERT_FALSE(file.empty());
        ASSERT_EQ(Mp3SetsDigest(file.data(), file.size()), c.Input)
            << "the fixture is not the one the list was made from";
        for (const Mp3Routines* set : sets) {
            int frames = 0;
            EXPECT_EQ(Mp3SetsDecode(file, set, &frames), c.Pcm)
                << (set == Mp3RoutinesPortable() ? "portable" : "selected") << " set";
            EXPECT_GT(frames, 20);
        }
    }
}

}  // namespace
