// Macroblock state: packed motion words, neighbour flags across slice starts, the motion and
// coefficient-count edges against a model of the whole picture, the sample hand-over and the
// row end.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "h264/avc_mb_state.h"

namespace {

// The row sits above six column bits, so a row spans 64 addresses whatever the picture's width,
// and a column must stay below 64. Column 5 of row 3 is 3 * 64 + 5 = 197.
int Addr(int column, int row) { return row << 6 | column; }

std::unique_ptr<AvcMbState> NewState(int width, int height) {
    auto mb = std::make_unique<AvcMbState>();
    AvcMbStateInit(mb.get());
    mb->WidthMbs = width;
    mb->HeightMbs = height;
    AvcMbStatePictureStart(mb.get());
    return mb;
}

// Runs one slice's macroblock loop from first to end (raster addresses), calling visit with
// each macroblock once its neighbour flags are set, and ending each with flagsOf(addr).
template <typename Visit, typename FlagsOf>
void RunSlice(AvcMbState* mb, int first, int end, Visit visit, FlagsOf flagsOf) {
    // The slice start has to be in place before the first row setup, since neighbours ahead of it
    // in raster order count as missing.
    mb->FirstMb = first;
    mb->MbAddr = first;
    // A slice may begin in mid-row, so the row setup runs for its first macroblock as well as at
    // column 0 of later rows.
    bool rowStart = true;
    while (mb->MbAddr < end) {
        if (rowStart)
            AvcMbRowSetup(mb);
        rowStart = false;
        AvcMbSetTopRight(mb);
        // The same flags go to the visitor and then to the tail, which records them as the left
        // neighbour of the next macroblock and the top neighbour of the row below.
        uint32_t flags = flagsOf(mb->MbAddr);
        visit(mb->MbAddr, flags);
        AvcMbResidualTail(mb, nullptr, flags);
        mb->MbAddr++;
        // The row end is called while the address is still one past the last column, and only then
        // does the address jump over the unused columns. With 8 columns, address 7 steps to 8, the
        // row is closed and the loop goes on at 64. A width of 64 would never match here, because
        // the masked column stays below 64.
        if ((mb->MbAddr & 63) == mb->WidthMbs) {
            AvcMbRowEnd(mb);
            mb->MbAddr = ((mb->MbAddr >> 6) + 1) << 6;
            rowStart = true;
        }
    }
    // This call closes a slice that stops in mid-row. After a slice that ends with its row it is a
    // second call, now with the address at column 0 of the next row, and it must do no harm there.
    AvcMbRowEnd(mb);
}

// The horizontal part keeps -8192 to 8191 and the vertical part -2048 to 2047, and both come back
// sign-extended. The cases with both parts negative show that neither sign spills into the other
// field or into the reference.
TEST(AvcMotionWord, PacksAndUnpacksTheSignedFields) {
    struct Case {
        uint32_t Ref;
        int X, Y;
        int WantX, WantY;
    } cases[] = {
        {0, 0, 0, 0, 0},
        {5, -1, -1, -1, -1},
        {31, -8192, -2048, -8192, -2048},
        {47, 8191, 2047, 8191, 2047},
        {REF_NONE, 0, 0, 0, 0},
        {12, 1234, -777, 1234, -777},
        // The vertical field holds 12 bits: 2048 wraps to -2048.
        {3, 4, 2048, 4, -2048},
    };
    for (const Case& c : cases) {
        uint32_t w = AvcMotionPack(c.Ref, c.X, c.Y);
        EXPECT_EQ(AvcMotionRef(w), c.Ref) << c.X << "," << c.Y;
        EXPECT_EQ(AvcMotionX(w), c.WantX) << c.X << "," << c.Y;
        EXPECT_EQ(AvcMotionY(w), c.WantY) << c.X << "," << c.Y;
    }
    // With a zero vector the packed word equals the bare reference constant, so a whole cache word
    // can be compared with REF_NONE or REF_UNAVAILABLE without unpacking it.
    EXPECT_EQ(AvcMotionPack(REF_NONE, 0, 0), REF_NONE);
    EXPECT_EQ(AvcMotionPack(REF_UNAVAILABLE, 0, 0), REF_UNAVAILABLE);
}

// Vector caches start as unavailable, while the caches of vector differences start at zero. The
// two work buffers start in fixed roles, which the hand-over later exchanges.
TEST(AvcMbState, CreationPresets) {
    auto mb = NewState(4, 4);
    for (int k = AVC_CACHE_MV0; k <= AVC_CACHE_MV1; k++)
        for (uint32_t w : mb->MotionCache[k])
            EXPECT_EQ(w, REF_UNAVAILABLE);
    for (int k = AVC_CACHE_MVD0; k <= AVC_CACHE_MVD1; k++)
        for (uint32_t w : mb->MotionCache[k])
            EXPECT_EQ(w, 0u);
    for (uint8_t f : mb->RowFlags)
        EXPECT_EQ(f, MBF_UNAVAILABLE);
    EXPECT_EQ(mb->WorkBuf, mb->WorkBuffers[0]);
    EXPECT_EQ(mb->DeblockBuf, mb->WorkBuffers[1]);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(mb->WorkBuf) % 16, 0u);
}

// Flags of every macroblock are distinct and never 13.
uint32_t DistinctFlags(int addr) { return uint32_t(0x40 + (addr >> 6) * 8 + (addr & 63)); }

// Each case runs the whole picture and records the four neighbour flags when the target is
// reached. With a slice start at (5,3), address 197, the macroblock at (4,4) has its left
// neighbour and its top-right one at 197, but its top at 196 and its top-left at 195 belong to the
// earlier slice, hence "AC".
TEST(AvcMbState, NeighbourFlagsAcrossSliceStarts) {
    // A picture of 8 x 6 macroblocks cut into a slice from 0 and one from SliceStart; the
    // letters name the neighbours present: A left, B top, C top-right, D top-left.
    struct Case {
        int SliceColumn, SliceRow;
        int Column, Row;
        const char* Present;
    } cases[] = {
        {5, 3, 5, 3, ""},
        {5, 3, 6, 3, "A"},
        {5, 3, 7, 3, "A"},
        {5, 3, 0, 4, ""},
        {5, 3, 3, 4, "A"},
        {5, 3, 4, 4, "AC"},
        {5, 3, 5, 4, "ABC"},
        {5, 3, 6, 4, "ABCD"},
        {5, 3, 7, 4, "ABD"},
        {5, 3, 0, 5, "BC"},
        {0, 0, 0, 0, ""},
        {0, 0, 3, 0, "A"},
        {0, 0, 0, 1, "BC"},
        {0, 0, 7, 1, "ABD"},
        {0, 0, 3, 2, "ABCD"},
        {7, 2, 7, 2, ""},
        {7, 2, 0, 3, ""},
        {7, 2, 6, 3, "AC"},
        {7, 2, 7, 3, "AB"},
        {0, 3, 0, 3, ""},
        {0, 3, 5, 3, "A"},
        {0, 3, 0, 4, "BC"},
        {0, 3, 4, 4, "ABCD"},
    };
    // Eight columns are the widest picture for which DistinctFlags stays unique, since it adds 8
    // per row. The largest value here is 0x40 + 5 * 8 + 7 = 0x6F, which fits the byte-sized flags.
    const int width = 8, height = 6;
    for (const Case& c : cases) {
        auto mb = NewState(width, height);
        const int start = Addr(c.SliceColumn, c.SliceRow);
        const int target = Addr(c.Column, c.Row);
        uint8_t seen[4] = {0, 0, 0, 0};
        bool visited = false;
        auto visit = [&](int addr, uint32_t) {
            if (addr != target)
                return;
            visited = true;
            seen[0] = mb->NbFlagsA;
            seen[1] = mb->NbFlagsB;
            seen[2] = mb->NbFlagsC;
            seen[3] = mb->NbFlagsD;
        };
        // The earlier slice runs first so that its flags are left behind in RowFlags; the second
        // slice must then report those neighbours as missing rather than pick up the old values. A
        // start of 0 leaves no earlier slice to run.
        if (start > 0)
            RunSlice(mb.get(), 0, start, visit, DistinctFlags);
        RunSlice(mb.get(), start, Addr(0, height), visit, DistinctFlags);
        ASSERT_TRUE(visited);
        // The column and row steps are in the order A, B, C, D, matching both the letters and the
        // entries of seen.
        const int offsets[4][2] = {{-1, 0}, {0, -1}, {1, -1}, {-1, -1}};
        for (int n = 0; n < 4; n++) {
            const char letter = char('A' + n);
            const bool present = std::string(c.Present).find(letter) != std::string::npos;
            // The neighbour's address is formed only when the case lists it as present, so a
            // column of -1 or one past the right edge is not turned into an address.
            const uint32_t want = present ? DistinctFlags(Addr(c.Column + offsets[n][0],
                                                               c.Row + offsets[n][1]))
                                          : uint32_t(MBF_UNAVAILABLE);
            EXPECT_EQ(seen[n], want) << "slice at (" << c.SliceColumn << "," << c.SliceRow
                                     << ") macroblock (" << c.Column << "," << c.Row
                                     << ") neighbour " << letter;
        }
    }
}

TEST(AvcMbState, RowEndCopiesOnlyCompleteRowsToThePicture) {
    const int width = 8, height = 6;
    auto mb = NewState(width, height);
    // The fill value 4 is below every value DistinctFlags gives, so an entry that still holds 4
    // was not written. The picture's flags use the same 64-entry row stride as the addresses.
    std::vector<uint8_t> picFlags(size_t(height) * 64, 4);
    mb->CurMbFlags = picFlags.data();
    auto none = [](int, uint32_t) {};
    // The first slice stops after five macroblocks of row 3, so rows 0 to 2 are complete and row 3
    // must still hold the fill value.
    const int split = Addr(5, 3);
    RunSlice(mb.get(), 0, split, none, DistinctFlags);
    for (int row = 0; row < height; row++) {
        for (int column = 0; column < width; column++) {
            const uint8_t want = row < 3 ? uint8_t(DistinctFlags(Addr(column, row))) : 4;
            EXPECT_EQ(picFlags[size_t(Addr(column, row))], want) << column << "," << row;
        }
    }
    // Finishing row 3 copies all eight of its columns, including the five decoded by the first
    // slice. RowFlags must therefore keep the earlier slice's entries even though they count as
    // missing neighbours.
    RunSlice(mb.get(), split, Addr(0, height), none, DistinctFlags);
    for (int row = 0; row < height; row++) {
        for (int column = 0; column < width; column++)
            EXPECT_EQ(picFlags[size_t(Addr(column, row))],
                      uint8_t(DistinctFlags(Addr(column, row))))
                << column << "," << row;
        for (int column = width; column < 64; column++)
            EXPECT_EQ(picFlags[size_t(Addr(column, row))], 4) << column << "," << row;
    }
}

// Raster index (0-15) inside the macroblock of each luma4x4BlkIdx.
constexpr int kRasterOfBlock[16] = {0, 1, 4, 5, 2, 3, 6, 7, 8, 9, 12, 13, 10, 11, 14, 15};

// The cache is 8 entries wide and the macroblock's own blocks start at 12, leaving room for a left
// column at 11 and a top row at 4. Raster block 5 is row 1, column 1, so 12 + 8 + 1 = 21; block 15
// lands on 39.
int CachePosOfRaster(int r) { return 12 + (r / 4) * 8 + r % 4; }

// Random small pictures are cut into up to three slices. Each inter macroblock loads its edges,
// which are compared with the model, and then puts random words in both the cache and the model;
// the stored picture motion is compared at the end. The fixed seed makes the generator's sequence
// repeatable.
TEST(AvcMbState, MotionEdgesFollowAModelOfThePicture) {
    std::mt19937 rng(41);
    for (int round = 0; round < 40; round++) {
        const int width = 2 + int(rng() % 5), height = 2 + int(rng() % 4);
        auto mb = NewState(width, height);
        const size_t mbs = size_t(width) * size_t(height);
        // The picture keeps motion for the two vector caches only; the other two caches are
        // checked through their edges alone. The fill word marks intra macroblocks, whose motion
        // must stay unwritten.
        std::vector<uint32_t> motion[2];
        for (auto& m : motion)
            m.assign(mbs * 16, 0xDEADBEEF);
        mb->CurMotion[0] = motion[0].data();
        mb->CurMotion[1] = motion[1].data();
        // The model: per cache and raster address, the macroblock's blocks in raster order.
        std::vector<std::vector<uint32_t>> truth(4, std::vector<uint32_t>(64 * 64 * 16));
        std::vector<int> intra(64 * 64, 0);
        for (int addr = 0; addr < Addr(0, height); addr++)
            intra[size_t(addr)] = rng() % 3 == 0;
        // Slice starts: 0 and up to two random macroblocks.
        std::vector<int> starts = {0};
        for (int s = 0; s < 2; s++) {
            int n = int(rng() % mbs);
            int addr = Addr(n % width, n / width);
            // A drawn start is kept only if it lies past the last one, which keeps the list
            // ascending and free of duplicates and empty slices. Some rounds therefore have fewer
            // than three slices.
            if (addr > starts.back())
                starts.push_back(addr);
        }
        starts.push_back(Addr(0, height));
        auto flagsOf = [&](int addr) -> uint32_t {
            return intra[size_t(addr)] ? MBF_INTRA : MBF_SHAPE_16X16 | MBF_L0_P0;
        };
        for (size_t s = 0; s + 1 < starts.size(); s++) {
            const int first = starts[s];
            // No upper bound is needed: the neighbours asked about are left, top, top-right and
            // top-left, which all come before the current macroblock in raster order.
            auto present = [&](int column, int row) {
                return column >= 0 && column < width && row >= 0 && Addr(column, row) >= first;
            };
            // A neighbour outside the slice or picture and an intra neighbour give different
            // markers, and the missing case is tested first, so an intra macroblock of an earlier
            // slice is unavailable rather than merely without a reference. The same markers are
            // expected in all four caches.
            auto expected = [&](int k, int column, int row, int raster) -> uint32_t {
                if (!present(column, row))
                    return REF_UNAVAILABLE;
                if (intra[size_t(Addr(column, row))])
                    return REF_NONE;
                return truth[size_t(k)][size_t(Addr(column, row)) * 16 + size_t(raster)];
            };
            auto visit = [&](int addr, uint32_t) {
                const int column = addr & 63, row = addr >> 6;
                if (intra[size_t(addr)])
                    return;
                for (int k = 0; k < 4; k++) {
                    AvcLoadMotionEdges(mb.get(), k);
                    const uint32_t* c = mb->MotionCache[k];
                    const std::string where = "cache " + std::to_string(k) + " at (" +
                                              std::to_string(column) + "," +
                                              std::to_string(row) + ")";
                    for (int i = 0; i < 4; i++) {
                        // The left edge takes the neighbour's right column, raster blocks 3, 7, 11
                        // and 15, into positions 11, 19, 27 and 35. The top edge takes the bottom
                        // row, blocks 12 to 15, into 4 to 7.
                        EXPECT_EQ(c[11 + 8 * i], expected(k, column - 1, row, 4 * i + 3))
                            << where << " left " << i;
                        EXPECT_EQ(c[4 + i], expected(k, column, row - 1, 12 + i))
                            << where << " top " << i;
                    }
                    EXPECT_EQ(c[3], expected(k, column - 1, row - 1, 15)) << where;
                    // Position 8 follows the top row's 4 to 7, so it holds the top-right
                    // neighbour's bottom-left block, raster 12.
                    EXPECT_EQ(c[8], expected(k, column + 1, row - 1, 12)) << where;
                    if (k <= AVC_CACHE_MV1) {
                        // Positions 16, 24 and 32 lie just right of block rows 0 to 2, where the
                        // neighbour is not decoded yet. These entries must keep their preset
                        // through the loads and stores.
                        for (int pos : {0, 1, 2, 16, 24, 32, 9, 17, 25, 33})
                            EXPECT_EQ(c[pos], REF_UNAVAILABLE) << where << " pos " << pos;
                    }
                    for (int r = 0; r < 16; r++) {
                        uint32_t w = AvcMotionPack(rng() % 62, int(rng() % 16384) - 8192,
                                                   int(rng() % 4096) - 2048);
                        mb->MotionCache[k][CachePosOfRaster(r)] = w;
                        truth[size_t(k)][size_t(addr) * 16 + size_t(r)] = w;
                    }
                }
            };
            // Stores run after the residual tail, so they are done as the next macroblock
            // begins (and at the slice end).
            int pendingStore = -1;
            auto flush = [&]() {
                if (pendingStore < 0)
                    return;
                // The store finds its macroblock through MbAddr, which the loop has already moved
                // on, so the address is set back for the call and then restored.
                const int saved = mb->MbAddr;
                mb->MbAddr = pendingStore;
                for (int k = 0; k < 4; k++)
                    AvcStoreMotionEdges(mb.get(), k);
                mb->MbAddr = saved;
                pendingStore = -1;
            };
            auto visitAndQueue = [&](int addr, uint32_t flags) {
                // The pending store must come before the visit, because loading edges and writing
                // new blocks would overwrite the cache entries it still has to save.
                flush();
                visit(addr, flags);
                if (!intra[size_t(addr)])
                    pendingStore = addr;
            };
            // The loop runs the store after the tail: emulate that order by flushing before
            // the next macroblock's row setup is observed. Row setup and the top-right flags
            // read only RowFlags, which the tail has already written.
            RunSlice(mb.get(), first, starts[s + 1], visitAndQueue, flagsOf);
            // The slice's last macroblock has no following visit to trigger its store.
            flush();
        }
        for (int row = 0; row < height; row++) {
            for (int column = 0; column < width; column++) {
                const int addr = Addr(column, row);
                for (int k = 0; k < 2; k++) {
                    for (int b = 0; b < 16; b++) {
                        const uint32_t got =
                            motion[k][size_t(column + width * row) * 16 + size_t(b)];
                        const uint32_t want =
                            intra[size_t(addr)]
                                ? 0xDEADBEEF
                                : truth[size_t(k)][size_t(addr) * 16 + size_t(kRasterOfBlock[b])];
                        EXPECT_EQ(got, want) << "list " << k << " (" << column << "," << row
                                             << ") block " << b;
                    }
                }
            }
        }
    }
}

TEST(AvcMbState, CavlcCountEdges) {
    auto mb = NewState(3, 2);
    uint8_t rowNnz[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    memcpy(mb->RowNnz[1], rowNnz, 8);
    // Each list holds four luma positions, then two for each chroma plane. With rows of 8 entries
    // the luma blocks start at 12 and the 2 x 2 chroma blocks at 9 and 33, so the left edges are
    // at 11, 8 and 32.
    const int left[8] = {11, 19, 27, 35, 8, 16, 32, 40};
    const int right[8] = {15, 23, 31, 39, 10, 18, 34, 42};
    const int top[8] = {4, 5, 6, 7, 1, 2, 25, 26};
    const int bottom[8] = {36, 37, 38, 39, 17, 18, 41, 42};
    // Macroblock (1, 1) with its top present and its left missing (slice start).
    mb->FirstMb = Addr(0, 0) + 1;
    mb->MbAddr = Addr(1, 1);
    mb->NbFlagsA = MBF_UNAVAILABLE;
    mb->NbFlagsB = MBF_SHAPE_16X16;
    AvcCavlcNnzEdges(mb.get());
    for (int i = 0; i < 8; i++) {
        EXPECT_EQ(mb->NnzCache[left[i]], NNZ_MISSING) << i;
        EXPECT_EQ(mb->NnzCache[top[i]], rowNnz[i]) << i;
    }
    // The residual tail keeps the bottom rows for the macroblock below and moves the right
    // columns to the left for the next one.
    // Positions 39, 18 and 42 are in both the bottom row and the right column.
    for (int i = 0; i < 8; i++)
        mb->NnzCache[bottom[i]] = uint8_t(40 + i);
    for (int i = 0; i < 8; i++)
        mb->NnzCache[right[i]] = uint8_t(20 + i);
    AvcMbResidualTail(mb.get(), nullptr, MBF_INTRA);
    // The right column was written last, so the shared positions 39, 18 and 42 hold 23, 25 and 27,
    // and these replace 43, 45 and 47 in the saved row.
    const uint8_t wantRow[8] = {40, 41, 42, 23, 44, 25, 46, 27};
    for (int i = 0; i < 8; i++)
        EXPECT_EQ(mb->RowNnz[1][i], wantRow[i]) << i;
    const uint8_t wantLeft[8] = {20, 21, 22, 23, 24, 25, 26, 27};
    for (int i = 0; i < 8; i++)
        EXPECT_EQ(mb->NnzCache[left[i]], wantLeft[i]) << i;
    EXPECT_EQ(mb->NbFlagsA, MBF_INTRA);
    // RowFlags is indexed by column plus one, so column 1 is entry 2, whereas RowNnz uses the
    // plain column.
    EXPECT_EQ(mb->RowFlags[2], MBF_INTRA);
    // Both neighbours missing: every edge entry is marked; CABAC marks only for intra.
    mb->NbFlagsA = mb->NbFlagsB = MBF_UNAVAILABLE;
    // The edges still hold counts from the steps above, so the zeros show that an inter
    // macroblock's missing neighbours are actively cleared and not just left alone.
    AvcCabacNnzEdges(mb.get(), MBF_SHAPE_16X16);
    for (int i = 0; i < 8; i++) {
        EXPECT_EQ(mb->NnzCache[left[i]], 0) << i;
        EXPECT_EQ(mb->NnzCache[top[i]], 0) << i;
    }
    AvcCabacNnzEdges(mb.get(), MBF_INTRA);
    for (int i = 0; i < 8; i++) {
        EXPECT_EQ(mb->NnzCache[left[i]], NNZ_MISSING) << i;
        EXPECT_EQ(mb->NnzCache[top[i]], NNZ_MISSING) << i;
    }
}

TEST(AvcMbState, HandOverGivesTheNextMacroblockItsSampleNeighbours) {
    // A row of three macroblocks under a row whose bottom samples are in RowPixels: each
    // macroblock must find the previous one's right column at its left and the bottom-right
    // sample of the macroblock above-left at its top-left; RowPixels takes its bottom rows.
    std::mt19937 rng(7);
    auto mb = NewState(3, 2);
    // An entry holds 16 luma samples followed by 8 of each chroma plane, so the last sample of
    // each plane is at 15, 23 and 31.
    uint8_t above[3][32];
    for (auto& entry : above)
        for (uint8_t& b : entry)
            b = uint8_t(rng());
    memcpy(mb->RowPixels, above, sizeof(above));
    std::vector<uint8_t> previous;
    for (int column = 0; column < 3; column++) {
        mb->MbAddr = Addr(column, 1);
        uint8_t* buf = mb->WorkBuf;
        if (column > 0) {
            // Buffer rows are 32 bytes. Luma covers rows 4 to 19 from column 16, and the chroma
            // planes share rows 22 to 29 from columns 8 and 24, so the left neighbours sit in
            // columns 15, 7 and 23.
            for (int y = 0; y < 16; y++)
                EXPECT_EQ(buf[(4 + y) * 32 + 15], previous[size_t((4 + y) * 32 + 31)]) << y;
            for (int y = 0; y < 8; y++) {
                EXPECT_EQ(buf[(22 + y) * 32 + 7], previous[size_t((22 + y) * 32 + 15)]) << y;
                EXPECT_EQ(buf[(22 + y) * 32 + 23], previous[size_t((22 + y) * 32 + 31)]) << y;
            }
            // By now RowPixels for the previous column holds that macroblock's own bottom row, so
            // the comparison uses the untouched copy. The hand-over has to save these corner
            // samples before it overwrites the entry.
            EXPECT_EQ(buf[3 * 32 + 15], above[column - 1][15]);
            EXPECT_EQ(buf[21 * 32 + 7], above[column - 1][23]);
            EXPECT_EQ(buf[21 * 32 + 23], above[column - 1][31]);
        }
        for (int i = 0; i < AVC_MB_WORK_BUF; i++)
            buf[i] = uint8_t(rng());
        previous.assign(buf, buf + AVC_MB_WORK_BUF);
        AvcMbHandOver(mb.get());
        EXPECT_EQ(mb->DeblockBuf, buf);
        EXPECT_NE(mb->WorkBuf, buf);
        // The finished buffer must come through the hand-over unchanged, as it becomes DeblockBuf
        // while the next macroblock is built in the other one.
        EXPECT_EQ(memcmp(buf, previous.data(), AVC_MB_WORK_BUF), 0);
        EXPECT_EQ(memcmp(mb->RowPixels[column], buf + 19 * 32 + 16, 16), 0);
        EXPECT_EQ(memcmp(mb->RowPixels[column] + 16, buf + 29 * 32 + 8, 8), 0);
        EXPECT_EQ(memcmp(mb->RowPixels[column] + 24, buf + 29 * 32 + 24, 8), 0);
    }
}

TEST(AvcMbState, FinishingStepSeesTheMacroblockWithItsNeighbours) {
    // While the finishing step runs, RowFlags and RowNnz still hold the top neighbour and the
    // completed buffer is DeblockBuf.
    struct Seen {
        uint8_t RowFlag, RowNnz0, NbA;
        uint8_t* Buf;
    };
    // The hook's lambda captures nothing, so it reaches the state and its record through static
    // variables, which must be set before the tail runs.
    static Seen seen;
    static AvcMbState* state;
    auto mb = NewState(2, 2);
    state = mb.get();
    mb->MbAddr = Addr(1, 1);
    mb->RowFlags[2] = 0x33;
    mb->RowNnz[1][0] = 7;
    mb->NbFlagsA = 0x23;
    mb->NnzCache[36] = 9;
    // The pointer is taken before the tail, which exchanges the two buffers ahead of the finishing
    // step.
    uint8_t* completed = mb->WorkBuf;
    mb->FinishMb = [](AvcSliceContext*, uint32_t) {
        seen = {state->RowFlags[2], state->RowNnz[1][0], state->NbFlagsA, state->DeblockBuf};
    };
    AvcMbResidualTail(mb.get(), nullptr, MBF_SHAPE_16X8);
    EXPECT_EQ(seen.RowFlag, 0x33);
    EXPECT_EQ(seen.RowNnz0, 7);
    EXPECT_EQ(seen.NbA, 0x23);
    EXPECT_EQ(seen.Buf, completed);
    // The new flags and counts are written after the finishing step: the count 9 from position 36,
    // the bottom-left luma block, replaces the 7 that the step still saw.
    EXPECT_EQ(mb->RowFlags[2], MBF_SHAPE_16X8);
    EXPECT_EQ(mb->RowNnz[1][0], 9);
}

} // namespace
