#pragma once

// The emulated hive file as text: parsing it into entries that keep their own lines, looking
// keys and values up, changing them, and writing the text back. Lines this layer does not
// change are written back exactly as they were read, so hand edits, comments, other roots
// and values of any type survive every change. Used by the registry stand-in and its tests.

#include <cstdint>
#include <string>
#include <vector>

namespace hive {

// One logical line of the file: a blank or comment line, a section header, a value (with its
// continuation lines), or a line that could not be read (damaged).
struct Entry {
    enum Kind { Other, Section, Value, Damaged };
    Kind kind = Other;
    std::string raw; // the entry's text, continuation lines joined by LF, no final line end

    // Section: whether it names a key of the current user's hive, and the key's parts.
    bool userKey = false;
    std::vector<std::string> keyParts;

    // Value: its name ("" for the default value), type and data; `deletion` for "name"=-.
    std::string name;
    std::uint32_t type = 0;
    std::string data;
    bool deletion = false;
};

struct Document {
    std::vector<Entry> entries;
    // The header was missing or some line could not be read.
    bool damaged = false;
};

Document Parse(const std::string& bytes);
// The file text: the header line, then every entry that is not damaged, each ending with LF.
std::string Serialize(const Document& doc);

// Splits a key path at "\" into `parts`; a trailing "\" is accepted, an empty path gives no
// parts. Fails on an empty part elsewhere or a byte the file cannot hold (CR, LF, NUL).
bool SplitKeyPath(const std::string& path, std::vector<std::string>* parts);
// Whether a value name can be written to the file (no CR, LF or NUL).
bool ValidValueName(const std::string& name);

// A key exists when a section names it or a key below it; the root always exists.
bool KeyExists(const Document& doc, const std::vector<std::string>& keyParts);
// The value in force (the last one of that name in the key's sections), or null.
const Entry* FindValue(const Document& doc, const std::vector<std::string>& keyParts, const std::string& name);

// Adds a section for the key when it does not exist; true when the document changed.
bool AddKey(Document& doc, const std::vector<std::string>& keyParts);
// Creates or replaces a value; true when the document changed.
bool PutValue(Document& doc, const std::vector<std::string>& keyParts, const std::string& name, std::uint32_t type,
              const std::string& data);

// The text of one value line, as this layer writes it.
std::string FormatValue(const std::string& name, std::uint32_t type, const std::string& data);

} // namespace hive
