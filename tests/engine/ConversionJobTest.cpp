// The conversion job: extension test, derived paths, the log lines, the compiler start.

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "engine/ConversionJob.h"
#include "platform/Exceptions.h"
#include "tests/engine/TestFiles.h"

#include <memory>

namespace {

const std::string DataFolder = std::string(QUILLAN_TEST_DATA) + "/engine/";

// Records what the job reports, in order.
class TRecordingHooks : public TConversionHooks {
public:
    void Log(const std::string& line) override { Events.push_back("log " + line); }
    void LogError(const std::string& line) override { Events.push_back("error " + line); }
    void FileAccepted(const std::string& path) override { Events.push_back("accepted " + path); }
    void BeginBusy() override { Events.push_back("begin"); }
    void EndBusy() override { Events.push_back("end"); }

    // The log lines without their time stamps; every line must carry one.
    std::vector<std::string> Messages() const {
        static const std::regex stamped("^(log|error) " + portable::TimeStampPattern() + "> (.*)$");
        std::vector<std::string> messages;
        for (const std::string& e : Events) {
            if (e.rfind("log ", 0) != 0 && e.rfind("error ", 0) != 0)
                continue;
            std::smatch m;
            EXPECT_TRUE(std::regex_match(e, m, stamped)) << e;
            messages.push_back(m.size() > 2 ? m[2].str() : e);
        }
        return messages;
    }
    std::vector<std::string> Events;
};

// A temporary folder set as the user's temporary folder for the length of a test.
class TJobFolder : public TTempFolder {
public:
    TJobFolder() {
        for (const auto& [name, value] : portable::TempFolderVariables(Path()))
            FScopes.push_back(std::make_unique<portable::TEnvScope>(name, value));
    }

private:
    std::vector<std::unique_ptr<portable::TEnvScope>> FScopes;
};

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
        TJobFolder folder;
        TRecordingHooks hooks;
        TConversionSettings settings;
        settings.Compile = false;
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
            EXPECT_TRUE(hooks.Events.empty());
        }
    }
}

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

TEST(ConvertFile, SuccessLogsNineLinesAndStartsTheCompiler) {
    TJobFolder folder;
    // A blank in the folder shows that the project path reaches the compiler as one argument.
    const std::string docs = folder / "my docs/";
    ASSERT_TRUE(portable::MakeFolder(docs));
    const std::string source = docs + "guide.rtf";
    WriteWholeFile(source, ReadWholeFile(DataFolder + "shppict_dropped_nonshppict_kept.rtf"));
    const TStandInCompiler compiler(folder.Path(), "hcw-stand-in");

    TConversionSettings settings;
    settings.HcwPath = compiler.Path;
    settings.HcOptions = "/c  /r \"two words\"";
    TRecordingHooks hooks;
    EXPECT_TRUE(ConvertFile(source, settings, hooks));

    const std::vector<std::string> messages = hooks.Messages();
    ASSERT_EQ(messages.size(), 9u);
    const std::regex elapsed("[0-9]+:[0-9]{2}:[0-9]{2}\\.[0-9]{2}");
    EXPECT_EQ(messages[0], "Converting \"" + source + "\"");
    EXPECT_EQ(messages[1].substr(0, 18), "Convertion time : ");
    EXPECT_TRUE(std::regex_match(messages[1].substr(18), elapsed)) << messages[1];
    EXPECT_EQ(messages[2], "Converted RTF file: " + docs + "guide.RT2");
    EXPECT_EQ(messages[3], "Help Workshop project file: " + docs + "guide.HPJ");
    EXPECT_EQ(messages[4], "Help Contents file: " + docs + "guide.CNT");
    EXPECT_EQ(messages[5], "1 image files generated in : " + folder.Path());
    EXPECT_EQ(messages[6], "Help file to be generated by Help Workshop: " + docs + "guide.HLP");
    EXPECT_EQ(messages[7], "Compiling \"" + docs + "guide.HPJ\"");
    EXPECT_EQ(messages[8].substr(0, 15), "Compile time : ");
    EXPECT_TRUE(std::regex_match(messages[8].substr(15), elapsed)) << messages[8];

    EXPECT_EQ(hooks.Events.front(), "accepted " + source);
    EXPECT_EQ(hooks.Events[1], "begin");
    EXPECT_EQ(hooks.Events.back(), "end");
    EXPECT_EQ(compiler.Arguments(), "/c\n/r\ntwo words\n" + docs + "guide.HPJ\n");
#ifdef _WIN32
    EXPECT_EQ(compiler.CommandLine(), "\"" + compiler.Path + "\" /c  /r \"two words\" \"" + docs + "guide.HPJ\"");
#endif
    EXPECT_TRUE(PathExists(docs + "guide.RT2"));
}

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
    EXPECT_FALSE(ConvertFile(source, TConversionSettings(), hooks));
    const std::vector<std::string> messages = hooks.Messages();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0], "Converting \"" + source + "\"");
    EXPECT_EQ(messages[1], "Error opening \"" + source + "\": " + portable::FileNotFoundText());
    // The error line is reported as an error, and the busy state ends.
    EXPECT_EQ(hooks.Events[hooks.Events.size() - 2].rfind("error ", 0), 0u);
    EXPECT_EQ(hooks.Events.back(), "end");
}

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
    EXPECT_EQ(messages[8], "*** Error ****: " + settings.HcwPath + " " + portable::FileNotFoundText());
}

TEST(RunHelpCompiler, QuotesPathsAndPassesOptionsAsStored) {
    TTempFolder folder;
    const TStandInCompiler compiler(folder.Path(), "hcw");
    RunHelpCompiler(compiler.Path, "/c /r /e /m", folder / "say \"hi\".HPJ");
#ifdef _WIN32
    // The command line itself: how a program splits a doubled quote is its own business.
    EXPECT_EQ(compiler.CommandLine(), "\"" + compiler.Path + "\" /c /r /e /m \"" + folder / "say \"\"hi\"\".HPJ\"");
#else
    EXPECT_EQ(compiler.Arguments(), "/c\n/r\n/e\n/m\n" + folder / "say \"hi\".HPJ\n");
#endif

    try {
        RunHelpCompiler(folder / "missing", "/c", "p.HPJ");
        ADD_FAILURE() << "nothing raised";
    } catch (const EWin32Error& e) {
        EXPECT_EQ(e.Message(), "*** Error ****: " + folder / "missing" + " " + portable::FileNotFoundText());
    }
}

} // namespace
