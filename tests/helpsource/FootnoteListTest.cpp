// The lists in K, A and "!" footnotes, as the reader and the footnotes-only scanner both split them.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "helpsource/HelpCommands.h"

namespace {

std::vector<std::string> Texts(const std::vector<TFootnoteText>& list, int line) {
    std::vector<std::string> texts;
    for (const TFootnoteText& item : list) {
        EXPECT_EQ(item.Line, line) << item.Text;
        texts.push_back(item.Text);
    }
    return texts;
}

TEST(FootnoteListTest, BodyLosesBlanksAndRepeatedMark) {
    EXPECT_EQ(FootnoteBody("  # ctx_one \t", '#'), "ctx_one");
    EXPECT_EQ(FootnoteBody("K", 'K'), "");
    // Only the first mark goes; a different first character stays.
    EXPECT_EQ(FootnoteBody("##x", '#'), "#x");
    EXPECT_EQ(FootnoteBody(" $Title", '#'), "$Title");
}

TEST(FootnoteListTest, KeywordsSplitAtSemicolonsAndCountEmptyOnes) {
    struct TCase {
        const char* Text;
        std::vector<std::string> Keywords;
        int Empty;
    };
    const TCase cases[] = {
        {"alpha", {"alpha"}, 0},
        {" alpha ; beta gamma ;\tdelta", {"alpha", "beta gamma", "delta"}, 0},
        {"alpha;", {"alpha"}, 0}, // a final ";" is allowed
        {"alpha;;beta", {"alpha", "beta"}, 1},
        {"alpha; ;", {"alpha"}, 1}, // the blank one counts, the final ";" does not
        {"", {}, 1},                // an empty footnote
        {";alpha", {"alpha"}, 1},
        {";", {}, 1},
    };
    for (const TCase& c : cases) {
        std::vector<TFootnoteText> list{{"before", 3}};
        EXPECT_EQ(AddFootnoteKeywords(c.Text, 3, list), c.Empty) << c.Text;
        std::vector<std::string> expected{"before"};
        expected.insert(expected.end(), c.Keywords.begin(), c.Keywords.end());
        EXPECT_EQ(Texts(list, 3), expected) << c.Text;
    }
}

TEST(FootnoteListTest, MacrosSplitOutsideQuotesAndParentheses) {
    struct TCase {
        const char* Text;
        std::vector<std::string> Macros;
    };
    const TCase cases[] = {
        {"CloseWindow()", {"CloseWindow()"}},
        {" A() ; B(1) ;", {"A()", "B(1)"}},
        {"JumpId(\"a;b\", `c;d'); Next()", {"JumpId(\"a;b\", `c;d')", "Next()"}},
        {"IfThen(IsMark(`m'), SetMark(`n'; 1)); X()", {"IfThen(IsMark(`m'), SetMark(`n'; 1))", "X()"}},
        {"Outer(Inner(1;2);3);Last()", {"Outer(Inner(1;2);3)", "Last()"}},
        {";; ;", {}},
        // An unbalanced ")" lets the next ";" split again.
        {"A()); B()", {"A())", "B()"}},
    };
    for (const TCase& c : cases) {
        std::vector<TFootnoteText> macros;
        AddFootnoteMacros(c.Text, 7, macros);
        EXPECT_EQ(Texts(macros, 7), c.Macros) << c.Text;
    }
}

} // namespace
