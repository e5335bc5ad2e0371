// quillan-convert run as a program: options, log on standard output, errors, exit status,
// pictures folder and the help compiler from the registry settings.

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "platform/Exceptions.h"
#include "platform/SystemInfo.h"
#include "tests/engine/TestFiles.h"
#include "tests/support/TestRegistry.h"

namespace {

struct TRun {
    int ExitCode = -1;
    std::string Out;
    std::string Err;
};

// A private home, temporary folder and registry for the command, all inside one folder.
class TCommandFolder : public TTempFolder {
public:
    TCommandFolder() : FRegistry(Path()) {
        portable::MakeFolder(*this / "home");
        portable::MakeFolder(*this / "tmp");
    }

    // The command's LC_ALL.
    std::string Locale = "C";

    // Writes the settings key with the given "name"="value" pairs.
    void WriteSettings(const std::vector<std::pair<std::string, std::string>>& values) const {
        FRegistry.WriteSettings(values);
    }

    // Runs the command in `workingFolder` (the test's own when empty).
    TRun Run(const std::vector<std::string>& args, const std::string& workingFolder = "") const {
        std::vector<std::string> argv = {QUILLAN_CONVERT};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<std::pair<std::string, std::string>> env = {
            {"LC_ALL", Locale}, {"PATH", "/usr/bin:/bin"}, {"HOME", *this / "home"}, FRegistry.Variable()};
#ifdef _WIN32
        env.erase(env.begin(), env.begin() + 2); // the system's own search path and locale stay
#endif
        for (const auto& variable : portable::TempFolderVariables(*this / "tmp"))
            env.push_back(variable);
        const portable::TProgramRun program =
            portable::RunProgram(argv, env, workingFolder, *this / "stdout.txt", *this / "stderr.txt");
        EXPECT_TRUE(program.Started) << QUILLAN_CONVERT;
#ifdef _WIN32
        // Standard output and error are text streams: their line ends are CR LF on Windows.
        return {program.ExitCode, ReplaceAll(program.Out, "\r\n", "\n"), ReplaceAll(program.Err, "\r\n", "\n")};
#else
        return {program.ExitCode, program.Out, program.Err};
#endif
    }

private:
    portable::TTestRegistry FRegistry;
};

// The log lines without their time stamps; every line must carry one.
std::vector<std::string> Messages(const std::string& output) {
    static const std::regex stamped("^" + portable::TimeStampPattern() + "> (.*)$");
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
    EXPECT_EQ(messages[1], "Error opening \"" + folder / "missing.rtf\": " + portable::FileNotFoundText());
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
        portable::MakeFolder(folder / "pics");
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
    // A blank in the compiler's name, and a quote where the system allows one in a file name.
#ifdef _WIN32
    const TStandInCompiler compiler(folder.Path(), "hcw stand-in");
#else
    const TStandInCompiler compiler(folder.Path(), "hcw \"stand-in\"");
#endif
    folder.WriteSettings({{"HCW", compiler.Path}, {"HCOPTIONS", "/c \"a b\" C:\\x"}});
    WriteWholeFile(folder / "doc.rtf", "{\\rtf1 x}\r\n");

    TRun run = folder.Run({"--compile", folder / "doc.rtf"});
    EXPECT_EQ(run.ExitCode, 0) << run.Err;
    const std::vector<std::string> messages = Messages(run.Out);
    ASSERT_EQ(messages.size(), 9u);
    EXPECT_EQ(messages[7], "Compiling \"" + folder / "doc.HPJ\"");
    EXPECT_EQ(messages[8].rfind("Compile time : ", 0), 0u);
    EXPECT_EQ(compiler.Arguments(), "/c\na b\nC:\\x\n" + folder / "doc.HPJ\n") << compiler.WaitForRecord();
#ifdef _WIN32
    EXPECT_EQ(compiler.CommandLine(), "\"" + compiler.Path + "\" /c \"a b\" C:\\x \"" + folder / "doc.HPJ\"");
#endif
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
        const std::string error = "*** Error ****: " + compiler + " " + portable::FileNotFoundText();
        EXPECT_EQ(messages[8], error);
        EXPECT_EQ(Messages(run.Err), std::vector<std::string>{error});
    }
}

} // namespace

TEST(ConvertCommand, RelativePathsBecomeFullPathsInTheProjectFile) {
    TCommandFolder folder;
    portable::MakeFolder(folder / "docs");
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
    portable::MakeFolder(folder / "img");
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
// user's locale when it does not (on Linux ICU is asked then; the locale need not be installed
// for that; on Windows the system gives the user's language, whatever LC_ALL says).
TEST(ConvertCommand, ProjectLanguageFromTheDocumentOrTheLocale) {
#ifdef _WIN32
    char usersLanguage[16];
    std::snprintf(usersLanguage, sizeof usersLanguage, "0x%.4X", static_cast<unsigned>(GetUserDefaultLCID() & 0xFFFF));
#endif
    const struct {
        const char* Locale;
        const char* Document;
        const char* Lcid;
    } cases[] = {
#ifdef _WIN32
        {"C", "{\\rtf1 Text\\par}\r\n", usersLanguage},
#else
        {"de_DE.UTF-8", "{\\rtf1 Text\\par}\r\n", "0x0407"},
        {"fr_CA.UTF-8", "{\\rtf1 Text\\par}\r\n", "0x0C0C"},
#endif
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

// A linked picture copied by an earlier conversion is replaced when the document is converted
// again: the copy is the picture as it is now.
TEST(ConvertCommand, ReconvertingReplacesTheCopyOfALinkedPicture) {
    TCommandFolder folder;
    portable::MakeFolder(folder / "pics");
    WriteWholeFile(folder / "logo.gif", "GIF89a first");
    // Written with "/", which Windows takes too, so that the field needs no RTF escapes.
    const std::string picture = std::filesystem::path(folder / "logo.gif").generic_string();
    WriteWholeFile(folder / "doc.rtf", "{\\rtf1{\\field{\\*\\fldinst INCLUDEPICTURE \"" + picture + "\"}}}\r\n");
    ASSERT_EQ(folder.Run({"-o", folder / "pics", folder / "doc.rtf"}).ExitCode, 0);
    EXPECT_EQ(ReadWholeFile(folder / "pics/BMP0000.gif"), "GIF89a first");

    WriteWholeFile(folder / "logo.gif", "GIF89a second, longer");
    const TRun again = folder.Run({"-o", folder / "pics", folder / "doc.rtf"});
    EXPECT_EQ(again.ExitCode, 0) << again.Out << again.Err;
    EXPECT_EQ(ReadWholeFile(folder / "pics/BMP0000.gif"), "GIF89a second, longer");
    EXPECT_EQ(Messages(again.Out).at(5), "1 image files generated in : " + folder / "pics/");
}

// A folder named like a document is reported as a folder, not as a file that may not be read.
TEST(ConvertCommand, AFolderAsSourceSaysItIsAFolder) {
    TCommandFolder folder;
    portable::MakeFolder(folder / "chapter.rtf");
    const TRun run = folder.Run({folder / "chapter.rtf"});
    EXPECT_EQ(run.ExitCode, 1);
    const std::vector<std::string> messages = Messages(run.Out);
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[1], "Error opening \"" + folder / "chapter.rtf\": " + portable::FolderNotFileText());
}

#ifdef _WIN32
// Windows paths: a drive letter, the system's own long-path form of one, a UNC path, and
// relative paths with "\" or "/" are each taken as the system reads them, and the outputs
// are named in the log and the project file with "\" throughout.
TEST(ConvertCommand, WindowsPathsAreFullPathsWithBackslashes) {
    TCommandFolder folder;
    ASSERT_EQ(folder.Path().substr(1, 2), ":\\") << "the tests' folder has a drive letter";
    portable::MakeFolder(folder / "docs");
    portable::MakeFolder(folder / "pics");
    WriteWholeFile(folder / "docs/guide.rtf", PictureDocument);
    const std::string full = folder / "docs\\guide.rtf";
    const struct {
        const char* What;
        std::string Argument;
        std::string Source; // as the log names it
    } cases[] = {
        {"drive letter", full, full},
        {"long-path form", "\\\\?\\" + full, "\\\\?\\" + full},
        {"relative with backslashes", "docs\\guide.rtf", full},
        {"relative with slashes", "docs/guide.rtf", full},
        {"relative with both and a dot", ".\\docs/guide.rtf", full},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        const TRun run = folder.Run({"-o", "pics", c.Argument}, folder.Path());
        ASSERT_EQ(run.ExitCode, 0) << run.Out << run.Err;
        const std::vector<std::string> messages = Messages(run.Out);
        ASSERT_EQ(messages.size(), 7u);
        const std::string base = c.Source.substr(0, c.Source.size() - 4);
        EXPECT_EQ(messages[0], "Converting \"" + c.Source + "\"");
        EXPECT_EQ(messages[2], "Converted RTF file: " + base + ".RT2");
        EXPECT_EQ(messages[5], "1 image files generated in : " + folder / "pics\\");
        const std::string project = ReadWholeFile(folder / "docs/guide.HPJ");
        EXPECT_NE(project.find("\r\nBMROOT=" + folder / "pics\\\r\n"), std::string::npos) << project;
        EXPECT_NE(project.find("\r\n[FILES]\r\n" + base + ".RT2\r\n"), std::string::npos) << project;
        EXPECT_EQ(project.find('/'), std::string::npos) << project;
        EXPECT_EQ(ReadWholeFile(folder / "docs/guide.CNT").find('/'), std::string::npos);
    }

    // A UNC path stays whole: the share is asked for the file (Wine has no shares to give it).
    const std::string unc = "\\\\quillan-test-server\\share\\docs\\guide.rtf";
    const TRun run = folder.Run({unc});
    EXPECT_EQ(run.ExitCode, 1);
    const std::vector<std::string> messages = Messages(run.Out);
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0], "Converting \"" + unc + "\"");
    EXPECT_EQ(messages[1].rfind("Error opening \"" + unc + "\": ", 0), 0u) << messages[1];
}

// Without -o the pictures go into the user's temporary folder as the system names it.
TEST(ConvertCommand, DefaultPictureFolderIsTheSystemsTemporaryFolder) {
    TCommandFolder folder;
    WriteWholeFile(folder / "doc.rtf", PictureDocument);
    const TRun run = folder.Run({folder / "doc.rtf"});
    ASSERT_EQ(run.ExitCode, 0) << run.Out << run.Err;
    EXPECT_EQ(Messages(run.Out).at(5), "1 image files generated in : " + folder / "tmp\\");
    EXPECT_TRUE(PathExists(folder / "tmp/BMP0000.WMF"));
    EXPECT_NE(ReadWholeFile(folder / "doc.HPJ").find("\r\nBMROOT=" + folder / "tmp\\\r\n"), std::string::npos);
}
#endif
