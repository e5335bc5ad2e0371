/*
 * Writes a help file's container in one forward pass through a memory buffer, which goes to the
 * descriptor with positioned writes once it reaches 1 MB. Each flush keeps the buffer's last 64
 * KB, so later header patches usually land in memory. BeginFile reserves a 9-byte header for each
 * internal file and Append streams its content. EndFile patches the sizes into that header and
 * records the file's start offset under its name. Finish must come last: it appends the directory
 * as a B+ tree, patches the 16-byte header at offset 0 and writes what is still buffered.
 */
#include "hlp/HlpFileSystem.h"

#include "hlp/BTree.h"
#include "platform/Exceptions.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>
#ifdef _WIN32
#include "platform/PosixWin.h"
#endif

namespace {

constexpr std::uint32_t kHelpMagic = 0x00035F3F;
// Size of the header before each internal file: two 32-bit sizes and one byte, as EndFile fills
// them.
constexpr std::size_t kFileHeader = 9;
// Append flushes once the buffer holds at least this many bytes.
constexpr std::size_t kFlushSize = 1 << 20;
// What a flush keeps in memory: the end of what was appended, where fields wait to be patched.
constexpr std::size_t kKeepSize = 1 << 16;

} // namespace

HlpFileSystem::HlpFileSystem(int fd, std::string path) : FFd(fd), FPath(std::move(path)) {
    FBuffer.reserve(kFlushSize + kKeepSize);
    // These 16 zero bytes stay in place until Finish patches the main header over them.
    FBuffer.assign(16, '\0'); // header, written by Finish
}

void HlpFileSystem::BeginFile(const std::string& name) {
    // Offsets of internal files are stored in 32 bits, so a start past this bound could not be
    // recorded.
    if (Position() > 0xFFFFFFF0u) {
        throw Exception("The help file grows beyond 4 GB");
    }
    // Only one internal file is open at a time: a second BeginFile before EndFile replaces the
    // open name and start.
    FOpenName = name;
    FOpenStart = Position();
    FBuffer.append(kFileHeader, '\0');
}

void HlpFileSystem::Append(const void* data, std::size_t size) {
    FBuffer.append(static_cast<const char*>(data), size);
    if (FBuffer.size() >= kFlushSize) {
        // The last bytes stay: patches of them then cost no write of their own.
        const std::size_t n = FBuffer.size() - kKeepSize;
        WriteAt(FFlushed, FBuffer.data(), n);
        FFlushed += n;
        FBuffer.erase(0, n);
    }
}

void HlpFileSystem::EndFile() {
    // Used counts only the content. A file begun at 16 with 100 bytes appended ends at 125, so
    // used = 125 − 16 − 9 = 100, and the header gets 109 and 100.
    std::uint64_t used = Position() - FOpenStart - kFileHeader;
    if (Position() > 0xFFFFFFF0u) {
        throw Exception("The help file grows beyond 4 GB");
    }
    std::string header;
    PutU32(header, static_cast<std::uint32_t>(used + kFileHeader));
    PutU32(header, static_cast<std::uint32_t>(used));
    PutU8(header, 4);
    Patch(FOpenStart, header.data(), header.size());
    // A name added twice keeps only its later offset in the directory.
    FFiles[FOpenName] = static_cast<std::uint32_t>(FOpenStart);
    FOpenName.clear();
}

void HlpFileSystem::AddFile(const std::string& name, const std::string& content) {
    BeginFile(name);
    Append(content);
    EndFile();
}

void HlpFileSystem::Patch(std::uint64_t at, const void* data, std::size_t size) {
    const char* bytes = static_cast<const char*>(data);
    // Bytes before FFlushed are rewritten in the file; the rest fall in the buffer, whose first
    // byte sits at FFlushed. A 9-byte patch at FFlushed − 4 writes 4 bytes to the file and copies
    // 5 to the buffer's start.
    while (size > 0 && at < FFlushed) {
        std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(size, FFlushed - at));
        WriteAt(at, bytes, n);
        at += n;
        bytes += n;
        size -= n;
    }
    if (size > 0) {
        std::memcpy(&FBuffer[static_cast<std::size_t>(at - FFlushed)], bytes, size);
    }
}

// Writes the whole buffer, kept tail included; Finish is its only caller here.
void HlpFileSystem::Flush() {
    WriteAt(FFlushed, FBuffer.data(), FBuffer.size());
    FFlushed += FBuffer.size();
    FBuffer.clear();
}

void HlpFileSystem::WriteAt(std::uint64_t at, const void* data, std::size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        // pwrite may write fewer bytes than asked, so the loop resumes where it stopped; EINTR
        // retries at the same position.
        ssize_t n = ::pwrite(FFd, p, size, static_cast<off_t>(at));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            // A write of zero bytes sets no errno, so ENOSPC is supplied for the message.
            if (n == 0) {
                errno = ENOSPC;
            }
            CheckOsResult("Cannot write " + FPath + ": ", false);
            throw Exception("Cannot write " + FPath);
        }
        p += n;
        at += static_cast<std::uint64_t>(n);
        size -= static_cast<std::size_t>(n);
    }
}

void HlpFileSystem::Finish() {
    BTreeBuilder directory(1024, "z4", true);
    for (const auto& [name, offset] : FFiles) { // std::map orders the names bytewise, as strcmp
        // Each directory key is the name with its terminating NUL, and its value is the offset of
        // the file's header.
        directory.Add(name + std::string(1, '\0'), U32Key(offset));
    }
    // The directory is itself a nameless internal file that is left out of FFiles. Its header is
    // patched here rather than by EndFile, and its offset goes into the main header.
    std::uint64_t directoryStart = Position();
    BeginFile("");
    Append(directory.Build());
    std::uint64_t used = Position() - FOpenStart - kFileHeader;
    std::string fileHeader;
    PutU32(fileHeader, static_cast<std::uint32_t>(used + kFileHeader));
    PutU32(fileHeader, static_cast<std::uint32_t>(used));
    PutU8(fileHeader, 4);
    Patch(FOpenStart, fileHeader.data(), fileHeader.size());
    if (Position() > 0xFFFFFFF0u) {
        throw Exception("The help file grows beyond 4 GB");
    }
    std::string header;
    PutU32(header, kHelpMagic);
    PutU32(header, static_cast<std::uint32_t>(directoryStart));
    PutU32(header, 0xFFFFFFFFu); // no free list
    // Position is now the end of the data, so this field holds the whole file's size.
    PutU32(header, static_cast<std::uint32_t>(Position()));
    Patch(0, header.data(), header.size());
    Flush();
}
