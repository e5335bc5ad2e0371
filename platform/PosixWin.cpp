// Windows forms of the POSIX file calls in PosixWin.h.

#include <windows.h>

#include "platform/PosixWin.h"

#include <cerrno>

namespace {

// Turns a C runtime descriptor into the Windows handle that ReadFile, WriteFile and
// FlushFileBuffers need.
HANDLE SystemHandle(int fd) {
    return reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
}

// Splits a 64-bit offset into the two 32-bit halves of OVERLAPPED; for example 0x100000010 gives
// Offset 0x10 and OffsetHigh 1.
OVERLAPPED At(long long offset) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset & 0xFFFFFFFF);
    at.OffsetHigh = static_cast<DWORD>(static_cast<unsigned long long>(offset) >> 32);
    return at;
}

} // namespace

int lstat(const char* path, struct stat* st) {
    return ::stat(path, st);
}

ssize_t pread(int fd, void* buffer, std::size_t count, long long offset) {
    OVERLAPPED at = At(offset);
    DWORD done = 0;
    // One call moves at most 0x40000000 bytes so that the count fits a DWORD; a larger request
    // returns a short count.
    const DWORD want = count > 0x40000000 ? 0x40000000 : static_cast<DWORD>(count);
    if (!::ReadFile(SystemHandle(fd), buffer, want, &done, &at)) {
        // A read at or past the end fails with ERROR_HANDLE_EOF, which becomes 0, as POSIX reports
        // the end.
        if (::GetLastError() == ERROR_HANDLE_EOF)
            return 0;
        errno = EIO; // never EINTR, which a caller would retry
        return -1;
    }
    return done;
}

ssize_t pwrite(int fd, const void* buffer, std::size_t count, long long offset) {
    OVERLAPPED at = At(offset);
    DWORD done = 0;
    const DWORD want = count > 0x40000000 ? 0x40000000 : static_cast<DWORD>(count);
    if (!::WriteFile(SystemHandle(fd), buffer, want, &done, &at)) {
        errno = EIO; // never EINTR, which a caller would retry
        return -1;
    }
    return done;
}

// Success gives 0; on failure -1, with the reason left in GetLastError.
int fsync(int fd) {
    return ::FlushFileBuffers(SystemHandle(fd)) ? 0 : -1;
}
