#include "helpsource/HelpSource.h"

void THelpDiagnostics::Report(TSeverity severity, const std::string& file, int line, const std::string& text) {
    if (severity == TSeverity::Error)
        ++FErrors;
    else
        ++FWarnings;
    if (FPrinter)
        FPrinter(severity, Format(severity, file, line, text));
}

std::string THelpDiagnostics::Format(TSeverity severity, const std::string& file, int line, const std::string& text) {
    std::string result = file;
    if (line > 0)
        result += ':' + std::to_string(line);
    result += severity == TSeverity::Error ? ": error: " : ": warning: ";
    result += text;
    return result;
}

void THelpSinkList::BeginDocument(const THelpDocument& document) {
    for (THelpSink* sink : FSinks)
        sink->BeginDocument(document);
}

void THelpSinkList::Topic(TTopic& topic) {
    for (THelpSink* sink : FSinks)
        sink->Topic(topic);
}

void THelpSinkList::EndDocument(const THelpDocument& document) {
    for (THelpSink* sink : FSinks)
        sink->EndDocument(document);
}

std::string FormatCheckSummary(const THelpCheckCounts& counts, const THelpDiagnostics& diagnostics) {
    return std::to_string(counts.Topics) + " topics, " + std::to_string(counts.Jumps) + " jumps, " +
           std::to_string(counts.Keywords) + " keywords, " + std::to_string(counts.Pictures) +
           " pictures: " + std::to_string(diagnostics.Errors()) + " errors, " + std::to_string(diagnostics.Warnings()) +
           " warnings";
}
