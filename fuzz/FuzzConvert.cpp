// Converts arbitrary bytes as a document, and checks the keyword scanner against a plain
// byte-by-byte reading of its rules on the same bytes.

#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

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

char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// The scanner's rules, one byte at a time, without reading further lines.
int ReferenceScan(const std::string& line, int startPos, const std::vector<std::string>& keywords,
                  std::string& group, int& keywordPos, int& posAfter) {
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
            std::fprintf(stderr, "scanner differs at start %d: index %d/%d, keyword %d/%d, after %d/%d\n", start,
                         index, expected, keywordPos, expectedKeywordPos, posAfter, expectedPosAfter);
            std::abort();
        }
    }
    SourceReader.Reset();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    if (size <= 4096)
        CheckScanner(bytes);

    const std::string& folder = WorkFolder();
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
    return 0;
}
