/*
 * THelpDiagnostics counts every report by severity, then hands it to a recorder callback if one is
 * set (severity, line, text and where a named line number belongs), or else to a printer as one
 * "file:line: error: text" line. ReportJoined and ReportNamingLine join pieces in a per-thread
 * buffer, and PrintJoined sizes and fills the printed line in one pass. THelpSinkList passes each
 * document event to its sinks in list order, and FormatCheckSummary puts the check counts and
 * diagnostic totals in one sentence.
 */
#include "helpsource/HelpSource.h"

#include <cstring>

namespace {

// The text of a diagnostic for the recorder, in a buffer per thread used again: the recorder
// copies what it keeps.
std::string& RecordBuffer() {
    thread_local std::string text;
    // Cleared on every call, so the previous diagnostic's text on this thread is gone: the
    // recorder must copy it before the next report.
    text.clear();
    return text;
}

} // namespace

void THelpDiagnostics::Report(TSeverity severity, const std::string& file, int line, const std::string& text) {
    Count(severity);
    // A recorder wins over the printer; with neither, the report is only counted. The 0 and npos
    // say the text names no line.
    if (FRecorder)
        FRecorder({severity, line, text, 0, std::string_view::npos});
    else if (FPrinter)
        FPrinter(severity, Format(severity, file, line, text));
}

void THelpDiagnostics::ReportFormatted(TSeverity severity, const std::string& line) {
    Count(severity);
    if (FPrinter)
        FPrinter(severity, line);
}

void THelpDiagnostics::ReportJoined(TSeverity severity, const std::string& file, int line,
                                    std::initializer_list<std::string_view> pieces) {
    if (FRecorder) {
        Count(severity);
        std::string& text = RecordBuffer();
        for (std::string_view piece : pieces)
            text += piece;
        // Counted here because this path never reaches PrintJoined, which does the counting
        // otherwise.
        FRecorder({severity, line, text, 0, std::string_view::npos});
        return;
    }
    PrintJoined(severity, file, line, pieces, {});
}

void THelpDiagnostics::ReportNamingLine(TSeverity severity, const std::string& file, int line,
                                        std::initializer_list<std::string_view> before, int textLine,
                                        std::string_view after) {
    if (FRecorder) {
        Count(severity);
        std::string& text = RecordBuffer();
        for (std::string_view piece : before)
            text += piece;
        // The offset where textLine belongs: with before {"see line "}, at is 9.
        const std::size_t at = text.size();
        text += after;
        FRecorder({severity, line, text, textLine, at});
        return;
    }
    // Printed, the line number is spelled out in place between the before pieces and after.
    PrintJoined(severity, file, line, before, {TDecimalText(textLine), after});
}

void THelpDiagnostics::PrintJoined(TSeverity severity, const std::string& file, int line,
                                   std::initializer_list<std::string_view> pieces,
                                   std::initializer_list<std::string_view> more) {
    // Counted here because ReportFormatted, which counts otherwise, is not reached.
    if (!FPrinter) {
        Count(severity);
        return;
    }
    const TDecimalText number(line);
    const std::string_view head[] = {file, line > 0 ? ":" : "", line > 0 ? std::string_view(number) : "",
                                     severity == TSeverity::Error ? ": error: " : ": warning: "};
    std::size_t size = 0;
    for (std::string_view piece : head)
        size += piece.size();
    for (std::string_view piece : pieces)
        size += piece.size();
    for (std::string_view piece : more)
        size += piece.size();
    // One buffer per thread, reused: the printer copies what it keeps. The pieces are copied
    // into place, with no check of room for each.
    thread_local std::string result;
    // Exactly the summed size, so the memcpy calls below fill it to the end.
    result.resize(size);
    char* out = &result[0];
    auto put = [&out](std::string_view piece) {
        std::memcpy(out, piece.data(), piece.size());
        out += piece.size();
    };
    for (std::string_view piece : head)
        put(piece);
    for (std::string_view piece : pieces)
        put(piece);
    for (std::string_view piece : more)
        put(piece);
    ReportFormatted(severity, result);
}

std::string THelpDiagnostics::Format(TSeverity severity, const std::string& file, int line, const std::string& text) {
    // Built in one piece: a large document can give tens of thousands of these.
    char number[16];
    std::size_t digits = 0;
    if (line > 0) {
        // Digits go in from the end of the array backwards: 305 leaves '3','0','5' in its last
        // three bytes.
        for (unsigned rest = static_cast<unsigned>(line); rest != 0; rest /= 10)
            number[sizeof number - 1 - digits++] = static_cast<char>('0' + rest % 10);
    }
    const char* kind = severity == TSeverity::Error ? ": error: " : ": warning: ";
    // These are the lengths of ": error: " and ": warning: ".
    const std::size_t kindLength = severity == TSeverity::Error ? 9 : 11;
    std::string result;
    result.reserve(file.size() + 1 + digits + kindLength + text.size());
    result += file;
    if (digits > 0) {
        result += ':';
        result.append(number + sizeof number - digits, digits);
    }
    result.append(kind, kindLength);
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
    // For example "3 topics, 5 jumps, 2 keywords, 0 pictures: 1 errors, 0 warnings".
    return std::to_string(counts.Topics) + " topics, " + std::to_string(counts.Jumps) + " jumps, " +
           std::to_string(counts.Keywords) + " keywords, " + std::to_string(counts.Pictures) +
           " pictures: " + std::to_string(diagnostics.Errors()) + " errors, " + std::to_string(diagnostics.Warnings()) +
           " warnings";
}
