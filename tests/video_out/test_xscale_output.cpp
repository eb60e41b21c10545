// XSCD, XSC2 and XSL2 on the XScale LCD controller's model: the probe of the screen's chain,
// tear-free flipping over 1000 frames on a test clock, the controller zooming rows, the
// screen's own chain given back, and the 2700G's external panel.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "framework/class_registry.h"
#include "framework/context.h"
#include "framework/node_lifecycle.h"
#include "host/device/device_profile.h"
#include "host/device/models/register_bus.h"
#include "host/device/models/xscale_lcd.h"
#include "host/os/time.h"
#include "host/window/display.h"
#include "platform/cpu_identify.h"
#include "platform/phys_memory.h"
#include "platform/settings_registry.h"
#include "tests/engine/engine_test_context.h"
#include "tests/video_out/blit_test_support.h"
#include "tests/video_out/display_output_support.h"
#include "video_out/gdi_output.h"
#include "video_out/xscale_output.h"

namespace {

constexpr uint32_t XSC_TEST_FRAME_BUFFER = 0x30000000;
constexpr uint32_t XSC_TEST_CAPS = CPUCAPS_BASE | CPUCAPS_DSP | CPUCAPS_XSCALE;

// The test clock: each reading is a millisecond after the last, as time passes while the
// driver works; the tests move it on by whole frames between pictures.
std::atomic<uint32_t> g_XscTestTicks{1000};
host::DWORD XscTestTick() { return g_XscTestTicks.fetch_add(1) + 1; }
void XscTestWait(uint32_t ms) { g_XscTestTicks.fetch_add(ms); }

struct XscTestDevice {
    int Width = 240;
    int Height = 320;
    int BootDescriptors = 1;  // -1: the external panel
    uint32_t Caps = XSC_TEST_CAPS;
    uint32_t Model = 0;
};

class XScaleOutput : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        node.Register(OverlayClassTable);
        node.Register(GdiOutputClassTable);
        node.Ctx->Allocator = *HeapAllocator();
        host::SetTickSource(XscTestTick);
        ASSERT_EQ(NodeSet(node.Self(), PLAT_PROJNAME, u"NuvoXScaleTest", 30), 0);
        ForgetProbe();
    }
    void TearDown() override {
        CloseAll();
        ForgetProbe();
        SettingsWrite(FCC("PLAY"), 0x84, nullptr, 0, SETTING_INT);
        host::XScaleLcdModelReset();
        host::DeviceProfileSetForTest(nullptr);
        host::SetTickSource(nullptr);
        host::SetSleepStandIn(nullptr);
        PhysMemDone();
        EngineTest::TearDown();
    }
    // Ends the classes' nodes, as at shut-down: the output's last frame is closed.
    void Close(FourCC id) {
        if (NodeClass* cls = ClassFind(node.Ctx, id); cls && cls->State == CLASS_READY)
            ClassUnregister(node.Ctx, cls);
    }
    void CloseAll() {
        for (FourCC id : {CLASS_XSL2, CLASS_XSC2, CLASS_XSCD})
            Close(id);
    }
    static void ForgetProbe() { SettingsWrite(CLASS_XSCD, XSCALE_PROBED, nullptr, 0, SETTING_INT); }
    // The nodes made for another device end before it goes.
    void UseDevice(const XscTestDevice& d) {
        CloseAll();
        host::DeviceProfile profile = DisplayTestProfile(host::SCREEN_RGB565, d.Width, d.Height);
        profile.FrameBuffer = XSC_TEST_FRAME_BUFFER;
        profile.XScaleLcd = d.BootDescriptors;
        if (d.BootDescriptors < 0) {
            profile.Libraries.push_back({"pvrvadd.dll", {}});
            profile.Escapes = host::PROFILE_ESCAPE_RAW;
        }
        DisplayTestUse(profile, true);
        host::XScaleLcdModelReset();
        node.Ctx->CPUCaps = d.Caps;
        node.Ctx->Platform.Model = d.Model;
    }
    // The classes started again, as at start-up; the node of cls or null.
    Node* Probe(FourCC cls) {
        if (!DisplayClassRestart(node.Ctx, CLASS_XSCD)) {
            node.Register(XScaleClassTable);
        } else {
            DisplayClassRestart(node.Ctx, CLASS_XSC2);
            DisplayClassRestart(node.Ctx, CLASS_XSL2);
        }
        return ContextFindNode(node.Ctx, cls);
    }
    XScaleSettingsNode* Settings() {
        return reinterpret_cast<XScaleSettingsNode*>(ContextFindNode(node.Ctx, CLASS_XSCD));
    }
    static XScaleOutputNode* Xsc(Node* n) { return reinterpret_cast<XScaleOutputNode*>(n); }
    // The output started for the frame over the whole screen, at the scale.
    Node* Open(FourCC cls, const BlitTestFrame& frame, int scaleY = BLITFX_SCALE_ONE) {
        Node* output = nullptr;
        if (cls == CLASS_GDI) {
            output = NodeCreate(CLASS_GDI);
            NodeSetInt(output, VOUT_RESET, 1);
        } else {
            output = ContextFindNode(node.Ctx, cls);
            if (!output)
                output = Probe(cls);
        }
        if (!output)
            return nullptr;
        const Rect whole{0, 0, host::GetSystemMetrics(host::SM_CXSCREEN),
                         host::GetSystemMetrics(host::SM_CYSCREEN)};
        if (!DisplayOutputStart(output, frame.Format, whole))
            return nullptr;
        if (scaleY != BLITFX_SCALE_ONE) {
            BlitFx fx{};
            fx.ScaleX = BLITFX_SCALE_ONE;
            fx.ScaleY = scaleY;
            NodeSet(output, VOUT_FX, &fx, sizeof fx);
            NodeSetInt(output, VOUT_UPDATE, 1);
        }
        return output;
    }
    static int Show(Node* output, const BlitTestFrame& frame) {
        const int r = DisplayOutputShow(output, frame, true);
        XscTestWait(host::XSCALE_LCD_FRAME_MS);
        return r;
    }
};

std::unique_ptr<BlitTestFrame> XscRandomFrame(int width, int height) {
    static std::mt19937 random(108);
    auto frame = std::make_unique<BlitTestFrame>(BlitTestYuv(PF_YUV420), width, height);
    frame->Randomise(&random);
    return frame;
}

// The buffer the controller fetched last, -1 for another frame.
int XscFetchedBuffer() {
    const uint32_t id = host::XScaleLcdModelState().FrameId;
    return id >> 16 == XSCALE_FRAME_ID >> 16 ? int((id >> 4) & 0xFF) : -1;
}

struct XscProbeCase {
    const char* Name;
    XscTestDevice Device;
    host::XScaleLcdScript Script;
    bool SavedProbe;
    bool Settings, Output, LowQuality;
};

TEST_F(XScaleOutput, ProbeFindsTheScreenChainOrRefuses) {
    host::XScaleLcdScript plain;
    host::XScaleLcdScript off;
    off.Disabled = true;
    host::XScaleLcdScript eightBits;
    eightBits.BitsCode = 3;
    host::XScaleLcdScript unmarked;
    unmarked.NoEndMark = true;
    XscTestDevice noXScale;
    noXScale.Caps = CPUCAPS_BASE | CPUCAPS_DSP;
    XscTestDevice threeParts;
    threeParts.BootDescriptors = 3;
    XscTestDevice eightParts;
    eightParts.BootDescriptors = 8;
    XscTestDevice large;
    large.Width = 480;
    large.Height = 640;
    XscTestDevice largeWmmx = large;
    largeWmmx.Caps |= CPUCAPS_WMMX;
    const XscProbeCase cases[] = {
        {"one descriptor", {}, plain, false, true, true, false},
        {"three descriptors", threeParts, plain, false, true, true, false},
        {"eight descriptors", eightParts, plain, false, true, true, false},
        {"no XScale", noXScale, plain, false, false, false, false},
        {"controller off", {}, off, false, false, false, false},
        {"8 bits per pixel", {}, eightBits, false, false, false, false},
        {"no end-of-frame mark", {}, unmarked, false, false, false, false},
        {"no end-of-frame mark, probed before", {}, unmarked, true, true, true, false},
        {"480 x 640", large, plain, false, true, true, true},
        {"480 x 640 with Wireless MMX", largeWmmx, plain, false, true, true, false},
    };
    for (const XscProbeCase& c : cases) {
        SCOPED_TRACE(c.Name);
        UseDevice(c.Device);
        host::XScaleLcdModelScript(c.Script);
        ForgetProbe();
        if (c.SavedProbe) {
            const int one = 1;
            SettingsWrite(CLASS_XSCD, XSCALE_PROBED, &one, sizeof one, SETTING_INT);
        }
        EXPECT_EQ(Probe(CLASS_XSCD) != nullptr, c.Settings);
        EXPECT_EQ(ContextFindNode(node.Ctx, CLASS_XSC2) != nullptr, c.Output);
        EXPECT_EQ(ContextFindNode(node.Ctx, CLASS_XSL2) != nullptr, c.LowQuality);
        int probed = 0;
        EXPECT_EQ(SettingsRead(CLASS_XSCD, XSCALE_PROBED, &probed, sizeof probed, SETTING_INT) &&
                      probed == 1,
                  c.Settings);
        if (XScaleSettingsNode* s = Settings(); s && !c.SavedProbe) {
            const std::vector<uint32_t> boot = host::XScaleLcdBootChain();
            ASSERT_EQ(s->ScreenCount, int(boot.size()));
            for (size_t i = 0; i < boot.size(); ++i)
                EXPECT_EQ(s->ScreenDescriptor[i], boot[i]);
            EXPECT_EQ(s->ScreenBytes, uint64_t(c.Device.Width) * c.Device.Height * 2);
            EXPECT_NE(s->ScreenLastDescriptor, nullptr);
            EXPECT_EQ(s->Stretch, (c.Device.Caps & CPUCAPS_WMMX) ? 0 : 1);
            // The mapping is the frame buffer itself.
            ASSERT_NE(s->ScreenBuffer, nullptr);
            const size_t last = size_t(c.Device.Width) * c.Device.Height * 2 - 2;
            s->ScreenBuffer[last] = 0x1F;
            s->ScreenBuffer[last + 1] = 0;
            host::HDC dc = host::GetDC(nullptr);
            EXPECT_EQ(host::GetPixel(dc, c.Device.Width - 1, c.Device.Height - 1),
                      host::RGB(0, 0, 0xF8));
        }
    }
}

// At 1:1 the panel shows exactly GDI_'s picture, fetched from the output's own buffers.
TEST_F(XScaleOutput, FlippedBuffersShowGdisPicture) {
    UseDevice({});
    const std::unique_ptr<BlitTestFrame> frame = XscRandomFrame(176, 144);
    Node* gdi = Open(CLASS_GDI, *frame);
    ASSERT_NE(gdi, nullptr);
    host::DisplayModelReset();
    ASSERT_EQ(DisplayOutputShow(gdi, *frame, true), 0);
    const std::vector<uint8_t> gdiShot = DisplayModelShot();
    NodeDelete(gdi);
    host::DisplayModelReset();
    Node* xsc = Open(CLASS_XSC2, *frame);
    ASSERT_NE(xsc, nullptr);
    XScaleSettingsNode* s = Settings();
    ASSERT_EQ(s->BufferCount, 3);
    EXPECT_EQ(s->OwnScreen, 1);
    EXPECT_EQ(s->Buffer[0], s->ScreenBuffer);
    ASSERT_EQ(Xsc(xsc)->ChainsBuilt, 1);
    for (int n = 0; n < 4; ++n)
        ASSERT_EQ(Show(xsc, *frame), 0);
    EXPECT_EQ(DisplayModelShot(), gdiShot);
    EXPECT_FALSE(host::XScaleLcdModelState().ShowsFrameBuffer);
    EXPECT_GE(XscFetchedBuffer(), 0);
    EXPECT_EQ(host::XScaleLcdModelState().BadFetches, 0);
}

// 1000 frames at uneven times: the buffer locked for drawing is never the one the controller
// shows, the panel never goes back to an older picture, and the last one reaches it.
TEST_F(XScaleOutput, TheLockedBufferIsNeverTheFetchedOne) {
    UseDevice({});
    const std::unique_ptr<BlitTestFrame> frame = XscRandomFrame(176, 144);
    Node* xsc = Open(CLASS_XSC2, *frame);
    ASSERT_NE(xsc, nullptr);
    OverlayNode* o = AsOverlay(xsc);
    XScaleSettingsNode* s = Settings();
    ASSERT_EQ(Xsc(xsc)->ChainsBuilt, 1);
    std::mt19937 random(66);
    std::uniform_int_distribution<uint32_t> pause(0, 40);
    const size_t frameBytes = s->FrameBytes;
    uint16_t newestShown = 0;
    for (int n = 1; n <= 1000; ++n) {
        XscTestWait(pause(random));
        PlaneSet planes{};
        ASSERT_EQ(o->Lock(o, &planes, 1, 0), 0);
        const int locked = Xsc(xsc)->CurrentBuffer;
        ASSERT_EQ(planes.Plane[0], s->Buffer[locked]);
        ASSERT_NE(locked, XscFetchedBuffer()) << "frame " << n;
        // The frame's number in every pixel.
        uint8_t* pixels = planes.Plane[0];
        pixels[0] = uint8_t(n);
        pixels[1] = uint8_t(n >> 8);
        for (size_t done = 2; done < frameBytes; done *= 2)
            std::memcpy(pixels + done, pixels, std::min(done, frameBytes - done));
        ASSERT_EQ(o->Unlock(o), 0) << "frame " << n;
        const std::vector<uint8_t> shown = host::XScaleLcdModelFrame();
        const uint16_t first = uint16_t(shown[0] | shown[1] << 8);
        if (XscFetchedBuffer() >= 0) {
            // Every pixel the same: the frame equals itself one pixel on.
            ASSERT_EQ(std::memcmp(shown.data(), shown.data() + 2, shown.size() - 2), 0)
                << "a torn frame";
            ASSERT_GE(first, newestShown);
            newestShown = first;
        }
    }
    XscTestWait(2 * host::XSCALE_LCD_FRAME_MS);
    host::XScaleLcdModelRun();
    const std::vector<uint8_t> shown = host::XScaleLcdModelFrame();
    EXPECT_EQ(uint16_t(shown[0] | shown[1] << 8), 1000);
    EXPECT_GT(host::XScaleLcdModelState().FrameEnds, 1000);
}

struct XscStretchCase {
    const char* Name;
    XscTestDevice Device;
    FourCC Class;
    int ScaleY;
};

// With zooming, the blit is made at the lower scale and the controller shows every picture
// row on two panel rows.
TEST_F(XScaleOutput, StretchShowsEachRowOnTwoPanelRows) {
    XscTestDevice large;
    large.Width = 480;
    large.Height = 640;
    const XscStretchCase cases[] = {
        {"XSC2 at scale 2", {}, CLASS_XSC2, 2 * BLITFX_SCALE_ONE},
        {"XSL2 at scale 1", large, CLASS_XSL2, BLITFX_SCALE_ONE},
    };
    const std::unique_ptr<BlitTestFrame> frame = XscRandomFrame(176, 144);
    for (const XscStretchCase& c : cases) {
        SCOPED_TRACE(c.Name);
        UseDevice(c.Device);
        Node* out = Open(c.Class, *frame, c.ScaleY);
        ASSERT_NE(out, nullptr);
        ASSERT_EQ(Xsc(out)->ChainsBuilt, 1);
        for (int n = 0; n < 3; ++n)
            ASSERT_EQ(Show(out, *frame), 0);
        const Rect d = AsOverlay(out)->DstRect;
        ASSERT_EQ(d.height, 144 * c.ScaleY / BLITFX_SCALE_ONE);
        XScaleSettingsNode* s = Settings();
        const std::vector<uint8_t> shot = DisplayModelShot();
        const size_t line = size_t(c.Device.Width) * 3;
        std::vector<int> used;
        for (int i = 0; i < d.height; i += 2) {
            const int r = d.y + i;
            ASSERT_EQ(s->RowTable[r], s->RowTable[r + 1]) << "row " << r;
            used.push_back(s->RowTable[r]);
            ASSERT_TRUE(std::equal(shot.begin() + ptrdiff_t(r * line),
                                   shot.begin() + ptrdiff_t((r + 1) * line),
                                   shot.begin() + ptrdiff_t((r + 1) * line)))
                << "row " << r;
        }
        // The blit's rows, each once, in order.
        ASSERT_EQ(used.size(), size_t(d.height / 2));
        for (size_t i = 1; i < used.size(); ++i)
            ASSERT_EQ(used[i], used[i - 1] + 1);
        // The picture is there: its middle row is not black.
        const int mid = d.y + d.height / 2;
        EXPECT_TRUE(std::any_of(shot.begin() + ptrdiff_t(mid * line),
                                shot.begin() + ptrdiff_t((mid + 1) * line),
                                [](uint8_t v) { return v != 0; }));
        Close(c.Class);
    }
}

// Without flipping there is one buffer, the screen's own frame, and the picture is GDI_'s.
TEST_F(XScaleOutput, WithoutFlipTheBufferIsTheScreensOwn) {
    UseDevice({});
    const std::unique_ptr<BlitTestFrame> frame = XscRandomFrame(176, 144);
    ASSERT_NE(Probe(CLASS_XSCD), nullptr);
    ASSERT_EQ(NodeSetInt(&Settings()->Base, XSCALE_FLIP, 0), 0);
    Node* xsc = Open(CLASS_XSC2, *frame);
    ASSERT_NE(xsc, nullptr);
    XScaleSettingsNode* s = Settings();
    ASSERT_EQ(s->BufferCount, 1);
    EXPECT_EQ(s->Buffer[0], s->ScreenBuffer);
    for (int n = 0; n < 3; ++n)
        ASSERT_EQ(Show(xsc, *frame), 0);
    const std::vector<uint8_t> own = DisplayModelShot();
    // Turning flipping on makes the three buffers while the output runs.
    ASSERT_EQ(NodeSetInt(&s->Base, XSCALE_FLIP, 1), 0);
    EXPECT_EQ(s->BufferCount, 3);
    EXPECT_EQ(Xsc(xsc)->ChainsBuilt, 1);
    for (int n = 0; n < 3; ++n)
        ASSERT_EQ(Show(xsc, *frame), 0);
    EXPECT_EQ(DisplayModelShot(), own);
}

// Closing or hiding the output gives the controller back its own chain, the picture copied
// into the screen's frame.
TEST_F(XScaleOutput, RestoreBringsTheScreensChainBack) {
    UseDevice({});
    const std::unique_ptr<BlitTestFrame> frame = XscRandomFrame(176, 144);
    Node* xsc = Open(CLASS_XSC2, *frame);
    ASSERT_NE(xsc, nullptr);
    for (int n = 0; n < 3; ++n)
        ASSERT_EQ(Show(xsc, *frame), 0);
    const std::vector<uint8_t> picture = DisplayModelShot();
    ASSERT_GE(XscFetchedBuffer(), 0);
    ASSERT_EQ(NodeSetInt(xsc, VOUT_VISIBLE, 0), 0);
    NodeSetInt(xsc, VOUT_UPDATE, 1);
    ASSERT_EQ(AsOverlay(xsc)->Shown, 0);
    EXPECT_EQ(Settings()->FlipPending, 0);
    host::XScaleLcdModelFrameEnd();
    const host::XScaleLcdState state = host::XScaleLcdModelState();
    EXPECT_TRUE(state.ShowsFrameBuffer);
    EXPECT_EQ(XscFetchedBuffer(), -1);
    const std::vector<uint32_t> boot = host::XScaleLcdBootChain();
    ASSERT_EQ(state.Sources.size(), boot.size());
    EXPECT_EQ(state.Sources[0], XSC_TEST_FRAME_BUFFER);
    EXPECT_EQ(DisplayModelShot(), picture);
    // Shown again, then closed: the same.
    ASSERT_EQ(NodeSetInt(xsc, VOUT_VISIBLE, 1), 0);
    NodeSetInt(xsc, VOUT_UPDATE, 1);
    for (int n = 0; n < 3; ++n)
        ASSERT_EQ(Show(xsc, *frame), 0);
    ASSERT_GE(XscFetchedBuffer(), 0);
    Close(CLASS_XSC2);
    host::XScaleLcdModelFrameEnd();
    EXPECT_TRUE(host::XScaleLcdModelState().ShowsFrameBuffer);
    EXPECT_EQ(Settings()->Owner, nullptr);
}

// One owner of the controller at a time; a controller in a state the driver does not know
// fails that frame with a device error.
TEST_F(XScaleOutput, OwnershipAndUnknownStates) {
    XscTestDevice large;
    large.Width = 480;
    large.Height = 640;
    UseDevice(large);
    const std::unique_ptr<BlitTestFrame> frame = XscRandomFrame(176, 144);
    Node* xsc = Open(CLASS_XSC2, *frame);
    ASSERT_NE(xsc, nullptr);
    OverlayNode* low = AsOverlay(ContextFindNode(node.Ctx, CLASS_XSL2));
    ASSERT_NE(low, nullptr);
    EXPECT_EQ(low->Init(low), ERR_DEVICEERROR);
    ASSERT_EQ(Show(xsc, *frame), 0);
    // Memory is kept while owned, and released on request once not.
    EXPECT_EQ(NodeSetInt(&Settings()->Base, NODE_RELEASE_MEMORY, 1), ERR_INVALIDPARAM);
    host::XScaleLcdScript off;
    off.Disabled = true;
    host::XScaleLcdModelScript(off);
    OverlayNode* o = AsOverlay(xsc);
    PlaneSet planes{};
    ASSERT_EQ(o->Lock(o, &planes, 1, 0), 0);
    EXPECT_EQ(o->Unlock(o), ERR_DEVICEERROR);
    host::XScaleLcdModelScript({});
    Close(CLASS_XSC2);
    EXPECT_EQ(NodeSetInt(&Settings()->Base, NODE_RELEASE_MEMORY, 1), 0);
    EXPECT_EQ(Settings()->BufferCount, 0);
}

// The first settings change allocates the buffers when the player's saved output is XScale's.
TEST_F(XScaleOutput, BuffersAtStartForTheSavedOutput) {
    UseDevice({});
    for (FourCC saved : {CLASS_GDI, CLASS_XSC2}) {
        SettingsWrite(FCC("PLAY"), 0x84, &saved, sizeof saved, SETTING_INT);
        ASSERT_NE(Probe(CLASS_XSCD), nullptr);
        XScaleSettingsNode* s = Settings();
        EXPECT_EQ(NodeSetInt(&s->Base, NODE_SETTINGS_CHANGED, 1), ERR_INVALIDPARAM);
        EXPECT_EQ(s->BufferCount, saved == CLASS_XSC2 ? 3 : 0);
        // Only the first change counts.
        XScaleFreeBuffers(s);
        NodeSetInt(&s->Base, NODE_SETTINGS_CHANGED, 1);
        EXPECT_EQ(s->BufferCount, 0);
    }
}

// Model 39 with the 2700G: the controller drives the external panel only while the output
// shows, and a chip that never reports the switch costs a bounded wait.
TEST_F(XScaleOutput, ExternalPanelOfModel39) {
    XscTestDevice axim;
    axim.Width = 480;
    axim.Height = 640;
    axim.BootDescriptors = -1;
    axim.Model = 39;
    axim.Caps |= CPUCAPS_WMMX;
    UseDevice(axim);
    const std::unique_ptr<BlitTestFrame> frame = XscRandomFrame(176, 144);
    Node* gdi = Open(CLASS_GDI, *frame);
    ASSERT_NE(gdi, nullptr);
    ASSERT_EQ(DisplayOutputShow(gdi, *frame, true), 0);
    const std::vector<uint8_t> gdiShot = DisplayModelShot();
    NodeDelete(gdi);
    host::DisplayModelReset();
    Node* xsc = Open(CLASS_XSC2, *frame);
    ASSERT_NE(xsc, nullptr);
    XScaleSettingsNode* s = Settings();
    EXPECT_EQ(s->ExternalPanel, 1);
    EXPECT_EQ(s->Stretch, 0);
    ASSERT_EQ(s->BufferCount, 3);
    EXPECT_EQ(s->OwnScreen, 0);
    for (int n = 0; n < 3; ++n)
        ASSERT_EQ(Show(xsc, *frame), 0);
    EXPECT_TRUE(host::XScaleLcdModelState().ChipSwitched);
    EXPECT_EQ(DisplayModelShot(), gdiShot);
    Close(CLASS_XSC2);
    EXPECT_FALSE(host::XScaleLcdModelState().ChipSwitched);
    EXPECT_TRUE(host::XScaleLcdModelState().ShowsFrameBuffer);

    host::XScaleLcdScript stuck;
    stuck.ChipNeverSwitches = true;
    host::XScaleLcdModelScript(stuck);
    xsc = Probe(CLASS_XSC2);
    ASSERT_NE(xsc, nullptr);
    xsc = Open(CLASS_XSC2, *frame);
    ASSERT_NE(xsc, nullptr);
    const uint32_t before = g_XscTestTicks.load();
    Show(xsc, *frame);
    EXPECT_FALSE(host::XScaleLcdModelState().ChipSwitched);
    EXPECT_LT(g_XscTestTicks.load() - before, 10u * XSCALE_CHIP_TRIES);
}

}  // namespace

namespace {

// Writes an LCD controller register as the operating system might have left it.
void XscTestSetRegister(uint32_t offset, uint32_t value) {
    void* registers = PhysMemMap(host::XSCALE_LCD_PHYSICAL, host::XSCALE_BLOCK_BYTES, 0);
    ASSERT_NE(registers, nullptr);
    host::RegWrite32(reinterpret_cast<uintptr_t>(registers) + offset, value);
    PhysMemUnmap(registers);
}

// A chain of descriptors in physical memory of the test's own: count of them, each pointing
// to the next (the last to loopTo, -1 nowhere), over sources from source on.
struct XscTestChain {
    uint32_t* Words = nullptr;
    uint32_t Physical = 0;
    XscTestChain(int count, int loopTo, uint32_t source, uint32_t length) {
        Words = static_cast<uint32_t*>(host::pmem_malloc(4096, 0));
        Physical = uint32_t(host::pmem_get_phys_addr(Words));
        for (int i = 0; i < count; ++i) {
            const int next = i + 1 < count ? i + 1 : loopTo;
            Words[4 * i] = next < 0 ? 0x7FFF0000u : Physical + uint32_t(16 * next);
            Words[4 * i + 1] = source + uint32_t(i) * length;
            Words[4 * i + 2] = 0;
            Words[4 * i + 3] = length | (i + 1 == count ? host::XSCALE_LCD_END_OF_FRAME : 0);
        }
    }
    ~XscTestChain() { host::pmem_free(Words); }
};

struct XscHostileCase {
    const char* Name;
    void (*Edit)();
};

// Whatever the controller's registers and the screen's chain say, the probe refuses without a
// fault: a panel larger than the chain, a chain that never loops within 8 descriptors or
// leads nowhere, sources off page boundaries, lengths that overflow.
TEST_F(XScaleOutput, HostileControllerStatesAreRefused) {
    static std::unique_ptr<XscTestChain> chain;
    const XscHostileCase cases[] = {
        {"a panel of 1024 x 1024", [] { XscTestSetRegister(host::XSCALE_LCD_CONTROL1, 0x3FF);
                                        XscTestSetRegister(host::XSCALE_LCD_CONTROL2, 0x3FF); }},
        {"a descriptor address nowhere",
         [] { XscTestSetRegister(host::XSCALE_LCD_DESCRIPTOR0, 0x7FFF0000); }},
        {"nine descriptors in a row",
         [] {
             chain = std::make_unique<XscTestChain>(9, 0, XSC_TEST_FRAME_BUFFER, 4096);
             XscTestSetRegister(host::XSCALE_LCD_DESCRIPTOR0, chain->Physical);
         }},
        {"a chain leading nowhere",
         [] {
             chain = std::make_unique<XscTestChain>(3, -1, XSC_TEST_FRAME_BUFFER, 51200);
             XscTestSetRegister(host::XSCALE_LCD_DESCRIPTOR0, chain->Physical);
         }},
        {"sources off page boundaries",
         [] {
             chain = std::make_unique<XscTestChain>(3, 0, XSC_TEST_FRAME_BUFFER + 2, 51200);
             XscTestSetRegister(host::XSCALE_LCD_DESCRIPTOR0, chain->Physical);
         }},
        {"lengths as large as they come",
         [] {
             chain = std::make_unique<XscTestChain>(8, 0, XSC_TEST_FRAME_BUFFER, 0x1FFFFF);
             XscTestSetRegister(host::XSCALE_LCD_DESCRIPTOR0, chain->Physical);
         }},
    };
    for (const XscHostileCase& c : cases) {
        SCOPED_TRACE(c.Name);
        UseDevice({});
        ForgetProbe();
        c.Edit();
        EXPECT_EQ(Probe(CLASS_XSCD), nullptr);
        EXPECT_EQ(ContextFindNode(node.Ctx, CLASS_XSC2), nullptr);
        chain.reset();
    }
    // The external panel's frame as the driver hands it out must be the panel's.
    XscTestDevice axim;
    axim.Width = 480;
    axim.Height = 640;
    axim.BootDescriptors = -1;
    axim.Model = 39;
    UseDevice(axim);
    host::RawFrameBufferInfo raw{};
    raw.wFormat = host::RAW_FORMAT_565;
    raw.wBPP = 16;
    raw.pFramePointer = nullptr;
    raw.cxStride = 2;
    raw.cyStride = 960;
    raw.cxPixels = 480;
    raw.cyPixels = 640;
    host::DisplayModelSetRawRecord(&raw);
    EXPECT_EQ(Probe(CLASS_XSCD), nullptr);
    static uint8_t small[16];
    raw.pFramePointer = small;
    raw.cyStride = -960;
    host::DisplayModelSetRawRecord(&raw);
    EXPECT_EQ(Probe(CLASS_XSCD), nullptr);
    host::DisplayModelSetRawRecord(nullptr);
    EXPECT_NE(Probe(CLASS_XSCD), nullptr);
}

// Turning zooming off while the output runs makes the chains plain again; on again, doubled.
TEST_F(XScaleOutput, StretchChangesRebuildTheChains) {
    UseDevice({});
    const std::unique_ptr<BlitTestFrame> frame = XscRandomFrame(176, 144);
    Node* xsc = Open(CLASS_XSC2, *frame, 2 * BLITFX_SCALE_ONE);
    ASSERT_NE(xsc, nullptr);
    XScaleSettingsNode* s = Settings();
    const Rect d = AsOverlay(xsc)->DstRect;
    ASSERT_EQ(s->RowTable[d.y], s->RowTable[d.y + 1]);
    ASSERT_EQ(NodeSetInt(&s->Base, XSCALE_STRETCH, 0), 0);
    int value = -1;
    ASSERT_EQ(NodeGet(&s->Base, XSCALE_STRETCH, &value, sizeof value), 0);
    EXPECT_EQ(value, 0);
    for (int r = 0; r < s->LcdHeight; ++r)
        ASSERT_EQ(s->RowTable[r], r);
    EXPECT_EQ(Xsc(xsc)->ChainsBuilt, 1);
    ASSERT_EQ(Show(xsc, *frame), 0);
    ASSERT_EQ(NodeSetInt(&s->Base, XSCALE_STRETCH, 1), 0);
    EXPECT_EQ(s->RowTable[d.y], s->RowTable[d.y + 1]);
    EXPECT_EQ(Xsc(xsc)->ChainsBuilt, 1);
    ASSERT_EQ(Show(xsc, *frame), 0);
}

}  // namespace

namespace {

// Reads an LCD controller register as the test sees the hardware.
uint32_t XscTestRegister(uint32_t offset) {
    void* registers = PhysMemMap(host::XSCALE_LCD_PHYSICAL, host::XSCALE_BLOCK_BYTES, 0);
    EXPECT_NE(registers, nullptr);
    if (!registers)
        return 0;
    const uint32_t value = host::RegRead32(reinterpret_cast<uintptr_t>(registers) + offset);
    PhysMemUnmap(registers);
    return value;
}

// Sleeps move the test clock instead of passing real time; the total slept is counted.
std::atomic<uint32_t> g_XscTestSlept{0};
void XscTestSleep(host::DWORD ms) {
    g_XscTestSlept.fetch_add(ms);
    XscTestWait(ms);
}

struct XscTurnCase {
    const char* Name;
    int ScreenWidth, ScreenHeight;  // as the system reports the screen
    int PanelWidth, PanelHeight;    // as the controller scans it
    uint32_t Model;
    uint32_t OsVersion;
    uint32_t Direction;
};

// The output's format follows the screen's orientation against the panel's; on models 3 and 4,
// and on model 68 before OS 5.00 with a 240 x 320 panel, a turned panel's mirrors are exchanged.
TEST_F(XScaleOutput, TurnedPanelsMirrorsExchangedOnModelsThreeFourAndSixtyEight) {
    constexpr uint32_t turned = DIR_SWAPXY | DIR_MIRRORY;
    constexpr uint32_t exchanged = DIR_SWAPXY | DIR_MIRRORX;
    const XscTurnCase cases[] = {
        {"upright, model 3", 240, 320, 240, 320, 3, 420, 0},
        {"turned, another model", 320, 240, 240, 320, 7, 420, turned},
        {"turned, model 3", 320, 240, 240, 320, 3, 420, exchanged},
        {"turned, model 4", 320, 240, 240, 320, 4, 500, exchanged},
        {"turned, model 68 on 4.21", 320, 240, 240, 320, 68, 421, exchanged},
        {"turned, model 68 on 5.00", 320, 240, 240, 320, 68, 500, turned},
        {"turned 480 x 640, model 68 on 4.21", 640, 480, 480, 640, 68, 421, turned},
        {"upright, model 68 on 4.21", 240, 320, 240, 320, 68, 421, 0},
    };
    for (const XscTurnCase& c : cases) {
        SCOPED_TRACE(c.Name);
        XscTestDevice d;
        d.Width = c.ScreenWidth;
        d.Height = c.ScreenHeight;
        d.Model = c.Model;
        UseDevice(d);
        node.Ctx->Platform.OsVersion = c.OsVersion;
        node.Ctx->RotationCache = 0;
        // The controller scans the panel in its own orientation.
        XscTestSetRegister(host::XSCALE_LCD_CONTROL1, uint32_t(c.PanelWidth - 1));
        XscTestSetRegister(host::XSCALE_LCD_CONTROL2, uint32_t(c.PanelHeight - 1));
        ForgetProbe();
        Node* xsc = Probe(CLASS_XSC2);
        ASSERT_NE(xsc, nullptr);
        const VideoFormat& out = AsOverlay(xsc)->OutFormat.Video;
        EXPECT_EQ(out.Width, c.PanelWidth);
        EXPECT_EQ(out.Height, c.PanelHeight);
        EXPECT_EQ(out.Pitch, c.PanelWidth * 2);
        EXPECT_EQ(out.Direction, c.Direction);
        // Starting the output keeps the rule.
        const std::unique_ptr<BlitTestFrame> frame = XscRandomFrame(176, 144);
        ASSERT_NE(Open(CLASS_XSC2, *frame), nullptr);
        EXPECT_EQ(AsOverlay(xsc)->OutFormat.Video.Direction, c.Direction);
        Close(CLASS_XSC2);
    }
}

// A controller the driver finds in a state it does not know: asked again after 50 ms, when it
// passed, the frame flips; when the system keeps it on a chain of its own, that frame fails
// with a device error within a bounded wait, and the frames after it flip once the screen's
// chain is back.
TEST_F(XScaleOutput, UnrecognisedControllerStatesAreAskedAgainThenFail) {
    host::SetSleepStandIn(XscTestSleep);
    UseDevice({});
    const std::unique_ptr<BlitTestFrame> frame = XscRandomFrame(176, 144);
    Node* xsc = Open(CLASS_XSC2, *frame);
    ASSERT_NE(xsc, nullptr);
    OverlayNode* o = AsOverlay(xsc);
    ASSERT_EQ(Xsc(xsc)->ChainsBuilt, 1);
    const uint32_t bootFirst = host::XScaleLcdBootChain().at(0);

    // A passing state: the register reads an address nobody knows until the next frame end.
    host::XScaleLcdModelFrameEnd();
    XscTestSetRegister(host::XSCALE_LCD_DESCRIPTOR0, 0x7FFF0000);
    ASSERT_EQ(XScaleCurrentBuffer(Settings()), XSCALE_SHOWS_UNKNOWN);
    g_XscTestSlept = 0;
    PlaneSet planes{};
    ASSERT_EQ(o->Lock(o, &planes, 1, 0), 0);
    EXPECT_GE(g_XscTestSlept.load(), 50u);
    EXPECT_LT(g_XscTestSlept.load(), 60u);
    EXPECT_EQ(o->Unlock(o), 0);
    for (int n = 0; n < 3; ++n)
        ASSERT_EQ(Show(xsc, *frame), 0);
    EXPECT_GE(XscFetchedBuffer(), 0);

    // The system restarts the controller on a chain of its own over the frame buffer.
    Close(CLASS_XSC2);
    host::XScaleLcdModelFrameEnd();
    xsc = Open(CLASS_XSC2, *frame);
    ASSERT_NE(xsc, nullptr);
    o = AsOverlay(xsc);
    XscTestChain own(2, 0, XSC_TEST_FRAME_BUFFER, 240 * 320);
    XscTestSetRegister(host::XSCALE_LCD_CONTROL0, 0);
    XscTestSetRegister(host::XSCALE_LCD_DESCRIPTOR0, own.Physical);
    XscTestSetRegister(host::XSCALE_LCD_CONTROL0, host::XSCALE_LCD_ENABLE);
    host::XScaleLcdModelFrameEnd();
    ASSERT_EQ(XScaleCurrentBuffer(Settings()), XSCALE_SHOWS_UNKNOWN);
    g_XscTestSlept = 0;
    ASSERT_EQ(o->Lock(o, &planes, 1, 0), 0);
    EXPECT_EQ(o->Unlock(o), ERR_DEVICEERROR);
    EXPECT_GE(g_XscTestSlept.load(), 100u);
    EXPECT_LT(g_XscTestSlept.load(), 200u);
    EXPECT_TRUE(host::XScaleLcdModelState().ShowsFrameBuffer);

    // The screen's own chain again: the next frames flip.
    XscTestSetRegister(host::XSCALE_LCD_CONTROL0, 0);
    XscTestSetRegister(host::XSCALE_LCD_DESCRIPTOR0, bootFirst);
    XscTestSetRegister(host::XSCALE_LCD_CONTROL0, host::XSCALE_LCD_ENABLE);
    host::XScaleLcdModelFrameEnd();
    for (int n = 0; n < 3; ++n)
        ASSERT_EQ(Show(xsc, *frame), 0);
    EXPECT_GE(XscFetchedBuffer(), 0);
    Close(CLASS_XSC2);
    host::SetSleepStandIn(nullptr);
}

struct XscSwitchCase {
    const char* Name;
    int BootDescriptors;
    bool Branches;  // the first switch goes through the branch register
    bool DisableIgnored = false;  // the controller does not stop at a frame end
};

// When the screen chain's last descriptor cannot be patched, the first switch away from the
// screen goes through the branch register (one descriptor) or by stopping the controller and
// starting it on the output's chain (several); either way the panel then shows GDI_'s
// picture from the output's buffers, and closing gives the screen's chain back.
TEST_F(XScaleOutput, SwitchesWithoutAPatchableScreenDescriptor) {
    host::SetSleepStandIn(XscTestSleep);
    const XscSwitchCase cases[] = {
        {"one descriptor: the branch register", 1, true},
        {"three descriptors: stopped and started again", 3, false},
        {"three descriptors, a controller that does not stop: turned off after 30 ms", 3, false,
         true},
    };
    const std::unique_ptr<BlitTestFrame> frame = XscRandomFrame(176, 144);
    for (const XscSwitchCase& c : cases) {
        SCOPED_TRACE(c.Name);
        XscTestDevice d;
        d.BootDescriptors = c.BootDescriptors;
        UseDevice(d);
        Node* gdi = Open(CLASS_GDI, *frame);
        ASSERT_NE(gdi, nullptr);
        ASSERT_EQ(DisplayOutputShow(gdi, *frame, true), 0);
        const std::vector<uint8_t> gdiShot = DisplayModelShot();
        NodeDelete(gdi);
        host::DisplayModelReset();
        Node* xsc = Open(CLASS_XSC2, *frame);
        ASSERT_NE(xsc, nullptr);
        OverlayNode* o = AsOverlay(xsc);
        XScaleSettingsNode* s = Settings();
        ASSERT_EQ(s->ScreenCount, c.BootDescriptors);
        ASSERT_NE(s->ScreenLastDescriptor, nullptr);
        PhysMemUnmap(s->ScreenLastDescriptor);
        s->ScreenLastDescriptor = nullptr;
        host::XScaleLcdScript script;
        script.DisableIgnored = c.DisableIgnored;
        host::XScaleLcdModelSetScript(script);
        // A frame has just begun: the switch is made well before the next frame end.
        host::XScaleLcdModelFrameEnd();
        PlaneSet planes{};
        ASSERT_EQ(o->Lock(o, &planes, 1, 0), 0);
        const int current = Xsc(xsc)->CurrentBuffer;
        const uint32_t first = s->DescriptorRanges[current].Range[0].Physical;
        g_XscTestSlept = 0;
        ASSERT_EQ(o->Unlock(o), 0);
        // Stopping waits for a frame end, 30 polls at most, then turns the controller off.
        if (c.DisableIgnored) {
            EXPECT_GE(g_XscTestSlept.load(), 31u);
        } else {
            EXPECT_LE(g_XscTestSlept.load(), c.Branches ? 0u : 20u);
        }
        host::XScaleLcdModelSetScript({});
        EXPECT_EQ(s->ScreenPatched, 0);
        if (c.Branches) {
            EXPECT_EQ(XscTestRegister(host::XSCALE_LCD_BRANCH0), first | 1);
        } else {
            EXPECT_EQ(XscTestRegister(host::XSCALE_LCD_BRANCH0), 0u);
            EXPECT_NE(XscTestRegister(host::XSCALE_LCD_CONTROL0) & host::XSCALE_LCD_ENABLE, 0u);
            EXPECT_EQ(XscTestRegister(host::XSCALE_LCD_CONTROL0) & host::XSCALE_LCD_DISABLE, 0u);
            // Started again: the next frame is fetched from the output's first descriptor.
            EXPECT_EQ(XscTestRegister(host::XSCALE_LCD_DESCRIPTOR0), first);
        }
        host::XScaleLcdModelFrameEnd();
        EXPECT_EQ(XscFetchedBuffer(), current);
        EXPECT_EQ(XscTestRegister(host::XSCALE_LCD_BRANCH0), 0u);
        for (int n = 0; n < 3; ++n)
            ASSERT_EQ(Show(xsc, *frame), 0);
        EXPECT_EQ(DisplayModelShot(), gdiShot);
        EXPECT_EQ(host::XScaleLcdModelState().BadFetches, 0);
        Close(CLASS_XSC2);
        host::XScaleLcdModelFrameEnd();
        EXPECT_TRUE(host::XScaleLcdModelState().ShowsFrameBuffer);
        EXPECT_EQ(XscFetchedBuffer(), -1);
    }
    host::SetSleepStandIn(nullptr);
}

}  // namespace
