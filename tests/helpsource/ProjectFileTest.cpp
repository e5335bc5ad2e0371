// The project file and the contents file read into the model.

#include <gtest/gtest.h>

#include <string>

#include "tests/helpsource/HelpSourceTestSupport.h"

namespace {

TEST(HelpProjectFile, ReadsEverySection) {
    const std::string hpj = "; written by hand\r\n"
                            "[OPTIONS]\r\n"
                            "Title = My Help\r\n"
                            "contents=intro\r\n"
                            "COMPRESS=12\r\n"
                            "LCID=0x0407 0x0 0x0\r\n"
                            "CNT=help.cnt\r\n"
                            "HLP=out\\help.hlp\r\n"
                            "BMROOT=art, C:\\pics\r\n"
                            "ERRORLOG=err.txt\r\nREPORT=Yes\r\nCOPYRIGHT=(c) me\r\n"
                            "OLDKEYPHRASE=No\r\n"
                            "\r\n[FILES]\r\nsrc\\a.rtf\r\n/abs/b.rtf\r\n"
                            "[MAP]\r\nintro 1\r\n#define other 0x20\r\nthird=3 ; comment\r\n"
                            "[ALIAS]\r\nold = intro\r\n"
                            "[CONFIG]\r\nBrowseButtons()\r\n[CONFIG-pop]\r\nExit()\r\n"
                            "[WINDOWS]\r\nmain=\"Caption, with comma\",(1,2,300,400),1,(255,0,0),(0,0,255),4\r\n"
                            "pop=,,,(r)\r\n"
                            "[BITMAPS]\r\nlogo.bmp\r\n";
    TKeptDiagnostics kept;
    const THelpProject p = ReadHelpProjectText(hpj, "/proj/help.hpj", kept.Diagnostics);
    // ERRORLOG, REPORT and the other known options give no diagnostic; only OLDKEYPHRASE is
    // reported, and it is still kept in Options.Unknown.
    EXPECT_EQ(kept.Lines,
              (std::vector<std::string>{"/proj/help.hpj:13: warning: unknown option OLDKEYPHRASE (kept, not used)"}));
    EXPECT_EQ(p.Folder, "/proj/");
    EXPECT_EQ(p.Options.Title.Text, "My Help");
    EXPECT_EQ(p.Options.Title.Line, 3);
    EXPECT_EQ(p.Options.Contents.Text, "intro");
    EXPECT_EQ(p.Options.CompressLevel, 12);
    // Only the first of the three LCID numbers is taken, read as hex: "0x0407" gives 0x407.
    EXPECT_EQ(p.Options.LcidValue, 0x407);
    EXPECT_EQ(p.Options.Hlp.Text, "out\\help.hlp");
    EXPECT_EQ(p.CntPath, "/proj/help.cnt");
    ASSERT_EQ(p.Options.BmRoot.size(), 2u);
    // Each BMROOT entry becomes a folder with forward slashes and a closing slash. The relative
    // "art" goes under "/proj/", while "C:\pics" stays as it is. The project's own folder comes
    // last.
    EXPECT_EQ(p.PictureFolders, (std::vector<std::string>{"/proj/art/", "C:/pics/", "/proj/"}));
    EXPECT_EQ(p.Options.Copyright.Text, "(c) me");
    ASSERT_EQ(p.Options.Unknown.size(), 1u);
    EXPECT_EQ(p.Options.Unknown[0].first, "OLDKEYPHRASE");
    ASSERT_EQ(p.Files.size(), 2u);
    EXPECT_EQ(p.Files[0].Path, "/proj/src/a.rtf");
    EXPECT_EQ(p.Files[0].Line, 16);
    EXPECT_EQ(p.Files[1].Path, "/abs/b.rtf");
    ASSERT_EQ(p.Map.size(), 3u);
    // Map[1] comes from the "#define" form with a hex number. Map[2] comes from the "=" form, with
    // its "; comment" dropped.
    EXPECT_EQ(p.Map[1].Context, "other");
    EXPECT_EQ(p.Map[1].Number, 0x20u);
    EXPECT_EQ(p.Map[2].Number, 3u);
    ASSERT_EQ(p.Aliases.size(), 1u);
    EXPECT_EQ(p.Aliases[0].Context, "old");
    EXPECT_EQ(p.Aliases[0].Target, "intro");
    ASSERT_EQ(p.Config.size(), 2u);
    // A [CONFIG-pop] section gives entries whose Window is the name behind the dash.
    EXPECT_EQ(p.Config[1].Window, "pop");
    ASSERT_EQ(p.Windows.size(), 2u);
    const TWindowDef& w = p.Windows[0];
    // The quoted caption keeps its comma. Each colour triple packs red into the low byte: the
    // first triple (255,0,0) gives ScrollColor 0x0000FF, and the second (0,0,255) gives
    // NonScrollColor 0xFF0000.
    EXPECT_EQ(w.Caption, "Caption, with comma");
    EXPECT_EQ(w.X, 1);
    EXPECT_EQ(w.Height, 400);
    EXPECT_EQ(w.State, 1);
    EXPECT_EQ(w.ScrollColor, 0x0000FF);
    EXPECT_EQ(w.NonScrollColor, 0xFF0000);
    EXPECT_EQ(w.Flags, 4);
    // "pop=,,,(r)" leaves its position fields empty, so X keeps -1.
    EXPECT_EQ(p.Windows[1].X, -1);
    ASSERT_EQ(p.Bitmaps.size(), 1u);
}

TEST(HelpProjectFile, ReportsMalformedLines) {
    const std::string hpj = "stray\r\n[OPTIONS]\r\nnovalue\r\nCOMPRESS=sometimes\r\n[MAP]\r\nlonely\r\nx y\r\n"
                            "[ALIAS]\r\nnoequals\r\n[WINDOWS]\r\nmuchtoolongname=\"x\"\r\n[STRANGE]\r\nignored\r\n";
    TKeptDiagnostics kept;
    ReadHelpProjectText(hpj, "h.hpj", kept.Diagnostics);
    EXPECT_EQ(kept.Lines, (std::vector<std::string>{
                              "h.hpj:1: warning: a line before the first section is ignored",
                              "h.hpj:3: warning: an option needs the form KEY=VALUE",
                              "h.hpj:4: warning: COMPRESS=sometimes is not a compression setting",
                              "h.hpj:6: error: a [MAP] line needs a context string and a number",
                              "h.hpj:7: error: [MAP] x: \"y\" is not a number",
                              "h.hpj:9: error: an [ALIAS] line needs the form CONTEXT=CONTEXT",
                              "h.hpj:11: error: window name \"muchtoolongname\" must have 1 to 8 characters",
                              "h.hpj:12: warning: unknown section [STRANGE] (its lines are ignored)",
                          }));
}

// Each [MAP] line form, read alone: the entry it gives, or the diagnostic.
TEST(HelpProjectFile, ReadsEachFormOfMapLine) {
    struct TCase {
        const char* Line;
        // Context and Diagnostic are null when the case expects no map entry or no message.
        const char* Context; // null: no entry
        std::uint32_t Number;
        const char* Diagnostic; // null: none
    };
    // Seventy digits are far beyond 32 bits. Its expected diagnostic is built at run time from
    // longDigits, so this case is checked apart from the table.
    const std::string longDigits(70, '7');
    const std::string longLine = "long " + longDigits;
    const TCase cases[] = {
        {"plain 12", "plain", 12, nullptr},
        {"tabbed\t\t7", "tabbed", 7, nullptr},
        {"equals=8", "equals", 8, nullptr},
        {"spaced = 9 ; and a comment", "spaced", 9, nullptr},
        {"#define\tviaTab 0X1f", "viaTab", 0x1F, nullptr},
        {"#define  wide   10\t// comment", "wide", 10, nullptr},
        {"hexcomment 0x10;c", "hexcomment", 16, nullptr},
        {"negative -1", "negative", 0xFFFFFFFFu, nullptr},
        {"largest 4294967295", "largest", 4294967295u, nullptr},
        {"plus +5", "plus", 5, nullptr},
        {"toolarge 4294967296", nullptr, 0, "h.hpj:2: error: [MAP] toolarge: \"4294967296\" is not a number"},
        {"hexonly 0x", nullptr, 0, "h.hpj:2: error: [MAP] hexonly: \"0x\" is not a number"},
        {"empty =", nullptr, 0, "h.hpj:2: error: [MAP] empty: \"\" is not a number"},
        {"letters 12ab", nullptr, 0, "h.hpj:2: error: [MAP] letters: \"12ab\" is not a number"},
        {"#define", nullptr, 0, "h.hpj:2: error: a [MAP] line needs a context string and a number"},
        {longLine.c_str(), nullptr, 0, nullptr}, // out of range, reported below
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Line);
        TKeptDiagnostics kept;
        const THelpProject p =
            ReadHelpProjectText(std::string("[MAP]\r\n") + c.Line + "\r\n", "h.hpj", kept.Diagnostics);
        // The long case is found by pointer identity, because its Line is the c_str of longLine
        // itself.
        if (c.Line == longLine.c_str()) {
            EXPECT_TRUE(p.Map.empty());
            EXPECT_EQ(kept.Lines,
                      (std::vector<std::string>{"h.hpj:2: error: [MAP] long: \"" + longDigits + "\" is not a number"}));
            continue;
        }
        if (c.Context == nullptr) {
            EXPECT_TRUE(p.Map.empty());
        } else {
            ASSERT_EQ(p.Map.size(), 1u);
            EXPECT_EQ(p.Map[0].Context, c.Context);
            EXPECT_EQ(p.Map[0].Number, c.Number);
            EXPECT_EQ(p.Map[0].Line, 2);
        }
        EXPECT_EQ(kept.Lines,
                  c.Diagnostic == nullptr ? std::vector<std::string>{} : std::vector<std::string>{c.Diagnostic});
    }
}

TEST(HelpContentsFile, ReadsHeadingsTopicsAndCommands) {
    const std::string cnt = ":Base help.hlp>main\r\n:Title My Help\r\n:Index Other=other.hlp\r\n:Link more.hlp\r\n"
                            ":Include part.cnt\r\n; comment\r\n1 Getting started\r\n2 Intro=intro\r\n"
                            "2 Elsewhere=topic@other.hlp>pop\r\n2 Macro=!Exit()\r\n3 Deep=deep\r\n";
    TKeptDiagnostics kept;
    const TContents c = ReadContentsText(cnt, "h.cnt", kept.Diagnostics);
    EXPECT_TRUE(kept.Lines.empty());
    EXPECT_EQ(c.Base.Text, "help.hlp>main");
    EXPECT_EQ(c.Title.Text, "My Help");
    EXPECT_EQ(c.Indexes.size(), 1u);
    EXPECT_EQ(c.Links.size(), 1u);
    EXPECT_EQ(c.Includes.size(), 1u);
    ASSERT_EQ(c.Entries.size(), 5u);
    EXPECT_TRUE(c.Entries[0].Heading);
    EXPECT_EQ(c.Entries[0].Text, "Getting started");
    EXPECT_EQ(c.Entries[0].Line, 7);
    EXPECT_EQ(c.Entries[1].Level, 2);
    EXPECT_EQ(c.Entries[1].Context, "intro");
    EXPECT_EQ(c.Entries[2].Context, "topic");
    EXPECT_EQ(c.Entries[2].File, "other.hlp");
    EXPECT_EQ(c.Entries[2].Window, "pop");
    EXPECT_EQ(c.Entries[3].Context, "!Exit()");
    EXPECT_EQ(c.Entries[4].Level, 3);
}

TEST(HelpContentsFile, ReportsMalformedLines) {
    TKeptDiagnostics kept;
    // "3 Skipped=x" jumps two levels below the book at level 1 and only warns. "2 Empty=" has
    // nothing after "=" and is an error.
    ReadContentsText(":Bogus x\r\nno level\r\n1 Book\r\n3 Skipped=x\r\n2 Empty=\r\n", "h.cnt", kept.Diagnostics);
    EXPECT_EQ(kept.Lines, (std::vector<std::string>{
                              "h.cnt:1: warning: unknown contents command :Bogus",
                              "h.cnt:2: error: a contents line must begin with a level from 1 to 9",
                              "h.cnt:4: warning: level 3 follows level 1",
                              "h.cnt:5: error: the contents entry \"Empty\" names no context string",
                          }));
}

// The empty string hashes to 1. Each byte multiplies the running value by 43 and adds that byte's
// value, with letters folded to one case. So "ab" gives 0x11*43+0x12 = 749.
TEST(ContextHash, FollowsTheHelpFileRule) {
    EXPECT_EQ(ContextHash(""), 1);
    // "a" and "A" hash alike; one byte gives its own value.
    EXPECT_EQ(ContextHash("a"), 0x11);
    EXPECT_EQ(ContextHash("A"), 0x11);
    EXPECT_EQ(ContextHash("0"), 0x0A);
    EXPECT_EQ(ContextHash("ab"), 0x11 * 43 + 0x12);
    EXPECT_EQ(ContextHash("Intro"), ContextHash("INTRO"));
    EXPECT_NE(ContextHash("intro"), ContextHash("intra"));
}

} // namespace

namespace {

// Single-byte pages (1252, 1251, 1250) map one byte to one character. In 932 the pair 82 A0
// becomes one character, three UTF-8 bytes. ASCII passes through unchanged.
TEST(HelpText, CodePagesToUtf8AndBack) {
    EXPECT_EQ(CodePageToUtf8("caf\xe9", 1252), "caf\xc3\xa9");
    EXPECT_EQ(CodePageToUtf8("\x80", 1252), "\xe2\x82\xac");
    EXPECT_EQ(CodePageToUtf8("\xc6", 1251), "\xd0\x96");
    EXPECT_EQ(CodePageToUtf8("\x8a", 1250), "\xc5\xa0");
    EXPECT_EQ(CodePageToUtf8("\x82\xa0", 932), "\xe3\x81\x82");
    EXPECT_EQ(CodePageToUtf8("plain", 1251), "plain");
    EXPECT_EQ(UnicodeToCodePage(0x20AC, 1252), "\x80");
    EXPECT_EQ(UnicodeToCodePage(0x0416, 1251), "\xc6");
    // A character that has no byte in the page gives an empty string, as here for U+0416 in 1252
    // and for U+1F600.
    EXPECT_EQ(UnicodeToCodePage(0x0416, 1252), "");
    EXPECT_EQ(UnicodeToCodePage(0x3042, 932), "\x82\xa0");
    EXPECT_EQ(UnicodeToCodePage(0x1F600, 1252), "");
    EXPECT_EQ(CharsetCodePage(238), 1250);
    // A charset with no known page gives 0.
    EXPECT_EQ(CharsetCodePage(2), 0);
}

} // namespace
