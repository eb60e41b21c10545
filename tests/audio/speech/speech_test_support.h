// Driving the speech and ADPCM decoders in tests: a codec node between the test source and
// sink, fed from the packet files of tests/media/make_speech_fixtures.sh, its 16-bit output
// gathered and compared with ffmpeg's decode sample by sample.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "tests/engine/engine_test_context.h"
#include "tests/engine/flow_test_support.h"

using SpeechBytes = std::vector<uint8_t>;
using SpeechPcm = std::vector<int16_t>;

inline std::string SpeechFixture(const std::string& name) { return std::string(SPEECH_FIXTURES) + "/" + name; }

inline SpeechBytes SpeechReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return SpeechBytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline SpeechPcm SpeechAsPcm(const SpeechBytes& bytes) {
    SpeechPcm pcm(bytes.size() / 2);
    memcpy(pcm.data(), bytes.data(), pcm.size() * 2);
    return pcm;
}

// The samples of every packet the sink took, in order.
inline SpeechPcm SpeechTakenPcm(const CaptureLog& log) { return SpeechAsPcm(log.TakenBytes()); }

// An audio format of the tag as a container declares it.
inline PacketFormat SpeechFormat(int32_t tag, int32_t rate, int32_t channels, int32_t blockAlign = 0,
                                 int32_t bits = 0, int32_t byteRate = 0) {
    PacketFormat f{};
    f.Type = PACKET_AUDIO;
    f.Audio.FormatTag = tag;
    f.Audio.SampleRate = rate;
    f.Audio.Channels = channels;
    f.Audio.BlockAlign = blockAlign;
    f.Audio.Bits = bits;
    f.ByteRate = byteRate;
    return f;
}

// Sends the data in packets of `chunk` bytes (the last may be shorter), without times, then
// the end of data.
inline void SpeechSendChunks(CodecDriver& d, const SpeechBytes& data, size_t chunk) {
    for (size_t at = 0; at < data.size(); at += chunk) {
        const size_t n = std::min(chunk, data.size() - at);
        d.SendBytes(SpeechBytes(data.begin() + long(at), data.begin() + long(at + n)), TIME_UNKNOWN, 1,
                    Flow(FLOW_DROP_NONE, 0));
    }
    d.SendEnd(Flow(FLOW_DROP_NONE, 0));
}

// The first sample where the two differ, or -1 when equal (lengths included).
inline long SpeechFirstDifference(const SpeechPcm& a, const SpeechPcm& b) {
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i)
        if (a[i] != b[i])
            return long(i);
    return a.size() == b.size() ? -1 : long(n);
}

// Signal-to-noise ratio in dB of `got` against `want` over their common length.
inline double SpeechSnr(const SpeechPcm& got, const SpeechPcm& want) {
    double signal = 0, noise = 0;
    for (size_t i = 0; i < std::min(got.size(), want.size()); ++i) {
        signal += double(want[i]) * want[i];
        const double d = double(got[i]) - want[i];
        noise += d * d;
    }
    return noise == 0 ? 1000.0 : 10 * std::log10(signal / noise);
}

inline int SpeechMaxDifference(const SpeechPcm& got, const SpeechPcm& want) {
    int worst = 0;
    for (size_t i = 0; i < std::min(got.size(), want.size()); ++i)
        worst = std::max(worst, std::abs(int(got[i]) - int(want[i])));
    return worst;
}
