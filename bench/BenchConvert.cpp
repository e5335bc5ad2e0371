// Converts one document with quillan-convert and, in the same run, copies it with
// `cat SRC > DST`; prints the times (best and median of N runs), their ratios and the
// converter's peak memory (maximum resident set size of the child). Each run times a first
// conversion (no outputs there) and a reconversion (the outputs of the first one there).
//
//   quillan-bench --converter PATH [--runs N] [--verbose] SOURCE.rtf
//
// --verbose also prints the times of every run, in the order run.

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

// The copy and the first conversion write new files in every run; the reconversion finds the
// first conversion's outputs in place, and a second copy the first one's.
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
    int runs = 9;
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
    std::vector<double> catOverTimes;
    std::vector<double> firstTimes;
    std::vector<double> againTimes;
    long firstRss = 0;
    long againRss = 0;
    const std::vector<std::string> convert = {converter, "-o", images, source};
    for (int r = 0; r < runs; ++r) {
        RemoveOutputs(base, copy, images);
        // Dirty pages of the last command are written out now, not by the system's flusher
        // during the next timed one.
        ::sync();
        const TResult cat = Run({"/bin/cat", source}, copy);
        ::sync();
        const TResult first = Run(convert, "/dev/null");
        ::sync();
        const TResult again = Run(convert, "/dev/null");
        ::sync();
        // The copy made again over the one there, as the reconversion replaces its outputs.
        const TResult catOver = Run({"/bin/cat", source}, copy);
        if (cat.ExitCode != 0 || first.ExitCode != 0 || again.ExitCode != 0 || catOver.ExitCode != 0) {
            std::fprintf(stderr, "run %d failed: cat exit %d, converter exit %d and %d\n", r + 1, cat.ExitCode,
                         first.ExitCode, again.ExitCode);
            return 1;
        }
        catTimes.push_back(cat.Seconds);
        catOverTimes.push_back(catOver.Seconds);
        firstTimes.push_back(first.Seconds);
        againTimes.push_back(again.Seconds);
        firstRss = std::max(firstRss, first.MaxRssKb);
        againRss = std::max(againRss, again.MaxRssKb);
    }
    RemoveOutputs(base, copy, images);
    ::rmdir(images.c_str());

    if (verbose)
        for (std::size_t r = 0; r < catTimes.size(); ++r)
            std::printf("run %-2zu            : cat %.3f s, first conversion %.3f s (%.2f), reconversion %.3f s "
                        "(%.2f)\n",
                        r + 1, catTimes[r], firstTimes[r], firstTimes[r] / catTimes[r], againTimes[r],
                        againTimes[r] / catTimes[r]);
    const auto best = [](std::vector<double> v) { return *std::min_element(v.begin(), v.end()); };
    const auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };

    struct stat st {};
    ::stat(source.c_str(), &st);
    std::printf("source            : %s (%.1f MB)\n", source.c_str(), static_cast<double>(st.st_size) / (1024 * 1024));
    std::printf("runs              : %d\n", runs);
    std::printf("cat SRC > DST     : best %.3f s, median %.3f s (DST new)\n", best(catTimes), median(catTimes));
    std::printf("cat SRC > DST     : best %.3f s, median %.3f s (DST there; ratio to it: reconversion best %.2f, "
                "median %.2f)\n",
                best(catOverTimes), median(catOverTimes), best(againTimes) / best(catOverTimes),
                median(againTimes) / median(catOverTimes));
    const struct {
        const char* Name;
        const std::vector<double>& Times;
        long Rss;
    } rows[] = {{"first conversion", firstTimes, firstRss}, {"reconversion", againTimes, againRss}};
    for (const auto& row : rows) {
        std::printf("%-18s: best %.3f s, median %.3f s; ratio to cat: best %.2f, median %.2f; peak memory %.1f MB\n",
                    row.Name, best(row.Times), median(row.Times), best(row.Times) / best(catTimes),
                    median(row.Times) / median(catTimes), static_cast<double>(row.Rss) / 1024);
    }
    return 0;
}
