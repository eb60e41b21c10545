// QTVO: the escape record (table of the eight directions and of frame buffer sizes), the
// overlay plane it shows composed over the screen against GDI_'s picture, hiding, and the
// fall-back into the raw frame buffer, whose frames the presenter is told.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "framework/class_registry.h"
#include "framework/context.h"
#include "framework/node_lifecycle.h"
#include "host/device/device_profile.h"
#include "host/device/phys_mem.h"
#include "host/window/display.h"
#include "host/window/gdi.h"
#include "platform/phys_memory.h"
#include "tests/engine/engine_test_context.h"
#include "tests/video_out/blit_test_support.h"
#include "tests/video_out/display_output_support.h"
#include "video_out/frame_install.h"
#include "video_out/gdi_output.h"
#include "video_out/qtv_output.h"

namespace {

// The tests choose a device profile, open the output class on it, show a frame and examine either
// the record passed to the driver or a screenshot of the modelled display. With physical memory at
// hand the output fills its own frame buffers and the driver shows them as a plane where the
// screen holds the key colour. When that memory is used up it writes into the raw frame buffer
// instead. In both cases the picture of the GDI_ output, drawn under the same conditions, is the
// reference.
constexpr int QTV_TEST_WIDTH = 240, QTV_TEST_HEIGHT = 320;

// Holds a modelled screen that a test may replace with UseScreen before it opens an output; the
// escapes and the memory strategy of the profile decide which way the output can work.
class QtvOutput : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        DisplayTestRegister(node);
        // The display model needs a converter to compose the plane into a screenshot. It is global
        // to the model, so TearDown takes it out again.
        BlitterInstallPlaneConverter();
        UseScreen(host::SCREEN_RGB8888, host::PROFILE_ESCAPE_QTV | host::PROFILE_ESCAPE_RAW,
                  host::MEMORY_ALLOCPHYSMEM);
    }
    // The class is unregistered first, while the context still exists, and the base goes last
    // because the steps before it work on its context. Removing the class also lets the next test
    // decide afresh whether the device supports it.
    void TearDown() override {
        if (NodeClass* cls = ClassFind(node.Ctx, CLASS_QTVO))
            ClassUnregister(node.Ctx, cls);
        host::DisplayPlaneSetConverter(nullptr);
        PhysMemDone();
        EngineTest::TearDown();
    }
    // Replaces the whole profile, so each call states the escapes and the memory strategy anew;
    // nothing carries over from the previous screen.
    void UseScreen(host::ScreenFormat format, uint32_t escapes, host::MemoryStrategy memory) {
        host::DeviceProfile profile = DisplayTestProfile(format, QTV_TEST_WIDTH, QTV_TEST_HEIGHT);
        profile.Escapes = escapes;
        profile.Memory = memory;
        DisplayTestUse(profile, true);
    }
    Node* Probe() { return DisplayClassProbe(node, CLASS_QTVO, QtvOutputClassTable); }
    // Gives null when the class refuses the device or the output cannot be built, so callers check
    // the result before using the node.
    Node* Open(FourCC cls, const VideoFormat& format, Rect viewport, uint32_t direction = 0) {
        return DisplayOutputOpen(node, cls, QtvOutputClassTable, format, viewport, direction);
    }
    static int Show(Node* output, const BlitTestFrame& frame) {
        return DisplayOutputShow(output, frame, true);
    }
    static std::vector<uint8_t> Screenshot() { return DisplayModelShot(); }
    // The player's part: the output rectangle painted in the colour key.
    static void PaintKey(const Rect& r) { DisplayTestPaintKey(r); }
};

// The generator is static with a fixed seed: successive frames differ, but a run with the same
// order of tests gets the same pictures again. Random content makes a shifted, turned or mirrored
// picture differ from the right one.
std::unique_ptr<BlitTestFrame> QtvRandomFrame(int width, int height) {
    static std::mt19937 random(111);
    auto frame = std::make_unique<BlitTestFrame>(BlitTestYuv(PF_YUV420), width, height);
    frame->Randomise(&random);
    return frame;
}

// The three zeros are the positions after the bit counts. Only the counts matter here, as in 16
// bits split 5, 6 and 5.
PixelFormat QtvRgb(int bits, int r, int g, int b) {
    PixelFormat f{};
    PixelFormatSetRgb(&f, bits, r, g, b, 0, 0, 0);
    return f;
}

// The driver gets only the directions 0, 3, 5 and 6. The other four are reached by mirroring in
// the blitter as well: direction 1 becomes driver direction 3 with a mirror, and 7 becomes 5 with
// a mirror.
TEST(QtvDirections, DriverTurnsAndBlitterMirror) {
    const struct {
        uint32_t Fx, Driver;
        int Mirror;
        uint32_t Mode;
    } cases[] = {
        {0, 0, 0, 0x80}, {1, 3, 1, 0x84}, {2, 6, 1, 0x83}, {3, 3, 0, 0x84},
        {4, 0, 1, 0x80}, {5, 5, 0, 0x87}, {6, 6, 0, 0x83}, {7, 5, 1, 0x87},
    };
    for (const auto& c : cases) {
        // Starts at a value that is neither answer, so a function that forgets to write it fails
        // the test.
        int mirror = -1;
        EXPECT_EQ(QtvDriverDirection(c.Fx, &mirror), c.Driver) << c.Fx;
        EXPECT_EQ(mirror, c.Mirror) << c.Fx;
    }
}

TEST_F(QtvOutput, RecordForEachDirection) {
    const std::unique_ptr<BlitTestFrame> frame = QtvRandomFrame(176, 144);
    const Rect viewport{16, 32, 200, 240};
    // Indexed by direction. Eight directions share four modes, since those that differ only by the
    // blitter's mirror look the same to the driver: 1 and 3 both give 0x84.
    const uint32_t modes[8] = {0x80, 0x84, 0x83, 0x84, 0x80, 0x87, 0x83, 0x87};
    for (uint32_t d = 0; d < 8; ++d) {
        SCOPED_TRACE(d);
        Node* qtv = Open(CLASS_QTVO, frame->Format, viewport, d);
        ASSERT_NE(qtv, nullptr);
        ASSERT_EQ(Show(qtv, *frame), 0);
        QtvOutputNode* q = AsQtvOutput(qtv);
        const uint32_t* w = q->EscapeRecord;
        const Rect& dst = q->Overlay.DstRect;
        EXPECT_EQ(w[host::QTV_WORD_MODE], modes[d]);
        EXPECT_EQ(w[host::QTV_WORD_FORMAT], uint32_t(host::QTV_FORMAT_NV21));
        EXPECT_EQ(w[host::QTV_WORD_ROW], 176u);
        // The chroma plane follows the luma plane directly, 176 x 144 = 25344 bytes further on in
        // physical memory.
        EXPECT_EQ(w[host::QTV_WORD_CHROMA], w[host::QTV_WORD_PHYSICAL] + 176u * 144u);
        // Left and right are both inside the picture, so the width is their difference plus one.
        EXPECT_EQ(w[host::QTV_WORD_RIGHT] - w[host::QTV_WORD_LEFT] + 1, uint32_t(q->FrameRect.width));
        EXPECT_EQ(w[host::QTV_WORD_X], uint32_t(dst.x));
        EXPECT_EQ(w[host::QTV_WORD_Y], uint32_t(dst.y));
        // Modes 0x84 and 0x87 have this bit set. The driver then wants the size as it is before
        // its turn, so the width word holds the height of the rectangle on the screen.
        const bool swap = modes[d] & 0x4;
        EXPECT_EQ(w[host::QTV_WORD_WIDTH], uint32_t(swap ? dst.height : dst.width));
        EXPECT_EQ(w[host::QTV_WORD_KEY], 0x00200020u);
        // The plane the driver shows lies in the viewport.
        host::DisplayPlane plane{};
        // An assertion, since the plane's fields mean nothing when no plane is shown.
        ASSERT_TRUE(host::DisplayModelQtvPlane(&plane));
        EXPECT_GE(plane.Destination.left, viewport.x);
        EXPECT_LE(plane.Destination.right, viewport.x + viewport.width);
        EXPECT_GE(plane.Destination.top, viewport.y);
        EXPECT_LE(plane.Destination.bottom, viewport.y + viewport.height);
    }
}

// The row word is not simply the pitch in bytes. It equals the pitch of 176 for YUV, is half of
// 200 for 5:6:5, and a sixteenth of 400 for 32-bit. An odd width of 175 is rounded up to 176, and
// the YUV frame takes 176 x 144 x 3 / 2 = 38016 bytes.
TEST_F(QtvOutput, FrameBufferSizes) {
    const struct {
        const char* Name;
        int Width, Height;
        PixelFormat Format;
        int Pitch, Row, Bytes;
    } cases[] = {
        {"odd YUV", 175, 144, BlitTestYuv(PF_YUV420), 176, 176, 38016},
        {"5:6:5", 100, 10, QtvRgb(16, 5, 6, 5), 200, 100, 2000},
        {"32-bit", 100, 10, QtvRgb(32, 8, 8, 8), 400, 25, 4000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        VideoFormat in{};
        in.Width = c.Width;
        in.Height = c.Height;
        in.Aspect = OVERLAY_ASPECT_ONE;
        in.PixelFormat = c.Format;
        // Comes after the width and the pixel format, from which the pitch is worked out.
        VideoFormatSetPitch(&in);
        Node* qtv = Open(CLASS_QTVO, in, Rect{0, 0, 240, 320});
        ASSERT_NE(qtv, nullptr);
        QtvOutputNode* q = AsQtvOutput(qtv);
        EXPECT_EQ(q->FrameFormat.Pitch, c.Pitch);
        EXPECT_EQ(q->EscapeRecord[host::QTV_WORD_ROW], uint32_t(c.Row));
        EXPECT_EQ(VideoFormatFrameSize(&q->FrameFormat), c.Bytes);
        // The number of buffers does not depend on the format or on the size of a frame.
        EXPECT_EQ(q->FrameCount, 3);
    }
}

// The two outputs work in different ways, one drawing into the screen and one beside it, yet the
// composed picture has to agree byte for byte in all eight directions.
TEST_F(QtvOutput, CompositeEqualsGdiPicture) {
    const std::unique_ptr<BlitTestFrame> frame = QtvRandomFrame(176, 144);
    const Rect viewport{16, 32, 208, 256};
    for (uint32_t d : {0u, 1u, 2u, 3u, 4u, 5u, 6u, 7u}) {
        SCOPED_TRACE(d);
        host::DisplayModelReset();
        Node* gdi = Open(CLASS_GDI, frame->Format, viewport, d);
        ASSERT_NE(gdi, nullptr);
        ASSERT_EQ(Show(gdi, *frame), 0);
        const std::vector<uint8_t> expected = Screenshot();
        // Wipes the screen between the two outputs; otherwise the picture left by GDI_ could make
        // the second screenshot match by itself.
        host::DisplayModelReset();
        Node* qtv = Open(CLASS_QTVO, frame->Format, viewport, d);
        ASSERT_NE(qtv, nullptr);
        // The plane is visible only over the key colour. Without this paint the screenshot would
        // show the empty screen in its place.
        PaintKey(AsOverlay(qtv)->OutRect);
        ASSERT_EQ(Show(qtv, *frame), 0);
        // Compared inside EXPECT_TRUE, so a mismatch does not print two whole screens of bytes.
        EXPECT_TRUE(Screenshot() == expected);
    }
}

TEST_F(QtvOutput, NothingDrawnWhileHidden) {
    const std::unique_ptr<BlitTestFrame> frame = QtvRandomFrame(176, 144);
    Node* qtv = Open(CLASS_QTVO, frame->Format, Rect{32, 48, 176, 144});
    ASSERT_NE(qtv, nullptr);
    ASSERT_EQ(Show(qtv, *frame), 0);
    host::DisplayPlane plane{};
    EXPECT_TRUE(host::DisplayModelQtvPlane(&plane));
    // An empty viewport hides the overlay; a frame then is neither drawn nor shown.
    const Rect none{0, 0, 0, 0};
    NodeSet(qtv, VOUT_VIEWPORT, &none, sizeof none);
    // The viewport takes effect only with the update, which is what hides the plane.
    NodeSetInt(qtv, VOUT_UPDATE, 1);
    QtvOutputNode* q = AsQtvOutput(qtv);
    EXPECT_EQ(q->Hidden, 1);
    EXPECT_FALSE(host::DisplayModelQtvPlane(&plane));
    // Read after the hiding, so an escape sent for the hiding itself is not counted against the
    // frame.
    const int escapes = host::DisplayModelQtvEscapes();
    const int current = q->CurrentFrame;
    // Showing still succeeds while hidden, so the caller goes on as usual; the buffer index and
    // the count of escapes prove that the frame went nowhere.
    ASSERT_EQ(Show(qtv, *frame), 0);
    EXPECT_EQ(q->CurrentFrame, current);
    EXPECT_EQ(host::DisplayModelQtvEscapes(), escapes);
    EXPECT_FALSE(host::DisplayModelQtvPlane(&plane));
}

TEST_F(QtvOutput, RawFallBackWithoutFrameBuffers) {
    // Physical memory is taken: the frame buffers cannot be had.
    UseScreen(host::SCREEN_RGB565, host::PROFILE_ESCAPE_QTV | host::PROFILE_ESCAPE_RAW,
              host::MEMORY_ALLOCPHYSMEM);
    uintptr_t physical = 0;
    // Takes the whole pool in one block, so the output's own request for buffers is bound to fail.
    void* all = host::AllocPhysMem(host::PHYS_MEM_SIZE, host::PAGE_READWRITE, 0, 0, &physical);
    ASSERT_NE(all, nullptr);
    const std::unique_ptr<BlitTestFrame> frame = QtvRandomFrame(176, 144);
    const Rect viewport{32, 48, 176, 144};
    // The reference is drawn on the same 5:6:5 screen, because both outputs must convert to the
    // same pixel format to be equal.
    host::DisplayModelReset();
    Node* gdi = Open(CLASS_GDI, frame->Format, viewport);
    ASSERT_NE(gdi, nullptr);
    ASSERT_EQ(Show(gdi, *frame), 0);
    const std::vector<uint8_t> expected = Screenshot();
    host::DisplayModelReset();
    Node* qtv = Open(CLASS_QTVO, frame->Format, viewport);
    ASSERT_NE(qtv, nullptr);
    EXPECT_NE(AsQtvOutput(qtv)->RawAddress, nullptr);
    // Drawing goes straight into the screen, so the output no longer counts as a hardware overlay
    // and no key colour has to be painted before the comparison.
    EXPECT_EQ(AsOverlay(qtv)->Overlay, 0);
    ASSERT_EQ(Show(qtv, *frame), 0);
    EXPECT_TRUE(Screenshot() == expected);
    // Neither buffers nor a raw frame buffer: the device cannot be opened.
    UseScreen(host::SCREEN_RGB565, host::PROFILE_ESCAPE_QTV, host::MEMORY_ALLOCPHYSMEM);
    // The memory is still held here, so with the raw escape gone as well both ways are closed.
    EXPECT_EQ(Open(CLASS_QTVO, frame->Format, viewport), nullptr);
    host::FreePhysMem(all);
}

// Once a writer through the frame pointer told what it wrote (RAWD before this output, say),
// the presenter shows only the areas told: the fall-back tells the video rectangle of each
// frame, so that the window shows it.
TEST_F(QtvOutput, RawFallBackTellsThePresenterEachFrame) {
    UseScreen(host::SCREEN_RGB565, host::PROFILE_ESCAPE_QTV | host::PROFILE_ESCAPE_RAW,
              host::MEMORY_ALLOCPHYSMEM);
    // Physical memory is taken: the frame buffers cannot be had.
    uintptr_t physical = 0;
    // Held by a pointer with its own deleter, so the memory goes back even when an assertion
    // leaves the test early.
    const std::unique_ptr<void, decltype(&host::FreePhysMem)> all(
        host::AllocPhysMem(host::PHYS_MEM_SIZE, host::PAGE_READWRITE, 0, 0, &physical),
        host::FreePhysMem);
    ASSERT_NE(all, nullptr);
    host::HDC dc = host::GetDC(nullptr);
    host::RawFrameBufferInfo info{};
    ASSERT_EQ(host::ExtEscape(dc, host::GETRAWFRAMEBUFFER, 0, nullptr, sizeof info,
                              reinterpret_cast<char*>(&info)),
              1);
    // One pixel is enough to put the presenter into the mode where it relies on what it is told;
    // the first ScreenTakeDirty then removes this area from the list.
    host::ScreenFrameWritten(info.pFramePointer, info.cyStride, 16, host::RECT{0, 0, 1, 1});
    std::vector<host::ScreenArea> areas;
    host::ScreenTakeDirty(false, &areas);
    const std::unique_ptr<BlitTestFrame> frame = QtvRandomFrame(176, 144);
    const Rect viewport{32, 48, 176, 144};
    Node* qtv = Open(CLASS_QTVO, frame->Format, viewport);
    ASSERT_NE(qtv, nullptr);
    ASSERT_NE(AsQtvOutput(qtv)->RawAddress, nullptr);
    // Drops what opening the output may have told, so that the single area below can come only
    // from the frame.
    host::ScreenTakeDirty(false, &areas);
    ASSERT_EQ(Show(qtv, *frame), 0);
    host::ScreenTakeDirty(false, &areas);
    const std::vector<uint8_t> shot = Screenshot();
    ASSERT_EQ(areas.size(), 1u) << "the frame is not shown";
    const host::RECT& r = areas[0].Rect;
    // The right and bottom edges lie just outside the picture: 32 + 176 = 208 and 48 + 144 = 192.
    EXPECT_EQ(r.left, 32);
    EXPECT_EQ(r.top, 48);
    EXPECT_EQ(r.right, 32 + 176);
    EXPECT_EQ(r.bottom, 48 + 144);
    // The right rectangle alone is not enough: the pixels handed to the presenter must match the
    // screenshot as well.
    EXPECT_EQ(DisplayAreaDiffers(areas[0], shot, QTV_TEST_WIDTH), 0);
}

// The raw escape serves only as a fall-back. A device that has nothing else does not get this
// class at all.
TEST_F(QtvOutput, RefusedWithoutTheEscapes) {
    UseScreen(host::SCREEN_RGB8888, host::PROFILE_ESCAPE_RAW, host::MEMORY_ALLOCPHYSMEM);
    EXPECT_EQ(Probe(), nullptr);
}

}  // namespace

namespace {

// X is the step in bytes to the next pixel and Y the step to the next line. With 2 and 480 the
// lines of 240 pixels lie one after another; with -640 and 2 memory runs along the columns of 320
// pixels.
struct QtvStrideCase {
    int X, Y;
    bool SizeTurned;  // the raw record tells the size in the other orientation
};

// Without frame buffers of its own the output draws into the raw frame buffer, whatever its
// strides and however the record tells its size: GDI_'s picture, exactly.
TEST_F(QtvOutput, RawFallBackStrideMatrixGivesGdiPicture) {
    // Four memory layouts, each with the size told either way. A negative step means that the axis
    // runs toward lower addresses, so the first pixel is not at the lowest one.
    const QtvStrideCase strides[] = {
        {2, 480, false},  {2, -480, false}, {-640, 2, false}, {640, -2, false},
        {2, 480, true},   {2, -480, true},  {-640, 2, true},  {640, -2, true},
    };
    const std::unique_ptr<BlitTestFrame> frame = QtvRandomFrame(176, 144);
    const Rect viewport{32, 48, 176, 144};
    for (const QtvStrideCase& s : strides) {
        SCOPED_TRACE(std::to_string(s.X) + "," + std::to_string(s.Y) +
                     (s.SizeTurned ? " turned" : ""));
        // The class was probed for the previous profile; without removing it the next case would
        // run with what was found for other strides.
        if (NodeClass* cls = ClassFind(node.Ctx, CLASS_QTVO))
            ClassUnregister(node.Ctx, cls);
        host::DeviceProfile profile =
            DisplayTestProfile(host::SCREEN_RGB565, QTV_TEST_WIDTH, QTV_TEST_HEIGHT);
        profile.Escapes = host::PROFILE_ESCAPE_QTV | host::PROFILE_ESCAPE_RAW;
        profile.StrideX = s.X;
        profile.StrideY = s.Y;
        DisplayTestUse(profile, true);
        if (s.SizeTurned) {
            host::HDC dc = host::GetDC(nullptr);
            host::RawFrameBufferInfo info{};
            ASSERT_EQ(host::ExtEscape(dc, host::GETRAWFRAMEBUFFER, 0, nullptr, sizeof info,
                                      reinterpret_cast<char*>(&info)),
                      1);
            // The screen stays 240 x 320 and only the record claims 320 x 240, so an output that
            // trusts the size over the strides draws a wrong picture. The changed record has to be
            // in place before the output opens.
            std::swap(info.cxPixels, info.cyPixels);
            host::DisplayModelSetRawRecord(&info);
        }
        // Physical memory is taken: the frame buffers cannot be had.
        uintptr_t physical = 0;
        void* all = host::AllocPhysMem(host::PHYS_MEM_SIZE, host::PAGE_READWRITE, 0, 0, &physical);
        ASSERT_NE(all, nullptr);
        host::DisplayModelReset();
        Node* gdi = Open(CLASS_GDI, frame->Format, viewport);
        ASSERT_NE(gdi, nullptr);
        ASSERT_EQ(Show(gdi, *frame), 0);
        const std::vector<uint8_t> expected = Screenshot();
        NodeDelete(gdi);
        host::DisplayModelReset();
        Node* qtv = Open(CLASS_QTVO, frame->Format, viewport);
        ASSERT_NE(qtv, nullptr);
        EXPECT_NE(AsQtvOutput(qtv)->RawAddress, nullptr);
        EXPECT_EQ(AsOverlay(qtv)->Overlay, 0);
        ASSERT_EQ(Show(qtv, *frame), 0);
        EXPECT_TRUE(Screenshot() == expected);
        // Takes the changed record out again, so the next case starts from what its own profile
        // tells.
        host::DisplayModelSetRawRecord(nullptr);
        // Returned within the loop, since the next case takes the whole pool again and would fail
        // if any of it were still held.
        host::FreePhysMem(all);
    }
}

}  // namespace
