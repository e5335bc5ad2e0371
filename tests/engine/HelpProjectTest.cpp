// The help project file and the context numbers of its topics.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/QuillanUtil.h"
#include "platform/Exceptions.h"
#include "tests/engine/TestFiles.h"

namespace {

// Each name maps to its run of trailing digits, cut to the first ten and keeping leading zeros.
// For example, "T123456789012" has twelve trailing digits and gives "1234567890", while "A12b"
// ends in a letter and gives "".
TEST(MapNumber, TakesTheTrailingDigitsCutToTen) {
    const struct {
        const char* Name;
        const char* Number;
    } cases[] = {
        {"Intro", ""},
        {"Setup12", "12"},
        {"_Ref449123456", "449123456"},
        {"Part007", "007"},
        {"2024", "2024"},
        {"T123456789012", "1234567890"},
        {"A12b", ""},
        {"", ""},
        {"x0", "0"},
        {"1234567890", "1234567890"},
        {"n12345678901", "1234567890"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(MapNumber(c.Name), c.Number);
    }
}

// Only the language, title and bookmarks vary between calls; the file paths are fixed, so expected
// texts can spell them out.
std::string WriteAndRead(int lcid, const std::string& title, const std::vector<std::string>& bookmarks) {
    TTempFolder folder;
    WriteHelpProject(folder / "p.HPJ", title, "C:\\Docs\\Guide.HLP", "C:\\Docs\\Guide.CNT", "C:\\Docs\\Guide.RT2",
                     "C:\\Temp\\", lcid, bookmarks);
    return ReadWholeFile(folder / "p.HPJ");
}

TEST(WriteHelpProject, WritesEveryLineInOrder) {
    // CONTENTS takes the first bookmark. In [MAP], "Intro" has no number and is left out, while
    // the duplicate "Setup12" is written twice in list order. Every line ends in CRLF.
    EXPECT_EQ(WriteAndRead(1033, "My Help", {"Intro", "Setup12", "_Ref449123456", "Part007", "Setup12"}),
              "[OPTIONS]\r\n"
              "COMPRESS=24\r\n"
              "ERRORLOG=errlog.txt\r\n"
              "LCID=0x0409 0x0 0x0\r\n"
              "REPORT=Yes\r\n"
              "CONTENTS=Intro\r\n"
              "TITLE=My Help\r\n"
              "CNT=C:\\Docs\\Guide.CNT\r\n"
              "HLP=C:\\Docs\\Guide.HLP\r\n"
              "BMROOT=C:\\Temp\\\r\n"
              "\r\n"
              "[MAP]\r\n"
              "Setup12 12\r\n"
              "_Ref449123456 449123456\r\n"
              "Part007 007\r\n"
              "Setup12 12\r\n"
              "\r\n"
              "[FILES]\r\n"
              "C:\\Docs\\Guide.RT2\r\n"
              "\r\n"
              "[CONFIG]\r\n"
              "BrowseButtons()\r\n");
}

TEST(WriteHelpProject, EmptyListAndTitleLeaveTheirLinesEmpty) {
    // With no bookmarks, [MAP] is followed at once by its blank separator line.
    const std::string text = WriteAndRead(1033, "", {});
    EXPECT_NE(text.find("\r\nCONTENTS=\r\nTITLE=\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\r\n[MAP]\r\n\r\n[FILES]\r\n"), std::string::npos) << text;
}

TEST(WriteHelpProject, LanguageInUpperCaseHexOfAtLeastFourDigits) {
    const struct {
        int Lcid;
        const char* Line;
    } cases[] = {
        {1033, "LCID=0x0409 0x0 0x0"}, {2052, "LCID=0x0804 0x0 0x0"},   {74565, "LCID=0x12345 0x0 0x0"},
        {0, "LCID=0x0000 0x0 0x0"},    {-1, "LCID=0xFFFFFFFF 0x0 0x0"}, {0xABCD, "LCID=0xABCD 0x0 0x0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Lcid);
        EXPECT_NE(WriteAndRead(c.Lcid, "t", {}).find(std::string("\r\n") + c.Line + "\r\n"), std::string::npos);
    }
}

TEST(WriteHelpProject, ReplacesAnExistingFileAndReportsACreateFailure) {
    TTempFolder folder;
    // The old file is longer than the new text, so a leftover "xx" would show that it was not
    // truncated.
    WriteWholeFile(folder / "p.HPJ", std::string(5000, 'x'));
    WriteHelpProject(folder / "p.HPJ", "", "h", "c", "s", "i", 1033, {});
    // rfind with position 0 only matches at the start, so this checks that the file begins with
    // [OPTIONS].
    EXPECT_EQ(ReadWholeFile(folder / "p.HPJ").rfind("[OPTIONS]\r\n", 0), 0u);
    EXPECT_EQ(ReadWholeFile(folder / "p.HPJ").find("xx"), std::string::npos);

    try {
        // The folder "none" is never made, so creating the file fails.
        WriteHelpProject(folder / "none/p.HPJ", "", "h", "c", "s", "i", 1033, {});
        ADD_FAILURE() << "nothing raised";
    } catch (const EWin32Error& e) {
        EXPECT_EQ(e.Message(), "Error creating \"" + folder / "none/p.HPJ" + "\": " + portable::PathNotFoundText());
        EXPECT_EQ(e.ErrorCode(), portable::PathNotFoundCode());
    }
}

} // namespace
