#pragma once

// The conversion engine: turns a Word RTF document into help-source RTF (.RT2), a help
// project file (.HPJ) and a contents file (.CNT), with the pictures as numbered files.
// Texts are byte strings; positions in a line are 1-based.

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Files.h"

class TFileWriter;
class TOutputFile;

// The engine's one read buffer over the open source. Empty between passes: every pass reads
// its source to the end, and the last refill leaves it empty.
struct TSourceReader {
    // Large enough that system calls are few, small enough to stay in the processor's cache.
    static constexpr int Capacity = 262144;
    char Buffer[Capacity];
    int FillLevel = 0; // count of the last read: 0 at end of file, -1 after a read error
    int Position = 0;  // 0-based index of the next byte to hand out
    int ReadError = 0; // errno of the first failed read since the last Reset, 0 when none

    // Forgets buffered bytes and errors, so that a pass never sees another file's data.
    void Reset() {
        FillLevel = 0;
        Position = 0;
        ReadError = 0;
    }
};
extern TSourceReader SourceReader;

// The next byte of the source; false at the end of the data (a read error counts as the end).
bool ReadSourceByte(const FileHandle& file, char& byte);

// The next line with its CR and LF bytes, control bytes other than TAB, CR and LF dropped.
// Gives 1 when a line was read, 0 (and an empty line) when the data ended first.
int ReadSourceLine(const FileHandle& file, std::string& line);

// What CopyPlainLines stopped at: a line end at the end of the read buffer or at the limit
// (call again), a line that needs ReadSourceLine and the keyword scan, or the end of the data.
enum class TPlainRun { More, Line, End };

// Appends to `out` the whole source lines at the reader's position that hold no keyword of
// `keywords` and no byte that the line reader drops, byte for byte as ReadSourceLine gives
// them; the pass copies such lines unchanged. Appends no more than `limit` bytes, unless the
// first line alone is longer. Refills the reader only at a line start.
TPlainRun CopyPlainLines(const FileHandle& file, const std::vector<std::string>& keywords, std::string& out,
                         std::size_t limit = SIZE_MAX);

// Lines and groups are limited to what a 1-based int position can address; a longer one
// raises Exception.

// Looks from `startPos` for the earliest keyword (ASCII case ignored; at one position the
// earlier keyword wins) and gathers the brace group that it opens, appending further source
// lines to `line` while the group runs on. Gives the keyword's index or -1; `keywordPos` is
// its first byte (-1 when none), `posAfter` the byte behind the keyword or its group's
// closing brace, `groupText` the bytes between keyword and closing brace.
int FindKeywordGroup(const FileHandle& file, std::string& line, int startPos, const std::vector<std::string>& keywords,
                     std::string& groupText, int& keywordPos, int& posAfter);

// FindKeywordGroup without the copy of the group text: `groupBegin` and `groupEnd` are set to
// the 0-based range of `line` that holds it (the group text always lies whole in the line).
// Bit i of `droppedGroups` set: the caller drops the group of keyword i. Such a group that runs
// on is passed over rather than appended: `line` goes on with the rest of the line of its
// closing brace, `posAfter` is where that rest starts, and the group range ends with the first
// line. Everything from `posAfter` on is the same as when the group is gathered.
int FindKeywordGroupRange(const FileHandle& file, std::string& line, int startPos,
                          const std::vector<std::string>& keywords, std::size_t& groupBegin, std::size_t& groupEnd,
                          int& keywordPos, int& posAfter, std::uint32_t droppedGroups = 0);

// The next source line straight from the read buffer, when it lies whole there, line feed and
// all, and holds no byte that the line reader drops: `line` views it (valid until the reader
// reads again) and the reader moves behind it. False, with nothing taken, when the line is to be
// read by ReadSourceLine.
bool ViewSourceLine(std::string_view& line);

// What FindKeywordGroupInLine gives for a group that runs on past the end of the line.
constexpr int KeywordGroupRunsOn = -2;

// FindKeywordGroupRange on the line last given by ViewSourceLine, which cannot grow: the same results while
// the group found ends in the line, else KeywordGroupRunsOn. The caller then takes the line
// into a string and calls FindKeywordGroupRange from the same position, which reads on.
int FindKeywordGroupInLine(std::string_view line, int startPos, const std::vector<std::string>& keywords,
                           std::size_t& groupBegin, std::size_t& groupEnd, int& keywordPos, int& posAfter);

// The first run of bytes at group depth 0 from `pos`, a view into `text`; groups before it are
// skipped whole.
std::string_view TopLevelText(std::string_view text, int pos);

// How many bytes of `text` equal `c`.
int CountChar(const std::string& text, char c);

// The keywords of the conversion pass, in the order they are tried.
extern const std::vector<std::string> ConversionKeyword;

// Converts one document. Raises EWin32Error when the source cannot be opened or read, or an
// output or a picture file cannot be created or written; the files it opened are closed on
// every path. The outputs and pictures are put in place only when the whole pass succeeded:
// after a failure the files that were there before are all as they were. `imageFolder` is
// used as a plain prefix of the picture file names; `imageCount` ends as the number of
// picture references written.
void ConvertRtfToHelp(const std::string& sourcePath, const std::string& helpSourcePath, const std::string& projectPath,
                      const std::string& helpFilePath, const std::string& contentsPath, const std::string& imageFolder,
                      int& imageCount);

// Names in the order added, kept in blocks of 64 KiB that never move: a long list is never
// copied as it grows and takes no more memory than its bytes.
class TNameList {
public:
    void Add(std::string_view name);
    bool Empty() const { return FBlocks.empty(); }
    std::string_view Front() const { return Empty() ? std::string_view() : NameAt(FBlocks.front(), 0); }
    // Calls `f` with every name, in order.
    template <typename F> void ForEach(F&& f) const {
        for (const std::string& block : FBlocks)
            for (std::size_t at = 0; at < block.size();) {
                const std::string_view name = NameAt(block, at);
                f(name);
                at += LengthSize + name.size();
            }
    }

private:
    static constexpr std::size_t BlockSize = 64 * 1024;
    static constexpr std::size_t LengthSize = sizeof(std::uint32_t);
    // Each name is stored as its length (LengthSize bytes) followed by its bytes.
    static std::string_view NameAt(const std::string& block, std::size_t at) {
        std::uint32_t length;
        std::memcpy(&length, block.data() + at, LengthSize);
        return std::string_view(block.data() + at + LengthSize, length);
    }
    std::vector<std::string> FBlocks; // a block is added only to take a name
};

// Writes the help project file, whole or not at all. Raises EWin32Error when it cannot be
// created or written.
void WriteHelpProject(const std::string& projectPath, const std::string& title, const std::string& helpFilePath,
                      const std::string& contentsPath, const std::string& helpSourcePath,
                      const std::string& imageFolder, int lcid, const std::vector<std::string>& bookmarks);
// The same into `output`, which the caller puts in place, with the bookmarks as the pass
// collects them.
void WriteHelpProjectList(TOutputFile& output, const std::string& title, const std::string& helpFilePath,
                          const std::string& contentsPath, const std::string& helpSourcePath,
                          const std::string& imageFolder, int lcid, const TNameList& bookmarks);

// A bookmark's context number: the trailing run of decimal digits, cut to its first 10 bytes;
// empty when the name does not end in a digit.
std::string MapNumber(const std::string& name);

// What the pass hands to the field and picture steps: the current line as extended, the
// positions of the keyword found, its group text, the output line to append to, the shared
// image counter and the image folder. The steps only append to `Output` (which may already hold
// earlier output lines before this line's bytes) and may raise `ImageCounter`.
struct THandOver {
    // For a picture, the bytes of a string: ConvertPicture reads its data up to the zero behind them.
    std::string_view Line;
    int ResumePos;              // first byte of the line not yet dealt with
    int KeywordPos;             // the "{" of the keyword
    int PosAfter;               // the byte behind the group's closing brace
    std::string_view GroupText; // a view into Line, or into a string of the caller's
    std::string& Output;
    int& ImageCounter;
    const std::string& ImageFolder;
    // Writes the picture files on a thread of its own when set; the step writes them itself
    // when not.
    TFileWriter* Writer = nullptr;
};

// The field word that RewriteField acts on in a field's group text: 0 for "REF", 1 for
// "INCLUDEPICTURE", 2 for "HYPERLINK", the first of them in that order that FindWord finds in
// `text`; -1 for none. `start` and `end` are then what FindWord gives for that word.
int FindFieldWord(std::string_view text, int& start, int& end);

// "{\field": cross-references become jumps, hyperlinks macro jumps, linked pictures bitmap
// references to a copy of the file; any other field is copied through.
void RewriteField(const THandOver& h);

// "{\pict": the group becomes a bitmap reference; a Windows metafile is written as a
// placeable metafile file.
void ConvertPicture(const THandOver& h);

// The decimal digits directly behind the first occurrence of `controlWord` (ASCII case
// ignored) as an integer; `def` when it does not occur or no digit follows.
int ControlWordValue(const std::string& text, const std::string& controlWord, int def);

// "0".."9", "A".."F", "a".."f" give 0..15; every other byte 0.
int HexDigitValue(char c);

// Exclusive-or of the ten little-endian 16-bit words of the first 20 header bytes.
std::uint16_t PlaceableHeaderChecksum(const unsigned char* header);

// Writes the placeable metafile file when `pictureText` holds metafile data, whole or not at
// all. Raises EWin32Error ("Error creating "PATH": " or "Error writing "PATH": " and the
// system's text) when it cannot be written.
void ExtractMetafile(const std::string& pictureText, const std::string& filePath);

// The picture folder of a document when none is given: a folder of the document's own, named
// from its file name and a short hash of its full path, in a folder of the user's alone under
// the temporary folder ("quillan-" and the user id). Both are made when missing (mode 0700);
// raises Exception when either cannot be made or is not a folder of the user's alone.
// Ends with "/".
std::string DocumentPictureFolder(const std::string& sourcePath);
