// The conversion job: extension test, derived paths, the log lines, the compiler start.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "engine/ConversionJob.h"
#include "platform/Exceptions.h"
#include "platform/Process.h"
#include "tests/engine/TestFiles.h"
#include "tests/support/PortableTest.h"

#include <memory>

namespace {

// Folder of the engine's sample documents, built from the QUILLAN_TEST_DATA macro; the trailing
// slash lets a file name be appended directly.
const std::string DataFolder = std::string(QUILLAN_TEST_DATA) + "/engine/";

// Keeps everything before the last dot and appends ext, so "/t/one/a.rtf" with ".HPJ" gives
// "/t/one/a.HPJ"; with no dot, rfind gives npos and substr keeps the whole path.
[[maybe_unused]] std::string ChangeFileExtension(const std::string& path, const std::string& ext) {
    return path.substr(0, path.rfind('.')) + ext;
}

// Records what the job reports, in order.
class TRecordingHooks : public TConversionHooks {
public:
    // Each hook prefixes its event with a kind word, so Messages can pick out log lines and tests
    // can check where accepted, begin and end fall among them.
    void Log(const std::string& line) override { Events.push_back("log " + line); }
    void LogError(const std::string& line) override { Events.push_back("error " + line); }
    void FileAccepted(const std::string& path) override { Events.push_back("accepted " + path); }
    void BeginBusy() override { Events.push_back("begin"); }
    void EndBusy() override { Events.push_back("end"); }

    // The log lines without their time stamps; every line must carry one.
    std::vector<std::string> Messages() const {
#ifdef _WIN32
        // On Windows the stamp pattern comes from the portable helper; elsewhere it is the fixed
        // HH:MM:SS form followed by "> ".
        static const std::regex stamped("^(log|error) " + portable::TimeStampPattern() + "> (.*)$");
#else
        static const std::regex stamped("^(log|error) [0-9]{2}:[0-9]{2}:[0-9]{2}> (.*)$");
#endif
        std::vector<std::string> messages;
        for (const std::string& e : Events) {
            // rfind with position 0 is a starts-with test; accepted, begin and end events are
            // skipped.
            if (e.rfind("log ", 0) != 0 && e.rfind("error ", 0) != 0)
                continue;
            std::smatch m;
            // A line without a stamp fails the test but is still kept whole, so the message count
            // the tests assert stays meaningful; a match has three groups, and group 2 is the
            // text.
            EXPECT_TRUE(std::regex_match(e, m, stamped)) << e;
            messages.push_back(m.size() > 2 ? m[2].str() : e);
        }
        return messages;
    }
    // Every hook event in arrival order, each with its kind prefix.
    std::vector<std::string> Events;
};

// A temporary folder set as the user's temporary folder for the length of a test.
#ifdef _WIN32
class TJobFolder : public TTempFolder {
public:
    // Path() ends in a separator, and pop_back removes it because the variables are given the
    // folder without one; the scopes are kept in FScopes so they live exactly as long as this
    // object.
    TJobFolder() {
        std::string folder = Path();
        folder.pop_back();
        for (const auto& [name, value] : portable::TempFolderVariables(folder))
            FScopes.push_back(std::make_unique<portable::TEnvScope>(name, value));
    }

private:
    std::vector<std::unique_ptr<portable::TEnvScope>> FScopes;
};
#else
class TJobFolder : public TTempFolder {
public:
    // Points TMPDIR at the test's folder, so the job's default picture folder is created inside
    // it.
    TJobFolder() {
        // Whether TMPDIR was set is recorded separately from its value, so a variable that was
        // unset is unset again rather than left set to an empty string.
        const char* old = ::getenv("TMPDIR");
        FHadTmp = old != nullptr;
        FOldTmp = old ? old : "";
        ::setenv("TMPDIR", Path().c_str(), 1);
    }
    // Runs before the base destructor, so TMPDIR no longer names the folder once the base class
    // tears it down.
    ~TJobFolder() {
        if (FHadTmp)
            ::setenv("TMPDIR", FOldTmp.c_str(), 1);
        else
            ::unsetenv("TMPDIR");
    }

private:
    bool FHadTmp = false;
    std::string FOldTmp;
};
#endif

// A stand-in help compiler that writes its arguments, one a line, into `record`.
[[maybe_unused]] std::string WriteStandInCompiler(const std::string& folder, const std::string& record) {
    const std::string script = folder + "hcw-stand-in";
    // Arguments are written to record.part and then renamed, so a poller never reads a
    // half-written record; quoting "$@" keeps an argument with blanks on one line.
    WriteWholeFile(script, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + record +
                               ".part' && mv '" + record + ".part' '" + record + "'\n");
    ::chmod(script.c_str(), 0755);
    return script;
}

// Polls up to 1000 times at 10 ms, about ten seconds, because the compiler is started without
// waiting for it to finish.
[[maybe_unused]] std::string WaitForFile(const std::string& path) {
    for (int i = 0; i < 1000 && !PathExists(path); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return ReadWholeFile(path);
}

// The extension must be on the last path component and match "rtf" in any case; refused names
// throw before any hook is called, while accepted ones report "accepted" first.
TEST(ConvertFile, ExtensionTest) {
    const struct {
        const char* Path;
        bool Passes;
    } cases[] = {
        {"report.Rtf", true},         {"REPORT.RTF", true},   {"report.rtf", true},
        {"report.rtf.bak", false},    {"report", false},      {"/x.rtf/report", false},
        {"C:\\x.rtf\\report", false}, {"report.rtfx", false}, {".rtf", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Path);
        // A fresh folder and fresh hooks per case, so events never carry over between cases.
        TJobFolder folder;
        TRecordingHooks hooks;
        TConversionSettings settings;
        settings.Compile = false;
        // "/x.rtf/report" and the backslash case fail because the ".rtf" belongs to a folder, not
        // to the file; ".rtf" passes as a name that is all extension.
        const std::string path = folder / c.Path;
        EXPECT_EQ(HasRtfExtension(path), c.Passes);
        if (c.Passes) {
            // Missing, so the job logs its failure instead of raising.
            EXPECT_FALSE(ConvertFile(path, settings, hooks));
            EXPECT_EQ(hooks.Events.front(), "accepted " + path);
        } else {
            try {
                ConvertFile(path, settings, hooks);
                ADD_FAILURE() << "nothing raised";
            } catch (const Exception& e) {
                EXPECT_EQ(e.Message(), "Error: \"" + path + "\" is not an RTF file");
            }
            // The refusal happens before any hook, not even "accepted" or "begin".
            EXPECT_TRUE(hooks.Events.empty());
        }
    }
}

// The base is everything before the last dot, so dots in folders and earlier dots in the name
// stay, and the new extensions are always upper case: "my.notes.RTF" gives "my.notes.RT2".
TEST(DerivePaths, ReplaceTheExtensionInUpperCase) {
    const struct {
        const char* Source;
        const char* Base;
    } cases[] = {
        {"C:\\docs\\report.rtf", "C:\\docs\\report"},
        {"/home/u/a.b/Report.Rtf", "/home/u/a.b/Report"},
        {"my.notes.RTF", "my.notes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Source);
        const TDerivedPaths paths = DerivePaths(c.Source);
        const std::string base = c.Base;
        EXPECT_EQ(paths.HelpSource, base + ".RT2");
        EXPECT_EQ(paths.Project, base + ".HPJ");
        EXPECT_EQ(paths.HelpFile, base + ".HLP");
        EXPECT_EQ(paths.Contents, base + ".CNT");
    }
}

// Covers a full run: the nine log lines in their order, the hook order, and how options and the
// project path reach the compiler as separate arguments.
TEST(ConvertFile, SuccessLogsNineLinesAndStartsTheCompiler) {
#ifdef _WIN32
    GTEST_SKIP() << "the stand-in compiler is a shell script; on Windows "
                    "ConvertCommand.CompileStartsTheConfiguredCompiler tests the start";
#else
    TJobFolder folder;
    // A blank in the folder shows that the project path reaches the compiler as one argument.
    const std::string docs = folder / "my docs/";
    ::mkdir(docs.c_str(), 0700);
    const std::string source = docs + "guide.rtf";
    // A sample document that the job turns into one picture file, as message 5 checks.
    WriteWholeFile(source, ReadWholeFile(DataFolder + "shppict_dropped_nonshppict_kept.rtf"));
    const std::string record = folder / "args.txt";

    TConversionSettings settings;
    settings.HcwPath = WriteStandInCompiler(folder.Path(), record);
    // Two blanks and a quoted phrase: the record shows empty pieces dropped and "two words" passed
    // as one argument without its quotes.
    settings.HcOptions = "/c  /r \"two words\"";
    TRecordingHooks hooks;
    EXPECT_TRUE(ConvertFile(source, settings, hooks));

    const std::vector<std::string> messages = hooks.Messages();
    ASSERT_EQ(messages.size(), 9u);
    // Elapsed time as hours, minutes, seconds and hundredths, such as "0:00:01.25"; hours may have
    // any number of digits.
    const std::regex elapsed("[0-9]+:[0-9]{2}:[0-9]{2}\\.[0-9]{2}");
    EXPECT_EQ(messages[0], "Converting \"" + source + "\"");
    EXPECT_EQ(messages[1].substr(0, 18), "Convertion time : ");
    EXPECT_TRUE(std::regex_match(messages[1].substr(18), elapsed)) << messages[1];
    EXPECT_EQ(messages[2], "Converted RTF file: " + docs + "guide.RT2");
    EXPECT_EQ(messages[3], "Help Workshop project file: " + docs + "guide.HPJ");
    EXPECT_EQ(messages[4], "Help Contents file: " + docs + "guide.CNT");
    // The document's own picture folder, in the user's private folder under the temporary one.
    const std::string imageLine =
        "1 image files generated in : " + folder.Path() + "quillan-" + std::to_string(::geteuid()) + "/guide-";
    EXPECT_EQ(messages[5].substr(0, imageLine.size()), imageLine);
    EXPECT_TRUE(std::regex_match(messages[5].substr(imageLine.size()), std::regex("[0-9a-f]{8}/"))) << messages[5];
    EXPECT_EQ(messages[6], "Help file to be generated by Help Workshop: " + docs + "guide.HLP");
    EXPECT_EQ(messages[7], "Compiling \"" + docs + "guide.HPJ\"");
    EXPECT_EQ(messages[8].substr(0, 15), "Compile time : ");
    EXPECT_TRUE(std::regex_match(messages[8].substr(15), elapsed)) << messages[8];

    EXPECT_EQ(hooks.Events.front(), "accepted " + source);
    EXPECT_EQ(hooks.Events[1], "begin");
    EXPECT_EQ(hooks.Events.back(), "end");
    // The project path comes last and keeps its blank, arriving as one argument after the split
    // options.
    EXPECT_EQ(WaitForFile(record), "/c\n/r\ntwo words\n" + docs + "guide.HPJ\n");
    EXPECT_TRUE(PathExists(docs + "guide.RT2"));
#endif
}

// Without compiling, "Compiling" and the compile time are left out, and a given ImageFolder is
// reported exactly as set, with 0 pictures for a document that has none.
TEST(ConvertFile, WithoutCompileTheLastTwoLinesAreLeftOut) {
    TJobFolder folder;
    const std::string source = folder / "a.rtf";
    WriteWholeFile(source, "{\\rtf1 x}\r\n");
    TConversionSettings settings;
    settings.Compile = false;
    settings.ImageFolder = folder / "pictures/";
    TRecordingHooks hooks;
    EXPECT_TRUE(ConvertFile(source, settings, hooks));
    const std::vector<std::string> messages = hooks.Messages();
    ASSERT_EQ(messages.size(), 7u);
    EXPECT_EQ(messages[5], "0 image files generated in : " + folder / "pictures/");
    EXPECT_EQ(messages[6], "Help file to be generated by Help Workshop: " + folder / "a.HLP");
}

TEST(ConvertFile, UnreadableSourceGivesTwoLines) {
    TJobFolder folder;
    const std::string source = folder / "missing.rtf";
    TRecordingHooks hooks;
    // The open fails before compiling, so default settings are enough here.
    EXPECT_FALSE(ConvertFile(source, TConversionSettings(), hooks));
    const std::vector<std::string> messages = hooks.Messages();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0], "Converting \"" + source + "\"");
    // FileNotFoundText supplies the platform's own wording for a missing file.
    EXPECT_EQ(messages[1], "Error opening \"" + source + "\": " + portable::FileNotFoundText());
    // The error line is reported as an error, and the busy state ends.
    EXPECT_EQ(hooks.Events[hooks.Events.size() - 2].rfind("error ", 0), 0u);
    EXPECT_EQ(hooks.Events.back(), "end");
}

// A compiler that cannot start still lets the conversion finish; its error takes the ninth line in
// place of the compile time, and ConvertFile returns false.
TEST(ConvertFile, CompilerThatCannotStartTakesTheCompileTimeLine) {
    TJobFolder folder;
    const std::string source = folder / "a.rtf";
    WriteWholeFile(source, "{\\rtf1 x}\r\n");
    TConversionSettings settings;
    settings.HcwPath = folder / "no such compiler";
    TRecordingHooks hooks;
    EXPECT_FALSE(ConvertFile(source, settings, hooks));
    const std::vector<std::string> messages = hooks.Messages();
    ASSERT_EQ(messages.size(), 9u);
    EXPECT_EQ(messages[7], "Compiling \"" + folder / "a.HPJ\"");
    // The error line is the prefix, the compiler path, a blank and the platform's reason.
    EXPECT_EQ(messages[8], "*** Error ****: " + settings.HcwPath + " " + portable::FileNotFoundText());
}

// The BMROOT line of a project file.
[[maybe_unused]] std::string PictureRoot(const std::string& projectPath) {
    // Returns the text after "\r\nBMROOT=" up to the next CRLF; the offset 9 skips the two
    // line-break characters plus the seven of "BMROOT=". A missing key gives an empty string.
    const std::string project = ReadWholeFile(projectPath);
    const std::size_t at = project.find("\r\nBMROOT=");
    const std::size_t end = project.find("\r\n", at + 2);
    // If BMROOT is the final line with no CRLF, end is npos and substr clamps to the rest of the
    // file.
    return at == std::string::npos ? std::string() : project.substr(at + 9, end - at - 9);
}

// Documents converted one after another each get a folder of their own, named after the
// document and its full path, the same on every run; the project file and the log name it.
TEST(ConvertFile, EachDocumentHasAPictureFolderOfItsOwn) {
#ifdef _WIN32
    GTEST_SKIP() << "checks POSIX folder modes; on Windows "
                    "ConvertCommand.DefaultPictureFolderIsInTheSystemsTemporaryFolder covers the folder";
#else
    TJobFolder folder;
    ::mkdir((folder / "one").c_str(), 0700);
    ::mkdir((folder / "two").c_str(), 0700);
    // Two a.rtf files in different folders and a b.rtf beside one of them, so folders must differ
    // by stem and by full path.
    const std::string sources[] = {folder / "one/a.rtf", folder / "one/b.rtf", folder / "two/a.rtf"};
    const std::string root = folder.Path() + "quillan-" + std::to_string(::geteuid()) + "/";
    std::vector<std::string> roots;
    for (int i = 0; i < 3; ++i) {
        // Pictures of different sizes, so that each folder's file tells whose it is.
        WriteWholeFile(sources[i], "{\\rtf1{\\pict\\wmetafile8\\picw" + std::to_string(10 + i) + " 010009}}\r\n");
        TConversionSettings settings;
        settings.Compile = false;
        TRecordingHooks hooks;
        ASSERT_TRUE(ConvertFile(sources[i], settings, hooks));
        const std::string bmroot = PictureRoot(ChangeFileExtension(sources[i], ".HPJ"));
        EXPECT_EQ(bmroot.rfind(root, 0), 0u) << bmroot;
        EXPECT_EQ(hooks.Messages().at(5), "1 image files generated in : " + bmroot);
        roots.push_back(bmroot);
    }
    // Folder names begin with the document's stem and a dash, even when two stems are the same.
    EXPECT_EQ(roots[0].substr(root.size(), 2), "a-");
    EXPECT_EQ(roots[1].substr(root.size(), 2), "b-");
    EXPECT_EQ(roots[2].substr(root.size(), 2), "a-");
    EXPECT_NE(roots[0], roots[1]);
    EXPECT_NE(roots[0], roots[2]);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(ReadWholeFile(roots[i] + "BMP0000.WMF")[10], static_cast<char>(10 + i));

    // The same document again: the same folder.
    TConversionSettings settings;
    settings.Compile = false;
    TRecordingHooks hooks;
    ASSERT_TRUE(ConvertFile(sources[0], settings, hooks));
    // Converting the same document again gives the same folder, so the name depends only on the
    // document and its path.
    EXPECT_EQ(PictureRoot(folder / "one/a.HPJ"), roots[0]);

    // Nobody but the user may enter the folders.
    struct stat st {};
    ASSERT_EQ(::lstat(root.c_str(), &st), 0);
    // lstat does not follow a link, and the 07777 mask keeps only the permission and special bits,
    // which must be exactly 0700.
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    ASSERT_EQ(::lstat(roots[0].c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
#endif
}

// The user's folder under the temporary folder is used only when it is a folder of the user's
// alone; anything else at its name is refused with the reason, and nothing is converted.
TEST(ConvertFile, APictureRootThatIsNotPrivateIsRefused) {
#ifdef _WIN32
    GTEST_SKIP() << "symbolic links, owners and modes are POSIX matters";
#else
    // Each case plants something at the root's name before converting, with the reason the job
    // must give and whether only the superuser can set it up.
    const struct {
        const char* What;
        // Called with the root path, which has no trailing slash, and a separate empty folder.
        std::function<void(const std::string&, const std::string&)> Plant; // (root, elsewhere)
        const char* Reason;
        bool NeedsRoot;
    } cases[] = {
        {"symbolic link", [](const std::string& r, const std::string& e) { ::symlink(e.c_str(), r.c_str()); },
         "it is a symbolic link", false},
        {"file", [](const std::string& r, const std::string&) { WriteWholeFile(r, ""); }, "it is not a folder", false},
        {"open folder",
         [](const std::string& r, const std::string&) {
             ::mkdir(r.c_str(), 0700);
             ::chmod(r.c_str(), 0755);
         },
         "other users have access to it", false},
        {"another user's folder",
         [](const std::string& r, const std::string&) {
             ::mkdir(r.c_str(), 0700);
             // Hands the new folder to another user and group id; the case is skipped unless the
             // test runs as the superuser.
             EXPECT_EQ(::chown(r.c_str(), 65534, 65534), 0);
         },
         "it belongs to another user", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        if (c.NeedsRoot && ::geteuid() != 0)
            continue; // only the superuser can give a folder away
        TJobFolder folder;
        // The log adds the trailing slash to this path.
        const std::string root = folder.Path() + "quillan-" + std::to_string(::geteuid());
        ::mkdir((folder / "elsewhere").c_str(), 0700);
        // Opening up the folder takes an explicit chmod, because the mode passed to mkdir is
        // reduced by the umask.
        c.Plant(root, folder / "elsewhere");
        const std::string source = folder / "a.rtf";
        // The document holds a picture, so the job needs its picture folder.
        WriteWholeFile(source, "{\\rtf1{\\pict\\wmetafile8 010009}}\r\n");
        TConversionSettings settings;
        settings.Compile = false;
        TRecordingHooks hooks;
        EXPECT_FALSE(ConvertFile(source, settings, hooks));
        // Exactly two lines: after the refusal nothing else is converted or logged.
        EXPECT_EQ(hooks.Messages(),
                  (std::vector<std::string>{"Converting \"" + source + "\"",
                                            "The picture folder \"" + root + "/\" is not used: " + c.Reason}));
        EXPECT_FALSE(PathExists(folder / "a.RT2"));
        // Empty: nothing was written through a symbolic link into the folder it points to.
        EXPECT_TRUE(std::filesystem::is_empty(folder / "elsewhere"));
    }
#endif
}

// Options are split on blanks as stored, and the project path reaches the compiler unchanged as
// one argument, even with a blank and double quotes.
TEST(RunHelpCompiler, QuotesPathsAndPassesOptionsAsStored) {
#ifdef _WIN32
    GTEST_SKIP() << "the stand-in compiler is a shell script; on Windows StartProcessPassesTheCommandLineAsItIs checks "
                    "the command line";
#else
    TTempFolder folder;
    const std::string record = folder / "args.txt";
    const std::string compiler = WriteStandInCompiler(folder.Path(), record);
    RunHelpCompiler(compiler, "/c /r /e /m", folder / "say \"hi\".HPJ");
    EXPECT_EQ(WaitForFile(record), "/c\n/r\n/e\n/m\n" + folder / "say \"hi\".HPJ\n");

    try {
        // A compiler that does not exist raises EWin32Error, whose message ends with the POSIX
        // reason text.
        RunHelpCompiler(folder / "missing", "/c", "p.HPJ");
        ADD_FAILURE() << "nothing raised";
    } catch (const EWin32Error& e) {
        EXPECT_EQ(e.Message(), "*** Error ****: " + folder / "missing" + " No such file or directory");
    }
#endif
}

} // namespace

// StartHelpCompiler starts the compiler into a caller-owned TChildProcess; Wait passes each output
// line to the callback and returns how the process ended.
TEST(StartHelpCompiler, StartsTheSameCommandLineWatchedAndReportsHowItEnded) {
#ifdef _WIN32
    GTEST_SKIP() << "the stand-in compiler is a shell script; on Windows the child-process tests of the platform cover "
                    "the watching";
#else
    TTempFolder folder;
    const std::string compiler = folder / "hcw stand-in";
    // This script prints its arguments to standard output and exits with 3, so both the lines and
    // the exit code can be checked.
    WriteWholeFile(compiler, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done\nexit 3\n");
    ::chmod(compiler.c_str(), 0755);
    TChildProcess process;
    StartHelpCompiler(compiler, "/c  /r", folder / "say \"hi\".HPJ", process);
    std::vector<std::string> lines;
    // The callback's bool is not needed here, so it is ignored.
    const TProcessExit exit = process.Wait([&](const std::string& line, bool) { lines.push_back(line); });
    // The double blank in the options yields no empty argument.
    EXPECT_EQ(lines, (std::vector<std::string>{"/c", "/r", folder / "say \"hi\".HPJ"}));
    EXPECT_EQ(exit.Code, 3);

    TChildProcess missing;
    try {
        // A missing compiler fails at the start, with the same message as RunHelpCompiler.
        StartHelpCompiler(folder / "missing", "/c", "p.HPJ", missing);
        ADD_FAILURE() << "nothing raised";
    } catch (const EWin32Error& e) {
        EXPECT_EQ(e.Message(), "*** Error ****: " + folder / "missing" + " No such file or directory");
    }
#endif
}

TEST(CompilerFinishedMessage, GivesTheStatusOrTheSignalAndTheTime) {
    const double second = 1.0 / 86400;
    // A default TProcessExit is reported as "exit status 0".
    TProcessExit status0;
    TProcessExit status3;
    status3.Code = 3;
    TProcessExit killed;
    // With Signalled set, Code is shown as the signal number with its name in brackets; this text
    // is checked only outside Windows.
    killed.Signalled = true;
    killed.Code = 9;
    EXPECT_EQ(CompilerFinishedMessage(status0, 1.25 * second), "Compiler finished: exit status 0, 0:00:01.25");
    EXPECT_EQ(CompilerFinishedMessage(status3, 3 * second), "Compiler finished: exit status 3, 0:00:03.00");
#ifndef _WIN32
    EXPECT_EQ(CompilerFinishedMessage(killed, 3723.5 * second), "Compiler finished: signal 9 (Killed), 1:02:03.50");
#endif
}
