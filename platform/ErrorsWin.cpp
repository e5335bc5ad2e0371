// The last OS error and the system's texts of Windows: GetLastError and the system message
// table, language-neutral.

#include <windows.h>

#include "platform/Exceptions.h"
#include "platform/SystemText.h"

std::uint32_t GetLastOsError() {
    return static_cast<std::uint32_t>(::GetLastError());
}

void SetLastOsError(std::uint32_t code) {
    ::SetLastError(static_cast<DWORD>(code));
}

std::string SysErrorMessage(std::uint32_t code) {
    char buffer[256] = {};
    const DWORD length = ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
                                          MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), buffer, sizeof buffer, nullptr);
    return TrimSystemText(std::string(buffer, length));
}
