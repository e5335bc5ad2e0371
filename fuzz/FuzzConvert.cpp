// Converts arbitrary bytes as a document, and checks the keyword scanner, the gathering of groups
// over further lines, the copying of keyword-free lines and the metafile decoding against a plain
// byte-by-byte reading of their rules on the same bytes.

#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "engine/QuillanUtil.h"
#include "platform/Exceptions.h"

namespace {

const std::string& WorkFolder() {
    static const std::string folder = [] {
        char name[] = "/tmp/quillan-fuzz-XXXXXX";
        if (!::mkdtemp(name))
            std::abort();
        return std::string(name) + "/";
    }();
    return folder;
}

char Upper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// The scanner's rules, one byte at a time, without reading further lines.
int ReferenceScan(const std::string& line, int startPos, const std::vector<std::string>& keywords, std::string& group,
                  int& keywordPos, int& posAfter) {
    group.clear();
    keywordPos = -1;
    int scan = startPos;
    const int length = static_cast<int>(line.size());
    while (scan <= length) {
        for (std::size_t k = 0; k < keywords.size(); ++k) {
            const std::string& key = keywords[k];
            if (scan - 1 + static_cast<int>(key.size()) > length)
                continue;
            bool match = true;
            for (std::size_t j = 0; j < key.size() && match; ++j)
                match = Upper(line[static_cast<std::size_t>(scan - 1) + j]) == Upper(key[j]);
            if (!match)
                continue;
            keywordPos = scan;
            scan += static_cast<int>(key.size());
            int depth = CountChar(key, '{');
            while (depth > 0 && scan <= length) {
                const char c = line[static_cast<std::size_t>(scan - 1)];
                depth += c == '{' ? 1 : c == '}' ? -1 : 0;
                ++scan;
                if (depth == 0)
                    break;
                group.push_back(c);
            }
            posAfter = scan;
            return static_cast<int>(k);
        }
        ++scan;
    }
    posAfter = scan;
    return -1;
}

void CheckScanner(const std::string& line) {
    const FileHandle noFile; // no further lines to read
    for (int start = 1; start <= static_cast<int>(line.size()) + 1; start += 1 + start / 8) {
        std::string scanned = line;
        std::string group, expectedGroup;
        int keywordPos = 0, posAfter = 0, expectedKeywordPos = 0, expectedPosAfter = 0;
        const int index = FindKeywordGroup(noFile, scanned, start, ConversionKeyword, group, keywordPos, posAfter);
        const int expected =
            ReferenceScan(line, start, ConversionKeyword, expectedGroup, expectedKeywordPos, expectedPosAfter);
        if (index != expected || keywordPos != expectedKeywordPos || posAfter != expectedPosAfter ||
            group != expectedGroup || scanned != line) {
            std::fprintf(stderr, "scanner differs at start %d: index %d/%d, keyword %d/%d, after %d/%d\n", start, index,
                         expected, keywordPos, expectedKeywordPos, posAfter, expectedPosAfter);
            std::abort();
        }
    }
    SourceReader.Reset();
}

// Writes `bytes` to `path`.
void WriteBytes(const std::string& path, const std::string& bytes) {
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
}

// Scans the first line of `source` from the source file itself, so that a group running on is
// gathered from the read buffer, and checks the result against the byte-by-byte rules applied
// to all its lines joined: the line must end up as the lines up to the one holding the closing
// brace (all of them when the group never closes).
void CheckGroupGathering(const std::string& source, const std::string& path) {
    WriteBytes(path, source);
    std::vector<std::string> lines;
    {
        SourceReader.Reset();
        const FileHandle file = OpenFileForReading(path);
        std::string line;
        while (ReadSourceLine(file, line) != 0)
            lines.push_back(line);
    }
    if (lines.empty()) {
        SourceReader.Reset();
        return;
    }
    std::string joined;
    for (const std::string& l : lines)
        joined += l;
    const int firstLength = static_cast<int>(lines[0].size());
    for (int start = 1; start <= firstLength; start += 1 + start / 4) {
        std::string expectedGroup, group;
        int expectedKeywordPos = 0, expectedPosAfter = 0, keywordPos = 0, posAfter = 0;
        // Only the first line is searched for the keyword; the joined lines only when it has one.
        int expected =
            ReferenceScan(lines[0], start, ConversionKeyword, expectedGroup, expectedKeywordPos, expectedPosAfter);
        if (expected >= 0)
            expected =
                ReferenceScan(joined, start, ConversionKeyword, expectedGroup, expectedKeywordPos, expectedPosAfter);
        std::string expectedLine = lines[0];
        if (expected < 0) {
            expected = -1;
            expectedKeywordPos = -1;
            expectedPosAfter = firstLength + 1;
            expectedGroup.clear();
        } else {
            for (std::size_t k = 1;
                 k < lines.size() && expectedLine.size() < static_cast<std::size_t>(expectedPosAfter - 1); ++k)
                expectedLine += lines[k];
        }

        SourceReader.Reset();
        const FileHandle file = OpenFileForReading(path);
        std::string line;
        ReadSourceLine(file, line);
        const int index = FindKeywordGroup(file, line, start, ConversionKeyword, group, keywordPos, posAfter);
        // What the reader hands out next must be the line behind the ones gathered.
        std::string next;
        ReadSourceLine(file, next);
        std::size_t linesUsed = 0;
        for (std::size_t total = 0; linesUsed < lines.size() && total < expectedLine.size(); ++linesUsed)
            total += lines[linesUsed].size();
        const std::string expectedNext = linesUsed < lines.size() ? lines[linesUsed] : std::string();
        if (index != expected || keywordPos != expectedKeywordPos || posAfter != expectedPosAfter ||
            group != expectedGroup || line != expectedLine || next != expectedNext) {
            std::fprintf(stderr, "gathering differs at start %d: index %d/%d, keyword %d/%d, after %d/%d\n", start,
                         index, expected, keywordPos, expectedKeywordPos, posAfter, expectedPosAfter);
            std::abort();
        }
    }
    SourceReader.Reset();
}

// A line viewed in the read buffer is searched as the byte-by-byte rules search it alone, from
// every start: the same results, unless the group found runs on past the line's end, which the
// view only reports.
void CheckViewedLine(std::string_view view, std::size_t lineNumber) {
    const std::string line(view);
    const int length = static_cast<int>(line.size());
    for (int start = 1; start <= length + 1; start += 1 + start / 4) {
        std::string expectedGroup;
        int expectedKeywordPos = 0, expectedPosAfter = 0, keywordPos = 0, posAfter = 0;
        std::size_t groupBegin = 0, groupEnd = 0;
        const int expected =
            ReferenceScan(line, start, ConversionKeyword, expectedGroup, expectedKeywordPos, expectedPosAfter);
        const int index =
            FindKeywordGroupInLine(view, start, ConversionKeyword, groupBegin, groupEnd, keywordPos, posAfter);
        const bool same = index == KeywordGroupRunsOn
                              ? expected >= 0 && expectedPosAfter == length + 1
                              : index == expected && keywordPos == expectedKeywordPos && posAfter == expectedPosAfter &&
                                    line.compare(groupBegin, groupEnd - groupBegin, expectedGroup) == 0;
        if (!same) {
            std::fprintf(stderr, "viewed line %zu differs at start %d: index %d/%d, keyword %d/%d, after %d/%d\n",
                         lineNumber, start, index, expected, keywordPos, expectedKeywordPos, posAfter,
                         expectedPosAfter);
            std::abort();
        }
    }
}

// Reads `source` as the pass does, copying keyword-free lines from the read buffer and viewing
// the others there where they lie whole, and checks that the copied bytes and the lines viewed
// or read the slow way together are exactly the source's lines, and that no copied line holds a
// keyword by the byte-by-byte rules.
void CheckPlainLines(const std::string& source, const std::string& path) {
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(source.data(), 1, source.size(), f);
        std::fclose(f);
    }
    std::vector<std::string> lines;
    {
        SourceReader.Reset();
        const FileHandle file = OpenFileForReading(path);
        std::string line;
        while (ReadSourceLine(file, line) != 0)
            lines.push_back(line);
    }
    SourceReader.Reset();
    const FileHandle file = OpenFileForReading(path);
    std::size_t next = 0;
    std::string copied;
    std::string line, group;
    int keywordPos = 0, posAfter = 0;
    for (;;) {
        copied.clear();
        const TPlainRun run = CopyPlainLines(file, ConversionKeyword, copied);
        std::size_t at = 0;
        while (at < copied.size()) {
            if (next >= lines.size() || copied.compare(at, lines[next].size(), lines[next]) != 0 ||
                ReferenceScan(lines[next], 1, ConversionKeyword, group, keywordPos, posAfter) != -1) {
                std::fprintf(stderr, "plain copy differs at line %zu\n", next);
                std::abort();
            }
            at += lines[next++].size();
        }
        if (run == TPlainRun::More)
            continue;
        std::string_view view;
        if (run != TPlainRun::End && ViewSourceLine(view)) {
            if (next >= lines.size() || view != lines[next]) {
                std::fprintf(stderr, "line %zu viewed after a plain copy differs\n", next);
                std::abort();
            }
            CheckViewedLine(view, next);
            ++next;
            continue;
        }
        const int got = run == TPlainRun::End ? 0 : ReadSourceLine(file, line);
        if (got == 0) {
            if (next != lines.size()) {
                std::fprintf(stderr, "plain copy ended early at line %zu of %zu\n", next, lines.size());
                std::abort();
            }
            break;
        }
        if (next >= lines.size() || line != lines[next]) {
            std::fprintf(stderr, "line %zu read after a plain copy differs\n", next);
            std::abort();
        }
        ++next;
    }
    SourceReader.Reset();
}

// Decodes picture text as the metafile rules say, one byte at a time: from the first "010009",
// a hexadecimal high half (upper-cased, '0'..'F') takes the next byte as its low half, "}"
// ends the data, every other byte is passed over.
std::string ReferenceMetafileData(const std::string& text) {
    std::string data;
    const std::size_t start = text.find("010009");
    if (start == std::string::npos)
        return data;
    for (std::size_t i = start; i < text.size();) {
        const char c = Upper(text[i++]);
        if (c == '}')
            break;
        if (c < '0' || c > 'F')
            continue;
        const int low = i < text.size() ? HexDigitValue(text[i]) : 0;
        ++i;
        data.push_back(static_cast<char>(HexDigitValue(c) * 16 + low));
    }
    return data;
}

// Checks the metafile written for `text` (header aside) against the byte-wise decoding.
void CheckMetafile(const std::string& text, const std::string& path) {
    ::unlink(path.c_str());
    ExtractMetafile(text, path);
    const bool expectFile = text.find("010009") != std::string::npos;
    std::string got;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        char chunk[4096];
        std::size_t n;
        while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0)
            got.append(chunk, n);
        std::fclose(f);
    } else if (expectFile) {
        std::fprintf(stderr, "no metafile written\n");
        std::abort();
    }
    if (expectFile && (got.size() < 22 || got.compare(22, std::string::npos, ReferenceMetafileData(text)) != 0)) {
        std::fprintf(stderr, "metafile data differs\n");
        std::abort();
    }
    ::unlink(path.c_str());
}

// Plain lines that bring the input's bytes near the end of the first read buffer, so that lines
// and keywords run across a refill; the first input byte picks the offset.
std::string BufferBoundaryFiller(std::uint8_t pick) {
    const std::size_t target = static_cast<std::size_t>(TSourceReader::Capacity) - 48 + pick % 64;
    std::string filler;
    // Stop early enough that the last line keeps room for its CR LF.
    while (filler.size() + 82 < target)
        filler += std::string(78, 'x') + "\r\n";
    filler += std::string(target - filler.size() - 2, 'y') + "\r\n";
    return filler;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    if (size <= 4096)
        CheckScanner(bytes);

    const std::string& folder = WorkFolder();
    if (size <= 4096) {
        CheckMetafile(bytes, folder + "check.wmf");
        CheckMetafile("010009" + bytes, folder + "check.wmf");
        CheckPlainLines(bytes, folder + "plain.rtf");
        CheckGroupGathering(bytes, folder + "plain.rtf");
        if (size > 0) {
            CheckPlainLines(BufferBoundaryFiller(data[0]) + bytes, folder + "plain.rtf");
            // The first line opens a group that runs on over filler lines to the buffer's end
            // and into the input again.
            const std::string head = bytes.substr(0, bytes.find('\n') + 1);
            CheckGroupGathering(head + BufferBoundaryFiller(data[0]).substr(head.size()) + bytes, folder + "plain.rtf");
        }
    }
    const std::string source = folder + "in.rtf";
    if (FILE* f = std::fopen(source.c_str(), "wb")) {
        std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    const std::string images = folder + "img/";
    std::filesystem::create_directories(images);
    int imageCount = 0;
    try {
        ConvertRtfToHelp(source, folder + "in.RT2", folder + "in.HPJ", folder + "in.HLP", folder + "in.CNT", images,
                         imageCount);
    } catch (const Exception&) {
        // A failure is a message for the log; what matters here is that nothing breaks.
    }
    std::error_code ignored;
    std::filesystem::remove_all(images, ignored);
    for (const char* ext : {".rtf", ".RT2", ".HPJ", ".CNT"})
        ::unlink((folder + "in" + ext).c_str());
    ::unlink((folder + "plain.rtf").c_str());
    return 0;
}
