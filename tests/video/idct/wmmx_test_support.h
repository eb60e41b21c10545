// Where the tests run the Wireless MMX routine set: natively its source compiled against the
// model of its intrinsics, on ARM only on cores that have Wireless MMX.
#pragma once

// The set can run here.
bool WmmxRuns();
// IdctAddDcWmmx saturates (250 + 10 gives 255, 5 - 10 gives 0): always natively, and under an
// emulator only once its saturating byte additions and subtractions are right.
bool WmmxSaturates();
