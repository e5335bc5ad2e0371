#pragma once

// B+ trees as help files store them: a 38-byte header, then pages of a fixed size; leaf pages
// hold the entries in key order and are linked both ways, index pages lead to them.

#include <cstdint>
#include <string>
#include <vector>

class BTreeBuilder {
public:
    // `structure` describes the entry layout (at most 15 characters, e.g. "L4" or "z4");
    // `directory` marks the tree of internal files.
    BTreeBuilder(std::uint16_t pageSize, const std::string& structure, bool directory = false);

    // Adds an entry: `key` is the key as stored (a string with its NUL, or a 4-byte number),
    // `data` what follows it in the leaf page. Entries must come in the tree's key order.
    void Add(std::string key, std::string data);

    std::size_t Count() const { return FEntries.size(); }

    // The tree as the content of an internal file. Raises Exception when an entry does not fit
    // into a page or the pages are more than the format can number.
    std::string Build() const;

    // Level count and, per leaf page, the index of its first entry (|KWMAP needs them); valid
    // after Build().
    int Levels() const { return FLevels; }
    const std::vector<std::uint32_t>& LeafFirstEntries() const { return FLeafFirst; }

private:
    struct Entry {
        std::string Key;
        std::string Data;
    };
    std::uint16_t FPageSize;
    std::string FStructure;
    bool FDirectory;
    std::vector<Entry> FEntries;
    mutable int FLevels = 0;
    mutable std::vector<std::uint32_t> FLeafFirst;
};

// Little-endian helpers for building records.
void PutU8(std::string& out, std::uint8_t v);
void PutU16(std::string& out, std::uint16_t v);
void PutU32(std::string& out, std::uint32_t v);
void SetU16(std::string& out, std::size_t at, std::uint16_t v);
void SetU32(std::string& out, std::size_t at, std::uint32_t v);
std::string U32Key(std::uint32_t v);
