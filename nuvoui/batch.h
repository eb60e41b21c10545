// Batches and the input-method node.
//
// A batch (BATC, skin element "batch") is a named list of buttons that the command line and
// the shell-menu module run by name: running it pushes its buttons one after the other, as a
// tap would. UFEP ("fep" in skin expressions) tells the text-input mode; this system has no
// input method to follow, so both its values stay 0.
#pragma once

#include <cstddef>

#include "nuvoui/widget.h"

inline constexpr FourCC CLASS_BATC = FCC("BATC");
inline constexpr FourCC CLASS_UFEP = FCC("UFEP");
inline constexpr FourCC CLASS_UIBT = FCC("UIBT");

enum : int {
    BATC_DO = 0x100,
    UFEP_ACTIVE = 0x100,
    UFEP_MODE = 0x101,
};

// UIBT's operation slot 24 (after the control base's 22 and 23): push the button.
using ButtonPushFn = int (*)(Node* button);
inline constexpr size_t BUTTON_PUSH_SLOT = 24;

extern const NodeMeta BatchClassTable[];   // BATC
extern const NodeMeta FepClassTable[];     // UIEB and UFEP

// Pushes the batch's buttons that are not skipped (hidden ones too) in child-list order.
int BatchRun(Node* batch);
// Runs the desktop's direct batch child of that name (ASCII case ignored); 0, also when
// there is none.
int BatchRunByName(const WChar* name);
// Slot 24 of a button: null when the class has no such slot.
int ButtonPush(Node* button);
