/*
 * Compiles a help project into a help file. CompileHelpProject reads the contents file, then
 * passes the project's sources to a checker and a THelpFileWriter together; the writer's Commit
 * finishes the file only when no error was reported. BeginDocument must come before a document's
 * topics, since fonts and colors are looked up in that document. Topic turns paragraphs, tables,
 * hot spots, pictures and browse entries into HlpWriter calls. Commit, called once at the end,
 * settles browse neighbours, maps, aliases and the charset, while TState keeps the caches that
 * live across these calls.
 */
#include "hlp/HelpFileCompiler.h"

#include "hlp/HlpHash.h"
#include "hlp/HlpPicture.h"
#include "hlp/HlpWriter.h"
#include "platform/Exceptions.h"
#include "platform/Files.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iterator>
#include <map>
#include <strings.h>

namespace {

std::string FileName(const std::string& path) {
    // The part after the last slash or backslash: "a/b\c.hpj" gives "c.hpj", and a name without
    // either comes back whole.
    std::size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::int16_t HalfPoints(int twips) {
    // Integer division by 10, then a clamp to plus or minus 16000 so the int16 cast cannot wrap:
    // 360 gives 36, -25 gives -2.
    return static_cast<std::int16_t>(std::clamp(twips / 10, -16000, 16000));
}

std::uint8_t Family(TFontFamily f) {
    switch (f) {
    case TFontFamily::Modern:
        return 1;
    case TFontFamily::Roman:
        return 2;
    case TFontFamily::Script:
        return 4;
    case TFontFamily::Decor:
        return 5;
    default:
        return 3; // swiss, also for fonts of no family
    }
}

// The Windows charset of a code page, for the viewer's choice of code page.
int CharsetOfCodePage(int codePage) {
    switch (codePage) {
    case 1250:
        return 238;
    case 1251:
        return 204;
    case 1253:
        return 161;
    case 1254:
        return 162;
    case 1255:
        return 177;
    case 1256:
        return 178;
    case 1257:
        return 186;
    case 1258:
        return 163;
    case 874:
        return 222;
    case 932:
        return 128;
    case 936:
        return 134;
    case 949:
        return 129;
    case 950:
        return 136;
    default:
        return 0;
    }
}

// Unlike ReadHelpTextFile, this does no regular-file check and no reserve; a negative count is
// reported through CheckOsResult and zero ends the file.
std::string ReadWholeFile(const std::string& path) {
    FileHandle file = OpenFileForReading(path);
    CheckOsResult("Error opening \"" + path + "\": ", file.IsOpen());
    std::string out;
    char buffer[65536];
    for (;;) {
        int n = ReadFileBytes(file, buffer, sizeof buffer);
        CheckOsResult("Error reading \"" + path + "\": ", n >= 0);
        if (n <= 0) {
            break;
        }
        out.append(buffer, static_cast<std::size_t>(n));
    }
    return out;
}

} // namespace

std::string HelpFileTarget(const THelpProject& project) {
    std::string hlp = project.Options.Hlp.Text;
    // An HLP option wins: backslashes become slashes, and a relative path is joined behind
    // project.Folder without a separator; on Windows a drive letter also counts as a full path.
    if (!hlp.empty()) {
        std::replace(hlp.begin(), hlp.end(), '\\', '/');
#ifdef _WIN32
        // A drive letter makes a full path too.
        if (hlp.size() >= 2 && hlp[1] == ':')
            return hlp;
#endif
        return hlp[0] == '/' ? hlp : project.Folder + hlp;
    }
    // Without HLP, the project name's extension is swapped. An extension with no lower-case letter
    // gives ".HLP", so "HELP.HPJ" becomes "HELP.HLP", while "help.Hpj" or an empty extension gives
    // ".hlp". A name without a dot just gets ".hlp".
    std::string name = FileName(project.Path);
    std::size_t dot = name.find_last_of('.');
    std::string ext = ".hlp";
    if (dot != std::string::npos) {
        std::string old = name.substr(dot + 1);
        bool capitals =
            !old.empty() && std::all_of(old.begin(), old.end(), [](char c) { return !(c >= 'a' && c <= 'z'); });
        ext = capitals ? ".HLP" : ".hlp";
        name = name.substr(0, dot);
    }
    return project.Folder + name + ext;
}

// Project and Diagnostics are held by reference, so both must outlive the writer.
struct THelpFileWriter::TState {
    const THelpProject& Project;
    THelpDiagnostics& Diagnostics;
    std::unique_ptr<HlpWriter> Writer;
    bool Compress = false;
    THelpDocument Document;
    int CodePage = 0;
    struct TBrowse {
        std::string Group, Order;
        std::uint32_t Topic;
    };
    std::vector<TBrowse> Browse;
    // Each browse sequence so far, in the order Commit gives it: per sequence string, the first
    // and the last of its topics (ties keep the topics' order). A new topic's neighbours in it
    // are guessed at once; when the topics come in the order of their strings (as they mostly
    // do) the guesses are the final neighbours, written while the bytes are still at hand.
    struct TBrowseRun {
        std::uint32_t First, Last;
    };
    std::map<std::string, std::map<std::string, TBrowseRun>> BrowseSoFar; // group -> order -> run

    void GuessBrowse(const TBrowse& b) {
        // upper_bound finds the first run whose string sorts after the new one, so an equal string
        // counts as before it and the new topic follows its earlier topics. With runs "010" {3,3}
        // and "030" {5,5}, topic 7 with "020" gets previous 3 and next 5, and becomes run {7,7}. A
        // later "010" topic 8 then sits between 3 and 7, and the "010" run becomes {3,8}.
        std::map<std::string, TBrowseRun>& sequence = BrowseSoFar[b.Group];
        auto next = sequence.upper_bound(b.Order);
        std::uint32_t previous = TopicStream::kNone;
        if (next != sequence.begin()) {
            previous = std::prev(next)->second.Last;
        }
        const std::uint32_t following = next == sequence.end() ? TopicStream::kNone : next->second.First;
        Writer->HintBrowse(b.Topic, false, previous);
        Writer->HintBrowse(b.Topic, true, following);
        if (previous != TopicStream::kNone) {
            Writer->HintBrowse(previous, true, b.Topic);
        }
        if (following != TopicStream::kNone) {
            Writer->HintBrowse(following, false, b.Topic);
        }
        auto [run, fresh] = sequence.try_emplace(b.Order, TBrowseRun{b.Topic, b.Topic});
        if (!fresh) {
            run->second.Last = b.Topic;
        }
    }

    // Each picture file is read and converted once: Pictures keeps its number, and BadPictures
    // keeps a file that failed, so its warning is given only once.
    std::map<std::string, std::uint16_t> Pictures; // path -> |bm number
    std::map<std::string, bool> BadPictures;
    long Topics = 0;
    // Cleared and refilled for every body paragraph so that its buffer is reused.
    HlpText Text; // the paragraph being made, kept for its memory

    TState(const THelpProject& project, THelpDiagnostics& diagnostics) : Project(project), Diagnostics(diagnostics) {}

    // Case-insensitive; the first match wins, and -1 means no window has the name.
    int WindowIndex(const std::string& name) const {
        for (std::size_t i = 0; i < Project.Windows.size(); ++i) {
            if (strcasecmp(Project.Windows[i].Name.c_str(), name.c_str()) == 0) {
                return static_cast<int>(i);
            }
        }
        return -1;
    }

    // The descriptors of the formats met in the current document: a document has a few, its
    // runs switch between them all the time. The key holds what a descriptor is made of.
    struct TFontKey {
        int Font, HalfPoints, Color;
        std::uint64_t Flags;
        bool operator==(const TFontKey& o) const {
            return Font == o.Font && HalfPoints == o.HalfPoints && Color == o.Color && Flags == o.Flags;
        }
    };
    // The flags are taken as the bytes they are stored in (from Bold to Hidden, one byte each),
    // with Caps, which no descriptor holds, replaced by whether the run is in a hot spot.
    static_assert(offsetof(TCharFormat, Italic) == offsetof(TCharFormat, Bold) + 1 &&
                      offsetof(TCharFormat, Caps) == offsetof(TCharFormat, Bold) + 6 &&
                      offsetof(TCharFormat, Hidden) == offsetof(TCharFormat, Bold) + 7,
                  "TCharFormat's flags moved: FontKey reads them as 8 bytes from Bold");
    static TFontKey FontKey(const TCharFormat& f, bool hotspot) {
        unsigned char flags[8];
        // The eight flag bytes are copied from Bold onward, and byte 6 (Caps) is overwritten with
        // the hot-spot state. The result is packed into Flags, so keys compare as four integers.
        // Host byte order does not matter, since Flags is only compared for equality.
        std::memcpy(flags, &f.Bold, sizeof flags);
        flags[6] = hotspot ? 1 : 0;
        TFontKey key{f.Font, f.HalfPoints, f.Color, 0};
        std::memcpy(&key.Flags, flags, sizeof flags);
        return key;
    }
    // Maps a key to its descriptor number for the current document and is searched linearly;
    // BeginDocument empties it.
    std::vector<std::pair<TFontKey, std::uint16_t>> FontUses;
    std::size_t LastFontUse = 0, PreviousFontUse = 0; // runs often alternate between two formats

    std::uint16_t FontOf(const TCharFormat& f, bool hotspot) {
        const TFontKey key = FontKey(f, hotspot);
        // The last and the previous hit are tried before the scan. For runs alternating formats A,
        // B, A, B, A sits at 0 and B at 1, and each later run matches the previous slot, which
        // swaps the two.
        if (LastFontUse < FontUses.size() && FontUses[LastFontUse].first == key) {
            return FontUses[LastFontUse].second;
        }
        if (PreviousFontUse < FontUses.size() && FontUses[PreviousFontUse].first == key) {
            std::swap(LastFontUse, PreviousFontUse);
            return FontUses[LastFontUse].second;
        }
        for (std::size_t i = 0; i < FontUses.size(); ++i) {
            if (FontUses[i].first == key) {
                PreviousFontUse = LastFontUse;
                LastFontUse = i;
                return FontUses[i].second;
            }
        }
        // At 256 entries the list is emptied, not grown; the remembered indexes may then point
        // past its end and fail the bounds checks above.
        if (FontUses.size() >= 256) {
            FontUses.clear();
        }
        PreviousFontUse = LastFontUse;
        LastFontUse = FontUses.size();
        FontUses.emplace_back(key, FontDescriptor(f, hotspot));
        return FontUses.back().second;
    }

    std::uint16_t FontDescriptor(const TCharFormat& f, bool hotspot) {
        HlpFont font;
        const THelpFont* def = Document.FontByNumber(f.Font);
        // A font number missing from the document's table falls back to Arial with family 3.
        font.Face = def ? def->Name : std::string("Arial");
        font.Family = def ? Family(def->Family) : 3;
        // Clamped to 2..255 so that it fits the uint8.
        font.HalfPoints = static_cast<std::uint8_t>(std::clamp(f.HalfPoints, 2, 255));
        font.Attributes = static_cast<std::uint8_t>((f.Bold ? HlpFont::Bold : 0) | (f.Italic ? HlpFont::Italic : 0) |
                                                    (f.SmallCaps ? HlpFont::SmallCaps : 0));
        if (!hotspot) { // a hot spot's underline or strike-through marks the hot spot, not the font
            font.Attributes |= (f.Underline ? HlpFont::Underline : 0) | (f.Strike ? HlpFont::StrikeOut : 0) |
                               (f.DoubleUnderline ? HlpFont::DoubleUnderline : 0);
        }
        // Color 0, an index past the table and an automatic color leave the descriptor's default
        // color. Any other entry is packed as red, green and blue bytes, so 255, 128, 0 gives
        // 0x0080FF.
        if (f.Color > 0 && static_cast<std::size_t>(f.Color) < Document.Colors.size() &&
            !Document.Colors[static_cast<std::size_t>(f.Color)].Auto) {
            const THelpColor& c = Document.Colors[static_cast<std::size_t>(f.Color)];
            font.Color = c.Red | (c.Green << 8) | (c.Blue << 16);
        }
        return Writer->AddFont(font);
    }

    HlpParaFormat ParaOf(const TParaFormat& p) const {
        HlpParaFormat f;
        f.LeftIndent = HalfPoints(p.LeftIndent);
        f.RightIndent = HalfPoints(p.RightIndent);
        f.FirstIndent = HalfPoints(p.FirstIndent);
        f.SpaceAbove = HalfPoints(p.SpaceBefore);
        f.SpaceBelow = HalfPoints(p.SpaceAfter);
        // A negative line spacing is taken by its size.
        f.LineSpacing = HalfPoints(p.LineSpacing < 0 ? -p.LineSpacing : p.LineSpacing);
        f.Alignment = p.Alignment == TAlignment::Center  ? HlpParaFormat::Center
                      : p.Alignment == TAlignment::Right ? HlpParaFormat::Right
                                                         : HlpParaFormat::Left;
        for (const TTabStop& t : p.Tabs) {
            // Right tabs become 1, center tabs 2 and any other kind 0; positions are divided by 10
            // and clamped to 0..0x3FFF.
            std::uint8_t kind = t.Kind == TTabKind::Right ? 1 : t.Kind == TTabKind::Center ? 2 : 0;
            f.Tabs.push_back({static_cast<std::uint16_t>(std::clamp(t.Position / 10, 0, 0x3FFF)), kind});
        }
        const TBorders& b = p.Borders;
        if (b.Any()) {
            // One bit per border property, so top, bottom and double give 2 | 8 | 64 = 74; the
            // width is set only when some border exists.
            f.Border =
                static_cast<std::uint8_t>((b.Box ? 1 : 0) | (b.Top ? 2 : 0) | (b.Left ? 4 : 0) | (b.Bottom ? 8 : 0) |
                                          (b.Right ? 16 : 0) | (b.Thick ? 32 : 0) | (b.Double ? 64 : 0));
            f.BorderWidth = HalfPoints(b.Width);
        }
        return f;
    }

    // The last paragraph format and what it became: paragraphs mostly repeat the format of the
    // one before them.
    TParaFormat LastPara;
    HlpParaFormat LastHlpPara;
    bool HaveLastPara = false;

    // A one-entry cache: the returned reference stays valid only until a call with a different
    // format replaces LastHlpPara.
    const HlpParaFormat& ParaFormatOf(const TParaFormat& p) {
        if (!HaveLastPara || p != LastPara) {
            LastHlpPara = ParaOf(p);
            LastPara = p;
            HaveLastPara = true;
        }
        return LastHlpPara;
    }

    // The |bm number of a picture file, converting it the first time; -1 when it cannot be stored.
    int PictureOf(const TPictureRef& ref, const TTopic& topic) {
        if (ref.Path.empty()) {
            return -1; // not found: the check reports it
        }
        auto known = Pictures.find(ref.Path);
        if (known != Pictures.end()) {
            return known->second;
        }
        if (BadPictures.count(ref.Path)) {
            return -1;
        }
        std::string content;
        std::string error;
        std::string converted;
        // A read failure is caught, and its message becomes the warning text, as does an error
        // from ConvertPictureFile; Compress is passed on to the conversion.
        try {
            content = ReadWholeFile(ref.Path);
        } catch (const Exception& e) {
            error = e.Message();
        }
        if (error.empty() && ConvertPictureFile(content, Compress, converted, error)) {
            std::uint16_t n = Writer->AddPicture(std::move(converted));
            Pictures.emplace(ref.Path, n);
            return n;
        }
        Diagnostics.Warning(topic.SourcePath, ref.Line, "picture " + ref.File + " left out: " + error);
        BadPictures.emplace(ref.Path, true);
        return -1;
    }

    void StartHotspot(HlpText& text, const THotspot& h) {
        const bool plain = h.Style == THotspotStyle::NoUnderlineNoColor;
        // Macro hot spots carry the macro text; all others send the hash of their target context.
        if (h.Kind == THotspotKind::Macro) {
            text.Macro(h.Target, plain);
            return;
        }
        const bool popup = h.Kind == THotspotKind::Popup;
        const std::int32_t hash = HlpContextHash(h.Target);
        int window = h.Window.empty() ? -1 : WindowIndex(h.Window);
        // A jump into another file passes the window name with index -1. A known window of this
        // project goes by index, but only for jumps. A popup, no window or an unknown window name
        // (WindowIndex gives -1) gives a plain Jump.
        if (!h.File.empty()) {
            text.JumpExternal(hash, popup, -1, h.File, h.Window, plain);
        } else if (window >= 0 && !popup) {
            text.JumpExternal(hash, popup, window, "", "", plain);
        } else {
            text.Jump(hash, popup, plain);
        }
    }

    // The runs of one paragraph into `text`, ending it.
    void Runs(const TTopic& topic, const TParagraph& p, HlpText& text) {
        // Both start at -1, so the first run always sets its font, and a hot spot is opened only
        // when the run's number changes; a number outside topic.Hotspots means no hot spot.
        int font = -1;
        int hotspot = -1;
        for (const TRun& run : p.Runs) {
            if (run.Hotspot != hotspot) {
                if (hotspot >= 0) {
                    text.EndHotspot();
                }
                hotspot = -1;
                if (run.Hotspot >= 0 && static_cast<std::size_t>(run.Hotspot) < topic.Hotspots.size()) {
                    hotspot = run.Hotspot;
                    StartHotspot(text, topic.Hotspots[static_cast<std::size_t>(hotspot)]);
                }
            }
            // The hot-spot state is part of the key, so the same format inside and outside a hot
            // spot gives two keys and may emit a new font.
            std::uint16_t f = FontOf(run.Format, hotspot >= 0);
            if (f != font) {
                text.Font(f);
                font = f;
            }
            switch (run.Kind) {
            case TRunKind::Text:
                text.Text(topic.TextOf(run));
                break;
            case TRunKind::LineBreak:
                text.LineBreak();
                break;
            case TRunKind::Tab:
                text.Tab();
                break;
            case TRunKind::NonBreakingSpace:
                text.NonBreakSpace();
                break;
            case TRunKind::NonBreakingHyphen:
                text.NonBreakHyphen();
                break;
            case TRunKind::SoftHyphen:
            case TRunKind::Embedded: // buttons, media and program windows are not written yet
                break;
            case TRunKind::Picture:
                // Out-of-range picture numbers and pictures PictureOf could not store are skipped;
                // left placement gives 1, right 2 and anything else 0.
                if (run.Picture >= 0 && static_cast<std::size_t>(run.Picture) < topic.Pictures.size()) {
                    const TPictureRef& ref = topic.Pictures[static_cast<std::size_t>(run.Picture)];
                    int n = PictureOf(ref, topic);
                    if (n >= 0) {
                        text.Picture(static_cast<std::uint16_t>(n), ref.Placement == TPicturePlacement::Left    ? 1
                                                                    : ref.Placement == TPicturePlacement::Right ? 2
                                                                                                                : 0);
                    }
                }
                break;
            }
        }
        // An open hot spot is closed before the paragraph ends, so no hot spot spans two
        // paragraphs.
        if (hotspot >= 0) {
            text.EndHotspot();
        }
        text.EndParagraph();
    }

    void Table(const TTopic& topic, const TTable& table, bool nonScroll) {
        for (const TTableRow& row : table.Rows) {
            std::vector<std::int16_t> widths;
            int left = row.Left;
            for (std::size_t i = 0; i < row.CellRight.size(); ++i) {
                // Each cell runs from the previous right edge (row.Left for the first) to its own,
                // less twice the gap, with at least 10. Left 0, edges 2000 and 5000 and gap 108
                // give 1784 and 2784, which become 178 and 278.
                int start = i == 0 ? row.Left : row.CellRight[i - 1];
                widths.push_back(HalfPoints(std::max(row.CellRight[i] - start - 2 * row.Gap, 10)));
            }
            // There are as many cells as cell definitions or edges, whichever is more; a cell
            // without paragraphs keeps an empty text and a default format.
            std::vector<HlpText> cells(std::max(row.Cells.size(), widths.size()));
            std::vector<HlpParaFormat> formats(cells.size());
            for (std::size_t c = 0; c < row.Cells.size(); ++c) {
                const TTableCell& cell = row.Cells[c];
                for (std::size_t i = 0; i < cell.Paragraphs.size(); ++i) {
                    if (i == 0) {
                        // Only a cell's first paragraph sets its format; all its paragraphs go
                        // into the same text, each ended by Runs. ParaOf is called directly, which
                        // leaves ParaFormatOf's cache to body paragraphs.
                        formats[c] = ParaOf(cell.Paragraphs[i].Format);
                    }
                    Runs(topic, cell.Paragraphs[i], cells[c]);
                }
            }
            while (widths.size() < cells.size()) {
                // Missing widths repeat the last one, or 144 when the row gave no edges.
                widths.push_back(widths.empty() ? 1440 / 10 : widths.back());
            }
            Writer->AddTableRow(widths, HalfPoints(2 * row.Gap), HalfPoints(left), formats, cells, nonScroll);
        }
    }
};

THelpFileWriter::THelpFileWriter(const THelpProject& project, THelpDiagnostics& diagnostics, bool threaded)
    : FState(std::make_unique<TState>(project, diagnostics)) {
    const TProjectOptions& o = project.Options;
    HlpOptions options;
    options.Title = o.Title.Text;
    options.Copyright = o.Copyright.Text;
    options.Compress = o.CompressLevel != 0;
    // The contents topic is given by its context hash; without one, HasContents stays unset.
    if (!o.Contents.Text.empty()) {
        options.HasContents = true;
        options.ContentsHash = HlpContextHash(o.Contents.Text);
    }
    for (const TConfigMacro& m : project.Config) {
        // Only config macros without a window go into the file-wide list.
        if (m.Window.empty()) {
            options.Macros.push_back(m.Macro);
        }
    }
    for (const TWindowDef& w : project.Windows) {
        HlpWindow win;
        win.Type = w.Type.empty() ? w.Name : w.Type;
        win.Name = w.Name;
        win.Caption = w.Caption;
        // A negative value marks a window field as unset: its Has flag is false and 0 is stored.
        win.HasX = w.X >= 0;
        win.HasY = w.Y >= 0;
        win.HasWidth = w.Width >= 0;
        win.HasHeight = w.Height >= 0;
        win.HasState = w.State >= 0;
        win.X = static_cast<std::uint16_t>(std::max(w.X, 0));
        win.Y = static_cast<std::uint16_t>(std::max(w.Y, 0));
        win.Width = static_cast<std::uint16_t>(std::max(w.Width, 0));
        win.Height = static_cast<std::uint16_t>(std::max(w.Height, 0));
        win.State = static_cast<std::uint16_t>(std::max(w.State, 0));
        win.HasColor = w.ScrollColor >= 0;
        win.HasNsrColor = w.NonScrollColor >= 0;
        win.Color = static_cast<std::uint32_t>(std::max(w.ScrollColor, 0));
        win.NsrColor = static_cast<std::uint32_t>(std::max(w.NonScrollColor, 0));
        options.Windows.push_back(win);
    }
    options.Lcid = static_cast<std::uint16_t>(o.LcidValue);
    if (!o.Cnt.Text.empty()) {
        options.ContentsFile = FileName(o.Cnt.Text);
    }
    if (!o.Charset.Text.empty()) {
        // atoi, so a charset that is not a number gives 0.
        options.Charset = std::atoi(o.Charset.Text.c_str());
    }
    // The time the file was made: that of SOURCE_DATE_EPOCH when set, as reproducible builds
    // ask, so that two compiles of the same project give the same bytes.
    const char* epoch = std::getenv("SOURCE_DATE_EPOCH");
    char* epochEnd = nullptr;
    const unsigned long long fixedTime = epoch != nullptr ? std::strtoull(epoch, &epochEnd, 10) : 0;
    // The variable counts only when it is non-empty and wholly decimal: "123" fixes the time,
    // while "12x" or "" falls back to the clock.
    const bool fixed = epoch != nullptr && *epoch != '\0' && *epochEnd == '\0';
    options.Time = static_cast<std::uint32_t>(fixed ? fixedTime : static_cast<unsigned long long>(std::time(nullptr)));
    FState->Compress = options.Compress;
    options.Threaded = threaded;
    // The writer is made last, from the options gathered above and the path HelpFileTarget gives.
    FState->Writer = std::make_unique<HlpWriter>(HelpFileTarget(project), options);
}

THelpFileWriter::~THelpFileWriter() = default;

void THelpFileWriter::BeginDocument(const THelpDocument& document) {
    // The document is copied because FontDescriptor reads its fonts and colors while its topics
    // are written. Font numbers refer to its own table, so the font cache is emptied.
    FState->Document = document;
    FState->FontUses.clear();
    // The first document with a non-zero code page sets it for the whole file.
    if (FState->CodePage == 0) {
        FState->CodePage = document.CodePage;
    }
}

void THelpFileWriter::Topic(TTopic& topic) {
    TState& s = *FState;
    HlpTopicInfo info;
    info.Title = topic.Title.Text;
    for (const TFootnoteText& c : topic.Contexts) {
        info.Contexts.push_back(c.Text);
    }
    for (const TFootnoteText& m : topic.EntryMacros) {
        info.Macros.push_back(m.Text);
    }
    for (const TFootnoteText& k : topic.Keywords) {
        if (!k.Text.empty()) {
            info.Keywords.push_back(k.Text);
        }
    }
    for (const TFootnoteText& k : topic.AKeywords) {
        if (!k.Text.empty()) {
            info.AKeywords.push_back(k.Text);
        }
    }
    if (!topic.Window.Text.empty()) {
        info.Window = s.WindowIndex(topic.Window.Text); // an unknown one is an error of the check
    }
    std::uint32_t number = s.Writer->BeginTopic(info);
    ++s.Topics;
    if (topic.BrowseSequence.Line == 0) {
        s.Writer->SetBrowse(number, TopicStream::kNone, TopicStream::kNone); // in no sequence
    } else {
        const std::string& b = topic.BrowseSequence.Text;
        // "main:020" gives group "main" and order "020". Without a colon the group is empty, and
        // "auto" becomes an empty order string, which sorts before all others.
        std::size_t colon = b.find(':');
        if (colon == std::string::npos) {
            s.Browse.push_back({std::string(), b == "auto" ? std::string() : b, number});
        } else {
            s.Browse.push_back({b.substr(0, colon), b.substr(colon + 1), number});
        }
        s.GuessBrowse(s.Browse.back());
    }
    for (std::size_t i = 0; i < topic.Body.size(); ++i) {
        const TBlock& block = topic.Body[i];
        // The first NonScrollingBlocks blocks go to the non-scrolling region.
        const bool nonScroll = static_cast<int>(i) < topic.NonScrollingBlocks;
        if (block.IsTable) {
            s.Table(topic, block.Table, nonScroll);
        } else {
            HlpText& text = s.Text;
            text.Clear();
            s.Runs(topic, block.Paragraph, text);
            s.Writer->AddParagraph(s.ParaFormatOf(block.Paragraph.Format), text, nonScroll);
        }
    }
}

THelpFileReport THelpFileWriter::Commit() {
    TState& s = *FState;
    // Browse sequences: per group, in the order of their sequence strings (ties in topic order).
    std::stable_sort(s.Browse.begin(), s.Browse.end(), [](const TState::TBrowse& a, const TState::TBrowse& b) {
        return a.Group != b.Group ? a.Group < b.Group : a.Order < b.Order;
    });
    for (std::size_t i = 0; i < s.Browse.size(); ++i) {
        bool first = i == 0 || s.Browse[i - 1].Group != s.Browse[i].Group;
        bool last = i + 1 == s.Browse.size() || s.Browse[i + 1].Group != s.Browse[i].Group;
        s.Writer->SetBrowse(s.Browse[i].Topic, first ? TopicStream::kNone : s.Browse[i - 1].Topic,
                            last ? TopicStream::kNone : s.Browse[i + 1].Topic);
    }
    for (const TMapEntry& m : s.Project.Map) {
        s.Writer->AddMap(static_cast<std::int32_t>(m.Number), m.Context);
    }
    for (const TAliasEntry& a : s.Project.Aliases) {
        s.Writer->AddAlias(a.Context, a.Target);
    }
    // Without any document code page, the writer's default charset is left as it is.
    if (s.CodePage != 0) {
        s.Writer->SetDefaultCharset(CharsetOfCodePage(s.CodePage));
    }
    s.Writer->Commit();
    for (const std::string& w : s.Writer->Warnings()) {
        s.Diagnostics.Warning(s.Project.Path, 0, w);
    }
    THelpFileReport report;
    report.Topics = s.Topics;
    report.Pictures = static_cast<long>(s.Pictures.size());
    report.Size = s.Writer->Size();
    report.Path = HelpFileTarget(s.Project);
    return report;
}

THelpFileReport CompileHelpProject(const std::string& projectPath, THelpDiagnostics& diagnostics,
                                   THelpCheckCounts* counts) {
    // Reads the project file, then compiles it with the overload below.
    return CompileHelpProject(ReadHelpProject(projectPath, diagnostics), diagnostics, counts);
}

THelpReadOptions CompileReadOptions() {
    THelpReadOptions options;
    // The writer takes each topic's text in one buffer (the checker reads no run text).
    options.RunTextInTopic = true;
    // The second half's topics, with their text, are kept until the first half is written: the
    // second reader keeps most of its half, packed.
    options.TwoThreads = true;
    options.SplitKeptLimit = 128 * 1024 * 1024;
    // The first reader also writes every topic: it reads less than half.
    options.SplitPercent = 43;
    return options;
}

THelpFileReport CompileHelpProject(const THelpProject& project, THelpDiagnostics& diagnostics, THelpCheckCounts* counts,
                                   const THelpReadOptions& options) {
    // Read first; checker.Finish receives it once all sources have been read.
    TContents contents = ReadContentsFile(project.CntPath, diagnostics);
    THelpChecker checker(project, diagnostics);
    THelpFileWriter writer(project, diagnostics);
    THelpSinkList sinks{&checker, &writer};
    ReadHelpSources(project, diagnostics, sinks, options);
    checker.Finish(&contents);
    if (counts) {
        *counts = checker.Counts();
    }
    if (diagnostics.Errors() > 0) {
        return THelpFileReport(); // the writer's temporary file goes with it
    }
    return writer.Commit();
}
