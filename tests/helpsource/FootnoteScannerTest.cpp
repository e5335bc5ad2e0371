// The footnotes-only scan against the reader's own footnotes-only reading: the same documents and
// topics, footnotes and lines included, on tricky inputs, on every document of the corpus, and on
// every cut of a document's bytes.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "helpsource/HelpSource.h"
#include "tests/helpsource/HelpSourceTestSupport.h"
#include "tests/support/PortableTest.h"

namespace {

// The prefix of most tricky cases: it opens the document's group with \rtf1 and a font table whose
// second font, \f1, has charset 204. It leaves the document's closing "}" to each case, so a case
// can leave it out, close it early or add text after it.
const std::string Header = "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0\\froman Times;}{\\f1\\fcharset204 Cyr;}}\n";

// Everything a sink is given, in order, as text.
class TRecord : public THelpSink {
public:
    // One string per call, in call order. Comparing two records as whole vectors therefore checks
    // both what each sink was given and the order it came in.
    std::vector<std::string> Events;
    // The "begin " and "end " prefixes keep a document's start apart from its end, since both
    // describe the same document.
    void BeginDocument(const THelpDocument& document) override {
        Events.push_back("begin " + DescribeDocument(document));
    }
    // The sink's interface passes the topic as non-const, but the record only turns it into text.
    void Topic(TTopic& topic) override { Events.push_back(DescribeTopic(topic)); }
    void EndDocument(const THelpDocument& document) override { Events.push_back("end " + DescribeDocument(document)); }
};

// What the reader gives without bodies, and what the scan gives, for `rtf`.
void ExpectSameAsReader(const std::string& rtf) {
    // The reader's diagnostics are kept here and never looked at. The scan takes no diagnostics at
    // all, so only the counts and the events are compared.
    TKeptDiagnostics kept;
    TRecord reader;
    // With Body false the reader does its footnotes-only reading, which the scan must match event
    // for event.
    THelpReadOptions footnotesOnly;
    footnotesOnly.Body = false;
    // Both readings get the same name, "doc.rtf", and the same 3, so any difference between them
    // comes from the reading alone.
    const int readerCount =
        ReadHelpSourceText(rtf, "doc.rtf", THelpProject(), kept.Diagnostics, reader, 3, footnotesOnly);
    TRecord scan;
    const int scanCount = ReadHelpSourceFootnotesText(rtf, "doc.rtf", scan, 3);
    // The returned counts must agree as well as the events.
    EXPECT_EQ(readerCount, scanCount);
    // ASSERT stops this document before the loop indexes past the shorter list. The loop then
    // names the first event that differs.
    ASSERT_EQ(reader.Events.size(), scan.Events.size());
    for (std::size_t i = 0; i < reader.Events.size(); ++i)
        EXPECT_EQ(reader.Events[i], scan.Events[i]) << "event " << i;
}

// Binary mode keeps "\r\n" and every other byte as it is, so both readers see the corpus file byte
// for byte. A file that cannot be opened yields an empty string.
std::string ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// Name labels the document in SCOPED_TRACE. Rtf holds the document's bytes, which may be malformed
// or empty.
struct TCase {
    const char* Name;
    std::string Rtf;
};

// Each case: where the body text, a word or a destination could hide a footnote's mark, a
// topic's end or a line.
std::vector<TCase> TrickyCases() {
    // Some of these documents end inside a word, an escape or an open group, and the last two are
    // not RTF at all. Both readers must still agree on each one, counts included.
    return {
        {"footnotes at a topic's start and in its text",
         Header + "#{\\footnote a}${\\footnote T}K{\\footnote k1; k2;}x\\par y #{\\footnote b}\\page z}"},
        {"marks in groups and superscript",
         Header + "{\\super #}{\\footnote a}{\\up6 $}{\\footnote \\up6 $ T}x\\page}"},
        {"a page inside a field",
         Header + "#{\\footnote a}{\\field{\\*\\fldinst PAGE \\page}{\\fldrslt 1\\page}}x\\page}"},
        {"hidden text before a footnote and a hidden page",
         Header + "x{\\v #}{\\footnote a}\\v y\\page\\v0 #{\\footnote b}\\page}"},
        {"skipped destinations",
         Header + "{\\*\\unknown #{\\footnote a}\\page}{\\info{\\title t}}{\\stylesheet\\page}#{\\footnote b}\\page}"},
        {"a star before a group", Header + "{\\*{\\f1 x}\\page}#{\\footnote a}\\page}"},
        {"binary data with braces and line ends",
         Header + "#{\\footnote a}{\\pict\\bin6 }{\n\\}x\\page}{\\bin4 {{\n}\\page #{\\footnote b}\\page}"},
        {"binary data in the body", Header + "a\\bin3 \n{\\#{\\footnote a}\\page}"},
        {"unicode with stand-ins",
         Header + "\\uc2 \\u1044 ab#{\\footnote a}\\u1044\\'e4\\'e4 #{\\footnote b}\\uc0\\u8364 x\\page}"},
        {"unicode skipping words and symbols",
         Header + "\\uc3\\u8364\\b\\~ x#{\\footnote a}\\u-4064 {\\f1\\u1044 q}\\page}"},
        {"unicode in a footnote", Header + "#{\\footnote \\f1\\u1044 d\\u8212 e\\emdash\\bullet}x\\page}"},
        {"footnote inside a group inside a footnote",
         Header + "#{\\footnote a{\\footnote inner}b{\\b c}\\par d\\tab e\\~f\\_g\\line h}x\\page}"},
        {"a page in a footnote", Header + "#{\\footnote a\\page b}x\\page}"},
        {"a numbered footnote", Header + "x\\chftn{\\footnote n}#{\\footnote a}\\page}"},
        {"blanks before a mark", Header + "   #{\\footnote a}  \n  ${\\footnote b}\\page}"},
        {"a long blank run before a topic's first text",
         Header + "\\page" + std::string(90, ' ') + "\n" + std::string(90, ' ') + "x\\page}"},
        {"line ends inside the text before a mark",
         Header + "\n\nab\ncd\r\n#{\\footnote a}x\n\\par\n\n\\page\n  \n#{\\footnote b}}"},
        {"control bytes and tabs",
         Header + "a\x01#{\\footnote a}b\t#{\\footnote b}c#\x02{\\footnote c}d\\'09#{\\footnote d}\\page}"},
        {"hex bytes as marks", Header + "\\'23{\\footnote a}x\\'24{\\footnote T}\\page}"},
        {"brace commands", Header + "\\{bmc a.bmp\\}#{\\footnote a}\\{nothing#{\\footnote b}\\par\\{ewc x, y, "
                                    "z\\}\\{bad\\}#{\\footnote c}\\page}"},
        {"picture groups", Header + "{bmc a.bmp}#{\\footnote a}{ bml  b.bmp;c.bmp}x{bmcx}#{\\footnote b}{\\v{bmc "
                                    "h.bmp}#}{\\footnote c}\\page}"},
        {"tables and cells", Header + "\\trowd\\cellx100\\intbl a\\cell #\\cell{\\footnote a}\\row #{\\footnote "
                                      "b}\\pard\\intbl \\{q\\cell\\nestcell x\\page}"},
        {"a row ends a mark", Header + "\\trowd\\cellx100\\intbl a#\\row{\\footnote x}\\page}"},
        {"paragraphs and sections", Header + "a#\\par{\\footnote x}b#\\sect{\\footnote y}c#\\\n{\\footnote z}\\page}"},
        {"plain and fonts", Header + "{\\v\\plain #}{\\footnote a}\\deff1\\plain\\u1044 x\\page}"},
        {"code pages and the language",
         "{\\rtf1\\mac\\deflang1049{\\fonttbl{\\f0 A;}}\\ansicpg1251 #{\\footnote a}x\\page\\pc\\pca}"},
        {"colour table", Header + "{\\colortbl;\\red10\\green300\\blue-4;;}#{\\footnote a}x\\page}"},
        {"a page in the font table",
         Header + "#{\\footnote a}x{\\fonttbl{\\f3 X;}\\page\\footnote}#{\\footnote b}y\\page}"},
        {"footnote kinds",
         Header + "#{\\footnote }${\\footnote $ T}${\\footnote U}+{\\footnote g:1}+{\\footnote x}>{\\footnote "
                  "w}>{\\footnote v}"
                  "!{\\footnote A(\"a;b\");B(`c;d');;C}@{\\footnote note}*{\\footnote odd}A{\\footnote ;;a;}\\page}"},
        {"topics without footnotes or text", Header + "\\page \\page x\\page {\\v hidden}\\page   \\page}"},
        {"a nested document", Header + "{\\rtf1 #{\\footnote n}x\\page}#{\\footnote m}y\\par}"},
        {"text and groups after the end", Header + "#{\\footnote a}x}\n{\\bin5 }}}}} more #{\\footnote b}\\page\n}\n"},
        {"groups left open", Header + "#{\\footnote a}x\\page{\\b #{\\footnote b"},
        {"a footnote word in the document's own group", "{\\rtf1 #\\footnote x}"},
        {"long words and parameters",
         Header +
             "\\abcdefghijklmnopqrstuvwxyzabcdefghijk1 #{\\footnote a}\\uc99999999999\\u70000000000 b\\f- x\\page}"},
        {"a backslash at the end", Header + "#{\\footnote a}x\\"},
        {"a hex escape at the end", Header + "#{\\footnote a}x\\'4"},
        {"not an RTF document", "{\\rtx #{\\footnote a}x\\page}"},
        {"an empty document", ""},
    };
}

TEST(FootnoteScanner, FindsWhatTheReaderFinds) {
    // The trace names the document, so a failing event points back to its case.
    for (const TCase& c : TrickyCases()) {
        SCOPED_TRACE(c.Name);
        ExpectSameAsReader(c.Rtf);
    }
}

// Each document of the corpus (Word, WordPad, LibreOffice), and every cut of one of them: a cut
// leaves words, escapes, \bin data and groups unfinished at every place.
TEST(FootnoteScanner, FindsWhatTheReaderFindsInTheCorpus) {
    // The extension is matched exactly, so only ".rtf" and ".RT2" files are read; a file ending in
    // ".RTF" would be passed over.
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(QUILLAN_CORPUS))
        if (entry.path().extension() == ".rtf" || entry.path().extension() == ".RT2")
            files.push_back(entry.path().string());
    // An empty folder would make the loop below pass without comparing anything.
    ASSERT_FALSE(files.empty());
    for (const std::string& file : files) {
        SCOPED_TRACE(file);
        ExpectSameAsReader(ReadBytes(file));
    }
    // The whole of this document is already compared in the loop above. The loop here compares its
    // prefixes of 0, 7, 14 and so on bytes, up to just below its length.
    const std::string bytes = ReadBytes(std::string(QUILLAN_CORPUS) + "/word_bin_picture_edge.rtf");
    ASSERT_FALSE(bytes.empty());
    for (std::size_t cut = 0; cut < bytes.size(); cut += 7) {
        SCOPED_TRACE(cut);
        ExpectSameAsReader(bytes.substr(0, cut));
        // The loop stops at the first prefix that fails, so that one fault gives one report
        // instead of one for nearly every later prefix.
        if (HasFailure())
            break;
    }
}

// Files read in blocks of a few bytes: words, numbers, escapes, line ends, text runs, skipped
// groups and \bin data cross the blocks' ends at every place, and some are longer than a block.
TEST(FootnoteScanner, ReadsFilesInBlocks) {
    // A folder of this run's own: the test also runs as a second process beside this one.
    const std::filesystem::path folder =
        std::filesystem::path(portable::MakeTempFolder("quillan-footnote-blocks-")).parent_path();
    // The folder is the parent of the path MakeTempFolder returns. An empty one stops the test
    // before any file is written.
    ASSERT_FALSE(folder.empty());
    std::vector<TCase> cases = TrickyCases();
    // This case outgrows small blocks. It has a 78-letter word with a 30-digit parameter and
    // \bin300 followed by 300 "}" bytes of data. Then "\bin" with 80 zeros and 20 reads 20 bytes,
    // and "\bin" with 80 zeros and 5 takes the five bytes "\page" as data, so only the later \page
    // ends a topic.
    cases.push_back({"a long word and number, binary data longer than a block",
                     Header +
                         "\\abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyz"
                         "123456789012345678901234567890 x#{\\footnote q}{\\*\\pict\\bin300 " +
                         std::string(300, '}') + "{\\bin" + std::string(80, '0') + "20 " + std::string(20, '}') +
                         "}}\\bin" + std::string(80, '0') + "5 \\page#{\\footnote r}\n\n\\page}"});
    cases.push_back({"the corpus document with binary data",
                     ReadBytes(std::string(QUILLAN_CORPUS) + "/word_bin_picture_edge.rtf")});
    // The project lists this one file. The reader below is given the same full path as its name,
    // so the events of both readings name the file alike.
    const std::string path = (folder / "doc.rtf").string();
    THelpProject project;
    project.Files.push_back({"doc.rtf", path, 1});
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // Each case overwrites the file left by the one before. The temporary stream closes at the
        // end of the statement, so the whole text is on disk before the scans open it.
        std::ofstream(path, std::ios::binary | std::ios::trunc) << c.Rtf;
        TKeptDiagnostics kept;
        TRecord reader;
        THelpReadOptions footnotesOnly;
        footnotesOnly.Body = false;
        // The reader's events are the reference and are worked out once per case. Every block size
        // below must reproduce them.
        ReadHelpSourceText(c.Rtf, path, project, kept.Diagnostics, reader, 0, footnotesOnly);
        // Every block size on the longest cases, a few on the others.
        const std::size_t sizes = c.Rtf.size() > 600 && c.Rtf.size() < 2000 ? 300 : 8;
        for (std::size_t k = 0; k < sizes; ++k) {
            // With eight sizes, k picks from the list. With 300 sizes, k = 0 gives a block of 1
            // byte and k = 299 a block of 300.
            const std::size_t block = sizes == 8 ? std::vector<std::size_t>{1, 2, 3, 7, 16, 64, 65, 100}[k] : k + 1;
            SCOPED_TRACE(block);
            // Diagnostics from the scans in blocks are dropped, and only the events are compared.
            THelpDiagnostics quiet;
            TRecord file;
            ReadHelpSourceFootnotes(project, quiet, file, block);
            EXPECT_EQ(reader.Events, file.Events);
        }
    }
    // The folder and its one file go once every case has run.
    std::filesystem::remove_all(folder);
}

// The project's files in order: topic numbers run on, and a file that cannot be read is an error on
// its line, as ReadHelpSources gives.
TEST(FootnoteScanner, ReadsTheProjectsFiles) {
    // A folder of this run's own: the test also runs as a second process beside this one.
    const std::filesystem::path folder =
        std::filesystem::path(portable::MakeTempFolder("quillan-footnote-scan-")).parent_path();
    ASSERT_FALSE(folder.empty());
    THelpProject project;
    // p.hpj is never written. Only its path is set, which places the project in the folder.
    project.Path = (folder / "p.hpj").string();
    // The second text is never written, because the loop skips i == 1, so d1.rtf does not exist.
    // Reading it must fail the same way in both readings.
    const std::string texts[] = {Header + "#{\\footnote a}x\\page y\\page}", "",
                                 Header + "\n#{\\footnote c}\\bin2 \n\nz\\page}"};
    for (int i = 0; i < 3; ++i) {
        const std::string path = (folder / ("d" + std::to_string(i) + ".rtf")).string();
        if (i != 1)
            std::ofstream(path, std::ios::binary) << texts[i];
        project.Files.push_back({"d" + std::to_string(i) + ".rtf", path, 10 + i});
    }
    // Each kept list is given the folder, so its lines can be compared whatever the temporary
    // folder is called.
    TKeptDiagnostics readerKept(folder.string());
    TRecord reader;
    THelpReadOptions footnotesOnly;
    footnotesOnly.Body = false;
    const int readerCount = ReadHelpSources(project, readerKept.Diagnostics, reader, footnotesOnly);
    TKeptDiagnostics scanKept(folder.string());
    TRecord scan;
    const int scanCount = ReadHelpSourceFootnotes(project, scanKept.Diagnostics, scan);
    // The folder is removed before the checks, so a failing ASSERT below still leaves nothing
    // behind.
    std::filesystem::remove_all(folder);
    // The 3 is two topics ended by \page in d0.rtf plus one in d2.rtf. In d2.rtf, \bin2 takes the
    // two line ends as data, and z\page ends that topic.
    EXPECT_EQ(readerCount, 3);
    EXPECT_EQ(readerCount, scanCount);
    EXPECT_EQ(reader.Events, scan.Events);
    // The scan reports exactly one line, the error for the unreadable d1.rtf, and it must be the
    // very line the reader reports.
    ASSERT_EQ(scanKept.Lines.size(), 1u);
    EXPECT_EQ(scanKept.Lines, readerKept.Lines);
}

} // namespace
