// The overlay output base: its parameters, the input pin's timing rule, building the output
// for a new input format, and suspend and resume with the IDCT node's pictures.
#include "video_out/overlay.h"

#include <cstring>

#include "engine/player_ids.h"
#include "framework/context.h"
#include "framework/error_report.h"
#include "framework/node_params.h"
#include "platform/display_power.h"
#include "platform/platform_init.h"
#include "runtime/errors.h"

namespace {

template <class T>
int OverlayAnswer(void* out, size_t size, const T& value) {
    return out ? ParamCopyOut(out, size, value) : ERR_INVALIDDATA;
}

// A bool parameter: any non-zero value is stored as 1.
int OverlayTakeBool(int* field, const void* value, size_t size) {
    // The value lands in a local first, so a write that ParamCopyIn refuses leaves the stored
    // setting as it was.
    int v = 0;
    if (const int r = ParamCopyIn(&v, value, size))
        return r;
    *field = v != 0;
    return 0;
}

// A null value passes the size check, skips the shortcut and goes on to OverlayReinit, which
// releases the output. A format of the wrong size is refused before anything changes.
int OverlaySetInFormat(OverlayNode* o, const void* value, size_t size) {
    if (value && size != sizeof(PacketFormat))
        return ERR_INVALIDDATA;
    const auto* format = static_cast<const PacketFormat*>(value);
    // A new pitch, or the turn we asked the decoder for, keeps the device and the blitter.
    if (o->Initialised && format &&
        (OverlayFormatCompatible(format, &o->InFormat) ||
         PacketFormatVideoEqualDir(format, &o->InFormat,
                                   DIR_SWAPXY | DIR_MIRRORX | DIR_MIRRORY))) {
        // The old InFormat is replaced only after both comparisons above have read it.
        PacketFormatCopy(&o->InFormat, format);
        OverlayCalcDirection(o);
        // Forced, because a new pitch alone leaves EffectiveFx equal. Without the force
        // OverlayCalcOutRect could return early and the blitter would stay prepared for the old
        // pitch.
        return OverlayCalcOutRect(o, 1);
    }
    if (const int r = PacketFormatCopy(&o->InFormat, format))
        return r;
    return OverlayReinit(o);
}

// Hides the output while it is rebuilt; true when the viewport was invalidated already.
bool OverlayHideForReinit(OverlayNode* o) {
    if (!o->Shown)
        return false;
    // Show runs with both Visible and Shown at 0. The player's setting is put back afterwards, so
    // that OverlaySetVisible can show the output again once it is rebuilt.
    const int visible = o->Visible;
    o->Visible = 0;
    o->Shown = 0;
    bool invalidated = false;
    if (o->Show) {
        if (o->Primary && o->Overlay && o->ColKey != OVERLAY_NO_COLKEY) {
            ScreenInvalidate(&o->Viewport, 1);
            invalidated = true;
        }
        o->Show(o);
    }
    o->Visible = visible;
    return invalidated;
}

// The output is hidden first, while the device and the blitter still exist, and only then does
// Done release the device. With Initialised at 0, later geometry calls return without touching the
// freed blitter.
void OverlayTearDown(OverlayNode* o) {
    const bool invalidated = OverlayHideForReinit(o);
    if (o->Done)
        o->Done(o);
    BlitterFree(o->Blit);
    o->Blit = nullptr;
    o->Initialised = 0;
    o->OutRect = Rect{};
    // Invalidates the viewport once per teardown: the hiding step has already done it for a shown
    // overlay with a colour key.
    if (o->Primary && !invalidated)
        ScreenInvalidate(&o->Viewport, 1);
}

// Frees the pictures the record holds.
void OverlayFreeSaved(OverlayNode* o) {
    IdctRestoreState(nullptr, &o->SavedState);
}

// Saves the pictures without tearing the device down when the IDCT node can hand over its state.
// Otherwise OverlayReinit does the work: as Suspended is already set, it tears the output down and
// stops before creating a blitter.
int OverlaySuspend(OverlayNode* o) {
    // Pictures left from an earlier suspend are freed before the record is written over, as their
    // pointers would be lost.
    OverlayFreeSaved(o);
    // Reading the state also releases the IDCT node's buffers.
    if (o->Idct && NodeGet(o->Idct, IDCT_STATE, &o->SavedState, sizeof(o->SavedState)) == 0)
        return 0;
    return OverlayReinit(o);
}

// Non-zero pixel format flags in SavedState tell that pictures were put aside. Without them the
// output is built anew, and the player is asked to reapply its video settings if that worked.
int OverlayResume(OverlayNode* o) {
    int result = 0;
    if (o->Idct && o->SavedState.Format.PixelFormat.Flags) {
        // A successful write hands the copies to the node.
        if (NodeSet(o->Idct, IDCT_STATE, &o->SavedState, sizeof(o->SavedState)) == 0)
            memset(&o->SavedState, 0, sizeof(o->SavedState));
        NodeSet(o->Idct, CODEC_RESEND, nullptr, 0);   // shows its current picture again
    } else {
        result = OverlayReinit(o);
        Node* player = NodeGetContext(&o->Base)->Player;
        if (o->Initialised && player)
            NodeSet(player, PLAY_VIDEO_REAPPLY, nullptr, 0);
    }
    OverlayFreeSaved(o);
    return result;
}

// Most settings are only stored here and take effect when VOUT_UPDATE arrives. The superclass's
// answer, passed as inherited, is returned only for ids this switch does not handle.
int OverlaySetOwn(OverlayNode* o, int id, const void* value, size_t size, int inherited) {
    switch (id) {
    case OVERLAY_SETTINGS:
        o->GeometryDirty = 1;
        return 0;
    case CODEC_FLUSH:
        // The next blit then gets a null second plane set, so no pixel is skipped as unchanged.
        o->RedrawPending = 1;
        return 0;
    case OUTP_IN:
        return ParamCopyIn(&o->InPin, value, size);
    case OUTP_TOTAL:
        return ParamCopyIn(&o->Total, value, size);
    case OUTP_DROPPED:
        return ParamCopyIn(&o->Dropped, value, size);
    case VOUT_VISIBLE:
        return OverlayTakeBool(&o->Visible, value, size);
    case VOUT_AUTOPREROTATE:
        return OverlayTakeBool(&o->AutoPreRotate, value, size);
    case VOUT_PLAY:
        return OverlayTakeBool(&o->Play, value, size);
    case VOUT_CLIP:
        return OverlayTakeBool(&o->Clip, value, size);
    case VOUT_FULLSCREEN:
        return OverlayTakeBool(&o->FullScr, value, size);
    case VOUT_FX:
        return ParamCopyIn(&o->Fx, value, size);
    case VOUT_ASPECT:
        return ParamCopyIn(&o->Aspect, value, size);
    case VOUT_VIEWPORT: {
        Rect viewport;
        if (const int r = ParamCopyIn(&viewport, value, size))
            return r;
        // The viewport is not part of the BlitFx comparison in OverlayCalcOutRect, so a change has
        // to be flagged through GeometryDirty. Sending the same rectangle again causes no update.
        if (!RectEqual(&viewport, &o->Viewport)) {
            o->Viewport = viewport;
            o->GeometryDirty = 1;
        }
        return 0;
    }
    case VOUT_RESET:
        if (o->Initialised && o->Reset) {
            // The geometry is recomputed by force after the driver's reset, since the effects may
            // be equal although the surface is not.
            o->Reset(o);
            return OverlayCalcOutRect(o, 1);
        }
        return 0;
    case VOUT_UPDATE: {
        // The order matters: OverlayCalcOutRect reads the WantDirection computed here, and
        // OverlaySetVisible validates the OutRect computed after it. The geometry's result is
        // returned once visibility has been applied too.
        OverlayCalcDirection(o);
        const int result = OverlayCalcOutRect(o, 0);
        OverlaySetVisible(o, 0);
        return result;
    }
    case VOUT_REPAINT:
        if (o->Initialised && !o->Overlay)
            OverlayFillColorKey(o);
        return 0;
    case OVERLAY_IN_FORMAT:
        return OverlaySetInFormat(o, value, size);
    default:
        return inherited;
    }
}

}  // namespace

// A horizontal scale of BLITFX_SCALE_ONE is above 0 and so selects explicit zoom, not a fit mode.
// The aspect 0/1 makes OverlayPixelAspect use the input's own.
int OverlayCreate(Node* node) {
    OverlayNode* o = AsOverlay(node);
    o->Caps = -1;
    o->Primary = 1;
    o->ColKey = OVERLAY_NO_COLKEY;
    o->Fx.ScaleX = BLITFX_SCALE_ONE;
    o->Fx.ScaleY = BLITFX_SCALE_ONE;
    o->Aspect = Fraction{0, 1};
    o->OutFormat.Type = PACKET_VIDEO;
    o->LastRefTime = TIME_UNKNOWN;
    o->LastClockTime = TIME_UNKNOWN;
    return 0;
}

void OverlayDestroy(Node* node) {
    OverlayNode* o = AsOverlay(node);
    BlitterFree(o->Blit);
    o->Blit = nullptr;
    OverlayFreeSaved(o);
    PacketFormatClear(&o->InFormat);
    PacketFormatClear(&o->OutFormat);
    DllUnload(&o->Module);
}

// The superclass is asked first, and its result is the answer for unknown ids and for values that
// do not apply at the moment, such as the colour key of an output without one.
int OverlayGet(Node* node, int id, void* out, size_t size) {
    const int inherited = NodeGetSuper(node, CLASS_OVLA)->Get(node, id, out, size);
    const OverlayNode* o = AsOverlay(node);
    switch (id) {
    case GRAPH_BACKGROUND:
        return o->SuspendCapable ? OverlayAnswer(out, size, o->Suspended) : inherited;
    case OUTP_IN:
        return OverlayAnswer(out, size, o->InPin);
    case OUTP_TOTAL:
        return OverlayAnswer(out, size, o->Total);
    case OUTP_DROPPED:
        return OverlayAnswer(out, size, o->Dropped);
    case VOUT_PRIMARY:
        return OverlayAnswer(out, size, o->Primary);
    case VOUT_IDCT:
        return OverlayAnswer(out, size, o->Idct);
    case VOUT_FX:
        return OverlayAnswer(out, size, o->Fx);
    case VOUT_VISIBLE:
        return OverlayAnswer(out, size, o->Visible);
    case VOUT_VIEWPORT:
        return OverlayAnswer(out, size, o->Viewport);
    case VOUT_OUTRECT:
        // With BadSize the rectangle would belong to the 2-pixel substitute size, so it is not
        // reported.
        return o->BadSize ? inherited : OverlayAnswer(out, size, o->OutRect);
    case VOUT_COLKEY:
        return o->BadSize || o->ColKey == OVERLAY_NO_COLKEY ? inherited
                                                             : OverlayAnswer(out, size, o->ColKey);
    case VOUT_AUTOPREROTATE:
        return OverlayAnswer(out, size, o->AutoPreRotate);
    case VOUT_PLAY:
        return OverlayAnswer(out, size, o->Play);
    case VOUT_CLIP:
        return OverlayAnswer(out, size, o->Clip);
    case VOUT_ASPECT:
        return OverlayAnswer(out, size, o->Aspect);
    case VOUT_CAPS:
        return OverlayAnswer(out, size, o->Caps);
    case VOUT_OVERLAY:
        return OverlayAnswer(out, size, o->Overlay);
    case VOUT_FULLSCREEN:
        return OverlayAnswer(out, size, o->FullScr);
    case VOUT_RECTVALID:
        return OverlayAnswer(out, size, o->SelfClipping);
    case OVERLAY_IN_FORMAT:
        return OverlayAnswer(out, size, o->InFormat);
    case OVERLAY_OUT_FORMAT:
        return OverlayAnswer(out, size, o->OutFormat);
    case OVERLAY_IN_PROCESS:
        return OverlayAnswer(out, size, PinProcessFn(OverlayProcess));
    default:
        return inherited;
    }
}

// The superclass sees each id before this class does. GRAPH_BACKGROUND is handled here, as it can
// rebuild the output instead of just storing a value.
int OverlaySet(Node* node, int id, const void* value, size_t size) {
    const int inherited = NodeGetSuper(node, CLASS_OVLA)->Set(node, id, value, size);
    OverlayNode* o = AsOverlay(node);
    if (id != GRAPH_BACKGROUND)
        return OverlaySetOwn(o, id, value, size, inherited);
    if (!o->SuspendCapable)
        return inherited;
    int suspend = 0;
    if (const int r = ParamCopyIn(&suspend, value, size))
        return r;
    // Repeating the current state must do nothing: a second OverlaySuspend would begin by freeing
    // the pictures the first one saved.
    if (suspend == o->Suspended)
        return 0;
    // Stored before the call, because OverlayReinitKeepBuffers chooses its direction by this field
    // and OverlayReinit tests it.
    o->Suspended = suspend;
    return OverlayReinitKeepBuffers(o);
}

int OverlayFormatCompatible(const PacketFormat* a, const PacketFormat* b) {
    if (a->Type != PACKET_VIDEO || b->Type != PACKET_VIDEO)
        return 0;
    // Compares a copy that has been given b's pitch, so the pitch can never make a difference and
    // neither argument is changed.
    VideoFormat pitchless = a->Video;
    pitchless.Pitch = b->Video.Pitch;
    return VideoFormatEqual(&pitchless, &b->Video);
}

int OverlayProcess(Node* node, const Packet* packet, const FlowState* state) {
    OverlayNode* o = AsOverlay(node);
    // Frames dropped for lateness count in Dropped but not in Total, and they leave the timing
    // fields alone.
    if (state && state->DropLevel) {
        ++o->Dropped;
        return 0;
    }
    if (!packet)
        return 0;
    const Tick now = state ? state->CurrTime : FLOW_TIME_NONE;
    // A negative time sets no pace: the frame is taken at once and its own RefTime is remembered.
    if (now < 0) {
        o->LastRefTime = packet->RefTime;
    } else {
        // Paused: the picture of this clock time is on screen already.
        if (!o->Play && now == o->LastRefTime)
            return ERR_BUFFERFULL;
        // In 64 bits: a clock time at the end of the tick range has no later pace.
        if (int64_t(packet->RefTime) >= int64_t(now) + FLOW_PACE_TICKS)
            return ERR_BUFFERFULL;
        // While paused, the test above compares against this value, so one clock time shows one
        // picture. The pace test is exact: at clock time 1000 a frame for 1000 + FLOW_PACE_TICKS
        // is refused and one a tick earlier is taken.
        o->LastRefTime = now;
    }
    o->LastClockTime = now;
    // A redelivered frame was counted when it first came.
    if (now != FLOW_TIME_REDELIVERY)
        ++o->Total;
    // A hidden or unbuilt output still accepts the frame and returns 0, so the stream keeps
    // moving.
    if (!o->Initialised || !o->Shown || !packet->Data[0])
        return 0;
    PlaneSet second;
    memcpy(second.Plane, packet->LastData, sizeof(second.Plane));
    const int result = o->BlitFrame(o, packet, o->RedrawPending ? nullptr : &second,
                                    o->RedrawPending);
    // The flag survives a failed blit, so a full redraw that was due is tried again with the next
    // frame.
    if (result == 0)
        o->RedrawPending = 0;
    return result;
}

int OverlayBlitLocked(OverlayNode* overlay, const Packet* frame, const PlaneSet* second,
                      int redraw) {
    if (!overlay->Lock)
        return ERR_NOTSUPPORTED;
    PlaneSet dst{};
    // A failed lock ends the call here, without an Unlock.
    const int result = overlay->Lock(overlay, &dst, 1, redraw);
    if (result)
        return result;
    PlaneSet src;
    memcpy(src.Plane, frame->Data, sizeof(src.Plane));
    BlitterRun(overlay->Blit, &dst, &src, second, overlay->OutFormat.Video.Pitch, -1);
    // Reported before Unlock, while the plane pointers from Lock are still valid.
    OverlayTellWritten(overlay, dst, overlay->Blit->DstRect);
    if (overlay->Unlock)
        overlay->Unlock(overlay);
    return 0;
}

// The order is teardown, reset of state, format checks, blitter, then Init. A format refused by
// the checks therefore still leaves the old output released.
int OverlayReinit(OverlayNode* overlay) {
    OverlayNode* o = overlay;
    if (o->Initialised)
        OverlayTearDown(o);
    // During a suspend or resume the saved pictures belong to the caller, which frees them itself.
    if (!o->Restoring)
        OverlayFreeSaved(o);
    o->EffectiveFx = BlitFx{};
    o->DstRect = o->SrcRect = o->OutRect = Rect{};
    o->Total = o->Dropped = 0;
    o->BadSize = o->Shown = 0;
    o->RedrawPending = 1;
    o->LastRefTime = TIME_UNKNOWN;
    o->ColKey = OVERLAY_NO_COLKEY;
    VideoFormat& in = o->InFormat.Video;
    // No input format is a valid state: the output stays torn down and the call succeeds.
    if (o->InFormat.Type == PACKET_NONE)
        return 0;
    if (o->InFormat.Type != PACKET_VIDEO || PixelFormatIsCompressed(&in.PixelFormat))
        return ERR_INVALIDDATA;
    // A frame without size still gets an output, which stays hidden.
    if (in.Width <= 0 || in.Height <= 0) {
        // Only the missing dimension is replaced: 0 x 480 becomes 2 x 480. BadSize then makes
        // OverlaySetVisible keep the output hidden.
        in.Width = in.Width > 0 ? in.Width : 2;
        in.Height = in.Height > 0 ? in.Height : 2;
        o->BadSize = 1;
    }
    if (o->Suspended)
        return 0;
    Context* ctx = NodeGetContext(&o->Base);
    o->Blit = BlitterCreate(ctx->CPUCaps, &ctx->Allocator);
    if (!o->Blit)
        return ERR_OUTOFMEMORY;
    const int result = o->Init ? o->Init(o) : ERR_NOTSUPPORTED;
    if (result == 0) {
        // Set before the calls below, because OverlayCalcDirection and OverlayCalcOutRect return
        // at once without it.
        o->Initialised = 1;
        o->GeometryDirty = 1;
        OverlayCalcDirection(o);
        OverlayCalcOutRect(o, 1);
        OverlaySetVisible(o, 0);
        if (o->Primary && !o->Restoring)
            ScreenInvalidate(&o->Viewport, 1);
        return 0;
    }
    // Init's failure leaves no blitter behind, and Initialised is still 0, so Done will not be
    // called for this attempt.
    BlitterFree(o->Blit);
    o->Blit = nullptr;
    if (result == ERR_DEVICEERROR)
        ErrorReport(&o->Base, CLASS_ERR, ERR_DEVICEERROR);
    return result;
}

int OverlaySetIdctFormat(OverlayNode* overlay, const void* value, size_t size) {
    PacketFormat wrapped{};
    const void* given = value;
    size_t givenSize = size;
    // A value of some other size is passed on unchanged and is judged by OverlaySetInFormat.
    if (value && size == sizeof(VideoFormat)) {
        wrapped.Type = PACKET_VIDEO;
        memcpy(&wrapped.Video, value, sizeof(VideoFormat));
        given = &wrapped;
        givenSize = sizeof wrapped;
    }
    // With the old video format zeroed, even an identical new one fails the comparison in
    // OverlaySetInFormat and so takes the path through OverlayReinit.
    if (value)
        memset(&overlay->InFormat.Video, 0, sizeof overlay->InFormat.Video);
    const int result = NodeSet(&overlay->Base, OVERLAY_IN_FORMAT, given, givenSize);
    if (result && value)
        NodeSet(&overlay->Base, OVERLAY_IN_FORMAT, nullptr, 0);
    return result;
}

int OverlayReinitKeepBuffers(OverlayNode* overlay) {
    // Restoring spans the whole move: OverlayReinit then keeps the saved pictures and leaves out
    // its final screen invalidation. Both branches return here, so the flag is cleared on failure
    // too.
    overlay->Restoring = 1;
    const int result = overlay->Suspended ? OverlaySuspend(overlay) : OverlayResume(overlay);
    overlay->Restoring = 0;
    return result;
}

const NodeMeta OverlayClassTable[] = {
    NM_CLASS(CLASS_OVLA),
    NM_SIZE(sizeof(OverlayNode)),
    NM_FLAGS(CFLAG_ABSTRACT),
    NM_CREATE(OverlayCreate),
    NM_DELETE(OverlayDestroy),
    NM_SLOT(NodeVtable, Get, OverlayGet),
    NM_SLOT(NodeVtable, Set, OverlaySet),
    NM_DEFAULT_FN(OverlayNode, BlitFrame, OverlayBlitLocked),
    NM_DEFAULT_FN(OverlayNode, Update, OverlayUpdateGeometry),
    NM_END(CLASS_VOUT),
};
