// Starting a program on Windows: the command line goes to CreateProcess as it is, and the
// program's window is shown normally.

#include <windows.h>

#include "platform/Process.h"

#include <vector>

bool StartProcess(const std::string& commandLine) {
    // CreateProcess may write into the command line, so it gets a copy of its own.
    std::vector<char> line(commandLine.begin(), commandLine.end());
    line.push_back('\0');
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_SHOWNORMAL;
    PROCESS_INFORMATION process{};
    if (!::CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
        return false;
    // Nobody waits for the program: its handles are let go at once.
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
    return true;
}
