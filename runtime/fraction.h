// Fractions and rounded scaling shared by readers, codecs, the player and the output.
#pragma once

#include <cstdint>

// A denominator of 0 means undefined.
struct Fraction {
    int32_t Num;
    int32_t Den;
};

// 1 when equal as numbers (cross products in 64 bits); any two undefined fractions are
// equal, an undefined one equals no defined one.
int FractionEqual(const Fraction* a, const Fraction* b);
// Halves both terms (arithmetic shift) until each fits in -(2^31 - 1) .. 2^31 - 1.
void FractionFromInt64(Fraction* f, int64_t num, int64_t den);
// (a x b) / c rounded half away from zero, in 64 bits; 0 when c is 0.
int MulDivRound(int a, int b, int c);
