#pragma once

// Starting another program from a command line, without a shell.

#include <chrono>
#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

// Splits a command line as the platform's usual rules do: blanks separate, double quotes group,
// and "" inside quotes stands for one quote.
std::vector<std::string> SplitCommandLine(const std::string& commandLine);

// Starts the program of the split command line and returns at once; it is not waited for
// (a reaper collects it so that no zombie stays). On failure the last OS error holds the reason.
bool StartProcess(const std::string& commandLine);

// How a program ended: its exit status, or the signal that ended it.
struct TProcessExit {
    bool Signalled = false;
    int Code = 0; // the exit status, or the signal number when Signalled
    bool Failed() const { return Signalled || Code != 0; }
};

// A program started from a command line whose standard output and error are read line by
// line, and whose end is noticed. Nothing here blocks except Wait; a window watches the two
// handles and calls ReadAvailable and Poll, a command-line tool calls Wait.
class TChildProcess {
public:
    // One line of the program's output, without its line end; `isError` for standard error.
    using TLineSink = std::function<void(const std::string& line, bool isError)>;

    TChildProcess() = default;
    // A program still running is left to run: its pipes are closed and a reaper collects it.
    ~TChildProcess();
    TChildProcess(const TChildProcess&) = delete;
    TChildProcess& operator=(const TChildProcess&) = delete;

    // Starts the program with its standard output and error on pipes (standard input is the
    // caller's) and SIGPIPE ignored, so that it runs on when nobody reads its output any more.
    // False when it could not be started; the last OS error then holds the reason.
    bool Start(const std::string& commandLine);

    // The reading ends of the two pipes (non-blocking), -1 once the pipe has ended.
    int OutputHandle() const { return FFd[0]; }
    int ErrorHandle() const { return FFd[1]; }

    // Hands every whole line that can be read now to `sink`; at the end of a pipe also the
    // unfinished last line.
    void ReadAvailable(const TLineSink& sink);
    // True once the program has ended; the output it left in the pipes has then been handed
    // to `sink`, and ExitStatus() and Elapsed() are set. Does not block.
    bool Poll(const TLineSink& sink);
    // Blocks until the program ends, handing its lines to `sink` as they come.
    TProcessExit Wait(const TLineSink& sink);

    bool Running() const { return FPid > 0 && !FEnded; }
    const TProcessExit& ExitStatus() const { return FExit; }
    // From the start to the moment the end was noticed, in days.
    double Elapsed() const;

private:
    void ReadPipe(int index, bool toEnd, const TLineSink& sink);
    void ClosePipes();

    pid_t FPid = -1;
    int FFd[2] = {-1, -1};
#ifdef _WIN32
    void* FProcess = nullptr; // the program's process handle
#endif
    std::string FPending[2];
    bool FEnded = false;
    TProcessExit FExit;
    std::chrono::steady_clock::time_point FStarted;
    std::chrono::steady_clock::time_point FFinished;
};
