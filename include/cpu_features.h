/* Instruction-set extensions of the running x86-64 processor that the codecs
 * have faster paths for, asked once with CPUID (directly rather than through
 * __builtin_cpu_supports, whose run-time support from libgcc would add some
 * 4.5 KiB to the executable). Other targets have no such paths. */
#pragma once

#if defined(__x86_64__)
/* PCLMULQDQ: carry-less multiplication (CRC-32 folding). */
bool cpu_has_carryless_multiply();
/* BMI2: shifts by any register and bit-field extraction (the decoder's loop). */
bool cpu_has_bmi2();
#endif
