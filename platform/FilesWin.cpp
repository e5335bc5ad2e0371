// File services of Windows. A FileHandle holds a C runtime descriptor over the system's file
// handle; reads and writes go to the handle itself, so that GetLastError tells why they failed.

#include <windows.h>

#include "platform/Files.h"

#include <fcntl.h>
#include <io.h>

#include <cstdio>

namespace {

// ERROR_DIRECTORY_NOT_SUPPORTED ("An operation is not supported on a directory"), which older
// headers lack.
constexpr DWORD FolderNotFile = 336;

HANDLE SystemHandle(const FileHandle& file) {
    return reinterpret_cast<HANDLE>(::_get_osfhandle(file.Fd()));
}

// A descriptor that owns `handle`; the handle is closed when no descriptor can be had.
FileHandle Adopt(HANDLE handle, int flags) {
    if (handle == INVALID_HANDLE_VALUE)
        return FileHandle();
    const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), flags | _O_BINARY);
    if (fd < 0) {
        ::CloseHandle(handle);
        ::SetLastError(ERROR_TOO_MANY_OPEN_FILES);
        return FileHandle();
    }
    return FileHandle(fd);
}

bool IsFolder(const std::string& path) {
    const DWORD attributes = ::GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

} // namespace

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
    if (this != &other) {
        Close();
        FFd = other.Release();
    }
    return *this;
}

int FileHandle::Release() noexcept {
    int fd = FFd;
    FFd = -1;
    return fd;
}

void FileHandle::Close() noexcept {
    if (FFd >= 0) {
        const DWORD saved = ::GetLastError(); // a close must not change the error about to be reported
        ::_close(FFd);
        ::SetLastError(saved);
        FFd = -1;
    }
}

FileHandle OpenFileForReading(const std::string& path) {
    HANDLE handle = ::CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        // The system refuses a folder as "access denied"; say what it is instead.
        if (::GetLastError() == ERROR_ACCESS_DENIED && IsFolder(path))
            ::SetLastError(FolderNotFile);
        return FileHandle();
    }
    return Adopt(handle, _O_RDONLY);
}

FileHandle CreateFileAnew(const std::string& path) {
    HANDLE handle = ::CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE && ::GetLastError() == ERROR_ACCESS_DENIED && IsFolder(path))
        ::SetLastError(FolderNotFile);
    return Adopt(handle, _O_RDWR);
}

int ReadFileBytes(const FileHandle& file, void* buffer, int count) {
    DWORD done = 0;
    if (!::ReadFile(SystemHandle(file), buffer, static_cast<DWORD>(count), &done, nullptr))
        return -1;
    return static_cast<int>(done);
}

bool WriteFileBytes(const FileHandle& file, const void* data, std::size_t count) {
    const char* p = static_cast<const char*>(data);
    while (count > 0) {
        const DWORD piece = count > 0x40000000 ? 0x40000000 : static_cast<DWORD>(count);
        DWORD done = 0;
        if (!::WriteFile(SystemHandle(file), p, piece, &done, nullptr))
            return false;
        p += done;
        count -= done;
    }
    return true;
}

bool WriteFileBytes(const FileHandle& file, const std::string& data) {
    return WriteFileBytes(file, data.data(), data.size());
}

bool CopyFileOver(const std::string& source, const std::string& target) {
    if (IsFolder(source)) {
        ::SetLastError(FolderNotFile);
        return false;
    }
    // Copy into a new file beside the target and move it over the target only when the copy is
    // complete, so that a failure never leaves a partial or damaged target.
    for (unsigned attempt = 0;; ++attempt) {
        char suffix[32];
        std::snprintf(suffix, sizeof suffix, ".%08lx",
                      (::GetTickCount() ^ ::GetCurrentProcessId() * 2654435761u) + attempt * 7919u);
        const std::string temporary = target + suffix;
        if (!::CopyFileA(source.c_str(), temporary.c_str(), TRUE)) {
            if (::GetLastError() == ERROR_FILE_EXISTS && attempt < 100)
                continue;
            return false;
        }
        // A read-only source gives a read-only copy, which could not be replaced next time.
        const DWORD attributes = ::GetFileAttributesA(temporary.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0)
            ::SetFileAttributesA(temporary.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
        if (!::MoveFileExA(temporary.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
            const DWORD saved = ::GetLastError();
            ::DeleteFileA(temporary.c_str());
            ::SetLastError(saved);
            return false;
        }
        return true;
    }
}

bool MakeFileWritable(const std::string& path) {
    return ::SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL) != 0;
}

bool FileExists(const std::string& path) {
    const DWORD attributes = ::GetFileAttributesA(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return false;
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        ::SetLastError(FolderNotFile);
        return false;
    }
    return true;
}
