/*
 * Counts line feeds in a byte range. Where GCC or Clang build for x86-64, a 32-byte AVX2 loop can
 * run, chosen once when the library loads; otherwise a 16-byte SSE2 loop runs, or a byte loop when
 * SSE2 is absent. Each wider loop hands the tail it cannot fill to the next narrower one.
 */
#include "helpsource/ByteScans.h"

#include <cstdlib>

#ifdef __SSE2__
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define QUILLAN_WIDE_LINE_COUNT 1
#endif

bool WideScansAllowed() {
#ifdef QUILLAN_WIDE_LINE_COUNT
    const char* cap = std::getenv("QUILLAN_SCAN_WIDTH");
    __builtin_cpu_init(); // this may run among the constructors, before the library's own
    // An unset QUILLAN_SCAN_WIDTH, or one of 32 or more, allows the wide scan. A value of 16, or a
    // non-number (which atoi reads as 0), keeps to the 16-byte scan.
    return __builtin_cpu_supports("avx2") && (cap == nullptr || std::atoi(cap) >= 32);
#else
    return false;
#endif
}

namespace {

// Line feeds in [p, end), 16 bytes at a time: per byte lane, counted down by the compare's -1 for
// up to 255 blocks, then summed.
std::size_t CountLineFeedsNarrow(const char* p, const char* end) {
    std::size_t count = 0;
#ifdef __SSE2__
    const __m128i lineFeed = _mm_set1_epi8('\n');
    while (end - p >= 16) {
        __m128i lanes = _mm_setzero_si128();
        // At most 255 blocks per round, since each block adds at most 1 to a lane byte. After 256
        // blocks that were all line feeds, a lane would wrap from 255 to 0.
        for (int blocks = 0; blocks < 255 && end - p >= 16; ++blocks, p += 16)
            lanes = _mm_sub_epi8(lanes, _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), lineFeed));
        // Summing absolute differences against zero adds each half's 8 lane bytes into a 64-bit
        // value of at most 2040, so reading its low 32 bits loses nothing.
        const __m128i sums = _mm_sad_epu8(lanes, _mm_setzero_si128());
        count += static_cast<std::size_t>(_mm_cvtsi128_si32(sums)) +
                 static_cast<std::size_t>(_mm_cvtsi128_si32(_mm_unpackhi_epi64(sums, sums)));
    }
#endif
    // The tail of under 16 bytes, or the whole range when SSE2 is absent.
    for (; p != end; ++p)
        count += *p == '\n';
    return count;
}

#ifdef QUILLAN_WIDE_LINE_COUNT
// CountLineFeedsNarrow, 32 bytes at a time.
__attribute__((target("avx2"))) std::size_t CountLineFeedsWide(const char* p, const char* end) {
    std::size_t count = 0;
    const __m256i lineFeed = _mm256_set1_epi8('\n');
    while (end - p >= 32) {
        __m256i lanes = _mm256_setzero_si256();
        for (int blocks = 0; blocks < 255 && end - p >= 32; ++blocks, p += 32)
            lanes = _mm256_sub_epi8(
                lanes, _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)), lineFeed));
        const __m256i sums = _mm256_sad_epu8(lanes, _mm256_setzero_si256());
        count += static_cast<std::size_t>(_mm256_extract_epi64(sums, 0) + _mm256_extract_epi64(sums, 1) +
                                          _mm256_extract_epi64(sums, 2) + _mm256_extract_epi64(sums, 3));
    }
    // The tail of under 32 bytes.
    return count + CountLineFeedsNarrow(p, end);
}

// Set during static initialization, so the processor is asked only once per process.
const bool WideLineCount = WideScansAllowed();
#endif

} // namespace

std::size_t CountLineFeeds(const char* p, const char* end) {
#ifdef QUILLAN_WIDE_LINE_COUNT
    if (WideLineCount)
        return CountLineFeedsWide(p, end);
#endif
    return CountLineFeedsNarrow(p, end);
}
