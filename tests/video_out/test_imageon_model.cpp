// The Imageon library's model as its callers reach it through the binding: devices and their
// record, memory budgets and aliases, the 2D engine's copies and its garbling of memory the
// CPU reaches too early, the display controller's registers, and the decoder interface's
// pictures against the software transform.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "host/device/models/register_bus.h"
#include "host/os/time.h"
#include "tests/video_out/imageon_test_support.h"
#include "video/idct/idct_kernels.h"
#include "video/mpeg4/mpeg4_blocks.h"

namespace {

// Fixture that drives the model through the bound function table, so a test sees what a caller of
// the library would. The model's state is global and outlives a test: SetUp and TearDown both
// reset it, and a test that loops over scripts has to close or forget its device before opening
// again.
class ImageonModel : public ::testing::Test {
protected:
    void SetUp() override {
        // The profile is handed over by address, so it has to be a member that lives until
        // TearDown passes nullptr.
        profile = ImageonTestProfile();
        host::DeviceProfileSetForTest(&profile);
        host::AhiModelReset();
        host::AhiModelSetTransform(Idct8x8);
        ASSERT_EQ(ImageonBind(&module, &lib), 0);
    }
    void TearDown() override {
        // The device closes first, while the model and the bound module still stand. A device of 0
        // means nothing is open, which is why tests that close it themselves set it back to 0.
        if (device)
            lib.DevClose(device);
        host::AhiModelSetTransform(nullptr);
        host::AhiModelReset();
        if (module)
            host::FreeLibrary(module);
        host::DeviceProfileSetForTest(nullptr);
    }
    // Brings the library up in the order a caller must: script, Init, enumeration of device 0,
    // then opening by the id found. The script goes in first so that enumeration and the memory
    // budgets follow it. A failed ASSERT leaves just this helper, with device possibly still 0.
    void Open(const host::AhiScript& script = {}) {
        host::AhiModelScript(script);
        ASSERT_EQ(lib.Init(0), 0);
        uint32_t id = 0;
        uint8_t record[IMAGEON_DEVICE_RECORD_BYTES];
        ASSERT_EQ(lib.DevEnum(&id, record, 0), 0);
        ASSERT_EQ(lib.DevOpen(&device, id, "ZENVA", 2), 0);
    }
    // Folds the result code and the handle into one value: 0 stands for a refusal, so a test can
    // compare directly. In these tests format 9 is planar YUV and 5 is 565, and kind 64 is
    // internal memory and 32 external.
    uintptr_t Alloc(uint32_t w, uint32_t h, uint32_t format, uint32_t kind) {
        uintptr_t s = 0;
        const ImageonSize size{w, h};
        return lib.SurfAlloc(device, &s, &size, format, kind) == 0 ? s : 0;
    }
    // The lock is the moment at which the CPU counts as reaching the surface: it may complete,
    // garble or lose a queued copy. The pointer is used after the unlock, so call Lock again
    // whenever the test means a new access, and keep an old pointer when it does not.
    uint8_t* Lock(uintptr_t s, uint32_t plane) {
        uint8_t* p = nullptr;
        EXPECT_EQ(lib.SurfLock(device, s, &p, plane), 0);
        lib.SurfUnlock(device, s, plane);
        return p;
    }
    host::DeviceProfile profile;
    host::HMODULE module = nullptr;
    ImageonLibrary lib{};
    uintptr_t device = 0;
};

TEST_F(ImageonModel, DevicesEnumerateWithTheirRecordUntilFive) {
    host::AhiScript script;
    script.Devices[0].Name = "Imageon W3200";
    script.Devices[0].Version = "1.26";
    script.Devices[0].External = 0;
    host::AhiModelScript(script);
    ASSERT_EQ(lib.Init(0), 0);
    uint32_t id = 0;
    uint8_t record[IMAGEON_DEVICE_RECORD_BYTES];
    ASSERT_EQ(lib.DevEnum(&id, record, 0), 0);
    EXPECT_STREQ(reinterpret_cast<const char*>(record), "Imageon W3200");
    EXPECT_STREQ(reinterpret_cast<const char*>(record + 80), "1.26");
    uint32_t words[11];
    // The numeric part of the record starts at byte 160, after the two strings. It is copied out
    // because a byte array gives no alignment for 32-bit reads.
    std::memcpy(words, record + 160, sizeof words);
    EXPECT_EQ(words[1], IMAGEON_CHIP_GREEN_TINT);
    EXPECT_EQ(words[5], 192u * 1024u);
    EXPECT_EQ(words[6], 0u);
    // There is one scripted device, so index 1 is already past the end and ends the enumeration
    // with its own code.
    EXPECT_EQ(lib.DevEnum(&id, record, 1), IMAGEON_NO_MORE);
    // Only the client name and flag the library knows open a device.
    EXPECT_NE(lib.DevOpen(&device, id, "OTHER", 2), 0);
    EXPECT_NE(lib.DevOpen(&device, id, "ZENVA", 1), 0);
    ASSERT_EQ(lib.DevOpen(&device, id, "ZENVA", 2), 0);
    EXPECT_EQ(lib.DevClientVersion(device, "1.29.031201.07700"), 0);
    EXPECT_EQ(host::AhiModelGetState().ClientVersion, "1.29.031201.07700");
}

TEST_F(ImageonModel, BudgetsPerMemoryKindAndAliasesOverTheSameMemory) {
    host::AhiScript script;
    // 64 KB is 65536 bytes. One frame of 176 x 144 x 3 / 2 = 38016 leaves 27520, too little for a
    // second, so the next internal request has to fail rather than spill over by itself.
    script.Devices[0].Internal = 64 * 1024;
    script.Devices[0].External = 200 * 1024;
    Open(script);
    uint32_t free = 0;
    ASSERT_EQ(lib.SurfGetLargestFreeBlockSize(device, 9, &free, nullptr, 64), 0);
    EXPECT_EQ(free, 64u * 1024u);
    // 176 x 144 I420 takes 38016 bytes: one fits internally, the second goes external.
    const uintptr_t a = Alloc(176, 144, 9, 64);
    ASSERT_NE(a, 0u);
    EXPECT_EQ(Alloc(176, 144, 9, 64), 0u);
    const uintptr_t b = Alloc(176, 144, 9, 32);
    ASSERT_NE(b, 0u);
    lib.SurfGetLargestFreeBlockSize(device, 9, &free, nullptr, 64);
    EXPECT_EQ(free, 64u * 1024u - 38016u);
    // The alias: width and height exchanged over the same memory, charged nothing.
    uintptr_t alias = 0;
    const ImageonSize turned{144, 176};
    ASSERT_EQ(lib.SurfReuse(device, &alias, a, &turned, 9, 0), 0);
    ImageonSurfaceInfo info{};
    ASSERT_EQ(lib.SurfPlaneInfo(device, alias, &info, IMAGEON_PLANE_Y), 0);
    EXPECT_EQ(info.Width, 144u);
    EXPECT_EQ(info.Height, 176u);
    EXPECT_EQ(Lock(alias, IMAGEON_PLANE_Y), Lock(a, IMAGEON_PLANE_Y));
    // Freeing the surface keeps the memory while the alias holds it.
    EXPECT_EQ(lib.SurfFree(device, a), 0);
    // The charge belongs to the memory and not to the handle: it stays at 38016 after the first
    // free and falls to 0 when the alias goes too.
    EXPECT_EQ(host::AhiModelGetState().InternalUsed, 38016u);
    EXPECT_EQ(lib.SurfFree(device, alias), 0);
    EXPECT_EQ(host::AhiModelGetState().InternalUsed, 0u);
    EXPECT_EQ(lib.SurfFree(device, b), 0);
    // Refused: zero and huge sizes, unknown formats and kinds.
    EXPECT_EQ(Alloc(0, 16, 9, 32), 0u);
    EXPECT_EQ(Alloc(100000, 16, 9, 32), 0u);
    EXPECT_EQ(Alloc(16, 16, 6, 32), 0u);
    EXPECT_EQ(Alloc(16, 16, 9, 48), 0u);
}

// A 565 surface filled with a pattern by the CPU.
void ImageonFill565(uint8_t* p, int pitch, int w, int h, int seed) {
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const uint16_t v = uint16_t(x * 2117 + y * 331 + seed);
            std::memcpy(p + y * pitch + x * 2, &v, 2);
        }
}

TEST_F(ImageonModel, EngineCopiesAreGarbledWhenLockedBeforeIdle) {
    Open();
    const uintptr_t src = Alloc(32, 16, 5, 32);
    const uintptr_t dst = Alloc(32, 16, 5, 32);
    ImageonFill565(Lock(src, 0), 64, 32, 16, 7);
    const ImageonRect all{0, 0, 32, 16};
    for (const bool idle : {true, false}) {
        SCOPED_TRACE(idle);
        // Cleared in both passes; otherwise the good copy left by the idle pass could pass for the
        // result of the second one.
        std::memset(Lock(dst, 0), 0, 64 * 16);
        ASSERT_EQ(lib.DrawSurfSrcSet(device, src, 0), 0);
        ASSERT_EQ(lib.DrawSurfDstSet(device, dst, 0), 0);
        ASSERT_EQ(lib.DrawBitBlt(device, &all, &all), 0);
        if (idle)
            lib.DrawIdle(device, 0);
        // With no wait before it, this lock of the destination is itself the early access that
        // garbles the copy.
        const bool same = std::memcmp(Lock(dst, 0), Lock(src, 0), 64 * 16) == 0;
        EXPECT_EQ(same, idle);
        // Drains the queue, so that the next pass, or the closing of the device, does not meet a
        // copy still pending.
        lib.DrawIdle(device, 0);
    }
}

// The tick source is a plain function without state of its own, so the time it reports lives here
// and tests move it by hand. No real time passes, which makes the delays exact.
host::DWORD imageonFakeTick = 1000;
host::DWORD ImageonFakeClock() { return imageonFakeTick; }

TEST_F(ImageonModel, EngineDelayCompletesOnTheFakeClock) {
    host::AhiScript script;
    script.EngineDelayMs = 5;
    Open(script);
    const uintptr_t src = Alloc(16, 16, 5, 32);
    const uintptr_t dst = Alloc(16, 16, 5, 32);
    ImageonFill565(Lock(src, 0), 32, 16, 16, 3);
    imageonFakeTick = 1000;
    host::SetTickSource(ImageonFakeClock);
    const ImageonRect all{0, 0, 16, 16};
    lib.DrawSurfSrcSet(device, src, 0);
    lib.DrawSurfDstSet(device, dst, 0);
    ASSERT_EQ(lib.DrawBitBlt(device, &all, &all), 0);
    // The copy was queued at 1000 with a delay of 5, so at 1004 it is one tick short of done.
    imageonFakeTick += 4;
    std::vector<uint8_t> early(Lock(dst, 0), Lock(dst, 0) + 32 * 16);
    EXPECT_NE(std::memcmp(early.data(), Lock(src, 0), early.size()), 0);
    // Locking the source in the comparison above, while the copy was still pending, lost that
    // copy. A new one is queued at 1004, with the surfaces still selected, and is due at 1009.
    ASSERT_EQ(lib.DrawBitBlt(device, &all, &all), 0);
    imageonFakeTick += 5;
    EXPECT_EQ(std::memcmp(Lock(dst, 0), Lock(src, 0), 32 * 16), 0);
    EXPECT_EQ(host::AhiModelGetState().PendingOperations, 0);
    host::SetTickSource(nullptr);
}

// The CPU looking at a copy's destination before the copy completes sees garbage there until
// it does (at the idle wait, or at the scripted delay on the fake clock), and then the copy;
// looking at its source instead loses the copy for good.
TEST_F(ImageonModel, ADestinationLockedEarlyStaysGarbledUntilTheCopyCompletes) {
    for (const bool delayed : {false, true}) {
        SCOPED_TRACE(delayed ? "delay" : "idle");
        // The reset drops whatever the model held, so the old handle is forgotten rather than
        // closed.
        host::AhiModelReset();
        device = 0;
        host::AhiScript script;
        // A delay of -1 leaves completion to the idle wait; 5 lets the fake clock complete the
        // copy without one.
        script.EngineDelayMs = delayed ? 5 : -1;
        Open(script);
        const uintptr_t src = Alloc(16, 16, 5, 32);
        const uintptr_t dst = Alloc(16, 16, 5, 32);
        ImageonFill565(Lock(src, 0), 32, 16, 16, 5);
        std::memset(Lock(dst, 0), 0, 32 * 16);
        imageonFakeTick = 1000;
        host::SetTickSource(ImageonFakeClock);
        const ImageonRect all{0, 0, 16, 16};
        lib.DrawSurfSrcSet(device, src, 0);
        lib.DrawSurfDstSet(device, dst, 0);
        ASSERT_EQ(lib.DrawBitBlt(device, &all, &all), 0);
        imageonFakeTick += 4;
        const std::vector<uint8_t> early(Lock(dst, 0), Lock(dst, 0) + 32 * 16);
        EXPECT_EQ(std::count(early.begin(), early.end(), uint8_t(0xA5)), 32 * 16) << "garbled";
        // One more tick makes 1005, exactly the delay after queueing, so the boundary itself has
        // to count as complete.
        if (delayed)
            imageonFakeTick += 1;
        else
            lib.DrawIdle(device, 0);
        EXPECT_EQ(std::memcmp(Lock(dst, 0), Lock(src, 0), 32 * 16), 0) << "the copy";
        EXPECT_EQ(host::AhiModelGetState().PendingOperations, 0);
        // The source reached while the copy is queued: the destination stays garbled.
        ASSERT_EQ(lib.DrawBitBlt(device, &all, &all), 0);
        // The returned pointer is not needed: the lock alone is the access that spoils the queued
        // copy. The waiting that follows then has nothing left to deliver.
        Lock(src, 0);
        if (delayed)
            imageonFakeTick += 5;
        lib.DrawIdle(device, 0);
        const uint8_t* after = Lock(dst, 0);
        EXPECT_EQ(std::count(after, after + 32 * 16, uint8_t(0xA5)), 32 * 16) << "lost";
        host::SetTickSource(nullptr);
        lib.DevClose(device);
        device = 0;
    }
}

TEST_F(ImageonModel, StretchNearestAndRotateTransposes) {
    Open();
    const uintptr_t src = Alloc(16, 32, 9, 32);
    const uintptr_t wide = Alloc(32, 16, 9, 32);
    const uintptr_t big = Alloc(32, 64, 9, 32);
    uint8_t* y = Lock(src, IMAGEON_PLANE_Y);
    for (int r = 0; r < 32; ++r)
        for (int c = 0; c < 16; ++c)
            y[r * 16 + c] = uint8_t(r * 16 + c);
    lib.DrawSurfSrcSet(device, src, IMAGEON_PLANE_Y);
    lib.DrawSurfDstSet(device, wide, IMAGEON_PLANE_Y);
    const ImageonRect to{0, 0, 32, 16};
    const ImageonPoint at{0, 0};
    ASSERT_EQ(lib.DrawRotateBlt(device, &to, &at, 1, 1, 0), 0);
    lib.DrawSurfDstSet(device, big, IMAGEON_PLANE_Y);
    const ImageonRect twice{0, 0, 32, 64};
    const ImageonRect whole{0, 0, 16, 32};
    ASSERT_EQ(lib.DrawStretchBlt(device, &twice, &whole, 1), 0);
    // One wait completes both the rotation and the stretch. Locking either destination before it
    // would garble that result.
    lib.DrawIdle(device, 0);
    const uint8_t* t = Lock(wide, IMAGEON_PLANE_Y);
    for (int r = 0; r < 16; ++r)
        for (int c = 0; c < 32; ++c)
            ASSERT_EQ(t[r * 32 + c], y[c * 16 + r]) << r << " " << c;
    const uint8_t* b = Lock(big, IMAGEON_PLANE_Y);
    for (int r = 0; r < 64; ++r)
        for (int c = 0; c < 32; ++c)
            ASSERT_EQ(b[r * 32 + c], y[(r / 2) * 16 + c / 2]) << r << " " << c;
    // Rectangles outside the surfaces are refused.
    const ImageonRect outside{0, 0, 33, 16};
    EXPECT_NE(lib.DrawStretchBlt(device, &outside, &whole, 1), 0);
    // Both rectangles are valid here, so the refusal can come just from the filter value 3.
    EXPECT_NE(lib.DrawStretchBlt(device, &twice, &whole, 3), 0);
}

TEST_F(ImageonModel, TheDeviceStructureLeadsToTheDisplayRegisters) {
    for (const bool toggles : {true, false}) {
        SCOPED_TRACE(toggles);
        host::AhiScript script;
        script.RegisterToggles = toggles;
        Open(script);
        // The device handle is itself the address of a structure, and its word 7 holds the base of
        // the display registers.
        const uintptr_t block = reinterpret_cast<const uintptr_t*>(device)[7];
        ASSERT_NE(block, 0u);
        bool seen = false;
        // The bit may be clear on a given read even when it toggles, so four reads are combined.
        // Without toggling none of them may show it.
        for (int i = 0; i < 4; ++i)
            seen = seen || (host::RegRead32(block + 0x54C) & 0x400) != 0;
        EXPECT_EQ(seen, toggles);
        // Read, replace the low three bits, write back: the other bits of the register keep their
        // values.
        host::RegWrite32(block + 0x414, (host::RegRead32(block + 0x414) & ~7u) | 2);
        EXPECT_EQ(host::AhiModelGetState().DepthRegister & 7, 2u);
        lib.DevClose(device);
        device = 0;
        // Undoes the Init inside Open, so the next pass starts the library afresh under its own
        // script.
        lib.Term();
    }
}

// Decoder: the software transform's pixels of a block, from a prediction or none.
struct ImageonBlockCase {
    int16_t Block[128];
    uint8_t Expected[64];
};

TEST_F(ImageonModel, DecoderBlocksEqualTheSoftwareTransform) {
    Open();
    uintptr_t handle = 0;
    ASSERT_EQ(lib.IdctOpen(device, &handle, 0), 0);
    ASSERT_NE(handle, 0u);
    const uint32_t one = 1;
    lib.IdctPropSet(handle, 3, &one, 4);
    const uintptr_t ref = Alloc(32, 32, 9, 32);
    const uintptr_t cur = Alloc(32, 32, 9, 32);
    std::mt19937 random(68);
    uint8_t* ry = Lock(ref, IMAGEON_PLANE_Y);
    for (int i = 0; i < 32 * 32; ++i)
        ry[i] = uint8_t(random());
    ASSERT_EQ(lib.IdctFrameStart(handle, cur, ref, 0, 0, 0), 0);
    const uint8_t* zigzag = Mpeg4ScanOrder(MPEG4_SCAN_ZIGZAG);
    // Macroblock 3 (x 1, y 1): an intra block 0, then inter blocks with half-pel vectors.
    int16_t block[64] = {};
    // Coefficients from -100 to 99 go to the first 12 scan positions, and the table turns a scan
    // position into an index in the block. The same 12 are then packed into groups in that order.
    for (int i = 0; i < 12; ++i)
        block[zigzag[i]] = int16_t(int(random() % 200) - 100);
    uint8_t groups[IMAGEON_MOST_GROUPS * IMAGEON_GROUP_BYTES];
    int n = ImageonBuildGroups(groups, block, 12, zigzag);
    // In a 32 x 32 frame there are two macroblocks a row, so number 3 starts at pixel (16, 16).
    // This call and the next pass the same last two arguments, yet the pixels expected below lie
    // in neighbouring blocks: the order of the calls decides which block is filled.
    ASSERT_EQ(lib.Idct8x8(handle, groups, uint32_t(n), 3, 1), 0);
    int16_t work[128] = {};
    std::memcpy(work, block, sizeof block);
    uint8_t intra[64];
    // A null prediction makes this the intra case: the transform's output is the pixels
    // themselves.
    Idct8x8(work, intra, 8, nullptr);
    // Block 1: forward vector (1, 1) half-pel, quarter units (2, 2).
    const uint32_t vector = ImageonVectorWord({1, 1});
    n = ImageonBuildGroups(groups, block, 12, zigzag);
    ASSERT_EQ(lib.IdctMComp8x8(handle, groups, uint32_t(n), &vector, nullptr, 3, 1), 0);
    uint8_t prediction[64];
    for (int j = 0; j < 8; ++j)
        for (int i = 0; i < 8; ++i) {
            const int x = 24 + i, yy = 16 + j;
            // Rounding property 1: rounding control 0; the frame's edge repeats.
            auto at = [&](int px, int py) { return ry[std::min(py, 31) * 32 + std::min(px, 31)]; };
            prediction[j * 8 + i] =
                uint8_t((at(x, yy) + at(x + 1, yy) + at(x, yy + 1) + at(x + 1, yy + 1) + 2) >> 2);
        }
    // Loaded afresh, so that the second transform does not depend on what the first one left in
    // work.
    std::memcpy(work, block, sizeof block);
    uint8_t inter[64];
    Idct8x8(work, inter, 8, prediction);
    // The frame has to end before the CPU looks at it; the comparison below reads the finished
    // picture.
    lib.IdctFrameEnd(handle, 0);
    const uint8_t* cy = Lock(cur, IMAGEON_PLANE_Y);
    for (int j = 0; j < 8; ++j)
        for (int i = 0; i < 8; ++i) {
            ASSERT_EQ(cy[(16 + j) * 32 + 16 + i], intra[j * 8 + i]) << j << " " << i;
            ASSERT_EQ(cy[(16 + j) * 32 + 24 + i], inter[j * 8 + i]) << j << " " << i;
        }
    EXPECT_EQ(host::AhiModelGetState().GroupErrors, 0);
}

TEST_F(ImageonModel, TheColourShiftLowersHalfPelInterBlocksByTwoOnTheDc) {
    host::AhiScript script;
    script.ColourShift = true;
    Open(script);
    uintptr_t handle = 0;
    ASSERT_EQ(lib.IdctOpen(device, &handle, 0), 0);
    const uintptr_t ref = Alloc(16, 16, 9, 32);
    const uintptr_t cur = Alloc(16, 16, 9, 32);
    // On a flat reference every interpolation gives 100 whatever the rounding, so the two blocks
    // can differ just by their DC.
    std::memset(Lock(ref, IMAGEON_PLANE_Y), 100, 256);
    lib.IdctFrameStart(handle, cur, ref, 0, 0, 0);
    // The block at vector (1, 1) gets its DC two lower; the one at (2, 2) does not.
    int16_t block[64] = {};
    block[0] = 12;
    uint8_t groups[IMAGEON_MOST_GROUPS * IMAGEON_GROUP_BYTES];
    const uint8_t* zigzag = Mpeg4ScanOrder(MPEG4_SCAN_ZIGZAG);
    const int n = ImageonBuildGroups(groups, block, 1, zigzag);
    const uint32_t half = ImageonVectorWord({1, 1});
    // Vectors are in half pixels, so (2, 2) is one whole pixel each way and needs no
    // interpolation.
    const uint32_t whole = ImageonVectorWord({2, 2});
    lib.IdctMComp8x8(handle, groups, uint32_t(n), &half, nullptr, 0, 1);
    lib.IdctMComp8x8(handle, groups, uint32_t(n), &whole, nullptr, 0, 1);
    lib.IdctFrameEnd(handle, 0);
    const std::vector<uint8_t> flat(64, 100);
    uint8_t shifted[64], plain[64];
    int16_t work[128] = {};
    work[0] = 10;
    Idct8x8(work, shifted, 8, flat.data());
    std::memset(work, 0, sizeof work);
    work[0] = 12;
    Idct8x8(work, plain, 8, flat.data());
    // Guards the test itself: a DC step of 8 is one grey level, so 10 and 12 mean 1.25 and 1.5
    // levels. If they rounded to the same pixel, the checks below could not tell a shifted block
    // from a plain one.
    ASSERT_NE(shifted[0], plain[0]);
    const uint8_t* cy = Lock(cur, IMAGEON_PLANE_Y);
    EXPECT_EQ(cy[0], shifted[0]);
    EXPECT_EQ(cy[8], plain[0]);
}

TEST_F(ImageonModel, GroupsRunningPastTheBlockAreCountedNotWritten) {
    Open();
    uintptr_t handle = 0;
    ASSERT_EQ(lib.IdctOpen(device, &handle, 0), 0);
    const uintptr_t cur = Alloc(16, 16, 9, 32);
    lib.IdctFrameStart(handle, cur, 0, 0, 0, 0);
    uint8_t groups[24];
    std::memset(groups, 0, sizeof groups);
    groups[3] = 60;  // first coefficient at position 60
    groups[2] = 10;  // second past the end
    groups[1] = groups[0] = 0xFF;
    // The call still answers 0 for a bad run: 60 and 10 more pass the last position, 63, and just
    // the error count tells of it.
    EXPECT_EQ(lib.Idct8x8(handle, groups, 1, 0, 1), 0);
    EXPECT_EQ(host::AhiModelGetState().GroupErrors, 1);
    // Positions outside the frame are refused.
    EXPECT_EQ(lib.Idct8x8(handle, groups, 0, 4000, 1), 0);
    EXPECT_EQ(host::AhiModelGetState().GroupErrors, 2);
    // More groups than a block has coefficients fail the call itself. The count has to be checked
    // before the data is read, since the buffer here is 24 bytes long.
    EXPECT_NE(lib.Idct8x8(handle, groups, 65, 0, 1), 0);
}

}  // namespace
