#pragma once

// What the tests need from the system, the same on Linux and on Windows: temporary folders,
// the environment, starting a program and reading what it wrote, and the system's texts.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace portable {

// The delimiter the system writes between folders.
#ifdef _WIN32
inline constexpr char Slash = '\\';
inline constexpr const char* SlashText = "\\";
#else
inline constexpr char Slash = '/';
inline constexpr const char* SlashText = "/";
#endif

// A new folder below $QUILLAN_TEST_TEMP when set, else below the system's temporary folder,
// named with `prefix`; its full path ends with Slash. Empty when it cannot be made.
std::string MakeTempFolder(const std::string& prefix);
// Removes a folder with everything in it, read-only files included.
void RemoveTree(const std::string& path);
// Makes a folder (its parent must exist); true when it is there afterwards.
bool MakeFolder(const std::string& path);
// `path` with every "/" written as the system's delimiter.
std::string Native(std::string path);

// The process environment, as the system and the C library see it.
bool GetEnv(const std::string& name, std::string* value);
void SetEnv(const std::string& name, const std::string& value);
void UnsetEnv(const std::string& name);

// Sets an environment variable for the scope's length; the old value (or its absence) comes back.
class TEnvScope {
public:
    TEnvScope(std::string name, const std::string& value);
    ~TEnvScope();
    TEnvScope(const TEnvScope&) = delete;
    TEnvScope& operator=(const TEnvScope&) = delete;

private:
    std::string FName;
    std::string FOld;
    bool FHad = false;
};

// The variables that make `folder` the user's temporary folder for a program: TMPDIR on POSIX
// systems, TMP and TEMP on Windows. The folder is given without its trailing delimiter.
std::vector<std::pair<std::string, std::string>> TempFolderVariables(const std::string& folder);

struct TProgramRun {
    bool Started = false;
    int ExitCode = -1;
    std::string Out;
    std::string Err;
};

// Runs a program to its end with the arguments `argv` (argv[0] is the program), standard output
// and error going to the files `outFile` and `errFile`, in `workingFolder` (this process's
// when empty). `environment` is the program's whole environment on POSIX systems; on Windows
// it is added to this process's (a program there needs the system's variables).
TProgramRun RunProgram(const std::vector<std::string>& argv,
                       const std::vector<std::pair<std::string, std::string>>& environment,
                       const std::string& workingFolder, const std::string& outFile, const std::string& errFile);

// The system's error codes and texts the tests expect: a missing file in an existing folder,
// a path through a missing folder, and a folder where a file was expected.
std::uint32_t FileNotFoundCode();
std::string FileNotFoundText();
std::uint32_t PathNotFoundCode();
std::string PathNotFoundText();
std::uint32_t FolderNotFileCode();
std::string FolderNotFileText();
// A path whose folder part names a file.
std::uint32_t ThroughAFileCode();
std::string ThroughAFileText();

// A regular expression for the time stamps of log lines in the user's locale: the hours,
// minutes and seconds of the long time format.
std::string TimeStampPattern();

} // namespace portable
