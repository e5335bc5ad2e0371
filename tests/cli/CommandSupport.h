#pragma once

// quillan-convert run as a program by the tests: a private home, temporary folder and registry
// hive, the log lines without their stamps, and documents with pictures.

#include <gtest/gtest.h>
#ifndef _WIN32
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#endif

#include <regex>
#include <string>
#include <vector>

#include "tests/engine/TestFiles.h"
#include "tests/support/TestRegistry.h"

struct TRun {
    int ExitCode = -1;
    std::string Out;
    std::string Err;
};

#ifdef _WIN32
// A private home, temporary folder and registry for the command, all inside one folder: the
// registry is a test key of its own, removed at the end.
class TCommandFolder : public TTempFolder {
public:
    TCommandFolder() : FRegistry(Path()) {
        portable::MakeFolder(*this / "home");
        portable::MakeFolder(*this / "tmp");
    }

    // Unused on Windows, where the system's locale stays.
    std::string Locale = "C";

    // Writes the settings key with the given "name"="value" pairs.
    void WriteSettings(const std::vector<std::pair<std::string, std::string>>& values) const {
        FRegistry.WriteSettings(values);
    }

    // Runs the command in `workingFolder` (the test's own when empty).
    TRun Run(const std::vector<std::string>& args, const std::string& workingFolder = "") const {
        std::vector<std::string> argv = {QUILLAN_CONVERT};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<std::pair<std::string, std::string>> env = {{"HOME", *this / "home"}, FRegistry.Variable()};
        for (const auto& variable : portable::TempFolderVariables(*this / "tmp"))
            env.push_back(variable);
        const portable::TProgramRun program =
            portable::RunProgram(argv, env, workingFolder, StdoutPath(), StderrPath());
        EXPECT_TRUE(program.Started) << QUILLAN_CONVERT;
        // Standard output and error are text streams: their line ends are CR LF on Windows.
        return {program.ExitCode, ReplaceAll(program.Out, "\r\n", "\n"), ReplaceAll(program.Err, "\r\n", "\n")};
    }

    std::string StdoutPath() const { return *this / "stdout.txt"; }
    std::string StderrPath() const { return *this / "stderr.txt"; }

private:
    portable::TTestRegistry FRegistry;
};
#else
// A private home, temporary folder and registry hive for the command, all inside one folder.
class TCommandFolder : public TTempFolder {
public:
    TCommandFolder() {
        ::mkdir((*this / "home").c_str(), 0700);
        ::mkdir((*this / "tmp").c_str(), 0700);
    }
    std::string Hive() const { return *this / "registry.reg"; }

    // The command's LC_ALL.
    std::string Locale = "C";

    // Writes the settings key with the given "name"="value" pairs (values escaped here).
    void WriteSettings(const std::vector<std::pair<std::string, std::string>>& values) const {
        std::string text = "REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Software\\Velmora\\Quillan]\r\n";
        for (const auto& [name, value] : values) {
            std::string escaped;
            for (char c : value) {
                if (c == '\\' || c == '"')
                    escaped += '\\';
                escaped += c;
            }
            text += "\"" + name + "\"=\"" + escaped + "\"\r\n";
        }
        WriteWholeFile(Hive(), text);
    }

    // Starts the command in `workingFolder` (the test's own when empty), its standard output
    // and error going to files of the folder; gives its process id, 0 when it did not start.
    pid_t Start(const std::vector<std::string>& args, const std::string& workingFolder = "") const {
        std::vector<std::string> argvText = {QUILLAN_CONVERT};
        argvText.insert(argvText.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& a : argvText)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        std::vector<std::string> envText = {"LC_ALL=" + Locale, "PATH=/usr/bin:/bin", "HOME=" + *this / "home",
                                            "TMPDIR=" + *this / "tmp", "QUILLAN_REGISTRY=" + Hive()};
        std::vector<char*> env;
        for (std::string& e : envText)
            env.push_back(e.data());
        env.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, StdoutPath().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, 2, StderrPath().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (!workingFolder.empty())
            posix_spawn_file_actions_addchdir_np(&actions, workingFolder.c_str());
        pid_t pid = 0;
        const int started = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), env.data());
        posix_spawn_file_actions_destroy(&actions);
        EXPECT_EQ(started, 0) << QUILLAN_CONVERT;
        return started == 0 ? pid : 0;
    }

    // Runs the command in `workingFolder` (the test's own when empty).
    TRun Run(const std::vector<std::string>& args, const std::string& workingFolder = "") const {
        TRun run;
        const pid_t pid = Start(args, workingFolder);
        if (pid == 0)
            return run;
        int status = 0;
        ::waitpid(pid, &status, 0);
        run.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        run.Out = ReadWholeFile(StdoutPath());
        run.Err = ReadWholeFile(StderrPath());
        return run;
    }

    std::string StdoutPath() const { return *this / "stdout.txt"; }
    std::string StderrPath() const { return *this / "stderr.txt"; }
};
#endif

// The log lines without their time stamps; every line must carry one.
inline std::vector<std::string> Messages(const std::string& output) {
#ifdef _WIN32
    static const std::regex stamped("^" + portable::TimeStampPattern() + "> (.*)$");
#else
    static const std::regex stamped("^[0-9]{2}:[0-9]{2}:[0-9]{2}> (.*)$");
#endif
    std::vector<std::string> messages;
    std::size_t from = 0;
    for (std::size_t end = output.find('\n'); end != std::string::npos; end = output.find('\n', from)) {
        const std::string line = output.substr(from, end - from);
        std::smatch m;
        EXPECT_TRUE(std::regex_match(line, m, stamped)) << line;
        messages.push_back(m.size() > 1 ? m[1].str() : line);
        from = end + 1;
    }
    EXPECT_EQ(from, output.size()) << "last line without line end";
    return messages;
}

// A document with one Windows metafile picture of 18 bytes.
const std::string PictureDocument = "{\\rtf1{\\pict\\wmetafile8\\picw10\\pich10\r\n"
                                    "010009000003090000000000\r\n"
                                    "030000000000}}\r\n";

// A metafile picture group whose data, after the 3 bytes 01 00 09, is `bytes` bytes made from
// `seed`, in lines of 128 digits.
inline std::string PictureGroup(std::size_t bytes, unsigned seed) {
    static const char digits[] = "0123456789abcdef";
    std::string group = "{\\pict\\wmetafile8\\picw100\\pich100\r\n010009";
    unsigned x = seed * 2654435761u + 1;
    for (std::size_t i = 0; i < bytes; ++i) {
        x = x * 1103515245u + 12345u;
        const unsigned b = (x >> 16) & 0xFF;
        group += digits[b >> 4];
        group += digits[b & 15];
        if (i % 64 == 60)
            group += "\r\n";
    }
    return group + "}";
}
