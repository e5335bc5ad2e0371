// The engine's source reader and keyword scanner.

#include "engine/QuillanUtil.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "engine/ByteScan.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include "platform/Exceptions.h"

TSourceReader SourceReader;

namespace {

// The last `c` in the `size` bytes at `data`, or null. The C library's memrchr where it has one.
inline const void* FindLastByte(const void* data, char c, std::size_t size) {
#ifdef __GLIBC__
    return ::memrchr(data, c, size);
#else
    const char* p = static_cast<const char*>(data) + size;
    while (p != data)
        if (*--p == c)
            return p;
    return nullptr;
#endif
}

// The keyword match that ended the last plain run in the read buffer: the first match from
// where that scan began, with no line end or dropped byte before it. The line viewed next
// starts its searches there. Forgotten at every refill.
struct TPlainStop {
    const void* Matcher = nullptr;
    const char* At = nullptr;
    int Index = -1;
};
TPlainStop plainStop;

// Longest line (with the groups gathered into it) whose positions a 1-based int can address.
constexpr std::size_t MaxLineLength = static_cast<std::size_t>(INT_MAX) - 16;

void CheckLineLength(std::size_t length) {
    if (length > MaxLineLength)
        throw Exception("A line or group of the source is longer than " + std::to_string(MaxLineLength) + " bytes");
}

// Refills the reader when it is used up; false when no byte is to be had.
bool Refill(const FileHandle& file) {
    TSourceReader& r = SourceReader;
    if (r.Position < r.FillLevel)
        return true;
    r.FillLevel = ReadFileBytes(file, r.Buffer, TSourceReader::Capacity);
    r.Position = 0;
    plainStop.At = nullptr;
    if (r.FillLevel < 0 && r.ReadError == 0)
        r.ReadError = GetLastOsError() != 0 ? static_cast<int>(GetLastOsError()) : EIO;
    return r.Position < r.FillLevel;
}

// Appends the next source line to `line`; gives the count of bytes appended. Works on the
// reader's buffer in runs rather than byte by byte; the result is the same. `skipped`: bytes
// of a group passed over before, counted in the length limit as if they were in the line.
std::size_t AppendSourceLine(const FileHandle& file, std::string& line, std::size_t skipped = 0) {
    TSourceReader& r = SourceReader;
    const std::size_t before = line.size();
    while (Refill(file)) {
        const char* begin = r.Buffer + r.Position;
        const char* end = r.Buffer + r.FillLevel;
        const char* stop = bytescan::FindLineBreakOrDropped(begin, end);
        line.append(begin, static_cast<std::size_t>(stop - begin));
        CheckLineLength(line.size() + skipped);
        if (stop == end) {
            r.Position = r.FillLevel;
            continue;
        }
        r.Position = static_cast<int>(stop - r.Buffer) + 1;
        if (*stop == '\n') {
            line.push_back('\n');
            break;
        }
        // Any other control byte is dropped.
    }
    return line.size() - before;
}

// Continues a group that runs on past the end of `line`: reads further source lines straight
// from the read buffer into `line`. Only braces and dropped bytes stop the copy; line ends
// inside the group are bytes like any other. Stops behind the closing brace, with the rest of
// its line appended, or at the end of the data. Gives the 0-based index in `line` behind the
// group; `groupEnd` is where its text ends (the closing brace, or the end of the line).
std::size_t GatherGroupLines(const FileHandle& file, std::string& line, int depth, std::size_t& groupEnd) {
    TSourceReader& r = SourceReader;
    while (Refill(file)) {
        const char* begin = r.Buffer + r.Position;
        const char* end = r.Buffer + r.FillLevel;
        const char* stop = bytescan::FindBraceOrDropped(begin, end);
        line.append(begin, static_cast<std::size_t>(stop - begin));
        CheckLineLength(line.size());
        if (stop == end) {
            r.Position = r.FillLevel;
            continue;
        }
        r.Position = static_cast<int>(stop - r.Buffer) + 1;
        if (bytescan::IsDropped(static_cast<unsigned char>(*stop)))
            continue;
        line.push_back(*stop);
        if (*stop == '{') {
            ++depth;
        } else if (--depth == 0) {
            const std::size_t after = line.size();
            groupEnd = after - 1;
            AppendSourceLine(file, line);
            return after;
        }
    }
    groupEnd = line.size();
    return line.size();
}

// GatherGroupLines for a group whose text the caller drops: the group's bytes past the end of
// `line` are passed over in the read buffer, not copied, and `line` goes on with the rest of
// the line of the closing brace. Gives the 0-based index in `line` where that rest starts;
// `groupEnd` is the end of the line as it was. The length limit counts the bytes passed over,
// so a group fails where GatherGroupLines would fail.
std::size_t SkipGroupLines(const FileHandle& file, std::string& line, int depth, std::size_t& groupEnd) {
    TSourceReader& r = SourceReader;
    groupEnd = line.size();
    std::size_t length = line.size(); // as GatherGroupLines would have made the line
    while (Refill(file)) {
        const char* begin = r.Buffer + r.Position;
        const char* end = r.Buffer + r.FillLevel;
        const char* stop = bytescan::FindBraceOrDropped(begin, end);
        length += static_cast<std::size_t>(stop - begin);
        CheckLineLength(length);
        if (stop == end) {
            r.Position = r.FillLevel;
            continue;
        }
        r.Position = static_cast<int>(stop - r.Buffer) + 1;
        if (bytescan::IsDropped(static_cast<unsigned char>(*stop)))
            continue;
        ++length;
        if (*stop == '{') {
            ++depth;
        } else if (--depth == 0) {
            const std::size_t after = line.size();
            AppendSourceLine(file, line, length - after);
            return after;
        }
    }
    return line.size();
}

struct TFoldTable {
    unsigned char Map[256];
    TFoldTable() {
        for (int i = 0; i < 256; ++i)
            Map[i] = static_cast<unsigned char>(i >= 'a' && i <= 'z' ? i - 'a' + 'A' : i);
    }
};
const TFoldTable Fold;

inline unsigned char Upper(char c) {
    return Fold.Map[static_cast<unsigned char>(c)];
}

// A keyword's first bytes as an 8-byte pattern: a loaded word matches when
// ((word | Or) & And) == Value, Or folding letters to lower case where the keyword has one.
struct TKeywordHead {
    std::uint64_t Value = 0;
    std::uint64_t Or = 0;
    std::uint64_t And = 0;
    std::size_t Length = 0; // of the whole keyword
    int Index = 0;
};

inline std::uint64_t Load8(const char* p) {
    std::uint64_t word;
    std::memcpy(&word, p, 8);
    return word;
}

inline bool IsLetter(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

constexpr int PrefilterShift = 12;
constexpr std::size_t PrefilterBits = std::size_t{1} << PrefilterShift;

// A keyword list prepared for scanning: for each byte, the keywords that may start with it (in
// list order), and the set of bytes where a match can begin.
struct TKeywordMatcher {
    std::vector<std::string> Keywords;
    std::vector<std::string> Folded;
    std::vector<int> Depth;
    std::array<std::vector<TKeywordHead>, 256> ByFirst;
    bool Candidate[256] = {};
    int EmptyIndex = -1;
    // When matches can begin at no more than two byte values, the scan looks for just those.
    int CandidateCount = 0;
    char CandidateA = 0;
    char CandidateB = 0;
    // A quick test on the first four bytes, letters folded: a clear bit rules every keyword out.
    bool UsePrefilter = false;
    std::uint64_t Prefilter[PrefilterBits / 64] = {};
    // The second bytes (with bit 0x20 set) that may follow CandidateA and CandidateB; empty
    // when any byte may.
    std::vector<char> SecondA;
    std::vector<char> SecondB;
    // Up to eight distinct four-byte keyword heads, one bit each: byte j of a position is
    // looked up by its low and high nibble in HeadLow[j] and HeadHigh[j], and the position is a
    // candidate when some head's bit survives all four bytes. Exact for the first four bytes.
    bool UseHeads = false;
    alignas(16) unsigned char HeadLow[4][16] = {};
    alignas(16) unsigned char HeadHigh[4][16] = {};
    // The same repeated over 64 bytes, for the 64-byte test.
    alignas(64) unsigned char WideHeadLow[4][64] = {};
    alignas(64) unsigned char WideHeadHigh[4][64] = {};
    // The head test by whole bytes for the 64-byte loops: for byte c at offset j,
    // HeadClassLow[j][c] below 64, else HeadClassHigh[j][c - 64]. Bytes from 128 up read as
    // c & 127: at worst an extra candidate, which the match test rules out.
    alignas(64) unsigned char HeadClassLow[4][64] = {};
    alignas(64) unsigned char HeadClassHigh[4][64] = {};
    // 1 for the bytes the line reader drops: those below 32 other than TAB, LF and CR.
    alignas(64) static constexpr unsigned char DroppedClass[128] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 1, 1, 0, 1, 1,
                                                                    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
    bool UseWide = false;   // the head test runs 32 bytes at a time where the processor can
    bool UseWidest = false; // and 64 bytes at a time
    bool UseBytes = false;  // the 64-byte test by whole-byte tables (HeadClassLow, HeadClassHigh)

    static std::uint32_t PrefilterHash(std::uint32_t firstFour) {
        return ((firstFour | 0x20202020u) * 0x9E3779B1u) >> (32 - PrefilterShift);
    }
    bool MayMatch(const char* p) const {
        std::uint32_t four;
        std::memcpy(&four, p, 4);
        const std::uint32_t h = PrefilterHash(four);
        return (Prefilter[h >> 6] >> (h & 63)) & 1;
    }

    explicit TKeywordMatcher(const std::vector<std::string>& keywords) : Keywords(keywords) {
        static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the 8-byte patterns assume little-endian words");
        for (std::size_t k = 0; k < keywords.size(); ++k) {
            std::string folded(keywords[k]);
            for (char& c : folded)
                c = static_cast<char>(Upper(c));
            Folded.push_back(folded);
            Depth.push_back(CountChar(keywords[k], '{'));

            TKeywordHead head;
            head.Length = folded.size();
            head.Index = static_cast<int>(k);
            for (std::size_t j = 0; j < folded.size() && j < 8; ++j) {
                unsigned char c = static_cast<unsigned char>(folded[j]);
                const int shift = static_cast<int>(8 * j);
                if (IsLetter(c)) {
                    c = static_cast<unsigned char>(c | 0x20);
                    head.Or |= std::uint64_t{0x20} << shift;
                }
                head.Value |= std::uint64_t{c} << shift;
                head.And |= std::uint64_t{0xFF} << shift;
            }
            if (folded.empty()) {
                if (EmptyIndex < 0)
                    EmptyIndex = static_cast<int>(k);
                for (int b = 0; b < 256; ++b)
                    ByFirst[b].push_back(head);
                continue;
            }
            for (int b = 0; b < 256; ++b)
                if (Fold.Map[b] == static_cast<unsigned char>(folded[0]))
                    ByFirst[b].push_back(head);
        }
        for (int b = 0; b < 256; ++b) {
            Candidate[b] = !ByFirst[b].empty();
            if (Candidate[b]) {
                if (CandidateCount == 0)
                    CandidateA = static_cast<char>(b);
                else if (CandidateCount == 1)
                    CandidateB = static_cast<char>(b);
                ++CandidateCount;
            }
        }
        if (CandidateCount == 1)
            CandidateB = CandidateA;
        UsePrefilter = !keywords.empty();
        for (const std::string& key : keywords) {
            if (key.size() < 4) {
                UsePrefilter = false;
                break;
            }
            std::uint32_t four;
            std::memcpy(&four, key.data(), 4);
            const std::uint32_t h = PrefilterHash(four);
            Prefilter[h >> 6] |= std::uint64_t{1} << (h & 63);
        }
        if (UsePrefilter && CandidateCount > 0 && CandidateCount <= 2) {
            SecondA = SecondBytes(CandidateA);
            SecondB = SecondBytes(CandidateB);
        }
        if (UsePrefilter)
            BuildHeads();
#if defined(QUILLAN_WIDE_SCAN)
        UseWide = UseHeads && bytescan::HasWide();
        UseWidest = UseHeads && bytescan::HasWidest();
        UseBytes = UseWidest && bytescan::HasBytePermutes();
#endif
#if defined(__SSE2__)
        PairA = MakePairTest(CandidateA, SecondA);
        PairB = MakePairTest(CandidateB, SecondB);
#endif
    }

    // Every keyword has at least four bytes here.
    void BuildHeads() {
        std::vector<std::string> heads;
        for (const std::string& key : Folded)
            if (std::find(heads.begin(), heads.end(), key.substr(0, 4)) == heads.end())
                heads.push_back(key.substr(0, 4));
        if (heads.size() > 8)
            return;
        for (std::size_t k = 0; k < heads.size(); ++k) {
            const unsigned char bit = static_cast<unsigned char>(1u << k);
            for (int j = 0; j < 4; ++j) {
                const unsigned char c = static_cast<unsigned char>(heads[k][static_cast<std::size_t>(j)]);
                HeadLow[j][c & 15] |= bit;
                HeadHigh[j][c >> 4] |= bit;
                // The folded head holds upper-case letters; the lower-case one differs in bit 5.
                if (IsLetter(c))
                    HeadHigh[j][(c | 0x20) >> 4] |= bit;
            }
        }
        for (int j = 0; j < 4; ++j)
            for (int k = 0; k < 64; ++k) {
                WideHeadLow[j][k] = HeadLow[j][k % 16];
                WideHeadHigh[j][k] = HeadHigh[j][k % 16];
            }
        for (int j = 0; j < 4; ++j)
            for (int c = 0; c < 64; ++c) {
                HeadClassLow[j][c] = HeadLow[j][c & 15] & HeadHigh[j][c >> 4];
                HeadClassHigh[j][c] = HeadLow[j][c & 15] & HeadHigh[j][(c + 64) >> 4];
            }
        UseHeads = true;
    }

    // Every keyword that starts with `first` has at least four bytes here.
    std::vector<char> SecondBytes(char first) const {
        std::vector<char> seconds;
        for (const TKeywordHead& head : ByFirst[static_cast<unsigned char>(first)]) {
            const char second = static_cast<char>(Keywords[static_cast<std::size_t>(head.Index)][1] | 0x20);
            if (std::find(seconds.begin(), seconds.end(), second) == seconds.end())
                seconds.push_back(second);
        }
        if (seconds.size() > 4)
            seconds.clear();
        return seconds;
    }

#if defined(__SSE2__)
    // Bytes of the block equal to `first` and followed by one of four second bytes (a repeat
    // stands for a shorter list; with no list every byte may follow).
    struct TPairTest {
        __m128i First;
        __m128i Second[4];
        bool AnySecond;
    };
    static TPairTest MakePairTest(char first, const std::vector<char>& seconds) {
        TPairTest t;
        t.First = _mm_set1_epi8(first);
        t.AnySecond = seconds.empty();
        for (int i = 0; i < 4; ++i)
            t.Second[i] = _mm_set1_epi8(seconds.empty() ? 0 : seconds[std::min<std::size_t>(i, seconds.size() - 1)]);
        return t;
    }
    static __m128i Pairs(const TPairTest& t, __m128i block, __m128i next) {
        const __m128i hit = _mm_cmpeq_epi8(block, t.First);
        if (t.AnySecond)
            return hit;
        const __m128i any =
            _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(next, t.Second[0]), _mm_cmpeq_epi8(next, t.Second[1])),
                         _mm_or_si128(_mm_cmpeq_epi8(next, t.Second[2]), _mm_cmpeq_epi8(next, t.Second[3])));
        return _mm_and_si128(hit, any);
    }
    TPairTest PairA{};
    TPairTest PairB{};
#endif

#if defined(QUILLAN_WIDE_SCAN)
    // The candidates of a block at `p`, one bit each in `mask` from the lowest: the first that
    // is a dropped byte (when stopping there) or a keyword match ends the search, with `p` on it.
    template <bool StopAtDropped>
    bool TakeCandidates(const char*& p, const char* end, std::uint64_t mask, std::uint64_t dropped, int& index) const {
        for (; mask != 0; mask &= mask - 1) {
            const std::uint64_t bit = mask & (0 - mask);
            const char* q = p + __builtin_ctzll(mask);
            if (StopAtDropped && (dropped & bit) != 0) {
                p = q;
                index = -1;
                return true;
            }
            const int found = MatchAt(q, end);
            if (found >= 0) {
                p = q;
                index = found;
                return true;
            }
        }
        return false;
    }

    // Bytes a wide loop needs left: a block, and the three behind its last position that the
    // four-byte head test loads.
    static constexpr std::ptrdiff_t WidestMinimum = 64 + 3;
    static constexpr std::ptrdiff_t WideMinimum = 32 + 3;

    // Sixteen bytes repeated in each quarter of a 512-bit register. (The masked form: the plain
    // one trips GCC 12's uninitialised-value warning inside its own header.)
    __attribute__((target("avx512f"))) static __m512i Broadcast16(__m128i bytes) {
        return _mm512_maskz_broadcast_i32x4(0xFFFF, bytes);
    }

    // ScanWide's head test 64 positions at a time, to the end: true with `p` on what it found,
    // else false with `p` at `end`.
    template <bool StopAtDropped>
    __attribute__((target("avx512f,avx512bw"))) bool ScanWidest(const char*& p, const char* end, int& index) const {
        if constexpr (StopAtDropped) {
            // The long scans of the read buffer keep the tables in registers.
            __m512i low[4];
            __m512i high[4];
            for (int j = 0; j < 4; ++j) {
                low[j] = Broadcast16(_mm_load_si128(reinterpret_cast<const __m128i*>(HeadLow[j])));
                high[j] = Broadcast16(_mm_load_si128(reinterpret_cast<const __m128i*>(HeadHigh[j])));
            }
            const __m512i droppedLow = Broadcast16(_mm_setr_epi8(3, 3, 3, 3, 3, 3, 3, 3, 3, 2, 2, 3, 3, 2, 3, 3));
            const __m512i droppedHigh = Broadcast16(_mm_setr_epi8(1, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0));
            return ScanWidestWith<true>(p, end, index, low, high, droppedLow, droppedHigh);
        } else {
            // The short scans of lines, many per line, take them from memory as they go: setting
            // up registers (and saving them around the match tests) would cost more than a block.
            const __m512i* low = reinterpret_cast<const __m512i*>(WideHeadLow);
            const __m512i* high = reinterpret_cast<const __m512i*>(WideHeadHigh);
            return ScanWidestWith<false>(p, end, index, low, high, low[0], high[0]);
        }
    }

    template <bool StopAtDropped>
    __attribute__((target("avx512f,avx512bw"), always_inline)) inline bool
    ScanWidestWith(const char*& p, const char* end, int& index, const __m512i* low, const __m512i* high,
                   const __m512i& droppedLow, const __m512i& droppedHigh) const {
        while (end - p >= WidestMinimum) {
            std::uint64_t dropped = 0;
            const std::uint64_t mask =
                WidestBlock<StopAtDropped, false>(p, end - p, low, high, droppedLow, droppedHigh, dropped);
            if (mask != 0 && TakeCandidates<StopAtDropped>(p, end, mask, dropped, index))
                return true;
            p += 64;
        }
        // The rest, short of a block and the three bytes behind it (the whole of a short rest of
        // a line), in the same way with the bytes past `end` read as zero: a zero starts no
        // keyword head, so no position without four bytes left is a candidate, and the
        // dropped-byte test is cut to the positions before `end`.
        while (p < end) {
            const std::ptrdiff_t left = end - p;
            std::uint64_t dropped = 0;
            const std::uint64_t mask =
                WidestBlock<StopAtDropped, true>(p, left, low, high, droppedLow, droppedHigh, dropped);
            if (mask != 0 && TakeCandidates<StopAtDropped>(p, end, mask, dropped, index))
                return true;
            p += left < 64 ? left : 64;
        }
        return false;
    }

    // The first `n` bits of a 64-bit mask.
    static __mmask64 FirstBytes(std::ptrdiff_t n) {
        return n >= 64 ? ~__mmask64{0} : n <= 0 ? __mmask64{0} : (__mmask64{1} << n) - 1;
    }

    // The head test of the 64 positions from `p`: the candidates' mask, and in `dropped` the
    // dropped bytes among them. `Tail`: fewer than WidestMinimum bytes are `left`, and those
    // past the end are read as zero.
    template <bool StopAtDropped, bool Tail>
    __attribute__((target("avx512f,avx512bw"), always_inline)) static inline std::uint64_t
    WidestBlock(const char* p, std::ptrdiff_t left, const __m512i* low, const __m512i* high, const __m512i& droppedLow,
                const __m512i& droppedHigh, std::uint64_t& dropped) {
        const __m512i nibble = _mm512_set1_epi8(0x0F);
        __m512i bits = _mm512_set1_epi8(-1);
        __m512i lowNibble0 = _mm512_setzero_si512();
        __m512i highNibble0 = _mm512_setzero_si512();
        for (int j = 0; j < 4; ++j) {
            const __m512i v = Tail ? _mm512_maskz_loadu_epi8(FirstBytes(left - j), p + j) : _mm512_loadu_si512(p + j);
            const __m512i lowNibble = _mm512_and_si512(v, nibble);
            const __m512i highNibble = _mm512_and_si512(_mm512_srli_epi16(v, 4), nibble);
            if (j == 0) {
                lowNibble0 = lowNibble;
                highNibble0 = highNibble;
            }
            // bits & low & high in one instruction.
            bits = _mm512_ternarylogic_epi32(bits, _mm512_shuffle_epi8(low[j], lowNibble),
                                             _mm512_shuffle_epi8(high[j], highNibble), 0x80);
        }
        std::uint64_t mask = _mm512_test_epi8_mask(bits, bits);
        if (StopAtDropped) {
            const __m512i d = _mm512_and_si512(_mm512_shuffle_epi8(droppedLow, lowNibble0),
                                               _mm512_shuffle_epi8(droppedHigh, highNibble0));
            dropped = _mm512_test_epi8_mask(d, d);
            if (Tail)
                dropped &= FirstBytes(left);
            mask |= dropped;
        }
        return mask;
    }

    // ScanWidest by whole-byte tables, where the processor has byte permutes: a look-up of each
    // of the four bytes in place of two nibble look-ups and the nibble arithmetic.
    template <bool StopAtDropped>
    __attribute__((target("avx512f,avx512bw,avx512vbmi"))) bool ScanWidestBytes(const char*& p, const char* end,
                                                                                int& index) const {
        if constexpr (StopAtDropped) {
            // The long scans of the read buffer keep the tables in registers.
            __m512i low[4];
            __m512i high[4];
            for (int j = 0; j < 4; ++j) {
                low[j] = _mm512_load_si512(HeadClassLow[j]);
                high[j] = _mm512_load_si512(HeadClassHigh[j]);
            }
            const __m512i droppedLow = _mm512_load_si512(DroppedClass);
            const __m512i droppedHigh = _mm512_load_si512(DroppedClass + 64);
            return ScanWidestBytesWith<true>(p, end, index, low, high, droppedLow, droppedHigh);
        } else {
            // The short scans of lines, many per line, take them from memory as they go: setting
            // up registers (and saving them around the match tests) would cost more than a block.
            const __m512i* low = reinterpret_cast<const __m512i*>(HeadClassLow);
            const __m512i* high = reinterpret_cast<const __m512i*>(HeadClassHigh);
            return ScanWidestBytesWith<false>(p, end, index, low, high, low[0], high[0]);
        }
    }

    template <bool StopAtDropped>
    __attribute__((target("avx512f,avx512bw,avx512vbmi"), always_inline)) inline bool
    ScanWidestBytesWith(const char*& p, const char* end, int& index, const __m512i* low, const __m512i* high,
                        const __m512i& droppedLow, const __m512i& droppedHigh) const {
        while (end - p >= WidestMinimum) {
            std::uint64_t dropped = 0;
            const std::uint64_t mask =
                WidestBytesBlock<StopAtDropped, false>(p, end - p, low, high, droppedLow, droppedHigh, dropped);
            if (mask != 0 && TakeCandidates<StopAtDropped>(p, end, mask, dropped, index))
                return true;
            p += 64;
        }
        // The rest, short of a block and the three bytes behind it (the whole of a short rest of
        // a line), in the same way with the bytes past `end` read as zero: a zero starts no
        // keyword head, so no position without four bytes left is a candidate, and the
        // dropped-byte test is cut to the positions before `end`.
        while (p < end) {
            const std::ptrdiff_t left = end - p;
            std::uint64_t dropped = 0;
            const std::uint64_t mask =
                WidestBytesBlock<StopAtDropped, true>(p, left, low, high, droppedLow, droppedHigh, dropped);
            if (mask != 0 && TakeCandidates<StopAtDropped>(p, end, mask, dropped, index))
                return true;
            p += left < 64 ? left : 64;
        }
        return false;
    }

    // WidestBlock by whole-byte tables: `low` and `high` hold the look-ups of bytes below 64
    // and from 64 to 127, `droppedLow` and `droppedHigh` those of the dropped bytes.
    template <bool StopAtDropped, bool Tail>
    __attribute__((target("avx512f,avx512bw,avx512vbmi"), always_inline)) static inline std::uint64_t
    WidestBytesBlock(const char* p, std::ptrdiff_t left, const __m512i* low, const __m512i* high,
                     const __m512i& droppedLow, const __m512i& droppedHigh, std::uint64_t& dropped) {
        __m512i v[4];
        __m512i c[4];
        for (int j = 0; j < 4; ++j) {
            v[j] = Tail ? _mm512_maskz_loadu_epi8(FirstBytes(left - j), p + j) : _mm512_loadu_si512(p + j);
            c[j] = _mm512_permutex2var_epi8(low[j], v[j], high[j]);
        }
        std::uint64_t mask = _mm512_test_epi8_mask(_mm512_ternarylogic_epi32(c[0], c[1], c[2], 0x80), c[3]);
        if (StopAtDropped) {
            const __m512i d = _mm512_permutex2var_epi8(droppedLow, v[0], droppedHigh);
            dropped = _mm512_mask_test_epi8_mask(~_mm512_movepi8_mask(v[0]), d, d);
            if (Tail)
                dropped &= FirstBytes(left);
            mask |= dropped;
        }
        return mask;
    }

    // The wide part of Scan: 32 positions at a time while four bytes can be loaded behind each;
    // leaves `p` where the narrower loops take over. True when it found something.
    template <bool StopAtDropped>
    __attribute__((target("avx2"))) bool ScanWide(const char*& p, const char* end, int& index) const {
        const __m256i nibble = _mm256_set1_epi8(0x0F);
        const __m256i zero = _mm256_setzero_si256();
        __m256i low[4];
        __m256i high[4];
        for (int j = 0; j < 4; ++j) {
            low[j] = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(HeadLow[j])));
            high[j] = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(HeadHigh[j])));
        }
        // Dropped bytes by the same nibbles: bit 0 for 0..15 other than TAB, LF and CR, bit 1 for 16..31.
        const __m256i droppedLow = _mm256_setr_epi8(3, 3, 3, 3, 3, 3, 3, 3, 3, 2, 2, 3, 3, 2, 3, 3, //
                                                    3, 3, 3, 3, 3, 3, 3, 3, 3, 2, 2, 3, 3, 2, 3, 3);
        const __m256i droppedHigh = _mm256_setr_epi8(1, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, //
                                                     1, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
        while (end - p >= WideMinimum) {
            __m256i bits = _mm256_set1_epi8(-1);
            __m256i lowNibble0 = zero;
            __m256i highNibble0 = zero;
            for (int j = 0; j < 4; ++j) {
                const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + j));
                const __m256i lowNibble = _mm256_and_si256(v, nibble);
                const __m256i highNibble = _mm256_and_si256(_mm256_srli_epi16(v, 4), nibble);
                if (j == 0) {
                    lowNibble0 = lowNibble;
                    highNibble0 = highNibble;
                }
                bits = _mm256_and_si256(bits, _mm256_and_si256(_mm256_shuffle_epi8(low[j], lowNibble),
                                                               _mm256_shuffle_epi8(high[j], highNibble)));
            }
            unsigned mask = ~static_cast<unsigned>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(bits, zero)));
            unsigned dropped = 0;
            if (StopAtDropped) {
                const __m256i d = _mm256_and_si256(_mm256_shuffle_epi8(droppedLow, lowNibble0),
                                                   _mm256_shuffle_epi8(droppedHigh, highNibble0));
                dropped = ~static_cast<unsigned>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(d, zero)));
                mask |= dropped;
            }
            if (mask != 0 && TakeCandidates<StopAtDropped>(p, end, mask, dropped, index))
                return true;
            p += 32;
        }
        return false;
    }
#endif

    // Lines up to this many 64-byte blocks have their candidates found once for all the searches
    // in them (LineMasks, ScanMasks).
    static constexpr std::size_t MaxLineBlocks = 4;

#if defined(QUILLAN_WIDE_SCAN)
    // The candidates of the line from `p` to `end`, at most MaxLineBlocks blocks: bit i of
    // masks[b] for position 64 * b + i, as the widest scan finds them.
    void LineMasks(const char* p, const char* end, std::uint64_t* masks) const {
        if (UseBytes)
            LineMasksBytes(p, end, masks);
        else
            LineMasksNibbles(p, end, masks);
    }
    __attribute__((target("avx512f,avx512bw"))) void LineMasksNibbles(const char* p, const char* end,
                                                                      std::uint64_t* masks) const {
        const __m512i* low = reinterpret_cast<const __m512i*>(WideHeadLow);
        const __m512i* high = reinterpret_cast<const __m512i*>(WideHeadHigh);
        std::uint64_t dropped = 0;
        for (std::size_t b = 0; p < end; ++b, p += 64) {
            const std::ptrdiff_t left = end - p;
            masks[b] = left >= WidestMinimum ? WidestBlock<false, false>(p, left, low, high, low[0], high[0], dropped)
                                             : WidestBlock<false, true>(p, left, low, high, low[0], high[0], dropped);
        }
    }
    __attribute__((target("avx512f,avx512bw,avx512vbmi"))) void LineMasksBytes(const char* p, const char* end,
                                                                               std::uint64_t* masks) const {
        const __m512i* low = reinterpret_cast<const __m512i*>(HeadClassLow);
        const __m512i* high = reinterpret_cast<const __m512i*>(HeadClassHigh);
        std::uint64_t dropped = 0;
        for (std::size_t b = 0; p < end; ++b, p += 64) {
            const std::ptrdiff_t left = end - p;
            masks[b] = left >= WidestMinimum
                           ? WidestBytesBlock<false, false>(p, left, low, high, low[0], high[0], dropped)
                           : WidestBytesBlock<false, true>(p, left, low, high, low[0], high[0], dropped);
        }
    }
#endif

    // Scan from `p` in a line whose candidates LineMasks found, the line starting at `begin`.
    int ScanMasks(const char*& p, const char* begin, const char* end, const std::uint64_t* masks) const {
        const std::size_t start = static_cast<std::size_t>(p - begin);
        const std::size_t blocks = (static_cast<std::size_t>(end - begin) + 63) / 64;
        for (std::size_t b = start / 64; b < blocks; ++b) {
            std::uint64_t mask = masks[b];
            if (b == start / 64)
                mask &= ~std::uint64_t{0} << (start % 64);
            for (; mask != 0; mask &= mask - 1) {
                const char* q = begin + 64 * b + __builtin_ctzll(mask);
                const int index = MatchAt(q, end);
                if (index >= 0) {
                    p = q;
                    return index;
                }
            }
        }
        p = end;
        return -1;
    }

    // The first keyword match at or after `p`: its index, and `p` moved onto it; or -1 with `p`
    // at `end`. With `StopAtDropped`, a byte that the line reader drops also ends the search
    // (index -1, `p` on that byte): the read buffer is scanned before lines are cut from it.
    template <bool StopAtDropped = false> int Scan(const char*& p, const char* end) const {
#if defined(QUILLAN_WIDE_SCAN)
        int index = -1;
        // The widest loop takes any rest, down to the end; the other wide loop is entered only
        // with a block to test: its set-up is not free, and the pass scans many short rests of
        // lines.
        if (UseWidest && p < end)
            return (UseBytes ? ScanWidestBytes<StopAtDropped>(p, end, index) : ScanWidest<StopAtDropped>(p, end, index))
                       ? index
                       : -1;
        if (UseWide && end - p >= WideMinimum && ScanWide<StopAtDropped>(p, end, index))
            return index;
#endif
#if defined(__SSE2__)
        if (CandidateCount > 0 && CandidateCount <= 2) {
            const __m128i fold = _mm_set1_epi8(0x20);
            // Whole blocks of 16 with room for the four-byte test behind every byte.
            while (end - p >= 20) {
                const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
                const __m128i next = _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 1)), fold);
                unsigned mask = static_cast<unsigned>(
                    _mm_movemask_epi8(_mm_or_si128(Pairs(PairA, v, next), Pairs(PairB, v, next))));
                unsigned dropped = 0;
                if (StopAtDropped) {
                    dropped = bytescan::DroppedMask(v);
                    mask |= dropped;
                }
                while (mask != 0) {
                    const unsigned bit = mask & (0u - mask);
                    const char* q = p + __builtin_ctz(mask);
                    if (StopAtDropped && (dropped & bit) != 0) {
                        p = q;
                        return -1;
                    }
                    if (!UsePrefilter || MayMatch(q)) {
                        const int index = MatchAt(q, end);
                        if (index >= 0) {
                            p = q;
                            return index;
                        }
                    }
                    mask &= mask - 1;
                }
                p += 16;
            }
        }
#endif
        for (;; ++p) {
            if (StopAtDropped) {
                // The short tail of the buffer, byte by byte.
                while (p < end && !Candidate[static_cast<unsigned char>(*p)] &&
                       !bytescan::IsDropped(static_cast<unsigned char>(*p)))
                    ++p;
                if (p < end && bytescan::IsDropped(static_cast<unsigned char>(*p)))
                    return -1;
            } else {
                p = NextCandidate(p, end);
            }
            if (p == end)
                return -1;
            if (UsePrefilter && end - p >= 4 && !MayMatch(p))
                continue;
            const int index = MatchAt(p, end);
            if (index >= 0)
                return index;
        }
    }

    const char* NextCandidate(const char* p, const char* end) const {
        if (CandidateCount == 0)
            return end;
        if (CandidateCount <= 2)
            return bytescan::FindEither(p, end, CandidateA, CandidateB);
        return bytescan::FindInTable(p, end, Candidate);
    }

    // The index of the first keyword in list order that matches at `p`, or -1.
    int MatchAt(const char* p, const char* end) const {
        const std::size_t room = static_cast<std::size_t>(end - p);
        std::uint64_t word = 0;
        if (room >= 8)
            word = Load8(p);
        else
            std::memcpy(&word, p, room);
        for (const TKeywordHead& head : ByFirst[static_cast<unsigned char>(*p)]) {
            if (((word | head.Or) & head.And) != head.Value || head.Length > room)
                continue;
            if (head.Length > 8 && !TailMatches(p, Folded[static_cast<std::size_t>(head.Index)]))
                continue;
            return head.Index;
        }
        return -1;
    }

private:
    static bool TailMatches(const char* p, const std::string& key) {
        for (std::size_t j = 8; j < key.size(); ++j)
            if (Upper(p[j]) != static_cast<unsigned char>(key[j]))
                return false;
        return true;
    }
};

// Any other list: callers scan one line many times with the same list; the last one is kept
// prepared.
__attribute__((noinline)) const TKeywordMatcher& OtherMatcher(const std::vector<std::string>& keywords) {
    thread_local std::unique_ptr<TKeywordMatcher> last;
    if (!last || last->Keywords != keywords)
        last = std::make_unique<TKeywordMatcher>(keywords);
    return *last;
}

// The pass asks for the conversion's list several times per line: that one is found at once.
inline const TKeywordMatcher& MatcherFor(const std::vector<std::string>& keywords) {
    if (&keywords == &ConversionKeyword) {
        static const TKeywordMatcher conversion(ConversionKeyword);
        return conversion;
    }
    return OtherMatcher(keywords);
}

} // namespace

bool ReadSourceByte(const FileHandle& file, char& byte) {
    if (!Refill(file))
        return false;
    byte = SourceReader.Buffer[SourceReader.Position++];
    return true;
}

int ReadSourceLine(const FileHandle& file, std::string& line) {
    line.clear();
    AppendSourceLine(file, line);
    return line.empty() ? 0 : 1;
}

TPlainRun CopyPlainLines(const FileHandle& file, const std::vector<std::string>& keywords, std::string& out,
                         std::size_t limit) {
    TSourceReader& r = SourceReader;
    plainStop.At = nullptr;
    if (r.Position >= r.FillLevel && !Refill(file))
        return TPlainRun::End;
    const TKeywordMatcher& m = MatcherFor(keywords);
    if (m.EmptyIndex >= 0)
        return TPlainRun::Line;
    const char* const begin = r.Buffer + r.Position;
    const char* const end = r.Buffer + r.FillLevel;
    // Only lines that lie whole in the buffer and hold no dropped byte are copied: they read here
    // exactly as ReadSourceLine gives them, so every keyword in them is a match in the buffer.
    // A match across a line end only stops the copy early, which is safe.
    const char* stop = begin;
    const int found = m.Scan<true>(stop, end);
    // A keyword holds no line end, so the match lies whole in its line, and is that line's first.
    if (found >= 0)
        plainStop = TPlainStop{&m, stop, found};
    // At most `limit` bytes, unless the first line alone is longer.
    const std::size_t plain = static_cast<std::size_t>(stop - begin);
    const bool limited = plain > limit;
    const void* lastBreak = FindLastByte(begin, '\n', limited ? limit : plain);
    if (lastBreak == nullptr && limited)
        lastBreak = std::memchr(begin + limit, '\n', plain - limit);
    if (lastBreak == nullptr)
        return TPlainRun::Line;
    const char* const copyEnd = static_cast<const char*>(lastBreak) + 1;
    out.append(begin, static_cast<std::size_t>(copyEnd - begin));
    r.Position = static_cast<int>(copyEnd - r.Buffer);
    // Cut short by the limit, the lines behind are plain as well: the caller comes back for them.
    return copyEnd == end || (limited && copyEnd < stop) ? TPlainRun::More : TPlainRun::Line;
}

namespace {

// The candidates of the line last viewed in the read buffer, found at its first search: a
// converted line is searched once per keyword in it and once more behind the last. Forgotten
// when the next line is viewed.
struct TViewedLine {
    const TKeywordMatcher* Matcher = nullptr; // null while not found
    const char* Line = nullptr;
    std::size_t Size = 0;
    std::size_t FromBlock = 0; // the masks of the blocks before it are not found
    std::uint64_t Masks[TKeywordMatcher::MaxLineBlocks] = {};
    // The line's first match when the plain run's scan found it (and no search has taken it
    // yet): the first search goes straight there.
    const void* FirstMatcher = nullptr;
    const char* First = nullptr;
    int FirstIndex = -1;
};
TViewedLine viewedLine;

// The index of the brace that closes a group open `depth` deep at `from`, or `size` when the
// group runs on past the end; `depth` is left at what is still open. Group texts hold a brace
// every few bytes: the braces of a block are taken from one mask rather than searched one by one.
std::size_t ClosingBrace(const char* text, std::size_t size, std::size_t from, int& depth) {
    std::size_t i = from;
#if defined(__SSE2__)
    const __m128i open = _mm_set1_epi8('{');
    const __m128i close = _mm_set1_epi8('}');
    for (; i < size && size - i >= 16; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i));
        const unsigned opens = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, open)));
        unsigned braces = opens | static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, close)));
        for (; braces != 0; braces &= braces - 1) {
            const unsigned bit = braces & (0u - braces);
            if ((opens & bit) != 0)
                ++depth;
            else if (--depth == 0)
                return i + static_cast<std::size_t>(__builtin_ctz(braces));
        }
    }
#endif
    for (; i < size; ++i) {
        if (text[i] == '{')
            ++depth;
        else if (text[i] == '}' && --depth == 0)
            return i;
    }
    return size;
}

// The keyword search of FindKeywordGroupRange in the `size` bytes at `text`, and the group that
// the keyword opens as far as it lies in them. `depth` ends above 0 when the group runs on past
// the end; `groupEnd` and `posAfter` then stand at the end. `viewed`: `text` is the line last
// viewed, whose candidates are kept there.
int KeywordGroupInText(const std::vector<std::string>& keywords, const char* text, std::size_t size, int startPos,
                       std::size_t& groupBegin, std::size_t& groupEnd, int& keywordPos, int& posAfter, int& depth,
                       TViewedLine* viewed = nullptr) {
    groupBegin = groupEnd = 0;
    keywordPos = -1;
    depth = 0;
    const std::size_t start = startPos < 1 ? 0 : static_cast<std::size_t>(startPos - 1);
    if (start >= size) {
        // The scan looks only at positions inside the line, so nothing matches past its end.
        posAfter = std::max(startPos, static_cast<int>(size) + 1);
        return -1;
    }

    const TKeywordMatcher& m = MatcherFor(keywords);
    const char* const end = text + size;
    const char* p = text + start;
    int index = -1;
    if (viewed != nullptr && viewed->First != nullptr && viewed->FirstMatcher == &m && p <= viewed->First &&
        viewed->First < end) {
        p = viewed->First;
        index = viewed->FirstIndex;
        viewed->First = nullptr;
    }
#if defined(QUILLAN_WIDE_SCAN)
    else if (viewed != nullptr && m.UseWidest && size <= 64 * TKeywordMatcher::MaxLineBlocks) {
        // Candidates are found from the search's block on; later searches start further on.
        const std::size_t block = start / 64;
        if (viewed->Matcher != &m || viewed->Line != text || viewed->Size != size || block < viewed->FromBlock) {
            m.LineMasks(text + 64 * block, end, viewed->Masks + block);
            viewed->Matcher = &m;
            viewed->Line = text;
            viewed->Size = size;
            viewed->FromBlock = block;
        }
        index = m.ScanMasks(p, text, end, viewed->Masks);
    }
#endif
    else
        index = m.Scan(p, end);
    if (index < 0) {
        posAfter = static_cast<int>(size) + 1;
        return -1;
    }

    std::size_t scan = static_cast<std::size_t>(p - text);
    keywordPos = static_cast<int>(scan) + 1;
    scan += keywords[static_cast<std::size_t>(index)].size();
    groupBegin = groupEnd = scan;
    depth = m.Depth[static_cast<std::size_t>(index)];
    // The group text is every byte from the keyword's end up to its closing brace.
    if (depth > 0) {
        const std::size_t closing = ClosingBrace(text, size, scan, depth);
        groupEnd = closing;
        scan = closing < size ? closing + 1 : size;
    }
    posAfter = static_cast<int>(scan) + 1;
    return index;
}

} // namespace

int FindKeywordGroupRange(const FileHandle& file, std::string& line, int startPos,
                          const std::vector<std::string>& keywords, std::size_t& groupBegin, std::size_t& groupEnd,
                          int& keywordPos, int& posAfter, std::uint32_t droppedGroups) {
    int depth = 0;
    const int index = KeywordGroupInText(keywords, line.data(), line.size(), startPos, groupBegin, groupEnd, keywordPos,
                                         posAfter, depth);
    // The group runs on over further lines: gather them in one scan from the read buffer; `line`
    // grows (and may move). A group the caller drops is only passed over.
    if (depth > 0 && index < 32 && ((droppedGroups >> index) & 1) != 0)
        posAfter = static_cast<int>(SkipGroupLines(file, line, depth, groupEnd)) + 1;
    else if (depth > 0)
        posAfter = static_cast<int>(GatherGroupLines(file, line, depth, groupEnd)) + 1;
    return index;
}

bool ViewSourceLine(std::string_view& line) {
    TSourceReader& r = SourceReader;
    if (r.Position >= r.FillLevel)
        return false;
    const char* const begin = r.Buffer + r.Position;
    const char* const end = r.Buffer + r.FillLevel;
    // The bytes before the plain run's match hold no line end and no dropped byte.
    const char* const first =
        plainStop.At != nullptr && plainStop.At >= begin && plainStop.At < end ? plainStop.At : nullptr;
    plainStop.At = nullptr;
    const char* const stop = bytescan::FindLineBreakOrDropped(first != nullptr ? first : begin, end);
    if (stop == end || *stop != '\n')
        return false;
    line = std::string_view(begin, static_cast<std::size_t>(stop + 1 - begin));
    r.Position = static_cast<int>(stop + 1 - r.Buffer);
    viewedLine.Matcher = nullptr;
    viewedLine.First = first;
    viewedLine.FirstMatcher = plainStop.Matcher;
    viewedLine.FirstIndex = plainStop.Index;
    return true;
}

int FindKeywordGroupInLine(std::string_view line, int startPos, const std::vector<std::string>& keywords,
                           std::size_t& groupBegin, std::size_t& groupEnd, int& keywordPos, int& posAfter) {
    int depth = 0;
    const int index = KeywordGroupInText(keywords, line.data(), line.size(), startPos, groupBegin, groupEnd, keywordPos,
                                         posAfter, depth, &viewedLine);
    return depth > 0 ? KeywordGroupRunsOn : index;
}

int FindKeywordGroup(const FileHandle& file, std::string& line, int startPos, const std::vector<std::string>& keywords,
                     std::string& groupText, int& keywordPos, int& posAfter) {
    std::size_t groupBegin = 0;
    std::size_t groupEnd = 0;
    const int index = FindKeywordGroupRange(file, line, startPos, keywords, groupBegin, groupEnd, keywordPos, posAfter);
    groupText.assign(line, groupBegin, groupEnd - groupBegin);
    return index;
}

std::string_view TopLevelText(std::string_view text, int pos) {
    int depth = 0;
    const std::size_t n = text.size();
    // From brace to brace: the bytes between two braces are taken, or skipped, as a run.
    for (std::size_t i = pos < 1 ? 0 : static_cast<std::size_t>(pos - 1); i < n;) {
        std::size_t brace = i;
        while (brace < n && text[brace] != '{' && text[brace] != '}')
            ++brace;
        if (depth == 0 && brace > i)
            return text.substr(i, brace - i);
        if (brace == n)
            break;
        depth += text[brace] == '{' ? 1 : -1;
        i = brace + 1;
    }
    return std::string_view();
}

int CountChar(const std::string& text, char c) {
    return static_cast<int>(std::count(text.begin(), text.end(), c));
}
