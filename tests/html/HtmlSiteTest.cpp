/*
 * Tests the HTML site writer on a fixture help project copied into a fresh temporary folder for
 * each test. SetUp copies the project, document, contents file and pictures, and Build runs
 * WriteHtmlSite into a "site" folder beside them while collecting the diagnostic lines. TearDown
 * removes the whole temporary folder. Most tests first edit the copied document or project text to
 * make the case they need, then build and search the written pages for exact HTML or script
 * fragments. ReadTree gathers a whole site into a map, so that two builds can be compared byte for
 * byte.
 */
#include "html/HtmlSite.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

#include "html/SiteFolder.h"

namespace {

// Reads the file in binary mode, so the bytes of pictures and UTF-8 pages come back exactly as
// written.
std::string Read(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream data;
    data << file.rdbuf();
    return data.str();
}

// The temporary stream is closed at the end of the statement, so the file is complete before any
// later Read or Build uses it.
void Write(const std::string& path, const std::string& data) {
    std::ofstream(path, std::ios::binary) << data;
}

// Any failure of stat counts as missing, not only an absent path.
bool Exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// Every file under `root` by its path below it, with its bytes.
void ReadTree(const std::string& root, const std::string& below, std::map<std::string, std::string>& files) {
    // `below` starts and ends with "/", so root + below + name is always a full path and the map
    // keys are paths such as "/pictures/dot.png". An ASSERT here returns only from this call, not
    // from the test.
    DIR* dir = ::opendir((root + below).c_str());
    ASSERT_NE(dir, nullptr) << root + below;
    // The names are collected and the folder handle closed before recursing, so only one folder is
    // open at a time. "." and ".." are skipped, or the recursion would never end.
    std::vector<std::string> names;
    while (dirent* entry = ::readdir(dir))
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            names.push_back(entry->d_name);
    ::closedir(dir);
    for (const std::string& name : names) {
        struct stat st {};
        ASSERT_EQ(::stat((root + below + name).c_str(), &st), 0);
        // A subfolder recurses with its name and a trailing "/" added to `below`; each file is
        // stored with its bytes under its path below the root.
        if (S_ISDIR(st.st_mode))
            ReadTree(root, below + name + "/", files);
        else
            files[below + name] = Read(root + below + name);
    }
}

// The fixture project copied into a folder of the test's own.
class HtmlSiteTest : public ::testing::Test {
protected:
    // mkdtemp rewrites the XXXXXX of the writable buffer in place, so FRoot takes the name
    // actually created; a failure stops the test before anything is copied.
    void SetUp() override {
        char pattern[] = "/tmp/quillan-html-test.XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        FRoot = pattern;
        const std::string from = std::string(QUILLAN_TEST_DATA) + "/html/features/";
        for (const char* name :
             {"features.hpj", "features.rtf", "features.cnt", "square.wmf", "dot.png", "frame.wmf", "broken.shg"})
            Write(FRoot + "/" + name, Read(from + name));
        // The site folder is not created here, because WriteHtmlSite makes it. Tests that need an
        // existing site create it themselves.
        FProject = FRoot + "/features.hpj";
        FSite = FRoot + "/site";
    }
    // The site lies inside FRoot, so this one call removes it along with the copied project.
    void TearDown() override { RemoveTree(FRoot); }

    // The severity is dropped and only the text of each line is kept. A null `lines` or `counts`
    // means the caller does not need them. The result is WriteHtmlSite's own success flag.
    bool Build(std::vector<std::string>* lines = nullptr, THtmlSiteCounts* counts = nullptr,
               const THtmlSiteOptions& options = {}) {
        THelpDiagnostics diagnostics([lines](TSeverity, const std::string& line) {
            if (lines)
                lines->push_back(line);
        });
        return WriteHtmlSite(FProject, FSite, diagnostics, counts, options);
    }
    std::string Page(const std::string& name) { return Read(FSite + "/" + name); }

    std::string FRoot, FProject, FSite;
};

// Plain substring search: it holds wherever the part occurs, not only at a line or tag boundary.
bool Holds(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

} // namespace

// The fixture has four topics (home, tables, glossary, czech). Two pictures are written
// (square.wmf as SVG and dot.png as it is), and the other two (frame.wmf and broken.shg) are
// counted as problems.
TEST_F(HtmlSiteTest, WritesAPagePerTopicAndTheSitesOwnPages) {
    std::vector<std::string> lines;
    THtmlSiteCounts counts;
    ASSERT_TRUE(Build(&lines, &counts));
    EXPECT_EQ(counts.Pages, 4);
    EXPECT_EQ(counts.Pictures, 2);
    EXPECT_EQ(counts.PictureProblems, 2);
    for (const char* name :
         {"index.html", "home.html", "tables.html", "glossary.html", "czech.html", "keywords.html", "search.html",
          "search-index.js", "contexts.js", "quillan.css", "quillan.js", "pictures/square.svg", "pictures/dot.png"})
        EXPECT_TRUE(Exists(FSite + "/" + name)) << name;
    // The pictures a browser cannot show are warnings on their lines, and the page names them.
    const std::vector<std::string> expected = {
        FRoot + "/features.hpj:15: warning: [MAP] names the undefined context string \"unknown\"",
        FRoot + "/features.rtf:12: warning: picture frame.wmf cannot be drawn as SVG: the metafile draws nothing (its "
                "picture has no size); the page shows its name",
        FRoot +
            "/features.rtf:12: warning: picture broken.shg is of a kind a browser cannot show (not a metafile, BMP, "
            "PNG, JPEG or GIF); the page shows its name",
    };
    // Exact equality: these three warnings, in this order, are the only diagnostic lines of the
    // build.
    EXPECT_EQ(lines, expected);
    // A picture that cannot be drawn stays on its page as its name without the ending, in
    // brackets.
    EXPECT_TRUE(Holds(Page("tables.html"), "<span>[frame]</span>"));
}

TEST_F(HtmlSiteTest, TopicPagesShowWhatTheHelpSourceSays) {
    ASSERT_TRUE(Build());
    const std::string home = Page("home.html");
    const std::string tables = Page("tables.html");
    // Each case keeps a reference to a page string, so home and tables must stay alive while the
    // cases are checked; they are locals declared before the array.
    struct Case {
        const std::string& page;
        const char* what;
        const char* html;
    };
    // Each case is a fragment that must occur somewhere in its page; the `what` text only names
    // the case in a failure.
    const Case cases[] = {
        {home, "language from the project's LCID", "<html lang=\"cs-CZ\">"},
        {home, "title of topic and project", "<title>Home - Feature Tour</title>"},
        {home, "the title paragraph is the heading, in the non-scrolling region",
         "<div class=\"nsr\">\n<h1>Home</h1>\n</div>"},
        {home, "a jump is a link", "<a href=\"tables.html\">tables</a>"},
        {home, "a pop-up opens in place", "<a class=\"popup-link\" id=\"ref-1\" href=\"#popup-2\">glossary</a>"},
        {home, "the pop-up's text is on the page",
         "<aside class=\"popup\" id=\"popup-2\" tabindex=\"-1\" aria-label=\"Glossary\">"},
        {home, "a jump to another help file goes to its site beside this one",
         "<a href=\"../other/intro.html\">jump to another help</a>"},
        {home, "a macro hot spot is text with the macro as its tool-tip",
         "<span class=\"macro\" tabindex=\"0\" title=\"ExecFile(`notepad.exe')\" "
         "data-macro=\"ExecFile(`notepad.exe')\">macro</span>"},
        {home, "a web address is a link", "<a class=\"web\" href=\"https://www.example.org/tour\""},
        {home, "a bullet of the symbol font", "<p>\xE2\x80\xA2<span class=\"tab\">&#9;</span>A bullet"},
        {home, "character formatting",
         "<b>bold</b>, <i>italic</i>, <span class=\"mono\">monospace</span> and <span "
         "style=\"color:#008000;\">green</span>"},
        {home, "browse sequence", "<link rel=\"next\" href=\"tables.html\">"},
        {home, "copyright", "<footer>Copyright 2026 Feature Tour authors</footer>"},
        {tables, "both neighbours",
         "<a class=\"prev\" rel=\"prev\" href=\"home.html\"><small>Previous</small>Home</a>"},
        {tables, "a second non-scrolling paragraph",
         "<h1>Tables and pictures</h1>\n<p>A second line in the non-scrolling region.</p>\n</div>"},
        {tables, "a metafile as SVG, floating left",
         "<img src=\"pictures/square.svg\" alt=\"square\" width=\"100\" height=\"100\" class=\"pic-left\">"},
        {tables, "another picture copied, floating right",
         "<img src=\"pictures/dot.png\" alt=\"dot\" width=\"24\" height=\"16\" class=\"pic-right\">"},
        {tables, "a table", "<tr><td><p>Width</p>\n</td><td><p><b>100</b></p>\n</td></tr>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_TRUE(Holds(c.page, c.html)) << c.html;
    }
    // Text of code page 1250 as UTF-8.
    EXPECT_TRUE(Holds(Page("czech.html"), "<h1>\xC4\x8C"
                                          "esk\xC3\xBD text</h1>"));
    // The expected text is the UTF-8 form of the code page 1250 body text of the czech topic.
    EXPECT_TRUE(Holds(Page("czech.html"), "P\xC5\x99\xC3\xADli\xC5\xA1 \xC5\xBElu\xC5\xA5ou\xC4\x8Dk\xC3\xBD"));
    // A pop-up whose topic was read before the page that shows it.
    EXPECT_TRUE(Holds(Page("czech.html"), "<aside class=\"popup\" id=\"popup-2\""));
    EXPECT_TRUE(Holds(Page("czech.html"), "xylophonic definitions"));
    // The glossary is in no browse sequence.
    EXPECT_FALSE(Holds(Page("glossary.html"), "rel=\"next\""));
}

// The index page holds the folding contents, and the contents topic is shown beside them under its
// heading.
TEST_F(HtmlSiteTest, ContentsIndexAndSearch) {
    ASSERT_TRUE(Build());
    const std::string index = Page("index.html");
    // Headings of the contents file fold; the contents topic is shown beside them.
    EXPECT_TRUE(Holds(
        index, "<li>\n<details>\n<summary>Getting started</summary>\n<ul>\n<li><a href=\"home.html\">Home</a></li>"));
    // An entry of the contents file that names another help file links to the sibling site and
    // carries the class "ext".
    EXPECT_TRUE(Holds(index, "<li><a href=\"../other/intro.html\" class=\"ext\">Other help</a></li>"));
    EXPECT_TRUE(Holds(index, "<li><a href=\"czech.html\">Czech text</a></li>\n</ul>\n</nav>"));
    EXPECT_TRUE(Holds(index, "<h1>Home</h1>"));
    // A keyword naming several topics lists them all.
    const std::string keywords = Page("keywords.html");
    EXPECT_TRUE(
        Holds(keywords,
              "<li data-keyword=\"tour\"><span class=\"kw\">tour</span>\n<ul><li><a href=\"home.html\">Home</a></li>"
              "<li><a href=\"tables.html\">Tables and pictures</a></li></ul>"));
    EXPECT_TRUE(Holds(keywords, "<li data-keyword=\"\xC4\x8D"
                                "e\xC5\xA1tina\">"));
    // The search index: every topic, and the words in lower case with their topics.
    const std::string search = Page("search-index.js");
    // rfind at position 0 succeeds only for a prefix, so the script must start with the pages
    // array, with home as its first entry.
    EXPECT_EQ(search.rfind("window.QUILLAN_SEARCH = {\"pages\": [\n[\"home.html\",\"Home\",", 0), 0u);
    EXPECT_TRUE(Holds(search, "\n\"xylophonic\":[2]"));
    // The numbers are positions in the pages array: home 0, tables 1, glossary 2, czech 3. So
    // "tables":[0,1] is a word found in home and in tables, and "xylophonic":[2] is a word found
    // only in the glossary.
    EXPECT_TRUE(Holds(search, "\n\"tables\":[0,1]"));
    EXPECT_TRUE(Holds(search, "\n\"\xC5\xBElu\xC5\xA5ou\xC4\x8Dk\xC3\xBD\":[3]"));
}

// Text is copied and searched many bytes at a time: markup characters, letters beyond ASCII and
// words anywhere in a long run, across the blocks the scan reads.
TEST_F(HtmlSiteTest, LongRunsAreEscapedAndTheirWordsIndexed) {
    // The paragraph goes right after the glossary text, so it belongs to the glossary topic and
    // each of its words must be indexed as [2].
    std::string source = Read(FRoot + "/features.rtf");
    const std::string after = "definitions live here.\\par";
    source.insert(
        source.find(after) + after.size(),
        "\n\\pard Markup at 14 &, beyond 16 <x> and \"q\" within blocks: ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 "
        "MixedCaseWordsAcrossBlocks caf\\'e9 Abcdefghijklmnopqrstuvwxyzabcdefghijklmno "
        "Abcdefghijklmnopqrstuvwxyzabcdefghijklmn Eightchr NineChars end&\\par");
    Write(FRoot + "/features.rtf", source);
    ASSERT_TRUE(Build());
    // &, <, > and " are escaped, and the RTF escape of e acute becomes its UTF-8 bytes, even where
    // they fall at different places within the scan's blocks.
    EXPECT_TRUE(
        Holds(Page("glossary.html"),
              "<p>Markup at 14 &amp;, beyond 16 &lt;x&gt; and &quot;q&quot; within blocks: "
              "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 MixedCaseWordsAcrossBlocks caf\xC3\xA9 "
              "Abcdefghijklmnopqrstuvwxyzabcdefghijklmno Abcdefghijklmnopqrstuvwxyzabcdefghijklmn Eightchr NineChars "
              "end&amp;</p>"));
    const std::string search = Page("search-index.js");
    struct Case {
        const char* word;
        bool indexed;
    };
    // Words are stored in lower case, with digits kept in the word. The 40-letter word is indexed,
    // while the 41-letter one appears nowhere in the index, not even shortened.
    const Case cases[] = {
        {"\n\"abcdefghijklmnopqrstuvwxyz0123456789\":[2]", true},
        {"\n\"mixedcasewordsacrossblocks\":[2]", true},
        {"\n\"caf\xC3\xA9\":[2]", true},
        {"\n\"abcdefghijklmnopqrstuvwxyzabcdefghijklmn\":[2]", true}, // 40 letters, the longest kept
        {"abcdefghijklmnopqrstuvwxyzabcdefghijklmno", false},         // 41
        {"\n\"within\":[2]", true},
        {"\n\"eightchr\":[2]", true}, // the longest word that is its own key
        {"\n\"ninechars\":[2]", true},
        {"\n\"end\":[2]", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Holds(search, c.word), c.indexed) << c.word;
}

// The words of a text are found from marks made 64 bytes at a time: words of every length at
// every place across those blocks, and words beyond ASCII among them, are all indexed.
TEST_F(HtmlSiteTest, WordsAcrossTheScansBlocksAreIndexed) {
    // For k = 6 the stem is "w", 7 times 'h' (6 % 23 + 1 and 'b' + 6), then "6". k % 3 == 0 gives
    // "Q", and k % 7 == 6 adds a comma, so the source reads "Qwhhhhhhh6, " and the index must hold
    // "qwhhhhhhh6". The lengths run from 4 bytes (k = 0, "qwb0") to 27 bytes (k = 22).
    std::string paragraph = "\n\\pard ";
    std::vector<std::string> expected;
    for (int k = 0; k < 60; ++k) {
        // "qwb0", "Qwcc1", ... of 4 to 27 bytes; every fifth ends with an e acute (code page 1252).
        const std::string stem = "w" +
                                 std::string(static_cast<std::size_t>(k % 23 + 1), static_cast<char>('b' + k % 24)) +
                                 std::to_string(k);
        const bool acute = k % 5 == 4;
        paragraph += (k % 3 == 0 ? "Q" : "q") + stem + (acute ? "\\'e9" : "") + (k % 7 == 6 ? ", " : " ");
        expected.push_back("q" + stem + (acute ? "\xC3\xA9" : ""));
    }
    // A character beyond ASCII that is no letter parts two words; a word of 70 letters is not kept.
    paragraph += "leftpart\\'85rightpart " + std::string(70, 'z') + " last\\par";
    std::string source = Read(FRoot + "/features.rtf");
    const std::string after = "definitions live here.\\par";
    source.insert(source.find(after) + after.size(), paragraph);
    Write(FRoot + "/features.rtf", source);
    ASSERT_TRUE(Build());
    const std::string search = Page("search-index.js");
    for (const std::string& word : expected)
        EXPECT_TRUE(Holds(search, "\n\"" + word + "\":[2]")) << word;
    for (const char* word : {"leftpart", "rightpart", "last"})
        EXPECT_TRUE(Holds(search, "\n\"" + std::string(word) + "\":[2]")) << word;
    // The two halves must not be joined into one word through that byte.
    EXPECT_FALSE(Holds(search, "leftpart\xE2\x80\xA6"));
    // The 70-letter word is not kept, not even cut to its first 41 letters.
    EXPECT_FALSE(Holds(search, "zzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzz"));
}

// The search index is a script: quotes, backslashes and control characters of titles and
// snippets are escaped as JavaScript strings, the other bytes copied as they are.
TEST_F(HtmlSiteTest, SearchIndexStringsAreEscaped) {
    // The glossary title is replaced by one holding a quote, an RTF-escaped backslash, the control
    // byte 1 and an e acute.
    std::string source = Read(FRoot + "/features.rtf");
    const std::string title = "${\\footnote Glossary}";
    ASSERT_NE(source.find(title), std::string::npos);
    source.replace(source.find(title), title.size(), "${\\footnote Say \"hi\" \\\\ to\\'01caf\\'e9}");
    Write(FRoot + "/features.rtf", source);
    ASSERT_TRUE(Build());
    EXPECT_TRUE(Holds(Page("search-index.js"), "[\"glossary.html\",\"Say \\\"hi\\\" \\\\ to\\u0001caf\xC3\xA9\","));
}

// The index is in the order of the project's language (Czech: "ch" after "h", accents after the
// plain letter), keywords that differ only in case being one entry.
TEST_F(HtmlSiteTest, KeywordsAreInTheLanguagesOrder) {
    std::string source = Read(FRoot + "/features.rtf");
    const std::string glossary = "K{\\footnote glossary}";
    ASSERT_NE(source.find(glossary), std::string::npos);
    // A K footnote lists several keywords separated by semicolons. "cesta"/"Cesta" and
    // "apple"/"Apple" differ only in case, so each pair must give one entry.
    source.replace(source.find(glossary), glossary.size(),
                   "K{\\footnote glossary;chata;hrad;cesta;Cesta;\\'e8e\\'9atina;d\\'f9m;\\'efas;zebra;\\'8e\\'e1ba;"
                   "apple;Apple;\\'c1ja}");
    Write(FRoot + "/features.rtf", source);
    ASSERT_TRUE(Build());
    const std::string keywords = Page("keywords.html");
    std::vector<std::string> order;
    const std::string mark = "<span class=\"kw\">";
    // Each keyword is the text between a span mark and the next '<'. The loop continues from just
    // after the mark, so no keyword is read twice.
    for (std::size_t at = keywords.find(mark); at != std::string::npos; at = keywords.find(mark, at)) {
        at += mark.size();
        order.push_back(keywords.substr(at, keywords.find('<', at) - at));
    }
    // "pictures", "start" and "tour" are keywords of other fixture topics, and "chata" must follow
    // "hrad" in this order.
    const std::vector<std::string> expected = {"\xC3\x81ja",
                                               "apple",
                                               "cesta",
                                               "\xC4\x8D"
                                               "e\xC5\xA1tina",
                                               "\xC4\x8F"
                                               "as",
                                               "d\xC5\xAFm",
                                               "glossary",
                                               "hrad",
                                               "chata",
                                               "pictures",
                                               "start",
                                               "tour",
                                               "zebra",
                                               "\xC5\xBD\xC3\xA1"
                                               "ba"};
    EXPECT_EQ(order, expected);
}

// "pictures" is an alias of tables, so it maps to the tables page. The [MAP] entry for "unknown"
// is missing from the numbers because its context string names no topic.
TEST_F(HtmlSiteTest, TheContextMapGivesThePageOfEachContextStringAliasAndNumber) {
    std::vector<std::string> lines;
    ASSERT_TRUE(Build(&lines));
    // Context strings in lower case, an alias beside them; [MAP] numbers in decimal, a number
    // whose context string names no topic left out (the check warns of it).
    EXPECT_EQ(Page("contexts.js"), "window.QUILLAN_CONTEXTS = {\"names\": {\n"
                                   "\"czech\": \"czech.html\",\n"
                                   "\"glossary\": \"glossary.html\",\n"
                                   "\"home\": \"home.html\",\n"
                                   "\"pictures\": \"tables.html\",\n"
                                   "\"tables\": \"tables.html\"\n"
                                   "},\n\"numbers\": {\n"
                                   "\"1\": \"home.html\",\n"
                                   "\"20\": \"tables.html\"\n"
                                   "}};\n");
    // Only the contents page loads it.
    EXPECT_TRUE(Holds(Page("index.html"), "<script src=\"contexts.js\" defer></script>"));
    // Topic pages do not reference contexts.js at all.
    EXPECT_FALSE(Holds(Page("home.html"), "contexts.js"));
}

// The test makes the site folder itself and puts a stale file in it, so the build must replace the
// whole folder rather than write over its contents.
TEST_F(HtmlSiteTest, AnExistingSiteIsReplacedWhole) {
    ASSERT_EQ(::mkdir(FSite.c_str(), 0755), 0);
    Write(FSite + "/stale.html", "old");
    ASSERT_TRUE(Build());
    // The stale file is gone, so the old folder was not merged into the new site.
    EXPECT_FALSE(Exists(FSite + "/stale.html"));
    EXPECT_TRUE(Exists(FSite + "/home.html"));
    // Nothing is left beside it.
    EXPECT_FALSE(Exists(FSite + ".old-" + std::to_string(::getpid())));
}

// Each case breaks the fixture document with one replacement. The first adds a "{" that never
// closes; the second turns the glossary's context string into a second "home".
TEST_F(HtmlSiteTest, TheChecksErrorsStopItWithNoSiteWritten) {
    struct Case {
        const char* what;
        const char* from;
        const char* to;
        const char* error;
    };
    const Case cases[] = {
        {"a group that never closes", "\\pard\\keepn\\b\\fs32 #{\\footnote czech}",
         "{\\pard\\keepn\\b\\fs32 #{\\footnote czech}",
         "features.rtf:1: error: the document's group, opened here, is not closed at the end of the file"},
        {"a context string defined twice", "#{\\footnote glossary}", "#{\\footnote home}",
         "features.rtf:17: error: context string \"home\" is defined twice (first at ROOT/features.rtf:3)"},
    };
    const std::string source = Read(FRoot + "/features.rtf");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string broken = source;
        broken.replace(broken.find(c.from), std::strlen(c.from), c.to);
        Write(FRoot + "/features.rtf", broken);
        // An existing site stays as it was.
        RemoveTree(FSite);
        ASSERT_EQ(::mkdir(FSite.c_str(), 0755), 0);
        Write(FSite + "/old.html", "old");
        std::vector<std::string> lines;
        // Build returns false and writes nothing; the error must be one of the collected lines.
        EXPECT_FALSE(Build(&lines));
        std::string error = FRoot + "/" + c.error;
        // "ROOT" (four bytes, without its slash) stands for the temporary folder. For example,
        // "ROOT/features.rtf:3" becomes FRoot + "/features.rtf:3".
        if (error.find("ROOT/") != std::string::npos)
            error.replace(error.find("ROOT/"), 4, FRoot);
        bool found = false;
        for (const std::string& line : lines)
            found = found || line == error;
        EXPECT_TRUE(found) << c.error;
        EXPECT_EQ(Read(FSite + "/old.html"), "old");
        EXPECT_FALSE(Exists(FSite + "/home.html"));
    }
}

// The hidden targets of the jump and the pop-up in home are renamed to strings that no topic
// defines.
TEST_F(HtmlSiteTest, AJumpToAnUnknownTopicIsTextAndAWarning) {
    std::string source = Read(FRoot + "/features.rtf");
    const std::string tables = "{\\v tables}", glossary = "{\\v glossary}";
    source.replace(source.find(tables), tables.size(), "{\\v nowhere}");
    source.replace(source.find(glossary), glossary.size(), "{\\v nothing}");
    Write(FRoot + "/features.rtf", source);
    std::vector<std::string> lines;
    ASSERT_TRUE(Build(&lines));
    const std::vector<std::string> expected = {
        FRoot + "/features.rtf:4: warning: jump to undefined context string \"nowhere\"",
        FRoot + "/features.rtf:4: warning: pop-up to undefined context string \"nothing\""};
    // Both warnings must be present among the lines, in any order; other lines may appear beside
    // them.
    for (const std::string& line : expected)
        EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << line;
    const std::string home = Page("home.html");
    // Neither hot spot becomes a link: each stays as its text inside a "dead" span.
    EXPECT_TRUE(Holds(
        home, "Read about <span class=\"dead\">tables</span>, look up the <span class=\"dead\">glossary</span> word"));
}

// The parent of the site folder does not exist, so WriteHtmlSite must throw EWin32Error carrying
// the system's error text; returning normally fails the test.
TEST_F(HtmlSiteTest, AFolderThatCannotBeWrittenGivesTheSystemsText) {
    FSite = FRoot + "/missing/site";
    try {
        Build();
        FAIL() << "no error";
    } catch (const EWin32Error& e) {
        EXPECT_EQ(std::string(e.what()), "Cannot write the site beside \"" + FSite + "\": No such file or directory");
    }
}

// The names and titles are read on a thread of their own beside the pages. When the pages are
// made before any name they link to is known (jumps written in when the page is put together,
// the browse links and the contents afterwards), the site is the same, byte for byte.
TEST_F(HtmlSiteTest, TheSiteIsTheSameWhenThePagesComeBeforeTheNames) {
    // The first build reads the names in the usual way and the second uses NamesOnDemand. Both
    // write the same FSite, and each build replaces the site whole.
    struct Case {
        const char* what;
        const char* file;
        std::vector<std::pair<std::string, std::string>> edits;
    };
    const Case cases[] = {
        {"the fixture as it is", "features.rtf", {}},
        {"a jump and a pop-up to undefined context strings",
         "features.rtf",
         {{"{\\v tables}", "{\\v nowhere}"}, {"{\\v glossary}", "{\\v nothing}"}}},
        {"jumps (no pop-ups) to later topics, one without its line, and to an undefined one",
         "features.rtf",
         {{"{\\ul ", "{\\uldb "}, {"{\\v glossary} word", "{\\v %glossary} word"}, {"{\\v home}.", "{\\v nowhere}."}}},
        {"the contents topic is a later one, and no contents file",
         "features.hpj",
         {{"CONTENTS=home", "CONTENTS=glossary"}, {"CNT=features.cnt\n", ""}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // TearDown then SetUp gives each case a fresh copy of the unedited fixture.
        TearDown();
        SetUp();
        std::string text = Read(FRoot + "/" + c.file);
        for (const auto& edit : c.edits) {
            std::size_t at = text.find(edit.first);
            ASSERT_NE(at, std::string::npos) << edit.first;
            // The search resumes after the replacement text, so a replacement that contains the
            // searched text cannot be matched again. Every occurrence is replaced.
            for (; at != std::string::npos; at = text.find(edit.first, at + edit.second.size()))
                text.replace(at, edit.first.size(), edit.second);
        }
        Write(FRoot + "/" + c.file, text);
        std::vector<std::string> lines, linesOnDemand;
        THtmlSiteCounts counts, countsOnDemand;
        ASSERT_TRUE(Build(&lines, &counts));
        std::map<std::string, std::string> site, siteOnDemand;
        ReadTree(FSite, "/", site);
        THtmlSiteOptions onDemand;
        onDemand.NamesOnDemand = true;
        ASSERT_TRUE(Build(&linesOnDemand, &countsOnDemand, onDemand));
        ReadTree(FSite, "/", siteOnDemand);
        EXPECT_EQ(linesOnDemand, lines);
        // Pages and bytes must agree; pictures are not compared here.
        EXPECT_EQ(countsOnDemand.Pages, counts.Pages);
        EXPECT_EQ(countsOnDemand.Bytes, counts.Bytes);
        // More than ten files are required so that two empty or nearly empty sites cannot pass the
        // comparison below.
        ASSERT_GT(site.size(), 10u);
        ASSERT_EQ(siteOnDemand.size(), site.size());
        // Every path of the first site must be in the second with the same bytes. Together with
        // the equal sizes, the two trees are identical.
        for (const auto& file : site) {
            const auto other = siteOnDemand.find(file.first);
            ASSERT_NE(other, siteOnDemand.end()) << file.first;
            EXPECT_EQ(other->second, file.second) << file.first;
        }
    }
}
