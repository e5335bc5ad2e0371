/*
 * Builds a WinHelp 4 file through HlpWriter. Topics and their paragraphs go to a TopicQueue as
 * they arrive, while fonts, pictures, contexts, keywords, windows, maps and aliases are gathered
 * in memory. HlpText collects a paragraph's text and its control codes in two separate strings,
 * which AddParagraph and AddTableRow hand over as record pieces. Commit must follow the last
 * topic: it finishes the queue, writes the system, font, context, title, window, map, keyword and
 * picture files into the HlpFileSystem, and moves the temporary file over the target. The
 * compressed-number helpers store small values in fewer bytes, and the low bit tells which width
 * was used.
 */
#include "hlp/HlpWriter.h"

#include "hlp/BTree.h"
#include "hlp/HlpHash.h"
#include "platform/Exceptions.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <tuple>
#include <sys/stat.h>
#include <unistd.h>
#ifdef _WIN32
#include "platform/Files.h"
#include "platform/PosixWin.h"
#endif

// Values under 128 take one byte as v × 2, with the low bit clear. Larger ones take two bytes as v
// × 2 + 1, so 200 becomes 401.
void PutCompressedUShort(std::string& out, std::uint16_t v) {
    if (v < 0x80) {
        PutU8(out, static_cast<std::uint8_t>(v * 2));
    } else {
        PutU16(out, static_cast<std::uint16_t>(v * 2 + 1));
    }
}

// Signed values are biased. −64..63 become (v + 64) × 2 in one byte, so −3 gives 122; any other
// value becomes (v + 16384) × 2 + 1 in two bytes.
void PutCompressedShort(std::string& out, std::int16_t v) {
    if (v >= -64 && v < 64) {
        PutU8(out, static_cast<std::uint8_t>((v + 64) * 2));
    } else {
        PutU16(out, static_cast<std::uint16_t>((v + 16384) * 2 + 1));
    }
}

// Values under 32,768 take two bytes as v × 2; larger ones take four bytes as v × 2 + 1, so 40,000
// becomes 80,001.
void PutCompressedULong(std::string& out, std::uint32_t v) {
    if (v < 0x8000) {
        PutU16(out, static_cast<std::uint16_t>(v * 2));
    } else {
        PutU32(out, v * 2 + 1);
    }
}

// Same scheme with a bias of 16,384 for two bytes and 0x40000000 for four. The value 4 is written
// as (4 + 16384) × 2 = 32,776.
void PutCompressedLong(std::string& out, std::int32_t v) {
    if (v >= -16384 && v < 16384) {
        PutU16(out, static_cast<std::uint16_t>((v + 16384) * 2));
    } else {
        PutU32(out, static_cast<std::uint32_t>(v + 0x40000000) * 2 + 1);
    }
}

// Orders by all five fields, so AddFont's map treats two fonts as equal only when every field
// matches.
bool HlpFont::operator<(const HlpFont& o) const {
    return std::tie(Attributes, HalfPoints, Family, Face, Color) <
           std::tie(o.Attributes, o.HalfPoints, o.Family, o.Face, o.Color);
}

// ---- HlpText -------------------------------------------------------------------------------

void HlpText::Clear() {
    // Resets for the next paragraph: codes, text and both counters start from empty again.
    FCodes.clear();
    FStrings.clear();
    FCurrentStart = 0;
    FCharacters = 0;
}

void HlpText::LineBreak() {
    // Each of these single-byte codes adds one character to the count that AddParagraph writes and
    // clamps for topic offsets.
    Code('\x81');
    ++FCharacters;
}

void HlpText::EndParagraph() {
    Code('\x82');
    ++FCharacters;
}

void HlpText::Tab() {
    Code('\x83');
    ++FCharacters;
}

void HlpText::NonBreakSpace() {
    Code('\x8B');
    ++FCharacters;
}

void HlpText::NonBreakHyphen() {
    Code('\x8C');
    ++FCharacters;
}

void HlpText::Jump(std::int32_t hash, bool popup, bool plain) {
    // The popup choice picks the base code and `plain` adds 0x04; the 4-byte hash follows. Jumps
    // add no characters.
    Code(static_cast<char>((popup ? 0xE2 : 0xE3) | (plain ? 0x04 : 0)));
    CodeU32(static_cast<std::uint32_t>(hash));
}

void HlpText::JumpExternal(std::int32_t hash, bool popup, int window, const std::string& file,
                           const std::string& windowName, bool plain) {
    std::string body;
    std::uint8_t type;
    // The body's first byte tells which fields follow. Type 1 carries a window number, type 4 a
    // file name, and type 6 a window name and then a file name, each name ending in NUL. A window
    // name given without a file is dropped.
    if (!file.empty() && !windowName.empty()) {
        type = 6;
    } else if (!file.empty()) {
        type = 4;
    } else {
        type = 1;
    }
    PutU8(body, type);
    PutU32(body, static_cast<std::uint32_t>(hash));
    if (type == 1) {
        PutU8(body, static_cast<std::uint8_t>(window));
    }
    if (type == 6) {
        body += windowName; // the viewers read the window name first
        body.push_back('\0');
    }
    if (type == 4 || type == 6) {
        body += file;
        body.push_back('\0');
    }
    Code(static_cast<char>((popup ? 0xEA : 0xEE) | (plain ? 0x01 : 0)));
    // This 16-bit length counts only the body, not the code byte or the length itself.
    CodeU16(static_cast<std::uint16_t>(body.size()));
    FCodes.append(body);
}

void HlpText::Macro(const std::string& macro, bool plain) {
    Code(static_cast<char>(plain ? 0xCC : 0xC8));
    // The length includes the NUL appended after the macro.
    CodeU16(static_cast<std::uint16_t>(macro.size() + 1));
    FCodes.append(macro);
    FCodes.push_back('\0');
}

void HlpText::EndHotspot() {
    Code('\x89');
}

void HlpText::Picture(std::uint16_t number, int align) {
    // Alignment is clamped to 0..2 and picks one of three consecutive codes from 0x86;
    // out-of-range values take the nearest one. The reference itself is a type byte, a compressed
    // length of 4 for the 4 bytes after it, a zero, and the number AddPicture returned.
    Code(static_cast<char>(0x86 + std::clamp(align, 0, 2)));
    std::string c;
    PutU8(c, 0x03);
    PutCompressedLong(c, 4);
    PutU16(c, 0); // stored in a |bm file, not here
    PutU16(c, number);
    FCodes.append(c);
    // A picture counts as one character.
    ++FCharacters;
}

// ---- HlpWriter -----------------------------------------------------------------------------

namespace {

#ifndef _WIN32
// Folder part of a path: "a/b.hlp" gives "a", "/b.hlp" gives "/", and "b.hlp" gives ".".
std::string FolderOf(const std::string& path) {
    std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash == 0 ? 1 : slash);
}
#endif

// A fixed-width field of `size` bytes holding at most size − 1 bytes of s, padded with NULs.
// Cut("Main", 9) gives "Main" followed by five NULs.
std::string Cut(const std::string& s, std::size_t size) {
    std::string r = s.substr(0, size - 1);
    r.resize(size, '\0');
    return r;
}

// Keyword order of the index: without regard to case, then bytewise.
struct KeywordLess {
    bool operator()(const std::string& a, const std::string& b) const {
        int c = strcasecmp(a.c_str(), b.c_str());
        // When two keywords match regardless of case, bytewise order decides, so "abc" and "ABC"
        // stay distinct and in a fixed order.
        return c != 0 ? c < 0 : a < b;
    }
};

} // namespace

HlpWriter::HlpWriter(std::string target, HlpOptions options)
    : FTarget(std::move(target)), FOptions(std::move(options)) {
#ifdef _WIN32
    // A temporary file beside the target, moved over it when the help file is whole.
    FFile = CreateTemporaryBeside(FTarget, FTemp);
    if (!FFile.IsOpen()) {
        // With no file open, FTemp is cleared so that the destructor has nothing to remove.
        FTemp.clear();
        CheckOsResult("Cannot create " + FTarget + ": ", false);
        throw Exception("Cannot create " + FTarget);
    }
    const int fd = FFile.Fd();
#else
    std::string name = FTarget.substr(FTarget.find_last_of('/') + 1);
    // The target's name behind a dot in the same folder, which keeps the later rename within one
    // file system. "doc/a.hlp" gives "doc/.a.hlp.XXXXXX", which mkstemp completes.
    std::string pattern = FolderOf(FTarget) + "/." + name + ".XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    int fd = ::mkstemp(buffer.data());
    if (fd < 0) {
        CheckOsResult("Cannot create " + FTarget + ": ", false);
        throw Exception("Cannot create " + FTarget);
    }
    // Kept so that the destructor can remove the file if Commit never completes.
    FTemp = buffer.data();
    FFile = FileHandle(fd);
#endif
    // The file system and the topic queue share the descriptor, and the queue writes topics
    // through FFs.
    FFs = std::make_unique<HlpFileSystem>(fd, FTarget);
    FTopics = std::make_unique<TopicQueue>(*FFs, FOptions.Compress, FOptions.Threaded);
}

HlpWriter::~HlpWriter() {
    FTopics.reset(); // its thread writes into the file
    // Only an uncommitted temporary is removed; once Commit renames the file, FCommitted is set.
    if (!FCommitted && !FTemp.empty()) {
        FFile.Close();
        ::unlink(FTemp.c_str());
    }
}

std::uint16_t HlpWriter::AddFont(const HlpFont& font) {
    // Equal fonts share one index. A new font gets the next number, which is its position in
    // FFonts and so in |FONT.
    auto it = FFontIndex.find(font);
    if (it != FFontIndex.end()) {
        return it->second;
    }
    std::uint16_t index = static_cast<std::uint16_t>(FFonts.size());
    FFonts.push_back(font);
    FFontIndex.emplace(font, index);
    return index;
}

std::uint16_t HlpWriter::AddPicture(std::string content) {
    // Pictures are numbered in the order added, and the number is the N of the |bmN file that
    // Commit writes.
    FPictures.push_back(std::move(content));
    return static_cast<std::uint16_t>(FPictures.size() - 1);
}

std::uint32_t HlpWriter::BeginTopic(const HlpTopicInfo& info) {
    // Contexts, keywords and windows are stored against the topic number. Their offsets are looked
    // up only in Commit, after the queue has finished.
    std::uint32_t topic = FTopics->AddTopic(info.Title, info.Macros);
    FTitles.push_back(info.Title);
    if (info.Window >= 0) {
        FTopicWindows.emplace_back(topic, info.Window);
    }
    for (const std::string& c : info.Contexts) {
        FContexts.emplace_back(HlpContextHash(c), topic);
        FContextNames.emplace_back(topic, c);
    }
    for (const std::string& k : info.Keywords) {
        FKeywords.emplace_back(k, topic);
    }
    for (const std::string& k : info.AKeywords) {
        FAKeywords.emplace_back(k, topic);
    }
    return topic;
}

namespace {

// Writes the fields of a record's formatting part into a buffer (every paragraph has them).
class TFieldWriter {
public:
    // Writes into a buffer the caller has already sized, with no bounds check. ParagraphInfo
    // reserves the most its fields can take.
    explicit TFieldWriter(char* to) : FTo(to), FStart(to) {}
    void U8(std::uint8_t v) { *FTo++ = static_cast<char>(v); }
    void U16(std::uint16_t v) {
        U8(static_cast<std::uint8_t>(v & 0xFF));
        U8(static_cast<std::uint8_t>(v >> 8));
    }
    void U32(std::uint32_t v) {
        U16(static_cast<std::uint16_t>(v & 0xFFFF));
        U16(static_cast<std::uint16_t>(v >> 16));
    }
    void CompressedUShort(std::uint16_t v) {
        if (v < 0x80) {
            U8(static_cast<std::uint8_t>(v * 2));
        } else {
            U16(static_cast<std::uint16_t>(v * 2 + 1));
        }
    }
    void CompressedShort(std::int16_t v) {
        if (v >= -64 && v < 64) {
            U8(static_cast<std::uint8_t>((v + 64) * 2));
        } else {
            U16(static_cast<std::uint16_t>((v + 16384) * 2 + 1));
        }
    }
    void CompressedLong(std::int32_t v) {
        if (v >= -16384 && v < 16384) {
            U16(static_cast<std::uint16_t>((v + 16384) * 2));
        } else {
            U32(static_cast<std::uint32_t>(v + 0x40000000) * 2 + 1);
        }
    }
    char* At() const { return FTo; }
    std::size_t Size() const { return static_cast<std::size_t>(FTo - FStart); }

private:
    char* FTo;
    char* FStart;
};

// The most bytes of paragraph information besides its tab stops, and per tab stop.
constexpr std::size_t kParagraphInfoSize = 32;
constexpr std::size_t kTabSize = 4;

} // namespace

void HlpWriter::ParagraphInfo(const HlpParaFormat& f, std::string& out) {
    // The buffer grows by the upper bound first, TFieldWriter fills it, and it is then cut back to
    // the bytes actually written.
    const std::size_t at = out.size();
    out.resize(at + kParagraphInfoSize + kTabSize * f.Tabs.size());
    TFieldWriter w(&out[at]);
    w.U8(0);    // unknown, 0 in every file seen
    w.U8(0x80); // unknown biased byte
    w.U16(0);   // id
    std::uint16_t bits = 0;
    // Each nonzero spacing or indent sets a flag bit and is written below, in this order, as a
    // compressed value. Zero values are left out entirely, and so are an unset border and empty
    // tabs.
    bits |= f.SpaceAbove ? 0x0002 : 0;
    bits |= f.SpaceBelow ? 0x0004 : 0;
    bits |= f.LineSpacing ? 0x0008 : 0;
    bits |= f.LeftIndent ? 0x0010 : 0;
    bits |= f.RightIndent ? 0x0020 : 0;
    bits |= f.FirstIndent ? 0x0040 : 0;
    bits |= f.Border ? 0x0100 : 0;
    bits |= f.Tabs.empty() ? 0 : 0x0200;
    if (f.Alignment == HlpParaFormat::Right) {
        bits |= 0x0400;
    } else if (f.Alignment == HlpParaFormat::Center) {
        bits |= 0x0800;
    }
    w.U16(bits);
    for (std::int16_t v : {f.SpaceAbove, f.SpaceBelow, f.LineSpacing, f.LeftIndent, f.RightIndent, f.FirstIndent}) {
        if (v) {
            w.CompressedShort(v);
        }
    }
    if (f.Border) {
        w.U8(f.Border);
        w.U16(static_cast<std::uint16_t>(f.BorderWidth));
    }
    if (!f.Tabs.empty()) {
        w.CompressedShort(static_cast<std::int16_t>(f.Tabs.size()));
        for (const HlpParaFormat::Tab& t : f.Tabs) {
            // Positions keep 14 bits, and bit 0x4000 says a kind follows. Position 720 of kind 1
            // writes 720 | 0x4000 = 17,104 in two bytes, then 1 in one byte.
            std::uint16_t position = static_cast<std::uint16_t>(t.Position & 0x3FFF);
            if (t.Kind != 0) {
                w.CompressedUShort(static_cast<std::uint16_t>(position | 0x4000));
                w.CompressedUShort(t.Kind);
            } else {
                w.CompressedUShort(position);
            }
        }
    }
    out.resize(at + w.Size());
}

namespace {

// Compares the formatting field by field, so that AddParagraph can reuse the last encoded
// formatting.
bool SameParaFormat(const HlpParaFormat& a, const HlpParaFormat& b) {
    if (a.SpaceAbove != b.SpaceAbove || a.SpaceBelow != b.SpaceBelow || a.LineSpacing != b.LineSpacing ||
        a.LeftIndent != b.LeftIndent || a.RightIndent != b.RightIndent || a.FirstIndent != b.FirstIndent ||
        a.Alignment != b.Alignment || a.Border != b.Border || a.BorderWidth != b.BorderWidth ||
        a.Tabs.size() != b.Tabs.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.Tabs.size(); ++i) {
        if (a.Tabs[i].Position != b.Tabs[i].Position || a.Tabs[i].Kind != b.Tabs[i].Kind) {
            return false;
        }
    }
    return true;
}

} // namespace

void HlpWriter::AddParagraph(const HlpParaFormat& format, const HlpText& text, bool nonScroll) {
    // The record is handed over in pieces, so that the text and its codes are not copied here:
    // the formatting part ends with the codes and 0xFF, the text with a NUL.
    std::string& data1 = FData1;
    // Eight bytes cover the two fields below: a compressed long of up to 4 bytes and a compressed
    // ushort of up to 2.
    data1.resize(8);
    TFieldWriter w(&data1[0]);
    // The first field counts the text bytes plus the NUL that closes them.
    w.CompressedLong(static_cast<std::int32_t>(text.FStrings.size() + 1));
    // Topic offsets count characters in 15 bits: a longer paragraph counts as the most they hold.
    const std::uint32_t characters = std::min<std::uint32_t>(text.Characters(), 0x7FFF);
    w.CompressedUShort(static_cast<std::uint16_t>(characters));
    data1.resize(w.Size());
    // FInfo caches the encoded formatting of the last paragraph, so a run of equally formatted
    // paragraphs encodes it only once.
    if (!FHaveInfo || !SameParaFormat(format, FInfoFormat)) {
        FInfo.clear();
        ParagraphInfo(format, FInfo);
        FInfoFormat = format;
        FHaveInfo = true;
    }
    data1.append(FInfo);
    // The first group of pieces forms the formatting part and the second the text; table rows use
    // record type 0x23 instead of 0x20.
    FTopics->AddText(0x20, {data1, text.FCodes, std::string_view("\xFF", 1)},
                     {text.FStrings, std::string_view("\0", 1)}, characters, nonScroll);
}

void HlpWriter::AddTableRow(const std::vector<std::int16_t>& widths, std::int16_t gap, std::int16_t left,
                            const std::vector<HlpParaFormat>& formats, const std::vector<HlpText>& cells,
                            bool nonScroll) {
    std::string strings;
    std::string body;
    std::uint32_t characters = 0;
    // Each cell writes its column number, three zero bytes, its formatting and its codes. Its text
    // goes into the shared strings with a NUL after each cell.
    for (std::size_t i = 0; i < cells.size(); ++i) {
        PutU16(body, static_cast<std::uint16_t>(i)); // column
        PutU16(body, 0);
        PutU8(body, 0);
        ParagraphInfo(i < formats.size() ? formats[i] : HlpParaFormat(), body);
        const HlpText& cell = cells[i];
        strings.append(cell.FStrings.data(), cell.FStrings.size());
        strings.push_back('\0');
        body.append(cell.FCodes.data(), cell.FCodes.size());
        // A cell ends with the end of a paragraph followed by the end of its codes.
        if (cell.FCodes.empty() || cell.FCodes.back() != '\x82' || !cell.CurrentEmpty()) {
            body.push_back('\x82');
            strings.push_back('\0');
            ++characters;
        }
        body.push_back('\xFF');
        characters += cell.Characters();
    }
    PutU16(body, 0xFFFF); // no more columns
    std::string data1;
    PutCompressedLong(data1, static_cast<std::int32_t>(strings.size()));
    // Clamped to 15 bits, as in AddParagraph.
    characters = std::min<std::uint32_t>(characters, 0x7FFF);
    PutCompressedUShort(data1, static_cast<std::uint16_t>(characters));
    // Column count and a flag byte, then for each column a 16-bit left space and its width. With
    // left 100, gap 200 and widths {2000, 3000}, the fields are 100, 2000, 200, 3000.
    PutU8(data1, static_cast<std::uint8_t>(widths.size()));
    PutU8(data1, 1); // fixed column widths
    for (std::size_t i = 0; i < widths.size(); ++i) {
        PutU16(data1, static_cast<std::uint16_t>(i == 0 ? left : gap));
        PutU16(data1, static_cast<std::uint16_t>(widths[i]));
    }
    FTopics->AddText(0x23, {data1, body}, {strings}, characters, nonScroll);
}

void HlpWriter::SetBrowse(std::uint32_t topic, std::uint32_t previous, std::uint32_t next) {
    FTopics->SetBrowse(topic, previous, next);
}

void HlpWriter::AddMap(std::int32_t id, const std::string& context) {
    FMap.emplace_back(id, context);
}

void HlpWriter::AddAlias(const std::string& alias, const std::string& context) {
    FAliases.emplace_back(alias, context);
}

std::string HlpWriter::SystemFile() const {
    // A fixed header, then typed records, each a 16-bit type and a 16-bit length before its data.
    // Optional records appear only when their option is set.
    std::string out;
    PutU16(out, 0x036C);
    PutU16(out, 33); // WinHelp 4
    PutU16(out, 1);
    PutU32(out, FOptions.Time);
    PutU16(out, FOptions.Compress ? 4 : 0);
    auto record = [&out](std::uint16_t type, const std::string& data) {
        PutU16(out, type);
        PutU16(out, static_cast<std::uint16_t>(data.size()));
        out += data;
    };
    auto z = [](const std::string& s) { return s + std::string(1, '\0'); };
    record(1, z(FOptions.Title));
    if (!FOptions.Copyright.empty()) {
        record(2, z(FOptions.Copyright));
    }
    // Defaults to the first topic's offset, or 0 without topics. The first context whose hash
    // equals ContentsHash replaces it. Commit calls this before sorting FContexts, so "first"
    // means the order in which BeginTopic added them.
    std::uint32_t contents = FTopics->TopicCount() ? FTopics->TopicOffset(0) : 0;
    if (FOptions.HasContents) {
        for (const auto& [hash, topic] : FContexts) {
            if (hash == FOptions.ContentsHash) {
                contents = FTopics->TopicOffset(topic);
                break;
            }
        }
    }
    std::string c;
    PutU32(c, contents);
    record(3, c);
    for (const std::string& m : FOptions.Macros) {
        record(4, z(m));
    }
    for (const HlpWindow& w : FOptions.Windows) {
        std::string d;
        // Each flag bit marks a window field as given. All fields are written regardless, with the
        // strings cut to fixed widths of 10, 9 and 51 bytes.
        std::uint16_t flags = 0;
        flags |= w.Type.empty() ? 0 : 0x0001;
        flags |= w.Name.empty() ? 0 : 0x0002;
        flags |= w.Caption.empty() ? 0 : 0x0004;
        flags |= w.HasX ? 0x0008 : 0;
        flags |= w.HasY ? 0x0010 : 0;
        flags |= w.HasWidth ? 0x0020 : 0;
        flags |= w.HasHeight ? 0x0040 : 0;
        flags |= w.HasState ? 0x0080 : 0;
        flags |= w.HasColor ? 0x0100 : 0;
        flags |= w.HasNsrColor ? 0x0200 : 0;
        flags |= w.OnTop ? 0x0400 : 0;
        flags |= w.AutoSize ? 0x0800 : 0;
        PutU16(d, flags);
        d += Cut(w.Type, 10);
        d += Cut(w.Name, 9);
        d += Cut(w.Caption, 51);
        PutU16(d, w.X);
        PutU16(d, w.Y);
        PutU16(d, w.Width);
        PutU16(d, w.Height);
        PutU16(d, w.State);
        PutU32(d, w.Color);
        PutU32(d, w.NsrColor);
        record(6, d);
    }
    if (!FOptions.Citation.empty()) {
        record(8, z(FOptions.Citation));
    }
    if (FOptions.Lcid != 0) {
        std::string l;
        PutU16(l, FOptions.Lcid);
        PutU16(l, 0);
        PutU16(l, 0);
        PutU16(l, 0);
        record(9, l);
    }
    if (!FOptions.ContentsFile.empty()) {
        record(10, z(FOptions.ContentsFile));
    }
    // A negative Charset writes no record.
    if (FOptions.Charset >= 0) {
        std::string cs;
        PutU16(cs, static_cast<std::uint16_t>(FOptions.Charset));
        record(11, cs);
    }
    return out;
}

std::string HlpWriter::FontFile() const {
    // Works on a copy, so an empty list can be given one default font and the file always has at
    // least one.
    std::vector<HlpFont> fonts = FFonts;
    if (fonts.empty()) {
        fonts.push_back(HlpFont());
    }
    std::vector<std::string> faces;
    std::vector<std::uint16_t> faceOf;
    // Faces are stored once each, in first-seen order, and faceOf maps each font to its face's
    // index. Two fonts with the same face at different sizes share face 0.
    for (const HlpFont& f : fonts) {
        auto it = std::find(faces.begin(), faces.end(), f.Face);
        faceOf.push_back(static_cast<std::uint16_t>(it - faces.begin()));
        if (it == faces.end()) {
            faces.push_back(f.Face);
        }
    }
    constexpr std::size_t kFaceSize = 32;
    std::string out;
    PutU16(out, static_cast<std::uint16_t>(faces.size()));
    PutU16(out, static_cast<std::uint16_t>(fonts.size()));
    PutU16(out, 8);
    // Face count, font count, then the offset of the face table (8, right after these fields) and
    // the offset of the font table after the 32-byte faces.
    PutU16(out, static_cast<std::uint16_t>(8 + faces.size() * kFaceSize));
    for (const std::string& face : faces) {
        out += Cut(face, kFaceSize);
    }
    for (std::size_t i = 0; i < fonts.size(); ++i) {
        const HlpFont& f = fonts[i];
        PutU8(out, f.Attributes);
        PutU8(out, f.HalfPoints);
        // Families outside 1..5 are written as 2.
        PutU8(out, f.Family >= 1 && f.Family <= 5 ? f.Family : 2);
        PutU16(out, faceOf[i]);
        // The colour is split into three bytes, lowest first.
        PutU8(out, static_cast<std::uint8_t>(f.Color & 0xFF));
        PutU8(out, static_cast<std::uint8_t>((f.Color >> 8) & 0xFF));
        PutU8(out, static_cast<std::uint8_t>((f.Color >> 16) & 0xFF));
        PutU8(out, 0xFF); // background, unused: white
        PutU8(out, 0xFF);
        PutU8(out, 0xFF);
    }
    return out;
}

// Writes one index as three files. |xWBTREE maps each keyword to its topic count and to where its
// offsets start in |xWDATA, which holds the topic offsets. |xWMAP pairs each value from
// LeafFirstEntries with its index.
void HlpWriter::WriteKeywords(const std::string& prefix, std::vector<std::pair<std::string, std::uint32_t>>& keywords) {
    if (keywords.empty()) {
        return;
    }
    // In index order, each keyword once with the offsets of its topics.
    std::sort(keywords.begin(), keywords.end(), [](const auto& a, const auto& b) {
        return KeywordLess()(a.first, b.first) || (a.first == b.first && a.second < b.second);
    });
    std::vector<std::pair<std::string, std::vector<std::uint32_t>>> sorted;
    for (auto& [word, topic] : keywords) {
        // Sorting puts equal words next to each other, so a word that differs from the last one
        // starts a new entry; words that differ only in case stay separate.
        if (sorted.empty() || sorted.back().first != word) {
            sorted.emplace_back(std::move(word), std::vector<std::uint32_t>());
        }
        sorted.back().second.push_back(FTopics->TopicOffset(topic));
    }
    BTreeBuilder tree(2048, "F24");
    std::string data;
    for (auto& [word, offsets] : sorted) {
        // Offsets are sorted and duplicates dropped: {300, 100, 300} becomes {100, 300} with count
        // 2.
        std::sort(offsets.begin(), offsets.end());
        offsets.erase(std::unique(offsets.begin(), offsets.end()), offsets.end());
        std::string leaf;
        PutU16(leaf, static_cast<std::uint16_t>(std::min<std::size_t>(offsets.size(), 0xFFFF)));
        // Where this keyword's offsets start in data. After keywords with 2 and 3 topics, the
        // third starts at (2 + 3) × 4 = 20.
        PutU32(leaf, static_cast<std::uint32_t>(data.size()));
        for (std::uint32_t o : offsets) {
            PutU32(data, o);
        }
        tree.Add(word + std::string(1, '\0'), leaf);
    }
    FFs->AddFile("|" + prefix + "WBTREE", tree.Build());
    FFs->AddFile("|" + prefix + "WDATA", data);
    std::string map;
    const auto& firsts = tree.LeafFirstEntries();
    for (std::size_t i = 0; i < firsts.size(); ++i) {
        PutU32(map, firsts[i]);
        PutU16(map, static_cast<std::uint16_t>(i));
    }
    FFs->AddFile("|" + prefix + "WMAP", map);
    // Emptied after writing, so a second call with the same vector writes nothing.
    keywords.clear();
}

void HlpWriter::Commit() {
    // The queue is finished before any file that uses TopicOffset is written, SystemFile's
    // included.
    FTopics->Finish();

    FFs->AddFile("|SYSTEM", SystemFile());
    FFs->AddFile("|FONT", FontFile());

    // |CONTEXT: hash -> topic offset, sorted as signed numbers; a hash twice keeps the first.
    std::sort(FContexts.begin(), FContexts.end(), [](const auto& a, const auto& b) {
        return a.first != b.first ? a.first < b.first : a.second < b.second;
    });
    // Aliases are resolved only against the first n entries, the sorted real contexts, so an alias
    // of an alias finds nothing. A found target adds the alias's hash for the same topic, and the
    // list is sorted again.
    if (!FAliases.empty()) {
        const std::size_t n = FContexts.size();
        for (const auto& [alias, context] : FAliases) {
            const std::int32_t target = HlpContextHash(context);
            // Searching for (hash, 0) finds the first entry with that hash, which is the one with
            // the lowest topic number.
            auto it = std::lower_bound(FContexts.begin(), FContexts.begin() + static_cast<std::ptrdiff_t>(n),
                                       std::make_pair(target, std::uint32_t(0)));
            if (it != FContexts.begin() + static_cast<std::ptrdiff_t>(n) && it->first == target) {
                const std::uint32_t topic = it->second;
                FContexts.emplace_back(HlpContextHash(alias), topic);
                FContextNames.emplace_back(topic, alias);
            }
        }
        std::sort(FContexts.begin(), FContexts.end(), [](const auto& a, const auto& b) {
            return a.first != b.first ? a.first < b.first : a.second < b.second;
        });
    }
    BTreeBuilder context(2048, "L4");
    for (std::size_t i = 0; i < FContexts.size(); ++i) {
        // Equal hashes sit next to each other after sorting, and only the first, with the lowest
        // topic number, is kept. The warning appears only when the topics differ, so one string
        // given twice for the same topic stays silent.
        if (i > 0 && FContexts[i].first == FContexts[i - 1].first) {
            if (FContexts[i].second != FContexts[i - 1].second) {
                FWarnings.push_back("Two context strings have the hash " + std::to_string(FContexts[i].first) +
                                    "; jumps reach the first");
            }
            continue;
        }
        // The key is the hash's unsigned bit pattern, while the order stays the signed one from
        // the sort.
        context.Add(U32Key(static_cast<std::uint32_t>(FContexts[i].first)),
                    U32Key(FTopics->TopicOffset(FContexts[i].second)));
    }
    FFs->AddFile("|CONTEXT", context.Build());

    // |TopicId and |TTLBTREE, by topic offset.
    BTreeBuilder topicId(2048, "L4");
    // A stable sort by topic number keeps each topic's names in the order they were given.
    std::stable_sort(FContextNames.begin(), FContextNames.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [topic, name] : FContextNames) {
        topicId.Add(U32Key(FTopics->TopicOffset(topic)), name + std::string(1, '\0'));
    }
    FFs->AddFile("|TopicId", topicId.Build());
    BTreeBuilder titles(2048, "Lz");
    // Topic numbers run from 0 to FTitles.size() − 1, one title per BeginTopic.
    for (std::uint32_t t = 0; t < FTitles.size(); ++t) {
        titles.Add(U32Key(FTopics->TopicOffset(t)), FTitles[t] + std::string(1, '\0'));
    }
    FFs->AddFile("|TTLBTREE", titles.Build());
    if (!FTopicWindows.empty()) {
        // |Viola: the window of each topic that names one.
        BTreeBuilder windows(2048, "L4");
        for (const auto& [topic, window] : FTopicWindows) {
            windows.Add(U32Key(FTopics->TopicOffset(topic)), U32Key(static_cast<std::uint32_t>(window)));
        }
        FFs->AddFile("|Viola", windows.Build());
    }

    if (!FMap.empty()) {
        std::string map;
        std::vector<std::pair<std::int32_t, std::uint32_t>> entries;
        // Each map entry's context is looked up by hash among the contexts and aliases. Names that
        // match none are left out, and the count written covers only the entries found.
        for (const auto& [id, name] : FMap) {
            const std::int32_t hash = HlpContextHash(name);
            auto it = std::lower_bound(FContexts.begin(), FContexts.end(), std::make_pair(hash, std::uint32_t(0)));
            if (it != FContexts.end() && it->first == hash) {
                entries.emplace_back(id, FTopics->TopicOffset(it->second));
            }
        }
        // A 16-bit count, then for each entry the id and the topic offset, 4 bytes each.
        PutU16(map, static_cast<std::uint16_t>(entries.size()));
        for (const auto& [id, offset] : entries) {
            PutU32(map, static_cast<std::uint32_t>(id));
            PutU32(map, offset);
        }
        FFs->AddFile("|CTXOMAP", map);
    }
    WriteKeywords("K", FKeywords);
    WriteKeywords("A", FAKeywords);
    for (std::size_t i = 0; i < FPictures.size(); ++i) {
        FFs->AddFile("|bm" + std::to_string(i), FPictures[i]);
        // Each picture's memory is released once the picture is in the file system.
        FPictures[i].clear();
        FPictures[i].shrink_to_fit();
    }
    // Finish writes the directory of every file added above, then the main header.
    FFs->Finish();
    FSize = FFs->Size();
#ifdef _WIN32
    // An open file cannot be moved: it is closed first, and removed by the destructor when the
    // move fails.
    FFile.Close();
    if (!ReplaceWith(FTemp, FTarget)) {
        CheckOsResult("Cannot write " + FTarget + ": ", false);
        throw Exception("Cannot write " + FTarget);
    }
#else
    // The umask can only be read by setting it, so it is set to 0 and restored at once. The file
    // mkstemp created then gets the permissions a newly created file would have.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(FFile.Fd(), 0666 & ~mask);
    // rename replaces the target in one step, so the target is either the old file or the whole
    // new one.
    if (::rename(FTemp.c_str(), FTarget.c_str()) != 0) {
        CheckOsResult("Cannot write " + FTarget + ": ", false);
        throw Exception("Cannot write " + FTarget);
    }
#endif
    // Set only after the rename succeeds, so any throw above leaves the destructor to remove the
    // temporary.
    FCommitted = true;
    FFile.Close();
}
