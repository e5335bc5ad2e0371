// The project file (.HPJ) and the contents file (.CNT).

#include "helpsource/HelpSource.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <string_view>
#include <utility>

#include "helpsource/TextFile.h"
#include "platform/Paths.h"
#include "util/DelUtil.h"

namespace {

// Calls `onLine(text, number)` for each line of `text` (CR LF, LF or CR ends a line).
// The line is a view into `text`.
template <typename F> void ForEachLine(const std::string& text, F onLine) {
    const std::string_view all(text);
    std::size_t start = 0;
    int number = 0;
    while (start < all.size()) {
        std::size_t end = start;
        while (end < all.size() && all[end] != '\n' && all[end] != '\r')
            ++end;
        onLine(all.substr(start, end - start), ++number);
        // Only after the callback: steps over the LF of a CR LF pair, so the pair counts as one
        // line break and not as an empty line.
        if (end < text.size() && text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n')
            ++end;
        start = end + 1;
    }
}

// `text` without blanks, tabs, CR and LF at both ends, as Trim gives it, without a copy.
std::string_view TrimView(std::string_view text) {
    // The same four characters that the blank test of `Trim` strips, so trimmed views and trimmed
    // strings agree.
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && blank(text.back()))
        text.remove_suffix(1);
    return text;
}

bool IsComment(std::string_view line) {
    // Empty lines count as comments too, so callers can read `line[0]` of any line that passes
    // this test.
    return line.empty() || line[0] == ';' || (line.size() >= 2 && line[0] == '/' && line[1] == '/');
}

// A number as the project file writes it: decimal, or hexadecimal after "0x".
bool ParseNumber(std::string_view text, long long& value) {
    // Surrounding blanks are allowed, so tuple parts such as " 10" parse.
    const std::string_view trimmed = TrimView(text);
    if (trimmed.empty())
        return false;
    // Plain decimal digits, by far the most common, need no conversion call.
    if (trimmed.size() <= 18 && trimmed[0] != '0') {
        // At most 18 digits fit a long long without overflow. A leading '0' (for "0x" or "0") or a
        // sign leaves this path and goes to strtoll below.
        long long digits = 0;
        std::size_t i = 0;
        for (; i < trimmed.size() && trimmed[i] >= '0' && trimmed[i] <= '9'; ++i)
            digits = digits * 10 + (trimmed[i] - '0');
        // Stopping at any non-digit, such as "-5" or "12a", falls through to strtoll, which
        // accepts the sign or rejects the rest.
        if (i == trimmed.size()) {
            value = digits;
            return true;
        }
    }
    // strtoll needs the text ended by a zero byte: a short one is copied onto the stack.
    char local[64];
    std::string heap;
    const char* t = local;
    if (trimmed.size() < sizeof local) {
        std::memcpy(local, trimmed.data(), trimmed.size());
        local[trimmed.size()] = '\0';
    } else {
        heap.assign(trimmed);
        t = heap.c_str();
    }
    char* end = nullptr;
    errno = 0;
    // "0x" is stripped before strtoll, so base 16 never sees the prefix; "0x" alone is too short
    // and is parsed as decimal, where it fails.
    const bool hex = trimmed.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X');
    value = std::strtoll(t + (hex ? 2 : 0), &end, hex ? 16 : 10);
    // Success needs no range error, the whole text consumed, and at least one digit read, so
    // "0x10" gives 16 while "12 3" or "0xG" fail.
    return errno == 0 && end != nullptr && *end == '\0' && end != t + (hex ? 2 : 0);
}

// "(a,b,c)" at `pos` of `text` split at commas; `pos` moves behind the ")". False without "(".
bool ParseTuple(const std::string& text, std::size_t& pos, std::vector<std::string>& parts) {
    // Leading blanks are skipped, so " (1, 2)" is accepted.
    parts.clear();
    while (pos < text.size() && text[pos] == ' ')
        ++pos;
    if (pos >= text.size() || text[pos] != '(')
        return false;
    // Without a ")" everything behind the "(" is taken and `pos` moves to the end of `text`.
    const std::size_t close = text.find(')', pos);
    const std::string inner = text.substr(pos + 1, close == std::string::npos ? std::string::npos : close - pos - 1);
    pos = close == std::string::npos ? text.size() : close + 1;
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = inner.find(',', start);
        // Every piece is trimmed and kept, even an empty one: "()" gives one empty part and
        // "(1,,3)" gives three parts with the middle one empty. Callers check the count.
        parts.push_back(Trim(inner.substr(start, comma == std::string::npos ? std::string::npos : comma - start)));
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    return true;
}

// The next comma-separated field of a [WINDOWS] definition from `pos`, outside quotes and parentheses.
std::string NextField(const std::string& text, std::size_t& pos) {
    // Commas inside quotes or inside parentheses do not split. In `"Main, help",(0,0,10,20),0` the
    // first field is `"Main, help"` and the second is `(0,0,10,20)`.
    const std::size_t start = pos;
    bool quoted = false;
    int depth = 0;
    while (pos < text.size()) {
        const char c = text[pos];
        if (c == '"')
            quoted = !quoted;
        else if (!quoted && c == '(')
            ++depth;
        else if (!quoted && c == ')')
            --depth;
        else if (!quoted && depth <= 0 && c == ',')
            break;
        ++pos;
    }
    // The returned field is trimmed but keeps its quotes; `pos` then skips the comma, or stays at
    // the end when there was none.
    std::string field = Trim(text.substr(start, pos - start));
    if (pos < text.size())
        ++pos;
    return field;
}

std::int32_t ParseColor(const std::string& field) {
    std::size_t pos = 0;
    std::vector<std::string> parts;
    // A triple (r,g,b) packs red into the low byte. For example, (0,128,255) gives 0 | 128<<8 |
    // 255<<16 = 16744448, and each part is masked to 0..255.
    if (ParseTuple(field, pos, parts) && parts.size() == 3) {
        long long r = 0, g = 0, b = 0;
        if (ParseNumber(parts[0], r) && ParseNumber(parts[1], g) && ParseNumber(parts[2], b))
            return static_cast<std::int32_t>((r & 255) | (g & 255) << 8 | (b & 255) << 16);
        // -1 marks a color that could not be read, both for a bad triple and for a bad plain
        // number.
        return -1;
    }
    long long value = 0;
    // A plain number, decimal or "0x" hex, is taken as the packed color itself.
    return ParseNumber(field, value) ? static_cast<std::int32_t>(value) : -1;
}

// Reads the fields of `window.Definition` in a fixed order: caption, position, state, scrolling
// color, non-scrolling color, flags. An empty or unreadable field leaves the member as it was, so
// fields can be skipped with empty commas.
void ParseWindow(TWindowDef& window, THelpDiagnostics& diagnostics, const std::string& file) {
    std::size_t pos = 0;
    const std::string& d = window.Definition;
    std::string caption = NextField(d, pos);
    // Only a caption quoted at both ends loses its quotes; otherwise it is kept as written.
    if (caption.size() >= 2 && caption.front() == '"' && caption.back() == '"')
        caption = caption.substr(1, caption.size() - 2);
    window.Caption = caption;
    const std::string geometry = NextField(d, pos);
    if (!geometry.empty()) {
        std::size_t g = 0;
        std::vector<std::string> parts;
        // An empty part, as in (,,300,200), or an unreadable one leaves that coordinate untouched.
        // The warning is given only when the whole field is not a four-part tuple.
        if (ParseTuple(geometry, g, parts) && parts.size() == 4) {
            int* fields[4] = {&window.X, &window.Y, &window.Width, &window.Height};
            for (int i = 0; i < 4; ++i) {
                long long v = 0;
                if (!parts[static_cast<std::size_t>(i)].empty() && ParseNumber(parts[static_cast<std::size_t>(i)], v))
                    *fields[i] = static_cast<int>(v);
            }
        } else {
            diagnostics.Warning(file, window.Line,
                                "window \"" + window.Name + "\": the position is not (x, y, width, height)");
        }
    }
    long long value = 0;
    const std::string state = NextField(d, pos);
    if (!state.empty() && ParseNumber(state, value))
        window.State = static_cast<int>(value);
    const std::string scroll = NextField(d, pos);
    if (!scroll.empty())
        window.ScrollColor = ParseColor(scroll);
    const std::string nonScroll = NextField(d, pos);
    if (!nonScroll.empty())
        window.NonScrollColor = ParseColor(nonScroll);
    const std::string flags = NextField(d, pos);
    if (!flags.empty() && ParseNumber(flags, value))
        window.Flags = static_cast<int>(value);
}

// `Other` stands for a section that was named but is not known, so its lines are skipped quietly.
// `None` stands for lines before any section header.
enum class TSection { None, Options, Files, Map, Alias, Config, Windows, Bitmaps, Other };

// A line of [MAP] (trimmed, no comment): "CONTEXT NUMBER", "CONTEXT=NUMBER" or "#define CONTEXT
// NUMBER", a comment allowed behind the number.
void ReadMapLine(std::string_view line, int number, const std::string& path, THelpProject& project,
                 THelpDiagnostics& diagnostics) {
    std::string_view rest = line;
    // The "#define" test is case-sensitive and the line is already trimmed, so only a line that
    // begins exactly with it is treated as a define.
    if (rest.compare(0, 7, "#define") == 0)
        rest = TrimView(rest.substr(7));
    std::size_t split = 0;
    // The context string ends at the first blank, tab or '='. A line with none of them has no
    // number part and is an error.
    while (split < rest.size() && rest[split] != ' ' && rest[split] != '\t' && rest[split] != '=')
        ++split;
    if (split == rest.size()) {
        diagnostics.Error(path, number, "a [MAP] line needs a context string and a number");
        return;
    }
    const std::string_view context = rest.substr(0, split);
    std::string_view numberText = TrimView(rest.substr(split));
    // An '=' may stand after blanks, as in "IDH_MAIN = 5", so it is dropped after the first trim
    // and blanks are trimmed again.
    if (!numberText.empty() && numberText[0] == '=')
        numberText = TrimView(numberText.substr(1));
    // A trailing comment after the number.
    std::size_t comment = 0;
    // The number ends at the first blank, tab or ';'. For example, "IDH_MAIN=0x10 ; main" leaves
    // "0x10", which parses to 16.
    while (comment < numberText.size() && numberText[comment] != ' ' && numberText[comment] != '\t' &&
           numberText[comment] != ';')
        ++comment;
    numberText = numberText.substr(0, comment);
    long long value = 0;
    // Both signed and unsigned 32-bit values are allowed. A negative one wraps in the cast below,
    // so -1 is stored as 4294967295.
    if (!ParseNumber(numberText, value) || value < -2147483648LL || value > 4294967295LL) {
        diagnostics.ReportJoined(TSeverity::Error, path, number,
                                 {"[MAP] ", context, ": \"", numberText, "\" is not a number"});
        return;
    }
    project.Map.push_back({std::string(context), static_cast<std::uint32_t>(value), number});
}

} // namespace

THelpProject ReadHelpProject(const std::string& path, THelpDiagnostics& diagnostics) {
    const std::string text = ReadHelpTextFile(path);
    // A zero byte marks the file as binary, so the read stops with an exception before any line is
    // parsed.
    if (text.find('\0') != std::string::npos)
        throw Exception("Error reading \"" + path + "\": not a text file (it holds zero bytes)");
    return ReadHelpProjectText(text, path, diagnostics);
}

THelpProject ReadHelpProjectText(const std::string& text, const std::string& path, THelpDiagnostics& diagnostics) {
    THelpProject project;
    project.Path = path;
    // Relative paths in [FILES], [BITMAPS], CNT and BMROOT are resolved against this folder.
    project.Folder = ExtractFilePath(path);
    TProjectOptions& options = project.Options;
    TSection section = TSection::None;
    // Window name of the current [CONFIG:name] section. It is cleared at every section header, so
    // plain [CONFIG] lines carry an empty name.
    std::string configWindow;

    ForEachLine(text, [&](std::string_view rawLine, int number) {
        const std::string_view trimmed = TrimView(rawLine);
        if (IsComment(trimmed))
            return;
        // A generated [MAP] runs to thousands of lines: they are read without copies.
        if (section == TSection::Map && trimmed[0] != '[') {
            ReadMapLine(trimmed, number, path, project, diagnostics);
            return;
        }
        const std::string line(trimmed);
        // The trimmed line is not empty here, because `IsComment` returned early for empty lines.
        if (line[0] == '[') {
            const std::size_t close = line.find(']');
            // Section names are case-insensitive and blank-trimmed. A header missing its "]" takes
            // the rest of the line as its name.
            const std::string name =
                UpperAscii(Trim(line.substr(1, close == std::string::npos ? std::string::npos : close - 1)));
            configWindow.clear();
            if (name == "OPTIONS")
                section = TSection::Options;
            else if (name == "FILES")
                section = TSection::Files;
            else if (name == "MAP") {
                // The reserve is done once only, at the first [MAP]: it sizes for every line of
                // the file, which bounds the entries of any number of [MAP] sections.
                section = TSection::Map;
                // Room for a line per entry at most, at once: a generated [MAP] runs to thousands.
                if (project.Map.empty())
                    project.Map.reserve(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1);
            } else if (name == "ALIAS")
                section = TSection::Alias;
            else if (name == "WINDOWS")
                section = TSection::Windows;
            else if (name == "BITMAPS")
                section = TSection::Bitmaps;
            else if (name == "CONFIG")
                section = TSection::Config;
            else if (name.compare(0, 7, "CONFIG:") == 0 || name.compare(0, 7, "CONFIG-") == 0) {
                section = TSection::Config;
                // The name starts behind "[CONFIG:" or "[CONFIG-", which is 8 characters of the
                // line. For example, "[CONFIG:main]" gives "main".
                configWindow = Trim(line.substr(8, close == std::string::npos ? std::string::npos : close - 8));
            } else {
                section = TSection::Other;
                diagnostics.Warning(path, number, "unknown section [" + name + "] (its lines are ignored)");
            }
            return;
        }
        // Each case either records the line or reports why it cannot; no case stops the loop, so
        // later lines are always read.
        switch (section) {
        case TSection::None:
            diagnostics.Warning(path, number, "a line before the first section is ignored");
            break;
        case TSection::Other:
            break;
        case TSection::Options: {
            const std::size_t eq = line.find('=');
            if (eq == std::string::npos) {
                diagnostics.Warning(path, number, "an option needs the form KEY=VALUE");
                break;
            }
            const std::string key = UpperAscii(Trim(line.substr(0, eq)));
            // A later key of the same name overwrites the earlier value; each value keeps its own
            // line number for later messages.
            const TProjectLine value{Trim(line.substr(eq + 1)), number};
            if (key == "TITLE")
                options.Title = value;
            else if (key == "CONTENTS")
                options.Contents = value;
            else if (key == "COMPRESS") {
                options.Compress = value;
                const std::string v = UpperAscii(value.Text);
                long long n = 0;
                // Words map to fixed levels (24, 12, 0). Any other number is taken as the level
                // itself, and anything else keeps the previous level and warns.
                if (v == "YES" || v == "TRUE" || v == "HIGH")
                    options.CompressLevel = 24;
                else if (v == "MEDIUM")
                    options.CompressLevel = 12;
                else if (v == "NO" || v == "FALSE" || v == "LOW" || v == "0")
                    options.CompressLevel = 0;
                else if (ParseNumber(v, n))
                    options.CompressLevel = static_cast<int>(n);
                else
                    diagnostics.Warning(path, number, "COMPRESS=" + value.Text + " is not a compression setting");
            } else if (key == "LCID") {
                options.Lcid = value;
                // `pos` starts at 1 and the text is split at blanks, so only the first word
                // counts. For example, "0x409 0 0" passes "0x409" to `StrToIntDef`.
                int pos = 1;
                const std::string first = NextToken(value.Text, pos, " ");
                options.LcidValue = StrToIntDef(first, 0);
                // A result of 0 is an error only if the word was not literally "0", because
                // `StrToIntDef` also returns 0 for unreadable text.
                if (options.LcidValue == 0 && Trim(first) != "0")
                    diagnostics.Warning(path, number, "LCID=" + value.Text + " does not begin with a language number");
            } else if (key == "CNT")
                options.Cnt = value;
            else if (key == "HLP")
                options.Hlp = value;
            else if (key == "BMROOT") {
                // Several folders may be given, separated by commas.
                std::size_t start = 0;
                // Empty pieces, as from "a,,b" or a trailing comma, are dropped. Every folder
                // keeps the line number of the BMROOT option.
                for (;;) {
                    const std::size_t comma = value.Text.find(',', start);
                    const std::string folder =
                        Trim(value.Text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
                    if (!folder.empty())
                        options.BmRoot.push_back({folder, number});
                    if (comma == std::string::npos)
                        break;
                    start = comma + 1;
                }
            } else if (key == "ERRORLOG")
                options.ErrorLog = value;
            else if (key == "REPORT")
                options.Report = value;
            else if (key == "COPYRIGHT")
                options.Copyright = value;
            else if (key == "CHARSET")
                options.Charset = value;
            else if (key == "DEFFONT")
                options.DefFont = value;
            else {
                // Unknown keys are stored with their line instead of being dropped, so the whole
                // option set is still on hand.
                options.Unknown.emplace_back(key, value);
                diagnostics.Warning(path, number, "unknown option " + key + " (kept, not used)");
            }
            break;
        }
        case TSection::Files:
        case TSection::Bitmaps: {
            // Keeps both the text as written and the resolved path, with the line number for
            // messages about the file.
            TProjectFile file{line, ResolveProjectPath(line, project.Folder), number};
            (section == TSection::Files ? project.Files : project.Bitmaps).push_back(std::move(file));
            break;
        }
        // Only blank or comment lines and section headers reach here in [MAP]; data lines returned
        // earlier through `ReadMapLine`.
        case TSection::Map: // read above
            break;
        case TSection::Alias: {
            const std::size_t eq = line.find('=');
            if (eq == std::string::npos) {
                diagnostics.Error(path, number, "an [ALIAS] line needs the form CONTEXT=CONTEXT");
                break;
            }
            // Both sides are trimmed; no check is made that either context string exists.
            project.Aliases.push_back({Trim(line.substr(0, eq)), Trim(line.substr(eq + 1)), number});
            break;
        }
        case TSection::Config:
            // Each line is stored as written, with the window of its section header and its line
            // number.
            project.Config.push_back({line, configWindow, number});
            break;
        case TSection::Windows: {
            const std::size_t eq = line.find('=');
            if (eq == std::string::npos) {
                diagnostics.Error(path, number, "a [WINDOWS] line needs the form NAME=\"caption\", ...");
                break;
            }
            TWindowDef window;
            window.Name = Trim(line.substr(0, eq));
            // "NAME,TYPE=..." gives a window type after the comma; both parts are trimmed.
            const std::size_t comma = window.Name.find(',');
            if (comma != std::string::npos) {
                window.Type = Trim(window.Name.substr(comma + 1));
                window.Name = Trim(window.Name.substr(0, comma));
            }
            window.Definition = Trim(line.substr(eq + 1));
            window.Line = number;
            // A name of the wrong length is reported as an error, but the window is still parsed
            // and stored.
            if (window.Name.empty() || window.Name.size() > 8)
                diagnostics.Error(path, number, "window name \"" + window.Name + "\" must have 1 to 8 characters");
            // The comparison ignores case, and a warning is given for every earlier window of the
            // same name; both definitions are kept.
            for (const TWindowDef& other : project.Windows)
                if (UpperAscii(other.Name) == UpperAscii(window.Name))
                    diagnostics.Warning(path, number,
                                        "window \"" + window.Name + "\" is defined twice (first on line " +
                                            std::to_string(other.Line) + ")");
            ParseWindow(window, diagnostics, path);
            project.Windows.push_back(std::move(window));
            break;
        }
        }
    });

    // Resolved only after all lines are read, so the CNT option counts wherever it stands in
    // [OPTIONS].
    if (!options.Cnt.Text.empty())
        project.CntPath = ResolveProjectPath(options.Cnt.Text, project.Folder);
    for (const TProjectLine& root : options.BmRoot) {
        std::string folder = ResolveProjectPath(root.Text, project.Folder);
        // Every folder ends in '/', so a file name can be appended directly.
        if (!folder.empty() && folder.back() != '/')
            folder += '/';
        project.PictureFolders.push_back(folder);
    }
    // The project folder always comes last, behind the BMROOT folders and in their order.
    project.PictureFolders.push_back(project.Folder);
    return project;
}

namespace {

// Contents files may include each other to this depth.
constexpr std::size_t MaxIncludeDepth = 16;

// A file's identity: its device and inode, which every path to it shares; {0, 0} when unknown.
using TFileId = std::pair<std::uint64_t, std::uint64_t>;

// The identity is the same for every path to a file, so an include cycle is found even when the
// paths are spelled differently.
TFileId FileId(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || st.st_ino == 0)
        return {0, 0}; // unknown (systems without inodes): only the depth stops a cycle
    return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

void IncludeContents(const TProjectLine& include, const std::string& path, THelpDiagnostics& diagnostics,
                     TContents& contents, std::vector<TFileId>& including, int& lastLevel);

// Reads the lines of a contents file into `contents`; `lastLevel` is the level of the entry
// before. With `including` (the files being read, outermost first, `path` last), the files
// named by :Include are read where they stand, relative to the folder of the file that names
// them; otherwise only their lines are kept.
void ReadContentsInto(const std::string& text, const std::string& path, THelpDiagnostics& diagnostics,
                      TContents& contents, std::vector<TFileId>* including, int& lastLevel) {
    // The level of each entry is checked against `lastLevel`, which is shared with included files.
    // An included file's first entry is therefore compared with the entry before its :Include.
    ForEachLine(text, [&](std::string_view rawLine, int number) {
        const std::string line(TrimView(rawLine));
        if (line.empty() || line[0] == ';')
            return;
        if (line[0] == ':') {
            const std::size_t blank = line.find_first_of(" \t");
            const std::string command = UpperAscii(line.substr(0, blank));
            // The command is the text up to the first blank or tab, compared without case; its
            // value is the trimmed rest, or empty when there is none.
            const TProjectLine value{blank == std::string::npos ? std::string() : Trim(line.substr(blank)), number};
            if (command == ":BASE")
                contents.Base = value;
            else if (command == ":TITLE")
                contents.Title = value;
            else if (command == ":INDEX")
                contents.Indexes.push_back(value);
            else if (command == ":LINK")
                contents.Links.push_back(value);
            else if (command == ":INCLUDE") {
                // An :Include is listed only from the outermost file, or from any file when
                // includes are not followed, so nested includes are not listed twice.
                if (including == nullptr || including->size() == 1)
                    contents.Includes.push_back(value);
                // An :Include with no file name is only recorded, not followed.
                if (including != nullptr && !value.Text.empty())
                    IncludeContents(value, path, diagnostics, contents, *including, lastLevel);
            } else
                diagnostics.Warning(path, number, "unknown contents command " + line.substr(0, blank));
            return;
        }
        std::size_t pos = 0;
        int level = 0;
        // Digits stop being read once the level reaches 100, so a long digit run cannot overflow.
        // Such a value, or "10", still falls outside 1 to 9 below.
        while (pos < line.size() && line[pos] >= '0' && line[pos] <= '9' && level < 100)
            level = level * 10 + (line[pos++] - '0');
        if (pos == 0 || level < 1 || level > 9) {
            diagnostics.Error(path, number, "a contents line must begin with a level from 1 to 9");
            return;
        }
        // Deeper jumps of more than one level only warn; the entry is still kept, and its level
        // becomes the new `lastLevel`.
        if (level > lastLevel + 1)
            diagnostics.Warning(path, number,
                                "level " + std::to_string(level) + " follows level " + std::to_string(lastLevel));
        lastLevel = level;
        TContentsEntry entry;
        entry.Level = level;
        entry.Line = number;
        entry.Path = path;
        const std::string rest = Trim(line.substr(pos));
        const std::size_t eq = rest.find('=');
        if (eq == std::string::npos) {
            // A line without "=" is a heading (a book) and has no target.
            entry.Heading = true;
            entry.Text = rest;
        } else {
            entry.Text = Trim(rest.substr(0, eq));
            std::string target = Trim(rest.substr(eq + 1));
            const std::size_t window = target.find('>');
            if (window != std::string::npos) {
                entry.Window = Trim(target.substr(window + 1));
                target = target.substr(0, window);
            }
            const std::size_t file = target.find('@');
            if (file != std::string::npos) {
                entry.File = Trim(target.substr(file + 1));
                target = target.substr(0, file);
            }
            entry.Context = Trim(target);
            if (entry.Context.empty())
                diagnostics.Error(path, number, "the contents entry \"" + entry.Text + "\" names no context string");
        }
        contents.Entries.push_back(std::move(entry));
    });
}

void IncludeContents(const TProjectLine& include, const std::string& path, THelpDiagnostics& diagnostics,
                     TContents& contents, std::vector<TFileId>& including, int& lastLevel) {
    const std::size_t slash = path.find_last_of('/');
    // The folder keeps its trailing '/', or is empty when `path` has no slash, so relative
    // includes resolve against the naming file's folder.
    const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    const std::string included = ResolveProjectPath(include.Text, folder);
    const TFileId id = FileId(included);
    // A file already on the chain is refused, as is any include once the chain holds 16 files, the
    // outermost one counted. Both cases give the same warning.
    if ((id != TFileId{0, 0} && std::find(including.begin(), including.end(), id) != including.end()) ||
        including.size() >= MaxIncludeDepth) {
        diagnostics.Warning(path, include.Line,
                            ":Include " + include.Text + " is ignored: the contents file includes itself");
        return;
    }
    std::string text;
    try {
        // A file that cannot be read or is not a regular file gives a warning and is skipped;
        // reading goes on with the next line of the naming file.
        CheckRegularFile(included);
        text = ReadHelpTextFile(included);
    } catch (const Exception& e) {
        diagnostics.Warning(path, include.Line, ":Include " + include.Text + " is not read: " + e.Message());
        return;
    }
    // The chain grows only while the file is read and shrinks afterwards. So the same file may be
    // included twice side by side, and only nesting of a file within itself is refused.
    including.push_back(id);
    ReadContentsInto(text, included, diagnostics, contents, &including, lastLevel);
    including.pop_back();
}

} // namespace

TContents ReadContentsFile(const std::string& path, THelpDiagnostics& diagnostics) {
    if (path.empty())
        return TContents();
    TContents contents;
    contents.Path = path;
    const std::string text = ReadHelpTextFile(path);
    // The outer file starts the chain, so an included file that names it back is caught as a
    // cycle.
    std::vector<TFileId> including{FileId(path)};
    int lastLevel = 0;
    ReadContentsInto(text, path, diagnostics, contents, &including, lastLevel);
    return contents;
}

TContents ReadContentsText(const std::string& text, const std::string& path, THelpDiagnostics& diagnostics) {
    TContents contents;
    contents.Path = path;
    int lastLevel = 0;
    // No include chain is given: :Include lines are recorded but not read, since there is no real
    // file to resolve them from.
    ReadContentsInto(text, path, diagnostics, contents, nullptr, lastLevel);
    return contents;
}
