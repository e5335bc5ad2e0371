#pragma once

// Helpers shared by the field and picture tests: a private temporary folder, whole-file
// reads and writes, and a hand-over built from one line the way the conversion pass builds it.

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/QuillanUtil.h"
#include "tests/support/PortableTest.h"

namespace fieldstest {

// A folder of its own under the temporary folder, removed with everything in it at the end of
// the test. Its path is written with "/", which Windows takes as well, so that it can stand in a
// field instruction without RTF escapes.
class TempFolder {
public:
    TempFolder() {
        const std::string made = portable::MakeTempFolder("quillan-fields-");
        if (!made.empty())
            FPath = std::filesystem::path(made.substr(0, made.size() - 1)).generic_string();
    }
    ~TempFolder() { portable::RemoveTree(FPath); }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    bool Valid() const { return !FPath.empty(); }
    const std::string& Path() const { return FPath; }
    // The folder with a trailing "/", ready to be used as a name prefix.
    std::string Prefix() const { return FPath + "/"; }
    std::string operator/(const std::string& name) const { return FPath + "/" + name; }

private:
    std::string FPath;
};

inline bool Exists(const std::string& path) {
    std::error_code ec;
    return std::filesystem::symlink_status(path, ec).type() != std::filesystem::file_type::not_found && !ec;
}

inline std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteAll(const std::string& path, const std::string& data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

// The permission bits; on Windows 0444 for a read-only file and 0666 for another.
inline unsigned Mode(const std::string& path) {
    std::error_code ec;
    const auto status = std::filesystem::status(path, ec);
    if (ec)
        return 0;
    return static_cast<unsigned>(status.permissions()) & 07777;
}

// Sets the permission bits; on Windows a mode without owner write makes the file read-only.
inline void SetMode(const std::string& path, unsigned mode) {
    std::error_code ec;
    std::filesystem::permissions(path, static_cast<std::filesystem::perms>(mode),
                                 std::filesystem::perm_options::replace, ec);
}

// Every entry name of a folder, sorted.
inline std::vector<std::string> Listing(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (auto& e : std::filesystem::directory_iterator(folder, ec))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Bytes written as hexadecimal pairs, for readable failure messages.
inline std::string Hex(const std::string& bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : bytes) {
        if (!out.empty())
            out += ' ';
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// Runs a field or picture step on `line` as the pass would: the keyword is the first match of
// `keyword`, its group runs to the matching brace (or to the end of the line when it never
// closes), the output already holds the text before the keyword.
struct StepRun {
    std::string Output;
    int Counter;
};

template <typename Step>
StepRun RunStep(Step step, const std::string& line, const std::string& keyword, int counter,
                const std::string& imageFolder, int resumePos = 1) {
    const std::size_t k = line.find(keyword, static_cast<std::size_t>(resumePos - 1));
    std::size_t i = k + keyword.size();
    int depth = 1;
    for (; i < line.size(); ++i) {
        if (line[i] == '{')
            ++depth;
        else if (line[i] == '}' && --depth == 0)
            break;
    }
    const std::size_t groupStart = k + keyword.size();
    const std::string group = line.substr(groupStart, i - groupStart);
    const int posAfter = i < line.size() ? static_cast<int>(i) + 2 : static_cast<int>(line.size()) + 1;

    StepRun run{line.substr(static_cast<std::size_t>(resumePos - 1), k - static_cast<std::size_t>(resumePos - 1)),
                counter};
    THandOver h{line, resumePos, static_cast<int>(k) + 1, posAfter, group, run.Output, run.Counter, imageFolder};
    step(h);
    return run;
}

} // namespace fieldstest
