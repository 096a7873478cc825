#include "qp_lines.h"

#include <cstdint>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define KORVEX_X86 1
#endif

#include "mime_chars.h"

namespace {

constexpr std::size_t kSseWidth = 16;

// Bit i set: byte i of the (at most kSseWidth) bytes at `from`, `left` of
// them the line's, is a `=`. Reads kSseWidth bytes (the input's buffer has
// that much room past its end).
unsigned EqualsMask(const unsigned char* from, std::size_t left, bool vector) {
    unsigned mask = 0;
#if defined(__SSE2__)
    if (vector) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
        mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8('='))));
        if (left < kSseWidth) mask &= (1u << left) - 1;
        return mask;
    }
#endif
    for (std::size_t i = 0; i < kSseWidth && i < left; ++i)
        if (from[i] == '=') mask |= 1u << i;
    return mask;
}

// Copies `length` bytes; whole vectors may be stored past them.
void CopyRun(const unsigned char* from, std::size_t length, unsigned char* to, bool vector) {
#if defined(__SSE2__)
    if (vector) {
        for (std::size_t i = 0; i < length; i += kSseWidth)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(to + i),
                             _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i)));
        return;
    }
#endif
    std::memcpy(to, from, length);
}

// The line's text decoded escape by escape, kSseWidth bytes looked at a time
// for the next `=` (`vector`: with SSE2). Sets `soft` for a soft break.
bool DecodeText(const unsigned char* text, std::size_t length, bool end_known, unsigned char* out,
                std::size_t& put, bool& soft, bool vector) {
    std::size_t from = 0;  // the first byte of the text not yet put
    put = 0;
    soft = false;
    // Each `=` in turn; one an escape already took (`==`) is passed.
    for (std::size_t chunk = 0; chunk < length; chunk += kSseWidth) {
        unsigned mask = EqualsMask(text + chunk, length - chunk, vector);
        while (mask != 0) {
            std::size_t at = chunk + static_cast<std::size_t>(__builtin_ctz(mask));
            mask &= mask - 1;
            if (at < from) continue;
            CopyRun(text + from, at - from, out + put, vector);
            put += at - from;
            std::size_t left = length - at;
            int high = left >= 3 ? kHexDigits.value[text[at + 1]] : -1;
            int low = left >= 3 ? kHexDigits.value[text[at + 2]] : -1;
            if ((high | low) >= 0) {
                out[put++] = static_cast<unsigned char>(high * 16 + low);
                from = at + 3;
            } else if (left >= 2 && text[at + 1] == '=') {
                out[put++] = '=';
                from = at + 2;
            } else if (left == 1 && end_known) {
                soft = true;
                return true;
            } else {
                return false;
            }
        }
    }
    CopyRun(text + from, length - from, out + put, vector);
    put += length - from;
    return true;
}

#ifdef KORVEX_X86
#define AVX512_TARGET __attribute__((target("avx512f,avx512bw,avx512vbmi,avx512vbmi2,bmi,popcnt")))

// 64 bytes at a time: the `=`s and hex digits found by compares, each
// escape's byte made from the two digit values after it (moved into place
// with VBMI's byte permute) and put at its `=`, and the digits squeezed out
// (VBMI2's byte compress). Only escapes `=XX`: a line with `==`, or with a
// `=` that starts nothing, goes the scalar way. The text is read with
// masked loads (nothing past the line), the output stored a vector at a
// time.
AVX512_TARGET bool DecodeTextAvx512(const unsigned char* text, std::size_t length,
                                    unsigned char* out, std::size_t& put) {
    // In a block of 64, the escapes that start in the first 62 bytes have
    // both digits in it; the last two bytes start the next block unless an
    // escape took them.
    constexpr std::uint64_t kStarts = (std::uint64_t{1} << 62) - 1;
    const __m512i equals = _mm512_set1_epi8('=');
    const __m512i zero_char = _mm512_set1_epi8('0');
    const __m512i ten = _mm512_set1_epi8(10);
    const __m512i six = _mm512_set1_epi8(6);
    const __m512i case_bit = _mm512_set1_epi8(0x20);
    const __m512i letter_base = _mm512_set1_epi8('a' - 10);
    const __m512i a_char = _mm512_set1_epi8('a');
    const __m512i high_nibbles = _mm512_set1_epi8(static_cast<char>(0xF0));
    alignas(64) static constexpr unsigned char kNext[2][64] = {
        {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22,
         23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43, 44,
         45, 46, 47, 48, 49, 50, 51, 52, 53, 54, 55, 56, 57, 58, 59, 60, 61, 62, 63, 63},
        {2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23,
         24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43, 44, 45,
         46, 47, 48, 49, 50, 51, 52, 53, 54, 55, 56, 57, 58, 59, 60, 61, 62, 63, 63, 63}};
    const __m512i next1 = _mm512_load_si512(kNext[0]);
    const __m512i next2 = _mm512_load_si512(kNext[1]);
    // Counted here, not through `put`: the stores to `out` could reach it.
    std::size_t count = 0;
    std::size_t at = 0;
    while (at < length) {
        std::size_t left = length - at;
        bool whole = left >= 64;
        __mmask64 held = whole ? ~std::uint64_t{0} : (std::uint64_t{1} << left) - 1;
        __m512i v = _mm512_maskz_loadu_epi8(held, text + at);
        std::uint64_t escapes = _mm512_mask_cmpeq_epi8_mask(held, v, equals);
        if (whole) escapes &= kStarts;
        std::uint64_t digits_taken = escapes << 1 | escapes << 2;
        __mmask64 is_digit = _mm512_cmplt_epu8_mask(_mm512_sub_epi8(v, zero_char), ten);
        __m512i lower = _mm512_or_si512(v, case_bit);
        __mmask64 is_letter = _mm512_cmplt_epu8_mask(_mm512_sub_epi8(lower, a_char), six);
        std::uint64_t hex = static_cast<std::uint64_t>(is_digit | is_letter) & held;
        if ((digits_taken & ~hex) != 0) return false;
        std::uint64_t emitted = held & ~digits_taken;
        std::size_t advance = left;
        if (whole) {
            emitted &= kStarts;
            advance = 62 + static_cast<std::size_t>(__builtin_popcountll(digits_taken >> 62));
        }
        if (escapes != 0) {
            __m512i value = _mm512_mask_blend_epi8(is_digit, _mm512_sub_epi8(lower, letter_base),
                                                   _mm512_sub_epi8(v, zero_char));
            __m512i high = _mm512_maskz_permutexvar_epi8(~std::uint64_t{0}, next1, value);
            __m512i low = _mm512_maskz_permutexvar_epi8(~std::uint64_t{0}, next2, value);
            __m512i byte =
                _mm512_or_si512(_mm512_and_si512(_mm512_slli_epi16(high, 4), high_nibbles), low);
            v = _mm512_mask_blend_epi8(escapes, v, byte);
        }
        _mm512_storeu_si512(out + count, _mm512_maskz_compress_epi8(emitted, v));
        count += static_cast<std::size_t>(__builtin_popcountll(emitted));
        at += advance;
    }
    put = count;
    return true;
}

bool Avx512Supported() {
    // Also asked by a static initialiser, which may run before the runtime
    // has read the processor's features.
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vbmi") &&
           __builtin_cpu_supports("avx512vbmi2");
}
#endif

enum class Variant { kAvx512, kSse2, kPortable };

Variant Best() {
#ifdef KORVEX_X86
    if (Avx512Supported()) return Variant::kAvx512;
#endif
#if defined(__SSE2__)
    return Variant::kSse2;
#else
    return Variant::kPortable;
#endif
}

Variant variant = Best();

}  // namespace

bool DecodeQpLine(const unsigned char* text, std::size_t length, const unsigned char* line_end,
                  std::size_t end_length, unsigned char* out, std::size_t& written,
                  std::size_t& text_bytes) {
    std::size_t put = 0;
    bool soft = false;
    bool decoded = false;
#ifdef KORVEX_X86
    if (variant == Variant::kAvx512) {
        // A `=` that ends the line is a soft break, unless it is the second
        // of `==` (which the scalar way tells apart).
        bool ends_soft = length > 0 && text[length - 1] == '=';
        if (!ends_soft || (line_end != nullptr && (length < 2 || text[length - 2] != '='))) {
            decoded = DecodeTextAvx512(text, ends_soft ? length - 1 : length, out, put);
            soft = ends_soft;
        }
    }
#endif
    if (!decoded && !DecodeText(text, length, line_end != nullptr, out, put, soft,
                                variant != Variant::kPortable))
        return false;
    if (soft) {
        written = text_bytes = put;
        return true;
    }
    // A line end comes out as it was written.
    if (line_end != nullptr) std::memcpy(out + put, line_end, end_length);
    text_bytes = put;
    written = put + (line_end != nullptr ? end_length : 0);
    return true;
}

bool UseQpLineVariant(const char* name) {
    if (std::strcmp(name, "best") == 0) {
        variant = Best();
        return true;
    }
#ifdef KORVEX_X86
    if (std::strcmp(name, "avx512") == 0) {
        if (!Avx512Supported()) return false;
        variant = Variant::kAvx512;
        return true;
    }
#endif
#if defined(__SSE2__)
    if (std::strcmp(name, "sse2") == 0) {
        variant = Variant::kSse2;
        return true;
    }
#endif
    if (std::strcmp(name, "portable") == 0) {
        variant = Variant::kPortable;
        return true;
    }
    return false;
}
