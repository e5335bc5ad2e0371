// quillan-convert: converts RTF documents without a window, with the same log as the window.

#include <clocale>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "QuillanVersion.h"
#include "cli/HtmlStep.h"
#include "engine/ConversionJob.h"
#include "platform/Paths.h"
#include "platform/Process.h"

#ifdef QUILLAN_HAVE_REGVALUES
#include "settings/WinTools.h"
#endif

namespace {

constexpr const char* ProgramName = "quillan-convert";

enum ExitCode { ExitOk = 0, ExitFailed = 1, ExitUsage = 2 };

void PrintUsage(FILE* to) {
    std::fprintf(to,
                 "Usage: %s [-o DIR | --image-folder DIR] [--compile] [--html DIR] FILE...\n"
                 "Converts each RTF FILE into a help-source set beside it (.RT2, .HPJ, .CNT).\n"
                 "\n"
                 "  -o, --image-folder DIR  write the picture files into DIR\n"
                 "                          (default: a folder of each document's own in a\n"
                 "                          private folder under the temporary folder)\n"
                 "      --compile           run the configured help compiler on each project\n"
                 "                          and wait for it\n"
                 "      --html DIR          then write the help as a web site into DIR (with several\n"
                 "                          files, into DIR/NAME for each)\n"
                 "  -h, --help              show this help and exit\n"
                 "      --version           show the version and exit\n"
                 "\n"
                 "Exit status: 0 when every file converted (and compiled), 1 when any failed,\n"
                 "2 on a usage error.\n",
                 ProgramName);
}

int UsageError(const std::string& message) {
    std::fprintf(stderr, "%s: %s\nTry '%s --help' for more information.\n", ProgramName, message.c_str(), ProgramName);
    return ExitUsage;
}

// The log goes to standard output; error lines go to standard error as well.
class TConsoleHooks : public TConversionHooks {
public:
    void Log(const std::string& line) override {
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
    }
    void LogError(const std::string& line) override {
        Log(line);
        std::fwrite(line.data(), 1, line.size(), stderr);
        std::fputc('\n', stderr);
        std::fflush(stderr);
    }
    // The compiler is started with its output on pipes; WaitForCompiler follows it to its end.
    void StartCompiler(const std::string& hcwPath, const std::string& hcOptions,
                       const std::string& projectPath) override {
        auto process = std::make_unique<TChildProcess>();
        StartHelpCompiler(hcwPath, hcOptions, projectPath, *process);
        FCompiler = std::move(process);
    }
    // Passes the compiler's lines through as log lines (its errors as error lines) until it
    // ends, then logs how it ended. False when it failed; true also when none was started.
    bool WaitForCompiler() {
        if (!FCompiler)
            return true;
        const TProcessExit exit = FCompiler->Wait([this](const std::string& line, bool isError) {
            if (isError)
                LogError(FormatLogLine(line));
            else
                Log(FormatLogLine(line));
        });
        const std::string finished = FormatLogLine(CompilerFinishedMessage(exit, FCompiler->Elapsed()));
        FCompiler.reset();
        if (exit.Failed())
            LogError(finished);
        else
            Log(finished);
        return !exit.Failed();
    }

private:
    std::unique_ptr<TChildProcess> FCompiler;
};

} // namespace

int main(int argc, char** argv) {
    std::setlocale(LC_ALL, "");

    TConversionSettings settings;
    settings.Compile = false;
    std::vector<std::string> files;
    std::string siteFolder;
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
            // Full paths, as the window gets them: the project file names the other files by
            // these paths, and a help compiler reads them relative to the project's folder.
            files.push_back(ExpandFileName(arg));
        } else if (arg == "--") {
            optionsEnded = true;
        } else if (arg == "-h" || arg == "--help") {
            PrintUsage(stdout);
            return ExitOk;
        } else if (arg == "--version") {
            std::printf("%s %s (Build %d.%d)\n", ProgramName, QUILLAN_PRODUCT_VERSION, QUILLAN_FILE_VERSION_RELEASE,
                        QUILLAN_FILE_VERSION_BUILD);
            return ExitOk;
        } else if (arg == "--compile") {
            settings.Compile = true;
        } else if (arg == "--html") {
            if (i + 1 >= argc || argv[i + 1][0] == '\0')
                return UsageError("option '--html' needs a folder");
            siteFolder = argv[++i];
        } else if (arg == "-o" || arg == "--image-folder" || arg.rfind("--image-folder=", 0) == 0) {
            std::string folder;
            if (arg.rfind("--image-folder=", 0) == 0) {
                folder = arg.substr(arg.find('=') + 1);
            } else {
                if (i + 1 >= argc)
                    return UsageError("option '" + arg + "' needs a folder");
                folder = argv[++i];
            }
            if (folder.empty())
                return UsageError("the image folder is empty");
            if (!FolderExists(folder))
                return UsageError("'" + folder + "' is not a folder");
            // The engine puts the picture names directly behind the folder, and the project
            // file names it for the compiler: a full path with its trailing delimiter.
            folder = ExpandFileName(folder);
            if (folder.back() != '/' && folder.back() != PathDelimiter)
                folder += PathDelimiter;
            settings.ImageFolder = folder;
        } else {
            return UsageError("unknown option '" + arg + "'");
        }
    }
    if (files.empty())
        return UsageError("no FILE given");

    if (settings.Compile) {
#ifdef QUILLAN_HAVE_REGVALUES
        settings.HcwPath =
            RegReadString(HKEY_CURRENT_USER, QuillanSettingsKey, "HCW", DefaultHcwSetting(DefaultHcwPath));
        settings.HcOptions = RegReadString(HKEY_CURRENT_USER, QuillanSettingsKey, "HCOPTIONS", DefaultHcOptions);
#endif
    }

    TConsoleHooks hooks;
    bool allConverted = true;
    for (const std::string& file : files) {
        try {
            if (!ConvertFile(file, settings, hooks)) {
                allConverted = false;
            } else if (!siteFolder.empty()) {
                std::string problem;
                const std::string project = ChangeFileExt(file, ".HPJ");
                if (!WriteHelpSite(project, SiteFolderFor(siteFolder, file, files.size() > 1), problem)) {
                    if (!problem.empty())
                        hooks.LogError(FormatLogLine(problem));
                    allConverted = false;
                }
            }
            if (!hooks.WaitForCompiler())
                allConverted = false;
        } catch (const std::exception& e) {
            // The extension test: the window stops its batch here, the command goes on.
            hooks.LogError(FormatLogLine(e.what()));
            allConverted = false;
        }
    }
    return allConverted ? ExitOk : ExitFailed;
}
