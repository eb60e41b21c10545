// Two MPEG audio decoders set up and run at once on two threads (as the metadata reader creates
// codecs while the player decodes): the process-wide tables are built once, and both decode
// the same frames to the same samples.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "audio/mp3/mp3_decoder.h"
#include "tests/audio/mp3/mp3_test_frames.h"

namespace {

constexpr size_t kThreadFrameBytes = 672;   // layer I, 32 kHz, 448 kbit/s
constexpr int kThreadFrames = 6;

Mp3Bytes ThreadStream() {
    std::mt19937 rng(9);
    Mp3HeaderFields h;
    h.BitRateIndex = 14;
    h.RateIndex = 2;
    Mp3Bytes out;
    for (int i = 0; i < kThreadFrames; ++i) {
        const Mp3Bytes frame = Mp3Layer1Frame(h, Mp3RandomLayer1(rng, 2, 32, 8 * kThreadFrameBytes - 32), kThreadFrameBytes);
        out.insert(out.end(), frame.begin(), frame.end());
    }
    out.resize(out.size() + 4, 0);
    return out;
}

std::vector<int32_t> DecodeAll(const Mp3Bytes& stream) {
    auto dec = std::make_unique<Mp3Decoder>();
    Mp3Init(dec.get(), 0);
    auto slots = std::make_unique<int32_t[][MP3_MAX_SAMPLES]>(MP3_MAX_CHANNELS);
    std::vector<int32_t> pcm;
    const uint8_t* at = stream.data();
    int left = int(stream.size()) - 4;
    while (Mp3ParseFrame(dec.get(), at, left, slots.get()) == 0) {
        Mp3Synthesize(dec.get(), slots.get());
        pcm.insert(pcm.end(), dec->Pcm[0], dec->Pcm[0] + dec->Samples);
        at += dec->Consumed;
        left -= dec->Consumed;
    }
    return pcm;
}

TEST(Mp3ThreadsTest, TwoDecodersStartingAtOnceDecodeAlike) {
    const Mp3Bytes stream = ThreadStream();
    std::vector<int32_t> results[2];
    std::thread first([&] { results[0] = DecodeAll(stream); });
    std::thread second([&] { results[1] = DecodeAll(stream); });
    first.join();
    second.join();
    EXPECT_EQ(results[0].size(), size_t(kThreadFrames * 384));
    EXPECT_EQ(results[0], results[1]);
}

}  // namespace
