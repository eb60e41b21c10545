// OVLA: creation defaults, the parameters, building the output for input formats, the timing
// rule of the input pin, drawing through the driver's lock, and visibility.
#include <cstring>
#include <string>
#include <vector>

#include "framework/class_registry.h"
#include "framework/error_report.h"
#include "runtime/errors.h"
#include "runtime/str.h"
#include "tests/video_out/overlay_test_fixture.h"

namespace {

// The tests set formats and parameters on one overlay output, hand it frames through
// OverlayProcess, and check the node's fields against a log of driver calls such as "Lock 1 0".
// Setting an input format builds or tears down the output, and VOUT_UPDATE applies what the
// parameters ask for. log.Take() hands out the calls so far and empties the log, so an expectation
// covers just the steps since the last Take or clear. Fields such as ColKey and RedrawPending are
// written directly where a step needs a known start.
constexpr FourCC CLASS_OVERLAY_BARE = FCC("TOVB");

// A driver that fills nothing: what the base leaves in the operations.
const NodeMeta OverlayBareTable[] = {
    NM_CLASS(CLASS_OVERLAY_BARE),
    NM_SIZE(sizeof(OverlayNode)),
    NM_END(CLASS_OVLA),
};

// Global because OverlayKeepReport is a plain function with no fixture to write to. It outlives a
// test, so it has to be cleared before reports are counted.
std::vector<std::u16string> g_overlayReports;

// Answers all requests with null. It stands in the context's allocator for a single SetFormat
// call, and ContextAllocHook must be back before anything else needs memory.
void* OverlayNoMemory(CodeAllocator*, size_t) {
    return nullptr;
}

// Copies the text into a string of its own, so the reports stay readable after the caller's buffer
// is gone.
void OverlayKeepReport(void*, FourCC, const WChar* text) {
    g_overlayReports.emplace_back(text);
}

// Counts entries that begin with "Lock 1", since rfind with position 0 can match only at the
// start. "Lock 1 0" and "Lock 1 1" both count; "Lock 0 0", the lock taken to paint borders, does
// not.
int OverlayLocks(const std::vector<std::string>& calls) {
    int locks = 0;
    for (const std::string& call : calls)
        locks += call.rfind("Lock 1", 0) == 0;
    return locks;
}

TEST_F(OverlayTest, CreationDefaultsAndTheOperationsTheBaseFills) {
    EXPECT_EQ(Get<int>(VOUT_CAPS), -1);
    EXPECT_EQ(Get<int>(VOUT_PRIMARY), 1);
    EXPECT_EQ(Get<int>(VOUT_OVERLAY), 0);
    EXPECT_EQ(Get<int>(VOUT_AUTOPREROTATE), 0);
    const Fraction aspect = Get<Fraction>(VOUT_ASPECT);
    EXPECT_EQ(aspect.Num, 0);
    EXPECT_EQ(aspect.Den, 1);
    // Neutral effects are all zero except the two scales, which must be one: a scale of zero would
    // mean an empty picture.
    BlitFx expected{};
    expected.ScaleX = expected.ScaleY = BLITFX_SCALE_ONE;
    const BlitFx fx = Get<BlitFx>(VOUT_FX);
    EXPECT_TRUE(BlitFxEqual(&fx, &expected));
    EXPECT_EQ(Get<PacketFormat>(OVERLAY_OUT_FORMAT).Type, PACKET_VIDEO);
    EXPECT_EQ(Get<PinProcessFn>(OVERLAY_IN_PROCESS), &OverlayProcess);
    Rgba colKey = 0;
    // Without a colour key the query itself fails, so a caller must look at the result and not at
    // the value. The suspended state is refused likewise, because this driver did not declare that
    // it can suspend.
    EXPECT_NE(NodeGet(overlay, VOUT_COLKEY, &colKey, sizeof(colKey)), 0);
    int suspended = 0;
    EXPECT_NE(NodeGet(overlay, GRAPH_BACKGROUND, &suspended, sizeof(suspended)), 0);

    // The bare class adds no operations, so whatever is non-null after creation came from the
    // base: the blit through the lock and the geometry update. The rest stay null, and the base
    // has to cope with their absence.
    node.Register(OverlayBareTable);
    Node* bare = NodeCreate(CLASS_OVERLAY_BARE);
    ASSERT_NE(bare, nullptr);
    const OverlayNode* o = AsOverlay(bare);
    EXPECT_EQ(o->BlitFrame, &OverlayBlitLocked);
    EXPECT_EQ(o->Update, &OverlayUpdateGeometry);
    for (OverlayFn op : {o->Init, o->Done, o->Show, o->Reset, o->Unlock})
        EXPECT_EQ(op, nullptr);
    EXPECT_EQ(o->Lock, nullptr);
    NodeDelete(bare);
}

// Flags are normalised on the way in, so 7 reads back as 1, while the counters keep the number
// given.
TEST_F(OverlayTest, StoredParametersReadBackAndBoolsHoldZeroOrOne) {
    for (int id : {VOUT_VISIBLE, VOUT_PLAY, VOUT_CLIP, VOUT_FULLSCREEN, VOUT_AUTOPREROTATE}) {
        ASSERT_EQ(Set(id, 7), 0) << id;
        EXPECT_EQ(Get<int>(id), 1) << id;
        ASSERT_EQ(Set(id, 0), 0) << id;
        EXPECT_EQ(Get<int>(id), 0) << id;
    }
    for (int id : {OUTP_TOTAL, OUTP_DROPPED}) {
        ASSERT_EQ(Set(id, 41), 0);
        EXPECT_EQ(Get<int>(id), 41);
    }
    // The scales differ from each other and the small fields run from 1 to 6, so two exchanged
    // fields or a dropped one would make BlitFxEqual fail.
    BlitFx fx{BLITFX_DITHER, 0x18000, 0x14000, 1, 2, 3, DIR_MIRRORX, 4, 5, 6};
    ASSERT_EQ(Set(VOUT_FX, fx), 0);
    const BlitFx back = Get<BlitFx>(VOUT_FX);
    EXPECT_TRUE(BlitFxEqual(&back, &fx));
    // The sign must survive storage: a negative numerator marks a display aspect, a positive one a
    // pixel aspect.
    ASSERT_EQ(Set(VOUT_ASPECT, Fraction{-16, 9}), 0);
    EXPECT_EQ(Get<Fraction>(VOUT_ASPECT).Num, -16);
    ASSERT_EQ(Set(OUTP_IN, Pin{overlay, 0x101}), 0);
    EXPECT_EQ(Get<Pin>(OUTP_IN).Target, overlay);
    EXPECT_EQ(Get<Pin>(OUTP_IN).Id, 0x101);
    // A value of the wrong size changes nothing.
    const int64_t wide = 3;
    // The size is checked before the value is stored: eight bytes for an int are refused and the
    // counter still holds 41.
    EXPECT_EQ(NodeSet(overlay, OUTP_TOTAL, &wide, sizeof(wide)), ERR_INVALIDDATA);
    EXPECT_EQ(Get<int>(OUTP_TOTAL), 41);
    // Primary is the driver's to say.
    EXPECT_NE(Set(VOUT_PRIMARY, 0), 0);
    EXPECT_EQ(Get<int>(VOUT_PRIMARY), 1);
}

// The comparison is with the stored rectangle. ShowFrame leaves 64 x 48, so setting that again
// marks nothing, while 32 x 48 differs in width alone and is enough.
TEST_F(OverlayTest, ViewportMarksTheGeometryOnlyWhenItChanges) {
    ShowFrame(32, 32);
    // Cleared by hand, so that a mark seen later can come only from the viewport.
    O()->GeometryDirty = 0;
    ASSERT_EQ(Set(VOUT_VIEWPORT, Rect{0, 0, 64, 48}), 0);
    EXPECT_EQ(O()->GeometryDirty, 0);
    ASSERT_EQ(Set(VOUT_VIEWPORT, Rect{0, 0, 32, 48}), 0);
    EXPECT_EQ(O()->GeometryDirty, 1);
    EXPECT_EQ(Get<Rect>(VOUT_VIEWPORT).width, 32);
}

TEST_F(OverlayTest, InputFormatsDecideWhetherTheOutputIsBuilt) {
    PacketFormat audio{};
    audio.Type = PACKET_AUDIO;
    // A valid size with a pixel format that is only a FourCC: the refusal must come from the pixel
    // format and not from the size.
    PacketFormat compressed = OverlayTestYuvFormat(32, 32);
    compressed.Video.PixelFormat = PixelFormat{};
    compressed.Video.PixelFormat.Flags = PF_FOURCC;
    compressed.Video.PixelFormat.FourCC = FCC("XVID");
    // Width and Height are what InFormat must hold afterwards, not what was passed in.
    struct Case {
        const char* Name;
        PacketFormat Format;
        int Result;
        int Initialised;
        int BadSize;
        int Width, Height;
    };
    // An empty format is a success that builds nothing. A refused video format still leaves its
    // size readable in InFormat. A side that is zero or negative becomes 2 and sets BadSize, so 0
    // x -4 turns into 2 x 2, and 8 x 0 keeps its width and becomes 8 x 2.
    const Case cases[] = {
        {"none", PacketFormat{}, 0, 0, 0, 0, 0},
        {"audio", audio, ERR_INVALIDDATA, 0, 0, 0, 0},
        {"compressed", compressed, ERR_INVALIDDATA, 0, 0, 32, 32},
        {"video", OverlayTestYuvFormat(32, 16), 0, 1, 0, 32, 16},
        {"no size", OverlayTestYuvFormat(0, -4), 0, 1, 1, 2, 2},
        {"no height", OverlayTestYuvFormat(8, 0), 0, 1, 1, 8, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        // Removing the format first makes each case start without an output, so Initialised and
        // Blit cannot be left over from the case before.
        ASSERT_EQ(SetFormat(PacketFormat{}), 0);
        EXPECT_EQ(SetFormat(c.Format), c.Result);
        EXPECT_EQ(O()->Initialised, c.Initialised);
        EXPECT_EQ(O()->Blit != nullptr, c.Initialised != 0);
        EXPECT_EQ(O()->BadSize, c.BadSize);
        EXPECT_EQ(O()->InFormat.Video.Width, c.Width);
        EXPECT_EQ(O()->InFormat.Video.Height, c.Height);
    }
}

// A bad size still builds an output, so Initialised alone does not tell whether there is a picture
// to show.
TEST_F(OverlayTest, BadSizeStaysHiddenAndAnswersNoOutRectOrColourKey) {
    ASSERT_EQ(SetFormat(OverlayTestYuvFormat(0, 0)), 0);
    Set(VOUT_VISIBLE, 1);
    NodeSet(overlay, VOUT_UPDATE, nullptr, 0);
    EXPECT_EQ(O()->Shown, 0);
    // With a key present, the refusal below can come only from the bad size.
    O()->ColKey = 0x00FF00;
    Rect out{};
    EXPECT_NE(NodeGet(overlay, VOUT_OUTRECT, &out, sizeof(out)), 0);
    Rgba key = 0;
    EXPECT_NE(NodeGet(overlay, VOUT_COLKEY, &key, sizeof(key)), 0);

    ASSERT_EQ(SetFormat(OverlayTestYuvFormat(16, 16)), 0);
    // Set again after the new format, so the check does not depend on whether a build keeps the
    // key.
    O()->ColKey = 0x00FF00;
    EXPECT_EQ(NodeGet(overlay, VOUT_OUTRECT, &out, sizeof(out)), 0);
    EXPECT_EQ(Get<Rgba>(VOUT_COLKEY), 0x00FF00u);
}

TEST_F(OverlayTest, PitchOrRequestedTurnKeepsTheOutputOtherChangesRebuildIt) {
    ShowFrame(32, 16);
    PacketFormat pitch = OverlayTestYuvFormat(32, 16);
    // Rows of 32 pixels spaced 48 bytes apart: the picture is the same and only the step between
    // rows differs, so a geometry update is enough and the device stays open.
    pitch.Video.Pitch = 48;
    ASSERT_EQ(SetFormat(pitch), 0);
    EXPECT_EQ(log.Take(), std::vector<std::string>{"Update"});
    EXPECT_EQ(O()->InFormat.Video.Pitch, 48);

    // The same 32 x 16 picture stored on its side: the sides are exchanged and the direction says
    // so. Tearing down here would close the device each time a decoder starts to turn its frames.
    PacketFormat turned = OverlayTestYuvFormat(16, 32);
    turned.Video.Direction = DIR_SWAPXY;
    ASSERT_EQ(SetFormat(turned), 0);
    EXPECT_EQ(log.Take(), std::vector<std::string>{"Update"});
    EXPECT_EQ(O()->InFormat.Video.Direction, uint32_t(DIR_SWAPXY));

    // A new size tears down (hiding first) and builds anew; the player's Visible survives.
    ASSERT_EQ(SetFormat(OverlayTestYuvFormat(48, 16)), 0);
    const std::vector<std::string> calls = log.Take();
    // Checked before indexing. Only the first three calls have a fixed order; what follows Init is
    // left open.
    ASSERT_GE(calls.size(), 3u);
    EXPECT_EQ(calls[0], "Show 0");
    EXPECT_EQ(calls[1], "Done");
    EXPECT_EQ(calls[2], "Init");
    EXPECT_EQ(O()->Initialised, 1);
    // Visible is the player's wish and Shown the present state. The teardown clears only Shown,
    // which is how the new output knows to show itself again.
    EXPECT_EQ(O()->Visible, 1);
    EXPECT_EQ(O()->Shown, 1);
}

// A failing Init returns its own code to the caller and leaves no blitter behind. Only the device
// error also goes to the error handler; an unsupported format is reported by the result alone.
TEST_F(OverlayTest, FailedBuildsLeaveNothingAndReportOnlyDeviceErrors) {
    TextTableSet(&texts, 1, CLASS_ERR, ERR_DEVICEERROR, u"Device error!");
    node.Ctx->ErrorHandler = OverlayKeepReport;
    struct Case {
        int InitResult;
        size_t Reports;
    };
    for (const Case& c : {Case{ERR_DEVICEERROR, 1}, Case{ERR_NOTSUPPORTED, 0}}) {
        g_overlayReports.clear();
        log.InitResult = c.InitResult;
        ASSERT_EQ(SetFormat(PacketFormat{}), 0);
        EXPECT_EQ(SetFormat(OverlayTestYuvFormat(16, 16)), c.InitResult);
        EXPECT_EQ(O()->Initialised, 0);
        EXPECT_EQ(O()->Blit, nullptr);
        // An assertion and not an expectation, since the next lines read element 0.
        ASSERT_EQ(g_overlayReports.size(), c.Reports);
        if (c.Reports) {
            EXPECT_NE(g_overlayReports[0].find(u"Device error!"), std::u16string::npos);
        }
    }
    node.Ctx->ErrorHandler = nullptr;

    // Without memory for the blitter the device is not even opened.
    log.InitResult = 0;
    ASSERT_EQ(SetFormat(PacketFormat{}), 0);
    // Drops the calls made while the format was removed, so that an empty log below means Init was
    // not reached.
    log.Calls.clear();
    node.Ctx->Allocator.Alloc = OverlayNoMemory;
    EXPECT_EQ(SetFormat(OverlayTestYuvFormat(16, 16)), ERR_OUTOFMEMORY);
    node.Ctx->Allocator.Alloc = ContextAllocHook;
    EXPECT_TRUE(log.Take().empty());
    EXPECT_EQ(O()->Initialised, 0);

    // Frames are still taken, without drawing.
    Set(VOUT_VISIBLE, 1);
    OverlayTestFrame frame(16, 16, 200);
    frame.packet.RefTime = 100;
    log.Calls.clear();
    // The frame's time equals the clock, so the timing rule has no reason to hold it back. It is
    // counted as played although no output exists.
    const FlowState state{FLOW_DROP_NONE, 100, 0};
    EXPECT_EQ(OverlayProcess(overlay, &frame.packet, &state), 0);
    EXPECT_EQ(Get<int>(OUTP_TOTAL), 1);
    EXPECT_TRUE(log.Calls.empty());
}

// A frame may be drawn up to 654 ticks before its time. Further ahead, ERR_BUFFERFULL asks the
// caller to offer the same frame again, and nothing is counted or locked.
TEST_F(OverlayTest, ProcessTimingCountsAndDraws) {
    struct Step {
        int32_t DropLevel;
        Tick Clock;
        Tick RefTime;
        bool NullPacket;
        int Result;
    };
    struct Case {
        const char* Name;
        int Play;
        std::vector<Step> Steps;
        int Total;
        int Dropped;
        int Locks;
    };
    // At clock 1000, time 1655 is 655 ahead and waits, while 1654 is drawn. Paused, a second frame
    // on an unchanged clock is refused. Re-delivery and a missing clock skip the timing rule, so
    // time 90000 is drawn at once. Drop levels count a frame as dropped even when the packet is
    // null; a null packet without one counts nowhere.
    const Case cases[] = {
        {"655 ticks early waits", 1, {{0, 1000, 1655, false, ERR_BUFFERFULL}}, 0, 0, 0},
        {"654 ticks early is drawn", 1, {{0, 1000, 1654, false, 0}}, 1, 0, 1},
        {"paused on the same clock", 0,
         {{0, 1000, 1000, false, 0}, {0, 1000, 1000, false, ERR_BUFFERFULL}}, 1, 0, 1},
        {"playing on the same clock", 1,
         {{0, 1000, 1000, false, 0}, {0, 1000, 1000, false, 0}}, 2, 0, 2},
        {"re-delivery draws uncounted", 0, {{0, FLOW_TIME_REDELIVERY, 90000, false, 0}}, 0, 0, 1},
        {"no clock draws and counts", 0, {{0, FLOW_TIME_NONE, 90000, false, 0}}, 1, 0, 1},
        {"drop levels only count", 1,
         {{FLOW_DROP_LATE, 1000, 0, true, 0}, {FLOW_DROP_TOKEY, 1000, 1000, false, 0}}, 0, 2, 0},
        {"end of data", 1, {{0, 1000, 0, true, 0}}, 0, 0, 0},
    };
    OverlayTestFrame frame(32, 16, 200);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        // Each case gets a fresh output, because the expected counts are absolute and depend on
        // counters that start at zero.
        ShowFrame(32, 16);
        Set(VOUT_PLAY, c.Play);
        for (const Step& s : c.Steps) {
            frame.packet.RefTime = s.RefTime;
            const FlowState state{s.DropLevel, s.Clock, 0};
            EXPECT_EQ(OverlayProcess(overlay, s.NullPacket ? nullptr : &frame.packet, &state),
                      s.Result);
        }
        EXPECT_EQ(Get<int>(OUTP_TOTAL), c.Total);
        EXPECT_EQ(Get<int>(OUTP_DROPPED), c.Dropped);
        EXPECT_EQ(OverlayLocks(log.Take()), c.Locks);
        ASSERT_EQ(SetFormat(PacketFormat{}), 0);
    }
}

// The second number in a Lock entry asks for a full redraw. The first frame needs one, the next
// does not, and a failed lock keeps the request standing until a draw succeeds.
TEST_F(OverlayTest, FramesAreBlittedThroughTheLockAndAFailedBlitRedrawsInFull) {
    ShowFrame(32, 16);
    OverlayTestFrame frame(32, 16, 235);
    const FlowState state{FLOW_DROP_NONE, FLOW_TIME_NONE, 0};
    ASSERT_EQ(OverlayProcess(overlay, &frame.packet, &state), 0);
    EXPECT_EQ(log.Take(), (std::vector<std::string>{"Lock 1 1", "Unlock"}));
    // The two corners checked are the first and the last pixel inside this rectangle; x + width
    // itself already lies outside.
    const Rect d = O()->DstRect;
    ASSERT_GT(d.width, 0);
    EXPECT_EQ(log.Pixel(d.x, d.y), 0xFFFF);  // white in 5:6:5
    EXPECT_EQ(log.Pixel(d.x + d.width - 1, d.y + d.height - 1), 0xFFFF);

    ASSERT_EQ(OverlayProcess(overlay, &frame.packet, &state), 0);
    EXPECT_EQ(log.Take(), (std::vector<std::string>{"Lock 1 0", "Unlock"}));

    log.LockResult = ERR_DEVICEERROR;
    // The flush makes the next frame full again. Both failing attempts then show "Lock 1 1", and
    // no Unlock follows, since a lock that failed must not be released.
    NodeSet(overlay, CODEC_FLUSH, nullptr, 0);
    EXPECT_EQ(OverlayProcess(overlay, &frame.packet, &state), ERR_DEVICEERROR);
    EXPECT_EQ(OverlayProcess(overlay, &frame.packet, &state), ERR_DEVICEERROR);
    EXPECT_EQ(log.Take(), (std::vector<std::string>{"Lock 1 1", "Lock 1 1"}));
    log.LockResult = 0;
    ASSERT_EQ(OverlayProcess(overlay, &frame.packet, &state), 0);
    EXPECT_EQ(log.Take(), (std::vector<std::string>{"Lock 1 1", "Unlock"}));
}

// An output is shown when it is wanted and nothing can draw over it wrongly. Clip hides it only on
// the primary display, and only if it has neither a colour key nor clipping of its own.
TEST_F(OverlayTest, VisibilityRule) {
    struct Case {
        const char* Name;
        int Visible, Clip, Primary, SelfClipping;
        Rgba ColKey;
        int Shown;
    };
    const Case cases[] = {
        {"visible", 1, 0, 1, 0, OVERLAY_NO_COLKEY, 1},
        {"not visible", 0, 0, 1, 0, OVERLAY_NO_COLKEY, 0},
        {"overlapped", 1, 1, 1, 0, OVERLAY_NO_COLKEY, 0},
        {"overlapped with a colour key", 1, 1, 1, 0, 0x00FF00, 1},
        {"overlapped, clipping itself", 1, 1, 1, 1, OVERLAY_NO_COLKEY, 1},
        {"overlapped off the primary display", 1, 1, 0, 0, OVERLAY_NO_COLKEY, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        // Hiding and rebuilding brings Shown to 0, so a "Show 1" below is a real change.
        Set(VOUT_VISIBLE, 0);
        ASSERT_EQ(SetFormat(PacketFormat{}), 0);
        ASSERT_EQ(SetFormat(OverlayTestYuvFormat(16, 16)), 0);
        ASSERT_EQ(O()->Shown, 0);
        Set(VOUT_VISIBLE, c.Visible);
        Set(VOUT_CLIP, c.Clip);
        // Written directly, since setting VOUT_PRIMARY is refused. The value is put back to 1 at
        // the end of the case.
        O()->Primary = c.Primary;
        O()->SelfClipping = c.SelfClipping;
        O()->ColKey = c.ColKey;
        O()->RedrawPending = 0;
        log.Calls.clear();
        OverlaySetVisible(O(), 0);
        EXPECT_EQ(O()->Shown, c.Shown);
        // Only a change is applied, and it forces the next frame in full.
        EXPECT_EQ(log.Take(), c.Shown ? std::vector<std::string>{"Show 1"}
                                      : std::vector<std::string>{});
        EXPECT_EQ(O()->RedrawPending, c.Shown);
        O()->Primary = 1;
    }
    // Quiet: the rule is stored, the driver is not told.
    Set(VOUT_VISIBLE, 0);
    // The second argument makes the call quiet: Shown falls from 1 to 0 without a "Show 0" for the
    // driver.
    OverlaySetVisible(O(), 1);
    EXPECT_EQ(O()->Shown, 0);
    EXPECT_TRUE(log.Take().empty());
}

// Reset must come before Update, because the geometry is computed from the display as the driver
// finds it after the change. Without an output the request succeeds and calls nothing.
TEST_F(OverlayTest, DisplayChangeResetsAndRecomputes) {
    ShowFrame(32, 16);
    ASSERT_EQ(NodeSet(overlay, VOUT_RESET, nullptr, 0), 0);
    EXPECT_EQ(log.Take(), (std::vector<std::string>{"Reset", "Update"}));
    ASSERT_EQ(SetFormat(PacketFormat{}), 0);
    log.Calls.clear();
    ASSERT_EQ(NodeSet(overlay, VOUT_RESET, nullptr, 0), 0);
    EXPECT_TRUE(log.Take().empty());
}

}  // namespace
