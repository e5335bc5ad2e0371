/*
 * Shortens system error texts and turns a failed OS call with a recorded error code into an
 * EWin32Error.
 */
#include "platform/Exceptions.h"

#include "platform/SystemText.h"

std::string TrimSystemText(std::string text) {
    if (text.size() > 255)
        text.resize(255);
    while (!text.empty() && (static_cast<unsigned char>(text.back()) <= 32 || text.back() == '.'))
        text.pop_back();
    return text;
}

bool CheckOsResult(const std::string& message, bool ok) {
    if (!ok) {
        std::uint32_t code = GetLastOsError();
        // With code 0 nothing is raised, and the caller just gets false.
        if (code != 0)
            throw EWin32Error(message + SysErrorMessage(code), code);
    }
    return ok;
}
