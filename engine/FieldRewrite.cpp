#include "engine/QuillanUtil.h"

#include <cstdio>
#include <cstring>
#include <string_view>

#include "engine/Decimal.h"
#include "engine/FileWriter.h"
#include "platform/Files.h"
#include "platform/Paths.h"
#include "util/DelUtil.h"

namespace {

// "{\field", the group text and the closing brace, as they stand in the line. A group left
// open at the end of the source has its end at the end of the line.
std::string_view FieldText(const THandOver& h) {
    const std::size_t len = h.Line.size();
    std::size_t from = h.KeywordPos > 0 ? static_cast<std::size_t>(h.KeywordPos - 1) : 0;
    std::size_t to = h.PosAfter > 0 ? static_cast<std::size_t>(h.PosAfter - 1) : 0;
    if (from > len)
        from = len;
    if (to > len)
        to = len;
    if (to < from)
        to = from;
    return h.Line.substr(from, to - from);
}

// "BMP%.4d" followed by `ext`.
std::string NumberedName(int counter, const std::string& ext) {
    std::string name("BMP");
    AppendDecimal4(name, counter);
    return name + ext;
}

void AppendJump(const THandOver& h, std::string_view fieldText, const std::string& hidden) {
    h.Output += "{\\strike ";
    h.Output += fieldText;
    h.Output += "}{\\v ";
    h.Output += hidden;
    h.Output += '}';
}

void LinkedPicture(const THandOver& h, const std::string& groupText, int pos) {
    std::string path = NextQuotedToken(groupText, pos, " ");
    // Word doubles every backslash of the path twice over (once for the field instruction,
    // once for RTF); each search restarts at the front, so runs collapse repeatedly.
    while (ReplaceFirst(path, "\\\\\\\\", "\\") != 0) {
    }

    // The extension ends at the last path delimiter, so the name never leaves the folder.
    const std::string name = NumberedName(h.ImageCounter, ExtractFileExt(path));
    ++h.ImageCounter;
    h.Output += "\\{bmc ";
    h.Output += name;
    h.Output += "\\}";

    // Only a regular file is copied: a folder, a device or a pipe named by the document would
    // fail, block or never end. A linked file that cannot be read gives no copy and leaves
    // whatever file of that name was there untouched; the reference stays in the output all
    // the same. A copy that cannot be written is a failure of the pass.
    const std::string target = h.ImageFolder + name;
    std::string readFrom = path;
    if (h.Writer != nullptr) {
        // The linked file may be a picture of this pass that waits under its temporary name.
        h.Writer->Drain();
        const std::string pending = h.Writer->PendingName(path);
        if (!pending.empty())
            readFrom = pending;
    }
    if (!FileExists(readFrom))
        return;
    const FileHandle source = OpenFileForReading(readFrom);
    if (!source.IsOpen())
        return;
    if (h.Writer != nullptr) {
        h.Writer->CopyNewFile(source, target);
    } else {
        TFileWriter inPlace(false);
        inPlace.CopyNewFile(source, target);
        inPlace.CommitFiles();
        inPlace.CheckFiles();
    }
}

std::string MacroArgument(const std::string& target) {
    std::string arg;
    arg.reserve(target.size() + 2);
    arg += '\'';
    for (char c : target) {
        if (c == '\'')
            arg += '\'';
        arg += c;
    }
    arg += '\'';
    return arg;
}

} // namespace

void RewriteField(const THandOver& h) {
    // The field is appended from where it lies in the line; the group text goes into a string
    // kept from field to field, for the word searches.
    const std::string_view fieldText = FieldText(h);
    thread_local std::string groupText;
    groupText.assign(h.GroupText);
    int start = 0;
    int end = 0;

    if (FindWord(groupText, "REF", start, end)) {
        AppendJump(h, fieldText, NextToken(groupText, end, " "));
        return;
    }
    if (FindWord(groupText, "INCLUDEPICTURE", start, end)) {
        LinkedPicture(h, groupText, end);
        return;
    }
    if (FindWord(groupText, "HYPERLINK", start, end)) {
        const std::string target = NextQuotedToken(groupText, end, " ");
        AppendJump(h, fieldText, "*!EF(" + MacroArgument(target) + ")");
        return;
    }
    h.Output += fieldText;
}
