// UISA, the scroll interface every scrolling widget offers: position and page size as
// fractions, and four repeating scroll events. It declares the parameters only; each derived
// class (the list view, the grid) supplies their getters, setters and actions. One scroll-bar
// template (a vertical slider on ScrollV with its thumb sized by PageV, and two repeating
// buttons on ScrollUp and ScrollDown) thus fits every list and grid.
#pragma once

#include "nuvoui/control.h"

inline constexpr FourCC CLASS_UISA = FCC("UISA");

enum : int {
    UISA_SCROLLH = 0x20A,       // Fraction, notifies: horizontal position
    UISA_SCROLLV = 0x20B,       // Fraction, notifies: {first visible, largest first visible}
    UISA_PAGEH = 0x20C,         // Fraction, notifies: horizontal page
    UISA_PAGEV = 0x20D,         // Fraction, notifies: {visible, total}; {1, 1} all visible
    UISA_SCROLLUP = 0x20E,      // repeating events: one step
    UISA_SCROLLDOWN = 0x20F,
    UISA_SCROLLLEFT = 0x210,
    UISA_SCROLLRIGHT = 0x211,
};
// The repeat period of the scroll events, in ticks.
inline constexpr int UISA_REPEAT_TICKS = 0x800;

// UISA (abstract): the control base with the scroll parameters. Its record and operations are
// the control base's.
extern const NodeMeta ScrollAreaClassTable[];
