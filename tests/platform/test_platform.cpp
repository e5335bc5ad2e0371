#include "platform/Exceptions.h"
#include "platform/Files.h"
#include "platform/Paths.h"
#include "platform/Process.h"
#include "platform/SystemInfo.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <ostream>
#include <string>
#include <vector>

namespace {

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void WriteAll(const std::string& path, const std::string& data) {
    std::ofstream(path, std::ios::binary) << data;
}

class TempDir : public ::testing::Test {
protected:
    void SetUp() override {
        char name[] = "/tmp/quillan-platform-XXXXXX";
        ASSERT_NE(::mkdtemp(name), nullptr);
        dir = name;
    }
    void TearDown() override { std::system(("rm -rf '" + dir + "'").c_str()); }
    std::string dir;
};

} // namespace

TEST(CheckOsResult, MissingFileGivesPrefixSystemTextAndCode) {
    FileHandle file = OpenFileForReading("/nonexistent/quillan/file.rtf");
    ASSERT_FALSE(file.IsOpen());
    try {
        CheckOsResult("prefix", file.IsOpen());
        FAIL() << "nothing raised";
    } catch (const EWin32Error& e) {
        EXPECT_EQ(e.Message(), "prefixNo such file or directory");
        EXPECT_EQ(e.ErrorCode(), 2u);
    }
}

TEST(CheckOsResult, RaisesNothingWhenOkOrNoErrorCode) {
    SetLastOsError(ENOENT);
    EXPECT_TRUE(CheckOsResult("x", true));
    SetLastOsError(0);
    EXPECT_FALSE(CheckOsResult("x", false));
}

TEST(CheckOsResult, ErrorTypesShareTheBase) {
    SetLastOsError(EACCES);
    try {
        CheckOsResult("Error creating \"a\": ", false);
        FAIL() << "nothing raised";
    } catch (const Exception& e) {
        EXPECT_STREQ(e.what(), "Error creating \"a\": Permission denied");
    }
}

TEST(SysErrorMessage, TrimsAndKnowsNothingOfUnknownCodes) {
    EXPECT_EQ(SysErrorMessage(ENOENT), "No such file or directory");
    EXPECT_EQ(SysErrorMessage(999999), "");
    for (std::uint32_t code = 1; code < 140; ++code) {
        std::string text = SysErrorMessage(code);
        SCOPED_TRACE(code);
        EXPECT_LE(text.size(), 255u);
        if (!text.empty()) {
            EXPECT_GT(static_cast<unsigned char>(text.back()), 32);
            EXPECT_NE(text.back(), '.');
        }
    }
}

TEST(Paths, PiecesEndAtAnyDelimiter) {
    struct Case {
        const char* path;
        const char* name;
        const char* folder;
        const char* ext;
        const char* changed; // with ".RT2"
    } cases[] = {
        {"C:\\docs\\report.rtf", "report.rtf", "C:\\docs\\", ".rtf", "C:\\docs\\report.RT2"},
        {"/home/u/report.Rtf", "report.Rtf", "/home/u/", ".Rtf", "/home/u/report.RT2"},
        {"report", "report", "", "", "report.RT2"},
        {"report.rtf.bak", "report.rtf.bak", "", ".bak", "report.rtf.RT2"},
        {"C:\\x.rtf\\report", "report", "C:\\x.rtf\\", "", "C:\\x.rtf\\report.RT2"},
        {"/x.rtf/report", "report", "/x.rtf/", "", "/x.rtf/report.RT2"},
        {"C:name.txt", "name.txt", "C:", ".txt", "C:name.RT2"},
        {"dir/.hidden", ".hidden", "dir/", ".hidden", "dir/.RT2"},
        {"", "", "", "", ".RT2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(ExtractFileName(c.path), c.name);
        EXPECT_EQ(ExtractFilePath(c.path), c.folder);
        EXPECT_EQ(ExtractFileExt(c.path), c.ext);
        EXPECT_EQ(ChangeFileExt(c.path, ".RT2"), c.changed);
    }
}

TEST_F(TempDir, OpeningAFolderFails) {
    FileHandle file = OpenFileForReading(dir);
    EXPECT_FALSE(file.IsOpen());
    EXPECT_EQ(GetLastOsError(), static_cast<std::uint32_t>(EISDIR));
}

TEST_F(TempDir, CreateWriteReadRoundTrip) {
    std::string path = dir + "/a.bin";
    WriteAll(path, "old contents that are longer");
    {
        FileHandle out = CreateFileAnew(path);
        ASSERT_TRUE(out.IsOpen());
        EXPECT_TRUE(WriteFileBytes(out, std::string("new\0data", 8)));
    }
    EXPECT_EQ(ReadAll(path), std::string("new\0data", 8));
    FileHandle in = OpenFileForReading(path);
    char buffer[16];
    EXPECT_EQ(ReadFileBytes(in, buffer, sizeof buffer), 8);
    EXPECT_EQ(ReadFileBytes(in, buffer, sizeof buffer), 0);
}

TEST_F(TempDir, CopyReplacesTargetAndFailureKeepsIt) {
    std::string source = dir + "/src.gif";
    std::string target = dir + "/BMP0000.gif";
    WriteAll(source, "picture");
    WriteAll(target, "older");
    ASSERT_EQ(::chmod(source.c_str(), 0444), 0);
    EXPECT_TRUE(CopyFileOver(source, target));
    EXPECT_EQ(ReadAll(target), "picture");
    EXPECT_TRUE(MakeFileWritable(target));
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0600, 0600u);

    WriteAll(target, "older");
    EXPECT_FALSE(CopyFileOver(dir + "/missing.gif", target));
    EXPECT_EQ(GetLastOsError(), static_cast<std::uint32_t>(ENOENT));
    EXPECT_FALSE(CopyFileOver(dir, target)); // a folder is no file to copy
    EXPECT_EQ(ReadAll(target), "older");
    EXPECT_FALSE(CopyFileOver(source, dir + "/no/such/folder/x.gif"));

    // Nothing but the two files is left behind.
    std::string listing;
    FILE* ls = ::popen(("ls -A '" + dir + "'").c_str(), "r");
    char line[256];
    while (std::fgets(line, sizeof line, ls))
        listing += line;
    ::pclose(ls);
    EXPECT_EQ(listing, "BMP0000.gif\nsrc.gif\n");
}

TEST_F(TempDir, FileExistsOnlyForRegularFiles) {
    WriteAll(dir + "/f", "x");
    EXPECT_TRUE(FileExists(dir + "/f"));
    EXPECT_FALSE(FileExists(dir));
    EXPECT_FALSE(FileExists(dir + "/missing"));
    EXPECT_EQ(GetLastOsError(), static_cast<std::uint32_t>(ENOENT));
}

TEST(SystemInfo, TempFolderEndsWithDelimiter) {
    const char* saved = std::getenv("TMPDIR");
    std::string keep = saved ? saved : "";
    ::setenv("TMPDIR", "/var/tmp", 1);
    EXPECT_EQ(GetTempFolder(), "/var/tmp/");
    ::setenv("TMPDIR", "/var/tmp/", 1);
    EXPECT_EQ(GetTempFolder(), "/var/tmp/");
    ::setenv("TMPDIR", "", 1);
    EXPECT_EQ(GetTempFolder(), "/tmp/");
    ::unsetenv("TMPDIR");
    EXPECT_EQ(GetTempFolder(), "/tmp/");
    char cwd[4096];
    ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
    ::setenv("TMPDIR", "relative/tmp", 1);
    EXPECT_EQ(GetTempFolder(), std::string(cwd) + (std::string(cwd) == "/" ? "" : "/") + "relative/tmp/");
    if (saved)
        ::setenv("TMPDIR", keep.c_str(), 1);
}

TEST(SystemInfo, LocaleTextsInTheCLocale) {
    EXPECT_EQ(TimeSeparator(), ':');
    EXPECT_EQ(DecimalSeparator(), '.');
    EXPECT_EQ(LongTimeFormat(), "%H:%M:%S");
    // The C locale names no language: the default is US English, not the invariant locale.
    EXPECT_EQ(GetUserDefaultLCID(), 0x0409);
}

TEST(SystemInfo, DateTimeValuesCountDaysFrom1899) {
    EXPECT_DOUBLE_EQ(EncodeDateTime(1899, 12, 30, 0, 0, 0, 0), 0.0);
    EXPECT_DOUBLE_EQ(EncodeDateTime(1900, 1, 1, 0, 0, 0, 0), 2.0);
    EXPECT_DOUBLE_EQ(EncodeDateTime(2000, 1, 1, 12, 0, 0, 0), 36526.5);
    EXPECT_EQ(FormatLongTime(EncodeDateTime(2026, 12, 16, 23, 5, 9, 0)), "23:05:09");
    EXPECT_EQ(FormatLongTime(EncodeDateTime(2026, 12, 16, 0, 0, 0, 0)), "00:00:00");
    double now = Now();
    EXPECT_GT(now, EncodeDateTime(2020, 1, 1, 0, 0, 0, 0));
}

TEST(CommandLine, SplitsLikeTheUsualRules) {
    struct Case {
        const char* line;
        std::vector<std::string> args;
    } cases[] = {
        {"", {}},
        {"   ", {}},
        {"a b  c", {"a", "b", "c"}},
        {"\"C:\\Program Files\\hcw.exe\" /c /r \"x.HPJ\"", {"C:\\Program Files\\hcw.exe", "/c", "/r", "x.HPJ"}},
        {"\"say \"\"hi\"\"\" x", {"say \"hi\"", "x"}},
        {"\"\" x", {"", "x"}},
        {"a\"b c\"d", {"ab cd"}},
        {"\"unterminated arg", {"unterminated arg"}},
        {"\ta\tb", {"a", "b"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(SplitCommandLine(c.line), c.args);
    }
}

TEST_F(TempDir, StartProcessRunsWithoutAShell) {
    std::string script = dir + "/record.sh";
    std::string record = dir + "/args.txt";
    WriteAll(script, "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]\\n' \"$a\"; done > '" + record + "'\n");
    ASSERT_EQ(::chmod(script.c_str(), 0755), 0);
    ASSERT_TRUE(StartProcess("\"" + script + "\" /c $(id) \"a;b|c\" `x`"));
    for (int i = 0; i < 200 && ReadAll(record).find("`x`") == std::string::npos; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(ReadAll(record), "[/c]\n[$(id)]\n[a;b|c]\n[`x`]\n");
}

TEST(Process, StartFailureLeavesTheReason) {
    EXPECT_FALSE(StartProcess("\"/nonexistent/hcw.exe\" /c x"));
    EXPECT_EQ(GetLastOsError(), static_cast<std::uint32_t>(ENOENT));
    EXPECT_FALSE(StartProcess(""));
    EXPECT_NE(GetLastOsError(), 0u);
}

// ---- a started program followed to its end

namespace {

struct TLine {
    std::string Text;
    bool IsError;
    bool operator==(const TLine& other) const { return Text == other.Text && IsError == other.IsError; }
};

std::ostream& operator<<(std::ostream& out, const TLine& line) {
    return out << (line.IsError ? "err:" : "out:") << line.Text;
}

} // namespace

TEST_F(TempDir, ChildProcessHandsOverItsLinesAndItsExit) {
    struct Case {
        const char* name;
        std::string script;
        std::vector<TLine> lines; // standard output first, then standard error (each in order)
        bool signalled;
        int code;
    };
    const Case cases[] = {
        {"two lines and status 3",
         "printf 'first line\\nsecond line\\n'; exit 3",
         {{"first line", false}, {"second line", false}},
         false,
         3},
        {"both pipes, status 0",
         "echo out; echo err >&2; echo 'out 2'",
         {{"out", false}, {"out 2", false}, {"err", true}},
         false,
         0},
        {"an unfinished last line and CR LF ends",
         "printf 'a\\r\\nb\\r\\nlast'",
         {{"a", false}, {"b", false}, {"last", false}},
         false,
         0},
        {"no output", "exit 0", {}, false, 0},
        {"ended by a signal", "echo going; kill -TERM $$", {{"going", false}}, true, 15},
        // The program ends while one it started still holds the pipes: its end is seen anyway.
        {"a program left behind", "sleep 5 & echo parent; exit 4", {{"parent", false}}, false, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string script = dir + "/child.sh";
        WriteAll(script, "#!/bin/sh\n" + c.script + "\n");
        ASSERT_EQ(::chmod(script.c_str(), 0755), 0);
        for (const bool waiting : {true, false}) {
            SCOPED_TRACE(waiting ? "Wait" : "Poll");
            TChildProcess process;
            ASSERT_TRUE(process.Start("\"" + script + "\""));
            EXPECT_TRUE(process.Running());
            std::vector<TLine> out, err;
            const auto sink = [&](const std::string& line, bool isError) {
                (isError ? err : out).push_back({line, isError});
            };
            if (waiting) {
                process.Wait(sink);
            } else {
                while (!process.Poll(sink))
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            EXPECT_FALSE(process.Running());
            out.insert(out.end(), err.begin(), err.end());
            EXPECT_EQ(out, c.lines);
            EXPECT_EQ(process.ExitStatus().Signalled, c.signalled);
            EXPECT_EQ(process.ExitStatus().Code, c.code);
            EXPECT_EQ(process.ExitStatus().Failed(), c.signalled || c.code != 0);
            EXPECT_EQ(process.OutputHandle(), -1);
            EXPECT_EQ(process.ErrorHandle(), -1);
            EXPECT_GT(process.Elapsed(), 0.0);
        }
    }
}

TEST_F(TempDir, ChildProcessReadsWithoutBlockingAndGivesTheStartError) {
    // A program that waits for a file before it writes its second line.
    const std::string script = dir + "/slow.sh";
    const std::string go = dir + "/go";
    WriteAll(script, "#!/bin/sh\necho ready\nwhile [ ! -e '" + go + "' ]; do sleep 0.01; done\necho done\n");
    ASSERT_EQ(::chmod(script.c_str(), 0755), 0);
    TChildProcess process;
    ASSERT_TRUE(process.Start(script));
    std::vector<std::string> lines;
    const auto sink = [&](const std::string& line, bool) { lines.push_back(line); };
    for (int i = 0; i < 1000 && lines.empty(); ++i) {
        EXPECT_FALSE(process.Poll(sink));
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(lines, std::vector<std::string>{"ready"});
    EXPECT_TRUE(process.Running());
    WriteAll(go, "");
    EXPECT_EQ(process.Wait(sink).Code, 0);
    EXPECT_EQ(lines, (std::vector<std::string>{"ready", "done"}));

    TChildProcess missing;
    EXPECT_FALSE(missing.Start("\"/nonexistent/hcw\" /c"));
    EXPECT_EQ(GetLastOsError(), static_cast<std::uint32_t>(ENOENT));
    EXPECT_FALSE(missing.Running());
    EXPECT_EQ(missing.OutputHandle(), -1);
}

// Temporary outputs of processes that no longer run are removed; those of a running process,
// other names and anything but a regular file stay.
TEST_F(TempDir, StaleTemporariesOfEndedProcessesAreRemoved) {
    // A process that has ended: its id is free.
    const pid_t ended = ::fork();
    if (ended == 0)
        ::_exit(0);
    ASSERT_GT(ended, 0);
    ::waitpid(ended, nullptr, 0);
    const std::string endedName = std::string(TemporaryPrefix) + std::to_string(ended) + "-3";
    const std::string runningName = std::string(TemporaryPrefix) + "1-7"; // process 1 always runs
    WriteAll(dir + "/" + endedName, "left by a killed run");
    WriteAll(dir + "/" + runningName, "being written");
    WriteAll(dir + "/" + std::string(TemporaryPrefix) + "notanumber", "kept");
    WriteAll(dir + "/BMP0000.WMF", "kept");
    ASSERT_EQ(::mkdir((dir + "/" + std::string(TemporaryPrefix) + std::to_string(ended) + "-4").c_str(), 0700), 0);
    RemoveStaleTemporaries(dir + "/");
    std::string listing;
    FILE* ls = ::popen(("ls -A '" + dir + "'").c_str(), "r");
    char line[256];
    while (std::fgets(line, sizeof line, ls))
        listing += line;
    ::pclose(ls);
    // In the order of `ls`: ".quillan-1-7" sorts first whatever the ended process's id.
    EXPECT_EQ(listing, runningName + "\n.quillan-" + std::to_string(ended) + "-4\n.quillan-notanumber\nBMP0000.WMF\n");
}

// A program whose watcher goes away first runs to its end: its writes into the pipes that nobody
// reads any more fail instead of ending it.
TEST_F(TempDir, ChildProcessOutlivesItsWatcher) {
    const std::string script = dir + "/late.sh";
    const std::string go = dir + "/go";
    const std::string done = dir + "/done";
    WriteAll(script, "#!/bin/sh\nwhile [ ! -e '" + go +
                         "' ]; do sleep 0.01; done\n"
                         "echo 'nobody reads this'\necho 'nor this' >&2\ntouch '" +
                         done + "'\n");
    ASSERT_EQ(::chmod(script.c_str(), 0755), 0);
    {
        TChildProcess process;
        ASSERT_TRUE(process.Start(script));
    }
    WriteAll(go, "");
    // Up to a minute: on a loaded machine the shell may take long to come to its last step.
    for (int i = 0; i < 6000 && ::access(done.c_str(), F_OK) != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(::access(done.c_str(), F_OK), 0) << "the program ended before its last step";
}
