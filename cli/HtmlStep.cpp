#include "cli/HtmlStep.h"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <vector>

#include "platform/Exceptions.h"

extern char** environ;

namespace {

// The folder of the running program, ending with "/".
std::string ProgramFolder() {
    char path[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0)
        return std::string();
    std::string folder(path, static_cast<std::size_t>(length));
    return folder.substr(0, folder.rfind('/') + 1);
}

std::string WithoutFolderAndExtension(const std::string& path) {
    std::string name = path.substr(path.find_last_of('/') + 1);
    const std::size_t dot = name.rfind('.');
    if (dot != std::string::npos && dot > 0)
        name.erase(dot);
    return name;
}

} // namespace

std::string SiteFolderFor(const std::string& dir, const std::string& file, bool severalFiles) {
    if (!severalFiles)
        return dir;
    // The folder that holds the sites is made when missing; a failure shows when a site is written.
    ::mkdir(dir.c_str(), 0755);
    std::string folder = dir;
    if (!folder.empty() && folder.back() != '/')
        folder += '/';
    return folder + WithoutFolderAndExtension(file);
}

bool WriteHelpSite(const std::string& project, const std::string& site, std::string& problem) {
    const std::string compiler = ProgramFolder() + "quillan-hc";
    std::vector<std::string> arguments = {compiler, "--html", site, project};
    std::vector<char*> argv;
    for (std::string& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t child = 0;
    const int error = ::posix_spawn(&child, compiler.c_str(), nullptr, nullptr, argv.data(), environ);
    if (error != 0) {
        problem = "Cannot start \"" + compiler + "\": " + SysErrorMessage(static_cast<std::uint32_t>(error));
        return false;
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}
