// The RTF tokenizer: every control-word form, hex bytes, \bin skipped by count, lines, and the
// skipping of whole groups.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "helpsource/RtfTokenizer.h"

namespace {

// The tokens of `rtf`, one word each: "{", "}", "W:name" or "W:name=N", "S:x", "H:hh", "T:text",
// "B:N" (and " cut" when the data ended first).
std::string Tokens(const std::string& rtf) {
    TRtfTokenizer tokenizer(rtf.data(), rtf.size());
    std::string out;
    for (;;) {
        const TRtfToken token = tokenizer.Next();
        if (token == TRtfToken::End)
            break;
        if (!out.empty())
            out += ' ';
        char hex[8];
        switch (token) {
        case TRtfToken::GroupOpen:
            out += '{';
            break;
        case TRtfToken::GroupClose:
            out += '}';
            break;
        case TRtfToken::Word:
            out += "W:" + std::string(tokenizer.Word());
            if (tokenizer.HasParam())
                out += "=" + std::to_string(tokenizer.Param());
            break;
        case TRtfToken::Symbol:
            out += std::string("S:") + tokenizer.Symbol();
            break;
        case TRtfToken::Hex:
            std::snprintf(hex, sizeof hex, "%02x", tokenizer.HexByte());
            out += std::string("H:") + hex;
            break;
        case TRtfToken::Text:
            out += "T:" + std::string(tokenizer.Text());
            break;
        case TRtfToken::Binary:
            out += "B:" + std::to_string(tokenizer.BinaryLength()) + (tokenizer.BinaryCut() ? " cut" : "");
            break;
        case TRtfToken::End:
            break;
        }
    }
    return out;
}

struct TTokenCase {
    const char* Name;
    std::string Rtf;
    const char* Expected;
};

TEST(RtfTokenizer, EveryForm) {
    const TTokenCase cases[] = {
        {"a word without parameter", "\\b", "W:b"},
        {"a word with parameter, its blank used up", "\\b0 x", "W:b=0 T:x"},
        {"a negative parameter", "\\fi-360x", "W:fi=-360 T:x"},
        {"only one blank is the delimiter", "\\i  x", "W:i T: x"},
        {"words one after the other", "\\par\\pard\\plain", "W:par W:pard W:plain"},
        {"a parameter beyond 32 bits is held to the range", "\\li12345678901 \\li-12345678901",
         "W:li=2147483647 W:li=-2147483648"},
        {"a word longer than 32 letters is cut", "\\" + std::string(40, 'a') + " x",
         "W:aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa T:x"},
        {"a lone minus after a word is dropped", "\\li-x", "W:li T:x"},
        {"a word ended by a digit-free byte", "\\b\\'e9", "W:b H:e9"},
        {"hex bytes in either case", "\\'e9\\'E9\\'0a", "H:e9 H:e9 H:0a"},
        {"a hex byte with one digit", "\\'e", "H:0e"},
        {"a hex byte without digits", "\\'zz", "H:00 T:zz"},
        {"control symbols", "\\{\\}\\\\\\~\\_\\-\\*\\|", "S:{ S:} S:\\ S:~ S:_ S:- S:* S:|"},
        {"groups", "{{x}}", "{ { T:x } }"},
        {"line ends are no text", "ab\r\ncd\ne", "T:abcde"},
        {"a backslash before a line end is a paragraph mark", "a\\\r\nb\\\nc", "T:a W:par T:b W:par T:c"},
        {"a backslash at the very end", "x\\", "T:x"},
        {"\\bin skips its count, braces and backslashes inside", "\\bin5 {}}\\x}y", "B:5 } T:y"},
        {"\\bin0 skips nothing", "\\bin0 x", "B:0 T:x"},
        {"\\bin without parameter skips nothing", "\\bin x", "B:0 T:x"},
        {"\\bin with a count beyond the data is cut", "\\bin1000000000 {{{", "B:1000000000 cut"},
        {"\\binary is no \\bin", "\\binary x", "W:binary T:x"},
        {"\\u with its parameter", "\\u8364?\\u-3913?", "W:u=8364 T:? W:u=-3913 T:?"},
    };
    for (const TTokenCase& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(Tokens(c.Rtf), c.Expected);
    }
}

TEST(RtfTokenizer, CountsLines) {
    const std::string rtf = "{\\rtf1\r\n\\b x\r\n\r\ny}";
    TRtfTokenizer tokenizer(rtf.data(), rtf.size());
    std::vector<int> lines;
    while (tokenizer.Next() != TRtfToken::End)
        lines.push_back(tokenizer.Line());
    // "{", "\rtf1", "\b", "x y" (one run over the empty line), "}".
    EXPECT_EQ(lines, (std::vector<int>{1, 1, 2, 2, 4}));
}

TEST(RtfTokenizer, SkipsAWholeGroup) {
    // Behind the first "{": an escaped brace, a nested group and \bin data with braces.
    const std::string rtf = "{a{\\}\\bin2 }}}b\nc}d";
    TRtfTokenizer tokenizer(rtf.data(), rtf.size());
    ASSERT_EQ(tokenizer.Next(), TRtfToken::GroupOpen);
    EXPECT_TRUE(tokenizer.SkipGroup());
    ASSERT_EQ(tokenizer.Next(), TRtfToken::Text);
    EXPECT_EQ(tokenizer.Text(), "d");
    EXPECT_EQ(tokenizer.Line(), 2);
}

TEST(RtfTokenizer, SkippingAGroupThatNeverClosesStopsAtTheEnd) {
    for (const std::string& rtf : std::vector<std::string>{"{abc{", "{\\bin9 }", "{" + std::string(100000, '{')}) {
        TRtfTokenizer tokenizer(rtf.data(), rtf.size());
        ASSERT_EQ(tokenizer.Next(), TRtfToken::GroupOpen);
        EXPECT_FALSE(tokenizer.SkipGroup());
        EXPECT_EQ(tokenizer.Next(), TRtfToken::End);
    }
}

} // namespace
