// Writes a large Word-like RTF document: font table with panose groups, a title, paragraphs in
// long and short lines, bookmarks, cross-reference and hyperlink fields, numbered lists, page
// breaks, and embedded metafile pictures as long hexadecimal runs over many lines.
//
//   quillan-bench-gen [--size MB] [--pictures] [--variant N] OUTPUT

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// A small deterministic generator, so that every run writes the same document.
class TRandom {
public:
    // The seed is an affine function of the variant, so each --variant value gives its own fixed
    // sequence, and the same value always gives the same bytes.
    explicit TRandom(std::uint64_t variant) : FState(variant * 2862933555777941757ULL + 3037000493ULL) {}
    // Three shift-and-xor steps on the 64-bit state, then bits 11 to 42 of it as the result.
    std::uint32_t Next() {
        FState ^= FState << 13;
        FState ^= FState >> 7;
        FState ^= FState << 17;
        return static_cast<std::uint32_t>(FState >> 11);
    }
    // n must be positive, since Below(0) would divide by zero; the result is Next() modulo n, in
    // 0..n-1.
    int Below(int n) { return static_cast<int>(Next() % static_cast<std::uint32_t>(n)); }

private:
    std::uint64_t FState;
};

// The 24 words that Sentence draws from, each with the same chance.
const char* const Words[] = {"help",   "topic",  "the",      "window", "convert", "document", "of",   "and",
                             "select", "file",   "compiler", "page",   "picture", "a",        "to",   "contents",
                             "index",  "search", "options",  "press",  "button",  "in",       "menu", "text"};

// Holds a reference to the generator that main also draws from, so main's choices and the writer's
// interleave in one sequence. Changing the order or number of calls changes the whole document for
// a given variant.
class TWriter {
public:
    TWriter(FILE* out, TRandom& random) : FOut(out), FRandom(random) {}

    void Put(const std::string& s) {
        std::fwrite(s.data(), 1, s.size(), FOut);
        // Counts the bytes handed to fwrite, not those already in the file; Written() is the main
        // loop's only measure of size.
        FWritten += s.size();
    }
    std::uint64_t Written() const { return FWritten; }

    std::string Sentence(int words) {
        std::string s;
        for (int i = 0; i < words; ++i) {
            if (i > 0)
                s += ' ';
            s += Words[FRandom.Below(static_cast<int>(sizeof Words / sizeof Words[0]))];
        }
        return s;
    }

    void Header() {
        // One literal with the fixed front matter; it opens the outer group that main closes after
        // the last topic.
        Put("{\\rtf1\\ansi\\ansicpg1252\\uc1\\deff0\\stshfdbch0\\stshfloch0\\stshfhich0\\stshfbi0\\deflang1033"
            "\\deflangfe1033{\\fonttbl{\\f0\\froman\\fcharset0\\fprq2{\\*\\panose 02020603050405020304}Times New "
            "Roman;}\r\n"
            "{\\f1\\fswiss\\fcharset0\\fprq2{\\*\\panose 020b0604020202020204}Arial;}\r\n"
            "{\\f3\\froman\\fcharset2\\fprq2{\\*\\panose "
            "05050102010706020507}Symbol;}}{\\colortbl;\\red0\\green0\\blue0;"
            "\\red0\\green0\\blue255;}\r\n"
            "{\\stylesheet{\\ql \\li0\\ri0\\widctlpar\\aspalpha\\aspnum\\faauto\\adjustright\\rin0\\lin0\\itap0 "
            "\\fs24\\lang1033\\langfe1033\\cgrid\\langnp1033\\langfenp1033 \\snext0 Normal;}}\r\n"
            "{\\info{\\title Benchmark Help}{\\author Quillan}{\\operator Quillan}}\r\n"
            "\\paperw12240\\paperh15840\\margl1800\\margr1800\\margt1440\\margb1440\\gutter0 \\widowctrl\\ftnbj"
            "\\aenddoc\\noxlattoyen\\expshrtn\\noultrlspc\\dntblnsbdb\\nospaceforul\\formshade\\horzdoc\r\n");
    }

    // A paragraph broken into lines of about `lineLength` bytes, as word processors do.
    void Paragraph(int lineLength) {
        std::string text = "\\pard\\plain \\ql \\li0\\ri0\\widctlpar\\aspalpha\\aspnum\\faauto\\adjustright\\rin0"
                           "\\lin0\\itap0 \\fs24\\lang1033\\langfe1033\\cgrid\\langnp1033\\langfenp1033 {";
        // Writes 20 to 99 items; about one in twelve is a bold group of two words, the rest are
        // single words.
        const int words = 20 + FRandom.Below(80);
        for (int i = 0; i < words; ++i) {
            if (FRandom.Below(12) == 0)
                text += "{\\b " + Sentence(2) + "} ";
            else
                text += Sentence(1) + " ";
            // A line is flushed after the word that passes the length, so lines run a little over
            // it. The opening control words alone pass 60 bytes, so with a 60-byte length the
            // first line ends after its first word.
            if (static_cast<int>(text.size()) > lineLength) {
                Put(text + "\r\n");
                text.clear();
            }
        }
        // Whatever is left, possibly nothing, is written here; this ends the paragraph and closes
        // the group opened at its start.
        Put(text + "\\par }\r\n");
    }

    void Bookmark(int n) {
        // About a third of the bookmarks get a _Toc name and the rest get TopicN; both are built
        // from n, so each name is distinct.
        const bool toc = FRandom.Below(3) == 0;
        const std::string name = toc ? "_Toc" + std::to_string(449000000 + n) : "Topic" + std::to_string(n);
        Put("{\\pard\\plain \\s1\\ql \\fs32 {\\*\\bkmkstart " + name + "}" + Sentence(3) + "{\\*\\bkmkend " + name +
            "}\\par }\r\n");
    }

    void Fields(int n) {
        // The REF result shows n % 9 + 1 followed by .1, so n = 10 gives 2.1. The PAGEREF names
        // TopicN, which exists only when that group's bookmark did not take the _Toc name.
        Put("{See {\\field{\\*\\fldinst {\\lang1024  REF _Ref" + std::to_string(449123456 + n) +
            " \\\\h }}{\\fldrslt {\\lang1024 " + std::to_string(n % 9 + 1) +
            ".1}}} and page {\\field{\\*\\fldinst "
            "{ PAGEREF Topic" +
            std::to_string(n) +
            " \\\\h }}{\\fldrslt {3}}}, or {\\field{\\*\\fldinst "
            "{ HYPERLINK \"http://example.org/" +
            std::to_string(n) +
            ".html\" }}{\\fldrslt {\\cs15\\ul\\cf2 "
            "the site}}}.\\par }\r\n");
    }

    void List() {
        for (int i = 0; i < 3; ++i)
            Put("{\\listtext\\pard\\plain {\\pntext\\f3 \\'b7\\tab}}\\pard \\fi-360\\li720{\\*\\pn \\pnlvlblt\\pnf3"
                "\\pnindent360{\\pntxtb \\'b7}}" +
                Sentence(6) + "\\par\r\n");
    }

    // An embedded picture: the shape group (dropped) and the metafile (decoded), each holding
    // `bytes` bytes of picture data as hexadecimal text in lines of 128 digits.
    void Picture(int bytes) {
        Put("{\\*\\shppict{\\pict{\\*\\picprop\\shplid1025}\\picscalex100\\picscaley100\\picw2646\\pich1270"
            "\\picwgoal1500\\pichgoal720\\pngblip\\bliptag1\r\n");
        // Both copies get the same byte count, but each is filled with fresh random bytes.
        HexRun(bytes, false);
        Put("}}{\\nonshppict{\\pict\\picscalex100\\picscaley100\\picw2646\\pich1270\\picwgoal1500\\pichgoal720"
            "\\wmetafile8\\bliptag1\r\n");
        HexRun(bytes, true);
        Put("}}\r\n");
    }

    void PageBreak() { Put("\\par \\page\r\n"); }

private:
    void HexRun(int bytes, bool metafile) {
        static const char Hex[] = "0123456789abcdef";
        std::string line;
        if (metafile)
            line = "010009000003";
        for (int i = 0; i < bytes; ++i) {
            const int b = FRandom.Below(256);
            line += Hex[b >> 4];
            line += Hex[b & 15];
            // Each byte adds two digits, so a plain run breaks every 64 bytes.
            if (line.size() >= 128) {
                Put(line + "\r\n");
                line.clear();
            }
        }
        // The last line is always written; it is a bare line break when the digits ended exactly
        // on a full line.
        Put(line + "\r\n");
    }

    FILE* FOut;
    TRandom& FRandom;
    std::uint64_t FWritten = 0;
};

int Usage() {
    std::fprintf(stderr, "Usage: quillan-bench-gen [--size MB] [--pictures] [--variant N] OUTPUT\n");
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    double sizeMb = 100;
    bool pictures = false;
    unsigned variant = 1;
    const char* output = nullptr;
    for (int i = 1; i < argc; ++i) {
        // A value switch with no argument after it falls through to the output branch, where its
        // leading dash makes it a usage error.
        if (std::strcmp(argv[i], "--size") == 0 && i + 1 < argc)
            sizeMb = std::atof(argv[++i]);
        else if (std::strcmp(argv[i], "--pictures") == 0)
            pictures = true;
        else if (std::strcmp(argv[i], "--variant") == 0 && i + 1 < argc)
            variant = static_cast<unsigned>(std::strtoul(argv[++i], nullptr, 10));
        else if (argv[i][0] == '-' || output)
            return Usage();
        else
            output = argv[i];
    }
    // A size that atof cannot read becomes 0 and is rejected here.
    if (!output || sizeMb <= 0)
        return Usage();
    FILE* out = std::fopen(output, "wb");
    if (!out) {
        std::perror(output);
        return 1;
    }
    // A static 64 KiB buffer, set before the first write as setvbuf requires.
    static char buffer[1 << 16];
    std::setvbuf(out, buffer, _IOFBF, sizeof buffer);

    TRandom random(variant);
    TWriter w(out, random);
    // For example, --size 0.5 gives 524288 bytes. The check runs only between groups, so the file
    // can end up to one group past the target.
    const std::uint64_t target = static_cast<std::uint64_t>(sizeMb * 1024 * 1024);
    w.Header();
    for (int n = 0; w.Written() < target; ++n) {
        w.Bookmark(n);
        // Text-heavy documents: a picture now and then; picture-heavy ones: mostly pictures.
        const int paragraphs = pictures ? 1 : 4 + random.Below(6);
        for (int p = 0; p < paragraphs; ++p)
            w.Paragraph(random.Below(4) == 0 ? 60 : 250);
        // Fields come every third group, a list every fifth and a page break every fourth, all
        // counted from group 0.
        if (n % 3 == 0)
            w.Fields(n);
        if (n % 5 == 0)
            w.List();
        // Text-heavy documents get a picture of 2000 to 9999 bytes on groups 0, 25, 50 and so on.
        // Picture-heavy ones get a picture of 4000 to 63999 bytes in every group.
        if (pictures || n % 25 == 0)
            w.Picture(pictures ? 4000 + random.Below(60000) : 2000 + random.Below(8000));
        if (n % 4 == 0)
            w.PageBreak();
    }
    w.Put("\\par }\r\n");
    // Buffered writes can first fail at fclose, so its result decides the exit status.
    if (std::fclose(out) != 0) {
        std::perror(output);
        return 1;
    }
    return 0;
}
