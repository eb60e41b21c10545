// ffmpeg's MP3, ADTS and picture files through the raw readers: the bytes delivered are the
// file's from the end of the leading tag, pictures arrive whole; a WAV shows the picture
// beside it through the picture readers.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "engine/tags.h"
#include "runtime/errors.h"
#include "tests/sources/raw_test_support.h"

namespace {

// Checks the raw readers against fixture files on disk by reading each file twice. ReadFile loads
// the plain bytes as the expected value, and RunFile opens the same path as a stream and dumps
// what the reader delivers. The tests then compare the joined packet data, or a size and CRC, with
// the bytes from the offset where delivery should begin. The last test writes its own WAV and
// picture into a temporary directory, because the picture has to lie beside the audio file.
std::string RawFixture(const std::string& name) { return std::string(RAW_FIXTURES) + "/" + name; }

// A path that cannot be opened yields an empty vector instead of an error, so callers check the
// size before they trust a comparison.
Bytes ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

DumpResult RunFile(const std::string& path, const DumpOptions& options) {
    // Each char becomes one UTF-16 unit without decoding, which holds for ASCII paths.
    const std::u16string url(path.begin(), path.end());
    Node* input = StreamOpenUrl(url.c_str(), STREAM_READ);
    DumpResult r;
    // Set before the open is checked, so a missing fixture shows up as an error with no formats or
    // packets.
    r.Error = ERR_FILENOTFOUND;
    if (!input)
        return r;
    r = DumpReader(input, options);
    StreamRelease(input);
    return r;
}

bool HasRawTag(const DumpResult& r, FourCC tag, const std::u16string& text) {
    for (const auto& [t, value] : r.Tags)
        if (t == tag && value == text)
            return true;
    return false;
}

// The size of the leading tag in t.mp3. Expected data starts at this offset, so a fixture with
// another tag size needs another value here.
constexpr size_t kMp3TagBytes = 4096;

TEST_F(RawReaderTest, Mp3WithTagsStartsAfterTheLeadingTag) {
    const Bytes file = ReadFile(RawFixture("t.mp3"));
    ASSERT_GT(file.size(), 400000u);
    DumpOptions options;
    options.Class = CLASS_TRAW;
    options.KeepData = true;
    const DumpResult r = RunFile(RawFixture("t.mp3"), options);
    ASSERT_EQ(r.Error, 0);
    EXPECT_TRUE(HasRawTag(r, TAG_TITLE, u"T"));
    EXPECT_TRUE(HasRawTag(r, TAG_ARTIST, u"A"));
    ASSERT_FALSE(r.Packets.empty());
    EXPECT_EQ(r.Packets[0].Time, 0);
    EXPECT_EQ(RawData(r), RawText(file, kMp3TagBytes));

    // Without metadata the leading tag is not skipped either: the same file must now arrive from
    // byte 0, tag included.
    options.NoMeta = true;
    const DumpResult untagged = RunFile(RawFixture("t.mp3"), options);
    EXPECT_TRUE(untagged.Tags.empty());
    EXPECT_EQ(RawData(untagged), RawText(file));
}

TEST_F(RawReaderTest, Mp3SeekToTenSecondsLandsAtTheByteRatePosition) {
    const Bytes file = ReadFile(RawFixture("t.mp3"));
    DumpOptions options;
    options.Class = CLASS_TRAW;
    options.KeepData = true;
    options.SeekMs = 10000;
    const DumpResult r = RunFile(RawFixture("t.mp3"), options);
    ASSERT_EQ(r.Error, 0);
    EXPECT_EQ(r.SeekTime, 10 * TICKS_PER_SECOND);
    // The seek position counts from the end of the tag, not from the start of the file: at 16000
    // bytes a second, 10 s is 4096 + 160000 = 164096.
    EXPECT_EQ(RawData(r), RawText(file, kMp3TagBytes + 10 * RAW_TEST_BYTE_RATE));
}

TEST_F(RawReaderTest, AdtsPacketsJoinToTheWholeFileWithItsTrailingTag) {
    for (const char* name : {"t.aac", "t_v1.aac"}) {
        SCOPED_TRACE(name);
        const Bytes file = ReadFile(RawFixture(name));
        ASSERT_FALSE(file.empty());
        DumpOptions options;
        options.KeepData = true;
        const DumpResult r = RunFile(RawFixture(name), options);
        ASSERT_EQ(r.Error, 0);
        EXPECT_EQ(r.Class, CLASS_AAC_);
        EXPECT_EQ(RawData(r), RawText(file));
        // Comparing two booleans checks both directions: the title must appear for t_v1.aac and
        // must be absent for t.aac.
        EXPECT_EQ(HasRawTag(r, TAG_TITLE, u"Tail"), std::string(name) == "t_v1.aac");
    }
}

// Class is the reader expected to be picked for the file; the folder picture test uses only Name
// and Codec.
struct RawPictureCase {
    const char* Name;
    FourCC Class;
    FourCC Codec;
};

TEST_F(RawReaderTest, PictureFilesArriveWholeAtTimeZero) {
    const RawPictureCase cases[] = {
        {"x.png", CLASS_RPNG, FCC("PNG_")},
        {"x.jpg", CLASS_RJPG, FCC("MJPG")},
        {"x.tif", CLASS_RTIF, FCC("TIFF")},
    };
    for (const RawPictureCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const Bytes file = ReadFile(RawFixture(c.Name));
        ASSERT_FALSE(file.empty());
        const DumpResult r = RunFile(RawFixture(c.Name), DumpOptions{});
        ASSERT_EQ(r.Error, 0);
        EXPECT_EQ(r.Class, c.Class);
        ASSERT_EQ(r.Formats.size(), 1u);
        EXPECT_EQ(r.Formats[0].Video.PixelFormat.FourCC, c.Codec);
        ASSERT_EQ(r.Packets.size(), 1u);
        EXPECT_EQ(r.Packets[0].Time, 0);
        EXPECT_EQ(r.Packets[0].Size, int32_t(file.size()));
        // KeepData is off here, so the CRC stands for the content.
        EXPECT_EQ(r.Packets[0].Crc, RawCrc(file.data(), file.size()));
    }
}

// The picture readers pick the codec of a folder picture beside a WAV.
TEST_F(RawReaderTest, AWavShowsTheFolderPictureThroughThePictureReaders) {
    const RawPictureCase cases[] = {
        {"x.jpg", CLASS_RJPG, FCC("MJPG")},
        {"x.png", CLASS_RPNG, FCC("PNG_")},
    };
    for (const RawPictureCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // The process id keeps parallel runs apart, but both cases share the directory.
        const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                          ("nuvo_raw_cover_" + std::to_string(getpid()));
        std::filesystem::create_directories(dir);
        const Bytes wav = Riff(Cat({Chunk("fmt ", WaveFormat(1, 1, 8000, 8)), Chunk("data", Counting(3000))}));
        const Bytes picture = ReadFile(RawFixture(c.Name));
        const std::string extension = std::filesystem::path(c.Name).extension().string();
        // The temporary stream closes at the end of the statement, so the file is complete before
        // the reader opens it.
        std::ofstream((dir / "song.wav").string(), std::ios::binary)
            .write(reinterpret_cast<const char*>(wav.data()), long(wav.size()));
        std::ofstream((dir / ("folder" + extension)).string(), std::ios::binary)
            .write(reinterpret_cast<const char*>(picture.data()), long(picture.size()));
        const DumpResult r = RunFile((dir / "song.wav").string(), DumpOptions{});
        // Removed before the assertions, so a failed one leaves nothing behind, and before the
        // next case, which would otherwise find folder.jpg beside folder.png.
        std::filesystem::remove_all(dir);
        ASSERT_EQ(r.Formats.size(), 2u);
        EXPECT_EQ(r.Formats[1].Video.PixelFormat.Flags, 0x204001u);
        EXPECT_EQ(r.Formats[1].Video.PixelFormat.FourCC, FourCCUpper(c.Codec));
        size_t pictures = 0;
        for (const DumpPacket& p : r.Packets)
            if (p.Stream == 1) {
                ++pictures;
                EXPECT_EQ(p.Crc, RawCrc(picture.data(), picture.size()));
            }
        // Without this count the loop would pass even if no picture packet came.
        EXPECT_EQ(pictures, 1u);
    }
}

}  // namespace
