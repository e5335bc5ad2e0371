#pragma once

// What the reader and the footnotes-only scanner both do with a document's header (code page,
// default font and language, font table, colour table) and with blanks around names: one place,
// so that both read a header the same way. The table and header functions are kept out of the
// readers' hot loops: they run only for the few words of a header.

#include <cstddef>
#include <string>
#include <string_view>

#include "helpsource/HelpModel.h"
#include "helpsource/RtfWords.h"

#if defined(__GNUC__) || defined(__clang__)
#define QUILLAN_HEADER_WORD inline __attribute__((noinline))
#else
#define QUILLAN_HEADER_WORD inline
#endif

inline bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

inline std::string_view TrimBlankView(std::string_view text) {
    while (!text.empty() && IsBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back()))
        text.remove_suffix(1);
    return text;
}

inline std::string TrimBlanks(std::string_view text) {
    return std::string(TrimBlankView(text));
}

// \ansi, \ansicpg, \mac, \pc, \pca, \deff and \deflang; `font` is the group's current font, which
// \deff also sets. Other words are left alone.
QUILLAN_HEADER_WORD void DocumentHeaderWord(THelpDocument& document, int& font, TRtfWord w, bool has, int p) {
    using W = TRtfWord;
    switch (w) {
    case W::ansi:
        document.CodePage = 1252;
        break;
    case W::ansicpg:
        if (has && p > 0)
            document.CodePage = p;
        break;
    case W::mac:
        document.CodePage = 10000;
        break;
    case W::pc:
        document.CodePage = 437;
        break;
    case W::pca:
        document.CodePage = 850;
        break;
    case W::deff:
        document.DefaultFont = p;
        font = p;
        break;
    case W::deflang:
        document.DefaultLanguage = p;
        break;
    default:
        break;
    }
}

// The font table's entry being read: its index in document.Fonts, -1 for none.
// "\fN" opens an entry; the other words describe the open one.
QUILLAN_HEADER_WORD void FontTableWord(THelpDocument& document, int& entry, TRtfWord w, int p) {
    using W = TRtfWord;
    if (w == W::f) {
        document.Fonts.push_back(THelpFont());
        entry = static_cast<int>(document.Fonts.size()) - 1;
        document.Fonts.back().Number = p;
        return;
    }
    if (entry < 0)
        return;
    THelpFont& font = document.Fonts[static_cast<std::size_t>(entry)];
    switch (w) {
    case W::fcharset:
        font.Charset = p;
        break;
    case W::fprq:
        font.Pitch = p;
        break;
    case W::fnil:
        font.Family = TFontFamily::Nil;
        break;
    case W::froman:
        font.Family = TFontFamily::Roman;
        break;
    case W::fswiss:
        font.Family = TFontFamily::Swiss;
        break;
    case W::fmodern:
        font.Family = TFontFamily::Modern;
        break;
    case W::fscript:
        font.Family = TFontFamily::Script;
        break;
    case W::fdecor:
        font.Family = TFontFamily::Decor;
        break;
    case W::ftech:
        font.Family = TFontFamily::Tech;
        break;
    case W::fbidi:
        font.Family = TFontFamily::Bidi;
        break;
    default:
        break;
    }
}

// Ends the open font entry, if any: its name loses the blanks around it.
QUILLAN_HEADER_WORD void EndFontEntry(THelpDocument& document, int& entry) {
    if (entry >= 0) {
        std::string& name = document.Fonts[static_cast<std::size_t>(entry)].Name;
        name = TrimBlanks(name);
    }
    entry = -1;
}

// Text in the font table: the open entry's name, up to the ";" that ends the entry.
QUILLAN_HEADER_WORD void FontTableText(THelpDocument& document, int& entry, const char* text, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) {
        if (text[i] == ';')
            EndFontEntry(document, entry);
        else if (entry >= 0)
            document.Fonts[static_cast<std::size_t>(entry)].Name.push_back(text[i]);
    }
}

// \red, \green and \blue of the colour being read; `set` tells whether any was given.
QUILLAN_HEADER_WORD void ColorTableWord(THelpColor& color, bool& set, TRtfWord w, int p) {
    const std::uint8_t v = static_cast<std::uint8_t>(p < 0 ? 0 : p > 255 ? 255 : p);
    if (w == TRtfWord::red)
        color.Red = v, set = true;
    else if (w == TRtfWord::green)
        color.Green = v, set = true;
    else if (w == TRtfWord::blue)
        color.Blue = v, set = true;
}

// Text in the colour table: each ";" ends a colour; one without any value is the default colour.
QUILLAN_HEADER_WORD void ColorTableText(THelpDocument& document, THelpColor& color, bool& set, const char* text,
                                        std::size_t size) {
    for (std::size_t i = 0; i < size; ++i)
        if (text[i] == ';') {
            if (!set)
                color.Auto = true;
            document.Colors.push_back(color);
            color = THelpColor();
            set = false;
        }
}
