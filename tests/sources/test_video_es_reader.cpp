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

std::string VesFixture(const std::string& name) { return std::string(MPEG_FIXTURES) + "/" + name; }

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
        for (size_t i = 1; i < r.Packets.size(); ++i)
            EXPECT_LT(r.Packets[i].Time, 0);
    }
}

TEST_F(MpegReaderTest, TheFirstBytesDecideOverTheExtension) {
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
    const std::filesystem::path folder =
        std::filesystem::path(testing::TempDir()) / ("ves_" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    for (const auto& c : cases) {
        const MpegBytes file = MpegCat({c.Head, MpegCounting(200)});
        const std::string path = (folder / (std::string("x.") + c.Extension)).string();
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
    EXPECT_EQ(br->Position, 1500000);
    ReaderPacket packet{nullptr, TIME_UNKNOWN, TIME_UNKNOWN, nullptr, nullptr, 1};
    VesFill(r);
    ASSERT_EQ(r->ReadPacket(r, br, &packet), 0);
    EXPECT_EQ(packet.RefTime, 163840);
    ASSERT_NE(packet.Data, nullptr);
    EXPECT_EQ(packet.Data->Data[0], MpegCounting(2000000)[1500000 - 4]);
    ReaderRefsRelease(&r->Buffer, packet.Data);

    // By position: the time follows from the rate.
    ASSERT_EQ(r->SeekPos(r, TIME_UNKNOWN, 300000, 1), 0);
    packet = ReaderPacket{nullptr, TIME_UNKNOWN, TIME_UNKNOWN, nullptr, nullptr, 1};
    VesFill(r);
    ASSERT_EQ(r->ReadPacket(r, br, &packet), 0);
    EXPECT_EQ(packet.RefTime, 2 * TICKS_PER_SECOND);
    ReaderRefsRelease(&r->Buffer, packet.Data);

    Node* none = nullptr;
    NodeSet(reader, READER_INPUT, &none, sizeof(none));
    NodeDelete(reader);
    NodeDelete(consumer);
}

}  // namespace
