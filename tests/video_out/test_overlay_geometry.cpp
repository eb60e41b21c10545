// OVLA geometry: the scales of explicit zooms and fit modes under every aspect form, the turn
// of portrait frames, the change test, the turn asked of the decoder, borders and colour key.
#include <string>
#include <vector>

#include "runtime/errors.h"
#include "tests/video_out/overlay_test_fixture.h"

namespace {

// The tests build an output from a frame size and direction, set zoom, aspect and viewport, and
// read back what the geometry step stored in the node. Parameters are only stored when set;
// VOUT_UPDATE turns them into effective scales and rectangles and calls the driver's Update if
// something changed. A small source node plays the decoder, so that the request for turned frames
// and its answer can run nested inside one update. The last test reads the surface's pixels to see
// which areas were painted.
constexpr FourCC CLASS_OVERLAY_SOURCE = FCC("TOVS");
// The pin number is combined with PIN_FORMAT to form the id under which the output sets a format
// on its source.
constexpr int OVERLAY_SOURCE_PIN = 0x101;

// A decoder's side of the pin: records the formats asked of it and, when it turns, answers
// at once with the format asked for.
struct OverlaySourceNode {
    // Must stay the first member, since the node pointer is cast to this type and back.
    Node Base;
    // Borrowed from the test, which has to set it before a format can arrive: the setter writes
    // through it without a check.
    std::vector<PacketFormat>* Requests;
    // Null makes a decoder that takes the request but does not turn; otherwise the output that
    // gets the answer.
    Node* Output;
};

// Accepts only the format of its own pin. Each request is recorded before it is answered, because
// the answer goes back into the output, and a further request from there must show up in the list
// too.
int OverlaySourceSet(Node* node, int id, const void* value, size_t size) {
    auto* source = reinterpret_cast<OverlaySourceNode*>(node);
    if (id != (OVERLAY_SOURCE_PIN | PIN_FORMAT) || size != sizeof(PacketFormat))
        return ERR_INVALIDPARAM;
    source->Requests->push_back(*static_cast<const PacketFormat*>(value));
    return source->Output ? NodeSet(source->Output, OVERLAY_IN_FORMAT, value, size) : 0;
}

const NodeMeta OverlaySourceTable[] = {
    NM_CLASS(CLASS_OVERLAY_SOURCE),
    NM_SIZE(sizeof(OverlaySourceNode)),
    NM_SLOT(NodeVtable, Set, OverlaySourceSet),
    NM_END(CLASS_NODE),
};

// One row of the scale table: the frame and parameters going in, and the effective scales and
// flags expected. Scales are 16.16 fixed point, so 65536 is one.
struct OverlayScaleCase {
    const char* Name;
    int FrameWidth, FrameHeight;
    uint32_t FrameDirection;
    Fraction Aspect;
    int ScaleX, ScaleY;       // FX scales: explicit zoom, or a fit mode in ScaleX
    Rect Viewport;
    uint32_t SurfaceFlags;    // added to the 5:6:5 surface's
    uint32_t Flags;           // FX flags
    int WantScaleX, WantScaleY;
    uint32_t WantFlags;
};

// A 176 x 144 frame in a 320 x 240 viewport: u = 320 x 65536 / 176 = 119156 and
// v = 240 x 65536 / 144 = 109226. The display aspect -4/3 on 352 x 288 is the pixel aspect
// 1152/1056; a frame stored turned exchanges the viewport's sides and fit modes -1 and -2.
const OverlayScaleCase kOverlayScaleCases[] = {
    {"fit takes the smaller", 176, 144, 0, {0, 1}, OVERLAY_FIT, 0, {0, 0, 320, 240}, 0, 0,
     109226, 109226, 0},
    {"fit width", 176, 144, 0, {0, 1}, OVERLAY_FIT_WIDTH, 0, {0, 0, 320, 240}, 0, 0, 119156,
     119156, 0},
    {"fit height", 176, 144, 0, {0, 1}, OVERLAY_FIT_HEIGHT, 0, {0, 0, 320, 240}, 0, 0, 109226,
     109226, 0},
    {"stretch", 176, 144, 0, {0, 1}, OVERLAY_FIT_STRETCH, 0, {0, 0, 320, 240}, 0, 0, 119156,
     109226, 0},
    {"fill takes the larger", 176, 144, 0, {0, 1}, OVERLAY_FIT_FILL, 0, {0, 0, 320, 240}, 0, 0,
     119156, 119156, 0},
    {"fit twice", 176, 144, 0, {0, 1}, -0x20000, 0, {0, 0, 320, 240}, 0, 0, 218452, 218452, 0},
    {"fit by half", 176, 144, 0, {0, 1}, -0x8000, 0, {0, 0, 320, 240}, 0, 0, 54613, 54613, 0},
    {"explicit zoom", 176, 144, 0, {0, 1}, 0x18000, 0x14000, {0, 0, 320, 240}, 0, 0, 0x18000,
     0x14000, 0},
    {"explicit zoom, pixel aspect 3/2", 176, 144, 0, {3, 2}, 0x10000, 0x10000,
     {0, 0, 320, 240}, 0, 0, 0x18000, 0x10000, 0},
    {"explicit zoom, display aspect 4/3", 352, 288, 0, {-4, 3}, 0x10000, 0x10000,
     {0, 0, 320, 240}, 0, 0, 65536 * 1152 / 1056, 0x10000, 0},
    {"fit, display aspect 4/3", 352, 288, 0, {-4, 3}, OVERLAY_FIT, 0, {0, 0, 320, 240}, 0, 0,
     54613 * 1152 / 1056, 54613, 0},
    {"turned frame, fit width uses v", 176, 144, DIR_SWAPXY, {2, 1}, OVERLAY_FIT_WIDTH, 0,
     {0, 0, 320, 240}, 0, 0, 72817, 145634, 0},
    {"turned frame, fit height uses u", 176, 144, DIR_SWAPXY, {2, 1}, OVERLAY_FIT_HEIGHT, 0,
     {0, 0, 320, 240}, 0, 0, 89367, 178734, 0},
    {"half-size surface", 176, 144, 0, {0, 1}, OVERLAY_FIT, 0, {0, 0, 320, 240}, PF_HALFSIZE,
     0, 54613, 54613, 0},
    {"second source kept at 2/3", 176, 144, 0, {0, 1}, 43690, 43690, {0, 0, 320, 240}, 0,
     BLITFX_SECOND_SOURCE, 43690, 43690, BLITFX_SECOND_SOURCE},
    {"second source dropped below 2/3", 176, 144, 0, {0, 1}, 43689, 43690, {0, 0, 320, 240},
     0, BLITFX_SECOND_SOURCE, 43689, 43690, 0},
    {"empty viewport", 176, 144, 0, {0, 1}, OVERLAY_FIT, 0, {0, 0, 0, 0}, 0, 0, 0, 0, 0},
};

// Aspect widens X on upright frames: zoom 1 with pixel aspect 3/2 gives 0x18000. On a turned frame
// it stretches Y. There, fit width takes v = 320 x 65536 / 144 = 145635, halves it for aspect 2 to
// 72817, and doubles that to 145634, so truncation costs one unit. A second source is kept from
// 43690 upward, which is 2/3 of 65536 rounded down.
TEST_F(OverlayTest, ScalesOfZoomsAndFitModes) {
    for (const OverlayScaleCase& c : kOverlayScaleCases) {
        SCOPED_TRACE(c.Name);
        // A new surface for each case, because the flags are added with an or and would otherwise
        // stay for the cases after it.
        log.MakeSurface(320, 240, 0);
        log.Surface.PixelFormat.Flags |= c.SurfaceFlags;
        PacketFormat format = OverlayTestYuvFormat(c.FrameWidth, c.FrameHeight);
        format.Video.Direction = c.FrameDirection;
        ASSERT_EQ(SetFormat(PacketFormat{}), 0);
        ASSERT_EQ(SetFormat(format), 0);
        BlitFx fx{};
        fx.Flags = c.Flags;
        fx.ScaleX = c.ScaleX;
        fx.ScaleY = c.ScaleY;
        Set(VOUT_FX, fx);
        Set(VOUT_ASPECT, c.Aspect);
        Set(VOUT_VIEWPORT, c.Viewport);
        // Needed before reading EffectiveFx: the three settings above only store their values.
        NodeSet(overlay, VOUT_UPDATE, nullptr, 0);
        EXPECT_EQ(O()->EffectiveFx.ScaleX, c.WantScaleX);
        EXPECT_EQ(O()->EffectiveFx.ScaleY, c.WantScaleY);
        EXPECT_EQ(O()->EffectiveFx.Flags, c.WantFlags);
    }
}

// The driver's forced flags win over the player's: LOOKUP is asked for but forced off, DITHER is
// not asked for but forced on, and SMOOTH passes through. The frame has no direction of its own,
// so the mirror stays as set.
TEST_F(OverlayTest, DriverForcedFlagsAndDirectionsCombine) {
    ShowFrame(32, 16);
    O()->FxForceOn = BLITFX_DITHER;
    O()->FxForceOff = BLITFX_LOOKUP;
    BlitFx fx = O()->Fx;
    fx.Flags = BLITFX_LOOKUP | BLITFX_SMOOTH;
    fx.Direction = DIR_MIRRORX;
    Set(VOUT_FX, fx);
    NodeSet(overlay, VOUT_UPDATE, nullptr, 0);
    EXPECT_EQ(O()->EffectiveFx.Flags, uint32_t(BLITFX_DITHER | BLITFX_SMOOTH));
    EXPECT_EQ(O()->EffectiveFx.Direction, uint32_t(DIR_MIRRORX));
}

// An update is skipped when the effects match those last applied and the geometry is not marked. A
// skipped update must not reach the driver at all.
TEST_F(OverlayTest, UpdateRunsOnlyWhenTheEffectsChangeOrTheGeometryIsDirty) {
    ShowFrame(32, 16);
    NodeSet(overlay, VOUT_UPDATE, nullptr, 0);
    EXPECT_TRUE(log.Take().empty());
    // Each of the ten words counts.
    BlitFx fx = O()->Fx;
    fx.BlueAdd = 3;
    Set(VOUT_FX, fx);
    EXPECT_TRUE(log.Take().empty());  // FX alone waits for Update
    // Both fields get values that the update has to overwrite, which shows that a change forces a
    // full redraw and forgets the time of the last frame.
    O()->RedrawPending = 0;
    O()->LastRefTime = 5;
    NodeSet(overlay, VOUT_UPDATE, nullptr, 0);
    EXPECT_EQ(log.Take(), std::vector<std::string>{"Update"});
    EXPECT_EQ(O()->RedrawPending, 1);
    EXPECT_EQ(O()->LastRefTime, TIME_UNKNOWN);
    // Marks the geometry, so the driver's Update runs although the effects are the same as before.
    NodeSet(overlay, OVERLAY_SETTINGS, nullptr, 0);
    NodeSet(overlay, VOUT_UPDATE, nullptr, 0);
    EXPECT_EQ(log.Take(), std::vector<std::string>{"Update"});
    // The second argument forces the calculation with nothing changed and nothing marked.
    EXPECT_EQ(OverlayCalcOutRect(O(), 1), 0);
    EXPECT_EQ(log.Take(), std::vector<std::string>{"Update"});
}

// Portrait is judged by the picture as seen, so 176 x 144 stored with its axes swapped counts. The
// turn is combined with the frame's own direction: a mirror in Y cancels the turn's mirror and
// leaves only the swap, and a stored swap cancels the turn's swap and leaves a mirror in X.
TEST_F(OverlayTest, PortraitFramesTurnWhenAutoPreRotateAllowsIt) {
    struct Case {
        const char* Name;
        int Width, Height;
        uint32_t Direction;
        uint32_t PixelFlags;
        int AutoPreRotate;
        uint32_t Want;
    };
    const Case cases[] = {
        {"portrait", 144, 176, 0, 0, 1, DIR_SWAPXY | DIR_MIRRORY},
        {"portrait stored turned", 176, 144, DIR_SWAPXY, 0, 1, DIR_MIRRORX},
        {"portrait, mirrored", 144, 176, DIR_MIRRORY, 0, 1, DIR_SWAPXY},
        {"landscape", 176, 144, 0, 0, 1, 0},
        {"portrait, never turned", 144, 176, 0, PF_NOROTATE, 1, 0},
        {"portrait, off", 144, 176, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        PacketFormat format = OverlayTestYuvFormat(c.Width, c.Height);
        format.Video.Direction = c.Direction;
        format.Video.PixelFormat.Flags |= c.PixelFlags;
        ASSERT_EQ(SetFormat(PacketFormat{}), 0);
        // Set before the format arrives, because the direction is read straight after SetFormat,
        // with no update between.
        Set(VOUT_AUTOPREROTATE, c.AutoPreRotate);
        ASSERT_EQ(SetFormat(format), 0);
        EXPECT_EQ(O()->WantDirection, c.Want);
    }
}

TEST_F(OverlayTest, TheDecoderIsAskedOnceForTurnedFrames) {
    node.Register(OverlaySourceTable);
    Node* source = NodeCreate(CLASS_OVERLAY_SOURCE);
    ASSERT_NE(source, nullptr);
    std::vector<PacketFormat> requests;
    auto* s = reinterpret_cast<OverlaySourceNode*>(source);
    // Filled in before the pin is connected, since the first format set on the output already
    // leads to a request.
    s->Requests = &requests;
    Set(OUTP_IN, Pin{source, OVERLAY_SOURCE_PIN});
    Set(VOUT_AUTOPREROTATE, 1);
    log.MakeSurface(240, 320, 0);

    // Without an answer the request is repeated with each update of the geometry.
    ASSERT_EQ(SetFormat(OverlayTestYuvFormat(144, 176)), 0);
    ASSERT_EQ(requests.size(), 1u);
    const uint32_t asked = O()->RequestDirection;
    EXPECT_NE(asked, 0u);
    EXPECT_EQ(requests[0].Video.Direction, asked);
    // The request is for the turned picture, so 144 x 176 is asked for as 176 x 144.
    EXPECT_EQ(requests[0].Video.Width, 176);
    EXPECT_EQ(requests[0].Video.Height, 144);

    // A decoder that turns answers within the request: the output keeps its device and does
    // not ask again from inside the answer.
    s->Output = overlay;
    requests.clear();
    log.Calls.clear();
    // Marks the geometry; without it the update below would find nothing changed and not ask.
    NodeSet(overlay, OVERLAY_SETTINGS, nullptr, 0);
    NodeSet(overlay, VOUT_UPDATE, nullptr, 0);
    // One request and no more: the format set from within the answer must not start another, or
    // the two nodes would call each other without end.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(O()->InFormat.Video.Direction, asked);
    EXPECT_EQ(O()->InFormat.Video.Width, 176);
    for (const std::string& call : log.Take())
        EXPECT_NE(call, "Init");
    EXPECT_EQ(O()->Initialised, 1);
    NodeDelete(source);
}

TEST_F(OverlayTest, BordersAroundThePictureAndTheColourKeyFill) {
    ShowFrame(32, 16);
    Set(VOUT_FULLSCREEN, 1);
    const Rect viewport{4, 4, 56, 40};
    Set(VOUT_VIEWPORT, viewport);
    NodeSet(overlay, VOUT_UPDATE, nullptr, 0);
    // The borders take a lock of their own, whose first number is 0 because no frame is drawn.
    EXPECT_EQ(log.Take(), (std::vector<std::string>{"Update", "Lock 0 0", "Unlock"}));
    const Rect d = O()->DstRect;
    ASSERT_GT(d.width, 0);
    // Makes sure there are borders at the sides; with a picture as wide as the viewport the pixel
    // check could pass without testing them.
    ASSERT_LT(d.width, viewport.width);
    auto inside = [](const Rect& r, int x, int y) {
        return x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height;
    };
    // The surface is filled bytewise, so a 16-bit pixel holds the byte twice; multiplying by 0x101
    // does that, as 0xAB becomes 0xABAB.
    constexpr uint16_t kSentinel = OVERLAY_TEST_SENTINEL * 0x101;
    for (int y = 0; y < log.Surface.Height; ++y)
        for (int x = 0; x < log.Surface.Width; ++x) {
            // Only the ring between viewport and picture is painted. The picture's own area and
            // all that lies outside the viewport must keep the sentinel.
            const uint16_t want = inside(viewport, x, y) && !inside(d, x, y) ? 0 : kSentinel;
            ASSERT_EQ(log.Pixel(x, y), want) << x << "," << y;
        }

    // Filled afresh, so that the borders painted before are not mistaken for work of the repaint.
    // This time only the picture's area changes, the reverse of the check above.
    log.Pixels.assign(log.Pixels.size(), OVERLAY_TEST_SENTINEL);
    O()->RedrawPending = 0;
    ASSERT_EQ(NodeSet(overlay, VOUT_REPAINT, nullptr, 0), 0);
    EXPECT_EQ(O()->RedrawPending, 1);
    for (int y = 0; y < log.Surface.Height; ++y)
        for (int x = 0; x < log.Surface.Width; ++x)
            ASSERT_EQ(log.Pixel(x, y), inside(d, x, y) ? 0 : kSentinel) << x << "," << y;

    // A hardware overlay keeps its key colour: nothing is painted.
    O()->Overlay = 1;
    log.Pixels.assign(log.Pixels.size(), OVERLAY_TEST_SENTINEL);
    log.Calls.clear();
    ASSERT_EQ(NodeSet(overlay, VOUT_REPAINT, nullptr, 0), 0);
    EXPECT_TRUE(log.Take().empty());
}

}  // namespace
