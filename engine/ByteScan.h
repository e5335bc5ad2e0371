#pragma once

// Fast forward searches over byte ranges for the engine's hot loops. Each gives the first
// byte in [p, end) that qualifies, or `end` when none does.

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define QUILLAN_WIDE_SCAN 1
#endif

#include <cstdlib>

namespace bytescan {

inline unsigned FirstBit(unsigned mask) {
    return static_cast<unsigned>(__builtin_ctz(mask));
}

#if defined(QUILLAN_WIDE_SCAN)
// The widest loops that may run, in bytes: 64 (AVX-512BW), 32 (AVX2) or 16. They are compiled
// for their instruction sets whatever the build's baseline, and chosen by the processor.
// QUILLAN_SCAN_WIDTH=16 or 32 in the environment caps the width, so that tests run the
// narrower loops too.
inline int ScanWidth() {
    static const int width = [] {
        int w = 16;
        if (__builtin_cpu_supports("avx2"))
            w = 32;
        if (__builtin_cpu_supports("avx512bw"))
            w = 64;
        if (const char* text = std::getenv("QUILLAN_SCAN_WIDTH")) {
            const int cap = std::atoi(text);
            if (cap < w)
                w = cap >= 32 ? 32 : 16;
        }
        return w;
    }();
    return width;
}

// Whether the 32-byte loops may run.
inline bool HasWide() {
    return ScanWidth() >= 32;
}

// Whether the 64-byte loops may run.
inline bool HasWidest() {
    return ScanWidth() >= 64;
}

// Whether the 64-byte loops may look bytes up in 128-byte tables (AVX-512 VBMI byte permutes).
// QUILLAN_SCAN_NIBBLES=1 in the environment keeps them to nibble tables, so that tests run
// those too.
inline bool HasBytePermutes() {
    static const bool permutes = [] {
        const char* nibbles = std::getenv("QUILLAN_SCAN_NIBBLES");
        return HasWidest() && __builtin_cpu_supports("avx512vbmi") && !(nibbles != nullptr && *nibbles == '1');
    }();
    return permutes;
}

// 32 bytes at a time: leaves `p` on the first byte equal to `a` or `b`, or where fewer than 32
// bytes are left.
__attribute__((target("avx2"))) inline const char* FindEitherWide(const char* p, const char* end, char a, char b) {
    const __m256i va = _mm256_set1_epi8(a);
    const __m256i vb = _mm256_set1_epi8(b);
    while (end - p >= 32) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
        const unsigned mask = static_cast<unsigned>(
            _mm256_movemask_epi8(_mm256_or_si256(_mm256_cmpeq_epi8(v, va), _mm256_cmpeq_epi8(v, vb))));
        if (mask != 0)
            return p + FirstBit(mask);
        p += 32;
    }
    return p;
}

// 32 bytes at a time: leaves `p` on the first LF or dropped control byte, or where fewer than 32
// bytes are left.
__attribute__((target("avx2"))) inline const char* FindLineBreakOrDroppedWide(const char* p, const char* end) {
    const __m256i k31 = _mm256_set1_epi8(31);
    const __m256i tab = _mm256_set1_epi8('\t');
    const __m256i cr = _mm256_set1_epi8('\r');
    while (end - p >= 32) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
        const __m256i low = _mm256_cmpeq_epi8(_mm256_max_epu8(v, k31), k31);
        const __m256i kept = _mm256_or_si256(_mm256_cmpeq_epi8(v, tab), _mm256_cmpeq_epi8(v, cr));
        const unsigned mask = static_cast<unsigned>(_mm256_movemask_epi8(_mm256_andnot_si256(kept, low)));
        if (mask != 0)
            return p + FirstBit(mask);
        p += 32;
    }
    return p;
}

// 32 bytes at a time: leaves `p` on the first brace or dropped control byte, or where fewer
// than 32 bytes are left.
__attribute__((target("avx2"))) inline const char* FindBraceOrDroppedWide(const char* p, const char* end) {
    const __m256i k31 = _mm256_set1_epi8(31);
    const __m256i tab = _mm256_set1_epi8('\t');
    const __m256i lf = _mm256_set1_epi8('\n');
    const __m256i cr = _mm256_set1_epi8('\r');
    const __m256i open = _mm256_set1_epi8('{');
    const __m256i close = _mm256_set1_epi8('}');
    while (end - p >= 32) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
        const __m256i low = _mm256_cmpeq_epi8(_mm256_max_epu8(v, k31), k31);
        const __m256i kept = _mm256_or_si256(_mm256_or_si256(_mm256_cmpeq_epi8(v, tab), _mm256_cmpeq_epi8(v, lf)),
                                             _mm256_cmpeq_epi8(v, cr));
        const __m256i brace = _mm256_or_si256(_mm256_cmpeq_epi8(v, open), _mm256_cmpeq_epi8(v, close));
        const unsigned mask =
            static_cast<unsigned>(_mm256_movemask_epi8(_mm256_or_si256(_mm256_andnot_si256(kept, low), brace)));
        if (mask != 0)
            return p + FirstBit(mask);
        p += 32;
    }
    return p;
}
#endif

// The first byte equal to `a` or `b`.
inline const char* FindEither(const char* p, const char* end, char a, char b) {
#if defined(QUILLAN_WIDE_SCAN)
    if (HasWide())
        p = FindEitherWide(p, end, a, b);
#endif
#if defined(__SSE2__)
    const __m128i va = _mm_set1_epi8(a);
    const __m128i vb = _mm_set1_epi8(b);
    while (end - p >= 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const unsigned mask =
            static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, va), _mm_cmpeq_epi8(v, vb))));
        if (mask != 0)
            return p + FirstBit(mask);
        p += 16;
    }
#endif
    while (p < end && *p != a && *p != b)
        ++p;
    return p;
}

// The first byte that ends or interrupts a source line: LF, or a control byte that the line
// reader drops (every byte below 32 except TAB and CR).
inline bool IsLineBreakOrDropped(unsigned char c) {
    return c < 32 && c != '\t' && c != '\r';
}

inline const char* FindLineBreakOrDropped(const char* p, const char* end) {
#if defined(QUILLAN_WIDE_SCAN)
    if (HasWide())
        p = FindLineBreakOrDroppedWide(p, end);
#endif
#if defined(__SSE2__)
    const __m128i k31 = _mm_set1_epi8(31);
    const __m128i tab = _mm_set1_epi8('\t');
    const __m128i cr = _mm_set1_epi8('\r');
    while (end - p >= 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        // Unsigned v <= 31 exactly when max(v, 31) == 31.
        const __m128i low = _mm_cmpeq_epi8(_mm_max_epu8(v, k31), k31);
        const __m128i kept = _mm_or_si128(_mm_cmpeq_epi8(v, tab), _mm_cmpeq_epi8(v, cr));
        const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_andnot_si128(kept, low)));
        if (mask != 0)
            return p + FirstBit(mask);
        p += 16;
    }
#endif
    while (p < end && !IsLineBreakOrDropped(static_cast<unsigned char>(*p)))
        ++p;
    return p;
}

// A control byte that the line reader drops: below 32, other than TAB, LF and CR.
inline bool IsDropped(unsigned char c) {
    return c < 32 && c != '\t' && c != '\n' && c != '\r';
}

#if defined(__SSE2__)
// Bit i set when byte i of `v` is one that the line reader drops.
inline unsigned DroppedMask(__m128i v) {
    const __m128i k31 = _mm_set1_epi8(31);
    const __m128i low = _mm_cmpeq_epi8(_mm_max_epu8(v, k31), k31);
    const __m128i kept =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\t')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\n'))),
                     _mm_cmpeq_epi8(v, _mm_set1_epi8('\r')));
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_andnot_si128(kept, low)));
}
#endif

// The first byte whose entry in `table` is not 0.
inline const char* FindInTable(const char* p, const char* end, const bool* table) {
    while (p < end && !table[static_cast<unsigned char>(*p)])
        ++p;
    return p;
}

// The first brace or control byte that the line reader drops: where the gathering of a group
// that runs on over further lines has something to do (line ends are copied like any byte).
inline const char* FindBraceOrDropped(const char* p, const char* end) {
#if defined(QUILLAN_WIDE_SCAN)
    if (HasWide())
        p = FindBraceOrDroppedWide(p, end);
#endif
#if defined(__SSE2__)
    const __m128i open = _mm_set1_epi8('{');
    const __m128i close = _mm_set1_epi8('}');
    while (end - p >= 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i brace = _mm_or_si128(_mm_cmpeq_epi8(v, open), _mm_cmpeq_epi8(v, close));
        const unsigned mask = DroppedMask(v) | static_cast<unsigned>(_mm_movemask_epi8(brace));
        if (mask != 0)
            return p + FirstBit(mask);
        p += 16;
    }
#endif
    while (p < end && *p != '{' && *p != '}' && !IsDropped(static_cast<unsigned char>(*p)))
        ++p;
    return p;
}

} // namespace bytescan
