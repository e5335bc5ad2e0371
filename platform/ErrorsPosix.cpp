// The last OS error and the system's texts of a POSIX system: errno and strerror_r.

#include "platform/Exceptions.h"

#include <cerrno>
#include <cstring>

#include "platform/SystemText.h"

namespace {

// strerror_r comes in two flavours; both end up here as a plain text.
[[maybe_unused]] const char* ErrorText(int result, const char* buffer) {
    return result == 0 ? buffer : "";
}
[[maybe_unused]] const char* ErrorText(const char* result, const char* /*buffer*/) {
    return result ? result : "";
}

} // namespace

std::uint32_t GetLastOsError() {
    return static_cast<std::uint32_t>(errno);
}

void SetLastOsError(std::uint32_t code) {
    errno = static_cast<int>(code);
}

std::string SysErrorMessage(std::uint32_t code) {
    char buffer[256] = {};
    std::string text = ErrorText(strerror_r(static_cast<int>(code), buffer, sizeof buffer), buffer);
    // The C library makes up a text for codes it does not know; the system has none for them.
    if (text.rfind("Unknown error", 0) == 0)
        return {};
    return TrimSystemText(text);
}
