#include "helpsource/RtfTokenizer.h"

#include <cerrno>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "platform/Files.h"
#include "platform/HexDigit.h"

namespace {

constexpr std::size_t BlockSize = 256 * 1024;

// What a byte means inside a run of text: 0 text, 1 the end of the run (the RTF syntax bytes
// and the line ends), 2 text below 32 (a tab or a control byte).
struct TStopTable {
    std::uint8_t Stop[256] = {};
    TStopTable() {
        for (int b = 0; b < 32; ++b)
            Stop[b] = 2;
        Stop[static_cast<unsigned char>('\\')] = 1;
        Stop[static_cast<unsigned char>('{')] = 1;
        Stop[static_cast<unsigned char>('}')] = 1;
        Stop[static_cast<unsigned char>('\r')] = 1;
        Stop[static_cast<unsigned char>('\n')] = 1;
    }
};
const TStopTable Stops;

// The first byte from `p` on that is no plain text (a syntax byte, a line end or any byte below
// 32), or `end`. Text makes up most of a document, so it is passed over 16 bytes at a time.
const char* SkipPlainText(const char* p, const char* end) {
#ifdef __SSE2__
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i open = _mm_set1_epi8('{');
    const __m128i close = _mm_set1_epi8('}');
    const __m128i below32 = _mm_set1_epi8(0x1F);
    while (end - p >= 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i special =
            _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, backslash), _mm_cmpeq_epi8(v, open)),
                         _mm_or_si128(_mm_cmpeq_epi8(v, close), _mm_cmpeq_epi8(_mm_max_epu8(v, below32), below32)));
        const int mask = _mm_movemask_epi8(special);
        if (mask != 0)
            return p + __builtin_ctz(static_cast<unsigned>(mask));
        p += 16;
    }
#endif
    while (p != end && Stops.Stop[static_cast<unsigned char>(*p)] == 0)
        ++p;
    return p;
}

// The first byte from `p` on that matters inside a skipped group ("{", "}", "\\", LF), or `end`.
const char* SkipGroupData(const char* p, const char* end) {
#ifdef __SSE2__
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i open = _mm_set1_epi8('{');
    const __m128i close = _mm_set1_epi8('}');
    const __m128i lineFeed = _mm_set1_epi8('\n');
    while (end - p >= 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i special = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, backslash), _mm_cmpeq_epi8(v, open)),
                                             _mm_or_si128(_mm_cmpeq_epi8(v, close), _mm_cmpeq_epi8(v, lineFeed)));
        const int mask = _mm_movemask_epi8(special);
        if (mask != 0)
            return p + __builtin_ctz(static_cast<unsigned>(mask));
        p += 16;
    }
#endif
    while (p != end && *p != '{' && *p != '}' && *p != '\\' && *p != '\n')
        ++p;
    return p;
}

bool IsLetter(int c) {
    return static_cast<unsigned>((c | 0x20) - 'a') < 26u;
}

bool IsDigit(int c) {
    return c >= '0' && c <= '9';
}

// Longer control words than this are cut: RTF allows 32 letters.
constexpr std::size_t MaxWordLength = 32;

// Bytes that must be in hand behind a token's start for Next() to read it without looking for
// the end of the data: a word of up to 15 letters, its sign and a few digits.
constexpr std::ptrdiff_t FastMargin = 64;

// The number of letters at `p` (up to 16; 16 means "16 or more"), and the word's key when it
// has fewer. At least 16 bytes must be readable at `p`.
std::size_t LetterRun(const char* p, TRtfWordKey& key) {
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
    while (length < 16 && IsLetter(static_cast<unsigned char>(p[length])))
        ++length;
    if (length < 16)
        std::memcpy(key.Chunk, p, length);
    return length;
#endif
}

} // namespace

TRtfToken TRtfTokenizer::Next() {
    for (;;) {
        const char* p = FPos;
        if (FEnd - p < FastMargin)
            return NextCarefully();
        FTokenLine = FLine;
        switch (*p) {
        case '\n':
            ++FLine;
            FPos = p + 1;
            continue;
        case '\r':
            FPos = p + 1;
            continue;
        case '{':
            FPos = p + 1;
            return TRtfToken::GroupOpen;
        case '}':
            FPos = p + 1;
            return TRtfToken::GroupClose;
        case '\\': {
            TRtfWordKey key;
            const std::size_t length = LetterRun(p + 1, key);
            if (length == 0 || length == 16)
                return NextCarefully(); // a symbol, a hex byte, or a long word
            const char* q = p + 1 + length;
            bool negative = false;
            if (*q == '-') {
                ++q;
                negative = IsDigit(static_cast<unsigned char>(*q));
                // A lone "-" after a word is dropped, as NextCarefully does.
            }
            const char* digits = q;
            std::uint64_t value = 0;
            while (IsDigit(static_cast<unsigned char>(*q))) {
                value = value * 10 + static_cast<unsigned>(*q - '0');
                if (++q == FEnd)
                    return NextCarefully(); // the digits run on to the end of the data in hand
            }
            const bool hasParam = q != digits;
            if (q - digits > 18 || q == FEnd)
                return NextCarefully(); // a number too long for `value`
            if (*q == ' ')
                ++q;
            // Held to the signed 32-bit range.
            const std::uint64_t limit = negative ? 2147483648u : 2147483647u;
            if (value > limit)
                value = limit;
            FParam = negative ? static_cast<int>(-static_cast<long long>(value)) : static_cast<int>(value);
            FHasParam = hasParam;
            FWordText = p + 1;
            FWordLength = static_cast<std::uint8_t>(length);
            FWordId = FindRtfWord(key);
            FPos = q;
            if (FWordId == TRtfWord::bin) {
                FBinaryLength = hasParam && FParam > 0 ? static_cast<std::uint64_t>(FParam) : 0;
                SkipBinary(FBinaryLength);
                return TRtfToken::Binary;
            }
            return TRtfToken::Word;
        }
        default:
            return TextRun();
        }
    }
}

TRtfTokenizer::TRtfTokenizer(const FileHandle& file, std::size_t blockSize)
    : FFile(&file), FBuffer(blockSize != 0 ? blockSize : BlockSize) {
    FPos = FEnd = FBuffer.data();
}

TRtfTokenizer::TRtfTokenizer(const char* data, std::size_t size) : FPos(data), FEnd(data + size), FAtEnd(true) {}

bool TRtfTokenizer::Fill() {
    if (FAtEnd || FFile == nullptr)
        return false;
    const int n = ReadFileBytes(*FFile, FBuffer.data(), static_cast<int>(FBuffer.size()));
    if (n <= 0) {
        if (n < 0) {
            FReadFailed = true;
            FReadError = errno;
        }
        FAtEnd = true;
        FPos = FEnd = FBuffer.data();
        return false;
    }
    FPos = FBuffer.data();
    FEnd = FPos + n;
    return true;
}

int TRtfTokenizer::Peek() {
    if (FPos == FEnd && !Fill())
        return -1;
    return static_cast<unsigned char>(*FPos);
}

void TRtfTokenizer::ReadParam() {
    FHasParam = false;
    FParam = 0;
    int c = Peek();
    bool negative = false;
    if (c == '-') {
        ++FPos;
        c = Peek();
        if (!IsDigit(c)) {
            // A lone "-" after a word is text; RTF writers do not produce it. It is dropped.
            return;
        }
        negative = true;
    }
    long long value = 0;
    while (IsDigit(c)) {
        if (value < 10000000000LL)
            value = value * 10 + (c - '0');
        ++FPos;
        c = Peek();
        FHasParam = true;
    }
    if (negative)
        value = -value;
    if (value > 2147483647LL)
        value = 2147483647LL;
    if (value < -2147483648LL)
        value = -2147483648LL;
    FParam = static_cast<int>(value);
}

void TRtfTokenizer::SkipBinary(std::uint64_t count) {
    FBinaryCut = false;
    while (count > 0) {
        if (FPos == FEnd && !Fill()) {
            FBinaryCut = true;
            return;
        }
        const std::size_t available = static_cast<std::size_t>(FEnd - FPos);
        const std::size_t take = count < available ? static_cast<std::size_t>(count) : available;
        // Binary data counts no lines: its bytes are not text.
        FPos += take;
        count -= take;
    }
}

TRtfToken TRtfTokenizer::NextCarefully() {
    for (;;) {
        int c = Peek();
        FTokenLine = FLine;
        switch (c) {
        case -1:
            return TRtfToken::End;
        case '\n':
            ++FLine;
            ++FPos;
            continue;
        case '\r':
            ++FPos;
            continue;
        case '{':
            ++FPos;
            return TRtfToken::GroupOpen;
        case '}':
            ++FPos;
            return TRtfToken::GroupClose;
        case '\\': {
            ++FPos;
            c = Peek();
            if (IsLetter(c)) {
                FWordLength = 0;
                std::size_t letters = 0;
                // The letters are gathered in FWord, as the buffer may be refilled behind them.
                for (;;) {
                    const char* q = FPos;
                    while (q != FEnd && IsLetter(static_cast<unsigned char>(*q))) {
                        if (FWordLength < MaxWordLength)
                            FWord[FWordLength++] = *q;
                        ++letters;
                        ++q;
                    }
                    FPos = q;
                    if (q != FEnd || !Fill())
                        break;
                }
                FWordText = FWord;
                FWordId = letters == FWordLength ? FindRtfWord(FWord, FWordLength) : TRtfWord::None;
                ReadParam();
                if (Peek() == ' ')
                    ++FPos;
                if (FWordId == TRtfWord::bin) {
                    FBinaryLength = FHasParam && FParam > 0 ? static_cast<std::uint64_t>(FParam) : 0;
                    SkipBinary(FBinaryLength);
                    return TRtfToken::Binary;
                }
                return TRtfToken::Word;
            }
            if (c == '\'') {
                ++FPos;
                const int high = HexDigit(static_cast<char>(Peek()));
                if (high < 0) {
                    // "\'" without digits: taken as the byte 0, nothing consumed behind it.
                    FHexByte = 0;
                    return TRtfToken::Hex;
                }
                ++FPos;
                const int low = HexDigit(static_cast<char>(Peek()));
                if (low < 0) {
                    FHexByte = static_cast<unsigned char>(high);
                    return TRtfToken::Hex;
                }
                ++FPos;
                FHexByte = static_cast<unsigned char>(high * 16 + low);
                return TRtfToken::Hex;
            }
            if (c == -1) {
                // A backslash at the very end: nothing follows it.
                return TRtfToken::End;
            }
            ++FPos;
            if (c == '\n') {
                // "\" before a line end is a paragraph mark in RTF.
                ++FLine;
                SetWord("par");
                return TRtfToken::Word;
            }
            if (c == '\r') {
                if (Peek() == '\n') {
                    ++FPos;
                    ++FLine;
                }
                SetWord("par");
                return TRtfToken::Word;
            }
            FSymbol = static_cast<char>(c);
            return TRtfToken::Symbol;
        }
        default:
            return TextRun();
        }
    }
}

TRtfToken TRtfTokenizer::TextRun() {
    // A run that lies in one block is handed out where it stands. Reading a file, one that goes
    // over line ends is joined in place: each piece moves up to the end of the one before
    // (`joined`, null while there is no gap). A run that crosses a block's end, or goes over line
    // ends in memory, is gathered in FText.
    FTextHasControl = false;
    bool gathered = false;
    const char* start = FPos;
    char* joined = nullptr;
    for (;;) {
        const char* p = FPos;
        while (p != FEnd) {
            p = SkipPlainText(p, FEnd);
            if (p == FEnd)
                break;
            const std::uint8_t stop = Stops.Stop[static_cast<unsigned char>(*p)];
            if (stop == 1)
                break;
            FTextHasControl |= stop == 2;
            ++p;
        }
        if (!gathered) {
            const bool lineEnd = p != FEnd && (*p == '\n' || *p == '\r');
            if (joined != nullptr) {
                const std::size_t piece = static_cast<std::size_t>(p - FPos);
                std::memmove(joined, FPos, piece);
                joined += piece;
            }
            if (p != FEnd && !lineEnd) {
                FTextView = std::string_view(start, static_cast<std::size_t>((joined != nullptr ? joined : p) - start));
                FPos = p;
                return TRtfToken::Text;
            }
            if (lineEnd && FFile != nullptr) {
                if (joined == nullptr)
                    joined = FBuffer.data() + (p - FBuffer.data());
                FLine += *p == '\n';
                FPos = p + 1;
                continue;
            }
            FText.assign(start, static_cast<std::size_t>((joined != nullptr ? joined : p) - start));
            gathered = true;
        } else {
            FText.append(FPos, static_cast<std::size_t>(p - FPos));
        }
        FPos = p;
        if (p == FEnd) {
            if (!Fill())
                break;
            continue;
        }
        // A line end inside a run of text is no part of it; the run goes on behind it.
        if (*p == '\n') {
            ++FLine;
            ++FPos;
            continue;
        }
        if (*p == '\r') {
            ++FPos;
            continue;
        }
        break;
    }
    FTextView = FText;
    return TRtfToken::Text;
}

void TRtfTokenizer::SetWord(const char* word) {
    FWordLength = 0;
    for (; *word != '\0'; ++word)
        FWord[FWordLength++] = *word;
    FWordText = FWord;
    FWordId = FindRtfWord(FWord, FWordLength);
    FHasParam = false;
    FParam = 0;
}

bool TRtfTokenizer::SkipGroup() {
    FBinaryCut = false;
    long depth = 1;
    for (;;) {
        if (FPos == FEnd && !Fill())
            return false;
        const char* p = FPos;
        const char* end = FEnd;
        // Most of a skipped group is picture data: pass over bytes that mean nothing here.
        p = SkipGroupData(p, end);
        FPos = p;
        if (p == end)
            continue;
        ++FPos;
        switch (*p) {
        case '\n':
            ++FLine;
            break;
        case '{':
            ++depth;
            break;
        case '}':
            if (--depth == 0)
                return true;
            break;
        default: { // a backslash
            const int c = Peek();
            if (c == 'b') {
                // Only "\bin" needs reading here: its data may hold any byte.
                char word[4];
                std::size_t length = 0;
                int d = c;
                while (IsLetter(d) && length < 4) {
                    word[length++] = static_cast<char>(d);
                    ++FPos;
                    d = Peek();
                }
                if (length == 3 && std::memcmp(word, "bin", 3) == 0 && !IsLetter(d)) {
                    ReadParam();
                    if (Peek() == ' ')
                        ++FPos;
                    FBinaryLength = FHasParam && FParam > 0 ? static_cast<std::uint64_t>(FParam) : 0;
                    SkipBinary(FBinaryLength);
                    if (FBinaryCut)
                        return false;
                }
            } else if (c == '\n') {
                ++FLine;
                ++FPos;
            } else if (c != -1) {
                // An escaped brace or backslash is no group's brace.
                ++FPos;
            }
            break;
        }
        }
    }
}
