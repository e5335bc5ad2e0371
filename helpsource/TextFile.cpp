/*
 * Reads project and contents files whole and offers small path and text helpers. ReadHelpTextFile
 * calls CheckRegularFile first, so directories, FIFOs and devices are refused before anything is
 * opened, then appends 64 KiB chunks to one string. The other functions share no state.
 */
#include "helpsource/TextFile.h"

#include <sys/stat.h>

#include <cerrno>

#include "platform/Exceptions.h"
#include "platform/Files.h"

namespace {

std::string OpeningMessage(const std::string& path) {
    return "Error opening \"" + path + "\": ";
}

} // namespace

void CheckRegularFile(const std::string& path) {
    struct stat st {};
    // errno is stored as the last OS error so that CheckOsResult, given false, reports that system
    // error after the opening message.
    if (::stat(path.c_str(), &st) != 0) {
        SetLastOsError(static_cast<std::uint32_t>(errno));
        CheckOsResult(OpeningMessage(path), false);
        return;
    }
    if (S_ISDIR(st.st_mode)) {
        SetLastOsError(EISDIR);
        CheckOsResult(OpeningMessage(path), false);
    }
    if (!S_ISREG(st.st_mode))
        throw Exception(OpeningMessage(path) +
                        (S_ISFIFO(st.st_mode) ? "a FIFO, not a regular file" : "not a regular file"));
}

std::string ReadHelpTextFile(const std::string& path) {
    CheckRegularFile(path);
    const FileHandle file = OpenFileForReading(path);
    CheckOsResult(OpeningMessage(path), file.IsOpen());
    std::string bytes;
    // The file's size, when known, in one piece: growing the text as it comes copies it and
    // touches more fresh memory.
    struct stat st {};
    // Reserves only for sizes from 1 up to below 1 << 30; a zero or unknown size just lets the
    // string grow.
    if (::fstat(file.Fd(), &st) == 0 && st.st_size > 0 && st.st_size < (1 << 30))
        bytes.reserve(static_cast<std::size_t>(st.st_size));
    char buffer[65536];
    for (;;) {
        const int n = ReadFileBytes(file, buffer, sizeof buffer);
        if (n < 0)
            CheckOsResult("Error reading \"" + path + "\": ", false);
        if (n <= 0)
            break;
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    return bytes;
}

std::string ResolveProjectPath(const std::string& name, const std::string& folder) {
    std::string path = name;
    for (char& c : path)
        if (c == '\\')
            c = '/';
    // Names starting with "/" or holding a drive letter, like "C:x.bmp", stay as they are;
    // otherwise folder is joined without a separator, so "art\a.bmp" with "/p/" gives
    // "/p/art/a.bmp".
    if (path.empty() || path[0] == '/' || (path.size() >= 2 && path[1] == ':'))
        return path;
    return folder + path;
}

std::string Trim(const std::string& text) {
    std::size_t first = 0;
    std::size_t last = text.size();
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (first < last && blank(text[first]))
        ++first;
    // A text made only of blanks gives "".
    while (last > first && blank(text[last - 1]))
        --last;
    return text.substr(first, last - first);
}

std::string UpperAscii(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return text;
}
