#include "html/SiteFolder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "platform/Exceptions.h"
#include "platform/Files.h"

namespace {

std::string WithoutTrailingSlashes(std::string path) {
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

[[noreturn]] void RaiseOsError(const std::string& message, int code) {
    SetLastOsError(static_cast<std::uint32_t>(code));
    CheckOsResult(message, false);
    throw EWin32Error(message, static_cast<std::uint32_t>(code));
}

} // namespace

bool RemoveTree(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0)
        return errno == ENOENT;
    if (!S_ISDIR(st.st_mode))
        return ::unlink(path.c_str()) == 0;
    if (DIR* dir = ::opendir(path.c_str())) {
        std::vector<std::string> names;
        while (dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..")
                names.push_back(name);
        }
        ::closedir(dir);
        for (const std::string& name : names)
            RemoveTree(path + "/" + name);
    }
    return ::rmdir(path.c_str()) == 0;
}

// The thread that writes the files given to WriteFileLater, with a queue of bounded size.
class TSiteFolder::TWriter {
public:
    explicit TWriter(TSiteFolder& folder) : FFolder(folder), FThread([this] { Run(); }) {}
    TWriter(const TWriter&) = delete;
    TWriter& operator=(const TWriter&) = delete;

    ~TWriter() {
        {
            std::lock_guard<std::mutex> lock(FMutex);
            FStop = true;
        }
        FWork.notify_all();
        FThread.join();
    }

    // Files are handed over a batch at a time, so that the two threads seldom meet at the lock.
    void Add(std::string name, std::string data) {
        FBatchBytes += data.size();
        FBatch.emplace_back(std::move(name), std::move(data));
        if (FBatchBytes >= WakeBytes)
            HandOver();
    }

    void Finish() {
        HandOver();
        std::unique_lock<std::mutex> lock(FMutex);
        FFlush = true;
        if (FSleeping)
            FWork.notify_one();
        WaitFor(lock, [this] { return (FQueue.empty() && !FBusy) || FFailure; });
        RaiseFailure();
    }

private:
    static constexpr std::size_t MostQueuedBytes = 64 << 20; // the pages held for the names can come at once
    static constexpr std::size_t WakeBytes = 1 << 20;

    void HandOver() {
        std::unique_lock<std::mutex> lock(FMutex);
        // Memory stays bounded: a fast maker waits for the disk.
        WaitFor(lock, [this] { return FQueuedBytes < MostQueuedBytes || FFailure; });
        RaiseFailure();
        FQueuedBytes += FBatchBytes;
        for (auto& file : FBatch)
            FQueue.push_back(std::move(file));
        FBatch.clear();
        FBatchBytes = 0;
        // A thread that has written everything sleeps until there is a batch worth waking it for.
        const bool wake = FSleeping && FQueuedBytes >= WakeBytes;
        lock.unlock();
        if (wake)
            FWork.notify_one();
    }

    void RaiseFailure() {
        if (FFailure)
            std::rethrow_exception(FFailure);
    }

    template <typename F> void WaitFor(std::unique_lock<std::mutex>& lock, F ready) {
        if (ready())
            return;
        ++FWaiters;
        FRoom.wait(lock, ready);
        --FWaiters;
    }

    void Run() {
        std::unique_lock<std::mutex> lock(FMutex);
        for (;;) {
            if (FQueue.empty()) {
                FSleeping = true;
                FWork.wait(lock,
                           [this] { return FStop || (!FQueue.empty() && (FFlush || FQueuedBytes >= WakeBytes)); });
                FSleeping = false;
            }
            if (FStop || FFailure)
                return;
            std::pair<std::string, std::string> file = std::move(FQueue.front());
            FQueue.pop_front();
            FBusy = true;
            lock.unlock();
            std::exception_ptr failure;
            try {
                FFolder.WriteNow(file.first, file.second);
            } catch (...) {
                failure = std::current_exception();
            }
            lock.lock();
            FBusy = false;
            FQueuedBytes -= file.second.size();
            if (failure) {
                FFailure = failure;
                FQueue.clear();
            }
            if (FWaiters > 0)
                FRoom.notify_all();
        }
    }

    TSiteFolder& FFolder;
    std::mutex FMutex;
    std::condition_variable FWork; // the thread waits for files
    std::condition_variable FRoom; // the maker waits for room in the queue, or for the end
    int FWaiters = 0;
    std::deque<std::pair<std::string, std::string>> FQueue;
    std::size_t FQueuedBytes = 0;
    bool FBusy = false;
    bool FSleeping = false; // the thread waits for a batch of files
    bool FFlush = false;    // write everything now: the maker waits for the end
    bool FStop = false;
    std::exception_ptr FFailure;
    std::vector<std::pair<std::string, std::string>> FBatch; // the maker's, not handed over yet
    std::size_t FBatchBytes = 0;
    std::thread FThread; // last: starts when everything it uses is ready
};

TSiteFolder::TSiteFolder(const std::string& target) : FTarget(WithoutTrailingSlashes(target)) {
    if (FTarget.empty())
        throw Exception("The site's folder is empty");
    std::string pattern = FTarget + ".new-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (!::mkdtemp(buffer.data()))
        RaiseOsError("Cannot write the site beside \"" + FTarget + "\": ", errno);
    FFolder = std::string(buffer.data()) + "/";
    // mkdtemp makes the folder private; a site is for reading by everyone who may read its parent.
    ::chmod(buffer.data(), 0755);
    // Files are created relative to the folder, so that the system walks no path per file.
    FFolderHandle = FileHandle(::open(buffer.data(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!FFolderHandle.IsOpen()) {
        const int code = errno;
        RemoveTree(buffer.data());
        RaiseOsError("Cannot write the site beside \"" + FTarget + "\": ", code);
    }
}

TSiteFolder::~TSiteFolder() {
    FWriter.reset();
    FFolderHandle.Close();
    if (!FCommitted)
        RemoveTree(WithoutTrailingSlashes(FFolder));
}

void TSiteFolder::WriteFile(const std::string& name, const std::string& data) {
    WriteNow(name, data);
    FBytes += data.size();
}

void TSiteFolder::WriteNow(const std::string& name, const std::string& data) {
    FileHandle file(::openat(FFolderHandle.Fd(), name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (!file.IsOpen()) {
        const int code = errno;
        RaiseOsError("Cannot create \"" + FFolder + name + "\": ", code);
    }
    if (!WriteFileBytes(file, data.data(), data.size())) {
        const int code = errno;
        RaiseOsError("Cannot write \"" + FFolder + name + "\": ", code);
    }
}

void TSiteFolder::WriteFileLater(std::string name, std::string data) {
    if (!FWriter)
        FWriter = std::make_unique<TWriter>(*this);
    FBytes += data.size();
    FWriter->Add(std::move(name), std::move(data));
}

void TSiteFolder::FinishWriting() {
    if (FWriter)
        FWriter->Finish();
}

void TSiteFolder::MakeFolder(const std::string& name) {
    if (::mkdirat(FFolderHandle.Fd(), name.c_str(), 0755) != 0 && errno != EEXIST) {
        const int code = errno;
        RaiseOsError("Cannot create \"" + FFolder + name + "\": ", code);
    }
}

void TSiteFolder::CopyFile(const std::string& source, const std::string& name) {
    const std::string path = FFolder + name;
    CheckOsResult("Cannot copy \"" + source + "\" to \"" + path + "\": ", CopyFileOver(source, path));
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0)
        FBytes += static_cast<unsigned long long>(st.st_size);
}

void TSiteFolder::Commit() {
    FinishWriting();
    FWriter.reset();
    FFolderHandle.Close();
    const std::string fresh = WithoutTrailingSlashes(FFolder);
    struct stat st {};
    if (::lstat(FTarget.c_str(), &st) != 0) {
        if (errno != ENOENT)
            RaiseOsError("Cannot replace \"" + FTarget + "\": ", errno);
        if (::rename(fresh.c_str(), FTarget.c_str()) != 0)
            RaiseOsError("Cannot rename \"" + fresh + "\" to \"" + FTarget + "\": ", errno);
        FCommitted = true;
        return;
    }
    if (!S_ISDIR(st.st_mode))
        RaiseOsError("Cannot replace \"" + FTarget + "\": ", ENOTDIR);
    // Both exist: exchange them in one step, so that the target is never missing, then remove the
    // old site (now under the new folder's name).
    if (::renameat2(AT_FDCWD, fresh.c_str(), AT_FDCWD, FTarget.c_str(), RENAME_EXCHANGE) == 0) {
        FCommitted = true;
        RemoveTree(fresh);
        return;
    }
    // A file system without the exchange: the old site is moved aside first.
    const std::string aside = FTarget + ".old-" + std::to_string(::getpid());
    RemoveTree(aside);
    if (::rename(FTarget.c_str(), aside.c_str()) != 0)
        RaiseOsError("Cannot replace \"" + FTarget + "\": ", errno);
    if (::rename(fresh.c_str(), FTarget.c_str()) != 0) {
        const int code = errno;
        ::rename(aside.c_str(), FTarget.c_str());
        RaiseOsError("Cannot rename \"" + fresh + "\" to \"" + FTarget + "\": ", code);
    }
    FCommitted = true;
    RemoveTree(aside);
}
