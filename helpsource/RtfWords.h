#pragma once

// The control words the help-source reader acts on, found by their letters in a small table.

#include <cstddef>
#include <cstdint>
#include <cstring>

// clang-format off
// X(name): the words the reader acts on.
#define QUILLAN_RTF_WORDS(X)                                                                                           \
    X(ansi) X(ansicpg) X(b) X(bin) X(blue) X(box) X(brdrb) X(brdrdb) X(brdrdot) X(brdrl) X(brdrr) X(brdrsh) X(brdrt)          \
    X(brdrth) X(brdrw) X(bullet) X(caps) X(cb) X(cell) X(cellx) X(cf) X(chftn) X(colortbl) X(deff) X(deflang)          \
    X(dn) X(emdash) X(emspace) X(endash) X(enspace) X(f) X(fbidi) X(fcharset) X(fdecor) X(fi) X(fmodern) X(fnil)       \
    X(fonttbl) X(footnote) X(fprq) X(froman) X(fs) X(fscript) X(fswiss) X(ftech) X(green) X(highlight) X(i)            \
    X(intbl) X(keep) X(keepn) X(ldblquote) X(li) X(line) X(lquote) X(mac) X(nestcell) X(nestrow) X(nosupersub)         \
    X(page) X(par) X(pard) X(pc) X(pca) X(plain) X(qc) X(qj) X(ql) X(qr) X(rdblquote) X(red) X(ri) X(row)              \
    X(rquote) X(rtf) X(sa) X(sb) X(scaps) X(sect) X(sl) X(strike) X(sub) X(super) X(tab) X(tqc) X(tqdec) X(tqr)        \
    X(trgaph) X(trleft) X(trowd) X(trqc) X(trqr) X(tx) X(u) X(uc) X(ul) X(uldb) X(ulnone) X(up) X(v)

// Underlines other than double: a help file shows them all as one line.
#define QUILLAN_RTF_UNDERLINES(X)                                                                                      \
    X(uld) X(uldash) X(uldashd) X(uldashdd) X(ulw) X(ulwave) X(ulth) X(ulhwave) X(ululdbwave) X(ulthd) X(ulthdash)     \
    X(ulthdashd) X(ulthdashdd) X(ulldash) X(ulthldash)

// Destinations whose text is no part of the help text: their groups are passed over whole.
#define QUILLAN_RTF_SKIPPED(X)                                                                                         \
    X(stylesheet) X(info) X(pict) X(shppict) X(object) X(shp) X(shpinst) X(fldinst) X(header) X(headerl)               \
    X(headerr) X(headerf) X(footer) X(footerl) X(footerr) X(footerf) X(listtable) X(listoverridetable) X(revtbl)       \
    X(rsidtbl) X(generator) X(xmlnstbl) X(filetbl) X(latentstyles) X(datastore) X(themedata) X(colorschememapping)     \
    X(pgdsctbl) X(mmathPr) X(bkmkstart) X(bkmkend) X(xe) X(tc) X(tcf) X(txe) X(annotation) X(atnid) X(atnauthor)       \
    X(atrfstart) X(atrfend) X(ftnsep) X(ftnsepc) X(ftncn) X(aftnsep) X(aftnsepc) X(aftncn) X(docvar) X(userprops)      \
    X(fontemb) X(fontfile) X(falt) X(panose) X(objdata) X(result) X(blipuid) X(formfield) X(datafield) X(printim)      \
    X(pnseclvl) X(pn) X(background) X(protusertbl) X(wgrffmtfilter) X(ud)
// clang-format on

enum class TRtfWord : std::uint8_t {
    None,
#define QUILLAN_RTF_ENUM(name) name,
    QUILLAN_RTF_WORDS(QUILLAN_RTF_ENUM)
#undef QUILLAN_RTF_ENUM
        OtherUnderline, // one of QUILLAN_RTF_UNDERLINES
    Skipped,            // one of QUILLAN_RTF_SKIPPED
};

// A word's key: its letters, zero-padded to 16 bytes, read as two 64-bit numbers in the
// machine's byte order. Words of up to 15 letters are found by their key; the few longer words
// the reader acts on are compared letter by letter.
struct TRtfWordKey {
    std::uint64_t Chunk[2] = {};
};

constexpr std::size_t MaxRtfWordKeyLength = sizeof(TRtfWordKey::Chunk) - 1;

constexpr std::size_t RtfWordTableBits = 11;
constexpr std::size_t RtfWordTableSize = std::size_t(1) << RtfWordTableBits;

// The open-addressed table of the words of up to 15 letters, filled before main: keys (all zero
// in an empty slot) and, beside them, the words. `Probing` is set when a word could not have
// the slot its key gives (the lists changed): lookups then go on through the following slots.
struct TRtfWordTable {
    TRtfWordKey Keys[RtfWordTableSize];
    TRtfWord Words[RtfWordTableSize] = {};
    bool Probing = false;
};
extern const TRtfWordTable RtfWordTable;

inline std::size_t RtfWordSlot(const TRtfWordKey& key) {
    // Two products side by side (the second is zero for words of up to 8 letters); the factors
    // give each word of the lists a slot of its own.
    const std::uint64_t mixed = key.Chunk[0] * 0x4539FF8250434B65ull + key.Chunk[1] * 0x4FC34C27C1674EDBull;
    return static_cast<std::size_t>(mixed >> (64 - RtfWordTableBits));
}

// The word of `key`; None for a word the reader does not act on.
inline TRtfWord FindRtfWord(const TRtfWordKey& key) {
    std::size_t at = RtfWordSlot(key);
    if (!RtfWordTable.Probing) {
        // One slot to look at, and no branch on what it holds.
        const TRtfWordKey& entry = RtfWordTable.Keys[at];
        const bool found = ((entry.Chunk[0] ^ key.Chunk[0]) | (entry.Chunk[1] ^ key.Chunk[1])) == 0;
        return found ? RtfWordTable.Words[at] : TRtfWord::None;
    }
    for (;; at = (at + 1) & (RtfWordTableSize - 1)) {
        const TRtfWordKey& entry = RtfWordTable.Keys[at];
        if (entry.Chunk[0] == key.Chunk[0] && entry.Chunk[1] == key.Chunk[1])
            return RtfWordTable.Words[at];
        if (entry.Chunk[0] == 0)
            return TRtfWord::None;
    }
}

// The word spelled by the `length` letters at `letters`.
TRtfWord FindLongRtfWord(const char* letters, std::size_t length);

inline TRtfWord FindRtfWord(const char* letters, std::size_t length) {
    if (length == 0)
        return TRtfWord::None;
    if (length > MaxRtfWordKeyLength)
        return FindLongRtfWord(letters, length);
    TRtfWordKey key;
    std::memcpy(key.Chunk, letters, length);
    return FindRtfWord(key);
}

// The character a symbol word stands for: \emdash, \endash, \bullet and the quotes; 0 for any
// other word.
inline int SymbolWordCharacter(TRtfWord w) {
    switch (w) {
    case TRtfWord::emdash:
        return 0x2014;
    case TRtfWord::endash:
        return 0x2013;
    case TRtfWord::bullet:
        return 0x2022;
    case TRtfWord::lquote:
        return 0x2018;
    case TRtfWord::rquote:
        return 0x2019;
    case TRtfWord::ldblquote:
        return 0x201C;
    case TRtfWord::rdblquote:
        return 0x201D;
    default:
        return 0;
    }
}
