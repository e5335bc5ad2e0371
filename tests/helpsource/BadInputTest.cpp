// Bad input gets a clear message and nothing else: garbage, a folder as project, [FILES] entries
// that are missing, unreadable or a FIFO (never opened), a huge \bin count.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <random>
#include <string>

#include "tests/engine/TestFiles.h"
#include "tests/helpsource/HelpSourceTestSupport.h"

namespace {

// Collects the diagnostic lines of a project check. An exception becomes one more line, "raised: "
// and its message with the folder path removed, so expectations do not depend on the temporary
// folder.
std::vector<std::string> CheckProject(const TTempFolder& folder, const std::string& hpjName = "doc.hpj") {
    TKeptDiagnostics kept(folder.Path());
    try {
        CheckHelpProject(folder / hpjName, kept.Diagnostics);
    } catch (const Exception& e) {
        kept.Lines.push_back("raised: " + ReplaceAll(e.Message(), folder.Path(), ""));
    }
    return kept.Lines;
}

TEST(HelpBadInput, GarbageBytesAreNoDocument) {
    // Fixed seed 7 makes the 4096 bytes the same on every run, and setting the first byte to 'x'
    // rules out a start of "{\rtf".
    std::mt19937 random(7);
    std::string garbage(4096, '\0');
    for (char& c : garbage)
        c = static_cast<char>(random());
    garbage[0] = 'x';
    std::vector<std::string> lines;
    const std::vector<TTopic> topics = ReadTopics(garbage, &lines);
    EXPECT_TRUE(topics.empty());
    EXPECT_EQ(lines,
              (std::vector<std::string>{"doc.rtf:1: error: not an RTF document (it does not begin with \"{\\rtf\")"}));
}

TEST(HelpBadInput, AProjectThatIsNoTextFile) {
    TTempFolder folder;
    ::mkdir((folder / "dir.hpj").c_str(), 0700);
    EXPECT_EQ(CheckProject(folder, "dir.hpj"),
              (std::vector<std::string>{"raised: Error opening \"dir.hpj\": Is a directory"}));
    EXPECT_EQ(CheckProject(folder, "none.hpj"),
              (std::vector<std::string>{"raised: Error opening \"none.hpj\": No such file or directory"}));
    // Length 12 is passed so the three zero bytes after "[FILES]\r\n", which is 9 chars, stay in
    // the string.
    WriteWholeFile(folder / "zero.hpj", std::string("[FILES]\r\n\0\0\0", 12));
    EXPECT_EQ(CheckProject(folder, "zero.hpj"),
              (std::vector<std::string>{"raised: Error reading \"zero.hpj\": not a text file (it holds zero bytes)"}));
}

TEST(HelpBadInput, FilesThatCannotBeRead) {
    TTempFolder folder;
    WriteWholeFile(folder / "plain", "x");
    // Asserted because the expected line-3 diagnostic depends on the FIFO existing.
    ASSERT_EQ(::mkfifo((folder / "pipe.rtf").c_str(), 0600), 0);
    ::mkdir((folder / "dir.rtf").c_str(), 0700);
    WriteWholeFile(folder / "doc.hpj", "[FILES]\r\nmissing.rtf\r\npipe.rtf\r\ndir.rtf\r\nplain/below.rtf\r\n");
    // Opening the FIFO would wait for a writer for ever: reaching the end shows it was not opened.
    EXPECT_EQ(CheckProject(folder), (std::vector<std::string>{
                                        "doc.hpj:2: error: Error opening \"missing.rtf\": No such file or directory",
                                        "doc.hpj:3: error: Error opening \"pipe.rtf\": a FIFO, not a regular file",
                                        "doc.hpj:4: error: Error opening \"dir.rtf\": Is a directory",
                                        "doc.hpj:5: error: Error opening \"plain/below.rtf\": Not a directory",
                                    }));
}

TEST(HelpBadInput, AFileWithoutReadPermission) {
    // A process with effective user id 0 can open a file of mode 0, so the expected error would
    // not appear.
    if (::geteuid() == 0)
        GTEST_SKIP() << "root reads every file";
    TTempFolder folder;
    WriteWholeFile(folder / "locked.rtf", "{\\rtf1 x}");
    ::chmod((folder / "locked.rtf").c_str(), 0);
    WriteWholeFile(folder / "doc.hpj", "[FILES]\r\nlocked.rtf\r\n");
    EXPECT_EQ(CheckProject(folder),
              (std::vector<std::string>{"doc.hpj:2: error: Error opening \"locked.rtf\": Permission denied"}));
}

TEST(HelpBadInput, AGigabyteBinCountRunsToTheEndOnly) {
    TTempFolder folder;
    WriteWholeFile(folder / "doc.rtf", "{\\rtf1\\ansi\r\n#{\\footnote a}${\\footnote A}x{\\pict\\bin1000000000 abc}}");
    WriteWholeFile(folder / "doc.hpj", "[FILES]\r\ndoc.rtf\r\n");
    EXPECT_EQ(CheckProject(folder),
              (std::vector<std::string>{
                  "doc.rtf:2: error: \\bin1000000000 runs past the end of the file",
                  "doc.rtf:2: error: 2 groups are not closed at the end of the file (the outermost in the document "
                  "opens here)"}));
}

} // namespace
