// The viewport and the application window's video area on the null back end: SkinViewport
// written only when the area or the rotation changes and never under the update lock, the
// player's events handed over at the next paint, the colour key inside the clipped picture
// and the four borders in the viewport's style (a recording painter over a player whose video
// area the test sets), taps on the video, the cursor hidden after MouseHide, full screen both
// ways without an echo, and the paint pacing after a change of the area.
#include <gtest/gtest.h>

#include <vector>

#include "app/app_viewport.h"
#include "app/app_window.h"
#include "framework/node_params.h"
#include "framework/param_text.h"
#include "host/os/time.h"
#include "nuvoui/style.h"
#include "nuvoui/timer.h"
#include "player/player.h"
#include "tests/nuvoui/native_test_fixture.h"

namespace {

using namespace nativetest;

// The player: a video area the test chooses, and what the viewport writes.
struct VwPlayer {
    PlayerNode P;
    Rect SkinViewport;
    int ViewportWrites;
    int Play;
    int Fullscreen;
    int FullscreenWrites;
    int OneClickFull;
    int FullscreenPlay;
    int Events[4];   // 0x90-0x93, in the order they came: see VwLog
};

std::vector<int>& VwLog() {
    static std::vector<int> log;
    return log;
}
PlayerViewportRecord& VwArea() {
    static PlayerViewportRecord area{};
    return area;
}
VwPlayer* AsVwPlayer(Node* node) { return reinterpret_cast<VwPlayer*>(node); }

void VwViewportInfo(PlayerNode*, PlayerViewportRecord* out) { *out = VwArea(); }
int VwPlayerCreate(Node* node) {
    AsVwPlayer(node)->P.ViewportInfo = VwViewportInfo;
    return 0;
}
int VwGetViewport(Node* node, int, void* out, size_t size) {
    if (size < sizeof(Rect))
        return ERR_INVALIDPARAM;
    *static_cast<Rect*>(out) = AsVwPlayer(node)->SkinViewport;
    return 0;
}
int VwSetViewport(Node* node, int, const void* value, size_t size) {
    if (size < sizeof(Rect))
        return ERR_INVALIDPARAM;
    AsVwPlayer(node)->SkinViewport = *static_cast<const Rect*>(value);
    ++AsVwPlayer(node)->ViewportWrites;
    return 0;
}
int VwSetFullscreen(Node* node, int, const void* value, size_t size) {
    if (size < sizeof(int))
        return ERR_INVALIDPARAM;
    AsVwPlayer(node)->Fullscreen = *static_cast<const int*>(value);
    ++AsVwPlayer(node)->FullscreenWrites;
    return 0;
}
int VwGetFullscreen(Node* node, int, void* out, size_t size) {
    if (size < sizeof(int))
        return ERR_INVALIDPARAM;
    *static_cast<int*>(out) = AsVwPlayer(node)->Fullscreen;
    return 0;
}
int VwEvent(Node*, int id, const void*, size_t) {
    VwLog().push_back(id);
    return 0;
}

// The rotation the window reports at its next check.
int& VwRotated() {
    static int rotated = 0;
    return rotated;
}
int VwCheckRotation(Node*) {
    const int r = VwRotated();
    VwRotated() = 0;
    return r;
}
int VwAppCreate(Node* app) {
    AsApp(app)->Player = ContextFindNode(NodeGetContext(app), CLASS_PLAY);
    AsApp(app)->DefaultStyle = WidgetCreateChild(app, nullptr, CLASS_UISY);
    return AsApp(app)->Player ? 0 : ERR_NOTSUPPORTED;
}

#define VW_INT(id, field) NM_PARAM(id, TYPE_INT), NM_STORE(id, TYPE_INT, VwPlayer, field)
#define VW_EVENT(id) NM_PARAM(id, TYPE_EVENT), NM_SET(id, VwEvent)

// The application window with the video-area slots over the native window, and the viewport.
const NodeMeta kVwClasses[] = {
    NM_CLASS(CLASS_UIAP),
    NM_SIZE(sizeof(AppWindowNode)),
    NM_STRING(CLASS_STRING_NAME, u"app"),
    NM_CREATE(VwAppCreate),
    NM_SLOT(WidgetVtable, SetRect, AppSetRect),
    NM_SLOT(WidgetVtable, Paint, AppPaint),
    NM_SLOT(WindowVtable, SetFullScreen, AppSetFullScreen),
    NM_SLOT(WindowVtable, EndUpdate, AppEndUpdate),
    NM_SLOT(WindowVtable, CheckRotation, VwCheckRotation),
    NM_END_NEXT(CLASS_UIW_),
    VIEWPORT_CLASS_ENTRIES,
};
const NodeMeta kVwPlayerClass[] = {
    NM_CLASS(CLASS_PLAY),
    NM_SIZE(sizeof(VwPlayer)),
    NM_FLAGS(CFLAG_SINGLETON),
    NM_CREATE(VwPlayerCreate),
    NM_PARAM(PLAY_SKINVIEWPORT, TYPE_RECT),
    NM_GET(PLAY_SKINVIEWPORT, VwGetViewport),
    NM_SET(PLAY_SKINVIEWPORT, VwSetViewport),
    NM_PARAM(PLAY_FULLSCREEN, TYPE_INT),
    NM_GET(PLAY_FULLSCREEN, VwGetFullscreen),
    NM_SET(PLAY_FULLSCREEN, VwSetFullscreen),
    VW_INT(PLAY_PLAY, Play),
    VW_INT(PLAY_ONECLICKFULL, OneClickFull),
    VW_INT(PLAY_FULLSCREEN_PLAY, FullscreenPlay),
    VW_EVENT(PLAY_VIDEO_REAPPLY),
    VW_EVENT(PLAY_VIDEO_HIDE),
    VW_EVENT(PLAY_VIDEO_SHOW),
    VW_EVENT(PLAY_VIDEO_CMD_93),
    NM_END(CLASS_NODE),
};

// What a painter fill drew: the rectangle and the fill colour of the style it drew with.
struct VwFill {
    WidgetRect Rect;
    Rgba Colour;
    bool operator==(const VwFill&) const = default;
};
void PrintTo(const VwFill& f, std::ostream* os) {
    *os << "{" << f.Rect.Left << "," << f.Rect.Top << "," << f.Rect.Right << "," << f.Rect.Bottom
        << " #" << std::hex << f.Colour << std::dec << "}";
}
std::vector<VwFill>& VwFills() {
    static std::vector<VwFill> fills;
    return fills;
}
void VwRecordFill(Painter* painter, const WidgetRect* rect) {
    VwFills().push_back({*rect, painter->Style ? AsStyle(painter->Style)->BackColor : 0});
}

constexpr Rgba kVwBorder = 0xFF202020;
constexpr Rgba kVwKey = 0xFF100810;

struct ViewportTest : NativeTest {
    void SetUp() override {
        UseProfile("ppc420");
        host::ShellCallsClear();
        host::MessageBoxClearLog();
        EventLog().clear();
        VwLog().clear();
        VwFills().clear();
        VwArea() = PlayerViewportRecord{};
        VwArea().ColourKey = -1;
        VwRotated() = 0;
        ctx = std::make_unique<NodeTestContext>();
        for (const NodeMeta* table : {TreeClassTable, WidgetClassTable, WindowBaseClassTable,
                                      DesktopBaseClassTable, NativeWindowClassTable,
                                      DrawBaseClassTable, kVwPlayerClass, kVwClasses,
                                      static_cast<const NodeMeta*>(kTestWindowClasses),
                                      static_cast<const NodeMeta*>(kTestWidgetClasses),
                                      static_cast<const NodeMeta*>(kNativeTestHotKeyStandIn),
                                      DeskClassTable})
            ctx->Register(table);
        desktop = NodeFind(CLASS_DESK);
        play = AsVwPlayer(NodeFind(CLASS_PLAY));
        ASSERT_NE(play, nullptr);
        Script("clock 0");
        app = MakeWindow(CLASS_UIAP);
        ASSERT_NE(app, nullptr);
        ASSERT_TRUE(NodeIsA(app, CLASS_UIAP));
    }

    // A widget of the class under the parent with its edges (kind 1) and laid out.
    Node* Place(Node* parent, FourCC cls, const char* name, int left, int top, int right,
                int bottom) {
        // In front of its siblings, as the skin loader makes them.
        Node* w = WidgetCreateChild(parent, nullptr, cls);
        EXPECT_NE(w, nullptr);
        SetName(w, name);
        SetInt(w, UIGD_LEFT, left);
        SetInt(w, UIGD_TOP, top);
        SetInt(w, UIGD_RIGHT, right);
        SetInt(w, UIGD_BOTTOM, bottom);
        WindowLayoutNow(app);
        Pump();
        return w;
    }
    Node* Styled(Rgba colour) {
        Node* style = WidgetCreateChild(app, nullptr, CLASS_UISY);
        NodeSet(style, UISY_BACKCOLOR, &colour, sizeof(colour));
        return style;
    }
    static Rect Screen(Node* widget) {
        WidgetRect r;
        WidgetGetWindowRect(widget, &r);
        Node* window = WidgetFindWindow(widget);
        return Rect{r.Left + AsWidget(window)->Left, r.Top + AsWidget(window)->Top,
                    r.Right - r.Left, r.Bottom - r.Top};
    }
    static bool Same(const Rect& a, const Rect& b) {
        return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
    }

    VwPlayer* play = nullptr;
    Node* app = nullptr;
};

TEST_F(ViewportTest, ViewportFindTakesTheFirstDepthFirstAndSkipsSkippedSubtrees) {
    // Children run in reverse document order: the last made is the first found.
    Node* group = Place(app, kTestLeaf, "group", 0, 0, 100, 100);
    Node* deep = Place(group, CLASS_UIVW, "deep", 0, 0, 50, 50);
    Node* flat = Place(app, CLASS_UIVW, "flat", 0, 0, 60, 60);
    EXPECT_EQ(ViewportFind(app), flat);
    EXPECT_EQ(ViewportFind(deep), deep);
    EXPECT_EQ(ViewportFind(group), deep);
    WidgetSetSkip(flat, 1);
    EXPECT_EQ(ViewportFind(app), deep);
    WidgetSetSkip(group, 1);
    EXPECT_EQ(ViewportFind(app), nullptr);
    EXPECT_EQ(ViewportFind(nullptr), nullptr);
}

TEST_F(ViewportTest, TheAreaIsTheViewportOnTheScreenAndAnEqualOneIsNotWrittenAgain) {
    Node* group = Place(app, kTestLeaf, "group", 7, 9, 200, 200);
    Node* vp = Place(group, CLASS_UIVW, "vp", 3, 4, 163, 124);
    const Rect expected = Screen(vp);
    EXPECT_EQ(expected.width, 160);
    EXPECT_EQ(expected.height, 120);
    EXPECT_TRUE(Same(play->SkinViewport, expected))
        << play->SkinViewport.x << "," << play->SkinViewport.y << " " << play->SkinViewport.width
        << "x" << play->SkinViewport.height;
    EXPECT_EQ(AsViewport(vp)->ColorKeyStyle, AsApp(app)->DefaultStyle);

    // The same rectangle again, by the viewport and by the window: nothing written.
    const int writes = play->ViewportWrites;
    const WidgetRect same = WidgetGetRect(vp);
    WidgetSetRect(vp, &same);
    const WidgetRect window = WidgetGetRect(app);
    WidgetSetRect(app, &window);
    EXPECT_EQ(play->ViewportWrites, writes);

    // A rotation without a change of size still writes, after the hide and reset events.
    VwLog().clear();
    VwRotated() = 1;
    WidgetSetRect(app, &window);
    EXPECT_EQ(play->ViewportWrites, writes + 1);
    EXPECT_EQ(VwLog(), (std::vector<int>{PLAY_VIDEO_HIDE, PLAY_VIDEO_CMD_93}));
    EXPECT_EQ(AsApp(app)->RotationChanged, 1);

    // The next paint hands the player the new area and the rotation, once.
    VwLog().clear();
    EXPECT_EQ(AppFlushViewportEvents(app), 1);
    EXPECT_EQ(VwLog(), (std::vector<int>{PLAY_VIDEO_REAPPLY, PLAY_VIDEO_SHOW}));
    EXPECT_EQ(AppFlushViewportEvents(app), 0);
    EXPECT_EQ(VwLog().size(), 2u);
}

TEST_F(ViewportTest, UnderTheUpdateLockNothingIsWrittenUntilTheLastLockGoes) {
    Node* vp = Place(app, CLASS_UIVW, "vp", 0, 0, 100, 80);
    const int writes = play->ViewportWrites;
    WindowBeginUpdate(app);
    WindowBeginUpdate(app);
    const WidgetRect moved{10, 10, 90, 70};
    WidgetSetRect(vp, &moved);
    EXPECT_EQ(play->ViewportWrites, writes);
    WindowEndUpdate(app);
    EXPECT_EQ(play->ViewportWrites, writes);   // one lock is still held
    // The window's layout after the last lock puts the viewport back at its edges; the area
    // told is where it ends.
    WindowEndUpdate(app);
    EXPECT_GT(play->ViewportWrites, writes);
    EXPECT_TRUE(Same(play->SkinViewport, Screen(vp)));
}

TEST_F(ViewportTest, OnlyTheFirstOfTwoViewportsIsSynchronised) {
    Node* second = Place(app, CLASS_UIVW, "second", 0, 0, 50, 50);
    Node* first = Place(app, CLASS_UIVW, "first", 60, 60, 160, 160);
    ASSERT_EQ(ViewportFind(app), first);
    AppSyncViewport(app, ViewportFind(app), 0);
    EXPECT_TRUE(Same(play->SkinViewport, Screen(first)));
    const int writes = play->ViewportWrites;
    // The other one moving tells nothing when asked for the window's viewport...
    AppSyncViewport(app, second, 0);   // ...but its own sync is its own business
    EXPECT_EQ(play->ViewportWrites, writes + 1);
    const WidgetRect window = WidgetGetRect(app);
    WidgetSetRect(app, &window);
    EXPECT_TRUE(Same(play->SkinViewport, Screen(first)));
}

TEST_F(ViewportTest, AViewportOutsideTheApplicationWindowTellsNothing) {
    Node* other = MakeWindow(CLASS_UIW_);
    const int writes = play->ViewportWrites;
    Node* vp = WidgetCreate(other, nullptr, CLASS_UIVW, nullptr);
    const WidgetRect r{0, 0, 40, 40};
    WidgetSetRect(vp, &r);
    AppSyncViewport(nullptr, vp, 1);
    AppSyncViewport(app, vp, 1);
    EXPECT_EQ(play->ViewportWrites, writes);
}

TEST_F(ViewportTest, AViewportThatGoesInAnUpdateLeavesAnEmptyAreaOnceTheLastLockGoes) {
    // A mode switch: the mode that held the viewport is skipped under the update lock.
    Node* mode = Place(app, kTestLeaf, "mode", 0, 0, 200, 200);
    Node* vp = Place(mode, CLASS_UIVW, "vp", 0, 0, 100, 80);
    ASSERT_GT(play->SkinViewport.width, 0);
    AppFlushViewportEvents(app);
    const int writes = play->ViewportWrites;
    WindowBeginUpdate(app);
    WindowBeginUpdate(app);
    WidgetSetSkip(mode, 1);
    // An empty area is not told under the lock, not even forced.
    AppSyncViewport(app, nullptr, 1);
    WindowEndUpdate(app);
    EXPECT_EQ(play->ViewportWrites, writes);
    WindowEndUpdate(app);
    EXPECT_EQ(play->ViewportWrites, writes + 1);
    EXPECT_TRUE(Same(play->SkinViewport, Rect{0, 0, 0, 0}));
    // The next paint has the player lay its video out again, now hidden.
    VwLog().clear();
    EXPECT_EQ(AppFlushViewportEvents(app), 1);
    EXPECT_EQ(VwLog(), (std::vector<int>{PLAY_VIDEO_REAPPLY}));
    // Another update without a viewport writes nothing again.
    WindowBeginUpdate(app);
    WindowEndUpdate(app);
    EXPECT_EQ(play->ViewportWrites, writes + 1);
    // The mode back: its viewport is told at the end of that update.
    WindowBeginUpdate(app);
    WidgetSetSkip(mode, 0);
    WindowEndUpdate(app);
    EXPECT_TRUE(Same(play->SkinViewport, Screen(vp)));
}

// Painting: the viewport at (20, 30) in its window, the window at its place on the screen; the
// player's rectangles are the screen's, the fills are in the viewport's parent's coordinates.
struct VwPaintCase {
    const char* Name;
    Rect Picture;            // relative to the viewport
    int Key;                 // -1: none
    WidgetRect Clip;         // in the parent's coordinates
    std::vector<VwFill> Fills;
};

TEST_F(ViewportTest, PaintDrawsTheKeyInsideTheClippedPictureAndTheFourBorders) {
    Node* vp = Place(app, CLASS_UIVW, "vp", 20, 30, 220, 180);   // 200 x 150
    Node* border = Styled(kVwBorder);
    NodeSet(vp, UIDR_STYLE, &border, sizeof(border));
    const Rect at = Screen(vp);
    const WidgetRect all{20, 30, 220, 180};   // what the window hands it: its own rectangle
    const std::vector<VwPaintCase> cases = {
        {"letterboxed", {0, 25, 200, 100}, int(kVwKey), all,
         {{{20, 55, 220, 155}, kVwKey},
          {{20, 30, 220, 55}, kVwBorder},
          {{20, 155, 220, 180}, kVwBorder}}},
        {"pillarboxed", {50, 0, 100, 150}, int(kVwKey), all,
         {{{70, 30, 170, 180}, kVwKey},
          {{20, 30, 70, 180}, kVwBorder},
          {{170, 30, 220, 180}, kVwBorder}}},
        {"clipped", {50, 25, 100, 100}, int(kVwKey), {0, 0, 100, 70},
         {{{70, 55, 100, 70}, kVwKey},
          {{20, 30, 100, 55}, kVwBorder},
          {{20, 55, 70, 70}, kVwBorder}}},
        {"no key", {50, 25, 100, 100}, -1, all,
         {{{20, 30, 220, 55}, kVwBorder},
          {{20, 155, 220, 180}, kVwBorder},
          {{20, 55, 70, 155}, kVwBorder},
          {{170, 55, 220, 155}, kVwBorder}}},
        {"larger than the viewport", {-10, -10, 220, 170}, int(kVwKey), all,
         {{{20, 30, 220, 180}, kVwKey}}},
        {"no picture", {0, 0, 0, 0}, int(kVwKey), {0, 0, 120, 1000},
         {{{20, 30, 120, 180}, kVwBorder}}},
    };
    for (const VwPaintCase& c : cases) {
        SCOPED_TRACE(c.Name);
        VwArea() = PlayerViewportRecord{};
        VwArea().Viewport = at;
        VwArea().OutRect = Rect{at.x + c.Picture.x, at.y + c.Picture.y, c.Picture.width,
                                c.Picture.height};
        VwArea().ColourKey = c.Key;
        VwArea().VideoShown = 1;
        VwFills().clear();
        Painter painter = RecordingPainter();
        painter.FillRect = VwRecordFill;
        Node* before = WidgetCreateChild(app, nullptr, CLASS_UISY);
        painter.Style = before;
        WidgetPaint(vp, &painter, &c.Clip);
        EXPECT_EQ(VwFills(), c.Fills);
        EXPECT_EQ(painter.Style, before);   // the painter's style comes back
        NodeDelete(before);
    }
}

struct VwTapCase {
    const char* Name;
    int OneClickFull;
    uint32_t Buttons;
    int Play, Fullscreen, FullscreenPlay;   // after the tap, from 1, 0, 0
};

TEST_F(ViewportTest, ATapTogglesPlayADoubleTapFullScreenAndOneClickFullScreenPlay) {
    Node* vp = Place(app, CLASS_UIVW, "vp", 0, 0, 100, 80);
    for (const VwTapCase& c : {VwTapCase{"tap", 0, 1, 0, 0, 0}, VwTapCase{"double tap", 0, 3, 0, 1, 0},
                             VwTapCase{"one click full", 1, 1, 1, 0, 1},
                             VwTapCase{"one click full, double", 1, 3, 1, 0, 1}}) {
        SCOPED_TRACE(c.Name);
        play->Play = 1;
        play->Fullscreen = 0;
        play->FullscreenPlay = 0;
        play->OneClickFull = c.OneClickFull;
        PenEvent pen{5, 5, c.Buttons, 0};
        EXPECT_EQ(WidgetEvent(vp, WEVENT_PENDOWN, reinterpret_cast<intptr_t>(&pen), nullptr), 0);
        EXPECT_EQ(play->Play, c.Play);
        EXPECT_EQ(play->Fullscreen, c.Fullscreen);
        EXPECT_EQ(play->FullscreenPlay, c.FullscreenPlay);
    }
    // Two single taps give playback back as it was.
    play->OneClickFull = 0;
    PenEvent pen{5, 5, 1, 0};
    WidgetEvent(vp, WEVENT_PENDOWN, reinterpret_cast<intptr_t>(&pen), nullptr);
    WidgetEvent(vp, WEVENT_PENDOWN, reinterpret_cast<intptr_t>(&pen), nullptr);
    EXPECT_EQ(play->Play, 1);
    EXPECT_EQ(WidgetEvent(vp, WEVENT_PENCANCEL, 0, nullptr), 0);
}

TEST_F(ViewportTest, TheCursorHidesMouseHideAfterTheLastMoveAndComesBackAtTheNext) {
    Node* vp = Place(app, CLASS_UIVW, "vp", 0, 0, 100, 80);
    // mousehide="2" in a skin: two seconds.
    ParamDesc desc{};
    ASSERT_EQ(NodeParamByName(vp, u"MouseHide", &desc), 1);
    EXPECT_EQ(desc.Id, UIVW_MOUSEHIDE);
    int32_t ticks = 0;
    ASSERT_EQ(ParamFromText(&ticks, sizeof(ticks), desc.Type, nullptr, u"2"), 1);
    EXPECT_EQ(ticks, 2 * 16384);
    ASSERT_EQ(NodeSet(vp, UIVW_MOUSEHIDE, &ticks, sizeof(ticks)), 0);
    WidgetStop(vp);
    ASSERT_EQ(WidgetStart(vp), 0);
    Script("clock 1999");
    Pump();
    PenEvent pen{5, 5, 0, 0};
    WidgetEvent(vp, WEVENT_PENMOVE, reinterpret_cast<intptr_t>(&pen), nullptr);
    EXPECT_TRUE(WidgetHas(vp, WFLAG_ARROW));
    Script("clock 1999");   // the move re-armed the timer
    Pump();
    EXPECT_TRUE(WidgetHas(vp, WFLAG_ARROW));
    Script("clock 1");
    Pump();
    EXPECT_FALSE(WidgetHas(vp, WFLAG_ARROW));
    WidgetEvent(vp, WEVENT_PENMOVE, reinterpret_cast<intptr_t>(&pen), nullptr);
    EXPECT_TRUE(WidgetHas(vp, WFLAG_ARROW));
    Script("clock 2000");
    Pump();
    EXPECT_FALSE(WidgetHas(vp, WFLAG_ARROW));
    // Stopping shows it again.
    WidgetStop(vp);
    EXPECT_TRUE(WidgetHas(vp, WFLAG_ARROW));
}

TEST_F(ViewportTest, WithoutMouseHideTheCursorIsLeftAlone) {
    Node* vp = Place(app, CLASS_UIVW, "vp", 0, 0, 100, 80);
    SetInt(vp, UIGD_ARROW, 0);
    PenEvent pen{5, 5, 0, 0};
    WidgetEvent(vp, WEVENT_PENMOVE, reinterpret_cast<intptr_t>(&pen), nullptr);
    WidgetStop(vp);
    EXPECT_FALSE(WidgetHas(vp, WFLAG_ARROW));
}

TEST_F(ViewportTest, FullScreenFollowsBothWaysWithoutAnEcho) {
    Place(app, CLASS_UIVW, "vp", 0, 0, 100, 80);
    ASSERT_EQ(WindowSetFullScreen(app, 1), 0);
    EXPECT_TRUE(WidgetHas(app, WFLAG_FULLSCREEN));
    EXPECT_EQ(play->Fullscreen, 1);
    EXPECT_EQ(play->FullscreenWrites, 1);
    // The player's side changed first: the window follows and writes nothing back.
    play->Fullscreen = 0;
    ASSERT_EQ(WindowSetFullScreen(app, 0), 0);
    EXPECT_FALSE(WidgetHas(app, WFLAG_FULLSCREEN));
    EXPECT_EQ(play->FullscreenWrites, 1);
    // The switch told the player the new area at once.
    EXPECT_EQ(AsApp(app)->ViewportChanged, 0);
    // A closing window does not write the player.
    AsWidget(app)->Flags |= WFLAG_CLOSED;
    WindowSetFullScreen(app, 1);
    EXPECT_EQ(play->FullscreenWrites, 1);
    AsWidget(app)->Flags &= ~WFLAG_CLOSED;
}

std::vector<host::DWORD>& VwSleeps() {
    static std::vector<host::DWORD> sleeps;
    return sleeps;
}
host::DWORD& VwTick() {
    static host::DWORD tick = 0;
    return tick;
}

TEST_F(ViewportTest, APaintAfterAChangeCloserThanFiveMillisecondsWaitsFive) {
    VwSleeps().clear();
    host::SetSleepStandIn([](host::DWORD ms) { VwSleeps().push_back(ms); });
    host::SetTickSource([] { return VwTick(); });
    Painter painter = RecordingPainter();
    const WidgetRect clip{0, 0, 10, 10};
    struct Step {
        host::DWORD Tick;
        int Changed;
        size_t Sleeps;
    };
    AsApp(app)->LastPaintTick = 1000;
    // The last paced paint at 1000; a tick before it (the clock wrapped) does not wait.
    for (const Step& s : {Step{1002, 1, 1}, Step{1008, 1, 1}, Step{1010, 0, 1}, Step{1012, 1, 2},
                          Step{1017, 1, 2}, Step{900, 1, 2}}) {
        SCOPED_TRACE(s.Tick);
        VwTick() = s.Tick;
        AsApp(app)->ViewportChanged = s.Changed;
        AppPaint(app, &painter, &clip);
        EXPECT_EQ(VwSleeps().size(), s.Sleeps);
        if (s.Changed) {
            EXPECT_EQ(AsApp(app)->LastPaintTick, s.Tick);
        }
    }
    EXPECT_EQ(VwSleeps()[0], 5u);
    host::SetTickSource(nullptr);
    host::SetSleepStandIn(nullptr);
}

TEST(ViewportAlone, AViewportNeedsThePlayer) {
    uitest::WidgetContext c;
    c.t.Register(DrawBaseClassTable);
    c.t.Register(ViewportClassTable);
    EXPECT_EQ(WidgetCreate(nullptr, nullptr, CLASS_UIVW, nullptr), nullptr);
    c.t.Register(kVwPlayerClass);
    Node* vp = WidgetCreate(nullptr, nullptr, CLASS_UIVW, nullptr);
    ASSERT_NE(vp, nullptr);
    EXPECT_TRUE(WidgetHas(vp, WFLAG_OPAQUE));
    NodeDelete(vp);
}

}  // namespace
