#include "engine/QuillanUtil.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// Blanks as FindWord takes them: bytes 0 to 32.
inline bool IsBlankByte(char c) {
    return static_cast<unsigned char>(c) <= 32;
}

// Bit i set where byte i of the `n` bytes at `p` (at most 64) is a blank; the bits past `n` too.
std::uint64_t BlankMask(const char* p, std::size_t n) {
    if (n < 64) {
        // The short rest, padded with blanks, so that a word ends at the end of the text.
        char padded[64];
        std::memset(padded, ' ', sizeof padded);
        std::memcpy(padded, p, n);
        return BlankMask(padded, 64);
    }
    std::uint64_t mask = 0;
#if defined(__SSE2__)
    const __m128i space = _mm_set1_epi8(32);
    for (int k = 0; k < 4; ++k) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
        // A byte is at most 32 when the larger of it and 32 is 32.
        const unsigned bits = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_max_epu8(v, space), space)));
        mask |= static_cast<std::uint64_t>(bits) << (16 * k);
    }
#else
    for (int i = 0; i < 64; ++i)
        mask |= static_cast<std::uint64_t>(IsBlankByte(p[i])) << i;
#endif
    return mask;
}

// Whether the `n` bytes at `p` are `upper` (all capital letters), letter case ignored.
bool IsWord(const char* p, std::size_t n, const char* upper) {
    for (std::size_t i = 0; i < n; ++i)
        if ((static_cast<unsigned char>(p[i]) | 0x20) != (static_cast<unsigned char>(upper[i]) | 0x20))
            return false;
    return true;
}

} // namespace

int FindFieldWord(std::string_view text, int& start, int& end) {
    // The words FindWord can match are the runs of bytes between blanks: every run of the text
    // is looked at once, by the changes from blank to not blank and back in 64-byte masks.
    static constexpr const char* Words[] = {"REF", "INCLUDEPICTURE", "HYPERLINK"};
    const char* const d = text.data();
    const std::size_t n = text.size();
    std::size_t wordAt[3] = {n, n, n};
    std::size_t wordEnd[3] = {0, 0, 0};
    std::size_t runStart = 0;
    // Notes the run from runStart to `runEnd` when it is the first of a word; true for "REF",
    // which ends the search.
    const auto endRun = [&](std::size_t runEnd) {
        const std::size_t length = runEnd - runStart;
        const int k = length == 3 ? 0 : length == 14 ? 1 : length == 9 ? 2 : -1;
        if (k < 0 || wordAt[k] != n || !IsWord(d + runStart, length, Words[k]))
            return false;
        wordAt[k] = runStart;
        wordEnd[k] = runEnd;
        return k == 0;
    };
    bool before = true; // the byte before the block is a blank (or the text begins)
    bool found = false;
    for (std::size_t base = 0; base < n && !found; base += 64) {
        const std::uint64_t blank = BlankMask(d + base, n - base);
        std::uint64_t changes = blank ^ ((blank << 1) | static_cast<std::uint64_t>(before));
        before = (blank >> 63) != 0;
        for (; changes != 0 && !found; changes &= changes - 1) {
            const std::size_t at = base + static_cast<std::size_t>(__builtin_ctzll(changes));
            if (((blank >> (at - base)) & 1) == 0)
                runStart = at;
            else // a run ends; in the padding of the last block, at the end of the text
                found = endRun(at < n ? at : n);
        }
    }
    // A text of whole blocks may end within a run.
    if (!found && !before)
        endRun(n);
    for (int k = 0; k < 3; ++k) {
        if (wordAt[k] == n)
            continue;
        // As FindWord gives them: the blanks on either side belong to the word's range.
        std::size_t s = wordAt[k];
        while (s > 0 && IsBlankByte(d[s - 1]))
            --s;
        std::size_t e = wordEnd[k];
        while (e < n && IsBlankByte(d[e]))
            ++e;
        start = static_cast<int>(s) + 1;
        end = static_cast<int>(e) + 1;
        return k;
    }
    start = 0;
    end = 0;
    return -1;
}

void RewriteField(const THandOver& h) {
    // The field is appended from where it lies in the line; the group text goes into a string
    // kept from field to field, for the word searches.
    const std::string_view fieldText = FieldText(h);
    thread_local std::string groupText;
    groupText.assign(h.GroupText);
    int start = 0;
    int end = 0;

    const int word = FindFieldWord(groupText, start, end);
    if (word == 0) {
        AppendJump(h, fieldText, NextToken(groupText, end, " "));
        return;
    }
    if (word == 1) {
        LinkedPicture(h, groupText, end);
        return;
    }
    if (word == 2) {
        const std::string target = NextQuotedToken(groupText, end, " ");
        AppendJump(h, fieldText, "*!EF(" + MacroArgument(target) + ")");
        return;
    }
    h.Output += fieldText;
}
