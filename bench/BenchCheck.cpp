// Checks the help project made from one document with `quillan-hc --check` and, in the same
// run, copies the project's help-source file with `cat SRC > DST`; prints both times (best of
// N runs), their ratio and the checker's peak memory (maximum resident set size of the child).
//
//   quillan-bench-check --converter PATH --checker PATH [--runs N] [--verbose] SOURCE.rtf
//
// The document is converted once, untimed, into SOURCE.RT2/.HPJ/.CNT beside it.

#include "bench/BenchRun.h"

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

namespace {

std::string WithoutExtension(const std::string& path) {
    const std::size_t dot = path.rfind('.');
    return dot == std::string::npos ? path : path.substr(0, dot);
}

int Usage() {
    std::fprintf(stderr,
                 "Usage: quillan-bench-check --converter PATH --checker PATH [--runs N] [--verbose] SOURCE.rtf\n");
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    std::string converter;
    std::string checker;
    std::string source;
    int runs = 5;
    bool verbose = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--converter") == 0 && i + 1 < argc)
            converter = argv[++i];
        else if (std::strcmp(argv[i], "--checker") == 0 && i + 1 < argc)
            checker = argv[++i];
        else if (std::strcmp(argv[i], "--verbose") == 0)
            verbose = true;
        else if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc)
            runs = std::max(1, std::atoi(argv[++i]));
        else if (argv[i][0] == '-' || !source.empty())
            return Usage();
        else
            source = argv[i];
    }
    if (converter.empty() || checker.empty() || source.empty())
        return Usage();

    const std::string base = WithoutExtension(source);
    const std::string images = base + "-images";
    const std::string copy = base + ".copy";
    ::mkdir(images.c_str(), 0700);
    const TResult converted = Run({converter, "-o", images, source}, "/dev/null");
    if (converted.ExitCode != 0) {
        std::fprintf(stderr, "converting %s failed: exit %d\n", source.c_str(), converted.ExitCode);
        return 1;
    }
    const std::string helpSource = base + ".RT2";
    const std::string project = base + ".HPJ";
    // Bring the help source into the page cache so that neither side pays for the first read.
    Run({"/bin/cat", helpSource}, "/dev/null");

    std::vector<double> catTimes;
    std::vector<double> checkTimes;
    std::vector<double> catCpu;
    std::vector<double> checkCpu;
    long maxRss = 0;
    std::string summary;
    for (int r = 0; r < runs; ++r) {
        ::unlink(copy.c_str());
        ::sync();
        const TResult cat = Run({"/bin/cat", helpSource}, copy);
        ::sync();
        const std::string report = base + ".check";
        const TResult check = Run({checker, "--check", project}, report);
        // Exit 1 means the project has errors, which a converted document may well have.
        if (cat.ExitCode != 0 || (check.ExitCode != 0 && check.ExitCode != 1)) {
            std::fprintf(stderr, "run %d failed: cat exit %d, checker exit %d\n", r + 1, cat.ExitCode, check.ExitCode);
            return 1;
        }
        if (FILE* f = std::fopen(report.c_str(), "rb")) {
            // The summary is the report's last line.
            char line[512];
            while (std::fgets(line, sizeof line, f))
                summary = line;
            std::fclose(f);
        }
        ::unlink(report.c_str());
        catTimes.push_back(cat.Seconds);
        checkTimes.push_back(check.Seconds);
        catCpu.push_back(cat.CpuSeconds);
        checkCpu.push_back(check.CpuSeconds);
        maxRss = std::max(maxRss, check.MaxRssKb);
    }
    ::unlink(copy.c_str());
    for (const char* ext : {".RT2", ".HPJ", ".CNT"})
        ::unlink((base + ext).c_str());
    if (DIR* dir = ::opendir(images.c_str())) {
        while (const dirent* entry = ::readdir(dir))
            if (entry->d_name[0] != '.')
                ::unlink((images + "/" + entry->d_name).c_str());
        ::closedir(dir);
    }
    ::rmdir(images.c_str());

    if (verbose)
        for (std::size_t r = 0; r < catTimes.size(); ++r)
            std::printf("run %-2zu            : cat %.3f s (CPU %.3f s), quillan-hc --check %.3f s (CPU %.3f s), "
                        "ratio %.2f\n",
                        r + 1, catTimes[r], catCpu[r], checkTimes[r], checkCpu[r], checkTimes[r] / catTimes[r]);
    std::sort(catTimes.begin(), catTimes.end());
    std::sort(checkTimes.begin(), checkTimes.end());
    const double catBest = catTimes.front();
    const double checkBest = checkTimes.front();
    const double catMedian = catTimes[catTimes.size() / 2];
    const double checkMedian = checkTimes[checkTimes.size() / 2];
    std::printf("check summary      : %s", summary.c_str());
    std::printf("cat SRC.RT2 > DST  : best %.3f s, median %.3f s\n", catBest, catMedian);
    std::printf("quillan-hc --check : best %.3f s, median %.3f s\n", checkBest, checkMedian);
    std::printf("ratio              : best %.2f, median %.2f\n", checkBest / catBest, checkMedian / catMedian);
    std::sort(catCpu.begin(), catCpu.end());
    std::sort(checkCpu.begin(), checkCpu.end());
    std::printf("CPU time (best)    : cat %.3f s, quillan-hc --check %.3f s\n", catCpu.front(), checkCpu.front());
    std::printf("peak memory        : %.1f MB\n", static_cast<double>(maxRss) / 1024.0);
    return 0;
}
