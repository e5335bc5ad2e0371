// File services of Windows. A FileHandle holds a C runtime descriptor over the system's file
// handle; reads and writes go to the handle itself, so that GetLastError tells why they failed.

#include <windows.h>

#include "platform/Files.h"

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <vector>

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

// The folder part of a path, its trailing delimiter included; empty for a bare name.
std::string FolderOf(const std::string& path) {
    const std::size_t at = path.find_last_of("\\/:");
    return at == std::string::npos ? std::string() : path.substr(0, at + 1);
}

// Whether an output may replace what is at `path`: 0, or the system's error that tells why
// not. Nothing there, or a plain file, may be replaced; a folder, a link or other reparse point
// (which could lead elsewhere) or a device may not.
DWORD ReplaceError(const std::string& path, bool* absent = nullptr) {
    if (absent != nullptr)
        *absent = false;
    const DWORD attributes = ::GetFileAttributesA(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = ::GetLastError();
        const bool missing = error == ERROR_FILE_NOT_FOUND;
        if (absent != nullptr)
            *absent = missing;
        return missing ? 0 : error;
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return FolderNotFile;
    if ((attributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE)) != 0)
        return ERROR_ALREADY_EXISTS;
    return 0;
}

// Opens `path` for reading when it is a plain disk file (no folder, reparse point or device)
// of `size` bytes (-1: any size), shared with readers and writers.
FileHandle OpenForComparing(const std::string& path, long long size, DWORD* replaceError = nullptr,
                            bool* absent = nullptr) {
    const DWORD saved = ::GetLastError();
    const DWORD refused = ReplaceError(path, absent);
    if (replaceError != nullptr)
        *replaceError = refused;
    const DWORD attributes = ::GetFileAttributesA(path.c_str());
    if (refused != 0 || attributes == INVALID_FILE_ATTRIBUTES) {
        ::SetLastError(saved);
        return FileHandle();
    }
    HANDLE handle = ::CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    LARGE_INTEGER length{};
    if (handle != INVALID_HANDLE_VALUE &&
        (::GetFileType(handle) != FILE_TYPE_DISK || !::GetFileSizeEx(handle, &length) ||
         (size >= 0 && length.QuadPart != size))) {
        ::CloseHandle(handle);
        handle = INVALID_HANDLE_VALUE;
    }
    FileHandle file = Adopt(handle, _O_RDONLY);
    ::SetLastError(saved);
    return file;
}

// Reads up to `count` bytes at `offset`: the count read, 0 at the end, -1 on error.
long long ReadAt(const FileHandle& file, char* buffer, std::size_t count, long long offset) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset & 0xFFFFFFFF);
    at.OffsetHigh = static_cast<DWORD>(static_cast<unsigned long long>(offset) >> 32);
    DWORD done = 0;
    const DWORD want = count > 0x40000000 ? 0x40000000 : static_cast<DWORD>(count);
    if (!::ReadFile(SystemHandle(file), buffer, want, &done, &at))
        return ::GetLastError() == ERROR_HANDLE_EOF ? 0 : -1;
    return done;
}

long long SizeOf(const FileHandle& file) {
    LARGE_INTEGER length{};
    return ::GetFileSizeEx(SystemHandle(file), &length) ? length.QuadPart : -1;
}

constexpr std::size_t CompareChunk = 64 * 1024;

std::atomic<unsigned> TemporarySequence{0};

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
    if (!CanReplace(target))
        return false;
    std::string temporary;
    if (!CreateTemporaryBeside(target, temporary).IsOpen())
        return false;
    if (!::CopyFileA(source.c_str(), temporary.c_str(), FALSE)) {
        const DWORD saved = ::GetLastError();
        ::DeleteFileA(temporary.c_str());
        ::SetLastError(saved);
        return false;
    }
    // A read-only source gives a read-only copy, which could not be replaced next time.
    const DWORD attributes = ::GetFileAttributesA(temporary.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0)
        ::SetFileAttributesA(temporary.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
    if (!ReplaceWith(temporary, target)) {
        const DWORD saved = ::GetLastError();
        ::DeleteFileA(temporary.c_str());
        ::SetLastError(saved);
        return false;
    }
    return true;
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

bool CanReplace(const std::string& path) {
    const DWORD error = ReplaceError(path);
    ::SetLastError(error);
    return error == 0;
}

FileHandle CreateTemporaryBeside(const std::string& path, std::string& temporaryPath, mode_t /*mode*/) {
    static const std::string ownPrefix = TemporaryPrefix + std::to_string(::GetCurrentProcessId()) + "-";
    const std::string prefix = FolderOf(path) + ownPrefix;
    for (int attempt = 0; attempt < 100; ++attempt) {
        temporaryPath = prefix + std::to_string(TemporarySequence.fetch_add(1));
        HANDLE handle = ::CreateFileA(temporaryPath.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                      CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        // A name taken already is a leftover of an earlier process of the same id: the next
        // number is tried.
        if (handle != INVALID_HANDLE_VALUE ||
            (::GetLastError() != ERROR_FILE_EXISTS && ::GetLastError() != ERROR_ALREADY_EXISTS))
            return Adopt(handle, _O_RDWR);
    }
    return FileHandle();
}

bool ReplaceWith(const std::string& temporaryPath, const std::string& path) {
    return ::MoveFileExA(temporaryPath.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

// Names are looked up by the whole path here.
TOpenFolder OpenFolderOf(const std::string& /*path*/) {
    return TOpenFolder();
}

// Windows has no files without a name: the writers take a temporary name instead.
FileHandle CreateUnnamedBeside(const std::string& /*path*/, mode_t /*mode*/, const TOpenFolder* /*folder*/) {
    ::SetLastError(ERROR_NOT_SUPPORTED);
    return FileHandle();
}

bool LinkNew(const FileHandle& /*file*/, const std::string& /*path*/, const TOpenFolder* /*folder*/) {
    ::SetLastError(ERROR_NOT_SUPPORTED);
    return false;
}

bool PlaceNew(const std::string& temporaryPath, const std::string& path) {
    // Without MOVEFILE_REPLACE_EXISTING the move fails when something is at `path`.
    return ::MoveFileExA(temporaryPath.c_str(), path.c_str(), MOVEFILE_WRITE_THROUGH) != 0;
}

void RemoveStaleTemporaries(const std::string& folder) {
    const DWORD saved = ::GetLastError();
    const std::string prefix = folder + TemporaryPrefix;
    WIN32_FIND_DATAA found{};
    HANDLE search = ::FindFirstFileA((prefix + "*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
        ::SetLastError(saved);
        return;
    }
    const std::size_t prefixLength = std::strlen(TemporaryPrefix);
    do {
        if ((found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0)
            continue;
        const char* name = found.cFileName;
        if (std::strncmp(name, TemporaryPrefix, prefixLength) != 0)
            continue;
        char* end = nullptr;
        const unsigned long pid = std::strtoul(name + prefixLength, &end, 10);
        if (end == name + prefixLength || *end != '-' || pid == 0)
            continue;
        // A process of this id that still runs may be writing it; this process writes one pass
        // at a time and has none under way when it looks.
        if (pid != ::GetCurrentProcessId()) {
            HANDLE process = ::OpenProcess(SYNCHRONIZE, FALSE, pid);
            if (process != nullptr) {
                const bool running = ::WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
                ::CloseHandle(process);
                if (running)
                    continue;
            } else if (::GetLastError() != ERROR_INVALID_PARAMETER) {
                continue; // there, but not ours to look at
            }
        }
        ::DeleteFileA((folder + name).c_str());
    } while (::FindNextFileA(search, &found));
    ::FindClose(search);
    ::SetLastError(saved);
}

FileHandle OpenRegularFileOfOwn(const std::string& path) {
    return OpenForComparing(path, -1);
}

bool CopyFileRange(const FileHandle& source, const FileHandle& target, off_t count) {
    char buffer[65536];
    for (long long at = 0; at < count;) {
        const long long n =
            ReadAt(source, buffer, static_cast<std::size_t>(std::min<long long>(count - at, sizeof buffer)), at);
        if (n <= 0) {
            if (n == 0)
                ::SetLastError(ERROR_HANDLE_EOF);
            return false;
        }
        if (!WriteFileBytes(target, buffer, static_cast<std::size_t>(n)))
            return false;
        at += n;
    }
    return true;
}

bool FileHoldsBytes(const std::string& path, const std::string& bytes, mode_t /*allowedMode*/, int* replaceError,
                    bool* absent, const TOpenFolder* /*folder*/) {
    const DWORD saved = ::GetLastError();
    DWORD refused = 0;
    const FileHandle file = OpenForComparing(path, static_cast<long long>(bytes.size()), &refused, absent);
    if (replaceError != nullptr)
        *replaceError = static_cast<int>(refused);
    bool same = file.IsOpen();
    std::vector<char> buffer(same ? std::min(bytes.size(), CompareChunk) : 0);
    for (std::size_t at = 0; same && at < bytes.size();) {
        const long long n =
            ReadAt(file, buffer.data(), std::min(buffer.size(), bytes.size() - at), static_cast<long long>(at));
        same = n > 0 && std::memcmp(buffer.data(), bytes.data() + at, static_cast<std::size_t>(n)) == 0;
        at += n > 0 ? static_cast<std::size_t>(n) : 0;
    }
    char extra;
    same = same && ReadAt(file, &extra, 1, static_cast<long long>(bytes.size())) == 0;
    ::SetLastError(saved);
    return same;
}

bool FileHoldsSameBytes(const std::string& path, const FileHandle& source, mode_t /*allowedMode*/) {
    const DWORD saved = ::GetLastError();
    const long long size = SizeOf(source);
    const FileHandle file = size < 0 ? FileHandle() : OpenForComparing(path, size);
    bool same = file.IsOpen();
    std::vector<char> ours(same ? CompareChunk : 0);
    std::vector<char> theirs(same ? CompareChunk : 0);
    for (long long at = 0; same;) {
        const long long n = ReadAt(source, ours.data(), ours.size(), at);
        if (n <= 0) {
            same = n == 0 && ReadAt(file, theirs.data(), 1, at) == 0;
            break;
        }
        std::size_t got = 0;
        while (got < static_cast<std::size_t>(n)) {
            const long long m =
                ReadAt(file, theirs.data() + got, static_cast<std::size_t>(n) - got, at + static_cast<long long>(got));
            if (m <= 0)
                break;
            got += static_cast<std::size_t>(m);
        }
        same = got == static_cast<std::size_t>(n) && std::memcmp(ours.data(), theirs.data(), got) == 0;
        at += n;
    }
    ::SetLastError(saved);
    return same;
}

// Files on Windows take their access from the folder they are made in.
mode_t CopyMode(const FileHandle& /*source*/) {
    return _S_IREAD | _S_IWRITE;
}

// The user's temporary folder on Windows is the user's alone already: the folder is made there
// with the access it gives, and only checked to be a plain folder, not a link to one elsewhere.
TFolderCheck MakePrivateFolder(const std::string& path) {
    std::string folder = path;
    while (folder.size() > 3 && (folder.back() == '\\' || folder.back() == '/'))
        folder.pop_back();
    if (!::CreateDirectoryA(folder.c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS)
        return TFolderCheck::SystemError;
    const DWORD attributes = ::GetFileAttributesA(folder.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return TFolderCheck::SystemError;
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
        return TFolderCheck::SymbolicLink;
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
        return TFolderCheck::NotAFolder;
    return TFolderCheck::Private;
}
