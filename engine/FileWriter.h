#pragma once

// Output files written on a thread of their own, so that the pass goes on converting while
// the system copies bytes into files and creates the picture files. Jobs run one at a time in
// the order they were queued, so the bytes that reach each file are the same as when written
// in place.
//
// Every output is written whole or not at all: under a temporary name in its own folder, put
// in its place only when the pass has succeeded (TOutputFile::Commit, TFileWriter::CommitFiles).
// Until then the files that were there stay as they were; on failure the temporary files are
// removed.

#include <sys/types.h>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/Files.h"

// One output file under a temporary name beside `path`, put in place by Commit and removed
// when dropped without it. While the bytes written are those of the regular file of the
// user's own already at `path`, they are only compared with it, not written; when that file
// holds exactly the bytes written, Commit leaves it as it is.
class TOutputFile {
public:
    // Raises EWin32Error "Error creating "PATH": " and the system's text when the file cannot
    // be made: the folder refuses it, or a folder, a FIFO, a device or another user's file is
    // at the name.
    explicit TOutputFile(const std::string& path);
    TOutputFile(const TOutputFile&) = delete;
    TOutputFile& operator=(const TOutputFile&) = delete;
    ~TOutputFile();

    const std::string& Path() const { return FPath; }
    // Appends `count` bytes; false with errno when they could not be written.
    bool Write(const void* data, std::size_t count);
    bool Write(const std::string& data) { return Write(data.data(), data.size()); }
    // Closes the file and renames it over `path`, or leaves the file there when it holds the
    // same bytes. Raises "Error writing "PATH": " when the bytes could not all be written,
    // "Error creating "PATH": " when the rename fails.
    void Commit();

private:
    bool Diverge();

    std::string FPath;
    std::string FTemporary; // empty once committed
    FileHandle FFile;
    FileHandle FOld;                  // the file at `path` while the bytes written match it
    off_t FMatched = 0;               // bytes compared equal so far
    std::unique_ptr<char[]> FCompare; // the old file's bytes from FWindowAt on, FWindowFill of them
    off_t FWindowAt = 0;
    off_t FWindowFill = 0;
};

class TFileWriter {
public:
    // Queued bytes above which Append and WriteNewFile wait for the thread to catch up.
    static constexpr std::size_t MaxPendingBytes = 2 * 1024 * 1024;

    // With `background` false, or when the system cannot start a thread, every job is done in
    // place by the call that queues it.
    explicit TFileWriter(bool background = true) : FNoThread(!background) {}
    TFileWriter(const TFileWriter&) = delete;
    TFileWriter& operator=(const TFileWriter&) = delete;
    // Finishes every queued job, then removes the temporary files of new files that were not
    // put in place, and the new files put where nothing was, unless CommitFiles succeeded.
    ~TFileWriter();

    // Queues `bytes` to be written at the end of the open `file`, which must stay open until
    // Drain. `bytes` is taken; it comes back empty: a written buffer at least as large when one
    // is free, else without storage.
    void Append(const FileHandle& file, std::string& bytes);
    // The same for an output, through TOutputFile::Write.
    void Append(TOutputFile& output, std::string& bytes);

    // Queues a new file at `path` holding `bytes`. A regular file of the user's own that holds
    // them already is left as it is; otherwise the bytes go to a temporary file that
    // CommitFiles puts in place. Where nothing is at `path`, the whole file is put there at
    // once (no older file can be lost), and removed again when the writer ends without
    // CommitFiles. A file that cannot be made or written is a failure (FileError); the jobs
    // for new files after it are passed over. `bytes` is taken as by Append.
    void WriteNewFile(const std::string& path, std::string& bytes);

    // A copy of the open regular file `source` at `path`, never more readable than the source
    // (CopyMode), in the manner of WriteNewFile. Done in place, after the queued jobs; a source
    // that is no regular file or cannot be read gives no copy and no failure.
    void CopyNewFile(const FileHandle& source, const std::string& path);

    // Waits until every queued job is done.
    void Drain();

    // The errno of the first failed Append, 0 while all succeeded. Later appends are skipped
    // once one has failed.
    int AppendError();

    // The errno of the first new file that failed, 0 while none did; `message` receives
    // "Error creating "PATH": " or "Error writing "PATH": " for it.
    int FileError(std::string& message);
    // Raises EWin32Error with that message and the system's text when a new file failed.
    void CheckFiles();

    // The temporary name that holds the new file for `path` until it is put in place; empty
    // when none waits. `path` may name the folder otherwise than the job did.
    std::string PendingName(const std::string& path);

    // Waits for the queued jobs, then renames every new file into place, in the order queued.
    // False when one failed before or fails now (FileError tells).
    bool CommitFiles();

private:
    struct TJob {
        const FileHandle* File = nullptr; // an append to a file, or
        TOutputFile* Output = nullptr;    // an append to an output; both null for a new file at Path
        std::string Path;
        std::string Bytes;
    };
    // What became of a new file: put aside under Temporary, put in its place at once where
    // nothing was (Created), or left as it was; Error and ErrorPrefix when it failed.
    struct TPlaced {
        int Error = 0;
        const char* ErrorPrefix = nullptr;
        std::string Temporary;
        bool Created = false;
        dev_t Device = 0;
        ino_t Inode = 0;
    };
    // A file put where nothing was, removed again when the pass fails.
    struct TCreated {
        std::string Path;
        dev_t Device;
        ino_t Inode;
    };

    void Queue(TJob& job, std::string& bytes);
    bool StartThread();
    static bool IsAppend(const TJob& job) { return job.File != nullptr || job.Output != nullptr; }
    bool Failed(const TJob& job) const;
    int Perform(const TJob& job, TPlaced& placed, bool skip);
    const TOpenFolder* FolderFor(const std::string& path);
    void Record(const std::string& path, TPlaced& placed);
    enum class TUnnamed { Linked, NotLinked, WriteFailed };
    static TUnnamed LinkUnnamed(const std::string& path, const std::string& bytes, TPlaced& placed,
                                const TOpenFolder* folder);
    static TPlaced PlaceBytes(const std::string& path, const std::string& bytes, const TOpenFolder* folder);
    static std::size_t BestSpare(const std::vector<std::string>& spare, std::size_t want);
    static void KeepSpare(std::vector<std::string>& spare, std::string& bytes);
    void Run();

    std::mutex FLock;
    std::condition_variable FWork; // the idle thread looks for jobs here; woken when the pass waits
    std::condition_variable FDone; // the pass waits here for room or for the end
    std::deque<TJob> FJobs;
    // Written buffers of appends and of new files, kept apart: the output's large buffers are
    // not handed to the picture files.
    std::vector<std::string> FSpareAppend;
    std::vector<std::string> FSpareFile;
    std::size_t FPendingBytes = 0;
    bool FWriting = false;
    int FAppendsOut = 0; // appends queued or being written
    bool FStop = false;
    bool FNoThread = false; // the thread could not be started; jobs run in place
    int FAppendError = 0;
    int FFileError = 0;
    std::string FFileErrorMessage;
    // New files waiting to be put in place, as (path, temporary name), in the order queued;
    // and the index of each by its file name part.
    std::vector<std::pair<std::string, std::string>> FPlaced;
    std::unordered_map<std::string, std::size_t> FPlacedByName;
    std::vector<TCreated> FCreated;
    // The folder of the last new file, kept open: pictures come in runs into one folder. Used
    // by whichever thread does the jobs, one at a time.
    TOpenFolder FFolder;
    std::thread FThread;
};
