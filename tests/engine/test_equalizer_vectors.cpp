// The equalizer against the golden vectors of its Python model (equalizer_model.py) over
// ffmpeg's noise, tones and a full-scale square wave: every output sample of every packet,
// wrapping sums and the normaliser included; and its response at the band centres against
// the biquad theory of the band table.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "tests/engine/equalizer_test_context.h"
#include "tests/support/test_files.h"

namespace {

struct EqVectorCase {
    std::string Name;
    std::string Wav;
    size_t Frames = 0;
    int VolNorm = 0;
    int PreAmp = 0;
    std::vector<int> Bands;
    std::vector<size_t> Packets;
};

std::vector<EqVectorCase> EqVectorCases() {
    std::ifstream in(EQUALIZER_VECTORS "/equalizer_vectors.txt");
    std::vector<EqVectorCase> cases;
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::string kind;
        EqVectorCase c;
        words >> kind >> c.Name >> c.Wav >> c.Frames >> c.VolNorm >> c.PreAmp;
        if (kind != "case")
            continue;
        c.Bands.resize(EQ_BANDS);
        for (int& band : c.Bands)
            words >> band;
        std::string marker;
        words >> marker;
        for (size_t frames; words >> frames;)
            c.Packets.push_back(frames);
        cases.push_back(c);
    }
    return cases;
}

// The 16-bit frames of a canonical WAV made by ffmpeg: its data chunk and channel count.
struct EqWav {
    int Channels = 0;
    std::vector<uint8_t> Data;
};

EqWav EqReadWav(const std::string& path) {
    const std::vector<uint8_t> bytes = test_support::FileBytes(path);
    EqWav wav;
    size_t at = 12;
    while (at + 8 <= bytes.size()) {
        uint32_t size;
        memcpy(&size, &bytes[at + 4], 4);
        const std::string id(bytes.begin() + long(at), bytes.begin() + long(at) + 4);
        if (id == "fmt " && at + 12 <= bytes.size())
            wav.Channels = bytes[at + 10];
        if (id == "data") {
            const size_t end = std::min(bytes.size(), at + 8 + size);
            wav.Data.assign(bytes.begin() + long(at) + 8, bytes.begin() + long(end));
        }
        at += 8 + size + (size & 1);
    }
    return wav;
}

TEST_F(EqualizerTest, MatchesTheModelBitForBit) {
    const std::vector<EqVectorCase> cases = EqVectorCases();
    ASSERT_FALSE(cases.empty()) << EQUALIZER_VECTORS;
    for (const EqVectorCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const EqWav wav = EqReadWav(std::string(EQUALIZER_MEDIA "/") + c.Wav);
        ASSERT_GT(wav.Channels, 0);
        const size_t frameBytes = size_t(wav.Channels) * 2;
        ASSERT_GE(wav.Data.size(), c.Frames * frameBytes);
        const std::vector<uint8_t> expected =
            test_support::FileBytes(std::string(EQUALIZER_VECTORS "/") + c.Name + ".bin");
        Connect(PacketFormat{});
        Settings(c.VolNorm, c.PreAmp, c.Bands);
        ASSERT_EQ(Connect(EqInputFormat(wav.Channels)), 0);
        size_t at = 0;
        size_t offset = 0;
        for (size_t i = 0; at < c.Frames; ++i) {
            const size_t frames = std::min(c.Packets[i % c.Packets.size()], c.Frames - at);
            const auto begin = wav.Data.begin() + long(at * frameBytes);
            const auto planes = Run(std::vector<uint8_t>(begin, begin + long(frames * frameBytes)));
            for (size_t ch = 0; ch < planes.size(); ++ch) {
                ASSERT_EQ(planes[ch].size(), frames);
                ASSERT_LE(offset + frames * 4, expected.size());
                for (size_t n = 0; n < frames; ++n, offset += 4) {
                    int32_t want;
                    memcpy(&want, &expected[offset], 4);
                    ASSERT_EQ(planes[ch][n], want)
                        << "packet " << i << " channel " << ch << " sample " << n
                        << " (frame " << at + n << ")";
                }
            }
            at += frames;
        }
        EXPECT_EQ(offset, expected.size());
    }
}

// |H| of the equalizer with one band lifted, at f: the signal one sample late plus the band's
// resonator fed by x[n-1] - x[n-3], from the table's words as real numbers.
double EqTheoryGain(int band, int db, double f, double rate) {
    int32_t c0, c1, c2;
    EqualizerBandWords(band, &c0, &c1, &c2);
    const double q27 = 134217728.0;
    const double weight = c0 / q27 * (std::pow(10.0, db / 20.0) - 1.0);
    const std::complex<double> z1 = std::polar(1.0, -2 * M_PI * f / rate);
    const std::complex<double> resonator =
        weight * z1 * (1.0 - z1 * z1) / (1.0 - c2 / q27 * z1 - c1 / q27 * z1 * z1);
    return std::abs(z1 + resonator);
}

// The amplitude of frequency f in the samples from `from` on.
double EqAmplitude(const std::vector<double>& x, size_t from, double f, double rate) {
    std::complex<double> sum;
    for (size_t n = from; n < x.size(); ++n)
        sum += x[n] * std::polar(1.0, -2 * M_PI * f * double(n) / rate);
    return 2.0 * std::abs(sum) / double(x.size() - from);
}

TEST_F(EqualizerTest, BandCentresFollowTheBiquadTheory) {
#ifdef __arm__
    GTEST_SKIP() << "the ARM run holds the samples to the model; their spectrum is the same";
#endif
    const double kCentres[EQ_BANDS] = {60, 170, 310, 600, 1000, 3000, 6000, 12000, 14000, 16000};
    const double rate = 44100;
    const size_t frames = 32768;
    const size_t settled = 16384;
    for (int band = 0; band < EQ_BANDS; ++band) {
        for (int db : {12, -12}) {
            SCOPED_TRACE("band " + std::to_string(band) + " at " + std::to_string(db) + " dB");
            std::vector<int> bands(EQ_BANDS, 0);
            bands[size_t(band)] = db;
            Connect(PacketFormat{});
            Settings(0, 0, bands);
            ASSERT_EQ(Connect(EqInputFormat(1)), 0);
            std::vector<int16_t> tone(frames);
            std::vector<double> in(frames);
            for (size_t n = 0; n < frames; ++n) {
                tone[n] = int16_t(std::lround(30000 * std::sin(2 * M_PI * kCentres[band] * double(n) / rate)));
                in[n] = tone[n] * 4096.0;
            }
            const auto planes = Run(EqInterleave<int16_t>({tone}));
            const std::vector<double> out(planes[0].begin(), planes[0].end());
            const double measured = 20 * std::log10(EqAmplitude(out, settled, kCentres[band], rate) /
                                                    EqAmplitude(in, settled, kCentres[band], rate));
            const double theory = 20 * std::log10(EqTheoryGain(band, db, kCentres[band], rate));
            if (band == 0 && db < 0) {
                // The narrowest band cuts by subtracting its resonator from the signal; its
                // feedback words rounded to 14 fraction bits and its kept outputs to 15 leave
                // the cancellation short of the theory (about -7 dB for -12).
                EXPECT_LT(measured, -6.0);
                EXPECT_GT(measured, theory);
                continue;
            }
            EXPECT_NEAR(measured, theory, 1.0);
            EXPECT_NEAR(measured, db, 1.0) << "the band acts at its label";
        }
    }
}

// The band-pass of the table peaks where the labels say at 44.1 kHz.
TEST(EqualizerBands, PeakAtTheirLabels) {
    const struct {
        int Band;
        double Peak;
    } kPeaks[] = {{0, 59.5}, {4, 1000}, {9, 16000}};
    for (const auto& p : kPeaks) {
        double best = 0, bestGain = 0;
        for (double f = p.Peak * 0.8; f <= p.Peak * 1.2; f += p.Peak / 2000)
            if (const double gain = EqTheoryGain(p.Band, 18, f, 44100); gain > bestGain) {
                bestGain = gain;
                best = f;
            }
        EXPECT_NEAR(best, p.Peak, p.Peak * 0.01) << "band " << p.Band;
    }
}

}  // namespace
