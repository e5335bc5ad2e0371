// Full paths and folders of Windows: drive letters, UNC paths and both separators.

#include <windows.h>

#include "platform/Paths.h"

#include <vector>

std::string ExpandFileName(const std::string& path) {
    if (path.empty())
        return path;
    // The system resolves a path against the current folder of its drive ("C:name", "\name")
    // and writes every separator as "\".
    std::vector<char> buffer(MAX_PATH);
    for (;;) {
        const DWORD length =
            ::GetFullPathNameA(path.c_str(), static_cast<DWORD>(buffer.size()), buffer.data(), nullptr);
        if (length == 0)
            return path;
        if (length < buffer.size())
            return std::string(buffer.data(), length);
        buffer.resize(length + 1);
    }
}

bool FolderExists(const std::string& path) {
    const DWORD attributes = ::GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}
