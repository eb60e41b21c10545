// AAC syntax edges on streams written bit by bit: every Huffman code of the table files
// through the generated lookups, AudioSpecificConfig refusals, and frames and channel streams
// that must decode or fail: FIL/END-only frames, a CCE, 52 sections, escapes, pulses, TNS,
// noise and intensity bands, fill and dynamic-range payloads, program configs, a failing
// allocator.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "audio/aac/aac_node.h"
#include "tests/tools/codec_rig.h"
#include "tables/aac_tables.h"

namespace {

// MSB-first bit writer.
struct StBits {
    std::vector<uint8_t> Bytes;
    int Used = 0;   // bits of the last byte in use
    void Put(uint32_t value, int n)
    {
        for (int i = n - 1; i >= 0; --i) {
            if (Used == 0)
                Bytes.push_back(0);
            Bytes.back() |= uint8_t(((value >> i) & 1) << (7 - Used));
            Used = (Used + 1) & 7;
        }
    }
    void PutCode(const std::string& code)
    {
        for (char c : code)
            Put(c == '1', 1);
    }
    void Align()
    {
        Used = 0;
    }
};

struct StCode {
    std::string Bits;
    std::vector<int> Fields;   // index, then the values
};

std::vector<StCode> StReadCodes(const std::string& name)
{
    std::ifstream in(std::string(AAC_TABLES) + "/" + name + ".txt");
    EXPECT_TRUE(in) << name;
    std::vector<StCode> codes;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream fields(line);
        StCode code;
        int length = 0;
        fields >> code.Bits >> length;
        for (int v; fields >> v;)
            code.Fields.push_back(v);
        codes.push_back(code);
    }
    return codes;
}

std::string StCodeOf(const std::vector<StCode>& codes, int index)
{
    for (const StCode& c : codes)
        if (c.Fields[0] == index)
            return c.Bits;
    ADD_FAILURE() << "no code " << index;
    return "";
}

uint32_t StCoded(int v)
{
    return uint32_t(v < 0 ? (-v << 1) | 1 : v << 1);
}

// The leaf a code must decode to, from its values.
uint32_t StLeaf(int codebook, const std::vector<int>& values)
{
    const bool quad = codebook <= 4;
    const bool isSigned = codebook <= 2 || codebook == 5 || codebook == 6;
    uint32_t leaf = 0;
    for (size_t i = 0; i < values.size(); ++i) {
        const uint32_t field = isSigned ? StCoded(values[i]) : uint32_t(std::abs(values[i])) << 1;
        leaf |= field << ((quad ? 2 : 5) * i);
    }
    return leaf;
}

TEST(AacStreams, EveryHuffmanCodeDecodes)
{
    struct Book {
        const char* File;
        const uint16_t* Table;
        int Codebook;   // 0: scale factors
    } const books[] = {
        {"huffman_scalefactor", AacHuffScalefactor, 0},
        {"huffman_spectral_cb01", AacHuffCb01, 1}, {"huffman_spectral_cb02", AacHuffCb02, 2},
        {"huffman_spectral_cb03", AacHuffCb03, 3}, {"huffman_spectral_cb04", AacHuffCb04, 4},
        {"huffman_spectral_cb05", AacHuffCb05, 5}, {"huffman_spectral_cb06", AacHuffCb06, 6},
        {"huffman_spectral_cb07", AacHuffCb07, 7}, {"huffman_spectral_cb08", AacHuffCb08, 8},
        {"huffman_spectral_cb09", AacHuffCb09, 9}, {"huffman_spectral_cb10", AacHuffCb10, 10},
        {"huffman_spectral_cb11", AacHuffCb11, 11},
    };
    for (const Book& book : books) {
        const std::vector<StCode> codes = StReadCodes(book.File);
        ASSERT_FALSE(codes.empty());
        for (const StCode& code : codes) {
            std::string bits = code.Bits;
            // Codebook 1's lone 0 is the zero quadruple; the lookup reads what follows a 1.
            if (book.Codebook == 1) {
                if (bits == "0")
                    continue;
                bits = bits.substr(1);
            }
            StBits w;
            w.PutCode(bits);
            w.Put(0x5A5A5A, 24);
            BitReader br;
            BitReaderOpen(&br, w.Bytes.data(), w.Bytes.size());
            BitReaderRefill(&br);
            const int width = AacHuffFirstBits[book.Codebook];
            const uint32_t leaf = AacHuffDecode(&br, book.Table, width);
            const std::vector<int> values(code.Fields.begin() + 1, code.Fields.end());
            const uint32_t want = book.Codebook ? StLeaf(book.Codebook, values)
                                                : uint32_t(code.Fields[0]);
            EXPECT_EQ(leaf, want) << book.File << " code " << code.Bits;
            EXPECT_EQ(br.Pos + (br.Ptr - w.Bytes.data()) * 8 - 32, int(bits.size()))
                << book.File << " code " << code.Bits;
        }
    }
}

TEST(AacStreams, AudioSpecificConfigRefusals)
{
    struct Case {
        std::vector<uint8_t> Config;
        int Accepted;
    } const cases[] = {
        {{0x12, 0x10}, 1},          // LC, 44.1 kHz, stereo
        {{0x11, 0x88}, 1},          // LC, 48 kHz, mono
        {{0x12}, 0},                // one byte
        {{0x0A, 0x10}, 0},          // object type 1 (main)
        {{0x22, 0x10}, 0},          // object type 4 (LTP)
        {{0x2A, 0x10}, 0},          // object type 5 (SBR)
        {{0x16, 0x08}, 0},          // sampling index 12 (7350 Hz)
        {{0x12, 0x40}, 0},          // channel configuration 8
        {{0x12, 0x14}, 0},          // frameLengthFlag: 960-sample frames
    };
    for (const Case& c : cases) {
        AacDecoder dec;
        AacInit(&dec, 0, nullptr);
        EXPECT_EQ(AacInitFromConfig(&dec, c.Config.data(), c.Config.size()), c.Accepted)
            << std::hex << int(c.Config[0]);
    }
}

TEST(AacStreams, RateIndexes)
{
    const int cases[][2] = {{44100, 4}, {48000, 3}, {8000, 11}, {96000, 0}, {46000, 4},
                            {47000, 3}, {7350, 11}, {0, 12}, {-1, 15}};
    for (const auto& c : cases)
        EXPECT_EQ(AacRateIndex(c[0]), c[1]) << c[0];
}

// A program config with an SCE, two CPEs and an LFE sharing the SCE's tag: the LFE's position
// replaces the SCE's; more than 16 channels are refused.
TEST(AacStreams, ProgramConfigMapsElementsToPositions)
{
    auto pce = [](int front, bool pairs, bool lfe) {
        StBits w;
        w.Put(0, 4);
        w.Put(1, 2);
        w.Put(4, 4);
        w.Put(uint32_t(front), 4);
        w.Put(0, 4);
        w.Put(0, 4);
        w.Put(lfe ? 1 : 0, 2);
        w.Put(0, 3);
        w.Put(0, 4);
        w.Put(0, 3);
        for (int i = 0; i < front; ++i) {
            const bool pair = pairs || i > 0;
            w.Put(pair ? 1 : 0, 1);
            w.Put(uint32_t(pairs ? i : (i > 0 ? i - 1 : 0)), 4);
        }
        if (lfe)
            w.Put(0, 4);
        w.Align();
        w.Put(0, 8);
        return w.Bytes;
    };
    const std::vector<uint8_t> mapped = pce(3, false, true);
    BitReader br;
    BitReaderOpen(&br, mapped.data(), mapped.size());
    AacProgramConfig config;
    ASSERT_EQ(AacParsePce(&br, &config), 0);
    EXPECT_EQ(config.ChannelCount, 6);
    EXPECT_EQ(config.SceMap[0], 5);
    EXPECT_EQ(config.CpeMap[0], 1);
    EXPECT_EQ(config.CpeMap[1], 3);
    const std::vector<uint8_t> wide = pce(9, true, false);
    BitReaderOpen(&br, wide.data(), wide.size());
    EXPECT_EQ(AacParsePce(&br, &config), 1);
}

// A decoder at 44.1 kHz stereo with a heap allocator that can be made to fail.
struct StAllocator {
    CodeAllocator Hooks{};
    bool Fail = false;
    StAllocator()
    {
        Hooks.Alloc = [](CodeAllocator* self, size_t size) -> void* {
            return reinterpret_cast<StAllocator*>(self)->Fail ? nullptr : std::malloc(size);
        };
        Hooks.Free = [](CodeAllocator*, void* block) { std::free(block); };
    }
};

struct StDecoder {
    StAllocator Allocator;
    AacDecoder Dec;
    StDecoder()
    {
        AacInit(&Dec, 0, &Allocator.Hooks);
        const uint8_t config[] = {0x12, 0x10};
        AacInitFromConfig(&Dec, config, sizeof config);
        Dec.SkipOutput = 0;
    }
    ~StDecoder() { AacFreeBuffers(&Dec); }
    // The bytes consumed, 0 for a failed frame.
    size_t Decode(const std::vector<uint8_t>& frame)
    {
        int32_t* channels[AAC_MAX_CHANNELS] = {};
        size_t length = 0;
        return AacDecodeFrame(&Dec, frame.data(), frame.size(), channels, &length);
    }
    // A channel stream alone (after its element header): 0 or 1.
    int DecodeIcs(const std::vector<uint8_t>& bytes)
    {
        BitReaderOpen(&Dec.Bits, bytes.data(), bytes.size());
        Dec.CommonWindow = 0;
        return AacDecodeIcs(&Dec, &Dec.Ics[0], Dec.Spectrum[0]);
    }
};

enum : uint32_t { ST_SCE = 0, ST_CPE = 1, ST_CCE = 2, ST_FIL = 6, ST_END = 7 };

// ics_info of a long window with max_sfb bands.
void StIcsInfo(StBits* w, int maxSfb)
{
    w->Put(0, 1);
    w->Put(0, 2);
    w->Put(0, 1);
    w->Put(uint32_t(maxSfb), 6);
    w->Put(0, 1);
}

// A silent channel stream: no bands, no pulses, no TNS.
void StSilentIcs(StBits* w)
{
    w->Put(100, 8);
    StIcsInfo(w, 0);
    w->Put(0, 3);
}

void StSilentSce(StBits* w)
{
    w->Put(ST_SCE, 3);
    w->Put(0, 4);
    StSilentIcs(w);
}

std::vector<uint8_t> StEnd(StBits* w)
{
    w->Put(ST_END, 3);
    w->Align();
    return w->Bytes;
}

TEST(AacStreams, FramesThatDecodeOrFail)
{
    struct Case {
        const char* Name;
        std::vector<uint8_t> (*Make)();
        bool Decodes;
    } const cases[] = {
        {"silent SCE", [] { StBits w; StSilentSce(&w); return StEnd(&w); }, true},
        {"FIL and END only", [] {
             StBits w;
             w.Put(ST_FIL, 3);
             w.Put(1, 4);
             w.Put(0, 8);
             return StEnd(&w);
         }, false},
        {"a CCE", [] {
             StBits w;
             StSilentSce(&w);
             w.Put(ST_CCE, 3);
             w.Put(0, 32);
             return StEnd(&w);
         }, false},
        {"ms_mask_present 3", [] {
             StBits w;
             w.Put(ST_CPE, 3);
             w.Put(0, 4);
             w.Put(1, 1);
             StIcsInfo(&w, 0);
             w.Put(3, 2);
             StSilentIcs(&w);
             StSilentIcs(&w);
             return StEnd(&w);
         }, false},
        {"ms_mask_present 2", [] {
             StBits w;
             w.Put(ST_CPE, 3);
             w.Put(0, 4);
             w.Put(1, 1);
             StIcsInfo(&w, 0);
             w.Put(2, 2);
             for (int i = 0; i < 2; ++i) {
                 w.Put(100, 8);
                 w.Put(0, 3);
             }
             return StEnd(&w);
         }, true},
        // Fill: an ANC payload of 255 bytes counts 1 + 2 + 255 bytes.
        {"ANC fill of 258 bytes", [] {
             StBits w;
             StSilentSce(&w);
             w.Put(ST_FIL, 3);
             w.Put(15, 4);
             w.Put(258 - 15 + 1, 8);
             w.Put(2, 4);
             w.Put(0, 4);
             w.Put(255, 8);
             w.Put(0, 8);
             for (int i = 0; i < 255; ++i)
                 w.Put(0xA5, 8);
             return StEnd(&w);
         }, true},
        // Dynamic range with one exclusion group: 3 bytes.
        {"DRC fill of 3 bytes", [] {
             StBits w;
             StSilentSce(&w);
             w.Put(ST_FIL, 3);
             w.Put(3, 4);
             w.Put(11, 4);
             w.Put(0, 1);
             w.Put(1, 1);
             w.Put(0x55, 7);
             w.Put(0, 1);
             w.Put(0, 1);
             w.Put(0, 1);
             w.Put(0x80 | 12, 8);
             return StEnd(&w);
         }, true},
    };
    for (const Case& c : cases) {
        StDecoder d;
        const std::vector<uint8_t> frame = c.Make();
        const size_t consumed = d.Decode(frame);
        EXPECT_EQ(consumed != 0, c.Decodes) << c.Name;
        if (c.Decodes) {
            EXPECT_EQ(consumed, frame.size()) << c.Name;
        }
    }
}

TEST(AacStreams, ChannelBuffersComeFromTheAllocatorHook)
{
    StBits w;
    StSilentSce(&w);
    const std::vector<uint8_t> frame = StEnd(&w);
    StDecoder failing;
    failing.Allocator.Fail = true;
    EXPECT_EQ(failing.Decode(frame), 0u);
    failing.Allocator.Fail = false;
    EXPECT_EQ(failing.Decode(frame), frame.size());
}

// The first frame after set-up only primes the overlap: its bytes, no output.
TEST(AacStreams, FirstFrameDeliversNothing)
{
    StDecoder d;
    d.Dec.SkipOutput = 1;
    StBits w;
    StSilentSce(&w);
    const std::vector<uint8_t> frame = StEnd(&w);
    int32_t* channels[AAC_MAX_CHANNELS] = {};
    size_t length = 1;
    EXPECT_EQ(AacDecodeFrame(&d.Dec, frame.data(), frame.size(), channels, &length), frame.size());
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(AacDecodeFrame(&d.Dec, frame.data(), frame.size(), channels, &length), frame.size());
    EXPECT_EQ(length, 1024u * 4);
}

// A long channel stream of one band (band 0: 4 values) with the given section codebook.
struct StIcs {
    StBits W;
    explicit StIcs(int codebook, int sections = 1)
    {
        W.Put(100, 8);
        StIcsInfo(&W, 1);
        for (int i = 1; i < sections; ++i) {
            W.Put(1, 4);
            W.Put(0, 5);
        }
        W.Put(uint32_t(codebook), 4);
        W.Put(1, 5);
    }
};

TEST(AacStreams, SectionsUpToFiftyOne)
{
    const std::vector<StCode> scale = StReadCodes("huffman_scalefactor");
    for (int sections : {1, 51, 52}) {
        StIcs ics(1, sections);
        ics.W.PutCode(StCodeOf(scale, 60));
        ics.W.Put(0, 3);
        ics.W.Put(0, 1);   // codebook 1: the zero quadruple
        ics.W.Put(0, 32);
        StDecoder d;
        EXPECT_EQ(d.DecodeIcs(ics.W.Bytes), sections > 51 ? 1 : 0) << sections;
    }
}

// Codebook 12, reserved, decodes as the escape codebook 11.
TEST(AacStreams, EscapesUpToTheCodedRange)
{
    const std::vector<StCode> scale = StReadCodes("huffman_scalefactor");
    const std::vector<StCode> cb11 = StReadCodes("huffman_spectral_cb11");
    struct Case {
        int Ones;
        uint32_t Word;
        int Result;
        uint32_t Magnitude;
    } const cases[] = {
        {0, 5, 0, 16 + 5},
        {8, 0xABC, 0, (1u << 12) + 0xABC},
        {10, 0x3FFF, 0, (1u << 14) + 0x3FFF},
        {11, 0, 1, 0},     // 2^15: beyond the 16-bit coded form
        {13, 0, 1, 0},     // the count stops at 12 and the value cannot be held
    };
    for (int codebook : {int(AAC_CB_ESCAPE), 12}) {
        for (const Case& c : cases) {
            StIcs ics(codebook);
            ics.W.PutCode(StCodeOf(scale, 60));
            ics.W.Put(0, 3);
            ics.W.PutCode(StCodeOf(cb11, 17 * 16));   // (16, 0)
            ics.W.Put(1, 1);                          // negative
            for (int i = 0; i < c.Ones; ++i)
                ics.W.Put(1, 1);
            if (c.Ones < 12)
                ics.W.Put(0, 1);
            ics.W.Put(c.Word, std::min(c.Ones, 12) + 4);
            ics.W.PutCode(StCodeOf(cb11, 0));
            ics.W.Put(0, 32);
            StDecoder d;
            EXPECT_EQ(d.DecodeIcs(ics.W.Bytes), c.Result)
                << "codebook " << codebook << ", " << c.Ones << " ones";
            if (!c.Result) {
                EXPECT_EQ(d.Dec.Spectrum[0][0], (c.Magnitude << 1) | 1)
                    << "codebook " << codebook << ", " << c.Ones << " ones";
            }
        }
    }
}

// Pulses raise a magnitude keeping its sign; a zero becomes negative.
TEST(AacStreams, PulsesOnCodedValues)
{
    const std::vector<StCode> scale = StReadCodes("huffman_scalefactor");
    const std::vector<StCode> cb1 = StReadCodes("huffman_spectral_cb01");
    StIcs ics(1);
    ics.W.PutCode(StCodeOf(scale, 60));
    ics.W.Put(1, 1);       // pulse_data_present
    ics.W.Put(1, 2);       // two pulses
    ics.W.Put(0, 6);       // from band 0
    ics.W.Put(0, 5);
    ics.W.Put(3, 4);       // +3 on value 0 (1)
    ics.W.Put(1, 5);
    ics.W.Put(2, 4);       // 2 on value 1 (0)
    ics.W.Put(0, 2);       // no TNS, no gain control
    ics.W.PutCode(StCodeOf(cb1, 27 * 2 + 9 + 3 + 1));   // (1, 0, 0, 0)
    ics.W.Put(0, 32);
    StDecoder d;
    ASSERT_EQ(d.DecodeIcs(ics.W.Bytes), 0);
    EXPECT_EQ(d.Dec.Spectrum[0][0], StCoded(4));
    EXPECT_EQ(d.Dec.Spectrum[0][1], StCoded(-2));
    EXPECT_EQ(d.Dec.Spectrum[0][2], 0);
}

TEST(AacStreams, NoiseEnergyAndIntensityPositions)
{
    const std::vector<StCode> scale = StReadCodes("huffman_scalefactor");
    StBits w;
    w.Put(120, 8);
    StIcsInfo(&w, 4);
    const int codebooks[] = {13, 15, 14, 13};
    for (int cb : codebooks) {
        w.Put(uint32_t(cb), 4);
        w.Put(1, 5);
    }
    w.Put(256, 9);                     // first noise band: global_gain - 150
    w.PutCode(StCodeOf(scale, 62));    // intensity +2
    w.PutCode(StCodeOf(scale, 57));    // intensity -3
    w.PutCode(StCodeOf(scale, 55));    // noise -5
    w.Put(0, 3);
    w.Put(0, 32);
    StDecoder d;
    ASSERT_EQ(d.DecodeIcs(w.Bytes), 0);
    const AacIcs& ics = d.Dec.Ics[0];
    EXPECT_EQ(ics.Groups[0].ScaleFactor[0], 120 - 150);
    EXPECT_EQ(ics.Groups[0].ScaleFactor[1], 2);
    EXPECT_EQ(ics.Groups[0].ScaleFactor[2], -1);
    EXPECT_EQ(ics.Groups[0].ScaleFactor[3], 120 - 150 - 5);
    EXPECT_TRUE(ics.NoiseUsed);
    EXPECT_TRUE(ics.IntensityUsed);
}

TEST(AacStreams, TnsOfOrderTwentyFiveIsRead)
{
    const std::vector<StCode> scale = StReadCodes("huffman_scalefactor");
    StIcs ics(1);
    ics.W.PutCode(StCodeOf(scale, 60));
    ics.W.Put(0, 1);       // no pulses
    ics.W.Put(1, 1);       // TNS
    ics.W.Put(1, 2);       // one filter
    ics.W.Put(1, 1);       // coef_res 1
    ics.W.Put(20, 6);
    ics.W.Put(25, 5);
    ics.W.Put(1, 1);       // downward
    ics.W.Put(0, 1);
    for (int i = 0; i < 25; ++i)
        ics.W.Put(uint32_t(i & 15), 4);
    ics.W.Put(0, 1);       // gain control
    ics.W.Put(0, 1);       // the zero quadruple
    ics.W.Put(0, 32);
    StDecoder d;
    ASSERT_EQ(d.DecodeIcs(ics.W.Bytes), 0);
    const AacTnsFilterRecord& f = d.Dec.Ics[0].Tns[0].Filter[0];
    EXPECT_EQ(f.Order, 25);
    EXPECT_EQ(f.Length, 20);
    EXPECT_EQ(f.Direction, 1);
    EXPECT_EQ(f.Coef[24], 0x10 | 8);
}


// ADTS streams of silent frames through NAAC as the AAC_ reader feeds it: the output's
// channel runs show the hold-off of a new channel count, and a frame whose header gives a
// length shorter than the header ends the detection walk instead of stalling it.
struct StAdtsRun {
    int Channels;
    int Frames;
    int LengthField;   // -1: the frame's true length
};

void StAdtsFrame(std::vector<uint8_t>* stream, int channels, int lengthField)
{
    StBits body;
    if (channels == 1) {
        StSilentSce(&body);
    } else {
        body.Put(ST_CPE, 3);
        body.Put(0, 4);
        body.Put(0, 1);   // no common window
        StSilentIcs(&body);
        StSilentIcs(&body);
    }
    const std::vector<uint8_t> payload = StEnd(&body);
    const int length = lengthField >= 0 ? lengthField : int(AAC_ADTS_HEADER + payload.size());
    StBits h;
    h.Put(0xFFF, 12);
    h.Put(0, 1);                 // ID
    h.Put(0, 2);                 // layer
    h.Put(1, 1);                 // protection_absent
    h.Put(AAC_OBJECT_LC - 1, 2);
    h.Put(4, 4);                 // 44100 Hz
    h.Put(0, 1);
    h.Put(uint32_t(channels), 3);
    h.Put(0, 4);
    h.Put(uint32_t(length), 13);
    h.Put(0x7FF, 11);
    h.Put(0, 2);
    stream->insert(stream->end(), h.Bytes.begin(), h.Bytes.end());
    stream->insert(stream->end(), payload.begin(), payload.end());
}

TEST(AacStreams, AdtsChannelChangesAndShortFrameLengths)
{
    using Runs = std::vector<std::pair<int, int>>;   // channels, frames delivered
    struct Case {
        const char* Name;
        std::vector<StAdtsRun> Stream;
        Runs Want;
    } const cases[] = {
        // The first frame only primes the overlap.
        {"stereo to mono: 16 frames held off", {{2, 20, -1}, {1, 40, -1}}, {{2, 19}, {1, 24}}},
        {"mono to stereo at once", {{1, 20, -1}, {2, 40, -1}}, {{1, 19}, {2, 40}}},
        {"mono to stereo and back", {{1, 5, -1}, {2, 5, -1}, {1, 30, -1}}, {{1, 4}, {2, 5}, {1, 14}}},
        {"aac_frame_length 0", {{2, 10, -1}, {2, 1, 0}, {2, 29, -1}}, {{2, 39}}},
        {"aac_frame_length 3", {{2, 10, -1}, {2, 1, 3}, {2, 29, -1}}, {{2, 39}}},
    };
    for (const Case& c : cases) {
        PacketFile file;
        file.Tag = 0xAAC0;
        FilePacket packet{0, 1, {}};
        for (const StAdtsRun& run : c.Stream)
            for (int i = 0; i < run.Frames; ++i)
                StAdtsFrame(&packet.Data, run.Channels, run.LengthField);
        file.Packets.push_back(packet);
        RigContext();
        RigOptions options;
        options.Class = CLASS_NAAC;
        options.ByteStream = true;
        options.ChunkMax = 64;
        const RigResult result = RigRun(file, options);
        ASSERT_EQ(result.Error, 0) << c.Name;
        Runs got;
        for (const RigFrame& f : result.Frames) {
            EXPECT_EQ(f.Samples, AAC_FRAME_LENGTH) << c.Name;
            if (got.empty() || got.back().first != f.Channels)
                got.push_back({f.Channels, 0});
            ++got.back().second;
        }
        EXPECT_EQ(got, c.Want) << c.Name;
    }
}

// A FIL element of `count` fill bytes (at most 269).
void StFill(StBits* w, int count)
{
    w->Put(ST_FIL, 3);
    w->Put(uint32_t(std::min(count, 15)), 4);
    if (count >= 15)
        w->Put(uint32_t(count - 14), 8);
    w->Put(0, 4);            // EXT_FILL
    for (int i = 1; i < count; ++i)
        w->Put(0, 8);
    w->Put(0, 4);
}

// A silent mono frame, with a FIL element of `fill` bytes unless 0.
void StSilentFrame(StBits* w, int fill)
{
    StSilentSce(w);
    if (fill)
        StFill(w, fill);
    StEnd(w);
}

// The silent frames of an ADIF stream: a packet without a time long enough to be examined for
// its header, then a short one at time t. Without fill a frame is 4 bytes.
struct StAdifFrames {
    size_t Untimed = 4200;
    size_t Timed = 100;
    int Fill = 0;
};

// An ADIF header for a mono stream (one program config: a single channel element) with the
// given bit rate and 4-byte silent frames, split into two packets as `frames` says.
PacketFile StAdifFile(bool copyrightId, uint32_t bitRate, Tick t, StAdifFrames frames = {})
{
    StBits w;
    w.Put(0x41444946, 32);   // "ADIF"
    w.Put(copyrightId, 1);
    if (copyrightId)
        for (int i = 0; i < 9; ++i)
            w.Put(0xA5, 8);
    w.Put(0, 2);             // original_copy, home
    w.Put(0, 1);             // constant rate
    w.Put(bitRate, 23);
    w.Put(0, 4);             // one program config
    w.Put(0, 20);            // adif_buffer_fullness
    w.Put(0, 4);
    w.Put(AAC_OBJECT_LC - 1, 2);
    w.Put(4, 4);
    w.Put(1, 4);             // one front element
    w.Put(0, 4 + 4 + 2 + 3 + 4 + 3);
    w.Put(0, 1 + 4);         // a single channel element, tag 0
    w.Align();
    w.Put(0, 8);             // no comment
    const size_t header = w.Bytes.size();
    for (size_t i = 0; i < frames.Untimed + frames.Timed; ++i)
        StSilentFrame(&w, frames.Fill);
    const size_t frameBytes = (w.Bytes.size() - header) / (frames.Untimed + frames.Timed);
    const auto split = w.Bytes.begin() + std::ptrdiff_t(header + frameBytes * frames.Untimed);
    PacketFile file;
    file.Tag = 0xAAC0;
    file.Packets.push_back({TIME_UNKNOWN, 1, {w.Bytes.begin(), split}});
    file.Packets.push_back({t, 1, {split, w.Bytes.end()}});
    return file;
}

// A byte stream's time stamp is the packet's time less what was still buffered before it, at
// the byte rate of the ADIF header (bit_rate / 8; 9 bytes on with a copyright id), never
// below 0, and the packet's own time without a byte rate. A mono stream decodes down to
// fewer than 2 x 768 bytes, so 1532 bytes of 4-byte frames stay buffered.
TEST(AacStreams, ByteStreamTimesFromTheAdifByteRate)
{
    constexpr int64_t kLeft = 2 * NAAC_DECODE_BYTES_PER_CHANNEL - 4;
    constexpr Tick kTenSeconds = 10 * TICKS_PER_SECOND;
    struct Case {
        bool CopyrightId;
        uint32_t BitRate;
        Tick Time;
        Tick Want;
    } const cases[] = {
        {false, 128000, kTenSeconds, kTenSeconds - kLeft * TICKS_PER_SECOND / 16000},
        {true, 128000, kTenSeconds, kTenSeconds - kLeft * TICKS_PER_SECOND / 16000},
        {false, 8000, kTenSeconds, kTenSeconds - kLeft * TICKS_PER_SECOND / 1000},
        {false, 8000, TICKS_PER_SECOND, 0},
        {false, 0, kTenSeconds, kTenSeconds},
    };
    for (const Case& c : cases) {
        RigContext();
        RigOptions options;
        options.Class = CLASS_NAAC;
        const RigResult result = RigRun(StAdifFile(c.CopyrightId, c.BitRate, c.Time), options);
        ASSERT_EQ(result.Error, 0);
        ASSERT_FALSE(result.Frames.empty());
        // The timed packet's first frame is the last frame with a time.
        Tick stamped = TIME_UNKNOWN;
        for (const RigFrame& f : result.Frames) {
            EXPECT_EQ(f.Channels, 1);
            if (f.Time != TIME_UNKNOWN)
                stamped = f.Time;
        }
        EXPECT_EQ(stamped, c.Want) << "bit rate " << c.BitRate
                                   << (c.CopyrightId ? " with copyright id" : "") << ", time "
                                   << c.Time;
    }
}

// A container that declares many channels makes a byte stream wait for 768 bytes per declared
// channel before decoding, so more than 131072 bytes can be buffered when a time comes:
// 131073 bytes x 16384 ticks per second no longer fit in 32 bits.
TEST(AacStreams, ByteStreamTimeOfAFullBufferNeedsSixtyFourBits)
{
    constexpr int32_t kDeclaredChannels = 200;
    constexpr uint32_t kBitRate = 128000;
    constexpr int64_t kByteRate = kBitRate / 8;
    constexpr Tick kTwentySeconds = 20 * TICKS_PER_SECOND;
    constexpr int kFill = 269;
    StBits one;
    StSilentFrame(&one, kFill);
    const int64_t frameBytes = int64_t(one.Bytes.size());
    StAdifFrames frames;
    frames.Fill = kFill;
    frames.Untimed = 540;     // below 768 x 201 bytes, held back
    frames.Timed = 40;        // crosses it: the timed packet's first frame decodes at once
    const int64_t buffered = int64_t(frames.Untimed) * frameBytes;
    ASSERT_GT(buffered, int64_t{1} << 17);
    ASSERT_LT(buffered, int64_t(NAAC_DECODE_BYTES_PER_CHANNEL) * (kDeclaredChannels + 1));
    ASSERT_GE(buffered + int64_t(frames.Timed) * frameBytes,
              int64_t(NAAC_DECODE_BYTES_PER_CHANNEL) * (kDeclaredChannels + 1));
    PacketFile file = StAdifFile(false, kBitRate, kTwentySeconds, frames);
    file.Channels = kDeclaredChannels;
    RigContext();
    RigOptions options;
    options.Class = CLASS_NAAC;
    const RigResult result = RigRun(file, options);
    ASSERT_EQ(result.Error, 0);
    Tick stamped = TIME_UNKNOWN;
    for (const RigFrame& f : result.Frames)
        if (f.Time != TIME_UNKNOWN)
            stamped = f.Time;
    EXPECT_EQ(stamped, kTwentySeconds - buffered * TICKS_PER_SECOND / kByteRate);
}

// Framed input: each output carries the time of the packet before the one that made it.
TEST(AacStreams, FramedOutputCarriesThePreviousPacketsTime)
{
    StBits w;
    StSilentSce(&w);
    const std::vector<uint8_t> frame = StEnd(&w);
    PacketFile file;
    file.Tag = 0xAAC0;
    file.Flags = AUDIO_WHOLE_FRAMES;
    file.Extra = {0x11, 0x88};   // LC, 48 kHz, mono
    const std::vector<Tick> times = {1000, 2000, 3000, 4000};
    for (Tick t : times)
        file.Packets.push_back({t, 1, frame});
    RigContext();
    RigOptions options;
    options.Class = CLASS_NAAC;
    const RigResult result = RigRun(file, options);
    ASSERT_EQ(result.Error, 0);
    ASSERT_EQ(result.Frames.size(), times.size() - 1);
    for (size_t i = 0; i < result.Frames.size(); ++i)
        EXPECT_EQ(result.Frames[i].Time, times[i]) << "frame " << i;
}

}  // namespace
