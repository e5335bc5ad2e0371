// Embedded pictures: the bitmap reference, the placeable header and the decoding of the
// hexadecimal metafile data.

#include <gtest/gtest.h>

#include <string>

#include "platform/Exceptions.h"
#include "tests/fields/FieldsTestSupport.h"

using namespace fieldstest;

namespace {

// Bytes from a list of values, so that a test can spell out what a file must hold.
std::string Bytes(std::initializer_list<int> values) {
    // Each value is narrowed to one char, giving the byte with that value for 0 to 255.
    std::string s;
    for (int v : values)
        s += static_cast<char>(v);
    return s;
}

// The placeable header for a width and height, its checksum given by the test.
std::string Header(int width, int height, int checksum) {
    // 22 bytes: four fixed leading bytes, six zero bytes, width and height as 16-bit values low
    // byte first at offsets 10 and 12, the fixed pair 0xEC 0x09, four zero bytes and the checksum
    // at offset 20. Width 2646 (0x0A56) puts 0x56 0x0A at offsets 10 and 11.
    return Bytes({0xD7,
                  0xCD,
                  0xC6,
                  0x9A,
                  0,
                  0,
                  0,
                  0,
                  0,
                  0,
                  width & 0xFF,
                  (width >> 8) & 0xFF,
                  height & 0xFF,
                  (height >> 8) & 0xFF,
                  0xEC,
                  0x09,
                  0,
                  0,
                  0,
                  0,
                  checksum & 0xFF,
                  (checksum >> 8) & 0xFF});
}

// The table fixes the rule: 0-9, A-F and a-f give their value; every other char, whether
// punctuation just past '9' or before 'A', a control char or a byte above 127, gives 0.
TEST(Pictures, HexDigitValue) {
    const struct {
        char c;
        int value;
    } cases[] = {{'0', 0}, {'7', 7}, {'9', 9}, {'A', 10}, {'F', 15}, {'a', 10}, {'f', 15}, {'G', 0},    {'g', 0},
                 {':', 0}, {'@', 0}, {'/', 0}, {' ', 0},  {'}', 0},  {'\r', 0}, {'\0', 0}, {'\xC1', 0}, {'\xFF', 0}};
    for (const auto& c : cases) {
        // The trace shows the char as a number because several cases are control chars or high
        // bytes that would not print.
        SCOPED_TRACE(static_cast<int>(static_cast<unsigned char>(c.c)));
        EXPECT_EQ(HexDigitValue(c.c), c.value);
    }
}

// ControlWordValue(text, word, default) reads the digits right after the first occurrence of word,
// matched without regard to case. Anything else there, such as a letter as in \picwgoal, a sign, a
// blank, no digits at all or a value past int range, gives the default, 16 here, and no later
// occurrence is tried.
TEST(Pictures, ControlWordValue) {
    const struct {
        const char* text;
        const char* word;
        int expected;
    } cases[] = {
        {"{\\pict\\wmetafile8\\picw2646\\pich1270", "\\picw", 2646},
        {"{\\pict\\wmetafile8\\picw2646\\pich1270", "\\pich", 1270},
        {"\\PICW120 ", "\\picw", 120},
        {"\\picw70000", "\\picw", 70000},
        {"\\picwgoal1800", "\\picw", 16},
        {"\\picwgoal1800\\picw300", "\\picw", 16}, // the first occurrence counts
        {"\\picw-20", "\\picw", 16},
        {"\\picw 20", "\\picw", 16},
        {"\\picw99999999999", "\\picw", 16},
        {"\\picw2147483647x", "\\picw", 2147483647},
        {"\\picw", "\\picw", 16},
        {"", "\\picw", 16},
        {"\\pichgoal5\\pich", "\\pich", 16},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ControlWordValue(c.text, c.word, 16), c.expected);
    }
}

// The checksum XORs the first ten 16-bit header words, low byte first. For 16 by 16, 0xCDD7 ^
// 0x9AC6 = 0x5711 and ^ 0x09EC = 0x5EFD, while the two words of 0x10 cancel; for 2646 by 1270,
// 0x5EFD ^ 0x0A56 ^ 0x04F6 = 0x505D.
TEST(Pictures, PlaceableHeaderChecksum) {
    const struct {
        int width, height, checksum;
    } cases[] = {{16, 16, 0x5EFD},
                 {2646, 1270, 0x505D},
                 {0, 0, 0x5EFD ^ 0x10 ^ 0x10},
                 {0xFFFF, 0x1234, 0xCDD7 ^ 0x9AC6 ^ 0xFFFF ^ 0x1234 ^ 0x09EC}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.width);
        // The checksum bytes at offsets 20 and 21 lie outside the ten words summed, so the
        // placeholder 0xABCD cannot change the result.
        const std::string h = Header(c.width, c.height, 0xABCD); // the checksum bytes are not summed
        EXPECT_EQ(PlaceableHeaderChecksum(reinterpret_cast<const unsigned char*>(h.data())), c.checksum);
    }
}

struct MetafileCase {
    const char* what;
    std::string pictureText;
    std::string expected; // the whole file
};

// Each expected file is the header for the case's size words followed by the decoded bytes; width
// 70000 is written as its low 16 bits, 70000 - 65536 = 4464.
std::vector<MetafileCase> MetafileCases() {
    // The header written when no size words are found, with width and height at the default 16.
    const std::string plain = Header(16, 16, 0x5EFD);
    // The cases fix the decoding: data starts at the first 010009. Where a high digit is wanted,
    // hex digits and the punctuation between '9' and 'A' count, other chars are passed over, and a
    // '}' ends the data. A low digit takes whatever char comes next. Thus in abc}tail 12}, c pairs
    // with '}' to 0xC0, a with i to 0xA0, then 12 gives 0x12, and the last '}' ends the data.
    return {
        {"no size words: width and height 16", "{\\pict\\wmetafile8 010009000003}", plain + Bytes({1, 0, 9, 0, 0, 3})},
        {"size words", "{\\pict\\wmetafile8\\picw2646\\pich1270 010009}",
         Header(2646, 1270, 0x505D) + Bytes({1, 0, 9})},
        {"width beyond 16 bits keeps the low bits", "{\\pict\\wmetafile8\\picw70000\\pich16 010009}",
         Header(4464, 16, 0x5EFD ^ 0x10 ^ 4464) + Bytes({1, 0, 9})},
        {"picwgoal alone gives the default width", "{\\pict\\wmetafile8\\picwgoal1800\\pich16 010009}",
         plain + Bytes({1, 0, 9})},
        {"blanks and line breaks between pairs are passed over", "{\\pict\\wmetafile8 0100090000 03\r\n00}",
         plain + Bytes({1, 0, 9, 0, 0, 3, 0})},
        {"lower-case digits", "{\\pict\\wmetafile8 010009 0a0bfF}", plain + Bytes({1, 0, 9, 0x0A, 0x0B, 0xFF})},
        {"odd count pairs the last digit with the brace and goes on behind the group",
         "{\\pict\\wmetafile8 010009abc}tail 12} 34", plain + Bytes({1, 0, 9, 0xAB, 0xC0, 0xA0, 0x12})},
        {"a line break between the digits of a pair is the low digit", "{\\pict 0100090\r\n1}",
         plain + Bytes({1, 0, 9, 0x00, 0x10})},
        {"punctuation between 9 and A is a high digit worth 0", "010009:1@F?x}",
         plain + Bytes({1, 0, 9, 0x01, 0x0F, 0})},
        {"other letters and punctuation are passed over", "010009zz!!xy0G-~1}", plain + Bytes({1, 0, 9, 0, 0x10})},
        {"bytes above 127 are passed over, and count 0 as a low digit",
         "010009\xC1"
         "1\xFF}",
         plain + Bytes({1, 0, 9, 0x10})},
        {"data starts at the first 010009, not before", "{\\pict\\wmetafile8 ffff 010009 01}",
         plain + Bytes({1, 0, 9, 1})},
        {"a high digit at the very end counts low 0", "{\\pict 0100091", plain + Bytes({1, 0, 9, 0x10})},
        {"no closing brace: decoding runs to the end of the text", "{\\pict 010009 0203\r\n",
         plain + Bytes({1, 0, 9, 2, 3})},
        {"size words anywhere in the text count, behind the data too", "{\\pict 010009}\\picw32\\pich48",
         Header(32, 48, 0x5EFD ^ 0x10 ^ 0x10 ^ 32 ^ 48) + Bytes({1, 0, 9})},
    };
}

TEST(Pictures, ExtractMetafileWritesHeaderAndData) {
    TempFolder folder;
    ASSERT_TRUE(folder.Valid());
    for (const MetafileCase& c : MetafileCases()) {
        SCOPED_TRACE(c.what);
        const std::string path = folder / "out.wmf";
        // A longer file already sits at the path, so the check also shows the new file replaces it
        // and leaves no old tail.
        WriteAll(path, std::string(5000, 'x')); // an older, longer file is replaced
        ExtractMetafile(c.pictureText, path);
        EXPECT_EQ(Hex(ReadAll(path)), Hex(c.expected));
    }
}

TEST(Pictures, ExtractMetafileWritesNoFileWithoutMetafileData) {
    TempFolder folder;
    ASSERT_TRUE(folder.Valid());
    // None of these holds 010009 as one unbroken run, the empty text included, so no file may
    // appear.
    const char* texts[] = {"", "{\\pict\\wmetafile8 0100}", "{\\pict\\wmetafile8 01 00 09 00}", "{\\pict 010 009}",
                           "{\\pict\\wmetafile8 01000}"};
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        ExtractMetafile(text, folder / "none.wmf");
        EXPECT_FALSE(Exists(folder / "none.wmf"));
    }
    // A folder that cannot hold the file: nothing is written, and the failure is reported.
    WriteAll(folder / "file", "x");
    // Two paths that cannot be created, one through a regular file and one through a missing
    // folder; each must raise EWin32Error naming the path and the system text.
    const struct {
        std::string Path;
        std::string Error;
    } failures[] = {{folder / "file/BMP0000.WMF", portable::ThroughAFileText()},
                    {folder / "missing/BMP0000.WMF", portable::PathNotFoundText()}};
    for (const auto& f : failures) {
        SCOPED_TRACE(f.Path);
        try {
            ExtractMetafile("010009}", f.Path);
            ADD_FAILURE() << "nothing raised";
        } catch (const EWin32Error& e) {
            EXPECT_EQ(e.Message(), "Error creating \"" + f.Path + "\": " + f.Error);
        }
    }
    // Neither the no-data cases nor the failed creations leave anything behind.
    EXPECT_EQ(Listing(folder.Path()), std::vector<std::string>{"file"});
}

TEST(Pictures, LargeDataCrossesTheDecodingPiecesIntact) {
    // The data is decoded in pieces of 4096 bytes; the sizes straddle one and several of them.
    TempFolder folder;
    ASSERT_TRUE(folder.Valid());
    const int sizes[] = {1024, 1025, 1026, 2050, 4095, 4096, 4097, 8193, 100000};
    for (int size : sizes) {
        SCOPED_TRACE(size);
        std::string text = "{\\pict\\wmetafile8\\picw100\\pich200\r\n";
        std::string expected = Header(100, 200, 0x5EFD ^ 0x10 ^ 0x10 ^ 100 ^ 200);
        static const char digits[] = "0123456789abcdef";
        // The first three bytes form 01 00 09 and the rest follow (i*37 + 11) & 0xFF, so i = 3
        // gives 122 = 0x7A. A line break after every 64 bytes puts breaks at varying places
        // relative to the 4096-byte pieces.
        for (int i = 0; i < size; ++i) {
            static const int signature[3] = {1, 0, 9};
            const int b = i < 3 ? signature[i] : (i * 37 + 11) & 0xFF;
            text += digits[b >> 4];
            text += digits[b & 15];
            if (i % 64 == 63)
                text += "\r\n";
            expected += static_cast<char>(b);
        }
        text += "}\r\n";
        ExtractMetafile(text, folder / "big.wmf");
        const std::string got = ReadAll(folder / "big.wmf");
        // Size first, then a plain comparison, so a failure does not print hex for up to 100000
        // bytes.
        ASSERT_EQ(got.size(), expected.size());
        EXPECT_TRUE(got == expected);
    }
}

// ---- the picture step ----------------------------------------------------------------

StepRun Picture(const std::string& line, int counter, const std::string& folder, int resumePos = 1) {
    // Runs ConvertPicture on the first "{\pict" at or after resumePos, which is 1-based.
    return RunStep(ConvertPicture, line, "{\\pict", counter, folder, resumePos);
}

// In the resume case, position 28 is the 'x' after the first 27-char picture group. The output
// keeps "x 010009bb} ", and the file holds 01 00 09 BB because the picture text starts at the
// resume position, so its first 010009 lies before the keyword.
TEST(ConvertPicture, ReferenceAndFile) {
    const struct {
        const char* what;
        std::string line;
        int counter;
        int resumePos;
        std::string output;
        std::string file; // expected data bytes behind the header; empty: no file
    } cases[] = {
        {"metafile", "a{\\pict\\wmetafile8\\picw16\\pich16 010009ff}b\\par\r\n", 0, 1, "a\\{bmc BMP0000.WMF\\}",
         Bytes({1, 0, 9, 0xFF})},
        {"upper-case control word", "{\\pict\\WMETAFILE 010009}", 9, 1, "\\{bmc BMP0009.WMF\\}", Bytes({1, 0, 9})},
        {"png picture gets no file", "{\\pict\\pngblip\\picw16 89504e47010009}", 0, 1, "\\{bmc BMP0000.WMF\\}", ""},
        {"jpeg picture gets no file", "{\\pict\\jpegblip ffd8010009}", 1, 1, "\\{bmc BMP0001.WMF\\}", ""},
        {"metafile without its header", "{\\pict\\wmetafile8 0200090000}", 2, 1, "\\{bmc BMP0002.WMF\\}", ""},
        {"wide counter", "{\\pict\\wmetafile8 010009}", 12345, 1, "\\{bmc BMP12345.WMF\\}", Bytes({1, 0, 9})},
        {"group never closes", "{\\pict\\wmetafile8 010009 0a0b\r\n", 0, 1, "\\{bmc BMP0000.WMF\\}",
         Bytes({1, 0, 9, 0x0A, 0x0B})},
        {"data before the keyword counts from the resume position on",
         "{\\pict\\wmetafile8 010009aa}x 010009bb} {\\pict\\wmetafile8 010009cc}", 0, 28,
         "x 010009bb} \\{bmc BMP0000.WMF\\}", Bytes({1, 0, 9, 0xBB})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder folder;
        ASSERT_TRUE(folder.Valid());
        const StepRun run = Picture(c.line, c.counter, folder.Prefix(), c.resumePos);
        EXPECT_EQ(run.Output, c.output);
        // The counter advances by one for every picture, including PNG, JPEG and headerless data
        // that get a reference but no file.
        EXPECT_EQ(run.Counter, c.counter + 1);
        char name[32];
        // %.4d pads to at least four digits, so 9 gives BMP0009.WMF while 12345 stays
        // BMP12345.WMF.
        std::snprintf(name, sizeof name, "BMP%.4d.WMF", c.counter);
        if (c.file.empty()) {
            EXPECT_TRUE(Listing(folder.Path()).empty());
        } else {
            EXPECT_EQ(Listing(folder.Path()), std::vector<std::string>{name});
            // substr(22) drops the header, leaving only the decoded data bytes.
            EXPECT_EQ(Hex(ReadAll(folder / name).substr(22)), Hex(c.file));
        }
    }
}

TEST(ConvertPicture, APictureThatCannotBeWrittenIsAnError) {
    TempFolder root;
    WriteAll(root / "file", "x");
    try {
        // The prefix root/file/ leads through a regular file, and the failing name carries the
        // counter 4.
        Picture("{\\pict\\wmetafile8 010009}", 4, root / "file/");
        ADD_FAILURE() << "nothing raised";
    } catch (const EWin32Error& e) {
        EXPECT_EQ(e.Message(), "Error creating \"" + root / "file/BMP0004.WMF" + "\": " + portable::ThroughAFileText());
    }
}

TEST(ConvertPicture, CounterIsSharedWithLinkedPictures) {
    // picture, linked picture, picture: 0000.WMF, 0001 with the linked file's extension, 0002.WMF
    TempFolder src, images;
    WriteAll(src / "photo.Jpg", "jpeg bytes");
    const std::string pict = "{\\pict\\wmetafile8 010009}";
    const std::string field = "{\\field{\\*\\fldinst INCLUDEPICTURE \"" + (src / "photo.Jpg") + "\"}}";
    const std::string line = pict + field + pict;
    // 1-based start of the field, right behind the first picture group; the third step resumes
    // right behind the field.
    const int fieldPos = static_cast<int>(pict.size()) + 1;
    const StepRun first = RunStep(ConvertPicture, line, "{\\pict", 0, images.Prefix(), 1);
    // Each step takes the counter the previous one returned, so pictures and linked pictures share
    // one numbering.
    const StepRun linked = RunStep(RewriteField, line, "{\\field", first.Counter, images.Prefix(), fieldPos);
    const StepRun last = RunStep(ConvertPicture, line, "{\\pict", linked.Counter, images.Prefix(),
                                 fieldPos + static_cast<int>(field.size()));
    const std::string out = first.Output + linked.Output + last.Output;
    const int counter = last.Counter;
    EXPECT_EQ(out, "\\{bmc BMP0000.WMF\\}\\{bmc BMP0001.Jpg\\}\\{bmc BMP0002.WMF\\}");
    EXPECT_EQ(counter, 3);
    EXPECT_EQ(Listing(images.Path()), (std::vector<std::string>{"BMP0000.WMF", "BMP0001.Jpg", "BMP0002.WMF"}));
}

} // namespace
