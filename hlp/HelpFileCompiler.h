#pragma once

// The help-file back end of the help compiler: takes the model of a help project, topic by
// topic, and writes the WinHelp 4 file.

#include "helpsource/HelpSource.h"

#include <cstdint>
#include <memory>
#include <string>

struct THelpFileReport {
    long Topics = 0;
    long Pictures = 0;
    std::uint64_t Size = 0;
    std::string Path;
};

// The help file a project makes: HLP= of [OPTIONS] (relative to the project's folder), else
// the project's name with ".hlp" (".HLP" beside a project named in capitals) in its folder.
std::string HelpFileTarget(const THelpProject& project);

class THelpFileWriter : public THelpSink {
public:
    // Opens a temporary file beside the target; raises EWin32Error when it cannot. `threaded`:
    // the records are laid out in blocks, compressed and written on a thread of their own (when
    // there is more than one processor); the file is the same either way.
    THelpFileWriter(const THelpProject& project, THelpDiagnostics& diagnostics, bool threaded = true);
    ~THelpFileWriter() override;

    void BeginDocument(const THelpDocument& document) override;
    void Topic(TTopic& topic) override;

    // Writes the rest and renames the file over the target.
    THelpFileReport Commit();

private:
    struct TState;
    std::unique_ptr<TState> FState;
};

// How the compile reads the help-source documents: each topic's run text in one buffer, a
// large document in two halves on two threads.
THelpReadOptions CompileReadOptions();

// Reads the project and writes its help file when the check finds no error; diagnostics
// (those of the check included) go to `diagnostics`. Gives the report; Path is empty when
// nothing was written. Raises as ReadHelpProject does.
THelpFileReport CompileHelpProject(const std::string& projectPath, THelpDiagnostics& diagnostics,
                                   THelpCheckCounts* counts = nullptr);
// The same for a project already read, its documents read with `options` (tests choose where
// a document is split).
THelpFileReport CompileHelpProject(const THelpProject& project, THelpDiagnostics& diagnostics,
                                   THelpCheckCounts* counts = nullptr,
                                   const THelpReadOptions& options = CompileReadOptions());
