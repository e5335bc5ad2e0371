#pragma once

// The container of a help file: a 16-byte header, internal files each behind a 9-byte file
// header, and a directory of the files as a B+ tree. Written in one pass to an open file;
// bytes already written can be changed later (Patch).

#include <cstdint>
#include <map>
#include <string>

class HlpFileSystem {
public:
    // Writes into the open file descriptor `fd` (not owned), whose name `path` appears in
    // error messages. Raises EWin32Error when a write fails.
    HlpFileSystem(int fd, std::string path);

    // Starts an internal file; its content follows through Append until EndFile.
    void BeginFile(const std::string& name);
    void Append(const void* data, std::size_t size);
    void Append(const std::string& data) { Append(data.data(), data.size()); }
    // Absolute offset of the next byte appended.
    std::uint64_t Position() const { return FFlushed + FBuffer.size(); }
    void EndFile();

    // A whole internal file at once.
    void AddFile(const std::string& name, const std::string& content);

    // Changes bytes written before, at absolute offset `at`.
    void Patch(std::uint64_t at, const void* data, std::size_t size);

    // Writes the directory and the header. The file is complete afterwards.
    void Finish();

    std::uint64_t Size() const { return Position(); }
    // Bytes before this offset are in the file; a Patch of them costs a write of its own.
    std::uint64_t Flushed() const { return FFlushed; }

private:
    void Flush();
    void WriteAt(std::uint64_t at, const void* data, std::size_t size);

    int FFd;
    std::string FPath;
    std::string FBuffer;
    std::uint64_t FFlushed = 0;
    std::map<std::string, std::uint32_t> FFiles; // name -> offset of its file header
    std::string FOpenName;
    std::uint64_t FOpenStart = 0;
};
