#include "platform/Paths.h"

namespace {

constexpr const char* Delimiters = "\\:/";

// 0-based index of the first byte of the file name part.
std::size_t FileNameStart(const std::string& path) {
    std::size_t last = path.find_last_of(Delimiters);
    return last == std::string::npos ? 0 : last + 1;
}

// 0-based index of the extension's dot, npos when the file name part has none.
std::size_t ExtensionStart(const std::string& path) {
    std::size_t dot = path.rfind('.');
    if (dot == std::string::npos || dot < FileNameStart(path))
        return std::string::npos;
    return dot;
}

} // namespace

std::string ExtractFileName(const std::string& path) {
    return path.substr(FileNameStart(path));
}

std::string ExtractFilePath(const std::string& path) {
    return path.substr(0, FileNameStart(path));
}

std::string ExtractFileExt(const std::string& path) {
    std::size_t dot = ExtensionStart(path);
    return dot == std::string::npos ? std::string() : path.substr(dot);
}

std::string ChangeFileExt(const std::string& path, const std::string& ext) {
    std::size_t dot = ExtensionStart(path);
    return (dot == std::string::npos ? path : path.substr(0, dot)) + ext;
}
