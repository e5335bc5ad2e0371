#pragma once

// Output files written on a thread of their own, so that the pass goes on converting while
// the system copies bytes into files and creates the picture files. Jobs run one at a time in
// the order they were queued, so the bytes that reach each file are the same as when written
// in place.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/Files.h"

class TFileWriter {
public:
    // Queued bytes above which Append and WriteNewFile wait for the thread to catch up.
    static constexpr std::size_t MaxPendingBytes = 2 * 1024 * 1024;

    // With `background` false, or when the system cannot start a thread, every job is done in
    // place by the call that queues it.
    explicit TFileWriter(bool background = true) : FNoThread(!background) {}
    TFileWriter(const TFileWriter&) = delete;
    TFileWriter& operator=(const TFileWriter&) = delete;
    // Finishes every queued write, so no file is left half written and none stays in use.
    ~TFileWriter();

    // Queues `bytes` to be written at the end of the open `file`, which must stay open until
    // Drain. `bytes` is taken; it comes back empty: a written buffer at least as large when one
    // is free, else without storage.
    void Append(const FileHandle& file, std::string& bytes);

    // Queues a file to be created anew (replacing an existing one), filled with `bytes` and
    // closed. A file that cannot be created or written is left as it comes out, unreported.
    // `bytes` is taken as by Append.
    void WriteNewFile(const std::string& path, std::string& bytes);

    // Waits until every queued write is done.
    void Drain();

    // The errno of the first failed Append, 0 while all succeeded. Later appends are skipped
    // once one has failed.
    int AppendError();

private:
    struct TJob {
        const FileHandle* File = nullptr; // null for a new file at Path
        std::string Path;
        std::string Bytes;
    };

    void Queue(TJob& job, std::string& bytes);
    bool StartThread();
    static int Perform(const TJob& job);
    static std::size_t BestSpare(const std::vector<std::string>& spare, std::size_t want);
    static void KeepSpare(std::vector<std::string>& spare, std::string& bytes);
    void Run();

    std::mutex FLock;
    std::condition_variable FWork; // the thread waits here for a job
    std::condition_variable FDone; // the pass waits here for room or for the end
    std::deque<TJob> FJobs;
    // Written buffers of appends and of new files, kept apart: the output's large buffers are
    // not handed to the picture files.
    std::vector<std::string> FSpareAppend;
    std::vector<std::string> FSpareFile;
    std::size_t FPendingBytes = 0;
    bool FWriting = false;
    int FAppendsOut = 0; // appends queued or being written
    bool FIdle = false;  // the thread waits for work
    bool FStop = false;
    bool FNoThread = false; // the thread could not be started; jobs run in place
    int FAppendError = 0;
    std::thread FThread;
};
