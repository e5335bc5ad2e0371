// quillan-convert: converts RTF documents without a window, with the same log as the window.

#include <clocale>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "QuillanVersion.h"
#include "engine/ConversionJob.h"
#include "platform/Paths.h"

#ifdef QUILLAN_HAVE_REGVALUES
#include "settings/WinTools.h"
#endif

namespace {

constexpr const char* ProgramName = "quillan-convert";

enum ExitCode { ExitOk = 0, ExitFailed = 1, ExitUsage = 2 };

void PrintUsage(FILE* to) {
    std::fprintf(to,
                 "Usage: %s [-o DIR | --image-folder DIR] [--compile] FILE...\n"
                 "Converts each RTF FILE into a help-source set beside it (.RT2, .HPJ, .CNT).\n"
                 "\n"
                 "  -o, --image-folder DIR  write the picture files into DIR\n"
                 "                          (default: the temporary folder)\n"
                 "      --compile           start the configured help compiler on each project\n"
                 "  -h, --help              show this help and exit\n"
                 "      --version           show the version and exit\n"
                 "\n"
                 "Exit status: 0 when every file converted, 1 when any failed, 2 on a usage error.\n",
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
};

} // namespace

int main(int argc, char** argv) {
    std::setlocale(LC_ALL, "");

    TConversionSettings settings;
    settings.Compile = false;
    std::vector<std::string> files;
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
        settings.HcwPath = RegReadString(HKEY_CURRENT_USER, QuillanSettingsKey, "HCW", DefaultHcwPath);
        settings.HcOptions = RegReadString(HKEY_CURRENT_USER, QuillanSettingsKey, "HCOPTIONS", DefaultHcOptions);
#endif
    }

    TConsoleHooks hooks;
    bool allConverted = true;
    for (const std::string& file : files) {
        try {
            if (!ConvertFile(file, settings, hooks))
                allConverted = false;
        } catch (const std::exception& e) {
            // The extension test: the window stops its batch here, the command goes on.
            hooks.LogError(FormatLogLine(e.what()));
            allConverted = false;
        }
    }
    return allConverted ? ExitOk : ExitFailed;
}
