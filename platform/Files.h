#pragma once

// File services. Failures leave the reason in the last OS error (GetLastOsError), so that a
// caller can report them through CheckOsResult.

#include <string>

// An open file descriptor, closed when the object goes away.
class FileHandle {
public:
    FileHandle() = default;
    explicit FileHandle(int fd) : FFd(fd) {}
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    FileHandle(FileHandle&& other) noexcept : FFd(other.Release()) {}
    FileHandle& operator=(FileHandle&& other) noexcept;
    ~FileHandle() { Close(); }

    bool IsOpen() const { return FFd >= 0; }
    int Fd() const { return FFd; }
    int Release() noexcept;
    // Closes the file if open; the result of the close is not reported.
    void Close() noexcept;

private:
    int FFd = -1;
};

// Opens an existing regular file for reading; a folder fails with EISDIR.
FileHandle OpenFileForReading(const std::string& path);

// Creates the file anew for reading and writing, replacing an existing one.
FileHandle CreateFileAnew(const std::string& path);

// Reads up to `count` bytes; gives the count read, 0 at end of file, -1 on error.
int ReadFileBytes(const FileHandle& file, void* buffer, int count);

// Writes all `count` bytes (retrying short writes); true when all were written.
bool WriteFileBytes(const FileHandle& file, const void* data, std::size_t count);
bool WriteFileBytes(const FileHandle& file, const std::string& data);

// Copies `source` over `target`, replacing it. On failure no partial target is left and an
// existing target stays as it was.
bool CopyFileOver(const std::string& source, const std::string& target);

// Gives the owner read and write permission ("attributes normal").
bool MakeFileWritable(const std::string& path);

// True when a regular file exists at `path`.
bool FileExists(const std::string& path);
