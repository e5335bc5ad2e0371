// quillan-hc: the help compiler. Reads a help project (.HPJ, the help-source RTF files and the
// contents file it names) and hands it to one back end: by default the help file is written
// (after the checks: an error stops it before anything is written); --check reports what a
// help compiler would reject or an author would regret.

#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <strings.h>
#include <string>
#include <vector>
#ifdef _WIN32
#include <windows.h>

#include <shellapi.h>
#else
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;
#endif

#include "QuillanVersion.h"
#include "helpsource/HelpSource.h"
#include "hlp/HelpFileCompiler.h"
#include "platform/Memory.h"

#ifdef QUILLAN_HAVE_HTML
#include "html/HtmlSite.h"
#endif

namespace {

constexpr const char* ProgramName = "quillan-hc";

enum ExitCode { ExitOk = 0, ExitErrors = 1, ExitUsage = 2 };

// What the command line asks for.
struct THcCommand {
    std::string Mode;     // the back end's switch, e.g. "--check"
    std::string Argument; // the back end's argument (a folder for --html), when it takes one
    std::string Project;
    bool RunHelpFile = false; // /r: open the help file when it has been written
};

// Diagnostics and the summary go to standard output, one line each.
void PrintLine(const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
}

THelpDiagnostics::TPrinter Printer() {
    return [](TSeverity, const std::string& line) { PrintLine(line); };
}

// The heap's stretch in huge pages: the project's tables, the pages of a site held for their
// names and the help file's pieces take up to some tens of megabytes.
constexpr std::size_t HeapReach = std::size_t(128) << 20;

// The check's printer: only the calling thread prints (the reader's second thread hands its lines
// to it), so the stream is not locked for each of what may be tens of thousands of lines.
THelpDiagnostics::TPrinter CheckPrinter() {
    return [](TSeverity, const std::string& line) {
#if defined(__GLIBC__)
        fwrite_unlocked(line.data(), 1, line.size(), stdout);
        putc_unlocked('\n', stdout);
#else
        PrintLine(line);
#endif
    };
}

// --check: read everything, report, print the summary.
int RunCheck(const THcCommand& command) {
#ifndef _WIN32
    // A large document gives tens of thousands of lines: into a file or a pipe they go in large
    // blocks; a terminal still shows each line as it comes.
    static char outputBuffer[64 * 1024];
    if (!::isatty(STDOUT_FILENO))
        std::setvbuf(stdout, outputBuffer, _IOFBF, sizeof outputBuffer);
#endif
    THelpDiagnostics diagnostics(CheckPrinter());
    THelpCheckCounts counts;
    try {
        counts = CheckHelpProject(command.Project, diagnostics);
    } catch (const Exception& e) {
        diagnostics.Error(command.Project, 0, e.Message());
    }
    PrintLine(FormatCheckSummary(counts, diagnostics));
    std::fflush(stdout);
    return diagnostics.Errors() > 0 ? ExitErrors : ExitOk;
}

// The folder-relative path of ERRORLOG=, when the project names one.
std::string ErrorLogPath(const THelpProject& project) {
    std::string log = project.Options.ErrorLog.Text;
    if (log.empty()) {
        return log;
    }
    for (char& c : log) {
        if (c == '\\') {
            c = '/';
        }
    }
#ifdef _WIN32
    // A drive letter makes a full path too.
    if (log.size() >= 2 && log[1] == ':')
        return log;
#endif
    return log[0] == '/' ? log : project.Folder + log;
}

bool IsYes(const std::string& value) {
    return value == "1" || strcasecmp(value.c_str(), "yes") == 0 || strcasecmp(value.c_str(), "true") == 0 ||
           strcasecmp(value.c_str(), "on") == 0;
}

#ifdef _WIN32
// /r: the program the system associates with help files opens it.
void OpenHelpFile(const std::string& path) {
    const auto result =
        reinterpret_cast<INT_PTR>(::ShellExecuteA(nullptr, "open", path.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    if (result <= 32)
        PrintLine("No program to open " + path + " could be started");
}
#else
// Finds a program on PATH; empty when there is none.
std::string FindOnPath(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string list = path ? path : "/usr/bin:/bin";
    std::size_t start = 0;
    while (start <= list.size()) {
        std::size_t end = list.find(':', start);
        std::string dir = list.substr(start, end == std::string::npos ? std::string::npos : end - start);
        std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
        if (end == std::string::npos) {
            break;
        }
        start = end + 1;
    }
    return std::string();
}

// /r: the desktop's handler opens the help file; without one, a line says so.
void OpenHelpFile(const std::string& path) {
    const std::string opener = FindOnPath("xdg-open");
    if (opener.empty()) {
        PrintLine("No program to open " + path + " was found (xdg-open is not installed)");
        return;
    }
    std::vector<char*> argv = {const_cast<char*>(opener.c_str()), const_cast<char*>(path.c_str()), nullptr};
    pid_t pid = 0;
    if (::posix_spawn(&pid, opener.c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
        PrintLine("No program to open " + path + " could be started");
        return;
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
}
#endif

// No switch: check, then write the help file when there is no error.
int RunCompile(const THcCommand& command) {
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::string> logLines;
    THelpDiagnostics diagnostics([&logLines](TSeverity, const std::string& line) {
        PrintLine(line);
        logLines.push_back(line);
    });
    THelpCheckCounts counts;
    THelpFileReport report;
    THelpProject project;
    bool projectRead = false;
    try {
        project = ReadHelpProject(command.Project, diagnostics);
        projectRead = true;
        report = CompileHelpProject(project, diagnostics, &counts);
    } catch (const Exception& e) {
        diagnostics.Error(command.Project, 0, e.Message());
        report = THelpFileReport();
    }
    const std::string summary = FormatCheckSummary(counts, diagnostics);
    PrintLine(summary);
    logLines.push_back(summary);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!report.Path.empty()) {
        const std::string wrote = "Wrote " + report.Path;
        PrintLine(wrote);
        logLines.push_back(wrote);
        if (projectRead && IsYes(project.Options.Report.Text)) {
            char line[256];
            std::snprintf(line, sizeof line, "%ld topics, %ld pictures, %llu bytes (%s), %.2f seconds", report.Topics,
                          report.Pictures, static_cast<unsigned long long>(report.Size),
                          project.Options.CompressLevel != 0 ? "compressed" : "not compressed", seconds);
            PrintLine(line);
        }
    }
    if (projectRead) {
        const std::string log = ErrorLogPath(project);
        if (!log.empty()) {
            std::ofstream out(log, std::ios::binary | std::ios::trunc);
            for (const std::string& l : logLines) {
                out << l << "\r\n";
            }
            if (!out) {
                PrintLine(command.Project + ": warning: the error log " + log + " could not be written");
            }
        }
    }
    std::fflush(stdout);
    if (!report.Path.empty() && command.RunHelpFile) {
        OpenHelpFile(report.Path);
    }
    return diagnostics.Errors() > 0 ? ExitErrors : ExitOk;
}

#ifdef QUILLAN_HAVE_HTML
// --html DIR: check, then write the web site; the check's errors leave DIR as it was.
int RunHtml(const THcCommand& command) {
    THelpDiagnostics diagnostics(Printer());
    THtmlSiteCounts site;
    bool written = false;
    try {
        written = WriteHtmlSite(command.Project, command.Argument, diagnostics, &site);
    } catch (const EWin32Error& e) {
        // The site's folder: the system's text, and nothing written.
        std::fflush(stdout);
        std::fprintf(stderr, "%s: %s\n", ProgramName, e.what());
        return ExitErrors;
    } catch (const Exception& e) {
        diagnostics.Error(command.Project, 0, e.Message());
    }
    if (written) {
        PrintLine(std::to_string(site.Pages) + " pages, " + std::to_string(site.Pictures) + " pictures (" +
                  std::to_string(site.PictureProblems) + " shown as their name), " + std::to_string(site.Bytes) +
                  " bytes written to " + command.Argument + ": " + std::to_string(diagnostics.Errors()) + " errors, " +
                  std::to_string(diagnostics.Warnings()) + " warnings");
    } else {
        PrintLine("No site written: " + std::to_string(diagnostics.Errors()) + " errors, " +
                  std::to_string(diagnostics.Warnings()) + " warnings");
    }
    std::fflush(stdout);
    return written ? ExitOk : ExitErrors;
}
#endif

// The back ends: the switch that picks one, whether it takes an argument, and what runs it.
struct TBackEnd {
    const char* Switch;
    bool TakesArgument;
    int (*Run)(const THcCommand& command);
    const char* Help;
};

const TBackEnd BackEnds[] = {
    {"--check", false, RunCheck, "      --check            read the project and report problems; write nothing\n"},
#ifdef QUILLAN_HAVE_HTML
    {"--html", true, RunHtml, "      --html DIR         check, then write the help as a web site into DIR\n"},
#endif
};

void PrintUsage(FILE* to) {
    std::fprintf(to,
                 "Usage: %s [--check | --html DIR] PROJECT.HPJ [/c] [/e] [/m] [/r]\n"
                 "Reads a help project: the project file, the help-source RTF files of its [FILES]\n"
                 "section and its contents file, and writes the help file that HLP= names (else\n"
                 "the project's name with .hlp, beside it). Errors stop it before anything is\n"
                 "written; the previous help file then stays as it was.\n"
                 "\n",
                 ProgramName);
    for (const TBackEnd& backEnd : BackEnds)
        std::fputs(backEnd.Help, to);
    std::fprintf(to, "  -h, --help             show this help and exit\n"
                     "      --version          show the version and exit\n"
                     "  /c /e /m               accepted and ignored (the switches of the configured\n"
                     "                         compiler options)\n"
                     "  /r                     open the help file when it has been written\n"
                     "\n"
                     "Diagnostics are printed as FILE:LINE: error|warning: TEXT, then a summary.\n"
                     "Exit status: 0 when there is no error, 1 when there is one, 2 on a usage error.\n");
}

int UsageError(const std::string& message) {
    std::fprintf(stderr, "%s: %s\nTry '%s --help' for more information.\n", ProgramName, message.c_str(), ProgramName);
    return ExitUsage;
}

bool IsIgnoredSwitch(const std::string& arg) {
    return arg.size() == 2 && arg[0] == '/' && std::strchr("cemrCEMR", arg[1]) != nullptr;
}

} // namespace

int main(int argc, char** argv) {
    std::setlocale(LC_ALL, "");
    THcCommand command;
    const TBackEnd* chosen = nullptr;
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (!optionsEnded && arg == "--") {
            optionsEnded = true;
        } else if (!optionsEnded && (arg == "-h" || arg == "--help")) {
            PrintUsage(stdout);
            return ExitOk;
        } else if (!optionsEnded && arg == "--version") {
            std::printf("%s %s (Build %d.%d)\n", ProgramName, QUILLAN_PRODUCT_VERSION, QUILLAN_FILE_VERSION_RELEASE,
                        QUILLAN_FILE_VERSION_BUILD);
            return ExitOk;
        } else if (!optionsEnded && IsIgnoredSwitch(arg)) {
            if (arg == "/r" || arg == "/R") {
                command.RunHelpFile = true;
            }
            continue;
        } else if (!optionsEnded && arg.size() > 1 && arg[0] == '-') {
            const TBackEnd* found = nullptr;
            for (const TBackEnd& backEnd : BackEnds)
                if (arg == backEnd.Switch)
                    found = &backEnd;
#ifndef QUILLAN_HAVE_HTML
            if (found == nullptr && arg == "--html") {
                std::fprintf(stderr, "%s: '--html' is not available in this build: it has no web-site writer\n",
                             ProgramName);
                return ExitUsage;
            }
#endif
            if (found == nullptr)
                return UsageError("unknown option '" + arg + "'");
            if (chosen != nullptr && chosen != found)
                return UsageError(std::string("'") + chosen->Switch + "' and '" + arg + "' exclude each other");
            chosen = found;
            if (found->TakesArgument) {
                if (i + 1 >= argc)
                    return UsageError("'" + arg + "' needs an argument");
                command.Argument = argv[++i];
            }
        } else if (command.Project.empty()) {
            command.Project = arg;
        } else {
            return UsageError("only one project file can be given");
        }
    }
    if (command.Project.empty())
        return UsageError("no project file given");
    // Before any back end starts a thread.
    UseLargeHeapPages(HeapReach);
    if (chosen == nullptr)
        return RunCompile(command);
    command.Mode = chosen->Switch;
    return chosen->Run(command);
}
