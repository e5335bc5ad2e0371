#pragma once

// The control words the help-source reader acts on, found by their hash in a small table.

#include <cstdint>
#include <string_view>

// clang-format off
// X(name): the words the reader acts on.
#define QUILLAN_RTF_WORDS(X)                                                                                           \
    X(ansi) X(ansicpg) X(b) X(blue) X(box) X(brdrb) X(brdrdb) X(brdrdot) X(brdrl) X(brdrr) X(brdrsh) X(brdrt)          \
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

// The word for `name` whose FNV-1a hash is `hash`; None for a word the reader does not act on.
TRtfWord FindRtfWord(std::string_view name, std::uint32_t hash);
