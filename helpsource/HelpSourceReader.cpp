// The help-source RTF reader: tokens to topics.

#include "helpsource/HelpSource.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#ifndef _WIN32
#include <dirent.h>
#include <sys/mman.h>
#endif
#ifdef __SSE2__
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#endif

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <type_traits>
#include <unordered_set>

#include "helpsource/DocumentHeader.h"
#include "helpsource/ByteScans.h"
#include "helpsource/HelpCommands.h"
#include "helpsource/RtfTokenizer.h"
#include "helpsource/RtfWords.h"
#include "helpsource/TextFile.h"
#include "platform/Files.h"
#ifdef _WIN32
#include "platform/PosixWin.h"
#endif

// ---------------------------------------------------------------------------------------------
// Model helpers

const THelpFont* THelpDocument::FontByNumber(int number) const {
    for (const THelpFont& font : Fonts)
        if (font.Number == number)
            return &font;
    return nullptr;
}

int THelpDocument::CodePageOfFont(int number) const {
    const THelpFont* font = FontByNumber(number);
    if (font != nullptr && font->Charset != 0 && font->Charset != 1) {
        const int codePage = CharsetCodePage(font->Charset);
        if (codePage != 0)
            return codePage;
    }
    return CodePage;
}

namespace {

// TCharFormat's ==, inline: text merges into the last run of its format for every run of text.
// Its members are numbers and flags with no padding between them, so equal members are equal
// bytes, compared a word at a time.
static_assert(std::has_unique_object_representations_v<TCharFormat>, "TCharFormat has padding");
inline bool SameCharFormat(const TCharFormat& a, const TCharFormat& b) {
    return std::memcmp(&a, &b, sizeof(TCharFormat)) == 0;
}

} // namespace

bool TCharFormat::operator==(const TCharFormat& o) const {
    return SameCharFormat(*this, o);
}

bool TBorders::operator==(const TBorders& o) const {
    return Top == o.Top && Bottom == o.Bottom && Left == o.Left && Right == o.Right && Box == o.Box &&
           Thick == o.Thick && Double == o.Double && Shadow == o.Shadow && Dotted == o.Dotted && Width == o.Width;
}

bool TParaFormat::operator==(const TParaFormat& o) const {
    return LeftIndent == o.LeftIndent && RightIndent == o.RightIndent && FirstIndent == o.FirstIndent &&
           SpaceBefore == o.SpaceBefore && SpaceAfter == o.SpaceAfter && LineSpacing == o.LineSpacing &&
           Alignment == o.Alignment && KeepNext == o.KeepNext && KeepTogether == o.KeepTogether && Tabs == o.Tabs &&
           Borders == o.Borders;
}

namespace {

// Where the text of a group goes.
enum class TDest : std::uint8_t {
    Body,
    FontTable,
    ColorTable,
    Footnote,
    Command, // a group "{bmc FILE}": its text is a picture reference
};

// What the reader needs to know of a run it has given to the paragraph, whether or not the run
// itself is kept: hot spots are made of the runs at the paragraph's end, and text merges into
// the last run of its format.
struct TRunMark {
    TCharFormat Format;
    TRunKind Kind = TRunKind::Text;
    bool Hotspot = false; // in a hot spot's text
};

struct TGroupState {
    TCharFormat Char;
    TDest Dest = TDest::Body;
    std::uint8_t UcSkip = 1;
    int Line = 0; // where the group opened
    bool operator==(const TGroupState& o) const {
        return Char == o.Char && Dest == o.Dest && UcSkip == o.UcSkip && Line == o.Line;
    }
};

// Finds pictures in the project's picture folders. Each look-up of a name is a call to the
// system, and a large document names hundreds of pictures: after a few look-ups in a folder, its
// regular files are listed once, and a name in that list needs no call. Other names (not in it,
// links, names with a folder) are still asked for, so the answers are the same either way.
class TPictureFinder {
public:
    explicit TPictureFinder(const THelpProject& project) : FProject(project), FFolders(project.PictureFolders.size()) {}

    // The path of the picture file, or empty when it is in no picture folder.
    std::string Find(const std::string& file) {
        std::string name = file;
        for (char& c : name)
            if (c == '\\')
                c = '/';
#ifdef _WIN32
        // A drive letter makes a full path too.
        const bool full = !name.empty() && (name[0] == '/' || (name.size() >= 2 && name[1] == ':'));
#else
        const bool full = !name.empty() && name[0] == '/';
#endif
        if (full)
            return IsRegularFile(name) ? name : std::string();
        for (std::size_t i = 0; i < FFolders.size(); ++i) {
            const std::string path = FProject.PictureFolders[i] + name;
            if (IsListed(i, name) || IsRegularFile(path))
                return path;
        }
        return std::string();
    }

private:
    static constexpr int ListAfter = 16; // look-ups in a folder before it is listed

    struct TFolder {
        int Lookups = 0;
        bool Listed = false;
        std::unordered_set<std::string> Files; // its regular files, once listed
    };

    static bool IsRegularFile(const std::string& path) {
        struct stat st {};
        return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    }

    bool IsListed(std::size_t index, const std::string& name) {
#ifdef _WIN32
        (void)index;
        (void)name;
        return false;
#else
        TFolder& folder = FFolders[index];
        if (!folder.Listed && ++folder.Lookups > ListAfter) {
            folder.Listed = true;
            if (DIR* dir = ::opendir(FProject.PictureFolders[index].c_str())) {
                while (const dirent* entry = ::readdir(dir))
                    if (entry->d_type == DT_REG)
                        folder.Files.insert(entry->d_name);
                ::closedir(dir);
            }
        }
        return folder.Listed && name.find('/') == std::string::npos && folder.Files.count(name) != 0;
#endif
    }

    const THelpProject& FProject;
    std::vector<TFolder> FFolders;
};

// Everything the reader changes as it reads a document, in one place. A large file may be read
// in two parts on two threads: the second part's work is taken only when the state of the reader
// of the first part, at the point where the second began, equals the second reader's state
// there (SameReadState). A member added here must be compared in SameReadState too; the size
// check behind it is there to catch a member that is not.
struct TReadState {
    THelpDocument FDocument;
    bool FDocumentBegun = false;

    TRtfWord FWord = TRtfWord::None;   // the control word being read
    std::vector<TGroupState> FStack;   // the states of the enclosing groups
    TGroupState FState;                // the current group's state
    bool FGroupStart = false;          // no token yet in the current group
    bool FSkipNextDestination = false; // "\*" seen: an unknown destination word skips the group
    int FUnicodeSkip = 0;              // bytes still to skip behind a \uN

    TParaFormat FPara;
    TTabKind FPendingTab = TTabKind::Left; // \tqr, \tqc, \tqdec before the \tx they qualify
    std::size_t FLastRunLength = 0;        // bytes of text in the paragraph's last run
    char FLastByte = 0;                    // the last byte of body text, while nothing else followed it
    bool FContentBeforeLastByte = false;   // whether the topic had content before that byte
    bool FContentSinceFootnote = true;     // content came after the last footnote
    bool FContentSinceFootnoteBeforeLastByte = true;
    bool FLastWasChftn = false; // a footnote number (\chftn) came last
    bool FAutoNumberedFootnote = false;
    bool FInTable = false; // \intbl
    TTopic FTopic;
    bool FTopicHasContent = false; // visible text or a picture has been met in the topic
    TParagraph FParagraph;
    bool FParagraphOpen = false;
    // One mark per run of FParagraph (with Body): the runs themselves are kept only when the
    // paragraphs are, and the marks drive every decision about them.
    std::vector<TRunMark> FRunMarks;

    // Hidden text behind a hot spot.
    std::string FHidden;
    int FHiddenLine = 0;

    // A "\{" ... "\}" command being gathered.
    bool FInBraceCommand = false;
    std::string FBraceText;
    int FBraceLine = 0;
    std::string FCommandText; // text of a "{bmc ...}" group

    // Tables.
    TTableRow FRowDef;
    std::vector<TTableCell> FRowCells;
    TTableCell FCell;
    int FCellParagraphs = 0; // paragraphs ended in the current cell (kept or not)
    bool FTableOpen = false;

    // Font and colour tables.
    int FFont = -1; // the font of FDocument.Fonts being read; -1 for none
    THelpColor FColor;
    bool FColorSet = false;

    // Footnotes.
    char FFootnoteMark = 0;
    std::string FFootnoteText;
    int FFootnoteLine = 0;
    std::size_t FFootnoteDepth = 0;
    TParaFormat FFootnoteSavedPara;
    bool FFootnoteSavedInTable = false;

    bool FEnded = false; // the document's outer group has closed
    bool FAfterEndReported = false;
};

bool SameFonts(const std::vector<THelpFont>& a, const std::vector<THelpFont>& b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i].Number != b[i].Number || a[i].Name != b[i].Name || a[i].Family != b[i].Family ||
            a[i].Charset != b[i].Charset || a[i].Pitch != b[i].Pitch)
            return false;
    return true;
}

bool SameColor(const THelpColor& a, const THelpColor& b) {
    return a.Red == b.Red && a.Green == b.Green && a.Blue == b.Blue && a.Auto == b.Auto;
}

bool SameColors(const std::vector<THelpColor>& a, const std::vector<THelpColor>& b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (!SameColor(a[i], b[i]))
            return false;
    return true;
}

bool SameGroups(const std::vector<TGroupState>& a, const std::vector<TGroupState>& b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (!(a[i] == b[i]))
            return false;
    return true;
}

bool SameMarks(const std::vector<TRunMark>& a, const std::vector<TRunMark>& b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (!(a[i].Format == b[i].Format) || a[i].Kind != b[i].Kind || a[i].Hotspot != b[i].Hotspot)
            return false;
    return true;
}

// Model objects under construction count as equal only while both are as new: that is how a
// topic's end leaves them, and the only place where two readers' states are compared.
bool IsNew(const TTopic& t) {
    return t.Number == 0 && t.SourcePath.empty() && t.Line == 0 && t.Contexts.empty() && t.Title.Text.empty() &&
           t.Title.Line == 0 && t.Keywords.empty() && t.AKeywords.empty() && t.BrowseSequence.Text.empty() &&
           t.BrowseSequence.Line == 0 && t.Window.Text.empty() && t.Window.Line == 0 && t.EntryMacros.empty() &&
           t.Body.empty() && t.NonScrollingBlocks == 0 && t.Hotspots.empty() && t.Pictures.empty() &&
           t.Embedded.empty() && t.RunText.empty();
}

bool IsNew(const TParagraph& p) {
    return p.Format == TParaFormat() && p.Runs.empty() && p.Line == 0;
}

bool SameRowDef(const TTableRow& a, const TTableRow& b) {
    return a.Left == b.Left && a.Gap == b.Gap && a.Alignment == b.Alignment && a.CellRight == b.CellRight &&
           a.Cells.empty() && b.Cells.empty() && a.Line == b.Line;
}

// The line of the last "\{" command or "{bmc" group is read only while one is open (a line left
// from an earlier one must not keep two readers from agreeing); the groups are compared apart.
bool BraceLineLive(const TReadState& s) {
    if (s.FInBraceCommand || s.FState.Dest == TDest::Command)
        return true;
    for (const TGroupState& group : s.FStack)
        if (group.Dest == TDest::Command)
            return true;
    return false;
}

bool SameReadState(const TReadState& a, const TReadState& b) {
    const THelpDocument& da = a.FDocument;
    const THelpDocument& db = b.FDocument;
    return da.Path == db.Path && da.CodePage == db.CodePage && da.DefaultFont == db.DefaultFont &&
           da.DefaultLanguage == db.DefaultLanguage && SameFonts(da.Fonts, db.Fonts) &&
           SameColors(da.Colors, db.Colors) && a.FDocumentBegun == b.FDocumentBegun && a.FWord == b.FWord &&
           SameGroups(a.FStack, b.FStack) && a.FState == b.FState && a.FGroupStart == b.FGroupStart &&
           a.FSkipNextDestination == b.FSkipNextDestination && a.FUnicodeSkip == b.FUnicodeSkip && a.FPara == b.FPara &&
           a.FPendingTab == b.FPendingTab && a.FLastRunLength == b.FLastRunLength && a.FLastByte == b.FLastByte &&
           a.FContentBeforeLastByte == b.FContentBeforeLastByte && a.FContentSinceFootnote == b.FContentSinceFootnote &&
           a.FContentSinceFootnoteBeforeLastByte == b.FContentSinceFootnoteBeforeLastByte &&
           a.FLastWasChftn == b.FLastWasChftn && a.FAutoNumberedFootnote == b.FAutoNumberedFootnote &&
           a.FInTable == b.FInTable && IsNew(a.FTopic) && IsNew(b.FTopic) && a.FTopicHasContent == b.FTopicHasContent &&
           IsNew(a.FParagraph) && IsNew(b.FParagraph) && a.FParagraphOpen == b.FParagraphOpen &&
           SameMarks(a.FRunMarks, b.FRunMarks) && a.FHidden == b.FHidden &&
           (a.FHidden.empty() || a.FHiddenLine == b.FHiddenLine) && a.FInBraceCommand == b.FInBraceCommand &&
           a.FBraceText == b.FBraceText && (!BraceLineLive(a) || a.FBraceLine == b.FBraceLine) &&
           a.FCommandText == b.FCommandText && SameRowDef(a.FRowDef, b.FRowDef) && a.FRowCells.empty() &&
           b.FRowCells.empty() && a.FCell.Paragraphs.empty() && b.FCell.Paragraphs.empty() &&
           a.FCellParagraphs == b.FCellParagraphs && a.FTableOpen == b.FTableOpen && a.FFont == b.FFont &&
           SameColor(a.FColor, b.FColor) && a.FColorSet == b.FColorSet && a.FFootnoteMark == b.FFootnoteMark &&
           a.FFootnoteText == b.FFootnoteText && a.FFootnoteLine == b.FFootnoteLine &&
           a.FFootnoteDepth == b.FFootnoteDepth && a.FFootnoteSavedPara == b.FFootnoteSavedPara &&
           a.FFootnoteSavedInTable == b.FFootnoteSavedInTable && a.FEnded == b.FEnded &&
           a.FAfterEndReported == b.FAfterEndReported;
}

#if defined(__x86_64__) && defined(__GLIBCXX__) && !defined(_GLIBCXX_DEBUG) && !defined(_WIN32)
// The size of TReadState on the main build's platform: a member added without its comparison
// above changes it (update both together).
static_assert(sizeof(TReadState) == 1200, "TReadState changed: compare the new member in SameReadState");
#endif

#if defined(__GNUC__) || defined(__clang__)
#define NOINLINE __attribute__((noinline))
#else
#define NOINLINE
#endif

class TSplitRead;
struct TSplitEvent;
struct TLineShift;

class THelpSourceReader : private TReadState {
public:
    THelpSourceReader(TRtfTokenizer& tokenizer, const std::string& path, const THelpProject& project,
                      THelpDiagnostics& diagnostics, THelpSink& sink, int firstTopic, const THelpReadOptions& options)
        : T(tokenizer), FPath(path), FProject(project), FPictures(project), D(diagnostics), FSink(sink),
          FNextTopic(firstTopic), FOptions(options) {
        FDocument.Path = path;
        FKeepRuns = options.Body && options.Paragraphs;
        FTopicText = FKeepRuns && options.RunText && options.RunTextInTopic;
    }

    // Reads the document from its start; gives the number of topics.
    int Read();

    // The first part of a document read in two: hands over to the second part's reader at the
    // split point when their states agree there.
    void SetSplit(TSplitRead* split) { FSplit = split; }
    bool HandedOver() const { return FHandedOver; }

    // The second part: reads on from where the tokenizer stands, `offsetBase` bytes into the file,
    // in the state `state` (a reader's state at a topic's end), with lines counted on from
    // `lineBase`. Gives out nothing before the split point.
    void ReadSecondPart(TSplitRead* split, const TReadState& state, int lineBase, std::uint64_t offsetBase);

private:
    // The tokens up to the end of the data, or until the reader is stopped (FStop).
    void ReadTokens();
    // The tokens of the document, until its group closes (FEnded), the data end or FStop.
    void ReadDocumentTokens();
    // The tokens behind the document's closing brace: blank text is passed over, the rest reported.
    void ReadTokensAfterEnd();
    // The end of the document: groups left open, the last topic, EndDocument.
    void FinishDocument();
    // The first part, handed over: gives on what the second part's reader read.
    void HandOn();
    void FormatKept(const TSplitEvent& event, std::string_view text, TLineShift shift, std::string& line) const;
    // At every topic's end in a document read in two parts.
    void AtSplitPage();

    int Line() const { return T.Line() + FLineBase; }
    int CurrentLine() const { return T.CurrentLine() + FLineBase; }

    void Word();
    void Symbol(char symbol);
    // Body text, by far the most, goes straight to BodyText.
    void Text(const char* text, std::size_t size) {
        if (FState.Dest == TDest::Body)
            BodyText(text, size);
        else
            OtherText(text, size);
    }
    void OtherText(const char* text, std::size_t size);
    void TextByte(char c) { Text(&c, 1); }
    void Special(TRunKind kind);
    void OpenGroup();
    // Most groups close with nothing to finish: their state is simply restored.
    void CloseGroup() {
        if (FState.Dest != TDest::Command && FState.Dest != TDest::FontTable && FFootnoteDepth == 0 &&
            FStack.size() > 1) {
            FUnicodeSkip = 0;
            FSkipNextDestination = false;
            FState = FStack.back();
            FStack.pop_back();
            return;
        }
        CloseGroupFinishing();
    }
    // CloseGroup for a group that ends a command, a font, a footnote or the document.
    void CloseGroupFinishing();
    void DestinationWord(TRtfWord word);
    bool SkipGroup();

    void BodyText(const char* text, std::size_t size);
    void AddRun(TRunKind kind, const char* text, std::size_t size);
    // AddRun for text, the run most added.
    void AddTextRun(const char* text, std::size_t size);
    // AddTextRun, inline in the token loop, for shown text that needs nothing but its run mark:
    // no hidden text waiting, content before it in the topic and since the last footnote, runs
    // that are not kept. False, having done nothing, for any other.
    bool AddTextRunQuickly(const char* text, std::size_t size) {
        if (size == 0 || !FHidden.empty() || !FTopicHasContent || !FContentSinceFootnote || FKeepRuns || !FOptions.Body)
            return false;
        FLastByte = text[size - 1];
        FContentBeforeLastByte = true;
        FContentSinceFootnoteBeforeLastByte = true;
        FLastWasChftn = false;
        if (!FParagraphOpen) {
            FParagraphOpen = true;
            FParagraph.Line = Line();
        }
        MarkTextRun(size);
        return true;
    }
    // Marks `size` bytes of text in the current format: they join the last run when it is text
    // of the same format and no hot spot (true), else they begin a run of their own (false).
    bool MarkTextRun(std::size_t size) {
        if (!FRunMarks.empty()) {
            const TRunMark& last = FRunMarks.back();
            if (last.Kind == TRunKind::Text && !last.Hotspot && SameCharFormat(last.Format, FState.Char)) {
                FLastRunLength += size;
                return true;
            }
        }
        TRunMark mark;
        mark.Format = FState.Char;
        FRunMarks.push_back(mark);
        FLastRunLength = size;
        return false;
    }
    // A new run of FParagraph (with FKeepRuns), of `kind` in the current format.
    TRun& NewRun(TRunKind kind);
    // Room for the runs of a paragraph that has none yet: a list kept from an earlier one.
    void GiveRunsRoom();
    // Room for `size` more bytes in FRunBytes.
    void GrowRunBytes(std::size_t size);
    // Appends bytes to a kept text run of the paragraph being read / takes its last byte off.
    void AppendRunText(TRun& run, const char* text, std::size_t size);
    void PopRunByte(TRun& run);
    void MarkContent();
    // Hidden text gathered behind hot-spot text makes a hot spot of it.
    void FinishHidden() {
        if (!FHidden.empty())
            MakeHotspot();
    }
    void MakeHotspot();
    void FinishBraceCommand(bool asText);
    void FinishParagraph();
    void FinishCell();
    void FinishRow();
    void CloseTable();
    void FinishTopic();
    void StartFootnote();
    void FinishFootnote();
    void AddPicture(TPictureRef picture);
    void AddEmbedded(TEmbeddedCommand command);
    void BeginDocument();
    // A character by its Unicode value; \uN (standIn) skips the stand-in bytes behind it.
    void Unicode(int value, bool standIn = false);

    TRtfTokenizer& T;
    std::string FPath;
    const THelpProject& FProject;
    TPictureFinder FPictures;
    THelpDiagnostics& D;
    THelpSink& FSink;
    int FNextTopic;
    THelpReadOptions FOptions;
    int FTopicsRead = 0;
    bool FKeepRuns = false;
    bool FTopicText = false; // run text goes into FTopic.RunText (THelpReadOptions::RunTextInTopic)
    // With FTopicText, the topic's run text while it is read: FRunUsed bytes of FRunBytes are in
    // use (the rest is room); it becomes FTopic.RunText while the sink has the topic.
    std::string FRunBytes;
    std::size_t FRunUsed = 0;
    // The run lists of the last topic's paragraphs, emptied: new paragraphs take their storage.
    std::vector<std::vector<TRun>> FSpareRuns;
    int FLineBase = 0;             // lines before the tokenizer's first (a part read from the middle of a file)
    std::uint64_t FOffsetBase = 0; // bytes of the file before the tokenizer's first
    std::string FFootnoteDone;     // the text of the footnote being finished, kept for its room

    // Reading in two parts.
    TSplitRead* FSplit = nullptr;
    bool FSecondPart = false;   // this reader reads the second part
    bool FSplitSettled = false; // the first part: handed over, or read on alone
    bool FHandedOver = false;   // the first part: the second part's reader has the rest
    bool FStop = false;         // stop reading tokens
};

int THelpSourceReader::Read() {
    // An RTF document begins with "{\rtf".
    TRtfToken token = T.Next();
    if (token != TRtfToken::GroupOpen || T.Next() != TRtfToken::Word || T.Word().substr(0, 3) != "rtf") {
        if (T.ReadFailed())
            D.Error(FPath, Line(), "read error: " + SysErrorMessage(static_cast<std::uint32_t>(T.ReadError())));
        else
            D.Error(FPath, 1, "not an RTF document (it does not begin with \"{\\rtf\")");
        return 0;
    }
    FState.Line = Line();
    FStack.push_back(FState); // the state outside the document
    ReadTokens();
    if (FHandedOver)
        HandOn(); // the second part's reader read the rest of the document
    else
        FinishDocument();
    return FTopicsRead;
}

void THelpSourceReader::ReadTokens() {
    // The document's end is tested only where it can come (a closing group), not at every token.
    if (!FEnded)
        ReadDocumentTokens();
    if (FEnded && !FStop)
        ReadTokensAfterEnd();
}

void THelpSourceReader::ReadTokensAfterEnd() {
    for (;;) {
        const TRtfToken token = T.Next();
        if (token == TRtfToken::End)
            break;
        if (token == TRtfToken::GroupClose) {
            D.Error(FPath, Line(), "\"}\" closes no group");
            continue;
        }
        if (token == TRtfToken::Text) {
            bool blank = true;
            for (char c : T.Text())
                blank = blank && (IsBlank(c) || c == '\0');
            if (blank)
                continue;
        }
        if (!FAfterEndReported)
            D.Warning(FPath, Line(), "text after the end of the document is ignored");
        FAfterEndReported = true;
        if (token == TRtfToken::GroupOpen && !T.SkipGroup())
            D.Error(FPath, Line(), "a group that opens after the end of the document never closes");
    }
}

void THelpSourceReader::ReadDocumentTokens() {
    for (;;) {
        const TRtfToken token = T.Next();
        if (token == TRtfToken::End)
            break;
        const bool groupStart = FGroupStart;
        FGroupStart = false;
        switch (token) {
        case TRtfToken::GroupOpen:
            OpenGroup();
            break;
        case TRtfToken::GroupClose:
            CloseGroup();
            if (FEnded)
                return;
            break;
        case TRtfToken::Word:
            if (FUnicodeSkip > 0) {
                --FUnicodeSkip;
                break;
            }
            FWord = T.WordId();
            if (groupStart && (FSkipNextDestination || FWord == TRtfWord::Skipped)) {
                // "{\*\word" names a destination this reader does not know, and some others hold
                // no help text: the group is passed over whole.
                FSkipNextDestination = false;
                if (!SkipGroup())
                    break; // the end of the data; reported below
                FState = FStack.back();
                FStack.pop_back();
                break;
            }
            FSkipNextDestination = false;
            Word();
            // A skipped footnote group may close the document's group as well.
            if (FStop || FEnded)
                return;
            // Words that mean nothing here do nothing but count against a \uN's skip.
            if (FUnicodeSkip == 0)
                T.PassUnknownWords();
            break;
        case TRtfToken::Symbol:
            if (T.Symbol() == '*' && groupStart) {
                FSkipNextDestination = true;
                FGroupStart = true; // the destination word follows
                break;
            }
            if (FUnicodeSkip > 0) {
                --FUnicodeSkip;
                break;
            }
            Symbol(T.Symbol());
            break;
        case TRtfToken::Hex:
            if (FUnicodeSkip > 0) {
                --FUnicodeSkip;
                break;
            }
            TextByte(static_cast<char>(T.HexByte()));
            break;
        case TRtfToken::Text: {
            const std::string_view text = T.Text();
            std::size_t skip = 0;
            if (FUnicodeSkip > 0) {
                skip = std::min<std::size_t>(static_cast<std::size_t>(FUnicodeSkip), text.size());
                FUnicodeSkip -= static_cast<int>(skip);
            }
            if (skip < text.size()) {
                if (groupStart && FState.Dest == TDest::Body && MayBePictureCommand(text.substr(skip))) {
                    TPictureRef picture;
                    if (ParsePictureCommand(std::string(text.substr(skip)), picture)) {
                        FState.Dest = TDest::Command;
                        FCommandText = std::string(text.substr(skip));
                        FBraceLine = Line();
                        break;
                    }
                }
                // Most runs are shown body text with no byte below 32: they go straight to a run.
                if (!T.TextHasControl() && FState.Dest == TDest::Body && !FState.Char.Hidden && !FInBraceCommand) {
                    if (!AddTextRunQuickly(text.data() + skip, text.size() - skip))
                        AddTextRun(text.data() + skip, text.size() - skip);
                    break;
                }
                Text(text.data() + skip, text.size() - skip);
            }
            break;
        }
        case TRtfToken::Binary:
            if (T.BinaryCut())
                D.Error(FPath, Line(), "\\bin" + std::to_string(T.BinaryLength()) + " runs past the end of the file");
            if (FUnicodeSkip > 0)
                --FUnicodeSkip;
            break;
        case TRtfToken::End:
            break;
        }
    }
}

void THelpSourceReader::FinishDocument() {
    if (T.ReadFailed())
        D.Error(FPath, CurrentLine(), "read error: " + SysErrorMessage(static_cast<std::uint32_t>(T.ReadError())));
    if (!FEnded) {
        // Groups still open at the end: the outermost one that never closed is named.
        if (FState.Dest == TDest::Footnote || FFootnoteDepth > 0)
            D.Error(FPath, FFootnoteLine, "the footnote that begins here never ends");
        // FStack holds the state outside the document, then one state per enclosing group;
        // the group at depth k (the document's own is 1) opened on FStack[k].Line, the
        // innermost on FState.Line.
        const std::size_t open = FStack.size();
        if (open == 1)
            D.Error(FPath, FState.Line, "the document's group, opened here, is not closed at the end of the file");
        else
            D.Error(FPath, open > 2 ? FStack[2].Line : FState.Line,
                    std::to_string(open) +
                        " groups are not closed at the end of the file (the outermost in the document opens here)");
        if (FFootnoteDepth > 0)
            FinishFootnote();
    }
    FinishTopic();
    BeginDocument();
    FSink.EndDocument(FDocument);
}

// Skips the rest of the current group; false (with a diagnostic for cut \bin data) when the
// data end first.
bool THelpSourceReader::SkipGroup() {
    if (T.SkipGroup())
        return true;
    if (T.BinaryCut())
        D.Error(FPath, CurrentLine(), "\\bin" + std::to_string(T.BinaryLength()) + " runs past the end of the file");
    return false;
}

void THelpSourceReader::BeginDocument() {
    if (FDocumentBegun)
        return;
    FDocumentBegun = true;
    FSink.BeginDocument(FDocument);
}

void THelpSourceReader::OpenGroup() {
    FStack.push_back(FState);
    FState.Line = Line();
    FGroupStart = true;
    if (FState.Dest == TDest::Command)
        FState.Dest = TDest::Body;
}

void THelpSourceReader::CloseGroupFinishing() {
    FUnicodeSkip = 0;
    FSkipNextDestination = false;
    // A "{bmc FILE}" group becomes a picture in the format of the text around it.
    std::string command;
    const bool isCommand = FState.Dest == TDest::Command;
    if (isCommand)
        command.swap(FCommandText);
    if (FState.Dest == TDest::FontTable)
        EndFontEntry(FDocument, FFont);
    const bool closesFootnote = FFootnoteDepth > 0 && FStack.size() == FFootnoteDepth;
    if (FStack.size() == 1) {
        // The document's own group.
        FEnded = true;
        FState = FStack.back();
        FStack.pop_back();
        return;
    }
    FState = FStack.back();
    FStack.pop_back();
    if (closesFootnote)
        FinishFootnote();
    if (isCommand) {
        TPictureRef picture;
        picture.Line = FBraceLine;
        if (ParsePictureCommand(command, picture))
            AddPicture(std::move(picture));
    }
}

void THelpSourceReader::OtherText(const char* text, std::size_t size) {
    switch (FState.Dest) {
    case TDest::Body:
        BodyText(text, size);
        break;
    case TDest::Command:
        FCommandText.append(text, size);
        break;
    case TDest::Footnote:
        if (!FState.Char.Hidden)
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

void THelpSourceReader::MarkContent() {
    FContentSinceFootnote = true;
    if (!FTopicHasContent) {
        FTopicHasContent = true;
        if (FTopic.Line == 0)
            FTopic.Line = Line();
    }
}

void THelpSourceReader::BodyText(const char* text, std::size_t size) {
    if (FState.Char.Hidden) {
        if (FHidden.empty())
            FHiddenLine = Line();
        FHidden.append(text, size);
        return;
    }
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
            AddRun(TRunKind::Tab, nullptr, 0);
        start = i + 1;
    }
    if (size > start)
        AddTextRun(text + start, size - start);
}

void THelpSourceReader::AddRun(TRunKind kind, const char* text, std::size_t size) {
    if (kind == TRunKind::Text) {
        AddTextRun(text, size);
        return;
    }
    if (FState.Char.Hidden)
        return; // a picture or a command that turned hidden before its end is dropped
    FinishHidden();
    FLastByte = 0;
    MarkContent();
    FContentBeforeLastByte = true;
    FLastWasChftn = false;
    if (!FParagraphOpen) {
        FParagraphOpen = true;
        FParagraph.Line = Line();
    }
    if (!FOptions.Body)
        return;
    TRunMark mark;
    mark.Format = FState.Char;
    mark.Kind = kind;
    FRunMarks.push_back(mark);
    FLastRunLength = size;
    if (FKeepRuns)
        NewRun(kind);
}

inline TRun& THelpSourceReader::NewRun(TRunKind kind) {
    std::vector<TRun>& runs = FParagraph.Runs;
    if (runs.capacity() == 0)
        GiveRunsRoom();
    TRun& run = runs.emplace_back();
    run.Kind = kind;
    run.Format = FState.Char;
    return run;
}

void THelpSourceReader::GiveRunsRoom() {
    std::vector<TRun>& runs = FParagraph.Runs;
    if (!FSpareRuns.empty()) {
        runs = std::move(FSpareRuns.back());
        FSpareRuns.pop_back();
    } else {
        runs.reserve(16);
    }
}

void THelpSourceReader::AddTextRun(const char* text, std::size_t size) {
    if (FState.Char.Hidden) {
        // Hidden text is never shown: a hot spot's target, or nothing.
        if (size > 0) {
            if (FHidden.empty())
                FHiddenLine = Line();
            FHidden.append(text, size);
        }
        return;
    }
    FinishHidden();
    if (size == 0)
        return;
    // The last byte of text may turn out to be a footnote's mark, which is no content.
    FLastByte = text[size - 1];
    if (FTopicHasContent && FContentSinceFootnote) {
        // Content came before: whether this text is blank changes nothing.
        FContentBeforeLastByte = true;
        FContentSinceFootnoteBeforeLastByte = true;
    } else {
        bool blank = true;
        for (std::size_t i = 0; i + 1 < size && blank; ++i)
            blank = text[i] == ' ';
        FContentBeforeLastByte = FTopicHasContent || !blank;
        FContentSinceFootnoteBeforeLastByte = FContentSinceFootnote || !blank;
        if (!blank || text[size - 1] != ' ')
            MarkContent();
    }
    FLastWasChftn = false;
    if (!FParagraphOpen) {
        FParagraphOpen = true;
        FParagraph.Line = Line();
    }
    if (!FOptions.Body)
        return;
    if (MarkTextRun(size)) {
        if (FKeepRuns && FOptions.RunText)
            AppendRunText(FParagraph.Runs.back(), text, size);
        return;
    }
    if (!FKeepRuns)
        return;
    TRun& run = NewRun(TRunKind::Text);
    if (!FOptions.RunText)
        return;
    if (!FTopicText) {
        run.Text.assign(text, size);
        return;
    }
    // A new run's bytes go at the end of the topic's text.
    if (FRunBytes.size() - FRunUsed < size)
        GrowRunBytes(size);
    run.TextStart = static_cast<std::uint32_t>(FRunUsed);
    run.TextSize = static_cast<std::uint32_t>(size);
    std::memcpy(&FRunBytes[FRunUsed], text, size);
    FRunUsed += size;
}

void THelpSourceReader::GrowRunBytes(std::size_t size) {
    FRunBytes.resize(std::max(FRunUsed + size, 2 * FRunBytes.size() + 4096));
}

void THelpSourceReader::AppendRunText(TRun& run, const char* text, std::size_t size) {
    if (!FTopicText) {
        run.Text.append(text, size);
        return;
    }
    // Text only ever merges into the paragraph's last run, whose bytes end the buffer; should
    // anything have come between, the run's bytes move to the end first.
    const bool moved = run.TextSize != 0 && run.TextStart + run.TextSize != FRunUsed;
    const std::size_t need = size + (moved ? run.TextSize : 0);
    if (FRunBytes.size() - FRunUsed < need)
        GrowRunBytes(need);
    if (run.TextSize == 0) {
        run.TextStart = static_cast<std::uint32_t>(FRunUsed);
    } else if (moved) {
        std::memcpy(&FRunBytes[FRunUsed], &FRunBytes[run.TextStart], run.TextSize);
        run.TextStart = static_cast<std::uint32_t>(FRunUsed);
        FRunUsed += run.TextSize;
    }
    std::memcpy(&FRunBytes[FRunUsed], text, size);
    FRunUsed += size;
    run.TextSize += static_cast<std::uint32_t>(size);
}

void THelpSourceReader::PopRunByte(TRun& run) {
    if (!FTopicText) {
        run.Text.pop_back();
        return;
    }
    if (run.TextStart + run.TextSize == FRunUsed)
        --FRunUsed;
    --run.TextSize;
}

void THelpSourceReader::Special(TRunKind kind) {
    if (FState.Dest == TDest::Footnote) {
        if (kind == TRunKind::Tab || kind == TRunKind::NonBreakingSpace)
            FFootnoteText.push_back(' ');
        else if (kind == TRunKind::NonBreakingHyphen)
            FFootnoteText.push_back('-');
        return;
    }
    if (FState.Dest != TDest::Body)
        return;
    if (FState.Char.Hidden)
        return;
    if (FInBraceCommand)
        FinishBraceCommand(true);
    AddRun(kind, nullptr, 0);
}

// Hidden text behind hot-spot text makes a hot spot of that text.
void THelpSourceReader::MakeHotspot() {
    std::string hidden = TrimBlanks(FHidden);
    const int line = FHiddenLine;
    FHidden.clear();
    if (!FOptions.Body || hidden.empty())
        return;
    std::vector<TRunMark>& marks = FRunMarks;
    std::size_t first = marks.size();
    bool popup = true;
    while (first > 0) {
        const TRunMark& mark = marks[first - 1];
        const TCharFormat& f = mark.Format;
        if (mark.Hotspot || !(f.DoubleUnderline || f.Strike || f.Underline))
            break;
        if (f.DoubleUnderline || f.Strike)
            popup = false;
        --first;
    }
    if (first == marks.size()) {
        D.Warning(FPath, line,
                  "hidden text \"" + hidden + "\" follows no hot-spot text in its paragraph and is ignored");
        return;
    }
    THotspot hotspot;
    hotspot.Line = line;
    hotspot.Kind = popup ? THotspotKind::Popup : THotspotKind::Jump;
    if (hidden[0] == '%') {
        hotspot.Style = THotspotStyle::NoUnderlineNoColor;
        hidden.erase(0, 1);
    } else if (hidden[0] == '*') {
        hotspot.Style = THotspotStyle::NoUnderline;
        hidden.erase(0, 1);
    }
    if (!hidden.empty() && hidden[0] == '!') {
        hotspot.Kind = THotspotKind::Macro;
        hotspot.Target = TrimBlanks(hidden.substr(1));
    } else {
        // CONTEXT, then "@file" and ">window" in either order.
        std::size_t end = hidden.find_first_of("@>");
        hotspot.Target = TrimBlanks(hidden.substr(0, end));
        while (end != std::string::npos) {
            const char kind = hidden[end];
            const std::size_t next = hidden.find_first_of("@>", end + 1);
            const std::string part =
                TrimBlanks(hidden.substr(end + 1, next == std::string::npos ? std::string::npos : next - end - 1));
            (kind == '@' ? hotspot.File : hotspot.Window) = part;
            end = next;
        }
    }
    const int index = static_cast<int>(FTopic.Hotspots.size());
    for (std::size_t i = first; i < marks.size(); ++i) {
        marks[i].Hotspot = true;
        if (FKeepRuns) {
            TRun& run = FParagraph.Runs[i];
            run.Hotspot = index;
            run.Format.DoubleUnderline = false;
            run.Format.Strike = false;
            run.Format.Underline = false;
        }
    }
    FTopic.Hotspots.push_back(std::move(hotspot));
}

void THelpSourceReader::FinishBraceCommand(bool asText) {
    if (!FInBraceCommand)
        return;
    FInBraceCommand = false;
    TPictureRef picture;
    picture.Line = FBraceLine;
    TEmbeddedCommand embedded;
    embedded.Line = FBraceLine;
    if (!asText && ParsePictureCommand(FBraceText, picture)) {
        AddPicture(std::move(picture));
    } else if (!asText && ParseEmbeddedCommand(FBraceText, embedded)) {
        AddEmbedded(std::move(embedded));
    } else {
        // Not a command: the braces and the text are ordinary text.
        std::string text = "{" + FBraceText;
        if (!asText)
            text += "}";
        FBraceText.clear();
        AddRun(TRunKind::Text, text.data(), text.size());
        return;
    }
    FBraceText.clear();
}

void THelpSourceReader::AddPicture(TPictureRef picture) {
    if (FState.Char.Hidden || FState.Dest != TDest::Body)
        return; // a hidden picture is not shown
    picture.Paths.clear();
    for (const std::string& file : picture.Files)
        picture.Paths.push_back(FPictures.Find(file));
    picture.Path = picture.Paths.front();
    // The run is added in every reading: it ends any footnote mark the text before it held.
    const int index = static_cast<int>(FTopic.Pictures.size());
    if (FOptions.Body)
        FTopic.Pictures.push_back(std::move(picture));
    AddRun(TRunKind::Picture, nullptr, 0);
    if (FKeepRuns)
        FParagraph.Runs.back().Picture = index;
}

void THelpSourceReader::AddEmbedded(TEmbeddedCommand command) {
    if (FState.Char.Hidden || FState.Dest != TDest::Body)
        return; // hidden: not shown
    const int index = static_cast<int>(FTopic.Embedded.size());
    if (FOptions.Body)
        FTopic.Embedded.push_back(std::move(command));
    AddRun(TRunKind::Embedded, nullptr, 0);
    if (FKeepRuns)
        FParagraph.Runs.back().Embedded = index;
}

void THelpSourceReader::FinishParagraph() {
    FinishHidden();
    if (FInBraceCommand)
        FinishBraceCommand(true);
    if (!FParagraphOpen) {
        FParagraphOpen = true;
        FParagraph.Line = Line();
    }
    FRunMarks.clear();
    FParagraphOpen = false;
    FLastByte = 0;
    if (!FOptions.Body || !FOptions.Paragraphs) {
        // Nothing is kept (no paragraph object is made): the runs' storage serves the next one.
        FParagraph.Runs.clear();
        if (FInTable)
            ++FCellParagraphs;
        else
            CloseTable();
        return;
    }
    if (!FInTable && FRowCells.empty() && FCellParagraphs == 0) {
        // Outside tables, as most paragraphs are: no table to close (CloseTable would only clear
        // FTableOpen), the paragraph goes straight into the topic's body.
        FTableOpen = false;
        TParagraph& paragraph = FTopic.Body.emplace_back().Paragraph;
        paragraph.Format = FPara;
        paragraph.Runs.swap(FParagraph.Runs); // FParagraph keeps the new one's empty list
        paragraph.Line = FParagraph.Line;
        FParagraph.Line = 0;
        return;
    }
    // The paragraph is taken out first: closing a table below must not see it as open.
    FParagraph.Format = FPara;
    TParagraph paragraph = std::move(FParagraph);
    FParagraph = TParagraph();
    if (FInTable) {
        FCell.Paragraphs.push_back(std::move(paragraph));
        ++FCellParagraphs;
    } else {
        CloseTable();
        FTopic.Body.emplace_back().Paragraph = std::move(paragraph);
    }
}

void THelpSourceReader::FinishCell() {
    if (FParagraphOpen || FCellParagraphs == 0) {
        const bool inTable = FInTable;
        FInTable = true;
        FinishParagraph();
        FInTable = inTable;
    }
    FRowCells.push_back(std::move(FCell));
    FCell = TTableCell();
    FCellParagraphs = 0;
}

void THelpSourceReader::FinishRow() {
    FinishHidden();
    if (FCellParagraphs > 0)
        FinishCell();
    if (FRowCells.empty())
        return;
    if (FOptions.Body && FOptions.Paragraphs) {
        TTableRow row = FRowDef;
        row.Cells = std::move(FRowCells);
        row.Line = FRowDef.Line != 0 ? FRowDef.Line : Line();
        if (!FTableOpen || FTopic.Body.empty() || !FTopic.Body.back().IsTable) {
            TBlock block;
            block.IsTable = true;
            FTopic.Body.push_back(std::move(block));
        }
        FTopic.Body.back().Table.Rows.push_back(std::move(row));
    }
    FRowCells.clear();
    FTableOpen = true;
}

void THelpSourceReader::CloseTable() {
    if (!FRowCells.empty() || FCellParagraphs > 0)
        FinishRow();
    FTableOpen = false;
}

void THelpSourceReader::FinishTopic() {
    FinishHidden();
    if (FInBraceCommand)
        FinishBraceCommand(true);
    if (FParagraphOpen && !FRunMarks.empty())
        FinishParagraph();
    // Text before the page cannot mark a footnote behind it. (The first pass keeps no run
    // marks, so the paragraph above may have been left open with its last byte.)
    FLastByte = 0;
    if (FInTable || !FRowCells.empty() || FCellParagraphs > 0)
        CloseTable();
    FTableOpen = false;
    const bool hasFootnotes = !FTopic.Contexts.empty() || FTopic.Title.Line != 0 || !FTopic.Keywords.empty() ||
                              !FTopic.AKeywords.empty() || FTopic.BrowseSequence.Line != 0 || FTopic.Window.Line != 0 ||
                              !FTopic.EntryMacros.empty();
    if (FTopicHasContent || hasFootnotes) {
        int nonScrolling = 0;
        for (const TBlock& block : FTopic.Body) {
            if (block.IsTable || !block.Paragraph.Format.KeepNext)
                break;
            ++nonScrolling;
        }
        FTopic.NonScrollingBlocks = nonScrolling;
        if (FTopic.Line == 0)
            FTopic.Line = Line();
        FTopic.Number = FNextTopic++;
        FTopic.SourcePath = FPath;
        BeginDocument();
        if (FTopicText) {
            // The buffer goes with the topic and comes back for the next one.
            FRunBytes.resize(FRunUsed);
            FTopic.RunText.swap(FRunBytes);
        }
        FSink.Topic(FTopic);
        if (FTopicText)
            FRunBytes.swap(FTopic.RunText);
        ++FTopicsRead;
    }
    // The storage of the topic's body and of its paragraphs' runs serves the next topic.
    for (TBlock& block : FTopic.Body) {
        std::vector<TRun>& runs = block.Paragraph.Runs;
        if (runs.capacity() > 0 && FSpareRuns.size() < 4096) {
            runs.clear();
            FSpareRuns.push_back(std::move(runs));
        }
    }
    std::vector<TBlock> body = std::move(FTopic.Body);
    body.clear();
    FTopic = TTopic();
    FTopic.Body = std::move(body);
    FRunUsed = 0;
    FContentSinceFootnote = true;
    FTopicHasContent = false;
    FParagraph = TParagraph();
    FRunMarks.clear();
    FParagraphOpen = false;
}

void THelpSourceReader::StartFootnote() {
    // The footnote's mark is the last character of the text before it.
    FFootnoteMark = 0;
    FinishHidden();
    if (FInBraceCommand)
        FinishBraceCommand(true);
    if (FLastByte != 0) {
        FFootnoteMark = FLastByte;
        FTopicHasContent = FContentBeforeLastByte;
        FContentSinceFootnote = FContentSinceFootnoteBeforeLastByte;
        if (!FRunMarks.empty() && FRunMarks.back().Kind == TRunKind::Text && FLastRunLength > 0) {
            if (FKeepRuns && FOptions.RunText)
                PopRunByte(FParagraph.Runs.back());
            if (--FLastRunLength == 0) {
                FRunMarks.pop_back();
                if (FKeepRuns)
                    FParagraph.Runs.pop_back();
                // The run before is longer than any mark that could follow it.
                FLastRunLength = static_cast<std::size_t>(-1) / 2;
            }
        }
    }
    FAutoNumberedFootnote = FLastWasChftn;
    FLastByte = 0;
    FLastWasChftn = false;
    FFootnoteText.clear();
    FFootnoteLine = Line();
    FFootnoteDepth = FStack.size();
    FFootnoteSavedPara = FPara;
    FFootnoteSavedInTable = FInTable;
    FState.Dest = TDest::Footnote;
    FState.Char.Hidden = false;
}

void THelpSourceReader::FinishFootnote() {
    FFootnoteDepth = 0;
    FPara = FFootnoteSavedPara;
    FInTable = FFootnoteSavedInTable;
    // The text moves aside so that the next footnote starts empty; both buffers keep their room.
    FFootnoteDone.swap(FFootnoteText);
    FFootnoteText.clear();
    const char mark = FFootnoteMark;
    const int line = FFootnoteLine;
    const std::string_view text = FootnoteBody(FFootnoteDone, mark);
    if (mark == 0) {
        D.Warning(FPath, line,
                  FAutoNumberedFootnote ? "a numbered footnote is no help-file footnote; it is ignored"
                                        : "a footnote without a mark character is ignored");
        return;
    }
    const std::string_view markText(&mark, 1);
    // One warning for a run of footnotes behind the topic's text, not one per footnote.
    if (FTopicHasContent && mark != '@' && FContentSinceFootnote)
        D.ReportNamingLine(TSeverity::Warning, FPath, line,
                           {"footnote ", markText, " is not at the topic's start (the topic begins on line "},
                           FTopic.Line, ")");
    FContentSinceFootnote = false;
    switch (mark) {
    case '#':
        if (text.empty())
            D.Error(FPath, line, "empty context string (# footnote)");
        else
            FTopic.Contexts.push_back({std::string(text), line});
        break;
    case '$':
        if (FTopic.Title.Line != 0)
            D.ReportNamingLine(TSeverity::Warning, FPath, line,
                               {"a second title footnote is ignored (the title is on line "}, FTopic.Title.Line, ")");
        else
            FTopic.Title = {std::string(text), line};
        break;
    case 'K':
    case 'A': {
        // A ";" at the very end is allowed; an empty footnote or ";;" is not.
        const int empty = AddFootnoteKeywords(text, line, mark == 'K' ? FTopic.Keywords : FTopic.AKeywords);
        for (int i = 0; i < empty; ++i)
            D.Warning(FPath, line, std::string("empty keyword in ") + mark + " footnote");
        break;
    }
    case '+':
        if (FTopic.BrowseSequence.Line != 0)
            D.ReportNamingLine(TSeverity::Warning, FPath, line,
                               {"a second browse-sequence footnote is ignored (the first is on line "},
                               FTopic.BrowseSequence.Line, ")");
        else
            FTopic.BrowseSequence = {std::string(text), line};
        break;
    case '>':
        if (FTopic.Window.Line != 0)
            D.ReportNamingLine(TSeverity::Warning, FPath, line,
                               {"a second window footnote is ignored (the first is on line "}, FTopic.Window.Line, ")");
        else
            FTopic.Window = {std::string(text), line};
        break;
    case '!':
        AddFootnoteMacros(text, line, FTopic.EntryMacros);
        break;
    case '@':
        break; // an author's comment
    default:
        D.ReportJoined(TSeverity::Warning, FPath, line,
                       {"footnote ", markText, " is of no kind a help file knows; it is ignored"});
        break;
    }
}

void THelpSourceReader::Unicode(int value, bool standIn) {
    const std::uint32_t codePoint = static_cast<std::uint32_t>(value < 0 ? value + 65536 : value);
    int codePage = FDocument.CodePageOfFont(FState.Char.Font);
    const std::string bytes = UnicodeToCodePage(codePoint, codePage);
    if (!bytes.empty()) {
        Text(bytes.data(), bytes.size());
        if (standIn)
            FUnicodeSkip = FState.UcSkip;
    } else if (!standIn || FState.UcSkip == 0) {
        TextByte('?');
    }
    // Otherwise the character is not in the code page: the text that stands in for it follows.
}

void THelpSourceReader::Symbol(char symbol) {
    switch (symbol) {
    case '~':
        Special(TRunKind::NonBreakingSpace);
        break;
    case '_':
        Special(TRunKind::NonBreakingHyphen);
        break;
    case '-':
        Special(TRunKind::SoftHyphen);
        break;
    case '{':
        if (FState.Dest == TDest::Body && !FState.Char.Hidden) {
            if (FInBraceCommand)
                FinishBraceCommand(true);
            FinishHidden();
            FInBraceCommand = true;
            FBraceText.clear();
            FBraceLine = Line();
        } else {
            TextByte('{');
        }
        break;
    case '}':
        if (FInBraceCommand && FState.Dest == TDest::Body && !FState.Char.Hidden)
            FinishBraceCommand(false);
        else
            TextByte('}');
        break;
    case '\\':
        TextByte('\\');
        break;
    case '\t':
        Special(TRunKind::Tab);
        break;
    default:
        break; // "\|", "\:" and the like mark index entries and formulas: nothing to show
    }
}

void THelpSourceReader::DestinationWord(TRtfWord word) {
    if (word == TRtfWord::fonttbl) {
        FState.Dest = TDest::FontTable;
        FFont = -1;
    } else if (word == TRtfWord::colortbl) {
        FState.Dest = TDest::ColorTable;
        FColor = THelpColor();
        FColorSet = false;
    } else if (word == TRtfWord::footnote) {
        if (FState.Dest == TDest::Body && FFootnoteDepth == 0)
            StartFootnote();
        else if (SkipGroup())
            // The rest of the group is passed over and the group closed as its "}" would close
            // it: that may end a footnote, or the document when this is the document's group.
            CloseGroup();
    }
}

void THelpSourceReader::Word() {
    const TRtfWord w = FWord;
    if (w == TRtfWord::None)
        return;
    const bool has = T.HasParam();
    const int p = T.Param();
    TCharFormat& c = FState.Char;
    // Worked out only by the words that switch something on or off.
    auto on = [has, p] { return !has || p != 0; };
    using W = TRtfWord;

    // The two tables in one test: most words are read in the body.
    if (static_cast<unsigned>(FState.Dest) - static_cast<unsigned>(TDest::FontTable) < 2u) {
        if (FState.Dest == TDest::FontTable)
            FontTableWord(FDocument, FFont, w, p);
        else
            ColorTableWord(FColor, FColorSet, w, p);
        return;
    }

    switch (w) {
    // The document
    case W::ansi:
    case W::ansicpg:
    case W::mac:
    case W::pc:
    case W::pca:
    case W::deff:
    case W::deflang:
        DocumentHeaderWord(FDocument, c.Font, w, has, p);
        break;
    case W::fonttbl:
    case W::colortbl:
    case W::footnote:
        DestinationWord(w);
        break;

    // Characters
    case W::plain: {
        const int font = FDocument.DefaultFont;
        c = TCharFormat();
        c.Font = font;
        break;
    }
    case W::b:
        c.Bold = on();
        break;
    case W::i:
        c.Italic = on();
        break;
    case W::ul:
        c.Underline = on();
        if (!on())
            c.DoubleUnderline = false;
        break;
    case W::OtherUnderline:
        c.Underline = on();
        break;
    case W::uldb:
        c.DoubleUnderline = on();
        break;
    case W::ulnone:
        c.Underline = c.DoubleUnderline = false;
        break;
    case W::strike:
        c.Strike = on();
        break;
    case W::scaps:
        c.SmallCaps = on();
        break;
    case W::caps:
        c.Caps = on();
        break;
    case W::v:
        c.Hidden = on();
        break;
    case W::f:
        c.Font = p;
        break;
    case W::fs:
        c.HalfPoints = has ? p : 24;
        break;
    case W::cf:
        c.Color = p;
        break;
    case W::cb:
    case W::highlight:
        c.BackColor = p;
        break;
    case W::up:
        c.Baseline = has ? p : 6;
        break;
    case W::dn:
        c.Baseline = -(has ? p : 6);
        break;
    case W::super:
        c.Baseline = 6;
        break;
    case W::sub:
        c.Baseline = -6;
        break;
    case W::nosupersub:
        c.Baseline = 0;
        break;

    // Paragraphs
    case W::pard:
        FPara = TParaFormat();
        FPendingTab = TTabKind::Left;
        FInTable = false;
        break;
    case W::li:
        FPara.LeftIndent = p;
        break;
    case W::ri:
        FPara.RightIndent = p;
        break;
    case W::fi:
        FPara.FirstIndent = p;
        break;
    case W::sb:
        FPara.SpaceBefore = p;
        break;
    case W::sa:
        FPara.SpaceAfter = p;
        break;
    case W::sl:
        FPara.LineSpacing = p;
        break;
    case W::ql:
        FPara.Alignment = TAlignment::Left;
        break;
    case W::qc:
        FPara.Alignment = TAlignment::Center;
        break;
    case W::qr:
        FPara.Alignment = TAlignment::Right;
        break;
    case W::qj:
        FPara.Alignment = TAlignment::Justify;
        break;
    case W::keepn:
        FPara.KeepNext = true;
        break;
    case W::keep:
        FPara.KeepTogether = true;
        break;
    case W::tqr:
        FPendingTab = TTabKind::Right;
        break;
    case W::tqc:
        FPendingTab = TTabKind::Center;
        break;
    case W::tqdec:
        FPendingTab = TTabKind::Decimal;
        break;
    case W::tx: {
        TTabStop tab;
        tab.Position = p;
        tab.Kind = FPendingTab;
        FPendingTab = TTabKind::Left;
        FPara.Tabs.push_back(tab);
        break;
    }
    case W::box:
        FPara.Borders.Box = true;
        break;
    case W::brdrt:
        FPara.Borders.Top = true;
        break;
    case W::brdrb:
        FPara.Borders.Bottom = true;
        break;
    case W::brdrl:
        FPara.Borders.Left = true;
        break;
    case W::brdrr:
        FPara.Borders.Right = true;
        break;
    case W::brdrth:
        FPara.Borders.Thick = true;
        break;
    case W::brdrdb:
        FPara.Borders.Double = true;
        break;
    case W::brdrsh:
        FPara.Borders.Shadow = true;
        break;
    case W::brdrdot:
        FPara.Borders.Dotted = true;
        break;
    case W::brdrw:
        FPara.Borders.Width = p;
        break;

    // Breaks and special characters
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
        if (FState.Dest == TDest::Body && FFootnoteDepth == 0) {
            FinishTopic();
            if (FSplit != nullptr)
                AtSplitPage();
        }
        break;
    case W::line:
        Special(TRunKind::LineBreak);
        break;
    case W::tab:
        Special(TRunKind::Tab);
        break;
    case W::chftn:
        if (FState.Dest == TDest::Body) {
            FinishHidden();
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

    // Tables
    case W::trowd:
        FRowDef = TTableRow();
        FRowDef.Line = Line();
        break;
    case W::trleft:
        FRowDef.Left = p;
        break;
    case W::trgaph:
        FRowDef.Gap = p;
        break;
    case W::trqc:
        FRowDef.Alignment = TAlignment::Center;
        break;
    case W::trqr:
        FRowDef.Alignment = TAlignment::Right;
        break;
    case W::cellx:
        FRowDef.CellRight.push_back(p);
        break;
    case W::intbl:
        FInTable = true;
        break;
    case W::cell:
        FinishCell();
        break;
    case W::nestcell:
        // A table inside a cell is read into that cell, each of its cells a paragraph: the
        // outer table keeps its rows and cells. (Its row properties, and \nestrow with them,
        // stand in a \*\nesttableprops group, which is passed over.)
        if (FState.Dest == TDest::Body) {
            const bool inTable = FInTable;
            FInTable = true;
            FinishParagraph();
            FInTable = inTable;
        }
        break;
    case W::row:
        if (FParagraphOpen && !FRunMarks.empty())
            FinishCell();
        FLastByte = 0; // as at a page: the first pass keeps no run marks
        FinishRow();
        break;
    case W::nestrow:
        break; // its cells are paragraphs of the outer cell already
    default:
        break;
    }
}

// ---------------------------------------------------------------------------------------------
// Reading a document in two parts on two threads
//
// The first reader reads from the start as usual. The second looks for a topic's end near the
// middle of the file (a "\page" alone on its line: the split point), starts at an earlier
// "\page" in the state the first reader had at its first topic's end, and reads on from there:
// by the split point it has most likely reached the state the first reader will have there.
// What it reads behind the split point is kept (topics, and diagnostics unformatted). The second
// reader does not know its line numbers, only how far it is from its start (SplitLineMark). When
// the first reader reaches the split point (the same byte of the file), it compares its state
// with the one the second had there, the second's lines made final by its own line there: equal,
// it hands the kept work on in order, lines made final the same way, and stops; different (or
// the second reader failed), the second one's work is dropped and the first reads on alone.
// Either way the sink and the diagnostics get exactly what one reader gives.

// Memory for what the second reader keeps, taken from the system in pieces of 2 MB that are
// asked for as huge pages, and given back all at once. Memory the process has not used before
// comes in page by page otherwise, and each page costs more than reading what fills it; the
// second reader keeps most of what it reads before the first reader can hand any of it on.
// Only the second reader's thread allocates; freeing a single block does nothing.
class TKeptMemory {
public:
    TKeptMemory() = default;
    TKeptMemory(const TKeptMemory&) = delete;
    TKeptMemory& operator=(const TKeptMemory&) = delete;
    ~TKeptMemory() {
        for (const TPiece& piece : FPieces)
            Release(piece);
    }

    void* Allocate(std::size_t size) {
        size = (size + 15) / 16 * 16;
        if (size > FLeft)
            NewPiece(size);
        char* block = FNext;
        FNext += size;
        FLeft -= size;
        return block;
    }

private:
    static constexpr std::size_t PieceSize = 2 * 1024 * 1024; // a huge page on x86-64

    struct TPiece {
        void* Mapped;
        std::size_t Size;
    };

    void NewPiece(std::size_t least) {
        const std::size_t size = (least + PieceSize - 1) / PieceSize * PieceSize;
#ifdef _WIN32
        TPiece piece{::operator new(size), size};
        FPieces.push_back(piece);
        FNext = static_cast<char*>(piece.Mapped);
#else
        // Mapped one piece larger than asked, so that a huge page's boundary falls inside.
        void* mapped = ::mmap(nullptr, size + PieceSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mapped == MAP_FAILED)
            throw std::bad_alloc();
        FPieces.push_back({mapped, size + PieceSize});
        const std::uintptr_t at = reinterpret_cast<std::uintptr_t>(mapped);
        FNext = static_cast<char*>(mapped) + ((PieceSize - at % PieceSize) % PieceSize);
#ifdef MADV_HUGEPAGE
        ::madvise(FNext, size, MADV_HUGEPAGE); // a hint: without it, pages come one by one
#endif
#endif
        FLeft = size;
    }

    static void Release(const TPiece& piece) {
#ifdef _WIN32
        ::operator delete(piece.Mapped);
#else
        ::munmap(piece.Mapped, piece.Size);
#endif
    }

    std::vector<TPiece> FPieces;
    char* FNext = nullptr;
    std::size_t FLeft = 0;
};

// An allocator on TKeptMemory; without one, on the free store.
template <typename T> struct TKeptAllocator {
    using value_type = T;
    using propagate_on_container_move_assignment = std::true_type;
    using propagate_on_container_swap = std::true_type;

    TKeptAllocator() = default;
    explicit TKeptAllocator(TKeptMemory* memory) : Memory(memory) {}
    template <typename U> TKeptAllocator(const TKeptAllocator<U>& other) : Memory(other.Memory) {}

    T* allocate(std::size_t n) {
        if (Memory == nullptr)
            return static_cast<T*>(::operator new(n * sizeof(T)));
        return static_cast<T*>(Memory->Allocate(n * sizeof(T)));
    }
    void deallocate(T* block, std::size_t) {
        if (Memory == nullptr)
            ::operator delete(block);
    }
    template <typename U> bool operator==(const TKeptAllocator<U>& other) const { return Memory == other.Memory; }
    template <typename U> bool operator!=(const TKeptAllocator<U>& other) const { return Memory != other.Memory; }

    TKeptMemory* Memory = nullptr;
};

using TKeptBytes = std::basic_string<char, std::char_traits<char>, TKeptAllocator<char>>;

// The second reader's topics and diagnostics, kept in order until the first reader hands them
// on: each event takes the next diagnostic text, topic or document of its batch.
struct TSplitEvent {
    enum class TKind : std::uint8_t { Diagnostic, BeginDocument, PackedTopic, EndDocument };
    TKind Kind = TKind::PackedTopic;
    TSeverity Severity = TSeverity::Warning;
    // A diagnostic: the bytes of its text in TSplitBatch::Lines, its line, and the line its text
    // names (THelpDiagnostics::TRecord).
    std::uint32_t Size = 0;
    int Line = 0;
    int TextLine = 0;
    bool NamesLine = false;
    std::uint32_t TextLineAt = 0;
};

struct TSplitBatch {
    TSplitBatch() = default;
    explicit TSplitBatch(TKeptMemory* memory)
        : Events(TKeptAllocator<TSplitEvent>(memory)), Lines(TKeptAllocator<char>(memory)),
          Packed(TKeptAllocator<char>(memory)) {}

    std::vector<TSplitEvent, TKeptAllocator<TSplitEvent>> Events;
    TKeptBytes Lines;  // the diagnostics' texts, one after the other
    TKeptBytes Packed; // the topics, packed one after the other (PackTopic)
    std::vector<THelpDocument> Documents;
    std::size_t Bytes = 0; // roughly, what the batch takes
};

// A topic packed into bytes and back: kept so, it takes a fraction of the memory of the topic
// itself, and its reader's storage serves the next topic. Every member of TTopic is packed (the
// size checks below catch one added without it).
#if defined(__x86_64__) && defined(__GLIBCXX__) && !defined(_GLIBCXX_DEBUG) && !defined(_WIN32)
static_assert(sizeof(TTopic) == 400 && sizeof(THotspot) == 112 && sizeof(TPictureRef) == 128 &&
                  sizeof(TEmbeddedCommand) == 72 && sizeof(TFootnoteText) == 40 && sizeof(TBlock) == 136 &&
                  sizeof(TParagraph) == 104 && sizeof(TParaFormat) == 72 && sizeof(TTableRow) == 72 &&
                  sizeof(TRun) == 88,
              "TTopic changed: pack the new member in PackTopic and UnpackTopic");
#endif

// The fixed members of a run and of a paragraph, copied as they are.
static_assert(std::is_trivially_copyable<TCharFormat>::value && std::is_trivially_copyable<TBorders>::value &&
                  std::is_trivially_copyable<TTabStop>::value,
              "packed by copying their bytes");

static_assert(sizeof(TCharFormat) == 28, "TCharFormat has padding: compare formats member by member");

// A run is packed as a byte of flags and what they say follows: mostly its text's size alone.
// Its format is mostly one of the last two formats of its topic's runs, and its text follows the
// text of the run before it in the topic's buffer; packer and unpacker keep the same context.
enum TRunFlags : std::uint8_t {
    RunKindBits = 0x07,    // the TRunKind
    RunFormatOther = 0x08, // the other of the last two formats
    RunFormatNew = 0x10,   // a format met just now: its bytes follow
    RunIndexes = 0x20,     // Hotspot, Picture and Embedded follow (else all three are -1)
    RunOwnText = 0x40,     // TRun::Text follows, its size first
    RunTextStart = 0x80,   // TextStart follows (else 0 with no text, or where the last text ended)
};
static_assert(static_cast<int>(TRunKind::Embedded) <= RunKindBits, "a run's kind fits its bits");

// The most a run takes packed, its own text aside: flags, three numbers and a format.
constexpr std::size_t MostPackedRun = 1 + 3 * 5 + sizeof(TCharFormat) + 3 * sizeof(std::int32_t);

struct TRunContext {
    TCharFormat Formats[2];
    int Last = 0;              // the format of the last run
    std::uint32_t TextEnd = 0; // behind the bytes of the last run with text in the topic's buffer
};

// A number as 7 bits a byte, low first, the top bit set on all bytes but the last.
inline char* PackVarint(char* out, std::uint32_t value) {
    if (value < 0x80) { // mostly
        *out = static_cast<char>(value);
        return out + 1;
    }
    while (value >= 0x80) {
        *out++ = static_cast<char>(value | 0x80);
        value >>= 7;
    }
    *out++ = static_cast<char>(value);
    return out;
}

struct TPackedParagraph {
    std::int32_t Line;
    std::int32_t LeftIndent, RightIndent, FirstIndent, SpaceBefore, SpaceAfter, LineSpacing;
    TBorders Borders;
    std::uint32_t Tabs; // the tab stops follow, then the runs
    std::uint32_t Runs;
    TAlignment Alignment;
    bool KeepNext;
    bool KeepTogether;
};

struct TPackedRow {
    std::int32_t Line, Left, Gap;
    std::uint32_t CellRight; // the edges follow, then the cells
    std::uint32_t Cells;
    TAlignment Alignment;
};

template <typename T> void PackRaw(TKeptBytes& out, const T& value) {
    out.append(reinterpret_cast<const char*>(&value), sizeof value);
}

void PackInt(TKeptBytes& out, std::int64_t value) {
    char bytes[sizeof value];
    std::memcpy(bytes, &value, sizeof value);
    out.append(bytes, sizeof value);
}

void PackText(TKeptBytes& out, const std::string& text) {
    PackInt(out, static_cast<std::int64_t>(text.size()));
    out.append(text.data(), text.size());
}

void PackParagraph(TKeptBytes& out, const TParagraph& p, TRunContext& context) {
    const TParaFormat& f = p.Format;
    TPackedParagraph packed;
    std::memset(static_cast<void*>(&packed), 0, sizeof packed); // padding too: the bytes are copied as they are
    packed.Line = p.Line;
    packed.LeftIndent = f.LeftIndent;
    packed.RightIndent = f.RightIndent;
    packed.FirstIndent = f.FirstIndent;
    packed.SpaceBefore = f.SpaceBefore;
    packed.SpaceAfter = f.SpaceAfter;
    packed.LineSpacing = f.LineSpacing;
    packed.Borders = f.Borders;
    packed.Tabs = static_cast<std::uint32_t>(f.Tabs.size());
    packed.Runs = static_cast<std::uint32_t>(p.Runs.size());
    packed.Alignment = f.Alignment;
    packed.KeepNext = f.KeepNext;
    packed.KeepTogether = f.KeepTogether;
    // Room for the most the paragraph can take, written in place and cut to what it took: one
    // call to the string for the paragraph, not two for every run.
    std::size_t most = sizeof packed + f.Tabs.size() * sizeof(TTabStop) + p.Runs.size() * MostPackedRun;
    for (const TRun& run : p.Runs)
        most += run.Text.size();
    const std::size_t before = out.size();
    out.resize(before + most);
    char* at = &out[before];
    std::memcpy(at, &packed, sizeof packed);
    at += sizeof packed;
    std::memcpy(at, f.Tabs.data(), f.Tabs.size() * sizeof(TTabStop));
    at += f.Tabs.size() * sizeof(TTabStop);
    for (const TRun& run : p.Runs) {
        char* const flagsAt = at++;
        std::uint8_t flags = static_cast<std::uint8_t>(run.Kind);
        at = PackVarint(at, run.TextSize);
        const std::uint32_t start = run.TextSize == 0 ? 0 : context.TextEnd;
        if (run.TextStart != start) {
            flags |= RunTextStart;
            at = PackVarint(at, run.TextStart);
        }
        if (run.TextSize != 0)
            context.TextEnd = run.TextStart + run.TextSize;
        if (std::memcmp(&run.Format, &context.Formats[context.Last], sizeof(TCharFormat)) != 0) {
            context.Last ^= 1;
            if (std::memcmp(&run.Format, &context.Formats[context.Last], sizeof(TCharFormat)) == 0) {
                flags |= RunFormatOther;
            } else {
                flags |= RunFormatNew;
                context.Formats[context.Last] = run.Format;
                std::memcpy(at, &run.Format, sizeof(TCharFormat));
                at += sizeof(TCharFormat);
            }
        }
        if (run.Hotspot != -1 || run.Picture != -1 || run.Embedded != -1) {
            flags |= RunIndexes;
            const std::int32_t indexes[3] = {run.Hotspot, run.Picture, run.Embedded};
            std::memcpy(at, indexes, sizeof indexes);
            at += sizeof indexes;
        }
        if (!run.Text.empty()) {
            flags |= RunOwnText;
            at = PackVarint(at, static_cast<std::uint32_t>(run.Text.size()));
            std::memcpy(at, run.Text.data(), run.Text.size());
            at += run.Text.size();
        }
        *flagsAt = static_cast<char>(flags);
    }
    out.resize(static_cast<std::size_t>(at - out.data()));
}

void PackBody(TKeptBytes& out, const std::vector<TBlock>& body) {
    TRunContext context;
    PackInt(out, static_cast<std::int64_t>(body.size()));
    for (const TBlock& block : body) {
        PackInt(out, block.IsTable);
        PackParagraph(out, block.Paragraph, context);
        PackInt(out, static_cast<std::int64_t>(block.Table.Rows.size()));
        for (const TTableRow& row : block.Table.Rows) {
            TPackedRow packed;
            std::memset(static_cast<void*>(&packed), 0, sizeof packed);
            packed.Line = row.Line;
            packed.Left = row.Left;
            packed.Gap = row.Gap;
            packed.CellRight = static_cast<std::uint32_t>(row.CellRight.size());
            packed.Cells = static_cast<std::uint32_t>(row.Cells.size());
            packed.Alignment = row.Alignment;
            PackRaw(out, packed);
            out.append(reinterpret_cast<const char*>(row.CellRight.data()), row.CellRight.size() * sizeof(int));
            for (const TTableCell& cell : row.Cells) {
                PackInt(out, static_cast<std::int64_t>(cell.Paragraphs.size()));
                for (const TParagraph& p : cell.Paragraphs)
                    PackParagraph(out, p, context);
            }
        }
    }
}

void PackFootnote(TKeptBytes& out, const TFootnoteText& footnote) {
    PackText(out, footnote.Text);
    PackInt(out, footnote.Line);
}

void PackFootnotes(TKeptBytes& out, const std::vector<TFootnoteText>& list) {
    PackInt(out, static_cast<std::int64_t>(list.size()));
    for (const TFootnoteText& footnote : list)
        PackFootnote(out, footnote);
}

void PackTopic(TKeptBytes& out, const TTopic& t) {
    PackInt(out, t.Number);
    PackText(out, t.SourcePath);
    PackInt(out, t.Line);
    PackFootnotes(out, t.Contexts);
    PackFootnote(out, t.Title);
    PackFootnotes(out, t.Keywords);
    PackFootnotes(out, t.AKeywords);
    PackFootnote(out, t.BrowseSequence);
    PackFootnote(out, t.Window);
    PackFootnotes(out, t.EntryMacros);
    PackBody(out, t.Body);
    PackInt(out, t.NonScrollingBlocks);
    PackInt(out, static_cast<std::int64_t>(t.Hotspots.size()));
    for (const THotspot& h : t.Hotspots) {
        PackInt(out, static_cast<int>(h.Kind));
        PackInt(out, static_cast<int>(h.Style));
        PackText(out, h.Target);
        PackText(out, h.File);
        PackText(out, h.Window);
        PackInt(out, h.Line);
    }
    PackInt(out, static_cast<std::int64_t>(t.Pictures.size()));
    for (const TPictureRef& p : t.Pictures) {
        PackInt(out, static_cast<int>(p.Placement));
        PackInt(out, p.Transparent);
        PackText(out, p.File);
        PackText(out, p.Path);
        PackInt(out, p.Line);
        PackInt(out, static_cast<std::int64_t>(p.Files.size()));
        for (const std::string& file : p.Files)
            PackText(out, file);
        PackInt(out, static_cast<std::int64_t>(p.Paths.size()));
        for (const std::string& path : p.Paths)
            PackText(out, path);
    }
    PackInt(out, static_cast<std::int64_t>(t.Embedded.size()));
    for (const TEmbeddedCommand& e : t.Embedded) {
        PackText(out, e.Command);
        PackText(out, e.Arguments);
        PackInt(out, static_cast<int>(e.Placement));
        PackInt(out, e.Line);
    }
    PackText(out, t.RunText);
}

struct TUnpacker {
    const char* At;

    std::int64_t Int() {
        std::int64_t value;
        std::memcpy(&value, At, sizeof value);
        At += sizeof value;
        return value;
    }
    int Int32() { return static_cast<int>(Int()); }
    std::size_t Size() { return static_cast<std::size_t>(Int()); }
    void Text(std::string& text) {
        const std::size_t size = Size();
        text.assign(At, size);
        At += size;
    }
    void Footnote(TFootnoteText& footnote) {
        Text(footnote.Text);
        footnote.Line = Int32();
    }
    void Footnotes(std::vector<TFootnoteText>& list) {
        list.resize(Size());
        for (TFootnoteText& footnote : list)
            Footnote(footnote);
    }
    void Texts(std::vector<std::string>& list) {
        list.resize(Size());
        for (std::string& text : list)
            Text(text);
    }
    template <typename T> T Raw() {
        T value;
        std::memcpy(&value, At, sizeof value);
        At += sizeof value;
        return value;
    }
    // `count` values copied as they are into `list`.
    template <typename T> void RawList(std::vector<T>& list, std::size_t count) {
        list.resize(count);
        if (count == 0)
            return;
        std::memcpy(static_cast<void*>(list.data()), At, count * sizeof(T));
        At += count * sizeof(T);
    }

    std::uint32_t Varint() {
        if (static_cast<std::uint8_t>(*At) < 0x80) // mostly
            return static_cast<std::uint8_t>(*At++);
        std::uint32_t value = 0;
        for (int shift = 0;; shift += 7) {
            const std::uint8_t byte = static_cast<std::uint8_t>(*At++);
            value |= static_cast<std::uint32_t>(byte & 0x7F) << shift;
            if (byte < 0x80)
                return value;
        }
    }

    void Paragraph(TParagraph& p, TRunContext& context) {
        const TPackedParagraph packed = Raw<TPackedParagraph>();
        TParaFormat& f = p.Format;
        p.Line = packed.Line;
        f.LeftIndent = packed.LeftIndent;
        f.RightIndent = packed.RightIndent;
        f.FirstIndent = packed.FirstIndent;
        f.SpaceBefore = packed.SpaceBefore;
        f.SpaceAfter = packed.SpaceAfter;
        f.LineSpacing = packed.LineSpacing;
        f.Borders = packed.Borders;
        f.Alignment = packed.Alignment;
        f.KeepNext = packed.KeepNext;
        f.KeepTogether = packed.KeepTogether;
        RawList(f.Tabs, packed.Tabs);
        // The runs already there are used again, their strings' room too.
        p.Runs.resize(packed.Runs);
        for (TRun& run : p.Runs) {
            const std::uint8_t flags = static_cast<std::uint8_t>(*At++);
            run.Kind = static_cast<TRunKind>(flags & RunKindBits);
            run.TextSize = Varint();
            if (flags & RunTextStart)
                run.TextStart = Varint();
            else
                run.TextStart = run.TextSize == 0 ? 0 : context.TextEnd;
            if (run.TextSize != 0)
                context.TextEnd = run.TextStart + run.TextSize;
            if (flags & (RunFormatOther | RunFormatNew)) {
                context.Last ^= 1;
                if (flags & RunFormatNew) {
                    std::memcpy(&context.Formats[context.Last], At, sizeof(TCharFormat));
                    At += sizeof(TCharFormat);
                }
            }
            run.Format = context.Formats[context.Last];
            if (flags & RunIndexes) {
                std::int32_t indexes[3];
                std::memcpy(indexes, At, sizeof indexes);
                At += sizeof indexes;
                run.Hotspot = indexes[0];
                run.Picture = indexes[1];
                run.Embedded = indexes[2];
            } else {
                run.Hotspot = run.Picture = run.Embedded = -1;
            }
            if (flags & RunOwnText) {
                const std::uint32_t size = Varint();
                run.Text.assign(At, size);
                At += size;
            } else {
                run.Text.clear();
            }
        }
    }
    void Body(std::vector<TBlock>& body) {
        TRunContext context;
        body.resize(Size());
        for (TBlock& block : body) {
            block.IsTable = Int() != 0;
            Paragraph(block.Paragraph, context);
            std::vector<TTableRow>& rows = block.Table.Rows;
            rows.resize(Size());
            for (TTableRow& row : rows) {
                const TPackedRow packed = Raw<TPackedRow>();
                row.Line = packed.Line;
                row.Left = packed.Left;
                row.Gap = packed.Gap;
                row.Alignment = packed.Alignment;
                RawList(row.CellRight, packed.CellRight);
                row.Cells.resize(packed.Cells);
                for (TTableCell& cell : row.Cells) {
                    cell.Paragraphs.resize(Size());
                    for (TParagraph& p : cell.Paragraphs)
                        Paragraph(p, context);
                }
            }
        }
    }
};

// Unpacks into `t`, whatever it held before (its storage is used again).
void UnpackTopic(TUnpacker& in, TTopic& t) {
    t.Number = in.Int32();
    in.Text(t.SourcePath);
    t.Line = in.Int32();
    in.Footnotes(t.Contexts);
    in.Footnote(t.Title);
    in.Footnotes(t.Keywords);
    in.Footnotes(t.AKeywords);
    in.Footnote(t.BrowseSequence);
    in.Footnote(t.Window);
    in.Footnotes(t.EntryMacros);
    in.Body(t.Body);
    t.NonScrollingBlocks = in.Int32();
    t.Hotspots.resize(in.Size());
    for (THotspot& h : t.Hotspots) {
        h.Kind = static_cast<THotspotKind>(in.Int());
        h.Style = static_cast<THotspotStyle>(in.Int());
        in.Text(h.Target);
        in.Text(h.File);
        in.Text(h.Window);
        h.Line = in.Int32();
    }
    t.Pictures.resize(in.Size());
    for (TPictureRef& p : t.Pictures) {
        p.Placement = static_cast<TPicturePlacement>(in.Int());
        p.Transparent = in.Int() != 0;
        in.Text(p.File);
        in.Text(p.Path);
        p.Line = in.Int32();
        in.Texts(p.Files);
        in.Texts(p.Paths);
    }
    t.Embedded.resize(in.Size());
    for (TEmbeddedCommand& e : t.Embedded) {
        in.Text(e.Command);
        in.Text(e.Arguments);
        e.Placement = static_cast<TPicturePlacement>(in.Int());
        e.Line = in.Int32();
    }
    in.Text(t.RunText);
}

// The second reader counts its lines from SplitLineMark on, so that it needs not count the line
// ends before its start: a line from SplitLineMark on is its own, made final by adding the shift
// (the first reader's line at the split point less the second's); a smaller one it took over
// with the state it began in. Files too large for that count the lines before (the shift is then
// 0 where the two readers agree).
constexpr int SplitLineMark = 1 << 30;

struct TLineShift {
    int Shift = 0;
    void operator()(int& line) const {
        if (line >= SplitLineMark)
            line += Shift;
    }
};

void ShiftLines(TParagraph& paragraph, TLineShift shift) {
    shift(paragraph.Line);
}

void ShiftLines(TTableRow& row, TLineShift shift) {
    shift(row.Line);
    for (TTableCell& cell : row.Cells)
        for (TParagraph& paragraph : cell.Paragraphs)
            ShiftLines(paragraph, shift);
}

void ShiftLines(TTopic& topic, TLineShift shift) {
    shift(topic.Line);
    for (auto* list : {&topic.Contexts, &topic.Keywords, &topic.AKeywords, &topic.EntryMacros})
        for (TFootnoteText& footnote : *list)
            shift(footnote.Line);
    shift(topic.Title.Line);
    shift(topic.BrowseSequence.Line);
    shift(topic.Window.Line);
    for (TBlock& block : topic.Body) {
        ShiftLines(block.Paragraph, shift);
        for (TTableRow& row : block.Table.Rows)
            ShiftLines(row, shift);
    }
    for (THotspot& hotspot : topic.Hotspots)
        shift(hotspot.Line);
    for (TPictureRef& picture : topic.Pictures)
        shift(picture.Line);
    for (TEmbeddedCommand& command : topic.Embedded)
        shift(command.Line);
}

// Every line a reader's state holds (TReadState's size check covers this too).
void ShiftLines(TReadState& state, TLineShift shift) {
    for (TGroupState& group : state.FStack)
        shift(group.Line);
    shift(state.FState.Line);
    ShiftLines(state.FTopic, shift);
    ShiftLines(state.FParagraph, shift);
    shift(state.FHiddenLine);
    shift(state.FBraceLine);
    ShiftLines(state.FRowDef, shift);
    for (TTableCell& cell : state.FRowCells)
        for (TParagraph& paragraph : cell.Paragraphs)
            ShiftLines(paragraph, shift);
    for (TParagraph& paragraph : state.FCell.Paragraphs)
        ShiftLines(paragraph, shift);
    shift(state.FFootnoteLine);
}

// What the two readers of one document share.
class TSplitRead {
public:
    // The second reader waits while more than this is kept and not yet handed on.
    explicit TSplitRead(std::size_t keptLimit) : FKeptLimit(keptLimit) {}

    // The offset in the file behind the split point's "\page" (and its blank): 0 while the second
    // reader looks for it, -1 when it found none.
    std::atomic<std::int64_t> PageEnd{0};
    // The second reader's own: whether it has passed the split point (its work is kept).
    bool Keeping = false;
    // Whether the first reader waits at its first topic's end until the split point is known, so
    // that a split is tried however early in the file it lies (for tests).
    bool WaitForPoint = false;

    // --- the first reader

    // At the first topic's end: the state the second reader starts in.
    void GiveStartState(const TReadState& state) {
        std::unique_lock<std::mutex> lock(FMutex);
        FStart = state;
        FHaveStart = true;
        FStartGiven = true;
        FChanged.notify_all();
        if (WaitForPoint)
            FChanged.wait(lock, [this] { return PageEnd.load() != 0; });
    }
    bool StartGiven() const { return FStartGiven; }

    // At the split point, on line `line`: waits for the second reader's state there; true when
    // it equals `state` (the second reader's work is then handed on by HandOn, its lines shifted
    // by LineShift()).
    bool TakeOver(const TReadState& state, int line) {
        std::unique_lock<std::mutex> lock(FMutex);
        FChanged.wait(lock, [this] { return FOffer != TOffer::None; });
        if (FOffer == TOffer::Offered) {
            FShift.Shift = line - FOfferedLine;
            ShiftLines(FOffered, FShift);
            const bool same = SameReadState(state, FOffered);
            FOffered = TReadState(); // not needed any more
            if (same)
                return true;
        }
        lock.unlock();
        Abandon();
        return false;
    }

    TLineShift LineShift() const { return FShift; }

    // The first reader reads on alone (or is done): the second stops.
    void Abandon() {
        std::lock_guard<std::mutex> lock(FMutex);
        FAbandoned.store(true, std::memory_order_relaxed);
        FChanged.notify_all();
    }

    // The kept work so far; waits for some. `done` when nothing more follows; `error` then holds
    // what ended the second reader early, if anything.
    void TakeBatches(std::vector<TSplitBatch>& batches, bool& done, std::exception_ptr& error) {
        std::unique_lock<std::mutex> lock(FMutex);
        FChanged.wait(lock, [this] { return !FBatches.empty() || FDone; });
        // The batches handed on last time serve the second reader again: memory it has used
        // costs less than fresh memory.
        for (TSplitBatch& used : batches) {
            used.Events.clear();
            used.Lines.clear();
            used.Packed.clear();
            used.Documents.clear();
            used.Bytes = 0;
            FFree.push_back(std::move(used));
        }
        batches.clear();
        batches.swap(FBatches);
        FKeptBytes = 0;
        done = FDone;
        error = FError;
        FChanged.notify_all();
    }

    // --- the second reader

    bool Abandoned() const { return FAbandoned.load(std::memory_order_relaxed); }

    // Memory given back when the reading ends, for the second reader's buffers.
    TKeptMemory& Memory() { return FMemory; }

    // Waits for the state to start in; false when the first reader does not need the second.
    bool WaitStartState(TReadState& state) {
        std::unique_lock<std::mutex> lock(FMutex);
        FChanged.wait(lock, [this] { return FHaveStart || Abandoned(); });
        if (Abandoned())
            return false;
        state = std::move(FStart);
        FStart = TReadState();
        return true;
    }

    void FoundPoint(std::int64_t pageEnd) {
        std::lock_guard<std::mutex> lock(FMutex);
        PageEnd.store(pageEnd);
        FChanged.notify_all();
    }

    // The state at the split point, on the second reader's line `line`.
    void Offer(const TReadState& state, int line) {
        std::lock_guard<std::mutex> lock(FMutex);
        FOffered = state;
        FOfferedLine = line;
        FOffer = TOffer::Offered;
        FChanged.notify_all();
    }

    // No state at the split point: it was missed, or the second reader failed before it.
    void Fail() {
        std::lock_guard<std::mutex> lock(FMutex);
        PageEnd.store(-1);
        if (FOffer == TOffer::None)
            FOffer = TOffer::Failed;
        FChanged.notify_all();
    }

    void KeepDiagnostic(const THelpDiagnostics::TRecord& record) {
        TSplitEvent event;
        event.Kind = TSplitEvent::TKind::Diagnostic;
        event.Severity = record.Severity;
        event.Size = static_cast<std::uint32_t>(record.Text.size());
        event.Line = record.Line;
        event.TextLine = record.TextLine;
        event.NamesLine = record.TextLineAt != std::string_view::npos;
        event.TextLineAt = event.NamesLine ? static_cast<std::uint32_t>(record.TextLineAt) : 0;
        FBatch.Events.push_back(event);
        if (FBatch.Lines.empty())
            FBatch.Lines.reserve(RoomFor(FLinesBefore));
        FBatch.Lines.append(record.Text.data(), record.Text.size());
        FBatch.Bytes += sizeof(TSplitEvent) + record.Text.size();
        FlushSometimes();
    }
    void KeepTopic(const TTopic& topic) {
        TSplitEvent event;
        event.Kind = TSplitEvent::TKind::PackedTopic;
        if (FBatch.Packed.empty())
            FBatch.Packed.reserve(RoomFor(FPackedBefore));
        const std::size_t before = FBatch.Packed.size();
        PackTopic(FBatch.Packed, topic);
        FBatch.Bytes += sizeof(TSplitEvent) + FBatch.Packed.size() - before;
        FBatch.Events.push_back(event);
        FlushSometimes();
    }
    void KeepDocument(TSplitEvent::TKind kind, const THelpDocument& document) {
        TSplitEvent event;
        event.Kind = kind;
        FBatch.Events.push_back(event);
        FBatch.Bytes += sizeof(TSplitEvent) + sizeof(THelpDocument) + document.Fonts.size() * sizeof(THelpFont);
        FBatch.Documents.push_back(document);
        FlushSometimes();
    }

    // The second reader has come to its end (`error`: what ended it early).
    void Finish(std::exception_ptr error) {
        Flush();
        std::lock_guard<std::mutex> lock(FMutex);
        if (FOffer == TOffer::None)
            FOffer = TOffer::Failed;
        FDone = true;
        FError = error;
        FChanged.notify_all();
    }

private:
    void FlushSometimes() {
        if (FBatch.Bytes >= 64 * 1024)
            Flush();
    }
    // Room for what a batch takes, from what the last one took: kept memory that a batch has
    // reserved and not used stays unused, and a string that outgrows its room leaves the room
    // behind. A batch of the structure only is mostly diagnostics, one with the text topics.
    static std::size_t RoomFor(std::size_t before) {
        return std::clamp<std::size_t>(before + before / 4, 4 * 1024, 96 * 1024);
    }
    void Flush() {
        if (FBatch.Events.empty())
            return;
        FLinesBefore = FBatch.Lines.size();
        FPackedBefore = FBatch.Packed.size();
        std::unique_lock<std::mutex> lock(FMutex);
        FKeptBytes += FBatch.Bytes;
        FBatches.push_back(std::move(FBatch));
        if (FFree.empty()) {
            FBatch = TSplitBatch(&FMemory);
        } else {
            FBatch = std::move(FFree.back());
            FFree.pop_back();
        }
        FChanged.notify_all();
        FChanged.wait(lock, [this] { return FKeptBytes <= FKeptLimit || Abandoned(); });
    }

    enum class TOffer : std::uint8_t { None, Offered, Failed };

    const std::size_t FKeptLimit;
    TKeptMemory FMemory; // before the batches that use it
    std::mutex FMutex;
    std::condition_variable FChanged;
    std::atomic<bool> FAbandoned{false};
    bool FStartGiven = false; // the first reader's own
    bool FHaveStart = false;
    TReadState FStart;
    TOffer FOffer = TOffer::None;
    TReadState FOffered;
    int FOfferedLine = 0;
    TLineShift FShift; // the first reader's, once the split is taken
    std::vector<TSplitBatch> FBatches;
    std::vector<TSplitBatch> FFree; // handed on, for use again
    std::size_t FKeptBytes = 0;
    bool FDone = false;
    std::exception_ptr FError;
    // The second reader's own: what is not yet in FBatches, and the sizes of the last batch's.
    TSplitBatch FBatch{&FMemory};
    std::size_t FLinesBefore = 80 * 1024;
    std::size_t FPackedBefore = 64 * 1024;
};

// The second reader's sink and printer: they keep what comes behind the split point.
class TSplitKeeper : public THelpSink {
public:
    explicit TSplitKeeper(TSplitRead& split) : FSplit(split) {}
    void BeginDocument(const THelpDocument& document) override {
        if (FSplit.Keeping)
            FSplit.KeepDocument(TSplitEvent::TKind::BeginDocument, document);
    }
    void Topic(TTopic& topic) override {
        if (FSplit.Keeping)
            FSplit.KeepTopic(topic);
    }
    void EndDocument(const THelpDocument& document) override {
        if (FSplit.Keeping)
            FSplit.KeepDocument(TSplitEvent::TKind::EndDocument, document);
    }
    void Diagnostic(const THelpDiagnostics::TRecord& record) {
        if (FSplit.Keeping)
            FSplit.KeepDiagnostic(record);
    }

private:
    TSplitRead& FSplit;
};

// Kept out of the token loop (it is called once a topic): inlined there, it made the compiler
// give every token more instructions.
NOINLINE void THelpSourceReader::AtSplitPage() {
    TSplitRead& split = *FSplit;
    const std::int64_t at = static_cast<std::int64_t>(T.Offset() + FOffsetBase);
    if (FSecondPart) {
        if (split.Keeping) {
            if (split.Abandoned())
                FStop = true;
        } else if (at == split.PageEnd.load()) {
            split.Offer(*this, Line());
            split.Keeping = true;
            FNextTopic = 0;
            FTopicsRead = 0;
        } else if (at > split.PageEnd.load()) {
            FStop = true; // the split point was passed in a way the first reader will not see
        }
        return;
    }
    if (FSplitSettled)
        return;
    if (!split.StartGiven())
        split.GiveStartState(*this);
    const std::int64_t pageEnd = split.PageEnd.load();
    if (pageEnd < 0) {
        FSplitSettled = true;
        return;
    }
    if (pageEnd == 0 || at < pageEnd)
        return;
    FSplitSettled = true;
    if (at == pageEnd && split.TakeOver(*this, Line())) {
        FHandedOver = true;
        FStop = true;
    } else {
        split.Abandon();
    }
}

void THelpSourceReader::ReadSecondPart(TSplitRead* split, const TReadState& state, int lineBase,
                                       std::uint64_t offsetBase) {
    static_cast<TReadState&>(*this) = state;
    FSplit = split;
    FSecondPart = true;
    FLineBase = lineBase;
    FOffsetBase = offsetBase;
    ReadTokens();
    if (FStop || !split->Keeping) {
        split->Fail();
        return;
    }
    FinishDocument();
}

// A kept diagnostic with its text `text`, formatted into `line` as THelpDiagnostics::Format
// does, its lines made final: the pieces are copied into place in one go.
void THelpSourceReader::FormatKept(const TSplitEvent& event, std::string_view text, TLineShift shift,
                                   std::string& line) const {
    int number = event.Line;
    shift(number);
    int named = event.TextLine;
    shift(named);
    const TDecimalText numberText(number);
    const TDecimalText namedText(named);
    const std::string_view numberDigits = number > 0 ? std::string_view(numberText) : std::string_view();
    const std::string_view namedDigits = event.NamesLine ? std::string_view(namedText) : std::string_view();
    const std::string_view kind = event.Severity == TSeverity::Error ? ": error: " : ": warning: ";
    const std::size_t at = event.NamesLine ? event.TextLineAt : text.size();
    const std::string_view pieces[] = {FPath,       number > 0 ? ":" : "", numberDigits, kind, text.substr(0, at),
                                       namedDigits, text.substr(at)};
    std::size_t size = 0;
    for (std::string_view piece : pieces)
        size += piece.size();
    line.resize(size);
    char* out = &line[0];
    for (std::string_view piece : pieces) {
        std::memcpy(out, piece.data(), piece.size());
        out += piece.size();
    }
}

void THelpSourceReader::HandOn() {
    const int firstNumber = FNextTopic;
    const TLineShift shift = FSplit->LineShift();
    std::vector<TSplitBatch> batches;
    TTopic unpacked; // used again for every packed topic
    std::string line;
    for (;;) {
        bool done = false;
        std::exception_ptr error;
        FSplit->TakeBatches(batches, done, error);
        for (TSplitBatch& batch : batches) {
            TUnpacker packed{batch.Packed.data()};
            std::size_t lineAt = 0;
            std::size_t document = 0;
            for (const TSplitEvent& event : batch.Events) {
                switch (event.Kind) {
                case TSplitEvent::TKind::Diagnostic: {
                    const std::string_view text(batch.Lines.data() + lineAt, event.Size);
                    lineAt += event.Size;
                    FormatKept(event, text, shift, line);
                    D.ReportFormatted(event.Severity, line);
                    break;
                }
                case TSplitEvent::TKind::BeginDocument:
                    FDocumentBegun = true;
                    FSink.BeginDocument(batch.Documents[document++]);
                    break;
                case TSplitEvent::TKind::PackedTopic:
                    UnpackTopic(packed, unpacked);
                    unpacked.Number += firstNumber;
                    ShiftLines(unpacked, shift);
                    FSink.Topic(unpacked);
                    ++FTopicsRead;
                    break;
                case TSplitEvent::TKind::EndDocument:
                    FSink.EndDocument(batch.Documents[document++]);
                    break;
                }
            }
        }
        if (done) {
            if (error)
                std::rethrow_exception(error);
            return;
        }
    }
}

// Where the second reader starts and where it meets the first.
struct TSplitPoint {
    std::uint64_t Start = 0;   // behind an earlier "\page": where the second reader starts
    int StartLine = 0;         // the line there: SplitLineMark, or counted in a very large file
    std::uint64_t PageEnd = 0; // behind the split point's "\page" and its blank
};

// Whether a "\page" control word stands at `at` in `data` (`size` bytes, the file's bytes from
// `base`), as far as its bytes tell; `end` receives the offset behind it (and its blank).
bool PageWordAt(const char* data, std::size_t size, std::size_t at, std::uint64_t base, std::uint64_t& end) {
    if (at + 6 > size || std::memcmp(data + at, "\\page", 5) != 0)
        return false;
    // "\\page" is text; a letter, digit or "-" behind makes another word or a parameter.
    if ((at > 0 && data[at - 1] == '\\') || (at == 0 && base > 0))
        return false;
    const unsigned char next = static_cast<unsigned char>(data[at + 5]);
    if (static_cast<unsigned>((next | 0x20) - 'a') < 26u || (next >= '0' && next <= '9') || next == '-')
        return false;
    end = base + at + 5 + (next == ' ' ? 1 : 0);
    return true;
}

ssize_t ReadAt(const FileHandle& file, char* buffer, std::size_t count, std::uint64_t offset) {
    for (;;) {
#ifdef _WIN32
        const ssize_t n = ::pread(file.Fd(), buffer, count, static_cast<long long>(offset));
#else
        const ssize_t n = ::pread(file.Fd(), buffer, count, static_cast<off_t>(offset));
#endif
        if (n >= 0 || errno != EINTR)
            return n;
    }
}

// Reads exactly `count` bytes at `offset`; false on an error or a short file.
bool ReadExactlyAt(const FileHandle& file, char* buffer, std::size_t count, std::uint64_t offset) {
    while (count > 0) {
        const ssize_t n = ReadAt(file, buffer, count, offset);
        if (n <= 0)
            return false;
        buffer += n;
        count -= static_cast<std::size_t>(n);
        offset += static_cast<std::uint64_t>(n);
    }
    return true;
}

// Counts the line ends in the file's first `size` bytes; false when reading fails or the first
// reader no longer needs the count.
bool CountLineEndsBefore(const FileHandle& file, std::uint64_t size, TSplitRead& split, std::size_t& lines) {
    lines = 0;
    if (size == 0)
        return true;
    // A buffer used over and over, small enough for the copy to stay in the processor's cache,
    // large enough for few calls.
    constexpr std::size_t Chunk = 256 * 1024;
    char* const buffer = static_cast<char*>(split.Memory().Allocate(Chunk));
    for (std::uint64_t at = 0; at < size;) {
        if (split.Abandoned())
            return false;
        const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(Chunk, size - at));
        if (!ReadExactlyAt(file, buffer, count, at))
            return false;
        lines += CountLineFeeds(buffer, buffer + count);
        at += count;
    }
    return true;
}

// Looks for the split point from `from` on in a file of `size` bytes: a "\page" that is the only
// one on its line (so that a reader that ends a topic with a \page on that line is there), and
// an earlier "\page" where the second reader starts. False when there is none near.
bool FindSplitPoint(const FileHandle& file, std::uint64_t size, std::uint64_t from, TSplitRead& split,
                    TSplitPoint& point) {
    constexpr std::uint64_t Back = 192 * 1024;  // how far back the start is looked for
    constexpr std::uint64_t Ahead = 128 * 1024; // how far ahead the split point is looked for
    constexpr std::uint64_t WarmUp = 64 * 1024; // the least the second reader reads before it
    const std::uint64_t first = from > Back ? from - Back : 0;
    const std::uint64_t last = std::min<std::uint64_t>(size, from + Ahead);
    if (from >= size)
        return false;
    const std::size_t length = static_cast<std::size_t>(last - first);
    char* const window = static_cast<char*>(split.Memory().Allocate(length));
    if (!ReadExactlyAt(file, window, length, first))
        return false;
    const char* data = window;
    const std::size_t searchFrom = static_cast<std::size_t>(from - first);
    // The split point.
    std::size_t page = 0;
    std::uint64_t behindPage = 0;
    bool found = false;
    for (std::size_t at = searchFrom; !found; ++at) {
        if (at >= length)
            return false;
        const char* hit = static_cast<const char*>(std::memchr(data + at, '\\', length - at));
        if (hit == nullptr)
            return false;
        at = static_cast<std::size_t>(hit - data);
        if (!PageWordAt(data, length, at, first, behindPage))
            continue;
        const char* lineStart = data + at;
        while (lineStart != data && lineStart[-1] != '\n')
            --lineStart;
        const char* lineEnd = static_cast<const char*>(std::memchr(data + at, '\n', length - at));
        if ((lineStart == data && first > 0) || (lineEnd == nullptr && last < size))
            continue; // the line is not all in hand
        if (lineEnd == nullptr)
            lineEnd = data + length;
        std::size_t pages = 0;
        for (const char* p = lineStart; p + 5 <= lineEnd; ++p)
            pages += std::memcmp(p, "\\page", 5) == 0;
        if (pages == 1) {
            page = at;
            found = true;
        }
    }
    // The start: the last "\page" at least WarmUp bytes before the split point, else the first
    // one before it in hand.
    std::uint64_t start = 0;
    std::uint64_t earliest = 0;
    for (std::size_t at = 0; at < page; ++at) {
        const char* hit = static_cast<const char*>(std::memchr(data + at, '\\', page - at));
        if (hit == nullptr)
            break;
        at = static_cast<std::size_t>(hit - data);
        std::uint64_t end = 0;
        if (!PageWordAt(data, length, at, first, end) || end > first + page)
            continue;
        if (earliest == 0)
            earliest = end;
        if (end + WarmUp <= first + page || size < 4 * WarmUp)
            start = end;
    }
    if (start == 0)
        start = earliest;
    if (start == 0)
        return false;
    point.Start = start;
    point.PageEnd = behindPage;
    point.StartLine = SplitLineMark;
    if (size >= static_cast<std::uint64_t>(SplitLineMark)) {
        // More lines than fit above SplitLineMark, perhaps: the lines before are counted.
        std::size_t lines = 0;
        if (!CountLineEndsBefore(file, first, split, lines))
            return false;
        point.StartLine = static_cast<int>(1 + lines + CountLineFeeds(data, data + (start - first)));
    }
    return true;
}

bool SeekTo(const FileHandle& file, std::uint64_t offset) {
#ifdef _WIN32
    return ::_lseeki64(file.Fd(), static_cast<long long>(offset), SEEK_SET) >= 0;
#else
    return ::lseek(file.Fd(), static_cast<off_t>(offset), SEEK_SET) >= 0;
#endif
}

// The second reader's thread.
void ReadSecondPartOf(const std::string& path, std::uint64_t size, std::uint64_t from, const THelpProject& project,
                      const THelpReadOptions& options, TSplitRead& split) {
    try {
        const FileHandle file = OpenFileForReading(path);
        TSplitPoint point;
        if (!file.IsOpen() || !FindSplitPoint(file, size, from, split, point) || !SeekTo(file, point.Start)) {
            split.Fail();
            split.Finish(nullptr);
            return;
        }
        split.FoundPoint(static_cast<std::int64_t>(point.PageEnd));
        TReadState state;
        if (!split.WaitStartState(state)) {
            split.Finish(nullptr);
            return;
        }
        TRtfTokenizer tokenizer(file);
        TSplitKeeper keeper(split);
        THelpDiagnostics diagnostics;
        diagnostics.SetRecorder([&keeper](const THelpDiagnostics::TRecord& record) { keeper.Diagnostic(record); });
        THelpSourceReader reader(tokenizer, path, project, diagnostics, keeper, 0, options);
        reader.ReadSecondPart(&split, state, point.StartLine - 1, point.Start);
        split.Finish(nullptr);
    } catch (...) {
        split.Fail();
        split.Finish(std::current_exception());
    }
}

// Runs the second reader for as long as the object lives.
class TSecondPart {
public:
    TSecondPart(const std::string& path, std::uint64_t size, std::uint64_t from, const THelpProject& project,
                const THelpReadOptions& options, TSplitRead& split)
        : FSplit(split), FThread([&path, size, from, &project, options, &split] {
              ReadSecondPartOf(path, size, from, project, options, split);
          }) {}
    ~TSecondPart() {
        FSplit.Abandon();
        FThread.join();
    }
    TSecondPart(const TSecondPart&) = delete;
    TSecondPart& operator=(const TSecondPart&) = delete;

private:
    TSplitRead& FSplit;
    std::thread FThread;
};

// Files smaller than this are read on one thread.
constexpr std::uint64_t SplitLeastSize = 4 * 1024 * 1024;
// The split point is looked for from SplitPercent of the file on (a little before the middle by
// default): the first reader reads the project before and hands on the second's work after, and
// (as measured) the two then end at about the same time.

} // namespace

int ReadHelpSourceText(const std::string& text, const std::string& path, const THelpProject& project,
                       THelpDiagnostics& diagnostics, THelpSink& sink, int firstTopic,
                       const THelpReadOptions& options) {
    TRtfTokenizer tokenizer(text.data(), text.size());
    THelpSourceReader reader(tokenizer, path, project, diagnostics, sink, firstTopic, options);
    return reader.Read();
}

int ReadHelpSourceFile(const std::string& path, const THelpProject& project, THelpDiagnostics& diagnostics,
                       THelpSink& sink, int firstTopic, const THelpReadOptions& options) {
    CheckRegularFile(path);
    const FileHandle file = OpenFileForReading(path);
    CheckOsResult("Error opening \"" + path + "\": ", file.IsOpen());
    TRtfTokenizer tokenizer(file);
    THelpSourceReader reader(tokenizer, path, project, diagnostics, sink, firstTopic, options);
    if (options.SplitTaken != nullptr)
        *options.SplitTaken = false;
    if (options.TwoThreads) {
        struct stat st {};
        const std::uint64_t size = ::stat(path.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
        const bool split = options.SplitFrom > 0 ? options.SplitFrom < size
                                                 : size >= SplitLeastSize && std::thread::hardware_concurrency() >= 2;
        if (split) {
            TSplitRead shared(options.SplitKeptLimit);
            shared.WaitForPoint = options.SplitFrom > 0;
            std::unique_ptr<TSecondPart> second;
            try {
                const std::uint64_t from =
                    options.SplitFrom > 0 ? options.SplitFrom : size / 100 * std::clamp(options.SplitPercent, 1u, 99u);
                second = std::make_unique<TSecondPart>(path, size, from, project, options, shared);
            } catch (const std::system_error&) {
                // No thread to be had: one reads it all.
            }
            if (second)
                reader.SetSplit(&shared);
            const int topics = reader.Read();
            if (options.SplitTaken != nullptr)
                *options.SplitTaken = reader.HandedOver();
            return topics;
        }
    }
    return reader.Read();
}

int ReadHelpSources(const THelpProject& project, THelpDiagnostics& diagnostics, THelpSink& sink,
                    const THelpReadOptions& options) {
    int topics = 0;
    for (const TProjectFile& file : project.Files) {
        try {
            topics += ReadHelpSourceFile(file.Path, project, diagnostics, sink, topics, options);
        } catch (const Exception& e) {
            diagnostics.Error(project.Path, file.Line, e.Message());
        }
    }
    return topics;
}
