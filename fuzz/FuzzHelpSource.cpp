// Reads arbitrary bytes as a help-source document, as a project file and as a contents file.
// Checks that every index in a topic points into its lists, that the first pass (footnotes
// only) and the footnotes-only scan find the same topics and footnotes as the full reading, and
// that the file read in two parts on two threads gives the same topics and diagnostics as one
// thread.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "helpsource/HelpSource.h"

namespace {

void Fail(const char* what) {
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

// What the two passes must agree on: per topic, its footnotes.
struct TFootnotes {
    std::vector<std::string> Items;
    bool operator==(const TFootnotes& o) const { return Items == o.Items; }
};

class TCollect : public THelpSink {
public:
    std::vector<TFootnotes> Topics;
    std::vector<std::size_t> Counts; // hot spots * 65536 + pictures, per topic
    bool Body = true;
    bool Text = true;

    void Topic(TTopic& topic) override {
        TFootnotes f;
        for (const TFootnoteText& c : topic.Contexts)
            f.Items.push_back("#" + c.Text);
        f.Items.push_back("$" + topic.Title.Text);
        for (const TFootnoteText& k : topic.Keywords)
            f.Items.push_back("K" + k.Text);
        for (const TFootnoteText& k : topic.AKeywords)
            f.Items.push_back("A" + k.Text);
        f.Items.push_back("+" + topic.BrowseSequence.Text);
        f.Items.push_back(">" + topic.Window.Text);
        for (const TFootnoteText& m : topic.EntryMacros)
            f.Items.push_back("!" + m.Text);
        Topics.push_back(f);
        Counts.push_back(topic.Hotspots.size() * 65536 + topic.Pictures.size() + topic.Embedded.size() * 4096);
        if (!Body) {
            if (!topic.Body.empty() || !topic.Hotspots.empty() || !topic.Pictures.empty() || !topic.Embedded.empty())
                Fail("the first pass gave a body");
            return;
        }
        if (topic.NonScrollingBlocks < 0 || static_cast<std::size_t>(topic.NonScrollingBlocks) > topic.Body.size())
            Fail("non-scrolling region outside the body");
        for (const TBlock& block : topic.Body) {
            if (block.IsTable) {
                for (const TTableRow& row : block.Table.Rows)
                    for (const TTableCell& cell : row.Cells)
                        for (const TParagraph& p : cell.Paragraphs)
                            CheckParagraph(topic, p);
            } else {
                CheckParagraph(topic, block.Paragraph);
            }
        }
    }

    void CheckParagraph(const TTopic& topic, const TParagraph& p) {
        for (const TRun& run : p.Runs) {
            if (run.Hotspot >= static_cast<int>(topic.Hotspots.size()) || run.Hotspot < -1)
                Fail("hot spot index outside the list");
            if (run.Kind == TRunKind::Picture &&
                (run.Picture < 0 || run.Picture >= static_cast<int>(topic.Pictures.size())))
                Fail("picture index outside the list");
            if (run.Kind == TRunKind::Embedded &&
                (run.Embedded < 0 || run.Embedded >= static_cast<int>(topic.Embedded.size())))
                Fail("embedded command index outside the list");
            if (Text && run.Kind == TRunKind::Text && run.Text.empty())
                Fail("empty text run");
            if (run.Format.Hidden)
                Fail("hidden run given out");
        }
    }
};

// The file read with `options`: per topic its footnotes and counts, and the diagnostics' lines.
struct TFileReading {
    TCollect Topics;
    std::vector<std::string> Lines;
    int Count = 0;
};

TFileReading ReadFile(const std::string& path, const THelpProject& project, const THelpReadOptions& options) {
    TFileReading reading;
    THelpDiagnostics diagnostics([&reading](TSeverity, const std::string& line) { reading.Lines.push_back(line); });
    reading.Topics.Text = options.RunText;
    reading.Count = ReadHelpSourceFile(path, project, diagnostics, reading.Topics, 0, options);
    return reading;
}

// The bytes as a file, read by one thread and in two parts from a point the first byte chooses.
void CheckTwoParts(const std::string& bytes, const THelpProject& project) {
    if (bytes.size() < 16)
        return;
    // One file per process, removed at its end.
    struct TFuzzFile {
        std::string Path;
        TFuzzFile() {
            const char* folder = std::getenv("TMPDIR");
            Path = std::string(folder != nullptr && *folder != '\0' ? folder : "/tmp") + "/quillan-fuzz-" +
                   std::to_string(static_cast<long>(::getpid())) + ".rtf";
        }
        ~TFuzzFile() { std::remove(Path.c_str()); }
    };
    static const TFuzzFile file;
    const std::string& path = file.Path;
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << bytes;
    }
    THelpReadOptions options;
    const TFileReading alone = ReadFile(path, project, options);
    options.TwoThreads = true;
    options.SplitFrom = 1 + bytes.size() * static_cast<unsigned char>(bytes[0]) / 256;
    const TFileReading split = ReadFile(path, project, options);
    if (alone.Count != split.Count || !(alone.Topics.Topics == split.Topics.Topics) ||
        alone.Topics.Counts != split.Topics.Counts || alone.Lines != split.Lines)
        Fail("the reading in two parts differs from one thread's");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    THelpDiagnostics diagnostics;
    THelpProject project;
    project.Path = "fuzz.hpj";
    project.PictureFolders.push_back("/nonexistent-quillan-fuzz/");

    TCollect full;
    THelpChecker checker(project, diagnostics);
    THelpSinkList sinks{&checker, &full};
    const int topics = ReadHelpSourceText(bytes, "fuzz.rtf", project, diagnostics, sinks);
    TCollect names;
    names.Body = false;
    THelpReadOptions firstPass;
    firstPass.Body = false;
    const int namedTopics = ReadHelpSourceText(bytes, "fuzz.rtf", project, diagnostics, names, 0, firstPass);
    if (topics != namedTopics || !(full.Topics == names.Topics))
        Fail("the first pass and the full reading differ");
    TCollect scanned;
    scanned.Body = false;
    if (ReadHelpSourceFootnotesText(bytes, "fuzz.rtf", scanned) != topics || !(scanned.Topics == names.Topics))
        Fail("the footnotes-only scan and the first pass differ");

    // The checker's reading: no text, no paragraphs kept; the same topics, footnotes, hot spots
    // and pictures.
    class TStructure : public THelpSink {
    public:
        std::vector<std::size_t> Counts;
        void Topic(TTopic& topic) override {
            if (!topic.Body.empty())
                Fail("paragraphs kept");
            Counts.push_back(topic.Hotspots.size() * 65536 + topic.Pictures.size() + topic.Embedded.size() * 4096);
        }
    };
    TCollect lean;
    TStructure leanCounts;
    THelpSinkList leanSinks{&lean, &leanCounts};
    THelpReadOptions structureOnly;
    structureOnly.RunText = false;
    structureOnly.Paragraphs = false;
    ReadHelpSourceText(bytes, "fuzz.rtf", project, diagnostics, leanSinks, 0, structureOnly);
    if (!(lean.Topics == full.Topics) || leanCounts.Counts != full.Counts)
        Fail("the structure-only reading differs");

    CheckTwoParts(bytes, project);

    const THelpProject parsed = ReadHelpProjectText(bytes, "fuzz.hpj", diagnostics);
    const TContents contents = ReadContentsText(bytes, "fuzz.cnt", diagnostics);
    THelpChecker projectChecker(parsed, diagnostics);
    projectChecker.Finish(&contents);
    checker.Finish(&contents);
    (void)ContextHash(bytes);
    return 0;
}
