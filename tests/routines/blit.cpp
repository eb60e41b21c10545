// The blit routines the core runs against the value-level model, on small random frames,
// rectangles, directions, scales and effects. On ARM the routines are generated where a
// generator serves the case; each of those is also run against its portable twin and
// against itself built unscheduled.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "families.h"
#include "qemu_iwmmxt.h"
#include "runtime/cpu.h"
#include "tests/video/idct/wmmx_test_support.h"
#include "tests/video_out/blit_model_cases.h"
#include "tests/video_out/blit_test_support.h"
#include "video_out/blit_gen.h"
#include "video_out/blitter.h"

namespace {

// Cases numbered below this draw any combination. On ARM, blocks of BLIT_FOCUSED_CASES follow, so
// a core with the Wireless MMX unit runs 300 + 6 * 200 = 1500 cases and others 1300.
constexpr int BLIT_CASES = 300;
constexpr int BLIT_MAX_SIZE = 32;
[[maybe_unused]] constexpr int BLIT_FOCUSED_CASES = 200;
constexpr int BLIT_LARGE_SIZE = 96;

// Code is the number of source pixels per destination pixel in sixteenths: 16 is 1:1, 32 halves
// the picture, and 11 enlarges it by 16/11. Scale factors are 0x100000 / Code, so 16 gives
// 0x10000.
struct BlitBenchCase {
    const char* Name;
    PixelFormat Src, Dst;
    int Code;
    uint32_t Direction;
};

// Code size and generation time of a few programs, and the time of one CIF frame through
// the generated routine and through the portable one.
void BenchBlit(RoutineCheck* check) {
    const PixelFormat rgb565 = BlitTestRgb(16, 0xF800, 0x07E0, 0x001F);
    PixelFormat grey4{};
    grey4.Flags = PF_PALETTE;
    grey4.BitCount = 4;
    // The palette format and its copies in the case list point at this array, so it has to outlive
    // all of them.
    static Rgba colours[256];
    for (int i = 0; i < 256; ++i)
        colours[i] = Rgba(uint32_t(i) * 0x0103F5u ^ 0x5A1E00u);
    PixelFormat palette2{};
    palette2.Flags = PF_PALETTE;
    palette2.BitCount = 2;
    palette2.Palette = colours;
    // Copies carry the buffer flag, so the plain 420 and 565 cases in the list stay without it.
    PixelFormat wmmxYuv = BlitTestYuv(PF_YUV420), wmmxRgb = rgb565;
    wmmxYuv.Flags |= PF_WMMX_BUFFER;
    wmmxRgb.Flags |= PF_WMMX_BUFFER;
    std::vector<BlitBenchCase> cases = {
        {"422-565-1:1", BlitTestYuv(PF_YUV422), rgb565, 16, 0},
        {"420-888-code11", BlitTestYuv(PF_YUV420), BlitTestRgb(24, 0xFF0000, 0xFF00, 0xFF), 11, 0},
        {"444-8888-turned", BlitTestYuv(PF_YUV444), BlitTestRgb(32, 0xFF0000, 0xFF00, 0xFF), 16,
         DIR_SWAPXY},
        {"420-565-1:1 blocks", BlitTestYuv(PF_YUV420), rgb565, 16, 0},
        {"420-565-half", BlitTestYuv(PF_YUV420), rgb565, 32, 0},
        {"420-YUY2", BlitTestYuv(PF_YUV420), BlitTestFourCC("YUY2"), 16, 0},
        {"420-grey4", BlitTestYuv(PF_YUV420), grey4, 16, 0},
        {"422-420", BlitTestYuv(PF_YUV422), BlitTestYuv(PF_YUV420), 16, 0},
        {"565-420", rgb565, BlitTestYuv(PF_YUV420), 16, 0},
        {"pal2-420", palette2, BlitTestYuv(PF_YUV420), 16, 0},
    };
    if (CpuGetFlags() & CPU_FLAG_IWMMXT)
        cases.push_back({"420-565-wmmx", wmmxYuv, wmmxRgb, 16, 0});
    constexpr int width = 352, height = 288;
    for (const BlitBenchCase& c : cases) {
        BlitTestFrame src(c.Src, width, height);
        src.Randomise(&check->Random);
        // Code 11 gives 352 * 16 / 11 = 512 by 418, rounded down. A case with a direction only
        // exchanges the sides and ignores Code, so such a case has to swap the axes and use code
        // 16.
        const int dw = c.Direction ? height : width * 16 / c.Code;
        const int dh = c.Direction ? width : height * 16 / c.Code;
        BlitTestFrame dst(c.Dst, dw, dh);
        BlitFx fx{};
        fx.ScaleX = fx.ScaleY = 0x100000 / c.Code;
        fx.Direction = c.Direction;
        for (BlitGenMode mode : {BLITGEN_GENERATED, BLITGEN_PORTABLE}) {
            BlitGenSetMode(mode);
            Blitter* b = BlitterCreate(CpuGetFlags(), HeapAllocator());
            // A conversion that cannot be prepared in this mode is left out of the timings and is
            // not reported as a failure.
            if (!b || BlitterPrepare(b, &dst.Format, &src.Format, &fx, nullptr) != 0) {
                BlitterFree(b);
                continue;
            }
            // The label comes from the installed program, not from the requested mode: where no
            // generator serves the case, the first pass is also reported as portable.
            const bool generated = BlitGenInstalled(&b->Program[0]);
            std::string what = std::string(c.Name) + (generated ? " generated" : " portable");
            if (generated) {
                std::printf("bench %s %s: %zu bytes of code\n", check->Family, c.Name,
                            b->Program[0].Code.Size);
                int brightness = 0;
                RoutineBench(check, (what + " build").c_str(), 50, [&] {
                    // Brightness runs through 1 to 99, then 0, so two successive builds are never
                    // given the same effects.
                    fx.Brightness = ++brightness % 100;
                    BlitterPrepare(b, &dst.Format, &src.Format, &fx, nullptr);
                });
                // Prepare once more with neutral effects; otherwise the frame timing would use the
                // brightness left by the last build and could not be compared with the portable
                // pass.
                fx.Brightness = 0;
                BlitterPrepare(b, &dst.Format, &src.Format, &fx, nullptr);
            }
            Rect d{0, 0, dw, dh}, s{0, 0, width, height};
            BlitterSetRects(b, &d, &s);
            RoutineBench(check, (what + " CIF frame").c_str(), 20,
                         [&] { BlitterRun(b, &dst.Planes, &src.Planes, nullptr, -1, -1); });
            BlitterFree(b);
        }
    }
    // This sets the generated mode rather than the mode found on entry; CheckBlit puts its own
    // caller's mode back after the benchmark.
    BlitGenSetMode(BLITGEN_GENERATED);
}

// The Wireless MMX programs' instructions, read by the assembler's disassembler: each holds
// the saturating pack that the model's clamp stands for, and no other instruction that the
// emulator computes wrongly (its results would then be judged on the emulator's word).
// Returns false with the reason when the disassembler cannot be run.
[[maybe_unused]] bool WmmxDisassemblyCheck(RoutineCheck* check, std::string* skipped) {
    const PixelFormat rgb565 = BlitTestRgb(16, 0xF800, 0x07E0, 0x001F);
    struct Program {
        const char* Name;
        int CodeX, CodeY;
        uint32_t Flags, Direction;
    };
    // Scale codes are in sixteenths, separately for each axis: 8 doubles, 32 halves, and 5 and 11
    // are uneven enlargements.
    const Program programs[] = {
        {"1:1", 16, 16, 0, 0},
        {"doubled turned", 8, 8, 0, DIR_SWAPXY | DIR_MIRRORX},
        {"half smooth", 32, 32, BLITFX_SMOOTH_HALF, 0},
        {"half mirrored", 32, 16, 0, DIR_MIRRORX},
        {"code 11 gathered", 11, 11, 0, 0},
        {"code 5 gathered, second program", 5, 24, BLITFX_SECOND_SOURCE, DIR_MIRRORY},
    };
    // This must be a writable array, because mkstemp replaces the six X characters in place with
    // the name it chose.
    char path[] = "/tmp/nuvo_blit_wmmxXXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) {
        *skipped = "no temporary file";
        return false;
    }
    // Only the reserved name is needed. Each program reopens the file with "wb", which truncates
    // it, so no code of a longer earlier program remains at the end.
    close(fd);
    bool ran = true;
    for (const Program& program : programs) {
        PixelFormat src = BlitTestYuv(PF_YUV420), dst = rgb565;
        src.Flags |= PF_WMMX_BUFFER;
        dst.Flags |= PF_WMMX_BUFFER;
        BlitTestFrame in(src, 64, 64), out(dst, 64, 64);
        BlitFx fx{};
        fx.ScaleX = 0x100000 / program.CodeX;
        fx.ScaleY = 0x100000 / program.CodeY;
        fx.Flags = program.Flags;
        fx.Direction = program.Direction;
        // The processor flags are fixed instead of detected, since the program is only built and
        // listed here and never run.
        Blitter* b = BlitterCreate(CPU_FLAG_IWMMXT | CPU_FLAG_EDSP, HeapAllocator());
        if (!b || BlitterPrepare(b, &out.Format, &in.Format, &fx, nullptr) != 0) {
            RoutineFail(check, "Wireless MMX %s: no program", program.Name);
            BlitterFree(b);
            continue;
        }
        // The second-source flag selects the blitter's second program, so that entry is the one to
        // inspect. The reference points into the blitter and is valid only until BlitterFree.
        const BlitProgram& p = b->Program[(program.Flags & BLITFX_SECOND_SOURCE) ? 1 : 0];
        // A fall-back to a portable routine or another rule would leave no Wireless MMX code to
        // inspect, so it counts as a failure.
        if (!BlitGenInstalled(&p) ||
            (p.Rule != BLIT_RULE_WMMX_SCALED && p.Rule != BLIT_RULE_WMMX)) {
            RoutineFail(check, "Wireless MMX %s: rule %d, generated %d", program.Name, p.Rule,
                        int(BlitGenInstalled(&p)));
            BlitterFree(b);
            continue;
        }
        FILE* file = std::fopen(path, "wb");
        // The code has to be on disk before the blitter is freed. A short write leads to no
        // listing, the same way out as a failed popen.
        const bool written = file && std::fwrite(p.Code.Code, 1, p.Code.Size, file) == p.Code.Size;
        if (file)
            std::fclose(file);
        BlitterFree(b);
        // Raw code has no sections or header, so the command names the binary format and the
        // architecture, and -D disassembles everything.
        const std::string command =
            std::string("arm-linux-gnueabi-objdump -D -b binary -m iwmmxt ") + path + " 2>/dev/null";
        FILE* listing = written ? popen(command.c_str(), "r") : nullptr;
        if (!listing) {
            *skipped = "arm-linux-gnueabi-objdump could not be run";
            ran = false;
            break;
        }
        int packs = 0, lines = 0;
        std::vector<std::string> wrong;
        char line[512];
        while (std::fgets(line, sizeof line, listing)) {
            // "   0:\tee500080 \twpackhus\twr0, wr0, wr0"
            const char* tab = std::strchr(line, '\t');
            tab = tab ? std::strchr(tab + 1, '\t') : nullptr;
            if (!tab)
                continue;
            ++lines;
            std::string mnemonic;
            // A newline also ends the mnemonic, for instructions without operands.
            for (const char* c = tab + 1; *c && *c != '\t' && *c != ' ' && *c != '\n'; ++c)
                mnemonic += *c;
            // The pack is counted and not put to the emulator's list; CheckBlit finds out
            // separately, through WmmxPackSaturates, how it behaves here.
            if (mnemonic == "wpackhus")
                ++packs;
            else if (!QemuComputesRight(mnemonic.c_str()))
                wrong.push_back(mnemonic);
        }
        const int status = pclose(listing);
        // popen succeeds as soon as the shell starts, so a missing disassembler shows up only
        // here, as a non-zero exit status or an empty listing.
        if (status != 0 || lines == 0) {
            *skipped = "arm-linux-gnueabi-objdump gave no listing";
            ran = false;
            break;
        }
        if (packs == 0)
            RoutineFail(check, "Wireless MMX %s: no wpackhus in %d instructions", program.Name, lines);
        // A mnemonic is stored at each occurrence, so one used three times gives three failures.
        for (const std::string& name : wrong)
            RoutineFail(check, "Wireless MMX %s: %s, which the emulator computes wrongly", program.Name,
                        name.c_str());
        std::printf("  disassembly of Wireless MMX %s: %d words, %d wpackhus, %zu listed faults\n",
                    program.Name, lines, packs, wrong.size());
    }
    std::remove(path);
    return ran;
}

}  // namespace

// Runs the random cases in generated mode, counting which rules and modes really ran generated
// code, then the optional benchmark, and then restores the mode. On ARM the counts are judged
// afterwards: a generator that no case reached is a failure, even if all comparisons agreed.
void CheckBlit(RoutineCheck* check) {
    // Generated routines wherever a generator serves, whatever NUVO_BLIT says.
    const BlitGenMode mode = BlitGenGetMode();
    BlitGenSetMode(BLITGEN_GENERATED);
    int drew = 0;
    // Indexed by rule number, with BLIT_RULE_ROWS_PLANAR as the last slot; the loop checks the
    // range before counting.
    int generated[BLIT_RULE_ROWS_PLANAR + 1] = {};
    [[maybe_unused]] int lookups = 0;
    [[maybe_unused]] int subBytePalettes = 0;
    [[maybe_unused]] int secondCopies = 0;
    [[maybe_unused]] int unjudged = 0;
    // On ARM further cases draw only the combinations of the generators, some of them
    // large.
#if defined(__arm__)
    // Wireless MMX cases where the core has the unit.
    const int cases = BLIT_CASES + (CpuGetFlags() & CPU_FLAG_IWMMXT ? 6 : 5) * BLIT_FOCUSED_CASES;
#else
    constexpr int cases = BLIT_CASES;
#endif
    for (int n = 0; n < cases; ++n) {
        // Wireless MMX must stay last: without the unit there are only five blocks, and the
        // highest index reached is (1299 - 300) / 200 = 4.
        static constexpr BlitModelFocus focused[] = {BLIT_MODEL_YUV_TO_RGB, BLIT_MODEL_RGB_TO_RGB,
                                                     BLIT_MODEL_YUV420_TO_RGB, BLIT_MODEL_PACKED_AND_GREY,
                                                     BLIT_MODEL_TO_PLANAR, BLIT_MODEL_WMMX};
        // Cases 300 to 499 take the first focus, 500 to 699 the second, and so on. Reordering the
        // list changes which case numbers belong to which focus.
        const BlitModelFocus focus =
            n < BLIT_CASES ? BLIT_MODEL_ANY : focused[(n - BLIT_CASES) / BLIT_FOCUSED_CASES];
        // One focused case in four is large, 50 in each block of 200; unfocused cases keep the
        // small size.
        int size = focus != BLIT_MODEL_ANY && n % 4 == 0 ? BLIT_LARGE_SIZE : BLIT_MAX_SIZE;
        // The cases share one random source, so a reported case number is repeatable only with the
        // same starting state and the same cases before it.
        BlitModelOutcome outcome = BlitModelCheckRandomCase(&check->Random, size, focus);
        if (!outcome.Equal)
            RoutineFail(check, "case %d: %s", n, outcome.What.c_str());
        drew += outcome.Drew;
        if (outcome.Generated && outcome.Rule >= 0 && outcome.Rule <= BLIT_RULE_ROWS_PLANAR)
            ++generated[outcome.Rule];
        if (outcome.Generated && outcome.Mode == "lookup")
            ++lookups;
        if (outcome.Generated && outcome.Mode == "sub-byte palette")
            ++subBytePalettes;
        // These copies also count under their rule, whose total could be non-zero without them,
        // hence the separate counter.
        if (outcome.Generated && outcome.Rule == BLIT_RULE_PLANAR_TO_PLANAR &&
            outcome.Mode == "second" && outcome.ChromaDown == 0)
            ++secondCopies;
        unjudged += outcome.Unjudged;
    }
    // Comparisons of frames in which nothing was drawn would agree without proving anything.
    if (drew == 0)
        RoutineFail(check, "no case drew a pixel");
    if (check->Bench)
        BenchBlit(check);
    BlitGenSetMode(mode);
#if defined(__arm__)
    // Every generator serves cases on every core, not only the fall-back.
    static constexpr int served[] = {BLIT_RULE_RGB, BLIT_RULE_RGB_TO_PLANAR, BLIT_RULE_PLANAR_TO_PLANAR,
                                     BLIT_RULE_TO_PACKED, BLIT_RULE_GREY_PALETTE,
                                     BLIT_RULE_WMMX_SCALED, BLIT_RULE_WMMX,
                                     BLIT_RULE_420_ONE, BLIT_RULE_420_DOUBLE, BLIT_RULE_420_HALF,
                                     BLIT_RULE_YUV_TO_RGB};
    const bool wmmx = (CpuGetFlags() & CPU_FLAG_IWMMXT) != 0;
    if (wmmx) {
        std::string skipped;
        if (!WmmxDisassemblyCheck(check, &skipped))
            std::printf("  disassembly check of the Wireless MMX programs skipped: %s\n",
                        skipped.c_str());
        // What the saturating pack does here decides which frames the Wireless MMX cases
        // may take: any, or only those whose channels stay inside 0..255 before the pack.
        if (WmmxPackSaturates())
            std::printf("  Wireless MMX pack saturates: every frame compared\n");
        else
            std::printf("  Wireless MMX pack truncates here (an emulator): saturating frames skipped, "
                        "in-range frames compared; %d cases with no in-range frame not judged\n",
                        unjudged);
    }
    std::printf("  generated routines per rule:");
    for (int rule : served) {
        // Without the unit the two Wireless MMX rules may stay at zero; they are still printed.
        const bool needsUnit = rule == BLIT_RULE_WMMX_SCALED || rule == BLIT_RULE_WMMX;
        if (generated[rule] == 0 && (wmmx || !needsUnit))
            RoutineFail(check, "rule %d: no case ran a generated routine", rule);
        std::printf(" %d: %d", rule, generated[rule]);
    }
    std::printf(", lookup mode %d, palettes below a byte into planar YUV %d, second program of "
                "the planar copies %d\n",
                lookups, subBytePalettes, secondCopies);
    // The per-rule counts do not show whether these particular modes were reached, so each has its
    // own check.
    if (lookups == 0)
        RoutineFail(check, "lookup mode: no case ran a generated routine");
    if (subBytePalettes == 0)
        RoutineFail(check, "palettes below a byte into planar YUV: no case ran a generated routine");
    if (secondCopies == 0)
        RoutineFail(check, "second program of the planar copies: no case ran a generated routine");
#endif
}
