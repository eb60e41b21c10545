@ The ARMv6 filter bank set: a rotation adds the truncated high words of the multiply-high
@ instructions. Assembled for ARMv6.
    .syntax unified

#define FB(name) name##_armv6

.macro ROT_ADD out, a, b, c, d, t
    smmul   \out, \a, \c
    smmla   \out, \b, \d, \out
    mov     \out, \out, lsl #1
.endm

.macro ROT_SUB out, a, b, c, d, t, u
    smmul   \out, \a, \c
    smmls   \out, \b, \d, \out
    mov     \out, \out, lsl #1
.endm

#include "audio/aac/aac_filterbank_arm.inc"

    .section .note.GNU-stack, "", %progbits
