#pragma once

// A web site written beside its folder and swapped in only when complete.

#include <memory>
#include <string>

#include "platform/Files.h"

// Writes files into a new folder beside `target` ("TARGET.new-XXXXXX"); Commit puts it in the
// target's place (an existing target is replaced in one step and then removed); a folder not
// committed is removed when the object goes away, leaving the target as it was.
// Failures raise EWin32Error with the system's text.
class TSiteFolder {
public:
    explicit TSiteFolder(const std::string& target);
    TSiteFolder(const TSiteFolder&) = delete;
    TSiteFolder& operator=(const TSiteFolder&) = delete;
    ~TSiteFolder();

    // The folder being written, ending with "/".
    const std::string& Folder() const { return FFolder; }
    // Writes `data` into the file `name` (relative to the folder; sub-folders must exist).
    void WriteFile(const std::string& name, const std::string& data);
    // Writes `data` into `name` on a thread of its own, so that making the next file and writing
    // this one overlap; the files are written in the order given. A failure is raised by a later
    // call of WriteFileLater, FinishWriting or Commit.
    void WriteFileLater(std::string name, std::string data);
    // Waits until every file given to WriteFileLater is written; raises the first failure.
    void FinishWriting();
    // Creates the sub-folder `name`.
    void MakeFolder(const std::string& name);
    // Copies the file at `source` into `name`.
    void CopyFile(const std::string& source, const std::string& name);
    // Puts the new folder in the target's place (after FinishWriting).
    void Commit();
    // Bytes written so far.
    unsigned long long BytesWritten() const { return FBytes; }

private:
    class TWriter;
    void WriteNow(const std::string& name, const std::string& data);
    std::string FTarget;
    std::unique_ptr<TWriter> FWriter;
    std::string FFolder;
    FileHandle FFolderHandle; // the folder, open: files are created relative to it
    bool FCommitted = false;
    unsigned long long FBytes = 0;
};

// Removes a folder and everything in it; true when it is gone.
bool RemoveTree(const std::string& path);
