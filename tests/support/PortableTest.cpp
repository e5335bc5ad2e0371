/*
 * Implements the system helpers the tests share, with one code path per platform chosen at compile
 * time: temporary folders and their removal, environment reads and writes, running a child program
 * with its output sent to files, and the system's error codes and time format. MakeTempFolder
 * reads the environment through GetEnv and builds its result with Native, so callers get a native
 * path that ends in its delimiter. TEnvScope pairs SetEnv with either UnsetEnv or a restoring
 * SetEnv, so scopes nested on one variable must end in reverse order. RunProgram sends both output
 * streams to files and reads them back only after the child has ended.
 */
#include "tests/support/PortableTest.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "platform/Exceptions.h"
#include "platform/SystemInfo.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace portable {

namespace {

// A file that cannot be opened inserts nothing, so the result is an empty string rather than an
// error.
std::string ReadFileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

#ifdef _WIN32
// One argument of a command line, quoted so that the C runtime's rules give it back unchanged.
std::string QuoteArgument(const std::string& arg) {
    // An argument with no space, tab or quote passes as it is; an empty one is still quoted, or it
    // would vanish from the command line.
    if (!arg.empty() && arg.find_first_of(" \t\"") == std::string::npos)
        return arg;
    std::string quoted = "\"";
    // Backslashes are held back until the next character shows whether they come before a quote.
    std::size_t backslashes = 0;
    for (char c : arg) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        // Backslashes before a quote are doubled and the quote escaped; elsewhere they stay.
        quoted.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
        quoted += c;
        backslashes = 0;
    }
    // Trailing backslashes are doubled because the closing quote follows them; for example `c d\`
    // becomes `"c d\\"`, and the child still reads one backslash.
    quoted.append(backslashes * 2, '\\');
    return quoted + "\"";
}
#endif

} // namespace

std::string MakeTempFolder(const std::string& prefix) {
    std::random_device random;
    // The tests' own folder when the test run names one, else the system's temporary folder.
    std::string own;
    // An empty value counts as unset; a relative one is resolved against the current folder.
    const std::filesystem::path base = GetEnv("QUILLAN_TEST_TEMP", &own) && !own.empty()
                                           ? std::filesystem::absolute(own)
                                           : std::filesystem::temp_directory_path();
    // Up to 100 random names are tried; create_directory fails when the name is taken or cannot be
    // made, and after 100 misses the result is empty.
    for (int attempt = 0; attempt < 100; ++attempt) {
        char suffix[16];
        // The random value is printed as hex padded to at least eight digits, so 0x1a2b becomes
        // 00001a2b.
        std::snprintf(suffix, sizeof suffix, "%08x", static_cast<unsigned>(random()));
        const std::filesystem::path folder = base / (prefix + suffix);
        std::error_code ec;
        // On POSIX systems the new folder is limited to its owner (mode 0700) before it is handed
        // out.
        if (std::filesystem::create_directory(folder, ec)) {
#ifndef _WIN32
            ::chmod(folder.c_str(), 0700);
#endif
            // absolute() keeps the path valid after the working folder changes; the trailing Slash
            // lets callers append a file name directly.
            return Native(std::filesystem::absolute(folder).string()) + Slash;
        }
    }
    return {};
}

void RemoveTree(const std::string& path) {
    std::error_code ec;
    // An empty or missing path returns at once.
    if (path.empty() || !std::filesystem::exists(path, ec))
        return;
    // Read-only files and folders would stop the removal.
    for (auto it = std::filesystem::recursive_directory_iterator(path, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        std::error_code ignored;
        // owner_all is added, not set, so other permission bits stay; each entry's error is
        // ignored so one entry cannot stop the walk.
        std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                                     ignored);
    }
    // A failed removal is not reported to the caller.
    std::filesystem::remove_all(path, ec);
}

bool MakeFolder(const std::string& path) {
    std::error_code ec;
    // The creation result is ignored, so a folder that already exists also gives true; the answer
    // comes from is_directory alone.
    std::filesystem::create_directory(path, ec);
    return std::filesystem::is_directory(path, ec);
}

std::string Native(std::string path) {
    // Only forward slashes change; on POSIX systems Slash is '/' and the path comes back
    // unchanged.
    for (char& c : path)
        if (c == '/')
            c = Slash;
    return path;
}

bool GetEnv(const std::string& name, std::string* value) {
    const char* text = std::getenv(name.c_str());
    // An unset variable leaves *value untouched; a set but empty one gives true and an empty
    // string. value must point to a string.
    if (text == nullptr)
        return false;
    *value = text;
    return true;
}

void SetEnv(const std::string& name, const std::string& value) {
#ifdef _WIN32
    // The C library's copy and the system's (which GetTempPath and child processes read).
    ::_putenv_s(name.c_str(), value.c_str());
    ::SetEnvironmentVariableA(name.c_str(), value.c_str());
#else
    ::setenv(name.c_str(), value.c_str(), 1);
#endif
}

// On Windows an empty value to _putenv_s removes the C library's entry, and a null value to
// SetEnvironmentVariableA removes the system's.
void UnsetEnv(const std::string& name) {
#ifdef _WIN32
    ::_putenv_s(name.c_str(), "");
    ::SetEnvironmentVariableA(name.c_str(), nullptr);
#else
    ::unsetenv(name.c_str());
#endif
}

// The old value is captured before the new one is set, so the destructor restores either it or the
// variable's absence; an old empty value comes back as empty, not removed.
TEnvScope::TEnvScope(std::string name, const std::string& value) : FName(std::move(name)) {
    FHad = GetEnv(FName, &FOld);
    SetEnv(FName, value);
}

TEnvScope::~TEnvScope() {
    if (FHad)
        SetEnv(FName, FOld);
    else
        UnsetEnv(FName);
}

std::vector<std::pair<std::string, std::string>> TempFolderVariables(const std::string& folder) {
#ifdef _WIN32
    return {{"TMP", folder}, {"TEMP", folder}};
#else
    return {{"TMPDIR", folder}};
#endif
}

TProgramRun RunProgram(const std::vector<std::string>& argv,
                       const std::vector<std::pair<std::string, std::string>>& environment,
                       const std::string& workingFolder, const std::string& outFile, const std::string& errFile) {
    TProgramRun run;
#ifdef _WIN32
    // Each argument, argv[0] included, is quoted on its own and joined by single spaces, so a
    // program path with spaces stays one word.
    std::string commandLine;
    for (const std::string& arg : argv)
        commandLine += (commandLine.empty() ? "" : " ") + QuoteArgument(arg);

    // This process's environment with the given variables replaced or added, sorted as the
    // system wants it.
    std::vector<std::pair<std::string, std::string>> variables;
    // The block is a run of NUL-terminated name=value strings ending in an empty string.
    if (char* block = ::GetEnvironmentStringsA()) {
        for (const char* p = block; *p; p += std::strlen(p) + 1) {
            const std::string entry = p;
            // The search for '=' starts at index 1 because Windows keeps per-drive entries whose
            // names begin with '='; an entry with no later '=' is dropped.
            const std::size_t eq = entry.find('=', 1);
            if (eq != std::string::npos)
                variables.emplace_back(entry.substr(0, eq), entry.substr(eq + 1));
        }
        ::FreeEnvironmentStringsA(block);
    }
    for (const auto& [name, value] : environment) {
        bool replaced = false;
        // Names compare without case, as Windows does; every matching entry takes the new value,
        // and a name with no match is appended.
        for (auto& v : variables)
            if (_stricmp(v.first.c_str(), name.c_str()) == 0) {
                v.second = value;
                replaced = true;
            }
        if (!replaced)
            variables.emplace_back(name, value);
    }
    // CreateProcess expects the block sorted by name without regard to case.
    std::sort(variables.begin(), variables.end(),
              [](const auto& a, const auto& b) { return _stricmp(a.first.c_str(), b.first.c_str()) < 0; });
    std::string block;
    for (const auto& [name, value] : variables)
        block += name + "=" + value + '\0';
    // Each entry already ends in a NUL; this second one closes the block.
    block += '\0';

    // The handles are inheritable and CreateProcessA is called with inheritance on, so the child
    // can write to them; CREATE_ALWAYS discards any earlier output.
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE out = ::CreateFileA(outFile.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
    HANDLE err = ::CreateFileA(errFile.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = out;
    startup.hStdError = err;
    PROCESS_INFORMATION process{};
    // CreateProcessA may write into the command line, so a writable copy is passed.
    std::vector<char> line(commandLine.begin(), commandLine.end());
    line.push_back('\0');
    // The block holds ANSI text, so no Unicode environment flag is passed; an empty working folder
    // lets the child inherit this process's.
    run.Started = ::CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE, 0, block.data(),
                                   workingFolder.empty() ? nullptr : workingFolder.c_str(), &startup, &process) != 0;
    ::CloseHandle(out);
    ::CloseHandle(err);
    // On a failed start Out and Err stay empty and ExitCode stays -1.
    if (!run.Started)
        return run;
    ::WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    ::GetExitCodeProcess(process.hProcess, &code);
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
    // Exit codes above INT_MAX, such as crash status codes, become negative in the cast.
    run.ExitCode = static_cast<int>(code);
#else
    // posix_spawn takes char* arrays, so the arguments are copied into strings that stay alive for
    // the call; each array ends with a null pointer.
    std::vector<std::string> argvText = argv;
    std::vector<char*> args;
    for (std::string& a : argvText)
        args.push_back(a.data());
    args.push_back(nullptr);
    std::vector<std::string> envText;
    for (const auto& [name, value] : environment)
        envText.push_back(name + "=" + value);
    // Only the given variables reach the child; nothing of this process's environment is added.
    std::vector<char*> env;
    for (std::string& e : envText)
        env.push_back(e.data());
    env.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // File actions run in the child, in the order added: descriptors 1 and 2 open on the output
    // files, truncated and owner-only if created.
    posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // The change of folder comes after the opens, so relative output file names resolve against
    // this process's folder.
    if (!workingFolder.empty())
        posix_spawn_file_actions_addchdir_np(&actions, workingFolder.c_str());
    pid_t pid = 0;
    // posix_spawn does not search PATH, so argv[0] must be a path to the program.
    const int started = ::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    run.Started = started == 0;
    if (!run.Started)
        return run;
    int status = 0;
    // waitpid is retried when a signal interrupts it.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A child ended by a signal reports -1.
    run.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
#endif
    // The child has ended, so the files hold all it wrote.
    run.Out = ReadFileText(outFile);
    run.Err = ReadFileText(errFile);
    return run;
}

std::uint32_t FileNotFoundCode() {
#ifdef _WIN32
    return ERROR_FILE_NOT_FOUND;
#else
    return ENOENT;
#endif
}

std::string FileNotFoundText() {
    // Each text comes from SysErrorMessage of the matching code, so a test compares against the
    // same lookup the code under test can use.
    return SysErrorMessage(FileNotFoundCode());
}

std::uint32_t PathNotFoundCode() {
#ifdef _WIN32
    return ERROR_PATH_NOT_FOUND;
#else
    // POSIX has one code for a missing file and for a missing folder in the path, so both tests
    // expect ENOENT there.
    return ENOENT;
#endif
}

std::string PathNotFoundText() {
    return SysErrorMessage(PathNotFoundCode());
}

std::uint32_t FolderNotFileCode() {
#ifdef _WIN32
    return 336; // ERROR_DIRECTORY_NOT_SUPPORTED: "An operation is not supported on a directory"
#else
    return EISDIR;
#endif
}

std::string FolderNotFileText() {
    return SysErrorMessage(FolderNotFileCode());
}

std::uint32_t ThroughAFileCode() {
#ifdef _WIN32
    return ERROR_PATH_NOT_FOUND; // Windows finds no folder of that name
#else
    return ENOTDIR;
#endif
}

std::string ThroughAFileText() {
    return SysErrorMessage(ThroughAFileCode());
}

std::string TimeStampPattern() {
#ifdef _WIN32
    // Digits runs of the locale's format become digit runs; other letters (AM, PM) any word.
    const std::string sample = FormatLongTime(EncodeDateTime(2000, 1, 1, 13, 14, 15, 0));
    std::string pattern;
    for (std::size_t i = 0; i < sample.size();) {
        const unsigned char c = static_cast<unsigned char>(sample[i]);
        std::size_t j = i;
        if (std::isdigit(c)) {
            while (j < sample.size() && std::isdigit(static_cast<unsigned char>(sample[j])))
                ++j;
            pattern += "[0-9]+";
        } else if (std::isalpha(c)) {
            while (j < sample.size() && std::isalpha(static_cast<unsigned char>(sample[j])))
                ++j;
            pattern += "[^0-9> ]+";
        } else {
            ++j;
            // Any other character is escaped with a backslash and matched literally.
            pattern += std::string("\\") + sample[i];
        }
        i = j;
    }
    return pattern;
#else
    // On POSIX systems the pattern is fixed at two digits each for hours, minutes and seconds.
    return "[0-9]{2}:[0-9]{2}:[0-9]{2}";
#endif
}

} // namespace portable
