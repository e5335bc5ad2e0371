/*
 * Tests the text helpers behind generated HTML pages: escaping markup, turning topic contexts into
 * unique file names, mapping language identifiers to tags, converting code-page bytes to UTF-8,
 * and writing CSS numbers and colours. Number formatting is held to printf's own output over wide
 * ranges rather than to a few chosen values. Every code-page conversion is also passed through
 * IsValidUtf8, which has its own test here. The page-name cases share one `taken` set, so their
 * order matters.
 */
#include "html/HtmlText.h"

#include <gtest/gtest.h>

#include <cstdio>

TEST(HtmlTextTest, EscapesMarkupCharacters) {
    // Of the two quote marks only the double one is escaped; the apostrophe passes through, and
    // bytes above 0x7F are copied unchanged.
    EXPECT_EQ(HtmlEscape("a < b && c > \"d\" 'e'"), "a &lt; b &amp;&amp; c &gt; &quot;d&quot; 'e'");
    EXPECT_EQ(HtmlEscape(""), "");
    EXPECT_EQ(HtmlEscape("\xC3\xA9t\xC3\xA9"), "\xC3\xA9t\xC3\xA9");
}

TEST(HtmlTextTest, PageNamesAreSafeAndUnique) {
    struct Case {
        const char* context;
        const char* page;
    };
    // The cases run in order against one shared set, and each call records its name. So "setup2"
    // and "SETUP2" collide with "Setup2" regardless of case and get -2 and -3. Bytes outside the
    // kept set are written as "_" and two hex digits: '.' is 0x2E and gives "_2E". An empty
    // context becomes "topic".
    const Case cases[] = {
        {"Setup2", "Setup2.html"},   {"setup2", "setup2-2.html"}, // the same name on a disk that ignores case
        {"SETUP2", "SETUP2-3.html"}, {"_Toc449000001", "_Toc449000001.html"},
        {"a.b", "a_2Eb.html"},       {"a/b\\c", "a_2Fb_5Cc.html"},
        {"..", "_2E_2E.html"},       {"", "topic.html"},
        {"x y", "x_20y.html"},       {"\xE9t\xE9", "_E9t_E9.html"},
        {"index", "index-2.html"}, // the site's own pages are taken
    };
    // Seeded with "index" so that a context of that name has to take a suffix.
    std::unordered_set<std::string> taken{"index"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.context);
        EXPECT_EQ(UniquePageName(c.context, taken), c.page);
    }
    std::unordered_set<std::string> fresh;
    // A fresh set, so the only change to 300 letters is the cut to 200 before ".html".
    EXPECT_EQ(UniquePageName(std::string(300, 'a'), fresh), std::string(200, 'a') + ".html");
}

TEST(HtmlTextTest, LanguageTagsFromLanguageIdentifiers) {
    struct Case {
        unsigned lcid;
        const char* tag;
    };
    // An identifier with no known tag, such as 0xFFFF, falls back to "en".
    const Case cases[] = {{0x0409, "en-US"}, {0x0405, "cs-CZ"}, {0x0419, "ru-RU"},
                          {0x0407, "de-DE"}, {0x0809, "en-GB"}, {0xFFFF, "en"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lcid);
        EXPECT_EQ(LanguageTagFromLcid(c.lcid), c.tag);
    }
}

TEST(HtmlTextTest, CodePagesToUtf8) {
    struct Case {
        unsigned codePage;
        const char* bytes;
        const char* utf8;
    };
    const Case cases[] = {
        {1252, "caf\xE9 \x80", "caf\xC3\xA9 \xE2\x82\xAC"},
        {1250, "\x9E\x6C\x75\x9D\x6F\x75\xE8\x6B\xFD",
         "\xC5\xBE"
         "lu\xC5\xA5ou\xC4\x8Dk\xC3\xBD"},
        {1251, "\xCF\xF0\xE8\xE2\xE5\xF2", "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82"},
        {1252, "plain ASCII", "plain ASCII"},
        {932, "\x82\xA0", "\xE3\x81\x82"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.codePage);
        // Each case builds its own converter, so no state carries over from one code page to the
        // next.
        TCodePageText converter(c.codePage);
        const std::string out = converter.ToUtf8(c.bytes);
        EXPECT_EQ(out, c.utf8);
        EXPECT_TRUE(IsValidUtf8(out));
    }
}

TEST(HtmlTextTest, CodePagesOfOneByteACharacterHaveATableThatAgreesWithTheConverter) {
    struct Case {
        unsigned codePage;
        bool singleByte;
    };
    const Case cases[] = {{1252, true}, {1250, true}, {1251, true}, {1253, true}, {437, true},
                          {850, true},  {0, true},    {932, false}, {936, false}, {950, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.codePage);
        TCodePageText converter(c.codePage);
        const TCodePageText::TByteText* table = converter.ByteTable();
        // Only single-byte code pages have a table. For 932, 936 and 950 ByteTable gives null and
        // the loop moves on, while code page 0 counts as single-byte here.
        ASSERT_EQ(table != nullptr, c.singleByte);
        if (!table)
            continue;
        for (int b = 0; b < 256; ++b) {
            SCOPED_TRACE(b);
            const std::string text(table[b].Bytes, table[b].Length);
            // The table entry for each of the 256 bytes must equal what ToUtf8 gives for that byte
            // alone, and no byte may map to nothing.
            EXPECT_EQ(text, converter.ToUtf8(std::string(1, static_cast<char>(b))));
            EXPECT_TRUE(IsValidUtf8(text));
            EXPECT_FALSE(text.empty());
        }
    }
    // Spot checks of the table itself.
    TCodePageText ansi(1252);
    EXPECT_EQ(std::string(ansi.ByteTable()[0xE9].Bytes, ansi.ByteTable()[0xE9].Length), "\xC3\xA9");
    EXPECT_EQ(std::string(ansi.ByteTable()[0x80].Bytes, ansi.ByteTable()[0x80].Length), "\xE2\x82\xAC");
    EXPECT_EQ(std::string(ansi.ByteTable()['a'].Bytes, ansi.ByteTable()['a'].Length), "a");
}

TEST(HtmlTextTest, RecognisesWellFormedUtf8) {
    EXPECT_TRUE(IsValidUtf8("abc \xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"));
    EXPECT_FALSE(IsValidUtf8("caf\xE9"));      // a code-page byte
    EXPECT_FALSE(IsValidUtf8("\xC3"));         // cut
    EXPECT_FALSE(IsValidUtf8("\xC0\xAF"));     // overlong
    EXPECT_FALSE(IsValidUtf8("\xED\xA0\x80")); // a surrogate
    EXPECT_FALSE(IsValidUtf8("\xE2\x82"));     // cut in a three-byte character
}

TEST(HtmlTextTest, PointsAreWrittenAsPrintfWritesThem) {
    // Every length a paragraph may have, and some far beyond, against "%g".
    for (int twips = -30000; twips <= 30000; ++twips) {
        char expected[32];
        // twips / 20.0 gives points: 30 twips is 1.5 and -30000 is -1500; %g keeps at most six
        // significant digits.
        std::snprintf(expected, sizeof expected, "%g", twips / 20.0);
        std::string out = "x:";
        AppendCssPoints(out, twips);
        // ASSERT stops at the first mismatch instead of reporting up to 60001 failures. The "x:"
        // prefix checks that AppendCssPoints appends rather than replaces.
        ASSERT_EQ(out, std::string("x:") + expected) << twips;
    }
    // Past six digits %g switches to exponent form. 123456789 twips is 6172839.45 points and is
    // written "6.17284e+06", while 2000000 twips gives "100000".
    for (const int twips : {2000000, -2000000, 123456789}) {
        char expected[32];
        std::snprintf(expected, sizeof expected, "%g", twips / 20.0);
        std::string out;
        AppendCssPoints(out, twips);
        EXPECT_EQ(out, expected) << twips;
    }
}

TEST(HtmlTextTest, RatiosAreWrittenAsPrintfWritesThem) {
    // Text sizes against the usual size of a topic: halfway cases (1/8, 3/40...) included.
    for (int numerator = 1; numerator <= 144; ++numerator)
        for (int denominator = 1; denominator <= 400; ++denominator) {
            char expected[64];
            // Halfway cases are rounded as printf rounds the double it is given, so the expected
            // text comes from snprintf rather than from decimal arithmetic.
            std::snprintf(expected, sizeof expected, "%.2f", static_cast<double>(numerator) / denominator);
            std::string out = "font-size:";
            AppendRatio2(out, numerator, denominator);
            ASSERT_EQ(out, std::string("font-size:") + expected) << numerator << "/" << denominator;
        }
    std::string out;
    // A denominator near the int limit: 7 / 2000000000 rounds to zero at two places.
    AppendRatio2(out, 7, 2000000000);
    EXPECT_EQ(out, "0.00");
}

TEST(HtmlTextTest, ColoursAreSixHexDigits) {
    struct Case {
        unsigned char red, green, blue;
        const char* text;
    };
    const Case cases[] = {
        {0, 0, 0, "#000000"}, {255, 255, 255, "#ffffff"}, {1, 0x2B, 0xC0, "#012bc0"}, {0x80, 0x0F, 0xF0, "#800ff0"}};
    for (const Case& c : cases) {
        std::string out = "color:";
        AppendCssColor(out, c.red, c.green, c.blue);
        EXPECT_EQ(out, std::string("color:") + c.text);
    }
}
