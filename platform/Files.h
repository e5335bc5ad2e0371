#pragma once

// File services. Failures leave the reason in the last OS error (GetLastOsError), so that a
// caller can report them through CheckOsResult.

#include <sys/types.h>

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

// ---- outputs replaced whole -----------------------------------------------------------------
// An output is written under a temporary name in its own folder and renamed over the old file
// once complete: a failure or a kill leaves the old file as it was, and a symbolic or hard link
// at the output's name is replaced, never written through.

// The prefix of every temporary output name: ".quillan-" followed by the writer's process id,
// "-" and a sequence number.
constexpr const char* TemporaryPrefix = ".quillan-";

// True when an output may replace what stands at `path`: nothing, a symbolic link, or a regular
// file of the user's own. Otherwise false with errno EISDIR (a folder), EACCES (another user's
// file) or EEXIST (a FIFO, device or socket), or the error of the look-up.
bool CanReplace(const std::string& path);

// Creates a new, empty temporary file in the folder of `path`, for reading and writing, with
// `mode` (less the umask); `temporaryPath` receives its name.
FileHandle CreateTemporaryBeside(const std::string& path, std::string& temporaryPath, mode_t mode = 0666);

// A folder kept open while many files are made or compared in it: the calls given it look the
// names of its files up from it instead of walking the whole path each time. It serves the paths
// whose folder part is `Path`; others, and all where the system cannot, go by the whole path.
struct TOpenFolder {
    std::string Path; // the folder part of the paths served, with its "/"; empty for none
    FileHandle Handle;
};
// The folder of `path` (the current one for a bare name), opened for looking names up in it;
// its handle is not open when it cannot be.
TOpenFolder OpenFolderOf(const std::string& path);

// A new file without a name in the folder of `path`, for reading and writing, with `mode`
// (less the umask): it vanishes when closed unless LinkNew gives it a name, so that a run
// killed while writing it leaves nothing. Not open where the file system has no such files.
FileHandle CreateUnnamedBeside(const std::string& path, mode_t mode = 0666, const TOpenFolder* folder = nullptr);
// Gives the unnamed `file` the name `path`, only while nothing is there; false with errno
// (EEXIST when something is).
bool LinkNew(const FileHandle& file, const std::string& path, const TOpenFolder* folder = nullptr);

// Puts `temporaryPath` in the place of `path` (a rename within one folder).
bool ReplaceWith(const std::string& temporaryPath, const std::string& path);
// The same only while nothing is at `path`; false with EEXIST when something is, or EINVAL
// where the file system cannot tell.
bool PlaceNew(const std::string& temporaryPath, const std::string& path);

// Removes from `folder` the temporary outputs of runs that ended without removing them (their
// process no longer runs): regular files of the user's own with the temporary prefix.
void RemoveStaleTemporaries(const std::string& folder);

// Opens `path` for reading when it is a regular file of the user's own: looked at first
// without opening it, then opened without blocking and without following a link. Not open
// otherwise; errno is kept.
FileHandle OpenRegularFileOfOwn(const std::string& path);

// Copies the first `count` bytes of `source` to the current end of `target`; false with errno.
bool CopyFileRange(const FileHandle& source, const FileHandle& target, off_t count);

// True when `path` is a regular file of the user's own whose bytes are exactly `bytes` and whose
// permission bits lie within `allowedMode`. Opens only such a file, without blocking and
// without following a link: never a FIFO, a device or a folder. `replaceError`, when given,
// receives what CanReplace would tell from the same look: 0 or its errno; `absent` whether
// nothing is at `path`.
bool FileHoldsBytes(const std::string& path, const std::string& bytes, mode_t allowedMode = 07777,
                    int* replaceError = nullptr, bool* absent = nullptr, const TOpenFolder* folder = nullptr);
// The same for the bytes that `source` (an open regular file, read from its start) holds.
bool FileHoldsSameBytes(const std::string& path, const FileHandle& source, mode_t allowedMode = 07777);

// The permission bits of a copy of the open `source`: the owner reads and writes; the group and
// others read only where they can read the source (the group only when it is the copy's
// group, the caller's own); nothing executes.
mode_t CopyMode(const FileHandle& source);

// ---- private folders ------------------------------------------------------------------------

enum class TFolderCheck {
    Private,      // a folder of the user's own that nobody else may enter
    SystemError,  // it could not be made or looked at: errno tells why
    SymbolicLink, // a symbolic link stands at the name
    NotAFolder,   // something else stands at the name
    OtherOwner,   // the folder belongs to another user
    OpenToOthers, // group or others have some access to it
};

// Makes `path` a folder of mode 0700 when nothing is there; then checks what is there without
// following a link.
TFolderCheck MakePrivateFolder(const std::string& path);
