// A document read in two parts on two threads gives exactly what one thread gives: the same
// topics, documents and diagnostics in the same order, and the same counts, wherever the second
// part starts, whether or not its work is taken.

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "tests/engine/TestFiles.h"
#include "tests/helpsource/HelpSourceTestSupport.h"

namespace {

const char* const Header = "{\\rtf1\\ansi\\ansicpg1252\\uc1\\deff0{\\fonttbl{\\f0\\froman\\fcharset0 Times;}"
                           "{\\f1\\fswiss\\fcharset238 Arial CE;}}\n"
                           "{\\colortbl;\\red0\\green0\\blue0;\\red0\\green0\\blue255;}\n"
                           "{\\stylesheet{\\fs24 Normal;}}{\\info{\\title Test}}\n";

// One topic as a help author's word processor writes it: footnotes, formatted paragraphs, a
// jump, a pop-up, a picture and a field; `n` varies the text.
std::string Topic(int n) {
    const std::string id = std::to_string(n);
    std::string t = "{\\pard\\plain \\s1\\fs32 #{\\footnote Topic" + id + "}\n${\\footnote Title " + id +
                    "}\nK{\\footnote key" + id + ";other}\n+{\\footnote seq:" + id + "}\nHeading " + id + "\\par }\n";
    t += "\\pard\\plain \\li" + std::to_string(n * 10) + "\\fs24 {text of topic " + id +
         " {\\b bold}\n more text \\'e9\\u8364\\'80 and {\\uldb jump}{\\v Topic" + std::to_string(n + 1) + "}\n";
    t += "and {\\ul pop}{\\v Topic" + std::to_string(n > 0 ? n - 1 : 0) + "} {\\strike far}{\\v x@other.hlp}\\par }\n";
    t += "\\pard\\plain\\qc {\\field{\\*\\fldinst { REF x }}{\\fldrslt {result " + id + "}}} \\{bmc pic" + id +
         ".bmp\\}\\tab\\line end\\par\n";
    return t;
}

struct TSplitCase {
    const char* Name;
    std::string Document;
    // Whether a split near the middle must be taken: the readers' states agree there.
    bool TakenAtMiddle;
};

std::string Topics(int from, int to, const std::string& between = "\\par \\page\n") {
    std::string text;
    for (int n = from; n < to; ++n)
        text += Topic(n) + between;
    return text;
}

// `text` with every \pard\plain made \pard: character formatting then carries on.
std::string WithoutPlain(std::string text) {
    for (std::size_t at = text.find("\\pard\\plain"); at != std::string::npos; at = text.find("\\pard\\plain", at))
        text.erase(at + 5, 6);
    return text;
}

std::vector<TSplitCase> Cases() {
    std::vector<TSplitCase> cases;
    cases.push_back({"plain topics", Header + Topics(0, 40) + "}\n", true});
    cases.push_back({"page words with a blank, at a line's end", Header + Topics(0, 40, "\\par\\page \n") + "}", true});
    // \b at the document's level behind topic 3 stays on across every later \page (nothing
    // resets the character formatting): the second reader, which starts in the state of the
    // first topic's end, cannot know it.
    cases.push_back({"formatting that carries over pages",
                     Header + Topics(0, 3) + "\\b " + WithoutPlain(Topics(3, 40)) + "}\n", false});
    cases.push_back({"a changed default font", Header + Topics(0, 3) + "\\deff1 " + Topics(3, 40) + "}\n", false});
    cases.push_back(
        {"a page inside a group", Header + Topics(0, 20) + "{\\i inside\\page\n}" + Topics(20, 40) + "}\n", true});
    cases.push_back(
        {"pages in footnotes and escaped page words",
         Header + Topics(0, 20) + "#{\\footnote in\\page\nfootnote}\\\\page\n\\pagebb\n" + Topics(20, 40) + "}\n",
         true});
    std::string binary = "{\\*\\picture\\bin40 ";
    binary += std::string(10, 'x') + "\n\\page\n" + std::string(23, '}');
    binary += "}";
    cases.push_back({"page bytes in binary data", Header + Topics(0, 20) + binary + Topics(20, 40) + "}\n", true});
    // Line ends in binary data count no line: the second reader cannot tell how many lines come
    // before it from the bytes alone.
    std::string lineEnds = "{\\*\\picture\\bin12 \n\n\nx\n\n\n\n\ny\n\n\n}";
    cases.push_back(
        {"line ends in binary data early on", Header + Topics(0, 2) + lineEnds + Topics(2, 40) + "}\n", true});
    cases.push_back({"a group closed too often, then text after the end",
                     Header + Topics(0, 10) + "}}" + Topics(10, 40) + "}\n", false});
    cases.push_back({"groups that never close", Header + Topics(0, 40) + "{\\b {\\i open", true});
    // The error names the line where the document began, long before the second reader's start.
    cases.push_back({"a document that never closes", Header + Topics(0, 40), true});
    // Diagnostics on both sides of every page: a footnote behind text, hidden text behind no
    // hot spot, a footnote of no kind, an empty keyword, a second title.
    cases.push_back({"warnings and errors near the pages",
                     Header +
                         Topics(0, 40,
                                "\\par text #{\\footnote late}{\\v lost} Q{\\footnote odd}\n"
                                "\\page\nK{\\footnote ;;}${\\footnote one}${\\footnote two}#{\\footnote }\n") +
                         "}\n",
                     true});
    cases.push_back(
        {"tables across pages",
         Header + Topics(0, 40, "\\trowd\\cellx1000\\cellx2000\\intbl a\\cell b\\cell\\row\\pard\\page\n") + "}\n",
         true});
    // The row defined behind topic 3 is still the one in force at the split point.
    cases.push_back({"a row definition from far before",
                     Header + Topics(0, 3) + "\\trowd\\cellx500 " + Topics(3, 40) + "}\n", false});
    cases.push_back(
        {"a changed character skip count", Header + Topics(0, 3) + "\\uc2 " + Topics(3, 40) + "}\n", false});
    cases.push_back({"one page only", Header + Topic(0) + "\\page\n" + Topic(1) + "}\n", false});
    // The lines of the last picture command and of the last hidden text are left from the first
    // topics: no longer in use, they do not keep the readers from agreeing.
    std::string plain;
    for (int n = 3; n < 40; ++n)
        plain += "#{\\footnote Topic" + std::to_string(n) + "}${\\footnote Title}\ntext\\par \\page\n";
    cases.push_back({"pictures and hot spots in the first topics only", Header + Topics(0, 3) + plain + "}\n", true});
    return cases;
}

void WriteFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

// The ways of reading that writers use: everything with a string per run, everything with one
// buffer of run text per topic (the help compiler), the structure only (the checker).
enum class TReadWay { Everything, TopicText, StructureOnly };

THelpReadOptions Options(TReadWay way) {
    THelpReadOptions options;
    options.RunTextInTopic = way == TReadWay::TopicText;
    if (way == TReadWay::StructureOnly) {
        options.RunText = false;
        options.Paragraphs = false;
    }
    return options;
}

TEST(HelpSourceSplit, ReadingInTwoPartsGivesWhatOneThreadGives) {
    TTempFolder folder;
    const std::string path = folder / "doc.rtf";
    for (const TSplitCase& c : Cases()) {
        SCOPED_TRACE(c.Name);
        WriteFile(path, c.Document);
        const std::uint64_t size = c.Document.size();
        for (TReadWay way : {TReadWay::Everything, TReadWay::TopicText, TReadWay::StructureOnly}) {
            SCOPED_TRACE(way == TReadWay::Everything  ? "everything"
                         : way == TReadWay::TopicText ? "text in one buffer per topic"
                                                      : "structure only");
            const TReadRecord alone = ReadRecorded(path, Options(way));
            EXPECT_FALSE(alone.SplitTaken);
            EXPECT_GT(alone.Events.size(), 2u);
            // The split point is looked for from every 1/24 of the file on.
            for (int part = 1; part < 24; ++part) {
                const std::uint64_t from = size * static_cast<std::uint64_t>(part) / 24;
                SCOPED_TRACE("from offset " + std::to_string(from));
                THelpReadOptions options = Options(way);
                options.TwoThreads = true;
                options.SplitFrom = from;
                const TReadRecord split = ReadRecorded(path, options);
                ExpectSameRecord(alone, split);
                if (part == 12) {
                    EXPECT_EQ(c.TakenAtMiddle, split.SplitTaken);
                }
            }
        }
    }
}

TEST(HelpSourceSplit, TopicNumbersRunOnFromTheFirstNumber) {
    TTempFolder folder;
    const std::string path = folder / "doc.rtf";
    const std::string document = Header + Topics(0, 30) + "}\n";
    WriteFile(path, document);
    THelpReadOptions options;
    options.TwoThreads = true;
    options.SplitFrom = document.size() / 2;
    const TReadRecord alone = ReadRecorded(path, THelpReadOptions(), THelpProject(), 100);
    const TReadRecord split = ReadRecorded(path, options, THelpProject(), 100);
    EXPECT_TRUE(split.SplitTaken);
    EXPECT_EQ(30, split.Topics);
    ExpectSameRecord(alone, split);
    std::vector<std::string> numbers;
    for (const std::string& event : split.Events)
        if (event.rfind("topic ", 0) == 0)
            numbers.push_back(event.substr(0, event.find('\n')));
    ASSERT_EQ(30u, numbers.size());
    EXPECT_EQ("topic number=100", numbers.front());
    EXPECT_EQ("topic number=129", numbers.back());
}

} // namespace
