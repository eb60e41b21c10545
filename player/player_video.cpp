// The video output's settings built from the player's (viewport, effects, aspect, clipping,
// visibility, pre-rotation), what counts as moving video, the end of a held video, the video
// commands, full screen and the viewport query of the user interface.
#include "player/player.h"

#include <atomic>

#include "engine/flow.h"
#include "engine/format_reader.h"
#include "engine/video_output.h"
#include "framework/node_params.h"
#include "platform/advanced.h"
#include "platform/display_power.h"
#include "runtime/errors.h"
#include "runtime/packet_format.h"

namespace {

// The reader's answer for its cover stream when there is no reader.
constexpr int VIDEO_NO_COVER = -2;
// "Smooth" choices.
constexpr int VIDEO_SMOOTH_HALF = 1;
constexpr int VIDEO_SMOOTH_ON = 2;
// An orientation with this bit is meant as given, whatever the display's rotation.
constexpr int VIDEO_DIRECTION_EXPLICIT = 0x8;
constexpr int64_t VIDEO_SCALE_ONE = 0x10000;

// The zoom as a 16.16 scale; 0 for a zero denominator (the output fits the picture).
int VideoScale(Fraction zoom) {
    if (zoom.Den == 0)
        return 0;
    const int64_t scale = int64_t(zoom.Num) * VIDEO_SCALE_ONE / zoom.Den;
    return scale > INT32_MAX ? INT32_MAX : scale < INT32_MIN ? INT32_MIN : int(scale);
}

uint32_t VideoFlags(PlayerNode* p) {
    uint32_t flags = 0;
    if (p->Smooth == VIDEO_SMOOTH_HALF)
        flags |= BLITFX_SMOOTH_HALF;
    if (p->Smooth == VIDEO_SMOOTH_ON)
        flags |= BLITFX_SMOOTH;
    if (AdvancedGet(ADVP_SLOWVID))
        flags |= BLITFX_SLOWVIDEO;
    if (AdvancedGet(ADVP_LOOKUP))
        flags |= BLITFX_LOOKUP;
    if (p->Dither)
        flags |= BLITFX_DITHER;
    return flags;
}

// The orientation d on an output: an explicit one as given, else turned with the display when
// the output draws on the primary surface.
uint32_t VideoDirection(int d, int primary) {
    if (d < 0)
        return 0;
    if (d & VIDEO_DIRECTION_EXPLICIT)
        return uint32_t(d & ~VIDEO_DIRECTION_EXPLICIT);
    if (!primary)
        return uint32_t(d);
    const int rotation = DisplayGetRotation();
    return DirectionCombine(uint32_t(rotation < 0 ? 0 : rotation), 0, uint32_t(d));
}

BlitFx VideoEffects(PlayerNode* p, int full, int primary) {
    BlitFx fx{};
    fx.Flags = VideoFlags(p);
    fx.ScaleX = fx.ScaleY = VideoScale(full ? p->FullZoom : p->SkinZoom);
    fx.Brightness = NodeGetInt(p->Colo, COLO_BRIGHTNESS, 0);
    fx.Contrast = NodeGetInt(p->Colo, COLO_CONTRAST, 0);
    fx.Saturation = NodeGetInt(p->Colo, COLO_SATURATION, 0);
    fx.Direction = VideoDirection(full ? p->FullDir : p->SkinDir, primary);
    fx.RedAdd = NodeGetInt(p->Colo, COLO_RED, 0);
    fx.GreenAdd = NodeGetInt(p->Colo, COLO_GREEN, 0);
    fx.BlueAdd = NodeGetInt(p->Colo, COLO_BLUE, 0);
    return fx;
}

// In full screen the whole frame of the output's own side is the viewport.
void VideoFullViewport(Node* output, Rect* viewport) {
    PacketFormat format{};
    if (NodeGet(output, OUTP_OUT | PIN_FORMAT, &format, sizeof(format)) == 0 &&
        format.Type == PACKET_VIDEO)
        VideoFormatRectToLogical(nullptr, viewport, &format.Video);
}

// A fresh picture after a rebuild that asks for one.
void VideoNewPicture(PlayerNode* p, int updateArg) {
    if (!p->VideoOutput || updateArg < 0 || p->Syncing || !p->Reader)
        return;
    if (updateArg == 0 && p->ResendNode && GraphResend(p->ResendNode))
        return;
    PlayerResync(p, 0);
}

// The output's capabilities go to the colour profile, so that it offers only what they allow.
void VideoUpdateCaps(PlayerNode* p) {
    // The threads' stop clears Running without the locks while the processing thread may be here.
    const bool running = std::atomic_ref<void*>(p->Running).load() != nullptr;
    p->VideoCaps = running && p->VideoOutput ? NodeGetInt(p->VideoOutput, VOUT_CAPS, 0) : -1;
    if (p->Colo)
        NodeSetInt(p->Colo, COLO_CAPS, p->VideoCaps);
    PlayerNotifyPage(p, CLASS_VIDE, PLAY_DITHER);
}

void VideoSetPlay(PlayerNode* p, int on) { PlayerSet(&p->Base, PLAY_PLAY, &on, sizeof(on)); }

// 0x91: the video is hidden until 0x92.
int VideoHide(PlayerNode* p) {
    p->VideoHidden = 1;
    if (p->VideoOutput) {
        NodeSetInt(p->VideoOutput, VOUT_VISIBLE, 0);
        NodeSet(p->VideoOutput, VOUT_UPDATE, nullptr, 0);
    }
    return ERR_INVALIDPARAM;
}

int VideoPassCommand(PlayerNode* p, const void* value, size_t size) {
    PlayerMainLockHolder hold(p);
    return p->VideoOutput ? NodeSet(p->VideoOutput, VOUT_COMMAND, value, size) : 0;
}

// The streams connected anew with the video output class given, for the length of the call.
void VideoReconnect(PlayerNode* p, FourCC videoOutput) {
    const FourCC chosen = p->VOut;
    p->VOut = videoOutput;
    PlayerConnectStreams(p, -1, 1);
    p->VOut = chosen;
}

// A video output that can go to the background gives its display up.
void VideoGiveUp(PlayerNode* p) {
    {
        PlayerMainLockHolder main(p);
        LockHolder process(p->ProcessLock);
        int background = 0;
        if (p->VideoOutput &&
            NodeGet(p->VideoOutput, GRAPH_BACKGROUND, &background, sizeof(background)) == 0) {
            VideoReconnect(p, 0);
            p->VideoReleased = 1;
        }
    }
    PlayerLockAll(p, 1);
    if (p->Playing || p->FastForward) {
        p->Playing = p->FastForward = 0;
        p->Priming = 1;
        PlayerApplyPlayState(p, 0);
    }
    PlayerUnlockAll(p, 1);
}

void VideoTakeBack(PlayerNode* p) {
    PlayerLockAll(p, 1);
    if (p->VideoReleased) {
        p->VideoReleased = 0;
        VideoReconnect(p, p->VOut);
        PlayerResync(p, 1);
    }
    PlayerUnlockAll(p, 1);
}

}  // namespace

int PlayerCoverChosen(PlayerNode* p) {
    return NodeGetInt(p->Reader, READER_COVERPIN, VIDEO_NO_COVER) ==
           p->StreamChoice[PLAY_STREAM_VIDEO];
}

int PlayerStillPicture(PlayerNode* p) {
    PacketFormat format{};
    if (!p->VideoOutput ||
        NodeGet(p->VideoOutput, OUTP_IN | PIN_FORMAT, &format, sizeof(format)) != 0)
        return 0;
    return format.Type == PACKET_VIDEO && (format.Video.PixelFormat.Flags & PF_SECONDINPUT) != 0;
}

int PlayerMovingVideo(PlayerNode* p) {
    return p->VideoOutput && !PlayerCoverChosen(p) && !PlayerStillPicture(p);
}

int PlayerUpdateVideo(PlayerNode* p, Node* output, int updateArg, int withState) {
    const int shown = (p->Foreground || p->ShowInBack) && !p->VideoHidden && withState;
    Rect viewport = p->SkinViewport;
    int primary = 1, overlay = 0, flag8a = 0;
    uint32_t direction = 0;
    if (output) {
        primary = NodeGetInt(output, VOUT_PRIMARY, 0);
        const int full = p->Fullscreen || !primary;
        if (full)
            VideoFullViewport(output, &viewport);
        const BlitFx fx = VideoEffects(p, full, primary);
        direction = primary ? fx.Direction : 0;
        const int visible = shown && !p->VideoHeld && viewport.width > 0 && viewport.height > 0;
        NodeSetInt(output, VOUT_FULLSCREEN, full);
        NodeSet(output, VOUT_VIEWPORT, &viewport, sizeof(viewport));
        NodeSet(output, VOUT_FX, &fx, sizeof(fx));
        NodeSet(output, VOUT_ASPECT, &p->Aspect, sizeof(p->Aspect));
        NodeSetInt(output, VOUT_CLIP, p->Clipping);
        NodeSetInt(output, VOUT_VISIBLE, visible);
        NodeSetInt(output, VOUT_AUTOPREROTATE, p->AutoPreRot);
        NodeSet(output, VOUT_UPDATE, nullptr, 0);
        overlay = NodeGetInt(output, VOUT_OVERLAY, 0);
        flag8a = NodeGetInt(output, VOUT_RECTVALID, 0);
        if (!withState)
            return 0;
    }
    p->DirectionInEffect = int(direction);
    p->ViewportBuilt = viewport;
    p->Primary = primary;
    p->Overlay = overlay;
    p->OutputFlag8a = flag8a;
    VideoNewPicture(p, updateArg);
    VideoUpdateCaps(p);
    return 0;
}

void PlayerEndHeldVideo(PlayerNode* p, int updateArg) {
    p->VideoHeld = 0;
    PlayerUpdateVideo(p, p->VideoOutput, updateArg, 1);
    if (p->VideoOutput && p->Primary)
        PlayerNotify(p, PLAY_INVALIDATE, 0);
}

int PlayerApplyFullscreen(PlayerNode* p) {
    if ((p->Reader && !p->VideoOutput) || (p->VideoOutput && !p->Primary))
        p->Fullscreen = 0;
    PlayerUpdateKeepAwake(p);
    PlayerNotify(p, PLAY_FULLSCREEN, p->Fullscreen);
    return 0;
}

int PlayerFullscreenPlay(PlayerNode* p, int* value) {
    int v = *value != 0;
    if (!PlayerMovingVideo(p)) {
        if (p->Fullscreen) {
            p->Fullscreen = 0;
            PlayerUpdateKeepAwake(p);
            PlayerNotify(p, PLAY_FULLSCREEN, 0);
        }
        VideoSetPlay(p, !p->Playing);
        return 0;
    }
    if (v == p->Fullscreen)
        return 0;
    if (p->Live) {
        p->Fullscreen = v;
        return PlayerApplyFullscreen(p);
    }
    // While playing the command only pauses, in the window.
    if (p->Playing)
        *value = v = 0;
    p->Fullscreen = v;
    if (v) {
        PlayerApplyFullscreen(p);
        VideoSetPlay(p, 1);
    } else {
        VideoSetPlay(p, 0);
        PlayerApplyFullscreen(p);
    }
    return 0;
}

int PlayerVideoRelease(PlayerNode* p, int on) {
    on = on != 0;
    if (on == p->VideoReleaseValue)
        return 0;
    p->VideoReleaseValue = on;
    if (on)
        VideoGiveUp(p);
    else
        VideoTakeBack(p);
    return 0;
}

int PlayerPresentationCommand(PlayerNode* p, int id, const void* value, size_t size) {
    int v = 0;
    switch (id) {
    case PLAY_VIDEO_REAPPLY:
        return PlayerUpdateVideo(p, p->VideoOutput, 0, 1);
    case PLAY_VIDEO_HIDE:
        return VideoHide(p);
    case PLAY_VIDEO_SHOW:
        p->VideoHidden = 0;
        return PlayerUpdateVideo(p, p->VideoOutput, 0, 1);
    case PLAY_VIDEO_CMD_93:
        if (p->VideoOutput)
            NodeSet(p->VideoOutput, VOUT_RESET, nullptr, 0);
        return ERR_INVALIDPARAM;
    case PLAY_VIDEO_CMD_DA:
        return VideoPassCommand(p, value, size);
    case PLAY_VIDEO_RELEASE:
        return ParamCopyIn(&v, value, size) == 0 ? PlayerVideoRelease(p, v) : ERR_INVALIDPARAM;
    case PLAY_FULLSCREEN_PLAY:
        return ParamCopyIn(&v, value, size) == 0 ? PlayerFullscreenPlay(p, &v) : ERR_INVALIDPARAM;
    case PLAY_DUMP:
        return PlayerDump(p);
    default:
        return ERR_UNHANDLED;
    }
}

int PlayerOnVideoSetting(Node* node) {
    PlayerNode* p = PlayerFromNode(node);
    return PlayerUpdateVideo(p, p->VideoOutput, 0, 1);
}

int PlayerOnVideoQuality(Node* node) {
    PlayerNode* p = PlayerFromNode(node);
    for (const PlayerGraphEntry* e = ArrayBegin<PlayerGraphEntry>(&p->GraphNodes);
         e != ArrayEnd<PlayerGraphEntry>(&p->GraphNodes); ++e) {
        if (NodeIsA(e->Target, CLASS_IDCT))
            NodeSetInt(e->Target, IDCT_SHIFT, 2 - p->VQual);
    }
    return 0;
}

int PlayerOnFullscreen(Node* node) { return PlayerApplyFullscreen(PlayerFromNode(node)); }

void PlayerViewportInfo(PlayerNode* p, PlayerViewportRecord* out) {
    PlayerMainLockHolder hold(p);
    out->VideoShown = p->VideoOutput && p->Primary;
    out->OutRect = Rect{};
    if (!p->Primary) {
        out->Viewport = p->SkinViewport;
        return;
    }
    out->Viewport = p->ViewportBuilt;
    Rect outRect{};
    if (!p->VideoOutput || NodeGet(p->VideoOutput, VOUT_OUTRECT, &outRect, sizeof(outRect)) != 0 ||
        outRect.width <= 0 || outRect.height <= 0 || p->VideoHeld)
        return;
    Rgba key = 0;
    if (NodeGet(p->VideoOutput, VOUT_COLKEY, &key, sizeof(key)) == 0) {
        out->ColourKey = int(key);
    } else {
        out->ColourKey = -1;
        // Without a colour key the rectangle counts only where nothing may paint over it.
        if (p->Overlay || !(p->OutputFlag8a || !p->Clipping))
            return;
    }
    out->OutRect = outRect;
}
