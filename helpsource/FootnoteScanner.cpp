// The footnotes-only reading: a help source's topics with their footnotes, without their bodies.
//
// It gives what the reader gives with THelpReadOptions::Body false, but reads the bytes itself:
// body text is passed over 16 bytes at a time and only its last byte is kept (a footnote's mark),
// and control words are only looked up, most of them to be dropped at once. What the reader keeps
// for diagnostics and bodies (hidden text, runs, table rows, paragraph formats) is not kept here;
// what decides a topic's end, its footnotes and its lines is followed exactly as the reader does.

#include "helpsource/HelpSource.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#endif

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "helpsource/ByteScans.h"
#include "helpsource/DocumentHeader.h"
#include "helpsource/HelpCommands.h"
#include "helpsource/RtfWords.h"
#include "helpsource/TextFile.h"
#include "platform/Files.h"
#include "platform/HexDigit.h"

#if defined(__GNUC__) || defined(__clang__)
#define QUILLAN_INLINE inline __attribute__((always_inline))
#define QUILLAN_NOINLINE __attribute__((noinline))
#else
#define QUILLAN_INLINE inline
#define QUILLAN_NOINLINE
#endif

namespace {

// Where the text of a group goes.
enum class TDest : std::uint8_t { Body, FontTable, ColorTable, Footnote, Command };

// What a group's state holds that matters here: hidden text is no mark, the font decides the code
// page of \uN, and \ucN the bytes skipped behind it.
struct TGroup {
    int Font = 0;
    TDest Dest = TDest::Body;
    std::uint8_t UcSkip = 1;
    bool Hidden = false;
};

enum class TToken : std::uint8_t { End, GroupOpen, GroupClose, Word, Symbol, Hex, Text, Binary };

enum class TSpecial : std::uint8_t { LineBreak, Tab, NonBreakingSpace, NonBreakingHyphen, SoftHyphen };

inline bool IsDigit(unsigned char c) {
    return c >= '0' && c <= '9';
}

inline bool IsLineEnd(char c) {
    return c == '\n' || c == '\r';
}

// The first "{", "}" or "\" from `p` on, or `end`; 16 bytes at a time, then byte by byte.
const char* FindSyntaxNarrow(const char* p, const char* end) {
#ifdef __SSE2__
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i open = _mm_set1_epi8('{');
    const __m128i close = _mm_set1_epi8('}');
    while (end - p >= 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const int mask = _mm_movemask_epi8(_mm_or_si128(
            _mm_or_si128(_mm_cmpeq_epi8(v, backslash), _mm_cmpeq_epi8(v, open)), _mm_cmpeq_epi8(v, close)));
        if (mask != 0)
            return p + __builtin_ctz(static_cast<unsigned>(mask));
        p += 16;
    }
#endif
    while (p != end && *p != '\\' && *p != '{' && *p != '}')
        ++p;
    return p;
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define QUILLAN_FOOTNOTE_WIDE_SCAN 1
// FindSyntaxNarrow, 32 bytes at a time while that many are left.
__attribute__((target("avx2"))) const char* FindSyntaxWide(const char* p, const char* end) {
    const __m256i backslash = _mm256_set1_epi8('\\');
    const __m256i open = _mm256_set1_epi8('{');
    const __m256i close = _mm256_set1_epi8('}');
    while (end - p >= 32) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
        const unsigned mask = static_cast<unsigned>(_mm256_movemask_epi8(
            _mm256_or_si256(_mm256_or_si256(_mm256_cmpeq_epi8(v, backslash), _mm256_cmpeq_epi8(v, open)),
                            _mm256_cmpeq_epi8(v, close))));
        if (mask != 0)
            return p + __builtin_ctz(mask);
        p += 32;
    }
    return FindSyntaxNarrow(p, end);
}

#endif

using TSyntaxScan = const char* (*)(const char*, const char*);

// The widest scan the processor runs (QUILLAN_SCAN_WIDTH=16 keeps to the 16-byte one, for tests).
#ifdef QUILLAN_FOOTNOTE_WIDE_SCAN
const TSyntaxScan FindSyntaxAfterFirst = WideScansAllowed() ? FindSyntaxWide : FindSyntaxNarrow;
#else
const TSyntaxScan FindSyntaxAfterFirst = FindSyntaxNarrow;
#endif

// The first "{", "}" or "\" from `p` on, or `end`. Most runs are short: their first 16 bytes are
// looked at here, longer ones handed to the widest scan.
inline const char* FindSyntax(const char* p, const char* end) {
#ifdef __SSE2__
    if (end - p >= 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const int mask = _mm_movemask_epi8(
            _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\\')), _mm_cmpeq_epi8(v, _mm_set1_epi8('{'))),
                         _mm_cmpeq_epi8(v, _mm_set1_epi8('}'))));
        if (mask != 0)
            return p + __builtin_ctz(static_cast<unsigned>(mask));
        p += 16;
    }
#endif
    return FindSyntaxAfterFirst(p, end);
}

class TFootnoteScanner {
public:
    // Reads `size` bytes at `data` (not copied).
    TFootnoteScanner(const char* data, std::size_t size, const std::string& path, THelpSink& sink, int firstTopic)
        : FPos(data), FEnd(data + size), FCounted(data), FAtEnd(true), FPath(path), FSink(sink),
          FNextTopic(firstTopic) {
        FDocument.Path = path;
    }

    // Reads the open file `file` (not owned) in blocks of `blockSize` bytes (0: a size that suits
    // large files).
    TFootnoteScanner(const FileHandle& file, std::size_t blockSize, const std::string& path, THelpSink& sink,
                     int firstTopic)
        : FFile(&file), FBuffer(blockSize != 0 ? blockSize : BlockSize), FPath(path), FSink(sink),
          FNextTopic(firstTopic) {
        FPos = FEnd = FCounted = FBuffer.data();
        FDocument.Path = path;
    }

    // Reads the document; gives the number of topics.
    int Read() {
        if (Next() != TToken::GroupOpen || Next() != TToken::Word || FWordLength < 3 ||
            std::memcmp(FWordText, "rtf", 3) != 0)
            return 0;             // not an RTF document
        FStack.push_back(FState); // the state outside the document
        ReadDocumentTokens();
        if (FEnded)
            SkipAfterEnd();
        FToken = FPos;
        if (!FEnded && FFootnoteDepth > 0)
            FinishFootnote();
        FinishTopic();
        BeginDocument();
        FSink.EndDocument(FDocument);
        return FTopicsRead;
    }

private:
    // ---- tokens

    // The line of the current token: line feeds before it, those of \bin data left out.
    int Line() {
        if (FToken > FCounted) {
            FLines += CountLineFeeds(FCounted, FToken);
            FCounted = FToken;
        }
        return static_cast<int>(FLines);
    }

    // The bytes from `keep` to the end of the data in hand moved to the start of the buffer and
    // more read behind them (the buffer grows when they fill half of it); gives where `keep`'s
    // byte now stands. FPos, FToken and FCounted move with the bytes. Reading the data from
    // memory, or at the end of the file, nothing changes.
    QUILLAN_NOINLINE const char* Refill(const char* keep) {
        if (FAtEnd)
            return keep;
        if (FCounted < keep) {
            FLines += CountLineFeeds(FCounted, keep);
            FCounted = keep;
        }
        const std::size_t kept = static_cast<std::size_t>(FEnd - keep);
        const std::size_t pos = static_cast<std::size_t>(std::max(FPos, keep) - keep);
        const std::size_t token = static_cast<std::size_t>(std::max(FToken, keep) - keep);
        const std::size_t counted = static_cast<std::size_t>(FCounted - keep);
        if (kept * 2 > FBuffer.size()) {
            std::vector<char> larger(FBuffer.size() * 2);
            std::memcpy(larger.data(), keep, kept);
            FBuffer.swap(larger);
        } else {
            std::memmove(FBuffer.data(), keep, kept);
        }
        char* const base = FBuffer.data();
        std::size_t filled = kept;
        do {
            const int n = ReadFileBytes(*FFile, base + filled, static_cast<int>(FBuffer.size() - filled));
            if (n <= 0) {
                FAtEnd = true; // a read error ends the data there, as it does for the reader
                break;
            }
            filled += static_cast<std::size_t>(n);
        } while (filled < FBuffer.size() / 2);
        FEnd = base + filled;
        FPos = base + pos;
        FToken = base + token;
        FCounted = base + counted;
        return base;
    }

    // Skips `count` bytes of \bin data from `p`; null when the data end first. Its bytes are no lines.
    const char* PassBinary(const char* p, std::uint64_t count) {
        if (p > FCounted) {
            FLines += CountLineFeeds(FCounted, p);
            FCounted = p;
        }
        while (count > static_cast<std::uint64_t>(FEnd - p)) {
            count -= static_cast<std::uint64_t>(FEnd - p);
            FCounted = FPos = FEnd;
            if (FAtEnd)
                return nullptr;
            p = Refill(FEnd);
        }
        FCounted = p + count;
        return p + count;
    }

    QUILLAN_INLINE TToken Next() {
        if (FEnd - FPos < Margin && !FAtEnd)
            Refill(FPos);
        for (const char* p = FPos;; ++p) {
            if (p == FEnd) {
                if (!FAtEnd) {
                    FPos = p;
                    p = Refill(p) - 1;
                    continue;
                }
                FToken = FPos = p;
                return TToken::End;
            }
            switch (*p) {
            case '\n':
            case '\r':
                continue;
            case '{':
                FToken = p;
                FPos = p + 1;
                return TToken::GroupOpen;
            case '}':
                FToken = p;
                FPos = p + 1;
                return TToken::GroupClose;
            case '\\':
                FToken = p;
                return ControlAt(p);
            default:
                FToken = FPos = p;
                return TToken::Text;
            }
        }
    }

    QUILLAN_INLINE TToken ControlAt(const char* p) {
        const TToken token = ControlIn(p);
        if (FPos != FEnd || FAtEnd || token == TToken::Binary)
            return token;
        return ControlAgain(p);
    }

    // A word or number longer than the room kept for them: read again with more data.
    QUILLAN_NOINLINE TToken ControlAgain(const char* p) {
        for (;;) {
            p = Refill(p);
            const TToken token = ControlIn(p);
            if (FPos != FEnd || FAtEnd || token == TToken::Binary)
                return token;
        }
    }

    QUILLAN_INLINE TToken ControlIn(const char* p) {
        const char* q = p + 1;
        if (q == FEnd) {
            FPos = q;
            return TToken::End; // a backslash at the very end: nothing follows it
        }
        const unsigned char c = static_cast<unsigned char>(*q);
        if (IsRtfLetter(c)) {
            const char* letters = q;
            std::size_t length;
            TRtfWordKey key;
            if (FEnd - q >= 16 && (length = RtfLetterRun(q, key)) < 16) {
                q += length;
                FWord = FindRtfWord(key);
            } else {
                do
                    ++q;
                while (q != FEnd && IsRtfLetter(static_cast<unsigned char>(*q)));
                length = static_cast<std::size_t>(q - letters);
                // Longer words than RTF allows are no word the reader knows.
                FWord = length <= 32 ? FindRtfWord(letters, length) : TRtfWord::None;
            }
            FWordText = letters;
            FWordLength = length;
            q = ReadParam(q);
            FPos = q;
            if (FWord == TRtfWord::bin) {
                if (q == FEnd && !FAtEnd)
                    return TToken::Word; // read again with more data
                const std::uint64_t count = FHasParam && FParam > 0 ? static_cast<std::uint64_t>(FParam) : 0;
                const char* end = PassBinary(q, count);
                FPos = end != nullptr ? end : FEnd;
                return TToken::Binary;
            }
            return TToken::Word;
        }
        if (c == '\'') {
            q = p + 2;
            const int high = q != FEnd ? HexDigit(*q) : -1;
            if (high < 0) {
                // "\'" without digits: the byte 0, nothing taken behind it.
                FHexByte = 0;
                FPos = q;
                return TToken::Hex;
            }
            ++q;
            const int low = q != FEnd ? HexDigit(*q) : -1;
            if (low < 0) {
                FHexByte = static_cast<unsigned char>(high);
                FPos = q;
                return TToken::Hex;
            }
            FHexByte = static_cast<unsigned char>(high * 16 + low);
            FPos = q + 1;
            return TToken::Hex;
        }
        if (IsLineEnd(static_cast<char>(c))) {
            // "\" before a line end is a paragraph mark.
            ++q;
            if (c == '\r' && q != FEnd && *q == '\n')
                ++q;
            FPos = q;
            FWord = TRtfWord::par;
            FWordText = "par";
            FWordLength = 3;
            FHasParam = false;
            FParam = 0;
            return TToken::Word;
        }
        FSymbol = static_cast<char>(c);
        FPos = q + 1;
        return TToken::Symbol;
    }

    // A control word's parameter at `q` and the blank that ends it; gives what follows.
    const char* ReadParam(const char* q) {
        FHasParam = false;
        FParam = 0;
        if (FEnd - q >= 10 && IsDigit(static_cast<unsigned char>(*q))) {
            // Up to 8 digits (most parameters) need no care for the range.
            std::uint32_t value = static_cast<std::uint32_t>(*q++ - '0');
            for (int digits = 1; IsDigit(static_cast<unsigned char>(*q)); ++q)
                if (++digits > 8)
                    return ReadLongParam(q - digits + 1);
                else
                    value = value * 10 + static_cast<std::uint32_t>(*q - '0');
            FHasParam = true;
            FParam = static_cast<int>(value);
            return *q == ' ' ? q + 1 : q;
        }
        return ReadLongParam(q);
    }

    const char* ReadLongParam(const char* q) {
        bool negative = false;
        if (q != FEnd && *q == '-') {
            ++q;
            if (q == FEnd || !IsDigit(static_cast<unsigned char>(*q)))
                return q != FEnd && *q == ' ' ? q + 1 : q; // a lone "-" is dropped
            negative = true;
        }
        long long value = 0;
        while (q != FEnd && IsDigit(static_cast<unsigned char>(*q))) {
            if (value < 10000000000LL)
                value = value * 10 + (*q - '0');
            ++q;
            FHasParam = true;
        }
        if (negative)
            value = -value;
        value = std::min(std::max(value, -2147483648LL), 2147483647LL);
        FParam = static_cast<int>(value);
        return q != FEnd && *q == ' ' ? q + 1 : q;
    }

    // The end of a run of text from `p` (the first byte that is "{", "}" or "\"); notes its last
    // byte that is no line end.
    const char* ScanText(const char* p) {
        const char* stop = FindSyntax(p, FEnd);
        while (stop == FEnd && !FAtEnd) {
            // The run goes on behind the data in hand: it is read whole.
            const std::size_t scanned = static_cast<std::size_t>(stop - p);
            p = Refill(p);
            stop = FindSyntax(p + scanned, FEnd);
        }
        const char* last = stop - 1;
        while (last > p && IsLineEnd(*last))
            --last;
        FTextLast = *last;
        return stop;
    }

    // Skips the rest of the current group and its closing brace, "\bin" data included; false
    // when the data end first.
    bool SkipGroup() {
        long depth = 1;
        const char* p = FPos;
        for (;;) {
            p = FindSyntax(p, FEnd);
            if (p == FEnd) {
                FPos = p;
                if (FAtEnd)
                    return false;
                p = Refill(p);
                continue;
            }
            if (*p == '\\' && FEnd - p < Margin && !FAtEnd) {
                FPos = p;
                p = Refill(p); // room for "\bin" and its number
                continue;
            }
            const char c = *p++;
            if (c == '{') {
                ++depth;
            } else if (c == '}') {
                if (--depth == 0) {
                    FPos = p;
                    return true;
                }
            } else if (p != FEnd) {
                // Only "\bin" needs reading: its data may hold any byte. Anything else behind a
                // backslash is no brace or backslash of the group.
                if (FEnd - p >= 3 && std::memcmp(p, "bin", 3) == 0 &&
                    (FEnd - p == 3 || !IsRtfLetter(static_cast<unsigned char>(p[3])))) {
                    const char* const backslash = p - 1;
                    p = ReadParam(p + 3);
                    if (p == FEnd && !FAtEnd) {
                        FPos = backslash;
                        p = Refill(backslash); // a longer number than the room kept: read again
                        continue;
                    }
                    const std::uint64_t count = FHasParam && FParam > 0 ? static_cast<std::uint64_t>(FParam) : 0;
                    p = PassBinary(p, count);
                    if (p == nullptr) {
                        FPos = FEnd;
                        return false;
                    }
                } else {
                    ++p;
                }
            }
        }
    }

    // The tokens behind the document's closing brace change nothing but the line count.
    void SkipAfterEnd() {
        for (;;) {
            const TToken token = Next();
            if (token == TToken::End)
                return;
            if (token == TToken::GroupOpen)
                SkipGroup();
            else if (token == TToken::Text)
                FPos = ScanText(FPos);
        }
    }

    // ---- the reader's steps

    void ReadDocumentTokens() {
        for (;;) {
            const TToken token = Next();
            if (token == TToken::End)
                return;
            const bool groupStart = FGroupStart;
            FGroupStart = false;
            switch (token) {
            case TToken::GroupOpen:
                FStack.push_back(FState);
                FGroupStart = true;
                if (FState.Dest == TDest::Command)
                    FState.Dest = TDest::Body;
                break;
            case TToken::GroupClose:
                CloseGroup();
                if (FEnded)
                    return;
                break;
            case TToken::Word:
                if (FUnicodeSkip > 0) {
                    --FUnicodeSkip;
                    break;
                }
                if (groupStart && (FSkipNextDestination || FWord == TRtfWord::Skipped)) {
                    // A destination that holds no help text: the group is passed over whole.
                    FSkipNextDestination = false;
                    if (!SkipGroup())
                        break;
                    FState = FStack.back();
                    FStack.pop_back();
                    break;
                }
                FSkipNextDestination = false;
                Word();
                if (FEnded)
                    return;
                break;
            case TToken::Symbol:
                if (FSymbol == '*' && groupStart) {
                    FSkipNextDestination = true;
                    FGroupStart = true; // the destination word follows
                    break;
                }
                if (FUnicodeSkip > 0) {
                    --FUnicodeSkip;
                    break;
                }
                Symbol(FSymbol);
                break;
            case TToken::Hex:
                if (FUnicodeSkip > 0) {
                    --FUnicodeSkip;
                    break;
                }
                TextByte(static_cast<char>(FHexByte));
                break;
            case TToken::Text:
                TextToken(groupStart);
                break;
            case TToken::Binary:
                if (FUnicodeSkip > 0)
                    --FUnicodeSkip;
                break;
            case TToken::End:
                break;
            }
        }
    }

    void TextToken(bool groupStart) {
        const char* const stop = ScanText(FPos);
        const char* const start = FToken; // where the run now stands in the data in hand
        FPos = stop;
        if (FUnicodeSkip == 0 && FState.Dest == TDest::Body && !FInBraceCommand &&
            !(groupStart && MayStartPicture(start, stop))) {
            if (FState.Hidden)
                return; // hidden text marks no footnote
            if (FTopicHasContent && FContentSinceFootnote && static_cast<unsigned char>(FTextLast) >= 32) {
                // Only the last byte can still matter: it may be a footnote's mark. (Bytes below
                // 32 before it end runs and make tabs, which change nothing here.)
                FContentBeforeLastByte = true;
                FContentSinceFootnoteBeforeLastByte = true;
                FLastByte = FTextLast;
                FLastWasChftn = false;
                FParagraphOpen = true;
                return;
            }
        }
        // The reader's way, on the run's bytes without its line ends.
        FText.clear();
        for (const char* p = start; p != stop;) {
            const char* q = p;
            while (q != stop && !IsLineEnd(*q))
                ++q;
            FText.append(p, static_cast<std::size_t>(q - p));
            while (q != stop && IsLineEnd(*q))
                ++q;
            p = q;
        }
        std::size_t skip = 0;
        if (FUnicodeSkip > 0) {
            skip = std::min<std::size_t>(static_cast<std::size_t>(FUnicodeSkip), FText.size());
            FUnicodeSkip -= static_cast<int>(skip);
        }
        if (skip >= FText.size())
            return;
        const std::string_view text = std::string_view(FText).substr(skip);
        if (groupStart && FState.Dest == TDest::Body && MayBePictureCommand(text)) {
            TPictureRef picture;
            if (ParsePictureCommand(std::string(text), picture)) {
                FState.Dest = TDest::Command;
                FCommandText = std::string(text);
                return;
            }
        }
        Text(text.data(), text.size());
    }

    // Whether a run of text at a group's start may begin with "bm" (a picture command) behind
    // its blanks and line ends.
    static bool MayStartPicture(const char* p, const char* stop) {
        while (p != stop && (*p == ' ' || IsLineEnd(*p)))
            ++p;
        return p != stop && (*p | 0x20) == 'b';
    }

    void Text(const char* text, std::size_t size) {
        switch (FState.Dest) {
        case TDest::Body:
            BodyText(text, size);
            break;
        case TDest::Command:
            FCommandText.append(text, size);
            break;
        case TDest::Footnote:
            if (!FState.Hidden)
                FFootnoteText.append(text, size);
            break;
        case TDest::FontTable:
            FontTableText(FDocument, FFont, text, size);
            break;
        case TDest::ColorTable:
            ColorTableText(FDocument, FColor, FColorSet, text, size);
            break;
        }
    }

    void TextByte(char c) { Text(&c, 1); }

    void BodyText(const char* text, std::size_t size) {
        if (FState.Hidden)
            return;
        if (FInBraceCommand) {
            FBraceText.append(text, size);
            return;
        }
        // Bytes below 32 are no text, except the tab, which is a tab stop.
        std::size_t start = 0;
        for (std::size_t i = 0; i < size; ++i) {
            const unsigned char c = static_cast<unsigned char>(text[i]);
            if (c >= 32)
                continue;
            if (i > start)
                AddTextRun(text + start, i - start);
            if (c == '\t')
                AddRun();
            start = i + 1;
        }
        if (size > start)
            AddTextRun(text + start, size - start);
    }

    void MarkContent() {
        FContentSinceFootnote = true;
        if (!FTopicHasContent) {
            FTopicHasContent = true;
            if (FTopic.Line == 0)
                FTopic.Line = Line();
        }
    }

    void AddTextRun(const char* text, std::size_t size) {
        if (FState.Hidden || size == 0)
            return;
        // The last byte of text may turn out to be a footnote's mark, which is no content.
        bool blank = true;
        for (std::size_t i = 0; i + 1 < size && blank; ++i)
            blank = text[i] == ' ';
        FContentBeforeLastByte = FTopicHasContent || !blank;
        FContentSinceFootnoteBeforeLastByte = FContentSinceFootnote || !blank;
        FLastByte = text[size - 1];
        if (!blank || text[size - 1] != ' ')
            MarkContent();
        FLastWasChftn = false;
        FParagraphOpen = true;
    }

    // A run other than text: a break, a tab, a picture, an embedded command.
    void AddRun() {
        if (FState.Hidden)
            return;
        FLastByte = 0;
        MarkContent();
        FContentBeforeLastByte = true;
        FLastWasChftn = false;
        FParagraphOpen = true;
    }

    void Special(TSpecial kind) {
        if (FState.Dest == TDest::Footnote) {
            if (kind == TSpecial::Tab || kind == TSpecial::NonBreakingSpace)
                FFootnoteText.push_back(' ');
            else if (kind == TSpecial::NonBreakingHyphen)
                FFootnoteText.push_back('-');
            return;
        }
        if (FState.Dest != TDest::Body || FState.Hidden)
            return;
        if (FInBraceCommand)
            FinishBraceCommand(true);
        AddRun();
    }

    // A picture or an embedded command in the text.
    void AddCommandRun() {
        if (FState.Hidden || FState.Dest != TDest::Body)
            return;
        AddRun();
    }

    void FinishBraceCommand(bool asText) {
        if (!FInBraceCommand)
            return;
        FInBraceCommand = false;
        TPictureRef picture;
        TEmbeddedCommand embedded;
        if (!asText && (ParsePictureCommand(FBraceText, picture) || ParseEmbeddedCommand(FBraceText, embedded))) {
            AddCommandRun();
        } else {
            // Not a command: the braces and the text are ordinary text.
            std::string text = "{" + FBraceText;
            if (!asText)
                text += "}";
            AddTextRun(text.data(), text.size());
        }
        FBraceText.clear();
    }

    void FinishParagraph() {
        if (FInBraceCommand)
            FinishBraceCommand(true);
        FParagraphOpen = false;
        FLastByte = 0;
        if (FInTable)
            ++FCellParagraphs;
        else
            CloseTable();
    }

    void FinishCell() {
        if (FParagraphOpen || FCellParagraphs == 0) {
            const bool inTable = FInTable;
            FInTable = true;
            FinishParagraph();
            FInTable = inTable;
        }
        ++FRowCells;
        FCellParagraphs = 0;
    }

    void FinishRow() {
        if (FCellParagraphs > 0)
            FinishCell();
        FRowCells = 0;
    }

    void CloseTable() {
        if (FRowCells > 0 || FCellParagraphs > 0)
            FinishRow();
    }

    void BeginDocument() {
        if (FDocumentBegun)
            return;
        FDocumentBegun = true;
        FSink.BeginDocument(FDocument);
    }

    void FinishTopic() {
        if (FInBraceCommand)
            FinishBraceCommand(true);
        FLastByte = 0;
        if (FInTable || FRowCells > 0 || FCellParagraphs > 0)
            CloseTable();
        const bool hasFootnotes = !FTopic.Contexts.empty() || FTopic.Title.Line != 0 || !FTopic.Keywords.empty() ||
                                  !FTopic.AKeywords.empty() || FTopic.BrowseSequence.Line != 0 ||
                                  FTopic.Window.Line != 0 || !FTopic.EntryMacros.empty();
        if (FTopicHasContent || hasFootnotes) {
            if (FTopic.Line == 0)
                FTopic.Line = Line();
            FTopic.Number = FNextTopic++;
            FTopic.SourcePath = FPath;
            BeginDocument();
            FSink.Topic(FTopic);
            ++FTopicsRead;
        }
        FTopic = TTopic();
        FContentSinceFootnote = true;
        FTopicHasContent = false;
        FParagraphOpen = false;
    }

    void StartFootnote() {
        // The footnote's mark is the last character of the text before it.
        FFootnoteMark = 0;
        if (FInBraceCommand)
            FinishBraceCommand(true);
        if (FLastByte != 0) {
            FFootnoteMark = FLastByte;
            FTopicHasContent = FContentBeforeLastByte;
            FContentSinceFootnote = FContentSinceFootnoteBeforeLastByte;
        }
        FLastByte = 0;
        FLastWasChftn = false;
        FFootnoteText.clear();
        FFootnoteLine = Line();
        FFootnoteDepth = FStack.size();
        FFootnoteSavedInTable = FInTable;
        FState.Dest = TDest::Footnote;
        FState.Hidden = false;
    }

    void FinishFootnote() {
        FFootnoteDepth = 0;
        FInTable = FFootnoteSavedInTable;
        const char mark = FFootnoteMark;
        const int line = FFootnoteLine;
        const std::string_view text = FootnoteBody(FFootnoteText, mark);
        if (mark == 0)
            return;
        FContentSinceFootnote = false;
        switch (mark) {
        case '#':
            if (!text.empty())
                FTopic.Contexts.push_back({std::string(text), line});
            break;
        case '$':
            if (FTopic.Title.Line == 0)
                FTopic.Title = {std::string(text), line};
            break;
        case 'K':
        case 'A':
            AddFootnoteKeywords(text, line, mark == 'K' ? FTopic.Keywords : FTopic.AKeywords);
            break;
        case '+':
            if (FTopic.BrowseSequence.Line == 0)
                FTopic.BrowseSequence = {std::string(text), line};
            break;
        case '>':
            if (FTopic.Window.Line == 0)
                FTopic.Window = {std::string(text), line};
            break;
        case '!':
            AddFootnoteMacros(text, line, FTopic.EntryMacros);
            break;
        default:
            break; // an author's comment (@), or no kind a help file knows
        }
    }

    // Most groups close with nothing to finish: their state is simply restored.
    void CloseGroup() {
        FUnicodeSkip = 0;
        FSkipNextDestination = false;
        if (FState.Dest != TDest::Command && FState.Dest != TDest::FontTable && FFootnoteDepth == 0 &&
            FStack.size() > 1) {
            FState = FStack.back();
            FStack.pop_back();
            return;
        }
        CloseGroupFinishing();
    }

    // CloseGroup for a group that ends a command, the font table, a footnote or the document.
    void CloseGroupFinishing() {
        // A "{bmc FILE}" group becomes a picture in the format of the text around it.
        std::string command;
        const bool isCommand = FState.Dest == TDest::Command;
        if (isCommand)
            command.swap(FCommandText);
        if (FState.Dest == TDest::FontTable)
            EndFontEntry(FDocument, FFont);
        const bool closesFootnote = FFootnoteDepth > 0 && FStack.size() == FFootnoteDepth;
        FState = FStack.back();
        FStack.pop_back();
        if (FStack.empty()) {
            FEnded = true; // the document's own group
            return;
        }
        if (closesFootnote)
            FinishFootnote();
        TPictureRef picture;
        if (isCommand && ParsePictureCommand(command, picture))
            AddCommandRun();
    }

    void Unicode(int value, bool standIn = false) {
        const std::uint32_t codePoint = static_cast<std::uint32_t>(value < 0 ? value + 65536 : value);
        const std::string bytes = UnicodeToCodePage(codePoint, FDocument.CodePageOfFont(FState.Font));
        if (!bytes.empty()) {
            Text(bytes.data(), bytes.size());
            if (standIn)
                FUnicodeSkip = FState.UcSkip;
        } else if (!standIn || FState.UcSkip == 0) {
            TextByte('?');
        }
    }

    void Symbol(char symbol) {
        switch (symbol) {
        case '~':
            Special(TSpecial::NonBreakingSpace);
            break;
        case '_':
            Special(TSpecial::NonBreakingHyphen);
            break;
        case '-':
            Special(TSpecial::SoftHyphen);
            break;
        case '{':
            if (FState.Dest == TDest::Body && !FState.Hidden) {
                if (FInBraceCommand)
                    FinishBraceCommand(true);
                FInBraceCommand = true;
                FBraceText.clear();
            } else {
                TextByte('{');
            }
            break;
        case '}':
            if (FInBraceCommand && FState.Dest == TDest::Body && !FState.Hidden)
                FinishBraceCommand(false);
            else
                TextByte('}');
            break;
        case '\\':
            TextByte('\\');
            break;
        case '\t':
            Special(TSpecial::Tab);
            break;
        default:
            break;
        }
    }

    QUILLAN_INLINE void Word() {
        using W = TRtfWord;
        const W w = FWord;
        if (w == W::None)
            return;
        const bool has = FHasParam;
        const int p = FParam;
        if (FState.Dest == TDest::FontTable) {
            FontTableWord(FDocument, FFont, w, p);
            return;
        }
        if (FState.Dest == TDest::ColorTable) {
            ColorTableWord(FColor, FColorSet, w, p);
            return;
        }
        switch (w) {
        case W::ansi:
        case W::ansicpg:
        case W::mac:
        case W::pc:
        case W::pca:
        case W::deff:
        case W::deflang:
            DocumentHeaderWord(FDocument, FState.Font, w, has, p);
            break;
        case W::fonttbl:
            FState.Dest = TDest::FontTable;
            FFont = -1;
            break;
        case W::colortbl:
            FState.Dest = TDest::ColorTable;
            FColor = THelpColor();
            FColorSet = false;
            break;
        case W::footnote:
            if (FState.Dest == TDest::Body && FFootnoteDepth == 0)
                StartFootnote();
            else if (SkipGroup())
                // Closed as its "}" would close it: that may end a footnote, or the document.
                CloseGroup();
            break;
        case W::plain:
            FState.Hidden = false;
            FState.Font = FDocument.DefaultFont;
            break;
        case W::v:
            FState.Hidden = !has || p != 0;
            break;
        case W::f:
            FState.Font = p;
            break;
        case W::pard:
            FInTable = false;
            break;
        case W::intbl:
            FInTable = true;
            break;
        case W::par:
            if (FState.Dest == TDest::Footnote)
                FFootnoteText.push_back(' ');
            else if (FState.Dest == TDest::Body)
                FinishParagraph();
            break;
        case W::sect:
            if (FState.Dest == TDest::Body)
                FinishParagraph();
            break;
        case W::page:
            if (FState.Dest == TDest::Body && FFootnoteDepth == 0)
                FinishTopic();
            break;
        case W::line:
            Special(TSpecial::LineBreak);
            break;
        case W::tab:
            Special(TSpecial::Tab);
            break;
        case W::chftn:
            if (FState.Dest == TDest::Body) {
                FLastByte = 0;
                FLastWasChftn = true;
            }
            break;
        case W::u:
            if (has)
                Unicode(p, true);
            break;
        case W::uc:
            FState.UcSkip = static_cast<std::uint8_t>(p < 0 ? 0 : p > 255 ? 255 : p);
            break;
        case W::emdash:
        case W::endash:
        case W::bullet:
        case W::lquote:
        case W::rquote:
        case W::ldblquote:
        case W::rdblquote:
            Unicode(SymbolWordCharacter(w));
            break;
        case W::emspace:
        case W::enspace:
            TextByte(' ');
            break;
        case W::cell:
            FinishCell();
            break;
        case W::nestcell:
            if (FState.Dest == TDest::Body) {
                const bool inTable = FInTable;
                FInTable = true;
                FinishParagraph();
                FInTable = inTable;
            }
            break;
        case W::row:
            FLastByte = 0;
            FinishRow();
            break;
        default:
            break;
        }
    }

    static constexpr std::size_t BlockSize = 1 << 20;
    // Bytes in hand behind a token's start that any usual token fits in: a backslash, 32 letters,
    // a sign, 10 digits and a blank. Longer ones are read again with more data.
    static constexpr std::ptrdiff_t Margin = 64;

    // The data in hand and where the reading stands.
    const FileHandle* FFile = nullptr;
    std::vector<char> FBuffer;
    const char* FPos;
    const char* FEnd;
    const char* FToken = nullptr; // the current token's first byte
    const char* FCounted;         // line feeds before this are counted in FLines
    std::size_t FLines = 1;
    bool FAtEnd = false; // no more data behind FEnd

    // The last token.
    TRtfWord FWord = TRtfWord::None;
    const char* FWordText = nullptr;
    std::size_t FWordLength = 0;
    bool FHasParam = false;
    int FParam = 0;
    char FSymbol = 0;
    unsigned char FHexByte = 0;
    char FTextLast = 0; // the text run's last byte that is no line end
    std::string FText;  // a text run's bytes without line ends

    const std::string& FPath;
    THelpSink& FSink;
    int FNextTopic;
    int FTopicsRead = 0;

    THelpDocument FDocument;
    bool FDocumentBegun = false;
    std::vector<TGroup> FStack;
    TGroup FState;
    bool FGroupStart = false;
    bool FSkipNextDestination = false;
    int FUnicodeSkip = 0;
    bool FEnded = false;

    char FLastByte = 0; // the last byte of body text, while nothing else followed it
    bool FContentBeforeLastByte = false;
    bool FContentSinceFootnote = true;
    bool FContentSinceFootnoteBeforeLastByte = true;
    bool FLastWasChftn = false;
    bool FTopicHasContent = false;
    bool FParagraphOpen = false;
    TTopic FTopic;

    bool FInTable = false;
    int FCellParagraphs = 0;
    int FRowCells = 0;

    bool FInBraceCommand = false;
    std::string FBraceText;
    std::string FCommandText;

    int FFont = -1;
    THelpColor FColor;
    bool FColorSet = false;

    char FFootnoteMark = 0;
    std::string FFootnoteText;
    int FFootnoteLine = 0;
    std::size_t FFootnoteDepth = 0;
    bool FFootnoteSavedInTable = false;
};

} // namespace

int ReadHelpSourceFootnotesText(const std::string& text, const std::string& path, THelpSink& sink, int firstTopic) {
    TFootnoteScanner scanner(text.data(), text.size(), path, sink, firstTopic);
    return scanner.Read();
}

int ReadHelpSourceFootnotes(const THelpProject& project, THelpDiagnostics& diagnostics, THelpSink& sink,
                            std::size_t blockSize) {
    int topics = 0;
    for (const TProjectFile& file : project.Files) {
        try {
            CheckRegularFile(file.Path);
            const FileHandle handle = OpenFileForReading(file.Path);
            CheckOsResult("Error opening \"" + file.Path + "\": ", handle.IsOpen());
            TFootnoteScanner scanner(handle, blockSize, file.Path, sink, topics);
            topics += scanner.Read();
        } catch (const Exception& e) {
            diagnostics.Error(project.Path, file.Line, e.Message());
        }
    }
    return topics;
}
