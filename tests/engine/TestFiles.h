#pragma once

// Temporary folders, whole-file reads and writes and a stand-in help compiler for the engine and
// command tests, on Linux and on Windows.

#include <gtest/gtest.h>
#ifndef _WIN32
#include <stdlib.h>
#include <sys/resource.h>
#endif

#include <chrono>
#include <csignal>
#include <filesystem>
#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/PortableTest.h"

// A fresh folder below the temporary folder, removed with everything in it at the end of the
// test. Its path ends with the system's delimiter; names joined with "/" get the system's
// delimiter too.
class TTempFolder {
public:
    TTempFolder() {
        FPath = portable::MakeTempFolder("quillan-test-");
        EXPECT_FALSE(FPath.empty());
    }
    ~TTempFolder() { portable::RemoveTree(FPath); }
    TTempFolder(const TTempFolder&) = delete;
    TTempFolder& operator=(const TTempFolder&) = delete;

    const std::string& Path() const { return FPath; }
    std::string operator/(const std::string& name) const { return FPath + portable::Native(name); }

private:
    std::string FPath;
};

inline std::string ReadWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

inline void WriteWholeFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline bool PathExists(const std::string& path) {
    return std::filesystem::exists(path);
}

// Replaces every occurrence of `from` in `text`.
inline std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// The names in `folder` (not below it) that begin with `prefix`, sorted.
inline std::vector<std::string> NamesStartingWith(const std::string& folder, const std::string& prefix) {
    std::vector<std::string> names;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ignored)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(prefix, 0) == 0)
            names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Temporary outputs left in `folder`.
inline std::vector<std::string> Leftovers(const std::string& folder) {
    return NamesStartingWith(folder, ".quillan-");
}

#ifndef _WIN32
// Files of this process (and of the programs it starts) may not grow beyond `bytes` while the
// object lives: a write past it fails with EFBIG ("File too large") instead of stopping the
// process, as a full file system would fail it.
class TFileSizeLimit {
public:
    explicit TFileSizeLimit(rlim_t bytes) {
        FOldHandler = std::signal(SIGXFSZ, SIG_IGN);
        ::getrlimit(RLIMIT_FSIZE, &FOld);
        struct rlimit limit = FOld;
        limit.rlim_cur = bytes;
        EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
    }
    ~TFileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &FOld);
        std::signal(SIGXFSZ, FOldHandler);
    }
    TFileSizeLimit(const TFileSizeLimit&) = delete;
    TFileSizeLimit& operator=(const TFileSizeLimit&) = delete;

private:
    struct rlimit FOld {};
    void (*FOldHandler)(int) = SIG_DFL;
};
#endif

// A stand-in help compiler named `name` in `folder`: it writes the arguments it was given, one
// a line, into Record. On Linux a shell script; on Windows a small program built with the tests,
// which writes the whole command line it was started with as its first line.
struct TStandInCompiler {
    std::string Path;
    std::string Record;

    TStandInCompiler(const std::string& folder, const std::string& name) {
#ifdef _WIN32
        Path = folder + name + ".exe";
        Record = Path + ".record";
        std::error_code ec;
        std::filesystem::copy_file(QUILLAN_STAND_IN_COMPILER, Path, ec);
        EXPECT_FALSE(ec) << ec.message();
#else
        Path = folder + name;
        Record = folder + "record.txt";
        WriteWholeFile(Path, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + Record +
                                 ".part' && mv '" + Record + ".part' '" + Record + "'\n");
        std::filesystem::permissions(Path, std::filesystem::perms::owner_all);
#endif
    }

    // The record, once the stand-in has written it (empty after ten seconds without it). A
    // record is never empty; a read that finds it so came before the system let go of the file.
    std::string WaitForRecord() const {
        for (int i = 0; i < 1000; ++i) {
            if (PathExists(Record)) {
                const std::string record = ReadWholeFile(Record);
                if (!record.empty())
                    return record;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return {};
    }
    // The arguments the stand-in was given, one a line.
    std::string Arguments() const {
        const std::string record = WaitForRecord();
#ifdef _WIN32
        const std::size_t firstLineEnd = record.find('\n');
        return firstLineEnd == std::string::npos ? std::string() : record.substr(firstLineEnd + 1);
#else
        return record;
#endif
    }
#ifdef _WIN32
    // The command line the stand-in was started with.
    std::string CommandLine() const {
        const std::string record = WaitForRecord();
        return record.substr(0, record.find('\n'));
    }
#endif
};
