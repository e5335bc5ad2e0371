// quillan-convert run as a program: options, log on standard output, errors, exit status,
// pictures folder and the help compiler from the registry settings.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include "tests/engine/TestFiles.h"

namespace {

struct TRun {
    int ExitCode = -1;
    std::string Out;
    std::string Err;
};

// A private home, temporary folder and registry hive for the command, all inside one folder.
class TCommandFolder : public TTempFolder {
public:
    TCommandFolder() {
        ::mkdir((*this / "home").c_str(), 0700);
        ::mkdir((*this / "tmp").c_str(), 0700);
    }
    std::string Hive() const { return *this / "registry.reg"; }

    // The command's LC_ALL.
    std::string Locale = "C";

    // Writes the settings key with the given "name"="value" pairs (values escaped here).
    void WriteSettings(const std::vector<std::pair<std::string, std::string>>& values) const {
        std::string text = "REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Software\\Velmora\\Quillan]\r\n";
        for (const auto& [name, value] : values) {
            std::string escaped;
            for (char c : value) {
                if (c == '\\' || c == '"')
                    escaped += '\\';
                escaped += c;
            }
            text += "\"" + name + "\"=\"" + escaped + "\"\r\n";
        }
        WriteWholeFile(Hive(), text);
    }

    // Runs the command in `workingFolder` (the test's own when empty).
    TRun Run(const std::vector<std::string>& args, const std::string& workingFolder = "") const {
        std::vector<std::string> argvText = {QUILLAN_CONVERT};
        argvText.insert(argvText.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& a : argvText)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        std::vector<std::string> envText = {"LC_ALL=" + Locale, "PATH=/usr/bin:/bin", "HOME=" + *this / "home",
                                            "TMPDIR=" + *this / "tmp", "QUILLAN_REGISTRY=" + Hive()};
        std::vector<char*> env;
        for (std::string& e : envText)
            env.push_back(e.data());
        env.push_back(nullptr);

        const std::string out = *this / "stdout.txt";
        const std::string err = *this / "stderr.txt";
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (!workingFolder.empty())
            posix_spawn_file_actions_addchdir_np(&actions, workingFolder.c_str());
        pid_t pid = 0;
        TRun run;
        const int started = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), env.data());
        posix_spawn_file_actions_destroy(&actions);
        EXPECT_EQ(started, 0) << QUILLAN_CONVERT;
        if (started != 0)
            return run;
        int status = 0;
        ::waitpid(pid, &status, 0);
        run.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        run.Out = ReadWholeFile(out);
        run.Err = ReadWholeFile(err);
        return run;
    }
};

// The log lines without their time stamps; every line must carry one.
std::vector<std::string> Messages(const std::string& output) {
    static const std::regex stamped("^[0-9]{2}:[0-9]{2}:[0-9]{2}> (.*)$");
    std::vector<std::string> messages;
    std::size_t from = 0;
    for (std::size_t end = output.find('\n'); end != std::string::npos; end = output.find('\n', from)) {
        const std::string line = output.substr(from, end - from);
        std::smatch m;
        EXPECT_TRUE(std::regex_match(line, m, stamped)) << line;
        messages.push_back(m.size() > 1 ? m[1].str() : line);
        from = end + 1;
    }
    EXPECT_EQ(from, output.size()) << "last line without line end";
    return messages;
}

// A document with one Windows metafile picture of 18 bytes.
const std::string PictureDocument = "{\\rtf1{\\pict\\wmetafile8\\picw10\\pich10\r\n"
                                    "010009000003090000000000\r\n"
                                    "030000000000}}\r\n";

TEST(ConvertCommand, VersionAndHelp) {
    TCommandFolder folder;
    TRun version = folder.Run({"--version"});
    EXPECT_EQ(version.ExitCode, 0);
    EXPECT_EQ(version.Out, "quillan-convert V1.0 (Build 0.3)\n");
    TRun help = folder.Run({"--help"});
    EXPECT_EQ(help.ExitCode, 0);
    EXPECT_EQ(help.Out.rfind("Usage: quillan-convert [-o DIR | --image-folder DIR] [--compile] FILE...\n", 0), 0u);
}

TEST(ConvertCommand, UsageErrorsExitWithTwo) {
    TCommandFolder folder;
    WriteWholeFile(folder / "a.rtf", "x\r\n");
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"--frobnicate", folder / "a.rtf"},
        {folder / "a.rtf", "-o"},
        {"-o", folder / "no such folder", folder / "a.rtf"},
        {"--image-folder=", folder / "a.rtf"},
        {"--compile"},
    };
    for (const auto& args : cases) {
        SCOPED_TRACE(args.empty() ? "no arguments" : args.front());
        TRun run = folder.Run(args);
        EXPECT_EQ(run.ExitCode, 2);
        EXPECT_EQ(run.Out, "");
        EXPECT_NE(run.Err.find("quillan-convert: "), std::string::npos) << run.Err;
        EXPECT_FALSE(PathExists(folder / "a.RT2"));
    }
}

TEST(ConvertCommand, GoesOnAfterAnErrorAndExitsWithOne) {
    TCommandFolder folder;
    WriteWholeFile(folder / "good.rtf", "{\\rtf1 x}\r\n");
    TRun run = folder.Run({folder / "missing.rtf", folder / "notes.txt", folder / "good.rtf"});
    EXPECT_EQ(run.ExitCode, 1);
    const std::vector<std::string> messages = Messages(run.Out);
    ASSERT_EQ(messages.size(), 10u);
    EXPECT_EQ(messages[0], "Converting \"" + folder / "missing.rtf\"");
    EXPECT_EQ(messages[1], "Error opening \"" + folder / "missing.rtf\": No such file or directory");
    EXPECT_EQ(messages[2], "Error: \"" + folder / "notes.txt\" is not an RTF file");
    EXPECT_EQ(messages[3], "Converting \"" + folder / "good.rtf\"");
    // The default picture folder is the temporary folder; nothing is compiled.
    EXPECT_EQ(messages[8], "0 image files generated in : " + folder / "tmp/");
    EXPECT_EQ(messages[9], "Help file to be generated by Help Workshop: " + folder / "good.HLP");
    EXPECT_EQ(Messages(run.Err), (std::vector<std::string>{messages[1], messages[2]}));
    EXPECT_EQ(ReadWholeFile(folder / "good.RT2"), "{\\rtf1+{\\footnote SEQ:0000} x}\r\n");
}

TEST(ConvertCommand, PicturesGoIntoTheFolderGivenWithOrWithoutSlash) {
    for (const char* option : {"-o", "--image-folder", "--image-folder="}) {
        SCOPED_TRACE(option);
        TCommandFolder folder;
        ::mkdir((folder / "pics").c_str(), 0700);
        WriteWholeFile(folder / "doc.rtf", PictureDocument);
        const std::string opt = option;
        const std::vector<std::string> args = opt.back() == '='
                                                  ? std::vector<std::string>{opt + folder / "pics", folder / "doc.rtf"}
                                                  : std::vector<std::string>{opt, folder / "pics", folder / "doc.rtf"};
        TRun run = folder.Run(args);
        EXPECT_EQ(run.ExitCode, 0) << run.Err;
        EXPECT_EQ(run.Err, "");
        const std::vector<std::string> messages = Messages(run.Out);
        ASSERT_EQ(messages.size(), 7u);
        EXPECT_EQ(messages[5], "1 image files generated in : " + folder / "pics/");
        EXPECT_TRUE(PathExists(folder / "pics/BMP0000.WMF"));
        EXPECT_FALSE(PathExists(folder / "picsBMP0000.WMF"));
        EXPECT_EQ(ReadWholeFile(folder / "doc.RT2"), "{\\rtf1+{\\footnote SEQ:0000}\\{bmc BMP0000.WMF\\}}\r\n");
    }
}

TEST(ConvertCommand, CompileStartsTheConfiguredCompiler) {
    TCommandFolder folder;
    const std::string record = folder / "args.txt";
    const std::string compiler = folder / "hcw \"stand-in\"";
    WriteWholeFile(compiler, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + record +
                                 ".part' && mv '" + record + ".part' '" + record + "'\n");
    ::chmod(compiler.c_str(), 0755);
    folder.WriteSettings({{"HCW", compiler}, {"HCOPTIONS", "/c \"a b\" C:\\x"}});
    WriteWholeFile(folder / "doc.rtf", "{\\rtf1 x}\r\n");

    TRun run = folder.Run({"--compile", folder / "doc.rtf"});
    EXPECT_EQ(run.ExitCode, 0) << run.Err;
    const std::vector<std::string> messages = Messages(run.Out);
    ASSERT_EQ(messages.size(), 10u);
    EXPECT_EQ(messages[7], "Compiling \"" + folder / "doc.HPJ\"");
    EXPECT_EQ(messages[8].rfind("Compile time : ", 0), 0u);
    // The command waited for the compiler: its record is there when the command has ended.
    EXPECT_TRUE(
        std::regex_match(messages[9], std::regex("Compiler finished: exit status 0, \\d+:\\d\\d:\\d\\d\\.\\d\\d")))
        << messages[9];
    EXPECT_EQ(ReadWholeFile(record), "/c\na b\nC:\\x\n" + folder / "doc.HPJ\n");
    EXPECT_EQ(run.Err, "");
}

// The compiler's messages pass through as log lines as they come, its errors to standard error
// as well; a compiler that fails makes the command fail, and the next file is still compiled.
TEST(ConvertCommand, CompileWaitsForEachCompilerAndPassesItsMessagesThrough) {
    TCommandFolder folder;
    const std::string compiler = folder / "hcw";
    // Fails on the project of a.rtf, succeeds on that of b.rtf.
    WriteWholeFile(compiler, "#!/bin/sh\n"
                             "case \"$1\" in\n"
                             "  */a.HPJ) echo 'Compiling a'; echo 'a.RT2: topic 1 has no title' >&2; exit 3;;\n"
                             "  *) echo 'first line'; echo 'second line';;\n"
                             "esac\n");
    ::chmod(compiler.c_str(), 0755);
    folder.WriteSettings({{"HCW", compiler}, {"HCOPTIONS", ""}});
    WriteWholeFile(folder / "a.rtf", "{\\rtf1 x}\r\n");
    WriteWholeFile(folder / "b.rtf", "{\\rtf1 x}\r\n");

    TRun run = folder.Run({"--compile", folder / "a.rtf", folder / "b.rtf"});
    EXPECT_EQ(run.ExitCode, 1);
    const std::vector<std::string> messages = Messages(run.Out);
    ASSERT_EQ(messages.size(), 2 * 9u + 3 + 3) << run.Out;
    // The two lines of one compile come through two pipes: their order between them is free.
    std::vector<std::string> firstCompile(messages.begin() + 9, messages.begin() + 11);
    std::sort(firstCompile.begin(), firstCompile.end());
    EXPECT_EQ(firstCompile, (std::vector<std::string>{"Compiling a", "a.RT2: topic 1 has no title"}));
    const std::regex failed("Compiler finished: exit status 3, \\d+:\\d\\d:\\d\\d\\.\\d\\d");
    EXPECT_TRUE(std::regex_match(messages[11], failed)) << messages[11];
    // The second file is converted only after the first compile has ended.
    EXPECT_EQ(messages[12], "Converting \"" + folder / "b.rtf\"");
    EXPECT_EQ(messages[21], "first line");
    EXPECT_EQ(messages[22], "second line");
    EXPECT_EQ(messages[23].rfind("Compiler finished: exit status 0, ", 0), 0u);
    // Standard error: the compiler's error line and the failed end.
    const std::vector<std::string> errors = Messages(run.Err);
    ASSERT_EQ(errors.size(), 2u) << run.Err;
    EXPECT_EQ(errors[0], "a.RT2: topic 1 has no title");
    EXPECT_EQ(errors[1], messages[11]);
}

TEST(ConvertCommand, CompilerThatCannotStartIsAnError) {
    const struct {
        const char* What;
        bool Configured;
    } cases[] = {{"configured path", true}, {"default path", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        TCommandFolder folder;
        const std::string compiler =
            c.Configured ? folder / "no-compiler" : "C:\\Program Files\\Help Workshop\\hcw.exe";
        if (c.Configured)
            folder.WriteSettings({{"HCW", compiler}});
        WriteWholeFile(folder / "doc.rtf", "{\\rtf1 x}\r\n");
        TRun run = folder.Run({"--compile", folder / "doc.rtf"});
        EXPECT_EQ(run.ExitCode, 1);
        const std::vector<std::string> messages = Messages(run.Out);
        ASSERT_EQ(messages.size(), 9u);
        const std::string error = "*** Error ****: " + compiler + " No such file or directory";
        EXPECT_EQ(messages[8], error);
        EXPECT_EQ(Messages(run.Err), std::vector<std::string>{error});
    }
}

} // namespace

TEST(ConvertCommand, RelativePathsBecomeFullPathsInTheProjectFile) {
    TCommandFolder folder;
    ::mkdir((folder / "docs").c_str(), 0700);
    WriteWholeFile(folder / "docs/guide.rtf", "{\\rtf1 x}\r\n");
    TRun run = folder.Run({"docs/guide.rtf"}, folder.Path());
    ASSERT_EQ(run.ExitCode, 0) << run.Err;
    const std::string source = folder / "docs/guide.rtf";
    EXPECT_EQ(Messages(run.Out).at(0), "Converting \"" + source + "\"");
    const std::string project = ReadWholeFile(folder / "docs/guide.HPJ");
    EXPECT_NE(project.find("\r\nHLP=" + folder / "docs/guide.HLP\r\n"), std::string::npos) << project;
    EXPECT_NE(project.find("\r\n[FILES]\r\n" + folder / "docs/guide.RT2\r\n"), std::string::npos) << project;
}

TEST(ConvertCommand, RelativePictureFoldersBecomeFullPaths) {
    TCommandFolder folder;
    ::mkdir((folder / "img").c_str(), 0700);
    WriteWholeFile(folder / "d.rtf", PictureDocument);
    for (const std::string& option : {std::string("-o"), std::string("--image-folder=img")}) {
        SCOPED_TRACE(option);
        std::vector<std::string> args =
            option == "-o" ? std::vector<std::string>{"-o", "img", "d.rtf"} : std::vector<std::string>{option, "d.rtf"};
        TRun run = folder.Run(args, folder.Path());
        ASSERT_EQ(run.ExitCode, 0) << run.Err;
        EXPECT_NE(ReadWholeFile(folder / "d.HPJ").find("\r\nBMROOT=" + folder / "img/\r\n"), std::string::npos);
        EXPECT_EQ(Messages(run.Out).at(5), "1 image files generated in : " + folder / "img/");
        EXPECT_TRUE(PathExists(folder / "img/BMP0000.WMF"));
    }
}

// The language of the project file comes from the document when it names one, and from the
// user's locale when it does not (ICU is asked then; the locale need not be installed for that).
TEST(ConvertCommand, ProjectLanguageFromTheDocumentOrTheLocale) {
    const struct {
        const char* Locale;
        const char* Document;
        const char* Lcid;
    } cases[] = {
        {"de_DE.UTF-8", "{\\rtf1 Text\\par}\r\n", "0x0407"},
        {"fr_CA.UTF-8", "{\\rtf1 Text\\par}\r\n", "0x0C0C"},
        {"de_DE.UTF-8", "{\\rtf1\\deflangfe1041\\ansi Text\\par}\r\n", "0x0411"},
        {"de_DE.UTF-8", "{\\rtf1\\deflangfe1041\\deflangfe2052\\ansi Text\\par}\r\n", "0x0804"},
        {"de_DE.UTF-8", "{\\rtf1\\deflangfe1041\\deflangfe\\ansi Text\\par}\r\n", "0x0411"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.Locale) + " " + c.Document);
        TCommandFolder folder;
        folder.Locale = c.Locale;
        WriteWholeFile(folder / "doc.rtf", c.Document);
        TRun run = folder.Run({folder / "doc.rtf"});
        EXPECT_EQ(run.ExitCode, 0) << run.Out << run.Err;
        const std::string project = ReadWholeFile(folder / "doc.HPJ");
        EXPECT_NE(project.find(std::string("\r\nLCID=") + c.Lcid + " 0x0 0x0\r\n"), std::string::npos) << project;
    }
}
