/*
 * Turns the emulated hive text into a list of entries and back, and answers and applies key and
 * value changes on that list. Parse splits the bytes into lines, reads each as a blank or comment,
 * a section header, a value (joining its continuation lines) or a damaged line, and Serialize
 * writes the header and every entry's stored text except the damaged ones. Lookups walk the
 * entries in order and treat a value line as belonging to the key of the nearest section above it,
 * so a later value of the same name overrides an earlier one. AddKey and PutValue only append or
 * replace entries, building new text with SectionHeader and FormatValue, so untouched lines keep
 * their exact text.
 */
#include "platform/RegistryHive.h"

#include "platform/HexDigit.h"

#include <cstdio>

namespace hive {
namespace {

// Serialize always writes this first, and Parse skips the first line only when it equals this
// after trailing blanks are cut.
constexpr const char* Header = "REGEDIT4";
constexpr const char* RootName = "HKEY_CURRENT_USER";
// A hex list is broken after the comma that brings the current line to this length or more.
constexpr std::size_t WrapColumn = 76;

// Only ASCII letters fold; bytes outside a to z compare as they are.
char FoldCase(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// Key and value names compare without regard to ASCII letter case, as in the registry.
bool SameName(const std::string& a, const std::string& b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (FoldCase(a[i]) != FoldCase(b[i]))
            return false;
    return true;
}

// Compares case-insensitively from `pos`; text ending before the prefix does not match, so "dwor"
// fails against "dword:".
bool StartsWithFolded(const std::string& text, std::size_t pos, const char* prefix) {
    for (std::size_t i = 0; prefix[i]; ++i, ++pos)
        if (pos >= text.size() || FoldCase(text[pos]) != FoldCase(prefix[i]))
            return false;
    return true;
}

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

std::string TrimRight(const std::string& s) {
    std::size_t end = s.size();
    while (end > 0 && IsBlank(s[end - 1]))
        --end;
    return s.substr(0, end);
}

std::size_t SkipBlanks(const std::string& s, std::size_t pos) {
    while (pos < s.size() && IsBlank(s[pos]))
        ++pos;
    return pos;
}

// Reads a quoted text starting at s[pos] == '"'. "\\" and "\"" are escapes; a backslash before
// any other byte stays, so a hand-written "C:\Temp" keeps its backslash.
bool ReadQuoted(const std::string& s, std::size_t& pos, std::string* out) {
    // On success `pos` is just past the closing quote; text without a closing quote fails.
    if (pos >= s.size() || s[pos] != '"')
        return false;
    ++pos;
    out->clear();
    while (pos < s.size()) {
        char c = s[pos++];
        if (c == '"')
            return true;
        if (c == '\\' && pos < s.size() && (s[pos] == '\\' || s[pos] == '"'))
            c = s[pos++];
        out->push_back(c);
    }
    return false;
}

std::string Quote(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '\\' || c == '"')
            out.push_back('\\');
        out.push_back(c);
    }
    out.push_back('"');
    return out;
}

// Parses "aa,bb,..." (blanks allowed around the bytes); every byte is two hex digits.
bool ParseHexList(const std::string& list, std::string* out) {
    out->clear();
    std::size_t pos = SkipBlanks(list, 0);
    // A blank or empty list is valid and gives zero bytes, as in "hex:".
    if (pos == list.size())
        return true;
    for (;;) {
        pos = SkipBlanks(list, pos);
        // Each byte needs exactly two digits: "01,2" and a trailing comma as in "01," both fail
        // here.
        if (pos + 2 > list.size())
            return false;
        int hi = HexDigit(list[pos]);
        int lo = HexDigit(list[pos + 1]);
        if (hi < 0 || lo < 0)
            return false;
        out->push_back(static_cast<char>(hi * 16 + lo));
        pos = SkipBlanks(list, pos + 2);
        if (pos == list.size())
            return true;
        if (list[pos] != ',')
            return false;
        ++pos;
    }
}

bool ParseSectionHeader(const std::string& line, Entry* entry) {
    std::string t = TrimRight(line);
    if (t.size() < 2 || t.front() != '[' || t.back() != ']')
        return false;
    entry->kind = Entry::Section;
    std::string inner = t.substr(1, t.size() - 2);
    std::size_t slash = inner.find('\\');
    std::string root = inner.substr(0, slash);
    // The section still counts as a Section, so values under it are not damaged, but `userKey`
    // stays false and no lookup ever matches it.
    if (!SameName(root, RootName))
        return true; // another root or a deletion section: kept, names no key of ours
    std::vector<std::string> parts;
    if (slash != std::string::npos && !SplitKeyPath(inner.substr(slash + 1), &parts))
        return true;
    // "[HKEY_CURRENT_USER\]" splits into no parts and is kept as a foreign section rather than
    // naming the root.
    if (slash != std::string::npos && parts.empty())
        return true;
    // With no slash the section names the root itself, with empty `keyParts`.
    entry->userKey = true;
    entry->keyParts = std::move(parts);
    return true;
}

enum class ValueParse { Done, NeedsMore, Bad };

// Parses one value line (with its continuation lines joined by LF in `text`).
// `openEnded` tells a form whose cut text still reads as a shorter value (dword and hex).
ValueParse ParseValue(const std::string& text, Entry* entry, bool* openEnded) {
    *openEnded = false;
    std::size_t pos = 0;
    // Each failure path returns before `entry->kind` is set, so the caller turns the line into a
    // damaged entry.
    if (text.empty())
        return ValueParse::Bad;
    if (text[0] == '@') {
        entry->name.clear();
        pos = 1;
    } else if (!ReadQuoted(text, pos, &entry->name)) {
        return ValueParse::Bad;
    }
    pos = SkipBlanks(text, pos);
    if (pos >= text.size() || text[pos] != '=')
        return ValueParse::Bad;
    pos = SkipBlanks(text, pos + 1);
    // Trailing blanks are cut so that "-" and a continuation backslash are seen at the end of the
    // text.
    std::string rest = TrimRight(text.substr(pos));

    entry->kind = Entry::Value;
    entry->deletion = false;
    if (rest == "-") {
        entry->deletion = true;
        return ValueParse::Done;
    }
    if (!rest.empty() && rest[0] == '"') {
        std::size_t p = 0;
        std::string value;
        // Anything after the closing quote makes the line unreadable, e.g. "a" "b".
        if (!ReadQuoted(rest, p, &value) || p != rest.size())
            return ValueParse::Bad;
        entry->type = 1; // REG_SZ: the text and its terminating zero
        entry->data = value;
        entry->data.push_back('\0');
        return ValueParse::Done;
    }
    if (StartsWithFolded(rest, 0, "dword:")) {
        *openEnded = true;
        std::string digits = rest.substr(6);
        // At most eight digits fit 32 bits; "dword:1" gives 1, stored as bytes 01 00 00 00.
        if (digits.empty() || digits.size() > 8)
            return ValueParse::Bad;
        std::uint32_t v = 0;
        for (char c : digits) {
            int d = HexDigit(c);
            if (d < 0)
                return ValueParse::Bad;
            v = v * 16 + static_cast<std::uint32_t>(d);
        }
        entry->type = 4; // REG_DWORD, little-endian
        entry->data.clear();
        for (int i = 0; i < 4; ++i)
            entry->data.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
        return ValueParse::Done;
    }
    if (StartsWithFolded(rest, 0, "hex")) {
        *openEnded = true;
        std::size_t p = 3;
        std::uint32_t type = 3; // plain "hex:" is REG_BINARY
        if (p < rest.size() && rest[p] == '(') {
            std::size_t close = rest.find(')', p);
            // "hex()" and a type wider than eight digits are rejected; "hex(7):" gives type 7.
            if (close == std::string::npos || close == p + 1 || close - p - 1 > 8)
                return ValueParse::Bad;
            type = 0;
            for (std::size_t i = p + 1; i < close; ++i) {
                int d = HexDigit(rest[i]);
                if (d < 0)
                    return ValueParse::Bad;
                type = type * 16 + static_cast<std::uint32_t>(d);
            }
            p = close + 1;
        }
        if (p >= rest.size() || rest[p] != ':')
            return ValueParse::Bad;
        std::string list = rest.substr(p + 1);
        // A trailing backslash asks Parse for the next line, which it appends after an LF and
        // parses again from the start.
        if (!list.empty() && list.back() == '\\')
            return ValueParse::NeedsMore;
        // Continuation lines were joined with their backslash and line end; drop both.
        std::string joined;
        for (std::size_t i = 0; i < list.size(); ++i) {
            if (list[i] == '\\' && i + 1 < list.size() && list[i + 1] == '\n') {
                ++i;
                continue;
            }
            // An LF not preceded by a backslash means a joined line that was not a continuation.
            if (list[i] == '\n')
                return ValueParse::Bad;
            joined.push_back(list[i]);
        }
        entry->type = type;
        return ParseHexList(joined, &entry->data) ? ValueParse::Done : ValueParse::Bad;
    }
    return ValueParse::Bad;
}

bool SameKey(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (!SameName(a[i], b[i]))
            return false;
    return true;
}

bool IsPrefixKey(const std::vector<std::string>& prefix, const std::vector<std::string>& key) {
    if (prefix.size() > key.size())
        return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (!SameName(prefix[i], key[i]))
            return false;
    return true;
}

// The spelling for a new section: parts that already exist keep their stored letter case.
std::string SectionHeader(const Document& doc, const std::vector<std::string>& keyParts) {
    std::string header = std::string("[") + RootName;
    std::vector<std::string> prefix;
    for (const std::string& part : keyParts) {
        prefix.push_back(part);
        for (const Entry& e : doc.entries)
            if (e.kind == Entry::Section && e.userKey && IsPrefixKey(prefix, e.keyParts)) {
                // Copies the stored spelling of this part from the first user section that has the
                // same leading parts, so key software\app\x under a stored
                // [HKEY_CURRENT_USER\Software\App] becomes [HKEY_CURRENT_USER\Software\App\x].
                prefix.back() = e.keyParts[prefix.size() - 1];
                break;
            }
        header += "\\" + prefix.back();
    }
    return header + "]";
}

void AppendSection(Document& doc, const std::vector<std::string>& keyParts) {
    Entry section;
    section.kind = Entry::Section;
    section.userKey = true;
    section.keyParts = keyParts;
    section.raw = SectionHeader(doc, keyParts);
    // A blank line before the section, as the Registry Editor writes it.
    if (doc.entries.empty() || doc.entries.back().kind != Entry::Other)
        doc.entries.push_back(Entry());
    doc.entries.push_back(std::move(section));
}

} // namespace

bool SplitKeyPath(const std::string& path, std::vector<std::string>* parts) {
    parts->clear();
    if (path.empty())
        return true;
    std::size_t start = 0;
    for (;;) {
        std::size_t slash = path.find('\\', start);
        std::string part = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        // An empty part anywhere but the end fails: "A\\B" with a doubled slash and "\A" both
        // fail, while "A\B\" gives A and B.
        if (part.empty())
            return false;
        if (part.find_first_of(std::string("\r\n\0", 3)) != std::string::npos)
            return false;
        parts->push_back(part);
        if (slash == std::string::npos || slash + 1 == path.size())
            return true;
        start = slash + 1;
    }
}

bool ValidValueName(const std::string& name) {
    return name.find_first_of(std::string("\r\n\0", 3)) == std::string::npos;
}

Document Parse(const std::string& bytes) {
    Document doc;
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < bytes.size()) {
        std::size_t lf = bytes.find('\n', start);
        std::size_t end = lf == std::string::npos ? bytes.size() : lf;
        std::string line = bytes.substr(start, end - start);
        // CR before LF is dropped, so files with CRLF line ends read the same.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(line);
        start = lf == std::string::npos ? bytes.size() : lf + 1;
    }
    // A file that does not end with a line end may have been cut; a dword or hex list on its
    // last line could then be shorter than written and is not trusted.
    bool lastLineCut = !bytes.empty() && bytes.back() != '\n';

    std::size_t i = 0;
    if (!lines.empty() && TrimRight(lines[0]) == Header)
        i = 1;
    else if (!bytes.empty())
        doc.damaged = true;

    bool inSection = false;
    for (; i < lines.size(); ++i) {
        Entry entry;
        entry.raw = lines[i];
        std::size_t first = SkipBlanks(lines[i], 0);
        if (first == lines[i].size() || lines[i][first] == ';') {
            entry.kind = Entry::Other;
        } else if (ParseSectionHeader(lines[i], &entry)) {
            inSection = true;
        } else {
            bool openEnded = false;
            ValueParse result = ParseValue(entry.raw, &entry, &openEnded);
            // Continuation stops at the end of the file; a value still needing more then stays
            // unparsed and is damaged.
            while (result == ValueParse::NeedsMore && i + 1 < lines.size()) {
                ++i;
                entry.raw += "\n" + lines[i];
                result = ParseValue(entry.raw, &entry, &openEnded);
            }
            // Only dword and hex forms are distrusted on a cut last line, because a cut quoted
            // string loses its closing quote and already fails.
            bool cutAtEnd = lastLineCut && i + 1 == lines.size() && openEnded;
            // A value line before any section belongs to no key and is treated as damaged too.
            if (result != ValueParse::Done || !inSection || cutAtEnd) {
                entry = Entry();
                entry.kind = Entry::Damaged;
                entry.raw = lines[i];
                doc.damaged = true;
            }
        }
        doc.entries.push_back(std::move(entry));
    }
    return doc;
}

std::string Serialize(const Document& doc) {
    std::string out = std::string(Header) + "\n";
    for (const Entry& e : doc.entries) {
        // Damaged lines are dropped, so the next write removes them from the file, while a missing
        // header is added by the line above.
        if (e.kind == Entry::Damaged)
            continue;
        out += e.raw;
        out += '\n';
    }
    return out;
}

bool KeyExists(const Document& doc, const std::vector<std::string>& keyParts) {
    // The root key has no section of its own and exists for every document.
    if (keyParts.empty())
        return true;
    for (const Entry& e : doc.entries)
        if (e.kind == Entry::Section && e.userKey && IsPrefixKey(keyParts, e.keyParts))
            return true;
    return false;
}

const Entry* FindValue(const Document& doc, const std::vector<std::string>& keyParts, const std::string& name) {
    const Entry* found = nullptr;
    bool inKey = false;
    for (const Entry& e : doc.entries) {
        if (e.kind == Entry::Section)
            inKey = e.userKey && SameKey(e.keyParts, keyParts);
        else if (inKey && e.kind == Entry::Value && SameName(e.name, name))
            found = &e;
    }
    // The last matching value decides: if it is a "name"=- deletion, the value counts as absent
    // even when an earlier line set it.
    return found && !found->deletion ? found : nullptr;
}

bool AddKey(Document& doc, const std::vector<std::string>& keyParts) {
    if (KeyExists(doc, keyParts))
        return false;
    AppendSection(doc, keyParts);
    return true;
}

std::string FormatValue(const std::string& name, std::uint32_t type, const std::string& data) {
    std::string line = name.empty() ? "@=" : Quote(name) + "=";
    // The quoted form is used only when the one NUL is the final byte and no CR or LF occurs, e.g.
    // "ab" plus NUL gives "ab" in quotes; other REG_SZ data falls through to hex(1).
    if (type == 1 && !data.empty() && data.back() == '\0' &&
        data.find_first_of(std::string("\r\n\0", 3)) == data.size() - 1)
        return line + Quote(data.substr(0, data.size() - 1));
    if (type == 4 && data.size() == 4) {
        std::uint32_t v = 0;
        // Bytes are little-endian, so 01 00 00 00 prints as dword:00000001.
        for (int i = 3; i >= 0; --i)
            v = v * 256 + static_cast<unsigned char>(data[i]);
        char buf[16];
        std::snprintf(buf, sizeof buf, "dword:%08x", v);
        return line + buf;
    }
    char buf[32];
    if (type == 3)
        std::snprintf(buf, sizeof buf, "hex:");
    else
        std::snprintf(buf, sizeof buf, "hex(%x):", type);
    line += buf;
    // Long lists go on continuation lines, as the Registry Editor writes them.
    std::size_t lineStart = 0;
    for (std::size_t i = 0; i < data.size(); ++i) {
        std::snprintf(buf, sizeof buf, "%02x", static_cast<unsigned char>(data[i]));
        line += buf;
        if (i + 1 < data.size()) {
            line += ',';
            // Each byte adds three characters, and after a break the next line starts with two
            // blanks, which ParseHexList skips when reading it back.
            if (line.size() - lineStart >= WrapColumn) {
                line += "\\\n";
                lineStart = line.size();
                line += "  ";
            }
        }
    }
    return line;
}

bool PutValue(Document& doc, const std::vector<std::string>& keyParts, const std::string& name, std::uint32_t type,
              const std::string& data) {
    Entry value;
    value.kind = Entry::Value;
    value.name = name;
    value.type = type;
    value.data = data;
    value.raw = FormatValue(name, type, data);

    // Replace the value in force, where it stands.
    Entry* last = nullptr;
    // Set from sections of this key only, so it stays at the entry count when the key has no
    // section.
    std::size_t lastSection = doc.entries.size();
    std::size_t insertAt = doc.entries.size();
    bool inKey = false;
    for (std::size_t i = 0; i < doc.entries.size(); ++i) {
        Entry& e = doc.entries[i];
        if (e.kind == Entry::Section) {
            inKey = e.userKey && SameKey(e.keyParts, keyParts);
            if (inKey) {
                lastSection = i;
                insertAt = i + 1;
            }
        } else if (inKey && e.kind == Entry::Value) {
            // The new value goes after the last value of the key's last section, or right after
            // that section header when it holds none.
            insertAt = i + 1;
            if (SameName(e.name, name))
                last = &e;
        }
    }
    if (last) {
        // An identical value leaves the document untouched, so callers can skip rewriting the
        // file.
        if (!last->deletion && last->type == type && last->data == data)
            return false;
        value.name = last->name; // keep the stored spelling of the name
        value.raw = FormatValue(value.name, type, data);
        *last = std::move(value);
        return true;
    }
    if (lastSection == doc.entries.size()) {
        // No section of its own yet (the key may exist only through a key below it).
        AppendSection(doc, keyParts);
        // The fresh section is the last entry, so the value is appended right after it.
        insertAt = doc.entries.size();
    }
    doc.entries.insert(doc.entries.begin() + static_cast<std::ptrdiff_t>(insertAt), std::move(value));
    return true;
}

} // namespace hive
