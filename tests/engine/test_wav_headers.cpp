// Normalizing the formats of real WAV headers that ffmpeg wrote: the result names what ffprobe
// reports of each file.
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/packet_format.h"
#include "tests/engine/engine_test_context.h"

namespace {

// Walks a WAV file's chunks to its format, runs PacketFormatNormalize over it and compares the
// fields with the key=value lines saved for the same fixture. Le supplies the little-endian
// numbers to ReadWavFormat, ReadProbe loads the expected facts, and the test pairs the two by
// fixture name. The format keeps a pointer into the file's bytes, so those bytes have to outlive
// it.
uint32_t Le(const std::vector<uint8_t>& b, size_t at, int bytes) {
    uint32_t value = 0;
    for (int i = 0; i < bytes; ++i)
        value |= uint32_t(b[at + size_t(i)]) << (8 * i);
    return value;
}

// The audio format of a WAV file's "fmt " chunk, as a WAV reader hands it over: WAVEFORMATEX
// fields, the bytes after it as extra data (borrowed from `file`).
bool ReadWavFormat(const std::vector<uint8_t>& file, PacketFormat* format) {
    // The first 12 bytes are the RIFF id, the file size and the WAVE id; chunks start after them.
    size_t at = 12;
    while (at + 8 <= file.size()) {
        const uint32_t size = Le(file, at + 4, 4);
        // Le does not check its range, so the chunk must hold the 16 fixed bytes and lie wholly
        // inside the file before its fields are read.
        if (Le(file, at, 4) == FCC("fmt ") && size >= 16 && at + 8 + size <= file.size()) {
            const size_t f = at + 8;
            *format = PacketFormat{};
            format->Type = PACKET_AUDIO;
            format->Audio.FormatTag = int32_t(Le(file, f, 2));
            format->Audio.Channels = int32_t(Le(file, f + 2, 2));
            format->Audio.SampleRate = int32_t(Le(file, f + 4, 4));
            format->ByteRate = int32_t(Le(file, f + 8, 4));
            format->Audio.BlockAlign = int32_t(Le(file, f + 12, 2));
            format->Audio.Bits = int32_t(Le(file, f + 14, 2));
            if (size >= 18) {
                // The declared extra size is capped by what the chunk holds past its first 18
                // bytes: a 40-byte chunk that declares 30 gives 22.
                const uint32_t extra = std::min(Le(file, f + 16, 2), size - 18);
                format->Extra = const_cast<uint8_t*>(file.data() + f + 18);
                format->ExtraLength = -int32_t(extra);
            }
            return true;
        }
        // RIFF pads odd chunks to an even length: a 5-byte chunk moves `at` by 8 + 5 + 1 = 14.
        at += 8 + size + (size & 1);
    }
    return false;
}

std::map<std::string, std::string> ReadProbe(const std::string& path) {
    std::map<std::string, std::string> facts;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line))
        if (size_t eq = line.find('='); eq != std::string::npos)
            facts[line.substr(0, eq)] = line.substr(eq + 1);
    return facts;
}

TEST(WavHeaders, NormalizeToWhatFfprobeReports) {
    const std::map<std::string, int32_t> tags = {{"pcm_s16le", 1}, {"pcm_u8", 1},
                                                 {"pcm_s24le", 1}, {"pcm_f32le", 3},
                                                 {"pcm_alaw", 6},  {"pcm_mulaw", 7}};
    // The two 5.1 layouts differ in the surround pair: 0x30 for the back speakers, 0x600 for the
    // side ones.
    const std::map<std::string, uint32_t> masks = {
        {"mono", 0x4}, {"stereo", 0x3}, {"2.1", 0xB}, {"5.1", 0x3F}, {"5.1(side)", 0x60F}};
    for (const char* name : {"s16", "u8", "s24", "f32", "s16_6ch", "alaw_3ch", "mulaw_96k"}) {
        SCOPED_TRACE(name);
        const std::string base = std::string(ENGINE_FIXTURES "/") + name;
        std::ifstream in(base + ".wav", std::ios::binary);
        const std::vector<uint8_t> file(std::istreambuf_iterator<char>(in), {});
        std::map<std::string, std::string> probe = ReadProbe(base + ".probe");
        ASSERT_TRUE(tags.count(probe["codec_name"]));
        // A plain header names no layout: the usual one of its channel count is expected.
        if (probe["channel_layout"] == "unknown")
            probe["channel_layout"] = probe["channels"] == "1" ? "mono" : "stereo";
        ASSERT_TRUE(masks.count(probe["channel_layout"])) << probe["channel_layout"];
        PacketFormat format;
        ASSERT_TRUE(ReadWavFormat(file, &format));
        PacketFormatNormalize(&format);
        const int32_t channels = std::stoi(probe["channels"]);
        const int32_t bits = std::stoi(probe["bits_per_sample"]);
        EXPECT_EQ(format.Audio.FormatTag, tags.at(probe["codec_name"]));
        EXPECT_EQ(format.Audio.Channels, channels);
        EXPECT_EQ(format.Audio.Bits, bits);
        // Six channels of 16 bits make a 12-byte frame.
        EXPECT_EQ(format.Audio.BlockAlign, channels * bits / 8);
        EXPECT_EQ(format.Audio.ChannelMask, masks.at(probe["channel_layout"]));
        EXPECT_EQ((format.Audio.Flags & AUDIO_UNSIGNED) != 0, probe["sample_fmt"] == "u8");
    }
}

}  // namespace
