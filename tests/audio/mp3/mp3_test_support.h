// MP3D in an engine test context: the codec between a test source and a capture sink, fed
// with a file's bytes in packets of random sizes; and the comparison of its planar output with
// a float reference after a lag search.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "audio/mp3/mp3_codec.h"
#include "framework/node_lifecycle.h"
#include "tests/engine/engine_test_context.h"
#include "tests/engine/flow_test_support.h"

inline constexpr int32_t MP3_TAG_LAYER12 = 0x50;
inline constexpr int32_t MP3_TAG_LAYER3 = 0x55;

inline std::vector<uint8_t> Mp3ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline PacketFormat Mp3InputFormat(int32_t tag, int rate, int channels, int byteRate = 0) {
    PacketFormat f{};
    f.Type = PACKET_AUDIO;
    f.Audio.FormatTag = tag;
    f.Audio.SampleRate = rate;
    f.Audio.Channels = channels;
    f.ByteRate = byteRate;
    return f;
}

struct Mp3NodeTest : EngineTest {
    void SetUp() override {
        EngineTest::SetUp();
        node.Register(Mp3DecoderClassTable);
    }
};

// Planar output, one vector of 27-fraction-bit samples per channel.
struct Mp3Output {
    std::vector<int32_t> Planes[2];
    size_t Frames = 0;
};

inline void Mp3Collect(const CaptureLog& log, int channels, Mp3Output* out) {
    for (const Delivery& d : log.Taken()) {
        if (!d.HasPacket)
            continue;
        const std::vector<uint8_t>* planes[2] = {&d.Data, &d.Plane1};
        for (int c = 0; c < channels; ++c) {
            const size_t n = planes[c]->size() / 4;
            const size_t at = out->Planes[c].size();
            out->Planes[c].resize(at + n);
            memcpy(out->Planes[c].data() + at, planes[c]->data(), n * 4);
        }
        ++out->Frames;
    }
}

// Feeds the bytes in packets of 1 to maxPacket bytes.
inline void Mp3Feed(CodecDriver& driver, const std::vector<uint8_t>& bytes, unsigned seed, size_t maxPacket) {
    std::mt19937 rng(seed);
    size_t at = 0;
    while (at < bytes.size()) {
        const size_t n = std::min(bytes.size() - at, size_t(1 + rng() % maxPacket));
        driver.SendBytes(std::vector<uint8_t>(bytes.begin() + long(at), bytes.begin() + long(at + n)),
                         TIME_UNKNOWN, 1, Flow(0, 0));
        at += n;
    }
}

struct Mp3Accuracy {
    int Lag = 0;            // reference sample = decoded sample + lag
    double SnrDb = 0;
    double MaxLsb = 0;      // in 16-bit steps
    size_t Compared = 0;
};

// Finds the lag within +-maxLag that best aligns the decoded output with the interleaved float
// reference, then measures SNR and the largest difference over the common part.
inline Mp3Accuracy Mp3Compare(const Mp3Output& got, int channels, const std::vector<float>& ref, int maxLag) {
    const double scale = 1.0 / double(1 << 27);
    const long refFrames = long(ref.size()) / channels;
    const long gotFrames = long(got.Planes[0].size());
    auto error = [&](int lag, long from, long count, long stride, double* signal, double* noise, double* peak) {
        *signal = *noise = *peak = 0;
        size_t n = 0;
        for (long i = from; i < from + count; i += stride) {
            const long r = i + lag;
            if (i < 0 || i >= gotFrames || r < 0 || r >= refFrames)
                continue;
            for (int c = 0; c < channels; ++c) {
                const double want = ref[size_t(r * channels + c)];
                const double diff = got.Planes[c][size_t(i)] * scale - want;
                *signal += want * want;
                *noise += diff * diff;
                *peak = std::max(*peak, std::fabs(diff));
                ++n;
            }
        }
        return n;
    };
    Mp3Accuracy best;
    double bestNoise = -1;
    // The lag is sought on every eighth frame of the window (a lag one frame off still costs
    // far more than the codec's noise), then the whole output is compared at it: a full
    // window per lag made this the slowest part of the tests under emulation.
    for (int lag = -maxLag; lag <= maxLag; ++lag) {
        double s, e, p;
        const long start = std::max<long>(0, -lag) + 2048;
        if (!error(lag, start, 8192, 8, &s, &e, &p))
            continue;
        if (bestNoise < 0 || e < bestNoise) {
            bestNoise = e;
            best.Lag = lag;
        }
    }
    double s, e, p;
    best.Compared = error(best.Lag, 0, gotFrames, 1, &s, &e, &p);
    best.SnrDb = e > 0 ? 10 * std::log10(s / e) : 999;
    best.MaxLsb = p * 32768;
    return best;
}

inline std::vector<float> Mp3ReadFloats(const std::string& path) {
    const std::vector<uint8_t> bytes = Mp3ReadFile(path);
    std::vector<float> out(bytes.size() / 4);
    memcpy(out.data(), bytes.data(), out.size() * 4);
    return out;
}
