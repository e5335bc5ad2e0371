// Fields and pictures through the whole conversion pass: byte-exact output for a fixture,
// the shared image counter, and bad input that must end normally.

#include <gtest/gtest.h>

#include <string>

#include "platform/Exceptions.h"
#include "tests/fields/FieldsTestSupport.h"

using namespace fieldstest;

namespace {

// Fixture folder built from the QUILLAN_TEST_DATA macro; the fixture test reads its .rtf input,
// the expected .rt2 and the expected picture bytes from here.
const std::string DataDir = std::string(QUILLAN_TEST_DATA) + "/fields/";

// What one pass leaves for a test: the help source read back from out.RT2 and the image count the
// pass hands back. ImageCount starts at -1, which no test expects, so a count the pass never sets
// fails the check.
struct Converted {
    std::string HelpSource;
    int ImageCount = -1;
};

// Converts the document at `source` with outputs in `work` and pictures in `imageFolder`.
Converted Convert(const std::string& source, const TempFolder& work, const std::string& imageFolder) {
    Converted c;
    // All outputs go into `work` under fixed names, and ImageCount is passed as the last argument
    // and read back from it after the call.
    ConvertRtfToHelp(source, work / "out.RT2", work / "out.HPJ", work / "out.HLP", work / "out.CNT", imageFolder,
                     c.ImageCount);
    // Only the RT2 help source is read back; the HPJ, HLP and CNT outputs are not checked here.
    c.HelpSource = ReadAll(work / "out.RT2");
    return c;
}

Converted ConvertText(const std::string& document, const TempFolder& work, const std::string& imageFolder) {
    // The document is written as doc.rtf into `work` itself, so the source and all outputs share
    // one folder.
    WriteAll(work / "doc.rtf", document);
    return Convert(work / "doc.rtf", work, imageFolder);
}

TEST(FieldsPass, MixedFixtureIsByteExact) {
    TempFolder work, images;
    ASSERT_TRUE(work.Valid() && images.Valid());
    const Converted c = Convert(DataDir + "fields_mixed.rtf", work, images.Prefix());
    EXPECT_EQ(c.HelpSource, ReadAll(DataDir + "fields_mixed.rt2"));
    // Three pictures are counted although the listing below holds one file, so the count includes
    // pictures that produce only a reference.
    EXPECT_EQ(c.ImageCount, 3);
    // The PNG picture and the missing linked file give references only.
    EXPECT_EQ(Listing(images.Path()), std::vector<std::string>{"BMP0002.WMF"});
    // Compared as hex strings so that a mismatch shows readable bytes rather than raw binary.
    EXPECT_EQ(Hex(ReadAll(images / "BMP0002.WMF")), Hex(ReadAll(DataDir + "fields_mixed_BMP0002.wmf")));
}

TEST(FieldsPass, PictureLinkedPicturePictureShareOneCounter) {
    TempFolder work, images;
    WriteAll(work / "Logo.Gif", "GIF89a");
    // Picture, linked picture, picture in that order: the one counter the pass keeps must number
    // them 0000, 0001 and 0002 whatever their kind.
    const std::string doc = "{\\rtf1\\ansi\r\n"
                            "{\\pict\\wmetafile8\\picw32\\pich32 010009000003\r\n0000}\\par\r\n"
                            "{\\field{\\*\\fldinst { INCLUDEPICTURE \"" +
                            (work / "Logo.Gif") +
                            "\" \\\\* MERGEFORMAT }}{\\fldrslt {}}}\\par\r\n"
                            "{\\pict\\wmetafile8 010009\r\n0000}\\par\r\n}\r\n";
    const Converted c = ConvertText(doc, work, images.Prefix());
    // The pass adds a SEQ footnote after \rtf1 and replaces each picture with a bmc reference; the
    // linked copy keeps the source extension with its case, .Gif, while embedded pictures get
    // .WMF.
    EXPECT_EQ(c.HelpSource, "{\\rtf1+{\\footnote SEQ:0000}\\ansi\r\n"
                            "\\{bmc BMP0000.WMF\\}\\par\r\n"
                            "\\{bmc BMP0001.Gif\\}\\par\r\n"
                            "\\{bmc BMP0002.WMF\\}\\par\r\n}\r\n");
    EXPECT_EQ(c.ImageCount, 3);
    EXPECT_EQ(Listing(images.Path()), (std::vector<std::string>{"BMP0000.WMF", "BMP0001.Gif", "BMP0002.WMF"}));
    EXPECT_EQ(ReadAll(images / "BMP0001.Gif"), "GIF89a");
    // substr(22) skips the 22-byte placeable header; the hex 010009000003, a line break, 0000
    // decodes to these eight bytes, with the line break passed over.
    EXPECT_EQ(Hex(ReadAll(images / "BMP0000.WMF").substr(22)), "01 00 09 00 00 03 00 00");
    // The second picture has no size words, and its data 010009, a line break, 0000 yields five
    // bytes.
    EXPECT_EQ(Hex(ReadAll(images / "BMP0002.WMF").substr(22)), "01 00 09 00 00");
}

TEST(FieldsPass, LinkedPictureCanNameAPictureFileWrittenEarlierInThePass) {
    // Picture files are written in the background; a linked picture that names one of them
    // must see it complete.
    TempFolder work, images;
    std::string hex;
    // 250000 pieces of 16 hex digits, 8 bytes each, with a line break after every eighth piece, so
    // the first picture file is about 2 MB.
    for (int i = 0; i < 250000; ++i)
        hex += "0123456789abcdef" + std::string(i % 8 == 7 ? "\r\n" : "");
    const std::string doc = "{\\rtf1 {\\pict\\wmetafile8 010009" + hex +
                            "}\r\n"
                            "{\\field{\\*\\fldinst INCLUDEPICTURE \"" +
                            (images / "BMP0000.WMF") + "\"}{\\fldrslt x}}}\r\n";
    const Converted c = ConvertText(doc, work, images.Prefix());
    EXPECT_EQ(c.ImageCount, 2);
    const std::string first = ReadAll(images / "BMP0000.WMF");
    // 22 header bytes, 3 from the leading 010009 and 8 per piece: 22 + 3 + 2000000 = 2000025
    // bytes.
    EXPECT_EQ(first.size(), 22u + 3u + 250000u * 8u);
    // The linked copy is numbered 0001, keeps the .WMF extension of the file it names, and must
    // hold the whole first file.
    EXPECT_EQ(ReadAll(images / "BMP0001.WMF"), first);
}

TEST(FieldsPass, LinkedPathCannotPlaceTheCopyOutsideTheImageFolder) {
    // A folder "BMP0000.x" waits in the image folder: a name that kept the ".x/" of the path
    // would put the copy inside it. The name part "escaped" has no extension, so the copy is
    // the plain file BMP0000.
    TempFolder work, images;
    // The source sits in a folder whose name has a dot, so its path contains ".x/" before the last
    // name part.
    std::filesystem::create_directories(work / "src/d.x");
    WriteAll(work / "src/d.x/escaped", "payload");
    std::filesystem::create_directories(images / "BMP0000.x");
    const std::string doc =
        "{\\rtf1 {\\field{\\*\\fldinst INCLUDEPICTURE \"" + (work / "src/d.x/escaped") + "\"}{\\fldrslt x}}}\r\n";
    const Converted c = ConvertText(doc, work, images.Prefix());
    // The reference carries no extension, since the last name part "escaped" has none.
    EXPECT_EQ(c.HelpSource, "{\\rtf1+{\\footnote SEQ:0000} \\{bmc BMP0000\\}}\r\n");
    EXPECT_EQ(ReadAll(images / "BMP0000"), "payload");
    EXPECT_TRUE(Listing(images / "BMP0000.x").empty());
    // Only the plain copy and the waiting folder are in the image folder; nothing was written
    // beside them.
    EXPECT_EQ(Listing(images.Path()), (std::vector<std::string>{"BMP0000", "BMP0000.x"}));
}

TEST(FieldsPass, BadInputEndsNormallyWithTheReferencesWritten) {
    TempFolder scratch;
    // Fixtures for the linked cases: a folder that carries a picture extension, and a plain file
    // so that file/x.png leads through a file.
    std::filesystem::create_directories(scratch / "folder.gif");
    WriteAll(scratch / "file", "not a folder");
    const struct {
        const char* what;
        std::string document;
        std::string imageFolder; // empty: a fresh writable folder
        std::string expected;    // the help source
        std::vector<std::string> files;
    } cases[] = {
        {"picture group never closes",
         "{\\rtf1 {\\pict\\wmetafile8 010009000003\r\n0a0b\r\n",
         "",
         "{\\rtf1+{\\footnote SEQ:0000} \\{bmc BMP0000.WMF\\}",
         {"BMP0000.WMF"}},
        {"hex data with garbage",
         "{\\rtf1 {\\pict\\wmetafile8 010009 zz%%GG\\'e9 !!0}x\r\n}\r\n",
         "",
         "{\\rtf1+{\\footnote SEQ:0000} \\{bmc BMP0000.WMF\\}x\r\n}\r\n",
         {"BMP0000.WMF"}},
        {"metafile header split by a line break is not found",
         "{\\rtf1 {\\pict\\wmetafile8 0100\r\n09000003}}\r\n",
         "",
         "{\\rtf1+{\\footnote SEQ:0000} \\{bmc BMP0000.WMF\\}}\r\n",
         {}},
        {"binary picture data without metafile header",
         "{\\rtf1 {\\pict\\wmetafile8\\bin4 \x7f\x7f\x7f\x7f}}\r\n",
         "",
         "{\\rtf1+{\\footnote SEQ:0000} \\{bmc BMP0000.WMF\\}}\r\n",
         {}},
        {"linked path names a folder",
         "{\\rtf1 {\\field{\\*\\fldinst INCLUDEPICTURE \"" + (scratch / "folder.gif") + "\"}}}\r\n",
         "",
         "{\\rtf1+{\\footnote SEQ:0000} \\{bmc BMP0000.gif\\}}\r\n",
         {}},
        {"linked file missing",
         "{\\rtf1 {\\field{\\*\\fldinst INCLUDEPICTURE \"" + (scratch / "none.png") + "\"}}}\r\n",
         "",
         "{\\rtf1+{\\footnote SEQ:0000} \\{bmc BMP0000.png\\}}\r\n",
         {}},
        {"linked file that cannot be read",
         "{\\rtf1 {\\field{\\*\\fldinst INCLUDEPICTURE \"" + (scratch / "file/x.png") + "\"}}}\r\n",
         "",
         "{\\rtf1+{\\footnote SEQ:0000} \\{bmc BMP0000.png\\}}\r\n",
         {}},
        {"field never closes",
         "{\\rtf1 {\\field{\\*\\fldinst HYPERLINK \"a.htm\r\n",
         "",
         "{\\rtf1+{\\footnote SEQ:0000} {\\strike {\\field{\\*\\fldinst HYPERLINK \"a.htm\r\n}{\\v *!EF('a.htm\r\n')}",
         {}},
    };
    // Each case gets fresh work and image folders, so files left by one case cannot satisfy the
    // next.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder work, images;
        const std::string folder = c.imageFolder.empty() ? images.Prefix() : c.imageFolder;
        Converted got;
        // If the call throws, got keeps its defaults, an empty help source and count -1, and the
        // checks below fail as well.
        EXPECT_NO_THROW(got = ConvertText(c.document, work, folder));
        EXPECT_EQ(got.HelpSource, c.expected);
        // The listing is of the fresh image folder; an empty list means the case wrote its
        // reference but no picture file.
        EXPECT_EQ(Listing(images.Path()), c.files);
    }
    // The linked sources in scratch are only read: the pass neither removes them nor adds anything
    // beside them.
    EXPECT_EQ(Listing(scratch.Path()), (std::vector<std::string>{"file", "folder.gif"}));
}

} // namespace

namespace {

// A picture file that cannot be written fails the pass with its path and the system's text;
// no output and no picture is left.
TEST(FieldsPass, APictureThatCannotBeWrittenFailsThePass) {
    TempFolder scratch, work;
    WriteAll(scratch / "file", "not a folder");
    const struct {
        const char* what;
        std::string document;
        std::string failing;
    } cases[] = {
        {"picture", "{\\rtf1 {\\pict\\wmetafile8 010009}}\r\n", "BMP0000.WMF"},
        {"linked picture", "{\\rtf1 {\\field{\\*\\fldinst INCLUDEPICTURE \"" + (scratch / "file") + "\"}}}\r\n",
         "BMP0000"},
    };
    // Both cases share one work folder, so the listing check also catches outputs left by the
    // earlier case.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        WriteAll(work / "doc.rtf", c.document);
        try {
            // The image prefix scratch/file/ leads through a regular file, so creating any picture
            // file under it fails.
            Convert(work / "doc.rtf", work, scratch / "file/");
            ADD_FAILURE() << "nothing raised";
        } catch (const EWin32Error& e) {
            EXPECT_EQ(e.Message(),
                      "Error creating \"" + scratch / "file/" + c.failing + "\": " + portable::ThroughAFileText());
        }
        EXPECT_EQ(Listing(work.Path()), std::vector<std::string>{"doc.rtf"});
    }
}

} // namespace
