// S1D1 on the Epson chip's register model: the blitter's even rows doubled by the engine,
// the driver's fill caught before the transfer, and the bounds that keep a chip that never
// shows the fill, or whose busy bit never changes, from stopping the frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <vector>

#include "framework/class_registry.h"
#include "framework/context.h"
#include "framework/node_lifecycle.h"
#include "host/device/device_profile.h"
#include "host/device/models/chip_models.h"
#include "host/device/models/register_bus.h"
#include "host/device/registry.h"
#include "host/os/fault_guard.h"
#include "host/window/display.h"
#include "platform/phys_memory.h"
#include "tests/engine/engine_test_context.h"
#include "tests/video_out/blit_test_support.h"
#include "tests/video_out/display_output_support.h"
#include "video_out/epson_output.h"
#include "video_out/gdi_output.h"

namespace {

constexpr uint32_t EPSON_TEST_REGISTERS = 0x20000000;
constexpr uint32_t EPSON_TEST_MEMORY = 0x30000000;
constexpr int EPSON_TEST_WIDTH = 240, EPSON_TEST_HEIGHT = 320;
const Rect EPSON_TEST_VIEWPORT{32, 48, 176, 144};
// The even rows come from the blitter's half-height program, whose rounding differs from the
// 1:1 program's that GDI_ runs: each channel stays within this of GDI_'s row.
constexpr int EPSON_TEST_SCALED_BOUND = 8;

class EpsonOutput : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        DisplayTestRegister(node);
        host::EpsonModelReset();
        UseDevice(EPSON_TEST_REGISTERS, EPSON_TEST_MEMORY);
    }
    void TearDown() override {
        if (NodeClass* cls = ClassFind(node.Ctx, CLASS_S1D1))
            ClassUnregister(node.Ctx, cls);
        host::RegDeleteKeyW(host::HKEY_LOCAL_MACHINE, u"Drivers\\Display\\S1D13806");
        host::EpsonModelReset();
        PhysMemDone();
        EngineTest::TearDown();
    }
    void UseDevice(uint32_t registers, uint32_t memory) {
        host::DeviceProfile profile =
            DisplayTestProfile(host::SCREEN_RGB565, EPSON_TEST_WIDTH, EPSON_TEST_HEIGHT);
        profile.FrameBuffer = memory;
        profile.EpsonRegisters = registers;
        DisplayTestUse(profile, true);
        host::HKEY key = nullptr;
        ASSERT_EQ(host::RegCreateKeyExW(host::HKEY_LOCAL_MACHINE, u"Drivers\\Display\\S1D13806", 0,
                                        0, &key, nullptr),
                  0);
        host::RegSetValueExW(key, u"RegBase", host::REG_DWORD, &registers, 4);
        host::RegSetValueExW(key, u"MemBase", host::REG_DWORD, &memory, 4);
        host::RegCloseKey(key);
    }
    // S1D1's singleton made anew, as at start-up; null when its probe refuses.
    Node* Probe() { return DisplayClassProbe(node, CLASS_S1D1, EpsonOutputClassTable); }
    Node* Open(FourCC cls, const BlitTestFrame& frame, Rect viewport) {
        return DisplayOutputOpen(node, cls, EpsonOutputClassTable, frame.Format, viewport);
    }
    static int Show(Node* output, const BlitTestFrame& frame) {
        return DisplayOutputShow(output, frame, true);
    }
    static std::vector<uint8_t> Screenshot() { return DisplayModelShot(); }
    static bool RowsEqual(const std::vector<uint8_t>& a, int rowA, const std::vector<uint8_t>& b,
                          int rowB, const Rect& r) {
        const size_t line = size_t(EPSON_TEST_WIDTH) * 3;
        return std::equal(a.begin() + ptrdiff_t(rowA * line + size_t(r.x) * 3),
                          a.begin() + ptrdiff_t(rowA * line + size_t(r.x + r.width) * 3),
                          b.begin() + ptrdiff_t(rowB * line + size_t(r.x) * 3));
    }
    // The largest difference of one channel between the two screenshots' row.
    static int RowsDistance(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, int row,
                            const Rect& r) {
        const size_t start = size_t(row) * EPSON_TEST_WIDTH * 3;
        int worst = 0;
        for (size_t i = start + size_t(r.x) * 3; i < start + size_t(r.x + r.width) * 3; ++i)
            worst = std::max(worst, std::abs(int(a[i]) - int(b[i])));
        return worst;
    }
    // Paints the screen a colour through GDI, as what the frame's odd rows held before.
    static void PaintScreen(host::COLORREF colour) {
        host::HDC dc = host::GetDC(nullptr);
        for (int y = 0; y < EPSON_TEST_HEIGHT; ++y)
            for (int x = 0; x < EPSON_TEST_WIDTH; ++x)
                host::SetPixel(dc, x, y, colour);
    }
};

std::unique_ptr<BlitTestFrame> EpsonRandomFrame(int width, int height) {
    static std::mt19937 random(107);
    auto frame = std::make_unique<BlitTestFrame>(BlitTestYuv(PF_YUV420), width, height);
    frame->Randomise(&random);
    return frame;
}

TEST_F(EpsonOutput, EngineDoublesTheEvenRows) {
    const std::unique_ptr<BlitTestFrame> frame = EpsonRandomFrame(176, 144);
    Node* gdi = Open(CLASS_GDI, *frame, EPSON_TEST_VIEWPORT);
    ASSERT_NE(gdi, nullptr);
    host::DisplayModelReset();
    ASSERT_EQ(Show(gdi, *frame), 0);
    const std::vector<uint8_t> gdiShot = Screenshot();
    host::DisplayModelReset();
    Node* epson = Open(CLASS_S1D1, *frame, EPSON_TEST_VIEWPORT);
    ASSERT_NE(epson, nullptr);
    for (int n = 1; n <= 3; ++n) {
        SCOPED_TRACE(n);
        ASSERT_EQ(Show(epson, *frame), 0);
        EXPECT_EQ(host::EpsonModelState().Transfers, n);
        EXPECT_FALSE(host::InterruptsDisabled());
        const std::vector<uint8_t> shot = Screenshot();
        const Rect& d = AsOverlay(epson)->DstRect;
        ASSERT_EQ(d.y % 2, 0);
        for (int y = d.y; y < d.y + d.height; y += 2) {
            ASSERT_TRUE(RowsEqual(shot, y + 1, shot, y, d)) << "row " << y + 1;
            ASSERT_LE(RowsDistance(shot, gdiShot, y, d), EPSON_TEST_SCALED_BOUND) << "row " << y;
        }
    }
}

TEST_F(EpsonOutput, ShortPicturesUseNoTransfer) {
    const std::unique_ptr<BlitTestFrame> frame = EpsonRandomFrame(16, 2);
    Node* epson = Open(CLASS_S1D1, *frame, Rect{32, 48, 16, 2});
    ASSERT_NE(epson, nullptr);
    ASSERT_EQ(Show(epson, *frame), 0);
    EXPECT_EQ(host::EpsonModelState().Transfers, 0);
    EXPECT_EQ(host::EpsonModelState().Fills, 0);
}

struct EpsonScriptCase {
    const char* Name;
    host::EpsonScript Script;
    int Transfers;
};

// However the chip answers, the frame ends with interrupts unmasked, within a bounded number
// of reads; without a transfer the odd rows keep what they held.
TEST_F(EpsonOutput, ChipAnswersThatCatchNoTransfer) {
    host::EpsonScript hidden;
    hidden.FillsOnEngine = false;
    host::EpsonScript stuck;
    stuck.BusyStuck = true;
    host::EpsonScript instant;
    instant.TransferInstant = true;
    const EpsonScriptCase cases[] = {
        {"the driver's fill never shows", hidden, 0},
        {"the busy bit never clears", stuck, 0},
        {"the transfer ends before it is seen", instant, 1},
    };
    const std::unique_ptr<BlitTestFrame> frame = EpsonRandomFrame(176, 144);
    const host::COLORREF before = host::RGB(0x08, 0x10, 0x20);
    for (const EpsonScriptCase& c : cases) {
        SCOPED_TRACE(c.Name);
        host::EpsonModelReset();
        host::EpsonModelScript(c.Script);
        host::DisplayModelReset();
        PaintScreen(before);
        Node* epson = Open(CLASS_S1D1, *frame, EPSON_TEST_VIEWPORT);
        ASSERT_NE(epson, nullptr);
        ASSERT_EQ(Show(epson, *frame), 0);
        EXPECT_FALSE(host::InterruptsDisabled());
        const host::EpsonState state = host::EpsonModelState();
        EXPECT_EQ(state.Transfers, c.Transfers);
        EXPECT_LE(state.ControlReads, 2 * EPSON_BUSY_READS + 2 * EPSON_FILL_TRIES);
        if (c.Transfers == 0) {
            const Rect& d = AsOverlay(epson)->DstRect;
            host::HDC dc = host::GetDC(nullptr);
            for (int y = d.y + 1; y < d.y + d.height; y += 2)
                ASSERT_EQ(host::GetPixel(dc, d.x + d.width / 2, y), before) << "row " << y;
        }
    }
}

TEST_F(EpsonOutput, RefusesWithoutTheDriversValues) {
    host::RegDeleteKeyW(host::HKEY_LOCAL_MACHINE, u"Drivers\\Display\\S1D13806");
    EXPECT_EQ(Probe(), nullptr);
    // Values that name no chip: the register block cannot be mapped.
    UseDevice(0, EPSON_TEST_MEMORY);
    uint32_t registers = EPSON_TEST_REGISTERS;
    host::HKEY key = nullptr;
    host::RegCreateKeyExW(host::HKEY_LOCAL_MACHINE, u"Drivers\\Display\\S1D13806", 0, 0, &key,
                          nullptr);
    host::RegSetValueExW(key, u"RegBase", host::REG_DWORD, &registers, 4);
    host::RegCloseKey(key);
    EXPECT_EQ(Probe(), nullptr);
    UseDevice(EPSON_TEST_REGISTERS, EPSON_TEST_MEMORY);
    Node* epson = Probe();
    ASSERT_NE(epson, nullptr);
    EXPECT_EQ(reinterpret_cast<EpsonOutputNode*>(epson)->Mapped, 0) << "the probe unmapped";
}

// An address no device serves faults, as an unmapped register would.
TEST_F(EpsonOutput, UnservedRegistersFault) {
    struct Probe {
        static void Read(void*) { host::RegRead8(0x1234); }
    };
    host::FaultRecord record{};
    EXPECT_EQ(host::FaultGuardRun(&Probe::Read, nullptr, &record), 0);
    EXPECT_EQ(record.Code, host::EXCEPTION_ACCESS_VIOLATION);
}

}  // namespace

namespace {

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool EPSON_FIXED_ADDRESSES = false;
#else
constexpr bool EPSON_FIXED_ADDRESSES = true;
#endif
#else
constexpr bool EPSON_FIXED_ADDRESSES = true;
#endif

struct EpsonDeviceCase {
    const char* Name;
    host::ScreenFormat Format;
    uint32_t Registers, Memory;
    bool KeepsCaps;  // bit 0x1 of the blit's caps, and no dither
    int Mapped;
};

// The screen's depth and where the driver's values point: a 16-bit screen keeps the blit's
// caps bit 0x1, an 8-bit one (the chip's other depth) loses it and dithers; a "RegBase" at a kernel address is used as it
// is (the memory at its fixed address), and ending the output unmaps nothing.
TEST_F(EpsonOutput, DepthsAndKernelAddresses) {
    const EpsonDeviceCase cases[] = {
        {"16 bits", host::SCREEN_RGB565, EPSON_TEST_REGISTERS, EPSON_TEST_MEMORY, true, 1},
        {"8-bit palette", host::SCREEN_PALETTE8, EPSON_TEST_REGISTERS, EPSON_TEST_MEMORY, false, 1},
        {"kernel addresses", host::SCREEN_RGB565, 0xA0000000, 0xAC000000, true, 0},
    };
    const std::unique_ptr<BlitTestFrame> frame = EpsonRandomFrame(176, 144);
    for (const EpsonDeviceCase& c : cases) {
        SCOPED_TRACE(c.Name);
        if (!c.Mapped && !EPSON_FIXED_ADDRESSES) {
            std::printf("skipped \"%s\": the address sanitizer's shadow covers fixed addresses\n",
                        c.Name);
            continue;
        }
        if (NodeClass* cls = ClassFind(node.Ctx, CLASS_S1D1))
            ClassUnregister(node.Ctx, cls);
        host::EpsonModelReset();
        host::DeviceProfile profile =
            DisplayTestProfile(c.Format, EPSON_TEST_WIDTH, EPSON_TEST_HEIGHT);
        profile.FrameBuffer = c.Memory;
        profile.EpsonRegisters = c.Registers;
        DisplayTestUse(profile, true);
        host::HKEY key = nullptr;
        ASSERT_EQ(host::RegCreateKeyExW(host::HKEY_LOCAL_MACHINE, u"Drivers\\Display\\S1D13806", 0,
                                        0, &key, nullptr),
                  0);
        host::RegSetValueExW(key, u"RegBase", host::REG_DWORD, &c.Registers, 4);
        host::RegSetValueExW(key, u"MemBase", host::REG_DWORD, &c.Memory, 4);
        host::RegCloseKey(key);
        Node* epson = Open(CLASS_S1D1, *frame, EPSON_TEST_VIEWPORT);
        ASSERT_NE(epson, nullptr);
        EpsonOutputNode* e = reinterpret_cast<EpsonOutputNode*>(epson);
        EXPECT_EQ(e->Mapped, c.Mapped);
        if (!c.Mapped) {
            EXPECT_EQ(e->RegisterAddress, uintptr_t(c.Registers));
        }
        OverlayNode* o = AsOverlay(epson);
        EXPECT_EQ((o->Caps & 1) != 0, c.KeepsCaps);
        EXPECT_EQ((o->Blit->Fx.Flags & BLITFX_DITHER) != 0, !c.KeepsCaps);
        ASSERT_EQ(Show(epson, *frame), 0);
        EXPECT_EQ(host::EpsonModelState().Transfers, 1);
        // Ended and opened again: the driver's values still reach the chip and its memory.
        ClassUnregister(node.Ctx, ClassFind(node.Ctx, CLASS_S1D1));
        epson = Open(CLASS_S1D1, *frame, EPSON_TEST_VIEWPORT);
        ASSERT_NE(epson, nullptr);
        ASSERT_EQ(Show(epson, *frame), 0);
        EXPECT_EQ(host::EpsonModelState().Transfers, 2);
        const Rect& d = AsOverlay(epson)->DstRect;
        const std::vector<uint8_t> shot = Screenshot();
        for (int y = d.y; y < d.y + d.height; y += 2)
            ASSERT_TRUE(RowsEqual(shot, y + 1, shot, y, d)) << "row " << y + 1;
    }
}

}  // namespace
