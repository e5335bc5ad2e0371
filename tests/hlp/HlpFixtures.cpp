/*
 * Builds one small help file through HlpWriter so the writer and reader tests have a fixed file to
 * check. Every option, including both windows, is set before the writer is constructed. Fonts are
 * then registered, four topics are written in order with their paragraphs and table rows, and the
 * browse chain, [MAP] numbers and picture are added. Commit comes last. The returned SmallFile
 * carries the path and the four titles, so tests can match what the reader finds against what was
 * written.
 */
#include "HlpFixtures.h"

#include "hlp/HlpHash.h"
#include "hlp/HlpWriter.h"

#include <gtest/gtest.h>

SmallFile WriteSmallFile(const std::string& path, bool compress) {
    SmallFile f;
    f.Path = path;
    HlpOptions options;
    options.Title = "Small help";
    options.Copyright = "(c) nobody";
    options.Compress = compress;
    options.HasContents = true;
    // The contents topic is named by the hash of "last", which is the context name the fourth
    // topic takes below, not the first topic's name.
    options.ContentsHash = HlpContextHash("last");
    options.Macros = {"BrowseButtons()"};
    options.Lcid = 0x409;
    options.Charset = 0;
    options.ContentsFile = "small.cnt";
    HlpWindow main;
    main.Type = "main";
    main.Caption = "Small";
    HlpWindow second;
    second.Type = "second";
    second.Caption = "Second window";
    // Only the second window gets explicit position and size flags; the main window leaves all
    // four unset, so both cases are stored.
    second.HasX = second.HasY = second.HasWidth = second.HasHeight = true;
    second.X = 10;
    second.Y = 20;
    second.Width = 500;
    second.Height = 400;
    options.Windows = {main, second};
    HlpWriter w(f.Path, options);
    HlpFont plain;
    plain.Face = "Arial";
    plain.Family = 3;
    HlpFont bold = plain;
    bold.Attributes = HlpFont::Bold;
    bold.HalfPoints = 28;
    std::uint16_t fPlain = w.AddFont(plain);
    std::uint16_t fBold = w.AddFont(bold);
    EXPECT_EQ(w.AddFont(plain), fPlain); // deduplicated

    HlpParaFormat para;
    // The keyword lists are chosen to overlap: "beta" is given again to the pop-up topic, and the
    // last topic's "Alpha" differs from "alpha" only in case.
    w.BeginTopic({f.Titles[0], {"contents", "main_page"}, {"ZoomIn()"}, {"alpha", "beta"}, {"a-key"}});
    HlpText heading;
    heading.Font(fBold);
    heading.Text(f.Titles[0]);
    heading.EndParagraph();
    // This is the only paragraph written with the third argument true; every other call passes
    // false.
    w.AddParagraph(para, heading, true);
    HlpText body;
    body.Font(fPlain);
    body.Text("See ");
    // The jump to "popup1" passes true and the jump to "last" passes false, so one hot spot of
    // each form is written.
    body.Jump(HlpContextHash("popup1"), true);
    body.Text("the popup");
    body.EndHotspot();
    body.Text(", ");
    body.Jump(HlpContextHash("last"), false);
    body.Text("the last topic");
    body.EndHotspot();
    body.Text(", ");
    // Targets the "table" topic with window argument 1 and no file, which is the second entry of
    // options.Windows. The next jump instead passes -1 and a file name.
    body.JumpExternal(HlpContextHash("table"), false, 1, "", "");
    body.Text("a window");
    body.EndHotspot();
    body.Text(", ");
    body.JumpExternal(HlpContextHash("elsewhere"), false, -1, "other.hlp", "");
    body.Text("another file");
    body.EndHotspot();
    body.Text(" and ");
    body.Macro("About()");
    body.Text("a macro");
    body.EndHotspot();
    body.LineBreak();
    body.Text("Tab");
    body.Tab();
    body.Text("bed");
    body.EndParagraph();
    HlpParaFormat indented;
    indented.LeftIndent = 72;
    indented.Alignment = HlpParaFormat::Center;
    // Two tab stops at 144 and 300, whose second values differ, so both forms of tab are written.
    indented.Tabs = {{144, 0}, {300, 1}};
    indented.SpaceAbove = 12;
    w.AddParagraph(indented, body, false);

    w.BeginTopic({f.Titles[1], {"popup1"}, {}, {"beta"}, {}});
    HlpText pop;
    pop.Text("A popup.");
    w.AddParagraph(para, pop, false);

    w.BeginTopic({f.Titles[2], {"table"}, {}, {}, {}});
    std::vector<HlpText> cells(2);
    cells[0].Text("left cell");
    cells[1].Text("right cell");
    // The same two cells are written as two identical rows, each with column widths 2000 and 3000.
    w.AddTableRow({2000, 3000}, 100, 0, {para, para}, cells, false);
    w.AddTableRow({2000, 3000}, 100, 0, {para, para}, cells, false);

    w.BeginTopic({f.Titles[3], {"last"}, {}, {"Alpha"}, {}});
    HlpText last;
    last.Text("The end.");
    last.EndParagraph();
    w.AddParagraph(para, last, false);
    // The browse chain links topic 0 to topic 2 and topic 2 to topic 3, each in both directions,
    // and ends at kNone on both sides. The pop-up topic 1 is left out.
    w.SetBrowse(0, TopicStream::kNone, 2);
    w.SetBrowse(2, 0, 3);
    w.SetBrowse(3, 2, TopicStream::kNone);
    // Two [MAP] numbers, 100 and 200, map to context names given in the BeginTopic calls above.
    w.AddMap(100, "contents");
    w.AddMap(200, "last");
    w.AddPicture(std::string("lP\x01\0\x08\0\0\0", 8));
    w.Commit();
    return f;
}
