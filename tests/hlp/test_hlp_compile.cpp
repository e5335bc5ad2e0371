// quillan-hc writing help files: the hand-made project of every feature, plain and LZ77, the
// command's switches, ERRORLOG= and REPORT=, and bad input.

#include "HlpReader.h"
#include "ModelCheck.h"
#include "hlp/HelpFileCompiler.h"
#include "hlp/HlpHash.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

std::string NewFolder(const std::string& name) {
    static std::string base;
    if (base.empty()) {
        std::string pattern = std::string(QUILLAN_BINARY_DIR) + "/test-hlp-compile-XXXXXX";
        base = ::mkdtemp(pattern.data());
    }
    std::string dir = base + "/" + name;
    fs::create_directories(dir);
    return dir;
}

std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteText(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

struct THcRun {
    int ExitCode;
    std::string Out;
};

THcRun RunHc(const std::string& folder, const std::string& args) {
    std::string command = "cd '" + folder + "' && '" QUILLAN_HC "' " + args + " > hc.out 2>&1";
    int status = std::system(command.c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadText(folder + "/hc.out")};
}

// The features project copied into a folder, COMPRESS set as asked.
std::string FeaturesProject(const std::string& name, const std::string& compress) {
    std::string dir = NewFolder(name);
    for (const auto& entry : fs::directory_iterator(std::string(QUILLAN_HLP_TESTS) + "/data/features")) {
        fs::copy_file(entry.path(), dir + "/" + entry.path().filename().string(), fs::copy_options::overwrite_existing);
    }
    std::string hpj = ReadText(dir + "/features.hpj");
    hpj.replace(hpj.find("COMPRESS=0"), 10, "COMPRESS=" + compress);
    WriteText(dir + "/features.hpj", hpj);
    return dir;
}

} // namespace

class FeaturesTest : public ::testing::TestWithParam<const char*> {};

TEST_P(FeaturesTest, EveryFeatureReachesTheHelpFile) {
    const std::string dir = FeaturesProject(std::string("features-") + GetParam(), GetParam());
    THcRun run = RunHc(dir, "/c /e /m features.hpj");
    ASSERT_EQ(run.ExitCode, 0) << run.Out;
    // The damaged picture is a warning; the summary, the file written and the report follow.
    EXPECT_NE(run.Out.find("features.rtf:6: warning: picture broken.wmf left out: the metafile's header is damaged\n"),
              std::string::npos)
        << run.Out;
    EXPECT_NE(run.Out.find("3 topics, 5 jumps, 5 keywords, 3 pictures: 0 errors, 1 warnings\n"
                           "Wrote features.hlp\n3 topics, 2 pictures, "),
              std::string::npos)
        << run.Out;
    // ERRORLOG= gets the diagnostics too.
    std::string log = ReadText(dir + "/features.log");
    EXPECT_NE(log.find("warning: picture broken.wmf left out"), std::string::npos) << log;

    HlpReader r(dir + "/features.hlp");
    ExpectHelpFileMatchesProject(r, dir + "/features.hpj");
    EXPECT_EQ(r.Flags, std::string(GetParam()) == "0" ? 0 : 4);
    EXPECT_EQ(r.Title, "Feature check");
    EXPECT_EQ(r.Copyright, "Nobody");
    EXPECT_EQ(r.Lcid, 0x409);
    EXPECT_EQ(r.ContentsFile, "features.cnt");
    EXPECT_EQ(r.Macros, std::vector<std::string>({"BrowseButtons()"}));
    EXPECT_EQ(r.WindowNames, std::vector<std::string>({"main", "side"}));
    ASSERT_EQ(r.Topics.size(), 3u);
    const ReadTopic& first = r.Topics[0];
    EXPECT_EQ(r.Contents, first.Offset);
    EXPECT_EQ(first.Macros, std::vector<std::string>({"ZoomIn()"}));
    // The \keepn heading is the non-scrolling region.
    EXPECT_EQ(first.NonScrollRecords, 1);
    EXPECT_EQ(first.NonScroll, first.Records.at(0));
    EXPECT_EQ(r.Topics[1].NonScroll, 0xFFFFFFFFu);
    // Hot spots: pop-up, jump, jump into a window, jump into another file, macro.
    ASSERT_EQ(first.Links.size(), 5u);
    EXPECT_EQ(first.Links[0].Code, 0xE2);
    EXPECT_EQ(first.Links[0].Text, "pop-up");
    EXPECT_EQ(r.Context.at(first.Links[0].Hash), r.Topics[1].Offset);
    EXPECT_EQ(first.Links[1].Code, 0xE3);
    EXPECT_EQ(first.Links[2].Code, 0xEE);
    EXPECT_EQ(first.Links[2].Window, "1");
    EXPECT_EQ(first.Links[2].Hash, HlpContextHash("second"));
    EXPECT_EQ(first.Links[3].Code, 0xEE);
    EXPECT_EQ(first.Links[3].File, "other.hlp");
    EXPECT_EQ(first.Links[3].Hash, HlpContextHash("intro"));
    EXPECT_EQ(first.Links[4].Code, 0xC8);
    EXPECT_EQ(first.Links[4].Macro, "About()");
    EXPECT_NE(first.Text.find("Centred and indented.\tAfter a tab.\vNext line.\n"), std::string::npos) << first.Text;
    EXPECT_EQ(first.Alignments.at(2), 2);
    EXPECT_EQ(first.LeftIndents.at(2), 72);
    // Pictures: the metafile and the bitmap, each stored once.
    EXPECT_EQ(first.Pictures, std::vector<int>({0, 1}));
    EXPECT_TRUE(r.HasFile("|bm0"));
    EXPECT_TRUE(r.HasFile("|bm1"));
    EXPECT_FALSE(r.HasFile("|bm2"));
    // The table: two rows of two cells.
    EXPECT_EQ(r.Topics[2].TableRows, 2);
    EXPECT_EQ(r.Topics[2].Text, "Before the table.\nOne|Two|\nThree|Four|\nAfter the table.\n");
    // Browse sequence main: 010, 020, 030.
    EXPECT_EQ(first.BrowseForward, r.Topics[1].Offset);
    EXPECT_EQ(r.Topics[1].BrowseForward, r.Topics[2].Offset);
    EXPECT_EQ(r.Topics[2].BrowseBack, r.Topics[1].Offset);
    // [MAP] and [ALIAS].
    EXPECT_EQ(r.Map, (std::vector<std::pair<std::int32_t, std::uint32_t>>{
                         {10, first.Offset}, {20, r.Topics[1].Offset}, {30, r.Topics[2].Offset}}));
    EXPECT_EQ(r.Context.at(HlpContextHash("old_name")), r.Topics[1].Offset);
    // The second topic opens in the window "side" (the second of [WINDOWS]).
    EXPECT_EQ(r.TopicWindows, (std::map<std::uint32_t, std::uint32_t>{{r.Topics[1].Offset, 1}}));
    // A keywords.
    EXPECT_EQ(r.AKeywords.at("anchor_a"), std::vector<std::uint32_t>({first.Offset}));
    EXPECT_EQ(r.AKeywords.at("anchor_b"), std::vector<std::uint32_t>({r.Topics[2].Offset}));
}

INSTANTIATE_TEST_SUITE_P(PlainAndLz77, FeaturesTest, ::testing::Values("0", "24"));

TEST(HelpCompilerBadInput, AnErrorStopsTheCompileAndTheOldFileStays) {
    const std::string dir = NewFolder("errors");
    WriteText(dir + "/bad.rtf", "{\\rtf1\\ansi\r\n#{\\footnote a}${\\footnote A}x{\\uldb b}{\\v nowhere}\\par}");
    WriteText(dir + "/bad.hpj", "[OPTIONS]\r\nCONTENTS=nowhere\r\n[FILES]\r\nbad.rtf\r\n");
    WriteText(dir + "/bad.hlp", "the previous help file");
    THcRun run = RunHc(dir, "bad.hpj");
    EXPECT_EQ(run.ExitCode, 1);
    EXPECT_EQ(run.Out, "bad.rtf:2: warning: jump to undefined context string \"nowhere\"\n"
                       "bad.hpj:2: error: CONTENTS names the undefined context string \"nowhere\"\n"
                       "1 topics, 1 jumps, 0 keywords, 0 pictures: 1 errors, 1 warnings\n");
    EXPECT_EQ(ReadText(dir + "/bad.hlp"), "the previous help file");
    int files = 0;
    for (const auto& entry : fs::directory_iterator(dir)) {
        (void)entry;
        ++files;
    }
    EXPECT_EQ(files, 4); // bad.rtf, bad.hpj, bad.hlp, hc.out: no temporary file left

    // An output folder that cannot be written: the system's text, exit 1.
    WriteText(dir + "/ok.rtf", "{\\rtf1\\ansi\r\n#{\\footnote a}${\\footnote A}x\\par}");
    WriteText(dir + "/nowhere.hpj", "[OPTIONS]\r\nHLP=missing/out.hlp\r\n[FILES]\r\nok.rtf\r\n");
    run = RunHc(dir, "nowhere.hpj");
    EXPECT_EQ(run.ExitCode, 1);
    EXPECT_EQ(run.Out, "nowhere.hpj: error: Cannot create missing/out.hlp: No such file or directory\n"
                       "0 topics, 0 jumps, 0 keywords, 0 pictures: 1 errors, 0 warnings\n");
}

TEST(HelpCompilerThreads, TheFileIsTheSameOnOneThreadAndOnSeveral) {
    // The records of the topics are compressed and written on a thread of their own; the help
    // file and the messages must not depend on that. A project of many topics with pictures,
    // jumps, keywords and a browse sequence.
    const std::string dir = FeaturesProject("threads", "24");
    std::string rtf = "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0\\froman Times New Roman;}{\\f1\\fswiss Arial;}}\n";
    const int count = 400;
    for (int i = 0; i < count; ++i) {
        const std::string n = std::to_string(i);
        rtf += "#{\\footnote t" + n + "}${\\footnote Topic " + n + "}K{\\footnote key " + std::to_string(i % 7) +
               "}+{\\footnote seq:" + std::to_string(count - i) + "}\n\\pard\\f1 Topic " + n +
               " text {\\b bold} and {\\uldb a jump}{\\v t" + std::to_string((i + 1) % count) + "}.\\par\n";
        for (int p = 0; p < i % 5; ++p) {
            rtf += "\\pard\\f0 Paragraph " + std::to_string(p) + " of topic " + n +
                   (i % 50 == 3 ? " \\{bmc picture.wmf\\} \\{bml broken.wmf\\}" : "") +
                   ", the same words again.\\par\n";
        }
        rtf += i + 1 < count ? "\\page\n" : "}\n";
    }
    WriteText(dir + "/many.rtf", rtf);
    std::string hpj = ReadText(dir + "/features.hpj");
    hpj.replace(hpj.find("features.rtf"), 12, "many.rtf");
    hpj.replace(hpj.find("CONTENTS=first"), 14, "CONTENTS=t0");
    WriteText(dir + "/features.hpj", hpj);
    ::setenv("SOURCE_DATE_EPOCH", "1000000000", 1);
    std::string files[2], logs[2];
    for (int threaded = 0; threaded < 2; ++threaded) {
        std::string log;
        THelpDiagnostics diagnostics([&log](TSeverity, const std::string& line) { log += line + "\n"; });
        THelpProject project = ReadHelpProject(dir + "/features.hpj", diagnostics);
        {
            THelpFileWriter writer(project, diagnostics, threaded == 1);
            ReadHelpSources(project, diagnostics, writer);
            writer.Commit();
        }
        files[threaded] = ReadText(dir + "/features.hlp");
        logs[threaded] = log;
    }
    ::unsetenv("SOURCE_DATE_EPOCH");
    EXPECT_GT(files[0].size(), 20000u);
    EXPECT_TRUE(files[0] == files[1]);
    EXPECT_EQ(logs[0], logs[1]);
    EXPECT_NE(logs[0].find("picture broken.wmf left out"), std::string::npos) << logs[0];
    HlpReader r(dir + "/features.hlp");
    ASSERT_EQ(r.Topics.size(), static_cast<std::size_t>(count));
    EXPECT_EQ(r.Topics[5].BrowseForward, r.Topics[4].Offset); // the sequence runs backwards
    EXPECT_EQ(r.Context.at(r.Topics[7].Links.at(0).Hash), r.Topics[8].Offset);
}

TEST(HelpCompilerThreads, TheFileIsTheSameWhetherADocumentIsReadInTwoHalvesOrNot) {
    // A large document is read in two halves on two threads, the second half's topics kept
    // until the first half is written. Fonts and pictures are numbered in the order of their
    // first use, and the writer's warnings fall among the reader's: a font, a colour, a
    // picture and a picture that cannot be stored are first met behind every split point
    // tried, tables and reader warnings come on both sides, and another document comes first
    // (the split one's topic numbers run on from it).
    const std::string dir = FeaturesProject("split", "24");
    std::string rtf = "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0\\froman Times New Roman;}{\\f1\\fswiss Arial;}"
                      "{\\f2\\fmodern Courier New;}}{\\colortbl;\\red0\\green0\\blue0;\\red200\\green0\\blue0;}\n";
    const int count = 240;
    for (int i = 0; i < count; ++i) {
        const std::string n = std::to_string(i);
        rtf += "#{\\footnote t" + n + "}${\\footnote Topic " + n + "}K{\\footnote key " + std::to_string(i % 7) +
               "}+{\\footnote seq:" + std::to_string(count - i) + "}\n\\pard\\f1 Topic " + n +
               " text {\\b bold} and {\\uldb a jump}{\\v t" + std::to_string((i + 1) % count) + "}.\\par\n";
        if (i % 4 == 1)
            rtf += "\\pard Late +{\\footnote seq:late}browse footnote.\\par\n";
        if (i % 3 == 0) // the row defined stays in force across pages, as in the first topic
            rtf += "\\trowd\\cellx2000\\cellx4000\\pard\\intbl cell {\\i one}\\cell two\\tab x\\cell\\row\\pard\n";
        if (i % 60 == 55) {
            // A new font and colour first, then a picture, another, one that cannot be stored.
            const char* const pictures[] = {"", " \\{bmc square.bmp\\}", " \\{bml picture.wmf\\}",
                                            " \\{bmr broken.wmf\\}"};
            rtf += std::string("\\pard {\\f2\\cf2 new face}") + pictures[i / 60] + "\\par\n";
        }
        for (int p = 0; p < i % 5; ++p)
            rtf += "\\pard\\li" + std::to_string(p * 360) + "\\f0 Paragraph " + std::to_string(p) + " of topic " + n +
                   ", the same words again\\line and again.\\par\n";
        // Every topic ends in the same state, where a second reader can start.
        rtf += i + 1 < count ? "\\pard\\plain\\page\n" : "}\n";
    }
    WriteText(dir + "/many.rtf", rtf);
    WriteText(dir + "/first.rtf", "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0\\fswiss Tahoma;}}\n#{\\footnote first}"
                                  "${\\footnote First}{\\uldb on}{\\v t0} \\{bmc picture.wmf\\}\\par}\n");
    WriteText(dir + "/features.hpj", "[OPTIONS]\r\nTITLE=Split\r\nCONTENTS=t0\r\nCOMPRESS=24\r\n[FILES]\r\n"
                                     "first.rtf\r\nmany.rtf\r\n[CONFIG]\r\nBrowseButtons()\r\n");
    const std::uint64_t size = fs::file_size(dir + "/many.rtf");

    ::setenv("SOURCE_DATE_EPOCH", "1000000000", 1);
    auto compile = [&dir](const THelpReadOptions& options, std::string& file, std::string& log) {
        log.clear();
        THelpDiagnostics diagnostics([&log](TSeverity, const std::string& line) { log += line + "\n"; });
        const THelpProject project = ReadHelpProject(dir + "/features.hpj", diagnostics);
        const THelpFileReport report = CompileHelpProject(project, diagnostics, nullptr, options);
        log += std::to_string(report.Topics) + " topics, " + std::to_string(report.Pictures) + " pictures\n";
        file = ReadText(dir + "/features.hlp");
    };
    THelpReadOptions oneThread = CompileReadOptions();
    oneThread.TwoThreads = false;
    std::string expectedFile, expectedLog;
    compile(oneThread, expectedFile, expectedLog);
    EXPECT_NE(expectedLog.find("picture broken.wmf left out"), std::string::npos) << expectedLog;
    EXPECT_NE(expectedLog.find("241 topics, 2 pictures"), std::string::npos) << expectedLog;
    int taken = 0;
    for (int eighth = 1; eighth < 8; ++eighth) {
        SCOPED_TRACE("split from " + std::to_string(eighth) + "/8 of the document");
        THelpReadOptions twoThreads = CompileReadOptions();
        bool splitTaken = false;
        twoThreads.SplitFrom = size * static_cast<std::uint64_t>(eighth) / 8;
        twoThreads.SplitTaken = &splitTaken;
        // The second reader may keep little: it then waits for the first.
        twoThreads.SplitKeptLimit = eighth == 4 ? 1 : CompileReadOptions().SplitKeptLimit;
        std::string file, log;
        compile(twoThreads, file, log);
        taken += splitTaken;
        EXPECT_EQ(expectedLog, log);
        EXPECT_TRUE(expectedFile == file);
    }
    ::unsetenv("SOURCE_DATE_EPOCH");
    EXPECT_EQ(taken, 7);
    EXPECT_GT(expectedFile.size(), 20000u);
}

TEST(HelpCompilerParagraphs, EachParagraphKeepsItsOwnFormatWhenFormatsRepeatAndChange) {
    // A paragraph's format information is made again only when the format changes: a run of
    // the same format, a change of one field only, a return to an earlier format and the first
    // paragraph of the next topic must each get their own.
    const std::string dir = FeaturesProject("paragraph-formats", "24");
    struct TCase {
        const char* Control;
        int LeftIndent; // half points, as stored
        int Alignment;
    };
    const TCase first[] = {
        {"", 0, 0}, {"\\li720", 72, 0}, {"\\li720", 72, 0}, {"\\li720\\qc", 72, 2}, {"\\li1440\\qc", 144, 2},
        {"", 0, 0}, {"\\li720", 72, 0}, {"\\qr", 0, 1}};
    const TCase second[] = {{"\\qr", 0, 1}, {"\\qr", 0, 1}, {"", 0, 0}};
    std::string rtf = "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0\\froman Times New Roman;}}\n";
    int n = 0;
    rtf += "#{\\footnote first}${\\footnote First}\n";
    for (const TCase& c : first) {
        rtf += "\\pard" + std::string(c.Control) + " Paragraph " + std::to_string(n++) + ".\\par\n";
    }
    rtf += "\\page\n#{\\footnote second}${\\footnote Second}\n";
    for (const TCase& c : second) {
        rtf += "\\pard" + std::string(c.Control) + " Paragraph " + std::to_string(n++) + ".\\par\n";
    }
    rtf += "}\n";
    WriteText(dir + "/formats.rtf", rtf);
    std::string hpj = ReadText(dir + "/features.hpj");
    hpj.replace(hpj.find("features.rtf"), 12, "formats.rtf");
    WriteText(dir + "/features.hpj", hpj);
    THcRun run = RunHc(dir, "features.hpj");
    ASSERT_EQ(run.ExitCode, 0) << run.Out;
    HlpReader r(dir + "/features.hlp");
    ASSERT_EQ(r.Topics.size(), 2u);
    const TCase* cases[2] = {first, second};
    const std::size_t counts[2] = {std::size(first), std::size(second)};
    for (std::size_t t = 0; t < 2; ++t) {
        ASSERT_EQ(r.Topics[t].LeftIndents.size(), counts[t]) << r.Topics[t].Text;
        ASSERT_EQ(r.Topics[t].Alignments.size(), counts[t]);
        for (std::size_t i = 0; i < counts[t]; ++i) {
            EXPECT_EQ(r.Topics[t].LeftIndents[i], cases[t][i].LeftIndent) << "topic " << t << ", paragraph " << i;
            EXPECT_EQ(r.Topics[t].Alignments[i], cases[t][i].Alignment) << "topic " << t << ", paragraph " << i;
        }
    }
}

TEST(HelpCompilerTarget, HlpOptionElseTheProjectsName) {
    struct Case {
        const char* Project;
        const char* Hlp;
        const char* Target;
    } cases[] = {
        {"/p/doc.hpj", "", "/p/doc.hlp"},           {"/p/DOC.HPJ", "", "/p/DOC.HLP"},
        {"/p/Doc.HPJ", "", "/p/Doc.HLP"},           {"/p/doc.hpj", "out\\x.hlp", "/p/out/x.hlp"},
        {"/p/doc.hpj", "/abs/y.HLP", "/abs/y.HLP"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Project);
        THelpProject project;
        project.Path = c.Project;
        project.Folder = "/p/";
        project.Options.Hlp.Text = c.Hlp;
        EXPECT_EQ(HelpFileTarget(project), c.Target);
    }
}
