#pragma once

// Writes a WinHelp 4 help file (.HLP) from topics given one after another. The file is
// written to a temporary file in the target's folder and renamed over the target by Commit();
// until then (and when anything fails) the previous target stays as it was.

#include "hlp/HlpFileSystem.h"
#include "hlp/TopicQueue.h"
#include "platform/Files.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// A font descriptor of |FONT.
struct HlpFont {
    enum : std::uint8_t { Bold = 1, Italic = 2, Underline = 4, StrikeOut = 8, DoubleUnderline = 16, SmallCaps = 32 };
    std::uint8_t Attributes = 0;
    std::uint8_t HalfPoints = 20;
    std::uint8_t Family = 2; // 1 modern, 2 roman, 3 swiss, 4 script, 5 decorative
    std::string Face = "Times New Roman";
    std::uint32_t Color = 0; // 0x00BBGGRR
    bool operator<(const HlpFont& o) const;
};

// Paragraph formatting; distances in half points.
struct HlpParaFormat {
    enum Align : std::uint8_t { Left, Right, Center };
    std::int16_t SpaceAbove = 0, SpaceBelow = 0, LineSpacing = 0;
    std::int16_t LeftIndent = 0, RightIndent = 0, FirstIndent = 0;
    Align Alignment = Left;
    std::uint8_t Border = 0; // 1 box, 2 top, 4 left, 8 bottom, 16 right, 32 thick, 64 double
    std::int16_t BorderWidth = 0;
    struct Tab {
        std::uint16_t Position; // half points
        std::uint8_t Kind;      // 0 left, 1 right, 2 center
    };
    std::vector<Tab> Tabs;
};

// Bytes appended inline (the text of every run passes through here): the memory grows by
// doubling and is kept by clear().
class HlpBytes {
public:
    void append(const char* bytes, std::size_t n) {
        if (FBuffer.size() - FSize < n) {
            Grow(n);
        }
        if (n > 0) {
            std::memcpy(&FBuffer[FSize], bytes, n);
            FSize += n;
        }
    }
    void append(std::string_view bytes) { append(bytes.data(), bytes.size()); }
    void push_back(char c) {
        if (FSize == FBuffer.size()) {
            Grow(1);
        }
        FBuffer[FSize++] = c;
    }
    void clear() { FSize = 0; }
    bool empty() const { return FSize == 0; }
    std::size_t size() const { return FSize; }
    const char* data() const { return FBuffer.data(); }
    char back() const { return FBuffer[FSize - 1]; }
    operator std::string_view() const { return std::string_view(FBuffer.data(), FSize); }

private:
    void Grow(std::size_t n) { FBuffer.resize(std::max(FSize + n, 2 * FBuffer.size() + 64)); }
    std::string FBuffer; // its size is the capacity; FSize bytes are in use
    std::size_t FSize = 0;
};

// The text of one paragraph (or table cell) with its formatting codes.
class HlpText {
public:
    void Text(std::string_view bytes) {
        FStrings.append(bytes.data(), bytes.size());
        FCharacters += static_cast<std::uint32_t>(bytes.size());
    }
    void Font(std::uint16_t index) {
        // The most frequent code, written in one piece.
        FStrings.push_back('\0');
        FCurrentStart = FStrings.size();
        const char code[3] = {'\x80', static_cast<char>(index & 0xFF), static_cast<char>(index >> 8)};
        FCodes.append(code, sizeof code);
    }
    void LineBreak();
    void Tab();
    void NonBreakSpace();
    void NonBreakHyphen();
    // Ends a paragraph; the next one (in the same record) keeps the paragraph format.
    void EndParagraph();
    // Hot spots: the text that follows up to EndHotspot is the hot spot.
    void Jump(std::int32_t hash, bool popup, bool plain = false);
    // A jump into window `window` (index of [WINDOWS]) or another help file (`file`, optional
    // window name `windowName`).
    void JumpExternal(std::int32_t hash, bool popup, int window, const std::string& file, const std::string& windowName,
                      bool plain = false);
    void Macro(const std::string& macro, bool plain = false);
    void EndHotspot();
    // A picture |bmN: align 0 as character, 1 left, 2 right.
    void Picture(std::uint16_t number, int align);

    bool Empty() const { return FCodes.empty() && FStrings.empty(); }
    std::uint32_t Characters() const { return FCharacters; }
    // Empties the text, keeping its memory for the next one.
    void Clear();

private:
    friend class HlpWriter;
    // Ends the string before a formatting code and starts the code.
    void Code(char first) {
        FStrings.push_back('\0');
        FCurrentStart = FStrings.size();
        FCodes.push_back(first);
    }
    void CodeU16(std::uint16_t v) {
        FCodes.push_back(static_cast<char>(v & 0xFF));
        FCodes.push_back(static_cast<char>(v >> 8));
    }
    void CodeU32(std::uint32_t v) {
        CodeU16(static_cast<std::uint16_t>(v & 0xFFFF));
        CodeU16(static_cast<std::uint16_t>(v >> 16));
    }
    bool CurrentEmpty() const { return FStrings.size() == FCurrentStart; }
    HlpBytes FCodes;
    HlpBytes FStrings; // the strings between the codes, each code ending one with a NUL
    std::size_t FCurrentStart = 0;
    std::uint32_t FCharacters = 0;
};

struct HlpWindow {
    std::string Type, Name, Caption;
    bool HasX = false, HasY = false, HasWidth = false, HasHeight = false, HasState = false;
    std::uint16_t X = 0, Y = 0, Width = 0, Height = 0, State = 0;
    bool HasColor = false, HasNsrColor = false, OnTop = false, AutoSize = false;
    std::uint32_t Color = 0, NsrColor = 0;
};

struct HlpOptions {
    std::string Title, Copyright, Citation, ContentsFile;
    std::int32_t ContentsHash = 0; // 0: the first topic
    bool HasContents = false;
    std::vector<std::string> Macros;
    std::vector<HlpWindow> Windows;
    std::uint16_t Lcid = 0;
    int Charset = -1;
    bool Compress = false;
    std::uint32_t Time = 0; // seconds since 1 January 1970, 0 for none
    // Lay out, compress and write |TOPIC on a second thread (when there is a second processor).
    bool Threaded = true;
};

struct HlpTopicInfo {
    std::string Title;
    std::vector<std::string> Contexts;
    std::vector<std::string> Macros;
    std::vector<std::string> Keywords;  // K
    std::vector<std::string> AKeywords; // A
    int Window = -1;                    // the window it opens in (index of the windows), -1: the default
};

class HlpWriter {
public:
    // Creates the temporary file beside `target`. Raises EWin32Error when it cannot.
    HlpWriter(std::string target, HlpOptions options);
    ~HlpWriter();

    std::uint16_t AddFont(const HlpFont& font);
    // Stores the content of a |bmN file; gives N.
    std::uint16_t AddPicture(std::string content);

    std::uint32_t BeginTopic(const HlpTopicInfo& info);
    void AddParagraph(const HlpParaFormat& format, const HlpText& text, bool nonScroll);
    // One table row: column widths (half points), a gap, and one text per cell.
    void AddTableRow(const std::vector<std::int16_t>& widths, std::int16_t gap, std::int16_t left,
                     const std::vector<HlpParaFormat>& formats, const std::vector<HlpText>& cells, bool nonScroll);
    void SetBrowse(std::uint32_t topic, std::uint32_t previous, std::uint32_t next);
    // A guess at a browse neighbour, made while topics are still coming (see TopicStream).
    void HintBrowse(std::uint32_t topic, bool forward, std::uint32_t neighbour) {
        FTopics->HintBrowse(topic, forward, neighbour);
    }
    // [MAP]: a number for a context string.
    void AddMap(std::int32_t id, const std::string& context);
    // [ALIAS]: `alias` reaches the topic of `context`.
    void AddAlias(const std::string& alias, const std::string& context);

    // The charset that |SYSTEM names (the viewer's code page), when the options gave none.
    void SetDefaultCharset(int charset) {
        if (FOptions.Charset < 0) {
            FOptions.Charset = charset;
        }
    }

    // Writes everything else and renames the file over the target.
    void Commit();

    // Messages about what could not be stored (duplicate hashes and the like).
    const std::vector<std::string>& Warnings() const { return FWarnings; }
    std::uint64_t Size() const { return FSize; }
    std::uint32_t TopicCount() const { return FTopics ? FTopics->TopicCount() : 0; }

private:
    std::string SystemFile() const;
    std::string FontFile() const;
    void ParagraphInfo(const HlpParaFormat& format, std::string& out);
    void WriteKeywords(const std::string& prefix, std::vector<std::pair<std::string, std::uint32_t>>& keywords);

    std::string FTarget, FTemp;
    HlpOptions FOptions;
    FileHandle FFile;
    std::unique_ptr<HlpFileSystem> FFs;
    std::unique_ptr<TopicQueue> FTopics;
    std::vector<HlpFont> FFonts;
    std::map<HlpFont, std::uint16_t> FFontIndex;
    std::vector<std::string> FPictures;
    std::vector<std::pair<std::int32_t, std::uint32_t>> FContexts; // hash, topic
    std::vector<std::pair<std::uint32_t, std::string>> FContextNames;
    std::vector<std::string> FTitles;
    std::vector<std::pair<std::uint32_t, int>> FTopicWindows;
    std::vector<std::pair<std::string, std::uint32_t>> FKeywords, FAKeywords; // keyword, topic
    std::vector<std::pair<std::int32_t, std::string>> FMap;
    std::vector<std::pair<std::string, std::string>> FAliases;
    std::vector<std::string> FWarnings;
    std::uint64_t FSize = 0;
    bool FCommitted = false;
    // Work buffers of the records.
    std::string FData1;
    // The paragraph information of the last paragraph's format, made again when that changes.
    HlpParaFormat FInfoFormat;
    std::string FInfo;
    bool FHaveInfo = false;
};

// Compressed numbers of the topic formatting data.
void PutCompressedUShort(std::string& out, std::uint16_t v);
void PutCompressedShort(std::string& out, std::int16_t v);
void PutCompressedULong(std::string& out, std::uint32_t v);
void PutCompressedLong(std::string& out, std::int32_t v);
