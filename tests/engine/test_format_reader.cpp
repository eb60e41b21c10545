// The format reader base: the stream table, the format setters, the choice of ByteReader per
// stream and the extension kinds, over the scripted demuxer.
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "runtime/url.h"
#include "tests/engine/scripted_demuxer.h"

namespace {

TEST_F(DemuxerTest, TheTableHoldsAtMost62Streams) {
    StreamScript script;
    // The input declares no streams, so the table starts empty and the loop below can fill it
    // right up to the limit.
    script.Data = DemuxerInput({}, {});
    ReaderNode* reader = Open(&script);
    ASSERT_NE(reader, nullptr);
    for (int i = 0; i < READER_MAX_STREAMS; ++i)
        ASSERT_NE(ReaderStreamAdd(reader, sizeof(ReaderStream)), nullptr) << i;
    EXPECT_EQ(ReaderStreamAdd(reader, sizeof(ReaderStream)), nullptr);
    EXPECT_EQ(reader->StreamCount, READER_MAX_STREAMS);
    int published = 0;
    EXPECT_EQ(NodeGet(&reader->Base, READER_STREAMCOUNT, &published, sizeof(published)), 0);
    EXPECT_EQ(published, READER_MAX_STREAMS);
}

TEST_F(DemuxerTest, AFailingInitClosesTheReaderAgain) {
    StreamScript script;
    script.Data = {'N', 'O', 'P', 'E', 0};
    int result = 0;
    EXPECT_EQ(Open(&script, CLASS_TDMX, &result), nullptr);
    EXPECT_EQ(result, ERR_INVALIDDATA);
    // Open returned null, but the fixture keeps the node in readers, so its state after the failed
    // init can still be checked.
    EXPECT_EQ(readers.back()->Input, nullptr);
    EXPECT_EQ(readers.back()->Open, 0);
}

// Builds a 40-byte bitmap header: its own size, width 16, height 8, one plane, the bit count and
// no compression, padded with zeros. The trailing bytes count up from 0 and wrap after 255, so
// palette entry 1 holds 4, 5, 6, 7.
std::vector<uint8_t> BitmapInfo(int bits, size_t trailing) {
    std::vector<uint8_t> bytes;
    PutLe32(&bytes, 40);
    PutLe32(&bytes, 16);
    PutLe32(&bytes, 8);
    bytes.push_back(1);
    bytes.push_back(0);
    bytes.push_back(uint8_t(bits));
    bytes.push_back(0);
    PutLe32(&bytes, 0);
    bytes.resize(40);
    for (size_t i = 0; i < trailing; ++i)
        bytes.push_back(uint8_t(i));
    return bytes;
}

TEST(ReaderFormats, PalettedBitmapInfoTakesItsPaletteInRgbOrder) {
    ReaderStream stream{};
    const std::vector<uint8_t> bytes = BitmapInfo(8, 1024);
    // The result is the number of bytes not consumed. Here the 40 header bytes and a palette of
    // 256 * 4 bytes use up the whole input.
    EXPECT_EQ(ReaderStreamSetBitmapInfo(&stream, bytes.data(), int32_t(bytes.size())), 0);
    ASSERT_EQ(stream.Format.ExtraLength, 1024);
    const auto* extra = static_cast<const uint8_t*>(stream.Format.Extra);
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(stream.Format.Video.PixelFormat.Palette), extra);
    // Entry 1 was B=4, G=5, R=6, x=7.
    EXPECT_EQ(extra[4], 6);
    EXPECT_EQ(extra[5], 5);
    EXPECT_EQ(extra[6], 4);
    EXPECT_EQ(extra[7], 7);
    EXPECT_EQ(stream.Format.Video.Width, 16);
    PacketFormatClear(&stream.Format);
}

TEST(ReaderFormats, TrueColourBitmapInfoLeavesTrailingBytes) {
    ReaderStream stream{};
    const std::vector<uint8_t> bytes = BitmapInfo(24, 4);
    EXPECT_EQ(ReaderStreamSetBitmapInfo(&stream, bytes.data(), int32_t(bytes.size())), 4);
    EXPECT_EQ(stream.Format.ExtraLength, 0);
    EXPECT_EQ(stream.Format.Type, PACKET_VIDEO);
    const std::vector<uint8_t> lying = BitmapInfo(24, 0);
    // The header claims 40 bytes but 20 are passed: just the 4-byte size field is consumed and 16
    // remain. With 3 bytes not even that field fits, and the full count comes back.
    EXPECT_EQ(ReaderStreamSetBitmapInfo(&stream, lying.data(), 20), 16);
    EXPECT_EQ(ReaderStreamSetBitmapInfo(&stream, lying.data(), 3), 3);
    PacketFormatClear(&stream.Format);
}

TEST(ReaderFormats, WaveFormatExtraData) {
    std::vector<uint8_t> bytes = {0x55, 0, 2, 0, 0x44, 0xAC, 0, 0, 0x10, 0x27, 0, 0, 1, 0, 0, 0};
    struct Case {
        int CbSize;
        size_t Size;
        int32_t Left;
        int32_t Extra;
    };
    // The base structure takes 16 bytes and the size field 2 more. With 22 extra bytes, 18 + 22 =
    // 40 leaves nothing and 44 leaves 4. A claim of 30 exceeds the 22 bytes that follow, so no
    // extra data is kept and the rest still counts as consumed.
    for (const Case& c : {Case{0, 18, 0, 0}, Case{22, 40, 0, 22}, Case{22, 44, 4, 22},
                          Case{30, 40, 0, 0}}) {
        std::vector<uint8_t> wave = bytes;
        wave.push_back(uint8_t(c.CbSize));
        wave.push_back(0);
        wave.resize(c.Size, 0xEE);
        ReaderStream stream{};
        EXPECT_EQ(ReaderStreamSetWaveFormat(&stream, wave.data(), int32_t(wave.size())), c.Left) << c.Size;
        EXPECT_EQ(stream.Format.ExtraLength, c.Extra) << c.Size;
        EXPECT_EQ(stream.Format.Audio.SampleRate, 44100);
        PacketFormatClear(&stream.Format);
    }
    ReaderStream stream{};
    // This is one byte short of the base structure, so nothing is consumed and the format stays
    // unset.
    EXPECT_EQ(ReaderStreamSetWaveFormat(&stream, bytes.data(), 15), 15);
    EXPECT_EQ(stream.Format.Type, 0);
}

TEST_F(DemuxerTest, ExtensionKindsMatchExactly) {
    EXPECT_EQ(FormatExtensionKind(u"tdx"), 'V');
    EXPECT_EQ(FormatExtensionKind(u"TDX"), 0);
    EXPECT_EQ(FormatExtensionKind(u"td"), 0);
}

TEST_F(DemuxerTest, FarApartVideoGetsASecondInput) {
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / "nuvo_reader_second";
    std::filesystem::create_directories(dir);
    const std::string path = (dir / "media.tdx").string();
    const std::vector<uint8_t> data = DemuxerInput({}, {});
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(data.data()), long(data.size()));
    std::u16string url(path.begin(), path.end());
    Node* file = StreamOpenUrl(url.c_str(), STREAM_READ);
    ASSERT_NE(file, nullptr);
    Node* reader = NodeCreate(CLASS_TDMX);
    const int32_t limit = 16;
    NodeSet(reader, READER_BLOCKLIMIT, &limit, sizeof(limit));
    ASSERT_EQ(NodeSet(reader, READER_INPUT, &file, sizeof(file)), 0);
    ReaderNode* r = AsReader(reader);
    r->Duration = 60 * TICKS_PER_SECOND;
    ReaderStream* audio = ReaderStreamAdd(r, sizeof(ReaderStream));
    audio->Format.Type = PACKET_AUDIO;
    ReaderStream* video = ReaderStreamAdd(r, sizeof(ReaderStream));
    video->Format.Type = PACKET_VIDEO;
    video->Format.Video.PixelFormat.Flags = 0x100000;
    ReaderStreamAssignInput(r, 0, 1000, 5000);
    // The video lies 20 MiB into the file while the audio starts at 1000. With a block limit of 16
    // that is too far apart for one input to serve both.
    ReaderStreamAssignInput(r, 1, 20 << 20, (20 << 20) + 5000);
    EXPECT_EQ(audio->Reader, &r->Buffer.Readers[0]);
    EXPECT_EQ(video->Reader, &r->Buffer.Readers[1]);
    EXPECT_NE(r->Buffer.Readers[1].Input, nullptr);
    EXPECT_NE(r->Buffer.Readers[1].Input, file);
    // A null input makes the reader give up the second input, which it opened itself. The first
    // one stays the test's to release.
    Node* none = nullptr;
    NodeSet(reader, READER_INPUT, &none, sizeof(none));
    EXPECT_EQ(r->Buffer.Readers[1].Input, nullptr);
    NodeDelete(reader);
    StreamRelease(file);
    std::filesystem::remove_all(dir);
}

TEST_F(DemuxerTest, TagsGoToTheMetaCallbackWithTheStreamNumber) {
    StreamScript script;
    script.Data = DemuxerInput({{PACKET_AUDIO, 0}, {PACKET_VIDEO, 0}}, {});
    ReaderNode* reader = Open(&script);
    ASSERT_NE(reader, nullptr);
    // The callback has no captures so that it converts to a function pointer, and a static is what
    // it can reach without them. The static outlives a repeated run of the test, hence the clear.
    static std::vector<std::pair<int, std::u16string>> seen;
    seen.clear();
    const MetadataRecord meta{[](void*, FourCC, int index, const WChar* text) { seen.push_back({index, text}); },
                              nullptr, 0};
    ASSERT_EQ(NodeSet(&reader->Base, READER_META, &meta, sizeof(meta)), 0);
    // Number 0 stands for the file as a whole, and a stream is reported as its index plus one, so
    // Streams[1] gives 2. Of the comment, just the text after the '=' reaches the callback.
    ReaderReportTag(reader, FCC("TIT2"), nullptr, u"File");
    ReaderReportTag(reader, FCC("TIT2"), reader->Streams[1], u"Second");
    const char comment[] = "ARTIST=Someone";
    ReaderReportComment(reader, 0, reader->Streams[0], comment, sizeof(comment) - 1);
    EXPECT_EQ(seen, (std::vector<std::pair<int, std::u16string>>{{0, u"File"}, {2, u"Second"}, {1, u"Someone"}}));
}

}  // namespace
