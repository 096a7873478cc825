// The block form of the body decoder. It makes exactly the observable moves
// of the simple form in body_decoder.cpp: the same output bytes, the same
// host calls at the same character counts, each seeing the same state (input
// position, bytes written, pending bits, counters), the same refills and
// flushes. It decodes the characters between two host calls in one tight
// loop over the input buffer, writing straight into the output buffer. While
// the bits are aligned, the vector kernels (AVX-512 VBMI, AVX2) take a pass
// of up to 4 KiB of alphabet bytes and line ends at once and then make the
// host calls that fell inside it, each with the state of its moment; the
// others (SSSE3, portable) take runs of whole groups up to the next call.
//
// The simple form stays the reference: UseReferenceDecoder switches to it,
// and tests/engine/differential_test.cpp holds the two together.

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define KORVEX_X86 1
#endif

#include "base64_rules.h"
#include "block_decoder.h"
#include "body_steps.h"
#include "decoder_select.h"
#include "engine.h"

namespace {

// Each byte's class: its six-bit value (0-63), a pad, a terminator, or a
// byte that is skipped. Folds the skip rule and the alphabet, indexed by all
// eight bits.
constexpr unsigned char kPadByte = 0x40;
constexpr unsigned char kTerminatorByte = 0x41;
constexpr unsigned char kSkipByte = 0x80;

struct ByteClassTable {
    unsigned char value[256];
    constexpr ByteClassTable() : value{} {
        for (int b = 0; b < 256; ++b) {
            int v = Base64Value(b);
            value[b] = IsSkippedByte(b)        ? kSkipByte
                       : v == kPadValue        ? kPadByte
                       : v == kTerminatorValue ? kTerminatorByte
                                               : static_cast<unsigned char>(v);
        }
    }
};

constexpr ByteClassTable kByteClassTable;
constexpr const unsigned char* kByteClass = kByteClassTable.value;

// The characters a kernel may take before the next host call is due, the
// characters since the last pump, and whether the character at the input
// position was read and counted already (by the step of the last host call)
// but is still to be decoded.
struct Stretch {
    std::uint32_t budget;
    int pump_count;
    bool precounted;
};

enum class RunEnd {
    kBudgetUsed,      // the next character, the one a host call waits for, is not simple
    kTerminatorRead,  // a terminator was read (and counted)
    kInputEmpty,      // the block is used up: refill and go on
    kOutputFull,      // the next byte finds the buffer full: flush and go on
    kCut,             // the run was aborted or a write failed during a host call
};

using Kernel = RunEnd (*)(Stretch&);

// After a block test that found no whole group, the kernel goes this many
// aligned moments without one.
constexpr int kBlockTriesHeld = 4;

// What a block test finds: bit i is set for the i-th byte of the block.
struct BlockMasks {
    std::uint32_t alphabet;
    std::uint32_t skipped;
};

// How many characters from now the next host call falls on: the next pump,
// or the next progress unit when it comes first. At least 1.
std::uint64_t CharsToNextHostCall(int pump_count) {
    std::uint64_t chars = static_cast<std::uint64_t>(kPumpInterval - pump_count);
    // char_count is 32 bits wide: a step beyond its range is never reached.
    if (app.progress_step != 0 && app.progress_step <= UINT32_MAX) {
        std::uint32_t to_step = static_cast<std::uint32_t>(app.progress_step) - app.char_count;
        std::uint64_t progress_chars = to_step != 0 ? to_step : std::uint64_t{1} << 32;
        if (progress_chars < chars) chars = progress_chars;
    }
    return chars;
}

}  // namespace

// The portable form: four bytes through the class table at a time.
namespace portable_kernel {
namespace {
constexpr std::uint32_t kAllBytes = 0xF;
constexpr std::size_t kStoreWidth = 3;  // DecodeBlock stores this many bytes at `out`

inline BlockMasks DecodeBlock(const unsigned char* in, unsigned char* out) {
    unsigned a = kByteClass[in[0]], b = kByteClass[in[1]];
    unsigned c = kByteClass[in[2]], d = kByteClass[in[3]];
    if ((a | b | c | d) < 64) {
        std::uint32_t group = a << 18 | b << 12 | c << 6 | d;
        out[0] = static_cast<unsigned char>(group >> 16);
        out[1] = static_cast<unsigned char>(group >> 8);
        out[2] = static_cast<unsigned char>(group);
        return {kAllBytes, 0};
    }
    BlockMasks masks{0, 0};
    unsigned classes[4] = {a, b, c, d};
    for (int i = 0; i < 4; ++i) {
        if (classes[i] < 64) masks.alphabet |= 1u << i;
        if (classes[i] & kSkipByte) masks.skipped |= 1u << i;
    }
    return masks;
}
}  // namespace
}  // namespace portable_kernel

#define KERNEL_NAMESPACE portable_kernel
#define KERNEL_TARGET
#define KERNEL_WIDTH 4
#include "fast_decoder_kernel.inc"

#ifdef KORVEX_X86

namespace {

// Alphabet test by nibbles: a byte (high bit cleared) with high nibble h and
// low nibble l is in the alphabet exactly when kHighNibbleBit[h] and
// kLowNibbleBad[l] share no bit.
struct NibbleTables {
    unsigned char low_bad[16];
    unsigned char high_bit[16];
    constexpr NibbleTables() : low_bad{}, high_bit{} {
        for (int h = 0; h < 8; ++h) high_bit[h] = static_cast<unsigned char>(1 << h);
        for (int h = 0; h < 8; ++h)
            for (int l = 0; l < 16; ++l)
                if (kByteClass[h << 4 | l] >= 64) low_bad[l] |= static_cast<unsigned char>(1 << h);
    }
};
constexpr NibbleTables kNibble;

// What to add to a byte to get its value, by high nibble; slot 1 serves '/',
// the one alphabet byte that differs from the rest of its nibble.
constexpr signed char kValueShift[16] = {
    0, 63 - '/', 62 - '+', 52 - '0', 0 - 'A', 15 - 'P', 26 - 'a', 41 - 'p', 0, 0, 0, 0, 0, 0, 0, 0};

// The bulk kernels ask for the input this far ahead of the chunk they read:
// the host calls made between two passes would otherwise leave the memory
// idle. (A hint only: it never faults, past the buffer or not.)
constexpr std::size_t kPrefetchDistance = 4096;

// The vector kernels test for skipped bytes and compute values with their
// own instructions; these are those tests written out, held to the rules.
constexpr bool VectorSkipTest(int byte) {
    int low_seven = byte & 0x7F;
    return low_seven < 0x20 || low_seven == 0x7F;
}
constexpr bool VectorTestsKeepTheRules() {
    for (int b = 0; b < 256; ++b) {
        if (VectorSkipTest(b) != IsSkippedByte(b)) return false;
        int low_seven = b & 0x7F;
        bool alphabet = (kNibble.low_bad[low_seven & 0xF] & kNibble.high_bit[low_seven >> 4]) == 0;
        if (alphabet != (kByteClass[b] < 64)) return false;
        int slot = (low_seven >> 4) - (low_seven == '/' ? 1 : 0);
        if (alphabet && ((low_seven + kValueShift[slot]) & 0xFF) != kByteClass[b]) return false;
    }
    return true;
}
static_assert(VectorTestsKeepTheRules(), "a vector test disagrees with the byte rules");

}  // namespace

// The AVX-512 form: 64 bytes at a time through a 128-entry class table
// (VBMI's two-register byte permute), the skipped bytes squeezed out of the
// chunk (VBMI2's byte compress), and 64 values packed into 48 bytes.
#define AVX512_TARGET \
    __attribute__((target("avx512f,avx512bw,avx512vbmi,avx512vbmi2,bmi,bmi2,popcnt")))

namespace {

// Each byte's class by its low seven bits, as kByteClass has it; the bulk
// kernel only tells alphabet bytes and skipped bytes from the rest.
struct LowSevenClassTable {
    unsigned char value[128];
    constexpr LowSevenClassTable() : value{} {
        for (int b = 0; b < 128; ++b) value[b] = kByteClass[b];
    }
};
alignas(64) constexpr LowSevenClassTable kLowSevenClass;

constexpr bool LowSevenClassKeepsTheRules() {
    for (int b = 0; b < 256; ++b) {
        unsigned char by_low_seven = kLowSevenClass.value[b & 0x7F];
        bool alphabet = by_low_seven < 64;
        if (alphabet != (kByteClass[b] < 64)) return false;
        if (alphabet && by_low_seven != kByteClass[b]) return false;
        if (((by_low_seven & kSkipByte) != 0) != ((kByteClass[b] & kSkipByte) != 0)) return false;
    }
    return true;
}
static_assert(LowSevenClassKeepsTheRules(), "the 128-entry class table disagrees with the rules");

// Where each of the 48 output bytes lies in the 16 words of 24 bits that
// two multiply-adds make of 64 values (the first byte is each word's third).
struct PackOrder {
    unsigned char index[64];
    constexpr PackOrder() : index{} {
        for (int j = 0; j < 48; ++j) index[j] = static_cast<unsigned char>(j / 3 * 4 + 2 - j % 3);
    }
};
alignas(64) constexpr PackOrder kPackOrder;

}  // namespace

namespace avx512_kernel {
namespace {
constexpr std::size_t kStoreWidth = 0;  // stores are masked to the bytes decoded

AVX512_TARGET inline unsigned CollectChunk(const unsigned char* in, std::size_t available,
                                           unsigned char* values, std::uint64_t& alphabet) {
    __mmask64 present = available >= 64 ? ~__mmask64{0} : _bzhi_u64(~std::uint64_t{0}, available);
    // The buffer's slack makes a whole load safe; bytes past the block are
    // masked off below. (A masked load runs far slower from memory here.)
    __m512i bytes = _mm512_loadu_si512(in);
    _mm_prefetch(reinterpret_cast<const char*>(in) + kPrefetchDistance, _MM_HINT_T0);
    __m512i classes = _mm512_permutex2var_epi8(_mm512_load_si512(kLowSevenClass.value), bytes,
                                               _mm512_load_si512(kLowSevenClass.value + 64));
    __mmask64 skipped = _mm512_movepi8_mask(classes);
    __mmask64 plain = _mm512_testn_epi8_mask(classes, _mm512_set1_epi8(static_cast<char>(0xC0)));
    __mmask64 stops = ~((plain | skipped) & present);
    auto looked = static_cast<unsigned>(_tzcnt_u64(stops));
    alphabet = _bzhi_u64(plain, looked);
    _mm512_storeu_si512(values, _mm512_maskz_compress_epi8(alphabet, classes));
    return looked;
}

AVX512_TARGET inline void DecodeValues(const unsigned char* values, std::uint32_t count,
                                       unsigned char* out) {
    const __m512i order = _mm512_load_si512(kPackOrder.index);
    for (std::uint32_t i = 0; i < count; i += 64, out += 48) {
        __m512i chunk = _mm512_loadu_si512(values + i);
        __m512i pairs = _mm512_maddubs_epi16(chunk, _mm512_set1_epi32(0x01400140));
        __m512i groups = _mm512_madd_epi16(pairs, _mm512_set1_epi32(0x00011000));
        // (The zero-masking form: GCC 12 warns about the plain one's undefined source.)
        __m512i packed = _mm512_maskz_permutexvar_epi8(~__mmask64{0}, order, groups);
        std::uint32_t left = count - i;
        unsigned bytes = left >= 64 ? 48 : left / 4 * 3;
        _mm512_mask_storeu_epi8(out, _bzhi_u64(~std::uint64_t{0}, bytes), packed);
    }
}
}  // namespace
}  // namespace avx512_kernel

#define KERNEL_NAMESPACE avx512_kernel
#define KERNEL_TARGET AVX512_TARGET
#define KERNEL_WIDTH 64
#define KERNEL_BULK 1
#include "fast_decoder_kernel.inc"

namespace ssse3_kernel {
namespace {
constexpr std::uint32_t kAllBytes = 0xFFFF;
constexpr std::size_t kStoreWidth = 16;

__attribute__((target("ssse3"))) inline BlockMasks DecodeBlock(const unsigned char* in,
                                                               unsigned char* out) {
    const __m128i low_bad = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kNibble.low_bad));
    const __m128i high_bit = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kNibble.high_bit));
    const __m128i shift = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kValueShift));
    __m128i bytes =
        _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in)), _mm_set1_epi8(0x7F));
    __m128i high = _mm_and_si128(_mm_srli_epi32(bytes, 4), _mm_set1_epi8(0x0F));
    __m128i low = _mm_and_si128(bytes, _mm_set1_epi8(0x0F));
    __m128i bad = _mm_and_si128(_mm_shuffle_epi8(low_bad, low), _mm_shuffle_epi8(high_bit, high));
    std::uint32_t valid =
        static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(bad, _mm_setzero_si128())));
    // Skipped: the low seven bits are below 20 or 7F.
    std::uint32_t skipped = static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_or_si128(
        _mm_cmpgt_epi8(_mm_set1_epi8(0x20), bytes), _mm_cmpeq_epi8(bytes, _mm_set1_epi8(0x7F)))));
    __m128i slot = _mm_add_epi8(high, _mm_cmpeq_epi8(bytes, _mm_set1_epi8('/')));
    __m128i values = _mm_add_epi8(bytes, _mm_shuffle_epi8(shift, slot));
    // Pairs of six bits into twelve, pairs of twelve into 24, then the three
    // bytes of each group in order.
    __m128i pairs = _mm_maddubs_epi16(values, _mm_set1_epi32(0x01400140));
    __m128i groups = _mm_madd_epi16(pairs, _mm_set1_epi32(0x00011000));
    __m128i packed = _mm_shuffle_epi8(
        groups, _mm_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), packed);
    return {valid, skipped};
}
}  // namespace
}  // namespace ssse3_kernel

#define KERNEL_NAMESPACE ssse3_kernel
#define KERNEL_TARGET __attribute__((target("ssse3")))
#define KERNEL_WIDTH 16
#include "fast_decoder_kernel.inc"

// The AVX2 form: the classes and values of 32 bytes at a time by nibble
// tables, the skipped bytes squeezed out eight bytes at a time by a shuffle
// table, and 32 values packed into 24 bytes.
#define AVX2_TARGET __attribute__((target("avx2,bmi,bmi2,popcnt")))

namespace {

// For each mask of eight bytes, the shuffle that moves the bytes it marks to
// the front, in order.
struct CompressTable {
    unsigned char index[256][8];
    constexpr CompressTable() : index{} {
        for (int mask = 0; mask < 256; ++mask) {
            int to = 0;
            for (int bit = 0; bit < 8; ++bit)
                if (mask & (1 << bit)) index[mask][to++] = static_cast<unsigned char>(bit);
            while (to < 8) index[mask][to++] = 0x80;
        }
    }
};
constexpr CompressTable kCompress;

}  // namespace

namespace avx2_kernel {
namespace {
constexpr std::size_t kStoreWidth = 0;  // stores are limited to the bytes decoded

// The values of 32 bytes (right for alphabet bytes only) and the masks of
// the alphabet bytes and of the skipped ones.
AVX2_TARGET inline __m256i Classify(const unsigned char* in, std::uint32_t& alphabet,
                                    std::uint32_t& skipped) {
    const __m256i low_bad = _mm256_broadcastsi128_si256(
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(kNibble.low_bad)));
    const __m256i high_bit = _mm256_broadcastsi128_si256(
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(kNibble.high_bit)));
    const __m256i shift =
        _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(kValueShift)));
    __m256i bytes = _mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(in)),
                                     _mm256_set1_epi8(0x7F));
    __m256i high = _mm256_and_si256(_mm256_srli_epi32(bytes, 4), _mm256_set1_epi8(0x0F));
    __m256i low = _mm256_and_si256(bytes, _mm256_set1_epi8(0x0F));
    __m256i bad =
        _mm256_and_si256(_mm256_shuffle_epi8(low_bad, low), _mm256_shuffle_epi8(high_bit, high));
    alphabet = static_cast<std::uint32_t>(
        _mm256_movemask_epi8(_mm256_cmpeq_epi8(bad, _mm256_setzero_si256())));
    // Skipped: the low seven bits are below 20 or 7F.
    skipped = static_cast<std::uint32_t>(
        _mm256_movemask_epi8(_mm256_or_si256(_mm256_cmpgt_epi8(_mm256_set1_epi8(0x20), bytes),
                                             _mm256_cmpeq_epi8(bytes, _mm256_set1_epi8(0x7F)))));
    __m256i slot = _mm256_add_epi8(high, _mm256_cmpeq_epi8(bytes, _mm256_set1_epi8('/')));
    return _mm256_add_epi8(bytes, _mm256_shuffle_epi8(shift, slot));
}

AVX2_TARGET inline unsigned CollectChunk(const unsigned char* in, std::size_t available,
                                         unsigned char* values, std::uint64_t& alphabet) {
    std::uint32_t alphabet_low, skipped_low, alphabet_high, skipped_high;
    alignas(32) unsigned char classified[64];
    _mm256_store_si256(reinterpret_cast<__m256i*>(classified),
                       Classify(in, alphabet_low, skipped_low));
    _mm256_store_si256(reinterpret_cast<__m256i*>(classified + 32),
                       Classify(in + 32, alphabet_high, skipped_high));
    _mm_prefetch(reinterpret_cast<const char*>(in) + kPrefetchDistance, _MM_HINT_T0);
    std::uint64_t plain = std::uint64_t{alphabet_high} << 32 | alphabet_low;
    std::uint64_t skipped = std::uint64_t{skipped_high} << 32 | skipped_low;
    std::uint64_t present = available >= 64
                                ? ~std::uint64_t{0}
                                : _bzhi_u64(~std::uint64_t{0}, static_cast<unsigned>(available));
    std::uint64_t stops = ~((plain | skipped) & present);
    auto looked = static_cast<unsigned>(_tzcnt_u64(stops));
    alphabet = _bzhi_u64(plain, looked);
    for (int eighth = 0; eighth < 8; ++eighth) {
        unsigned mask = static_cast<unsigned>(alphabet >> (8 * eighth)) & 0xFF;
        __m128i bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(classified + 8 * eighth));
        __m128i order = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(kCompress.index[mask]));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(values), _mm_shuffle_epi8(bytes, order));
        values += __builtin_popcount(mask);
    }
    return looked;
}

AVX2_TARGET inline void DecodeValues(const unsigned char* values, std::uint32_t count,
                                     unsigned char* out) {
    for (std::uint32_t i = 0; i < count; i += 32, out += 24) {
        std::uint32_t left = count - i;
        // A short last load takes only the groups there are. The lanes past
        // them would hold whatever the stack held; each group's arithmetic
        // stays in its own lane and they are never stored, but valgrind
        // cannot follow that through the multiply-adds and would take the
        // whole chunk for uninitialised.
        __m256i chunk = left >= 32
                            ? _mm256_loadu_si256(reinterpret_cast<const __m256i*>(values + i))
                            : _mm256_maskload_epi32(
                                  reinterpret_cast<const int*>(values + i),
                                  _mm256_cmpgt_epi32(_mm256_set1_epi32(static_cast<int>(left / 4)),
                                                     _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7)));
        // Pairs of six bits into twelve, pairs of twelve into 24, then the
        // three bytes of each group in order, the halves side by side.
        __m256i pairs = _mm256_maddubs_epi16(chunk, _mm256_set1_epi32(0x01400140));
        __m256i groups = _mm256_madd_epi16(pairs, _mm256_set1_epi32(0x00011000));
        __m256i packed = _mm256_shuffle_epi8(
            groups, _mm256_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1, 2, 1,
                                     0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1));
        packed = _mm256_permutevar8x32_epi32(packed, _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 7, 7));
        if (left >= 32) {
            _mm256_maskstore_epi32(reinterpret_cast<int*>(out),
                                   _mm256_setr_epi32(-1, -1, -1, -1, -1, -1, 0, 0), packed);
        } else {
            alignas(32) unsigned char last[32];
            _mm256_store_si256(reinterpret_cast<__m256i*>(last), packed);
            std::memcpy(out, last, left / 4 * 3);
        }
    }
}
}  // namespace
}  // namespace avx2_kernel

#define KERNEL_NAMESPACE avx2_kernel
#define KERNEL_TARGET AVX2_TARGET
#define KERNEL_WIDTH 64
#define KERNEL_BULK 1
#include "fast_decoder_kernel.inc"

#endif  // KORVEX_X86

namespace {

struct Variant {
    const char* name;
    Kernel kernel;
    bool (*supported)();
    BlockKernel blocks;  // for the block workers; null where the kernel has no bulk form
};

const Variant kVariants[] = {
#ifdef KORVEX_X86
    {"avx512vbmi",
     avx512_kernel::DecodeRun,
     [] {
         return __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vbmi") &&
                __builtin_cpu_supports("avx512vbmi2") && __builtin_cpu_supports("bmi2");
     },
     {avx512_kernel::CollectBlockValues, avx512_kernel::DecodeBlockValues}},
    {"avx2",
     avx2_kernel::DecodeRun,
     [] { return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi2"); },
     {avx2_kernel::CollectBlockValues, avx2_kernel::DecodeBlockValues}},
    {"ssse3",
     ssse3_kernel::DecodeRun,
     [] { return __builtin_cpu_supports("ssse3") != 0; },
     {nullptr, nullptr}},
#endif
    {"portable", portable_kernel::DecodeRun, [] { return true; }, {nullptr, nullptr}},
};

const Variant* BestVariant() {
    for (const auto& variant : kVariants)
        if (variant.supported()) return &variant;
    return &kVariants[sizeof kVariants / sizeof kVariants[0] - 1];
}

const Variant* chosen_variant = nullptr;

const Variant& CurrentVariant() {
    if (chosen_variant == nullptr) chosen_variant = BestVariant();
    return *chosen_variant;
}

enum class StretchEnd { kCallDue, kBodyOver };

// Takes the stretch's characters through the kernel, refilling the input
// and flushing the output exactly where the simple form does. Returns when
// the next host call's character needs the simple step, or the body is over.
StretchEnd DecodeStretch(Stretch& stretch) {
    const Variant& variant = CurrentVariant();
    Kernel kernel = variant.kernel;
    for (;;) {
        switch (kernel(stretch)) {
            case RunEnd::kBudgetUsed:
                return StretchEnd::kCallDue;
            case RunEnd::kTerminatorRead:
                // The mail rules decide on the character the simple way.
                if (app.rules == kMailRules) {
                    if (DecodeChar(app.input.data[app.input.pos - 1])) break;
                    return StretchEnd::kBodyOver;
                }
                app.part_decoded = 1;
                return StretchEnd::kBodyOver;
            case RunEnd::kCut:
                return StretchEnd::kBodyOver;
            case RunEnd::kOutputFull:
                OutputFlush(app.output);
                break;
            case RunEnd::kInputEmpty:
                // A large body's next blocks go to the block workers.
                if (variant.blocks.collect != nullptr && !stretch.precounted) {
                    BlocksEnd blocks = DecodeBlocksAhead(variant.blocks, stretch.pump_count);
                    if (blocks == BlocksEnd::kCut) return StretchEnd::kBodyOver;
                    if (blocks == BlocksEnd::kHandedBack) {
                        stretch.budget =
                            static_cast<std::uint32_t>(CharsToNextHostCall(stretch.pump_count) - 1);
                        // The next character (or the end) is the one a host call waits for.
                        if (stretch.budget == 0) return StretchEnd::kCallDue;
                    }
                }
                if (InputRefill(app.input)) break;
                // The end of the input (or a read error) is read like a
                // character, and counted as one.
                app.stop = 1;
                ++app.char_count;
                ++stretch.pump_count;
                return StretchEnd::kBodyOver;
        }
    }
}

}  // namespace

bool UseFastDecoderVariant(const char* name) {
    if (std::strcmp(name, "best") == 0) {
        chosen_variant = BestVariant();
        return true;
    }
    for (const auto& variant : kVariants) {
        if (std::strcmp(variant.name, name) == 0) {
            if (!variant.supported()) return false;
            chosen_variant = &variant;
            return true;
        }
    }
    return false;
}

const char* FastDecoderVariant() {
    return CurrentVariant().name;
}

void DecodeBodyFast() {
    if (!TakeFirstChar()) return;
    Stretch stretch{0, 0, false};
    for (;;) {
        stretch.budget = static_cast<std::uint32_t>(CharsToNextHostCall(stretch.pump_count) - 1 +
                                                    (stretch.precounted ? 1 : 0));
        // Until the first value the pending bits are not yet cleared; that
        // stretch (pads only) goes the simple way.
        if (stretch.budget != 0 && app.bits_ready) {
            if (DecodeStretch(stretch) == StretchEnd::kBodyOver) return;
        }
        // A character pushed back is significant and not a terminator, and
        // the bits are cleared: the stretch has always taken it.
        assert(!stretch.precounted);
        // The character a host call waits for, read and counted exactly as
        // the simple form does, the calls made.
        int ch = ReadNextChar(stretch.pump_count);
        if (ch < 0) return;
        // The state the calls saw is the simple form's. Now the character
        // goes back to be decoded with the next stretch, so that aligned
        // bits stay in the block loop; a terminator ends the body here.
        if (app.bits_ready && kByteClass[ch] != kTerminatorByte) {
            assert(app.input.pos > 0 && app.input.data[app.input.pos - 1] == ch);
            --app.input.pos;
            stretch.precounted = true;
        } else if (!DecodeChar(ch)) {
            return;
        }
    }
}
