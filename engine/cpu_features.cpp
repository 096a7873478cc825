#include "cpu_features.h"

#if defined(__x86_64__) && defined(__has_include)
#if __has_include(<sys/platform/x86.h>)
#include <sys/platform/x86.h>
#define KORVEX_LIBC_CPU_RECORD 1
#endif
#endif

namespace {

CpuFeatures Read() {
#if defined(KORVEX_LIBC_CPU_RECORD)
    return {CPU_FEATURE_ACTIVE(SSSE3),    CPU_FEATURE_ACTIVE(AVX2),
            CPU_FEATURE_ACTIVE(BMI2),     CPU_FEATURE_ACTIVE(AVX512BW),
            CPU_FEATURE_ACTIVE(AVX512_VBMI), CPU_FEATURE_ACTIVE(AVX512_VBMI2)};
#elif defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init();
    return {__builtin_cpu_supports("ssse3") != 0,      __builtin_cpu_supports("avx2") != 0,
            __builtin_cpu_supports("bmi2") != 0,       __builtin_cpu_supports("avx512bw") != 0,
            __builtin_cpu_supports("avx512vbmi") != 0, __builtin_cpu_supports("avx512vbmi2") != 0};
#else
    return {false, false, false, false, false, false};
#endif
}

}  // namespace

const CpuFeatures& Cpu() {
    // (Static initialisers may ask: the record is the C library's, filled
    // in by the loader before any of them runs.)
    static const CpuFeatures features = Read();
    return features;
}
