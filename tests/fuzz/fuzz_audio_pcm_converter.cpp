// Fuzzed format pairs, setup flags, steps, gains and samples through the portable converter,
// the gain and the fade-in: every read stays inside the source bytes given and every write
// inside the room planned (each buffer is a heap block of exactly that size).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/pcm_converter.h"
#include "tests/heap_allocator.h"

namespace {

// Consumes the fuzz input from the front. data_ and size_ move together, so size_ is what is left
// after data_. Running out is no error: later values come back as zeros.
class Input {
public:
    Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    template <typename T>
    T Take()
    {
        // Zeroed first because a short tail fills only the leading bytes: an int32_t taken with
        // one byte left keeps three zero bytes.
        T value{};
        const size_t n = size_ < sizeof value ? size_ : sizeof value;
        std::memcpy(&value, data_, n);
        data_ += n;
        size_ -= n;
        return value;
    }

    const uint8_t* Rest() const { return data_; }
    void Skip(size_t n)
    {
        n = n < size_ ? n : size_;
        data_ += n;
        size_ -= n;
    }
    size_t Left() const { return size_; }

private:
    const uint8_t* data_;
    size_t size_;
};

AudioFormat TakeFormat(Input& in)
{
    static const int32_t kBits[] = {8, 16, 32, 24, 12, 0};
    static const int32_t kRates[] = {44100, 22050, 48000, 8000, 0, 96000, 11025, 1};
    AudioFormat f{};
    // 0x0A gives tag 1, 2 channels and kBits[1], 16 bits. Bit 7 sets the tag but also shifts the
    // kBits index: 0x8A gives 17 % 6 = 5, so 0 bits.
    const uint8_t shape = in.Take<uint8_t>();
    f.FormatTag = (shape & 0x80) ? 0x11 : 1;
    f.Channels = shape & 0x7;
    f.Bits = kBits[(shape >> 3) % 6];
    f.SampleRate = kRates[in.Take<uint8_t>() & 7];
    f.Flags = in.Take<uint16_t>();
    f.FracBits = in.Take<int8_t>();
    // Whole bytes, rounded down: mono 12-bit gives 1. Zero channels or bits give 0.
    f.BlockAlign = f.Channels * f.Bits / 8;
    return f;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Input in(data, size);
    const AudioFormat src = TakeFormat(in);
    const AudioFormat dst = TakeFormat(in);
    const uint8_t flags = in.Take<uint8_t>();
    const int32_t gain = in.Take<int16_t>();
    PcmConverter* converter = ConverterCreate(HeapAllocator());
    if (!converter)
        return 0;
    // A refused setup does not end the run; ConverterProcess is still called on that converter.
    const int setup = ConverterSetup(converter, &dst, &src, flags & 1, (flags >> 1) & 1);
    for (int call = 0; call < 3 && in.Left() > 0; ++call) {
        const int32_t step = in.Take<int32_t>();
        const uint16_t room = in.Take<uint16_t>();
        const uint16_t chunk = in.Take<uint16_t>();
        // Half for each plane: a chunk of 7 gives two planes of 3, and the odd byte stays for the
        // next call.
        const size_t planeBytes = (chunk < in.Left() ? chunk : in.Left()) / 2;
        std::vector<uint8_t> plane0(in.Rest(), in.Rest() + planeBytes);
        std::vector<uint8_t> plane1(in.Rest() + planeBytes, in.Rest() + 2 * planeBytes);
        in.Skip(2 * planeBytes);
        std::vector<uint8_t> out0(room), out1(room);
        uint8_t* dstPtrs[2] = {out0.data(), out1.data()};
        const uint8_t* srcPtrs[2] = {plane0.data(), plane1.data()};
        // Both counts go in as limits and are checked afterwards as results.
        uint32_t dstBytes = room;
        uint32_t srcBytes = uint32_t(planeBytes);
        ConverterProcess(converter, dstPtrs, srcPtrs, &dstBytes, &srcBytes, step, gain);
        if (dstBytes > room || srcBytes > planeBytes)
            __builtin_trap();
        // Gain and fade work in place on the converted bytes, and only in a format that setup
        // accepted.
        if (setup == 0) {
            PcmApplyGain(gain, out0.data(), dstBytes, &dst);
            // The mask keeps the value within 0 to 32767, even for a negative step.
            PcmFadeIn(step & 0x7FFF, out0.data(), dstBytes, &dst);
        }
    }
    ConverterDestroy(converter);
    return 0;
}
