#include "helpsource/RtfTokenizer.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define QUILLAN_RTF_WIDE_SCAN 1
#endif

#include "helpsource/ByteScans.h"
#include "platform/Files.h"
#include "platform/HexDigit.h"

#if defined(__GNUC__) || defined(__clang__)
#define NOINLINE __attribute__((noinline))
#else
#define NOINLINE
#endif

namespace {

constexpr std::size_t BlockSize = 256 * 1024;

// What a byte means inside a run of text: 0 text, 2 text below 32 (a tab or a control byte);
// odd values end the run: 1 a line end (the run may go on behind it), 3 an RTF syntax byte.
constexpr std::uint8_t LineEndStop = 1;
constexpr std::uint8_t ControlStop = 2;
constexpr std::uint8_t SyntaxStop = 3;
struct TStopTable {
    std::uint8_t Stop[256] = {};
    TStopTable() {
        for (int b = 0; b < 32; ++b)
            Stop[b] = ControlStop;
        Stop[static_cast<unsigned char>('\\')] = SyntaxStop;
        Stop[static_cast<unsigned char>('{')] = SyntaxStop;
        Stop[static_cast<unsigned char>('}')] = SyntaxStop;
        Stop[static_cast<unsigned char>('\r')] = LineEndStop;
        Stop[static_cast<unsigned char>('\n')] = LineEndStop;
    }
};
const TStopTable Stops;

// The first byte from `p` on that is no plain text (a syntax byte, a line end or any byte below
// 32), or `end`; 16 bytes at a time, then byte by byte.
const char* SkipPlainTextNarrow(const char* p, const char* end) {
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

#ifdef QUILLAN_RTF_WIDE_SCAN
// The bytes that end a run of text in the 32-byte scans (0x1F: the bytes up to it), 32 of each, set at
// start-up and read from memory: built in registers, they would cost more instructions than the
// run's bytes.
struct alignas(32) TWideStopBytes {
    char Byte[4][32];
};
TWideStopBytes MakeWideStopBytes() {
    TWideStopBytes stops{};
    const char bytes[4] = {'\\', '{', '}', 0x1F};
    for (int k = 0; k < 4; ++k)
        for (int i = 0; i < 32; ++i)
            stops.Byte[k][i] = bytes[k];
    return stops;
}
const TWideStopBytes WideStopBytes = MakeWideStopBytes();

// SkipPlainTextNarrow, 32 bytes at a time while that many are left.
__attribute__((target("avx2"))) const char* SkipPlainTextWide(const char* p, const char* end) {
    const __m256i* constant = reinterpret_cast<const __m256i*>(WideStopBytes.Byte);
    const __m256i backslash = constant[0];
    const __m256i open = constant[1];
    const __m256i close = constant[2];
    const __m256i below32 = constant[3];
    while (end - p >= 32) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
        const __m256i special = _mm256_or_si256(
            _mm256_or_si256(_mm256_cmpeq_epi8(v, backslash), _mm256_cmpeq_epi8(v, open)),
            _mm256_or_si256(_mm256_cmpeq_epi8(v, close), _mm256_cmpeq_epi8(_mm256_max_epu8(v, below32), below32)));
        const unsigned mask = static_cast<unsigned>(_mm256_movemask_epi8(special));
        if (mask != 0)
            return p + __builtin_ctz(mask);
        p += 32;
    }
    return SkipPlainTextNarrow(p, end);
}
#endif

using TTextScan = const char* (*)(const char*, const char*);

// The widest scan the processor runs. QUILLAN_SCAN_WIDTH=16 in the environment keeps to the
// 16-byte loop, so that tests run it on machines that have the wider one too.
TTextScan ChooseTextScan() {
#ifdef QUILLAN_RTF_WIDE_SCAN
    if (WideScansAllowed())
        return SkipPlainTextWide;
#endif
    return SkipPlainTextNarrow;
}

const TTextScan SkipPlainTextAfterFirst = ChooseTextScan();

#ifdef QUILLAN_RTF_WIDE_SCAN
// Whether TextAt looks at 32 bytes at a time.
const bool WideTextAt = WideScansAllowed();

#endif

// The first byte from `p` on that is no plain text, or `end`. Most runs are short: their first
// 16 bytes are looked at here, longer ones handed to the widest scan.
inline const char* SkipPlainText(const char* p, const char* end) {
#ifdef __SSE2__
    if (end - p >= 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i below32 = _mm_set1_epi8(0x1F);
        const __m128i special = _mm_or_si128(
            _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\\')), _mm_cmpeq_epi8(v, _mm_set1_epi8('{'))),
            _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('}')), _mm_cmpeq_epi8(_mm_max_epu8(v, below32), below32)));
        const int mask = _mm_movemask_epi8(special);
        if (mask != 0)
            return p + __builtin_ctz(static_cast<unsigned>(mask));
        p += 16;
    }
#endif
    return SkipPlainTextAfterFirst(p, end);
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

bool IsDigit(int c) {
    return c >= '0' && c <= '9';
}

// Longer control words than this are cut: RTF allows 32 letters.
constexpr std::size_t MaxWordLength = 32;

} // namespace

inline const TRtfTokenizer::TWordRun* TRtfTokenizer::MatchRun(const char* p) const {
    for (const TWordRun& run : FRuns) {
#ifdef __SSE2__
        auto same16 = [&](std::size_t at) {
            const __m128i data = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at));
            const __m128i kept = _mm_loadu_si128(reinterpret_cast<const __m128i*>(run.Bytes + at));
            return _mm_movemask_epi8(_mm_cmpeq_epi8(data, kept)) == 0xFFFF;
        };
#else
        auto same16 = [&](std::size_t at) { return std::memcmp(p + at, run.Bytes + at, 16) == 0; };
#endif
        // A kept run holds 16 bytes or more; an empty slot begins with no backslash.
        if (!same16(0) || static_cast<std::size_t>(FEnd - p) < run.Size)
            continue;
        std::size_t at = 16;
        while (at + 16 <= run.Size && same16(at))
            at += 16;
        if (at + 16 <= run.Size || (at < run.Size && !same16(run.Size - 16)))
            continue;
        return &run;
    }
    return nullptr;
}

inline TRtfToken TRtfTokenizer::ReplayWord(const char* p) {
    const TWordRecord& word = FReplayRun->Words[FReplayNext];
    FWordText = p + 1;
    FWordLength = word.Length;
    FWordId = word.Id;
    FHasParam = word.HasParam;
    FParam = word.Param;
    FPos = p + word.Bytes;
    FReplayAt = ++FReplayNext < FReplayRun->Count ? FPos : nullptr;
    return TRtfToken::Word;
}

inline void TRtfTokenizer::RecordWord(const char* p, const char* q, std::size_t length, bool hasParam, int param) {
    if (p != FRecordEnd) {
        FRecordStart = p;
        FRecordCount = 0;
    }
    if (FRecordCount == MaxRunWords || static_cast<std::size_t>(q - FRecordStart) >= MaxRunBytes) {
        FRecordEnd = nullptr; // too long to keep
        return;
    }
    TWordRecord& word = FRecord[FRecordCount++];
    word.Bytes = static_cast<std::uint16_t>(q - p);
    word.Length = static_cast<std::uint8_t>(length);
    word.Id = FWordId;
    word.HasParam = hasParam;
    word.Param = param;
    FRecordEnd = q;
    if (*q != '\\') {
        // The run ends here: the byte behind it is part of what must come again.
        if (FRecordCount >= MinRunWords && q - FRecordStart + 1 >= 16)
            KeepRun(q);
        FRecordEnd = nullptr;
    }
}

NOINLINE void TRtfTokenizer::KeepRun(const char* behind) {
    TWordRun& run = FRuns[FNextRunSlot];
    if (!FRunMatched)
        FNextRunSlot = (FNextRunSlot + 1) % RunSlots;
    run.Size = static_cast<std::size_t>(behind - FRecordStart) + 1;
    std::memcpy(run.Bytes, FRecordStart, run.Size);
    run.Count = FRecordCount;
    std::copy(FRecord, FRecord + FRecordCount, run.Words);
    std::size_t known = run.Count;
    std::size_t unknownBytes = 0;
    for (std::size_t i = run.Count; i-- > 0;) {
        TWordRecord& word = run.Words[i];
        if (word.Id != TRtfWord::None) {
            known = i;
            unknownBytes = 0;
        } else {
            unknownBytes += word.Bytes;
        }
        word.NextKnown = static_cast<std::uint8_t>(known);
        word.UnknownBytes = static_cast<std::uint16_t>(unknownBytes);
    }
}

NOINLINE void TRtfTokenizer::KeepShortWord(const char* p, std::size_t bytes, std::size_t length, bool hasParam,
                                           int param) {
    TShortWord& known = FShortWords[ShortWordSlot(p)];
    known.Mask = bytes == 8 ? ~std::uint64_t(0) : (std::uint64_t(1) << (8 * bytes)) - 1;
    std::uint64_t head;
    std::memcpy(&head, p, sizeof head);
    known.Key = head & known.Mask;
    known.Word.Bytes = static_cast<std::uint16_t>(bytes);
    known.Word.Length = static_cast<std::uint8_t>(length);
    known.Word.Id = FWordId;
    known.Word.HasParam = hasParam;
    known.Word.Param = param;
}

// WordAt, TextAt and Next() are written so that the common tokens need no call that returns (the
// others are handed on as the last step): they then run without saving registers. The words
// handed out again come first, before anything that needs registers saved.
TRtfToken TRtfTokenizer::WordAt(const char* p) {
    if (p == FReplayAt)
        return ReplayWord(p);
    // Kept words are looked for where a run begins: a match part way through the run being
    // recorded would keep that run from being kept whole.
    if (p != FRecordEnd) {
        // A short word ended by a blank, read before: its bytes decide all of it. One that a run
        // goes on behind is read, so that the run is recorded.
        std::uint64_t head;
        std::memcpy(&head, p, sizeof head);
        const TShortWord& known = FShortWords[ShortWordSlot(p)];
        if ((head & known.Mask) == known.Key && p[known.Word.Bytes] != '\\') {
            FWordText = p + 1;
            FWordLength = known.Word.Length;
            FWordId = known.Word.Id;
            FHasParam = known.Word.HasParam;
            FParam = known.Word.Param;
            FPos = p + known.Word.Bytes;
            return TRtfToken::Word;
        }
        return RunOrWordAt(p);
    }
    return ReadWordAt(p);
}

// WordAt where a run begins and no short word matched: a kept run, or the word read.
NOINLINE TRtfToken TRtfTokenizer::RunOrWordAt(const char* p) {
    if (const TWordRun* run = MatchRun(p)) {
        FReplayRun = run;
        FReplayNext = 0;
        // The run last matched stays: the other slot takes the runs kept from now on.
        FNextRunSlot = static_cast<std::size_t>(run - FRuns + 1) % RunSlots;
        FRunMatched = true;
        return ReplayWord(p);
    }
    return ReadWordAt(p);
}

// WordAt for a word read from its bytes.
TRtfToken TRtfTokenizer::ReadWordAt(const char* p) {
    TRtfWordKey key;
    const std::size_t length = RtfLetterRun(p + 1, key);
    if (length - 1 >= 15) {
        if (length == 0)
            return SymbolAt(p);
        FPos = p;
        return NextCarefully(); // a long word
    }
    // FastMargin leaves room for the letters, a sign and 9 digits behind them.
    const char* q = p + 1 + length;
    bool negative = false;
    if (*q == '-') {
        ++q;
        negative = IsDigit(static_cast<unsigned char>(*q)); // a lone "-" after a word is dropped
    }
    const char* const digits = q;
    std::uint32_t value = 0;
    while (IsDigit(static_cast<unsigned char>(*q))) {
        value = value * 10 + static_cast<std::uint32_t>(*q - '0');
        if (++q - digits > 8) {
            FPos = p;
            return NextCarefully(); // a long number: rare, and read with care
        }
    }
    const bool hasParam = q != digits;
    if (*q == ' ')
        ++q;
    // Up to 8 digits: within the signed 32-bit range.
    FParam = negative ? -static_cast<int>(value) : static_cast<int>(value);
    FHasParam = hasParam;
    FWordText = p + 1;
    FWordLength = static_cast<std::uint8_t>(length);
    FWordId = FindRtfWord(key);
    FPos = q;
    if (FWordId == TRtfWord::bin)
        return BinaryAfterWord();
    // Only words in a run of more than one are recorded; a word on its own is kept when short.
    if (p == FRecordEnd || *q == '\\')
        RecordWord(p, q, length, hasParam, FParam);
    else if (q[-1] == ' ' && q - p <= 8)
        KeepShortWord(p, static_cast<std::size_t>(q - p), length, hasParam, FParam);
    return TRtfToken::Word;
}

TRtfToken TRtfTokenizer::SymbolAt(const char* p) {
    // "\'hh" is how most documents write their letters outside ASCII: read here when both digits
    // are there; the other forms and the line ends behind a backslash are read carefully.
    const char c = p[1];
    if (c == '\'') {
        const int high = HexDigit(p[2]);
        const int low = HexDigit(p[3]);
        if ((high | low) >= 0) {
            FHexByte = static_cast<unsigned char>(high * 16 + low);
            FPos = p + 4;
            return TRtfToken::Hex;
        }
    } else if (c != '\n' && c != '\r') {
        FSymbol = c;
        FPos = p + 2;
        return TRtfToken::Symbol;
    }
    FPos = p;
    return NextCarefully();
}

NOINLINE TRtfToken TRtfTokenizer::BinaryAfterWord() {
    FBinaryLength = FHasParam && FParam > 0 ? static_cast<std::uint64_t>(FParam) : 0;
    SkipBinary(FBinaryLength);
    return TRtfToken::Binary;
}

// The run of text from `p` to `stop`, the first byte in it that is no plain text, handed out when
// that byte ends the run (a brace or a backslash); false when the run goes on behind it.
__attribute__((always_inline)) inline bool TRtfTokenizer::HandOutRunTo(const char* p, const char* stop) {
    if (Stops.Stop[static_cast<unsigned char>(*stop)] != SyntaxStop)
        return false;
    FTextView = std::string_view(p, static_cast<std::size_t>(stop - p));
    FTextHasControl = false;
    FPos = stop;
    return true;
}

#ifdef QUILLAN_RTF_WIDE_SCAN
// TextAt, 32 bytes at a time: most runs are read with one load.
__attribute__((target("avx2"))) TRtfToken TRtfTokenizer::TextAtWide(const char* p) {
    const __m256i* constant = reinterpret_cast<const __m256i*>(WideStopBytes.Byte);
    const char* scanned = p;
    for (int step = 0; step < FastMargin / 32; ++step, scanned += 32) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(scanned));
        const __m256i below32 = constant[3];
        const __m256i special =
            _mm256_or_si256(_mm256_or_si256(_mm256_cmpeq_epi8(v, constant[0]), _mm256_cmpeq_epi8(v, constant[1])),
                            _mm256_or_si256(_mm256_cmpeq_epi8(v, constant[2]),
                                            _mm256_cmpeq_epi8(_mm256_max_epu8(v, below32), below32)));
        const unsigned mask = static_cast<unsigned>(_mm256_movemask_epi8(special));
        if (mask != 0) {
            scanned += __builtin_ctz(mask);
            if (HandOutRunTo(p, scanned))
                return TRtfToken::Text;
            break;
        }
    }
    FPos = p;
    return TextRun(scanned);
}
#endif

TRtfToken TRtfTokenizer::TextAt(const char* p) {
    // Most runs are short and end at a syntax byte in the data in hand: they are handed out where
    // they stand. FastMargin bytes are readable at `p`.
#ifdef QUILLAN_RTF_WIDE_SCAN
    if (WideTextAt)
        return TextAtWide(p);
#endif
    const char* scanned = p;
#ifdef __SSE2__
    const __m128i below32 = _mm_set1_epi8(0x1F);
    for (int step = 0; step < FastMargin / 16; ++step, scanned += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(scanned));
        const __m128i special = _mm_or_si128(
            _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\\')), _mm_cmpeq_epi8(v, _mm_set1_epi8('{'))),
            _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('}')), _mm_cmpeq_epi8(_mm_max_epu8(v, below32), below32)));
        const int mask = _mm_movemask_epi8(special);
        if (mask != 0) {
            scanned += __builtin_ctz(static_cast<unsigned>(mask));
            if (HandOutRunTo(p, scanned))
                return TRtfToken::Text;
            break;
        }
    }
#endif
    FPos = p;
    return TextRun(scanned);
}

TRtfTokenizer::TRtfTokenizer(const FileHandle& file, std::size_t blockSize)
    : FFile(&file), FBuffer(blockSize != 0 ? blockSize : BlockSize) {
    FPos = FEnd = FBlockStart = FFastLimit = FBuffer.data();
}

TRtfTokenizer::TRtfTokenizer(const char* data, std::size_t size)
    : FPos(data), FEnd(data + size), FBlockStart(data), FAtEnd(true) {
    SetFastLimit();
}

void TRtfTokenizer::SetFastLimit() {
    FFastLimit = FEnd - FBlockStart >= FastMargin ? FEnd - FastMargin + 1 : FBlockStart;
}

bool TRtfTokenizer::Fill() {
    if (FAtEnd || FFile == nullptr)
        return false;
    FBlockOffset += static_cast<std::uint64_t>(FEnd - FBlockStart);
    // The buffer is read into again: positions in it from before mean nothing now.
    FReplayAt = nullptr;
    FRecordEnd = nullptr;
    const int n = ReadFileBytes(*FFile, FBuffer.data(), static_cast<int>(FBuffer.size()));
    if (n <= 0) {
        if (n < 0) {
            FReadFailed = true;
            FReadError = errno;
        }
        FAtEnd = true;
        FPos = FEnd = FFastLimit = FBuffer.data();
        return false;
    }
    FPos = FBuffer.data();
    FEnd = FPos + n;
    SetFastLimit();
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
            if (IsRtfLetter(c)) {
                FWordLength = 0;
                std::size_t letters = 0;
                // The letters are gathered in FWord, as the buffer may be refilled behind them.
                for (;;) {
                    const char* q = FPos;
                    while (q != FEnd && IsRtfLetter(static_cast<unsigned char>(*q))) {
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
            return TextRun(FPos);
        }
    }
}

TRtfToken TRtfTokenizer::TextRun(const char* scanned) {
    // A run that lies in the data in hand is handed out where it stands. Reading a file, one that
    // goes over line ends is joined in place: each piece moves up to the end of the one before
    // (`joined`, null while there is no gap). A run that crosses a block's end, or goes over line
    // ends in memory, is gathered in FText.
    FTextHasControl = false;
    const char* const start = FPos;
    const char* piece = start; // the part of the run not yet moved or gathered
    const char* p = scanned;
    char* joined = nullptr;
    bool gathered = false;
    for (;;) {
        if (p == FEnd) {
            if (!gathered) {
                FText.assign(start, static_cast<std::size_t>((joined != nullptr ? joined : piece) - start));
                gathered = true;
            }
            FText.append(piece, static_cast<std::size_t>(p - piece));
            FPos = p;
            if (!Fill())
                break;
            p = piece = FPos;
            continue;
        }
        const std::uint8_t stop = Stops.Stop[static_cast<unsigned char>(*p)];
        if (stop == 0) {
            p = SkipPlainText(p, FEnd);
            continue;
        }
        if (stop == ControlStop) {
            FTextHasControl = true;
            p = SkipPlainText(p + 1, FEnd);
            continue;
        }
        const std::size_t length = static_cast<std::size_t>(p - piece);
        if (stop == SyntaxStop) {
            FPos = p;
            if (gathered) {
                FText.append(piece, length);
                break;
            }
            if (joined != nullptr) {
                if (length != 0) // nothing behind the last line end
                    std::memmove(joined, piece, length);
                p = joined + length;
            }
            FTextView = std::string_view(start, static_cast<std::size_t>(p - start));
            return TRtfToken::Text;
        }
        // Line ends inside a run of text are no part of it; the run goes on behind them.
        const char* const lineEnd = p;
        do {
            FLine += *p == '\n';
            ++p;
        } while (p != FEnd && Stops.Stop[static_cast<unsigned char>(*p)] == LineEndStop);
        if (gathered) {
            FText.append(piece, length);
        } else if (FFile == nullptr) {
            FText.assign(start, length);
            gathered = true;
        } else if (joined == nullptr) {
            joined = FBuffer.data() + (lineEnd - FBuffer.data());
        } else {
            std::memmove(joined, piece, length);
            joined += length;
        }
        piece = p;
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

bool TRtfTokenizer::SkipGroupQuickly(const char*& from, long& depth) {
    const char* p = from;
#ifdef __SSE2__
    bool done = false;
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i open = _mm_set1_epi8('{');
    const __m128i close = _mm_set1_epi8('}');
    const __m128i lineFeed = _mm_set1_epi8('\n');
    auto special = [&](const char* at) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
        return static_cast<std::uint32_t>(
            _mm_movemask_epi8(_mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, backslash), _mm_cmpeq_epi8(v, open)),
                                           _mm_or_si128(_mm_cmpeq_epi8(v, close), _mm_cmpeq_epi8(v, lineFeed)))));
    };
    // 32 bytes, and behind them the 4 that a backslash at the last of them may need ("\bin" and
    // the byte after it).
    while (!done && FEnd - p >= 32 + 4) {
        std::uint32_t mask = special(p) | special(p + 16) << 16;
        std::size_t next = 32;
        while (mask != 0) {
            const std::size_t at = static_cast<std::size_t>(__builtin_ctz(mask));
            mask &= mask - 1;
            const char* q = p + at;
            if (*q == '{') {
                ++depth;
            } else if (*q == '}') {
                if (--depth == 0) {
                    FPos = q + 1;
                    return true;
                }
            } else if (*q == '\n') {
                ++FLine;
            } else {
                // A backslash: the byte behind it is no brace, backslash or line end of the group.
                const char c = q[1];
                if (c == 'b' && q[2] == 'i' && q[3] == 'n' && !IsRtfLetter(static_cast<unsigned char>(q[4]))) {
                    next = at; // "\bin" and its data: read carefully
                    done = true;
                    break;
                }
                if (c == '\n')
                    ++FLine;
                if (c == '\\' || c == '{' || c == '}' || c == '\n') {
                    if (at == 31)
                        next = 33;
                    else
                        mask &= ~(std::uint32_t(1) << (at + 1));
                }
            }
        }
        p += next;
    }
#else
    (void)depth;
#endif
    from = p;
    return false;
}

bool TRtfTokenizer::SkipGroup() {
    FBinaryCut = false;
    long depth = 1;
    for (;;) {
        if (FPos == FEnd && !Fill())
            return false;
        const char* p = FPos;
        const char* end = FEnd;
        // Most of a skipped group is picture data or text: it is read 32 bytes at a time, and each
        // byte that matters in them is dealt with from a mask, but for "\b", which may begin
        // "\bin", and the last bytes in hand.
        if (SkipGroupQuickly(p, depth))
            return true;
        FPos = p;
        // Pass over bytes that mean nothing here.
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
                while (IsRtfLetter(d) && length < 4) {
                    word[length++] = static_cast<char>(d);
                    ++FPos;
                    d = Peek();
                }
                if (length == 3 && std::memcmp(word, "bin", 3) == 0 && !IsRtfLetter(d)) {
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
