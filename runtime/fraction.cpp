// Fractions: comparison, building from 64-bit parts, and rounded integer scaling.
#include "runtime/fraction.h"

int FractionEqual(const Fraction* a, const Fraction* b) {
    if (a->Num == b->Num && a->Den == b->Den)
        return 1;
    // Without this test a 0/0 would have equal cross products with every fraction.
    if (a->Den == 0 || b->Den == 0)
        return a->Den == b->Den;
    return int64_t(a->Num) * b->Den == int64_t(b->Num) * a->Den;
}

void FractionFromInt64(Fraction* f, int64_t num, int64_t den) {
    const int64_t limit = INT32_MAX;
    // Both terms are halved together, which keeps their ratio apart from the bits shifted out.
    while (num > limit || num < -limit || den > limit || den < -limit) {
        num >>= 1;
        den >>= 1;
    }
    f->Num = int32_t(num);
    f->Den = int32_t(den);
}

int MulDivRound(int a, int b, int c) {
    if (c == 0)
        return 0;
    int64_t product = int64_t(a) * b;
    // The added half takes the product's sign. With c = 2, a product of 7 gives 8 / 2 = 4, and -7
    // gives -4.
    if (product < 0)
        product -= c / 2;
    else
        product += c / 2;
    return int(product / c);
}
