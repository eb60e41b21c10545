// Hand-made MPEG audio frames for the decoder tests: a bit writer, frame headers, and layer I
// frames from random allocations, scalefactors and samples (no installed encoder writes layer I).
#pragma once

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

using Mp3Bytes = std::vector<uint8_t>;

class Mp3BitWriter {
public:
    void Put(uint32_t value, int bits) {
        for (int i = bits - 1; i >= 0; --i) {
            if (used_ % 8 == 0)
                bytes_.push_back(0);
            if (value >> i & 1)
                bytes_.back() |= uint8_t(0x80 >> (used_ % 8));
            ++used_;
        }
    }
    size_t Bits() const { return used_; }
    // The bytes written, zero-padded to `length`.
    Mp3Bytes Take(size_t length) {
        Mp3Bytes out = bytes_;
        out.resize(length, 0);
        return out;
    }

private:
    Mp3Bytes bytes_;
    size_t used_ = 0;
};

struct Mp3HeaderFields {
    int Version = 3;       // 3 MPEG-1, 2 MPEG-2, 0 MPEG-2.5
    int Layer = 1;
    int NoCrc = 1;
    int BitRateIndex = 12;
    int RateIndex = 0;     // 44.1, 48, 32 kHz (halved, quartered for the lower versions)
    int Padding = 0;
    int Mode = 0;
    int ModeExtension = 0;
};

inline uint32_t Mp3HeaderWord(const Mp3HeaderFields& f) {
    return 0xFFE00000u | uint32_t(f.Version) << 19 | uint32_t(4 - f.Layer) << 17 | uint32_t(f.NoCrc) << 16 |
           uint32_t(f.BitRateIndex) << 12 | uint32_t(f.RateIndex) << 10 | uint32_t(f.Padding) << 9 |
           uint32_t(f.Mode) << 6 | uint32_t(f.ModeExtension) << 4;
}

// What a layer I frame carries, per channel and subband: allocation 0..14 (b = allocation + 1
// bits per sample), scalefactor index and 12 samples.
struct Mp3Layer1Content {
    int Channels = 2;
    int Bound = 32;
    int Allocation[2][32] = {};
    int Scalefactor[2][32] = {};
    uint32_t Samples[2][32][12] = {};
};

// Bits of the allocations, scalefactors and samples.
inline size_t Mp3Layer1Bits(const Mp3Layer1Content& c) {
    size_t bits = 0;
    for (int sb = 0; sb < 32; ++sb) {
        const int coded = sb < c.Bound ? c.Channels : 1;
        for (int ch = 0; ch < c.Channels; ++ch) {
            const int alloc = c.Allocation[ch][sb];
            bits += (ch < coded ? 4 : 0) + (alloc ? 6 : 0) + (ch < coded && alloc ? 12 * (alloc + 1) : 0);
        }
    }
    return bits;
}

// Random content that fits `capacity` bits: allocations are lowered until it does.
inline Mp3Layer1Content Mp3RandomLayer1(std::mt19937& rng, int channels, int bound, size_t capacity) {
    Mp3Layer1Content c;
    c.Channels = channels;
    c.Bound = bound;
    for (int sb = 0; sb < 32; ++sb) {
        for (int ch = 0; ch < channels; ++ch)
            c.Allocation[ch][sb] = sb < bound || ch == 0 ? int(rng() % 15) : c.Allocation[0][sb];
    }
    while (Mp3Layer1Bits(c) > capacity) {
        const int sb = int(rng() % 32);
        for (int ch = 0; ch < channels; ++ch) {
            if (c.Allocation[ch][sb] && (sb < bound || ch == 0))
                c.Allocation[ch][sb] = sb < bound ? c.Allocation[ch][sb] - 1 : c.Allocation[0][sb] - 1;
        }
        if (sb >= bound && channels == 2)
            c.Allocation[1][sb] = c.Allocation[0][sb];
    }
    for (int sb = 0; sb < 32; ++sb) {
        for (int ch = 0; ch < channels; ++ch) {
            const int alloc = c.Allocation[ch][sb];
            c.Scalefactor[ch][sb] = int(rng() % 63);
            const uint32_t levels = (1u << (alloc + 1)) - 1;
            for (int s = 0; s < 12; ++s)
                c.Samples[ch][sb][s] = sb < bound || ch == 0 ? uint32_t(rng() % levels) : c.Samples[0][sb][s];
        }
    }
    return c;
}

// A layer I frame of the header's size (payload zero-padded) holding the content.
inline Mp3Bytes Mp3Layer1Frame(const Mp3HeaderFields& h, const Mp3Layer1Content& c, size_t frameBytes) {
    Mp3BitWriter w;
    w.Put(Mp3HeaderWord(h), 32);
    if (!h.NoCrc)
        w.Put(0xBEEF, 16);
    for (int sb = 0; sb < 32; ++sb) {
        const int shared = sb >= c.Bound;
        for (int ch = 0; ch < (shared ? 1 : c.Channels); ++ch)
            w.Put(uint32_t(c.Allocation[ch][sb]), 4);
    }
    for (int sb = 0; sb < 32; ++sb) {
        for (int ch = 0; ch < c.Channels; ++ch) {
            if (c.Allocation[ch][sb])
                w.Put(uint32_t(c.Scalefactor[ch][sb]), 6);
        }
    }
    for (int s = 0; s < 12; ++s) {
        for (int sb = 0; sb < 32; ++sb) {
            const int shared = sb >= c.Bound;
            for (int ch = 0; ch < (shared ? 1 : c.Channels); ++ch) {
                if (c.Allocation[ch][sb])
                    w.Put(c.Samples[ch][sb][s], c.Allocation[ch][sb] + 1);
            }
        }
    }
    return w.Take(frameBytes);
}

// The standard's requantised layer I sample times its scalefactor, as a double.
inline double Mp3Layer1Value(int allocation, int scalefactor, uint32_t sample) {
    const int b = allocation + 1;
    const double levels = double((1 << b) - 1);
    return 2.0 * (double(sample) - (levels - 1) / 2) / levels * 2.0 * std::exp2(-scalefactor / 3.0);
}
