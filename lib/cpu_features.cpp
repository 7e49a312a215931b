// CPUID queries for the codecs' faster x86-64 paths.
#include "cpu_features.h"

#if defined(__x86_64__)
#include <cpuid.h>

bool cpu_has_carryless_multiply()
{
    // Leaf 1 reports PCLMULQDQ in ECX; SSE2 is part of x86-64.
    static const bool supported = [] {
        unsigned eax, ebx, ecx, edx;
        return __get_cpuid(1, &eax, &ebx, &ecx, &edx) && (ecx & bit_PCLMUL) != 0;
    }();
    return supported;
}

bool cpu_has_bmi2()
{
    // Leaf 7, subleaf 0, reports BMI2 in EBX.
    static const bool supported = [] {
        unsigned eax, ebx, ecx, edx;
        return __get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) && (ebx & bit_BMI2) != 0;
    }();
    return supported;
}
#endif
