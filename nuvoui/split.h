// UISP, the split: two panes (UISI) on either side of a bar (UISB) that the pen drags. A
// horizontal split stacks its panes vertically under a horizontal bar; a vertical one puts
// them side by side. The split places bar and panes itself (their Align is custom).
#pragma once

#include <cstdint>

#include "nuvoui/control.h"
#include "nuvoui/widget.h"

inline constexpr FourCC CLASS_UISP = FCC("UISP");
inline constexpr FourCC CLASS_UISB = FCC("UISB");
inline constexpr FourCC CLASS_UISI = FCC("UISI");

enum : int {
    UISP_HORIZONTAL = 0x220,
    UISP_PROPORTIONAL = 0x221,
};

struct SplitNode {
    WidgetNode Widget;
    int32_t Horizontal;
    int32_t Proportional;   // kept and saved for the skin; the layout does not read it
    int32_t SplitPos;       // the bar's offset from the near edge along the axis, in pixels
    int32_t PendingInit;    // 1 / 2: SplitPos still to come from the first / second pane's size
    Node* Bar;
    Node* FirstPane;
    Node* SecondPane;
};

struct SplitBarNode {
    ControlNode Control;
    int32_t Dragging;
    WidgetPoint DragStart;   // the pen point of the drag's start, in the bar's coordinates
};

// UISP, UISB and UISI, one chain.
extern const NodeMeta SplitClassTable[];

inline SplitNode* AsSplit(Node* node) { return reinterpret_cast<SplitNode*>(node); }

// When PendingInit is set and the split has an extent along its axis: SplitPos from the pane
// whose size the skin gave (skin units, not scaled).
void SplitInit(Node* split);
