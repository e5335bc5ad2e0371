#include "platform/Process.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <mutex>
#include <thread>

extern char** environ;

namespace {

// Starts the split command line; false with errno set when it cannot be started.
bool Spawn(const std::string& commandLine, const posix_spawn_file_actions_t* actions,
           const posix_spawnattr_t* attributes, pid_t& pid) {
    std::vector<std::string> args = SplitCommandLine(commandLine);
    if (args.empty() || args[0].empty()) {
        errno = ENOENT;
        return false;
    }
    std::vector<char*> argv;
    for (std::string& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);

    const int result = ::posix_spawnp(&pid, argv[0], actions, attributes, argv.data(), environ);
    if (result != 0) {
        errno = result;
        return false;
    }
    return true;
}

// Nobody waits for the program; a thread only collects it when it ends.
void ReapLater(pid_t pid) {
    std::thread([pid]() {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
}

TProcessExit ExitFromStatus(int status) {
    TProcessExit exit;
    if (WIFSIGNALED(status)) {
        exit.Signalled = true;
        exit.Code = WTERMSIG(status);
    } else if (WIFEXITED(status)) {
        exit.Code = WEXITSTATUS(status);
    }
    return exit;
}

void CloseHandle(int& fd) {
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

} // namespace

bool StartProcess(const std::string& commandLine) {
    pid_t pid = 0;
    if (!Spawn(commandLine, nullptr, nullptr, pid))
        return false;
    ReapLater(pid);
    return true;
}

TChildProcess::~TChildProcess() {
    ClosePipes();
    if (Running())
        ReapLater(FPid);
}

bool TChildProcess::Start(const std::string& commandLine) {
    int out[2] = {-1, -1};
    int err[2] = {-1, -1};
    if (::pipe2(out, O_CLOEXEC) != 0)
        return false;
    if (::pipe2(err, O_CLOEXEC) != 0) {
        const int saved = errno;
        ::close(out[0]);
        ::close(out[1]);
        errno = saved;
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    // The program outlives its watcher when the watcher's program ends first: with SIGPIPE
    // ignored, its writes into the then unread pipes fail instead of ending it. Blocking it would
    // not do: a shell resets its signal mask when it starts a command, and a SIGPIPE waiting then
    // ends it; an ignored signal stays ignored through exec, and shells leave it so. The program
    // takes the disposition this process has while it starts, so it is ignored here meanwhile.
    pid_t pid = 0;
    bool started = false;
    int saved = 0;
    {
        static std::mutex starting;
        std::lock_guard<std::mutex> lock(starting);
        struct sigaction ignore = {};
        struct sigaction previous = {};
        ignore.sa_handler = SIG_IGN;
        ::sigemptyset(&ignore.sa_mask);
        ::sigaction(SIGPIPE, &ignore, &previous);
        started = Spawn(commandLine, &actions, nullptr, pid);
        saved = errno;
        ::sigaction(SIGPIPE, &previous, nullptr);
    }
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(err[1]);
    if (!started) {
        ::close(out[0]);
        ::close(err[0]);
        errno = saved;
        return false;
    }
    FPid = pid;
    FFd[0] = out[0];
    FFd[1] = err[0];
    for (int fd : FFd)
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    FStarted = std::chrono::steady_clock::now();
    return true;
}

void TChildProcess::ReadPipe(int index, bool toEnd, const TLineSink& sink) {
    int& fd = FFd[index];
    std::string& pending = FPending[index];
    char buffer[4096];
    while (fd >= 0) {
        const ssize_t count = ::read(fd, buffer, sizeof buffer);
        if (count < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN && !toEnd)
                return;
        }
        if (count <= 0) {
            // The end of the pipe (or, once the program has ended, nothing more to wait for).
            CloseHandle(fd);
            break;
        }
        pending.append(buffer, std::size_t(count));
        std::size_t from = 0;
        for (std::size_t end = pending.find('\n'); end != std::string::npos; end = pending.find('\n', from)) {
            std::size_t length = end - from;
            if (length > 0 && pending[end - 1] == '\r')
                --length;
            sink(pending.substr(from, length), index == 1);
            from = end + 1;
        }
        pending.erase(0, from);
    }
    if (fd < 0 && !pending.empty()) {
        if (pending.back() == '\r')
            pending.pop_back();
        sink(pending, index == 1);
        pending.clear();
    }
}

void TChildProcess::ReadAvailable(const TLineSink& sink) {
    ReadPipe(0, false, sink);
    ReadPipe(1, false, sink);
}

bool TChildProcess::Poll(const TLineSink& sink) {
    if (FPid <= 0)
        return false;
    if (FEnded)
        return true;
    ReadAvailable(sink);
    int status = 0;
    pid_t result;
    while ((result = ::waitpid(FPid, &status, WNOHANG)) < 0 && errno == EINTR) {
    }
    if (result == 0)
        return false;
    FFinished = std::chrono::steady_clock::now();
    FExit = result == FPid ? ExitFromStatus(status) : TProcessExit{};
    FEnded = true;
    // What the program wrote before it ended is in the pipes; a program it started itself
    // and left behind is not waited for.
    ReadPipe(0, true, sink);
    ReadPipe(1, true, sink);
    ClosePipes();
    return true;
}

TProcessExit TChildProcess::Wait(const TLineSink& sink) {
    while (!Poll(sink)) {
        pollfd fds[2];
        nfds_t count = 0;
        for (int fd : FFd)
            if (fd >= 0)
                fds[count++] = pollfd{fd, POLLIN, 0};
        if (count == 0) {
            int status = 0;
            while (::waitpid(FPid, &status, 0) < 0 && errno == EINTR) {
            }
            FFinished = std::chrono::steady_clock::now();
            FExit = ExitFromStatus(status);
            FEnded = true;
            break;
        }
        // The pipes stay open as long as any program holds them, so the end of the program
        // itself is looked for now and then.
        ::poll(fds, count, 100);
    }
    return FExit;
}

double TChildProcess::Elapsed() const {
    const auto end = FEnded ? FFinished : std::chrono::steady_clock::now();
    return std::chrono::duration<double>(end - FStarted).count() / 86400.0;
}

void TChildProcess::ClosePipes() {
    CloseHandle(FFd[0]);
    CloseHandle(FFd[1]);
}
