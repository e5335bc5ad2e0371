#include "platform/Exceptions.h"
#include "platform/Files.h"
#include "platform/Memory.h"
#include "platform/Paths.h"
#include "platform/Process.h"
#include "platform/SystemInfo.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "tests/engine/TestFiles.h"
#include "tests/support/PortableTest.h"

#ifdef _WIN32
#include <windows.h>
#endif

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
        dir = portable::MakeTempFolder("quillan-platform-");
        ASSERT_FALSE(dir.empty());
        dir.pop_back();
    }
    void TearDown() override { portable::RemoveTree(dir); }
    std::string dir;
};

// Error codes of the system for the cases the tests make.
#ifdef _WIN32
constexpr std::uint32_t AccessDenied = ERROR_ACCESS_DENIED;
constexpr std::uint32_t FolderNotFile = 336; // ERROR_DIRECTORY_NOT_SUPPORTED
#else
constexpr std::uint32_t AccessDenied = EACCES;
constexpr std::uint32_t FolderNotFile = EISDIR;
#endif

unsigned Mode(const std::string& path) {
    return static_cast<unsigned>(std::filesystem::status(path).permissions()) & 0777;
}

void SetMode(const std::string& path, unsigned mode) {
    std::filesystem::permissions(path, static_cast<std::filesystem::perms>(mode),
                                 std::filesystem::perm_options::replace);
}

// The text strftime gives for a time of day with `format`.
[[maybe_unused]] std::string Strftime(const std::string& format, int hour, int minute, int second) {
    struct tm t {};
    t.tm_year = 100;
    t.tm_mday = 1;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    char buffer[128];
    return std::string(buffer, std::strftime(buffer, sizeof buffer, format.c_str(), &t));
}

} // namespace

TEST_F(TempDir, MissingFileGivesPrefixSystemTextAndCode) {
    FileHandle file = OpenFileForReading(dir + "/file.rtf");
    ASSERT_FALSE(file.IsOpen());
    try {
        CheckOsResult("prefix", file.IsOpen());
        FAIL() << "nothing raised";
    } catch (const EWin32Error& e) {
        EXPECT_EQ(e.Message(), "prefix" + portable::FileNotFoundText());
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
    SetLastOsError(AccessDenied);
    try {
        CheckOsResult("Error creating \"a\": ", false);
        FAIL() << "nothing raised";
    } catch (const Exception& e) {
        EXPECT_EQ(e.what(), "Error creating \"a\": " + SysErrorMessage(AccessDenied));
#ifndef _WIN32
        EXPECT_STREQ(e.what(), "Error creating \"a\": Permission denied");
#endif
    }
}

TEST(SysErrorMessage, TrimsAndKnowsNothingOfUnknownCodes) {
#ifdef _WIN32
    // The system's texts end with a full stop and a line end, which are cut.
    EXPECT_FALSE(SysErrorMessage(ERROR_FILE_NOT_FOUND).empty());
#else
    EXPECT_EQ(SysErrorMessage(ENOENT), "No such file or directory");
#endif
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

// The system says that a folder is no file, not that access is denied.
#ifdef _WIN32
// Drive letters and UNC paths are full paths; relative ones are completed from the current
// folder; every separator comes out as "\".
TEST_F(TempDir, WindowsFullPaths) {
    const std::string cwd = std::filesystem::current_path().string();
    const struct {
        const char* path;
        std::string full;
    } cases[] = {
        {"C:\\docs\\report.rtf", "C:\\docs\\report.rtf"},
        {"C:/docs/report.rtf", "C:\\docs\\report.rtf"},
        {"C:\\docs/sub\\..\\report.rtf", "C:\\docs\\report.rtf"},
        {"\\\\server\\share\\docs\\report.rtf", "\\\\server\\share\\docs\\report.rtf"},
        {"//server/share/docs/report.rtf", "\\\\server\\share\\docs\\report.rtf"},
        {"docs\\report.rtf", cwd + "\\docs\\report.rtf"},
        {"docs/report.rtf", cwd + "\\docs\\report.rtf"},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(ExpandFileName(c.path), c.full);
    }
    EXPECT_TRUE(FolderExists(dir));
    EXPECT_TRUE(FolderExists(dir + "\\"));
    WriteAll(dir + "\\file", "x");
    EXPECT_FALSE(FolderExists(dir + "\\file"));
    EXPECT_FALSE(FolderExists(dir + "\\missing"));
    EXPECT_EQ(PathDelimiter, '\\');
}
#endif

TEST_F(TempDir, OpeningAFolderFails) {
    FileHandle file = OpenFileForReading(dir);
    EXPECT_FALSE(file.IsOpen());
    EXPECT_EQ(GetLastOsError(), FolderNotFile);
    FileHandle created = CreateFileAnew(dir);
    EXPECT_FALSE(created.IsOpen());
    EXPECT_EQ(GetLastOsError(), FolderNotFile);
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
    SetMode(source, 0444);
    SetMode(target, 0444);
    EXPECT_TRUE(CopyFileOver(source, target)); // a read-only target is replaced too
    EXPECT_EQ(ReadAll(target), "picture");
    EXPECT_TRUE(MakeFileWritable(target));
    EXPECT_EQ(Mode(target) & 0600, 0600u);

    WriteAll(target, "older");
    EXPECT_TRUE(CopyFileOver(source, target)); // and so is a writable one, again
    EXPECT_EQ(ReadAll(target), "picture");
    EXPECT_TRUE(MakeFileWritable(target));

    WriteAll(target, "older");
    EXPECT_FALSE(CopyFileOver(dir + "/missing.gif", target));
    EXPECT_EQ(GetLastOsError(), portable::FileNotFoundCode());
    EXPECT_FALSE(CopyFileOver(dir, target)); // a folder is no file to copy
    EXPECT_EQ(ReadAll(target), "older");
    EXPECT_FALSE(CopyFileOver(source, dir + "/no/such/folder/x.gif"));

    // Nothing but the two files is left behind.
    std::vector<std::string> listing;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        listing.push_back(entry.path().filename().string());
    std::sort(listing.begin(), listing.end());
    EXPECT_EQ(listing, (std::vector<std::string>{"BMP0000.gif", "src.gif"}));
}

TEST_F(TempDir, FileExistsOnlyForRegularFiles) {
    WriteAll(dir + "/f", "x");
    EXPECT_TRUE(FileExists(dir + "/f"));
    EXPECT_FALSE(FileExists(dir));
    EXPECT_FALSE(FileExists(dir + "/missing"));
    EXPECT_EQ(GetLastOsError(), portable::FileNotFoundCode());
}

// A file is compared in pieces of 64 KiB, the last asking for a byte more to see the end: the
// same bytes hold at every size around the pieces' ends, and a change in the first or the last
// byte, or a byte more or less, does not.
TEST_F(TempDir, FileHoldsBytesAtEverySizeAroundTheReadPieces) {
    for (const std::size_t size : {0, 1, 65535, 65536, 65537, 131071, 131072, 131073}) {
        SCOPED_TRACE(size);
        std::string bytes(size, 'b');
        for (std::size_t i = 0; i < size; i += 7)
            bytes[i] = static_cast<char>('a' + i % 26);
        const std::string path = dir + "/f";
        WriteAll(path, bytes);
        EXPECT_TRUE(FileHoldsBytes(path, bytes));
        if (size > 0) {
            std::string first = bytes;
            first.front() ^= 1;
            std::string last = bytes;
            last.back() ^= 1;
            EXPECT_FALSE(FileHoldsBytes(path, first));
            EXPECT_FALSE(FileHoldsBytes(path, last));
            EXPECT_FALSE(FileHoldsBytes(path, bytes.substr(1)));
        }
        EXPECT_FALSE(FileHoldsBytes(path, bytes + "x"));
    }
}

// Mapping pages ahead is only a hint: the bytes, on either side of a range cut mid-page too, and
// errno stay as they were, whatever range is given.
TEST(Memory, MappingPagesAheadKeepsBytesAndErrno) {
    std::vector<char> block(5 * 4096 + 123);
    for (std::size_t i = 0; i < block.size(); ++i)
        block[i] = static_cast<char>(i * 7 + 1);
    const std::vector<char> before = block;
    const struct {
        std::size_t From;
        std::size_t Size;
    } ranges[] = {{0, 0}, {1, 1}, {100, 3 * 4096}, {0, 5 * 4096 + 123}, {4095, 2}};
    for (const auto& range : ranges) {
        SCOPED_TRACE(std::to_string(range.From) + " " + std::to_string(range.Size));
        errno = EAGAIN;
        MapPagesAhead(block.data() + range.From, range.Size);
        EXPECT_EQ(errno, EAGAIN);
        EXPECT_TRUE(block == before);
    }
    // Memory that cannot be written: the system refuses, and the caller sees nothing of it.
    static const char readOnly[3 * 4096] = {1};
    errno = EAGAIN;
    MapPagesAhead(readOnly, sizeof readOnly);
    EXPECT_EQ(errno, EAGAIN);
    EXPECT_EQ(readOnly[0], 1);
    // Fresh memory mapped ahead takes bytes as any other does.
    std::string fresh;
    fresh.reserve(1 << 20);
    MapPagesAhead(fresh.data(), fresh.capacity());
    fresh.assign(1 << 20, 'x');
    EXPECT_EQ(std::count(fresh.begin(), fresh.end(), 'x'), 1 << 20);
}

#ifdef __linux__
// Whether the mapping that holds `at` may take huge pages, from the process's own memory map.
bool MayTakeHugePages(const void* at) {
    std::ifstream maps("/proc/self/smaps");
    const auto address = reinterpret_cast<std::uintptr_t>(at);
    bool inside = false;
    for (std::string line; std::getline(maps, line);) {
        unsigned long long from = 0, to = 0;
        // A mapping's first line starts with its range; the lines of its figures start with names.
        if (std::sscanf(line.c_str(), "%llx-%llx ", &from, &to) == 2)
            inside = address >= from && address < to;
        else if (inside && line.rfind("THPeligible:", 0) == 0)
            return line.find('1') != std::string::npos;
    }
    return false;
}
#endif

TEST(Memory, ReservingMappedRoomKeepsTheText) {
    std::string text = "kept";
    ReserveMapped(text, 3 * 4096);
    EXPECT_EQ(text, "kept");
    EXPECT_GE(text.capacity(), 3u * 4096);
    // Room already there: nothing moves.
    const char* at = text.data();
    ReserveMapped(text, 100);
    EXPECT_EQ(text.data(), at);
    EXPECT_EQ(text, "kept");
}

#ifdef __linux__
// In a process of its own, as at the start of main(): marks the heap, then makes blocks on this
// thread and another; says on standard error what went wrong.
bool LargeHeapPagesHoldBlocks() {
    errno = EAGAIN;
    if (!UseLargeHeapPages(std::size_t(64) << 20))
        return std::fputs("the heap was not marked\n", stderr), false;
    if (errno != EAGAIN)
        return std::fputs("errno changed\n", stderr), false;
    std::vector<char> table(8 << 20, 'x');
    std::vector<char> other;
    std::thread([&other] { other.assign(4 << 20, 'y'); }).join();
    if (!MayTakeHugePages(table.data() + table.size() / 2))
        return std::fputs("a block of the main thread lies outside\n", stderr), false;
    if (!MayTakeHugePages(other.data() + other.size() / 2))
        return std::fputs("a block of another thread lies outside\n", stderr), false;
    return std::count(table.begin(), table.end(), 'x') == 8 << 20;
}
#endif

// The heap grows in a stretch that may take huge pages: blocks made after the call, by this
// thread or another, lie in it. A system with huge pages turned off has nothing to mark.
TEST(Memory, LargeHeapPagesTakeEveryThreadsBlocks) {
#ifdef __linux__
    std::ifstream enabled("/sys/kernel/mm/transparent_hugepage/enabled");
    std::string modes;
    std::getline(enabled, modes);
    if (modes.empty() || modes.find("[never]") != std::string::npos)
        GTEST_SKIP() << "huge pages are off here";
    // A fresh process: the heap's settings only hold when made before any other thread ran.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::exit(LargeHeapPagesHoldBlocks() ? 0 : 1), ::testing::ExitedWithCode(0), "");
#else
    EXPECT_FALSE(UseLargeHeapPages(std::size_t(64) << 20));
#endif
}

#ifdef _WIN32
// The system's temporary folder: TMP, else TEMP, always with its trailing "\".
TEST(SystemInfo, TempFolderEndsWithDelimiter) {
    portable::TEnvScope tmp("TMP", "C:\\quillan\\tmp");
    portable::TEnvScope temp("TEMP", "C:\\quillan\\temp");
    EXPECT_EQ(GetTempFolder(), "C:\\quillan\\tmp\\");
    portable::SetEnv("TMP", "C:\\quillan\\tmp\\");
    EXPECT_EQ(GetTempFolder(), "C:\\quillan\\tmp\\");
    portable::UnsetEnv("TMP");
    EXPECT_EQ(GetTempFolder(), "C:\\quillan\\temp\\");
}

// The locale's texts agree with one another: the time format read from the locale, given to
// strftime, writes what the system writes for the same time.
TEST(SystemInfo, LocaleTextsOfTheUsersLocale) {
    const std::string formatted = FormatLongTime(EncodeDateTime(2026, 12, 16, 13, 5, 9, 0));
    EXPECT_EQ(Strftime(LongTimeFormat(), 13, 5, 9), formatted);
    EXPECT_NE(formatted.find(std::string(1, TimeSeparator()) + "05"), std::string::npos) << formatted;
    EXPECT_NE(DecimalSeparator(), '\0');
    int lcid = GetUserDefaultLCID();
    EXPECT_GT(lcid, 0);
    EXPECT_LE(lcid, 0xFFFF);
}

TEST(SystemInfo, DateTimeValuesCountDaysFrom1899) {
    EXPECT_DOUBLE_EQ(EncodeDateTime(1899, 12, 30, 0, 0, 0, 0), 0.0);
    EXPECT_DOUBLE_EQ(EncodeDateTime(1900, 1, 1, 0, 0, 0, 0), 2.0);
    EXPECT_DOUBLE_EQ(EncodeDateTime(2000, 1, 1, 12, 0, 0, 0), 36526.5);
    EXPECT_EQ(FormatLongTime(EncodeDateTime(2026, 12, 16, 23, 5, 9, 0)), Strftime(LongTimeFormat(), 23, 5, 9));
    EXPECT_EQ(FormatLongTime(EncodeDateTime(2026, 12, 16, 0, 0, 0, 0)), Strftime(LongTimeFormat(), 0, 0, 0));
    double now = Now();
    EXPECT_GT(now, EncodeDateTime(2020, 1, 1, 0, 0, 0, 0));
}
#else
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
#endif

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

#ifdef _WIN32
// The command line reaches the program byte for byte.
TEST_F(TempDir, StartProcessPassesTheCommandLineAsItIs) {
    const TStandInCompiler compiler(dir + "\\", "record me");
    const std::string line = "\"" + compiler.Path + "\" /c $(id) \"a;b|c\" `x` \"say \"\"hi\"\"\"";
    ASSERT_TRUE(StartProcess(line));
    EXPECT_EQ(compiler.CommandLine(), line);
}
#else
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
#endif

TEST(Process, StartFailureLeavesTheReason) {
    EXPECT_FALSE(StartProcess("\"/nonexistent/hcw.exe\" /c x"));
#ifdef _WIN32
    // Windows says the folder is missing; Wine says the file is.
    EXPECT_THAT(GetLastOsError(), ::testing::AnyOf(static_cast<std::uint32_t>(ERROR_PATH_NOT_FOUND),
                                                   static_cast<std::uint32_t>(ERROR_FILE_NOT_FOUND)));
#else
    EXPECT_EQ(GetLastOsError(), static_cast<std::uint32_t>(ENOENT));
#endif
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

#ifdef _WIN32
// The test child program (tests/support/TestChild.cpp) with its steps, as a command line.
std::string ChildCommand(const std::vector<std::string>& steps) {
    std::string line = "\"" + ExpandFileName(QUILLAN_TEST_CHILD) + "\"";
    for (const std::string& step : steps)
        line += " \"" + step + "\"";
    return line;
}

TEST_F(TempDir, ChildProcessHandsOverItsLinesAndItsExit) {
    struct Case {
        const char* name;
        std::vector<std::string> steps;
        std::vector<TLine> lines; // standard output first, then standard error (each in order)
        int code;
    };
    const Case cases[] = {
        {"two lines and status 3",
         {"out:first line\\nsecond line\\n", "exit:3"},
         {{"first line", false}, {"second line", false}},
         3},
        {"both pipes, status 0",
         {"out:out\\n", "err:err\\n", "out:out 2\\n"},
         {{"out", false}, {"out 2", false}, {"err", true}},
         0},
        {"an unfinished last line and CR LF ends",
         {"out:a\\r\\nb\\r\\nlast"},
         {{"a", false}, {"b", false}, {"last", false}},
         0},
        {"no output", {"exit:0"}, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const bool waiting : {true, false}) {
            SCOPED_TRACE(waiting ? "Wait" : "Poll");
            TChildProcess process;
            ASSERT_TRUE(process.Start(ChildCommand(c.steps)));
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
            EXPECT_FALSE(process.ExitStatus().Signalled);
            EXPECT_EQ(process.ExitStatus().Code, c.code);
            EXPECT_EQ(process.ExitStatus().Failed(), c.code != 0);
            EXPECT_EQ(process.OutputHandle(), -1);
            EXPECT_EQ(process.ErrorHandle(), -1);
            EXPECT_GT(process.Elapsed(), 0.0);
        }
    }
}

TEST_F(TempDir, ChildProcessReadsWithoutBlockingAndGivesTheStartError) {
    // A program that waits for a file before it writes its second line.
    const std::string go = dir + "\\go";
    TChildProcess process;
    ASSERT_TRUE(process.Start(ChildCommand({"out:ready\\n", "wait:" + go, "out:done\\n"})));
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
    EXPECT_FALSE(missing.Start("\"" + dir + "\\nonexistent\\hcw.exe\" /c"));
    // Windows says the folder is missing; Wine says the file is.
    EXPECT_THAT(GetLastOsError(), ::testing::AnyOf(static_cast<std::uint32_t>(ERROR_PATH_NOT_FOUND),
                                                   static_cast<std::uint32_t>(ERROR_FILE_NOT_FOUND)));
    EXPECT_FALSE(missing.Running());
    EXPECT_EQ(missing.OutputHandle(), -1);
}

// Temporary outputs of processes that no longer run are removed; other names and folders stay.
TEST_F(TempDir, StaleTemporariesOfEndedProcessesAreRemoved) {
    // No process has this id: Windows gives ids that are multiples of four.
    const std::string endedName = std::string(TemporaryPrefix) + "4000000001-3";
    const std::string ownName = std::string(TemporaryPrefix) + std::to_string(::GetCurrentProcessId()) + "-5";
    WriteAll(dir + "\\" + endedName, "left by a killed run");
    WriteAll(dir + "\\" + ownName, "left by this process, which writes nothing now");
    WriteAll(dir + "\\" + std::string(TemporaryPrefix) + "notanumber", "kept");
    WriteAll(dir + "\\BMP0000.WMF", "kept");
    ASSERT_TRUE(portable::MakeFolder(dir + "\\" + std::string(TemporaryPrefix) + "4000000001-4"));
    RemoveStaleTemporaries(dir + "\\");
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{".quillan-4000000001-4", ".quillan-notanumber", "BMP0000.WMF"}));
}

// A program whose watcher goes away first runs to its end: its writes into the pipes that nobody
// reads any more fail instead of ending it.
TEST_F(TempDir, ChildProcessOutlivesItsWatcher) {
    const std::string go = dir + "\\go";
    const std::string done = dir + "\\done";
    {
        TChildProcess process;
        ASSERT_TRUE(process.Start(
            ChildCommand({"wait:" + go, "out:nobody reads this\\n", "err:nor this\\n", "touch:" + done})));
    }
    WriteAll(go, "");
    for (int i = 0; i < 6000 && !std::filesystem::exists(done); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(std::filesystem::exists(done)) << "the program ended before its last step";
}
#else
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
// reads any more fail instead of ending it, also after it has started programs of its own (a shell
// resets its signal mask when it starts one).
TEST_F(TempDir, ChildProcessOutlivesItsWatcher) {
    const std::string script = dir + "/late.sh";
    const std::string go = dir + "/go";
    const std::string done = dir + "/done";
    WriteAll(script, "#!/bin/sh\nsleep 0.01\nwhile [ ! -e '" + go +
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
#endif
