#include "engine/FileWriter.h"

#include <sys/stat.h>
#include <unistd.h>
#ifdef _WIN32
#include "platform/PosixWin.h"
#endif

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <system_error>
#include <utility>

#include "platform/Exceptions.h"
#include "platform/Memory.h"
#ifdef _WIN32
#include "platform/Paths.h"
#endif

namespace {

// Written buffers are kept for reuse: fresh memory costs a page fault per page, far more than
// waiting for a buffer to come back. A very large one is not kept; when the pool is full, a
// larger buffer takes the place of the smallest.
constexpr std::size_t MaxSpare = 16;
constexpr std::size_t MaxSpareCapacity = 1024 * 1024;
// Appends written or waiting to be, beyond which the pass waits for a buffer to come back
// rather than take a fresh one. A few in flight let the pass run on while the thread is busy
// with a run of picture files; each wait for the thread costs far more than a buffer's pages.
constexpr int MaxAppendsOut = 3;
// An idle thread looks for work this often by itself: the pass never has to wake it, and a
// wake-up of a sleeping thread costs the waking thread far more than a look costs this one.
constexpr std::chrono::microseconds IdleLook{100};
// Files to put in place from which a second thread shares the renames.
constexpr std::size_t MinSharedCommit = 64;

// The last error of the system's file services (errno on POSIX systems); the error that stands
// for a failure whose reason is not known; whether the call that failed last was interrupted
// by a signal, which Windows does not do.
int LastError() {
    return static_cast<int>(GetLastOsError());
}
#ifdef _WIN32
constexpr int UnknownIoError = 1117; // ERROR_IO_DEVICE
bool Interrupted() {
    return false;
}
#else
constexpr int UnknownIoError = EIO;
bool Interrupted() {
    return errno == EINTR;
}
#endif

[[noreturn]] void RaiseFileError(const std::string& message, int error) {
    throw EWin32Error(message + SysErrorMessage(static_cast<std::uint32_t>(error)), static_cast<std::uint32_t>(error));
}

std::string Quoted(const char* prefix, const std::string& path) {
    return std::string(prefix) + "\"" + path + "\": ";
}

#ifdef _WIN32
constexpr const char* Delimiters = "\\/:";
#else
constexpr const char* Delimiters = "/";
#endif

// The file name part of a path on this file system.
std::string NamePart(const std::string& path) {
    const std::size_t slash = path.find_last_of(Delimiters);
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The folder part, "." for a bare name.
std::string FolderPart(const std::string& path) {
    const std::size_t slash = path.find_last_of(Delimiters);
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash + 1);
}

bool SameFolder(const std::string& a, const std::string& b) {
    if (a == b)
        return true;
#ifdef _WIN32
    // Windows gives no inode: the full paths are compared, as the system compares names.
    return _stricmp(ExpandFileName(a).c_str(), ExpandFileName(b).c_str()) == 0;
#endif
    struct stat sa {};
    struct stat sb {};
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

// Closes `file`; false with errno when the close reports a failed write.
bool CloseReporting(FileHandle& file) {
    const int fd = file.Release();
    return fd < 0 || ::close(fd) == 0 || Interrupted();
}

} // namespace

TOutputFile::TOutputFile(const std::string& path) : FPath(path) {
    if (CanReplace(path))
        FFile = CreateTemporaryBeside(path, FTemporary);
    if (!FFile.IsOpen()) {
        const int error = LastError();
        FTemporary.clear();
        RaiseFileError(Quoted("Error creating ", path), error);
    }
    // A reconversion mostly gives the bytes of the last one: comparing them costs a read from
    // the cache, replacing the file costs the file system far more.
    FOld = OpenRegularFileOfOwn(path);
}

TOutputFile::~TOutputFile() {
    FFile.Close();
    if (!FTemporary.empty())
        ::unlink(FTemporary.c_str());
}

bool TOutputFile::Write(const void* data, std::size_t count) {
    if (FOld.IsOpen()) {
        // The old file is read in large pieces: each system call costs more than the bytes.
        constexpr std::size_t Window = 256 * 1024;
        if (!FCompare) {
            FCompare.reset(new char[Window]); // not cleared: only what is read is looked at
            MapPagesAhead(FCompare.get(), Window);
        }
        const char* bytes = static_cast<const char*>(data);
        std::size_t same = 0;
        while (same < count) {
            const off_t at = FMatched + static_cast<off_t>(same);
            if (at < FWindowAt || at >= FWindowAt + FWindowFill) {
                const ssize_t n = ::pread(FOld.Fd(), FCompare.get(), Window, at);
                if (n <= 0)
                    break;
                FWindowAt = at;
                FWindowFill = static_cast<off_t>(n);
            }
            const std::size_t offset = static_cast<std::size_t>(at - FWindowAt);
            const std::size_t length = std::min(static_cast<std::size_t>(FWindowFill) - offset, count - same);
            if (std::memcmp(FCompare.get() + offset, bytes + same, length) != 0)
                break;
            same += length;
        }
        if (same == count) {
            FMatched += static_cast<off_t>(count);
            return true;
        }
        if (!Diverge())
            return false;
    }
    return WriteFileBytes(FFile, data, count);
}

// The bytes differ from the old file's from here on: the part that matched is copied from it
// into the new file, and the rest is written.
bool TOutputFile::Diverge() {
    const FileHandle old = std::move(FOld);
    FCompare.reset();
    return CopyFileRange(old, FFile, FMatched);
}

void TOutputFile::Commit() {
    if (FOld.IsOpen()) {
        // The old file is still at its name and holds exactly these bytes: it stays.
        struct stat old {};
        struct stat there {};
        if (::fstat(FOld.Fd(), &old) == 0 && old.st_size == FMatched && ::lstat(FPath.c_str(), &there) == 0 &&
            there.st_dev == old.st_dev && there.st_ino == old.st_ino) {
            FFile.Close();
            FOld.Close();
            ::unlink(FTemporary.c_str());
            FTemporary.clear();
            return;
        }
        if (!Diverge())
            RaiseFileError(Quoted("Error writing ", FPath), LastError());
    }
    if (!CloseReporting(FFile))
        RaiseFileError(Quoted("Error writing ", FPath), LastError());
    if (!ReplaceWith(FTemporary, FPath))
        RaiseFileError(Quoted("Error creating ", FPath), LastError());
    FTemporary.clear();
}

TFileWriter::~TFileWriter() {
    {
        std::lock_guard<std::mutex> guard(FLock);
        FStop = true;
    }
    FWork.notify_all();
    if (FThread.joinable())
        FThread.join();
    for (const auto& placed : FPlaced)
        ::unlink(placed.second.c_str());
    for (const TCreated& created : FCreated) {
        // Only the file this writer put there: nothing that took its place since. Windows gives
        // no inode: there the name stands for the file.
        struct stat st {};
#ifdef _WIN32
        if (::lstat(created.Path.c_str(), &st) == 0 && S_ISREG(st.st_mode))
#else
        if (::lstat(created.Path.c_str(), &st) == 0 && st.st_dev == created.Device && st.st_ino == created.Inode)
#endif
            ::unlink(created.Path.c_str());
    }
}

void TFileWriter::Append(const FileHandle& file, std::string& bytes) {
    TJob job;
    job.File = &file;
    Queue(job, bytes);
}

void TFileWriter::Append(TOutputFile& output, std::string& bytes) {
    TJob job;
    job.Output = &output;
    Queue(job, bytes);
}

void TFileWriter::WriteNewFile(const std::string& path, std::string& bytes) {
    TJob job;
    job.Path = path;
    Queue(job, bytes);
}

void TFileWriter::Queue(TJob& job, std::string& bytes) {
    const std::size_t want = bytes.capacity();
    job.Bytes.swap(bytes);
    {
        std::unique_lock<std::mutex> lock(FLock);
        if (!StartThread()) {
            // Written in place, in order: nothing is queued once the thread could not start.
            TPlaced placed;
            const int error = Perform(job, placed, Failed(job));
            if (error != 0 && FAppendError == 0)
                FAppendError = error;
            if (!IsAppend(job))
                Record(job.Path, placed);
            job.Bytes.clear();
            bytes.swap(job.Bytes);
            return;
        }
        // A job larger than the limit still goes when nothing else waits.
        const auto room = [&] { return FJobs.empty() || FPendingBytes + job.Bytes.size() <= MaxPendingBytes; };
        if (!room()) {
            FWork.notify_one();
            FDone.wait(lock, room);
        }
        FPendingBytes += job.Bytes.size();
        FJobs.push_back(std::move(job));
        // An idle thread finds the job at its next look (IdleLook).
        const bool append = IsAppend(FJobs.back());
        std::vector<std::string>& spare = append ? FSpareAppend : FSpareFile;
        if (append)
            ++FAppendsOut;
        if (append && BestSpare(spare, want) == spare.size() && FAppendsOut > MaxAppendsOut) {
            FWork.notify_one();
            FDone.wait(lock, [&] { return BestSpare(spare, want) < spare.size() || FAppendsOut <= MaxAppendsOut; });
        }
        const std::size_t best = BestSpare(spare, want);
        if (best < spare.size()) {
            bytes.swap(spare[best]);
            spare[best].swap(spare.back());
            spare.pop_back();
        }
    }
}

std::size_t TFileWriter::BestSpare(const std::vector<std::string>& spare, std::size_t want) {
    // The smallest spare at least as large as the buffer given: the caller need not grow it,
    // and large buffers stay for the callers that need them.
    std::size_t best = spare.size();
    for (std::size_t i = 0; i < spare.size(); ++i)
        if (spare[i].capacity() >= want && (best == spare.size() || spare[i].capacity() < spare[best].capacity()))
            best = i;
    return best;
}

void TFileWriter::KeepSpare(std::vector<std::string>& spare, std::string& bytes) {
    if (bytes.capacity() > MaxSpareCapacity)
        return;
    bytes.clear();
    if (spare.size() < MaxSpare) {
        spare.push_back(std::move(bytes));
        return;
    }
    std::size_t smallest = 0;
    for (std::size_t i = 1; i < spare.size(); ++i)
        if (spare[i].capacity() < spare[smallest].capacity())
            smallest = i;
    if (spare[smallest].capacity() < bytes.capacity())
        spare[smallest].swap(bytes);
}

void TFileWriter::Drain() {
    std::unique_lock<std::mutex> lock(FLock);
    FWork.notify_one();
    FDone.wait(lock, [&] { return FJobs.empty() && !FWriting; });
}

int TFileWriter::AppendError() {
    std::lock_guard<std::mutex> guard(FLock);
    return FAppendError;
}

bool TFileWriter::StartThread() {
    if (FThread.joinable())
        return true;
    if (FNoThread)
        return false;
    try {
        FThread = std::thread(&TFileWriter::Run, this);
        return true;
    } catch (const std::system_error&) {
        // The system has no thread to spare: the caller writes in place from now on.
        FNoThread = true;
        return false;
    }
}

// With the lock held: whether a job of this kind failed before, so that this one is passed
// over. Once a new file has failed the pass fails; the rest would only be removed again.
bool TFileWriter::Failed(const TJob& job) const {
    return IsAppend(job) ? FAppendError != 0 : FFileError != 0;
}

int TFileWriter::Perform(const TJob& job, TPlaced& placed, bool skip) {
    if (skip)
        return 0;
    if (IsAppend(job)) {
        const bool written =
            job.Output != nullptr ? job.Output->Write(job.Bytes) : WriteFileBytes(*job.File, job.Bytes);
        return written ? 0 : (LastError() != 0 ? LastError() : UnknownIoError);
    }
    placed = PlaceBytes(job.Path, job.Bytes, FolderFor(job.Path));
    return 0;
}

const TOpenFolder* TFileWriter::FolderFor(const std::string& path) {
    const std::size_t at = FFolder.Path.size();
    const bool served = path.size() > at && path.compare(0, at, FFolder.Path) == 0 &&
                        path.find('/', at) == std::string::npos && FFolder.Handle.IsOpen();
    if (!served)
        FFolder = OpenFolderOf(path);
    return &FFolder;
}

namespace {
// Once an unnamed file could not be linked for another reason than a name taken (no /proc),
// none is tried.
std::atomic<bool> unnamedLinks{true};
} // namespace

// Writes `bytes` as a new file without a name and links it at `path` while nothing is there.
TFileWriter::TUnnamed TFileWriter::LinkUnnamed(const std::string& path, const std::string& bytes, TPlaced& placed,
                                               const TOpenFolder* folder) {
    const FileHandle unnamed = CreateUnnamedBeside(path, 0666, folder);
    if (!unnamed.IsOpen())
        return TUnnamed::NotLinked;
    struct stat made {};
    if (!WriteFileBytes(unnamed, bytes) || ::fstat(unnamed.Fd(), &made) != 0)
        return TUnnamed::WriteFailed;
    if (LinkNew(unnamed, path, folder)) {
        placed.Created = true;
        placed.Device = made.st_dev;
        placed.Inode = made.st_ino;
        return TUnnamed::Linked;
    }
    if (GetLastOsError() != static_cast<std::uint32_t>(EEXIST))
        unnamedLinks = false;
    return TUnnamed::NotLinked;
}

TFileWriter::TPlaced TFileWriter::PlaceBytes(const std::string& path, const std::string& bytes,
                                             const TOpenFolder* folder) {
    TPlaced placed;
    // Where the last new file found nothing at its name, this one most likely finds nothing
    // either (a first conversion): it is linked at once, and looked at as below only when its
    // name is taken or anything else goes wrong.
    thread_local bool nothingThere = false;
    if (nothingThere && unnamedLinks && LinkUnnamed(path, bytes, placed, folder) == TUnnamed::Linked)
        return placed;
    // A reconversion finds most pictures as they were: comparing costs a read from the cache,
    // writing anew costs the file system far more.
    int replaceError = 0;
    bool absent = false;
    const bool same = FileHoldsBytes(path, bytes, 07777, &replaceError, &absent, folder);
    nothingThere = absent;
    if (same)
        return placed;
    // Nothing is there: the file is written without a name and given its name when whole, so
    // that no rename is needed and a kill leaves nothing. Should something have come to the
    // name meanwhile, or the file system have no unnamed files, a named temporary file is used.
    if (absent && unnamedLinks) {
        const TUnnamed result = LinkUnnamed(path, bytes, placed, folder);
        if (result == TUnnamed::Linked)
            return placed;
        if (result == TUnnamed::WriteFailed) {
            placed.Error = LastError() != 0 ? LastError() : UnknownIoError;
            placed.ErrorPrefix = "Error writing ";
            return placed;
        }
    }
    FileHandle file;
    if (replaceError == 0)
        file = CreateTemporaryBeside(path, placed.Temporary);
    if (!file.IsOpen()) {
        placed.Error = replaceError != 0 ? replaceError : LastError();
        placed.ErrorPrefix = "Error creating ";
        placed.Temporary.clear();
        return placed;
    }
    struct stat made {};
    if (!WriteFileBytes(file, bytes) || ::fstat(file.Fd(), &made) != 0 || !CloseReporting(file)) {
        placed.Error = LastError() != 0 ? LastError() : UnknownIoError;
        placed.ErrorPrefix = "Error writing ";
        file.Close();
        ::unlink(placed.Temporary.c_str());
        placed.Temporary.clear();
        return placed;
    }
    // Nothing was there: the whole file goes to its name now, on this thread, while the pass
    // goes on. Should something have come to the name meanwhile, it waits for CommitFiles.
    if (absent && PlaceNew(placed.Temporary, path)) {
        placed.Temporary.clear();
        placed.Created = true;
        placed.Device = made.st_dev;
        placed.Inode = made.st_ino;
    }
    return placed;
}

// With the lock held: notes a new file put aside, or its failure.
void TFileWriter::Record(const std::string& path, TPlaced& placed) {
    if (placed.Error != 0 && FFileError == 0) {
        FFileError = placed.Error;
        FFileErrorMessage = Quoted(placed.ErrorPrefix, path);
    }
    if (placed.Created)
        FCreated.push_back({path, placed.Device, placed.Inode});
    if (placed.Temporary.empty())
        return;
    FPlacedByName[NamePart(path)] = FPlaced.size();
    FPlaced.emplace_back(path, std::move(placed.Temporary));
}

void TFileWriter::CopyNewFile(const FileHandle& source, const std::string& path) {
    Drain();
    std::lock_guard<std::mutex> guard(FLock);
    if (FFileError != 0)
        return;
    struct stat st {};
    if (::fstat(source.Fd(), &st) != 0 || !S_ISREG(st.st_mode))
        return;
    const mode_t mode = CopyMode(source);
    if (FileHoldsSameBytes(path, source, mode))
        return;
    TPlaced placed;
    FileHandle copy;
    if (CanReplace(path))
        copy = CreateTemporaryBeside(path, placed.Temporary, mode);
    if (!copy.IsOpen()) {
        placed.Error = LastError();
        placed.ErrorPrefix = "Error creating ";
        placed.Temporary.clear();
        Record(path, placed);
        return;
    }
    // The copy's group may differ from the source's (a folder that gives its own group):
    // then the group does not read it.
    struct stat made {};
    if ((mode & S_IRGRP) && ::fstat(copy.Fd(), &made) == 0 && made.st_gid != st.st_gid)
        ::fchmod(copy.Fd(), mode & ~S_IRGRP);
    bool copied = true;
    char buffer[65536];
    for (off_t at = 0;;) {
        const ssize_t n = ::pread(source.Fd(), buffer, sizeof buffer, at);
        if (n < 0 && Interrupted())
            continue;
        if (n < 0) {
            // A source that cannot be read gives no copy, as a missing one does.
            copied = false;
            break;
        }
        if (n == 0)
            break;
        if (!WriteFileBytes(copy, buffer, static_cast<std::size_t>(n))) {
            placed.Error = LastError() != 0 ? LastError() : UnknownIoError;
            placed.ErrorPrefix = "Error writing ";
            break;
        }
        at += n;
    }
    if (copied && placed.Error == 0 && !CloseReporting(copy)) {
        placed.Error = LastError() != 0 ? LastError() : UnknownIoError;
        placed.ErrorPrefix = "Error writing ";
    }
    if (!copied || placed.Error != 0) {
        copy.Close();
        ::unlink(placed.Temporary.c_str());
        placed.Temporary.clear();
    }
    Record(path, placed);
}

int TFileWriter::FileError(std::string& message) {
    std::lock_guard<std::mutex> guard(FLock);
    message = FFileErrorMessage;
    return FFileError;
}

void TFileWriter::CheckFiles() {
    std::string message;
    if (const int error = FileError(message))
        RaiseFileError(message, error);
}

std::string TFileWriter::PendingName(const std::string& path) {
    std::lock_guard<std::mutex> guard(FLock);
    const auto found = FPlacedByName.find(NamePart(path));
    if (found == FPlacedByName.end())
        return std::string();
    const auto& placed = FPlaced[found->second];
    return SameFolder(FolderPart(placed.first), FolderPart(path)) ? placed.second : std::string();
}

bool TFileWriter::CommitFiles() {
    Drain();
    std::lock_guard<std::mutex> guard(FLock);
    if (FFileError != 0)
        return false;
    // Each rename over an older file frees that file's blocks, work of the file system that
    // two threads share: the second half of the files is put in place on a thread of its own.
    const std::size_t count = FPlaced.size();
    std::vector<int> errors(count, 0);
    const auto place = [&](std::size_t from, std::size_t to) {
        for (std::size_t i = from; i < to; ++i)
            if (!ReplaceWith(FPlaced[i].second, FPlaced[i].first))
                errors[i] = LastError() != 0 ? LastError() : UnknownIoError;
    };
    const std::size_t half = count / 2;
    std::thread helper;
    if (count >= MinSharedCommit) {
        try {
            helper = std::thread(place, half, count);
        } catch (const std::system_error&) {
        }
    }
    place(0, helper.joinable() ? half : count);
    if (helper.joinable())
        helper.join();
    std::vector<std::pair<std::string, std::string>> left;
    for (std::size_t i = 0; i < count; ++i) {
        if (errors[i] == 0)
            continue;
        if (FFileError == 0) {
            FFileError = errors[i];
            FFileErrorMessage = Quoted("Error creating ", FPlaced[i].first);
        }
        left.push_back(std::move(FPlaced[i]));
    }
    FPlaced.swap(left);
    FPlacedByName.clear();
    if (FFileError == 0)
        FCreated.clear();
    return FFileError == 0;
}

void TFileWriter::Run() {
    std::unique_lock<std::mutex> lock(FLock);
    for (;;) {
        while (!FStop && FJobs.empty())
            FWork.wait_for(lock, IdleLook);
        if (FJobs.empty())
            return; // stopped with nothing left to write
        TJob job = std::move(FJobs.front());
        FJobs.pop_front();
        FWriting = true;
        TPlaced placed;
        const bool skip = Failed(job);
        lock.unlock();
        const int error = Perform(job, placed, skip);
        lock.lock();
        if (error != 0 && FAppendError == 0)
            FAppendError = error;
        if (!IsAppend(job))
            Record(job.Path, placed);
        FPendingBytes -= job.Bytes.size();
        FWriting = false;
        if (IsAppend(job))
            --FAppendsOut;
        KeepSpare(IsAppend(job) ? FSpareAppend : FSpareFile, job.Bytes);
        // Told with the lock free: a waiting pass wakes to take it rather than to block on it.
        lock.unlock();
        FDone.notify_all();
        lock.lock();
    }
}
