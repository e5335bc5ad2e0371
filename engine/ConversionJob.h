#pragma once

// One source file taken from its path to a started help compile: the job that the window and
// quillan-convert share. The caller supplies the log and the side effects through hooks.

#include <string>

class TChildProcess;
struct TProcessExit;

// Settings of the program, under the current user's hive.
inline constexpr const char* QuillanSettingsKey = "Software\\Velmora\\Quillan\\";
inline constexpr const char* DefaultHcwPath = "C:\\Program Files\\Help Workshop\\hcw.exe";
inline constexpr const char* DefaultHcOptions = "/c /r /e /m";

// What a job reports to, and asks of, its caller.
class TConversionHooks {
public:
    virtual ~TConversionHooks() = default;
    // One log line; `line` is already stamped: the time of day, "> ", the message.
    virtual void Log(const std::string& line) = 0;
    // A stamped log line that reports an error; by default an ordinary log line.
    virtual void LogError(const std::string& line) { Log(line); }
    // The file passed the extension test and is about to be converted (the recent-file list).
    virtual void FileAccepted(const std::string& /*sourcePath*/) {}
    // The job starts and ends (the busy cursor). EndBusy is called after every BeginBusy.
    virtual void BeginBusy() {}
    virtual void EndBusy() {}
    // Starts the help compiler on the project once the "Compiling" line is logged; raises as
    // RunHelpCompiler does. By default the compiler is started and left to itself; a caller
    // that watches it starts it with StartHelpCompiler instead and returns at once.
    virtual void StartCompiler(const std::string& hcwPath, const std::string& hcOptions,
                               const std::string& projectPath);
};

struct TConversionSettings {
    std::string HcwPath = DefaultHcwPath;
    std::string HcOptions = DefaultHcOptions;
    std::string ImageFolder; // empty: the document's own folder (DocumentPictureFolder); else a plain prefix
    bool Compile = true;     // start the help compiler after the conversion (the window always does)
};

// The current time of day in the locale's long time format, "> " and the message.
std::string FormatLogLine(const std::string& message);

// True when the extension of the file name part is ".RTF", ASCII case ignored.
bool HasRtfExtension(const std::string& sourcePath);

// The outputs of one source: its path with the extension replaced by ".RT2", ".HPJ", ".HLP"
// and ".CNT".
struct TDerivedPaths {
    std::string HelpSource;
    std::string Project;
    std::string HelpFile;
    std::string Contents;
};
TDerivedPaths DerivePaths(const std::string& sourcePath);

// Raises Exception("Error: \"PATH\" is not an RTF file") when the extension is not ".RTF"
// (ASCII case ignored); nothing else has happened then. Every later error is logged, not
// raised. Gives true when the file converted (and the compiler started, when asked). Logs
// nine lines for a conversion with compile, seven without.
bool ConvertFile(const std::string& sourcePath, const TConversionSettings& settings, TConversionHooks& hooks);

// The compiler's command line: its path quoted, the options as stored, the project quoted.
std::string HelpCompilerCommandLine(const std::string& hcwPath, const std::string& hcOptions,
                                    const std::string& projectPath);

// Starts the help compiler on `projectPath` as `process`, its output on pipes, without waiting
// for it. Raises as RunHelpCompiler does.
void StartHelpCompiler(const std::string& hcwPath, const std::string& hcOptions, const std::string& projectPath,
                       TChildProcess& process);

// The message that reports the compiler's end: "Compiler finished: exit status N, H:MM:SS.hh",
// or "signal N (NAME)" in place of the status; `elapsed` in days.
std::string CompilerFinishedMessage(const TProcessExit& exit, double elapsed);

// Starts the help compiler on `projectPath` without waiting for it. Raises EWin32Error
// ("*** Error ****: " + hcwPath + " " + the system's text) when the start fails.
void RunHelpCompiler(const std::string& hcwPath, const std::string& hcOptions, const std::string& projectPath);
