#pragma once

// Scans over raw bytes that the help-source readers share.

#include <cstddef>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "helpsource/RtfWords.h"

// Whether the 32-byte (AVX2) scans may run: the processor has them and QUILLAN_SCAN_WIDTH in the
// environment does not keep to the 16-byte ones (tests set it to run those on any machine).
// Asks the processor each time: meant for choosing a scan once, at start-up.
bool WideScansAllowed();

// The number of line feeds in [p, end), with the widest scan allowed.
std::size_t CountLineFeeds(const char* p, const char* end);

inline bool IsRtfLetter(unsigned char c) {
    return static_cast<unsigned>((c | 0x20) - 'a') < 26u;
}

// The number of letters at `p` (up to 16; 16 means "16 or more"), and the word's key for
// FindRtfWord when it has fewer. At least 16 bytes must be readable at `p`.
inline std::size_t RtfLetterRun(const char* p, TRtfWordKey& key) {
#ifdef __SSE2__
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i offset = _mm_sub_epi8(_mm_or_si128(v, _mm_set1_epi8(0x20)), _mm_set1_epi8('a'));
    const __m128i letter = _mm_cmpeq_epi8(_mm_min_epu8(offset, _mm_set1_epi8(25)), offset);
    const unsigned others = ~static_cast<unsigned>(_mm_movemask_epi8(letter)) & 0xFFFFu;
    if (others == 0)
        return 16;
    const std::size_t length = static_cast<std::size_t>(__builtin_ctz(others));
    // Keep the first `length` bytes: a window of 16 bytes out of 16 ones followed by 16 zeros.
    alignas(16) static const unsigned char Ones[32] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                                       0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    const __m128i keep = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Ones + 16 - length));
    const __m128i letters = _mm_and_si128(v, keep);
    key.Chunk[0] = static_cast<std::uint64_t>(_mm_cvtsi128_si64(letters));
    key.Chunk[1] = static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(letters, letters)));
    return length;
#else
    std::size_t length = 0;
    while (length < 16 && IsRtfLetter(static_cast<unsigned char>(p[length])))
        ++length;
    if (length < 16)
        std::memcpy(key.Chunk, p, length);
    return length;
#endif
}
