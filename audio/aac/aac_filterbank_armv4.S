@ The ARMv4 filter bank set: a rotation keeps the high word of the 64-bit sum of its two
@ products. Assembled for ARMv4.
    .syntax unified

#define FB(name) name##_armv4

.macro ROT_ADD out, a, b, c, d, t
    smull   \t, \out, \a, \c
    smlal   \t, \out, \b, \d
    mov     \out, \out, lsl #1
.endm

@ The twiddles stay within +-(2^31 - 1), so negating d is exact.
.macro ROT_SUB out, a, b, c, d, t, u
    rsb     \u, \d, #0
    smull   \t, \out, \a, \c
    smlal   \t, \out, \b, \u
    mov     \out, \out, lsl #1
.endm

#include "audio/aac/aac_filterbank_arm.inc"

    .section .note.GNU-stack, "", %progbits
