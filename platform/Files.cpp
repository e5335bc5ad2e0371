#include "platform/Files.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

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
    std::vector<char> name(target.begin(), target.end());
    const std::string suffix = ".XXXXXX";
    name.insert(name.end(), suffix.begin(), suffix.end());
    name.push_back('\0');
    FileHandle out(::mkostemp(name.data(), O_CLOEXEC));
    if (!out.IsOpen())
        return false;
    const std::string temporary(name.data());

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
    if (::fchmod(out.Fd(), st.st_mode & 0777) != 0)
        return fail();
    int fd = out.Release();
    if (::close(fd) != 0) {
        int saved = errno;
        ::unlink(temporary.c_str());
        errno = saved;
        return false;
    }
    if (::rename(temporary.c_str(), target.c_str()) != 0) {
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
