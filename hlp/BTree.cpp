/*
 * Builds the byte image of a help-file B+ tree. Add collects entries in key order, and Build packs
 * them into fixed-size leaf pages linked to their neighbours. It then builds index pages level by
 * level over the first keys of the level below until one page, the root, is left. The header goes
 * before all pages. Build also records the level count and each leaf's first entry index in
 * mutable fields.
 */
#include "hlp/BTree.h"

#include "platform/Exceptions.h"

void PutU8(std::string& out, std::uint8_t v) {
    out.push_back(static_cast<char>(v));
}

// Little-endian: 0x1234 appends 0x34, then 0x12.
void PutU16(std::string& out, std::uint16_t v) {
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>(v >> 8));
}

void PutU32(std::string& out, std::uint32_t v) {
    PutU16(out, static_cast<std::uint16_t>(v & 0xFFFF));
    PutU16(out, static_cast<std::uint16_t>(v >> 16));
}

void SetU16(std::string& out, std::size_t at, std::uint16_t v) {
    out[at] = static_cast<char>(v & 0xFF);
    out[at + 1] = static_cast<char>(v >> 8);
}

void SetU32(std::string& out, std::size_t at, std::uint32_t v) {
    SetU16(out, at, static_cast<std::uint16_t>(v & 0xFFFF));
    SetU16(out, at + 2, static_cast<std::uint16_t>(v >> 16));
}

std::string U32Key(std::uint32_t v) {
    std::string s;
    PutU32(s, v);
    return s;
}

namespace {

// A leaf header holds free bytes, entry count, previous and next page; an index header holds free
// bytes, entry count and the first child page.
constexpr std::size_t kLeafHeader = 8;
constexpr std::size_t kIndexHeader = 6;
constexpr std::size_t kMaxPages = 0xFFFE; // page numbers are 16 bits; 0xFFFF means "none"

} // namespace

BTreeBuilder::BTreeBuilder(std::uint16_t pageSize, const std::string& structure, bool directory)
    : FPageSize(pageSize), FStructure(structure.substr(0, 15)), FDirectory(directory) {}

void BTreeBuilder::Add(std::string key, std::string data) {
    FEntries.push_back({std::move(key), std::move(data)});
}

std::string BTreeBuilder::Build() const {
    // Pages in build order: leaves first, then each index level; the root is the last page.
    std::vector<std::string> pages;
    struct Child {
        std::uint16_t Page;
        std::string FirstKey;
    };
    std::vector<Child> level;
    FLeafFirst.clear();

    std::string page;
    std::size_t count = 0;
    auto startLeaf = [&](std::size_t first) {
        page.assign(kLeafHeader, '\0');
        count = 0;
        FLeafFirst.push_back(static_cast<std::uint32_t>(first));
        level.push_back({0, std::string()});
    };
    auto finishLeaf = [&]() {
        SetU16(page, 0, static_cast<std::uint16_t>(FPageSize - page.size()));
        SetU16(page, 2, static_cast<std::uint16_t>(count));
        page.resize(FPageSize, '\0');
        pages.push_back(page);
    };
    for (std::size_t i = 0; i < FEntries.size(); ++i) {
        const Entry& e = FEntries[i];
        std::size_t size = e.Key.size() + e.Data.size();
        // Each entry must fit alone into an empty leaf, and its key plus a 2-byte page number must
        // fit into an index page; with 1024-byte pages, a 4-byte key with 1020 data bytes needs
        // 1028 and throws.
        if (size + kLeafHeader > FPageSize || e.Key.size() + 2 + kIndexHeader > FPageSize) {
            throw Exception("An entry of " + std::to_string(size) + " bytes does not fit into a B+ tree page");
        }
        // A new leaf starts when the entry would overflow the current one: with 2048-byte pages
        // and 2040 bytes used, a 10-byte entry opens the next leaf.
        if (i == 0 || page.size() + size > FPageSize) {
            if (i != 0) {
                finishLeaf();
            }
            startLeaf(i);
            // pages.size() is the number the new leaf will get, since the previous leaf was pushed
            // by finishLeaf just above.
            level.back().Page = static_cast<std::uint16_t>(pages.size());
            level.back().FirstKey = e.Key;
        }
        page += e.Key;
        page += e.Data;
        ++count;
    }
    // Even an empty tree gets one empty leaf as page 0, so a root always exists.
    if (FEntries.empty()) {
        startLeaf(0);
        level.back().Page = 0;
    }
    finishLeaf();
    const std::size_t leafCount = pages.size();
    for (std::size_t i = 0; i < leafCount; ++i) {
        // Leaves are pages 0 to leafCount - 1 in order; the first has no previous page and the
        // last no next.
        SetU16(pages[i], 4, static_cast<std::uint16_t>(i == 0 ? 0xFFFF : i - 1));
        SetU16(pages[i], 6, static_cast<std::uint16_t>(i + 1 == leafCount ? 0xFFFF : i + 1));
    }

    int levels = 1;
    while (level.size() > 1) {
        std::vector<Child> upper;
        std::size_t i = 0;
        while (i < level.size()) {
            // Each index page names its first child in the header without a key; every further
            // child adds its first key and page number. The page then passes its first child's
            // first key up one level.
            std::string index(kIndexHeader, '\0');
            SetU16(index, 4, level[i].Page);
            std::string firstKey = level[i].FirstKey;
            std::size_t entries = 0;
            ++i;
            while (i < level.size() && index.size() + level[i].FirstKey.size() + 2 <= FPageSize) {
                index += level[i].FirstKey;
                PutU16(index, level[i].Page);
                ++entries;
                ++i;
            }
            SetU16(index, 0, static_cast<std::uint16_t>(FPageSize - index.size()));
            SetU16(index, 2, static_cast<std::uint16_t>(entries));
            index.resize(FPageSize, '\0');
            upper.push_back({static_cast<std::uint16_t>(pages.size()), firstKey});
            pages.push_back(std::move(index));
            if (pages.size() > kMaxPages) {
                throw Exception("A B+ tree needs more pages than a help file can number");
            }
        }
        level = std::move(upper);
        ++levels;
    }
    if (pages.size() > kMaxPages) {
        throw Exception("A B+ tree needs more pages than a help file can number");
    }
    FLevels = levels;

    std::string out;
    PutU16(out, 0x293B);
    PutU16(out, static_cast<std::uint16_t>(FDirectory ? 0x0402 : 0x0002));
    PutU16(out, FPageSize);
    std::string structure = FStructure;
    structure.resize(16, '\0');
    out += structure;
    PutU16(out, 0);                                            // must be zero
    // The root is the last page pushed: three leaves under one index page give 4 pages, root 3,
    // levels 2.
    PutU16(out, static_cast<std::uint16_t>(pages.size() - 1)); // page splits
    PutU16(out, static_cast<std::uint16_t>(pages.size() - 1)); // root page
    PutU16(out, 0xFFFF);
    PutU16(out, static_cast<std::uint16_t>(pages.size()));
    PutU16(out, static_cast<std::uint16_t>(levels));
    PutU32(out, static_cast<std::uint32_t>(FEntries.size()));
    out.reserve(out.size() + pages.size() * FPageSize);
    for (const std::string& p : pages) {
        out += p;
    }
    return out;
}
