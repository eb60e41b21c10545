// Comparing decoded audio with a reference: SNR and the largest difference in 16-bit steps
// after the best lag, and one-third-octave band energies for decoders judged by spectrum.
// audiocmp is its command-line tool.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct AudioCompareResult {
    int Lag = 0;           // the test's sample frame i + Lag is compared with the reference's i
    double SnrDb = 0;      // +inf when equal
    int MaxDiff = 0;       // largest |test - reference|
    size_t Compared = 0;   // sample frames in the overlap
};

// Interleaved 16-bit audio of the channel count; the lag searched in -maxLag..maxLag is the
// one with the least mean squared difference over the overlap.
AudioCompareResult AudioCompare(const std::vector<int16_t>& reference,
                                const std::vector<int16_t>& test, int channels, int maxLag);

struct AudioBand {
    double Centre;   // Hz
    double Db;       // energy per sample frame, dB relative to a full-scale square wave
};

// The energies of the one-third-octave bands from 20 Hz up to the Nyquist frequency, of the
// channels' mix.
std::vector<AudioBand> AudioThirdOctaveBands(const std::vector<int16_t>& samples, int channels,
                                             int rate);
