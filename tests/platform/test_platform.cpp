#include "platform/Exceptions.h"
#include "platform/Files.h"
#include "platform/Paths.h"
#include "platform/Process.h"
#include "platform/SystemInfo.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/engine/TestFiles.h"
#include "tests/support/PortableTest.h"

#ifdef _WIN32
#include <windows.h>
#endif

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
    int lcid = GetUserDefaultLCID();
    EXPECT_GT(lcid, 0);
    EXPECT_LE(lcid, 0xFFFF);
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
