@ The filter bank routines both ARM sets share, having no rotations: the last FFT stage and
@ the windowing and overlap-add by segment list. Assembled for ARMv4.
#include "audio/aac/aac_filterbank_arm_macros.inc"

    .syntax unified
    .text
    .arm

@ AacFbArmFinalStage(out r0, x r1, points r2, reverse r3): the last 4-point butterflies of
@ the in-place FFT in x, each stored at its natural position in out: a + c, b - i d, a - c,
@ b + i d a quarter of the points apart.
    .global AacFbArmFinalStage
    .hidden AacFbArmFinalStage
    .type   AacFbArmFinalStage, %function
AacFbArmFinalStage:
    stmfd   sp!, {r4-r11, lr}
    mov     lr, r2, lsl #1
    mov     r2, r2, lsr #2
1:  ldmia   r1!, {r4-r11}
    BUTTERFLY4
    ldr     r12, [r3], #4
    add     r12, r0, r12
    stmia   r12, {r4, r5}
    add     r4, r8, r11
    sub     r5, r9, r10
    sub     r8, r8, r11
    add     r9, r9, r10
    add     r12, r12, lr
    stmia   r12, {r4, r5}
    add     r12, r12, lr
    stmia   r12, {r6, r7}
    add     r12, r12, lr
    stmia   r12, {r8, r9}
    subs    r2, r2, #1
    bne     1b
    ldmfd   sp!, {r4-r11, pc}
    .size   AacFbArmFinalStage, . - AacFbArmFinalStage

@ Segment fields, in words.
    .equ    SEG_WORDS, 9
    .equ    WIN_ONE, 4
@ The frame of AacFbArmSegments.
    .equ    F_SEG, 0
    .equ    F_BASE, 4
    .equ    F_H, 8
    .equ    F_WINDOWS, 12
    .equ    F_ZERO, 16
    .equ    F_SIZE, 20

@ AacFbArmSegments(segments r0, x r1, h r2, windows r3): for each segment, Dst[i] =
@ Add[i] +- Window[i] x H[i] (the high word of the product shifted left by one), or
@ Add[i] +- H[i] for the window of ones, or Add[i] alone; a missing Add reads a zero word
@ with step 0.
    .global AacFbArmSegments
    .hidden AacFbArmSegments
    .type   AacFbArmSegments, %function
AacFbArmSegments:
    stmfd   sp!, {r4-r11, lr}
    sub     sp, sp, #F_SIZE
    sub     r1, r1, #4096
    mov     r12, #0
    stmia   sp, {r0, r1, r2, r3, r12}
.Lseg:
    ldr     r0, [sp, #F_SEG]
    ldmia   r0!, {r4-r12}               @ Count Dst Add H HStep Window WinPos WinStep Neg
    str     r0, [sp, #F_SEG]
    cmp     r4, #0
    beq     .Ldone
    ldr     r0, [sp, #F_BASE]
    add     r1, r0, r5, lsl #2          @ destination
    cmp     r6, #0
    addge   r2, r0, r6, lsl #2          @ added samples
    movge   r3, #4
    addlt   r2, sp, #F_ZERO
    movlt   r3, #0
    ldr     r0, [sp, #F_H]
    add     r5, r0, r7, lsl #2          @ H
    mov     r6, r8, lsl #2              @ its step in bytes
    cmp     r9, #WIN_ONE
    beq     .Lone
    bgt     .Lzero
    ldr     r0, [sp, #F_WINDOWS]
    ldr     r0, [r0, r9, lsl #2]
    add     r7, r0, r10, lsl #2         @ window
    mov     r8, r11, lsl #2             @ its step in bytes
    cmp     r12, #0
    bne     .Lmulneg
.Lmul:
    ldr     r0, [r2], r3
    ldr     r9, [r5], r6
    ldr     r10, [r7], r8
    smull   r11, r12, r9, r10
    add     r0, r0, r12, lsl #1
    str     r0, [r1], #4
    subs    r4, r4, #1
    bne     .Lmul
    b       .Lseg
.Lmulneg:
    ldr     r0, [r2], r3
    ldr     r9, [r5], r6
    ldr     r10, [r7], r8
    smull   r11, r12, r9, r10
    sub     r0, r0, r12, lsl #1
    str     r0, [r1], #4
    subs    r4, r4, #1
    bne     .Lmulneg
    b       .Lseg
.Lone:
    cmp     r12, #0
    bne     .Loneneg
1:  ldr     r0, [r2], r3
    ldr     r9, [r5], r6
    add     r0, r0, r9
    str     r0, [r1], #4
    subs    r4, r4, #1
    bne     1b
    b       .Lseg
.Loneneg:
    ldr     r0, [r2], r3
    ldr     r9, [r5], r6
    sub     r0, r0, r9
    str     r0, [r1], #4
    subs    r4, r4, #1
    bne     .Loneneg
    b       .Lseg
.Lzero:
    ldr     r0, [r2], r3
    str     r0, [r1], #4
    subs    r4, r4, #1
    bne     .Lzero
    b       .Lseg
.Ldone:
    add     sp, sp, #F_SIZE
    ldmfd   sp!, {r4-r11, pc}
    .size   AacFbArmSegments, . - AacFbArmSegments

    .section .note.GNU-stack, "", %progbits
