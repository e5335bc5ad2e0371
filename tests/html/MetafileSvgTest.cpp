/*
 * Tests MetafileToSvg on Windows metafiles read from the test data folder. A drawable picture
 * yields Ok, its width and height, and a standalone SVG document. Any input that cannot be drawn
 * yields Ok false, a Problem text and an empty Svg. The fixtures cover a plain shape, an embedded
 * raster picture, label text and damaged or empty files.
 */
#include "html/MetafileSvg.h"

#include "html/HtmlText.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace {

std::string ReadFixture(const std::string& name) {
    // A missing fixture reads as an empty string rather than failing here, so it shows up as a
    // conversion problem.
    std::ifstream file(std::string(QUILLAN_TEST_DATA) + "/html/" + name, std::ios::binary);
    std::stringstream data;
    data << file.rdbuf();
    return data.str();
}

} // namespace

TEST(MetafileSvgTest, DrawsAMetafileAsAnSvgABrowserShows) {
    const TMetafileSvg svg = MetafileToSvg(ReadFixture("square.wmf"));
    ASSERT_TRUE(svg.Ok) << svg.Problem;
    EXPECT_EQ(svg.Width, 100u);
    EXPECT_EQ(svg.Height, 100u);
    // Without the SVG namespace a browser shows nothing; the viewBox lets the picture scale.
    EXPECT_EQ(svg.Svg.find("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\""),
              0u);
    EXPECT_NE(svg.Svg.find("viewBox=\"0 0 100 100\""), std::string::npos);
    EXPECT_NE(svg.Svg.find("<rect "), std::string::npos);
    EXPECT_EQ(svg.Svg.find("<!DOCTYPE"), std::string::npos);
    EXPECT_NE(svg.Svg.find("</svg>"), std::string::npos);
}

TEST(MetafileSvgTest, RasterPicturesInsideAMetafileAreInline) {
    const TMetafileSvg svg = MetafileToSvg(ReadFixture("with_raster.wmf"));
    ASSERT_TRUE(svg.Ok) << svg.Problem;
    EXPECT_NE(svg.Svg.find("xlink:href=\"data:image/png;base64,"), std::string::npos);
    // The data URI sits in an xlink:href attribute, which needs this namespace declared for the
    // SVG to be well-formed.
    EXPECT_NE(svg.Svg.find("xmlns:xlink=\"http://www.w3.org/1999/xlink\""), std::string::npos);
}

TEST(MetafileSvgTest, TextOfLabelsIsWellFormedUtf8) {
    // libwmf writes label text unescaped and in the metafile's code page.
    const TMetafileSvg ampersand = MetafileToSvg(ReadFixture("label_with_ampersand.wmf"));
    ASSERT_TRUE(ampersand.Ok) << ampersand.Problem;
    // The label's '&' must come out escaped as "&amp;".
    EXPECT_NE(ampersand.Svg.find(">vN &amp; B data</text>"), std::string::npos);
    const TMetafileSvg quote = MetafileToSvg(ReadFixture("label_with_quote_1252.wmf"));
    ASSERT_TRUE(quote.Ok) << quote.Problem;
    EXPECT_NE(quote.Svg.find(">(R\xE2\x80\x99, G\xE2\x80\x99, B\xE2\x80\x99)</text>"), std::string::npos);
    // The whole document, not only the label, must be valid UTF-8.
    EXPECT_TRUE(IsValidUtf8(quote.Svg));
}

TEST(MetafileSvgTest, WhatLibwmfCannotDrawIsAProblemNotACrash) {
    struct Case {
        const char* what;
        std::string data;
        const char* problem;
    };
    const std::string square = ReadFixture("square.wmf");
    const Case cases[] = {
        {"empty", "", "the metafile is empty or too short"},
        {"garbage", std::string(200, '\x55'), "not a Windows metafile (its header is not one)"},
        {"cut in its header", square.substr(0, 30), "the metafile is empty or too short"},
        {"cut after its header", square.substr(0, 60),
         "the metafile is damaged (its header claims 58 bytes, the file holds 38)"},
        {"a header and random records",
         std::string("\x01\x00\x09\x00\x00\x03\x00\x10\x00\x00", 10) + std::string(100, '\x77'),
         "the metafile is damaged (its header claims 8192 bytes, the file holds 110)"},
        {"an equation frame that draws nothing", ReadFixture("EmptyEquationFrame.wmf"),
         "the metafile draws nothing (its picture has no size)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const TMetafileSvg svg = MetafileToSvg(c.data);
        EXPECT_FALSE(svg.Ok);
        EXPECT_FALSE(svg.Problem.empty());
        // A null problem would check only that some text is given.
        if (c.problem) {
            EXPECT_EQ(svg.Problem, c.problem);
        }
        // A failed conversion leaves no partial SVG behind.
        EXPECT_TRUE(svg.Svg.empty());
    }
}
