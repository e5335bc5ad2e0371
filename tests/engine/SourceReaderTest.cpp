// The line reader, the keyword scanner and the topic-title reader.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "engine/ByteScan.h"
#include "engine/QuillanUtil.h"
#include "tests/engine/TestFiles.h"

namespace {

using namespace std::string_literals;

// A source file holding `bytes`, open for reading, over an empty reader.
class TSource {
public:
    explicit TSource(const std::string& bytes) {
        WriteWholeFile(FFolder / "source.rtf", bytes);
        FFile = OpenFileForReading(FFolder / "source.rtf");
        EXPECT_TRUE(FFile.IsOpen());
        SourceReader.Reset();
    }
    const FileHandle& File() const { return FFile; }

    std::vector<std::string> AllLines() {
        std::vector<std::string> lines;
        std::string line;
        while (ReadSourceLine(FFile, line) == 1)
            lines.push_back(line);
        EXPECT_EQ(line, "");
        return lines;
    }

private:
    TTempFolder FFolder;
    FileHandle FFile;
};

struct TLineCase {
    const char* What;
    std::string Source;
    std::vector<std::string> Lines;
};

TEST(ReadSourceLine, SplitsAtLineFeedsAndDropsControlBytes) {
    // Dropped bytes on either side of the first refill, and a line end past the second.
    const std::size_t head = TSourceReader::Capacity - 1;
    const std::size_t tail = TSourceReader::Capacity + 9000;
    const std::string longLine = std::string(head, 'a') + "\x01\x02" + std::string(tail, 'b') + "\r\n";
    const TLineCase cases[] = {
        {"NUL inside a line", "ab\0c\r\n"s, {"abc\r\n"}},
        {"last line without LF", "one\r\ntwo", {"one\r\n", "two"}},
        {"only dropped bytes", "\x01\x02\x1f\x0b\x0c", {}},
        {"lone CR does not end a line", "a\rb\n", {"a\rb\n"}},
        {"empty lines", "\n\r\n", {"\n", "\r\n"}},
        {"dropped run at the very end", "x\n\x01\x02", {"x\n"}},
        {"TAB, DEL and high bytes kept", "\t\x7f\x80\xff\n", {"\t\x7f\x80\xff\n"}},
        {"empty source", "", {}},
        {"line longer than the read buffer", longLine, {std::string(head, 'a') + std::string(tail, 'b') + "\r\n"}},
    };
    for (const TLineCase& c : cases) {
        SCOPED_TRACE(c.What);
        TSource source(c.Source);
        EXPECT_EQ(source.AllLines(), c.Lines);
        // Read to its end, the reader is empty for the next source.
        EXPECT_EQ(SourceReader.FillLevel, 0);
        EXPECT_EQ(SourceReader.Position, 0);
    }
}

TEST(ReadSourceByte, HandsOutEveryByteThenReportsTheEnd) {
    TSource source("a\0\n"s);
    std::string got;
    char c = 0;
    while (ReadSourceByte(source.File(), c))
        got.push_back(c);
    EXPECT_EQ(got, "a\0\n"s);
    EXPECT_FALSE(ReadSourceByte(source.File(), c));
}

struct TScanCase {
    const char* What;
    std::string Source; // the first line is scanned; the rest is what a group may read on
    int StartPos;
    int Index;
    int KeywordPos;
    int PosAfter;
    std::string GroupText;
    std::string LineAfter; // the scanned line when the scan is done
};

const std::vector<TScanCase>& ScanCases() {
    static const std::vector<TScanCase> cases = {
        {"field group inside a line", "x{\\field{\\*\\fldinst REF a}}y", 1, 3, 2, 28, "{\\*\\fldinst REF a}",
         "x{\\field{\\*\\fldinst REF a}}y"},
        {"escaped brace counts as a brace", "{\\title a\\{b}c}", 1, 1, 1, 16, "a\\{b}c", "{\\title a\\{b}c}"},
        {"letters compared without case", "{\\FIELD x}z", 1, 3, 1, 11, " x", "{\\FIELD x}z"},
        {"earliest position beats list order", "\\rtf1\\page", 1, 8, 1, 6, "", "\\rtf1\\page"},
        {"keyword without group", "ab\\deflangfe1033\\x", 1, 4, 3, 13, "", "ab\\deflangfe1033\\x"},
        {"scan starts at the start position", "\\page\\page", 2, 7, 6, 11, "", "\\page\\page"},
        {"no keyword", "plain \\par text", 1, -1, -1, 16, "", "plain \\par text"},
        {"start beyond the end", "abc", 10, -1, -1, 10, "", "abc"},
        {"keyword split over two lines is not found", "ab{\\fie\r\nld x}\r\n", 1, -1, -1, 10, "", "ab{\\fie\r\n"},
        {"keyword cut short by the line end", "{\\pic", 1, -1, -1, 6, "", "{\\pic"},
        {"nested groups stay in the group text", "{\\pict{\\*\\blipuid 1}0100}x\r\n", 1, 6, 1, 26,
         "{\\*\\blipuid 1}0100", "{\\pict{\\*\\blipuid 1}0100}x\r\n"},
        {"group closed three lines later", "{\\title one\r\ntwo\r\nthree\r\nfour}rest\r\nnext\r\n", 1, 1, 1, 31,
         "one\r\ntwo\r\nthree\r\nfour", "{\\title one\r\ntwo\r\nthree\r\nfour}rest\r\n"},
        {"group open at the end of the source",
         "a{\\*\\pn abc\r\nd\x01"
         "ef",
         1, 10, 2, 17, " abc\r\ndef", "a{\\*\\pn abc\r\ndef"},
        {"group that ends exactly at the line end", "{\\*\\pn x}\r\n", 1, 10, 1, 10, " x", "{\\*\\pn x}\r\n"},
    };
    return cases;
}

TEST(FindKeywordGroup, FindsTheEarliestKeywordAndGathersItsGroup) {
    for (const TScanCase& c : ScanCases()) {
        SCOPED_TRACE(c.What);
        TSource source(c.Source);
        std::string line;
        ASSERT_EQ(ReadSourceLine(source.File(), line), 1);
        std::string group = "stale";
        int keywordPos = 0;
        int posAfter = 0;
        EXPECT_EQ(FindKeywordGroup(source.File(), line, c.StartPos, ConversionKeyword, group, keywordPos, posAfter),
                  c.Index);
        EXPECT_EQ(keywordPos, c.KeywordPos);
        EXPECT_EQ(posAfter, c.PosAfter);
        EXPECT_EQ(group, c.GroupText);
        EXPECT_EQ(line, c.LineAfter);
    }
}

// The closing brace is found wherever the braces of a group fall against the scanner's blocks:
// groups of every length up to a few blocks, with inner groups of several spacings, closed in
// the line or left open to run on.
TEST(FindKeywordGroup, ClosesTheGroupAtEveryBraceOffset) {
    const std::string head = "ab{\\title ";
    for (std::size_t length = 0; length < 80; ++length) {
        for (const std::size_t step : {std::size_t{1}, std::size_t{3}, std::size_t{17}}) {
            SCOPED_TRACE("length " + std::to_string(length) + ", inner groups " + std::to_string(step) + " apart");
            std::string body(length, 'x');
            for (std::size_t i = step; i + step < length; i += 2 * step) {
                body[i] = '{';
                body[i + step] = '}';
            }
            const FileHandle noFile;
            std::string line = head + body + "}tail";
            std::string group;
            int keywordPos = 0;
            int posAfter = 0;
            ASSERT_EQ(FindKeywordGroup(noFile, line, 1, ConversionKeyword, group, keywordPos, posAfter), 1);
            EXPECT_EQ(keywordPos, 3);
            EXPECT_EQ(group, body);
            EXPECT_EQ(posAfter, static_cast<int>(head.size() + body.size()) + 2);

            const std::string open = head + body + "{" + body;
            std::size_t groupBegin = 0;
            std::size_t groupEnd = 0;
            EXPECT_EQ(FindKeywordGroupInLine(open, 1, ConversionKeyword, groupBegin, groupEnd, keywordPos, posAfter),
                      KeywordGroupRunsOn);
            EXPECT_EQ(groupEnd, open.size());
        }
    }
}

// A group the caller drops is passed over instead of gathered: the line keeps its first line and
// goes on with the rest of the closing brace's line, and from `posAfter` on everything is as when
// the group is gathered, the reader's next line included.
TEST(FindKeywordGroupRange, PassesOverADroppedGroupToTheSameRest) {
    const std::string longHex(TSourceReader::Capacity + 5000, 'a');
    const struct {
        const char* What;
        std::string Source;
    } cases[] = {
        {"group closed three lines later", "x{\\*\\pn one\r\ntwo\r\nthree}rest{\\field y}\r\nnext\r\n"},
        {"nested groups and dropped bytes inside",
         "{\\*\\shppict{\\pict\r\n01\x01{0}2\r\n}\x02}}{\\pict 0100}\r\nnext\r\n"},
        {"group longer than the read buffer", "a{\\*\\shppict{\\pict\r\n" + longHex + "\r\n}}b\\page\r\nnext\r\n"},
        {"closing brace ends the line", "{\\*\\panose 0\r\n1}\r\nnext\r\n"},
        {"group open at the end of the source", "{\\*\\pn a\r\nb{c}\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        std::string results[2];
        for (const std::uint32_t dropped : {0u, ~0u}) {
            TSource source(c.Source);
            std::string line;
            ASSERT_EQ(ReadSourceLine(source.File(), line), 1);
            const std::string first = line;
            std::size_t groupBegin = 0;
            std::size_t groupEnd = 0;
            int keywordPos = 0;
            int posAfter = 0;
            const int index = FindKeywordGroupRange(source.File(), line, 1, ConversionKeyword, groupBegin, groupEnd,
                                                    keywordPos, posAfter, dropped);
            ASSERT_GE(index, 0);
            ASSERT_GE(posAfter, 1);
            std::string next;
            ReadSourceLine(source.File(), next);
            results[dropped == 0 ? 0 : 1] = std::to_string(index) + " " + std::to_string(keywordPos) + " [" +
                                            line.substr(static_cast<std::size_t>(posAfter - 1)) + "] [" + next + "]";
            if (dropped != 0) {
                EXPECT_EQ(line.substr(0, first.size()), first);
                EXPECT_EQ(groupEnd, first.size());
                EXPECT_EQ(static_cast<std::size_t>(posAfter - 1), first.size());
            }
        }
        EXPECT_EQ(results[1], results[0]);
    }
}

// Lines are viewed in the read buffer while they lie whole there with their line feed and hold
// no dropped byte; every other line, and a line cut by the end of the buffer, is left to
// ReadSourceLine, which gives it whole.
TEST(ViewSourceLine, ViewsWholeLinesInTheBufferAndLeavesTheRest) {
    const std::size_t capacity = TSourceReader::Capacity;
    const std::string full(capacity - 2, 'a');
    const std::string cut(capacity - 3, 'a');
    const struct {
        const char* What;
        std::string Source; // behind a first byte that fills the buffer
        std::vector<std::string> Lines;
    } cases[] = {
        {"whole lines", "ab\ncd\r\n\n", {"view ab\n", "view cd\r\n", "view \n"}},
        {"dropped byte",
         "a\x01"
         "b\nc\n",
         {"read ab\n", "view c\n"}},
        {"last line without line feed", "a\nb", {"view a\n", "read b"}},
        {"line ending at the end of the buffer", full + "\nz\n", {"view " + full + "\n", "read z\n"}},
        {"line cut by the end of the buffer", cut + "\nbcd\n", {"view " + cut + "\n", "read bcd\n"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        TSource source("#" + c.Source);
        char first = 0;
        ASSERT_TRUE(ReadSourceByte(source.File(), first));
        std::vector<std::string> lines;
        for (int i = 0; i < 10; ++i) {
            std::string_view view;
            if (ViewSourceLine(view)) {
                lines.push_back("view " + std::string(view));
                continue;
            }
            std::string line;
            if (ReadSourceLine(source.File(), line) == 0)
                break;
            lines.push_back("read " + line);
        }
        EXPECT_EQ(lines, c.Lines);
    }
}

// The search in a viewed line gives what the search in the same line read as a string gives,
// or says that the group runs on; the string then reads on to the same result.
TEST(FindKeywordGroupInLine, GivesTheStringSearchsResultOrSaysTheGroupRunsOn) {
    int viewed = 0;
    int ranOn = 0;
    for (const TScanCase& c : ScanCases()) {
        SCOPED_TRACE(c.What);
        TSource source("#" + c.Source);
        char first = 0;
        ASSERT_TRUE(ReadSourceByte(source.File(), first));
        std::string_view view;
        if (!ViewSourceLine(view))
            continue;
        ++viewed;
        std::size_t groupBegin = 7;
        std::size_t groupEnd = 7;
        int keywordPos = 0;
        int posAfter = 0;
        int index =
            FindKeywordGroupInLine(view, c.StartPos, ConversionKeyword, groupBegin, groupEnd, keywordPos, posAfter);
        std::string line(view);
        if (index == KeywordGroupRunsOn) {
            ++ranOn;
            EXPECT_NE(c.LineAfter, line);
            index = FindKeywordGroupRange(source.File(), line, c.StartPos, ConversionKeyword, groupBegin, groupEnd,
                                          keywordPos, posAfter);
        }
        EXPECT_EQ(index, c.Index);
        EXPECT_EQ(keywordPos, c.KeywordPos);
        EXPECT_EQ(posAfter, c.PosAfter);
        EXPECT_EQ(line.substr(groupBegin, groupEnd - groupBegin), c.GroupText);
        EXPECT_EQ(line, c.LineAfter);
    }
    EXPECT_GE(viewed, 5);
    EXPECT_GE(ranOn, 2);
}

#if defined(QUILLAN_WIDE_SCAN)
// ctest reruns this file with QUILLAN_SCAN_WIDTH=16 and 32; the cap must take effect, or the
// reruns would test the widest loops again.
TEST(ScanWidth, TheEnvironmentCapsTheWidth) {
    const int width = bytescan::ScanWidth();
    EXPECT_TRUE(width == 16 || width == 32 || width == 64) << width;
    if (const char* cap = std::getenv("QUILLAN_SCAN_WIDTH")) {
        EXPECT_LE(width, std::atoi(cap));
    }
    EXPECT_EQ(bytescan::HasWide(), width >= 32);
    EXPECT_EQ(bytescan::HasWidest(), width >= 64);
}
#endif

// The scanner tests 16, 32 or 64 positions at a time and the short rest one by one (ctest runs
// this file at each width). Every keyword is found at every offset across two 64-byte blocks
// and the tail, behind near misses that share its first bytes; the same lines also pass
// through CopyPlainLines, which must stop at the keyword's line or at a dropped byte.
TEST(FindKeywordGroup, EveryKeywordAtEveryOffsetOfTheWideBlocks) {
    const std::string nearMisses = "{\\titl x}\\pa \\rtf2{\\*\\bkmkstar}{\\fiel}\\deflang{\\pic \\pnte{\\*\\p \\PAG";
    for (std::size_t k = 0; k < ConversionKeyword.size(); ++k) {
        for (std::size_t offset = 0; offset < 200; ++offset) {
            SCOPED_TRACE(ConversionKeyword[k] + " at " + std::to_string(offset));
            std::string filler;
            while (filler.size() < offset)
                filler += nearMisses;
            filler.resize(offset);
            // A near miss cut at the keyword may complete to another keyword only if it is a
            // prefix of it; those offsets prove nothing and are left out.
            std::string keyword = ConversionKeyword[k];
            if (offset % 2 == 1)
                for (char& c : keyword)
                    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            const std::string line = filler + keyword + "x}" + std::string(100, 'y') + "\r\n";
            std::string scanned = line;
            std::string group;
            int keywordPos = 0;
            int posAfter = 0;
            const FileHandle noFile;
            const int index = FindKeywordGroup(noFile, scanned, 1, ConversionKeyword, group, keywordPos, posAfter);
            if (index != static_cast<int>(k) || keywordPos != static_cast<int>(offset) + 1) {
                // Only a keyword completed by the filler's last bytes may come earlier.
                ASSERT_LT(keywordPos, static_cast<int>(offset) + 1) << "index " << index;
                continue;
            }

            TSource source("plain \\par line\r\n" + line + "after\r\n");
            std::string out;
            EXPECT_EQ(CopyPlainLines(source.File(), ConversionKeyword, out), TPlainRun::Line);
            EXPECT_EQ(out, "plain \\par line\r\n");
            // The line is then searched where it lies in the read buffer, to the same result.
            std::string_view view;
            ASSERT_TRUE(ViewSourceLine(view));
            ASSERT_EQ(view, line);
            std::size_t groupBegin = 0;
            std::size_t groupEnd = 0;
            int viewKeywordPos = 0;
            int viewPosAfter = 0;
            EXPECT_EQ(
                FindKeywordGroupInLine(view, 1, ConversionKeyword, groupBegin, groupEnd, viewKeywordPos, viewPosAfter),
                index);
            EXPECT_EQ(viewKeywordPos, keywordPos);
            EXPECT_EQ(viewPosAfter, posAfter);
            EXPECT_EQ(view.substr(groupBegin, groupEnd - groupBegin), group);
            // And on from behind the group, as the pass goes on in a line, from every position of
            // the rest of the first block.
            const int behind = posAfter;
            for (int from = behind; from < behind + 70; ++from) {
                std::string again = line;
                const int stringIndex =
                    FindKeywordGroup(noFile, again, from, ConversionKeyword, group, keywordPos, posAfter);
                EXPECT_EQ(FindKeywordGroupInLine(view, from, ConversionKeyword, groupBegin, groupEnd, viewKeywordPos,
                                                 viewPosAfter),
                          stringIndex);
                EXPECT_EQ(viewKeywordPos, keywordPos);
                EXPECT_EQ(viewPosAfter, posAfter);
            }
        }
    }
}

TEST(CopyPlainLines, StopsAtADroppedByteAtEveryOffset) {
    for (std::size_t offset = 0; offset < 200; ++offset) {
        SCOPED_TRACE(offset);
        std::string line(offset, 'a');
        line += '\x01';
        line += std::string(100, 'b') + "\r\n";
        TSource source("first\r\n" + line);
        std::string out;
        EXPECT_EQ(CopyPlainLines(source.File(), ConversionKeyword, out), TPlainRun::Line);
        EXPECT_EQ(out, "first\r\n");
        std::string read;
        ASSERT_EQ(ReadSourceLine(source.File(), read), 1);
        EXPECT_EQ(read, std::string(offset, 'a') + std::string(100, 'b') + "\r\n");
    }
}

// A limit ends a copy at the last line end within it; a first line longer than the limit goes
// whole. Calls until the keyword's line give back the plain lines byte for byte, in pieces.
TEST(CopyPlainLines, TakesWholeLinesUpToTheLimit) {
    const std::string plain = "one\r\ntwo two\r\n\r\nthree\n"; // lines of 5, 9, 2 and 6 bytes
    struct {
        std::size_t Limit;
        std::vector<std::string> Copies; // the bytes each call appends, the empty ones left out
    } cases[] = {
        {0, {"one\r\n", "two two\r\n", "\r\n", "three\n"}},
        {5, {"one\r\n", "two two\r\n", "\r\n", "three\n"}},
        {6, {"one\r\n", "two two\r\n", "\r\n", "three\n"}},
        {11, {"one\r\n", "two two\r\n\r\n", "three\n"}},
        {16, {"one\r\ntwo two\r\n\r\n", "three\n"}},
        {plain.size(), {plain}},
        {1000, {plain}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Limit);
        TSource source(plain + "x {\\field y}\r\nafter\r\n");
        std::vector<std::string> copies;
        TPlainRun run = TPlainRun::More;
        for (int call = 0; call < 10 && run == TPlainRun::More; ++call) {
            std::string out = "kept";
            run = CopyPlainLines(source.File(), ConversionKeyword, out, c.Limit);
            ASSERT_EQ(out.substr(0, 4), "kept");
            if (out.size() > 4)
                copies.push_back(out.substr(4));
        }
        EXPECT_EQ(run, TPlainRun::Line);
        EXPECT_EQ(copies, c.Copies);
        std::string line;
        ASSERT_EQ(ReadSourceLine(source.File(), line), 1);
        EXPECT_EQ(line, "x {\\field y}\r\n");
    }
}

// The last bytes of a line or of the data are scanned like the others: a keyword that ends
// exactly at the end is found, one cut short by a byte is not, and a dropped byte among the last
// three stops a plain copy. Every length of rest up to two wide blocks and a bit.
TEST(FindKeywordGroup, KeywordsAndDroppedBytesAtTheVeryEnd) {
    const FileHandle noFile;
    for (std::size_t filler = 0; filler < 140; ++filler) {
        SCOPED_TRACE(filler);
        for (const std::string& keyword : {"\\page"s, "{\\*\\pn"s, "\\rtf1"s}) {
            const std::string head = std::string(filler, 'x');
            std::string line = head + keyword;
            std::string group;
            int keywordPos = 0;
            int posAfter = 0;
            EXPECT_GE(FindKeywordGroup(noFile, line, 1, ConversionKeyword, group, keywordPos, posAfter), 0);
            EXPECT_EQ(keywordPos, static_cast<int>(filler) + 1);
            std::string cut = head + keyword.substr(0, keyword.size() - 1);
            EXPECT_EQ(FindKeywordGroup(noFile, cut, 1, ConversionKeyword, group, keywordPos, posAfter), -1) << cut;
        }
        for (const std::string& tail : {"\x01\n"s, "\x01\r\n"s,
                                        "\x01"
                                        "b\n"s}) {
            TSource source("first\r\n" + std::string(filler, 'a') + tail);
            std::string out;
            EXPECT_EQ(CopyPlainLines(source.File(), ConversionKeyword, out), TPlainRun::Line);
            EXPECT_EQ(out, "first\r\n");
        }
    }
}

// The pass's order of calls: a plain copy up to a keyword's line, the line viewed, then searches
// on from each group's end. Every search gives what the same search in the line read as a string
// gives, with near misses before, between and behind the keywords, at every offset across the
// wide blocks.
TEST(FindKeywordGroupInLine, AfterAPlainCopyGivesTheStringSearchsResults) {
    const std::string lines[] = {
        "{\\*\\bkmkend a}\\pntxta x{\\field{\\*\\fldinst REF b}}\\pagebb\\page y{\\pic}\r\n",
        "{\\*\\fldinst c}{\\*\\bkmkstart _Toc1}{\\title d}\\rtf1\\rtf2\r\n",
        "\\deflang1\\deflangfe2052{\\*\\pnseclvl1}{\\*\\panose 02}\\PNTEXT\n",
        "{\\pict\\wmetafile8 0100}\r\n",
    };
    const FileHandle noFile;
    for (std::size_t offset = 0; offset < 140; ++offset) {
        SCOPED_TRACE(offset);
        std::string source = "plain\r\n";
        for (const std::string& line : lines)
            source += std::string(offset, 'a') + "\\par " + line;
        TSource file(source);
        std::string out;
        for (const std::string& line : lines) {
            const std::string text = std::string(offset, 'a') + "\\par " + line;
            SCOPED_TRACE(text);
            EXPECT_EQ(CopyPlainLines(file.File(), ConversionKeyword, out), TPlainRun::Line);
            std::string_view view;
            ASSERT_TRUE(ViewSourceLine(view));
            ASSERT_EQ(view, text);
            for (int resume = 1, searches = 0; resume <= static_cast<int>(text.size()) && searches < 20; ++searches) {
                std::size_t groupBegin = 0;
                std::size_t groupEnd = 0;
                int keywordPos = 0;
                int posAfter = 0;
                const int index =
                    FindKeywordGroupInLine(view, resume, ConversionKeyword, groupBegin, groupEnd, keywordPos, posAfter);
                std::string copy = text;
                std::string group;
                int expectedPos = 0;
                int expectedAfter = 0;
                EXPECT_EQ(index,
                          FindKeywordGroup(noFile, copy, resume, ConversionKeyword, group, expectedPos, expectedAfter));
                EXPECT_EQ(keywordPos, expectedPos);
                EXPECT_EQ(posAfter, expectedAfter);
                EXPECT_EQ(view.substr(groupBegin, groupEnd - groupBegin), group);
                if (index < 0)
                    break;
                resume = posAfter;
            }
        }
        EXPECT_EQ(out, "plain\r\n");
    }
}

// Bytes from 128 up look like no keyword and no dropped byte, whatever their low seven bits: a
// line of every keyword with each byte's top bit set, and of the bytes 0x80-0x9F, is plain to
// the copy and to the searches in a string and in a viewed line, at every offset across the
// wide blocks; the keyword behind it is found where it is.
TEST(FindKeywordGroup, BytesFromOneHundredTwentyEightUpAreNeitherKeywordsNorDropped) {
    std::string high;
    for (const std::string& keyword : ConversionKeyword)
        for (const char c : keyword)
            high += static_cast<char>(static_cast<unsigned char>(c) | 0x80);
    for (int c = 0x80; c < 0xA0; ++c)
        high += static_cast<char>(c);
    const FileHandle noFile;
    for (std::size_t offset = 0; offset < 140; ++offset) {
        SCOPED_TRACE(offset);
        const std::string plain = std::string(offset, 'a') + high + "\r\n";
        const std::string text = std::string(offset, 'a') + high + "x{\\pict y}\r\n";
        const int keywordPos = static_cast<int>(text.find("{\\pict")) + 1;

        TSource source(plain + text);
        std::string out;
        EXPECT_EQ(CopyPlainLines(source.File(), ConversionKeyword, out), TPlainRun::Line);
        EXPECT_EQ(out, plain);
        std::string_view view;
        ASSERT_TRUE(ViewSourceLine(view));
        ASSERT_EQ(view, text);
        std::size_t groupBegin = 0;
        std::size_t groupEnd = 0;
        int foundAt = 0;
        int posAfter = 0;
        EXPECT_EQ(FindKeywordGroupInLine(view, 1, ConversionKeyword, groupBegin, groupEnd, foundAt, posAfter), 6);
        EXPECT_EQ(foundAt, keywordPos);

        std::string line = text;
        std::string group;
        EXPECT_EQ(FindKeywordGroup(noFile, line, 1, ConversionKeyword, group, foundAt, posAfter), 6);
        EXPECT_EQ(foundAt, keywordPos);
        EXPECT_EQ(group, " y");
        line = plain;
        EXPECT_EQ(FindKeywordGroup(noFile, line, 1, ConversionKeyword, group, foundAt, posAfter), -1);
    }
}

// The byte searches against a plain loop, for every length of rest up to two wide blocks and a
// bit and every position of the byte sought (or none), each byte that qualifies and some that
// do not; qualifying bytes just past the end are not looked at.
TEST(ByteScan, FindsTheFirstQualifyingByteAtEveryPositionOfEveryLength) {
    struct {
        const char* What;
        const char* (*Find)(const char*, const char*);
        bool (*Qualifies)(unsigned char);
    } searches[] = {
        {"either brace", [](const char* p, const char* e) { return bytescan::FindEither(p, e, '{', '}'); },
         [](unsigned char c) { return c == '{' || c == '}'; }},
        {"line break or dropped", bytescan::FindLineBreakOrDropped, bytescan::IsLineBreakOrDropped},
        {"brace or dropped", bytescan::FindBraceOrDropped,
         [](unsigned char c) { return c == '{' || c == '}' || bytescan::IsDropped(c); }},
    };
    const std::string probes = "{}\n\x01\x1f\t\r a~\x7f\x80\xff"s + '\0';
    std::string buffer(300, 'x');
    for (const auto& search : searches) {
        SCOPED_TRACE(search.What);
        for (std::size_t length = 0; length < 140; ++length) {
            for (std::size_t at = 0; at <= length; ++at) {
                for (const char probe : probes) {
                    std::fill(buffer.begin(), buffer.end(), 'x');
                    // Qualifying bytes just past the end must not count.
                    buffer[length] = '{';
                    buffer[length + 1] = '\x01';
                    if (at < length)
                        buffer[at] = probe;
                    const char* begin = buffer.data() + 7; // unaligned
                    std::memmove(buffer.data() + 7, buffer.data(), length + 2);
                    const char* end = begin + length;
                    const char* expected = begin;
                    while (expected < end && !search.Qualifies(static_cast<unsigned char>(*expected)))
                        ++expected;
                    ASSERT_EQ(search.Find(begin, end) - begin, expected - begin)
                        << "length " << length << ", probe " << int(probe) << " at " << at;
                }
            }
        }
    }
}

TEST(FindKeywordGroup, AtOnePositionTheEarlierKeywordWins) {
    TSource source("");
    struct {
        std::vector<std::string> Keywords;
        int Index;
    } cases[] = {{{"ab", "a"}, 0}, {{"a", "ab"}, 0}, {{"zz", "AB{", "ab"}, 1}, {{"q"}, -1}};
    for (const auto& c : cases) {
        std::string line = "xab{c}d";
        std::string group;
        int keywordPos = 0;
        int posAfter = 0;
        EXPECT_EQ(FindKeywordGroup(source.File(), line, 1, c.Keywords, group, keywordPos, posAfter), c.Index);
        if (c.Index == 1) {
            // "AB{" opens a group: it runs to the matching brace.
            EXPECT_EQ(group, "c");
            EXPECT_EQ(posAfter, 7);
        }
    }
}

TEST(TopLevelText, GivesTheFirstRunOutsideAnyGroup) {
    const struct {
        std::string Text;
        int Pos;
        std::string Result;
    } cases[] = {
        {"{\\*\\bkmkend X}Intro{\\b x}", 1, "Intro"},
        {"}Intro{x}y", 1, "x"},
        {"abc", 10, ""},
        {"abc", 4, ""},
        {"ab}cd", 1, "ab"},
        {"{a}{b{c}}c d\r\n{e}", 1, "c d\r\n"},
        {"xx{y}z", 3, "z"},
        {"xx{y}z", 2, "x"},
        {"{open", 1, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Text);
        EXPECT_EQ(TopLevelText(c.Text, c.Pos), c.Result);
    }
}

TEST(CountChar, CountsEqualBytes) {
    EXPECT_EQ(CountChar("{\\*\\bkmkstart {x}", '{'), 2);
    EXPECT_EQ(CountChar("", '{'), 0);
    EXPECT_EQ(CountChar("a\0a"s, '\0'), 1);
}

} // namespace

TEST(FindKeywordGroup, AnEmptyKeywordMatchesOnlyInsideTheLine) {
    const std::vector<std::string> keywords = {"", "ab"};
    struct {
        const char* What;
        std::string Line;
        int StartPos;
        int Index;
        int KeywordPos;
        int PosAfter;
    } cases[] = {
        {"at the first byte", "abc", 1, 0, 1, 1},
        {"just past the end", "abc", 4, -1, -1, 4},
        {"empty line", "", 1, -1, -1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        TSource source("");
        std::string line = c.Line;
        std::string group;
        int keywordPos = 0;
        int posAfter = 0;
        EXPECT_EQ(FindKeywordGroup(source.File(), line, c.StartPos, keywords, group, keywordPos, posAfter), c.Index);
        EXPECT_EQ(keywordPos, c.KeywordPos);
        EXPECT_EQ(posAfter, c.PosAfter);
        EXPECT_EQ(group, "");
    }
}
