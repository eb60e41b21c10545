// Where the tests run the Wireless MMX routine set: natively its source compiled against the
// model of its intrinsics, on ARM only on cores that have Wireless MMX.
#pragma once

// The set can run here.
bool WmmxRuns();
// IdctAddDcWmmx saturates (250 + 10 gives 255, 5 - 10 gives 0) and the unit's saturating pack
// WPACKHUS does too (-5 gives 0, 300 gives 255): always natively, and under an emulator only
// once its saturating byte additions and subtractions and its packs are right.
bool WmmxSaturates();
// The pack alone, in code built by the generator (wmmx_pack_probe.cpp; the blit checks, which
// do not link the IDCT, ask it directly). Natively true: nothing runs on a unit there.
bool WmmxPackSaturates();
