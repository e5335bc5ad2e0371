#include "platform/Exceptions.h"

#include <cerrno>
#include <cstring>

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
    if (text.size() > 255)
        text.resize(255);
    while (!text.empty() && (static_cast<unsigned char>(text.back()) <= 32 || text.back() == '.'))
        text.pop_back();
    return text;
}

bool CheckOsResult(const std::string& message, bool ok) {
    if (!ok) {
        std::uint32_t code = GetLastOsError();
        if (code != 0)
            throw EWin32Error(message + SysErrorMessage(code), code);
    }
    return ok;
}
