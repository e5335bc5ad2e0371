// Starting a program on Windows: the command line goes to CreateProcess as it is, and the
// program's window is shown normally.

#include <windows.h>

#include "platform/Process.h"

#include <fcntl.h>
#include <io.h>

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

namespace {

void ClosePipe(int& fd) {
    if (fd >= 0)
        ::_close(fd);
    fd = -1;
}

} // namespace

TChildProcess::~TChildProcess() {
    ClosePipes();
    // A program still running is left to run; its handle is let go.
    if (FProcess != nullptr)
        ::CloseHandle(static_cast<HANDLE>(FProcess));
}

bool TChildProcess::Start(const std::string& commandLine) {
    // The writing ends are inherited by the program; the reading ends stay here alone.
    SECURITY_ATTRIBUTES inherit{};
    inherit.nLength = sizeof inherit;
    inherit.bInheritHandle = TRUE;
    HANDLE read[2] = {nullptr, nullptr};
    HANDLE write[2] = {nullptr, nullptr};
    auto closeAll = [&]() {
        const DWORD saved = ::GetLastError();
        for (HANDLE h : read)
            if (h != nullptr)
                ::CloseHandle(h);
        for (HANDLE h : write)
            if (h != nullptr)
                ::CloseHandle(h);
        ::SetLastError(saved);
    };
    for (int i = 0; i < 2; ++i) {
        if (!::CreatePipe(&read[i], &write[i], &inherit, 0) ||
            !::SetHandleInformation(read[i], HANDLE_FLAG_INHERIT, 0)) {
            closeAll();
            return false;
        }
    }
    std::vector<char> line(commandLine.begin(), commandLine.end());
    line.push_back('\0');
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_SHOWNORMAL;
    startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = write[0];
    startup.hStdError = write[1];
    PROCESS_INFORMATION process{};
    if (!::CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process)) {
        closeAll();
        return false;
    }
    ::CloseHandle(process.hThread);
    ::CloseHandle(write[0]);
    ::CloseHandle(write[1]);
    for (int i = 0; i < 2; ++i) {
        FFd[i] = ::_open_osfhandle(reinterpret_cast<intptr_t>(read[i]), _O_RDONLY | _O_BINARY);
        if (FFd[i] < 0)
            ::CloseHandle(read[i]);
    }
    FProcess = process.hProcess;
    FPid = static_cast<pid_t>(process.dwProcessId);
    FStarted = std::chrono::steady_clock::now();
    return true;
}

void TChildProcess::ReadPipe(int index, bool toEnd, const TLineSink& sink) {
    int& fd = FFd[index];
    std::string& pending = FPending[index];
    char buffer[4096];
    while (fd >= 0) {
        HANDLE pipe = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
        DWORD available = 0;
        // Only what is in the pipe now is read, so that nothing here blocks. Once the program
        // has ended, an empty pipe is its end: a program it started and left behind, still
        // holding the pipe, is not waited for.
        if (!::PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr) || (available == 0 && toEnd)) {
            ClosePipe(fd);
            break;
        }
        if (available == 0)
            return;
        DWORD count = 0;
        if (!::ReadFile(pipe, buffer, available < sizeof buffer ? available : sizeof buffer, &count, nullptr) ||
            count == 0) {
            ClosePipe(fd);
            break;
        }
        pending.append(buffer, count);
        std::size_t from = 0;
        for (std::size_t end = pending.find('\n'); end != std::string::npos; end = pending.find('\n', from)) {
            std::size_t length = end - from;
            if (length > 0 && pending[end - 1] == '\r')
                --length;
            sink(pending.substr(from, length), index == 1);
            from = end + 1;
        }
        pending.erase(0, from);
    }
    if (fd < 0 && !pending.empty()) {
        if (pending.back() == '\r')
            pending.pop_back();
        sink(pending, index == 1);
        pending.clear();
    }
}

void TChildProcess::ReadAvailable(const TLineSink& sink) {
    ReadPipe(0, false, sink);
    ReadPipe(1, false, sink);
}

bool TChildProcess::Poll(const TLineSink& sink) {
    if (FProcess == nullptr)
        return false;
    if (FEnded)
        return true;
    ReadAvailable(sink);
    if (::WaitForSingleObject(static_cast<HANDLE>(FProcess), 0) != WAIT_OBJECT_0)
        return false;
    FFinished = std::chrono::steady_clock::now();
    DWORD code = 0;
    FExit = TProcessExit{};
    if (::GetExitCodeProcess(static_cast<HANDLE>(FProcess), &code))
        FExit.Code = static_cast<int>(code);
    FEnded = true;
    ReadPipe(0, true, sink);
    ReadPipe(1, true, sink);
    ClosePipes();
    return true;
}

TProcessExit TChildProcess::Wait(const TLineSink& sink) {
    // Pipes cannot be waited on together with the process: the end of the program is looked
    // for often, and what it wrote is read in between.
    while (!Poll(sink)) {
        if (FProcess == nullptr)
            break;
        ::WaitForSingleObject(static_cast<HANDLE>(FProcess), 20);
    }
    return FExit;
}

double TChildProcess::Elapsed() const {
    const auto end = FEnded ? FFinished : std::chrono::steady_clock::now();
    return std::chrono::duration<double>(end - FStarted).count() / 86400.0;
}

void TChildProcess::ClosePipes() {
    ClosePipe(FFd[0]);
    ClosePipe(FFd[1]);
}
