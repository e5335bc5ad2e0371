// The help-source reader: topics, footnotes, text and its code page, formatting, hot spots,
// pictures, tables, and documents cut short or nested deep.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/engine/TestFiles.h"
#include "tests/helpsource/HelpSourceTestSupport.h"

namespace {

const std::string Header = "{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl{\\f0\\fswiss\\fcharset0 Arial;}"
                           "{\\f1\\froman\\fcharset204{\\*\\panose 02020603050405020304}Times New Roman;}"
                           "{\\f2\\fnil\\fcharset2 Symbol;}}"
                           "{\\colortbl;\\red0\\green0\\blue0;\\red255\\green0\\blue128;}"
                           "{\\stylesheet{\\s0 Normal;}}{\\info{\\title Not text}}\r\n";

TEST(HelpSourceReader, ReadsTheHeader) {
    THelpDocument document;
    ReadTopics(Header + "x}", nullptr, &document);
    // The code page comes from \ansicpg1252.
    EXPECT_EQ(document.CodePage, 1252);
    ASSERT_EQ(document.Fonts.size(), 3u);
    EXPECT_EQ(document.Fonts[0].Name, "Arial");
    EXPECT_EQ(document.Fonts[0].Family, TFontFamily::Swiss);
    EXPECT_EQ(document.Fonts[1].Name, "Times New Roman");
    EXPECT_EQ(document.Fonts[1].Charset, 204);
    // Font 1's \fcharset204 gives it code page 1251 in place of the document's 1252. Font 0, with
    // charset 0, keeps 1252.
    EXPECT_EQ(document.CodePageOfFont(1), 1251);
    EXPECT_EQ(document.CodePageOfFont(0), 1252);
    EXPECT_EQ(document.Fonts[2].Number, 2);
    ASSERT_EQ(document.Colors.size(), 3u);
    // The empty first entry of the colour table reads as the automatic colour, so the explicit
    // colours are entries 1 and 2.
    EXPECT_TRUE(document.Colors[0].Auto);
    EXPECT_EQ(document.Colors[2].Red, 255);
    EXPECT_EQ(document.Colors[2].Blue, 128);
}

TEST(HelpSourceReader, SplitsTopicsAtPagesAndReadsTheirFootnotes) {
    // The first topic has one footnote of every kind. The second writes its # mark as a styled
    // superscript group and repeats that mark at the start of its footnote text.
    const std::string rtf = Header + "#{\\footnote intro}${\\footnote Introduction}K{\\footnote first; second ;third;}"
                                     "A{\\footnote alink}+{\\footnote seq:01}>{\\footnote popwin}"
                                     "!{\\footnote CloseWindow(\"x;y\"); BrowseButtons()}@{\\footnote a comment}"
                                     "Welcome\\par\r\n\\page\r\n"
                                     "{\\cs17\\super #}{\\footnote \\pard\\plain {\\cs17\\super #} second}"
                                     "${\\footnote Second}Text\\par\\page\r\n\\par}";
    std::vector<std::string> lines;
    const std::vector<TTopic> topics = ReadTopics(rtf, &lines);
    EXPECT_TRUE(lines.empty()) << lines.front();
    ASSERT_EQ(topics.size(), 2u); // the empty part behind the last page is no topic
    const TTopic& first = topics[0];
    EXPECT_EQ(first.Number, 0);
    EXPECT_EQ(first.SourcePath, "doc.rtf");
    ASSERT_EQ(first.Contexts.size(), 1u);
    EXPECT_EQ(first.Contexts[0].Text, "intro");
    EXPECT_EQ(first.Contexts[0].Line, 2);
    EXPECT_EQ(first.Title.Text, "Introduction");
    // K keywords are split at ';' and trimmed of spaces, and the empty piece after the last ';' is
    // dropped, which gives three keywords.
    ASSERT_EQ(first.Keywords.size(), 3u);
    EXPECT_EQ(first.Keywords[1].Text, "second");
    EXPECT_EQ(first.Keywords[2].Text, "third");
    ASSERT_EQ(first.AKeywords.size(), 1u);
    EXPECT_EQ(first.BrowseSequence.Text, "seq:01");
    EXPECT_EQ(first.Window.Text, "popwin");
    ASSERT_EQ(first.EntryMacros.size(), 2u);
    // The ';' inside the quoted macro argument does not split it, so "x;y" stays inside the first
    // macro.
    EXPECT_EQ(first.EntryMacros[0].Text, "CloseWindow(\"x;y\")");
    EXPECT_EQ(first.EntryMacros[1].Text, "BrowseButtons()");
    EXPECT_EQ(BodyTexts(first), (std::vector<std::string>{"Welcome"}));
    const TTopic& second = topics[1];
    EXPECT_EQ(second.Number, 1);
    EXPECT_EQ(second.Line, 4);
    ASSERT_EQ(second.Contexts.size(), 1u);
    EXPECT_EQ(second.Contexts[0].Text, "second"); // the mark repeated in the footnote is dropped
    EXPECT_EQ(BodyTexts(second), (std::vector<std::string>{"Text"}));
}

TEST(HelpSourceReader, KeepsTextInTheCodePageAndMapsUnicode) {
    struct TCase {
        const char* Name;
        std::string Body;
        std::string Expected;
    };
    // Each body is read as a single paragraph, and its text must equal Expected byte for byte.
    const TCase cases[] = {
        {"a hex byte", "caf\\'e9", "caf\xe9"},
        {"\\uc1: one stand-in skipped", "\\uc1\\u8364?x", "\x80x"},
        {"\\uc2: two stand-ins skipped", "\\uc2\\u8364??x", "\x80x"},
        {"\\uc0: nothing skipped", "\\uc0\\u8364 x", "\x80x"},
        {"hex stand-ins count one each", "\\uc2\\u8364\\'80\\'80x", "\x80x"},
        {"a character outside the code page keeps its stand-in", "\\uc1\\u1046?x", "?x"},
        {"\\uc0 without a character in the code page gives a question mark", "\\uc0\\u1046 x", "?x"},
        {"a negative \\u counts from 65536", "\\uc1\\u-3913?x", "?x"},
        {"a font of another charset maps into its own code page", "\\f1\\uc1\\u1046?x", "\xc6x"},
        {"the skip ends with the group", "{\\uc3\\u8364}x", "\x80x"},
        {"named characters", "\\emdash\\endash\\bullet\\lquote\\rquote\\ldblquote\\rdblquote",
         "\x97\x96\x95\x91\x92\x93\x94"},
        {"field results kept, instructions dropped", "{\\field{\\*\\fldinst REF x \\\\h}{\\fldrslt shown}}", "shown"},
        {"destinations without text are skipped", "a{\\*\\unknown b}{\\pict\\wmetafile8 0100}{\\xe c}d", "ad"},
        {"specials", "a\\tab b\\line c\\~d\\_e\\-f", "a\tb\nc~d_e-f"},
        {"escaped braces and backslash", "\\{x\\}\\\\", "{x}\\"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::vector<TTopic> topics = ReadTopics(Header + c.Body + "\\par}");
        ASSERT_EQ(topics.size(), 1u);
        EXPECT_EQ(BodyTexts(topics[0]), (std::vector<std::string>{c.Expected}));
    }
}

TEST(HelpSourceReader, WordsRepeatedBeforeEachParagraphAreReadAsTheFirstTime) {
    // The same run of words before each paragraph is handed out again from the tokenizer's record
    // of it, and the words that mean nothing to the reader are passed over; but the word behind
    // a \uN is its stand-in all the same, so \aspnum is skipped and \b is read.
    const std::string start =
        "\\pard\\plain \\ql \\li0\\ri0\\widctlpar\\aspalpha\\uc1\\u8364\\aspnum\\faauto\\b\\fs20 ";
    std::string rtf = Header;
    for (int i = 0; i < 4; ++i)
        rtf += start + "x\\par\r\n";
    // Four identical paragraphs make the run of words before each paragraph repeat three times
    // after its first reading.
    const std::vector<TTopic> topics = ReadTopics(rtf + "}");
    ASSERT_EQ(topics.size(), 1u);
    ASSERT_EQ(topics[0].Body.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE("paragraph " + std::to_string(i));
        const TParagraph& p = topics[0].Body[i].Paragraph;
        ASSERT_EQ(p.Runs.size(), 2u);
        EXPECT_EQ(p.Runs[0].Text, "\x80");
        EXPECT_FALSE(p.Runs[0].Format.Bold);
        EXPECT_EQ(p.Runs[1].Text, "x");
        EXPECT_TRUE(p.Runs[1].Format.Bold);
        EXPECT_EQ(p.Runs[1].Format.HalfPoints, 20);
    }
}

TEST(HelpSourceReader, ReadsCharacterAndParagraphFormatting) {
    // \tqr applies only to the next \tx, which makes 5000 a right tab and 6000 a left one. The
    // border words describe a double bottom border of width 15.
    const std::string rtf = Header + "\\pard\\li720\\ri360\\fi-360\\sb120\\sa60\\sl-240\\qc\\keepn"
                                     "\\tqr\\tx5000\\tx6000\\brdrb\\brdrdb\\brdrw15 "
                                     "{\\b\\i\\f1\\fs20\\cf2 bold}{\\scaps\\caps\\strike\\ul x}\\par"
                                     "\\pard\\qj plain\\plain\\b\\b0 y\\par}";
    const std::vector<TTopic> topics = ReadTopics(rtf);
    ASSERT_EQ(topics.size(), 1u);
    ASSERT_EQ(topics[0].Body.size(), 2u);
    // Only the first paragraph has \keepn, and the \pard before the second clears it, so exactly
    // one non-scrolling block is counted.
    EXPECT_EQ(topics[0].NonScrollingBlocks, 1);
    const TParagraph& p = topics[0].Body[0].Paragraph;
    EXPECT_EQ(p.Format.LeftIndent, 720);
    EXPECT_EQ(p.Format.RightIndent, 360);
    EXPECT_EQ(p.Format.FirstIndent, -360);
    EXPECT_EQ(p.Format.SpaceBefore, 120);
    EXPECT_EQ(p.Format.SpaceAfter, 60);
    EXPECT_EQ(p.Format.LineSpacing, -240);
    EXPECT_EQ(p.Format.Alignment, TAlignment::Center);
    EXPECT_TRUE(p.Format.KeepNext);
    ASSERT_EQ(p.Format.Tabs.size(), 2u);
    EXPECT_EQ(p.Format.Tabs[0], (TTabStop{5000, TTabKind::Right}));
    EXPECT_EQ(p.Format.Tabs[1], (TTabStop{6000, TTabKind::Left}));
    EXPECT_TRUE(p.Format.Borders.Bottom);
    EXPECT_TRUE(p.Format.Borders.Double);
    EXPECT_EQ(p.Format.Borders.Width, 15);
    ASSERT_EQ(p.Runs.size(), 2u);
    const TCharFormat& bold = p.Runs[0].Format;
    EXPECT_TRUE(bold.Bold && bold.Italic);
    EXPECT_EQ(bold.Font, 1);
    EXPECT_EQ(bold.HalfPoints, 20);
    EXPECT_EQ(bold.Color, 2);
    const TCharFormat& x = p.Runs[1].Format;
    EXPECT_TRUE(x.SmallCaps && x.Caps && x.Strike && x.Underline);
    EXPECT_FALSE(x.Bold);
    const TParagraph& q = topics[0].Body[1].Paragraph;
    EXPECT_EQ(q.Format.Alignment, TAlignment::Justify);
    EXPECT_FALSE(q.Format.KeepNext);
    // \plain and \b0 bring back the format of "plain": one run.
    ASSERT_EQ(q.Runs.size(), 1u);
    EXPECT_EQ(q.Runs[0].Text, "plainy");
    EXPECT_FALSE(q.Runs[0].Format.Bold);
}

TEST(HelpSourceReader, MakesHotSpotsOfHiddenTextBehindMarkedText) {
    struct TCase {
        const char* Name;
        std::string Body;
        THotspotKind Kind;
        THotspotStyle Style;
        const char* Target;
        const char* File;
        const char* Window;
    };
    const auto N = THotspotStyle::Normal;
    // Hidden text directly after double-underlined or struck text makes a jump, and after
    // single-underlined text a pop-up. A leading % or * sets the style, @ names a file, > names a
    // window, and ! makes a macro.
    const TCase cases[] = {
        {"double underline: a jump", "{\\uldb Go}{\\v target}", THotspotKind::Jump, N, "target", "", ""},
        {"strike: a jump", "{\\strike Go}{\\v target}", THotspotKind::Jump, N, "target", "", ""},
        {"single underline: a pop-up", "{\\ul Go}{\\v target}", THotspotKind::Popup, N, "target", "", ""},
        {"% drops underline and colour", "{\\uldb Go}{\\v %target}", THotspotKind::Jump,
         THotspotStyle::NoUnderlineNoColor, "target", "", ""},
        {"* drops the underline", "{\\ul Go}{\\v *target}", THotspotKind::Popup, THotspotStyle::NoUnderline, "target",
         "", ""},
        {"another help file", "{\\uldb Go}{\\v target@other.hlp}", THotspotKind::Jump, N, "target", "other.hlp", ""},
        {"a window", "{\\uldb Go}{\\v target>win}", THotspotKind::Jump, N, "target", "", "win"},
        {"a window and a file", "{\\uldb Go}{\\v target>win@f.hlp}", THotspotKind::Jump, N, "target", "f.hlp", "win"},
        {"a macro", "{\\uldb Go}{\\v !Exit()}", THotspotKind::Macro, N, "Exit()", "", ""},
        {"a converted hyperlink", "{\\strike {\\field{\\*\\fldinst HYPERLINK \"x\"}{\\fldrslt Go}}}{\\v *!EF('x')}",
         THotspotKind::Macro, THotspotStyle::NoUnderline, "EF('x')", "", ""},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        std::vector<std::string> lines;
        const std::vector<TTopic> topics = ReadTopics(Header + "See " + c.Body + " now\\par}", &lines);
        EXPECT_TRUE(lines.empty());
        ASSERT_EQ(topics.size(), 1u);
        ASSERT_EQ(topics[0].Hotspots.size(), 1u);
        const THotspot& h = topics[0].Hotspots[0];
        EXPECT_EQ(h.Kind, c.Kind);
        EXPECT_EQ(h.Style, c.Style);
        EXPECT_EQ(h.Target, c.Target);
        EXPECT_EQ(h.File, c.File);
        EXPECT_EQ(h.Window, c.Window);
        EXPECT_EQ(h.Line, 2);
        const std::vector<TRun>& runs = topics[0].Body[0].Paragraph.Runs;
        // The hidden target becomes no run at all, so the three runs are the text before, the hot
        // spot and the text after.
        ASSERT_EQ(runs.size(), 3u);
        EXPECT_EQ(runs[0].Hotspot, -1);
        EXPECT_EQ(runs[1].Text, "Go");
        EXPECT_EQ(runs[1].Hotspot, 0);
        // The marking format is taken off the hot spot run; only the Hotspot index records it.
        EXPECT_FALSE(runs[1].Format.Strike || runs[1].Format.DoubleUnderline || runs[1].Format.Underline);
        EXPECT_EQ(runs[2].Text, " now");
        EXPECT_EQ(runs[2].Hotspot, -1);
    }
}

TEST(HelpSourceReader, ReadsPictureReferences) {
    const std::vector<TTopic> topics =
        ReadTopics(Header + "a\\{bmc one.bmp\\}b{bml two.wmf}\\{bmrt three.bmp\\}\\{bmcwd four.bmp;four2.bmp\\}"
                            "\\{other text\\}\\par}");
    ASSERT_EQ(topics.size(), 1u);
    const TTopic& t = topics[0];
    EXPECT_EQ(BodyTexts(t), (std::vector<std::string>{"a[picture]b[picture][picture][picture]{other text}"}));
    ASSERT_EQ(t.Pictures.size(), 4u);
    EXPECT_EQ(t.Pictures[0].File, "one.bmp");
    // bmc places a picture as a character and bml to the left. bmrt places it to the right and
    // also sets Transparent.
    EXPECT_EQ(t.Pictures[0].Placement, TPicturePlacement::Character);
    EXPECT_EQ(t.Pictures[1].File, "two.wmf");
    EXPECT_EQ(t.Pictures[1].Placement, TPicturePlacement::Left);
    EXPECT_EQ(t.Pictures[2].Placement, TPicturePlacement::Right);
    EXPECT_TRUE(t.Pictures[2].Transparent);
    EXPECT_EQ(t.Pictures[3].File, "four.bmp");
    // A ';' list gives every file in Files, while File keeps the first one.
    EXPECT_EQ(t.Pictures[3].Files, (std::vector<std::string>{"four.bmp", "four2.bmp"}));
    EXPECT_EQ(t.Pictures[3].Paths, (std::vector<std::string>{"", ""}));
    EXPECT_EQ(t.Pictures[0].Files, (std::vector<std::string>{"one.bmp"}));
    EXPECT_EQ(t.Pictures[0].Path, ""); // no such file in the project's folders
}

#ifndef _WIN32
// A document that names many pictures finds each one as a single look-up would, before and after
// the reader lists a folder: links, folders and names in subfolders included.
TEST(HelpSourceReader, PicturesAreFoundTheSameInAFolderWithManyLookups) {
    TTempFolder folder;
    // art holds a file, a file in a subfolder, a directory named like a picture, and three links:
    // to a file, to a directory and to nothing. c.bmp exists only in the second picture folder.
    const std::string art = folder / "art/";
    std::filesystem::create_directories(art + "sub");
    std::filesystem::create_directories(art + "dir.bmp");
    WriteWholeFile(art + "a.bmp", "a");
    WriteWholeFile(art + "sub/b.bmp", "b");
    WriteWholeFile(folder / "c.bmp", "c");
    std::filesystem::create_symlink("a.bmp", art + "link.bmp");
    std::filesystem::create_symlink("dir.bmp", art + "linkdir.bmp");
    std::filesystem::create_symlink("nowhere.bmp", art + "dangling.bmp");
    THelpProject project;
    project.PictureFolders = {art, folder.Path()};
    const std::pair<const char*, std::string> cases[] = {
        {"a.bmp", art + "a.bmp"},
        {"link.bmp", art + "link.bmp"},
        {"linkdir.bmp", ""},
        {"dangling.bmp", ""},
        {"dir.bmp", ""},
        {"sub\\\\b.bmp", art + "sub/b.bmp"},
        {"c.bmp", folder / "c.bmp"},
        {"missing.bmp", ""},
    };
    std::string rtf = Header;
    constexpr int Rounds = 5; // more look-ups than a folder takes before it is listed
    for (int round = 0; round < Rounds; ++round)
        for (const auto& c : cases)
            rtf += std::string("\\{bmc ") + c.first + "\\}";
    rtf += "\\par}";
    TKeptDiagnostics kept;
    TTopicList list;
    ReadHelpSourceText(rtf, "doc.rtf", project, kept.Diagnostics, list);
    ASSERT_EQ(list.Topics.size(), 1u);
    const std::vector<TPictureRef>& pictures = list.Topics[0].Pictures;
    // Each reference gives one picture, in document order, so index i belongs to case i modulo the
    // case count, in round i divided by that count.
    ASSERT_EQ(pictures.size(), Rounds * std::size(cases));
    for (std::size_t i = 0; i < pictures.size(); ++i) {
        const auto& c = cases[i % std::size(cases)];
        SCOPED_TRACE(std::string(c.first) + " in round " + std::to_string(i / std::size(cases)));
        EXPECT_EQ(pictures[i].Path, c.second);
    }
}
#endif

TEST(HelpSourceReader, ReadsButtonsMediaAndProgramWindows) {
    const std::vector<TTopic> topics =
        ReadTopics(Header + "a\\{button Back, Back()\\}b\\{MCI_LEFT  film.avi \\}\\{ewr lib.dll, Win, 1\\}"
                            "\\{buttons x\\}\\{mci\\}{\\v\\{ewc hidden\\}}\\par}");
    ASSERT_EQ(topics.size(), 1u);
    const TTopic& t = topics[0];
    // A longer word or a word without arguments is no command; hidden ones are not shown.
    EXPECT_EQ(BodyTexts(t), (std::vector<std::string>{"a[embedded]b[embedded][embedded]{buttons x}[embedded]"}));
    ASSERT_EQ(t.Embedded.size(), 4u);
    EXPECT_EQ(t.Embedded[0].Command, "button");
    EXPECT_EQ(t.Embedded[0].Arguments, "Back, Back()");
    EXPECT_EQ(t.Embedded[0].Placement, TPicturePlacement::Character);
    // The suffixes _left and r set the placement, as the l and r suffixes do for pictures.
    EXPECT_EQ(t.Embedded[1].Command, "mci_left");
    EXPECT_EQ(t.Embedded[1].Arguments, "film.avi");
    EXPECT_EQ(t.Embedded[1].Placement, TPicturePlacement::Left);
    EXPECT_EQ(t.Embedded[2].Command, "ewr");
    EXPECT_EQ(t.Embedded[2].Placement, TPicturePlacement::Right);
    EXPECT_EQ(t.Embedded[3].Command, "mci");
    EXPECT_EQ(t.Embedded[3].Arguments, "");
    EXPECT_EQ(t.Embedded[0].Line, 2);
    std::size_t embeddedRuns = 0;
    for (const TBlock& block : t.Body)
        for (const TRun& run : block.Paragraph.Runs)
            if (run.Kind == TRunKind::Embedded) {
                // Each embedded run refers to its entry in Embedded by index, and these indexes
                // come in body order, 0 to 3.
                EXPECT_EQ(run.Embedded, static_cast<int>(embeddedRuns++));
            }
    EXPECT_EQ(embeddedRuns, 4u);
}

TEST(HelpSourceReader, HiddenPicturesAndCommandsAreNotShown) {
    // The three forms are: an escaped command inside hidden text, a picture group inside hidden
    // text, and \v turned on before the command closes. body is a copy made from each literal.
    for (const std::string body : {"{\\v \\{bmc x.bmp\\}}", "{\\v{bmc x.bmp}}", "\\{bmc x.bmp\\v\\par"}) {
        SCOPED_TRACE(body);
        const std::vector<TTopic> topics = ReadTopics(Header + "a" + body + "\\par}");
        ASSERT_EQ(topics.size(), 1u);
        // None of the three forms yields a picture, and no run left in the body is hidden text.
        EXPECT_TRUE(topics[0].Pictures.empty());
        for (const TBlock& block : topics[0].Body)
            for (const TRun& run : block.Paragraph.Runs)
                EXPECT_FALSE(run.Format.Hidden);
    }
}

TEST(HelpSourceReader, ReadsTables) {
    // \trowd starts a row, each \cellx sets a cell's right edge, and \trgaph and \trleft give the
    // gap and left edge. The second row's \trowd resets the edges, and its text needs no \pard
    // before \intbl.
    const std::string rtf = Header + "\\trowd\\trgaph108\\trleft-108\\cellx2000\\cellx4000\\pard\\intbl a\\cell "
                                     "b\\par c\\cell\\row\\trowd\\cellx2000\\cellx4000\\intbl d\\cell e\\cell\\row"
                                     "\\pard after\\par}";
    const std::vector<TTopic> topics = ReadTopics(rtf);
    ASSERT_EQ(topics.size(), 1u);
    const std::vector<TBlock>& body = topics[0].Body;
    ASSERT_EQ(body.size(), 2u);
    ASSERT_TRUE(body[0].IsTable);
    const TTable& table = body[0].Table;
    ASSERT_EQ(table.Rows.size(), 2u);
    // The \par inside the second cell gives that cell two paragraphs, b and c.
    EXPECT_EQ(table.Rows[0].CellRight, (std::vector<int>{2000, 4000}));
    EXPECT_EQ(table.Rows[0].Gap, 108);
    EXPECT_EQ(table.Rows[0].Left, -108);
    ASSERT_EQ(table.Rows[0].Cells.size(), 2u);
    EXPECT_EQ(ParagraphText(table.Rows[0].Cells[0].Paragraphs[0]), "a");
    ASSERT_EQ(table.Rows[0].Cells[1].Paragraphs.size(), 2u);
    EXPECT_EQ(ParagraphText(table.Rows[0].Cells[1].Paragraphs[1]), "c");
    EXPECT_EQ(ParagraphText(table.Rows[1].Cells[1].Paragraphs[0]), "e");
    // The table is a single block no matter how many rows it has. The \pard after the last \row
    // ends it, so "after" is a plain paragraph block.
    EXPECT_FALSE(body[1].IsTable);
    EXPECT_EQ(ParagraphText(body[1].Paragraph), "after");
}

TEST(HelpSourceReader, ATableInsideACellIsReadIntoThatCell) {
    // The first cell holds a nested row of two cells, as Word writes it (\itap2, \nestcell,
    // the row's properties in \*\nesttableprops, and a fallback for readers without nesting).
    const std::string rtf = Header +
                            "\\trowd\\cellx3000\\cellx6000\\pard\\intbl\\itap1 before\\par"
                            "\\pard\\intbl\\itap2 n1\\nestcell n2\\nestcell"
                            "{\\*\\nesttableprops\\trowd\\cellx1000\\cellx2000\\nestrow}{\\*\\nonesttables\\par}"
                            "\\pard\\intbl\\itap1 \\cell right\\cell\\row\\pard after\\par}";
    const std::vector<TTopic> topics = ReadTopics(rtf);
    ASSERT_EQ(topics.size(), 1u);
    const std::vector<TBlock>& body = topics[0].Body;
    ASSERT_EQ(body.size(), 2u);
    ASSERT_TRUE(body[0].IsTable);
    const TTable& table = body[0].Table;
    ASSERT_EQ(table.Rows.size(), 1u);
    // The nested row's \cellx1000 and \cellx2000 in nesttableprops do not reach the outer row,
    // which keeps 3000 and 6000.
    EXPECT_EQ(table.Rows[0].CellRight, (std::vector<int>{3000, 6000}));
    ASSERT_EQ(table.Rows[0].Cells.size(), 2u);
    std::vector<std::string> first;
    for (const TParagraph& paragraph : table.Rows[0].Cells[0].Paragraphs)
        first.push_back(ParagraphText(paragraph));
    // The nested cells' paragraphs are flattened into the outer cell after "before". The \par in
    // nonesttables adds no paragraph.
    EXPECT_EQ(first, (std::vector<std::string>{"before", "n1", "n2"}));
    ASSERT_EQ(table.Rows[0].Cells[1].Paragraphs.size(), 1u);
    EXPECT_EQ(ParagraphText(table.Rows[0].Cells[1].Paragraphs[0]), "right");
    EXPECT_EQ(ParagraphText(body[1].Paragraph), "after");
}

TEST(HelpSourceReader, APlainParagraphAfterARowLeftOpenStaysInTheBody) {
    // The last cell's paragraph is never ended by \cell or \row: the table closes at "after".
    const std::vector<TTopic> topics =
        ReadTopics(Header + "\\trowd\\cellx100\\cellx200\\intbl a\\cell b\\par\\pard after\\par}");
    ASSERT_EQ(topics.size(), 1u);
    const std::vector<TBlock>& body = topics[0].Body;
    ASSERT_EQ(body.size(), 2u);
    ASSERT_TRUE(body[0].IsTable);
    ASSERT_EQ(body[0].Table.Rows.size(), 1u);
    ASSERT_EQ(body[0].Table.Rows[0].Cells.size(), 2u);
    EXPECT_EQ(ParagraphText(body[0].Table.Rows[0].Cells[1].Paragraphs.at(0)), "b");
    EXPECT_FALSE(body[1].IsTable);
    EXPECT_EQ(ParagraphText(body[1].Paragraph), "after");
}

TEST(HelpSourceReader, FirstPassGivesFootnotesWithoutBodies) {
    const std::string rtf =
        Header + "#{\\footnote a}${\\footnote A}{\\uldb x}{\\v b}\\par\\page #{\\footnote b}y\\par}";
    TKeptDiagnostics kept;
    TTopicList list;
    THelpReadOptions options;
    options.Body = false;
    // With Body off, topics are numbered from the given start, 5, and the call returns the number
    // of topics read. Footnotes such as the title are still kept.
    EXPECT_EQ(ReadHelpSourceText(rtf, "doc.rtf", THelpProject(), kept.Diagnostics, list, 5, options), 2);
    ASSERT_EQ(list.Topics.size(), 2u);
    EXPECT_EQ(list.Topics[0].Number, 5);
    EXPECT_EQ(list.Topics[0].Title.Text, "A");
    EXPECT_TRUE(list.Topics[0].Body.empty());
    // The jump to b is not recorded, because hot spots are only found while reading a body.
    EXPECT_TRUE(list.Topics[0].Hotspots.empty());
    EXPECT_EQ(list.Topics[1].Contexts[0].Text, "b");
}

// The first pass (no bodies) finds the topics of the full reading with the same footnotes,
// whatever ends the text that might have marked a footnote: a page, a row, a picture, an
// embedded command, or a destination that holds a page or a footnote.
TEST(HelpSourceReader, FirstPassFindsTheTopicsAndFootnotesOfTheFullReading) {
    struct TCase {
        const char* Name;
        std::string Rtf;
        // Each topic's context strings, ";" after each, "|" between topics.
        std::string Contexts;
    };
    const TCase cases[] = {
        {"footnotes behind their marks", Header + "#{\\footnote a}x\\par\\page y #{\\footnote b}\\page}", "a;|b;"},
        {"a footnote word at the end of a file cut short", "{\\rtf+\\page\\footnote", ""},
        {"a mark before the page", Header + "#\\page{\\footnote x}}", ""},
        {"a mark before the end of a row", Header + "\\trowd\\cellx100\\intbl a#\\row{\\footnote x}\\page}", ""},
        {"a mark before a picture", Header + "a#{bmc x.bmp}{\\footnote y}\\page}", ""},
        {"a mark before a picture command", Header + "a#\\{bmc x.bmp\\}{\\footnote y}\\page}", ""},
        {"a mark before an embedded command", Header + "a#\\{ewc x.dll, c, d\\}{\\footnote y}\\page}", ""},
        {"a page in the font table", Header + "#{\\footnote a}x{\\fonttbl{\\f3 X;}\\page}#{\\footnote b}y\\page}",
         "a;b;"},
        {"a page in a skipped destination", Header + "#{\\footnote a}x{\\*\\unknown \\page #{\\footnote c}}\\page}",
         "a;"},
        {"a page and a footnote in a footnote", Header + "#{\\footnote a\\page #{\\footnote b}}x\\page}", "a#;"},
        {"a nested document", Header + "{\\rtf1 #{\\footnote n}x\\page}#{\\footnote m}y\\par}", "n;|m;"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TKeptDiagnostics kept;
        TTopicList full;
        TTopicList first;
        THelpReadOptions firstPass;
        firstPass.Body = false;
        // The same kept diagnostics serve both readings, since only topics and footnotes are
        // compared here.
        const int fullCount = ReadHelpSourceText(c.Rtf, "doc.rtf", THelpProject(), kept.Diagnostics, full);
        const int firstCount =
            ReadHelpSourceText(c.Rtf, "doc.rtf", THelpProject(), kept.Diagnostics, first, 0, firstPass);
        EXPECT_EQ(fullCount, firstCount);
        std::string contexts;
        for (const TTopic& topic : full.Topics) {
            if (&topic != &full.Topics.front())
                contexts += "|";
            for (const TFootnoteText& context : topic.Contexts)
                contexts += context.Text + ";";
        }
        // The expected string is checked against the full reading only. The first pass is compared
        // with it topic by topic below.
        EXPECT_EQ(c.Contexts, contexts);
        EXPECT_EQ(full.Topics.size(), first.Topics.size());
        for (std::size_t i = 0; i < std::min(full.Topics.size(), first.Topics.size()); ++i) {
            // Every member that is filled only from a body is cleared. What remains must match the
            // first pass exactly.
            TTopic expected = full.Topics[i];
            expected.Body.clear();
            expected.Hotspots.clear();
            expected.Pictures.clear();
            expected.Embedded.clear();
            expected.NonScrollingBlocks = 0; // counted from the body
            EXPECT_EQ(DescribeTopic(expected), DescribeTopic(first.Topics[i])) << "topic " << i;
        }
    }
}

// The text runs of each topic read with their bytes in one buffer per topic: each paragraph's
// (and table cell's) text, "/" between paragraphs, "|" between topics.
std::string TopicRunTexts(const std::vector<TTopic>& topics) {
    std::string texts;
    for (const TTopic& topic : topics) {
        if (&topic != &topics.front())
            texts += "|";
        std::vector<const TParagraph*> paragraphs;
        for (const TBlock& block : topic.Body) {
            // Only a non-table block adds its paragraph. For a table block, its cells add their
            // paragraphs in row order.
            if (!block.IsTable)
                paragraphs.push_back(&block.Paragraph);
            for (const TTableRow& row : block.Table.Rows)
                for (const TTableCell& cell : row.Cells)
                    for (const TParagraph& p : cell.Paragraphs)
                        paragraphs.push_back(&p);
        }
        for (const TParagraph* p : paragraphs) {
            // Pointers are compared, so "/" goes before every paragraph but the first of its
            // topic.
            if (p != paragraphs.front())
                texts += "/";
            for (const TRun& run : p->Runs) {
                // With RunTextInTopic set, a run's own Text stays empty, and its bytes are reached
                // only through topic.TextOf.
                EXPECT_TRUE(run.Text.empty());
                texts += topic.TextOf(run);
            }
        }
    }
    return texts;
}

// Read into one buffer per topic, every run has the bytes it has when it holds its own: text
// merged across groups, a footnote's mark taken off the end of a run or taking a whole run,
// hot spots, table cells, a brace command read as text, and topics one after the other (the
// buffer and the run lists of a topic serve the next one).
TEST(HelpSourceReader, TheRunTextOfATopicInOneBufferIsTheTextOfEachRun) {
    struct TCase {
        const char* Name;
        std::string Rtf;
        std::string Texts; // as TopicRunTexts gives them
    };
    const TCase cases[] = {
        {"text merged across groups", Header + "{\\b a}{\\b b}c{\\b d}\\par}", "abcd"},
        {"a mark taken off the end of a run", Header + "x y#{\\footnote a}z\\par}", "x yz"},
        {"a mark that was a run of its own", Header + "{\\b x}#{\\footnote a}{\\b y}\\par}", "xy"},
        {"a mark behind a run of another paragraph", Header + "a\\par b\\par #{\\footnote c}d\\par}", "a/b/d"},
        {"hot spots", Header + "see {\\uldb here}{\\v target} and {\\ul there}{\\v pop}.\\par}", "see here and there."},
        {"table cells", Header + "x\\par\\trowd\\cellx100\\cellx200\\intbl a{\\i b}\\cell c\\cell\\row y\\par}",
         "x/ab/c/y"},
        {"a brace command read as text", Header + "\\{not a command\\} x\\tab y\\par}", "{not a command} xy"},
        {"groups closed inside a footnote", Header + "#{\\footnote {\\b a}{b}c}x{\\i y}{z}\\par}", "xyz"},
        {"a picture group between paragraphs", Header + "a\\par {bmc p.bmp}\\par {\\b b}\\par}", "a//b"},
        {"topics one after the other",
         Header + "#{\\footnote a}first {\\b one}\\par two\\par\\page #{\\footnote b}second\\par\\page "
                  "${\\footnote t}\\page third {\\i 3}\\par}",
         "first one/two|second||third 3"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TKeptDiagnostics ownKept;
        TKeptDiagnostics sharedKept;
        TTopicList own;
        TTopicList shared;
        THelpReadOptions oneBuffer;
        oneBuffer.RunTextInTopic = true;
        // The same document is read twice: once with each run holding its own text, and once with
        // one buffer per topic.
        ReadHelpSourceText(c.Rtf, "doc.rtf", THelpProject(), ownKept.Diagnostics, own);
        ReadHelpSourceText(c.Rtf, "doc.rtf", THelpProject(), sharedKept.Diagnostics, shared, 0, oneBuffer);
        EXPECT_EQ(c.Texts, TopicRunTexts(shared.Topics));
        // The one-buffer reading must report the very same diagnostics and describe every topic
        // the same way.
        EXPECT_EQ(ownKept.Lines, sharedKept.Lines);
        ASSERT_EQ(own.Topics.size(), shared.Topics.size());
        for (std::size_t i = 0; i < own.Topics.size(); ++i)
            EXPECT_EQ(DescribeTopic(own.Topics[i]), DescribeTopic(shared.Topics[i])) << "topic " << i;
    }
}

TEST(HelpSourceReader, NestingOneHundredThousandDeepIsReadWithoutRecursion) {
    const std::size_t depth = 100000;
    // The document nests 100000 groups deep, and "deep" at the bottom must still come out as the
    // only body text.
    const std::string deep = std::string(depth, '{') + "deep" + std::string(depth, '}');
    std::vector<std::string> lines;
    std::vector<TTopic> topics = ReadTopics(Header + deep + "\\par}", &lines);
    EXPECT_TRUE(lines.empty());
    ASSERT_EQ(topics.size(), 1u);
    EXPECT_EQ(BodyTexts(topics[0]), (std::vector<std::string>{"deep"}));

    // The same depth never closed, and inside a skipped destination.
    topics = ReadTopics(Header + std::string(depth, '{') + "x", &lines);
    ASSERT_EQ(lines.size(), 1u);
    // The count is depth + 1 because the document's own outer group is still open as well.
    EXPECT_EQ(lines[0], "doc.rtf:2: error: " + std::to_string(depth + 1) +
                            " groups are not closed at the end of the file (the outermost in the document opens here)");
    // The deep nesting sits inside an unknown \* destination, so all of it is skipped and only x
    // is read.
    topics = ReadTopics(Header + "{\\*\\unknown" + deep + "}x\\par}", &lines);
    EXPECT_TRUE(lines.empty());
    EXPECT_EQ(BodyTexts(topics.at(0)), (std::vector<std::string>{"x"}));
}

// Every prefix of a small document reads without harm; every prefix but the whole reports an
// error, and the whole document none.
TEST(HelpSourceReader, ADocumentCutAtEveryByte) {
    // The document touches most parts of the reader. Under the RTF rule for \bin, the three bytes
    // "{}x" after \bin3 and its space are raw data, not a group.
    const std::string rtf = Header + "#{\\footnote a}${\\footnote Title}K{\\footnote k}\\pard\\li10 "
                                     "{\\b x}{\\uldb y}{\\v b@f.hlp}\\'e9\\u8364?\\{bmc p.bmp\\}"
                                     "\\trowd\\cellx100\\intbl c\\cell\\row\\bin3 {}x\\par\\page z\\par}";
    for (std::size_t cut = 0; cut <= rtf.size(); ++cut) {
        SCOPED_TRACE("cut at " + std::to_string(cut));
        TKeptDiagnostics kept;
        TTopicList list;
        ReadHelpSourceText(rtf.substr(0, cut), "doc.rtf", THelpProject(), kept.Diagnostics, list);
        // A document cut anywhere short of its end must report at least one error, whatever
        // construct the cut falls in.
        if (cut < rtf.size())
            EXPECT_GT(kept.Diagnostics.Errors(), 0);
        else
            EXPECT_EQ(kept.Diagnostics.Errors(), 0);
        // Even in a cut document, no run may point past the end of its topic's hot spot list.
        for (const TTopic& topic : list.Topics)
            for (const TBlock& block : topic.Body)
                for (const TRun& run : block.Paragraph.Runs)
                    EXPECT_LT(run.Hotspot, static_cast<int>(topic.Hotspots.size()));
    }
}

} // namespace
