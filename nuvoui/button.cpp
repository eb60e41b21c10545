// UIBT's pen, keys and repeat: a held button on a repeating target pushes again and again,
// and tells the target through its companion that it is held. ButtonPush calls a button's
// push slot.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "framework/class_registry.h"
#include "framework/node_notify.h"
#include "framework/node_params.h"
#include "nuvoui/batch.h"
#include "nuvoui/control.h"
#include "nuvoui/timer.h"
#include "runtime/errors.h"

namespace {

constexpr int32_t kBnDefaultPeriod = 8192;   // 0.5 s
// The pen event's bits of the left, right and middle buttons.
constexpr uint32_t kBnPenButtons = 0x1 | 0x4 | 0x10;

bool BnHasTarget(Node* button) {
    const ControlNode* c = AsControl(button);
    return c->Target.Target && c->TargetType;
}

void BnFlipDown(Node* button) {
    WidgetSetFlag(button, WFLAG_DOWN, !WidgetHas(button, WFLAG_DOWN));
    NodeNotify(button, UIBT_DOWN);
}

// The value a push would set, refreshed into Value (a cycling button shows its next choice).
void BnPreviewValue(Node* button) {
    const size_t size = ButtonValueSize(button);
    std::vector<uint8_t> value(size + sizeof(WChar), 0);
    ButtonValue(button, 0, value.data(), size);
}

int BnPen(Node* button, int event, const PenEvent* pen) {
    const ControlNode* c = AsControl(button);
    const bool noPush = WidgetHas(button, WFLAG_NOPUSH);
    if ((event == WEVENT_PENUP || event == WEVENT_PENMOVE) && !WidgetHas(button, WFLAG_CAPTURED)) {
        // A move pushes only while the pen is down (dragged in from elsewhere, as across a menu
        // bar): a mouse passing over without a button held opens no menu, whose loop would then
        // take the click that follows as one outside it and close it at once.
        if (noPush && (event == WEVENT_PENUP || (pen && (pen->Buttons & kBnPenButtons))))
            ButtonPush(button);
        NodeNotify(button, UICO_STATE);
        return 0;
    }
    if (event == WEVENT_PENDOWN)
        WidgetFocusAttached(button, 1);
    const bool inside = event != WEVENT_PENCANCEL && pen && pen->X >= 0 && pen->Y >= 0 &&
                        pen->X < WidgetWidth(button) && pen->Y < WidgetHeight(button);
    NodeNotify(button, UICO_STATE);
    if (!noPush && !WidgetSetFlag(button, WFLAG_PUSHED, inside && event != WEVENT_PENUP))
        return 0;
    const bool toggleLike = ButtonIsToggleLike(button) != 0;
    const bool cycle = WidgetHas(button, WFLAG_CYCLE);
    if (!toggleLike && !cycle && WidgetHas(button, WFLAG_DOWN)) {
        NodeNotify(button, UICO_PUSHED);
        return 0;
    }
    const int trigger = noPush || (c->TargetType & PFLAG_REPEAT) ? WEVENT_PENDOWN : WEVENT_PENUP;
    if (event == trigger && inside) {
        ButtonPush(button);
        NodeNotify(button, UICO_PUSHED);
        return 0;
    }
    // A button that never shows itself pressed has nothing to preview.
    if (noPush)
        return 0;
    if (!cycle && toggleLike)
        BnFlipDown(button);
    BnPreviewValue(button);
    NodeNotify(button, UICO_PUSHED);
    return 0;
}

}  // namespace

int ButtonIsToggleLike(Node* button) {
    const int type = ControlTargetType(button);
    return ButtonValueSize(button) == 0 || type == TYPE_BOOL || type == TYPE_BIT;
}

void ButtonHold(Node* button, Node* timer, int start, int running) {
    const ControlNode* c = AsControl(button);
    if (!c->Target.Target)
        return;
    if (start) {
        int64_t period = int64_t(NodeGetMeta(c->Target.Target, c->Target.Id, META_REPEAT));
        if (period <= 0 || period > INT32_MAX)
            period = kBnDefaultPeriod;
        if (!running)
            period = period * 2 < kBnDefaultPeriod ? kBnDefaultPeriod : std::min<int64_t>(period * 2, INT32_MAX);
        if (!timer || TimerStart(timer, int32_t(period)) != 0)
            start = 0;
    }
    NodeSetInt(c->Target.Target, c->Target.Id | PARAM_CHOICES, start ? 1 : 0);
}

void ButtonRepeatTick(Node* button, Node* timer) {
    if (!AsControl(button)->Target.Target)
        return;
    if (WidgetHas(button, WFLAG_PUSHED))
        ButtonPush(button);
    else
        ButtonHold(button, timer, 0, 0);
}

int ButtonEvent(Node* button, int event, intptr_t arg, void* extra) {
    if (!BnHasTarget(button))
        return WidgetBaseEvent(button, event, arg, extra);
    switch (event) {
    case WEVENT_PENUP:
    case WEVENT_PENDOWN:
    case WEVENT_PENMOVE:
    case WEVENT_PENCANCEL:
        return BnPen(button, event, reinterpret_cast<const PenEvent*>(arg));
    case WEVENT_KEYUP:
    case WEVENT_KEYDOWN:
    case WEVENT_HOTKEY: {
        const auto* key = reinterpret_cast<const KeyEvent*>(arg);
        if (key && (KeyEventIs(key, KEY_SPACE, 0) || KeyEventIs(key, KEY_ACTION, 0) ||
                    KeyEventIs(key, KEY_ENTER, 0))) {
            if (event != WEVENT_KEYUP)
                ButtonPush(button);
            return 0;
        }
        return WidgetBaseEvent(button, event, arg, extra);
    }
    case WEVENT_ATTACHED:
        ButtonPush(button);
        return WidgetBaseEvent(button, event, arg, extra);
    default:
        return WidgetBaseEvent(button, event, arg, extra);
    }
}

int ButtonPush(Node* button) {
    const NodeClass* cls = NodeGetClass(button);
    if (cls->VtableSize < (BUTTON_PUSH_SLOT + 1) * sizeof(void*))
        return ERR_NOTSUPPORTED;
    const auto* slots = reinterpret_cast<const ButtonPushFn*>(button->Vtable);
    return slots[BUTTON_PUSH_SLOT] ? slots[BUTTON_PUSH_SLOT](button) : ERR_NOTSUPPORTED;
}
