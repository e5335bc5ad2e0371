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

bool IsLetter(int c) {
    return static_cast<unsigned>((c | 0x20) - 'a') < 26u;
}

bool IsDigit(int c) {
    return c >= '0' && c <= '9';
}

// Longer control words than this are cut: RTF allows 32 letters.
constexpr std::size_t MaxWordLength = 32;

} // namespace

TRtfTokenizer::TRtfTokenizer(const FileHandle& file) : FFile(&file), FBuffer(BlockSize) {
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

int TRtfTokenizer::Get() {
    if (FPos == FEnd && !Fill())
        return -1;
    return static_cast<unsigned char>(*FPos++);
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

TRtfToken TRtfTokenizer::Next() {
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
                std::uint32_t hash = 2166136261u;
                // The letters are taken straight from the buffer, which is refilled only when
                // a word runs on over its end.
                for (;;) {
                    const char* q = FPos;
                    while (q != FEnd && IsLetter(static_cast<unsigned char>(*q))) {
                        if (FWordLength < MaxWordLength) {
                            FWord[FWordLength++] = *q;
                            hash = (hash ^ static_cast<unsigned char>(*q)) * 16777619u;
                        }
                        ++q;
                    }
                    FPos = q;
                    if (q != FEnd || !Fill())
                        break;
                }
                FWordHash = hash;
                ReadParam();
                if (Peek() == ' ')
                    ++FPos;
                if (Word() == "bin") {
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
        default: {
            // A run that lies in one block is handed out where it stands; one that crosses
            // a block's end or a line end is gathered in FText.
            FTextHasControl = false;
            bool gathered = false;
            const char* start = FPos;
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
                if (p != FEnd && *p != '\n' && *p != '\r' && !gathered) {
                    FTextView = std::string_view(start, static_cast<std::size_t>(p - start));
                    FPos = p;
                    return TRtfToken::Text;
                }
                if (!gathered) {
                    FText.assign(start, static_cast<std::size_t>(p - start));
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
        }
    }
}

void TRtfTokenizer::SetWord(const char* word) {
    FWordLength = 0;
    FWordHash = 2166136261u;
    for (; *word != '\0'; ++word) {
        FWord[FWordLength++] = *word;
        FWordHash = (FWordHash ^ static_cast<std::uint32_t>(static_cast<unsigned char>(*word))) * 16777619u;
    }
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
        while (p != end) {
            const char b = *p;
            if (b == '{' || b == '}' || b == '\\' || b == '\n')
                break;
            ++p;
        }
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
