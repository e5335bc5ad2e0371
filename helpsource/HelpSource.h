#pragma once

// The help project reader: the project file, the help-source RTF files it names and the
// contents file, read into the model of HelpModel.h. Topics are handed to a sink one at a time,
// so that memory grows with the largest topic, not with the document.
//
// Typical use by a writer:
//
//     THelpDiagnostics diagnostics(PrintToStderr);
//     THelpProject project = ReadHelpProject(path, diagnostics);
//     TContents contents = ReadContentsFile(project.CntPath, diagnostics);
//     THelpChecker checker(project, diagnostics);       // optional: the checks of --check
//     MyWriter writer(project, contents);
//     THelpSinkList sinks{&checker, &writer};
//     ReadHelpSources(project, diagnostics, sinks);
//     checker.Finish(&contents);

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "helpsource/HelpModel.h"
#include "platform/Exceptions.h"

// ---------------------------------------------------------------------------------------------
// Diagnostics

enum class TSeverity { Warning, Error };

// Counts diagnostics and hands each one, formatted "FILE:LINE: error|warning: TEXT", to the
// printer (none: counted only). A line of 0 prints as "FILE: error: TEXT".
class THelpDiagnostics {
public:
    using TPrinter = std::function<void(TSeverity severity, const std::string& line)>;
    explicit THelpDiagnostics(TPrinter printer = nullptr) : FPrinter(std::move(printer)) {}

    // A diagnostic not yet formatted (its file left out). When TextLineAt is not npos, the text
    // names the line TextLine too: its decimal digits go at TextLineAt of Text.
    struct TRecord {
        TSeverity Severity = TSeverity::Warning;
        int Line = 0;
        std::string_view Text;
        int TextLine = 0;
        std::size_t TextLineAt = std::string_view::npos;
    };
    using TRecorder = std::function<void(const TRecord& record)>;
    // Diagnostics go to `recorder` unformatted instead of to the printer, for a reader whose line
    // numbers are made final later.
    void SetRecorder(TRecorder recorder) { FRecorder = std::move(recorder); }

    void Report(TSeverity severity, const std::string& file, int line, const std::string& text);
    void Error(const std::string& file, int line, const std::string& text) {
        Report(TSeverity::Error, file, line, text);
    }
    void Warning(const std::string& file, int line, const std::string& text) {
        Report(TSeverity::Warning, file, line, text);
    }
    // Reports a diagnostic whose text is `pieces` one after another, formatted into one string
    // without temporaries: a large document gives thousands of some kinds.
    void ReportJoined(TSeverity severity, const std::string& file, int line,
                      std::initializer_list<std::string_view> pieces);
    // ReportJoined for a text that names another line, `textLine`: `before`, the line's decimal
    // digits, `after`.
    void ReportNamingLine(TSeverity severity, const std::string& file, int line,
                          std::initializer_list<std::string_view> before, int textLine, std::string_view after);
    // Counts a diagnostic formatted already (as Format gives it) and hands it to the printer.
    void ReportFormatted(TSeverity severity, const std::string& line);
    int Errors() const { return FErrors; }
    int Warnings() const { return FWarnings; }

    // The formatted line, as the printer gets it.
    static std::string Format(TSeverity severity, const std::string& file, int line, const std::string& text);

private:
    void Count(TSeverity severity) {
        if (severity == TSeverity::Error)
            ++FErrors;
        else
            ++FWarnings;
    }
    // Formats the diagnostic whose text is `pieces` then `more`, and hands it to the printer.
    void PrintJoined(TSeverity severity, const std::string& file, int line,
                     std::initializer_list<std::string_view> pieces, std::initializer_list<std::string_view> more);

    TPrinter FPrinter;
    TRecorder FRecorder;
    int FErrors = 0;
    int FWarnings = 0;
};

// A number's decimal text, kept on the stack, as a piece for ReportJoined.
class TDecimalText {
public:
    explicit TDecimalText(int value)
        : FLength(static_cast<std::size_t>(std::to_chars(FDigits, FDigits + sizeof FDigits, value).ptr - FDigits)) {}
    operator std::string_view() const { return {FDigits, FLength}; }

private:
    char FDigits[12];
    std::size_t FLength;
};

// ---------------------------------------------------------------------------------------------
// Reading

// Receives a project's documents and topics in document order.
class THelpSink {
public:
    virtual ~THelpSink() = default;
    // A document's header has been read (fonts, colours, code page); its topics follow.
    virtual void BeginDocument(const THelpDocument& document) { (void)document; }
    // One topic. The reader reuses the object after the call: the sink may move parts out of it.
    virtual void Topic(TTopic& topic) = 0;
    // The document has been read to its end.
    virtual void EndDocument(const THelpDocument& document) { (void)document; }
};

// Hands everything to several sinks in turn (for a topic, in list order, each seeing what the
// sinks before it left of the topic: a sink that moves parts out belongs last).
class THelpSinkList : public THelpSink {
public:
    THelpSinkList(std::initializer_list<THelpSink*> sinks) : FSinks(sinks) {}
    void BeginDocument(const THelpDocument& document) override;
    void Topic(TTopic& topic) override;
    void EndDocument(const THelpDocument& document) override;

private:
    std::vector<THelpSink*> FSinks;
};

struct THelpReadOptions {
    // false: only the header and the footnotes are read (a first pass for names and titles):
    // topics come without Body, Hotspots and Pictures, and the text is not checked.
    bool Body = true;
    // false: text runs come without their bytes (Text empty); everything else is as usual.
    bool RunText = true;
    // true (with RunText): the bytes of text runs go into their topic's RunText, one after the
    // other, and each run gives their place (TRun::TextStart, TextSize) instead of holding them in
    // Text: one buffer per topic instead of a string per run. Read them with TTopic::TextOf.
    bool RunTextInTopic = false;
    // false: Body stays empty (paragraphs and tables are read and dropped); hot spots and
    // pictures are kept. RunText and Paragraphs false suit readers of the structure only, such
    // as the checker.
    bool Paragraphs = true;
    // ReadHelpSourceFile of a large file on a machine with two cores or more: a second thread
    // reads the second half of the file ahead, and its work is taken where the reader of the
    // first half, on reaching that point, is in the same state; otherwise the first reads on
    // alone. The sink and the diagnostics get the same either way, from the calling thread.
    bool TwoThreads = false;
    // With TwoThreads: the second thread waits while more than this many bytes of what it read
    // are kept and not yet taken. A reader whose topics carry their body keeps far more per byte
    // read than one of the structure only, and wants a larger bound to run through.
    std::size_t SplitKeptLimit = 16 * 1024 * 1024;
    // With TwoThreads: where in a large file the second part begins, in percent of its size. A
    // sink that takes longer over each topic than reading it does wants a shorter first part:
    // the first reader gives every topic to the sink.
    unsigned SplitPercent = 48;
    // For tests: with TwoThreads, the second thread starts at the first topic's end behind this
    // offset whatever the file's size and the machine's cores (0: the middle of a large file).
    std::uint64_t SplitFrom = 0;
    // For tests: set to whether the second thread's work was taken (false when one thread read
    // the file alone).
    bool* SplitTaken = nullptr;
};

// Reads the project file. Problems of its lines are diagnostics; raises EWin32Error
// ("Error opening "PATH": " and the system's text) when the file cannot be opened or read
// (a folder included), and Exception for a file that is not text (a zero byte).
THelpProject ReadHelpProject(const std::string& path, THelpDiagnostics& diagnostics);

// Reads the project file from memory; `path` names it in diagnostics and gives its folder.
THelpProject ReadHelpProjectText(const std::string& text, const std::string& path, THelpDiagnostics& diagnostics);

// Reads a contents file; an empty path gives an empty model. Raises as ReadHelpProject does.
TContents ReadContentsFile(const std::string& path, THelpDiagnostics& diagnostics);

// Reads a contents file from memory.
TContents ReadContentsText(const std::string& text, const std::string& path, THelpDiagnostics& diagnostics);

// Reads every document of [FILES] in order into `sink`. A document that cannot be read is an
// error on its [FILES] line (with the system's text); the others are read all the same.
// Topic numbers run on across documents. Gives the number of topics.
int ReadHelpSources(const THelpProject& project, THelpDiagnostics& diagnostics, THelpSink& sink,
                    const THelpReadOptions& options = {});

// Reads one help-source document (found pictures are looked up in project.PictureFolders);
// numbers its topics from `firstTopic`. Gives the number of topics read. Raises EWin32Error
// when the file cannot be opened or read; anything that is not a regular file is refused
// without being opened (a FIFO would block).
int ReadHelpSourceFile(const std::string& path, const THelpProject& project, THelpDiagnostics& diagnostics,
                       THelpSink& sink, int firstTopic = 0, const THelpReadOptions& options = {});

// Reads a help-source document from memory; `path` names it in diagnostics and topics.
int ReadHelpSourceText(const std::string& text, const std::string& path, const THelpProject& project,
                       THelpDiagnostics& diagnostics, THelpSink& sink, int firstTopic = 0,
                       const THelpReadOptions& options = {});

// The topics that ReadHelpSources gives with THelpReadOptions::Body false, found by a scan of its
// own that passes quickly over body text and over the control words that change neither a
// footnote nor where a topic ends: the sink gets the same documents and topics, footnotes and
// lines included. Reports only the documents that cannot be read (as ReadHelpSources does); the
// text is not checked. Gives the number of topics. For tests: `blockSize` is the size of the blocks
// the files are read in (0: one that suits large files).
int ReadHelpSourceFootnotes(const THelpProject& project, THelpDiagnostics& diagnostics, THelpSink& sink,
                            std::size_t blockSize = 0);

// The same for one help-source document in memory; `path` names it in the topics.
int ReadHelpSourceFootnotesText(const std::string& text, const std::string& path, THelpSink& sink, int firstTopic = 0);

// ---------------------------------------------------------------------------------------------
// Checking

struct THelpCheckCounts {
    long Topics = 0;
    long Jumps = 0;    // jumps and pop-ups (macro hot spots not included)
    long Keywords = 0; // K and A keywords
    long Pictures = 0; // picture references
};

// The checks of `quillan-hc --check`, as a sink: give it every topic, then call Finish.
// Memory grows with the tables of names (context strings, undefined references), not with the text.
class THelpChecker : public THelpSink {
public:
    // Checks the project's own lines (CONTENTS, [MAP], [ALIAS], BMROOT...) at Finish. Keeps
    // references to both arguments: they must outlive the checker.
    THelpChecker(const THelpProject& project, THelpDiagnostics& diagnostics);
    ~THelpChecker() override;
    THelpChecker(const THelpChecker&) = delete;
    THelpChecker& operator=(const THelpChecker&) = delete;

    void BeginDocument(const THelpDocument& document) override;
    void Topic(TTopic& topic) override;
    // Reports what needs every topic: undefined jumps, [MAP]/[ALIAS]/CONTENTS/contents-file
    // names, and the counts. `contents` may be null.
    void Finish(const TContents* contents);
    const THelpCheckCounts& Counts() const;

private:
    struct TState;
    TState* FState;
};

// Reads the project and everything it names and reports every finding. Raises as
// ReadHelpProject does when the project file itself cannot be read.
THelpCheckCounts CheckHelpProject(const std::string& projectPath, THelpDiagnostics& diagnostics);

// "N topics, N jumps, N keywords, N pictures: N errors, N warnings"
std::string FormatCheckSummary(const THelpCheckCounts& counts, const THelpDiagnostics& diagnostics);

// The hash of a context string in a help file (letters case-blind): hash * 43 + the byte's
// value, over the bytes; 1 for the empty string.
std::int32_t ContextHash(const std::string& context);

// ---------------------------------------------------------------------------------------------
// Text

// The code page of an RTF \fcharset (0 gives 1252, 238 gives 1250...); 0 when it has none
// (the symbol and OEM charsets, whose bytes are not text of a code page).
int CharsetCodePage(int charset);

// `bytes` in the Windows code page `codePage` as UTF-8 (ICU's converter); bytes that have no
// character become U+FFFD. Code page 65001 is taken as UTF-8 already.
std::string CodePageToUtf8(const std::string& bytes, int codePage);

// The bytes of `codePage` for the Unicode character `codePoint` (one byte, or two in the East
// Asian code pages); empty when the code page has no such character.
std::string UnicodeToCodePage(std::uint32_t codePoint, int codePage);
