// quillan-hc: the help compiler. Reads a help project (.HPJ, the help-source RTF files and the
// contents file it names) and hands it to one back end: --check reports what a help compiler
// would reject or an author would regret.

#include <clocale>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "QuillanVersion.h"
#include "helpsource/HelpSource.h"

namespace {

constexpr const char* ProgramName = "quillan-hc";

enum ExitCode { ExitOk = 0, ExitErrors = 1, ExitUsage = 2 };

// What the command line asks for.
struct THcCommand {
    std::string Mode;     // the back end's switch, e.g. "--check"
    std::string Argument; // the back end's argument (a folder for --html), when it takes one
    std::string Project;
};

// Diagnostics and the summary go to standard output, one line each.
void PrintLine(const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
}

THelpDiagnostics::TPrinter Printer() {
    return [](TSeverity, const std::string& line) { PrintLine(line); };
}

// --check: read everything, report, print the summary.
int RunCheck(const THcCommand& command) {
    THelpDiagnostics diagnostics(Printer());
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

// The back ends: the switch that picks one, whether it takes an argument, and what runs it.
struct TBackEnd {
    const char* Switch;
    bool TakesArgument;
    int (*Run)(const THcCommand& command);
    const char* Help;
};

const TBackEnd BackEnds[] = {
    {"--check", false, RunCheck, "      --check          read the project and report problems; write nothing\n"},
};

void PrintUsage(FILE* to) {
    std::fprintf(to,
                 "Usage: %s [--check] PROJECT.HPJ\n"
                 "Reads a help project: the project file, the help-source RTF files of its [FILES]\n"
                 "section and its contents file.\n"
                 "\n",
                 ProgramName);
    for (const TBackEnd& backEnd : BackEnds)
        std::fputs(backEnd.Help, to);
    std::fprintf(to, "  -h, --help             show this help and exit\n"
                     "      --version          show the version and exit\n"
                     "  /c /e /m /r            accepted and ignored (the switches of the configured\n"
                     "                         compiler options)\n"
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
            continue;
        } else if (!optionsEnded && arg.size() > 1 && arg[0] == '-') {
            const TBackEnd* found = nullptr;
            for (const TBackEnd& backEnd : BackEnds)
                if (arg == backEnd.Switch)
                    found = &backEnd;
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
    if (chosen == nullptr)
        return UsageError("writing a help file is not available yet; use --check");
    command.Mode = chosen->Switch;
    return chosen->Run(command);
}
