// Field rewriting: jumps, macro jumps, pass-through, and linked pictures copied into the
// image folder.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "platform/Exceptions.h"
#include "tests/fields/FieldsTestSupport.h"
#include "util/DelUtil.h"

using namespace fieldstest;

namespace {

// Runs RewriteField on one line with the given picture counter and image folder, giving back the
// output line and the counter after the step. The default folder does not exist, so any case here
// that tried to copy a picture would have nowhere to write, and a copy that cannot be written
// raises an error.
StepRun Field(const std::string& line, int counter = 0, const std::string& folder = "/nonexistent-folder/") {
    return RunStep(RewriteField, line, "{\\field", counter, folder);
}

// One row of the table below; `what` only names the row in the failure trace.
struct FieldCase {
    const char* what;
    std::string line;     // text before, the field, and possibly text behind it
    std::string expected; // the output line after the step
};

// The expected lines show the rules. Text before the field stays, and anything after the field's
// closing brace is dropped. A jump wraps the whole field in {\strike ...} and follows it with {\v
// context}, where the context is the next run of non-blanks after the whole word REF, in any case.
// A hyperlink's context is the macro *!EF('target'), with single quotes doubled and doubled double
// quotes undone.
const FieldCase FieldCases[] = {
    {"cross-reference becomes a jump on its bookmark",
     R"(x{\field{\*\fldinst {\lang1024  REF _Ref449123456 \\h }}{\fldrslt {\lang1024 2.1}}} tail)",
     R"(x{\strike {\field{\*\fldinst {\lang1024  REF _Ref449123456 \\h }}{\fldrslt {\lang1024 2.1}}}}{\v _Ref449123456})"},
    {"context string runs to the next blank, braces included", R"({\field{\*\fldinst { REF _Ref1}}{\fldrslt x}})",
     R"({\strike {\field{\*\fldinst { REF _Ref1}}{\fldrslt x}}}{\v _Ref1}}{\fldrslt})"},
    {"context string ends at the end of the group", R"({\field REF _Ref9})",
     R"({\strike {\field REF _Ref9}}{\v _Ref9})"},
    {"lower-case ref is a cross-reference", R"({\field{\*\fldinst ref Topic2 }{\fldrslt y}})",
     R"({\strike {\field{\*\fldinst ref Topic2 }{\fldrslt y}}}{\v Topic2})"},
    {"tab and line break count as blanks around the word", "{\\field{\\*\\fldinst\tREF\r\n_Ref7 \\\\h}}",
     "{\\strike {\\field{\\*\\fldinst\tREF\r\n_Ref7 \\\\h}}}{\\v _Ref7}"},
    {"PAGEREF is not a cross-reference", R"({\field{\*\fldinst { PAGEREF _Ref1 \\h }}{\fldrslt 4}})",
     R"({\field{\*\fldinst { PAGEREF _Ref1 \\h }}{\fldrslt 4}})"},
    {"REFERENCE is not a cross-reference either", R"({\field{\*\fldinst { REFERENCE x }}})",
     R"({\field{\*\fldinst { REFERENCE x }}})"},
    {"a whole word ref elsewhere in a PAGEREF field makes it a jump",
     R"({\field{\*\fldinst PAGEREF _Ref1}{\fldrslt see ref page}})",
     R"({\strike {\field{\*\fldinst PAGEREF _Ref1}{\fldrslt see ref page}}}{\v page}})"},
    {"hyperlink becomes a macro jump", R"({\field{\*\fldinst { HYPERLINK "notes.txt" }}{\fldrslt {Notes}}})",
     R"({\strike {\field{\*\fldinst { HYPERLINK "notes.txt" }}{\fldrslt {Notes}}}}{\v *!EF('notes.txt')})"},
    {"single quote in a hyperlink target is doubled", R"({\field{\*\fldinst { hyperlink "it's.txt" }}{\fldrslt x}})",
     R"({\strike {\field{\*\fldinst { hyperlink "it's.txt" }}{\fldrslt x}}}{\v *!EF('it''s.txt')})"},
    {"doubled double quote in a hyperlink target is undone", R"({\field{\*\fldinst HYPERLINK "a""b" }})",
     R"({\strike {\field{\*\fldinst HYPERLINK "a""b" }}}{\v *!EF('a"b')})"},
    {"hyperlink in single quotes keeps its blanks", R"({\field{\*\fldinst HYPERLINK 'my notes.txt'}})",
     R"({\strike {\field{\*\fldinst HYPERLINK 'my notes.txt'}}}{\v *!EF('my notes.txt')})"},
    {"hyperlink without a quoted target gets an empty argument", R"({\field{\*\fldinst HYPERLINK \\l Anchor}})",
     R"({\strike {\field{\*\fldinst HYPERLINK \\l Anchor}}}{\v *!EF('')})"},
    {"a hyperlink showing the word Ref is taken as a cross-reference",
     R"({\field{\*\fldinst HYPERLINK "a.htm"}{\fldrslt Ref Manual}})",
     R"({\strike {\field{\*\fldinst HYPERLINK "a.htm"}{\fldrslt Ref Manual}}}{\v Manual}})"},
    {"any other field is copied byte for byte", R"(p {\field{\*\fldinst { PAGE }}{\fldrslt 3}} q)",
     R"(p {\field{\*\fldinst { PAGE }}{\fldrslt 3}})"},
    {"a field left open at the end of the source is copied to the end of the line",
     "{\\field{\\*\\fldinst { PAGE }}{\\fldrslt 3\r\n", "{\\field{\\*\\fldinst { PAGE }}{\\fldrslt 3\r\n"},
    {"an open cross-reference field is a jump over the rest of the line", "{\\field REF T1\r\n",
     "{\\strike {\\field REF T1\r\n}{\\v T1\r\n}"},
};

// Every row runs with counter 5. None of them is a linked picture, so the counter must come back
// unchanged.
TEST(RewriteField, Cases) {
    for (const FieldCase& c : FieldCases) {
        SCOPED_TRACE(c.what);
        const StepRun run = Field(c.line, 5);
        EXPECT_EQ(run.Output, c.expected);
        EXPECT_EQ(run.Counter, 5);
    }
}

// ---- linked pictures -------------------------------------------------------------------

std::string Linked(const std::string& path, const std::string& quote = "\"") {
    // An INCLUDEPICTURE field with `path` between two `quote` characters. The doubled backslashes
    // in the C++ literal give the RTF text an escaped backslash before * and d.
    return "{\\field{\\*\\fldinst { INCLUDEPICTURE " + quote + path + quote +
           " \\\\* MERGEFORMAT \\\\d }}{\\fldrslt {}}}";
}

// The field word is found in one sweep; it must be what FindWord finds, word by word in the
// order REF, INCLUDEPICTURE, HYPERLINK, with the same range: every word and near miss, at every
// offset across the 64-byte blocks of the sweep and at the very end, between every kind of blank
// and the bytes that only look like one.
TEST(FindFieldWord, AgreesWithFindWordInTurn) {
    // Tries the three words one after another with FindWord and gives the index of the first that
    // is found, with its range. The order, not the position in the text, decides which word wins.
    // A miss gives -1 with start and end set to 0.
    const auto reference = [](const std::string& text, int& start, int& end) {
        const char* words[] = {"REF", "INCLUDEPICTURE", "HYPERLINK"};
        for (int k = 0; k < 3; ++k)
            if (FindWord(text, words[k], start, end))
                return k;
        start = end = 0;
        return -1;
    };
    // Besides the three words in two spellings of case, these are near misses: longer words
    // holding one, a word with a prefix, cut-off words, and a high byte in place of E. The literal
    // is split after \xc9 because a hex escape would otherwise swallow the F, which is itself a
    // hex digit.
    const std::string words[] = {"REF",
                                 "ref",
                                 "INCLUDEPICTURE",
                                 "includePicture",
                                 "HYPERLINK",
                                 "HyperLink",
                                 "PAGEREF",
                                 "REFS",
                                 "xREF",
                                 "RE",
                                 "INCLUDEPICTUR",
                                 "HYPERLINKS",
                                 "R\xc9"
                                 "F"};
    // The test does not decide which of these bytes separate words. Each text only has to give the
    // same answer from both functions, whatever FindWord makes of NUL, control bytes or the high
    // byte 0x80.
    const std::string blanks[] = {" ", "\t", std::string(1, '\0'), "\x1f", "\r\n", "  \x01"};
    const std::string notBlanks[] = {"{", "\\", "\"", "!", "\x80"};
    // Repeating the filler and cutting it to `offset` gives a head of every length from 0 to 139.
    // This moves the word across both 64-byte block boundaries, at 64 and 128.
    const std::string filler = "{\\fldinst {\\lang1024 x}} \\h ";
    for (std::size_t offset = 0; offset < 140; ++offset) {
        std::string head;
        while (head.size() < offset)
            head += filler;
        head.resize(offset);
        for (const std::string& word : words) {
            std::vector<std::string> texts;
            for (const std::string& blank : blanks)
                texts.push_back(head + blank + word + blank + "tail");
            for (const std::string& other : notBlanks) {
                texts.push_back(head + other + word + " ");
                texts.push_back(head + " " + word + other);
            }
            // The word is the last byte of the text, with nothing after it.
            texts.push_back(head + word);                          // ends the text
            // A REF or HYPERLINK later in the text must still lose to the earlier word only where
            // the turn order says so. For "REF", for instance, REF wins whatever follows.
            texts.push_back(head + " " + word + " HYPERLINK REF"); // a later word of more weight
            // Here INCLUDEPICTURE comes first in the text, yet a REF after it must still win,
            // because REF is tried first.
            texts.push_back(head + " INCLUDEPICTURE " + word);
            for (const std::string& text : texts) {
                // The -5 sentinels show that FindFieldWord writes start and end even on a miss,
                // where it must write 0 and 0.
                int start = -5;
                int end = -5;
                int expectedStart = 0;
                int expectedEnd = 0;
                const int expected = reference(text, expectedStart, expectedEnd);
                // ASSERT stops at the first disagreement, which keeps thousands of follow-on
                // failures out of the report. The text is printed with its control bytes escaped.
                ASSERT_EQ(FindFieldWord(text, start, end), expected) << testing::PrintToString(text);
                ASSERT_EQ(start, expectedStart) << testing::PrintToString(text);
                ASSERT_EQ(end, expectedEnd) << testing::PrintToString(text);
            }
        }
    }
}

// The expected names show the rules. The counter is padded to four digits and kept whole beyond
// that, as with 12345. The extension is taken from the file-name part only and keeps its case, and
// no quoted path gives a bare BMP name. A cross-reference outranks a picture, and a picture
// outranks a hyperlink.
TEST(RewriteField, LinkedPictureReferenceAndName) {
    struct Case {
        const char* what;
        std::string line;
        int counter;
        std::string expected;
    } cases[] = {
        {"Windows path with doubled backslashes", Linked(R"(C:\\\\Images\\\\Logo.GIF)"), 3, R"(\{bmc BMP0003.GIF\})"},
        {"lower-case word, extension case kept", "{\\field{\\*\\fldinst includepicture \"x/y/pic.Png\"}}", 0,
         R"(\{bmc BMP0000.Png\})"},
        {"file without extension", Linked("/no/such/Logo"), 0, R"(\{bmc BMP0000\})"},
        {"dot in a folder name only", Linked(R"(C:\\\\my.pics\\\\Logo)"), 7, R"(\{bmc BMP0007\})"},
        {"no quoted path", "{\\field{\\*\\fldinst INCLUDEPICTURE }}", 0, R"(\{bmc BMP0000\})"},
        {"counter beyond four digits", Linked("a.bmp"), 12345, R"(\{bmc BMP12345.bmp\})"},
        {"text before the field is kept", "Look: " + Linked("a.jpg"), 1, R"(Look: \{bmc BMP0001.jpg\})"},
        {"linked picture inside a hyperlink is a picture",
         "{\\field{\\*\\fldinst HYPERLINK \"h.htm\"}{\\fldrslt " + Linked("p.gif") + "}}", 2, R"(\{bmc BMP0002.gif\})"},
        {"a cross-reference wins over a linked picture", "{\\field{\\*\\fldinst REF R1 INCLUDEPICTURE \"p.gif\"}}", 2,
         R"({\strike {\field{\*\fldinst REF R1 INCLUDEPICTURE "p.gif"}}}{\v R1})"},
    };
    TempFolder images;
    ASSERT_TRUE(images.Valid());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A row is a picture exactly when its expected line holds a bmc reference. Only then must
        // the counter rise by one, even though none of these files exists to be copied.
        const bool isPicture = c.expected.find("\\{bmc") != std::string::npos;
        const StepRun run = Field(c.line, c.counter, images.Prefix());
        EXPECT_EQ(run.Output, c.expected);
        EXPECT_EQ(run.Counter, c.counter + (isPicture ? 1 : 0));
    }
    // None of those paths exists: nothing was copied.
    EXPECT_TRUE(Listing(images.Path()).empty());
}

// The older file in the image folder is read-only and longer than the new picture. After the copy
// it must hold exactly the new bytes and be readable and writable by its owner, with no other file
// left beside it and the source untouched.
TEST(RewriteField, LinkedPictureIsCopiedOverAnOlderFileAndMadeWritable) {
    TempFolder src, images;
    ASSERT_TRUE(src.Valid() && images.Valid());
    WriteAll(src / "Logo.GIF", "GIF89a new picture");
    SetMode(src / "Logo.GIF", 0444);
    WriteAll(images / "BMP0003.GIF", "an older and longer picture file");
    SetMode(images / "BMP0003.GIF", 0444);

    // Counter 3 names the copy BMP0003.GIF and leaves the counter at 4.
    const StepRun run = Field(Linked(src / "Logo.GIF"), 3, images.Prefix());

    EXPECT_EQ(run.Output, R"(\{bmc BMP0003.GIF\})");
    EXPECT_EQ(run.Counter, 4);
    EXPECT_EQ(ReadAll(images / "BMP0003.GIF"), "GIF89a new picture");
    EXPECT_EQ(Mode(images / "BMP0003.GIF") & 0600u, 0600u);
    EXPECT_EQ(Listing(images.Path()), std::vector<std::string>{"BMP0003.GIF"});
    EXPECT_EQ(ReadAll(src / "Logo.GIF"), "GIF89a new picture");
}

// The expected contents agree with replacing every four backslashes by one, repeated while four
// remain. 16 gives 4, then 1. 7 gives 1 plus 3, which is 4, then 1. 8 gives 2, and 5 gives 1 plus
// 1, which is 2. 3 stays three, a file that does not exist, so nothing is copied.
TEST(RewriteField, FourBackslashesCollapseRepeatedly) {
#ifdef _WIN32
    GTEST_SKIP() << "Windows file names cannot hold a backslash, which this test needs to see which file was read";
#endif
    // Linux file names may hold backslashes, so the collapsed path shows which file was read.
    TempFolder src;
    ASSERT_TRUE(src.Valid());
    WriteAll(src / "a\\b.png", "one backslash");
    WriteAll(src / "a\\\\b.png", "two backslashes");
    const struct {
        int backslashes;
        const char* content;
    } cases[] = {{4, "one backslash"},  {7, "one backslash"},   {8, "two backslashes"},
                 {16, "one backslash"}, {5, "two backslashes"}, {3, ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.backslashes);
        // Each case gets a fresh image folder, so a copy from an earlier case cannot pass for this
        // one's.
        TempFolder images;
        const StepRun run = Field(Linked(src / ("a" + std::string(c.backslashes, '\\') + "b.png")), 0, images.Prefix());
        EXPECT_EQ(run.Output, R"(\{bmc BMP0000.png\})");
        if (*c.content)
            EXPECT_EQ(ReadAll(images / "BMP0000.png"), c.content);
        else
            EXPECT_FALSE(Exists(images / "BMP0000.png"));
    }
}

// Single quotes delimit the path here. A source without an extension is copied under the bare name
// BMP0000.
TEST(RewriteField, LinkedFileWithoutExtensionIsCopiedUnderTheBareName) {
    TempFolder src, images;
    WriteAll(src / "Logo", "bare");
    const StepRun run = Field(Linked(src / "Logo", "'"), 0, images.Prefix());
    EXPECT_EQ(run.Output, R"(\{bmc BMP0000\})");
    EXPECT_EQ(ReadAll(images / "BMP0000"), "bare");
}

TEST(RewriteField, ACopyNeverLeavesTheImageFolder) {
    // The path climbs out of a folder whose name holds a dot; the extension is taken from the
    // file name part only, so the copy is named BMP0000 inside the image folder.
    TempFolder root;
    ASSERT_TRUE(root.Valid());
    std::filesystem::create_directories(root / "src/d.x");
    std::filesystem::create_directories(root / "images");
    WriteAll(root / "src/escaped", "payload");
#ifndef _WIN32
    // Linux file names may hold backslashes; on Windows they are delimiters.
    WriteAll(root / "src/d.x\\..\\escaped", "");
#endif
    // This listing of the root is compared at the end, to show that no copy landed beside the
    // image folder.
    const std::vector<std::string> before = Listing(root.Path());

    const std::string images = root / "images/";
    // The file system resolves the .. to src/escaped. The name part, "escaped", holds no dot, so
    // the copy has no extension even though the folder d.x does.
    const StepRun run = Field(Linked(root / "src/d.x/../escaped"), 0, images);
    EXPECT_EQ(run.Output, R"(\{bmc BMP0000\})");
    EXPECT_EQ(ReadAll(root / "images/BMP0000"), "payload");

    // The eight backslashes in the literal are four in the field text, which collapse to one. On
    // Linux that names the file written above, whose name holds backslashes; on Windows the
    // backslashes are delimiters. Either way the copy is named BMP0001 inside the image folder.
    const StepRun back = Field(Linked(root / "src/d.x\\\\\\\\..\\\\\\\\escaped"), 1, images);
    EXPECT_EQ(back.Output, R"(\{bmc BMP0001\})");
    EXPECT_EQ(Listing(root / "images"), (std::vector<std::string>{"BMP0000", "BMP0001"}));
    EXPECT_EQ(Listing(root.Path()), before);
#ifdef _WIN32
    EXPECT_EQ(Listing(root / "src"), (std::vector<std::string>{"d.x", "escaped"}));
#else
    // On Linux, src keeps the file whose name holds the backslashes; nothing was made or moved
    // there.
    EXPECT_EQ(Listing(root / "src"), (std::vector<std::string>{"d.x", "d.x\\..\\escaped", "escaped"}));
#endif
}

// Whatever stops the copy, the bmc reference is still written and the counter still rises. The
// read-only older file keeps both its bytes and its mode.
TEST(RewriteField, FailedCopyWritesTheReferenceAndLeavesTheOlderFileAlone) {
    TempFolder src, images;
    ASSERT_TRUE(src.Valid() && images.Valid());
    std::filesystem::create_directories(src / "folder.gif");
    WriteAll(src / "plain", "not a folder");
    struct Case {
        const char* what;
        std::string path;
    };
    std::vector<Case> cases = {
        {"missing file", src / "missing.gif"},
        {"a folder", src / "folder.gif"},
        {"a path through a file", src / "plain/child.gif"},
        {"empty path", ""},
    };
#ifndef _WIN32
    // Devices, and files whose permissions forbid reading, are POSIX cases.
    cases.push_back({"a device that never ends", "/dev/zero"});
    cases.push_back({"a device", "/dev/null"});
    // Permissions do not stop the superuser, so an unreadable file is only tried without it.
    if (::geteuid() != 0) {
        WriteAll(src / "locked.gif", "secret");
        ::chmod((src / "locked.gif").c_str(), 0);
        cases.push_back({"a file that cannot be read", src / "locked.gif"});
    }
#endif
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The expected name takes a four-character extension only when a dot sits four from the
        // end of the path. "missing.gif" and "plain/child.gif" give BMP0002.gif, while /dev/zero
        // and the empty path give bare BMP0002.
        const std::string name =
            "BMP0002" +
            std::string(c.path.size() > 4 && c.path[c.path.size() - 4] == '.' ? c.path.substr(c.path.size() - 4) : "");
        // A read-only older file sits under the name first, so a copy that had started would
        // change its bytes or its mode.
        WriteAll(images / name, "older");
        SetMode(images / name, 0444);

        const StepRun run = Field(Linked(c.path), 2, images.Prefix());

        EXPECT_EQ(run.Output, "\\{bmc " + name + "\\}");
        EXPECT_EQ(run.Counter, 3);
        EXPECT_EQ(ReadAll(images / name), "older");
        EXPECT_EQ(Mode(images / name), 0444u);
        // Write permission is restored before the removal, because Windows refuses to delete a
        // read-only file.
        SetMode(images / name, 0600);
        std::filesystem::remove(images / name);
        // With the older file gone, an empty folder shows that the failed copy left no partial or
        // temporary file behind.
        EXPECT_TRUE(Listing(images.Path()).empty());
    }
}

// The image folder's path runs through a regular file, so the copy cannot be created. This must
// raise EWin32Error naming the full target, and nothing new may appear in the root.
TEST(RewriteField, ACopyThatCannotBeWrittenIsAnError) {
    TempFolder src, root;
    WriteAll(src / "a.gif", "gif");
    WriteAll(root / "file", "a file, not a folder");
    try {
        Field(Linked(src / "a.gif"), 0, root / "file/");
        ADD_FAILURE() << "nothing raised";
    } catch (const EWin32Error& e) {
        // The message joins the target path with the platform's own text for a path through a
        // file.
        EXPECT_EQ(e.Message(), "Error creating \"" + root / "file/BMP0000.gif" + "\": " + portable::ThroughAFileText());
    }
    EXPECT_EQ(Listing(root.Path()), std::vector<std::string>{"file"});
}

} // namespace
