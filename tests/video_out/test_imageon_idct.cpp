// AHII's block operations on a bare output object bound to the library's model: the groups,
// vector words and flags they send, judged by the model's log, and pictures decoded in
// transposed frames against the same blocks decoded in normal frames, turned.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "tests/video_out/imageon_test_support.h"
#include "video/idct/idct_kernels.h"
#include "video/mpeg4/mpeg4_blocks.h"

namespace {

// Calls the block operations through the function pointers of one ImageonNode and reads the result
// back from the model's log or its surfaces. SetUp opens the device and the decoder handle; a test
// then calls Use to select the operations, Process to place a macroblock, MComp8x8 or MComp16x16
// if it is inter, and Intra8x8 or Inter8x8 per block. Those block calls carry no block number, so
// their order after Process decides which block they mean: four luma, then U, then V. The last
// test decodes whole frames both ways and compares the pixels.
class ImageonIdct : public ::testing::Test {
protected:
    void SetUp() override {
        profile = ImageonTestProfile();
        host::DeviceProfileSetForTest(&profile);
        host::AhiModelReset();
        host::AhiModelSetTransform(Idct8x8);
        ASSERT_EQ(ImageonBind(&module, &a->Lib), 0);
        ASSERT_EQ(a->Lib.Init(0), 0);
        uint8_t record[IMAGEON_DEVICE_RECORD_BYTES];
        ASSERT_EQ(a->Lib.DevEnum(&a->DeviceId, record, 0), 0);
        ASSERT_EQ(a->Lib.DevOpen(&a->Device, a->DeviceId, "ZENVA", 2), 0);
        ASSERT_EQ(a->Lib.IdctOpen(a->Device, &a->IdctHandle, 0), 0);
        const uint32_t one = 1;
        a->Lib.IdctPropSet(a->IdctHandle, 3, &one, 4);
    }
    // Handles close in the reverse of their opening, and before FreeLibrary, because the calls go
    // through pointers into the module. The profile override is cleared because it points at a
    // member of this fixture.
    void TearDown() override {
        a->Lib.IdctClose(a->IdctHandle);
        a->Lib.DevClose(a->Device);
        host::AhiModelSetTransform(nullptr);
        host::AhiModelReset();
        host::FreeLibrary(module);
        host::DeviceProfileSetForTest(nullptr);
    }
    // The flags have to be in place before ImageonSelectBlockOps, which chooses the operations
    // from the node. Clearing the log last, group lists and vector words included, lets a test
    // index its entries from 0.
    void Use(bool transposed, bool bug, int stride = 4) {
        a->Transposed = transposed;
        a->IDCTBug = bug;
        a->MbStride = stride;
        ImageonSelectBlockOps(a.get());
        host::AhiModelClearCalls();
    }
    IdctNode* Idct() { return &a->Idct; }
    // Uses EXPECT because gtest's fatal assertions need a function that returns void.
    uintptr_t Alloc(uint32_t w, uint32_t h) {
        uintptr_t s = 0;
        const ImageonSize size{w, h};
        EXPECT_EQ(a->Lib.SurfAlloc(a->Device, &s, &size, 9, 32), 0);
        return s;
    }
    host::DeviceProfile profile;
    host::HMODULE module = nullptr;
    // gtest builds a new fixture for each test, so node state such as DcOffset and FrameCounter
    // does not carry over.
    std::unique_ptr<ImageonNode> a{new ImageonNode{}};
};

// Coefficient k of a group: run and value.
std::pair<int, int> ImageonIdctCoef(const std::vector<uint8_t>& groups, int g, int k) {
    // A group is 12 bytes: four run bytes in reverse order, then four 16-bit values with the two
    // of each pair exchanged. Coefficient 0 has its run in byte 3 and its value in bytes 6 and 7.
    static const int run[4] = {3, 2, 1, 0};
    static const int value[4] = {6, 4, 10, 8};
    const uint8_t* p = groups.data() + g * 12;
    // The value is stored low byte first, and the cast restores its sign: bytes FC FF read as -4.
    return {p[run[k]], int16_t(p[value[k]] | p[value[k] + 1] << 8)};
}

TEST_F(ImageonIdct, AnIntraLumaBlockWithCountZeroCarriesTheBrightness) {
    Use(false, false);
    a->DcOffset = 8 * 3;
    Idct()->Process(Idct(), 1, 2);
    int16_t block[128] = {};
    Idct()->Intra8x8(Idct(), block, 0, nullptr);
    const auto lists = host::AhiModelGroupLists();
    ASSERT_EQ(lists.size(), 1u);
    ASSERT_EQ(lists[0].size(), 12u);
    EXPECT_EQ(ImageonIdctCoef(lists[0], 0, 0), std::make_pair(0, 24));
    // Byte 2 is the run of coefficient 1; 0xFF marks a slot that holds no coefficient.
    EXPECT_EQ(lists[0][2], 0xFF);
    const auto calls = ImageonTestCalls("AhiIDCT8x8");
    ASSERT_EQ(calls.size(), 1u);
    // The logged values are the group count, the macroblock position x + y * stride, here 9, and
    // the scan flag, 1 for zigzag.
    EXPECT_EQ(calls[0], (std::vector<int64_t>{1, 1 + 2 * 4, 1}));
    // Chroma blocks take no brightness; the alternate scans announce their flag.
    host::AhiModelClearCalls();
    // These four calls finish the luma blocks and U, so the call after the loop is V.
    for (int b = 1; b < 5; ++b)
        Idct()->Intra8x8(Idct(), block, 0, nullptr);
    block[0] = 5;
    Idct()->Intra8x8(Idct(), block, 1, Mpeg4ScanOrder(MPEG4_SCAN_VERTICAL));
    const auto more = ImageonTestCalls("AhiIDCT8x8");
    ASSERT_EQ(more.size(), 5u);
    EXPECT_EQ(more[3][0], 0) << "block 5 (U) with count 0 sends no group";
    EXPECT_EQ(more[4], (std::vector<int64_t>{1, 9, 4}));
    // A call without groups still adds an empty list, so index 4 is V in both logs. The value
    // stays 5 although DcOffset is still 24.
    EXPECT_EQ(ImageonIdctCoef(host::AhiModelGroupLists()[4], 0, 0), std::make_pair(0, 5));
}

TEST_F(ImageonIdct, VectorsAreDoubledAndTransposedWithBlocksOneAndTwoExchanged) {
    IdctVector forward[6] = {{-3, 5}, {1, 0}, {0, 1}, {2, 2}, {-1, -1}, {4, -4}};
    const int expected[6][2] = {{-6, 10}, {2, 0}, {0, 2}, {4, 4}, {-2, -2}, {8, -8}};
    for (const bool t : {false, true}) {
        SCOPED_TRACE(t);
        Use(t, false);
        Idct()->Process(Idct(), 0, 0);
        Idct()->MComp8x8(Idct(), forward, nullptr);
        // All six blocks are sent before the log is read, since a transposed frame holds block 1
        // back until block 2 has gone.
        for (int b = 0; b < 6; ++b)
            Idct()->Inter8x8(Idct(), nullptr, 0);
        const auto words = host::AhiModelVectorWords();
        ASSERT_EQ(words.size(), 6u);
        // Sent in the chip's order: blocks 0, 2, 1, 3 in transposed frames.
        const int order[2][6] = {{0, 1, 2, 3, 4, 5}, {0, 2, 1, 3, 4, 5}};
        for (int i = 0; i < 6; ++i) {
            // i is the place in the sending order and b the block sent there. Transposed, i = 1 is
            // block 2: its vector (0, 1) doubles to (0, 2) and goes out as x = 2, y = 0.
            const int b = order[t][i];
            const uint32_t w = uint32_t(words[size_t(i)].first);
            const int x = int16_t(w & 0xFFFF), y = int16_t(w >> 16);
            EXPECT_EQ(x, t ? expected[b][1] : expected[b][0]) << i;
            EXPECT_EQ(y, t ? expected[b][0] : expected[b][1]) << i;
            EXPECT_EQ(words[size_t(i)].second, -1);
        }
    }
}

TEST_F(ImageonIdct, FiveCoefficientsMakeTwoGroups) {
    Use(false, false);
    Idct()->Process(Idct(), 0, 0);
    const IdctVector zero[6] = {};
    Idct()->MComp16x16(Idct(), zero, zero);
    int16_t block[128] = {};
    const uint8_t* zigzag = Mpeg4ScanOrder(MPEG4_SCAN_ZIGZAG);
    // Values 1, 3, 4, 8 and 9 get the runs 0, 1, 0, 3 and 0. Four fill the first group, so the 9
    // opens the second with run 0.
    for (int i : {0, 2, 3, 7, 8})
        block[zigzag[i]] = int16_t(i + 1);
    Idct()->Inter8x8(Idct(), block, 9);
    const auto calls = ImageonTestCalls("AhiIDCTMComp8x8");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0], (std::vector<int64_t>{2, 0, 0, 0, 1}));
    const auto lists = host::AhiModelGroupLists();
    ASSERT_EQ(lists[0].size(), 24u);
    EXPECT_EQ(ImageonIdctCoef(lists[0], 1, 0), std::make_pair(0, 9));
    for (int byte = 0; byte < 3; ++byte)
        EXPECT_EQ(lists[0][12 + byte], 0xFF) << byte;
}

TEST_F(ImageonIdct, TheCompensationAddsTwoWhereBothForwardComponentsAreHalfPel) {
    const struct {
        IdctVector Forward;
        bool Bug;
        int Count;
        int Groups;
        int Dc;
    } cases[] = {{{1, 1}, true, 1, 1, 12}, {{1, 1}, false, 1, 1, 10}, {{1, 2}, true, 1, 1, 10},
                 {{1, 1}, true, 0, 1, 2},  {{3, -1}, true, 0, 1, 2},   {{2, 2}, true, 0, 0, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.Forward.X << "," << c.Forward.Y << " " << c.Bug);
        Use(false, c.Bug);
        Idct()->Process(Idct(), 0, 0);
        IdctVector forward[6];
        std::fill(forward, forward + 6, c.Forward);
        Idct()->MComp8x8(Idct(), forward, nullptr);
        int16_t block[128] = {};
        block[0] = int16_t(c.Count ? 10 : 0);
        Idct()->Inter8x8(Idct(), c.Count ? block : nullptr, c.Count);
        const auto lists = host::AhiModelGroupLists();
        ASSERT_EQ(lists.size(), 1u);
        ASSERT_EQ(int(lists[0].size()), 12 * c.Groups);
        // An empty list has no bytes for ImageonIdctCoef to read.
        if (c.Groups) {
            EXPECT_EQ(ImageonIdctCoef(lists[0], 0, 0).second, c.Dc);
        }
    }
}

TEST_F(ImageonIdct, ATransposedZigzagCountOfTwoWalksThreePositions) {
    Use(true, false);
    Idct()->Process(Idct(), 2, 1);
    int16_t block[128] = {};
    // Coded positions: zigzag 0 and 1 (raster 0 and 1); transposed they are raster 0 and 8.
    block[0] = 7;
    block[1] = -4;
    // The block itself is not turned; it is walked in transposed zigzag order instead. The chip
    // takes the third position as raster 8, which is the transpose of raster 1. Two positions
    // would stop at raster 8 of the block and lose the -4, so the count is raised to 3.
    Idct()->Intra8x8(Idct(), block, 2, nullptr);
    const auto calls = ImageonTestCalls("AhiIDCT8x8");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0], (std::vector<int64_t>{1, 1 + 2 * 4, 1})) << "position y + x * stride";
    const auto lists = host::AhiModelGroupLists();
    // The walk 0, 8, 1: raster 1 (-4) is the third position, announced at zigzag 2.
    EXPECT_EQ(ImageonIdctCoef(lists[0], 0, 0), std::make_pair(0, 7));
    EXPECT_EQ(ImageonIdctCoef(lists[0], 0, 1), std::make_pair(1, -4));
}

TEST_F(ImageonIdct, AlternateScansAreAnnouncedAsTheOtherOneWhenTransposed) {
    Use(true, false);
    Idct()->Process(Idct(), 0, 0);
    int16_t block[128] = {};
    // The counts below reach just as far as raster 8, which is second in the vertical scan and
    // fifth in the horizontal one.
    block[8] = 3;
    Idct()->Intra8x8(Idct(), block, 2, Mpeg4ScanOrder(MPEG4_SCAN_VERTICAL));
    Idct()->Intra8x8(Idct(), block, 5, Mpeg4ScanOrder(MPEG4_SCAN_HORIZONTAL));
    Idct()->Intra8x8(Idct(), block, 5, Mpeg4ScanOrder(MPEG4_SCAN_HORIZONTAL));
    const auto calls = ImageonTestCalls("AhiIDCT8x8");
    ASSERT_EQ(calls.size(), 3u) << "block 1 held back until block 2";
    // A normal frame announces the vertical scan as 4, as the first test shows; here it becomes 2
    // and horizontal becomes 4. Blocks 1 and 2 use the same scan, so their exchange does not
    // affect these checks.
    EXPECT_EQ(calls[0][2], 2);
    EXPECT_EQ(calls[1][2], 4);
    EXPECT_EQ(calls[2][2], 4);
}

// A macroblock's blocks as the decoder hands them over: intra or inter with random
// coefficients and vectors.
struct ImageonIdctMb {
    bool Intra;
    int Scan;
    IdctVector Forward[6];
    int16_t Blocks[6][64];
    // Number of scan positions that may be filled, 0 to 19. The picture test uses it for inter
    // blocks only and passes 64 for intra ones.
    int Counts[6];
};

std::vector<ImageonIdctMb> ImageonIdctStream(std::mt19937& random, int count) {
    std::vector<ImageonIdctMb> mbs;
    mbs.resize(size_t(count));
    for (ImageonIdctMb& mb : mbs) {
        mb.Intra = random() % 3 == 0;
        mb.Scan = int(random() % 3);
        for (int b = 0; b < 6; ++b) {
            // Components run from -4 to 4 in half-pels, so both odd and even values occur and
            // border macroblocks can point outside the picture.
            mb.Forward[b] = {int16_t(int(random() % 9) - 4), int16_t(int(random() % 9) - 4)};
            std::memset(mb.Blocks[b], 0, sizeof mb.Blocks[b]);
            mb.Counts[b] = int(random() % 20);
            const uint8_t* order = Mpeg4ScanOrder(mb.Intra ? Mpeg4Scan(mb.Scan) : MPEG4_SCAN_ZIGZAG);
            for (int i = 0; i < mb.Counts[b]; ++i)
                if (random() % 2)
                    mb.Blocks[b][order[i]] = int16_t(int(random() % 61) - 30);
            // Written after the loop, so an intra block has a DC of 400 to 799 even when its count
            // is 0.
            if (mb.Intra)
                mb.Blocks[b][0] = int16_t(400 + random() % 400);
        }
    }
    return mbs;
}

// Turned vectors and blocks of a macroblock (for the software reference of a turned picture).
TEST_F(ImageonIdct, TransposedFramesHoldTheNormalPictureTurned) {
    std::mt19937 random(6801);
    // Three macroblocks each way, which matches the stride of 3 and the nine macroblocks below. A
    // square picture keeps its size when turned.
    const int size = 48;
    const uintptr_t ref = Alloc(size, size), refT = Alloc(size, size);
    const uintptr_t out = Alloc(size, size), outT = Alloc(size, size);
    // A smooth reference and its turn.
    uint8_t* planes[2][3];
    for (int s = 0; s < 2; ++s) {
        const uint32_t ids[3] = {IMAGEON_PLANE_Y, IMAGEON_PLANE_U, IMAGEON_PLANE_V};
        for (int p = 0; p < 3; ++p) {
            a->Lib.SurfLock(a->Device, s ? refT : ref, &planes[s][p], ids[p]);
            a->Lib.SurfUnlock(a->Device, s ? refT : ref, ids[p]);
        }
    }
    for (int p = 0; p < 3; ++p) {
        const int n = p ? size / 2 : size;
        for (int y = 0; y < n; ++y)
            for (int x = 0; x < n; ++x) {
                // At most 128 + 56 + 7 = 191, so the byte does not wrap. The value is drawn once
                // and stored in both references, which makes them exact turns of each other
                // despite the noise.
                const uint8_t v = uint8_t(128 + 60 * ((x * 7 + y * 3 + p * 11) % 17) / 17 +
                                          int(random() % 8));
                planes[0][p][y * n + x] = v;
                planes[1][p][x * n + y] = v;
            }
    }
    const std::vector<ImageonIdctMb> mbs = ImageonIdctStream(random, 9);
    for (const bool t : {false, true}) {
        Use(t, false, 3);
        a->Lib.IdctFrameStart(a->IdctHandle, t ? outT : out, t ? refT : ref, 0, 0, 0);
        for (int i = 0; i < 9; ++i) {
            const ImageonIdctMb& mb = mbs[size_t(i)];
            // Both passes give the same untransposed coordinates, vectors and coefficients; the
            // selected operations do the turning.
            Idct()->Process(Idct(), i % 3, i / 3);
            if (!mb.Intra)
                Idct()->MComp8x8(Idct(), mb.Forward, nullptr);
            for (int b = 0; b < 6; ++b) {
                int16_t block[128] = {};
                std::memcpy(block, mb.Blocks[b], sizeof mb.Blocks[b]);
                const int count = mb.Intra ? 64 : mb.Counts[b];
                if (mb.Intra)
                    Idct()->Intra8x8(Idct(), block, count,
                                     Mpeg4ScanOrder(Mpeg4Scan(mb.Scan)));
                else
                    Idct()->Inter8x8(Idct(), block, count);
            }
        }
        Idct()->FrameEnd = ImageonIdctFrameEnd;
        Idct()->FrameEnd(Idct());
    }
    host::AhiPicture normal, turned;
    ASSERT_TRUE(host::AhiModelReadSurface(out, &normal));
    ASSERT_TRUE(host::AhiModelReadSurface(outT, &turned));
    EXPECT_EQ(host::AhiModelGetState().GroupErrors, 0);
    int worst = 0;
    // The planes lie back to back in Data: Y at 0, U at 2304 and V at 2880. Pixel (x, y) of the
    // normal picture is compared with (y, x) of the turned one.
    size_t offset = 0;
    for (int p = 0; p < 3; ++p) {
        const int n = p ? size / 2 : size;
        for (int y = 0; y < n; ++y)
            for (int x = 0; x < n; ++x)
                worst = std::max(worst, std::abs(int(normal.Data[offset + size_t(y * n + x)]) -
                                                 int(turned.Data[offset + size_t(x * n + y)])));
        offset += size_t(n * n);
    }
    // The transform's rounding differs between rows-first and columns-first only.
    EXPECT_LE(worst, 1);
    // One frame end for each of the two passes.
    EXPECT_EQ(a->FrameCounter, 2u);
}

}  // namespace
