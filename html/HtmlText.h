#pragma once

// Text helpers of the web-site writer: escaping, page names, languages and code pages.

#include <string>
#include <unordered_set>

// `text` (UTF-8) with &, <, > and " written as character references, for element content and
// attribute values alike.
std::string HtmlEscape(const std::string& text);
void AppendHtmlEscaped(std::string& out, const std::string& text);

// A file name for the page of the topic whose first context string is `context`: letters,
// digits, '-' and '_' kept, every other byte as '_' followed by two hex digits, ".html" added.
// Names already in `taken` (compared without regard to case, since a site may be served from a
// case-blind disk) get "-2", "-3"... The name given is added to `taken` (in lower case).
std::string UniquePageName(const std::string& context, std::unordered_set<std::string>& taken);

// The BCP 47 language tag of a Windows language identifier ("en-US" for 0x0409), through ICU;
// "en" when ICU does not know the identifier.
std::string LanguageTagFromLcid(unsigned lcid);

// Converts text between the document's code page and UTF-8 through ICU. Bytes that do not
// convert become U+FFFD. The code page is a Windows code page number (1252, 1250, 932...).
class TCodePageText {
public:
    explicit TCodePageText(unsigned codePage);
    TCodePageText(const TCodePageText&) = delete;
    TCodePageText& operator=(const TCodePageText&) = delete;
    ~TCodePageText();
    std::string ToUtf8(const std::string& bytes) const;

    // The UTF-8 of one byte of a code page with one byte a character.
    struct TByteText {
        char Bytes[4];
        unsigned char Length;
    };
    // The 256 bytes' UTF-8 (bytes below 0x80 are themselves); null for a code page whose
    // characters take several bytes, which only ToUtf8 converts.
    const TByteText* ByteTable() const { return FSingleByte ? FTable : nullptr; }

private:
    void* FConverter = nullptr; // UConverter*
    bool FAscii = true;         // no converter needed: every byte below 0x80 passes as it is
    bool FSingleByte = false;
    TByteText FTable[256] = {};
};

// Appends `twips` / 20 as printf's "%g" writes it: a length in points for a style sheet.
void AppendCssPoints(std::string& out, int twips);
// Appends `numerator` / `denominator` (both above 0) with two decimals, as printf's "%.2f" writes it.
void AppendRatio2(std::string& out, int numerator, int denominator);
// Appends the colour as "#rrggbb".
void AppendCssColor(std::string& out, unsigned char red, unsigned char green, unsigned char blue);

// True when `text` is well-formed UTF-8.
bool IsValidUtf8(const std::string& text);
