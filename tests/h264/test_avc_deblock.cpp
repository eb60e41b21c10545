// The deblocking driver: boundary strengths on hand-filled caches, the mode choice, and whole
// pictures run through the macroblock layer's bookkeeping (hand-over, residual tail, motion
// edges, row end) with the driver as its finishing step, against a plain model of the loop
// filter as the standard describes it (boundary strengths from the macroblocks' own data,
// thresholds from Tables 8-16 and 8-17 read from the table files, filtering in place in
// macroblock order over the whole picture).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "h264/avc_deblock.h"
#include "h264/avc_decoder.h"
#include "h264/avc_refs.h"
#include "h264/avc_slice_context.h"

// Named, so that its helpers stay apart from those of the other files of a unity build.
namespace avc_deblock_test {
namespace {

// ---------------------------------------------------------------------------------------
// Boundary strengths on hand-filled caches.

uint32_t W(uint32_t ref, int x, int y) { return AvcMotionPack(ref, x, y); }

// One row of the table in StrengthsOfOneSegment. The rows expect 0, 1 or 2 only, because
// AvcDeblockStrengths receives counts and motion but nothing that marks a macroblock as intra.
struct StrengthCase {
    const char* Name;
    bool BSlice;
    // A non-zero count on either side gives strength 2 before motion is looked at; the value
    // itself does not matter, so 3, 1 and the mark 0x40 give the same result.
    uint8_t NnzP, NnzQ;
    // REF_NONE stands for a list the block does not use. Its low four bits equal 14 (62 & 15), so
    // the rows with picture 14 catch a comparison that masks the reference before testing for "no
    // picture".
    uint32_t P0, P1, Q0, Q1; // list-0 and list-1 words of the p and q blocks
    uint8_t Expected;
};

// Puts one pair of blocks on either side of a segment, once across a vertical and once across a
// horizontal edge, and expects the same strength from the single-edge function and from the
// whole-macroblock table entry.
TEST(AvcDeblock, StrengthsOfOneSegment) {
    const StrengthCase cases[] = {
        {"coefficients on the p side", false, 3, 0, W(0, 0, 0), REF_NONE, W(0, 0, 0), REF_NONE, 2},
        {"coefficients on the q side", false, 0, 1, W(0, 0, 0), REF_NONE, W(0, 0, 0), REF_NONE, 2},
        {"8x8 transform block marked 0x40", false, 0x40, 0, W(0, 0, 0), REF_NONE, W(0, 0, 0), REF_NONE, 2},
        {"P same picture, vectors 3 apart", false, 0, 0, W(1, 3, -3), REF_NONE, W(1, 0, 0), REF_NONE, 0},
        {"P same picture, x 4 apart", false, 0, 0, W(1, 4, 0), REF_NONE, W(1, 0, 0), REF_NONE, 1},
        {"P same picture, y 4 apart", false, 0, 0, W(1, 0, -2), REF_NONE, W(1, 0, 2), REF_NONE, 1},
        {"P other pictures", false, 0, 0, W(1, 0, 0), REF_NONE, W(2, 0, 0), REF_NONE, 1},
        {"P second list entry of one picture", false, 0, 0, W(5, 0, 0), REF_NONE, W(5 + 32, 1, 1), REF_NONE, 0},
        {"P third entry (+16) of one picture", false, 0, 0, W(5 + 16, 0, 0), REF_NONE, W(5, 0, 0), REF_NONE, 0},
        {"P none is no picture, id 14", false, 0, 0, W(14, 0, 0), REF_NONE, REF_NONE, REF_NONE, 1},
        {"P none (a neighbour with two vectors) against id 14", false, 0, 0, REF_NONE, REF_NONE, W(14, 0, 0), REF_NONE, 1},
        {"B straight pairing close", true, 0, 0, W(1, 0, 0), W(2, 8, 8), W(1, 3, 0), W(2, 8, 11), 0},
        {"B straight pairing far in list 1", true, 0, 0, W(1, 0, 0), W(2, 8, 8), W(1, 3, 0), W(2, 8, 12), 1},
        {"B crossed pictures close", true, 0, 0, W(1, 0, 0), W(2, 8, 8), W(2, 9, 9), W(1, 1, 1), 0},
        {"B crossed pictures far", true, 0, 0, W(1, 0, 0), W(2, 8, 8), W(2, 4, 8), W(1, 1, 1), 1},
        {"B list 0 only against list 1 only, one picture", true, 0, 0, W(3, 2, 2), REF_NONE, REF_NONE, W(3, 0, 0),
         0},
        {"B list 0 only against list 1 only, far", true, 0, 0, W(3, 4, 2), REF_NONE, REF_NONE, W(3, 0, 0), 1},
        {"B one vector against two", true, 0, 0, W(3, 0, 0), REF_NONE, W(3, 0, 0), W(4, 0, 0), 1},
        {"B other second picture", true, 0, 0, W(3, 0, 0), W(4, 0, 0), W(3, 0, 0), W(5, 0, 0), 1},
        {"B one picture twice, straight close", true, 0, 0, W(6, 0, 0), W(6, 20, 0), W(6, 1, 0), W(6, 21, 0), 0},
        {"B one picture twice, crossed close", true, 0, 0, W(6, 0, 0), W(6, 20, 0), W(6, 21, 0), W(6, 1, 0), 0},
        {"B one picture twice, neither pairing", true, 0, 0, W(6, 0, 0), W(6, 20, 0), W(6, 10, 0), W(6, 1, 0), 1},
        {"B one picture twice via its second entry", true, 0, 0, W(6, 0, 0), W(6 + 32, 20, 0), W(6, 21, 0),
         W(6, 1, 0), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // The segment is row 2 of the vertical edge x = 8, and column 2 of the horizontal
        // edge y = 8: p and q are the blocks at cache positions 29/30 and 22/30.
        for (int vertical = 0; vertical < 2; vertical++) {
            // The caches have rows of eight entries with the macroblock's first block at position
            // 12, so row 2, column 2 is 12 + 2 * 8 + 2 = 30. The left neighbour is one entry back
            // and the upper neighbour eight entries back.
            uint8_t nnz[48] = {};
            uint32_t mv[2][40];
            // One fill covers both lists, 2 x 40 words. The blocks not set below must stay equal
            // to one another, or the checks on the neighbouring segment would see a motion
            // difference.
            std::fill(&mv[0][0], &mv[0][0] + 80, REF_UNAVAILABLE);
            const int q = 30;
            const int p = vertical ? 29 : 22;
            nnz[p] = c.NnzP;
            nnz[q] = c.NnzQ;
            mv[0][p] = c.P0;
            mv[1][p] = c.P1;
            mv[0][q] = c.Q0;
            mv[1][q] = c.Q1;
            uint8_t bs[4];
            // The third argument is the edge number within the macroblock: edge 2 lies at sample
            // offset 8 in either direction.
            AvcDeblockStrengths(bs, vertical, 2, nnz, mv[0], mv[1], c.BSlice);
            EXPECT_EQ(bs[2], c.Expected) << (vertical ? "vertical" : "horizontal");
            // The segments beside it compare unavailable with unavailable: equal, bS 0.
            EXPECT_EQ(bs[1], 0);
            // The whole macroblock's strengths, from the portable slot and the running set's.
            AvcDspTable tables[2];
            // Both function tables get the same input, so an implementation chosen by AvcDspInit
            // must agree with the portable one in every row of the case table.
            AvcDspInitPortable(&tables[0]);
            AvcDspInit(&tables[1], 0);
            for (const AvcDspTable& t : tables) {
                // The 32 bytes are two directions of four edges with four segments each, vertical
                // edges first. Edge 2, segment 2 is byte 0 + 8 + 2 = 10 for the vertical edge and
                // 16 + 8 + 2 = 26 for the horizontal one.
                alignas(16) uint8_t all[32];
                // The whole-macroblock call learns the slice type from a flag word where the
                // single-edge function takes a bool; both must lead to the same list-1 comparison.
                t.DeblockStrengths(all, nnz, mv[0], mv[1], c.BSlice ? AVC_STRENGTHS_B : 0);
                EXPECT_EQ(all[(vertical ? 0 : 16) + 4 * 2 + 2], c.Expected) << (vertical ? "vertical" : "horizontal");
                EXPECT_EQ(all[(vertical ? 0 : 16) + 4 * 2 + 1], 0);
            }
        }
    }
}

// Gives the four segments of one edge different reasons for their strength, so that a result
// written to the wrong segment, or a block read from the wrong row, changes at least one expected
// value.
TEST(AvcDeblock, SegmentsOfAnEdgeFollowTheirBlocks) {
    // Edge x = 4 between blocks of columns 0 and 1 of the macroblock, rows 0-3: coefficients
    // in row 0, vectors apart in row 1, equal in row 2, another picture in row 3.
    uint8_t nnz[48] = {};
    uint32_t mv[2][40];
    std::fill(&mv[0][0], &mv[0][0] + 80, REF_NONE);
    // Cache positions of the column 0 blocks in rows 0 to 3, eight entries apart; adding one gives
    // the column 1 block on the q side.
    const int rowPos[4] = {12, 20, 28, 36};
    for (int k = 0; k < 4; k++) {
        mv[0][rowPos[k]] = W(2, 0, 0);
        mv[0][rowPos[k] + 1] = W(2, 0, 0);
    }
    // Only the q block of row 0 has coefficients, which is enough for strength 2 there although
    // its vectors are equal.
    nnz[rowPos[0] + 1] = 5;
    // A horizontal difference of exactly 4 is the smallest that counts as apart, so row 1 gets
    // strength 1.
    mv[0][rowPos[1] + 1] = W(2, -4, 0);
    // Row 3 compares picture 3 on the p side with picture 2 on the q side; the vectors are equal,
    // so the strength of 1 comes from the pictures alone.
    mv[0][rowPos[3]] = W(3, 0, 0);
    uint8_t bs[4];
    AvcDeblockStrengths(bs, true, 1, nnz, mv[0], mv[1], false);
    EXPECT_EQ(bs[0], 2);
    EXPECT_EQ(bs[1], 1);
    EXPECT_EQ(bs[2], 0);
    EXPECT_EQ(bs[3], 1);
    // The same blocks seen across the horizontal edge y = 4 between rows 0 and 1: column 1
    // has coefficients above, column 0 the vector and picture changes are not crossed.
    AvcDeblockStrengths(bs, false, 1, nnz, mv[0], mv[1], false);
    // Column 0 compares positions 12 and 20, both picture 2 with a zero vector and no
    // coefficients. Column 1 compares 13 and 21, where the five coefficients above give 2 even
    // though the vectors are also 4 apart.
    EXPECT_EQ(bs[0], 0);
    EXPECT_EQ(bs[1], 2);
}

// The mode is 1 for filtering across slices, 0 for no filtering and 2 for filtering inside the
// slice only, so idc 0 and 1 swap values while 2 stays. AVCDEC_NO_DEBLOCK forces 0, the NONREF
// flag does so for non-reference pictures only, and AVCDEC_SKIP_NONREF leaves the mode alone.
TEST(AvcDeblock, ModeFromTheSliceAndTheDecodeFlags) {
    const struct {
        int Idc;
        uint32_t Flags;
        bool Reference;
        int Mode;
    } cases[] = {
        {0, 0, true, 1},
        {1, 0, true, 0},
        {2, 0, true, 2},
        {0, AVCDEC_NO_DEBLOCK, true, 0},
        {2, AVCDEC_NO_DEBLOCK, false, 0},
        {0, AVCDEC_NO_DEBLOCK_NONREF, true, 1},
        {0, AVCDEC_NO_DEBLOCK_NONREF, false, 0},
        {2, AVCDEC_NO_DEBLOCK_NONREF, true, 2},
        {2, AVCDEC_NO_DEBLOCK_NONREF, false, 0},
        {0, AVCDEC_SKIP_NONREF, false, 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AvcDeblockModeOf(c.Idc, c.Flags, c.Reference), c.Mode)
            << c.Idc << " " << c.Flags << " " << c.Reference;
}

// ---------------------------------------------------------------------------------------
// Whole pictures.

struct SceneSlice {
    // Slices follow one another in raster order without gaps: a slice ends where the next one
    // starts, so the first entry must be 0 and the values must rise strictly.
    int First; // raster index of its first macroblock
    int Type;  // AVC_SLICE_P, _B or _I
    int Idc;   // disable_deblocking_filter_idc
    // Added directly to the averaged QP to form the table indices; the scenes use even values from
    // -12 to 12.
    int AlphaOffset, BetaOffset;
};

// Everything the filter decision needs about one macroblock. The model reads it directly, while
// RunDriver passes it through the decoder's caches, so both sides work from the same facts.
struct SceneMb {
    // Index into Scene::Slices. It must agree with the slices' First values, because the model
    // takes the filter settings from here and the driver takes them from the slice ranges.
    int Slice;
    uint32_t Flags;
    // The luma QP. With MBF_PCM set the model uses 0 instead, while the driver still receives this
    // value and has to apply the rule from the flag.
    int Qp;
    // Entries 0 to 15 are luma and 16 to 23 chroma. The model never reads the chroma counts, so
    // the driver's strengths must not depend on them either.
    uint8_t Nnz[24];    // as the coefficient-count cache holds them, luma4x4BlkIdx order
    uint32_t Mv[2][16]; // luma4x4BlkIdx order; 62 for a list not used
};

// The complete input of one comparison. Model copies the samples and RunDriver only reads them, so
// the same scene can go to both and still serve as the unfiltered reference afterwards.
struct Scene {
    int Width, Height; // in macroblocks
    // Chroma QP offsets for the whole picture, from -12 to 12 in these scenes and kept apart for
    // the two planes.
    int CbOffset, CrOffset;
    std::vector<SceneSlice> Slices;
    std::vector<SceneMb> Mbs;
    std::vector<uint8_t> Y, U, V; // unfiltered samples, rows of Width x 16 (chroma x 8)
    // Gives the index one past the slice's last macroblock; the last slice runs to the end of the
    // picture.
    int SliceEnd(size_t s) const {
        return s + 1 < Slices.size() ? Slices[s + 1].First : Width * Height;
    }
};

// Converts a block column and row, 0 to 3 each, into the nested index that counts through one 8x8
// quarter before the next. Column 3, row 1 gives 0 + 4 + 2 + 1 = 7, and the whole right column is
// 5, 7, 13 and 15.
int BlkIdx(int bx, int by) { return (by / 2) * 8 + (bx / 2) * 4 + (by % 2) * 2 + bx % 2; }

// ---- the model ----

struct StandardTables {
    // Alpha and Tc0 are indexed by indexA and Beta by indexB. The second index of Tc0 is bS - 1,
    // as only strengths 1 to 3 use it.
    int Alpha[52], Beta[52], Tc0[52][3];
};

// Reads the two text files on first use and keeps the result for the rest of the process. A file
// that cannot be opened fails both the open check and the row count, and leaves zeros; a zero
// alpha then filters nothing.
const StandardTables& Tables() {
    static const StandardTables tables = [] {
        StandardTables t{};
        auto rows = [](const std::string& name, int columns, auto store) {
            std::ifstream in(std::string(AVC_TABLE_DIR) + "/" + name);
            EXPECT_TRUE(in.good()) << name;
            std::string line;
            int count = 0;
            while (std::getline(in, line)) {
                // Blank lines and lines starting with # are not counted as rows, so the files may
                // carry remarks.
                if (line.empty() || line[0] == '#')
                    continue;
                std::istringstream fields(line);
                int index, v[3] = {};
                fields >> index;
                for (int i = 0; i < columns; i++)
                    fields >> v[i];
                // Each row names its own table index, so the order of the rows in the file does
                // not matter.
                store(index, v);
                count++;
            }
            // One row for each QP index from 0 to 51; a missing or extra row is reported under the
            // file's name.
            EXPECT_EQ(count, 52) << name;
        };
        rows("deblock_alpha_beta.txt", 2, [&](int i, const int* v) {
            t.Alpha[i] = v[0];
            t.Beta[i] = v[1];
        });
        rows("deblock_tc0.txt", 3, [&](int i, const int* v) {
            for (int k = 0; k < 3; k++)
                t.Tc0[i][k] = v[k];
        });
        return t;
    }();
    return tables;
}

int Clip3(int lo, int hi, int v) { return std::min(hi, std::max(lo, v)); }

// Maps a luma QP to the chroma QP. The sum is clipped to 0..51 first; below 30 it is used as it
// is, above that the table flattens it. QP 36 with offset 0 gives kHigh[6] = 34.
int ChromaQp(int qp, int offset) {
    static const int kHigh[22] = {29, 30, 31, 32, 32, 33, 34, 34, 35, 35, 36,
                                  36, 37, 37, 37, 38, 38, 38, 39, 39, 39, 39};
    const int qpi = Clip3(0, 51, qp + offset);
    return qpi < 30 ? qpi : kHigh[qpi - 30];
}

// Filters a whole picture in place, one macroblock after another, on its own copy of the samples.
// Run chooses the edges, FilterEdge finds strength and QP for each line, and FilterLine changes
// the samples. Nothing is cached between edges, so the result does not depend on any of the
// driver's bookkeeping.
struct Model {
    // Held by reference, so the scene must outlive the model.
    const Scene& S;
    std::vector<uint8_t> Y, U, V;

    explicit Model(const Scene& s) : S(s), Y(s.Y), U(s.U), V(s.V) {}

    // Takes luma sample coordinates, not macroblock ones; they must lie inside the picture, which
    // Run ensures by leaving out edges on the left and top border.
    const SceneMb& MbAt(int lx, int ly) const { return S.Mbs[size_t((ly / 16) * S.Width + lx / 16)]; }

    // The motion of one block as the standard sees it: the pictures and vectors it uses.
    struct Motion {
        // Number of used entries in the arrays, filled in list order without holes. A block that
        // uses only list 1 therefore has its vector in entry 0, and compares equal to a list-0
        // block with the same picture and vector.
        int Count;
        int Pic[2];
        int X[2], Y[2];
    };
    static Motion MotionOf(const SceneMb& mb, int blk) {
        Motion m{};
        for (int list = 0; list < 2; list++) {
            const uint32_t w = mb.Mv[list][blk];
            // This test has to come before the mask below: 62 & 15 is 14, so an unused list would
            // otherwise pass for picture 14.
            if (AvcMotionRef(w) == REF_NONE)
                continue;
            // The low four bits name the picture; the parts worth 16 and 32 only tell apart
            // several list entries of one picture. Reference 5 + 32 = 37 gives picture 5 again.
            m.Pic[m.Count] = int(w & 15);
            m.X[m.Count] = AvcMotionX(w);
            m.Y[m.Count] = AvcMotionY(w);
            m.Count++;
        }
        return m;
    }
    // Tells whether two vectors differ by 4 or more in either component, which is one full luma
    // sample in quarter-sample units. A difference of 3 in both components is still near.
    static bool Far(const Motion& a, int i, const Motion& b, int j) {
        return std::abs(a.X[i] - b.X[j]) >= 4 || std::abs(a.Y[i] - b.Y[j]) >= 4;
    }
    // With the 8x8 transform, coefficients belong to the whole 8x8 block, so any non-zero count
    // among its four entries marks all four. Column 3, row 1 looks at entries 4 to 7; without the
    // transform it would look at entry 7 alone.
    static bool Coded(const SceneMb& mb, int bx, int by) {
        if (mb.Flags & MBF_T8X8) {
            const int first = BlkIdx(bx & ~1, by & ~1);
            for (int i = 0; i < 4; i++) {
                if (mb.Nnz[first + i])
                    return true;
            }
            return false;
        }
        return mb.Nnz[BlkIdx(bx, by)] != 0;
    }

    // bS between the luma samples p0 at (px, py) and q0 at (qx, qy).
    int Strength(int px, int py, int qx, int qy) const {
        const SceneMb& p = MbAt(px, py);
        const SceneMb& q = MbAt(qx, qy);
        // Both references point into the same vector, so different addresses mean different
        // macroblocks.
        const bool mbEdge = &p != &q;
        // Intra on either side decides alone: 4 between macroblocks, 3 inside one. Counts and
        // motion are not consulted, which matters because intra blocks have no usable vectors.
        if ((p.Flags | q.Flags) & MBF_INTRA)
            return mbEdge ? 4 : 3;
        const int pbx = (px % 16) / 4, pby = (py % 16) / 4, qbx = (qx % 16) / 4, qby = (qy % 16) / 4;
        // Coefficients outrank motion, so this return must come before any comparison of vectors.
        if (Coded(p, pbx, pby) || Coded(q, qbx, qby))
            return 2;
        const Motion a = MotionOf(p, BlkIdx(pbx, pby));
        const Motion b = MotionOf(q, BlkIdx(qbx, qby));
        // One vector against two is strength 1 whatever the pictures are.
        if (a.Count != b.Count)
            return 1;
        // The lists the single vectors came from play no part, since MotionOf has already dropped
        // that information.
        if (a.Count == 1)
            return a.Pic[0] != b.Pic[0] || Far(a, 0, b, 0);
        // Two blocks without any vector would also reach this point; their zeroed entries match
        // and give 0.
        const bool straight = a.Pic[0] == b.Pic[0] && a.Pic[1] == b.Pic[1];
        const bool crossed = a.Pic[0] == b.Pic[1] && a.Pic[1] == b.Pic[0];
        if (!straight && !crossed)
            return 1;
        const bool straightFar = Far(a, 0, b, 0) || Far(a, 1, b, 1);
        const bool crossedFar = Far(a, 0, b, 1) || Far(a, 1, b, 0);
        // With two different pictures only one of the pairings can match, so that one alone
        // decides.
        if (a.Pic[0] != a.Pic[1])
            return straight ? straightFar : crossedFar;
        // When both vectors use one picture, either pairing may show that the blocks move alike,
        // so the strength is 1 only if both fail. Vectors 0 and 20 against 21 and 1 are far apart
        // straight but close crossed, which gives 0.
        return straightFar && crossedFar;
    }

    // PCM macroblocks count as QP 0 in every average, whatever Qp holds.
    static int QpOf(const SceneMb& mb) { return (mb.Flags & MBF_PCM) ? 0 : mb.Qp; }

    // One line across an edge: samples at base + i x step, p0 at i = -1.
    void FilterLine(uint8_t* q, int step, bool luma, int bS, int qpav, const SceneSlice& slice) {
        const StandardTables& t = Tables();
        // The offsets come from the slice of the macroblock being filtered, also on an edge shared
        // with an earlier slice. The clip keeps the index inside the 52 rows: QP 20 with offset
        // -12 gives 8.
        const int indexA = Clip3(0, 51, qpav + slice.AlphaOffset);
        const int indexB = Clip3(0, 51, qpav + slice.BetaOffset);
        const int alpha = t.Alpha[indexA], beta = t.Beta[indexB];
        // Copies of the four samples on each side, p[0] and r[0] next to the edge. All formulas
        // below read these copies, so no result depends on a sample changed a moment earlier.
        int p[4], r[4];
        for (int i = 0; i < 4; i++) {
            p[i] = q[-(i + 1) * step];
            r[i] = q[i * step];
        }
        // All three comparisons are strict, so a threshold of 0 switches the line off even where
        // the samples are equal.
        if (!(std::abs(p[0] - r[0]) < alpha && std::abs(p[1] - p[0]) < beta && std::abs(r[1] - r[0]) < beta))
            return;
        const int ap = std::abs(p[2] - p[0]), aq = std::abs(r[2] - r[0]);
        // Starts as the unfiltered values, so samples that no branch changes are written back as
        // they were.
        int pf[3] = {p[0], p[1], p[2]}, qf[3] = {r[0], r[1], r[2]};
        if (bS < 4) {
            // Strengths 1 to 3 select the column; FilterEdge has already skipped 0, which would
            // index before the table.
            const int tc0 = t.Tc0[indexA][bS - 1];
            // For luma the limit grows by one for each side that is smooth towards its third
            // sample; for chroma it is always one more than tc0.
            const int tc = luma ? tc0 + (ap < beta) + (aq < beta) : tc0 + 1;
            // For p1 = p0 = 100 and q0 = q1 = 108 this gives (32 - 8 + 4) >> 3 = 3. If tc allows
            // it, the samples at the edge become 103 and 105.
            const int delta = Clip3(-tc, tc, (((r[0] - p[0]) << 2) + (p[1] - r[1]) + 4) >> 3);
            pf[0] = Clip3(0, 255, p[0] + delta);
            qf[0] = Clip3(0, 255, r[0] - delta);
            // The second sample moves by at most tc0, not by the widened tc, and is computed from
            // the unfiltered p0 and q0.
            if (luma && ap < beta)
                pf[1] = p[1] + Clip3(-tc0, tc0, (p[2] + ((p[0] + r[0] + 1) >> 1) - (p[1] << 1)) >> 1);
            if (luma && aq < beta)
                qf[1] = r[1] + Clip3(-tc0, tc0, (r[2] + ((p[0] + r[0] + 1) >> 1) - (r[1] << 1)) >> 1);
        } else {
            // The strong luma filter needs a step well below alpha; with alpha 40 the difference
            // must be under 12. A larger step is more likely real picture content and gets the
            // one-sample filter.
            const bool small = std::abs(p[0] - r[0]) < ((alpha >> 2) + 2);
            // Changes three samples on this side and reads the fourth. The two sides decide
            // separately, so one may get the strong filter while the other changes a single
            // sample.
            if (luma && ap < beta && small) {
                pf[0] = (p[2] + 2 * p[1] + 2 * p[0] + 2 * r[0] + r[1] + 4) >> 3;
                pf[1] = (p[2] + p[1] + p[0] + r[0] + 2) >> 2;
                pf[2] = (2 * p[3] + 3 * p[2] + p[1] + p[0] + r[0] + 4) >> 3;
            } else {
                pf[0] = (2 * p[1] + p[0] + r[1] + 2) >> 2;
            }
            if (luma && aq < beta && small) {
                qf[0] = (p[1] + 2 * p[0] + 2 * r[0] + 2 * r[1] + r[2] + 4) >> 3;
                qf[1] = (p[0] + r[0] + r[1] + r[2] + 2) >> 2;
                qf[2] = (2 * r[3] + 3 * r[2] + r[1] + r[0] + p[0] + 4) >> 3;
            } else {
                qf[0] = (2 * r[1] + r[0] + p[1] + 2) >> 2;
            }
        }
        for (int i = 0; i < 3; i++) {
            q[-(i + 1) * step] = uint8_t(pf[i]);
            q[i * step] = uint8_t(qf[i]);
        }
    }

    // One edge of the macroblock at (mx, my): vertical at luma x offset e x 4, or horizontal.
    void FilterEdge(int mx, int my, bool vertical, int e, bool chromaToo) {
        // Walks along one edge of the current macroblock, 16 luma lines and, if asked, 8 lines in
        // each chroma plane. Strength is worked out anew for every line, although it can change
        // only every fourth luma line.
        const SceneMb& cur = S.Mbs[size_t(my * S.Width + mx)];
        const SceneSlice& slice = S.Slices[size_t(cur.Slice)];
        const int lumaPitch = S.Width * 16, chromaPitch = S.Width * 8;
        for (int k = 0; k < 16; k++) {
            const int qx = mx * 16 + (vertical ? 4 * e : k), qy = my * 16 + (vertical ? k : 4 * e);
            // p0 is the sample directly left of or above q0. For e = 0 it belongs to the
            // neighbouring macroblock, which therefore has to exist.
            const int px = vertical ? qx - 1 : qx, py = vertical ? qy : qy - 1;
            const int bS = Strength(px, py, qx, qy);
            if (bS == 0)
                continue;
            // Average of the two macroblocks' QPs, rounded up: a PCM neighbour beside QP 51 gives
            // (0 + 51 + 1) >> 1 = 26. On inner edges both values are the same.
            const int qpav = (QpOf(MbAt(px, py)) + QpOf(cur) + 1) >> 1;
            FilterLine(&Y[size_t(qy * lumaPitch + qx)], vertical ? 1 : lumaPitch, true, bS, qpav, slice);
        }
        if (!chromaToo)
            return;
        for (int plane = 0; plane < 2; plane++) {
            std::vector<uint8_t>& c = plane ? V : U;
            const int offset = plane ? S.CrOffset : S.CbOffset;
            for (int k = 0; k < 8; k++) {
                // Chroma is half size in both directions, so luma edge 2 at offset 8 is the chroma
                // edge at offset 4.
                const int cx = mx * 8 + (vertical ? 2 * e : k), cy = my * 8 + (vertical ? k : 2 * e);
                // The luma samples of this chroma line: rows (columns) 2k of the luma edge.
                const int qx = mx * 16 + (vertical ? 4 * e : 2 * k), qy = my * 16 + (vertical ? 2 * k : 4 * e);
                const int px = vertical ? qx - 1 : qx, py = vertical ? qy : qy - 1;
                const int bS = Strength(px, py, qx, qy);
                if (bS == 0)
                    continue;
                // Each macroblock's QP is mapped to chroma before averaging. Since the mapping is
                // not linear above 29, averaging first could give another threshold.
                const int qpav = (ChromaQp(QpOf(MbAt(px, py)), offset) + ChromaQp(QpOf(cur), offset) + 1) >> 1;
                FilterLine(&c[size_t(cy * chromaPitch + cx)], vertical ? 1 : chromaPitch, false, bS, qpav, slice);
            }
        }
    }

    // Visits macroblocks in raster order and, within each, all vertical edges before the
    // horizontal ones. Later edges read samples that earlier ones have changed, so any other order
    // would give different pictures.
    void Run() {
        for (int my = 0; my < S.Height; my++) {
            for (int mx = 0; mx < S.Width; mx++) {
                const SceneMb& cur = S.Mbs[size_t(my * S.Width + mx)];
                const SceneSlice& slice = S.Slices[size_t(cur.Slice)];
                const bool leftSame = mx > 0 && S.Mbs[size_t(my * S.Width + mx - 1)].Slice == cur.Slice;
                const bool topSame = my > 0 && S.Mbs[size_t((my - 1) * S.Width + mx)].Slice == cur.Slice;
                // Skips only the edges this macroblock owns, its left, top and inner ones. A later
                // neighbour in a slice with idc 0 may still filter the edge they share and so
                // change samples in here.
                if (slice.Idc == 1)
                    continue;
                // With idc 0 a neighbour in the picture is enough; with idc 2 it must also belong
                // to the same slice.
                const bool left = mx > 0 && (slice.Idc == 0 || leftSame);
                const bool top = my > 0 && (slice.Idc == 0 || topSame);
                const bool t8 = cur.Flags & MBF_T8X8;
                for (int dir = 0; dir < 2; dir++) {
                    const bool vertical = dir == 0;
                    if (vertical ? left : top)
                        FilterEdge(mx, my, vertical, 0, true);
                    for (int e = 1; e < 4; e++) {
                        // The 8x8 transform has no block borders at edges 1 and 3. Chroma is
                        // filtered inside the macroblock at edge 2 only, with or without that
                        // transform.
                        if (!(t8 && (e & 1)))
                            FilterEdge(mx, my, vertical, e, e == 2);
                    }
                }
            }
        }
    }
};

// ---- the driver, under the macroblock layer's bookkeeping ----

constexpr uint8_t kSentinel = 0xA5;

// The destination planes of RunDriver. They start out filled with kSentinel, so that a sample
// never written and a write outside the picture can both be noticed.
struct DriverPicture {
    int Pitch;
    std::vector<uint8_t> Y, U, V; // with a 32-sample (chroma 16) margin on every side
    // Index of the picture's top left sample in its plane, past the top and left margins.
    int LumaOrigin, ChromaOrigin;
};

// Plays the macroblock layer for a scene. For each slice it sets up the filter; for each
// macroblock it loads the neighbours' edges, fills the caches and the work buffer, runs the
// residual tail and stores the motion edges. Row ends and slice ends inside a row get their own
// step. The order matters, as later macroblocks rely on what earlier ones stored.
DriverPicture RunDriver(const Scene& s, uint32_t decodeFlags = 0) {
    auto slice = std::make_unique<AvcSliceContext>();
    AvcMbState* mb = &slice->Mb;
    AvcMbStateInit(mb);
    AvcDspInit(&slice->Dsp, 0);
    mb->WidthMbs = s.Width;
    mb->HeightMbs = s.Height;
    AvcMbStatePictureStart(mb);
    AvcDeblockPictureStart(&slice->Deblock);

    DriverPicture pic;
    // Two macroblocks' worth of margin on each side, 64 samples in all: a picture 3 macroblocks
    // wide has a pitch of 112. Chroma shares this pitch, so its right margin is wider than the 16
    // samples on the left.
    pic.Pitch = (s.Width + 4) * 16;
    pic.Y.assign(size_t(pic.Pitch * (s.Height * 16 + 64)), kSentinel);
    pic.U.assign(size_t(pic.Pitch * (s.Height * 8 + 32)), kSentinel);
    pic.V = pic.U;
    pic.LumaOrigin = 32 * pic.Pitch + 32;
    pic.ChromaOrigin = 16 * pic.Pitch + 16;
    const AvcPlaneDst planes{pic.Y.data() + pic.LumaOrigin, pic.U.data() + pic.ChromaOrigin,
                             pic.V.data() + pic.ChromaOrigin, pic.Pitch};
    const int lumaPitch = s.Width * 16, chromaPitch = s.Width * 8;

    for (size_t si = 0; si < s.Slices.size(); si++) {
        const SceneSlice& sl = s.Slices[si];
        // The picture is passed as a reference picture, so AVCDEC_NO_DEBLOCK_NONREF alone would
        // have no effect here.
        const int mode = AvcDeblockModeOf(sl.Idc, decodeFlags, true);
        AvcDeblockSetup(slice.get(), mode, sl.Type, sl.AlphaOffset, sl.BetaOffset, s.CbOffset, s.CrOffset, planes);
        const int end = s.SliceEnd(si);
        // Addresses are packed as row * 64 + column. In a picture 11 macroblocks wide, raster
        // index 14 is row 1, column 3 and becomes 67. The column, and the width itself at a row
        // end, must therefore stay below 64.
        mb->FirstMb = (sl.First / s.Width) << 6 | (sl.First % s.Width);
        // Set anew for each slice, because a slice may begin in the middle of a row and still
        // needs the row setup for its first macroblock.
        bool rowStart = true;
        for (int i = sl.First; i < end; i++) {
            const int col = i % s.Width, row = i / s.Width;
            mb->MbAddr = row << 6 | col;
            if (rowStart)
                AvcMbRowSetup(mb);
            rowStart = false;
            AvcMbSetTopRight(mb);
            const SceneMb& m = s.Mbs[size_t(i)];
            const bool inter = !(m.Flags & MBF_INTRA);
            // Only B slices load and store list 1. A P macroblock beside one of an earlier B slice
            // still has to be compared with that neighbour's list-1 vectors, which EdgeCases
            // checks.
            const int lists = sl.Type == AVC_SLICE_B ? 2 : 1;
            if (inter) {
                for (int l = 0; l < lists; l++)
                    AvcLoadMotionEdges(mb, AVC_CACHE_MV0 + l);
            }
            // Fetches the neighbours' counts around the block area; the macroblock's own 24 counts
            // are filled in next.
            AvcCavlcNnzEdges(mb);
            for (int b = 0; b < 24; b++)
                mb->NnzCache[kAvcBlockPos[b]] = m.Nnz[b];
            if (inter) {
                for (int l = 0; l < lists; l++) {
                    for (int b = 0; b < 16; b++)
                        mb->MotionCache[AVC_CACHE_MV0 + l][kAvcBlockPos[b]] = m.Mv[l][b];
                }
            }
            // The unfiltered samples stand in for a reconstructed macroblock; the tail takes them
            // from the work buffer and passes them on towards the picture.
            uint8_t* work = mb->WorkBuf;
            for (int y = 0; y < 16; y++)
                memcpy(work + AVC_WORK_LUMA + y * AVC_WORK_STRIDE, &s.Y[size_t((row * 16 + y) * lumaPitch + col * 16)],
                       16);
            for (int y = 0; y < 8; y++) {
                memcpy(work + AVC_WORK_CB + y * AVC_WORK_STRIDE, &s.U[size_t((row * 8 + y) * chromaPitch + col * 8)], 8);
                memcpy(work + AVC_WORK_CR + y * AVC_WORK_STRIDE, &s.V[size_t((row * 8 + y) * chromaPitch + col * 8)], 8);
            }
            // The QP reaches the tail only through the slice context, so it has to be set before
            // the call.
            slice->QpY = m.Qp;
            AvcMbResidualTail(mb, slice.get(), m.Flags);
            if (inter) {
                for (int l = 0; l < lists; l++)
                    AvcStoreMotionEdges(mb, AVC_CACHE_MV0 + l);
            }
            if (col == s.Width - 1) {
                // The address moves one past the last column before the row is closed. If
                // AvcMbRowEnd returns true, the finished rows are written out, and the driver says
                // how many, since it may hold back the bottom rows that the next row still
                // filters.
                mb->MbAddr = row << 6 | s.Width;
                if (AvcMbRowEnd(mb))
                    AvcWriteRowEnd(slice.get(), AvcDeblockRowEndRows(slice.get()));
                rowStart = true;
            }
        }
        // The slice stops inside a row, so the next one starts beside its last macroblock. Its
        // edge data is saved here for that neighbour; a slice that ends with the row has no such
        // right neighbour.
        if (end % s.Width != 0)
            AvcDeblockSaveSliceEdge(slice.get());
    }
    return pic;
}

// The picture area of the driver's planes, and whether the margins kept the sentinel.
std::vector<uint8_t> Area(const std::vector<uint8_t>& plane, int origin, int pitch, int width, int height) {
    // Drops the margins, giving rows without gaps that can be compared directly with the scene's
    // and the model's planes.
    std::vector<uint8_t> out;
    for (int y = 0; y < height; y++)
        out.insert(out.end(), plane.begin() + origin + y * pitch, plane.begin() + origin + y * pitch + width);
    return out;
}

// Walks the whole allocation and skips only picture samples. Counting from the origin, the left
// margin of a row appears as the far end of the row before it, so one test for x < width covers
// both side margins.
bool MarginsUntouched(const std::vector<uint8_t>& plane, int origin, int pitch, int width, int height) {
    for (size_t i = 0; i < plane.size(); i++) {
        const int offset = int(i) - origin;
        const int y = offset >= 0 ? offset / pitch : -1, x = offset >= 0 ? offset % pitch : -1;
        const bool inside = offset >= 0 && y < height && x < width;
        if (!inside && plane[i] != kSentinel)
            return false;
    }
    return true;
}

// The driver's planes without margins, in the same layout as Scene's, so that a check can set
// filtered and unfiltered samples side by side.
struct Compared {
    std::vector<uint8_t> Y, U, V;
};

// Runs both and checks that every sample is the model's and that nothing outside the picture
// was written; returns the driver's planes.
Compared ExpectModel(const Scene& s) {
    // The model works on its own copy, so the driver below still gets the unfiltered samples.
    Model model(s);
    model.Run();
    const DriverPicture pic = RunDriver(s);
    const int lw = s.Width * 16, lh = s.Height * 16, cw = s.Width * 8, ch = s.Height * 8;
    Compared out{Area(pic.Y, pic.LumaOrigin, pic.Pitch, lw, lh), Area(pic.U, pic.ChromaOrigin, pic.Pitch, cw, ch),
                 Area(pic.V, pic.ChromaOrigin, pic.Pitch, cw, ch)};
    EXPECT_TRUE(MarginsUntouched(pic.Y, pic.LumaOrigin, pic.Pitch, lw, lh));
    EXPECT_TRUE(MarginsUntouched(pic.U, pic.ChromaOrigin, pic.Pitch, cw, ch));
    EXPECT_TRUE(MarginsUntouched(pic.V, pic.ChromaOrigin, pic.Pitch, cw, ch));
    // Names the first differing sample as (x, y) with both values, so a failure prints one
    // position and not whole planes.
    auto firstDiff = [](const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, int width) {
        for (size_t i = 0; i < a.size(); i++) {
            if (a[i] != b[i])
                return "(" + std::to_string(int(i) % width) + ", " + std::to_string(int(i) / width) + ") " +
                       std::to_string(a[i]) + " model " + std::to_string(b[i]);
        }
        return std::string("none");
    };
    EXPECT_TRUE(out.Y == model.Y) << "luma " << firstDiff(out.Y, model.Y, lw);
    EXPECT_TRUE(out.U == model.U) << "Cb " << firstDiff(out.U, model.U, cw);
    EXPECT_TRUE(out.V == model.V) << "Cr " << firstDiff(out.V, model.V, cw);
    return out;
}

// Samples with a level per 4x4 block near its neighbours' (so that many edges pass the
// thresholds), small noise, and now and then a wild sample.
void FillSamples(Scene& s, std::mt19937& rng) {
    // Draws one level for each block and then adds noise to each sample. The block size is 4 for
    // luma and 2 for chroma, so that both planes have their steps at the same places in the
    // picture.
    auto fill = [&](std::vector<uint8_t>& plane, int width, int height, int block) {
        plane.assign(size_t(width * height), 0);
        std::vector<int> level(size_t((width / block) * (height / block)));
        std::uniform_int_distribution<int> step(-12, 12), noise(-3, 3), percent(0, 99);
        int base = 60 + int(rng() % 140);
        for (auto& l : level) {
            // The level wanders by at most 12 from block to block in raster order, which keeps
            // horizontal neighbours close. An outlier, about one block in twenty, does not move
            // the base, so the walk goes on from where it was.
            base = Clip3(0, 255, base + step(rng));
            l = percent(rng) < 5 ? int(rng() % 256) : base;
        }
        for (int y = 0; y < height; y++) {
            for (int x = 0; x < width; x++) {
                int v = level[size_t((y / block) * (width / block) + x / block)] + noise(rng);
                // About one sample in fifty is arbitrary, which breaks the smoothness conditions
                // on single lines of an otherwise filtered edge.
                if (percent(rng) < 2)
                    v = int(rng() % 256);
                plane[size_t(y * width + x)] = uint8_t(Clip3(0, 255, v));
            }
        }
    };
    fill(s.Y, s.Width * 16, s.Height * 16, 4);
    fill(s.U, s.Width * 8, s.Height * 8, 2);
    fill(s.V, s.Width * 8, s.Height * 8, 2);
}

// Builds a consistent scene from random choices: slices first, then macroblocks, then samples. All
// draws come from one generator in sequence, so adding or removing a draw changes everything
// generated after it.
Scene RandomScene(std::mt19937& rng, int width, int height) {
    Scene s;
    s.Width = width;
    s.Height = height;
    std::uniform_int_distribution<int> percent(0, 99);
    // Equal offsets for both chroma planes are forced in about a third of the scenes; by chance
    // alone they would be rare, at one in 25.
    const bool sameOffsets = percent(rng) < 30;
    s.CbOffset = int(rng() % 25) - 12;
    s.CrOffset = sameOffsets ? s.CbOffset : int(rng() % 25) - 12;
    const int count = width * height;
    // Slices: a few random cuts.
    std::vector<int> firsts{0};
    // A picture of one macroblock cannot be cut, and the modulo by count - 1 in the loop would
    // divide by zero for it.
    const int cuts = count > 1 ? int(rng() % 4) : 0;
    for (int c = 0; c < cuts; c++)
        firsts.push_back(1 + int(rng() % uint32_t(count - 1)));
    std::sort(firsts.begin(), firsts.end());
    // Two cuts at the same place would make an empty slice, so duplicates are removed once the
    // list is sorted.
    firsts.erase(std::unique(firsts.begin(), firsts.end()), firsts.end());
    for (int first : firsts) {
        SceneSlice sl;
        sl.First = first;
        const int t = percent(rng);
        // About 15% I, 40% P and 45% B slices.
        sl.Type = t < 15 ? AVC_SLICE_I : t < 55 ? AVC_SLICE_P : AVC_SLICE_B;
        const int idc = percent(rng);
        // About 60% of the slices filter across slice edges, 20% only inside and 20% not at all,
        // so neighbouring slices often disagree.
        sl.Idc = idc < 60 ? 0 : idc < 80 ? 2 : 1;
        const bool extreme = percent(rng) < 20;
        // The extreme case pairs -12 with 12, which drives the alpha and beta indices apart;
        // otherwise each offset is an independent even value from -12 to 12.
        sl.AlphaOffset = extreme ? (percent(rng) < 50 ? -12 : 12) : 2 * (int(rng() % 13) - 6);
        sl.BetaOffset = extreme ? -sl.AlphaOffset : 2 * (int(rng() % 13) - 6);
        s.Slices.push_back(sl);
    }
    // Pictures 0..3 under a few list entries (second and third occurrences carry +32, +16).
    auto ref = [&]() {
        // With only four pictures, neighbouring blocks often share one, and a B block often uses
        // the same picture in both lists. The variants keep their low four bits: 3 + 32 = 35 is
        // still picture 3.
        const uint32_t pic = rng() % 4;
        const int occurrence = percent(rng);
        return pic + (occurrence < 10 ? 32 : occurrence < 15 ? 16 : 0);
    };
    // Vectors near one another, so that differences of 3 and 4 both occur.
    auto vec = [&]() { return int(rng() % 9) - 4; };
    for (int i = 0; i < count; i++) {
        SceneMb m{};
        size_t si = 0;
        // Finds the last slice that starts at or before this macroblock, which keeps Slice in step
        // with SliceEnd.
        while (si + 1 < s.Slices.size() && s.Slices[si + 1].First <= i)
            si++;
        m.Slice = int(si);
        const int type = s.Slices[si].Type;
        const bool intra = type == AVC_SLICE_I || percent(rng) < 20;
        // Mostly 18 to 45, where the filter tends to be active; one in ten takes the whole range
        // from 0 to 51.
        m.Qp = percent(rng) < 10 ? int(rng() % 52) : 18 + int(rng() % 28);
        m.Flags = MBF_SHAPE_16X16;
        if (intra) {
            m.Flags |= MBF_INTRA;
            if (percent(rng) < 10)
                m.Flags |= MBF_PCM;
        }
        // PCM macroblocks carry no transform, so the two flags are never set together.
        if (!(m.Flags & MBF_PCM) && percent(rng) < 30)
            m.Flags |= MBF_T8X8;
        // Nearly a third of the macroblocks get no luma coefficients at all; otherwise strength 2
        // would hide many of the motion comparisons.
        const int codedPercent = percent(rng) < 30 ? 0 : 25;
        if (m.Flags & MBF_PCM) {
            for (auto& n : m.Nnz)
                n = NNZ_PCM;
        } else if (m.Flags & MBF_T8X8) {
            for (int b8 = 0; b8 < 4; b8++) {
                if (percent(rng) >= codedPercent)
                    continue;
                // A coded 8x8 block gets a non-zero value in all four entries and an uncoded one
                // stays at zero in all four, so both ways of reading the counts, per 4x4 and per
                // 8x8, agree.
                m.Nnz[4 * b8] = NNZ_8X8_MARK;
                for (int k = 1; k < 4; k++)
                    m.Nnz[4 * b8 + k] = uint8_t(NNZ_8X8_MARK + rng() % 5);
            }
        } else {
            for (int b = 0; b < 16; b++)
                m.Nnz[b] = percent(rng) < codedPercent ? uint8_t(1 + rng() % 16) : 0;
        }
        for (int b = 16; b < 24; b++)
            m.Nnz[b] = uint8_t(rng() % 3);
        // Motion, in 8x8 blocks or 4x4 blocks, like partitions do.
        for (int b = 0; b < 16; b++) {
            m.Mv[0][b] = REF_NONE;
            m.Mv[1][b] = REF_NONE;
        }
        if (!intra) {
            const bool small = percent(rng) < 50;
            for (int b = 0; b < 16; b++) {
                // Blocks are numbered so that four in a row form an 8x8 quarter; clearing the low
                // two bits finds the first of them. Block 6 copies from block 4, which was filled
                // earlier in the loop.
                if (!small && (b & 3)) {
                    m.Mv[0][b] = m.Mv[0][b & ~3];
                    m.Mv[1][b] = m.Mv[1][b & ~3];
                    continue;
                }
                // The value serves as a bit mask and is never 0, so an inter block has at least
                // one vector. P macroblocks keep 1 and leave list 1 unused.
                int use = 1; // 1 list 0, 2 list 1, 3 both
                if (type == AVC_SLICE_B)
                    use = 1 + int(rng() % 3);
                if (use & 1)
                    m.Mv[0][b] = AvcMotionPack(ref(), vec(), vec());
                if (use & 2)
                    m.Mv[1][b] = AvcMotionPack(ref(), vec(), vec());
            }
        }
        s.Mbs.push_back(m);
    }
    FillSamples(s, rng);
    return s;
}

// Cycles through nine picture sizes, among them a single macroblock, a single row and a single
// column, where left or top neighbours are missing.
TEST(AvcDeblock, RandomPicturesEqualTheStandardsFilter) {
    std::mt19937 rng(20261216);
    const int sizes[][2] = {{1, 1}, {2, 1}, {1, 3}, {3, 2}, {4, 4}, {5, 3}, {7, 2}, {2, 6}, {11, 4}};
    for (int run = 0; run < 60; run++) {
        const int width = sizes[run % 9][0], height = sizes[run % 9][1];
        const Scene s = RandomScene(rng, width, height);
        SCOPED_TRACE("run " + std::to_string(run) + ", " + std::to_string(width) + "x" + std::to_string(height) +
                     ", " + std::to_string(s.Slices.size()) + " slices");
        ExpectModel(s);
        // Stops at the first scene that fails; SCOPED_TRACE has named it, and later runs would
        // only bury the message.
        if (HasFailure())
            break;
    }
}


// A picture of one kind of macroblock: a level per macroblock alternating by 8 with a little
// texture, list 0 from picture 1 with a zero vector for inter macroblocks.
Scene Uniform(int width, int height, std::vector<SceneSlice> slices, uint32_t flags, int qp) {
    Scene s;
    s.Width = width;
    s.Height = height;
    s.CbOffset = s.CrOffset = 0;
    s.Slices = std::move(slices);
    for (int i = 0; i < width * height; i++) {
        SceneMb m{};
        // Moves on to the last slice that starts at or before this macroblock; Slice starts at 0
        // from the initialiser.
        while (size_t(m.Slice) + 1 < s.Slices.size() && s.Slices[size_t(m.Slice) + 1].First <= i)
            m.Slice++;
        m.Flags = flags;
        m.Qp = qp;
        for (int b = 0; b < 16; b++) {
            m.Mv[0][b] = (flags & MBF_INTRA) ? REF_NONE : AvcMotionPack(1, 0, 0);
            m.Mv[1][b] = REF_NONE;
        }
        s.Mbs.push_back(m);
    }
    // Levels form a checkerboard of macroblocks, and the texture adds 0 to 2. In the top row of
    // luma, sample 15 is 100 and sample 16 is 109, while neighbours inside a macroblock differ by
    // 2 at most. No sample exceeds 110, well away from kSentinel.
    auto fill = [&](std::vector<uint8_t>& plane, int size) {
        const int pw = width * size, ph = height * size;
        plane.assign(size_t(pw * ph), 0);
        for (int y = 0; y < ph; y++) {
            for (int x = 0; x < pw; x++)
                plane[size_t(y * pw + x)] = uint8_t(100 + 8 * ((x / size + y / size) & 1) + (x * 7 + y * 3) % 3);
        }
    };
    fill(s.Y, 16);
    fill(s.U, 8);
    fill(s.V, 8);
    return s;
}

// Whether any of the luma samples x0..x1 of every row differ between a and b (rows of width).
bool LumaColumnsDiffer(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, int width, int x0, int x1) {
    // Both ends of the column range are included, and one differing sample in any row is enough.
    for (size_t i = 0; i < a.size(); i++) {
        const int x = int(i) % width;
        if (x >= x0 && x <= x1 && a[i] != b[i])
            return true;
    }
    return false;
}

// Runs small scenes built around one rule each. Every scene is compared with the model, and its
// own check then confirms that the intended effect is there.
TEST(AvcDeblock, EdgeCases) {
    // One P slice over the whole picture with the filter on and no offsets. The macroblocks of the
    // scene that uses it are intra all the same, as the flags decide that.
    const SceneSlice one{0, AVC_SLICE_P, 0, 0, 0};
    const struct {
        const char* Name;
        Scene S;
        // Checks on the driver's planes (which the test also compares with the model).
        bool (*Check)(const Scene& s, const Compared& out);
    } cases[] = {
        {"FilterOffsetA -12 and QP 20 give indexA 8: no luma edge is filtered",
         Uniform(3, 2, {{0, AVC_SLICE_I, 0, -12, 0}}, MBF_INTRA | MBF_SHAPE_16X16, 20),
         [](const Scene& s, const Compared& out) { return out.Y == s.Y; }},
        {"the same with FilterOffsetA 0 filters",
         Uniform(3, 2, {{0, AVC_SLICE_I, 0, 0, 0}}, MBF_INTRA | MBF_SHAPE_16X16, 20),
         [](const Scene& s, const Compared& out) { return out.Y != s.Y; }},
        {"I_PCM filters with qP 0 on its own side, the average on the shared edge",
         [] {
             // The right macroblock keeps QP 51, and the left one becomes PCM and counts as 0.
             // Inner edges on the left get index 0, while the shared edge gets the average, 26.
             Scene s = Uniform(2, 1, {{0, AVC_SLICE_I, 0, 0, 0}}, MBF_INTRA | MBF_SHAPE_16X16, 51);
             s.Mbs[0].Flags |= MBF_PCM;
             for (auto& n : s.Mbs[0].Nnz)
                 n = NNZ_PCM;
             return s;
         }(),
         [](const Scene& s, const Compared& out) {
             // The strong filter changes at most three samples on each side of x = 16. Columns 13
             // to 15 must therefore change, and 0 to 12 show that the inner edges of the PCM
             // macroblock were left alone.
             return !LumaColumnsDiffer(out.Y, s.Y, 32, 0, 12) && LumaColumnsDiffer(out.Y, s.Y, 32, 13, 15);
         }},
        {"disable_deblocking_filter_idc 2 leaves the edge towards the earlier slice",
         [] {
             // The coefficients would give the shared edge strength 2, so an unchanged edge can
             // only come from idc 2. Columns 13 to 18 are the three samples on either side of it.
             Scene s = Uniform(2, 1, {{0, AVC_SLICE_P, 0, 0, 0}, {1, AVC_SLICE_P, 2, 0, 0}}, MBF_SHAPE_16X16, 36);
             for (int b : {5, 7, 13, 15})
                 s.Mbs[0].Nnz[b] = 3; // the right column of the first macroblock
             return s;
         }(),
         [](const Scene& s, const Compared& out) { return !LumaColumnsDiffer(out.Y, s.Y, 32, 13, 18); }},
        {"idc 0 filters it with the restored coefficient counts",
         [] {
             // The same scene with idc 0 in the second slice. The strength depends on counts of a
             // macroblock from the slice before, as the right one has no coefficients and its
             // vectors are equal.
             Scene s = Uniform(2, 1, {{0, AVC_SLICE_P, 0, 0, 0}, {1, AVC_SLICE_P, 0, 0, 0}}, MBF_SHAPE_16X16, 36);
             for (int b : {5, 7, 13, 15})
                 s.Mbs[0].Nnz[b] = 3;
             return s;
         }(),
         [](const Scene& s, const Compared& out) { return LumaColumnsDiffer(out.Y, s.Y, 32, 13, 18); }},
        {"idc 0 with the restored vectors: the earlier slice's vector 4 apart gives bS 1",
         [] {
             // All vectors on the left are (4, 0) and all on the right (0, 0), so only the shared
             // edge sees a difference; the inner edges keep strength 0.
             Scene s = Uniform(2, 1, {{0, AVC_SLICE_P, 0, 0, 0}, {1, AVC_SLICE_P, 0, 0, 0}}, MBF_SHAPE_16X16, 36);
             for (auto& w : s.Mbs[0].Mv[0])
                 w = AvcMotionPack(1, 4, 0);
             return s;
         }(),
         [](const Scene& s, const Compared& out) { return LumaColumnsDiffer(out.Y, s.Y, 32, 13, 18); }},
        {"a P macroblock beside a bi-predicted one of the previous B slice: bS 1",
         [] {
             // The left macroblock has two vectors and the right one has one. Ignoring list 1
             // because the current slice is P would find equal list-0 vectors and leave the edge
             // unfiltered.
             Scene s = Uniform(2, 1, {{0, AVC_SLICE_B, 0, 0, 0}, {1, AVC_SLICE_P, 0, 0, 0}}, MBF_SHAPE_16X16, 36);
             for (auto& w : s.Mbs[0].Mv[1])
                 w = AvcMotionPack(1, 0, 0);
             return s;
         }(),
         [](const Scene& s, const Compared& out) { return LumaColumnsDiffer(out.Y, s.Y, 32, 13, 18); }},
        {"beside a list-1 macroblock of that picture and vector: bS 0",
         [] {
             Scene s = Uniform(2, 1, {{0, AVC_SLICE_B, 0, 0, 0}, {1, AVC_SLICE_P, 0, 0, 0}}, MBF_SHAPE_16X16, 36);
             // Moves the vectors from list 0 to list 1. Picture and vector still match those on
             // the right, so a comparison that goes list by list would wrongly filter the edge.
             for (int b = 0; b < 16; b++) {
                 s.Mbs[0].Mv[1][b] = s.Mbs[0].Mv[0][b];
                 s.Mbs[0].Mv[0][b] = REF_NONE;
             }
             return s;
         }(),
         [](const Scene& s, const Compared& out) { return !LumaColumnsDiffer(out.Y, s.Y, 32, 13, 18); }},
        {"the top neighbour in the previous B slice, bi-predicted: bS 1 on the top edge",
         [] {
             // The same mix of slices across a horizontal edge, where the upper neighbour's list-1
             // vectors come from the row above.
             Scene s = Uniform(1, 2, {{0, AVC_SLICE_B, 0, 0, 0}, {1, AVC_SLICE_P, 0, 0, 0}}, MBF_SHAPE_16X16, 36);
             for (auto& w : s.Mbs[0].Mv[1])
                 w = AvcMotionPack(1, 0, 0);
             return s;
         }(),
         [](const Scene& s, const Compared& out) {
             // The picture is 16 samples wide, so this range covers rows 13 to 18, three on each
             // side of the edge at y = 16.
             return !std::equal(out.Y.begin() + 13 * 16, out.Y.begin() + 19 * 16, s.Y.begin() + 13 * 16);
         }},
        {"the last macroblock row writes its bottom rows",
         Uniform(2, 2, {one}, MBF_INTRA | MBF_SHAPE_16X16, 30),
         [](const Scene&, const Compared& out) {
             // Looks at the last four luma rows and the last two Cb rows. The scene's samples lie
             // between 100 and 110, so a sentinel value there means a row that was never written.
             return std::none_of(out.Y.end() - 4 * 32, out.Y.end(), [](uint8_t v) { return v == kSentinel; }) &&
                    std::none_of(out.U.end() - 2 * 16, out.U.end(), [](uint8_t v) { return v == kSentinel; });
         }},
        {"Cr edges take their thresholds from the Cr QP offset",
         [] {
             Scene s = Uniform(2, 2, {{0, AVC_SLICE_I, 0, 0, 0}}, MBF_INTRA | MBF_SHAPE_16X16, 22);
             s.CbOffset = 0;
             s.CrOffset = -12; // Cr QPc 10: nothing filtered, Cb QPc 22: filtered
             return s;
         }(),
         [](const Scene& s, const Compared& out) { return out.V == s.V && out.U != s.U; }},
        {"and Cb from the Cb offset",
         [] {
             // The mirror of the case before: together they show that each plane uses its own
             // offset and not one shared by both.
             Scene s = Uniform(2, 2, {{0, AVC_SLICE_I, 0, 0, 0}}, MBF_INTRA | MBF_SHAPE_16X16, 22);
             s.CbOffset = -12;
             s.CrOffset = 0;
             return s;
         }(),
         [](const Scene& s, const Compared& out) { return out.U == s.U && out.V != s.V; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const Compared out = ExpectModel(c.S);
        // Needed beside the comparison with the model: the two could agree on a scene in which the
        // effect named in the case never occurs.
        EXPECT_TRUE(c.Check(c.S, out));
    }
}

TEST(AvcDeblock, SlicesWithoutTheFilterAfterFilteredOnesLoseNoRows) {
    // A slice with disable_deblocking_filter_idc 1 after filtered ones: what the filtered
    // slices held back (the band of the macroblock before it, the bottom rows of the row
    // above) still reaches the picture.
    std::mt19937 rng(7);
    const int sizes[][2] = {{3, 2}, {4, 3}, {5, 4}, {2, 5}};
    for (int run = 0; run < 24; run++) {
        Scene s = RandomScene(rng, sizes[run % 4][0], sizes[run % 4][1]);
        const int count = s.Width * s.Height;
        // The start lies between 1 and count - 1, so at least one macroblock comes before the
        // unfiltered slice.
        SceneSlice last{1 + int(rng() % uint32_t(count - 1)), AVC_SLICE_P, 1, 0, 0};
        // Removes the slices that the new one replaces. The first slice starts at 0 and always
        // stays, so back() is valid below.
        while (!s.Slices.empty() && s.Slices.back().First >= last.First)
            s.Slices.pop_back();
        last.Type = s.Slices.back().Type == AVC_SLICE_I ? AVC_SLICE_I : last.Type;
        s.Slices.push_back(last);
        // The macroblocks taken over must point to the new slice, or the model would use the
        // filter settings of the slice they had before.
        for (int i = last.First; i < count; i++) {
            s.Mbs[size_t(i)].Slice = int(s.Slices.size()) - 1;
            if (last.Type == AVC_SLICE_I)
                continue;
            // P macroblocks: list 1 unused.
            for (auto& w : s.Mbs[size_t(i)].Mv[1])
                w = REF_NONE;
        }
        SCOPED_TRACE("run " + std::to_string(run) + ", idc 1 from " + std::to_string(last.First));
        ExpectModel(s);
    }
}

// With the filter switched off by flag, the expected picture is the scene's own samples and the
// model is not needed. The slices still ask for filtering in their idc, so the flag has to win
// over it.
TEST(AvcDeblock, NoDeblockFlagWritesTheMacroblocksAsTheyAre) {
    std::mt19937 rng(42);
    const Scene s = RandomScene(rng, 3, 2);
    for (uint32_t flags : {uint32_t(AVCDEC_NO_DEBLOCK), uint32_t(AVCDEC_NO_DEBLOCK | AVCDEC_NO_DEBLOCK_NONREF)}) {
        const DriverPicture pic = RunDriver(s, flags);
        // Three by two macroblocks make 48x32 luma and 24x16 chroma samples.
        EXPECT_TRUE(Area(pic.Y, pic.LumaOrigin, pic.Pitch, 48, 32) == s.Y);
        EXPECT_TRUE(Area(pic.U, pic.ChromaOrigin, pic.Pitch, 24, 16) == s.U);
        EXPECT_TRUE(Area(pic.V, pic.ChromaOrigin, pic.Pitch, 24, 16) == s.V);
    }
}

}  // namespace
}  // namespace avc_deblock_test
