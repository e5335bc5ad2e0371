#pragma once

// Shared pieces of the help project tests: a sink that keeps every topic, and diagnostics kept
// as their printed lines.

#include <string>
#include <vector>

#include "helpsource/HelpSource.h"

// Keeps copies of every document and topic it is given.
class TTopicList : public THelpSink {
public:
    std::vector<THelpDocument> Documents;
    std::vector<TTopic> Topics;
    void BeginDocument(const THelpDocument& document) override { Documents.push_back(document); }
    void Topic(TTopic& topic) override { Topics.push_back(topic); }
};

// Diagnostics whose printed lines are kept, with `strip` (a folder) removed from them.
class TKeptDiagnostics {
public:
    explicit TKeptDiagnostics(std::string strip = std::string())
        : Diagnostics([this](TSeverity, const std::string& line) { Lines.push_back(Strip(line)); }),
          FStrip(std::move(strip)) {}
    THelpDiagnostics Diagnostics;
    std::vector<std::string> Lines;

private:
    std::string Strip(std::string line) const {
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
    for (const TBlock& block : topic.Body)
        if (!block.IsTable)
            texts.push_back(ParagraphText(block.Paragraph));
    return texts;
}
