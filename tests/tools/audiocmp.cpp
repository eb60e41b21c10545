// The lag search, the error measures and the band energies of audiocmp.
#include "tests/tools/audiocmp.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>

namespace {

// Mean squared difference of the overlap at a lag; +inf for no overlap.
double AudioMse(const std::vector<int16_t>& ref, const std::vector<int16_t>& test, int channels,
                int lag, size_t* overlap) {
    const long refFrames = long(ref.size()) / channels;
    const long testFrames = long(test.size()) / channels;
    // A lag maps reference frame f to test frame f + lag, and this range keeps both indexes valid.
    // With 100 frames on each side, lag 3 compares reference frames 0 to 96 and lag -3 compares 3
    // to 99.
    const long first = std::max(0L, -long(lag));
    const long last = std::min(refFrames, testFrames - lag);
    *overlap = last > first ? size_t(last - first) : 0;
    if (!*overlap)
        return std::numeric_limits<double>::infinity();
    double sum = 0;
    for (long i = first * channels; i < last * channels; i++) {
        double d = double(test[size_t(i + long(lag) * channels)]) - ref[size_t(i)];
        sum += d * d;
    }
    // The divisor counts frames, not samples. The extra factor of channels is the same at every
    // lag, so the ranking of lags is unaffected.
    return sum / double(*overlap);
}

// Forward radix-2 transform, in place and unscaled. The length must be a power of two, which the
// caller ensures by zero padding.
void AudioFft(std::vector<std::complex<double>>* data) {
    std::vector<std::complex<double>>& a = *data;
    const size_t n = a.size();
    // Puts the input in bit-reversed order, with j the reversed form of i: for n = 8, i = 1, 2, 3
    // gives j = 4, 2, 6.
    for (size_t i = 1, j = 0; i < n; i++) {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1)
            j ^= bit;
        j ^= bit;
        // Swapping only when i < j handles a pair once; a second swap would undo the first.
        if (i < j)
            std::swap(a[i], a[j]);
    }
    for (size_t len = 2; len <= n; len <<= 1) {
        const double angle = -2 * M_PI / double(len);
        const std::complex<double> step(std::cos(angle), std::sin(angle));
        for (size_t i = 0; i < n; i += len) {
            std::complex<double> w(1);
            for (size_t k = 0; k < len / 2; k++, w *= step) {
                std::complex<double> u = a[i + k], v = a[i + k + len / 2] * w;
                a[i + k] = u + v;
                a[i + k + len / 2] = u - v;
            }
        }
    }
}

}  // namespace

AudioCompareResult AudioCompare(const std::vector<int16_t>& reference,
                                const std::vector<int16_t>& test, int channels, int maxLag) {
    AudioCompareResult result;
    channels = std::max(1, channels);
    double best = std::numeric_limits<double>::infinity();
    for (int lag = -maxLag; lag <= maxLag; lag++) {
        size_t overlap = 0;
        double mse = AudioMse(reference, test, channels, lag, &overlap);
        // Ties go to the smallest |lag|, so silence compares at lag 0.
        if (mse < best || (mse == best && std::abs(lag) < std::abs(result.Lag))) {
            best = mse;
            result.Lag = lag;
            result.Compared = overlap;
        }
    }
    // Nothing overlapped at any lag, so there is no range to measure.
    if (!result.Compared)
        return result;
    double signal = 0, noise = 0;
    const size_t first = size_t(std::max(0, -result.Lag));
    for (size_t i = first * channels; i < (first + result.Compared) * channels; i++) {
        double r = reference[i];
        // For a negative lag the offset wraps as size_t and the addition wraps back. It lands in
        // range because first already skips -Lag frames.
        int diff = int(test[i + size_t(long(result.Lag) * channels)]) - int(reference[i]);
        signal += r * r;
        noise += double(diff) * diff;
        result.MaxDiff = std::max(result.MaxDiff, std::abs(diff));
    }
    // The floor of 1 on signal keeps the logarithm finite for a silent reference: a noise sum of
    // 100 then gives -20 dB.
    result.SnrDb = noise == 0 ? std::numeric_limits<double>::infinity()
                              : 10 * std::log10(std::max(signal, 1.0) / noise);
    return result;
}

std::vector<AudioBand> AudioThirdOctaveBands(const std::vector<int16_t>& samples, int channels,
                                             int rate) {
    channels = std::max(1, channels);
    const size_t frames = samples.size() / size_t(channels);
    size_t n = 1;
    while (n < frames)
        n <<= 1;
    std::vector<std::complex<double>> spectrum(n);
    for (size_t f = 0; f < frames; f++) {
        double mix = 0;
        for (int c = 0; c < channels; c++)
            mix += samples[f * size_t(channels) + size_t(c)];
        spectrum[f] = mix / channels / 32768.0;
    }
    AudioFft(&spectrum);
    std::vector<AudioBand> bands;
    if (!frames)
        return bands;
    // Centres 1000 x 2^(k/3) Hz, edges a sixth of an octave either side.
    for (int k = -17; ; k++) {
        const double centre = 1000 * std::pow(2.0, k / 3.0);
        const double low = centre * std::pow(2.0, -1 / 6.0), high = centre * std::pow(2.0, 1 / 6.0);
        // Stops at the first band whose upper edge passes half the rate. At 8000 Hz the last band
        // is centred near 3175 Hz, since the 4000 Hz one would reach about 4490.
        if (high > rate / 2.0)
            break;
        double energy = 0;
        // Bin b lies at b * rate / n Hz. The lower edge is included and the upper one excluded, so
        // neighbouring bands don't share a bin. A low band of a short input may hold no bin and
        // then reads -300 dB, from the 1e-30 term.
        for (size_t bin = size_t(std::ceil(low * double(n) / rate)); double(bin) * rate < high * double(n); bin++)
            energy += std::norm(spectrum[bin]);
        // Parseval over the positive half: twice the half-spectrum energy over n, per frame.
        bands.push_back({centre, 10 * std::log10(2 * energy / double(n) / double(frames) + 1e-30)});
    }
    return bands;
}
