// The conversion pass: one forward sweep from Word RTF to help-source RTF.

#include "engine/QuillanUtil.h"

#include <cstdio>
#include <initializer_list>
#include <string_view>

#include "engine/Decimal.h"
#include "engine/FileWriter.h"
#include "platform/Exceptions.h"
#include "platform/Memory.h"
#include "platform/Paths.h"
#include "platform/SystemInfo.h"
#include "util/DelUtil.h"

const std::vector<std::string> ConversionKeyword = {
    "{\\*\\panose ",    // 0 font panose: dropped, one blank instead
    "{\\title ",        // 1 document title
    "{\\*\\bkmkstart ", // 2 bookmark start: topic footnotes follow
    "{\\field",         // 3 field: rewritten
    "\\deflangfe",      // 4 default East Asian language: the LCID
    "{\\*\\shppict",    // 5 Word shape picture: dropped
    "{\\pict",          // 6 picture: bitmap reference
    "\\page",           // 7 page break: browse footnote behind it
    "\\rtf1",           // 8 document header: browse footnote behind it
    "\\pntext",         // 9 the control word alone is dropped
    "{\\*\\pn",         // 10 paragraph numbering: dropped
};

namespace {

enum : int {
    KwPanose = 0,
    KwTitle,
    KwBookmarkStart,
    KwField,
    KwDefLangFe,
    KwShapePicture,
    KwPicture,
    KwPage,
    KwRtf1,
    KwPnText,
    KwPn,
};

// The keywords whose group the pass drops: a long one (a shape's picture) is passed over in the
// source rather than copied into the line.
constexpr std::uint32_t DroppedGroups = (1u << KwPanose) | (1u << KwShapePicture) | (1u << KwPn);

[[noreturn]] void RaiseOsError(const std::string& message) {
    CheckOsResult(message, false);
    // The system reported no code; the failure is raised all the same.
    throw EWin32Error(message, 0);
}

std::string Quoted(const char* format, const std::string& path) {
    return std::string(format) + "\"" + path + "\": ";
}

// An output file written through a buffer: bytes are appended to `Buffer` and go to the file
// in large pieces, written by the writer's thread while the pass goes on. A failed write raises
// "Error writing "PATH": " with the system's text, at the next flush; so does a picture file
// that failed, with its own message.
class TBufferedOutput {
public:
    static constexpr std::size_t FlushSize = 256 * 1024;
    // Plain copies stop at FlushSize (Room); the rest is room for a converted line behind them.
    static constexpr std::size_t BufferSize = FlushSize + 64 * 1024;

    TBufferedOutput(TOutputFile& file, TFileWriter& writer) : FFile(file), FWriter(writer) { Reserve(); }
    TBufferedOutput(const TBufferedOutput&) = delete;
    TBufferedOutput& operator=(const TBufferedOutput&) = delete;

    // Plain bytes to copy before the buffer is full: plain copies never take a buffer past
    // FlushSize, so each buffer in flight stays small and touches few fresh pages.
    std::size_t Room() const { return Buffer.size() < FlushSize ? FlushSize - Buffer.size() : 0; }
    void FlushWhenFull() {
        if (Buffer.size() >= FlushSize)
            Flush();
    }
    void Flush() {
        CheckWrites();
        if (Buffer.empty())
            return;
        FWriter.Append(FFile, Buffer);
        if (Buffer.capacity() < FlushSize)
            Reserve();
    }
    // Raises the error of a block or a picture file written earlier, if one failed.
    void CheckWrites() {
        if (const int error = FWriter.AppendError())
            throw EWin32Error(Quoted("Error writing ", FFile.Path()) +
                                  SysErrorMessage(static_cast<std::uint32_t>(error)),
                              static_cast<std::uint32_t>(error));
        FWriter.CheckFiles();
    }

    std::string Buffer;

private:
    // A fresh buffer, its pages mapped at once rather than by a fault each as the bytes come.
    void Reserve() { ReserveMapped(Buffer, BufferSize); }

    TOutputFile& FFile;
    TFileWriter& FWriter;
};

// The folder part of a path on this file system ("/" only), with its "/"; empty for a bare name.
std::string FolderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// Removes what killed runs left in the folders this pass writes to, each folder once.
void RemoveLeftovers(std::initializer_list<std::string> folders) {
    std::vector<std::string> done;
    for (const std::string& folder : folders) {
        bool seen = false;
        for (const std::string& d : done)
            seen = seen || d == folder;
        if (!seen) {
            RemoveStaleTemporaries(folder);
            done.push_back(folder);
        }
    }
}

// Appends bytes of `line` from 1-based `from` up to, not including, `to`.
inline void AppendRange(std::string& out, std::string_view line, int from, int to) {
    const int length = static_cast<int>(line.size());
    if (to > length + 1)
        to = length + 1;
    if (from < 1)
        from = 1;
    if (to > from)
        out.append(line.data() + (from - 1), static_cast<std::size_t>(to - from));
}

void AppendBrowseFootnote(std::string& out, int& browseCounter) {
    out.append("+{\\footnote SEQ:");
    AppendDecimal4(out, browseCounter);
    out.push_back('}');
    ++browseCounter;
}

// The number behind "\deflangfe": the bytes up to the next "\", "{" or "}" or the end of the
// line, when they form a valid integer.
bool LanguageNumber(std::string_view line, int posAfter, int& value) {
    const std::size_t from = static_cast<std::size_t>(posAfter - 1);
    if (from > line.size())
        return false;
    std::size_t to = line.find_first_of("\\{}", from);
    if (to == std::string_view::npos)
        to = line.size();
    const std::string digits(line.substr(from, to - from));
    // Two different defaults tell a valid number from the default.
    const int a = StrToIntDef(digits, 0);
    const int b = StrToIntDef(digits, 1);
    if (a != b)
        return false;
    value = a;
    return true;
}

bool StartsWith(std::string_view text, const char* prefix) {
    return text.rfind(prefix, 0) == 0;
}

} // namespace

void ConvertRtfToHelp(const std::string& sourcePath, const std::string& helpSourcePath, const std::string& projectPath,
                      const std::string& helpFilePath, const std::string& contentsPath, const std::string& imageFolder,
                      int& imageCount) {
    imageCount = 0;
    TNameList bookmarks;
    // The document's language when it names one; the user's otherwise (asked for only then).
    int lcid = 0;
    bool documentLanguage = false;
    int browseCounter = 0;
    std::string title;

    RemoveLeftovers({FolderOf(helpSourcePath), FolderOf(contentsPath), FolderOf(projectPath), FolderOf(imageFolder)});

    // Whatever an earlier pass left behind (it may have ended by an error) is not this file's.
    SourceReader.Reset();
    // The first reads would fault the read buffer's pages in one at a time.
    MapPagesAhead(SourceReader.Buffer, sizeof SourceReader.Buffer);
    struct TReaderReset {
        ~TReaderReset() { SourceReader.Reset(); }
    } readerReset;

    FileHandle source = OpenFileForReading(sourcePath);
    if (!source.IsOpen())
        RaiseOsError(Quoted("Error opening ", sourcePath));
    // Written under temporary names and put in place at the end; on every other way out the
    // temporary files are removed and the files that were there stay as they were.
    TOutputFile helpSource(helpSourcePath);
    TOutputFile contents(contentsPath);

    if (!contents.Write(":Base " + ExtractFileName(helpFilePath) + "\r\n"))
        RaiseOsError(Quoted("Error writing ", contentsPath));

    // Declared after the outputs, so that it has finished with them before they close.
    TFileWriter writer;
    TBufferedOutput output(helpSource, writer);
    std::string& out = output.Buffer;
    // Room for a picture's data without growing step by step, its pages mapped at once.
    std::string line;
    ReserveMapped(line, 64 * 1024);
    // The line being converted: in the read buffer where it lies whole there, else in `line`.
    std::string_view text;
    for (;;) {
        // Lines without any keyword go straight from the read buffer to the output.
        const TPlainRun run = CopyPlainLines(source, ConversionKeyword, out, output.Room());
        output.FlushWhenFull();
        if (run == TPlainRun::More)
            continue;
        if (run == TPlainRun::End)
            break;
        // A line with a keyword is converted where it lies, while its bytes are still in the
        // processor's cache from the scan that found the keyword; only a line cut by the end of
        // the buffer, holding a dropped byte, or with a group that runs on is taken into `line`.
        bool inBuffer = ViewSourceLine(text);
        if (!inBuffer) {
            if (ReadSourceLine(source, line) == 0)
                break;
            text = line;
        }
        int resume = 1;
        for (;;) {
            int keywordPos = -1;
            int posAfter = 0;
            std::size_t groupBegin = 0;
            std::size_t groupEnd = 0;
            int index = KeywordGroupRunsOn;
            if (inBuffer)
                index =
                    FindKeywordGroupInLine(text, resume, ConversionKeyword, groupBegin, groupEnd, keywordPos, posAfter);
            // A picture's data is decoded from a string; a group that runs on is read on into one.
            if (inBuffer && (index == KeywordGroupRunsOn || index == KwPicture)) {
                line.assign(text);
                inBuffer = false;
                text = line;
            }
            if (index == KeywordGroupRunsOn) {
                index = FindKeywordGroupRange(source, line, resume, ConversionKeyword, groupBegin, groupEnd, keywordPos,
                                              posAfter, DroppedGroups);
                text = line;
            }
            // The group text is read in place; the line stays as it is until the next search.
            const std::string_view group = text.substr(groupBegin, groupEnd - groupBegin);
            switch (index) {
            case -1:
                AppendRange(out, text, resume, static_cast<int>(text.size()) + 1);
                break;
            case KwPanose:
                AppendRange(out, text, resume, keywordPos);
                out.push_back(' ');
                break;
            case KwTitle:
                AppendRange(out, text, resume, posAfter);
                title.assign(group);
                break;
            case KwBookmarkStart:
                AppendRange(out, text, resume, posAfter);
                if (!StartsWith(group, "_Toc")) {
                    out.append("\r\n");
                    AppendBrowseFootnote(out, browseCounter);
                    out.append("\r\n#{\\footnote ").append(group).append("}\r\n");
                    bookmarks.Add(group);
                    const std::string_view topicTitle = TopLevelText(text, posAfter);
                    out.append("${\\footnote ").append(topicTitle).append("}\r\n");
                    out.append("K{\\footnote ").append(topicTitle).append("}\r\n");
                }
                break;
            case KwField:
            case KwPicture: {
                AppendRange(out, text, resume, keywordPos);
                const THandOver handOver{text, resume,     keywordPos,  posAfter, group,
                                         out,  imageCount, imageFolder, &writer};
                if (index == KwField)
                    RewriteField(handOver);
                else
                    ConvertPicture(handOver);
                break;
            }
            case KwDefLangFe:
                AppendRange(out, text, resume, posAfter);
                if (LanguageNumber(text, posAfter, lcid))
                    documentLanguage = true;
                break;
            case KwPage:
            case KwRtf1:
                AppendRange(out, text, resume, posAfter);
                AppendBrowseFootnote(out, browseCounter);
                break;
            case KwShapePicture:
            case KwPnText:
            case KwPn:
            default:
                AppendRange(out, text, resume, keywordPos);
                break;
            }
            resume = posAfter;
            if (index < 0)
                break;
        }
        output.FlushWhenFull();
    }
    output.Flush();
    writer.Drain();
    output.CheckWrites();

    // A failed read ends the data; it is reported rather than taken for the end of the file.
    if (SourceReader.ReadError != 0) {
        const std::string message = Quoted("Error reading ", sourcePath);
        throw EWin32Error(message + SysErrorMessage(static_cast<std::uint32_t>(SourceReader.ReadError)),
                          static_cast<std::uint32_t>(SourceReader.ReadError));
    }

    if (!documentLanguage)
        lcid = GetUserDefaultLCID() & 0xFFFF;
    TOutputFile project(projectPath);
    WriteHelpProjectList(project, title, helpFilePath, contentsPath, helpSourcePath, imageFolder, lcid, bookmarks);

    // Everything is written: the pictures go in place first, the files that name them last.
    if (!writer.CommitFiles())
        writer.CheckFiles();
    helpSource.Commit();
    contents.Commit();
    project.Commit();
}
