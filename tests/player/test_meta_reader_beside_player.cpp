// A metadata reader working while the player has media open: the reader's tags and cover go
// to the metadata reader that opened it, never to the player, whose own cover tag names a
// picture that does not belong to the other file.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/meta_reader.h"
#include "engine/null_outputs.h"
#include "engine/tags.h"
#include "sources/wav_reader.h"
#include "tests/player/player_fixture.h"

namespace {

constexpr FourCC CLASS_TMJP = FCC("TMJP");
// Bounds the processing loop, which runs while FormatManagerProcess returns 0: a reader that
// reports no end then fails the check of the result after the loop and does not hang the run.
constexpr int kBesideMaxSteps = 100000;
constexpr size_t kBesidePictureBytes = 7000;

// Stands in for the raw picture readers: JPEG files by their extension.
const NodeMeta BesidePictureTable[] = {
    NM_CLASS(CLASS_RAWI),
    NM_FLAGS(CFLAG_ABSTRACT),
    NM_END_NEXT(CLASS_FMTB),
    NM_CLASS(CLASS_TMJP),
    NM_STRING(CLASS_STRING_EXTENSIONS, u"jpg:I"),
    NM_CONST(RAWI_CODEC_CONST, FCC("jpeg")),
    NM_END(CLASS_RAWI),
};

// Appends the low bytes of value, lowest first: 8000 (0x1F40) in four bytes becomes 40 1F 00 00.
// At most four bytes may be asked for, since a 32-bit value cannot be shifted by 32 or more.
void PutLe(std::vector<uint8_t>* out, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i)
        out->push_back(uint8_t(value >> (8 * i)));
}

// 8 kHz mono 8-bit PCM, one second.
std::vector<uint8_t> SmallWav() {
    std::vector<uint8_t> wav = {'R', 'I', 'F', 'F'};
    const uint32_t samples = 8000;
    // The RIFF size leaves out its own eight-byte header: 4 for "WAVE", 24 for the format chunk
    // and 8 for the data chunk's header make 36, and the 8000 samples bring it to 8036.
    PutLe(&wav, 36 + samples, 4);
    for (const char c : std::string("WAVEfmt "))
        wav.push_back(uint8_t(c));
    PutLe(&wav, 16, 4);
    PutLe(&wav, 1, 2);
    PutLe(&wav, 1, 2);
    PutLe(&wav, 8000, 4);
    PutLe(&wav, 8000, 4);
    PutLe(&wav, 1, 2);
    PutLe(&wav, 8, 2);
    for (const char c : std::string("data"))
        wav.push_back(uint8_t(c));
    PutLe(&wav, samples, 4);
    for (uint32_t i = 0; i < samples; ++i)
        wav.push_back(uint8_t(128 + (i % 32)));
    return wav;
}

// The stream is a temporary, closed at the end of the statement, so the bytes are in the file
// before the caller goes on to open it.
void WriteFile(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
    std::ofstream(path.string(), std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

struct MetaReaderBesidePlayerTest : PlayerFixture {
    void SetUp() override {
        PlayerFixture::SetUp();
        node.Register(WavReaderClassTable);
        node.Register(BesidePictureTable);
        // The process id keeps test processes that run at the same time out of each other's
        // directory.
        dir = std::filesystem::temp_directory_path() / ("nuvo_mtrd_beside_" + std::to_string(getpid()));
        std::filesystem::create_directories(dir);
    }
    // The metadata reader goes first, while its files and the fixture's classes are still there.
    // It is null when a test stopped before creating it.
    void TearDown() override {
        if (mtrd)
            NodeDelete(mtrd);
        std::filesystem::remove_all(dir);
        PlayerFixture::TearDown();
    }
    // Turns a missing tag into "none", so that absence and value can be checked by the same
    // comparison.
    std::u16string Fact(Node* owner, FourCC key, int index) {
        WChar text[64];
        return FormatManagerGetTag(owner, key, index, text, 64) ? std::u16string(text) : u"none";
    }

    std::filesystem::path dir;
    Node* mtrd = nullptr;
};

TEST_F(MetaReaderBesidePlayerTest, ItsOwnFactsAndFolderCoverNeverThePlayers) {
    ASSERT_EQ(OpenOnly(AddScripted(u"simu://media/a.ptr",
                                   ReaderScript{{{PACKET_AUDIO, TEST_AUDIO_TAG, u"", u""}}, 1, 0, u""})),
              0);
    // The player's reader names a cover inside the player's file: 100 bytes at offset 44.
    ReaderNode* playing = AsReader(player->Reader);
    ASSERT_NE(playing->Meta.Fn, nullptr);
    // Reports the cover through the callback the player installed in its reader, the road a real
    // reader's tags would take. The check after it proves that the tag arrived, without which the
    // last check of the test would mean nothing.
    playing->Meta.Fn(playing->Meta.User, TAG_COVER, 0, u":44:100:image/jpeg");
    ASSERT_EQ(Fact(&player->Base, TAG_COVER, -1), u":44:100:image/jpeg");

    WriteFile(dir / "song.wav", SmallWav());
    std::vector<uint8_t> picture(kBesidePictureBytes);
    // A pattern that differs from byte to byte shows up a shifted or cut copy. It need not be a
    // real JPEG, as the test compares the loaded bytes and decodes nothing.
    for (size_t i = 0; i < picture.size(); ++i)
        picture[i] = uint8_t(i * 7);
    WriteFile(dir / "folder.jpg", picture);
    const std::string path = (dir / "song.wav").string();
    const std::u16string url(path.begin(), path.end());
    mtrd = NodeCreate(CLASS_MTRD);
    ASSERT_NE(mtrd, nullptr);
    ASSERT_EQ(NodeSet(mtrd, FMNG_URL, url.c_str(), (url.size() + 1) * sizeof(char16_t)), 0);
    int r = 0;
    for (int i = 0; i < kBesideMaxSteps && r == 0; ++i)
        r = FormatManagerProcess(mtrd);
    EXPECT_TRUE(r == ERR_ENDOFFILE || r == ERR_SYNCHRONIZED) << r;

    // Two streams are the sound of song.wav and the picture from folder.jpg beside it; the facts
    // at index 0 belong to the sound, those at index 1 to the picture.
    EXPECT_EQ(Fact(mtrd, FACT_STREAMS, -1), u"2");
    EXPECT_EQ(Fact(mtrd, FACT_SAMPLE_RATE, 0), u"8000");
    EXPECT_EQ(Fact(mtrd, FACT_TYPE, 1), u"1");
    EXPECT_EQ(Fact(mtrd, FACT_IMAGE, 1), u"1");
    // The folder picture arrives as a stream, not as a cover tag, so a tag here could only have
    // leaked from the player.
    EXPECT_EQ(Fact(mtrd, TAG_COVER, -1), u"none");
    ReaderStream* cover = AsReader(AsMetaReader(mtrd)->Reader)->Picture;
    ASSERT_NE(cover, nullptr);
    EXPECT_EQ(cover->Offer.Length, int32_t(kBesidePictureBytes));
    EXPECT_EQ(memcmp(cover->Offer.Data[0], picture.data(), picture.size()), 0);
    // Nothing of the other file reached the player's tags.
    EXPECT_EQ(Fact(&player->Base, FACT_SAMPLE_RATE, 0), u"none");
    EXPECT_EQ(Fact(&player->Base, TAG_COVER, -1), u":44:100:image/jpeg");
}

}  // namespace
