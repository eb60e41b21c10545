// The bare video stream reader: the bitstream kind from the first bytes (over the extension),
// the data as the file holds it, and seeks by the byte rate the codec publishes.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "framework/class_registry.h"
#include "runtime/errors.h"
#include "tests/sources/mpeg_test_support.h"

namespace {

// Checks the bare video reader, CLASS_MVES, from two sides. Most tests hand a file or a memory
// stream to DumpReader and compare the codec, the picture size, the packet times and the bytes it
// collects. The seek test instead calls SeekPos and ReadPacket itself, filling the input buffer
// between them, with a small consumer node on the reader's pin to supply the byte rate. For the
// size test, a bit writer builds MPEG-4 object layer headers with optional fields switched on or
// off, so that width and height move to different bit positions.
std::string VesFixture(const std::string& name) { return std::string(MPEG_FIXTURES) + "/" + name; }

// Each byte of the path becomes one UTF-16 unit, which is right for ASCII paths only. If the open
// fails, the test is marked failed and an empty result comes back. The input belongs to this
// function, so it is released once the dump is done.
DumpResult VesDumpFile(const std::string& path) {
    const std::u16string url(path.begin(), path.end());
    Node* input = StreamOpenUrl(url.c_str(), STREAM_READ);
    EXPECT_NE(input, nullptr) << path;
    if (!input)
        return {};
    DumpOptions options;
    options.KeepData = true;
    DumpResult result = DumpReader(input, options);
    StreamRelease(input);
    return result;
}

TEST_F(MpegReaderTest, FfmpegsBareVideoIsNamedAndPassedWhole) {
    const struct {
        const char* File;
        FourCC Codec;
    } cases[] = {
        {"es.m1v", FCC("MPEG")},
        {"es.m2v", FCC("MPEG")},
        {"es.m4v", FCC("MP4V")},
        {"es.263", FCC("H263")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.File);
        const DumpResult r = VesDumpFile(VesFixture(c.File));
        ASSERT_EQ(r.Error, 0);
        EXPECT_EQ(r.Class, CLASS_MVES);
        ASSERT_EQ(r.Formats.size(), 1u);
        EXPECT_EQ(r.Formats[0].Video.PixelFormat.FourCC, c.Codec);
        std::ifstream in(VesFixture(c.File), std::ios::binary);
        ASSERT_EQ(r.Data.size(), 1u);
        EXPECT_EQ(r.Data[0], std::string(std::istreambuf_iterator<char>(in), {}));
        ASSERT_FALSE(r.Packets.empty());
        EXPECT_EQ(r.Packets[0].Time, 0);
        // A bare stream carries no timestamps: the first packet starts at 0 and the later ones
        // have a negative time, meaning unknown.
        for (size_t i = 1; i < r.Packets.size(); ++i)
            EXPECT_LT(r.Packets[i].Time, 0);
    }
}

TEST_F(MpegReaderTest, TheFirstBytesDecideOverTheExtension) {
    // The fourth head has its start code two bytes in and is still recognised. The last two heads
    // are the same bytes: a B5 start code comes first and settles nothing, so the extension
    // decides, giving MP4V for m4v and MPEG for m2v.
    const struct {
        MpegBytes Head;
        const char* Extension;
        FourCC Codec;
    } cases[] = {
        {{0, 0, 0x81, 0x02}, "m1v", FCC("H263")},
        {{0, 0, 1, 0xB3}, "m4v", FCC("MPEG")},
        {{0, 0, 1, 0xB0}, "m1v", FCC("MP4V")},
        {{7, 7, 0, 0, 1, 0xB3}, "m4v", FCC("MPEG")},
        {{0, 0, 1, 0xB5, 0, 0, 1, 0xB0}, "m4v", FCC("MP4V")},   // another start code first
        {{0, 0, 1, 0xB5, 0, 0, 1, 0xB0}, "m2v", FCC("MPEG")},
    };
    // The process id keeps test processes running side by side out of each other's folder.
    const std::filesystem::path folder =
        std::filesystem::path(testing::TempDir()) / ("ves_" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    for (const auto& c : cases) {
        const MpegBytes file = MpegCat({c.Head, MpegCounting(200)});
        const std::string path = (folder / (std::string("x.") + c.Extension)).string();
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the file before it is opened for reading below.
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(file.data()), long(file.size()));
        DumpOptions options;
        options.Class = CLASS_MVES;
        options.KeepData = true;
        const std::u16string url(path.begin(), path.end());
        Node* input = StreamOpenUrl(url.c_str(), STREAM_READ);
        ASSERT_NE(input, nullptr);
        const DumpResult r = DumpReader(input, options);
        StreamRelease(input);
        ASSERT_EQ(r.Formats.size(), 1u);
        EXPECT_EQ(r.Formats[0].Video.PixelFormat.FourCC, c.Codec) << c.Extension;
        EXPECT_EQ(r.Data[0], MpegText(file));
    }
    std::filesystem::remove_all(folder);
}

// A consumer that reports the byte rate its codec found.
constexpr FourCC kVesConsumer = FCC("TVCN");
constexpr int32_t kVesRate = 150000;

// Answers format queries alone and refuses other ids or sizes. Fields other than the type and byte
// rate stay zero, so the rate is all the reader can learn here.
int VesConsumerGet(Node*, int id, void* out, size_t size) {
    if ((id & PIN_FORMAT) == 0 || size != sizeof(PacketFormat))
        return ERR_INVALIDPARAM;
    PacketFormat format{};
    format.Type = PACKET_VIDEO;
    format.ByteRate = kVesRate;
    memcpy(out, &format, sizeof(format));
    return 0;
}

const NodeMeta kVesConsumerTable[] = {
    NM_CLASS(kVesConsumer),
    NM_SLOT(NodeVtable, Get, VesConsumerGet),
    NM_END(CLASS_NODE),
};

// Reads an input block on the parse side, as a seek's first parse does.
void VesFill(ReaderNode* reader) { ByteReaderFill(ReaderMain(reader), 1); }

TEST_F(MpegReaderTest, ASeekByTimeUsesTheConsumersByteRate) {
    node.Register(kVesConsumerTable);
    // Four header bytes come before the counted ones, so file offset p holds counted byte p - 4.
    Node* input = Memory(MpegCat({{0, 0, 1, 0xB3}, MpegCounting(2000000)}));
    Node* reader = NodeCreate(CLASS_MVES);
    ASSERT_NE(reader, nullptr);
    ReaderNode* r = AsReader(reader);
    NodeSetInt(reader, READER_BLOCKLIMIT, 64);
    ASSERT_EQ(NodeSet(reader, READER_INPUT, &input, sizeof(input)), 0);
    const Tick tenSeconds = 10 * TICKS_PER_SECOND;
    // No consumer yet: no byte rate to seek by.
    EXPECT_EQ(r->SeekPos(r, tenSeconds, -1, 1), ERR_NOTSUPPORTED);

    Node* consumer = NodeCreate(kVesConsumer);
    ASSERT_NE(consumer, nullptr);
    const Pin pin{consumer, 0};
    ASSERT_EQ(NodeSet(reader, READER_PIN, &pin, sizeof(pin)), 0);
    ASSERT_EQ(r->SeekPos(r, tenSeconds, -1, 1), 0);
    ByteReader* br = ReaderMain(r);
    // 10 s at 150000 bytes a second is byte 1500000.
    EXPECT_EQ(br->Position, 1500000);
    ReaderPacket packet{nullptr, TIME_UNKNOWN, TIME_UNKNOWN, nullptr, nullptr, 1};
    // ReadPacket is called directly, so the test must bring input into the buffer first.
    VesFill(r);
    ASSERT_EQ(r->ReadPacket(r, br, &packet), 0);
    // The ten seconds asked for, written out in ticks: 10 * 16384.
    EXPECT_EQ(packet.RefTime, 163840);
    ASSERT_NE(packet.Data, nullptr);
    EXPECT_EQ(packet.Data->Data[0], MpegCounting(2000000)[1500000 - 4]);
    // The packet's data is a reference into the reader's buffer, given back before the next seek.
    ReaderRefsRelease(&r->Buffer, packet.Data);

    // By position: the time follows from the rate.
    ASSERT_EQ(r->SeekPos(r, TIME_UNKNOWN, 300000, 1), 0);
    // Starting from a fresh packet keeps the first read's time and data from passing for the
    // second's.
    packet = ReaderPacket{nullptr, TIME_UNKNOWN, TIME_UNKNOWN, nullptr, nullptr, 1};
    VesFill(r);
    ASSERT_EQ(r->ReadPacket(r, br, &packet), 0);
    // 300000 / 150000 = 2 s.
    EXPECT_EQ(packet.RefTime, 2 * TICKS_PER_SECOND);
    ReaderRefsRelease(&r->Buffer, packet.Data);

    Node* none = nullptr;
    NodeSet(reader, READER_INPUT, &none, sizeof(none));
    NodeDelete(reader);
    // Deleted after the reader, whose pin refers to it.
    NodeDelete(consumer);
}

}  // namespace

namespace {

// MSB-first bits for written stream headers.
struct VesBits {
    MpegBytes Bytes;
    int Used = 0;  // bits used of the last byte
    // Appends the low `bits` bits of `value`, highest first, and returns itself for chaining.
    // Put(0, 1).Put(1, 8) gives 00 80: eight zeros fill the first byte and the final 1 opens the
    // second.
    VesBits& Put(uint32_t value, int bits) {
        for (int i = bits - 1; i >= 0; --i) {
            if (Used == 0)
                Bytes.push_back(0);
            Bytes.back() = uint8_t(Bytes.back() | ((value >> i) & 1) << (7 - Used));
            Used = (Used + 1) & 7;
        }
        return *this;
    }
};

// An object layer header after the start code 00 00 01 20, its fields as the cases vary them.
struct VolFields {
    bool Identifier = false;
    int Aspect = 1;
    bool ControlWithBuffer = false;
    int Shape = 0;
    int Resolution = 25;
    bool FixedRate = false;
    int Width = 352;
    int Height = 288;
};

MpegBytes VesObjectLayer(const VolFields& f) {
    VesBits b;
    // Thirteen whole bytes, so the object layer's fields start on a byte boundary. The leading 00
    // 00 01 B0 is what marks the stream as MPEG-4.
    for (uint32_t byte : {0u, 0u, 1u, 0xB0u, 0xF5u, 0u, 0u, 1u, 0u, 0u, 0u, 1u, 0x20u})
        b.Put(byte, 8);
    b.Put(0, 1).Put(1, 8).Put(f.Identifier, 1);
    if (f.Identifier)
        b.Put(2, 4).Put(1, 3);
    b.Put(uint32_t(f.Aspect), 4);
    // Aspect 15 means an explicit ratio follows, two bytes that the other values don't have.
    if (f.Aspect == 15)
        b.Put(12, 8).Put(11, 8);
    b.Put(f.ControlWithBuffer, 1);
    if (f.ControlWithBuffer) {
        b.Put(1, 2).Put(1, 1).Put(1, 1);
        // The single bits are markers and must be 1. The other fields get a mixed pattern cut to
        // their width (3 bits: 0x5A5A & 7 = 2), so a parser that skips the wrong number of bits
        // reads a wrong size.
        for (int bits : {15, 1, 15, 1, 15, 1, 3, 11, 1, 15, 1})
            b.Put(bits == 1 ? 1 : 0x5A5A & ((1u << bits) - 1), bits);
    }
    b.Put(uint32_t(f.Shape), 2).Put(1, 1).Put(uint32_t(f.Resolution), 16).Put(1, 1).Put(f.FixedRate, 1);
    if (f.FixedRate) {
        // The increment takes as many bits as Resolution - 1 needs, at least one. For 30000, 29999
        // >> 14 is still 1 and >> 15 is 0, so 15 bits; for 2, one bit.
        int bits = 1;
        while (bits < 16 && (f.Resolution - 1) >> bits)
            ++bits;
        b.Put(1, bits);
    }
    // Only a rectangular shape, 0, carries a size here.
    if (f.Shape == 0)
        b.Put(1, 1).Put(uint32_t(f.Width), 13).Put(1, 1).Put(uint32_t(f.Height), 13).Put(1, 1);
    b.Put(0, 1).Put(1, 1);  // interlaced, obmc_disable: the header goes on
    b.Put(0, 8);
    return b.Bytes;
}

}  // namespace

// The decoder's output is connected before its first picture: the stream headers give the
// picture size with the format (MPEG-1/2 sequence header, MPEG-4 object layer, H.263 source
// format).
TEST_F(MpegReaderTest, TheStreamHeadersGiveThePictureSize) {
    const struct {
        const char* File;
        int Width;
        int Height;
    } files[] = {
        {"es.m1v", 352, 288},
        {"es.m2v", 352, 288},
        {"es.m4v", 352, 288},
        {"es.263", 176, 144},
    };
    for (const auto& c : files) {
        SCOPED_TRACE(c.File);
        DumpOptions options;
        // One packet is enough, since the size must be in the format without any picture being
        // decoded.
        options.MaxPackets = 1;
        const std::string path = VesFixture(c.File);
        const std::u16string url(path.begin(), path.end());
        Node* input = StreamOpenUrl(url.c_str(), STREAM_READ);
        ASSERT_NE(input, nullptr);
        const DumpResult r = DumpReader(input, options);
        StreamRelease(input);
        ASSERT_EQ(r.Formats.size(), 1u);
        EXPECT_EQ(r.Formats[0].Video.Width, c.Width);
        EXPECT_EQ(r.Formats[0].Video.Height, c.Height);
    }

    VolFields plain;
    VolFields identified;
    identified.Identifier = true;
    identified.Width = 640;
    identified.Height = 480;
    VolFields extendedAspect;
    extendedAspect.Aspect = 15;
    extendedAspect.Width = 720;
    extendedAspect.Height = 576;
    VolFields buffered;
    buffered.ControlWithBuffer = true;
    buffered.Width = 176;
    buffered.Height = 144;
    VolFields fixedRate;
    fixedRate.FixedRate = true;
    fixedRate.Resolution = 30000;  // a 15-bit increment
    fixedRate.Width = 320;
    fixedRate.Height = 240;
    // Copied from `buffered` to keep the buffer model on; its size is replaced below.
    VolFields everything = buffered;
    everything.Identifier = true;
    everything.Aspect = 15;
    everything.FixedRate = true;
    everything.Resolution = 2;
    everything.Width = 1280;
    everything.Height = 720;
    VolFields binaryShape;
    binaryShape.Shape = 1;
    VolFields zeroWidth;
    // The height stays 288, yet 0 x 0 is expected: a size with one side zero is dropped whole.
    zeroWidth.Width = 0;
    // This comes to 23 bytes. The case that cuts off four ends two bits short of the 13-bit width,
    // so neither side can be read.
    const MpegBytes whole = VesObjectLayer(plain);
    const MpegBytes padding(20, 0);  // the kind is told from 20 bytes or more
    // 0 x 0 stands for no size found. The sequence header packs two 12-bit numbers into 2D 02 40:
    // 0x2D0 = 720 and 0x240 = 576. In H.263 the fifth byte holds the source format in three bits:
    // 0x08 >> 2 = 2 is QCIF, 0x0C >> 2 = 3 is CIF, and 0x1C >> 2 = 7 is the extended form, which
    // gives no size there.
    const struct {
        const char* Name;
        MpegBytes Head;
        int Width;
        int Height;
    } written[] = {
        {"plain", whole, 352, 288},
        {"identifier", VesObjectLayer(identified), 640, 480},
        {"extended aspect", VesObjectLayer(extendedAspect), 720, 576},
        {"buffer model", VesObjectLayer(buffered), 176, 144},
        {"fixed rate", VesObjectLayer(fixedRate), 320, 240},
        {"every option", VesObjectLayer(everything), 1280, 720},
        {"binary shape", VesObjectLayer(binaryShape), 0, 0},
        {"zero width", VesObjectLayer(zeroWidth), 0, 0},
        {"cut before the height", MpegBytes(whole.begin(), whole.end() - 4), 0, 0},
        {"sequence header", {0, 0, 1, 0xB3, 0x2D, 0x02, 0x40, 0x33}, 720, 576},
        {"H.263 QCIF", MpegCat({{0, 0, 0x80, 0x02, 0x08}, padding}), 176, 144},
        {"H.263 CIF", MpegCat({{0, 0, 0x80, 0x02, 0x0C}, padding}), 352, 288},
        {"H.263 extended", MpegCat({{0, 0, 0x80, 0x02, 0x1C}, padding}), 0, 0},
    };
    for (const auto& c : written) {
        SCOPED_TRACE(c.Name);
        DumpOptions options;
        options.Class = CLASS_MVES;
        options.MaxPackets = 1;
        const DumpResult r = Run(c.Head, options);
        ASSERT_EQ(r.Formats.size(), 1u);
        EXPECT_EQ(r.Formats[0].Video.Width, c.Width);
        EXPECT_EQ(r.Formats[0].Video.Height, c.Height);
    }
}
