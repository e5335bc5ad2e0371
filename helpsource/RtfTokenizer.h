#pragma once

// The tokens of RTF: groups, control words with their parameters, control symbols, "\'hh",
// runs of plain text and "\bin" data (skipped by its count). Reads a file in blocks or a text in
// memory; counts lines (LF) for diagnostics.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "helpsource/RtfWords.h"

class FileHandle;

enum class TRtfToken : std::uint8_t {
    End,        // no more data
    GroupOpen,  // "{"
    GroupClose, // "}"
    Word,       // "\name" or "\nameN": Word(), WordId(), HasParam(), Param()
    Symbol,     // "\x" for a byte x that is not a letter: Symbol() ("\'" gives Hex instead)
    Hex,        // "\'hh": HexByte()
    Text,       // plain bytes, CR and LF left out: Text()
    Binary,     // "\binN" and the N bytes behind it, skipped: BinaryLength(), BinaryCut()
};

class TRtfTokenizer {
public:
    // Reads the open file `file` (not owned; it must outlive the tokenizer) from its position,
    // in blocks of `blockSize` bytes (the default suits large files; tests give small ones).
    explicit TRtfTokenizer(const FileHandle& file, std::size_t blockSize = 0);
    // Reads `size` bytes at `data` (not copied; they must outlive the tokenizer).
    TRtfTokenizer(const char* data, std::size_t size);

    // The next token; End at the end of the data and after it.
    TRtfToken Next() {
        // Inline, so that braces and line ends cost the reader no call; words and text are read
        // by WordAt and TextAt.
        const char* p = FPos;
        for (;;) {
            if (p >= FFastLimit) {
                FPos = p;
                return NextCarefully();
            }
            switch (*p) {
            case '\n':
                ++FLine;
                ++p;
                continue;
            case '\r':
                // CR LF, the common line end, in one step (FastMargin bytes are in hand).
                if (p[1] == '\n') {
                    ++FLine;
                    ++p;
                }
                ++p;
                continue;
            case '{':
                FTokenLine = FLine;
                FPos = p + 1;
                return TRtfToken::GroupOpen;
            case '}':
                FTokenLine = FLine;
                FPos = p + 1;
                return TRtfToken::GroupClose;
            case '\\':
                FTokenLine = FLine;
                return WordAt(p);
            default:
                FTokenLine = FLine;
                return TextAt(p);
            }
        }
    }

    // Valid until the next call of Next or SkipGroup.
    std::string_view Word() const { return std::string_view(FWordText, FWordLength); }
    // Which of the words of RtfWords.h Word() is; None for the others.
    TRtfWord WordId() const { return FWordId; }
    bool HasParam() const { return FHasParam; }
    // The parameter, held to the signed 32-bit range.
    int Param() const { return FParam; }
    char Symbol() const { return FSymbol; }
    unsigned char HexByte() const { return FHexByte; }
    // Valid until the next call of Next or SkipGroup.
    std::string_view Text() const { return FTextView; }
    // True when Text() holds a byte below 32 (a tab or a control byte).
    bool TextHasControl() const { return FTextHasControl; }
    std::uint64_t BinaryLength() const { return FBinaryLength; }
    // True when the data ended before the count of a "\bin" was reached.
    bool BinaryCut() const { return FBinaryCut; }
    // Line of the last token's first byte (from 1).
    int Line() const { return FTokenLine; }
    // The current line: where the next token starts at the earliest.
    int CurrentLine() const { return FLine; }
    // The bytes read so far from where the tokenizer began: the offset behind the last token.
    std::uint64_t Offset() const { return FBlockOffset + static_cast<std::uint64_t>(FPos - FBlockStart); }

    // Skips the rest of the current group, nested groups and "\bin" data included, and its
    // closing brace. False when the data end first.
    bool SkipGroup();

    // Passes over the words of WordId() None that come straight behind the last word, when they
    // are known from a run of words read before (see TWordRun); does nothing otherwise. For a
    // reader to whom such words mean nothing where they stand.
    void PassUnknownWords() {
        if (FReplayAt != FPos)
            return;
        const TWordRecord& next = FReplayRun->Words[FReplayNext];
        FPos += next.UnknownBytes;
        FReplayNext = next.NextKnown;
        FReplayAt = FReplayNext < FReplayRun->Count ? FPos : nullptr;
    }

    // True when reading the file failed (the data then end there); the error is errno's.
    bool ReadFailed() const { return FReadFailed; }
    int ReadError() const { return FReadError; }

private:
    // Bytes that must be in hand behind a token's start for Next() to read it without looking for
    // the end of the data: a backslash, a load of 16 bytes for the letters, a sign, 9 digits and
    // the byte behind them; or the first 64 bytes of a run of text, in loads of 16.
    static constexpr std::ptrdiff_t FastMargin = 64;
    static_assert(FastMargin >= 1 + 16 + 1 + 9 + 1 && FastMargin % 16 == 0, "room for a word and whole loads");

    int Peek();
    bool Fill();
    void SetFastLimit();
    // Next() for a token near the end of the data in hand, or of an unusual form.
    TRtfToken NextCarefully();
    // Next() for a backslash at `p`, and for a run of text at `p`, with FastMargin bytes in hand.
    TRtfToken WordAt(const char* p);
    TRtfToken RunOrWordAt(const char* p);
    TRtfToken ReadWordAt(const char* p);
    TRtfToken TextAt(const char* p);
    TRtfToken TextAtWide(const char* p);
    bool HandOutRunTo(const char* p, const char* stop);
    // Next() for a backslash followed by no letter at `p`, with FastMargin bytes in hand.
    TRtfToken SymbolAt(const char* p);
    // Skips the data of the "\bin" word just read.
    TRtfToken BinaryAfterWord();
    // A run of text from FPos; the bytes before `scanned` are known to be plain text.
    TRtfToken TextRun(const char* scanned);
    // SkipGroup() over the data in hand from `from` while 36 bytes are left: true when the group
    // closed (FPos behind it). Otherwise `from` is left where the careful reading goes on: before
    // a "\bin" or near the end of the data in hand.
    bool SkipGroupQuickly(const char*& from, long& depth);
    void SkipBinary(std::uint64_t count);
    void ReadParam();
    void SetWord(const char* word);

    // Word processors begin each paragraph with the same run of control words. A run of
    // MinRunWords or more words, one straight behind the other, is kept with its bytes when first
    // read; when the same bytes (and the byte behind them) come again, its words are handed out
    // from the record instead of being read again.
    struct TWordRecord {
        std::uint16_t Bytes = 0; // the backslash, the letters, the parameter and a space
        std::uint8_t Length = 0; // the letters
        // The first word from this one on that is not None, and the bytes of the words before it.
        std::uint8_t NextKnown = 0;
        std::uint16_t UnknownBytes = 0;
        TRtfWord Id = TRtfWord::None;
        bool HasParam = false;
        int Param = 0;
    };
    static constexpr std::size_t MaxRunWords = 32;
    static constexpr std::size_t MaxRunBytes = 256; // the byte behind the run included
    static constexpr std::size_t MinRunWords = 4;
    static constexpr std::size_t RunSlots = 2; // the run last matched and the newest other one
    struct TWordRun {
        char Bytes[MaxRunBytes] = {}; // all zero in an empty slot: no backslash
        std::size_t Size = 0;         // bytes to compare: the run's and the one behind
        std::size_t Count = 0;
        TWordRecord Words[MaxRunWords];
    };
    // The kept run whose bytes are at `p`, or null. 16 bytes are readable at `p`.
    const TWordRun* MatchRun(const char* p) const;
    // The next word of the run being handed out again, which begins at `p`.
    TRtfToken ReplayWord(const char* p);
    // Adds the word read at `p`, ending at `q`, to the run being recorded.
    void RecordWord(const char* p, const char* q, std::size_t length, bool hasParam, int param);
    void KeepRun(const char* behind);

    // Short words ended by a blank ("\\b ", "\\par ", "\\fs20 "), found by their first bytes: the
    // bytes at a backslash, masked to the word's, equal Key.
    struct TShortWord {
        std::uint64_t Key = 0;
        std::uint64_t Mask = 0xFF; // an empty slot: no backslash
        TWordRecord Word;
    };
    static constexpr std::size_t ShortWordSlots = 8; // ShortWordSlot gives 3 bits
    static std::size_t ShortWordSlot(const char* p) {
        // The top bits of a product of the two bytes behind the backslash.
        const std::uint32_t two = static_cast<unsigned char>(p[1]) | static_cast<unsigned char>(p[2]) << 8;
        return (two * 0x9E3779B1u) >> 29;
    }
    void KeepShortWord(const char* p, std::size_t bytes, std::size_t length, bool hasParam, int param);

    TShortWord FShortWords[ShortWordSlots];
    TWordRun FRuns[RunSlots];
    std::size_t FNextRunSlot = 0; // where the next run is kept
    bool FRunMatched = false;
    const TWordRun* FReplayRun = nullptr;
    const char* FReplayAt = nullptr; // where its next word begins; null when there is none
    std::size_t FReplayNext = 0;
    const char* FRecordStart = nullptr;
    const char* FRecordEnd = nullptr; // behind the last recorded word; null when not recording
    std::size_t FRecordCount = 0;
    TWordRecord FRecord[MaxRunWords];

    const FileHandle* FFile = nullptr;
    std::vector<char> FBuffer;
    const char* FPos = nullptr;
    const char* FEnd = nullptr;
    // The first byte with fewer than FastMargin bytes in hand behind it (the start of the data in
    // hand when they are fewer), so that Next() needs one comparison.
    const char* FFastLimit = nullptr;
    const char* FBlockStart = nullptr; // the first byte in hand
    std::uint64_t FBlockOffset = 0;    // the bytes before it
    bool FAtEnd = false;
    bool FReadFailed = false;
    int FReadError = 0;

    char FWord[33] = {};           // a word read carefully (it may cross a block's end)
    const char* FWordText = FWord; // FWord, or the word where it stands in the data
    std::uint8_t FWordLength = 0;
    TRtfWord FWordId = TRtfWord::None;
    std::string FText; // a run of text that crossed a block boundary
    std::string_view FTextView;
    bool FTextHasControl = false;
    bool FHasParam = false;
    int FParam = 0;
    char FSymbol = 0;
    unsigned char FHexByte = 0;
    std::uint64_t FBinaryLength = 0;
    bool FBinaryCut = false;
    int FLine = 1;
    int FTokenLine = 1;
};
