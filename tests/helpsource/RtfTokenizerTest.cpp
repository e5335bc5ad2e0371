// The RTF tokenizer: every control-word form, hex bytes, \bin skipped by count, lines, and the
// skipping of whole groups.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "helpsource/RtfTokenizer.h"
#include "platform/Files.h"
#include "tests/engine/TestFiles.h"

namespace {

// The tokens that `tokenizer` gives, one word each: "{", "}", "W:name" or "W:name=N", "S:x",
// "H:hh", "T:text", "B:N" (and " cut" when the data ended first); with `lines`, each token
// followed by "@" and its line. A group that opens with the word "skip" is skipped whole
// ("skipped" or "skip failed", with the current line behind it). With `details`, words carry
// "#" and their WordId, and runs of text holding a byte below 32 a "^".
std::string Tokens(TRtfTokenizer& tokenizer, bool lines = false, bool details = false) {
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
            if (details)
                out += "#" + std::to_string(static_cast<int>(tokenizer.WordId()));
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
            if (details && tokenizer.TextHasControl())
                out += '^';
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

std::vector<TTokenCase> EveryFormCases() {
    return {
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
}

TEST(RtfTokenizer, EveryForm) {
    for (const TTokenCase& c : EveryFormCases()) {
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

// The words of RtfWords.h by name, built here from its lists, apart from the tokenizer's table.
const std::map<std::string, TRtfWord>& ReferenceWords() {
    static const std::map<std::string, TRtfWord> words = [] {
        std::map<std::string, TRtfWord> m;
#define QUILLAN_RTF_TEST_ADD(name) m[#name] = TRtfWord::name;
        QUILLAN_RTF_WORDS(QUILLAN_RTF_TEST_ADD)
#undef QUILLAN_RTF_TEST_ADD
#define QUILLAN_RTF_TEST_ADD(name) m[#name] = TRtfWord::OtherUnderline;
        QUILLAN_RTF_UNDERLINES(QUILLAN_RTF_TEST_ADD)
#undef QUILLAN_RTF_TEST_ADD
#define QUILLAN_RTF_TEST_ADD(name) m[#name] = TRtfWord::Skipped;
        QUILLAN_RTF_SKIPPED(QUILLAN_RTF_TEST_ADD)
#undef QUILLAN_RTF_TEST_ADD
        m["template"] = TRtfWord::Skipped;
        return m;
    }();
    return words;
}

TEST(RtfWords, EveryWordOfTheListsIsFoundAndOthersAreNot) {
    for (const auto& [name, word] : ReferenceWords()) {
        SCOPED_TRACE(name);
        EXPECT_EQ(FindRtfWord(name.data(), name.size()), word);
    }
    for (const std::string other : {"widctlpar", "bi", "binx", "uldbx", "pardx", "ulthdashddd", "colorschememappin",
                                    "listoverridetables", "a", "z"}) {
        SCOPED_TRACE(other);
        EXPECT_EQ(FindRtfWord(other.data(), other.size()), TRtfWord::None);
    }
}

// The tokens of `rtf` as Tokens(tokenizer, true, true) gives them, read one byte at a time in the
// plainest way, for comparison with the tokenizer's faster paths.
std::string ReferenceTokens(const std::string& rtf) {
    const std::size_t n = rtf.size();
    std::size_t i = 0;
    int line = 1;
    auto at = [&](std::size_t k) { return k < n ? static_cast<int>(static_cast<unsigned char>(rtf[k])) : -1; };
    auto isLetter = [](int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    auto isDigit = [](int c) { return c >= '0' && c <= '9'; };
    auto hexDigit = [](int c) {
        return c >= '0' && c <= '9'   ? c - '0'
               : c >= 'a' && c <= 'f' ? c - 'a' + 10
               : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                      : -1;
    };
    // A word's parameter and the blank behind it.
    auto readParam = [&](bool& has, long long& value) {
        has = false;
        value = 0;
        bool negative = false;
        if (at(i) == '-') {
            ++i;
            if (!isDigit(at(i)))
                return;
            negative = true;
        }
        while (isDigit(at(i))) {
            value = std::min(value * 10 + (at(i) - '0'), 100000000000LL);
            has = true;
            ++i;
        }
        value = negative ? std::max(-value, -2147483648LL) : std::min(value, 2147483647LL);
    };
    // Skips `count` bytes of \bin data; false when the data end first.
    auto skipBinary = [&](long long count) {
        if (static_cast<unsigned long long>(count) > n - i) {
            i = n;
            return false;
        }
        i += static_cast<std::size_t>(count);
        return true;
    };
    std::string out;
    auto emit = [&](const std::string& token, int tokenLine) {
        if (!out.empty())
            out += ' ';
        out += token + "@" + std::to_string(tokenLine);
    };
    bool groupOpened = false;
    for (;;) {
        const int c = at(i);
        if (c < 0)
            break;
        if (c == '\n' || c == '\r') {
            line += c == '\n';
            ++i;
            continue;
        }
        const int tokenLine = line;
        const bool afterOpen = groupOpened;
        groupOpened = false;
        if (c == '{' || c == '}') {
            ++i;
            emit(std::string(1, static_cast<char>(c)), tokenLine);
            groupOpened = c == '{';
            continue;
        }
        if (c != '\\') {
            std::string text;
            bool control = false;
            for (int d = at(i); d >= 0 && d != '\\' && d != '{' && d != '}'; d = at(++i)) {
                if (d == '\n' || d == '\r') {
                    line += d == '\n';
                    continue;
                }
                control = control || d < 32;
                text += static_cast<char>(d);
            }
            emit("T:" + text + (control ? "^" : ""), tokenLine);
            continue;
        }
        const int d = at(++i);
        if (d < 0)
            break;
        if (isLetter(d)) {
            std::string word;
            while (isLetter(at(i)))
                word += static_cast<char>(at(i++));
            bool has = false;
            long long value = 0;
            readParam(has, value);
            if (at(i) == ' ')
                ++i;
            if (word == "bin") {
                const long long count = has && value > 0 ? value : 0;
                const bool whole = skipBinary(count);
                emit("B:" + std::to_string(count) + (whole ? "" : " cut"), tokenLine);
                continue;
            }
            if (afterOpen && word == "skip") {
                // Skipped as SkipGroup does: braces counted, a backslash takes the byte behind it,
                // \bin data passed over by its count.
                long depth = 1;
                bool skipped = false, cut = false;
                while (!skipped && !cut && at(i) >= 0) {
                    const int e = at(i++);
                    if (e == '\n')
                        ++line;
                    else if (e == '{')
                        ++depth;
                    else if (e == '}')
                        skipped = --depth == 0;
                    else if (e == '\\') {
                        std::string inner;
                        while (isLetter(at(i)))
                            inner += static_cast<char>(at(i++));
                        if (inner == "bin") {
                            readParam(has, value);
                            if (at(i) == ' ')
                                ++i;
                            cut = !skipBinary(has && value > 0 ? value : 0);
                        } else if (inner.empty() && at(i) >= 0) {
                            line += at(i) == '\n';
                            ++i;
                        }
                    }
                }
                if (!out.empty())
                    out += ' ';
                out += (skipped ? "skipped@" : "skip failed@") + std::to_string(line) + (cut ? " cut" : "");
                continue;
            }
            const auto found = ReferenceWords().find(word);
            const TRtfWord id = found == ReferenceWords().end() ? TRtfWord::None : found->second;
            emit("W:" + word.substr(0, 32) + (has ? "=" + std::to_string(value) : "") + "#" +
                     std::to_string(static_cast<int>(id)),
                 tokenLine);
            continue;
        }
        ++i;
        if (d == '\'') {
            const int high = hexDigit(at(i));
            int byte = 0;
            if (high >= 0) {
                ++i;
                const int low = hexDigit(at(i));
                byte = low < 0 ? high : high * 16 + low;
                i += low >= 0;
            }
            char hex[8];
            std::snprintf(hex, sizeof hex, "%02x", byte);
            emit(std::string("H:") + hex, tokenLine);
            continue;
        }
        if (d == '\n' || d == '\r') {
            if (d == '\r' && at(i) == '\n')
                ++i;
            line += d == '\n' || at(i - 1) == '\n';
            emit("W:par#" + std::to_string(static_cast<int>(TRtfWord::par)), tokenLine);
            continue;
        }
        emit(std::string("S:") + static_cast<char>(d), tokenLine);
    }
    return out;
}

// `count` of the pieces, one after the other, chosen at random from `seed` on.
std::string JoinAtRandom(const std::vector<std::string>& pieces, std::uint32_t seed, std::size_t count) {
    std::string rtf;
    std::uint32_t state = seed;
    for (std::size_t k = 0; k < count; ++k) {
        state = state * 1664525u + 1013904223u;
        rtf += pieces[(state >> 8) % pieces.size()];
    }
    return rtf;
}

// Small pieces of RTF, each an edge of some path of the tokenizer, put together at random.
std::string RandomDocument(std::uint32_t seed, std::size_t pieces) {
    // clang-format off
    static const std::vector<std::string> Pieces = {
        "{", "}", "\\par ", "\\pard\\plain ", "\\b", "\\b0 ", "\\fs24", "\\li-360", "\\fi-", "\\ri0\\sa120 ",
        "\\lang1033\\langfe1033\\cgrid ", "\\widctlpar", "\\adjustright", "\\u8364?", "\\uc2\\u-3913??",
        "\\u-32768", "\\'e9", "\\'E", "\\'z", "\\'", "\\{", "\\}", "\\\\", "\\~", "\\*", "\\\n", "\\\r\n", "\\\r",
        "\n", "\r\n", "\r", " ", "plain words of text ", "tab\there", std::string("nul\0byte", 8), "\x01\x1f",
        "\xe9\xff\x80 high bytes ", "\\bin3 {}\\", "\\bin0 ", "\\bin", "\\bin-5 x", "\\binary ",
        "\\li2147483647 ", "\\li2147483648 ", "\\li-2147483648 ", "\\li-2147483649", "\\li99999999999999999999 ",
        "\\li000000000000000000000000001 ", "\\abcdefghijklmnop", "\\abcdefghijklmno1 ",
        "\\abcdefghijklmnopqrstuvwxyzabcdefghij5 ", "\\colorschememapping ", "\\listoverridetable", "\\trowd",
        "\\cellx1440", "{\\skip a{b}\\}c\\bin3 }}}\nd}", "{\\skip \\\n\\'7d\\binary}", "{\\*\\bkmkstart x}",
        std::string(70, 'w'), std::string(40, ' '), "\\ulnone\\uldb\\ulth", "\\tab", "x\\line y",
    };
    // clang-format on
    return JoinAtRandom(Pieces, seed, pieces);
}

TEST(RtfTokenizer, AgreesWithAPlainByteByByteReading) {
    auto tokens = [](const std::string& rtf) {
        TRtfTokenizer tokenizer(rtf.data(), rtf.size());
        return Tokens(tokenizer, true, true);
    };
    // The fixed cases of EveryForm, then documents put together at random, each read in memory
    // behind padding, so that every token meets the end of the data at every distance.
    // clang-format off
    std::vector<std::string> documents = {"", "\\", "\\b", "\\b1", "\\b-", "\\'", "\\'4", "\\bin", "\\bin5",
                                          "{\\skip", "x\r", "\\" + std::string(16, 'a'), "\\" + std::string(15, 'a')};
    // clang-format on
    for (const TTokenCase& c : EveryFormCases())
        documents.push_back(c.Rtf);
    for (std::uint32_t seed = 1; seed <= 40; ++seed)
        documents.push_back(RandomDocument(seed, seed * 10));
    for (std::size_t d = 0; d < documents.size(); ++d) {
        for (std::size_t pad = 0; pad < 80; ++pad) {
            const std::string rtf = std::string(pad, '\n') + documents[d];
            ASSERT_EQ(tokens(rtf), ReferenceTokens(rtf)) << "document " << d << ", padding " << pad;
        }
    }
    // Skipped groups with an escaped byte, a line end, a brace or "\bin" at every distance from
    // the group's start.
    for (const char* inner : {"\\}", "\\{", "\\\\", "\\\n", "\n", "{}", "\\bin1 }", "\\binx}", "\\'7d"}) {
        for (std::size_t at = 0; at < 70; ++at) {
            const std::string rtf = "{\\skip " + std::string(at, 'x') + inner + std::string(40, 'y') + "}z{\\skip " +
                                    std::string(at, 'h') + inner + "}" + std::string(40, 'w');
            ASSERT_EQ(tokens(rtf), ReferenceTokens(rtf)) << rtf;
        }
    }
}

TEST(RtfTokenizer, AFileReadInBlocksAgreesWithAPlainReadingAtEveryOffset) {
    TTempFolder folder;
    for (std::uint32_t seed = 100; seed < 104; ++seed) {
        const std::string document = RandomDocument(seed, 300);
        for (std::size_t pad = 0; pad < 67; ++pad) {
            SCOPED_TRACE("seed " + std::to_string(seed) + ", padding " + std::to_string(pad));
            const std::string rtf = std::string(pad, '\n') + document;
            const std::string expected = ReferenceTokens(rtf);
            const std::string path = folder / "doc.rtf";
            WriteWholeFile(path, rtf);
            for (const std::size_t blockSize :
                 {std::size_t(1), std::size_t(7), std::size_t(64), std::size_t(67), std::size_t(200), std::size_t(0)}) {
                SCOPED_TRACE("blocks of " + std::to_string(blockSize));
                const FileHandle file = OpenFileForReading(path);
                TRtfTokenizer tokenizer(file, blockSize);
                ASSERT_EQ(Tokens(tokenizer, true, true), expected);
            }
        }
    }
}

// Runs of words as word processors write them before each paragraph (the tokenizer hands a
// repeated run out from a record of it), mixed with runs that differ from them in one byte, in
// the byte behind them or in what ends them, runs too long to keep, and short runs.
std::string RepeatedRunsDocument(std::uint32_t seed, std::size_t pieces) {
    const std::string run = "\\pard\\plain \\ql \\li0\\ri0\\widctlpar\\aspalpha\\fs24\\lang1033";
    std::string longRun;
    for (int i = 0; i < 40; ++i)
        longRun += "\\li" + std::to_string(i) + "\\aspnum";
    // clang-format off
    const std::vector<std::string> Pieces = {
        run + " x", run + " x", run + " x", run + "{x}", run + "0 x", run + "-1 x", run + "\\'e9", run + "\\b x",
        run + "\\*", run + "\\{", run + "\\abcdefghijklmnopq x", run + "\\li1234567890 x", run + "\\bin2 {}x",
        run + "\r\n", run + "\\\r\n", run + "\\", "\\pard\\plain \\ql \\li1\\ri0\\widctlpar\\aspalpha\\fs24\\lang1033 x",
        "\\pard\\plain \\ql \\li0\\ri0\\widctlpar\\aspalpha\\fs24\\lang1033", "\\plain \\ql \\li0\\ri0 x",
        longRun + " x", longRun.substr(0, 250) + " x", longRun.substr(0, 270) + " x", "\\b\\i\\ul\\v x",
        "\\uc1\\u8364\\widctlpar\\aspalpha\\aspnum\\b x", "{\\pard\\plain \\skip\\ql \\li0\\ri0 x}", "text ", "\n",
        // Short words on their own, and words that begin or end like them.
        "{\\b x}", "{\\b0 x}", "\\par ", "\\par\r\n", "\\fs20 x", "\\li- x", "\\b \\i x", "\\bb x", "\\b1 x", "\\pa x",
        "\\abcdef x", "\\abcdefg x", "\\u8364 x", "\\b  x", "\\b\tx", "\\b -x",
    };
    // clang-format on
    return JoinAtRandom(Pieces, seed, pieces);
}

TEST(RtfTokenizer, RepeatedRunsOfWordsReadAsTheFirstTime) {
    TTempFolder folder;
    for (std::uint32_t seed = 1; seed < 5; ++seed) {
        const std::string document = RepeatedRunsDocument(seed, 200);
        // Padding moves the block ends to every place in the runs.
        for (std::size_t pad = 0; pad < 67; pad += seed) {
            SCOPED_TRACE("seed " + std::to_string(seed) + ", padding " + std::to_string(pad));
            const std::string rtf = std::string(pad, '\n') + document;
            const std::string expected = ReferenceTokens(rtf);
            TRtfTokenizer inMemory(rtf.data(), rtf.size());
            ASSERT_EQ(Tokens(inMemory, true, true), expected);
            const std::string path = folder / "doc.rtf";
            WriteWholeFile(path, rtf);
            for (const std::size_t blockSize : {std::size_t(7), std::size_t(67), std::size_t(200), std::size_t(0)}) {
                SCOPED_TRACE("blocks of " + std::to_string(blockSize));
                const FileHandle file = OpenFileForReading(path);
                TRtfTokenizer tokenizer(file, blockSize);
                ASSERT_EQ(Tokens(tokenizer, true, true), expected);
            }
        }
    }
}

// The tokens that a reader acting on known words only sees, each with its line: words of WordId()
// None are left out (and counted in `unknown`); with `pass`, PassUnknownWords follows each word.
std::string KnownTokens(TRtfTokenizer& tokenizer, bool pass, int& unknown) {
    std::string out;
    for (TRtfToken token; (token = tokenizer.Next()) != TRtfToken::End;) {
        switch (token) {
        case TRtfToken::Word:
            if (tokenizer.WordId() == TRtfWord::None) {
                ++unknown;
                continue;
            }
            out += "W:" + std::string(tokenizer.Word()) +
                   (tokenizer.HasParam() ? "=" + std::to_string(tokenizer.Param()) : "");
            if (pass)
                tokenizer.PassUnknownWords();
            break;
        case TRtfToken::Text:
            out += "T:" + std::string(tokenizer.Text());
            break;
        case TRtfToken::Binary:
            out += "B:" + std::to_string(tokenizer.BinaryLength());
            break;
        default:
            out += std::to_string(static_cast<int>(token)) + ":" + tokenizer.Symbol() +
                   std::to_string(tokenizer.HexByte());
            break;
        }
        out += "@" + std::to_string(tokenizer.Line()) + " ";
    }
    return out;
}

TEST(RtfTokenizer, PassingOverUnknownWordsLeavesTheOthersAsTheyWere) {
    TTempFolder folder;
    // Paragraphs that begin the same way, with other runs between them.
    std::string rtf;
    for (std::uint32_t k = 0; k < 500; ++k)
        rtf += "\\pard\\plain \\ql \\li0\\ri0\\widctlpar\\aspalpha\\fs24\\lang1033 x\\par\r\n" +
               RepeatedRunsDocument(k, 3);
    int unknownRead = 0;
    TRtfTokenizer reading(rtf.data(), rtf.size());
    const std::string expected = KnownTokens(reading, false, unknownRead);
    int unknownLeft = 0;
    TRtfTokenizer passing(rtf.data(), rtf.size());
    EXPECT_EQ(KnownTokens(passing, true, unknownLeft), expected);
    // The three unknown words of each paragraph's start but the first are passed over.
    EXPECT_GE(unknownRead - unknownLeft, 3 * 499);
    const std::string path = folder / "doc.rtf";
    WriteWholeFile(path, rtf);
    for (const std::size_t blockSize : {std::size_t(7), std::size_t(67), std::size_t(0)}) {
        SCOPED_TRACE("blocks of " + std::to_string(blockSize));
        const FileHandle file = OpenFileForReading(path);
        TRtfTokenizer tokenizer(file, blockSize);
        int unknown = 0;
        EXPECT_EQ(KnownTokens(tokenizer, true, unknown), expected);
    }
}

} // namespace
