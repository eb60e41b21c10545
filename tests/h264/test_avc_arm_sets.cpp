// The ARMv6 and Wireless MMX routine sets against the portable routines, byte for byte: every
// luma group and position and every chroma fraction at every source alignment of the set's
// unit, on random samples, the extremes that drive the six-tap and centre sums to their ends,
// and random destinations (the whole work buffer must match, so nothing outside the block
// moves); the 4x4 transforms and bypass with coefficients in the set's layout; sources
// against inaccessible pages at the limits of each set's reads; the stack each real routine
// uses; the slots each caps word selects; and the six ten-picture cuts against ffmpeg through
// each set.
//
// The ARMv6 set runs where the core has it (qemu's arm1136). The Wireless MMX set is judged
// on every input through its model build (its own source against the model of the
// intrinsics, natively and on ARM); the real set runs where the core has Wireless MMX, and
// where its packs do not saturate as hardware does (qemu 7.2 truncates), it is compared only
// on inputs where the model build saturated nothing and no row alignment took WALIGNR with 0
// (also wrong under qemu); the rest is counted and left to the model build.
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "h264/avc_dsp.h"
#include "h264/avc_dsp_arm.h"
#include "tests/h264/avc_arm_sets.h"
#include "tests/h264/avc_picture_md5.h"

namespace avc_arm_sets_test {

struct alignas(64) Work {
    uint8_t Data[AVC_WORK_SIZE];
};

// Where a block lies in the work buffer, per group (4x4, 8x8, 16x16), at an offset that keeps
// the set's destination alignment.
uint8_t* Block(Work& w) {
    return w.Data + AVC_WORK_LUMA;
}

int LumaSize(int index) {
    return 4 << (index / 16 % 3);
}

int ChromaSize(int group) {
    return group % 3 == 1 ? 4 : 8;
}

// Source pictures: kinds of content that reach the sums' extremes.
enum Content { RANDOM, EXTREMES, ROWS, COLUMNS, CHECKERBOARD, CONTENT_KINDS };

void Fill(std::mt19937& random, uint8_t* bytes, int pitch, int rows, Content kind) {
    for (int y = 0; y < rows; y++)
        for (int x = 0; x < pitch; x++) {
            uint8_t& b = bytes[y * pitch + x];
            switch (kind) {
            case RANDOM: b = uint8_t(random()); break;
            case EXTREMES: b = random() % 2 ? 255 : 0; break;
            case ROWS: b = y % 2 ? 255 : 0; break;
            case COLUMNS: b = x % 2 ? 255 : 0; break;
            default: b = (x + y) % 2 ? 255 : 0; break;
            }
        }
}

// A reference picture: 48 rows of up to 72 bytes, 64-byte aligned.
struct Picture {
    alignas(64) uint8_t Bytes[48 * 72 + 64];
    int Pitch = 64;
    // The block's integer sample: row 16, column 24 plus the alignment.
    const uint8_t* At(int align) const { return Bytes + 16 * Pitch + 24 + align; }
};

// What a run compared and what it left (to the model build).
struct Tally {
    long Compared = 0;
    long Left = 0;
};

// Decides whether a case is judged: kind 0 luma (index), 1 chroma (group, dx, dy), 2 the 4x4
// transforms; src is the source of a motion case.
using Judge = std::function<bool(int kind, int index, const uint8_t* src, const std::function<void()>& model_run)>;

bool JudgeAll(int, int, const uint8_t*, const std::function<void()>&) {
    return true;
}

void ExpectSameWork(const Work& got, const Work& want, const std::string& what) {
    for (int i = 0; i < AVC_WORK_SIZE; i++)
        ASSERT_EQ(got.Data[i], want.Data[i])
            << what << ": work row " << i / AVC_WORK_STRIDE << " column " << i % AVC_WORK_STRIDE;
}

// Every McLuma entry and every chroma group at every alignment below `alignments`, rounds
// pictures of each content kind, random destinations. pitches: the pitches to draw from.
void CompareMotion(const AvcDspTable& set, const AvcDspTable* model, int alignments, const std::vector<int>& pitches,
                   int rounds, const Judge& judge, Tally* tally) {
    AvcDspTable portable;
    memset(&portable, 0, sizeof portable);
    AvcDspInitPortable(&portable);
    std::mt19937 random(7);
    static Picture picture;
    for (int round = 0; round < rounds * CONTENT_KINDS; round++) {
        picture.Pitch = pitches[size_t(round) % pitches.size()];
        Fill(random, picture.Bytes, picture.Pitch, 48, Content(round % CONTENT_KINDS));
        for (int align = 0; align < alignments; align++) {
            const uint8_t* src = picture.At(align);
            for (int i = 0; i < 96; i++) {
                Work want;
                Fill(random, want.Data, AVC_WORK_SIZE, 1, RANDOM);
                Work got = want;
                Work by_model = want;
                auto model_run = [&] {
                    if (model)
                        model->McLuma[i](Block(by_model), src, picture.Pitch);
                };
                if (!judge(0, i, src, model_run)) {
                    tally->Left++;
                    continue;
                }
                tally->Compared++;
                portable.McLuma[i](Block(want), src, picture.Pitch);
                set.McLuma[i](Block(got), src, picture.Pitch);
                ExpectSameWork(got, want,
                               "McLuma " + std::to_string(i) + " alignment " + std::to_string(align) + " pitch " +
                                   std::to_string(picture.Pitch) + " content " + std::to_string(round % CONTENT_KINDS));
                if (testing::Test::HasFatalFailure())
                    return;
            }
            for (int g : {1, 2, 4, 5}) {
                for (int f = 0; f < 64; f += round < CONTENT_KINDS ? 1 : 9) {
                    const int dx = f % 8, dy = f / 8;
                    Work want;
                    Fill(random, want.Data, AVC_WORK_SIZE, 1, RANDOM);
                    Work got = want;
                    Work by_model = want;
                    auto model_run = [&] {
                        if (model)
                            model->McChroma[g](Block(by_model), src, picture.Pitch, dx, dy);
                    };
                    if (!judge(1, g * 64 + f, src, model_run)) {
                        tally->Left++;
                        continue;
                    }
                    tally->Compared++;
                    portable.McChroma[g](Block(want), src, picture.Pitch, dx, dy);
                    set.McChroma[g](Block(got), src, picture.Pitch, dx, dy);
                    ExpectSameWork(got, want,
                                   "McChroma " + std::to_string(g) + " dx " + std::to_string(dx) + " dy " +
                                       std::to_string(dy) + " alignment " + std::to_string(align));
                    if (testing::Test::HasFatalFailure())
                        return;
                }
            }
        }
    }
}

// A 4x4 block of coefficients in raster order moved into a layout.
void ToLayout(const int16_t* raster, int16_t* out, int layout) {
    for (int i = 0; i < 16; i++)
        out[layout ? (i % 4) * 4 + i / 4 : i] = raster[i];
}

// The 4x4 transforms (full and sparse), the DC-only one and the bypass on random blocks
// within the conforming range, against the portable routines fed in raster order.
void CompareTransforms(const AvcDspTable& set, const AvcDspTable* model, const Judge& judge, Tally* tally) {
    AvcDspTable portable;
    memset(&portable, 0, sizeof portable);
    AvcDspInitPortable(&portable);
    std::mt19937 random(11);
    for (int round = 0; round < 3000; round++) {
        alignas(8) int16_t raster[16];
        alignas(8) int16_t laid[16];
        alignas(8) int16_t copy[16];
        const bool sparse = round % 2;
        for (int k = 0; k < 16; k++)
            raster[k] = int16_t(sparse && k != 0 && k != 1 && k != 4 ? 0 : int(random() % 4096) - 2048);
        ToLayout(raster, laid, set.ScanLayout4x4);
        const int last = sparse ? int(random() % 3) : 3 + int(random() % 13);
        const int dc = int(random() % (1024 * 64)) - 512 * 64;
        alignas(8) int16_t residual[16];
        alignas(8) int16_t residual_laid[16];
        for (int k = 0; k < 16; k++)
            residual[k] = int16_t(int(random() % 511) - 255);
        ToLayout(residual, residual_laid, set.ScanLayout4x4);
        Work want;
        Fill(random, want.Data, AVC_WORK_SIZE, 1, Content(round % 2 ? RANDOM : EXTREMES));
        const Work start = want;
        for (int which = 0; which < 3; which++) {
            Work got = start;
            want = start;
            Work by_model = start;
            auto model_run = [&] {
                if (!model)
                    return;
                memcpy(copy, laid, sizeof copy);
                if (which == 0)
                    model->Idct4x4Add(Block(by_model), copy, last);
                else if (which == 1)
                    model->IdctDc4x4Add(Block(by_model), dc);
                else
                    model->BypassAdd4x4(Block(by_model), residual_laid);
            };
            if (!judge(2, which, nullptr, model_run)) {
                tally->Left++;
                continue;
            }
            tally->Compared++;
            if (which == 0) {
                memcpy(copy, raster, sizeof copy);
                portable.Idct4x4Add(Block(want), copy, last);
                memcpy(copy, laid, sizeof copy);
                set.Idct4x4Add(Block(got), copy, last);
            } else if (which == 1) {
                portable.IdctDc4x4Add(Block(want), dc);
                set.IdctDc4x4Add(Block(got), dc);
            } else {
                portable.BypassAdd4x4(Block(want), residual);
                set.BypassAdd4x4(Block(got), residual_laid);
            }
            ExpectSameWork(got, want, std::string(which == 0 ? "Idct4x4Add last " + std::to_string(last)
                                                  : which == 1 ? "IdctDc4x4Add dc " + std::to_string(dc)
                                                               : "BypassAdd4x4"));
            if (testing::Test::HasFatalFailure())
                return;
        }
    }
}

// The named cases: six-tap and centre sums at their ends, chroma at its ends and as a copy,
// the DC routine's rounding and saturation, the bypass at its ends, the sparse transform
// against the full one.
void CheckNamedCases(const AvcDspTable& set) {
    AvcDspTable portable;
    memset(&portable, 0, sizeof portable);
    AvcDspInitPortable(&portable);
    std::mt19937 random(3);
    static Picture picture;
    picture.Pitch = 64;
    // Six-tap row 0, 0, 255, 255, 0, 0 gives 10200 + 16, clipped to 255; the reverse to 0.
    for (int reverse = 0; reverse < 2; reverse++) {
        Fill(random, picture.Bytes, picture.Pitch, 48, RANDOM);
        uint8_t* row = const_cast<uint8_t*>(picture.At(1));
        const uint8_t taps[6] = {0, 0, 255, 255, 0, 0};
        for (int k = 0; k < 6; k++)
            row[k - 2] = reverse ? uint8_t(255 - taps[k]) : taps[k];
        for (int g = 0; g < 6; g++) {
            const int i = AvcMcLumaIndex(g, 2, 0);
            Work want;
            Fill(random, want.Data, AVC_WORK_SIZE, 1, RANDOM);
            Work got = want;
            portable.McLuma[i](Block(want), row, picture.Pitch);
            set.McLuma[i](Block(got), row, picture.Pitch);
            ExpectSameWork(got, want, "six-tap extreme, group " + std::to_string(g));
            if (g < 3) {
                EXPECT_EQ(Block(got)[0], reverse ? 0 : 255) << "group " << g;
            }
        }
    }
    // Centre: first-pass sums of 10710 in the rows of E, G, H, J and -2550 in those of F and I
    // give 255; the reverse gives 0.
    for (int reverse = 0; reverse < 2; reverse++) {
        Fill(random, picture.Bytes, picture.Pitch, 48, RANDOM);
        uint8_t* at = const_cast<uint8_t*>(picture.At(2));
        const uint8_t high[6] = {255, 0, 255, 255, 0, 255}; // sum 10710
        const uint8_t low[6] = {0, 255, 0, 0, 255, 0};      // sum -2550
        const bool rows_high[6] = {true, false, true, true, false, true};
        for (int y = 0; y < 6; y++)
            for (int k = 0; k < 6; k++)
                at[(y - 2) * picture.Pitch + k - 2] = (rows_high[y] != bool(reverse)) ? high[k] : low[k];
        for (int g = 0; g < 6; g++) {
            const int i = AvcMcLumaIndex(g, 2, 2);
            Work want;
            Fill(random, want.Data, AVC_WORK_SIZE, 1, RANDOM);
            Work got = want;
            portable.McLuma[i](Block(want), at, picture.Pitch);
            set.McLuma[i](Block(got), at, picture.Pitch);
            ExpectSameWork(got, want, "centre extreme, group " + std::to_string(g));
            if (g < 3) {
                EXPECT_EQ(Block(got)[0], reverse ? 0 : 255) << "group " << g;
            }
        }
    }
    // Chroma: dx = dy = 7 on samples of 255 gives 255; dx = dy = 0 is the luma copy.
    memset(picture.Bytes, 255, sizeof picture.Bytes);
    for (int g : {1, 2, 4, 5}) {
        Work got;
        memset(got.Data, 255, sizeof got.Data);
        set.McChroma[g](Block(got), picture.At(1), picture.Pitch, 7, 7);
        for (int y = 0; y < ChromaSize(g); y++)
            for (int x = 0; x < ChromaSize(g); x++)
                ASSERT_EQ(Block(got)[y * AVC_WORK_STRIDE + x], 255) << "group " << g;
    }
    for (int align = 0; align < 8; align++) {
        Fill(random, picture.Bytes, picture.Pitch, 48, RANDOM);
        for (int g : {1, 2, 4, 5}) {
            Work want;
            Fill(random, want.Data, AVC_WORK_SIZE, 1, RANDOM);
            Work got = want;
            const int luma_group = (g / 3) * 3 + (g % 3) - 1;
            set.McLuma[AvcMcLumaIndex(luma_group, 0, 0)](Block(want), picture.At(align), picture.Pitch);
            set.McChroma[g](Block(got), picture.At(align), picture.Pitch, 0, 0);
            ExpectSameWork(got, want, "chroma copy, group " + std::to_string(g));
        }
    }
    // DC only: 31 leaves the block, 32 adds 1, -33 takes 1; v of 256..512 gives 255,
    // -512..-256 gives 0.
    struct DcCase {
        int Dc;
        int Add; // added to each sample; 1000 / -1000: every sample 255 / 0
    };
    std::vector<DcCase> cases = {{31, 0}, {32, 1}, {-33, -1}};
    for (int v = 256; v <= 512; v += 32) {
        cases.push_back({v * 64, 1000});
        cases.push_back({-v * 64, -1000});
    }
    for (const DcCase& c : cases) {
        Work got;
        for (int i = 0; i < AVC_WORK_SIZE; i++)
            got.Data[i] = uint8_t(1 + i % 254);
        const Work before = got;
        set.IdctDc4x4Add(Block(got), c.Dc);
        for (int y = 0; y < 4; y++)
            for (int x = 0; x < 4; x++) {
                const int at = AVC_WORK_LUMA + y * AVC_WORK_STRIDE + x;
                const int want = c.Add == 1000 ? 255 : c.Add == -1000 ? 0 : before.Data[at] + c.Add;
                ASSERT_EQ(got.Data[at], want) << "dc " << c.Dc;
            }
    }
    // Bypass: -255 on 0 gives 0, 255 on 255 gives 255; each residual meets its own sample.
    {
        Work got{};
        alignas(8) int16_t raster[16], laid[16];
        for (int k = 0; k < 16; k++) {
            raster[k] = int16_t(k % 2 ? -255 : 255);
            Block(got)[k / 4 * AVC_WORK_STRIDE + k % 4] = uint8_t(k % 2 ? 0 : 255);
        }
        ToLayout(raster, laid, set.ScanLayout4x4);
        set.BypassAdd4x4(Block(got), laid);
        for (int k = 0; k < 16; k++)
            EXPECT_EQ(Block(got)[k / 4 * AVC_WORK_STRIDE + k % 4], k % 2 ? 0 : 255) << k;
        for (int k = 0; k < 16; k++)
            raster[k] = int16_t(k);
        memset(got.Data, 0, sizeof got.Data);
        ToLayout(raster, laid, set.ScanLayout4x4);
        set.BypassAdd4x4(Block(got), laid);
        for (int k = 0; k < 16; k++)
            EXPECT_EQ(Block(got)[k / 4 * AVC_WORK_STRIDE + k % 4], k) << k;
    }
    // The sparse transform equals the full one on the same block, DC and its two neighbours
    // anywhere in range.
    for (int round = 0; round < 2000; round++) {
        alignas(8) int16_t raster[16] = {};
        raster[0] = int16_t(int(random() % 8192) - 4096);
        raster[1] = int16_t(int(random() % 8192) - 4096);
        raster[4] = int16_t(int(random() % 8192) - 4096);
        alignas(8) int16_t laid[16], copy[16];
        ToLayout(raster, laid, set.ScanLayout4x4);
        Work full, sparse;
        Fill(random, full.Data, AVC_WORK_SIZE, 1, RANDOM);
        sparse = full;
        memcpy(copy, laid, sizeof copy);
        set.Idct4x4Add(Block(full), copy, 15);
        memcpy(copy, laid, sizeof copy);
        set.Idct4x4Add(Block(sparse), copy, int(random() % 3));
        ExpectSameWork(sparse, full, "sparse against full path");
        if (testing::Test::HasFatalFailure())
            return;
    }
}

// ---- Source footprints: reads against inaccessible pages.

// The window of a motion case: rows and columns relative to the integer sample.
struct Window {
    int Top, Bottom, Left, Right;
};

// A filtered direction reads two samples before and three after the block in it.
Window LumaWindowFull(int index) {
    const int n = LumaSize(index);
    const int dx = index % 4, dy = index / 4 % 4;
    return {dy ? -2 : 0, dy ? n + 2 : n - 1, dx ? -2 : 0, dx ? n + 2 : n - 1};
}

// Three pages, the middle one readable: a source window placed against its start or its end.
class GuardedPage {
public:
    GuardedPage() {
        Size = size_t(sysconf(_SC_PAGESIZE));
        void* map = mmap(nullptr, 3 * Size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        Base = map == MAP_FAILED ? nullptr : static_cast<uint8_t*>(map);
        if (Base) {
            mprotect(Base, Size, PROT_NONE);
            mprotect(Base + 2 * Size, Size, PROT_NONE);
        }
    }
    ~GuardedPage() {
        if (Base)
            munmap(Base, 3 * Size);
    }
    uint8_t* Start() { return Base + Size; }
    uint8_t* End() { return Base + 2 * Size; }
    size_t Size = 0;
    uint8_t* Base = nullptr;
};

// Every luma and chroma case with its window's first byte `before` bytes after the start of
// the readable page, and with its last byte `after` bytes before its end, at every alignment;
// the bytes outside the window are then changed, and the output must stay the portable one.
void CheckFootprints(const AvcDspTable& set, int alignments, int before, int after) {
    AvcDspTable portable;
    memset(&portable, 0, sizeof portable);
    AvcDspInitPortable(&portable);
    GuardedPage page;
    ASSERT_NE(page.Base, nullptr);
    constexpr int kPitch = 64;
    std::mt19937 random(5);
    auto run_case = [&](const Window& w, const std::string& what,
                        const std::function<void(const AvcDspTable&, uint8_t*, const uint8_t*)>& call) {
        for (int end = 0; end < 2; end++) {
            for (int align = 0; align < alignments; align++) {
                // The window's first byte at page start + before (+ align), or its last byte at
                // page end - 1 - after (- align).
                const uint8_t* src;
                if (!end)
                    src = page.Start() + before + align - w.Left - w.Top * kPitch;
                else
                    src = page.End() - 1 - after - align - w.Right - w.Bottom * kPitch;
                Fill(random, page.Start(), int(page.Size), 1, RANDOM);
                Work want, got;
                Fill(random, want.Data, AVC_WORK_SIZE, 1, RANDOM);
                got = want;
                Work again = want;
                call(portable, Block(want), src);
                call(set, Block(got), src);
                ExpectSameWork(got, want, what + " alignment " + std::to_string(align) + (end ? " at the end" : ""));
                // New bytes outside the window change nothing.
                for (int y = -8; y < 30; y++)
                    for (int x = -16; x < 40; x++) {
                        uint8_t* b = const_cast<uint8_t*>(src) + y * kPitch + x;
                        const bool inside = y >= w.Top && y <= w.Bottom && x >= w.Left && x <= w.Right;
                        if (!inside && b >= page.Start() && b < page.End())
                            *b = uint8_t(random());
                    }
                call(set, Block(again), src);
                ExpectSameWork(again, want, what + " with other bytes outside the window");
                if (testing::Test::HasFatalFailure())
                    return;
            }
        }
    };
    for (int i = 0; i < 96; i++) {
        run_case(LumaWindowFull(i), "McLuma " + std::to_string(i),
                 [i](const AvcDspTable& t, uint8_t* dst, const uint8_t* src) { t.McLuma[i](dst, src, kPitch); });
        if (testing::Test::HasFatalFailure())
            return;
    }
    for (int g : {1, 2, 4, 5})
        for (int f : {0, 1, 8, 9, 63}) {
            const int n = ChromaSize(g);
            const int dx = f % 8, dy = f / 8;
            const Window w = f == 0 ? Window{0, n - 1, 0, n - 1} : Window{0, n, 0, n};
            run_case(w, "McChroma " + std::to_string(g) + " fraction " + std::to_string(f),
                     [g, dx, dy](const AvcDspTable& t, uint8_t* dst, const uint8_t* src) {
                         t.McChroma[g](dst, src, kPitch, dx, dy);
                     });
            if (testing::Test::HasFatalFailure())
                return;
        }
}

// ---- Gating the real Wireless MMX set.

// Judges the real set: everything where the packs saturate as on hardware, else only inputs
// on which the model build saturated nothing and that take no WALIGNR with 0.
Judge WmmxRealJudge(bool packs_saturate) {
    return [packs_saturate](int kind, int index, const uint8_t* src, const std::function<void()>& model_run) {
        if (packs_saturate)
            return true;
        if (kind == 0 && AvcWmmxAlignsByZero(index, src))
            return false;
        AvcWmmxModelClearSaturations();
        model_run();
        return AvcWmmxModelSaturations() == 0;
    };
}

AvcDspTable TableFor(uint32_t caps) {
    AvcDspTable t;
    memset(&t, 0, sizeof t);
    AvcDspInit(&t, caps);
    return t;
}

AvcDspTable ModelTable() {
    AvcDspTable t;
    memset(&t, 0, sizeof t);
    AvcDspInitWmmxModel(&t);
    return t;
}

// ---- Selection.

TEST(AvcArmSets, CapsSelectTheSets) {
    AvcDspTable portable;
    memset(&portable, 0, sizeof portable);
    AvcDspInitPortable(&portable);
    EXPECT_EQ(portable.ScanLayout4x4, 0);
    for (int i = 0; i < 96; i++)
        EXPECT_EQ(portable.McLuma[i], AvcMcLumaC[size_t(i)]);
    const AvcDspTable armv6 = TableFor(0x8000);
    const AvcDspTable wmmx = TableFor(0x4);
    const AvcDspTable both = TableFor(0x8004);
    EXPECT_EQ(memcmp(&both, &wmmx, sizeof both), 0) << "0x8004 gives the 0x4 table";
#if defined(__arm__)
    // 0x8000: IdctDc4x4Add, chroma 1, 2, 4, 5 and the 96 luma entries change, nothing else.
    AvcDspTable expect = portable;
    expect.IdctDc4x4Add = AvcRoutinesArmv6.IdctDc4x4Add;
    for (int g : {1, 2, 4, 5})
        expect.McChroma[g] = AvcRoutinesArmv6.McChroma[g];
    memcpy(expect.McLuma, AvcRoutinesArmv6.McLuma, sizeof expect.McLuma);
    EXPECT_EQ(memcmp(&armv6, &expect, sizeof expect), 0);
    for (int i = 0; i < 96; i++)
        EXPECT_NE(armv6.McLuma[i], portable.McLuma[i]) << i;
    EXPECT_NE(armv6.IdctDc4x4Add, portable.IdctDc4x4Add);
    EXPECT_EQ(armv6.ScanLayout4x4, 0);
    // 0x4: the Wireless MMX slots with layout 32.
    expect = portable;
    expect.IdctDc4x4Add = AvcRoutinesWmmx.IdctDc4x4Add;
    expect.Idct4x4Add = AvcRoutinesWmmx.Idct4x4Add;
    expect.BypassAdd4x4 = AvcRoutinesWmmx.BypassAdd4x4;
    expect.ScanLayout4x4 = 32;
    for (int g : {1, 2, 4, 5})
        expect.McChroma[g] = AvcRoutinesWmmx.McChroma[g];
    memcpy(expect.McLuma, AvcRoutinesWmmx.McLuma, sizeof expect.McLuma);
    EXPECT_EQ(memcmp(&wmmx, &expect, sizeof expect), 0);
    EXPECT_EQ(wmmx.ScanLayout4x4, 32);
#else
    // Builds without the sets ignore the bits.
    const AvcDspTable none = TableFor(0);
    EXPECT_EQ(memcmp(&armv6, &none, sizeof none), 0);
    EXPECT_EQ(memcmp(&wmmx, &none, sizeof none), 0);
#endif
    // The model build installs like the real set: its slots and layout 32, the rest portable.
    const AvcDspTable model = ModelTable();
    EXPECT_EQ(model.ScanLayout4x4, 32);
    EXPECT_EQ(model.McChroma[0], portable.McChroma[0]);
    EXPECT_EQ(model.McChroma[3], portable.McChroma[3]);
    EXPECT_EQ(model.Idct8x8Add, portable.Idct8x8Add);
    EXPECT_EQ(model.BypassAdd8x8, portable.BypassAdd8x8);
}

// ---- ARMv6.

bool Armv6Runs() {
    return (AvcCoreCaps() & CPUCAPS_ARMV6) != 0;
}

TEST(AvcArmv6, MotionEqualsThePortableRoutines) {
    if (!Armv6Runs())
        GTEST_SKIP() << "no ARMv6 media instructions on this core";
    Tally tally;
    // Pitches of 4 (mod 8) are accepted as well.
    CompareMotion(TableFor(0x8000), nullptr, 4, {64, 36, 68}, 2, JudgeAll, &tally);
    EXPECT_EQ(tally.Left, 0);
}

TEST(AvcArmv6, DcTransformAndNamedCases) {
    if (!Armv6Runs())
        GTEST_SKIP() << "no ARMv6 media instructions on this core";
    const AvcDspTable set = TableFor(0x8000);
    Tally tally;
    CompareTransforms(set, nullptr, JudgeAll, &tally);
    CheckNamedCases(set);
}

TEST(AvcArmv6, ReadsStayInsideTheirFootprint) {
    if (!Armv6Runs())
        GTEST_SKIP() << "no ARMv6 media instructions on this core";
    CheckFootprints(TableFor(0x8000), 4, 3, 4);
}

// ---- Wireless MMX, model build.

TEST(AvcWmmxModel, MotionEqualsThePortableRoutines) {
    Tally tally;
    CompareMotion(ModelTable(), nullptr, 8, {64, 40, 72}, 2, JudgeAll, &tally);
    EXPECT_EQ(tally.Left, 0);
}

TEST(AvcWmmxModel, TransformsAndNamedCases) {
    const AvcDspTable set = ModelTable();
    Tally tally;
    CompareTransforms(set, nullptr, JudgeAll, &tally);
    CheckNamedCases(set);
}

// Blocks no conforming stream carries (sums past 16 bits, DC values past 16 bits) wrap in the
// lanes where the portable routines clamp; they still write their 4x4 block and nothing else.
TEST(AvcWmmxModel, NonConformingBlocksWrapInsideTheirBlock) {
    const AvcDspTable set = ModelTable();
    std::mt19937 random(13);
    for (int round = 0; round < 500; round++) {
        Work work;
        Fill(random, work.Data, AVC_WORK_SIZE, 1, RANDOM);
        const Work before = work;
        alignas(8) int16_t c[16];
        for (int16_t& v : c)
            v = int16_t(round % 2 ? (random() % 2 ? 32767 : -32768) : int(random() % 65536) - 32768);
        set.Idct4x4Add(Block(work), c, round % 4 == 0 ? 2 : 15);
        set.IdctDc4x4Add(Block(work), int(random() % (1u << 24)) - (1 << 23));
        set.BypassAdd4x4(Block(work), c);
        for (int i = 0; i < AVC_WORK_SIZE; i++) {
            const int y = i / AVC_WORK_STRIDE - AVC_WORK_LUMA / AVC_WORK_STRIDE;
            const int x = i % AVC_WORK_STRIDE - AVC_WORK_LUMA % AVC_WORK_STRIDE;
            if (y < 0 || y > 3 || x < 0 || x > 3) {
                ASSERT_EQ(work.Data[i], before.Data[i]) << "work byte " << i;
            }
        }
    }
}

TEST(AvcWmmxModel, ReadsStayInsideTheirFootprint) {
    CheckFootprints(ModelTable(), 8, 7, 11);
}

// ---- Wireless MMX, the real set.

bool WmmxRuns() {
    return (AvcCoreCaps() & CPUCAPS_WMMX) != 0;
}

TEST(AvcWmmx, RealSetEqualsThePortableRoutinesWhereJudged) {
    if (!WmmxRuns())
        GTEST_SKIP() << "no Wireless MMX on this core";
    const bool packs = AvcWmmxPacksSaturate();
    const AvcDspTable model = ModelTable();
    Tally tally;
    CompareMotion(TableFor(0x4), &model, 8, {64, 40, 72}, 1, WmmxRealJudge(packs), &tally);
    CompareTransforms(TableFor(0x4), &model, WmmxRealJudge(packs), &tally);
    printf("Wireless MMX set: %ld cases compared, %ld left to the model build%s\n", tally.Compared, tally.Left,
           packs ? "" : " (packs truncate here instead of saturating, WALIGNR with 0 is wrong)");
    EXPECT_GT(tally.Compared, 0);
}

TEST(AvcWmmx, ReadsStayInsideTheirFootprint) {
    if (!WmmxRuns())
        GTEST_SKIP() << "no Wireless MMX on this core";
    // Run for its reads only where the results cannot be judged: the model build judges them.
    if (!AvcWmmxPacksSaturate())
        GTEST_SKIP() << "reads checked without results: see AvcWmmx.RealSetReadsNoFurtherThanItsFootprint";
    CheckFootprints(TableFor(0x4), 8, 7, 11);
}

// Under an emulator whose packs truncate, the real routines still run against the guard pages
// (a read outside the footprint faults); their results are judged by the model build.
TEST(AvcWmmx, RealSetReadsNoFurtherThanItsFootprint) {
    if (!WmmxRuns())
        GTEST_SKIP() << "no Wireless MMX on this core";
    const AvcDspTable set = TableFor(0x4);
    GuardedPage page;
    ASSERT_NE(page.Base, nullptr);
    constexpr int kPitch = 64;
    memset(page.Start(), 128, page.Size);
    for (int i = 0; i < 96; i++) {
        const Window w = LumaWindowFull(i);
        for (int align = 0; align < 8; align++) {
            Work got{};
            set.McLuma[i](Block(got), page.Start() + 7 + align - w.Left - w.Top * kPitch, kPitch);
            set.McLuma[i](Block(got), page.End() - 12 - align - w.Right - w.Bottom * kPitch, kPitch);
        }
    }
    for (int g : {1, 2, 4, 5})
        for (int align = 0; align < 8; align++) {
            const int n = ChromaSize(g);
            Work got{};
            set.McChroma[g](Block(got), page.Start() + 7 + align, kPitch, 3, 5);
            set.McChroma[g](Block(got), page.End() - 12 - align - n - n * kPitch, kPitch, 3, 5);
        }
    SUCCEED();
}

// ---- Stack use of the real sets: the stack below the caller painted, every routine run, and
// the deepest byte it changed.

#if defined(__arm__)
constexpr size_t kPainted = 4096;

__attribute__((noinline)) void PaintStackBelow(uint8_t value) {
    volatile uint8_t area[kPainted];
    for (size_t i = 0; i < kPainted; i++)
        area[i] = value;
    __asm__ volatile("" ::"r"(area) : "memory");
}

// The most bytes below the caller's stack pointer that one call of run changed, over two paint
// values (a routine may write the paint value itself).
__attribute__((noinline)) size_t StackDepthOf(const std::function<void()>& run) {
    size_t deepest = 0;
    for (uint8_t value : {uint8_t(0xA5), uint8_t(0x5A)}) {
        uintptr_t sp;
        __asm__ volatile("mov %0, sp" : "=r"(sp));
        PaintStackBelow(value);
        run();
        const volatile uint8_t* low = reinterpret_cast<const volatile uint8_t*>(sp - kPainted);
        size_t at = 0;
        while (at < kPainted && low[at] == value)
            at++;
        // std::function's own call frame lies between: measured against a call that does nothing.
        deepest = std::max(deepest, kPainted - at);
    }
    return deepest;
}

// Routines that use no stack, called the same way as the set's: what the calls themselves take.
__attribute__((noinline)) void NoLuma(uint8_t*, const uint8_t*, int) {
    __asm__ volatile("");
}
__attribute__((noinline)) void NoChroma(uint8_t*, const uint8_t*, int, int, int) {
    __asm__ volatile("");
}
__attribute__((noinline)) void NoDc(uint8_t*, int) {
    __asm__ volatile("");
}
__attribute__((noinline)) void NoIdct(uint8_t*, int16_t*, int) {
    __asm__ volatile("");
}
__attribute__((noinline)) void NoBypass(uint8_t*, const int16_t*) {
    __asm__ volatile("");
}

// The deepest stack use of any routine of the set, less that of calling a routine that uses
// none through the same kind of slot.
size_t SetStackDepth(const AvcDspTable& set, bool wmmx) {
    static Picture picture;
    picture.Pitch = 64;
    static Work work;
    alignas(8) static int16_t c[16] = {5, 1, 2, 3};
    size_t deepest = 0;
    auto luma = [&](AvcMcLumaFn fn) {
        return StackDepthOf([&] { fn(Block(work), picture.At(3), 64); });
    };
    auto chroma = [&](AvcMcChromaFn fn) {
        return StackDepthOf([&] { fn(Block(work), picture.At(3), 64, 3, 5); });
    };
    auto dc = [&](AvcIdctDcFn fn) { return StackDepthOf([&] { fn(Block(work), 100); }); };
    auto idct = [&](AvcIdctFn fn) { return StackDepthOf([&] { fn(Block(work), c, 15); }); };
    auto bypass = [&](AvcBypass4x4Fn fn) { return StackDepthOf([&] { fn(Block(work), c); }); };
    auto take = [&](size_t used, size_t calling) { deepest = std::max(deepest, used > calling ? used - calling : 0); };
    for (int i = 0; i < 96; i++)
        take(luma(set.McLuma[i]), luma(NoLuma));
    for (int g : {1, 2, 4, 5})
        take(chroma(set.McChroma[g]), chroma(NoChroma));
    take(dc(set.IdctDc4x4Add), dc(NoDc));
    if (wmmx) {
        take(idct(set.Idct4x4Add), idct(NoIdct));
        take(bypass(set.BypassAdd4x4), bypass(NoBypass));
    }
    return deepest;
}

TEST(AvcArmv6, EveryRoutineUsesAtMost1244BytesOfStack) {
    if (!Armv6Runs())
        GTEST_SKIP() << "no ARMv6 media instructions on this core";
    const size_t depth = SetStackDepth(TableFor(0x8000), false);
    printf("ARMv6 set: at most %zu bytes of stack\n", depth);
    EXPECT_LE(depth, 1244u);
}

TEST(AvcWmmx, EveryRoutineUsesAtMost312BytesOfStack) {
    if (!WmmxRuns())
        GTEST_SKIP() << "no Wireless MMX on this core";
    const size_t depth = SetStackDepth(TableFor(0x4), true);
    printf("Wireless MMX set: at most %zu bytes of stack\n", depth);
    EXPECT_LE(depth, 312u);
}
#endif

// ---- The calling constraints the sets add, as the decoder meets them: pitches that are
// multiples of 8, destinations aligned to the block width (4 for 4x4 blocks), coefficients and
// bypass residuals at 8-byte-aligned addresses. Recording slots run the portable routines.

struct Misaligned {
    int Pitch = 0, Destination = 0, Coefficients = 0, Calls = 0;
};
Misaligned g_misaligned;

bool AlignedTo(const void* p, uintptr_t n) {
    return reinterpret_cast<uintptr_t>(p) % n == 0;
}

template <int Index>
void RecordLuma(uint8_t* dst, const uint8_t* src, int pitch) {
    g_misaligned.Calls++;
    g_misaligned.Pitch += pitch % 8 != 0;
    g_misaligned.Destination += !AlignedTo(dst, Index / 16 % 3 == 0 ? 4 : 8);
    AvcMcLumaC[Index](dst, src, pitch);
}

template <int Group>
void RecordChroma(uint8_t* dst, const uint8_t* src, int pitch, int dx, int dy) {
    g_misaligned.Calls++;
    g_misaligned.Pitch += pitch % 8 != 0;
    g_misaligned.Destination += !AlignedTo(dst, Group % 3 == 1 ? 4 : Group % 3 == 2 ? 8 : 1);
    AvcMcChromaC[Group](dst, src, pitch, dx, dy);
}

void RecordIdct(uint8_t* dst, int16_t* c, int last) {
    g_misaligned.Calls++;
    g_misaligned.Destination += !AlignedTo(dst, 4);
    g_misaligned.Coefficients += !AlignedTo(c, 8);
    AvcIdct4x4AddC(dst, c, last);
}

void RecordDc(uint8_t* dst, int dc) {
    g_misaligned.Calls++;
    g_misaligned.Destination += !AlignedTo(dst, 4);
    AvcIdctDc4x4AddC(dst, dc);
}

void RecordBypass(uint8_t* dst, const int16_t* r) {
    g_misaligned.Calls++;
    g_misaligned.Destination += !AlignedTo(dst, 4);
    g_misaligned.Coefficients += !AlignedTo(r, 8);
    AvcBypassAdd4x4C(dst, r);
}

template <int... I>
void InstallLumaRecorders(AvcDspTable* dsp, std::integer_sequence<int, I...>) {
    ((dsp->McLuma[I] = RecordLuma<I>), ...);
}

void InstallRecorders(AvcDecoder* decoder) {
    for (AvcSliceContext* slice = decoder->FreeSliceContexts; slice; slice = slice->Next) {
        InstallLumaRecorders(&slice->Dsp, std::make_integer_sequence<int, 96>{});
        slice->Dsp.McChroma[0] = RecordChroma<0>;
        slice->Dsp.McChroma[1] = RecordChroma<1>;
        slice->Dsp.McChroma[2] = RecordChroma<2>;
        slice->Dsp.McChroma[3] = RecordChroma<3>;
        slice->Dsp.McChroma[4] = RecordChroma<4>;
        slice->Dsp.McChroma[5] = RecordChroma<5>;
        slice->Dsp.Idct4x4Add = RecordIdct;
        slice->Dsp.IdctDc4x4Add = RecordDc;
        slice->Dsp.BypassAdd4x4 = RecordBypass;
        AvcReconInit(&slice->Recon, &slice->Mb, &slice->Refs, &slice->Dsp);
    }
}

TEST(AvcArmSets, TheDecoderMeetsTheSetsCallingConstraints) {
    for (const char* name : {"cut10_baseline", "cut10_main_bf3", "cut10_lossless", "cut10_slices4"}) {
        g_misaligned = {};
        const std::string base = std::string(H264_MATRIX) + "/" + name;
        const std::vector<std::string> lines =
            avc_picture_md5::DecodeMd5Lines(avc_picture_md5::ReadStream(base + ".264"), 0, InstallRecorders);
        EXPECT_EQ(lines.size(), 10u) << name;
        EXPECT_GT(g_misaligned.Calls, 0) << name;
        EXPECT_EQ(g_misaligned.Pitch, 0) << name;
        EXPECT_EQ(g_misaligned.Destination, 0) << name;
        EXPECT_EQ(g_misaligned.Coefficients, 0) << name;
    }
}

// ---- End to end: the six ten-picture cuts against ffmpeg through each set.

const char* const kCuts[] = {"cut10_baseline",     "cut10_main_bf3", "cut10_cqm_jvt",
                             "cut10_deblock_m6_6", "cut10_lossless", "cut10_slices4"};

void ExpectCutsEqualFfmpeg(const std::function<void(AvcDecoder*)>& prepare, uint32_t caps) {
    using namespace avc_picture_md5;
    for (const char* name : kCuts) {
        const std::string base = std::string(H264_MATRIX) + "/" + name;
        const std::vector<std::string> want = Reference(base + ".plain.framemd5");
        ASSERT_EQ(want.size(), 10u) << name;
        const std::vector<std::string> ours = DecodeMd5Lines(ReadStream(base + ".264"), 0, prepare, caps);
        ASSERT_EQ(ours.size(), want.size()) << name;
        for (size_t i = 0; i < want.size(); i++)
            EXPECT_EQ(ours[i], want[i]) << name << " picture " << i;
    }
}

TEST(AvcArmv6, TenPictureCutsEqualFfmpeg) {
    if (!Armv6Runs())
        GTEST_SKIP() << "no ARMv6 media instructions on this core";
    ExpectCutsEqualFfmpeg({}, 0x8000);
}

TEST(AvcWmmxModel, TenPictureCutsEqualFfmpeg) {
    ExpectCutsEqualFfmpeg(AvcInstallWmmxModel, 0);
}

TEST(AvcWmmx, TenPictureCutsEqualFfmpeg) {
    if (!WmmxRuns())
        GTEST_SKIP() << "no Wireless MMX on this core";
    if (!AvcWmmxPacksSaturate())
        GTEST_SKIP() << "skipped, not passed: this core's packs truncate instead of saturating (qemu 7.2), and "
                        "decoding saturates them; the model build decodes the cuts";
    ExpectCutsEqualFfmpeg({}, 0x4);
}

} // namespace avc_arm_sets_test
