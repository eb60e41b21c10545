// The Imageon library's binding, the driver version check, the search for the unmapping
// routine on synthetic code, and the coefficient groups and vector words of the decoder
// interface.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "runtime/errors.h"
#include "tests/video_out/imageon_test_support.h"
#include "video/mpeg4/mpeg4_blocks.h"
#include "video_out/imageon.h"

namespace {

// Checks the helpers beneath the decoder interface one at a time, on small inputs made by hand.
// The fixture binds the library against a profile from which chosen exports are left out, and
// releases the module afterwards. The other tests need no device: they pin down the version
// limits, the search distances for the unmapping routine, the byte layout of coefficient groups
// and vector words, and the tables for transposed frames. ImageonGroupCoef reads groups back
// independently of the code that builds them.
class ImageonBinding : public ::testing::Test {
protected:
    void TearDown() override {
        if (module)
            host::FreeLibrary(module);
        host::DeviceProfileSetForTest(nullptr);
    }
    int Bind(const std::vector<std::string>& missing) {
        profile = ImageonTestProfile(missing);
        host::DeviceProfileSetForTest(&profile);
        return ImageonBind(&module, &library);
    }
    host::DeviceProfile profile;
    host::HMODULE module = nullptr;
    ImageonLibrary library{};
};

TEST_F(ImageonBinding, OnlyTheLargestFreeBlockQueryMayBeMissing) {
    const struct {
        const char* Missing;
        int Result;
    } cases[] = {{"", 0},
                 {"AhiSurfGetLargestFreeBlockSize", 0},
                 {"AhiInit", ERR_NOTSUPPORTED},
                 {"AhiDispModeEnum", ERR_NOTSUPPORTED},
                 {"AhiIDCTMComp", ERR_NOTSUPPORTED},
                 {"AhiIDCT8x8", ERR_NOTSUPPORTED}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Missing);
        // TearDown frees only the last module, so each earlier one is released here. Clearing the
        // handle keeps a failed bind from being judged by the previous case's value.
        if (module)
            host::FreeLibrary(module);
        module = nullptr;
        EXPECT_EQ(Bind({c.Missing}), c.Result);
        if (c.Result == 0) {
            EXPECT_NE(module, nullptr);
            EXPECT_NE(library.Init, nullptr);
            EXPECT_NE(library.Idct8x8, nullptr);
            EXPECT_EQ(library.SurfGetLargestFreeBlockSize == nullptr, *c.Missing != 0);
        } else {
            EXPECT_EQ(module, nullptr);
            // The same library object was filled by the earlier successful cases, so a null Init
            // shows that a failed bind clears its pointers, even when the missing export is a
            // different one.
            EXPECT_EQ(library.Init, nullptr);
        }
    }
}

TEST(ImageonVersion, OverlayNeedsOneTwentyFourAndTheDecoderOneTwentySeven) {
    // The major number decides first: 0.99 fails and 2.0 passes whatever the minor is. A third
    // part is ignored, so 1.24.031 counts as 1.24. Text without a number, or with a major alone
    // such as 7, is accepted.
    const struct {
        const char* Text;
        bool Overlay;
        bool Decoder;
    } cases[] = {{"1.23", false, false}, {"1.26", true, false}, {"1.27", true, true},
                 {"2.0", true, true},    {"x", true, true},     {"1.24.031", true, false},
                 {"0.99", false, false}, {"", true, true},      {"7", true, true},
                 // Numbers past int's range are held at its ends.
                 {"99999999999.0", true, true}, {"1.99999999999", true, true},
                 {"-99999999999.30", false, false}, {"1.-99999999999", false, false},
                 {" 1. 27", true, true}};
    for (const auto& c : cases) {
        EXPECT_EQ(ImageonVersionOk(c.Text, false), c.Overlay) << c.Text;
        EXPECT_EQ(ImageonVersionOk(c.Text, true), c.Decoder) << c.Text;
    }
}

// Synthetic code: filler words, an entry (STMFD) some words before the first match word.
struct ImageonCode {
    std::vector<uint32_t> Words = std::vector<uint32_t>(256, 0xE1A00000u);
    void Routine(size_t entry, size_t first, size_t second) {
        Words[entry] = 0xE92D4FF0u;
        Words[first] = 0xE3A06A06u;
        Words[second] = 0xE3866002u;
    }
    const uint32_t* Find() {
        // The end is set eight words early because the search looks up to seven words past a first
        // match word.
        return ImageonFindUnMap(Words.data(), Words.data() + Words.size() - 8);
    }
};

TEST(ImageonUnMap, AUniqueMatchIsFoundAtItsStoreMultiple) {
    ImageonCode code;
    // Both distances are at their limit: the entry is 15 words before the first match word and the
    // second word 7 after it.
    code.Routine(100, 115, 122);
    EXPECT_EQ(code.Find(), &code.Words[100]);
    // The nearest store-multiple before the match is the entry.
    code.Words[110] = 0xE92D4030u;
    EXPECT_EQ(code.Find(), &code.Words[110]);
}

TEST(ImageonUnMap, NoEntryWithinFifteenWordsOrNoSecondWordFindsNothing) {
    ImageonCode far;
    // The entry is 16 words back, one too many, while the second word is close enough.
    far.Routine(100, 116, 117);
    EXPECT_EQ(far.Find(), nullptr);
    ImageonCode late;
    // Here the entry is within reach, but the second word comes 8 after the first, one too late.
    late.Routine(100, 110, 118);
    EXPECT_EQ(late.Find(), nullptr);
    ImageonCode none;
    EXPECT_EQ(none.Find(), nullptr);
}

TEST(ImageonUnMap, ASecondMatchClearsTheFirst) {
    ImageonCode code;
    code.Routine(20, 30, 31);
    ASSERT_EQ(code.Find(), &code.Words[20]);
    // This routine would be found if it stood alone (distances 10 and 7). With two candidates the
    // search returns null instead of choosing one.
    code.Routine(180, 190, 197);
    EXPECT_EQ(code.Find(), nullptr);
}

// A group's coefficient k: its run byte and value.
struct ImageonCoef {
    int Run;
    int Value;
};
// Slot k has its run in byte 3 - k; the values follow from byte 4, low byte first, with each pair
// exchanged.
ImageonCoef ImageonGroupCoef(const uint8_t* group, int k) {
    static const int run[4] = {3, 2, 1, 0};
    static const int value[4] = {6, 4, 10, 8};
    return {group[run[k]], int16_t(group[value[k]] | group[value[k] + 1] << 8)};
}

TEST(ImageonGroups, RunsAndValuesInTheirBytesFourToAGroup) {
    int16_t block[64] = {};
    const uint8_t* zigzag = Mpeg4ScanOrder(MPEG4_SCAN_ZIGZAG);
    // Five coefficients at zigzag positions 0, 1, 4, 5 and 9.
    block[zigzag[0]] = 24;
    block[zigzag[1]] = -3;
    block[zigzag[4]] = 700;
    block[zigzag[5]] = -2048;
    block[zigzag[9]] = 1;
    uint8_t groups[IMAGEON_MOST_GROUPS * IMAGEON_GROUP_BYTES];
    ASSERT_EQ(ImageonBuildGroups(groups, block, 10, zigzag), 2);
    // A run counts the zeros skipped since the previous coefficient: from position 1 to 4 it is 2,
    // from 5 to 9 it is 3. The fifth entry is slot 0 of the second group, where the count starts
    // from position 5 and not afresh.
    const ImageonCoef expected[5] = {{0, 24}, {0, -3}, {2, 700}, {0, -2048}, {3, 1}};
    for (int i = 0; i < 5; ++i) {
        const ImageonCoef c = ImageonGroupCoef(groups + (i / 4) * 12, i % 4);
        EXPECT_EQ(c.Run, expected[i].Run) << i;
        EXPECT_EQ(c.Value, expected[i].Value) << i;
    }
    const uint8_t* second = groups + 12;
    EXPECT_EQ(second[0], 0xFF);
    EXPECT_EQ(second[1], 0xFF);
    EXPECT_EQ(second[2], 0xFF);
    // Positions beyond the count are not sent.
    EXPECT_EQ(ImageonBuildGroups(groups, block, 9, zigzag), 1);
}

TEST(ImageonGroups, CountsOutsideTheBlockSendNothing) {
    int16_t block[64];
    // With every coefficient nonzero, a result of 0 can only come from the count being refused.
    for (int16_t& v : block)
        v = 1;
    uint8_t groups[IMAGEON_MOST_GROUPS * IMAGEON_GROUP_BYTES];
    const uint8_t* zigzag = Mpeg4ScanOrder(MPEG4_SCAN_ZIGZAG);
    EXPECT_EQ(ImageonBuildGroups(groups, block, 0, zigzag), 0);
    EXPECT_EQ(ImageonBuildGroups(groups, block, -1, zigzag), 0);
    EXPECT_EQ(ImageonBuildGroups(groups, block, 65, zigzag), 0);
    // 64 coefficients at four to a group give 16 groups, the size the buffer is made for.
    EXPECT_EQ(ImageonBuildGroups(groups, block, 64, zigzag), IMAGEON_MOST_GROUPS);
}

TEST(ImageonVectors, DoubledAndForTransposedFramesExchanged) {
    const struct {
        IdctVector In;
        int X, Y, TX, TY;
    } cases[] = {{{-3, 5}, -6, 10, 10, -6},
                 {{0, 0}, 0, 0, 0, 0},
                 {{1, 1}, 2, 2, 2, 2},
                 {{-1, -1}, -2, -2, -2, -2},
                 {{-512, 511}, -1024, 1022, 1022, -1024}};
    for (const auto& c : cases) {
        // X goes in the low half and Y in the high half, each as a signed 16-bit number. (-3, 5)
        // gives -6 and 10, and the transposed word holds them the other way round.
        const uint32_t w = ImageonVectorWord(c.In);
        const uint32_t t = ImageonVectorWordT(c.In);
        EXPECT_EQ(int16_t(w & 0xFFFF), c.X);
        EXPECT_EQ(int16_t(w >> 16), c.Y);
        EXPECT_EQ(int16_t(t & 0xFFFF), c.TX);
        EXPECT_EQ(int16_t(t >> 16), c.TY);
    }
    // The test works on the doubled word, where an odd component leaves bit 1 of its half set: 1
    // becomes 2 and -3 becomes -6, while 2 becomes 4 and has the bit clear.
    EXPECT_TRUE(ImageonHalfPelBoth(ImageonVectorWord({1, 1})));
    EXPECT_TRUE(ImageonHalfPelBoth(ImageonVectorWord({-3, 5})));
    EXPECT_FALSE(ImageonHalfPelBoth(ImageonVectorWord({1, 2})));
    EXPECT_FALSE(ImageonHalfPelBoth(ImageonVectorWord({2, 2})));
}

TEST(ImageonTransposed, ZigzagTransposedAndTheDiagonalEnds) {
    const uint8_t* t = ImageonTransposedZigzag();
    const uint8_t first[6] = {0, 8, 1, 2, 9, 16};
    EXPECT_EQ(std::memcmp(t, first, 6), 0);
    // Turning the block reverses each diagonal of the zigzag, so a count that ends inside a
    // diagonal is raised to that diagonal's end: 2 becomes 3, and 4 becomes 6.
    const int ends[10] = {1, 3, 3, 6, 6, 6, 10, 10, 10, 10};
    for (int count = 1; count <= 10; ++count)
        EXPECT_EQ(ImageonTransposedCount(count), ends[count - 1]) << count;
    // The last diagonal is a single coefficient, so 63 is already the end of one.
    EXPECT_EQ(ImageonTransposedCount(63), 63);
    EXPECT_EQ(ImageonTransposedCount(64), 64);
    EXPECT_EQ(ImageonTransposedCount(0), 0);
    // The walk over T(count) transposed covers every one of the first count zigzag positions.
    const uint8_t* zigzag = Mpeg4ScanOrder(MPEG4_SCAN_ZIGZAG);
    for (int count = 1; count <= 64; ++count) {
        for (int i = 0; i < count; ++i) {
            const int p = zigzag[i];
            // Exchanges row and column: raster 1 becomes 8, and raster 8 becomes 1.
            const int transposed = (p & 7) * 8 + (p >> 3);
            bool found = false;
            for (int j = 0; j < ImageonTransposedCount(count); ++j)
                found = found || t[j] == transposed;
            EXPECT_TRUE(found) << count << " " << i;
        }
    }
}

TEST(ImageonTransposed, AlternateScansAreEachOthersTranspose) {
    // Because equal positions in the two scans are transposes of each other, a transposed frame
    // can announce the other scan and keep its count, without the rounding that zigzag needs.
    const uint8_t* h = ImageonScanOrder(1);
    const uint8_t* v = ImageonScanOrder(2);
    for (int i = 0; i < 64; ++i)
        EXPECT_EQ(v[i], (h[i] & 7) * 8 + (h[i] >> 3)) << i;
}

}  // namespace
