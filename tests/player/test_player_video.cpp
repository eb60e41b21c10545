// The player's presentation: the video output's settings and the order they are set in, the
// video state tests, held video, the video commands, full screen, the audio settings read
// back, the background and foreground rules, phone calls and "dump.xml". A video output that
// logs what it is given stands in a whole program context; a colour profile gives the values
// of the effects record; a WAV file plays through an audio output that answers the
// background parameter.
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/audio_output.h"
#include "engine/flow.h"
#include "engine/video_output.h"
#include "framework/class_registry.h"
#include "framework/node_params.h"
#include "host/device/device_profile.h"
#include "host/device/telephony.h"
#include "host/window/message_box.h"
#include "platform/advanced.h"
#include "platform/display_power.h"
#include "platform/phone_monitor.h"
#include "tests/player/player_params_fixture.h"
#include "tests/player/player_threads_fixture.h"

namespace {

constexpr FourCC CLASS_VIDEO_LOG_OUTPUT = FCC("TVLO");
constexpr FourCC CLASS_VIDEO_LOG_AUDIO = FCC("TVLA");
constexpr FourCC CLASS_VIDEO_LOG_IDCT = FCC("TVLI");

// What the logging video output answers, and what it was given.
struct VideoFakeOutput {
    int Primary = 1;
    int Overlay = 0;
    int RectValid = 0;
    int Caps = VOUT_CAPS_DITHER;
    Rect OutRect{};
    int HasColourKey = 0;
    Rgba ColourKey = 0;
    int AnswersBackground = 1;
    PacketFormat In{};
    PacketFormat Out{};
    int CommandResult = 0;

    // Holds the id of each set, including one that carries no value or one of another size, so
    // comparing it with kVideoRebuild checks both the order and that nothing was sent twice.
    std::vector<int> Sets;          // ids, in order
    // A key exists only once an int was given for it. Reading with operator[] adds a missing id as
    // 0, while at() throws, which is why Visible() uses at().
    std::map<int, int> Ints;        // the last int given per id
    BlitFx Fx{};
    Rect Viewport{};
};
VideoFakeOutput gVideoFake;

// The id is logged before the value is looked at, so a set without a value still appears in Sets.
// The effects record and the viewport are kept whole, and other values are kept only when they
// have the size of an int.
int VideoFakeSet(Node*, int id, const void* value, size_t size) {
    gVideoFake.Sets.push_back(id);
    if (id == VOUT_FX && size == sizeof(BlitFx))
        memcpy(&gVideoFake.Fx, value, size);
    else if (id == VOUT_VIEWPORT && size == sizeof(Rect))
        memcpy(&gVideoFake.Viewport, value, size);
    else if (value && size == sizeof(int))
        memcpy(&gVideoFake.Ints[id], value, size);
    // Only VOUT_COMMAND can be made to fail. A test can so see its result handed back through the
    // player, while a rebuild still succeeds with CommandResult set.
    return id == VOUT_COMMAND ? gVideoFake.CommandResult : 0;
}

// Answers from the fields of gVideoFake, so a test changes the output by writing a field. Ids not
// handled here go to the class above CLASS_VIDEO_LOG_OUTPUT. Naming that class starts the lookup
// above it, so this function is not entered again for the same id.
int VideoFakeGet(Node* node, int id, void* out, size_t size) {
    const VideoFakeOutput& f = gVideoFake;
    switch (id) {
    case VOUT_PRIMARY: return ParamCopyOut(out, size, f.Primary);
    case VOUT_OVERLAY: return ParamCopyOut(out, size, f.Overlay);
    case VOUT_RECTVALID: return ParamCopyOut(out, size, f.RectValid);
    case VOUT_CAPS: return ParamCopyOut(out, size, f.Caps);
    case VOUT_OUTRECT: return ParamCopyOut(out, size, f.OutRect);
    // Having no colour key is an error and not the value 0, since 0 is itself a possible key.
    case VOUT_COLKEY:
        return f.HasColourKey ? ParamCopyOut(out, size, f.ColourKey) : ERR_INVALIDPARAM;
    case GRAPH_BACKGROUND:
        return f.AnswersBackground ? ParamCopyOut(out, size, 0) : ERR_INVALIDPARAM;
    case OUTP_IN | PIN_FORMAT: return ParamCopyOut(out, size, f.In);
    case OUTP_OUT | PIN_FORMAT: return ParamCopyOut(out, size, f.Out);
    default: return NodeGetSuper(node, CLASS_VIDEO_LOG_OUTPUT)->Get(node, id, out, size);
    }
}

// The colour profile's values.
struct VideoColourNode {
    Node Base;
    // The index order is fixed by the class table below: brightness, contrast, saturation, red,
    // green, blue, and last the capabilities that the player writes.
    int Values[7];
};

// An audio output the graph really connects, whose background value is logged.
struct VideoAudioNode {
    // Base has to stay the first member, because VideoAudioBackground turns the Node pointer it
    // gets into a VideoAudioNode pointer.
    Node Base;
    Pin In;
    PacketFormat InFormat;
    PinProcessFn InProcess;
    int Vol;
    int Mute;
    int Balance;
    int Background;
};
// Kept outside the node, so the history does not depend on how long the audio output that the
// player created lives.
std::vector<int> gVideoBackgrounds;

// Accepts whatever it is given and answers 0, so the output never holds back the graph.
int VideoAudioTake(Node*, const Packet*, const FlowState*) { return 0; }

// Runs after the new value has been stored in the node, so it logs the value that now applies and
// not the one replaced.
int VideoAudioBackground(Node* node) {
    gVideoBackgrounds.push_back(reinterpret_cast<VideoAudioNode*>(node)->Background);
    return 0;
}

struct VideoIdctNode {
    Node Base;
    int Shift;
};

// One table describes several classes: NM_END_NEXT names the parent of the class just described
// and goes on to the next, and NM_END closes the table. The abstract CLASS_IDCT is listed so that
// the logging class can have it as parent, and through it IDCT_SHIFT is given to the node. The
// process pin of the audio class is read only and starts out as VideoAudioTake.
const NodeMeta kVideoTestClasses[] = {
    NM_CLASS(CLASS_VIDEO_LOG_OUTPUT),
    NM_SIZE(sizeof(Node)),
    NM_SLOT(NodeVtable, Get, VideoFakeGet),
    NM_SLOT(NodeVtable, Set, VideoFakeSet),
    NM_END_NEXT(CLASS_VOUT),

    NM_CLASS(CLASS_COLO),
    NM_SIZE(sizeof(VideoColourNode)),
    NM_FLAGS(CFLAG_SINGLETON),
    NM_STORE(COLO_BRIGHTNESS, TYPE_INT, VideoColourNode, Values[0]),
    NM_STORE(COLO_CONTRAST, TYPE_INT, VideoColourNode, Values[1]),
    NM_STORE(COLO_SATURATION, TYPE_INT, VideoColourNode, Values[2]),
    NM_STORE(COLO_RED, TYPE_INT, VideoColourNode, Values[3]),
    NM_STORE(COLO_GREEN, TYPE_INT, VideoColourNode, Values[4]),
    NM_STORE(COLO_BLUE, TYPE_INT, VideoColourNode, Values[5]),
    NM_STORE(COLO_CAPS, TYPE_INT, VideoColourNode, Values[6]),
    NM_END_NEXT(CLASS_NODE),

    NM_CLASS(CLASS_VIDEO_LOG_AUDIO),
    NM_SIZE(sizeof(VideoAudioNode)),
    NM_STORE(OUTP_IN, TYPE_PIN, VideoAudioNode, In),
    NM_STORE(OUTP_IN | PIN_FORMAT, TYPE_PACKETFORMAT, VideoAudioNode, InFormat),
    NM_STORE(OUTP_IN | PIN_PROCESS, TYPE_FUNCTION, VideoAudioNode, InProcess),
    NM_READONLY(OUTP_IN | PIN_PROCESS),
    NM_DEFAULT_FN(VideoAudioNode, InProcess, VideoAudioTake),
    NM_STORE(AOUT_VOL, TYPE_INT, VideoAudioNode, Vol),
    NM_STORE(AOUT_MUTE, TYPE_BOOL, VideoAudioNode, Mute),
    NM_STORE(AOUT_BALANCE, TYPE_INT, VideoAudioNode, Balance),
    NM_STORE(GRAPH_BACKGROUND, TYPE_BOOL, VideoAudioNode, Background),
    NM_ONCHANGE(GRAPH_BACKGROUND, VideoAudioBackground),
    NM_END_NEXT(CLASS_AOUT),

    NM_CLASS(CLASS_IDCT),
    NM_FLAGS(CFLAG_ABSTRACT),
    NM_END_NEXT(CLASS_FLOW),
    NM_CLASS(CLASS_VIDEO_LOG_IDCT),
    NM_SIZE(sizeof(VideoIdctNode)),
    NM_STORE(IDCT_SHIFT, TYPE_INT, VideoIdctNode, Shift),
    NM_END(CLASS_IDCT),
};

// The sets of one rebuild, in their order.
const std::vector<int> kVideoRebuild = {VOUT_FULLSCREEN, VOUT_VIEWPORT, VOUT_FX,
                                        VOUT_ASPECT,     VOUT_CLIP,     VOUT_VISIBLE,
                                        VOUT_AUTOPREROTATE, VOUT_UPDATE};

// The logging output is written straight into P->VideoOutput and is not connected in the player's
// graph. The fixture therefore owns Output and Colour, and must take them away from the player
// before deleting them.
class PlayerVideoTest : public PlayerParamsTest {
protected:
    void TearDown() override {
        if (P) {
            // Compared first, because tests clear the pointer or let the player reconnect its
            // streams. Only the fixture's own node is taken back before the media closes.
            if (Output && P->VideoOutput == Output)
                P->VideoOutput = nullptr;
            P->Colo = nullptr;
            // As when the main window goes: the media closes while the system clock exists.
            NodeSet(Play, PLAY_CLOSEMEDIA, nullptr, 0);
        }
        // Deleted after the player has let go of both nodes and before the base fixture takes down
        // the context they were created in.
        NodeDelete(Output);
        NodeDelete(Colour);
        PlayerParamsTest::TearDown();
    }

    // A context with the test classes, the logging video output in place of a connected
    // one (showing moving video) and the colour profile.
    void Begin(const char* profile = "desktop") {
        // The order matters: the context exists only after Start, and the nodes can be created
        // only once their classes are registered. The ASSERT lines leave just this function, so a
        // test goes on after a failure here.
        Start(profile);
        ProfileName = profile;
        ClassRegisterTable(ContextNode(Ctx), kVideoTestClasses);
        // Done before the output is created, so neither the answers nor the log of an earlier test
        // in the same process carry over.
        gVideoFake = VideoFakeOutput{};
        gVideoBackgrounds.clear();
        Output = NodeCreate(CLASS_VIDEO_LOG_OUTPUT);
        Colour = NodeCreate(CLASS_COLO);
        ASSERT_NE(Output, nullptr);
        ASSERT_NE(Colour, nullptr);
        P->Colo = Colour;
        P->VideoOutput = Output;
        // A choice of -2 would count as the cover picture and make PLAY_MOVINGVIDEO 0, so an
        // ordinary stream number is put in.
        P->StreamChoice[PLAY_STREAM_VIDEO] = 0;
        // A viewport without width would keep the video hidden. The width of 160 is also what
        // later tests look for when the skin's area is in use.
        ASSERT_EQ(SetRect(PLAY_SKINVIEWPORT, Rect{10, 20, 160, 120}), 0);
    }
    // The fixture WAV opened through the audio output that logs its background value.
    void OpenWav() {
        // The output class is chosen before the file is opened, so that connecting the streams
        // creates the logging audio output. The ASSERT at the end confirms that this class was
        // really used.
        const FourCC audio = CLASS_VIDEO_LOG_AUDIO;
        ASSERT_EQ(NodeSet(Page(CLASS_AUDI), PLAY_AOUT, &audio, sizeof(audio)), 0);
        const std::string path = std::string(PLAYER_FIXTURES "/") + "t44s16.wav";
        ASSERT_EQ(SetText(PLAY_ENTRY_PATH, std::u16string(path.begin(), path.end())), 0);
        ASSERT_EQ(SetInt(PLAY_NEXTFILE, 1), 0);
        ASSERT_NE(P->Reader, nullptr);
        // The streams appear as the reader synchronises; the processing thread connects them.
        Synchronise();
        // No processing thread runs in this fixture, so the test does that thread's part itself,
        // with the player's locks held while the graph changes. The flag is cleared before the
        // streams are connected.
        PlayerLockAll(P, 1);
        if (P->StreamsAdded) {
            P->StreamsAdded = 0;
            PlayerConnectStreams(P, -1, 0);
        }
        PlayerUnlockAll(P, 1);
        ASSERT_NE(P->AudioOutput, nullptr);
        ASSERT_EQ(NodeGetClassId(P->AudioOutput), CLASS_VIDEO_LOG_AUDIO);
    }
    // The video output taken away: what plays is audio alone.
    void WithoutVideo() { P->VideoOutput = nullptr; }
    // Starts from the built-in profile that Begin was given and changes only its rotation, so the
    // device's other properties stay as they were.
    void TurnDisplay(int degrees) {
        host::DeviceProfile profile;
        ASSERT_TRUE(host::DeviceProfileBuiltIn(ProfileName, &profile));
        profile.Rotation = degrees;
        host::DeviceProfileSetForTest(&profile);
        // Drops the remembered rotation. Without this, DisplayGetRotation could go on answering
        // with the value from before the turn.
        Ctx->RotationCache = -1;
    }
    int SetRect(int id, Rect rect) { return NodeSet(Play, id, &rect, sizeof(rect)); }
    int SetAdvanced(int id, int value) { return SetInt(Ctx->Advanced, id, value); }
    void SetColour(int id, int value) { ASSERT_EQ(SetInt(Colour, id, value), 0); }
    // Empties the log first, so that afterwards Sets holds this rebuild alone. Ints, Fx and
    // Viewport are not emptied and keep older values if the rebuild does not send them.
    int Rebuild() {
        gVideoFake.Sets.clear();
        return NodeSet(Play, PLAY_VIDEO_REAPPLY, nullptr, 0);
    }
    // Throws if no visibility was ever given, so a set that is missing cannot pass for a hidden
    // video.
    int Visible() { return gVideoFake.Ints.at(VOUT_VISIBLE); }
    // Counts the notifications of id on the node.
    int* Count(Node* node, int id) {
        // Each counter has its own allocation because the subscription keeps its address: ints
        // stored directly in the vector would move when it grows. The handler counts and then
        // answers 0 through the comma operator.
        Counters.push_back(std::make_unique<int>(0));
        int* counter = Counters.back().get();
        NodeSubscribe(node, id, [](void* user) { return ++*static_cast<int*>(user), 0; }, counter);
        return counter;
    }

    const char* ProfileName = "desktop";
    Node* Output = nullptr;
    Node* Colour = nullptr;
    std::vector<std::unique_ptr<int>> Counters;
};

TEST_F(PlayerVideoTest, SettingsReachTheOutputInTheirOrderOnlyWhenChanged) {
    Begin();
    int* ditherNotes = Count(Page(CLASS_VIDE), PLAY_DITHER);
    gVideoFake.Sets.clear();
    ASSERT_EQ(SetFraction(PLAY_SKINZOOM, Fraction{3, 2}), 0);
    EXPECT_EQ(gVideoFake.Sets, kVideoRebuild);
    EXPECT_EQ(gVideoFake.Ints[VOUT_FULLSCREEN], 0);
    EXPECT_EQ(gVideoFake.Viewport.width, 160);
    EXPECT_EQ(gVideoFake.Ints[VOUT_VISIBLE], 1);
    // Dither itself was not touched: the one rebuild caused by the zoom also notifies PLAY_DITHER.
    EXPECT_EQ(*ditherNotes, 1);
    gVideoFake.Sets.clear();
    ASSERT_EQ(SetFraction(PLAY_SKINZOOM, Fraction{3, 2}), 0);
    // PLAY_ZOOM covers the skin's zoom and the full-screen zoom. The first is already 3/2, so the
    // two sets together must leave exactly one rebuild in the log.
    ASSERT_EQ(SetFraction(PLAY_ZOOM, Fraction{3, 2}), 0);
    EXPECT_EQ(gVideoFake.Sets, kVideoRebuild) << "only \"FullZoom\" changed";
    gVideoFake.Sets.clear();
    ASSERT_EQ(SetFraction(PLAY_ZOOM, Fraction{3, 2}), 0);
    EXPECT_TRUE(gVideoFake.Sets.empty());

    // Each setting that shapes the picture rebuilds it.
    for (int id : {PLAY_CLIPPING, PLAY_AUTOPREROT, PLAY_DITHER, PLAY_SHOWINBACK}) {
        SCOPED_TRACE(id);
        gVideoFake.Sets.clear();
        // The opposite of the present value is set, because a value equal to the old one would
        // cause no rebuild.
        ASSERT_EQ(SetInt(id, !GetInt(Play, id)), 0);
        EXPECT_EQ(gVideoFake.Sets, kVideoRebuild);
    }
    EXPECT_EQ(gVideoFake.Ints[VOUT_CLIP], P->Clipping);
    EXPECT_EQ(gVideoFake.Ints[VOUT_AUTOPREROTATE], P->AutoPreRot);
}

TEST_F(PlayerVideoTest, TheEffectsRecordComesFromTheSettings) {
    struct Case {
        const char* Name;
        int Smooth, Dither, SlowVideo, Lookup;
        Fraction Zoom;
        uint32_t Flags;
        int Scale;
    };
    // The scale is the fraction in 16.16 fixed point: 3/2 gives 1.5 * 65536 = 0x18000 and 1/2
    // gives 0x8000. With 65536 as denominator the numerator comes through unchanged, so -4/65536
    // arrives as the code -4. A denominator of 0 gives 0 and is not divided by.
    const Case cases[] = {
        {"skin zoom 3/2", 0, 0, 0, 0, {3, 2}, 0, 0x18000},
        {"fit best", 1, 0, 0, 0, {0, 1}, BLITFX_SMOOTH_HALF, 0},
        {"smooth, dither, slow video", 2, 1, 1, 0, {1, 1}, 0x122, 0x10000},
        {"lookup", 0, 0, 0, 1, {1, 2}, BLITFX_LOOKUP, 0x8000},
        {"fill screen code", 0, 0, 0, 0, {-4, 65536}, 0, -4},
        {"no denominator", 0, 0, 0, 0, {5, 0}, 0, 0},
    };
    Begin();
    // The six values all differ, and two are negative, so swapped fields or a lost sign would
    // show.
    SetColour(COLO_BRIGHTNESS, 12);
    SetColour(COLO_CONTRAST, -3);
    SetColour(COLO_SATURATION, 100);
    SetColour(COLO_RED, -64);
    SetColour(COLO_GREEN, 63);
    SetColour(COLO_BLUE, 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        SetInt(Page(CLASS_VIDE), PLAY_SMOOTH, c.Smooth);
        SetInt(Page(CLASS_VIDE), PLAY_DITHER, c.Dither);
        SetAdvanced(ADVP_SLOWVID, c.SlowVideo);
        SetAdvanced(ADVP_LOOKUP, c.Lookup);
        SetFraction(PLAY_ZOOM, c.Zoom);
        // Rebuilt explicitly, so the record belongs to this case even where a setting already had
        // its value and changed nothing.
        ASSERT_EQ(Rebuild(), 0);
        const BlitFx& fx = gVideoFake.Fx;
        EXPECT_EQ(fx.Flags, c.Flags);
        EXPECT_EQ(fx.ScaleX, c.Scale);
        EXPECT_EQ(fx.ScaleY, c.Scale);
        EXPECT_EQ(fx.Brightness, 12);
        EXPECT_EQ(fx.Contrast, -3);
        EXPECT_EQ(fx.Saturation, 100);
        EXPECT_EQ(fx.RedAdd, -64);
        EXPECT_EQ(fx.GreenAdd, 63);
        EXPECT_EQ(fx.BlueAdd, 1);
    }
    // The profile is offered what the output can do; without a profile the values are 0.
    EXPECT_EQ(GetInt(Colour, COLO_CAPS), -1) << "no threads run";
    P->Colo = nullptr;
    ASSERT_EQ(Rebuild(), 0);
    EXPECT_EQ(gVideoFake.Fx.Brightness, 0);
    EXPECT_EQ(gVideoFake.Fx.RedAdd, 0);
}

TEST_F(PlayerVideoTest, TheDirectionFollowsTheDisplayUnlessGivenExplicitly) {
    struct Case {
        const char* Name;
        int Primary;
        int FullDir;
        uint32_t Direction;
        int InEffect;
    };
    Begin("ppc421");
    TurnDisplay(90);
    ASSERT_EQ(DisplayGetRotation(), 5);
    // Before any video is shown no turn is in effect, whatever the display's rotation.
    EXPECT_EQ(GetInt(PLAY_DIRECTION), 0);
    const uint32_t turnedLeft = DirectionCombine(5, 0, 3);
    // With the display at 5, a full-screen direction of 3 is combined with the rotation, while 11
    // gives plain 3 and -1 gives 0, whatever the display does. Off the primary surface the 3 is
    // passed on uncombined, and PLAY_DIRECTION reports 0, since the program's own screen is not
    // turned.
    const Case cases[] = {
        {"left-handed on the turned display", 1, 3, turnedLeft, int(turnedLeft)},
        {"explicit left-handed", 1, 11, 3, 3},
        {"none", 1, -1, 0, 0},
        {"off the primary surface", 0, 3, 3, 0},
    };
    // FullDir counts only in full screen, so this is switched on before the cases run.
    ASSERT_EQ(SetInt(PLAY_FULLSCREEN, 1), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        gVideoFake.Primary = c.Primary;
        ASSERT_EQ(SetInt(PLAY_FULLDIR, c.FullDir), 0);
        ASSERT_EQ(Rebuild(), 0);
        EXPECT_EQ(gVideoFake.Fx.Direction, c.Direction);
        EXPECT_EQ(GetInt(PLAY_DIRECTION), c.InEffect);
    }
    // In the window the skin's orientation counts, unless the output is not primary.
    gVideoFake.Primary = 1;
    ASSERT_EQ(SetInt(PLAY_FULLSCREEN, 0), 0);
    // No Rebuild follows: changing the skin's direction has to rebuild the video by itself.
    ASSERT_EQ(SetInt(PLAY_SKINDIR, 6), 0);
    EXPECT_EQ(gVideoFake.Fx.Direction, DirectionCombine(5, 0, 6));
}

TEST_F(PlayerVideoTest, FullScreenTakesTheOutputsWholeFrame) {
    Begin();
    gVideoFake.Out.Type = PACKET_VIDEO;
    gVideoFake.Out.Video.Width = 320;
    gVideoFake.Out.Video.Height = 240;
    // The swapped axes turn the 320 by 240 frame into a viewport 240 wide and 320 high.
    gVideoFake.Out.Video.Direction = DIR_SWAPXY;
    ASSERT_EQ(Rebuild(), 0);
    EXPECT_EQ(gVideoFake.Viewport.width, 160) << "the skin's area";
    // Differs from the skin's zoom, so the scale of 0x20000 (2/1) shows that the full-screen zoom
    // is the one used.
    ASSERT_EQ(SetFraction(PLAY_FULLZOOM, Fraction{2, 1}), 0);
    ASSERT_EQ(SetInt(PLAY_FULLSCREEN, 1), 0);
    ASSERT_EQ(Rebuild(), 0);
    EXPECT_EQ(gVideoFake.Ints[VOUT_FULLSCREEN], 1);
    EXPECT_EQ(gVideoFake.Viewport.width, 240);
    EXPECT_EQ(gVideoFake.Viewport.height, 320);
    EXPECT_EQ(gVideoFake.Fx.ScaleX, 0x20000);
    // An output that does not draw into the program's window is always full.
    ASSERT_EQ(SetInt(PLAY_FULLSCREEN, 0), 0);
    gVideoFake.Primary = 0;
    ASSERT_EQ(Rebuild(), 0);
    EXPECT_EQ(gVideoFake.Ints[VOUT_FULLSCREEN], 1);
    EXPECT_EQ(gVideoFake.Fx.ScaleX, 0x20000);
}

TEST_F(PlayerVideoTest, TheVideoIsShownOnlyWhereItMayBeSeen) {
    struct Case {
        const char* Name;
        int Foreground, ShowInBack, Held;
        Rect Viewport;
        int Visible;
    };
    // Visible needs three things at once: foreground or ShowInBack, no hold, and an area that is
    // not empty. After the first case, each case that hides the video breaks just one of them; a
    // width of 0 is enough to make the area empty.
    const Case cases[] = {
        {"foreground", 1, 0, 0, {0, 0, 16, 16}, 1},
        {"background", 0, 0, 0, {0, 0, 16, 16}, 0},
        {"background, shown there", 0, 1, 0, {0, 0, 16, 16}, 1},
        {"held", 1, 0, 1, {0, 0, 16, 16}, 0},
        {"no area", 1, 0, 0, {5, 5, 0, 16}, 0},
    };
    Begin();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        SetInt(PLAY_FOREGROUND, c.Foreground);
        SetInt(PLAY_SHOWINBACK, c.ShowInBack);
        // Written directly, as the hold is a state of the player and not a setting. It is in place
        // before the rebuild that has to respect it.
        P->VideoHeld = c.Held;
        SetRect(PLAY_SKINVIEWPORT, c.Viewport);
        ASSERT_EQ(Rebuild(), 0);
        EXPECT_EQ(Visible(), c.Visible);
    }
    P->VideoHeld = 0;
    SetInt(PLAY_FOREGROUND, 1);
    SetRect(PLAY_SKINVIEWPORT, Rect{0, 0, 16, 16});
    // 0x91 hides at once, until 0x92 rebuilds.
    gVideoFake.Sets.clear();
    // The command does its work and still answers ERR_INVALIDPARAM, so the proof is in the log and
    // not in the result.
    EXPECT_EQ(NodeSet(Play, PLAY_VIDEO_HIDE, nullptr, 0), ERR_INVALIDPARAM);
    EXPECT_EQ(gVideoFake.Sets, (std::vector<int>{VOUT_VISIBLE, VOUT_UPDATE}));
    EXPECT_EQ(Visible(), 0);
    ASSERT_EQ(Rebuild(), 0);
    EXPECT_EQ(Visible(), 0) << "still hidden";
    gVideoFake.Sets.clear();
    EXPECT_EQ(NodeSet(Play, PLAY_VIDEO_SHOW, nullptr, 0), 0);
    EXPECT_EQ(gVideoFake.Sets, kVideoRebuild);
    EXPECT_EQ(Visible(), 1);
}

TEST_F(PlayerVideoTest, AHeldVideoEndsVisibleAndRepainted) {
    Begin();
    int* invalidates = Count(Play, PLAY_INVALIDATE);
    P->VideoHeld = 1;
    ASSERT_EQ(Rebuild(), 0);
    EXPECT_EQ(Visible(), 0);
    {
        // PlayerApplyPlayState is called with the player's locks held, as the graph and the video
        // state may change in it.
        PlayerLockAll(P, 1);
        PlayerApplyPlayState(P, 1);
        PlayerUnlockAll(P, 1);
    }
    EXPECT_EQ(P->VideoHeld, 0);
    EXPECT_EQ(Visible(), 1);
    EXPECT_EQ(*invalidates, 1);
    // Off the primary surface there is nothing of the program's to repaint.
    gVideoFake.Primary = 0;
    ASSERT_EQ(Rebuild(), 0);
    P->VideoHeld = 1;
    // The hold ends here too, but the count stays at the 1 from the first half.
    PlayerEndHeldVideo(P, -1);
    EXPECT_EQ(*invalidates, 1);
}

TEST_F(PlayerVideoTest, VideoCommandsReachTheOutput) {
    Begin();
    gVideoFake.Sets.clear();
    // As with hiding, the error result does not mean that nothing happened: the output was given
    // one VOUT_RESET.
    EXPECT_EQ(NodeSet(Play, PLAY_VIDEO_CMD_93, nullptr, 0), ERR_INVALIDPARAM);
    EXPECT_EQ(gVideoFake.Sets, std::vector<int>{VOUT_RESET});
    gVideoFake.CommandResult = ERR_NOTSUPPORTED;
    EXPECT_EQ(SetInt(PLAY_VIDEO_CMD_DA, 7), ERR_NOTSUPPORTED);
    EXPECT_EQ(gVideoFake.Ints[VOUT_COMMAND], 7);
    // CommandResult is still an error here. The rebuild succeeds because it sends no VOUT_COMMAND.
    EXPECT_EQ(Rebuild(), 0);
    EXPECT_EQ(gVideoFake.Sets, kVideoRebuild);
    // Without an output the commands have nothing to act on.
    P->VideoOutput = nullptr;
    gVideoFake.Sets.clear();
    EXPECT_EQ(SetInt(PLAY_VIDEO_CMD_DA, 7), 0);
    EXPECT_EQ(NodeSet(Play, PLAY_VIDEO_CMD_93, nullptr, 0), ERR_INVALIDPARAM);
    EXPECT_EQ(NodeSet(Play, PLAY_VIDEO_HIDE, nullptr, 0), ERR_INVALIDPARAM);
    EXPECT_EQ(Rebuild(), 0);
    EXPECT_TRUE(gVideoFake.Sets.empty());
    EXPECT_EQ(GetInt(PLAY_DIRECTION), 0);
}

TEST_F(PlayerVideoTest, VideoQualityGivesEveryIdctItsShift) {
    Begin();
    Node* idct = NodeCreate(CLASS_VIDEO_LOG_IDCT);
    ASSERT_NE(idct, nullptr);
    // The quality reaches IDCT nodes through the player's graph, so the node has to be in it
    // before the setting changes. The shift runs against the quality: 0 gives 2, 1 gives 1 and 2
    // gives 0.
    PlayerGraphAdd(P, idct);
    for (int quality : {0, 1, 2}) {
        ASSERT_EQ(SetInt(Page(CLASS_VIDE), PLAY_VQUAL, quality), 0);
        EXPECT_EQ(GetInt(Page(CLASS_VIDE), PLAY_VQUAL), quality);
        EXPECT_EQ(GetInt(idct, IDCT_SHIFT), 2 - quality);
    }
    PlayerGraphRelease(P, idct);
}

TEST_F(PlayerVideoTest, MovingVideoIsNeitherStillNorTheCover) {
    Begin();
    // The output's input format is still empty here, and that counts as moving. Only a video
    // format with PF_SECONDINPUT makes a still picture, so the same flag under an audio type does
    // not.
    EXPECT_EQ(GetInt(PLAY_MOVINGVIDEO), 1);
    gVideoFake.In.Type = PACKET_VIDEO;
    EXPECT_EQ(GetInt(PLAY_MOVINGVIDEO), 1);
    gVideoFake.In.Video.PixelFormat.Flags = PF_SECONDINPUT;
    EXPECT_EQ(PlayerStillPicture(P), 1);
    EXPECT_EQ(GetInt(PLAY_MOVINGVIDEO), 0);
    gVideoFake.In.Type = PACKET_AUDIO;
    EXPECT_EQ(PlayerStillPicture(P), 0);
    // Without a reader no stream is the cover.
    EXPECT_EQ(PlayerCoverChosen(P), 0);
    P->StreamChoice[PLAY_STREAM_VIDEO] = -2;
    EXPECT_EQ(PlayerCoverChosen(P), 1);
    EXPECT_EQ(GetInt(PLAY_MOVINGVIDEO), 0);
    P->VideoOutput = nullptr;
    // The cover choice is undone so that the missing output is what makes the answer 0.
    P->StreamChoice[PLAY_STREAM_VIDEO] = 0;
    EXPECT_EQ(GetInt(PLAY_MOVINGVIDEO), 0);
}

TEST_F(PlayerVideoTest, FullScreenNeedsAVideoOutputOnThePrimarySurface) {
    Begin();
    OpenWav();
    ListenToHost();
    EXPECT_EQ(SetInt(PLAY_FULLSCREEN, 1), 0);
    EXPECT_EQ(GetInt(PLAY_FULLSCREEN), 1);
    gVideoFake.Primary = 0;
    ASSERT_EQ(Rebuild(), 0);
    EXPECT_EQ(SetInt(PLAY_FULLSCREEN, 0), 0);
    EXPECT_EQ(SetInt(PLAY_FULLSCREEN, 1), 0);
    EXPECT_EQ(GetInt(PLAY_FULLSCREEN), 0) << "not primary";
    WithoutVideo();
    EXPECT_EQ(SetInt(PLAY_FULLSCREEN, 1), 0);
    EXPECT_EQ(GetInt(PLAY_FULLSCREEN), 0) << "media without video";
    // The host is told once per request, also when full screen is refused. It then gets 0, so that
    // its own display of the state can follow.
    EXPECT_EQ(HostCalls, (std::vector<HostCall>{{PLAY_FULLSCREEN, 1},
                                                {PLAY_FULLSCREEN, 0},
                                                {PLAY_FULLSCREEN, 0},
                                                {PLAY_FULLSCREEN, 0}}));
}

TEST_F(PlayerVideoTest, FullscreenPlaySwitchesScreenAndPlayTogether) {
    Begin();
    OpenWav();
    ASSERT_EQ(GetInt(PLAY_PLAY), 0);
    // The host toggles: it sets the opposite of what the get gives.
    auto toggle = [this] { return SetInt(PLAY_FULLSCREEN_PLAY, !GetInt(PLAY_FULLSCREEN_PLAY)); };
    ASSERT_EQ(toggle(), 0);
    EXPECT_EQ(GetInt(PLAY_FULLSCREEN), 1);
    EXPECT_EQ(GetInt(PLAY_PLAY), 1);
    ASSERT_EQ(toggle(), 0);
    EXPECT_EQ(GetInt(PLAY_FULLSCREEN), 0);
    EXPECT_EQ(GetInt(PLAY_PLAY), 0);
    // Playing in the window, the command only pauses.
    ASSERT_EQ(SetInt(PLAY_PLAY, 1), 0);
    ASSERT_EQ(toggle(), 0);
    EXPECT_EQ(GetInt(PLAY_FULLSCREEN), 0);
    EXPECT_EQ(GetInt(PLAY_PLAY), 0);
    // A live stream only changes the screen.
    P->Live = 1;
    ASSERT_EQ(toggle(), 0);
    EXPECT_EQ(GetInt(PLAY_FULLSCREEN), 1);
    EXPECT_EQ(GetInt(PLAY_PLAY), 0);
    P->Live = 0;
    // Without moving video it leaves full screen and toggles play.
    WithoutVideo();
    // The value given does not decide here: 0 starts playback and the following 1 stops it,
    // because without moving video the command just toggles.
    ASSERT_EQ(SetInt(PLAY_FULLSCREEN_PLAY, 0), 0);
    EXPECT_EQ(GetInt(PLAY_FULLSCREEN), 0);
    EXPECT_EQ(GetInt(PLAY_PLAY), 1);
    ASSERT_EQ(SetInt(PLAY_FULLSCREEN_PLAY, 1), 0);
    EXPECT_EQ(GetInt(PLAY_PLAY), 0);
}

TEST_F(PlayerVideoTest, TheSystemVolumeIsReadBackFromTheOutput) {
    Begin();
    OpenWav();
    int* volumeNotes = Count(Page(CLASS_AUDI), PLAY_VOLUME);
    int* muteNotes = Count(Page(CLASS_AUDI), PLAY_MUTE);
    int* panNotes = Count(Page(CLASS_AUDI), PLAY_PANNING);
    // The system changes the volume behind the player's back.
    SetInt(P->AudioOutput, AOUT_VOL, 33);
    SetInt(P->AudioOutput, AOUT_MUTE, 1);
    SetInt(P->AudioOutput, AOUT_BALANCE, -20);
    P->SysVol = 0;
    EXPECT_EQ(GetInt(Page(CLASS_AUDI), PLAY_VOLUME), 90) << "the player's own volume";
    EXPECT_EQ(*volumeNotes, 0);
    P->SysVol = 1;
    EXPECT_EQ(GetInt(Page(CLASS_AUDI), PLAY_VOLUME), 33);
    EXPECT_EQ(GetInt(Page(CLASS_AUDI), PLAY_MUTE), 1);
    EXPECT_EQ(GetInt(PLAY_PANNING), -20);
    // With SysVol on, one get of volume, mute or panning reads all three back and notifies all
    // three. Three gets therefore give 3 notifications of each.
    EXPECT_EQ(*volumeNotes, 3);
    EXPECT_EQ(*muteNotes, 3);
    EXPECT_EQ(*panNotes, 3);
    // A listener that asks again while it is told does not start another read-back.
    NodeSubscribe(Page(CLASS_AUDI), PLAY_VOLUME, [](void* page) {
        int volume = 0;
        return NodeGet(static_cast<Node*>(page), PLAY_VOLUME, &volume, sizeof(volume)), 0;
    }, Page(CLASS_AUDI));
    // One get adds one notification. The listener's own get, made during it, would raise the count
    // further or never end if it began another read-back.
    EXPECT_EQ(GetInt(PLAY_PANNING), -20);
    EXPECT_EQ(*volumeNotes, 4);
}

TEST_F(PlayerVideoTest, PausedInTheBackgroundTheGraphIsTold) {
    Begin();
    OpenWav();
    ASSERT_EQ(SetInt(PLAY_PLAY, 1), 0);
    ASSERT_EQ(SetInt(PLAY_BACKGROUND, 1), 0);
    EXPECT_TRUE(gVideoBackgrounds.empty()) << "playing";
    ASSERT_EQ(SetInt(PLAY_PLAY, 0), 0);
    EXPECT_EQ(gVideoBackgrounds, std::vector<int>{1});
    ASSERT_EQ(SetInt(PLAY_PLAY, 1), 0);
    EXPECT_EQ(gVideoBackgrounds, (std::vector<int>{1, 0}));
    // Video shown in the background keeps the graph in the foreground.
    ASSERT_EQ(SetInt(PLAY_PLAY, 0), 0);
    ASSERT_EQ(SetInt(PLAY_SHOWINBACK, 1), 0);
    EXPECT_EQ(gVideoBackgrounds, (std::vector<int>{1, 0, 1, 0}));
    ASSERT_EQ(SetInt(PLAY_SHOWINBACK, 0), 0);
    ASSERT_EQ(SetInt(PLAY_BACKGROUND, 0), 0);
    // The graph is in the background only while the player is in the background, paused and not
    // showing video there. Read in order, the log is pause 1, play 0, pause 1, show 0, no longer
    // shown 1, back in front 0.
    EXPECT_EQ(gVideoBackgrounds, (std::vector<int>{1, 0, 1, 0, 1, 0}));
}

TEST_F(PlayerVideoTest, LeavingTheForegroundStopsWhatIsNotKeptPlaying) {
    struct Case {
        const char* Name;
        bool Video;
        int KeepAudio, KeepVideo;
        int Playing;
    };
    // Which setting counts depends on whether there is a video output. The other setting has the
    // opposite value in each case, so asking the wrong one would give the wrong result.
    const Case cases[] = {
        {"audio kept", false, 1, 0, 1},
        {"audio not kept", false, 0, 1, 0},
        {"video kept", true, 0, 1, 1},
        {"video not kept", true, 1, 0, 0},
    };
    Begin();
    OpenWav();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        P->VideoOutput = c.Video ? Output : nullptr;
        SetInt(PLAY_KEEPPLYAUD, c.KeepAudio);
        SetInt(PLAY_KEEPPLYVID, c.KeepVideo);
        ASSERT_EQ(SetInt(PLAY_PLAY, 1), 0);
        // Emptied so that Visible() can only answer from a set made by leaving the foreground.
        gVideoFake.Ints.clear();
        ASSERT_EQ(SetInt(PLAY_FOREGROUND, 0), 0);
        EXPECT_EQ(GetInt(PLAY_PLAY), c.Playing);
        if (c.Video) {
            EXPECT_EQ(Visible(), 0) << "the video is not shown in the background";
        }
        ASSERT_EQ(SetInt(PLAY_FOREGROUND, 1), 0);
        EXPECT_EQ(GetInt(PLAY_PLAY), c.Playing) << "coming back starts nothing";
    }
}

TEST_F(PlayerVideoTest, ReleasedVideoPausesAndComesBack) {
    Begin();
    OpenWav();
    ASSERT_EQ(SetInt(PLAY_PLAY, 1), 0);
    // The poked output is in no graph: the release finds a video output that answers and
    // reconnects the streams without one.
    ASSERT_EQ(SetInt(PLAY_VIDEO_RELEASE, 1), 0);
    EXPECT_EQ(P->VideoReleased, 1);
    EXPECT_EQ(GetInt(PLAY_PLAY), 0);
    // Releasing again while already released is accepted and changes nothing that the test depends
    // on.
    EXPECT_EQ(SetInt(PLAY_VIDEO_RELEASE, 1), 0);
    // Synchronised before the video comes back, so the Syncing of 1 checked below belongs to a new
    // synchronisation.
    Synchronise();
    ASSERT_EQ(SetInt(PLAY_VIDEO_RELEASE, 0), 0);
    EXPECT_EQ(P->VideoReleased, 0);
    EXPECT_EQ(P->Syncing, 1) << "the media synchronises again";
    EXPECT_EQ(GetInt(PLAY_PLAY), 0);
}

TEST_F(PlayerVideoTest, TheViewportQueryTellsWhereTheVideoIs) {
    struct Case {
        const char* Name;
        int Primary, HasKey, Overlay, RectValid, Clipping, Held;
        Rect OutRect;
        bool OutRectCounts;
        int ColourKey;
    };
    const Rect area{4, 8, 100, 50};
    // A colour key is reported only on the primary surface, without a hold and with a rectangle
    // that is not empty; -1 stands for an output without a key. With a key the rectangle counts.
    // Without one it counts only if there is no overlay and the video is either unclipped or its
    // rectangle valid, so "no key, clipped" gives an empty one.
    const Case cases[] = {
        {"colour key", 1, 1, 1, 0, 1, 0, area, true, 0x00ff00ff},
        {"no key, not clipped", 1, 0, 0, 0, 0, 0, area, true, -1},
        {"no key, clipped", 1, 0, 0, 0, 1, 0, area, false, -1},
        {"no key, clipped, valid rect", 1, 0, 0, 1, 1, 0, area, true, -1},
        {"no key, overlay", 1, 0, 1, 1, 0, 0, area, false, -1},
        {"held", 1, 1, 0, 0, 0, 1, area, false, 77},
        {"empty rect", 1, 1, 0, 0, 0, 0, {4, 8, 0, 50}, false, 77},
        {"not primary", 0, 1, 0, 0, 0, 0, area, false, 77},
    };
    Begin();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        gVideoFake.Primary = c.Primary;
        gVideoFake.HasColourKey = c.HasKey;
        gVideoFake.ColourKey = 0x00ff00ff;
        gVideoFake.Overlay = c.Overlay;
        gVideoFake.RectValid = c.RectValid;
        gVideoFake.OutRect = c.OutRect;
        SetInt(PLAY_CLIPPING, c.Clipping);
        ASSERT_EQ(Rebuild(), 0);
        // Set only around the query, after the rebuild, so neither this rebuild nor the next
        // case's runs under the hold.
        P->VideoHeld = c.Held;
        PlayerViewportRecord record{};
        // A marker: where a case expects 77, the query must have left the field alone.
        record.ColourKey = 77;
        P->ViewportInfo(P, &record);
        P->VideoHeld = 0;
        // Follows the primary surface alone, so it stays 1 for a held video or an empty rectangle.
        EXPECT_EQ(record.VideoShown, c.Primary);
        EXPECT_EQ(record.ColourKey, c.ColourKey);
        const Rect expected = c.OutRectCounts ? c.OutRect : Rect{};
        EXPECT_TRUE(RectEqual(&record.OutRect, &expected));
        EXPECT_TRUE(RectEqual(&record.Viewport, &gVideoFake.Viewport));
    }
}

TEST_F(PlayerVideoTest, ACallPausesPlaybackAndItsEndResumesOnlyWhatItPaused) {
    Begin("smartphone");
    // Clears calls left by earlier tests before the monitor starts to listen.
    host::TelephonyModelReset();
    PhoneMonitorSet(Ctx, 1);
    ASSERT_NE(Ctx->Phone, nullptr);
    WithoutVideo();
    OpenWav();
    ASSERT_EQ(SetAdvanced(ADVP_CALLPAUSE, 1), 0);
    ASSERT_EQ(SetAdvanced(ADVP_CALLRESUME, 1), 0);
    auto call = [] {
        const host::HCALL incoming =
            host::TelephonyModelIncomingCall(0, host::LINEMEDIAMODE_INTERACTIVEVOICE, u"+4930123");
        // The checks read the play state as soon as this returns, so the pending call
        // notifications have to be delivered first.
        host::TelephonyModelFlush();
        return incoming;
    };
    auto hangUp = [](host::HCALL incoming) {
        host::TelephonyModelSetCallState(incoming, host::LINECALLSTATE_IDLE);
        host::TelephonyModelFlush();
    };

    ASSERT_EQ(SetInt(PLAY_PLAY, 1), 0);
    host::HCALL incoming = call();
    EXPECT_EQ(GetInt(PLAY_PLAY), 0);
    hangUp(incoming);
    EXPECT_EQ(GetInt(PLAY_PLAY), 1);

    // A call while paused leaves it paused.
    ASSERT_EQ(SetInt(PLAY_PLAY, 0), 0);
    incoming = call();
    hangUp(incoming);
    EXPECT_EQ(GetInt(PLAY_PLAY), 0);

    // Without the resume setting the call's end starts nothing.
    ASSERT_EQ(SetAdvanced(ADVP_CALLRESUME, 0), 0);
    ASSERT_EQ(SetInt(PLAY_PLAY, 1), 0);
    incoming = call();
    hangUp(incoming);
    EXPECT_EQ(GetInt(PLAY_PLAY), 0);
    // The monitor is switched off before the telephony model under it is reset.
    PhoneMonitorSet(Ctx, 0);
    host::TelephonyModelReset();
}

TEST_F(PlayerVideoTest, DumpWritesEveryNodeIntoTheDocumentsFolder) {
    Begin();
    const char* oldHome = getenv("HOME");
    // Copied before setenv, which may make the pointer from getenv invalid. Afterwards oldHome
    // only tells whether the variable was set at all.
    const std::string saved = oldHome ? oldHome : "";
    setenv("HOME", Root.c_str(), 1);
    host::MessageBoxClearLog();
    EXPECT_EQ(NodeSet(Play, PLAY_DUMP, nullptr, 0), 0);
    const std::string path = Root + "/dump.xml";
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    // Needs xmllint on the path. A result of 0 means that the file exists and is well-formed.
    EXPECT_EQ(std::system(("xmllint --noout '" + path + "'").c_str()), 0);
    const std::string xml = text.str();
    // Looks for the first tag after the XML declaration, which has to be the root element; 6 is
    // the length of "<DUMP>".
    const size_t root = xml.find('<', xml.find("?>"));
    EXPECT_EQ(xml.compare(root, 6, "<DUMP>"), 0) << xml.substr(0, 200);
    EXPECT_NE(xml.find("PLAY"), std::string::npos);
    const std::vector<host::MessageBoxRecord> shown = host::MessageBoxLog();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].Caption, u"Dump");
    EXPECT_EQ(shown[0].Text, u"All information is dumped to \"dump.xml\".");

    // A file that cannot be written is not reported as dumped.
    setenv("HOME", (Root + "/missing").c_str(), 1);
    host::MessageBoxClearLog();
    // The command answers 0 although the folder does not exist, so only the missing "Dump" box
    // tells that nothing was reported as written.
    EXPECT_EQ(NodeSet(Play, PLAY_DUMP, nullptr, 0), 0);
    for (const host::MessageBoxRecord& box : host::MessageBoxLog())
        EXPECT_NE(box.Caption, u"Dump") << "text: " << std::string(box.Text.begin(), box.Text.end());
    if (oldHome)
        setenv("HOME", saved.c_str(), 1);
    else
        unsetenv("HOME");
}

// The processing thread ends a hold at the synchronisation that ended the kept seek.
class PlayerVideoSyncTest : public player_test::PlayerThreads {};

TEST_F(PlayerVideoSyncTest, AHeldVideoIsShownOnceTheKeptSeekHasSynchronised) {
    // This fixture has its own context and does not pass through Begin, so the classes are
    // registered and the fake is reset here.
    ClassRegisterTable(ContextNode(Run.Ctx), kVideoTestClasses);
    gVideoFake = VideoFakeOutput{};
    Node* output = NodeCreate(CLASS_VIDEO_LOG_OUTPUT);
    ASSERT_NE(output, nullptr);
    int invalidates = 0;
    NodeSubscribe(Run.Play(), PLAY_INVALIDATE,
                  [](void* user) { return ++*static_cast<int*>(user), 0; }, &invalidates);
    // The reader synchronises once the test has seen the held output hidden, so the processing
    // thread cannot end the hold before that first look.
    std::atomic<bool> go{false};
    std::atomic<int> steps{0};
    // Declared after go and steps and so destroyed before them: the script uses both by reference
    // from the processing thread.
    const auto parked = ScriptsParkedAtEnd();
    Script.Process = [&](ReaderProcessState* state) -> int {
        // The order of the tests matters: steps are not counted until go is set, so the first step
        // after it is the one that synchronises, and later ones find nothing to do.
        if (!go || steps++ > 0)
            return ERR_BUFFERFULL;
        state->Time = 5 * TICKS_PER_SECOND;
        return ERR_SYNCHRONIZED;
    };
    Install({}, [output](PlayerNode* p) {
        p->VideoOutput = output;
        p->SkinViewport = Rect{0, 0, 64, 48};
        p->Syncing = 1;
        // The viewport above is not empty, so the hold is what hides the video. The update that
        // follows sends this state to the output, and without it the first look at VOUT_VISIBLE
        // would find no value.
        p->VideoHeld = 1;
        PlayerUpdateVideo(p, output, -1, 1);
    });
    EXPECT_EQ(Locked([](PlayerNode*) { return gVideoFake.Ints.at(VOUT_VISIBLE); }), 0);
    go = true;
    ASSERT_TRUE(Eventually([&] { return Locked([](PlayerNode* p) { return !p->VideoHeld; }); }));
    EXPECT_EQ(Locked([](PlayerNode*) { return gVideoFake.Ints.at(VOUT_VISIBLE); }), 1);
    // The notification may still be queued when the hold ends, so each try pumps messages before
    // it looks at the count.
    ASSERT_TRUE(Eventually([&] {
        Run.Pump();
        return invalidates == 1;
    }));
    // The processing thread is still running, so the output is taken from the player under the
    // locks before it is deleted.
    Locked([](PlayerNode* p) { p->VideoOutput = nullptr; });
    NodeDelete(output);
}

}  // namespace
