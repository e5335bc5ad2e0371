#include "engine/FileWriter.h"

#include "platform/Exceptions.h"

#include <cerrno>
#include <cstddef>
#include <system_error>
#include <utility>

namespace {

// Written buffers are kept for reuse: fresh memory costs a page fault per page, far more than
// waiting for a buffer to come back. A very large one is not kept; when the pool is full, a
// larger buffer takes the place of the smallest.
constexpr std::size_t MaxSpare = 16;
constexpr std::size_t MaxSpareCapacity = 1024 * 1024;
// Appends written or waiting to be, beyond which the pass waits for a buffer to come back
// rather than take a fresh one.
constexpr int MaxAppendsOut = 1;
// What wakes an idle thread: this many queued bytes, or this many jobs.
constexpr std::size_t WakeBytes = 256 * 1024;
constexpr std::size_t WakeJobs = 16;

} // namespace

TFileWriter::~TFileWriter() {
    {
        std::lock_guard<std::mutex> guard(FLock);
        FStop = true;
    }
    FWork.notify_all();
    if (FThread.joinable())
        FThread.join();
}

void TFileWriter::Append(const FileHandle& file, std::string& bytes) {
    TJob job;
    job.File = &file;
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
    bool wake = false;
    {
        std::unique_lock<std::mutex> lock(FLock);
        if (!StartThread()) {
            // Written in place, in order: nothing is queued once the thread could not start.
            if (job.File == nullptr || FAppendError == 0) {
                const int error = Perform(job);
                if (error != 0 && FAppendError == 0)
                    FAppendError = error;
            }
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
        // An idle thread is woken for a batch of work, not for every small file: each wake-up
        // costs two system calls.
        wake = FIdle && (FPendingBytes >= WakeBytes || FJobs.size() >= WakeJobs);
        const bool append = FJobs.back().File != nullptr;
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
    if (wake)
        FWork.notify_one();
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

int TFileWriter::Perform(const TJob& job) {
    if (job.File != nullptr)
        return WriteFileBytes(*job.File, job.Bytes)
                   ? 0
                   : (GetLastOsError() != 0 ? static_cast<int>(GetLastOsError()) : EIO);
    const FileHandle file = CreateFileAnew(job.Path);
    if (file.IsOpen())
        WriteFileBytes(file, job.Bytes);
    return 0;
}

void TFileWriter::Run() {
    std::unique_lock<std::mutex> lock(FLock);
    for (;;) {
        if (!FStop && FJobs.empty()) {
            FIdle = true;
            FWork.wait(lock, [&] { return FStop || !FJobs.empty(); });
            FIdle = false;
        }
        if (FJobs.empty())
            return; // stopped with nothing left to write
        TJob job = std::move(FJobs.front());
        FJobs.pop_front();
        FWriting = true;
        const bool skip = job.File != nullptr && FAppendError != 0;
        lock.unlock();
        const int error = skip ? 0 : Perform(job);
        lock.lock();
        if (error != 0 && FAppendError == 0)
            FAppendError = error;
        FPendingBytes -= job.Bytes.size();
        FWriting = false;
        if (job.File != nullptr)
            --FAppendsOut;
        KeepSpare(job.File != nullptr ? FSpareAppend : FSpareFile, job.Bytes);
        FDone.notify_all();
    }
}
