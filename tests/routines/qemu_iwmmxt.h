// Wireless MMX instructions that qemu 7.2 (-cpu pxa270) computes wrongly, measured on 3000
// operand pairs each against a reference written from the instruction set. Under qemu
// their results are never taken as truth: checks leave them out, or keep to the operands
// the entry says are right.
#pragma once

// False for an instruction (its assembler mnemonic) on the list.
bool QemuComputesRight(const char* name);
