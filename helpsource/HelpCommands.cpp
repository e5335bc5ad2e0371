/*
 * Parses the commands that help-source text writes out in words: picture references such as "bmc
 * FILE", embedded commands such as "button" or "ewc", and the keyword and macro lists of
 * footnotes. Each function works on one piece of text and keeps no state. The two command parsers
 * fill the struct they are given and return false when the text is not such a command.
 * MayBePictureCommand is a cheap test to run before ParsePictureCommand, and the footnote helpers
 * append to the caller's vector, tagging each entry with the line they were passed.
 */
#include "helpsource/HelpCommands.h"

#include "helpsource/DocumentHeader.h"

bool MayBePictureCommand(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && IsBlank(text[i]))
        ++i;
    // Setting bit 0x20 compares the letters case-blind, so "BM" and "bM" pass as well.
    return i + 1 < text.size() && (text[i] | 0x20) == 'b' && (text[i + 1] | 0x20) == 'm';
}

bool ParsePictureCommand(const std::string& text, TPictureRef& picture) {
    const std::string t = TrimBlanks(text);
    // Four bytes is the least possible: "bm", a placement letter and the blank before a file.
    if (t.size() < 4 || (t[0] != 'b' && t[0] != 'B') || (t[1] != 'm' && t[1] != 'M'))
        return false;
    const char where = static_cast<char>(t[2] | 0x20);
    if (where == 'c')
        picture.Placement = TPicturePlacement::Character;
    else if (where == 'l')
        picture.Placement = TPicturePlacement::Left;
    else if (where == 'r')
        picture.Placement = TPicturePlacement::Right;
    else
        return false;
    std::size_t pos = 3;
    // Reset so that a reused TPictureRef keeps no earlier transparency; "wd" is accepted but sets
    // nothing.
    picture.Transparent = false;
    if (pos < t.size() && (t[pos] | 0x20) == 't') {
        picture.Transparent = true;
        ++pos;
    } else if (pos + 1 < t.size() && (t[pos] | 0x20) == 'w' && (t[pos + 1] | 0x20) == 'd') {
        pos += 2;
    }
    // A blank must follow the suffix, so "bmcx a.bmp" and a bare "bmc" are refused.
    if (pos >= t.size() || !IsBlank(t[pos]))
        return false;
    // Several files (resolutions of one picture) may be listed; the first one stands for them.
    const std::string list = t.substr(pos);
    picture.Files.clear();
    // start may reach size()+1 so that the name after the last ";" is read. For example, "bmct
    // a.bmp; b.bmp" gives Files {a.bmp, b.bmp}, File a.bmp and Transparent true. Empty names after
    // the first, such as one behind a trailing ";", are skipped.
    for (std::size_t start = 0; start <= list.size();) {
        std::size_t semicolon = list.find(';', start);
        if (semicolon == std::string::npos)
            semicolon = list.size();
        std::string file = TrimBlanks(list.substr(start, semicolon - start));
        if (!file.empty())
            picture.Files.push_back(std::move(file));
        else if (picture.Files.empty())
            return false; // the first name is missing
        start = semicolon + 1;
    }
    if (picture.Files.empty())
        return false;
    picture.File = picture.Files.front();
    return true;
}

bool ParseEmbeddedCommand(const std::string& text, TEmbeddedCommand& command) {
    const std::string t = TrimBlanks(text);
    std::size_t end = 0;
    // The name runs to the first blank or comma and is lower-cased in ASCII only. For example,
    // "Button Go, Jump(x)" gives Command "button" and Arguments "Go, Jump(x)".
    while (end < t.size() && !IsBlank(t[end]) && t[end] != ',')
        ++end;
    std::string name = t.substr(0, end);
    for (char& c : name)
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    if (name == "button" || name == "mci" || name == "ewc")
        command.Placement = TPicturePlacement::Character;
    else if (name == "mci_left" || name == "ewl")
        command.Placement = TPicturePlacement::Left;
    else if (name == "mci_right" || name == "ewr")
        command.Placement = TPicturePlacement::Right;
    else
        return false;
    if (end < t.size() && !IsBlank(t[end]))
        return false; // "button," with no blank: no command
    command.Command = name;
    command.Arguments = TrimBlanks(t.substr(end));
    return true;
}

std::string_view FootnoteBody(std::string_view text, char mark) {
    text = TrimBlankView(text);
    // Only one leading mark is taken off; a second one stays in the body.
    if (!text.empty() && text[0] == mark)
        text = TrimBlankView(text.substr(1));
    return text;
}

int AddFootnoteKeywords(std::string_view text, int line, std::vector<TFootnoteText>& list) {
    int empty = 0;
    // For "a;;b;" this adds a and b and returns 1: the empty middle keyword counts, but the one
    // behind the final ";" does not. An empty text returns 1.
    for (std::size_t start = 0;;) {
        const std::size_t semicolon = text.find(';', start);
        const bool last = semicolon == std::string_view::npos;
        const std::string_view keyword =
            TrimBlankView(text.substr(start, last ? std::string_view::npos : semicolon - start));
        if (!keyword.empty())
            list.push_back({std::string(keyword), line});
        else if (!(last && start > 0))
            ++empty;
        if (last)
            return empty;
        start = semicolon + 1;
    }
}

void AddFootnoteMacros(std::string_view text, int line, std::vector<TFootnoteText>& macros) {
    std::size_t start = 0;
    int depth = 0;
    char quote = 0;
    for (std::size_t i = 0; i <= text.size(); ++i) {
        // Past the end a ';' is pretended, which flushes the last macro through the same path as
        // the others.
        const char c = i < text.size() ? text[i] : ';';
        if (quote != 0) {
            // A backquoted string may close with a backquote or an apostrophe; a double-quoted one
            // closes only with a double quote.
            if (c == quote || (quote == '`' && c == '\''))
                quote = 0;
            continue;
        }
        if (c == '"' || c == '`')
            quote = c;
        else if (c == '(')
            ++depth;
        else if (c == ')')
            --depth;
        else if (c == ';' && depth <= 0) {
            // Only a ';' outside quotes at depth 0 or below splits, so "A(1;2);B()" gives "A(1;2)"
            // and "B()".
            const std::string_view macro = TrimBlankView(text.substr(start, i - start));
            if (!macro.empty())
                macros.push_back({std::string(macro), line});
            start = i + 1;
        }
    }
}
