// Pieces the WMA decoder's tests share: the input format of a hand-made stream and an MSB-first
// writer of its packets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include <gtest/gtest.h>

#include "audio/wma/wma_internal.h"
#include "tests/tools/packet_file.h"

// A version-1 or -2 stream of 16-bit samples in packets of `blockAlign` bytes.
inline WmaInputFormat WmaTestFormat(uint16_t tag, int channels, int rate, int byteRate, uint16_t options,
                                    int blockAlign = 2048) {
    WmaInputFormat f{};
    f.FormatTag = tag;
    f.Channels = uint16_t(channels);
    f.SampleRate = uint32_t(rate);
    f.AvgBytesPerSec = uint32_t(byteRate);
    f.BlockAlign = uint16_t(blockAlign);
    f.BitsPerSample = 16;
    f.EncodeOptions = options;
    return f;
}

// The input format of an ffmpeg stream's packet file, its options word read from the extra data
// where the node reads it (byte 2 for version 1, byte 4 for version 2); false when too short.
inline bool WmaTestFormatOf(const PacketFile& file, WmaInputFormat* f) {
    const size_t at = file.Tag == WMA_TAG_V1 ? 2 : 4;
    if (file.Extra.size() < at + 2)
        return false;
    *f = WmaTestFormat(uint16_t(file.Tag), file.Channels, file.Rate, file.ByteRate,
                       uint16_t(file.Extra[at] | file.Extra[at + 1] << 8), file.BlockAlign);
    return true;
}

// Decodes the packets through the decoder's own interface, then the end of the input: every
// sample made ready, interleaved. `afterStep`, when given, sees the decoder after each decode
// step.
inline std::vector<int16_t> WmaTestDecode(const WmaInputFormat& f, const std::vector<std::vector<uint8_t>>& packets,
                                          const std::function<void(const WmaDecoder&)>& afterStep = {}) {
    const WmaPcmFormat out{f.SampleRate, f.Channels, 0, 16, 2, 0};
    WmaDecoder* dec = WmaDecoderNew();
    int state = 0;
    std::vector<int16_t> samples;
    if (WmaDecoderInit(dec, &f, &out, &state) != WMA_S_OK) {
        WmaDecoderFree(dec);
        return samples;
    }
    const int channels = f.Channels;
    std::vector<uint8_t> pcm(size_t(WMA_MAX_FRAME) * size_t(channels) * 2);
    for (size_t p = 0; p <= packets.size(); ++p) {
        const bool end = p == packets.size();
        EXPECT_EQ(WmaDecoderInput(dec, end ? nullptr : packets[p].data(), end ? 0 : int32_t(packets[p].size()), 0, 0,
                                  &state),
                  WMA_S_OK);
        // A packet gives at most a few frames of blocks; the bound only guards a stuck loop.
        for (int step = 0; step < 4096 && state != WMA_STATE_INPUT && state != WMA_STATE_FAILED; ++step) {
            if (state == WMA_STATE_DECODE) {
                int ready = 0;
                WmaDecoderDecode(dec, &ready, &state);
                if (afterStep)
                    afterStep(*dec);
                continue;
            }
            int count = 0;
            EXPECT_EQ(WmaDecoderGetPcm(dec, WMA_MAX_FRAME, &count, pcm.data(), int32_t(pcm.size()), nullptr, nullptr,
                                       &state),
                      WMA_S_OK);
            for (size_t i = 0; i < size_t(count) * size_t(channels); ++i)
                samples.push_back(int16_t(pcm[2 * i] | pcm[2 * i + 1] << 8));
        }
    }
    WmaDecoderFree(dec);
    return samples;
}

// MSB-first writer for hand-made packets of a fixed size.
struct WmaTestWriter {
    std::vector<uint8_t> Bytes;
    int Bits = 0;
    void Put(uint32_t value, int n) {
        for (int i = n - 1; i >= 0; --i) {
            if (Bits % 8 == 0)
                Bytes.push_back(0);
            Bytes.back() |= uint8_t(((value >> i) & 1) << (7 - Bits % 8));
            ++Bits;
        }
    }
    // The bytes written, padded with zeros (or cut) to a packet of `size` bytes.
    std::vector<uint8_t> Packet(size_t size) {
        Bytes.resize(size);
        return Bytes;
    }
};

// A superframe of a mono stream without variable blocks holding `frames` frames of one uncoded
// block each (a single 0 bit), bit offset 0, zero-filled to `size` bytes.
inline std::vector<uint8_t> WmaTestUncodedSuperframe(const WmaSetup& s, int sequence, int frames, size_t size) {
    WmaTestWriter w;
    w.Put(uint32_t(sequence), 4);
    w.Put(uint32_t(frames), 4);
    w.Put(0, s.ByteOffsetBits + 3);
    for (int i = 0; i < frames; ++i)
        w.Put(0, 1);
    return w.Packet(size);
}
