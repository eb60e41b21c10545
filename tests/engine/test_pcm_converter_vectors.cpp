// The converter and the fade-in against the golden vectors of the Python model
// (converter_model.py): every byte written, the counts, the position and both carried errors.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/pcm_converter.h"
#include "tests/heap_allocator.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Two digits make a byte: "7fff" gives 0x7f and 0xff. A lone "-" stands for no data, because an
// empty field would vanish when the line is split at blanks and shift all the fields after it.
Bytes FromHex(const std::string& hex)
{
    Bytes out;
    if (hex == "-")
        return out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(uint8_t(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return out;
}

// A colon parts the planes, so "00ff:1234" gives two of two bytes each. A "-" still gives one
// plane, an empty one, which keeps the access to plane 0 valid.
std::vector<Bytes> Planes(const std::string& text)
{
    std::vector<Bytes> planes;
    std::stringstream in(text);
    std::string part;
    while (std::getline(in, part, ':'))
        planes.push_back(FromHex(part));
    return planes;
}

// Takes five numbers off the stream and leaves it at the next field, so two calls in a row read
// the source and then the destination. The block size is not in the file and is worked out here.
AudioFormat ReadFormat(std::istream& in)
{
    AudioFormat f{};
    f.FormatTag = 1;
    in >> f.Channels >> f.SampleRate >> f.Flags >> f.Bits >> f.FracBits;
    f.BlockAlign = f.Channels * f.Bits / 8;
    return f;
}

// A file that cannot be opened gives no lines at all, so each test has to check that it found
// something.
std::vector<std::string> VectorLines()
{
    std::ifstream in(CONVERTER_VECTORS);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

TEST(ConverterVectors, MatchTheModelBitForBit)
{
    const std::vector<std::string> lines = VectorLines();
    ASSERT_FALSE(lines.empty()) << CONVERTER_VECTORS;
    // A single converter serves all the cases, and its position and errors carry over from call to
    // call. The lines must therefore run in file order.
    PcmConverter* converter = ConverterCreate(HeapAllocator());
    ASSERT_NE(converter, nullptr);
    std::string name;
    int calls = 0;
    int cases = 0;
    for (const std::string& line : lines) {
        std::istringstream in(line);
        std::string kind;
        in >> kind;
        // A case line sets up the converter for the call lines that follow it and starts their
        // numbering again.
        if (kind == "case") {
            in >> name;
            const AudioFormat src = ReadFormat(in);
            const AudioFormat dst = ReadFormat(in);
            int hq = 0, gain = 0;
            in >> hq >> gain;
            ASSERT_EQ(ConverterSetup(converter, &dst, &src, hq, gain), 0) << name;
            calls = 0;
            ++cases;
            continue;
        }
        // The same file holds the fade lines, which the other test reads.
        if (kind != "call")
            continue;
        int32_t step, gain, position, errorA, errorB;
        uint32_t room, written, consumed;
        std::string srcHex, outHex;
        in >> step >> gain >> room >> srcHex >> written >> consumed >> position >> errorA >>
            errorB >> outHex;
        const std::vector<Bytes> src = Planes(srcHex);
        const std::vector<Bytes> expected = Planes(outHex);
        // The line does not say how the output is laid out; the number of expected planes tells.
        const bool dstPlanar = expected.size() == 2;
        // Room beyond the planned bytes must stay untouched.
        std::vector<Bytes> out(dstPlanar ? 2 : 1, Bytes(room + 64, 0xEE));
        uint8_t* dstPtrs[2] = {out[0].data(), dstPlanar ? out[1].data() : nullptr};
        const uint8_t* srcPtrs[2] = {src[0].data(), src.size() > 1 ? src[1].data() : nullptr};
        uint32_t dstBytes = room;
        // The size of one plane, not of both together.
        uint32_t srcBytes = uint32_t(src[0].size());
        ConverterProcess(converter, dstPtrs, srcPtrs, &dstBytes, &srcBytes, step, gain);
        const std::string where = name + " call " + std::to_string(++calls);
        EXPECT_EQ(dstBytes, written) << where;
        EXPECT_EQ(srcBytes, consumed) << where;
        EXPECT_EQ(converter->Block.Position, position) << where;
        EXPECT_EQ(converter->Block.ErrorA, errorA) << where;
        EXPECT_EQ(converter->Block.ErrorB, errorB) << where;
        for (size_t p = 0; p < out.size(); ++p) {
            const Bytes got(out[p].begin(), out[p].begin() + expected[p].size());
            EXPECT_EQ(got, expected[p]) << where << " plane " << p;
            for (size_t i = expected[p].size(); i < out[p].size(); ++i)
                ASSERT_EQ(out[p][i], 0xEE) << where << ": written past the plan at " << i;
        }
    }
    // A file cut short would otherwise pass with the few cases it still holds.
    EXPECT_GE(cases, 20);
    ConverterDestroy(converter);
}

TEST(ConverterVectors, FadeInMatchesTheModel)
{
    int fades = 0;
    for (const std::string& line : VectorLines()) {
        std::istringstream in(line);
        std::string kind;
        in >> kind;
        if (kind != "fade")
            continue;
        AudioFormat f{};
        f.FormatTag = 1;
        int32_t position, end;
        std::string dataHex, outHex;
        in >> position >> f.Channels >> f.SampleRate >> f.Bits >> dataHex >> end >> outHex;
        // Fade lines carry no flags, so the sign of 8-bit samples has to be set by hand.
        if (f.Bits == 8)
            f.Flags = AUDIO_UNSIGNED;
        Bytes data = FromHex(dataHex);
        // The fade works in place, so the same buffer is compared afterwards. The message is cut
        // to 40 characters to keep the long hex fields out of it.
        EXPECT_EQ(PcmFadeIn(position, data.data(), uint32_t(data.size()), &f), end) << line.substr(0, 40);
        EXPECT_EQ(data, FromHex(outHex)) << line.substr(0, 40);
        ++fades;
    }
    EXPECT_GT(fades, 0);
}

}  // namespace
