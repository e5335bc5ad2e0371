// Real documents saved by word processors convert without error.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "engine/QuillanUtil.h"
#include "tests/engine/TestFiles.h"

namespace {

// Converts every .rtf in the corpus folder into outputs in one temporary folder, checking only the
// shape of each result, not its exact bytes.
TEST(Corpus, EveryDocumentConverts) {
    const std::filesystem::path corpus(QUILLAN_CORPUS);
    if (!std::filesystem::is_directory(corpus))
        GTEST_SKIP() << "no corpus at " << corpus;
    TTempFolder folder;
    const std::string imageFolder = folder / "img/";
    std::filesystem::create_directory(imageFolder);
    int converted = 0;
    for (const auto& entry : std::filesystem::directory_iterator(corpus)) {
        if (entry.path().extension() != ".rtf")
            continue;
        SCOPED_TRACE(entry.path().string());
        const std::string base = folder / entry.path().stem().string();
        // Starts at -1, so the non-negative check below shows that the pass wrote a count.
        int imageCount = -1;
        EXPECT_NO_THROW(ConvertRtfToHelp(entry.path().string(), base + ".RT2", base + ".HPJ", base + ".HLP",
                                         base + ".CNT", imageFolder, imageCount));
        const std::string helpSource = ReadWholeFile(base + ".RT2");
        EXPECT_EQ(helpSource.rfind("{\\rtf1+{\\footnote SEQ:0000}", 0), 0u);
        EXPECT_GE(imageCount, 0);
        const std::string project = ReadWholeFile(base + ".HPJ");
        EXPECT_EQ(project.rfind("[OPTIONS]\r\n", 0), 0u);
        // The 19 is the length of the expected tail; a project shorter than that makes substr
        // throw.
        EXPECT_EQ(project.substr(project.size() - 19), "\r\nBrowseButtons()\r\n");
        ++converted;
    }
    // Without this, a corpus folder with no .rtf files would pass without checking anything.
    EXPECT_GT(converted, 0);
}

} // namespace
