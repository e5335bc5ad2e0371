// The RTF tokenizer: every control-word form, hex bytes, \bin skipped by count, lines, and the
// skipping of whole groups.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "helpsource/RtfTokenizer.h"
#include "platform/Files.h"
#include "tests/engine/TestFiles.h"

namespace {

// The tokens that `tokenizer` gives, one word each: "{", "}", "W:name" or "W:name=N", "S:x",
// "H:hh", "T:text", "B:N" (and " cut" when the data ended first); with `lines`, each token
// followed by "@" and its line. A group that opens with the word "skip" is skipped whole
// ("skipped" or "skip failed", with the current line behind it).
std::string Tokens(TRtfTokenizer& tokenizer, bool lines = false) {
    std::string out;
    bool groupOpened = false;
    for (;;) {
        const TRtfToken token = tokenizer.Next();
        if (token == TRtfToken::End)
            break;
        if (!out.empty())
            out += ' ';
        if (groupOpened && token == TRtfToken::Word && tokenizer.Word() == "skip") {
            const bool skipped = tokenizer.SkipGroup();
            out += (skipped ? "skipped@" : "skip failed@") + std::to_string(tokenizer.CurrentLine());
            if (!skipped && tokenizer.BinaryCut())
                out += " cut";
            groupOpened = false;
            continue;
        }
        groupOpened = token == TRtfToken::GroupOpen;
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
        if (lines)
            out += "@" + std::to_string(tokenizer.Line());
    }
    return out;
}

std::string Tokens(const std::string& rtf) {
    TRtfTokenizer tokenizer(rtf.data(), rtf.size());
    return Tokens(tokenizer);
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

// A document with every form, long words and numbers, runs over line ends (LF and CR LF),
// skipped groups and \bin data, repeated `times` times, so that block ends fall everywhere in it.
std::string MixedDocument(int times) {
    std::string rtf = "{\\rtf1\\ansi ";
    for (int i = 0; i < times; ++i) {
        const std::string n = std::to_string(i);
        rtf += "{\\b" + n + " bold " + n + "}\\par\r\n";
        rtf += "text over\nlines\r\nand\r\n\r\nblank lines\n{\\i x}\n";
        rtf += "\\" + std::string(static_cast<std::size_t>(1 + i % 40), static_cast<char>('a' + i % 26)) +
               std::to_string(i * 7919) + " ";
        rtf += "\\li-" + std::string(static_cast<std::size_t>(1 + i % 12), '9') + "\\'e9\\'E\\'zz";
        rtf += "\\{\\}\\\\\\~\\_\\-\\*\\|\\\n\\\r\n";
        rtf += "{\\skip a{b}\\}c\\bin3 }}}\nd{\\bin2 {{}} e}";
        rtf += "\\bin4 {}\\}\\u8364?\\uc2\\u-3913??";
        rtf += "\ttab\x01" + std::string(static_cast<std::size_t>(i % 300), 'w') + "\n";
    }
    rtf += "}";
    return rtf;
}

TEST(RtfTokenizer, AFileGivesTheTokensOfTheSameBytesInMemory) {
    TTempFolder folder;
    const std::vector<std::string> documents = {
        MixedDocument(3),
        MixedDocument(3000),
        // Ends that cut a word, a run, a hex byte and \bin data.
        MixedDocument(20) + "{\\skip never closed",
        MixedDocument(20) + "\\abcdefghijklmnopqrstuvwxyz",
        MixedDocument(20) + "text\r\n",
        MixedDocument(20) + "\\'4",
        MixedDocument(20) + "\\bin99 {}",
        MixedDocument(20) + "{\\skip \\bin99 {}",
    };
    for (std::size_t d = 0; d < documents.size(); ++d) {
        SCOPED_TRACE("document " + std::to_string(d));
        const std::string& rtf = documents[d];
        TRtfTokenizer inMemory(rtf.data(), rtf.size());
        const std::string expected = Tokens(inMemory, true);
        const std::string path = folder / ("doc" + std::to_string(d) + ".rtf");
        WriteWholeFile(path, rtf);
        for (const std::size_t blockSize : {std::size_t(1), std::size_t(2), std::size_t(3), std::size_t(7),
                                            std::size_t(64), std::size_t(4096), std::size_t(0)}) {
            if (blockSize != 0 && blockSize < 64 && rtf.size() > 100000)
                continue; // a byte at a time would take long; the short documents have these
            SCOPED_TRACE("blocks of " + std::to_string(blockSize));
            const FileHandle file = OpenFileForReading(path);
            TRtfTokenizer tokenizer(file, blockSize);
            EXPECT_EQ(Tokens(tokenizer, true), expected);
        }
    }
}

} // namespace
