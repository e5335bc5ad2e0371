// The checks of a help project: one small project per diagnostic, each giving exactly its line,
// and clean projects giving none.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "tests/engine/TestFiles.h"
#include "tests/helpsource/HelpSourceTestSupport.h"

namespace {

const std::string Head = "{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl{\\f0\\fswiss Arial;}}\r\n";

// Two topics that reach each other; line 2 and line 4 begin them.
const std::string TwoTopics = Head + "#{\\footnote intro}${\\footnote Introduction}K{\\footnote start}\r\n"
                                     "See {\\uldb more}{\\v more} and {\\ul a note}{\\v more}.\\par\\page\r\n"
                                     "#{\\footnote more}${\\footnote More}+{\\footnote main:2}\r\n"
                                     "Back to {\\strike the start}{\\v intro} or {\\uldb elsewhere}{\\v x@other.hlp}."
                                     "\\par\r\n}";

const std::string Project = "[OPTIONS]\r\nTITLE=Test\r\nCONTENTS=intro\r\nCNT=doc.cnt\r\n\r\n"
                            "[FILES]\r\ndoc.rtf\r\n\r\n[MAP]\r\nintro 10\r\n\r\n[WINDOWS]\r\n"
                            "pop=\"Pop\",(10,10,300,300),0,(255,255,255),(192,192,192),0\r\n";

const std::string Contents = ":Base doc.hlp\r\n:Title Test\r\n1 Book\r\n2 Intro=intro\r\n2 More=more>pop\r\n"
                             "2 Elsewhere=x@other.hlp\r\n2 Run=!Exit()\r\n";

// Hpj, Rtf and Cnt are written to doc.hpj, doc.rtf and doc.cnt. Expected lists the diagnostics in
// the order they are reported.
struct TCheckCase {
    const char* Name;
    std::string Hpj;
    std::string Rtf;
    std::string Cnt;
    std::vector<std::string> Expected; // with the folder taken out of the paths
};

// Every case gets a fresh folder holding all three files, even when one is empty. It also gets the
// same two bitmaps, so the picture cases differ only in their text and options. The diagnostics
// are returned in the order reported, and the counts are stored only when a place is given for
// them.
std::vector<std::string> Check(const TCheckCase& c, THelpCheckCounts* counts = nullptr) {
    TTempFolder folder;
    WriteWholeFile(folder / "doc.hpj", c.Hpj);
    WriteWholeFile(folder / "doc.rtf", c.Rtf);
    WriteWholeFile(folder / "doc.cnt", c.Cnt);
    ::mkdir((folder / "art").c_str(), 0700);
    WriteWholeFile(folder / "art/in-bmroot.bmp", "BM");
    WriteWholeFile(folder / "beside.bmp", "BM");
    TKeptDiagnostics kept(folder.Path());
    const THelpCheckCounts got = CheckHelpProject(folder / "doc.hpj", kept.Diagnostics);
    if (counts != nullptr)
        *counts = got;
    return kept.Lines;
}

// Each pattern the cases pass occurs once in its text, so every result is a single, predictable
// edit.
std::string Replace(std::string text, const std::string& from, const std::string& to) {
    return ReplaceAll(std::move(text), from, to);
}

TEST(HelpChecker, CleanProjectsGiveNoDiagnostic) {
    THelpCheckCounts counts;
    EXPECT_EQ(Check({"two topics", Project, TwoTopics, Contents, {}}, &counts), std::vector<std::string>());
    EXPECT_EQ(counts.Topics, 2);
    EXPECT_EQ(counts.Jumps, 4);
    EXPECT_EQ(counts.Keywords, 1);
    EXPECT_EQ(counts.Pictures, 0);

    // Each of these must give no diagnostic at all.
    const TCheckCase clean[] = {
        {"pictures in BMROOT and beside the project",
         Replace(Project, "CNT=", "BMROOT=art\r\nCNT="),
         Replace(TwoTopics, "Back to", "\\{bmc in-bmroot.bmp\\}{bml beside.bmp}"),
         Contents,
         {}},
        {"an alias stands for its topic",
         Project + "[ALIAS]\r\nother=more\r\n",
         Replace(TwoTopics, "{\\v more} and", "{\\v other} and"),
         Contents,
         {}},
        {"comments, case-blind keys and sections",
         "; a comment\r\n[options]\r\ntitle=x\r\ncontents=intro\r\n"
         "[files]\r\ndoc.rtf\r\n[config]\r\nBrowseButtons()\r\n",
         TwoTopics,
         "",
         {}},
        {"a project without a contents file", Replace(Project, "CNT=doc.cnt\r\n", ""), TwoTopics, "", {}},
    };
    // Each clean case gets its own trace, so a stray diagnostic names the case that gave it.
    for (const TCheckCase& c : clean) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(Check(c), std::vector<std::string>());
    }
}

TEST(HelpChecker, EachProblemAtItsLine) {
    const TCheckCase cases[] = {
        {"a jump to a context string no topic defines",
         Project,
         Replace(TwoTopics, "{\\v more} and", "{\\v nowhere} and"),
         Contents,
         {"doc.rtf:3: warning: jump to undefined context string \"nowhere\""}},
        {"a pop-up to a context string no topic defines",
         Project,
         Replace(TwoTopics, "{\\v more}.", "{\\v nowhere}."),
         Contents,
         {"doc.rtf:3: warning: pop-up to undefined context string \"nowhere\""}},
        {"a context string defined twice",
         Project,
         Replace(TwoTopics, "#{\\footnote more}", "#{\\footnote intro}"),
         Contents,
         {"doc.rtf:4: error: context string \"intro\" is defined twice (first at doc.rtf:2)",
          "doc.rtf:3: warning: jump to undefined context string \"more\"",
          "doc.rtf:3: warning: pop-up to undefined context string \"more\"",
          "doc.cnt:5: error: contents entry \"More\" names the undefined context string \"more\""}},
        {"two context strings with one hash",
         Project,
         Replace(TwoTopics, "#{\\footnote more}", "#{\\footnote more}#{\\footnote INTRO}"),
         Contents,
         {"doc.rtf:4: error: context string \"INTRO\" has the same hash as \"intro\" (at doc.rtf:2)"}},
        {"a context string that cannot be hashed",
         Project,
         Replace(TwoTopics, "#{\\footnote more}", "#{\\footnote more}#{\\footnote a b}"),
         Contents,
         {"doc.rtf:4: error: context string \"a b\" cannot be hashed: it holds a blank, a control byte or one of # "
          "= + @ * % ! >, or is longer than 255 bytes"}},
        {"a context string older viewers cannot find",
         Project,
         Replace(TwoTopics, "#{\\footnote more}", "#{\\footnote more}#{\\footnote caf\\'e9}"),
         Contents,
         {"doc.rtf:4: warning: context string \"caf\xe9\" holds bytes other than letters, digits, \"_\" and \".\" "
          "(older viewers cannot find it)"}},
        {"a topic without a title",
         Project,
         Replace(TwoTopics, "${\\footnote More}", ""),
         Contents,
         {"doc.rtf:4: warning: topic has no title ($ footnote)"}},
        {"a topic nothing reaches",
         Project,
         Replace(TwoTopics, "\\par\r\n}", "\\par\\page\r\n${\\footnote Lost}x\\par}"),
         Contents,
         {"doc.rtf:6: warning: nothing reaches this topic (no context string, no browse sequence, no keyword)"}},
        {"a picture in no folder",
         Project,
         Replace(TwoTopics, "Back to", "\\{bmc missing.bmp\\}"),
         Contents,
         {"doc.rtf:5: error: picture \"missing.bmp\" is in no folder of BMROOT nor in the project's folder"}},
        {"a picture of several resolutions, one of them in no folder",
         Project,
         Replace(TwoTopics, "Back to", "\\{bmc beside.bmp; missing.bmp;beside.bmp\\}"),
         Contents,
         {"doc.rtf:5: error: picture \"missing.bmp\" is in no folder of BMROOT nor in the project's folder"}},
        {"CONTENTS names an unknown context string",
         Replace(Project, "CONTENTS=intro", "CONTENTS=start"),
         TwoTopics,
         Contents,
         {"doc.hpj:3: error: CONTENTS names the undefined context string \"start\""}},
        {"[MAP] names an unknown context string",
         Project + "[MAP]\r\nnone 11\r\n",
         TwoTopics,
         Contents,
         {"doc.hpj:15: warning: [MAP] names the undefined context string \"none\""}},
        {"[ALIAS] names an unknown context string",
         Project + "[ALIAS]\r\nx=none\r\n",
         TwoTopics,
         Contents,
         {"doc.hpj:15: error: [ALIAS] names the undefined context string \"none\""}},
        {"the first alias of a name decides, whatever the case of either",
         Project + "[ALIAS]\r\nOTHER=none\r\nother=more\r\nThird=intro\r\n",
         Replace(Replace(TwoTopics, "{\\v more} and", "{\\v Other} and"), "{\\v more}.", "{\\v THIRD}."),
         Contents,
         {"doc.rtf:3: warning: jump to undefined context string \"Other\"",
          "doc.hpj:15: error: [ALIAS] names the undefined context string \"none\""}},
        {"a contents line names an unknown context string",
         Project,
         TwoTopics,
         Contents + "2 Lost=lost\r\n",
         {"doc.cnt:8: error: contents entry \"Lost\" names the undefined context string \"lost\""}},
        {"an empty keyword",
         Project,
         Replace(TwoTopics, "K{\\footnote start}", "K{\\footnote start;;end}"),
         Contents,
         {"doc.rtf:2: warning: empty keyword in K footnote"}},
        {"a footnote not at the topic's start",
         Project,
         Replace(TwoTopics, "\\par\\page", "K{\\footnote late}\\par\\page"),
         Contents,
         {"doc.rtf:3: warning: footnote K is not at the topic's start (the topic begins on line 2)"}},
        {"a group that never closes",
         Project,
         Replace(TwoTopics, "{\\ul a note}", "{\\ul a note"),
         Contents,
         // The last "}" closes the hot spot's group, so the document's own is left open.
         {"doc.rtf:1: error: the document's group, opened here, is not closed at the end of the file"}},
        {"a group closed too often", Project, TwoTopics + "}", Contents, {"doc.rtf:6: error: \"}\" closes no group"}},
        // The second footnote is passed over with the rest of the first one's group, the
        // document's own: the document ends there, and what follows is read as after its end.
        {"a footnote passed over to the document's end, then more",
         Project,
         Replace(TwoTopics, "\\par\r\n}", "\\par\r\nx\\footnote a\\footnote b}\r\nafter{x}}\r\n"),
         Contents,
         {"doc.rtf:7: warning: text after the end of the document is ignored",
          "doc.rtf:7: error: \"}\" closes no group"}},
        {"a file of [FILES] that is missing",
         Replace(Project, "doc.rtf", "doc.rtf\r\ngone.rtf"),
         TwoTopics,
         Contents,
         {"doc.hpj:8: error: Error opening \"gone.rtf\": No such file or directory"}},
        {"an unknown option",
         Replace(Project, "TITLE=Test", "TITLE=Test\r\nFLAVOUR=x"),
         TwoTopics,
         Contents,
         {"doc.hpj:3: warning: unknown option FLAVOUR (kept, not used)"}},
        {"a second title, browse-sequence and window footnote",
         Project,
         Replace(TwoTopics, "+{\\footnote main:2}",
                 "+{\\footnote main:2}\r\n${\\footnote Again}+{\\footnote main:3}>{\\footnote pop}>{\\footnote pop}"),
         Contents,
         {"doc.rtf:5: warning: a second title footnote is ignored (the title is on line 4)",
          "doc.rtf:5: warning: a second browse-sequence footnote is ignored (the first is on line 4)",
          "doc.rtf:5: warning: a second window footnote is ignored (the first is on line 5)"}},
        {"a footnote of no kind",
         Project,
         Replace(TwoTopics, "K{\\footnote start}", "Q{\\footnote start}"),
         Contents,
         {"doc.rtf:2: warning: footnote Q is of no kind a help file knows; it is ignored"}},
        {"a window not in [WINDOWS]",
         Project,
         Replace(TwoTopics, "{\\v more}.", "{\\v more>side}."),
         Contents,
         {"doc.rtf:3: error: window \"side\" is not defined in [WINDOWS]"}},
        {"hidden text behind no hot spot",
         Project,
         Replace(TwoTopics, "Back to", "Back {\\v x} to"),
         Contents,
         {"doc.rtf:5: warning: hidden text \"x\" follows no hot-spot text in its paragraph and is ignored"}},
        // A footnote inside a footnote is passed over with the rest of its group, which ends the
        // first; a footnote in the document's own group then runs to the document's end.
        {"a footnote inside a footnote",
         Project,
         Replace(TwoTopics, "K{\\footnote start}", "K{\\footnote start\\footnote inner} x\\footnote y"),
         Contents,
         {"doc.cnt:5: error: contents entry \"More\" names the undefined context string \"more\""}},
        {"a footnote that never ends",
         Project,
         Head + "#{\\footnote intro",
         Contents,
         {"doc.rtf:2: error: the footnote that begins here never ends",
          "doc.rtf:2: error: 2 groups are not closed at the end of the file (the outermost in the document opens here)",
          "doc.rtf:2: warning: topic has no title ($ footnote)",
          "doc.cnt:5: error: contents entry \"More\" names the undefined context string \"more\""}},
    };
    // Each case's list must match exactly, order included, so a diagnostic that is extra, missing
    // or moved fails the case.
    for (const TCheckCase& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(Check(c), c.Expected);
    }
}

// Thousands of context strings and [MAP] numbers: each one is still found, and only the second
// of a pair is reported, wherever the pair stands.
TEST(HelpChecker, ManyContextStringsAndMapNumbers) {
    constexpr int Topics = 3000;
    std::string rtf = Head;
    std::string map;
    for (int n = 0; n < Topics; ++n) {
        const std::string id = std::to_string(n);
        // Each topic jumps to the next, so that most jumps are met before their target.
        rtf += "#{\\footnote t" + id + "}${\\footnote T}{\\uldb go}{\\v t" + std::to_string((n + 1) % Topics) +
               "}\\par\\page\r\n";
        map += "t" + id + " " + std::to_string(n * 7) + "\r\n";
    }
    rtf += "#{\\footnote t1234}${\\footnote T}{\\uldb go}{\\v t3000}\\par\r\n}";
    map += "t2999 " + std::to_string(1234 * 7) + "\r\n";
    const std::string hpj = "[OPTIONS]\r\nCONTENTS=t0\r\n[FILES]\r\ndoc.rtf\r\n[MAP]\r\n" + map;
    THelpCheckCounts counts;
    EXPECT_EQ(Check({"many", hpj, rtf, "", {}}, &counts),
              (std::vector<std::string>{
                  "doc.rtf:3002: error: context string \"t1234\" is defined twice (first at doc.rtf:1236)",
                  "doc.rtf:3002: warning: jump to undefined context string \"t3000\"",
                  "doc.hpj:3006: warning: [MAP] number 8638 is given before, on line 1240"}));
    // The duplicate topic still counts, and so does its jump, which makes 3001 of each.
    EXPECT_EQ(counts.Topics, Topics + 1);
    EXPECT_EQ(counts.Jumps, Topics + 1);
}

TEST(HelpChecker, IncludedContentsFilesAreReadWhereTheirLineStands) {
    TTempFolder folder;
    ::mkdir((folder / "sub").c_str(), 0700);
    // The backslash in "sub\part.cnt" is taken as a folder separator. part.cnt's own ":Include
    // inner.cnt" is looked for in sub, beside it.
    WriteWholeFile(folder / "doc.cnt", ":Base doc.hlp\r\n1 Book\r\n:Include sub\\part.cnt\r\n2 More=more\r\n"
                                       ":Include missing.cnt\r\n:Include doc.cnt\r\n");
    // Paths in an included file are taken from its own folder.
    WriteWholeFile(folder / "sub/part.cnt", "2 Intro=intro\r\n2 Lost=nowhere\r\n:Include inner.cnt\r\n");
    WriteWholeFile(folder / "sub/inner.cnt", "3 Deeper=more\r\n:Include ../sub/part.cnt\r\n");
    TKeptDiagnostics kept(folder.Path());
    const TContents contents = ReadContentsFile(folder / "doc.cnt", kept.Diagnostics);
    std::vector<std::string> entries;
    for (const TContentsEntry& entry : contents.Entries)
        entries.push_back(std::to_string(entry.Level) + " " + entry.Text + " " +
                          ReplaceAll(entry.Path, folder.Path(), "") + ":" + std::to_string(entry.Line));
    EXPECT_EQ(entries, (std::vector<std::string>{"1 Book doc.cnt:2", "2 Intro sub/part.cnt:1", "2 Lost sub/part.cnt:2",
                                                 "3 Deeper sub/inner.cnt:1", "2 More doc.cnt:4"}));
    EXPECT_EQ(contents.Includes.size(), 3u);
    EXPECT_EQ(kept.Lines,
              (std::vector<std::string>{
                  "sub/inner.cnt:2: warning: :Include ../sub/part.cnt is ignored: the contents file includes itself",
                  "doc.cnt:5: warning: :Include missing.cnt is not read: Error opening \"missing.cnt\": No such file "
                  "or directory",
                  "doc.cnt:6: warning: :Include doc.cnt is ignored: the contents file includes itself",
              }));

    // The checker names the included file's line.
    WriteWholeFile(folder / "doc.hpj", Project);
    WriteWholeFile(folder / "doc.rtf", TwoTopics);
    // Only the presence of the included file's line is checked, since the other diagnostics of
    // this folder are not compared.
    TKeptDiagnostics checked(folder.Path());
    CheckHelpProject(folder / "doc.hpj", checked.Diagnostics);
    EXPECT_NE(
        std::find(checked.Lines.begin(), checked.Lines.end(),
                  "sub/part.cnt:2: error: contents entry \"Lost\" names the undefined context string \"nowhere\""),
        checked.Lines.end());
}

// Each case is reported twice, once through Report and once already formatted. So the two errors
// count 4, the three warnings count 6 and 10 lines are printed.
TEST(HelpChecker, DiagnosticsAreCountedAndPrintedInTheFormOfCompilers) {
    struct TCase {
        TSeverity Severity;
        const char* File;
        int Line;
        const char* Text;
        const char* Printed;
    };
    // A line of 0 or below drops the ":line" part, as the "doc.hpj" cases show. The int maximum,
    // 2147483647, prints whole.
    const TCase cases[] = {
        {TSeverity::Error, "doc.rtf", 12, "text", "doc.rtf:12: error: text"},
        {TSeverity::Warning, "doc.rtf", 1, "text", "doc.rtf:1: warning: text"},
        {TSeverity::Warning, "a folder/doc.rtf", 2147483647, "", "a folder/doc.rtf:2147483647: warning: "},
        {TSeverity::Error, "doc.hpj", 0, "no line", "doc.hpj: error: no line"},
        {TSeverity::Warning, "doc.hpj", -5, "no line", "doc.hpj: warning: no line"},
    };
    std::vector<std::string> printed;
    THelpDiagnostics diagnostics([&printed](TSeverity, const std::string& line) { printed.push_back(line); });
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Printed);
        EXPECT_EQ(c.Printed, THelpDiagnostics::Format(c.Severity, c.File, c.Line, c.Text));
        diagnostics.Report(c.Severity, c.File, c.Line, c.Text);
        ASSERT_FALSE(printed.empty());
        EXPECT_EQ(c.Printed, printed.back());
        // A line formatted already is counted and printed as it is.
        diagnostics.ReportFormatted(c.Severity, c.Printed);
        EXPECT_EQ(c.Printed, printed.back());
    }
    EXPECT_EQ(4, diagnostics.Errors());
    EXPECT_EQ(6, diagnostics.Warnings());
    EXPECT_EQ(10u, printed.size());
}

// A text joined from pieces, or naming another line, prints as the same text given whole; with a
// recorder nothing is printed, and the record keeps the lines apart from the text, so that they
// can be changed before it is formatted.
TEST(HelpChecker, DiagnosticsNamingALineArePrintedOrRecordedUnformatted) {
    struct TCase {
        TSeverity Severity;
        int Line;
        const char* Before;
        int TextLine;
        const char* After;
        const char* Printed;
    };
    const TCase cases[] = {
        {TSeverity::Warning, 57, "a second title (the title is on line ", 35, ")",
         "doc.rtf:57: warning: a second title (the title is on line 35)"},
        {TSeverity::Error, 0, "on line ", 0, "", "doc.rtf: error: on line 0"},
        {TSeverity::Warning, 1073741824, "", 2147483647, " named", "doc.rtf:1073741824: warning: 2147483647 named"},
    };
    std::vector<std::string> printed;
    THelpDiagnostics diagnostics([&printed](TSeverity, const std::string& line) { printed.push_back(line); });
    std::vector<THelpDiagnostics::TRecord> records;
    std::vector<std::string> texts;
    // The printer fails the test if it is ever called, which checks that a recorder, once set,
    // replaces printing.
    THelpDiagnostics recorded([](TSeverity, const std::string&) { FAIL() << "printed, not recorded"; });
    recorded.SetRecorder([&](const THelpDiagnostics::TRecord& record) {
        records.push_back(record);
        texts.emplace_back(record.Text);
    });
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Printed);
        // The same message is sent twice, split around a line number and then as joined pieces.
        // Both must print exactly as the whole text would.
        diagnostics.ReportNamingLine(c.Severity, "doc.rtf", c.Line, {c.Before}, c.TextLine, c.After);
        ASSERT_FALSE(printed.empty());
        EXPECT_EQ(c.Printed, printed.back());
        const std::string text = std::string(c.Before) + std::to_string(c.TextLine) + c.After;
        diagnostics.ReportJoined(c.Severity, "doc.rtf", c.Line, {c.Before, std::to_string(c.TextLine), c.After});
        EXPECT_EQ(c.Printed, printed.back());

        // The record keeps Before and After joined without the number, and TextLine apart.
        // TextLineAt is the size of Before, so for "a second title (the title is on line " the
        // number goes at offset 37.
        recorded.ReportNamingLine(c.Severity, "doc.rtf", c.Line, {c.Before}, c.TextLine, c.After);
        ASSERT_FALSE(records.empty());
        EXPECT_EQ(c.Severity, records.back().Severity);
        EXPECT_EQ(c.Line, records.back().Line);
        EXPECT_EQ(std::string(c.Before) + c.After, texts.back());
        EXPECT_EQ(c.TextLine, records.back().TextLine);
        EXPECT_EQ(std::string(c.Before).size(), records.back().TextLineAt);
        recorded.ReportJoined(c.Severity, "doc.rtf", c.Line, {c.Before, c.After});
        recorded.Report(c.Severity, "doc.rtf", c.Line, text);
        // The joined and the whole reports carry no line inside their text, so their TextLineAt is
        // npos.
        for (int last : {1, 2}) {
            EXPECT_EQ(c.Line, records[records.size() - last].Line);
            EXPECT_EQ(std::string_view::npos, records[records.size() - last].TextLineAt);
        }
        EXPECT_EQ(text, texts.back());
    }
    // Printing happens twice per case and recording three times, so the one error case makes 3
    // errors and the two warning cases make 6 warnings.
    EXPECT_EQ(6u, printed.size());
    EXPECT_EQ(9u, records.size());
    EXPECT_EQ(3, recorded.Errors());
    EXPECT_EQ(6, recorded.Warnings());
}

} // namespace
