// Full paths and folders of a POSIX system.

#include "platform/Paths.h"

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

std::string ExpandFileName(const std::string& path) {
    if (path.empty() || path[0] == '/')
        return path;
    std::vector<char> buffer(4096);
    while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
        if (errno != ERANGE)
            return path; // no current folder to resolve against: keep the path as given
        buffer.resize(buffer.size() * 2);
    }
    std::string folder(buffer.data());
    if (folder.empty() || folder.back() != '/')
        folder += '/';
    return folder + path;
}

bool FolderExists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}
