// UISL and UITH, the slider and its thumb; UIPG and UIPF, the progress bar and its filler.
#include "nuvoui/slider.h"

#include <algorithm>
#include <utility>

#include "framework/class_registry.h"
#include "framework/node_notify.h"
#include "framework/node_params.h"
#include "framework/node_tree.h"
#include "runtime/errors.h"

namespace {

// Turns a numeric target into a pair (pos, range) and back, and places a child widget by it.
// Reading goes through SlTargetPosition; the slider then applies Inverse and makes a thumb
// rectangle, while the progress bar uses the pair as it is to scale its filler. Pen and key events
// go the other way and end in SliderSetPosition, which writes the target. The nodes keep no
// position of their own, so each refresh reads the target again. SlLayout has to store the thumb's
// size first, since both drawing and pen handling measure with it.
ProgressNode* AsProgress(Node* node) { return reinterpret_cast<ProgressNode*>(node); }
FillerNode* AsFiller(Node* node) { return reinterpret_cast<FillerNode*>(node); }

// The class passed is the one whose table installs the override, not the node's own class, so that
// a node of a derived class does not land in the same override again.
const TreeVtable* SlSuperTree(Node* node, FourCC cls) {
    return reinterpret_cast<const TreeVtable*>(NodeGetSuper(node, cls));
}

// Bounds given in reverse order, or a thumb longer than its track, yield a negative range.
// Negating both numbers keeps their ratio: (-6, -10) becomes (6, 10). The clamp comes after that,
// as it needs a range of at least 0.
void SlNormalise(int64_t* pos, int64_t* range) {
    if (*range < 0) {
        *range = -*range;
        *pos = -*pos;
    }
    *pos = std::clamp<int64_t>(*pos, 0, *range);
}

// An integer target's Min and Max.
std::pair<int64_t, int64_t> SlTargetBounds(const ControlNode* c) {
    // The metadata values are pointer-sized and are cut to int32, then held in 64 bits, so that
    // high - low cannot overflow: the full int32 span gives 4294967295.
    return {int32_t(intptr_t(NodeGetMeta(c->Target.Target, c->Target.Id, META_MIN))),
            int32_t(intptr_t(NodeGetMeta(c->Target.Target, c->Target.Id, META_MAX)))};
}

// The target's position before Inverse.
int SlTargetPosition(Node* control, int64_t* pos, int64_t* range) {
    const ControlNode* c = AsControl(control);
    *pos = *range = 0;
    if (!c->Target.Target)
        return 0;
    const int type = ControlTargetType(control);
    if (type == TYPE_INT || type == TYPE_TICK) {
        int32_t value = 0;
        if (NodeGet(c->Target.Target, c->Target.Id, &value, sizeof(value)) != 0)
            return 0;
        // The position is counted from Min: value 4 with bounds -10 and 10 gives (14, 20). Equal
        // bounds give (0, 0), which still counts as a position.
        const auto [low, high] = SlTargetBounds(c);
        *range = high - low;
        *pos = int64_t(value) - low;
    } else if (type == TYPE_FRACTION) {
        Fraction f{};
        if (NodeGet(c->Target.Target, c->Target.Id, &f, sizeof(f)) != 0)
            return 0;
        *pos = f.Num;
        *range = f.Den;
    } else {
        return 0;
    }
    SlNormalise(pos, range);
    return 1;
}

bool SlTargetRepeats(Node* control) {
    return (AsControl(control)->TargetType & PFLAG_REPEAT) != 0;
}

int SlTrackLength(Node* slider) {
    return AsSlider(slider)->Vertical ? WidgetHeight(slider) : WidgetWidth(slider);
}

// Along the axis: the thumb's own length, at least the page's share of the track.
int SlThumbLength(Node* slider) {
    const SliderNode* s = AsSlider(slider);
    int64_t length = s->Vertical ? s->ThumbHeight : s->ThumbWidth;
    // A Page of 1/4 on a track of 200 asks for at least 50 pixels. A zero numerator means no page;
    // a zero denominator makes the share 0, so the thumb's own length stands.
    if (s->Page.Num != 0)
        length = std::max(length, MulDivRound64(s->Page.Num, SlTrackLength(slider), s->Page.Den));
    return int(std::clamp<int64_t>(length, INT32_MIN, INT32_MAX));
}

int SlPageChanged(Node* slider) {
    if (WidgetHas(slider, WFLAG_STARTED))
        ControlRefresh(slider);
    return 0;
}

// The base class links the child first; a refused insertion must not leave Thumb pointing at a
// node outside the tree.
int SlInsertChild(Node* slider, Node* child, Node* before) {
    const int r = SlSuperTree(slider, CLASS_UISL)->InsertChild(slider, child, before);
    if (r == 0 && NodeIsA(child, CLASS_UITH))
        AsSlider(slider)->Thumb = child;
    return r;
}

// Thumb is cleared before the base class unlinks the child, so nothing run by the removal can
// reach it through the slider.
void SlRemoveChild(Node* slider, Node* child) {
    if (AsSlider(slider)->Thumb == child)
        AsSlider(slider)->Thumb = nullptr;
    SlSuperTree(slider, CLASS_UISL)->RemoveChild(slider, child);
}

void SlLayout(Node* slider) {
    WidgetBaseLayout(slider);
    SliderNode* s = AsSlider(slider);
    if (!s->Thumb)
        return;
    // A minimum size that stays at or below 0 falls back to the slider's extent across the axis,
    // which makes the thumb square. The sizes are stored before SliderThumbRect is called because
    // SlThumbLength reads them.
    WidgetSize size{-1, -1, WidgetWidth(slider), WidgetHeight(slider)};
    WidgetGetMinSize(s->Thumb, &size);
    s->ThumbWidth = size.Width > 0 ? size.Width : WidgetHeight(slider);
    s->ThumbHeight = size.Height > 0 ? size.Height : WidgetWidth(slider);
    WidgetRect rect{};
    if (SliderThumbRect(slider, &rect))
        WidgetSetRect(s->Thumb, &rect);
}

int SlSetDisabled(Node* slider, int on) {
    const int r = WidgetBaseSetDisabled(slider, on);
    // The flag is read back after the base call instead of trusting the argument. A hidden thumb
    // also stops SlPenEvent from starting a drag.
    if (Node* thumb = AsSlider(slider)->Thumb)
        WidgetSetVisible(thumb, !WidgetHas(slider, WFLAG_DISABLED));
    return r;
}

int SlPenEvent(Node* slider, int event, const PenEvent* pen) {
    const bool captured = WidgetHas(slider, WFLAG_CAPTURED);
    if ((event == WEVENT_PENUP || event == WEVENT_PENMOVE) && !captured)
        return 0;
    if (event == WEVENT_PENDOWN && WidgetHas(slider, WFLAG_TABSTOP) && !WidgetHas(slider, WFLAG_FOCUS))
        WidgetSetFocus(slider);
    Node* thumb = AsSlider(slider)->Thumb;
    const bool thumbShown = thumb && WidgetHas(thumb, WFLAG_VISIBLE) && !WidgetHas(thumb, WFLAG_SKIP);
    // A cancel, or a thumb that is hidden or skipped, ends the push without writing a position.
    const bool active = event != WEVENT_PENCANCEL && thumbShown;
    const bool pushed = active && event != WEVENT_PENUP;
    const bool changed = pushed != WidgetHas(slider, WFLAG_PUSHED);
    // For a repeating target only the changes of the pushed state come here. A press therefore
    // sets the held companion without moving the value; later moves leave the state unchanged and
    // go on to the code below. At the release the position is written before held drops to 0.
    if (changed && SlTargetRepeats(slider)) {
        // The target is told the drag begins and ends; the position is taken at the release.
        if (event == WEVENT_PENUP && thumbShown && pen)
            SliderSetFromPen(slider, pen);
        const ControlNode* c = AsControl(slider);
        NodeSetInt(c->Target.Target, c->Target.Id | PARAM_HELD, pushed ? 1 : 0);
        ControlSetPushed(slider, pushed);
        return 0;
    }
    ControlSetPushed(slider, pushed);
    if (active && pen)
        SliderSetFromPen(slider, pen);
    return 0;
}

int SlEvent(Node* slider, int event, intptr_t arg, void* extra) {
    // Without a target the slider acts as a plain widget. The code below, the held write in
    // SlPenEvent included, relies on this check.
    if (!AsControl(slider)->Target.Target)
        return WidgetBaseEvent(slider, event, arg, extra);
    switch (event) {
    case WEVENT_PENDOWN:
    case WEVENT_PENUP:
    case WEVENT_PENMOVE:
    case WEVENT_PENCANCEL:
        return SlPenEvent(slider, event, reinterpret_cast<const PenEvent*>(arg));
    case WEVENT_KEYUP:
    case WEVENT_KEYDOWN:
    case WEVENT_HOTKEY: {
        const auto* key = reinterpret_cast<const KeyEvent*>(arg);
        const bool vertical = AsSlider(slider)->Vertical != 0;
        int direction = 0;
        if (key && KeyEventIs(key, vertical ? KEY_UP : KEY_LEFT, 1))
            direction = -1;
        else if (key && KeyEventIs(key, vertical ? KEY_DOWN : KEY_RIGHT, 1))
            direction = 1;
        // Keys off the slider's axis go on to the base handler.
        if (!direction)
            break;
        // The release of an arrow key is consumed but does not step, or one key press would move
        // the thumb twice.
        if (event != WEVENT_KEYUP)
            SliderStep(slider, direction);
        return 0;
    }
    default:
        break;
    }
    return WidgetBaseEvent(slider, event, arg, extra);
}

void SlRefreshSlot(Node* slider) { SliderRefresh(slider); }

// Custom alignment leaves the placing to the slider, which sets the thumb's rectangle in SlLayout
// and SliderRefresh.
int ThumbCreate(Node* thumb) {
    NodeSetInt(thumb, UIGD_ALIGN, ALIGN_CUSTOM);
    return 0;
}

// --- Progress bar ---

int PgInsertChild(Node* bar, Node* child, Node* before) {
    const int r = SlSuperTree(bar, CLASS_UIPG)->InsertChild(bar, child, before);
    if (r == 0 && NodeIsA(child, CLASS_UIPF)) {
        // The two pointers are set and cleared as a pair: the bar finds its filler, and
        // FillerLayout reads the position through OwnerBar.
        AsProgress(bar)->Filler = child;
        AsFiller(child)->OwnerBar = bar;
    }
    return r;
}

void PgRemoveChild(Node* bar, Node* child) {
    if (AsProgress(bar)->Filler == child) {
        AsProgress(bar)->Filler = nullptr;
        AsFiller(child)->OwnerBar = nullptr;
    }
    SlSuperTree(bar, CLASS_UIPG)->RemoveChild(bar, child);
}

// The filler's width is worked out in its layout, so a new value needs a layout of the bar and not
// just a repaint.
void PgRefresh(Node* bar) {
    WidgetLayout(bar);
    WidgetInvalidateRect(bar, nullptr);
}

int FillerCreate(Node* filler) {
    NodeSetInt(filler, UIGD_ALIGN, ALIGN_CENTER);
    return 0;
}

void FillerLayout(Node* filler) {
    WidgetBaseLayout(filler);
    Node* bar = AsFiller(filler)->OwnerBar;
    int64_t pos = 0, range = 0;
    if (!bar || !ProgressGetPosition(bar, &pos, &range))
        return;
    WidgetRect rect = WidgetGetRect(filler);
    // Only the right edge changes. In a bar 300 wide, position 45 of 60 gives a width of 225; a
    // range of 0 gives width 0.
    rect.Right = rect.Left + int32_t(MulDivRound64(WidgetWidth(bar), pos, range));
    WidgetSetRect(filler, &rect);
}

}  // namespace

int64_t MulDivRound64(int64_t a, int64_t b, int64_t c) {
    if (c == 0)
        return 0;
    // The result is negative when one or all three of the operands are. The arithmetic below runs
    // on magnitudes, so halves round away from zero on both sides.
    const bool negative = (a < 0) != (b < 0) ? c > 0 : c < 0;
    const uint64_t ua = uint64_t(a < 0 ? -a : a), ub = uint64_t(b < 0 ? -b : b);
    const uint64_t uc = uint64_t(c < 0 ? -c : c);
    // a x b / c = (a / c) x b + (a % c) x b / c; the remainder's product stays below 2^64.
    const uint64_t q = ua / uc, r = ua % uc;
    // Adding uc / 2 does the rounding: for 7 x 1 / 2, q is 3 and r is 1, so 3 + (1 + 1) / 2 gives
    // 4, and -7 gives -4.
    const uint64_t magnitude = q * ub + (r * ub + uc / 2) / uc;
    return negative ? -int64_t(magnitude) : int64_t(magnitude);
}

int SliderGetPosition(Node* slider, int64_t* pos, int64_t* range) {
    if (!SlTargetPosition(slider, pos, range))
        return 0;
    // The pair is already normalised, so the turned position stays within the range: 2 of 10
    // becomes 8.
    if (AsSlider(slider)->Inverse)
        *pos = *range - *pos;
    return 1;
}

int ProgressGetPosition(Node* bar, int64_t* pos, int64_t* range) {
    return SlTargetPosition(bar, pos, range);
}

void SliderSetPosition(Node* slider, int64_t pos, int64_t range) {
    const ControlNode* c = AsControl(slider);
    if (!c->Target.Target)
        return;
    // Turning comes before normalising, while pos and range still have matching signs; a pos
    // outside the range is clamped afterwards.
    if (AsSlider(slider)->Inverse)
        pos = range - pos;
    SlNormalise(&pos, &range);
    const int type = ControlTargetType(slider);
    if (type == TYPE_INT || type == TYPE_TICK) {
        const auto [low, high] = SlTargetBounds(c);
        // With bounds 0 and 10, position 60 of 80 is 7.5 and is written as 8. A range of 0 writes
        // Min.
        const int32_t value = int32_t(low + MulDivRound64(high - low, pos, range));
        NodeSet(c->Target.Target, c->Target.Id, &value, sizeof(value));
    } else if (type == TYPE_FRACTION) {
        Fraction f{};
        FractionFromInt64(&f, pos, range);
        NodeSet(c->Target.Target, c->Target.Id, &f, sizeof(f));
    } else {
        return;
    }
    // A target without PFLAG_NOTIFY gets its refresh here, so that the thumb follows the value
    // just written.
    if (!(c->TargetType & PFLAG_NOTIFY))
        ControlRefresh(slider);
}

int SliderThumbRect(Node* slider, WidgetRect* rect) {
    int64_t pos = 0, range = 0;
    if (!SliderGetPosition(slider, &pos, &range))
        return 0;
    const int length = SlThumbLength(slider);
    // The thumb travels over the track less its own length: track 200, length 50 and position 1 of
    // 4 give an offset of 38, and the last position ends flush with the track.
    const int offset = int(MulDivRound64(int64_t(SlTrackLength(slider)) - length, pos, range));
    if (AsSlider(slider)->Vertical)
        *rect = {0, offset, WidgetWidth(slider), offset + length};
    else
        *rect = {offset, 0, offset + length, WidgetHeight(slider)};
    return 1;
}

void SliderSetFromPen(Node* slider, const PenEvent* pen) {
    if (!AsControl(slider)->Target.Target || !AsSlider(slider)->Thumb)
        return;
    const int length = SlThumbLength(slider);
    const int64_t track = int64_t(SlTrackLength(slider)) - length;
    const int64_t at = AsSlider(slider)->Vertical ? pen->Y : pen->X;
    // The inverse of SliderThumbRect, with the same length and travel. With track 200 and length
    // 50, a pen at 113 gives position 88 of 150. Points beyond the ends are clamped in
    // SliderSetPosition.
    SliderSetPosition(slider, at - length / 2, track);
}

void SliderStep(Node* slider, int direction) {
    int64_t pos = 0, range = 0;
    if (!SliderGetPosition(slider, &pos, &range))
        return;
    // Ranges up to 128 step by 1, up to 256 by 2, and larger ones by a 64th: 1000 steps by 15.
    // Reading and writing both apply Inverse, so the direction is that of the thumb on screen.
    const int64_t step = range > 256 ? range / 64 : range <= 128 ? 1 : 2;
    SliderSetPosition(slider, pos + direction * step, range);
}

void SliderRefresh(Node* slider) {
    SliderNode* s = AsSlider(slider);
    WidgetRect rect{};
    // The thumb moves with the size stored at the last layout. Losing the position, as when the
    // target is unbound, disables the slider, and regaining it enables it again.
    if (SliderThumbRect(slider, &rect)) {
        if (s->Thumb)
            WidgetMoveRect(s->Thumb, &rect);
        WidgetSetDisabled(slider, 0);
    } else {
        WidgetSetDisabled(slider, 1);
    }
    NodeNotify(slider, UICO_DATA);
}

// NM_END_NEXT continues the chain with the class that follows in the same array, so UITH has to
// stay directly behind UISL. UITH adds no fields and gives no size.
const NodeMeta SliderClassTable[] = {
    NM_CLASS(CLASS_UISL),
    NM_SIZE(sizeof(SliderNode)),
    NM_FLAGS(CFLAG_NODUMP),
    NM_STRING(CLASS_STRING_NAME, u"slider"),
    NM_SLOT(TreeVtable, InsertChild, SlInsertChild),
    NM_SLOT(TreeVtable, RemoveChild, SlRemoveChild),
    NM_SLOT(WidgetVtable, Event, SlEvent),
    NM_SLOT(WidgetVtable, SetDisabled, SlSetDisabled),
    NM_SLOT(WidgetVtable, Layout, SlLayout),
    NM_SLOT(ControlVtable, Refresh, SlRefreshSlot),
    NM_PARAM(UISL_VERTICAL, TYPE_BOOL | PFLAG_SAVE | PFLAG_OMITZERO),
    NM_NAME(UISL_VERTICAL, u"Vertical"),
    NM_STORE(UISL_VERTICAL, TYPE_BOOL, SliderNode, Vertical),
    NM_PARAM(UISL_INVERSE, TYPE_BOOL | PFLAG_SAVE | PFLAG_OMITZERO),
    NM_NAME(UISL_INVERSE, u"Inverse"),
    NM_STORE(UISL_INVERSE, TYPE_BOOL, SliderNode, Inverse),
    NM_PARAM(UISL_PAGE, TYPE_FRACTION | PFLAG_SAVE | PFLAG_OMITZERO),
    NM_NAME(UISL_PAGE, u"Page"),
    NM_STORE(UISL_PAGE, TYPE_FRACTION, SliderNode, Page),
    NM_ONCHANGE(UISL_PAGE, SlPageChanged),
    NM_END_NEXT(CLASS_UICO),

    NM_CLASS(CLASS_UITH),
    NM_FLAGS(CFLAG_NODUMP),
    NM_STRING(CLASS_STRING_NAME, u"thumb"),
    NM_CREATE(ThumbCreate),
    NM_END(CLASS_UIGD),
};

// The filler overrides Layout and the bar overrides Refresh; together they carry a changed value
// to the screen.
const NodeMeta ProgressClassTable[] = {
    NM_CLASS(CLASS_UIPG),
    NM_SIZE(sizeof(ProgressNode)),
    NM_FLAGS(CFLAG_NODUMP),
    NM_STRING(CLASS_STRING_NAME, u"progressbar"),
    NM_SLOT(TreeVtable, InsertChild, PgInsertChild),
    NM_SLOT(TreeVtable, RemoveChild, PgRemoveChild),
    NM_SLOT(ControlVtable, Refresh, PgRefresh),
    NM_END_NEXT(CLASS_UICO),

    NM_CLASS(CLASS_UIPF),
    NM_SIZE(sizeof(FillerNode)),
    NM_FLAGS(CFLAG_NODUMP),
    NM_STRING(CLASS_STRING_NAME, u"filler"),
    NM_CREATE(FillerCreate),
    NM_SLOT(WidgetVtable, Layout, FillerLayout),
    NM_END(CLASS_UIGD),
};
