#pragma once

// The model of a help project: what the project file, the help-source RTF files and the
// contents file say, in the form that the checker and the writers of help files and web sites
// take it. Texts are bytes in the code page of the document they come from (THelpDocument::
// CodePage); measures are in twips (1/1440 inch) unless a field says otherwise. Lines are
// counted from 1; 0 means "no line".

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// ---------------------------------------------------------------------------------------------
// The project file (.HPJ)

// A value of the project file with the line that gave it.
struct TProjectLine {
    std::string Text;
    int Line = 0;
};

// [OPTIONS]. Each field is empty (Line 0) when the project does not set it; the last setting wins.
struct TProjectOptions {
    TProjectLine Title;               // TITLE: the help file's title
    TProjectLine Contents;            // CONTENTS: context string of the contents topic
    TProjectLine Compress;            // COMPRESS as written (0, 12, 24, Yes, No, High, Medium, Low...)
    TProjectLine Lcid;                // LCID as written, e.g. "0x0409 0x0 0x0"
    TProjectLine Cnt;                 // CNT: the contents file as written
    TProjectLine Hlp;                 // HLP: the help file to make, as written
    TProjectLine ErrorLog;            // ERRORLOG
    TProjectLine Report;              // REPORT
    TProjectLine Copyright;           // COPYRIGHT
    TProjectLine Charset;             // CHARSET
    TProjectLine DefFont;             // DEFFONT
    std::vector<TProjectLine> BmRoot; // BMROOT: folders of pictures, as written, in order
    // Keys the reader does not know: upper-cased key, value and line.
    std::vector<std::pair<std::string, TProjectLine>> Unknown;

    int LcidValue = 0;     // the first number of LCID (hexadecimal "0x..." or decimal); 0 when unset
    int CompressLevel = 0; // 0 none, 12 or 24 (the bits of COMPRESS), from the value written
};

// One file named by [FILES] (or [BITMAPS]).
struct TProjectFile {
    std::string Name; // as written
    std::string Path; // resolved: relative names taken from the project's folder, "\" read as "/"
    int Line = 0;
};

// One [MAP] line: context string and number.
struct TMapEntry {
    std::string Context;
    std::uint32_t Number = 0;
    int Line = 0;
};

// One [ALIAS] line: Context = Target.
struct TAliasEntry {
    std::string Context;
    std::string Target;
    int Line = 0;
};

// One macro of [CONFIG] (or of [CONFIG-name] / [CONFIG:n] for a secondary window, Window set).
struct TConfigMacro {
    std::string Macro;
    std::string Window; // empty for the main window's [CONFIG]
    int Line = 0;
};

// One [WINDOWS] line: name = "caption", (x, y, width, height), state, (r,g,b), (r,g,b), flags.
// Fields not written keep -1 (numbers) or are empty; the raw text stays in Definition.
struct TWindowDef {
    std::string Name;                            // at most 8 bytes in a valid project
    std::string Type;                            // the part after a comma in the name ("main" etc.), rarely used
    std::string Caption;                         // without its quotes
    int X = -1, Y = -1, Width = -1, Height = -1; // in the help viewer's 0..1023 units
    int State = -1;                              // 0 normal, 1 maximized ...
    std::int32_t ScrollColor = -1;               // 0x00BBGGRR of the scrolling region; -1 unset
    std::int32_t NonScrollColor = -1;            // the same for the non-scrolling region
    int Flags = -1;                              // on-top and button flags as written
    std::string Definition;                      // everything right of "="
    int Line = 0;
};

struct THelpProject {
    std::string Path;   // the project file as given
    std::string Folder; // its folder, ending with "/" (empty for the current folder)
    TProjectOptions Options;
    std::vector<TProjectFile> Files;   // [FILES], in order
    std::vector<TProjectFile> Bitmaps; // [BITMAPS], in order
    std::vector<TMapEntry> Map;
    std::vector<TAliasEntry> Aliases;
    std::vector<TConfigMacro> Config;
    std::vector<TWindowDef> Windows;
    std::string CntPath; // the contents file to read: CNT resolved; empty when the project names none
    std::vector<std::string> PictureFolders; // BMROOT folders resolved, ending with "/", then the project's folder
};

// ---------------------------------------------------------------------------------------------
// One help-source RTF document: its header

enum class TFontFamily : std::uint8_t { Nil, Roman, Swiss, Modern, Script, Decor, Tech, Bidi };

struct THelpFont {
    int Number = 0; // the \fN number of the font table
    std::string Name;
    TFontFamily Family = TFontFamily::Nil;
    int Charset = 0; // \fcharset (0 ANSI, 2 symbol, 238 eastern European, 204 Cyrillic...)
    int Pitch = 0;   // \fprq
};

struct THelpColor {
    std::uint8_t Red = 0, Green = 0, Blue = 0;
    bool Auto = false; // the empty first entry of a colour table: the viewer's default colour
};

// What a document's header says. Given to the sink before the document's first topic.
struct THelpDocument {
    std::string Path;        // the file as resolved from [FILES]
    int CodePage = 1252;     // \ansicpg; 1252 when absent (\mac gives 10000, \pc 437, \pca 850)
    int DefaultFont = 0;     // \deff: a font number
    int DefaultLanguage = 0; // \deflang
    std::vector<THelpFont> Fonts;
    std::vector<THelpColor> Colors; // \colortbl in order: \cfN indexes it
    // The font with number `number`; null when the table has none.
    const THelpFont* FontByNumber(int number) const;
    // The code page of text in the font `number`: the charset's code page, else CodePage.
    int CodePageOfFont(int number) const;
};

// ---------------------------------------------------------------------------------------------
// A topic's content

// Character formatting of a run. Font is a font number of the document (THelpDocument::Fonts).
struct TCharFormat {
    int Font = 0;
    int HalfPoints = 24; // \fs
    int Color = 0;       // \cf: index into THelpDocument::Colors; 0 is the default colour
    int BackColor = 0;   // \highlight / \cb
    int Baseline = 0;    // \up N (positive) / \dn N (negative), in half points; \super/\sub give +/-6
    bool Bold = false;
    bool Italic = false;
    bool Underline = false;       // \ul and its variants other than double
    bool DoubleUnderline = false; // \uldb
    bool Strike = false;
    bool SmallCaps = false;
    bool Caps = false;
    bool Hidden = false; // \v: only inside the reader; runs given out are never hidden
    bool operator==(const TCharFormat& o) const;
    bool operator!=(const TCharFormat& o) const { return !(*this == o); }
};

enum class TAlignment : std::uint8_t { Left, Center, Right, Justify };

enum class TTabKind : std::uint8_t { Left, Center, Right, Decimal };

struct TTabStop {
    int Position = 0; // twips from the left indent's origin (the text's left edge)
    TTabKind Kind = TTabKind::Left;
    bool operator==(const TTabStop& o) const { return Position == o.Position && Kind == o.Kind; }
};

// Paragraph borders (\brdrt, \brdrb, \brdrl, \brdrr, \box) with the line style of the last one.
struct TBorders {
    bool Top = false, Bottom = false, Left = false, Right = false, Box = false;
    bool Thick = false, Double = false, Shadow = false, Dotted = false;
    int Width = 0; // \brdrw, in twips
    bool Any() const { return Top || Bottom || Left || Right || Box; }
    bool operator==(const TBorders& o) const;
};

struct TParaFormat {
    int LeftIndent = 0;  // \li
    int RightIndent = 0; // \ri
    int FirstIndent = 0; // \fi: first line relative to LeftIndent (negative for a hanging indent)
    int SpaceBefore = 0; // \sb
    int SpaceAfter = 0;  // \sa
    int LineSpacing = 0; // \sl: 0 single; positive "at least", negative "exactly" (RTF's sign)
    TAlignment Alignment = TAlignment::Left;
    bool KeepNext = false;      // \keepn: at a topic's start, the non-scrolling region
    bool KeepTogether = false;  // \keep: no wrapping (the viewer does not wrap the paragraph)
    std::vector<TTabStop> Tabs; // in order of position
    TBorders Borders;
    bool operator==(const TParaFormat& o) const;
    bool operator!=(const TParaFormat& o) const { return !(*this == o); }
};

// What a run holds.
enum class TRunKind : std::uint8_t {
    Text,              // Text: bytes in the code page of the run's font
    LineBreak,         // \line
    Tab,               // \tab or a tab byte
    NonBreakingSpace,  // \~
    NonBreakingHyphen, // \_
    SoftHyphen,        // \- (an optional hyphen; writers may drop it)
    Picture,           // Picture: index into TTopic::Pictures
    Embedded,          // Embedded: index into TTopic::Embedded (a button, media or a window)
};

// A piece of a paragraph with one character format.
struct TRun {
    TRunKind Kind = TRunKind::Text;
    std::string Text; // Text runs only
    TCharFormat Format;
    // Index into TTopic::Hotspots when the run is (part of) a hot spot's visible text; such runs
    // carry no Underline, DoubleUnderline or Strike: those marked the hot spot in the source.
    int Hotspot = -1;
    int Picture = -1;  // Picture runs: index into TTopic::Pictures
    int Embedded = -1; // Embedded runs: index into TTopic::Embedded
    // Text runs read with THelpReadOptions::RunTextInTopic: where the bytes stand in their
    // topic's RunText (Text stays empty). TTopic::TextOf reads a run's bytes either way.
    std::uint32_t TextStart = 0;
    std::uint32_t TextSize = 0;
};

struct TParagraph {
    TParaFormat Format;
    std::vector<TRun> Runs;
    int Line = 0; // where its first run (or its \par) stands
};

// A table: rows of cells, each cell a list of paragraphs (\trowd ... \cellx ... \cell ... \row).
struct TTableCell {
    std::vector<TParagraph> Paragraphs;
};

struct TTableRow {
    int Left = 0;                            // \trleft
    int Gap = 0;                             // \trgaph: half the space between cells
    TAlignment Alignment = TAlignment::Left; // \trqc / \trqr
    std::vector<int> CellRight;              // \cellx: right edge of each cell, from the row's origin
    std::vector<TTableCell> Cells;
    int Line = 0;
};

struct TTable {
    std::vector<TTableRow> Rows;
};

// A topic's body is a sequence of blocks: paragraphs and tables.
struct TBlock {
    bool IsTable = false;
    TParagraph Paragraph; // when !IsTable
    TTable Table;         // when IsTable
};

enum class THotspotKind : std::uint8_t {
    Jump,  // \uldb or \strike text, then hidden context: shows the topic
    Popup, // \ul text, then hidden context: shows the topic in a pop-up window
    Macro, // hidden text "!macro": runs the macro
};

// How the hot spot is shown: "%" before the hidden text drops the underline and the colour,
// "*" drops the underline only.
enum class THotspotStyle : std::uint8_t { Normal, NoUnderlineNoColor, NoUnderline };

struct THotspot {
    THotspotKind Kind = THotspotKind::Jump;
    THotspotStyle Style = THotspotStyle::Normal;
    std::string Target; // context string (Jump, Popup) or macro text (Macro), without prefixes
    std::string File;   // "@file": the help file the jump goes to; empty for this one
    std::string Window; // ">window": the window the jump shows its topic in; empty for the current
    int Line = 0;       // where the hidden text stands
    bool External() const { return !File.empty(); }
};

enum class TPicturePlacement : std::uint8_t {
    Character, // bmc: in the text, as a character
    Left,      // bml: at the left margin, text flowing round it
    Right,     // bmr: at the right margin
};

// A picture reference {bmc FILE}.
struct TPictureRef {
    TPicturePlacement Placement = TPicturePlacement::Character;
    bool Transparent = false; // bmct / bmlt / bmrt
    std::string File;         // as written (the first name when several are listed with ";")
    std::string Path;         // found in PictureFolders; empty when not found
    int Line = 0;
    // Every name listed, File first: several, separated by ";", are the same picture for
    // displays of different colour depths or resolutions. Paths holds where each was found
    // (empty when not found); Paths[0] is Path.
    std::vector<std::string> Files;
    std::vector<std::string> Paths;
};

// "\{button LABEL, MACRO\}", "\{mci FILE\}" (and mci_left, mci_right) or "\{ewc DLL, CLASS, DATA\}"
// (and ewl, ewr): a push button, a media file or a window of a program library in the text.
struct TEmbeddedCommand {
    std::string Command;   // in lower case: "button", "mci", "mci_left", "mci_right", "ewc", "ewl", "ewr"
    std::string Arguments; // the rest, as written (blanks around it taken off)
    TPicturePlacement Placement = TPicturePlacement::Character; // _left / _right, ewl / ewr
    int Line = 0;
};

// A footnote's value with its line.
struct TFootnoteText {
    std::string Text;
    int Line = 0;
};

// One topic: the text between two \page (or the start / end of a document).
struct TTopic {
    int Number = 0;                         // 0-based, across all documents of the project in order
    std::string SourcePath;                 // the document it comes from
    int Line = 0;                           // where the topic begins
    std::vector<TFootnoteText> Contexts;    // # footnotes, in order (a topic may have several)
    TFootnoteText Title;                    // $ footnote (Line 0 when there is none)
    std::vector<TFootnoteText> Keywords;    // K keywords, split at ";" and trimmed
    std::vector<TFootnoteText> AKeywords;   // A keywords, split the same way
    TFootnoteText BrowseSequence;           // + footnote ("" with a Line when written empty: "auto")
    TFootnoteText Window;                   // > footnote
    std::vector<TFootnoteText> EntryMacros; // ! footnotes, split at ";"
    std::vector<TBlock> Body;
    int NonScrollingBlocks = 0; // the first N blocks are the non-scrolling region (\keepn)
    std::vector<THotspot> Hotspots;
    std::vector<TPictureRef> Pictures;
    std::vector<TEmbeddedCommand> Embedded;
    // The bytes of all text runs of the topic, one after the other, when it was read with
    // THelpReadOptions::RunTextInTopic; empty otherwise.
    std::string RunText;
    bool HasTitle() const { return Title.Line != 0; }
    // The bytes of a text run of this topic, however it was read.
    std::string_view TextOf(const TRun& run) const {
        if (run.TextSize == 0)
            return run.Text;
        return std::string_view(RunText.data() + run.TextStart, run.TextSize);
    }
};

// ---------------------------------------------------------------------------------------------
// The contents file (.CNT)

struct TContentsEntry {
    int Level = 1;        // 1 for the outermost
    bool Heading = false; // a heading (book) line without a topic
    std::string Text;
    std::string Context; // topic lines: the context string ("!macro" when the line runs a macro)
    std::string File;    // "@file"
    std::string Window;  // ">window"
    int Line = 0;
    std::string Path; // the contents file that holds the line (an included one, or TContents::Path)
};

struct TContents {
    std::string Path;
    TProjectLine Base;                  // :Base help file (and >window)
    TProjectLine Title;                 // :Title
    std::vector<TProjectLine> Indexes;  // :Index lines as written
    std::vector<TProjectLine> Links;    // :Link lines
    std::vector<TProjectLine> Includes; // :Include lines (of this file)
    // In file order, the entries of included files where their :Include stands (when read from
    // a file); the tree is given by Level.
    std::vector<TContentsEntry> Entries;
};
