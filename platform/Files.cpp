#include "platform/Files.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string_view>
#include <vector>

namespace {

// The folder part of a path on this file system, its trailing "/" included; empty for a bare
// name. Only "/" separates here: a ":" or "\\" is part of a name.
std::string FolderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// The effective user, asked once: every picture file is checked against it.
uid_t OwnUser() {
    static const uid_t user = ::geteuid();
    return user;
}

// Reads up to `count` bytes at `offset`; the count read, 0 at the end, -1 on error.
ssize_t ReadAt(int fd, char* buffer, std::size_t count, off_t offset) {
    for (;;) {
        const ssize_t n = ::pread(fd, buffer, count, offset);
        if (n >= 0 || errno != EINTR)
            return n;
    }
}

// Opens `path` for comparing when it is a regular file of the user's own of `size` bytes with
// no permission bit outside `allowedMode`: looked at first without opening it, then opened
// without blocking and without following a link, and checked again on the open file.
// Whether an output may replace what `lstat` found at a name (`found` false: nothing is
// there): 0, or the errno that tells why not.
int ReplaceError(bool found, const struct stat& st) {
    if (!found || S_ISLNK(st.st_mode))
        return 0;
    if (S_ISDIR(st.st_mode))
        return EISDIR;
    if (!S_ISREG(st.st_mode))
        return EEXIST;
    return st.st_uid != OwnUser() ? EACCES : 0;
}

// Opens `path` for comparing when it is a regular file of the user's own of `size` bytes (-1:
// any size) with no permission bit outside `allowedMode`: looked at first without opening it,
// then opened without blocking and without following a link, and checked again on the open
// file. `replaceError`, when given, receives ReplaceError for what was found, and `absent`
// whether nothing was.
// Where `path` is to be looked up: from the open `folder` when it serves the path, its name
// part then; else the whole path from the current folder.
struct TLookUp {
    int Folder = AT_FDCWD;
    const char* Name = nullptr;
};
TLookUp LookUp(const std::string& path, const TOpenFolder* folder) {
    const std::size_t at = folder != nullptr ? folder->Path.size() : 0;
    if (folder != nullptr && folder->Handle.IsOpen() && path.size() > at && path.compare(0, at, folder->Path) == 0 &&
        path.find('/', at) == std::string::npos)
        return {folder->Handle.Fd(), path.c_str() + at};
    return {AT_FDCWD, path.c_str()};
}

FileHandle OpenForComparing(const std::string& path, off_t size, mode_t allowedMode, int* replaceError = nullptr,
                            bool* absent = nullptr, const TOpenFolder* folder = nullptr) {
    const int saved = errno;
    const TLookUp name = LookUp(path, folder);
    struct stat before {};
    const bool found = ::fstatat(name.Folder, name.Name, &before, AT_SYMLINK_NOFOLLOW) == 0;
    if (replaceError != nullptr)
        *replaceError = found || errno == ENOENT ? ReplaceError(found, before) : errno;
    if (absent != nullptr)
        *absent = !found && errno == ENOENT;
    if (!found || !S_ISREG(before.st_mode) || before.st_uid != OwnUser() || (size >= 0 && before.st_size != size) ||
        (before.st_mode & 07777 & ~allowedMode) != 0) {
        errno = saved;
        return FileHandle();
    }
    FileHandle file(::openat(name.Folder, name.Name, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC));
    struct stat st {};
    if (!file.IsOpen() || ::fstat(file.Fd(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_dev != before.st_dev ||
        st.st_ino != before.st_ino || st.st_uid != before.st_uid || (size >= 0 && st.st_size != size))
        file.Close();
    errno = saved;
    return file;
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
        int saved = errno; // a close must not change the error a caller is about to report
        ::close(FFd);
        errno = saved;
        FFd = -1;
    }
}

FileHandle OpenFileForReading(const std::string& path) {
    // O_NONBLOCK keeps a FIFO from blocking the open; it is cleared again below.
    FileHandle file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!file.IsOpen())
        return file;
    struct stat st {};
    if (::fstat(file.Fd(), &st) != 0) {
        file.Close();
        return file;
    }
    if (S_ISDIR(st.st_mode)) {
        file.Close();
        errno = EISDIR;
        return file;
    }
    int flags = ::fcntl(file.Fd(), F_GETFL);
    if (flags >= 0)
        ::fcntl(file.Fd(), F_SETFL, flags & ~O_NONBLOCK);
    return file;
}

FileHandle CreateFileAnew(const std::string& path) {
    return FileHandle(::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
}

int ReadFileBytes(const FileHandle& file, void* buffer, int count) {
    for (;;) {
        ssize_t n = ::read(file.Fd(), buffer, static_cast<size_t>(count));
        if (n >= 0)
            return static_cast<int>(n);
        if (errno != EINTR)
            return -1;
    }
}

bool WriteFileBytes(const FileHandle& file, const void* data, std::size_t count) {
    const char* p = static_cast<const char*>(data);
    while (count > 0) {
        ssize_t n = ::write(file.Fd(), p, count);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        p += n;
        count -= static_cast<std::size_t>(n);
    }
    return true;
}

bool WriteFileBytes(const FileHandle& file, const std::string& data) {
    return WriteFileBytes(file, data.data(), data.size());
}

bool CopyFileOver(const std::string& source, const std::string& target) {
    FileHandle in = OpenFileForReading(source);
    if (!in.IsOpen())
        return false;
    struct stat st {};
    if (::fstat(in.Fd(), &st) != 0)
        return false;

    // Copy into a new file beside the target and rename it over the target only when the
    // copy is complete, so that a failure never leaves a partial or damaged target.
    if (!CanReplace(target))
        return false;
    std::string temporary;
    FileHandle out = CreateTemporaryBeside(target, temporary, CopyMode(in));
    if (!out.IsOpen())
        return false;

    auto fail = [&]() {
        int saved = errno;
        out.Close();
        ::unlink(temporary.c_str());
        errno = saved;
        return false;
    };

    char buffer[65536];
    for (;;) {
        int n = ReadFileBytes(in, buffer, sizeof buffer);
        if (n < 0)
            return fail();
        if (n == 0)
            break;
        if (!WriteFileBytes(out, buffer, static_cast<std::size_t>(n)))
            return fail();
    }
    int fd = out.Release();
    if (::close(fd) != 0) {
        int saved = errno;
        ::unlink(temporary.c_str());
        errno = saved;
        return false;
    }
    if (!ReplaceWith(temporary, target)) {
        int saved = errno;
        ::unlink(temporary.c_str());
        errno = saved;
        return false;
    }
    return true;
}

bool MakeFileWritable(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return false;
    return ::chmod(path.c_str(), (st.st_mode & 07777) | S_IRUSR | S_IWUSR) == 0;
}

bool FileExists(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return false;
    if (!S_ISREG(st.st_mode)) {
        errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        return false;
    }
    return true;
}

bool CanReplace(const std::string& path) {
    struct stat st {};
    const bool found = ::lstat(path.c_str(), &st) == 0;
    if (!found && errno != ENOENT)
        return false;
    const int error = ReplaceError(found, st);
    errno = error;
    return error == 0;
}

FileHandle CreateTemporaryBeside(const std::string& path, std::string& temporaryPath, mode_t mode) {
    static const std::string ownPrefix = TemporaryPrefix + std::to_string(::getpid()) + "-";
    const std::string prefix = FolderOf(path) + ownPrefix;
    for (int attempt = 0; attempt < 100; ++attempt) {
        temporaryPath = prefix + std::to_string(TemporarySequence.fetch_add(1));
        FileHandle file(::open(temporaryPath.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
        // A name taken already is a leftover of an earlier process of the same id: the next
        // number is tried.
        if (file.IsOpen() || errno != EEXIST)
            return file;
    }
    return FileHandle();
}

bool ReplaceWith(const std::string& temporaryPath, const std::string& path) {
    return ::rename(temporaryPath.c_str(), path.c_str()) == 0;
}

TOpenFolder OpenFolderOf(const std::string& path) {
    TOpenFolder folder;
    folder.Path = FolderOf(path);
    folder.Handle =
        FileHandle(::open(folder.Path.empty() ? "." : folder.Path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    return folder;
}

FileHandle CreateUnnamedBeside(const std::string& path, mode_t mode, const TOpenFolder* folder) {
    // QUILLAN_NO_UNNAMED_FILES=1 takes the way of file systems without them (the tests run it).
    static const bool none = [] {
        const char* value = std::getenv("QUILLAN_NO_UNNAMED_FILES");
        return value != nullptr && std::strcmp(value, "1") == 0;
    }();
    if (none) {
        errno = EOPNOTSUPP;
        return FileHandle();
    }
    const TLookUp name = LookUp(path, folder);
    if (name.Folder != AT_FDCWD)
        return FileHandle(::openat(name.Folder, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, mode));
    const std::string folderPath = FolderOf(path);
    return FileHandle(::open(folderPath.empty() ? "." : folderPath.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, mode));
}

bool LinkNew(const FileHandle& file, const std::string& path, const TOpenFolder* folder) {
    const TLookUp name = LookUp(path, folder);
    // Straight from the descriptor where the system lets the file's creator do so (it saves
    // the look-up of the path below); once it refuses, through the process's own view of its
    // descriptors, which needs no privilege.
    static std::atomic<bool> direct{true};
    if (direct) {
        if (::linkat(file.Fd(), "", name.Folder, name.Name, AT_EMPTY_PATH) == 0)
            return true;
        if (errno == EEXIST)
            return false;
        direct = false;
    }
    const std::string self = "/proc/self/fd/" + std::to_string(file.Fd());
    return ::linkat(AT_FDCWD, self.c_str(), name.Folder, name.Name, AT_SYMLINK_FOLLOW) == 0;
}

bool PlaceNew(const std::string& temporaryPath, const std::string& path) {
    return ::renameat2(AT_FDCWD, temporaryPath.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0;
}

void RemoveStaleTemporaries(const std::string& folder) {
    const int saved = errno;
    const std::string name = folder.empty() ? "." : folder;
    DIR* dir = ::opendir(name.c_str());
    if (dir == nullptr) {
        errno = saved;
        return;
    }
    const std::size_t prefixLength = std::strlen(TemporaryPrefix);
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view entryName(entry->d_name);
        if (entryName.compare(0, prefixLength, TemporaryPrefix) != 0)
            continue;
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name + prefixLength, &end, 10);
        if (end == entry->d_name + prefixLength || *end != '-' || pid <= 0)
            continue;
        // A process of this id that still runs may be writing it; this process writes one pass
        // at a time and has none under way when it looks.
        if (pid != ::getpid() && !(::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH))
            continue;
        struct stat st {};
        if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
            st.st_uid == OwnUser())
            ::unlinkat(::dirfd(dir), entry->d_name, 0);
    }
    ::closedir(dir);
    errno = saved;
}

FileHandle OpenRegularFileOfOwn(const std::string& path) {
    return OpenForComparing(path, -1, 07777);
}

bool CopyFileRange(const FileHandle& source, const FileHandle& target, off_t count) {
    off_t at = 0;
    // In the kernel where the file system can; by reading and writing where it cannot.
    while (at < count) {
        loff_t from = at;
        const ssize_t n =
            ::copy_file_range(source.Fd(), &from, target.Fd(), nullptr, static_cast<std::size_t>(count - at), 0);
        if (n > 0) {
            at += n;
            continue;
        }
        if (n == 0) {
            errno = EIO; // the source ended early
            return false;
        }
        if (errno == EINTR)
            continue;
        if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
            return false;
        break;
    }
    char buffer[65536];
    while (at < count) {
        const ssize_t n =
            ReadAt(source.Fd(), buffer, static_cast<std::size_t>(std::min<off_t>(count - at, sizeof buffer)), at);
        if (n <= 0) {
            if (n == 0)
                errno = EIO;
            return false;
        }
        if (!WriteFileBytes(target, buffer, static_cast<std::size_t>(n)))
            return false;
        at += n;
    }
    return true;
}

bool FileHoldsBytes(const std::string& path, const std::string& bytes, mode_t allowedMode, int* replaceError,
                    bool* absent, const TOpenFolder* folder) {
    const int saved = errno;
    const FileHandle file =
        OpenForComparing(path, static_cast<off_t>(bytes.size()), allowedMode, replaceError, absent, folder);
    bool same = file.IsOpen();
    // Only a read could tell a file that grew meanwhile: the last piece asks for one byte more
    // than is left, and a read that comes back short has met the end of the file.
    const std::size_t room = same ? std::min(bytes.size() + 1, CompareChunk) : 0;
    std::unique_ptr<char[]> buffer(room != 0 ? new char[room] : nullptr); // only what is read is looked at
    bool ended = false;
    for (std::size_t at = 0; same && at < bytes.size();) {
        const std::size_t left = bytes.size() - at;
        const std::size_t want = std::min(left + 1, room);
        const ssize_t n = ReadAt(file.Fd(), buffer.get(), want, static_cast<off_t>(at));
        const std::size_t got = n > 0 ? static_cast<std::size_t>(n) : 0;
        same = got > 0 && got <= left && std::memcmp(buffer.get(), bytes.data() + at, got) == 0;
        ended = got < want;
        at += got;
    }
    char extra;
    same = same && (ended || ReadAt(file.Fd(), &extra, 1, static_cast<off_t>(bytes.size())) == 0);
    errno = saved;
    return same;
}

bool FileHoldsSameBytes(const std::string& path, const FileHandle& source, mode_t allowedMode) {
    const int saved = errno;
    struct stat st {};
    if (::fstat(source.Fd(), &st) != 0 || !S_ISREG(st.st_mode)) {
        errno = saved;
        return false;
    }
    const FileHandle file = OpenForComparing(path, st.st_size, allowedMode);
    bool same = file.IsOpen();
    std::vector<char> ours(same ? CompareChunk : 0);
    std::vector<char> theirs(same ? CompareChunk : 0);
    for (off_t at = 0; same;) {
        const ssize_t n = ReadAt(source.Fd(), ours.data(), ours.size(), at);
        if (n <= 0) {
            same = n == 0 && ReadAt(file.Fd(), theirs.data(), 1, at) == 0;
            break;
        }
        std::size_t got = 0;
        while (got < static_cast<std::size_t>(n)) {
            const ssize_t m =
                ReadAt(file.Fd(), theirs.data() + got, static_cast<std::size_t>(n) - got, at + static_cast<off_t>(got));
            if (m <= 0)
                break;
            got += static_cast<std::size_t>(m);
        }
        same = got == static_cast<std::size_t>(n) && std::memcmp(ours.data(), theirs.data(), got) == 0;
        at += n;
    }
    errno = saved;
    return same;
}

mode_t CopyMode(const FileHandle& source) {
    struct stat st {};
    mode_t mode = S_IRUSR | S_IWUSR;
    if (::fstat(source.Fd(), &st) != 0)
        return mode;
    if (st.st_mode & S_IROTH)
        mode |= S_IROTH;
    if ((st.st_mode & S_IRGRP) && st.st_gid == ::getegid())
        mode |= S_IRGRP;
    return mode;
}

TFolderCheck MakePrivateFolder(const std::string& path) {
    std::string folder = path;
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    if (::mkdir(folder.c_str(), 0700) == 0) {
        // The umask may have taken the owner's rights; the folder is the user's alone either way.
        ::chmod(folder.c_str(), 0700);
    } else if (errno != EEXIST) {
        return TFolderCheck::SystemError;
    }
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0)
        return TFolderCheck::SystemError;
    if (S_ISLNK(st.st_mode))
        return TFolderCheck::SymbolicLink;
    if (!S_ISDIR(st.st_mode))
        return TFolderCheck::NotAFolder;
    if (st.st_uid != OwnUser())
        return TFolderCheck::OtherOwner;
    if ((st.st_mode & 077) != 0)
        return TFolderCheck::OpenToOthers;
    return TFolderCheck::Private;
}
