/*
 * Shared helpers for the help source tests: sinks that keep topics or record every event,
 * diagnostics captured as printed lines, and functions that turn documents, topics and paragraphs
 * into text so that two reads can be compared as strings. ReadRecorded points a diagnostics
 * callback and a recording sink at one event vector, so topics, document begins and ends, and
 * diagnostics stay in the order the reader emits them. ExpectSameRecord then compares two such
 * records. ReadTopics reads from memory instead of a file and gives the topics as objects.
 */
#pragma once

// Shared pieces of the help project tests: a sink that keeps every topic, and diagnostics kept
// as their printed lines.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "helpsource/HelpSource.h"

// Keeps copies of every document and topic it is given.
class TTopicList : public THelpSink {
public:
    // The vectors hold values, so each push_back stores a copy that stays valid once the reader's
    // own document and topic are gone.
    std::vector<THelpDocument> Documents;
    std::vector<TTopic> Topics;
    void BeginDocument(const THelpDocument& document) override { Documents.push_back(document); }
    void Topic(TTopic& topic) override { Topics.push_back(topic); }
};

// Diagnostics whose printed lines are kept, with `strip` (a folder) removed from them.
class TKeptDiagnostics {
public:
    // The lambda captures this and writes to Lines, so a TKeptDiagnostics must not be copied or
    // moved: the copy's callback would still fill the original's Lines.
    explicit TKeptDiagnostics(std::string strip = std::string())
        : Diagnostics([this](TSeverity, const std::string& line) { Lines.push_back(Strip(line)); }),
          FStrip(std::move(strip)) {}
    THelpDiagnostics Diagnostics;
    std::vector<std::string> Lines;

private:
    std::string Strip(std::string line) const {
        // Without this guard an empty FStrip would be found at every position and erasing nothing
        // would loop forever. The search resumes at the erase point, so "/tmp/x/" stripped from
        // "/tmp/x/doc.rtf(3)" gives "doc.rtf(3)".
        if (!FStrip.empty())
            for (std::size_t at = line.find(FStrip); at != std::string::npos; at = line.find(FStrip, at))
                line.erase(at, FStrip.size());
        return line;
    }
    std::string FStrip;
};

// Reads `rtf` from memory as "doc.rtf" with an empty project; gives the topics.
inline std::vector<TTopic> ReadTopics(const std::string& rtf, std::vector<std::string>* lines = nullptr,
                                      THelpDocument* document = nullptr) {
    TKeptDiagnostics kept;
    THelpProject project;
    TTopicList list;
    ReadHelpSourceText(rtf, "doc.rtf", project, kept.Diagnostics, list);
    // Lines and the document are copied out only when asked for; with no document begun, *document
    // is left as it was.
    if (lines != nullptr)
        *lines = kept.Lines;
    if (document != nullptr && !list.Documents.empty())
        *document = list.Documents.front();
    return list.Topics;
}

// The visible text of a paragraph: text runs as they are, tabs as "\t", line breaks as "\n",
// pictures as "[picture]".
inline std::string ParagraphText(const TParagraph& paragraph) {
    std::string text;
    for (const TRun& run : paragraph.Runs) {
        switch (run.Kind) {
        case TRunKind::Text:
            text += run.Text;
            break;
        case TRunKind::Tab:
            text += '\t';
            break;
        case TRunKind::LineBreak:
            text += '\n';
            break;
        // Kinds beyond the ones named above get their own markers. The switch has no default, so
        // an unlisted kind adds nothing.
        case TRunKind::NonBreakingSpace:
            text += '~';
            break;
        case TRunKind::NonBreakingHyphen:
            text += '_';
            break;
        case TRunKind::SoftHyphen:
            text += '-';
            break;
        case TRunKind::Embedded:
            text += "[embedded]";
            break;
        case TRunKind::Picture:
            text += "[picture]";
            break;
        }
    }
    return text;
}

// The paragraphs of a topic's body (tables left out), as text.
inline std::vector<std::string> BodyTexts(const TTopic& topic) {
    std::vector<std::string> texts;
    // A table block is skipped whole, so paragraphs inside table cells never appear in the result.
    for (const TBlock& block : topic.Body)
        if (!block.IsTable)
            texts.push_back(ParagraphText(block.Paragraph));
    return texts;
}

// Everything a reader gives out about a topic, as text: two topics are the same when their
// descriptions are.
inline std::string DescribeTopic(const TTopic& topic) {
    std::string d;
    // Every field becomes one "name=value" line in a fixed order, so equal strings mean equal
    // fields.
    auto add = [&d](const std::string& name, const std::string& value) { d += name + "=" + value + "\n"; };
    auto num = [&add](const std::string& name, long value) { add(name, std::to_string(value)); };
    auto footnote = [&add](const std::string& name, const TFootnoteText& text) {
        // The source line follows "@", so the same text from a different line still makes the
        // descriptions differ.
        add(name, text.Text + "@" + std::to_string(text.Line));
    };
    auto format = [](const TCharFormat& f) {
        // Font, size, colours and baseline are separated by commas; the eight flags after them are
        // written back to back with no separator.
        return std::to_string(f.Font) + "," + std::to_string(f.HalfPoints) + "," + std::to_string(f.Color) + "," +
               std::to_string(f.BackColor) + "," + std::to_string(f.Baseline) + "," + std::to_string(f.Bold) +
               std::to_string(f.Italic) + std::to_string(f.Underline) + std::to_string(f.DoubleUnderline) +
               std::to_string(f.Strike) + std::to_string(f.SmallCaps) + std::to_string(f.Caps) +
               std::to_string(f.Hidden);
    };
    auto paragraph = [&](const std::string& name, const TParagraph& p) {
        const TParaFormat& f = p.Format;
        // A paragraph is its line, then its format in brackets (indents, spacing, alignment, keep
        // flags, tab stops, borders and width), then each run as
        // {kind|text|format|hotspot,picture,embedded}.
        std::string s = std::to_string(p.Line) + " [" + std::to_string(f.LeftIndent) + "," +
                        std::to_string(f.RightIndent) + "," + std::to_string(f.FirstIndent) + "," +
                        std::to_string(f.SpaceBefore) + "," + std::to_string(f.SpaceAfter) + "," +
                        std::to_string(f.LineSpacing) + "," + std::to_string(static_cast<int>(f.Alignment)) + "," +
                        std::to_string(f.KeepNext) + std::to_string(f.KeepTogether) + " tabs";
        for (const TTabStop& tab : f.Tabs)
            s += " " + std::to_string(tab.Position) + ":" + std::to_string(static_cast<int>(tab.Kind));
        const TBorders& b = f.Borders;
        s += " borders " + std::to_string(b.Top) + std::to_string(b.Bottom) + std::to_string(b.Left) +
             std::to_string(b.Right) + std::to_string(b.Box) + std::to_string(b.Thick) + std::to_string(b.Double) +
             std::to_string(b.Shadow) + std::to_string(b.Dotted) + "," + std::to_string(b.Width) + "]";
        for (const TRun& run : p.Runs)
            s += " {" + std::to_string(static_cast<int>(run.Kind)) + "|" + std::string(topic.TextOf(run)) + "|" +
                 format(run.Format) + "|" + std::to_string(run.Hotspot) + "," + std::to_string(run.Picture) + "," +
                 std::to_string(run.Embedded) + "}";
        add(name, s);
    };
    num("number", topic.Number);
    add("source", topic.SourcePath);
    num("line", topic.Line);
    for (const TFootnoteText& t : topic.Contexts)
        footnote("context", t);
    footnote("title", topic.Title);
    for (const TFootnoteText& t : topic.Keywords)
        footnote("keyword", t);
    for (const TFootnoteText& t : topic.AKeywords)
        footnote("akeyword", t);
    footnote("browse", topic.BrowseSequence);
    footnote("window", topic.Window);
    for (const TFootnoteText& t : topic.EntryMacros)
        footnote("macro", t);
    num("nonscrolling", topic.NonScrollingBlocks);
    for (const TBlock& block : topic.Body) {
        if (!block.IsTable) {
            paragraph("paragraph", block.Paragraph);
            continue;
        }
        for (const TTableRow& row : block.Table.Rows) {
            // Each row gives one "row" line (line, left, gap, alignment, cell right edges), then
            // for each cell a "cell" line with its paragraph count followed by those paragraphs.
            std::string s = std::to_string(row.Line) + " " + std::to_string(row.Left) + "," + std::to_string(row.Gap) +
                            "," + std::to_string(static_cast<int>(row.Alignment)) + " cells";
            for (int right : row.CellRight)
                s += " " + std::to_string(right);
            add("row", s);
            for (const TTableCell& cell : row.Cells) {
                add("cell", std::to_string(cell.Paragraphs.size()));
                for (const TParagraph& p : cell.Paragraphs)
                    paragraph("cellparagraph", p);
            }
        }
    }
    for (const THotspot& h : topic.Hotspots)
        add("hotspot", std::to_string(static_cast<int>(h.Kind)) + "," + std::to_string(static_cast<int>(h.Style)) +
                           "," + h.Target + "," + h.File + "," + h.Window + "@" + std::to_string(h.Line));
    for (const TPictureRef& p : topic.Pictures) {
        std::string s = std::to_string(static_cast<int>(p.Placement)) + "," + std::to_string(p.Transparent) + "," +
                        p.File + "," + p.Path + "@" + std::to_string(p.Line);
        for (std::size_t i = 0; i < p.Files.size(); ++i)
            s += " " + p.Files[i] + "=" + (i < p.Paths.size() ? p.Paths[i] : std::string("?"));
        add("picture", s);
    }
    for (const TEmbeddedCommand& e : topic.Embedded)
        add("embedded", e.Command + "," + e.Arguments + "," + std::to_string(static_cast<int>(e.Placement)) + "@" +
                            std::to_string(e.Line));
    return d;
}

// A document's header as text.
inline std::string DescribeDocument(const THelpDocument& document) {
    // The header is the path, code page, default font and language, followed by every font and
    // every colour in table order.
    std::string d = document.Path + " cp" + std::to_string(document.CodePage) + " deff" +
                    std::to_string(document.DefaultFont) + " lang" + std::to_string(document.DefaultLanguage);
    for (const THelpFont& f : document.Fonts)
        d += " font " + std::to_string(f.Number) + "," + f.Name + "," + std::to_string(static_cast<int>(f.Family)) +
             "," + std::to_string(f.Charset) + "," + std::to_string(f.Pitch);
    for (const THelpColor& c : document.Colors)
        d += " color " + std::to_string(c.Red) + "," + std::to_string(c.Green) + "," + std::to_string(c.Blue) + "," +
             std::to_string(c.Auto);
    return d;
}

// What reading one file gives out, in order: documents' begins and ends, topics and diagnostics,
// each as a line of text; the counts; and whether a second thread's work was taken.
struct TReadRecord {
    // Each line is prefixed "begin ", "topic ", "end " or "diagnostic ", so one vector keeps the
    // order across kinds.
    std::vector<std::string> Events;
    // The value ReadHelpSourceFile returns.
    int Topics = 0;
    int Errors = 0;
    int Warnings = 0;
    // Written by the reader through the pointer ReadRecorded puts in the options.
    bool SplitTaken = false;
};

class TRecordingSink : public THelpSink {
public:
    // Holds a reference to the vector, so the sink must not outlive it.
    explicit TRecordingSink(std::vector<std::string>& events) : FEvents(events) {}
    void BeginDocument(const THelpDocument& document) override {
        FEvents.push_back("begin " + DescribeDocument(document));
    }
    void Topic(TTopic& topic) override { FEvents.push_back("topic " + DescribeTopic(topic)); }
    void EndDocument(const THelpDocument& document) override { FEvents.push_back("end " + DescribeDocument(document)); }

private:
    std::vector<std::string>& FEvents;
};

// Reads the file `path` with `options` (project: `project`), recording everything.
inline TReadRecord ReadRecorded(const std::string& path, const THelpReadOptions& options,
                                const THelpProject& project = THelpProject(), int firstTopic = 0) {
    TReadRecord record;
    // Diagnostics and the sink push to the same record.Events, so a diagnostic lands between the
    // topics around it in the order the calls were made.
    THelpDiagnostics diagnostics(
        [&record](TSeverity, const std::string& line) { record.Events.push_back("diagnostic " + line); });
    TRecordingSink sink(record.Events);
    // A copy, so the caller's options keep no pointer into this record.
    THelpReadOptions read = options;
    read.SplitTaken = &record.SplitTaken;
    // firstTopic sets the first topic number: with 100 and 30 topics, the numbers run from 100 to
    // 129.
    record.Topics = ReadHelpSourceFile(path, project, diagnostics, sink, firstTopic, read);
    // The counts are taken only once the whole read has finished.
    record.Errors = diagnostics.Errors();
    record.Warnings = diagnostics.Warnings();
    return record;
}

// Compares two records event by event (a difference names its first event).
inline void ExpectSameRecord(const TReadRecord& expected, const TReadRecord& actual) {
    // The counts use EXPECT, so every mismatch among the three is reported before the events are
    // checked.
    EXPECT_EQ(expected.Topics, actual.Topics);
    EXPECT_EQ(expected.Errors, actual.Errors);
    EXPECT_EQ(expected.Warnings, actual.Warnings);
    // ASSERT stops here on a size mismatch so that the loop never indexes past the shorter vector.
    // It returns only from this helper, so the caller goes on to its next case.
    ASSERT_EQ(expected.Events.size(), actual.Events.size());
    for (std::size_t i = 0; i < expected.Events.size(); ++i)
        ASSERT_EQ(expected.Events[i], actual.Events[i]) << "event " << i;
}
