#include "engine/FileWriter.h"

#include <cerrno>
#include <utility>

namespace {

// Spare buffers kept for reuse, so the pass does not fault in fresh memory for every block;
// a very large one is not kept.
constexpr std::size_t MaxSpare = 4;
constexpr std::size_t MaxSpareCapacity = 1024 * 1024;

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
    job.Bytes.swap(bytes);
    {
        std::unique_lock<std::mutex> lock(FLock);
        // A job larger than the limit still goes when nothing else waits.
        FDone.wait(lock, [&] { return FJobs.empty() || FPendingBytes + job.Bytes.size() <= MaxPendingBytes; });
        FPendingBytes += job.Bytes.size();
        FJobs.push_back(std::move(job));
        if (!FSpare.empty()) {
            bytes.swap(FSpare.back());
            FSpare.pop_back();
        }
        StartThread();
    }
    FWork.notify_one();
}

void TFileWriter::Drain() {
    std::unique_lock<std::mutex> lock(FLock);
    FDone.wait(lock, [&] { return FJobs.empty() && !FWriting; });
}

int TFileWriter::AppendError() {
    std::lock_guard<std::mutex> guard(FLock);
    return FAppendError;
}

void TFileWriter::StartThread() {
    if (!FThread.joinable())
        FThread = std::thread(&TFileWriter::Run, this);
}

void TFileWriter::Run() {
    std::unique_lock<std::mutex> lock(FLock);
    for (;;) {
        FWork.wait(lock, [&] { return FStop || !FJobs.empty(); });
        if (FJobs.empty())
            return; // stopped with nothing left to write
        TJob job = std::move(FJobs.front());
        FJobs.pop_front();
        FWriting = true;
        const bool skip = job.File != nullptr && FAppendError != 0;
        lock.unlock();

        int error = 0;
        if (skip) {
            // An earlier block of this output failed; the file is incomplete already.
        } else if (job.File != nullptr) {
            if (!WriteFileBytes(*job.File, job.Bytes))
                error = errno != 0 ? errno : EIO;
        } else {
            const FileHandle file = CreateFileAnew(job.Path);
            if (file.IsOpen())
                WriteFileBytes(file, job.Bytes);
        }

        lock.lock();
        if (error != 0 && FAppendError == 0)
            FAppendError = error;
        FPendingBytes -= job.Bytes.size();
        FWriting = false;
        if (FSpare.size() < MaxSpare && job.Bytes.capacity() <= MaxSpareCapacity) {
            job.Bytes.clear();
            FSpare.push_back(std::move(job.Bytes));
        }
        FDone.notify_all();
    }
}
