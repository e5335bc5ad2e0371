// Every document of the corpus and the sample, converted and then checked: the check runs to its
// end, and every diagnostic names a file of the set and a line in it.

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "engine/QuillanUtil.h"
#include "tests/engine/TestFiles.h"
#include "tests/helpsource/HelpSourceTestSupport.h"

namespace {

struct TCorpusResult {
    THelpCheckCounts Counts;
    std::vector<std::string> Lines;
};

// The sample and every document of the corpus.
std::vector<std::string> CorpusSources() {
    std::vector<std::string> sources = {QUILLAN_SAMPLE};
    for (const auto& entry : std::filesystem::directory_iterator(QUILLAN_CORPUS))
        if (entry.path().extension() == ".rtf")
            sources.push_back(entry.path().string());
    return sources;
}

// Converts the document into the folder (pictures into its img/); gives the path of the help
// set without its extension.
std::string Convert(const std::string& source, const TTempFolder& folder) {
    const std::string base = folder / std::filesystem::path(source).stem().string();
    std::filesystem::copy_file(source, base + ".rtf", std::filesystem::copy_options::overwrite_existing);
    ::mkdir((folder / "img").c_str(), 0700);
    int images = 0;
    ConvertRtfToHelp(base + ".rtf", base + ".RT2", base + ".HPJ", base + ".HLP", base + ".CNT", folder / "img/",
                     images);
    return base;
}

// The project file read, its diagnostics dropped.
THelpProject ReadProjectQuietly(const std::string& path) {
    THelpDiagnostics ignored;
    return ReadHelpProject(path, ignored);
}

TCorpusResult ConvertAndCheck(const std::string& source, const TTempFolder& folder) {
    const std::string base = Convert(source, folder);
    TCorpusResult result;
    TKeptDiagnostics kept;
    result.Counts = CheckHelpProject(base + ".HPJ", kept.Diagnostics);
    result.Lines = kept.Lines;
    return result;
}

TEST(HelpCorpusCheck, EveryConvertedDocumentIsChecked) {
    const std::vector<std::string> sources = CorpusSources();
    ASSERT_GT(sources.size(), 20u);
    const std::regex form("(.+):([0-9]+): (error|warning): .+");
    for (const std::string& source : sources) {
        SCOPED_TRACE(source);
        TTempFolder folder;
        const TCorpusResult result = ConvertAndCheck(source, folder);
        EXPECT_GT(result.Counts.Topics, 0);
        for (const std::string& line : result.Lines) {
            std::smatch m;
            ASSERT_TRUE(std::regex_match(line, m, form)) << line;
            const std::string file = m[1];
            EXPECT_EQ(file.rfind(folder.Path(), 0), 0u) << line;
            EXPECT_GT(std::stoi(m[2]), 0) << line;
        }
    }
}

TEST(HelpCorpusCheck, TheSampleConvertsIntoASoundProject) {
    TTempFolder folder;
    const TCorpusResult result = ConvertAndCheck(QUILLAN_SAMPLE, folder);
    EXPECT_EQ(result.Counts.Topics, 2);
    EXPECT_EQ(result.Counts.Jumps, 1);
    EXPECT_EQ(result.Counts.Keywords, 2);
    EXPECT_EQ(result.Counts.Pictures, 1);
    // The converter writes a browse-sequence footnote for the document's start and for each
    // bookmark, so a bookmark's topic begins with two of them; nothing else is wrong.
    for (const std::string& line : result.Lines)
        EXPECT_NE(line.find("a second browse-sequence footnote is ignored"), std::string::npos) << line;
}

// Each converted document read in two parts on two threads, the second part looked for from a
// quarter, the half and three quarters of the file on, gives what one thread gives.
TEST(HelpCorpusCheck, EveryConvertedDocumentReadsTheSameInTwoParts) {
    const std::vector<std::string> sources = CorpusSources();
    int taken = 0;
    for (const std::string& source : sources) {
        SCOPED_TRACE(source);
        TTempFolder folder;
        const std::string base = Convert(source, folder);
        const THelpProject project = ReadProjectQuietly(base + ".HPJ");
        const std::uint64_t size = std::filesystem::file_size(base + ".RT2");
        for (bool structureOnly : {false, true}) {
            THelpReadOptions options;
            options.RunText = !structureOnly;
            options.Paragraphs = !structureOnly;
            const TReadRecord alone = ReadRecorded(base + ".RT2", options, project);
            options.TwoThreads = true;
            for (int quarter = 1; quarter <= 3; ++quarter) {
                SCOPED_TRACE("quarter " + std::to_string(quarter) + (structureOnly ? ", structure only" : ""));
                options.SplitFrom = size * static_cast<std::uint64_t>(quarter) / 4;
                const TReadRecord split = ReadRecorded(base + ".RT2", options, project);
                ExpectSameRecord(alone, split);
                taken += split.SplitTaken;
            }
        }
    }
    // Most documents have too few topics for a split point behind a quarter of the file; the
    // larger ones are split.
    EXPECT_GT(taken, 0);
}

// Each converted document read with the run text of each topic in one buffer (as the help
// compiler reads it), on one thread and in two parts, gives what a string per run gives.
TEST(HelpCorpusCheck, EveryConvertedDocumentReadsTheSameWithItsRunTextInOneBuffer) {
    const std::vector<std::string> sources = CorpusSources();
    for (const std::string& source : sources) {
        SCOPED_TRACE(source);
        TTempFolder folder;
        const std::string base = Convert(source, folder);
        const THelpProject project = ReadProjectQuietly(base + ".HPJ");
        THelpReadOptions options;
        const TReadRecord own = ReadRecorded(base + ".RT2", options, project);
        options.RunTextInTopic = true;
        ExpectSameRecord(own, ReadRecorded(base + ".RT2", options, project));
        options.TwoThreads = true;
        options.SplitFrom = std::filesystem::file_size(base + ".RT2") / 2;
        ExpectSameRecord(own, ReadRecorded(base + ".RT2", options, project));
    }
}

} // namespace
