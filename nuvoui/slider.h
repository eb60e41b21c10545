// UISL, the slider: shows and edits a numeric target (an int or a tick time with a range, or a
// Fraction) by the place of its thumb (UITH), a child it places itself; the pen and the arrow
// keys move it. Bound to a scroll area's ScrollV with Page bound to its PageV, it is the
// skin's scroll bar. UIPG, the progress bar, shows its target by the width of its filler
// (UIPF).
//
// Positions are pairs (pos, range) with 0 <= pos <= range, in 64 bits: an int target may span
// all of int32.
#pragma once

#include <cstdint>

#include "nuvoui/control.h"
#include "runtime/fraction.h"

inline constexpr FourCC CLASS_UISL = FCC("UISL");
inline constexpr FourCC CLASS_UITH = FCC("UITH");
inline constexpr FourCC CLASS_UIPG = FCC("UIPG");
inline constexpr FourCC CLASS_UIPF = FCC("UIPF");

enum : int {
    UISL_VERTICAL = 0x100,
    UISL_INVERSE = 0x101,
    UISL_PAGE = 0x102,
};

// The companion of a repeating target that says whether a control bound to it is held.
inline constexpr int PARAM_HELD = 0x10000;

struct SliderNode {
    ControlNode Control;
    int32_t Vertical;
    int32_t Inverse;
    Fraction Page;        // the share of the range one page covers: the thumb's least length
    Node* Thumb;          // the last UITH child inserted
    int32_t ThumbWidth;   // the thumb's size, from its minimum size at the last layout
    int32_t ThumbHeight;
};

struct ProgressNode {
    ControlNode Control;
    Node* Filler;
};

struct FillerNode {
    WidgetNode Widget;
    Node* OwnerBar;
};

// UISL and UITH; UIPG and UIPF.
extern const NodeMeta SliderClassTable[];
extern const NodeMeta ProgressClassTable[];

inline SliderNode* AsSlider(Node* node) { return reinterpret_cast<SliderNode*>(node); }

// The target's position: 1, or 0 when it has none (no target, or a type without a range).
// The slider's is turned by Inverse, the progress bar's is not.
int SliderGetPosition(Node* slider, int64_t* pos, int64_t* range);
int ProgressGetPosition(Node* bar, int64_t* pos, int64_t* range);
// Writes the target from a position (turned by Inverse first).
void SliderSetPosition(Node* slider, int64_t pos, int64_t range);
// The thumb's rectangle in the slider for the current position: 1, or 0 without a position.
int SliderThumbRect(Node* slider, WidgetRect* rect);
// Puts the thumb's centre at the pen (needs a target and a thumb).
void SliderSetFromPen(Node* slider, const PenEvent* pen);
// One key step, direction +1 or -1.
void SliderStep(Node* slider, int direction);
void SliderRefresh(Node* slider);

// (a x b) / c rounded half away from zero for |a|, |b|, |c| up to 2^32, without overflow;
// 0 when c is 0.
int64_t MulDivRound64(int64_t a, int64_t b, int64_t c);
