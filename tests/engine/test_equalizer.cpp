// EQUA's input formats, its one-sample delay, the gain table's ends, the normaliser, the
// notifications and the player's re-placing; EQPR's presets and live settings.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "engine/player_ids.h"
#include "framework/node_notify.h"
#include "runtime/errors.h"
#include "tests/engine/equalizer_test_context.h"

namespace {

// Repeatable noise from a linear congruential generator that wraps at 32 bits. The upper half is
// used because the low bits of such a generator repeat after short periods. Equal seeds give equal
// samples, and different seeds keep channels apart.
std::vector<int16_t> EqNoise(size_t frames, uint32_t seed) {
    std::vector<int16_t> x(frames);
    for (int16_t& v : x) {
        seed = seed * 1103515245u + 12345u;
        v = int16_t(seed >> 16);
    }
    return x;
}

TEST_F(EqualizerTest, InputFormatsTakenWhileOn) {
    const struct {
        const char* What;
        int Use;
        int Channels;
        int Result;
        int OutChannels;
    } kCases[] = {
        {"off: refused", 0, 2, ERR_INVALIDPARAM, 0},
        {"mono", 1, 1, 0, 1},
        {"stereo", 1, 2, 0, 2},
        {"three channels give two", 1, 3, 0, 2},
        {"four channels give two", 1, 4, 0, 2},
        {"six channels: refused", 1, 6, ERR_INVALIDPARAM, 0},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.What);
        // Drops the input left by the previous row, so each row sets EQ_USE with nothing connected
        // and a refused row cannot show an older output format.
        Connect(PacketFormat{});
        ASSERT_EQ(SetInt(EQ_USE, c.Use), 0);
        EXPECT_EQ(Connect(EqInputFormat(c.Channels)), c.Result);
        const PacketFormat& out = Codec()->OutFormat;
        if (c.Result) {
            EXPECT_EQ(out.Type, PACKET_NONE);
            EXPECT_EQ(E()->Converter, nullptr);
            continue;
        }
        EXPECT_EQ(out.Type, PACKET_AUDIO);
        EXPECT_EQ(out.Audio.Channels, c.OutChannels);
        EXPECT_EQ(out.Audio.Bits, 32);
        // With 27 fraction bits full scale is 1 << 27. A 16-bit sample is therefore scaled by
        // 4096, as 32768 * 4096 is 1 << 27.
        EXPECT_EQ(out.Audio.FracBits, 27);
        EXPECT_EQ(out.Audio.Flags, uint32_t(AUDIO_PLANAR));
        EXPECT_EQ(out.Audio.SampleRate, 44100);
    }
}

TEST_F(EqualizerTest, FlatSettingsDelayTheInputByOneSample) {
    Settings(0, 0, std::vector<int>(EQ_BANDS, 0));
    ASSERT_EQ(Connect(EqInputFormat(3)), 0);
    // Each channel has its own seed, so a swapped channel or a third one mixed into the first two
    // would show.
    const std::vector<std::vector<int16_t>> in = {EqNoise(700, 1), EqNoise(700, 2), EqNoise(700, 3)};
    std::vector<std::vector<int32_t>> out(2);
    // Two packets of 350 frames: sample 350 of the output must be input sample 349, so the delay
    // has to carry over from one packet to the next.
    for (size_t at = 0; at < 700; at += 350) {
        std::vector<std::vector<int16_t>> part;
        for (const auto& channel : in)
            part.emplace_back(channel.begin() + long(at), channel.begin() + long(at) + 350);
        const auto planes = Run(EqInterleave(part));
        ASSERT_EQ(planes.size(), 2u);
        for (size_t c = 0; c < 2; ++c)
            out[c].insert(out[c].end(), planes[c].begin(), planes[c].end());
    }
    for (size_t c = 0; c < 2; ++c) {
        // Before the first packet the history is empty, so the delayed output opens with silence.
        EXPECT_EQ(out[c][0], 0);
        for (size_t n = 1; n < out[c].size(); ++n)
            ASSERT_EQ(out[c][n], int32_t(in[c][n - 1]) * 4096) << "channel " << c << " sample " << n;
    }
    // After a flush the history is gone again.
    ASSERT_EQ(NodeSet(Eq, CODEC_FLUSH, nullptr, 0), 0);
    // Two frames in give two out: the empty history and then the first frame. The second frame,
    // 200 and 400, stays behind in the history. Without the flush the first output would be the
    // last noise sample.
    const auto planes = Run(EqInterleave<int16_t>({{100, 200}, {300, 400}, {5, 6}}));
    EXPECT_EQ(planes[0], (std::vector<int32_t>{0, 100 * 4096}));
    EXPECT_EQ(planes[1], (std::vector<int32_t>{0, 300 * 4096}));
}

TEST_F(EqualizerTest, SettingsBeyondEighteenDecibelsUseTheTableEnds) {
    const struct {
        int Setting;
        int SameAs;
    } kCases[] = {{20, 18}, {19, 18}, {-20, -18}, {-19, -18}};
    const std::vector<uint8_t> noise = EqInterleave<int16_t>({EqNoise(2000, 9), EqNoise(2000, 10)});
    // Runs the same noise through one setting. Disconnecting first clears the filter history, so
    // that two runs differ only by their gains and can be compared sample by sample.
    auto output = [&](int preAmp, int band) {
        std::vector<int> bands(EQ_BANDS, 0);
        bands[6] = band;
        Connect(PacketFormat{});
        Settings(0, preAmp, bands);
        EXPECT_EQ(Connect(EqInputFormat(2)), 0);
        return Run(noise);
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.Setting);
        EXPECT_EQ(output(0, c.Setting), output(0, c.SameAs));
        EXPECT_EQ(output(c.Setting, 0), output(c.SameAs, 0));
    }
    // Guards the comparisons above: they would also hold if the band setting had no effect at all.
    EXPECT_NE(output(0, 18), output(0, 17));
    EXPECT_EQ(EqualizerGainOf(0), EQ_UNITY);
}

// A block at twice full scale (32-bit input with 27 fraction bits reaches the filter as it is).
TEST_F(EqualizerTest, NormaliserRampsDownThenRecoversByAStepPerQuietBlock) {
    Settings(1, 0, std::vector<int>(EQ_BANDS, 0));
    ASSERT_EQ(Connect(EqInputFormat(1, 32)), 0);
    const int32_t twice = 2 * EQ_UNITY;
    const auto loud = Run(EqInterleave<int32_t>({std::vector<int32_t>(256, twice)}))[0];
    // Sample 0 is the empty history; the gain moves from 1.0 to 15/32 over 32 samples.
    EXPECT_EQ(loud[0], 0);
    // The gain falls by 17/32 in 32 equal steps. One step is 17/1024, or 34/2048, which in
    // integers is the value shifted right by 11 times 0x22.
    EXPECT_EQ(loud[1], twice - (twice >> 11) * 0x22);
    EXPECT_EQ(loud[31], twice - 31 * (twice >> 11) * 0x22);
    // From here on the gain is 15/32, and twice full scale times 15/32 is 15/16 of full scale.
    for (size_t n = 32; n < loud.size(); ++n)
        ASSERT_EQ(loud[n], EQ_UNITY / 16 * 15) << n;
    const int32_t down = E()->NormGain.load();
    EXPECT_EQ(down, EQ_UNITY / 32 * 15);

    // Louder than 0.75 of full scale after the gain: it stays.
    const auto held = Run(EqInterleave<int32_t>({std::vector<int32_t>(256, twice)}))[0];
    EXPECT_EQ(held[100], EQ_UNITY / 16 * 15);
    EXPECT_EQ(E()->NormGain.load(), down);

    // Quiet blocks: the first still starts with the last loud sample; then up by 32/31 per
    // block until 1.0 is reached.
    const std::vector<uint8_t> quiet = EqInterleave<int32_t>({std::vector<int32_t>(2048, EQ_UNITY / 8)});
    Run(quiet);
    EXPECT_EQ(E()->NormGain.load(), down);
    double previous = down;
    int blocks = 0;
    // The limit of 100 ends the loop if the gain stops rising; the count check below then fails
    // instead of the test hanging.
    while (E()->NormGain.load() < EQ_UNITY * 0.99 && blocks < 100) {
        Run(quiet);
        const double now = E()->NormGain.load();
        // The last step is cut off at 1.0 and so is smaller than 32/31; only steps that stay below
        // 0.99 are compared.
        if (now < EQ_UNITY * 0.99) {
            EXPECT_NEAR(now / previous, 32.0 / 31.0, 0.001) << "block " << blocks;
        }
        previous = now;
        ++blocks;
    }
    // Going from 15/32 to 0.99 needs a factor of about 2.11. 32/31 to the power of 23 is about
    // 2.08 and to the power of 24 about 2.14, so the 24th block gets there.
    EXPECT_EQ(blocks, 24);
    EXPECT_NEAR(E()->NormGain.load(), double(EQ_UNITY), EQ_UNITY * 0.001);
    Run(quiet);
    EXPECT_NEAR(E()->NormGain.load(), double(EQ_UNITY), EQ_UNITY * 0.001);

    // VolNorm off: back to 1.0 with the next packet.
    ASSERT_EQ(SetInt(EQ_VOLNORM, 0), 0);
    EXPECT_EQ(E()->NormGain.load(), EQ_UNITY);
}

// Notification callback; user points to the counter of one subscribed id.
int EqCount(void* user) {
    ++*static_cast<int*>(user);
    return 0;
}

TEST_F(EqualizerTest, SettingChangesNotifyEveryBoundControl) {
    Settings(0, 0, std::vector<int>(EQ_BANDS, 0));
    // EQ_USE has to stay at index 0, as the checks below treat that counter apart. The loop relies
    // on the ids of the ten bands following EQ_PREAMP without a gap.
    std::vector<int> ids = {EQ_USE, EQ_VOLNORM};
    for (int i = 0; i <= EQ_BANDS; ++i)
        ids.push_back(EQ_PREAMP + i);
    // Sized once and not resized later, because the subscriptions hold pointers to its elements.
    std::vector<int> counts(ids.size(), 0);
    for (size_t i = 0; i < ids.size(); ++i)
        ASSERT_NE(NodeSubscribe(Eq, ids[i], EqCount, &counts[i]), nullptr);
    ASSERT_EQ(SetInt(EQ_BAND1 + 4, 5), 0);
    std::vector<int> once(ids.size(), 1);
    // One changed band notifies the normaliser, the preamp and all the bands, but not EQ_USE.
    once[0] = 0;
    EXPECT_EQ(counts, once);
    ASSERT_EQ(SetInt(EQ_BAND1 + 4, 5), 0);
    EXPECT_EQ(counts, once) << "an unchanged value notifies nothing";
    ASSERT_EQ(SetInt(EQ_TOGGLE, 0), 0);
    EXPECT_EQ(counts[0], 1);
    EXPECT_EQ(GetInt(EQ_USE), 0);
    // Each subscription is named by the same id, function and pointer, and has to go before counts
    // does.
    for (size_t i = 0; i < ids.size(); ++i)
        NodeUnsubscribe(Eq, ids[i], EqCount, &counts[i]);
}

constexpr FourCC CLASS_EQ_TEST_PLAYER = FCC("TEQP");

struct EqTestPlayer {
    Node Base;
    int Places;
};

int EqTestPlace(Node* node) {
    ++reinterpret_cast<EqTestPlayer*>(node)->Places;
    // An error is returned on purpose: it can be told apart from a plain success when SetInt hands
    // the player's answer back.
    return ERR_NOTSUPPORTED;
}

const NodeMeta kEqTestPlayerClass[] = {
    NM_CLASS(CLASS_EQ_TEST_PLAYER),
    NM_SIZE(sizeof(EqTestPlayer)),
    NM_ACTION(PLAY_EQUALIZER, EqTestPlace),
    NM_END(CLASS_NODE),
};

TEST_F(EqualizerTest, UseAsksThePlayerToPlaceTheEqualizer) {
    node.Register(kEqTestPlayerClass);
    Node* player = NodeCreate(CLASS_EQ_TEST_PLAYER);
    ASSERT_NE(player, nullptr);
    node.Ctx->Player = player;
    EXPECT_EQ(SetInt(EQ_USE, 1), ERR_NOTSUPPORTED) << "the player's answer";
    EXPECT_EQ(reinterpret_cast<EqTestPlayer*>(player)->Places, 1);
    EXPECT_EQ(SetInt(EQ_TOGGLE, 0), ERR_NOTSUPPORTED);
    EXPECT_EQ(reinterpret_cast<EqTestPlayer*>(player)->Places, 2);
    EXPECT_EQ(SetInt(EQ_PREAMP, 3), 0);
    EXPECT_EQ(reinterpret_cast<EqTestPlayer*>(player)->Places, 2) << "gains do not re-place";
    // Cleared before the delete, so the context does not keep a pointer to a freed player for the
    // teardown.
    node.Ctx->Player = nullptr;
    NodeDelete(player);
}

using EqProfileBytes = std::vector<int8_t>;

EqProfileBytes EqProfileData(Node* profiles, int index) {
    // Filled with 99, a value found in none of the presets, so a byte that was not written shows
    // up in the comparison.
    EqProfileBytes bytes(EQ_PROFILE_BYTES, 99);
    EXPECT_EQ(NodeGet(profiles, PROFILE_DATA + index, bytes.data(), bytes.size()), 0);
    return bytes;
}

TEST_F(EqualizerTest, ProfilesStartWithTheNinePresets) {
    // Each row holds the normaliser switch, the preamp and then the ten bands, 12 bytes in all.
    const EqProfileBytes kPresets[] = {
        {0, 0, 8, 8, 8, 5, 1, -4, -8, -10, -11, -11},      {0, 0, 0, 0, 0, 0, 0, 0, -7, -7, -7, -10},
        {0, 0, 8, 6, 1, 0, 0, -6, -7, -7, 0, 0},            {0, 0, -5, 0, 3, 4, 5, 5, 3, 2, 2, 1},
        {0, 0, -2, 4, 6, 7, 4, -1, -2, -2, -2, -2},         {0, 0, 7, 4, -5, -8, -4, 3, 8, 10, 10, 10},
        {0, 0, 4, 1, -1, -2, -1, 3, 7, 8, 10, 11},          {0, 0, 7, 5, 0, -5, -5, 0, 7, 8, 8, 8},
        {0, 0, -10, -10, -10, -4, 2, 10, 14, 14, 14, 16},
    };
    int count = 0;
    ASSERT_EQ(NodeGet(Profiles, PROFILE_COUNT, &count, sizeof count), 0);
    // Has to stop the test on a mismatch, since count is the bound for indexing kPresets.
    ASSERT_EQ(count, 9);
    for (int i = 0; i < count; ++i)
        EXPECT_EQ(EqProfileData(Profiles, i), kPresets[i]) << "preset " << i;
}

TEST_F(EqualizerTest, ProfileSettingsAreTheLiveSettings) {
    constexpr int kRock = 5;
    int select = kRock;
    ASSERT_EQ(NodeSet(Profiles, PROFILE_CURRENT, &select, sizeof select), 0);
    // The profile bytes have no field for EQ_USE; choosing a preset switches the equalizer on by
    // itself.
    EXPECT_EQ(GetInt(EQ_USE), 1);
    EXPECT_EQ(GetInt(EQ_BAND1), 7);
    EXPECT_EQ(GetInt(EQ_BAND1 + 9), 10);
    int current = -1;
    ASSERT_EQ(NodeGet(Profiles, PROFILE_CURRENT, &current, sizeof current), 0);
    EXPECT_EQ(current, kRock);

    ASSERT_EQ(SetInt(EQ_VOLNORM, 1), 0);
    ASSERT_EQ(SetInt(EQ_PREAMP, -3), 0);
    EqProfileBytes live(EQ_PROFILE_BYTES, 99);
    ASSERT_EQ(NodeGet(Profiles, PROFILE_SETTINGS, live.data(), live.size()), 0);
    // The selected preset with the two edits above in its first two bytes: what is read back is
    // the current state and not the stored preset.
    EXPECT_EQ(live, (EqProfileBytes{1, -3, 7, 4, -5, -8, -4, 3, 8, 10, 10, 10}));

    const EqProfileBytes zero(EQ_PROFILE_BYTES, 0);
    ASSERT_EQ(NodeSet(Profiles, PROFILE_SETTINGS, zero.data(), zero.size()), 0);
    // Writing all zeros switches the equalizer off, although selecting a preset had switched it
    // on.
    EXPECT_EQ(GetInt(EQ_USE), 0);
    EXPECT_EQ(GetInt(EQ_VOLNORM), 0);
    EXPECT_EQ(GetInt(EQ_PREAMP), 0);

    // One byte less and one more than a profile: the size has to match exactly for reading as well
    // as for writing.
    for (size_t size : {size_t(11), size_t(13)}) {
        std::vector<int8_t> wrong(size, 1);
        EXPECT_EQ(NodeSet(Profiles, PROFILE_SETTINGS, wrong.data(), size), ERR_INVALIDDATA);
        EXPECT_EQ(NodeGet(Profiles, PROFILE_SETTINGS, wrong.data(), size), ERR_INVALIDDATA);
    }
    EXPECT_EQ(GetInt(EQ_USE), 0);
}

TEST_F(EqualizerTest, EndOfDataGivesNoFurtherOutput) {
    Settings(0, 0, std::vector<int>(EQ_BANDS, 0));
    ASSERT_EQ(Connect(EqInputFormat(2)), 0);
    const FlowState state{FLOW_DROP_NONE, TIME_UNKNOWN, 0};
    // The sample held back by the delay is not sent after the end of data, and the answer is the
    // same with or without a flow state.
    EXPECT_EQ(Codec()->Process(Codec(), nullptr, &state), ERR_NEEDMOREDATA);
    EXPECT_EQ(Codec()->Process(Codec(), nullptr, nullptr), ERR_NEEDMOREDATA);
}

}  // namespace
