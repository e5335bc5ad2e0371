/*
 * Runs the help compiler that sits beside this program to turn a converted project into a web
 * site, and picks the folder each site goes into. ProgramFolder finds the running executable's
 * folder, from GetModuleFileNameA or /proc/self/exe. WriteHelpSite starts quillan-hc from that
 * folder and judges the result by its exit status. SiteFolderFor uses WithoutFolderAndExtension to
 * give each converted file its own subfolder when several are converted.
 */
#include "cli/HtmlStep.h"

#ifdef _WIN32
#include <windows.h>

#include <direct.h>
#else
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;
#endif

#include <cerrno>
#include <climits>
#include <cstring>
#include <vector>

#include "platform/Exceptions.h"
#include "platform/Paths.h"

namespace {

#ifdef _WIN32
// The folder of the running program, ending with "\".
std::string ProgramFolder() {
    char path[MAX_PATH * 4];
    // A length of 0 means failure, and a length equal to the buffer's size means the name was cut
    // short. Both give an empty folder, so the compiler is then named without one.
    const DWORD length = ::GetModuleFileNameA(nullptr, path, sizeof path);
    if (length == 0 || length >= sizeof path)
        return std::string();
    std::string folder(path, length);
    return folder.substr(0, folder.find_last_of("\\/") + 1);
}
#else
// The folder of the running program, ending with "/".
std::string ProgramFolder() {
    char path[PATH_MAX];
    // readlink writes no terminating zero, so the returned length bounds the string.
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0)
        return std::string();
    std::string folder(path, static_cast<std::size_t>(length));
    // For example, /usr/bin/quillan-convert gives /usr/bin/; with no slash, npos + 1 is 0 and the
    // result is empty.
    return folder.substr(0, folder.rfind('/') + 1);
}
#endif

std::string WithoutFolderAndExtension(const std::string& path) {
#ifdef _WIN32
    // A ':' also ends a drive prefix, so C:Help.rtf gives Help.
    std::string name = path.substr(path.find_last_of("\\/:") + 1);
#else
    std::string name = path.substr(path.find_last_of('/') + 1);
#endif
    const std::size_t dot = name.rfind('.');
    // The dot > 0 test keeps a name that only starts with a dot, such as .hlp, whole.
    if (dot != std::string::npos && dot > 0)
        name.erase(dot);
    return name;
}

} // namespace

std::string SiteFolderFor(const std::string& dir, const std::string& file, bool severalFiles) {
    if (!severalFiles)
        return dir;
        // The folder that holds the sites is made when missing; a failure shows when a site is written.
#ifdef _WIN32
    ::_mkdir(dir.c_str());
#else
    ::mkdir(dir.c_str(), 0755);
#endif
    std::string folder = dir;
    // For example, dir out and file docs/Guide.rtf give out, then a delimiter, then Guide.
    if (!folder.empty() && folder.back() != '/' && folder.back() != PathDelimiter)
        folder += PathDelimiter;
    return folder + WithoutFolderAndExtension(file);
}

#ifdef _WIN32
bool WriteHelpSite(const std::string& project, const std::string& site, std::string& problem) {
    const std::string compiler = ProgramFolder() + "quillan-hc.exe";
    // Each path is quoted so that spaces stay within one argument; CreateProcessA needs a writable
    // command line, hence line.data().
    std::string line = "\"" + compiler + "\" --html \"" + site + "\" \"" + project + "\"";
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    // Handles are inherited (TRUE), so the child writes to this program's output.
    if (!::CreateProcessA(compiler.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                          &process)) {
        problem = "Cannot start \"" + compiler + "\": " + SysErrorMessage(GetLastOsError());
        return false;
    }
    ::CloseHandle(process.hThread);
    ::WaitForSingleObject(process.hProcess, INFINITE);
    // Starts at 1, so a failed GetExitCodeProcess counts as not written.
    DWORD code = 1;
    ::GetExitCodeProcess(process.hProcess, &code);
    ::CloseHandle(process.hProcess);
    return code == 0;
}
#else
bool WriteHelpSite(const std::string& project, const std::string& site, std::string& problem) {
    const std::string compiler = ProgramFolder() + "quillan-hc";
    std::vector<std::string> arguments = {compiler, "--html", site, project};
    std::vector<char*> argv;
    for (std::string& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t child = 0;
    // posix_spawn returns its error number instead of setting errno.
    const int error = ::posix_spawn(&child, compiler.c_str(), nullptr, nullptr, argv.data(), environ);
    if (error != 0) {
        problem = "Cannot start \"" + compiler + "\": " + SysErrorMessage(static_cast<std::uint32_t>(error));
        return false;
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // Only a normal exit with status 0 counts as written; a child ended by a signal does not.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}
#endif
