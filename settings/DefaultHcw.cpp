#include "settings/WinTools.h"

#ifndef _WIN32
#include <climits>
#include <unistd.h>
#endif

// Gives the help-compiler default: on Windows the caller's value, elsewhere quillan-hc beside the
// running program, or the caller's value when that program's path cannot be read.
std::string DefaultHcwSetting(const std::string& platformDefault) {
#ifdef _WIN32
    return platformDefault;
#else
    // Our own help compiler, installed beside the running program.
    char buffer[PATH_MAX];
    // readlink does not add a terminating zero, so one byte is held back and only the returned
    // count n is used.
    ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0) {
        return platformDefault;
    }
    std::string self(buffer, static_cast<std::size_t>(n));
    return self.substr(0, self.find_last_of('/') + 1) + "quillan-hc";
#endif
}
