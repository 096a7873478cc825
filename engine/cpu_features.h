#pragma once

// The vector instructions the processor has and the system lets programs
// use, for choosing a decoder kernel. Taken from the C library's record of
// the processor, made before the program starts: asking the processor
// itself (cpuid) costs several microseconds each time under a hypervisor,
// and the compiler's own feature check asks it over a dozen times at every
// start, a tenth of a small run's time here.
struct CpuFeatures {
    bool ssse3;
    bool avx2;
    bool bmi2;
    bool avx512bw;
    bool avx512vbmi;
    bool avx512vbmi2;
};

const CpuFeatures& Cpu();
