/*
 * Checks the text scanners and small helpers from the utility header through tables of cases, each
 * row giving an input, the expected result and, for scanners, the position left behind.
 * RunScanCases drives any scanner taking (text, int& pos, delims) and labels each row with
 * SCOPED_TRACE, so a failure names the text and start position. Positions are 1-based throughout,
 * as the CharPos rows show.
 */
#include "util/DelUtil.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

namespace {

// One call of a scanner: text, delimiters, position handed in, result, position after.
struct ScanCase {
    std::string text;
    std::string delims;
    // The 1-based start; rows also use 0, negatives and values past the end.
    int pos;
    std::string expected;
    // Position after the call, usually one past the delimiter that ended the result.
    int expectedPos;
};

std::string Trace(const ScanCase& c) {
    return "text \"" + c.text + "\" from " + std::to_string(c.pos);
}

// Scanner is taken by value, so a function name such as NextToken passes as a pointer; pos is
// copied from the row so each row starts fresh.
template <typename Scanner> void RunScanCases(const ScanCase* begin, const ScanCase* end, Scanner scan) {
    for (const ScanCase* c = begin; c != end; ++c) {
        SCOPED_TRACE(Trace(*c));
        int pos = c->pos;
        EXPECT_EQ(scan(c->text, pos, c->delims), c->expected);
        EXPECT_EQ(pos, c->expectedPos);
    }
}

// The result is the 1-based index of the first match or 0; bytes above 127 and an embedded NUL
// count as ordinary characters.
TEST(CharPos, FirstOccurrenceOneBased) {
    EXPECT_EQ(CharPos("abcabc", 'c'), 3);
    EXPECT_EQ(CharPos("abc", 'a'), 1);
    EXPECT_EQ(CharPos("abc", 'z'), 0);
    EXPECT_EQ(CharPos("", 'a'), 0);
    EXPECT_EQ(CharPos("a\xE9", '\xE9'), 2);
    EXPECT_EQ(CharPos(std::string("a\0b", 3), '\0'), 2);
}

TEST(NextToken, Cases) {
    // The token runs from pos to the next delimiter and pos moves past it: "alpha,beta" from 1
    // gives alpha and 7, the index of b. A start below 1 acts as 1, a start past the end gives an
    // empty token and leaves pos, and an empty delimiter set takes the rest.
    const ScanCase cases[] = {
        {"alpha,beta", ",", 1, "alpha", 7},
        {"alpha,beta", ",", 7, "beta", 11},
        {"alpha,beta", ",", 11, "", 11},
        {"a,,b", ",", 3, "", 4},
        {",a", ",", 1, "", 2},
        {"", ",", 1, "", 1},
        {"abc", ",", 2, "bc", 4},
        {"abc", ",", 100, "", 100},
        {"abc", ",", 0, "abc", 4},
        {"abc", ",", -5, "abc", 4},
        {"a\\b{c}", "\\{}", 1, "a", 3},
        {"a\\b{c}", "\\{}", 3, "b", 5},
        {"a\xE9z", "\xE9", 1, "a", 3},
        {"a b", "", 1, "a b", 4},
    };
    RunScanCases(std::begin(cases), std::end(cases), NextToken);
}

// At the end pos stays at 11, one past the last character, on every further call.
TEST(NextToken, SuccessiveCallsWalkTheText) {
    const std::string text = "alpha,beta";
    int pos = 1;
    EXPECT_EQ(NextToken(text, pos, ","), "alpha");
    EXPECT_EQ(NextToken(text, pos, ","), "beta");
    EXPECT_EQ(pos, 11);
    EXPECT_EQ(NextToken(text, pos, ","), "");
    EXPECT_EQ(pos, 11);
}

TEST(NextSegment, Cases) {
    // Unlike NextToken, a delimiter inside single or double quotes does not end the segment, and
    // an unclosed quote runs to the end. A delimiter at the start position is kept: ";a" from 1
    // gives ";a", and "a;;b" from 3 gives ";b".
    const ScanCase cases[] = {
        {"P,'a;b',x;l,'c'", ";", 1, "P,'a;b',x", 11},
        {"P,'a;b',x;l,'c'", ";", 11, "l,'c'", 16},
        {"a;;b", ";", 1, "a", 3},
        {"a;;b", ";", 3, ";b", 5},
        {";a", ";", 1, ";a", 3},
        {"'it''s';x", ";", 1, "'it''s'", 9},
        {"'a''';b", ";", 1, "'a'''", 7},
        // The other quote kind, even doubled, is text inside quotes.
        {"'a\"\"b;c';d", ";", 1, "'a\"\"b;c'", 10},
        {"\"it's;x\";y", ";", 1, "\"it's;x\"", 10},
        {"ab'c;d'e;f", ";", 1, "ab'c;d'e", 10},
        {"'a;b", ";", 1, "'a;b", 5},
        {"abc", ";", 1, "abc", 4},
        {"", ";", 1, "", 1},
        {"abc", ";", 5, "", 5},
        {"a;b", ";", 0, "a", 3},
    };
    RunScanCases(std::begin(cases), std::end(cases), NextSegment);
}

TEST(CountSegments, Cases) {
    // The expected counts pin the behaviour exactly: "a" gives 0 while "ab" gives 1, and quoted
    // semicolons do not count, so "ab;'c;d';ef" gives 3.
    const struct {
        const char* text;
        int expected;
    } cases[] = {
        {"", 0},     {"a", 0},      {"ab", 1},          {"a;b", 1},
        {"a;bc", 2}, {"ab;cd;", 2}, {"ab;'c;d';ef", 3}, {"P,'a;b',x;l,'c'", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(CountSegments(c.text, ";"), c.expected);
    }
}

TEST(NextTokenInt, Cases) {
    // Leading spaces and $ or 0x hex are read; a trailing space, a non-number or a value past
    // INT_MAX gives 0, while pos still moves past the delimiter.
    const struct {
        std::string text;
        int pos;
        int expected;
        int expectedPos;
    } cases[] = {
        {"12,x,7", 1, 12, 4},    {"12,x,7", 4, 0, 6},
        {"12,x,7", 6, 7, 7},     {" -5,", 1, -5, 5},
        {"$1F,", 1, 31, 5},      {"12 ,", 1, 0, 5},
        {"", 1, 0, 1},           {"12", 3, 0, 3},
        {",,", 1, 0, 2},         {"0x7FFFFFFF", 1, INT_MAX, 11},
        {"$80000000", 1, 0, 10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("text \"" + c.text + "\" from " + std::to_string(c.pos));
        int pos = c.pos;
        EXPECT_EQ(NextTokenInt(c.text, pos, ","), c.expected);
        EXPECT_EQ(pos, c.expectedPos);
    }
}

TEST(NextQuotedToken, Cases) {
    // The scanner skips to the next quote, returns the quoted text with that quote's doubles
    // halved, then skips past the next delimiter: "F,'Say ''hi''' tail,next" from 3 gives Say 'hi'
    // and 21, the n of next. Text with no quote gives empty and pos past the end; an unclosed
    // quote takes the rest.
    const ScanCase cases[] = {
        {"P,'Help Compiler','HCW.EXE'", ",", 3, "Help Compiler", 19},
        {"P,'Help Compiler','HCW.EXE'", ",", 19, "HCW.EXE", 28},
        {"P,'Help Compiler','HCW.EXE'", ",", 28, "", 28},
        {"P,\"Help Compiler\",\"HCW.EXE\"", ",", 3, "Help Compiler", 19},
        {"P,\"Help Compiler\",\"HCW.EXE\"", ",", 19, "HCW.EXE", 28},
        {"F,'Say ''hi''' tail,next", ",", 3, "Say 'hi'", 21},
        {"F,\"Say \"\"hi\"\"\" tail,next", ",", 3, "Say \"hi\"", 21},
        {"'it''s'", ",", 1, "it's", 8},
        {"\"it\"\"s\"", ",", 1, "it\"s", 8},
        {"abc,'def',ghi", ",", 1, "def", 11},
        {"abc,def", ",", 1, "", 8},
        {"'a,b',c", ",", 1, "a,b", 7},
        // The other quote kind is kept as it is, doubled or not.
        {"'say \"hi\"',x", ",", 1, "say \"hi\"", 12},
        {"'a\"\"b'", ",", 1, "a\"\"b", 7},
        {"\"it's\"", ",", 1, "it's", 7},
        {"x,'abc", ",", 1, "abc", 7},
        {"''", ",", 1, "", 3},
        {"", ",", 1, "", 1},
        {"'a',b", ",", -1, "a", 5},
    };
    RunScanCases(std::begin(cases), std::end(cases), NextQuotedToken);
}

TEST(ReplaceFirst, Cases) {
    // The result is the 1-based position of the replaced match or 0; matching is case-sensitive
    // and an empty search replaces nothing.
    const struct {
        const char* text;
        const char* find;
        const char* replacement;
        int expected;
        const char* expectedText;
    } cases[] = {
        {"abcabc", "bc", "X", 2, "aXabc"},
        {"abc", "zz", "X", 0, "abc"},
        {"abc", "", "X", 0, "abc"},
        {"abc", "abc", "", 1, ""},
        {"abc", "c", "cc", 3, "abcc"},
        {"ABC", "b", "x", 0, "ABC"},
        {"", "a", "b", 0, ""},
        {"ab", "abc", "x", 0, "ab"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " / " + c.find);
        std::string text = c.text;
        EXPECT_EQ(ReplaceFirst(text, c.find, c.replacement), c.expected);
        EXPECT_EQ(text, c.expectedText);
    }
}

// Each pass turns four backslashes into one, so a run of 7 becomes 4 then 1, 8 becomes 5 then 2,
// and 3 stays; looping until 0 catches matches a replacement creates.
TEST(ReplaceFirst, RepeatedUntilNoneCatchesNewOccurrences) {
    for (const auto& [run, left] : {std::pair{7, 1}, std::pair{8, 2}, std::pair{3, 3}}) {
        SCOPED_TRACE(run);
        std::string text(static_cast<std::size_t>(run), '\\');
        while (ReplaceFirst(text, "\\\\\\\\", "\\") != 0) {
        }
        EXPECT_EQ(text, std::string(static_cast<std::size_t>(left), '\\'));
    }
}

// NUL and 0xFF are appended as plain bytes, so the length becomes 4.
TEST(AppendChar, AddsAnyByte) {
    std::string text = "ab";
    AppendChar(text, '\0');
    AppendChar(text, '\xFF');
    EXPECT_EQ(text, std::string("ab\0\xFF", 4));
}

TEST(IntMaxInRange, Cases) {
    EXPECT_EQ(IntMax(3, 2), 3);
    EXPECT_EQ(IntMax(2, 3), 3);
    EXPECT_EQ(IntMax(INT_MIN, INT_MAX), INT_MAX);
    EXPECT_EQ(IntMax(-4, -4), -4);

    // InRange includes both ends, and a range whose low is above its high contains nothing.
    const struct {
        int value, low, high;
        bool expected;
    } cases[] = {
        {5, 1, 10, true},   {1, 1, 10, true},  {10, 1, 10, true}, {0, 1, 10, false},
        {11, 1, 10, false}, {5, 10, 1, false}, {1, 5, 10, false}, {INT_MIN, INT_MIN, INT_MIN, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.value) + " in " + std::to_string(c.low) + ".." + std::to_string(c.high));
        EXPECT_EQ(InRange(c.value, c.low, c.high), c.expected);
    }
}

// The byte at the 1-based pos is returned when allowed is empty or contains it; outside the text
// the first allowed character comes back, or NUL when allowed is empty. nulDP is built with an
// explicit length so its leading NUL counts, and "Sx" at 2 gives NUL because x is not allowed.
TEST(CharAtOr, Cases) {
    const std::string nulDP("\0DP", 3);
    const struct {
        std::string text;
        int pos;
        std::string allowed;
        char expected;
    } cases[] = {
        {"SD", 2, nulDP, 'D'},      {"Sx", 2, nulDP, '\0'},       {"S", 2, "LR", 'L'}, {"SD", 1, "", 'S'},
        {"SD", 0, "", '\0'},        {"SD", -1, "", '\0'},         {"SD", 3, "", '\0'}, {"SD", 0, "LR", 'L'},
        {"SD", INT_MIN, "LR", 'L'}, {"SD", INT_MAX, nulDP, '\0'}, {"", 1, "", '\0'},   {"\xE9", 1, "x\xE9", '\xE9'},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("text \"" + c.text + "\" at " + std::to_string(c.pos));
        EXPECT_EQ(CharAtOr(c.text, c.pos, c.allowed), c.expected);
    }
}

// The quote wraps the text and each occurrence of it inside is doubled; with a two-character quote
// the lone " in a"b is no occurrence, and an empty quote returns the text unchanged.
TEST(QuoteWith, Cases) {
    const struct {
        const char* text;
        const char* quote;
        const char* expected;
    } cases[] = {
        {"/c /r /e /m", "\"", "\"/c /r /e /m\""},
        {"it's", "'", "'it''s'"},
        {"", "\"", "\"\""},
        {"C:\\a\"b\\hcw.exe", "\"", "\"C:\\a\"\"b\\hcw.exe\""},
        {"\"\"", "\"", "\"\"\"\"\"\""},
        {"a\"b", "\"\"", "\"\"a\"b\"\""},
        {"a\"b", "", "a\"b"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " with " + c.quote);
        EXPECT_EQ(QuoteWith(c.text, c.quote), c.expected);
    }
}

// The offset counts from the start of text; an empty search finds offset 0 in a non-empty text but
// nothing in an empty one.
TEST(StrIPos, Cases) {
    const struct {
        const char* text;
        const char* search;
        int offset; // -1: not found
    } cases[] = {
        {"{\\PICT", "\\pict", 1},
        {"{\\pict\\wmetafile8\\picw120", "\\WMETAFILE", 6},
        {"aXbxc", "XC", 3},
        {"abab", "BA", 1},
        {"ab", "abc", -1},
        {"xyzAB", "ab", 3},
        {"xyzA", "ab", -1},
        {"abc", "", 0},
        {"", "", -1},
        {"", "a", -1},
        // Only a to z fold: accented letters and the bytes 32 apart from letters do not.
        {"\xC9T\xC9", "\xE9t\xE9", -1},
        {"x\xE9T\xE9", "\xE9t\xE9", 1},
        {"{", "[", -1},
        {"@", "`", -1},
        {"~", "^", -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " / " + c.search);
        const char* found = StrIPos(c.text, c.search);
        if (c.offset < 0)
            EXPECT_EQ(found, nullptr);
        else
            EXPECT_EQ(found, c.text + c.offset);
    }
}

// StrIPosAfter points just past the match, so \PICW leaves "120"; a null text or search gives
// nullptr.
TEST(StrIPos, AfterPointsBehindTheMatch) {
    const char* text = "{\\pict\\wmetafile8\\picw120";
    EXPECT_STREQ(StrIPosAfter(text, "\\PICW"), "120");
    EXPECT_STREQ(StrIPosAfter(text, "\\PICT"), "\\wmetafile8\\picw120");
    EXPECT_EQ(StrIPosAfter(text, "\\pich"), nullptr);
    EXPECT_EQ(StrIPosAfter(text, ""), text);
    EXPECT_EQ(StrIPosAfter("", ""), nullptr);
    EXPECT_EQ(StrIPos(nullptr, "a"), nullptr);
    EXPECT_EQ(StrIPosAfter(text, nullptr), nullptr);
}

// A match counts only when no letter, byte above 127 or DEL touches it, compared without case.
// start and end are 1-based and cover the blanks around the word: " REF  Topic1" gives 1 to 7,
// from the leading space to the T. A NUL counts as a blank; a miss gives 0 and 0.
TEST(FindWord, Cases) {
    const struct {
        std::string text;
        std::string word;
        bool found;
        int start, end;
    } cases[] = {
        {" REF  Topic1 \\h ", "ref", true, 1, 7},
        {"PREFIX REF x", "REF", true, 7, 12},
        {"REFERENCE", "REF", false, 0, 0},
        {"REF", "REF", true, 1, 4},
        {"a\tREF\r\nb", "REF", true, 2, 8},
        {std::string("a\0REF b", 7), "ref", true, 2, 7},
        {"   REF   ", "REF", true, 1, 10},
        {"ref REF", "REF", true, 1, 5},
        {"xREF REF", "REF", true, 5, 9},
        {"REFREF REF", "REF", true, 7, 11},
        {"x\xE9REF y", "REF", false, 0, 0},
        {"REF\xE9", "REF", false, 0, 0},
        {"REF\x7F", "REF", false, 0, 0},
        {"RE", "REF", false, 0, 0},
        {"", "REF", false, 0, 0},
        {"xx ref", "REF", true, 3, 7},
        {"refREF ref", "Ref", true, 7, 11},
        {"a #1 b", "#1", true, 2, 6},
        {"a#1 #1", "#1", true, 4, 7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("\"" + c.text + "\" / " + c.word);
        // Both start at -1, so a miss passes only if it resets them to 0.
        int start = -1;
        int end = -1;
        EXPECT_EQ(FindWord(c.text, c.word, start, end), c.found);
        EXPECT_EQ(start, c.start);
        EXPECT_EQ(end, c.end);
    }
}

TEST(StrToIntDef, Cases) {
    // No row parses to -99, so a fallback is told apart from a real result.
    constexpr int def = -99;
    // The rows fix the accepted forms: leading spaces but not tabs, no trailing blank, a sign only
    // before decimal digits, and hex with $, x or 0x in either case up to $7FFFFFFF; anything
    // outside the int range gives the default.
    const struct {
        const char* text;
        int expected;
    } cases[] = {
        {"", def},
        {"   ", def},
        {"0", 0},
        {"123", 123},
        {"00012", 12},
        {"  42", 42},
        {"\t42", def},
        {"42 ", def},
        {"+7", 7},
        {"-7", -7},
        {"- 7", def},
        {"+", def},
        {"-", def},
        {"1.5", def},
        {"12a", def},
        {"2147483647", INT_MAX},
        {"2147483648", def},
        {"-2147483648", INT_MIN},
        {"-2147483649", def},
        {"99999999999999999999", def},
        {"$1F", 31},
        {"$1f", 31},
        {"x1F", 31},
        {"X1f", 31},
        {"0x1F", 31},
        {"0X1f", 31},
        {"  $10", 16},
        {"$000000000001", 1},
        {"$7FFFFFFF", INT_MAX},
        {"$80000000", def},
        {"0xFFFFFFFF", def},
        {"$123456789", def},
        {"$", def},
        {"0x", def},
        {"x", def},
        {"$1G", def},
        {"0x 1", def},
        {"-$10", def},
        {"+0x10", def},
        {"$-1", def},
        {"00x10", def},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("\"") + c.text + "\"");
        EXPECT_EQ(StrToIntDef(c.text, def), c.expected);
    }
}

} // namespace
