// The conversion pass over small fixtures with byte-exact expected outputs, and its failures.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "engine/QuillanUtil.h"
#include "platform/Exceptions.h"
#include "platform/SystemInfo.h"
#include "tests/engine/TestFiles.h"

namespace {

const std::string DataFolder = std::string(QUILLAN_TEST_DATA) + "/engine/";

struct TOutputs {
    std::string HelpSource, Project, HelpFile, Contents;
    explicit TOutputs(const std::string& base)
        : HelpSource(base + ".RT2"), Project(base + ".HPJ"), HelpFile(base + ".HLP"), Contents(base + ".CNT") {}
};

// Converts `source` into outputs named `base`.*; gives the image count.
int Convert(const std::string& source, const TOutputs& out, const std::string& imageFolder) {
    int imageCount = 99;
    ConvertRtfToHelp(source, out.HelpSource, out.Project, out.HelpFile, out.Contents, imageFolder, imageCount);
    return imageCount;
}

std::string ErrorOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const EWin32Error& e) {
        return e.Message();
    }
    return "(nothing raised)";
}

struct TFixture {
    const char* Name;
    int ImageCount;
};

// Each fixture NAME.rtf has the expected help source NAME.RT2 and, where the project file
// shows something, NAME.HPJ with @DIR@ for the output folder and @IMG@ for the image folder.
TEST(ConvertRtfToHelp, FixturesConvertByteForByte) {
    const TFixture fixtures[] = {
        {"plain_lines_control_bytes_dropped", 0},
        {"panose_dropped_also_over_lines", 0},
        {"header_title_no_bookmarks", 0},
        {"bookmark_topics_and_browse_sequence", 0},
        {"bookmark_title_after_closing_brace", 0},
        {"bookmark_group_over_lines", 0},
        {"lcid_last_valid_number_wins", 0},
        {"pntext_word_and_pn_groups_dropped", 0},
        {"shppict_dropped_nonshppict_kept", 1},
        {"page_prefix_match", 0},
        {"title_group_open_at_end", 0},
        {"field_group_not_rescanned", 0},
    };
    for (const TFixture& f : fixtures) {
        SCOPED_TRACE(f.Name);
        TTempFolder folder;
        const std::string imageFolder = folder / "img/";
        TOutputs out(folder / f.Name);
        EXPECT_EQ(Convert(DataFolder + f.Name + ".rtf", out, imageFolder), f.ImageCount);
        EXPECT_EQ(ReadWholeFile(out.HelpSource), ReadWholeFile(DataFolder + f.Name + ".RT2"));
        EXPECT_EQ(ReadWholeFile(out.Contents), ":Base " + std::string(f.Name) + ".HLP\r\n");
        const std::string expectedProject = DataFolder + f.Name + ".HPJ";
        if (PathExists(expectedProject)) {
            const std::string expected =
                ReplaceAll(ReplaceAll(ReadWholeFile(expectedProject), "@DIR@", folder.Path()), "@IMG@", imageFolder);
            EXPECT_EQ(ReadWholeFile(out.Project), expected);
        } else {
            EXPECT_TRUE(PathExists(out.Project));
        }
    }
}

TEST(ConvertRtfToHelp, WithoutDeflangfeTheUsersLanguageIsWritten) {
    TTempFolder folder;
    TOutputs out(folder / "plain");
    Convert(DataFolder + "plain_lines_control_bytes_dropped.rtf", out, folder.Path());
    char expected[32];
    std::snprintf(expected, sizeof expected, "\r\nLCID=0x%.4X 0x0 0x0\r\n",
                  static_cast<unsigned>(GetUserDefaultLCID()));
    EXPECT_NE(ReadWholeFile(out.Project).find(expected), std::string::npos) << ReadWholeFile(out.Project);
}

// Far more bookmark names than one 64 KiB block of the pass's list holds, and one name longer
// than a block: every name reaches the [MAP] section once, in document order, and the first
// one is the contents topic.
TEST(ConvertRtfToHelp, LongBookmarkListKeepsEveryNameInOrder) {
    TTempFolder folder;
    std::vector<std::string> names;
    for (int i = 0; i < 12000; ++i)
        names.push_back("Topic" + std::to_string(i));
    names.insert(names.begin() + 7000, "Long" + std::string(70000, 'x') + "42");
    std::string document = "{\\rtf1\\deflangfe1031\\ansi\r\n";
    std::string map;
    for (const std::string& name : names) {
        document += "{\\*\\bkmkstart " + name + "}Title\\par\r\n";
        map += name + " " + MapNumber(name) + "\r\n";
    }
    document += "}\r\n";
    WriteWholeFile(folder / "many.rtf", document);
    TOutputs out(folder / "many");
    Convert(folder / "many.rtf", out, folder.Path());

    const std::string project = ReadWholeFile(out.Project);
    EXPECT_NE(project.find("\r\nCONTENTS=Topic0\r\n"), std::string::npos);
    EXPECT_NE(project.find("\r\nLCID=0x0407 0x0 0x0\r\n"), std::string::npos);
    const std::size_t from = project.find("[MAP]\r\n");
    const std::size_t to = project.find("\r\n[FILES]\r\n");
    ASSERT_NE(from, std::string::npos);
    ASSERT_NE(to, std::string::npos);
    EXPECT_TRUE(project.compare(from + 7, to - from - 7, map) == 0) << "the [MAP] section differs";
}

TEST(ConvertRtfToHelp, ContentsNamesTheHelpFileWithoutItsFolder) {
    TTempFolder folder;
    TOutputs out(folder / "x");
    out.HelpFile = "C:\\Docs\\Guide.HLP";
    Convert(DataFolder + "page_prefix_match.rtf", out, folder.Path());
    EXPECT_EQ(ReadWholeFile(out.Contents), ":Base Guide.HLP\r\n");
    EXPECT_NE(ReadWholeFile(out.Project).find("\r\nHLP=C:\\Docs\\Guide.HLP\r\n"), std::string::npos);
}

TEST(ConvertRtfToHelp, OpenAndCreateFailuresNameThePathAndTheSystemsText) {
    TTempFolder folder;
    const std::string source = DataFolder + "page_prefix_match.rtf";

    // Missing source: nothing is written.
    TOutputs out(folder / "out");
    EXPECT_EQ(ErrorOf([&] { Convert(folder / "missing.rtf", out, folder.Path()); }),
              "Error opening \"" + folder / "missing.rtf" + "\": " + portable::FileNotFoundText());
    EXPECT_FALSE(PathExists(out.HelpSource));
    EXPECT_FALSE(PathExists(out.Contents));
    EXPECT_FALSE(PathExists(out.Project));

    // A folder is no document.
    EXPECT_EQ(ErrorOf([&] { Convert(folder.Path(), out, folder.Path()); }),
              "Error opening \"" + folder.Path() + "\": " + portable::FolderNotFileText());

    // The help source cannot be created.
    TOutputs noFolder(folder / "none/out");
    EXPECT_EQ(ErrorOf([&] { Convert(source, noFolder, folder.Path()); }),
              "Error creating \"" + noFolder.HelpSource + "\": " + portable::PathNotFoundText());

    // The contents file cannot be created: the help source stays behind, empty.
    TOutputs badContents(folder / "c");
    badContents.Contents = folder / "none/c.CNT";
    EXPECT_EQ(ErrorOf([&] { Convert(source, badContents, folder.Path()); }),
              "Error creating \"" + badContents.Contents + "\": " + portable::PathNotFoundText());
    EXPECT_TRUE(PathExists(badContents.HelpSource));
    EXPECT_EQ(ReadWholeFile(badContents.HelpSource), "");

    // The project file cannot be created: help source and contents are complete.
    TOutputs badProject(folder / "p");
    badProject.Project = folder / "none/p.HPJ";
    EXPECT_EQ(ErrorOf([&] { Convert(source, badProject, folder.Path()); }),
              "Error creating \"" + badProject.Project + "\": " + portable::PathNotFoundText());
    EXPECT_EQ(ReadWholeFile(badProject.HelpSource), ReadWholeFile(DataFolder + "page_prefix_match.RT2"));
    EXPECT_EQ(ReadWholeFile(badProject.Contents), ":Base p.HLP\r\n");
}

bool DeviceFullUsable() {
    return ::access("/dev/full", W_OK) == 0;
}

TEST(ConvertRtfToHelp, WriteFailuresAreReported) {
    if (!DeviceFullUsable())
        GTEST_SKIP() << "/dev/full is not writable here";
    TTempFolder folder;
    const std::string source = DataFolder + "page_prefix_match.rtf";
    const struct {
        const char* What;
        bool HelpSource, Contents, Project;
    } cases[] = {
        {"help source", true, false, false}, {"contents", false, true, false}, {"project", false, false, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        TOutputs out(folder / "w");
        if (c.HelpSource)
            out.HelpSource = "/dev/full";
        if (c.Contents)
            out.Contents = "/dev/full";
        if (c.Project)
            out.Project = "/dev/full";
        EXPECT_EQ(ErrorOf([&] { Convert(source, out, folder.Path()); }),
                  "Error writing \"/dev/full\": No space left on device");
    }
}

TEST(ConvertRtfToHelp, ReadFailureIsReportedNotTakenForTheEnd) {
#ifdef _WIN32
    GTEST_SKIP() << "/proc/self/mem, whose reading fails, is Linux's";
#endif
    // Reading this process's memory from offset 0 fails with an I/O error.
    FileHandle probe = OpenFileForReading("/proc/self/mem");
    if (!probe.IsOpen())
        GTEST_SKIP() << "/proc/self/mem cannot be opened here";
    TTempFolder folder;
    TOutputs out(folder / "r");
    EXPECT_EQ(ErrorOf([&] { Convert("/proc/self/mem", out, folder.Path()); }),
              "Error reading \"/proc/self/mem\": Input/output error");
}

TEST(ConvertRtfToHelp, APassEndedByAnErrorLeavesNoBytesForTheNext) {
    if (!DeviceFullUsable())
        GTEST_SKIP() << "/dev/full is not writable here";
    TTempFolder folder;
    // Big enough that the failing write comes while the reader still holds unread bytes.
    std::string big;
    for (int i = 0; big.size() < 600 * 1024; ++i)
        big += "line " + std::to_string(i) + " of a long document\\par\r\n";
    WriteWholeFile(folder / "big.rtf", big);
    TOutputs failing(folder / "big");
    failing.HelpSource = "/dev/full";
    // The failure comes with several output pieces written or waiting; its message is the same.
    EXPECT_EQ(ErrorOf([&] { Convert(folder / "big.rtf", failing, folder.Path()); }),
              "Error writing \"/dev/full\": No space left on device");

    TOutputs out(folder / "small");
    Convert(DataFolder + "plain_lines_control_bytes_dropped.rtf", out, folder.Path());
    EXPECT_EQ(ReadWholeFile(out.HelpSource), ReadWholeFile(DataFolder + "plain_lines_control_bytes_dropped.RT2"));
}

TEST(ConvertRtfToHelp, LongDocumentPassesThroughUnchanged) {
    // Many lines cross the read buffer and the output buffer boundaries.
    TTempFolder folder;
    std::string doc;
    for (int i = 0; doc.size() < 1024 * 1024; ++i)
        doc += std::string(static_cast<std::size_t>(i % 300), 'x') + "\\par\r\n";
    WriteWholeFile(folder / "long.rtf", doc);
    TOutputs out(folder / "long");
    Convert(folder / "long.rtf", out, folder.Path());
    EXPECT_TRUE(ReadWholeFile(out.HelpSource) == doc);
}

TEST(ConvertRtfToHelp, OnlyThePictureGroupItselfDecidesOnAMetafile) {
    // The group text is looked at in place in the line: what follows the group's closing brace
    // on the line, or in the lines gathered with it, is no part of it.
    TTempFolder folder;
    const struct {
        const char* What;
        const char* Document;
        bool File;
    } cases[] = {
        {"metafile", "{\\pict\\WMetaFile8 010009aa}\r\n", true},
        {"metafile over lines", "{\\pict\\picw5\r\n\\wmetafile8\r\n010009aa}\r\n", true},
        {"later group on the line", "{\\pict\\pngblip 010009aa}{\\*\\x \\wmetafile8}\r\n", false},
        {"later group on the last gathered line", "{\\pict\\pngblip\r\n010009aa}{\\wmetafile8}\r\n", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        TTempFolder images;
        WriteWholeFile(folder / "pict.rtf", c.Document);
        TOutputs out(folder / "pict");
        EXPECT_EQ(Convert(folder / "pict.rtf", out, images.Path()), 1);
        EXPECT_EQ(PathExists(images / "BMP0000.WMF"), c.File);
    }
}

TEST(ConvertRtfToHelp, KeywordsAndDroppedBytesAcrossAReadBufferRefill) {
    // A line whose keyword or dropped control byte straddles the end of the reader's buffer
    // is converted like any other: plain lines around it are copied, it goes through the scan.
    TTempFolder folder;
    const std::size_t boundary = TSourceReader::Capacity;
    const struct {
        const char* What;
        std::string Line, Expected;
    } cases[] = {
        {"page break", "text \\page more\r\n", "text \\page+{\\footnote SEQ:0000} more\r\n"},
        {"dropped byte", "text \x01\x02 more\r\n", "text  more\r\n"},
        {"dropped before keyword",
         "a\x01\\pag\x02"
         "e\r\n",
         "a\\page+{\\footnote SEQ:0000}\r\n"},
        {"picture group", "{\\pict\\wmetafile8 010009}z\r\n", "\\{bmc BMP0000.WMF\\}z\r\n"},
    };
    for (const auto& c : cases) {
        for (std::size_t offset = 0; offset < c.Line.size(); ++offset) {
            SCOPED_TRACE(std::string(c.What) + " at offset " + std::to_string(offset));
            // Plain filler lines so that byte `offset` of the line is the first of the second buffer.
            std::string doc;
            const std::size_t lineStart = boundary - offset;
            while (doc.size() + 100 < lineStart)
                doc += std::string(90, 'x') + "\r\n";
            doc += std::string(lineStart - doc.size() - 2, 'y') + "\r\n";
            const std::string filler = doc;
            const std::string tail = "last line\\par\r\n";
            WriteWholeFile(folder / "edge.rtf", doc + c.Line + tail);
            TOutputs out(folder / "edge");
            Convert(folder / "edge.rtf", out, folder.Path());
            EXPECT_TRUE(ReadWholeFile(out.HelpSource) == filler + c.Expected + tail);
        }
    }
}

} // namespace
