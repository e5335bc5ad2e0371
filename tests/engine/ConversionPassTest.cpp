// The conversion pass over small fixtures with byte-exact expected outputs, and its failures.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "engine/QuillanUtil.h"
#include "platform/Exceptions.h"
#include "platform/SystemInfo.h"
#include "tests/engine/TestFiles.h"
#include "tests/support/PortableTest.h"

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

    // A later output that cannot be created: no output is written, not even the earlier ones.
    TOutputs badContents(folder / "c");
    badContents.Contents = folder / "none/c.CNT";
    EXPECT_EQ(ErrorOf([&] { Convert(source, badContents, folder.Path()); }),
              "Error creating \"" + badContents.Contents + "\": " + portable::PathNotFoundText());
    EXPECT_FALSE(PathExists(badContents.HelpSource));

    TOutputs badProject(folder / "p");
    badProject.Project = folder / "none/p.HPJ";
    EXPECT_EQ(ErrorOf([&] { Convert(source, badProject, folder.Path()); }),
              "Error creating \"" + badProject.Project + "\": " + portable::PathNotFoundText());
    EXPECT_FALSE(PathExists(badProject.HelpSource));
    EXPECT_FALSE(PathExists(badProject.Contents));
    EXPECT_EQ(Leftovers(folder.Path()), std::vector<std::string>());
}

// What stands at an output's name decides whether the output may take its place: a link is
// replaced, never written through; a folder, a device or another user's file is an error.
TEST(ConvertRtfToHelp, OutputNamesTakenByOtherThingsAreErrorsAndPreviousOutputsStay) {
    TTempFolder folder;
    const std::string source = DataFolder + "page_prefix_match.rtf";
    ASSERT_TRUE(portable::MakeFolder(folder / "taken.CNT"));
    ASSERT_TRUE(portable::MakeFolder(folder / "taken.HPJ"));
    const struct {
        const char* What;
        const char* Failing;
        std::string Error;
    } cases[] = {
        {"contents is a folder", ".CNT", portable::FolderNotFileText()},
        {"project is a folder", ".HPJ", portable::FolderNotFileText()},
#ifndef _WIN32
        {"help source is a device", ".RT2", "File exists"},
#endif
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        TOutputs out(folder / "e");
        for (const std::string& path : {out.HelpSource, out.Project, out.Contents})
            WriteWholeFile(path, "previous " + path);
        TOutputs planted = out;
        const std::string failing = c.Failing;
        std::string& taken = failing == ".CNT"   ? planted.Contents
                             : failing == ".HPJ" ? planted.Project
                                                 : planted.HelpSource;
        taken = failing == ".RT2" ? std::string("/dev/null") : folder / "taken" + failing;
        EXPECT_EQ(ErrorOf([&] { Convert(source, planted, folder.Path()); }),
                  "Error creating \"" + taken + "\": " + c.Error);
        for (const std::string& path : {out.HelpSource, out.Project, out.Contents})
            EXPECT_EQ(ReadWholeFile(path), "previous " + path);
        EXPECT_EQ(Leftovers(folder.Path()), std::vector<std::string>());
    }
}

// A hard link of the source at the help source's name: the new help source replaces the link,
// the source keeps its bytes. A symbolic link is replaced as well, its target left alone.
TEST(ConvertRtfToHelp, LinksAtOutputNamesAreReplacedNotWrittenThrough) {
#ifdef _WIN32
    GTEST_SKIP() << "hard and symbolic links at output names are a POSIX matter";
#else
    TTempFolder folder;
    const std::string source = folder / "d.rtf";
    const std::string document = ReadWholeFile(DataFolder + "page_prefix_match.rtf");
    WriteWholeFile(source, document);
    WriteWholeFile(folder / "victim", "the victim's bytes");
    TOutputs out(folder / "d");
    ASSERT_EQ(::link(source.c_str(), out.HelpSource.c_str()), 0);
    ASSERT_EQ(::symlink((folder / "victim").c_str(), out.Project.c_str()), 0);
    Convert(source, out, folder.Path());
    EXPECT_TRUE(ReadWholeFile(source) == document);
    EXPECT_EQ(ReadWholeFile(folder / "victim"), "the victim's bytes");
    EXPECT_EQ(ReadWholeFile(out.HelpSource), ReadWholeFile(DataFolder + "page_prefix_match.RT2"));
    EXPECT_EQ(ReadWholeFile(out.Project).rfind("[OPTIONS]\r\n", 0), 0u);
    EXPECT_FALSE(std::filesystem::is_symlink(out.Project));
#endif
}

// A document of about `bytes` bytes of plain lines.
[[maybe_unused]] std::string BigDocument(std::size_t bytes) {
    std::string big;
    for (int i = 0; big.size() < bytes; ++i)
        big += "line " + std::to_string(i) + " of a long document\\par\r\n";
    return big;
}

// The help source cannot be written whole (it may not grow past a limit, as on a full file
// system): the error names it, and every previous output is there as it was.
TEST(ConvertRtfToHelp, WriteFailureIsReportedAndPreviousOutputsStay) {
#ifdef _WIN32
    GTEST_SKIP() << "limits the file size with RLIMIT_FSIZE, which Windows lacks";
#else
    TTempFolder folder;
    const std::string source = folder / "w.rtf";
    WriteWholeFile(source, BigDocument(600 * 1024));
    TOutputs out(folder / "w");
    for (const std::string& path : {out.HelpSource, out.Project, out.Contents})
        WriteWholeFile(path, "previous " + path);
    std::string error;
    {
        TFileSizeLimit limit(200 * 1024);
        error = ErrorOf([&] { Convert(source, out, folder.Path()); });
    }
    EXPECT_EQ(error, "Error writing \"" + out.HelpSource + "\": File too large");
    for (const std::string& path : {out.HelpSource, out.Project, out.Contents})
        EXPECT_EQ(ReadWholeFile(path), "previous " + path);
    EXPECT_EQ(Leftovers(folder.Path()), std::vector<std::string>());
#endif
}

// An output that comes out as the file already there is left as it is (the same file, its time
// unchanged); one that differs anywhere, or in length, is replaced by exactly the new bytes.
TEST(ConvertRtfToHelp, OutputsThatComeOutTheSameAreLeftAsTheyAre) {
#ifdef _WIN32
    GTEST_SKIP() << "tells a kept file by its inode, which Windows does not give";
#else
    TTempFolder folder;
    // Several output pieces long, so that a difference can lie in any of them.
    const std::string document = BigDocument(1200 * 1024);
    WriteWholeFile(folder / "d.rtf", document);
    TOutputs reference(folder / "ref");
    Convert(folder / "d.rtf", reference, folder.Path());
    const std::string expected = ReadWholeFile(reference.HelpSource);
    ASSERT_TRUE(expected == document);
    const std::size_t middle = expected.size() / 2;
    const struct {
        const char* What;
        std::string Old;
        bool Kept;
    } cases[] = {
        {"the same bytes", expected, true},
        {"one byte differs at the start", "X" + expected.substr(1), false},
        {"one byte differs in the middle", expected.substr(0, middle) + "X" + expected.substr(middle + 1), false},
        {"one byte differs at the end", expected.substr(0, expected.size() - 1) + "X", false},
        {"the old one is longer", expected + "more", false},
        {"the old one is shorter", expected.substr(0, middle), false},
        {"the old one is empty", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        TOutputs out(folder / "d");
        WriteWholeFile(out.HelpSource, c.Old);
        const struct timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, out.HelpSource.c_str(), old, 0), 0);
        struct stat before {};
        ASSERT_EQ(::stat(out.HelpSource.c_str(), &before), 0);
        Convert(folder / "d.rtf", out, folder.Path());
        struct stat after {};
        ASSERT_EQ(::stat(out.HelpSource.c_str(), &after), 0);
        EXPECT_TRUE(ReadWholeFile(out.HelpSource) == expected);
        EXPECT_EQ(after.st_ino == before.st_ino, c.Kept);
        EXPECT_EQ(after.st_mtime == before.st_mtime, c.Kept);
        EXPECT_EQ(Leftovers(folder.Path()), std::vector<std::string>());
    }
#endif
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
#ifdef _WIN32
    GTEST_SKIP() << "limits the file size with RLIMIT_FSIZE, which Windows lacks";
#else
    TTempFolder folder;
    // Big enough that the failing write comes while the reader still holds unread bytes.
    WriteWholeFile(folder / "big.rtf", BigDocument(600 * 1024));
    TOutputs failing(folder / "big");
    // The failure comes with several output pieces written or waiting; its message is the same.
    std::string error;
    {
        TFileSizeLimit limit(300 * 1024);
        error = ErrorOf([&] { Convert(folder / "big.rtf", failing, folder.Path()); });
    }
    EXPECT_EQ(error, "Error writing \"" + failing.HelpSource + "\": File too large");

    TOutputs out(folder / "small");
    Convert(DataFolder + "plain_lines_control_bytes_dropped.rtf", out, folder.Path());
    EXPECT_EQ(ReadWholeFile(out.HelpSource), ReadWholeFile(DataFolder + "plain_lines_control_bytes_dropped.RT2"));
#endif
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
    // Lines that lie whole in the buffer are converted there, the others read into a string
    // first; either way from every offset of the line on.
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
        {"several keywords in a line", "{\\*\\bkmkstart T1}Title{\\*\\bkmkend T1} \\page x{\\*\\pn y}z\r\n",
         "{\\*\\bkmkstart T1}\r\n+{\\footnote SEQ:0000}\r\n#{\\footnote T1}\r\n${\\footnote Title}\r\n"
         "K{\\footnote Title}\r\nTitle{\\*\\bkmkend T1} \\page+{\\footnote SEQ:0001} xz\r\n"},
        {"group running on to the next line behind a keyword", "a \\page {\\title one\r\ntwo} b \\page\r\n",
         "a \\page+{\\footnote SEQ:0000} {\\title one\r\ntwo} b \\page+{\\footnote SEQ:0001}\r\n"},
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
