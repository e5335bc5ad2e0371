// Converts one document with quillan-convert and, in the same run, copies it with
// `cat SRC > DST`; prints both times (best of N runs), their ratio and the converter's peak
// memory (maximum resident set size of the child).
//
//   quillan-bench --converter PATH [--runs N] [--verbose] SOURCE.rtf
//
// --verbose also prints the times of every run, in the order run.

#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

namespace {

struct TResult {
    double Seconds = 0;
    long MaxRssKb = 0;
    int ExitCode = -1;
};

// Runs `args` with standard output going to `stdoutPath`; no shell is involved.
TResult Run(const std::vector<std::string>& args, const std::string& stdoutPath) {
    std::vector<std::string> copy = args;
    std::vector<char*> argv;
    for (std::string& a : copy)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, stdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);

    TResult result;
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        std::perror(argv[0]);
        return result;
    }
    int status = 0;
    struct rusage usage {};
    while (wait4(pid, &status, 0, &usage) < 0) {
    }
    result.Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    posix_spawn_file_actions_destroy(&actions);
    result.MaxRssKb = usage.ru_maxrss;
    result.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

std::string WithoutExtension(const std::string& path) {
    const std::size_t dot = path.rfind('.');
    return dot == std::string::npos ? path : path.substr(0, dot);
}

// Both sides write new files in every run: an overwritten file costs the file system more
// than a new one, and the copy does not overwrite either.
void RemoveOutputs(const std::string& base, const std::string& copy, const std::string& images) {
    for (const char* ext : {".RT2", ".HPJ", ".CNT"})
        ::unlink((base + ext).c_str());
    ::unlink(copy.c_str());
    if (DIR* dir = ::opendir(images.c_str())) {
        while (const dirent* entry = ::readdir(dir))
            if (entry->d_name[0] != '.')
                ::unlink((images + "/" + entry->d_name).c_str());
        ::closedir(dir);
    }
}

int Usage() {
    std::fprintf(stderr, "Usage: quillan-bench --converter PATH [--runs N] [--verbose] SOURCE.rtf\n");
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    std::string converter;
    std::string source;
    int runs = 5;
    bool verbose = false; // every run's times too
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--converter") == 0 && i + 1 < argc)
            converter = argv[++i];
        else if (std::strcmp(argv[i], "--verbose") == 0)
            verbose = true;
        else if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc)
            runs = std::max(1, std::atoi(argv[++i]));
        else if (argv[i][0] == '-' || !source.empty())
            return Usage();
        else
            source = argv[i];
    }
    if (converter.empty() || source.empty())
        return Usage();

    const std::string base = WithoutExtension(source);
    const std::string copy = base + ".copy";
    const std::string images = base + "-images";
    ::mkdir(images.c_str(), 0700);

    // Bring the source into the page cache so that neither side pays for the first read.
    Run({"/bin/cat", source}, "/dev/null");

    std::vector<double> catTimes;
    std::vector<double> convertTimes;
    long maxRss = 0;
    for (int r = 0; r < runs; ++r) {
        RemoveOutputs(base, copy, images);
        // Dirty pages of the last run are written out now, not by the system's flusher during
        // the next timed command.
        ::sync();
        const TResult cat = Run({"/bin/cat", source}, copy);
        ::sync();
        const TResult conv = Run({converter, "-o", images, source}, "/dev/null");
        if (cat.ExitCode != 0 || conv.ExitCode != 0) {
            std::fprintf(stderr, "run %d failed: cat exit %d, converter exit %d\n", r + 1, cat.ExitCode, conv.ExitCode);
            return 1;
        }
        catTimes.push_back(cat.Seconds);
        convertTimes.push_back(conv.Seconds);
        maxRss = std::max(maxRss, conv.MaxRssKb);
    }
    RemoveOutputs(base, copy, images);
    ::rmdir(images.c_str());

    if (verbose)
        for (std::size_t r = 0; r < catTimes.size(); ++r)
            std::printf("run %-2zu            : cat %.3f s, quillan-convert %.3f s, ratio %.2f\n", r + 1, catTimes[r],
                        convertTimes[r], convertTimes[r] / catTimes[r]);
    std::sort(catTimes.begin(), catTimes.end());
    std::sort(convertTimes.begin(), convertTimes.end());
    const double catBest = catTimes.front();
    const double convertBest = convertTimes.front();
    const double catMedian = catTimes[catTimes.size() / 2];
    const double convertMedian = convertTimes[convertTimes.size() / 2];

    struct stat st {};
    ::stat(source.c_str(), &st);
    std::printf("source            : %s (%.1f MB)\n", source.c_str(), static_cast<double>(st.st_size) / (1024 * 1024));
    std::printf("runs              : %d\n", runs);
    std::printf("cat SRC > DST     : best %.3f s, median %.3f s\n", catBest, catMedian);
    std::printf("quillan-convert   : best %.3f s, median %.3f s\n", convertBest, convertMedian);
    std::printf("ratio (best)      : %.2f\n", convertBest / catBest);
    std::printf("ratio (median)    : %.2f\n", convertMedian / catMedian);
    std::printf("peak memory       : %.1f MB (maximum resident set of the converter)\n",
                static_cast<double>(maxRss) / 1024);
    return 0;
}
