/*
 * Reads a whole help file into memory and parses it into public members, checking each structure
 * and throwing std::runtime_error on any mismatch. Load checks the header and walks the directory
 * B+ tree into FDirectory, which maps internal file names to offsets. It checks that every name is
 * reachable through the index pages, then reads |SYSTEM, |FONT, |TOPIC, |CONTEXT and the optional
 * title, id, window, map and keyword files. ReadSystem must run before ReadTopics, because the
 * Minor and Flags values it sets decide the block size and whether blocks are compressed. All
 * multi-byte values are little-endian, and every read is bounds-checked.
 */
#include "HlpReader.h"

#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>

namespace {

// Every parse error in the reader ends here, as a runtime_error carrying the message.
[[noreturn]] void Fail(const std::string& what) {
    throw std::runtime_error(what);
}

// The only bounds check for plain reads. U16 and U32 are built from it, so any multi-byte read
// that crosses the end fails too.
std::uint32_t U8(const std::string& s, std::size_t at) {
    if (at >= s.size()) {
        Fail("read past the end at " + std::to_string(at));
    }
    return static_cast<unsigned char>(s[at]);
}
// Little-endian: bytes 0x34 0x12 give 0x1234.
std::uint32_t U16(const std::string& s, std::size_t at) {
    return U8(s, at) | (U8(s, at + 1) << 8);
}
std::uint32_t U32(const std::string& s, std::size_t at) {
    return U16(s, at) | (U16(s, at + 2) << 16);
}
// The result excludes the NUL, so callers step past a string with size() + 1. A string with no
// terminator throws.
std::string Z(const std::string& s, std::size_t at) {
    std::size_t end = s.find('\0', at);
    if (end == std::string::npos) {
        Fail("string without end at " + std::to_string(at));
    }
    return s.substr(at, end - at);
}

// The variable-size numbers of the topic records.
struct Cursor {
    // Held by reference, so the string must outlive the cursor; in ReadTopics this is a record's
    // data1.
    const std::string& S;
    std::size_t At;
    std::uint32_t Byte() { return U8(S, At++); }
    std::uint32_t Word() {
        std::uint32_t v = U16(S, At);
        At += 2;
        return v;
    }
    std::uint32_t Long() {
        std::uint32_t v = U32(S, At);
        At += 4;
        return v;
    }
    // The low bit of the first byte picks the width. If it is even, one byte is used and the value
    // is b >> 1, for 0 to 127. If it is odd, a two-byte word is used, shifted right by one. For
    // example, byte 0x0A gives 5, and bytes 0x03 0x01 form word 0x0103 and give 129.
    std::uint32_t CUShort() {
        std::uint32_t b = U8(S, At);
        if (b & 1) {
            return Word() >> 1;
        }
        ++At;
        return b >> 1;
    }
    // Same widths as CUShort, but biased to be signed: one byte gives (b >> 1) - 64, for -64 to
    // 63, and two bytes subtract 16384. For example, byte 0x80 gives 0.
    std::int32_t CShort() {
        std::uint32_t b = U8(S, At);
        if (b & 1) {
            return static_cast<std::int32_t>(Word() >> 1) - 16384;
        }
        ++At;
        return static_cast<std::int32_t>(b >> 1) - 64;
    }
    // An odd first byte selects a four-byte value and an even one a two-byte value; either is
    // shifted right by one.
    std::uint32_t CULong() {
        if (U8(S, At) & 1) {
            return Long() >> 1;
        }
        return Word() >> 1;
    }
    // Signed like CShort: the four-byte form subtracts 0x40000000 and the two-byte form subtracts
    // 16384.
    std::int32_t CLong() {
        if (U8(S, At) & 1) {
            return static_cast<std::int32_t>(Long() >> 1) - 0x40000000;
        }
        return static_cast<std::int32_t>(Word() >> 1) - 16384;
    }
};

// Walks the leaf pages of a B+ tree in order; `entry` reads one entry and gives its size.
void WalkLeaves(const std::string& tree, const std::function<std::size_t(std::size_t)>& entry, ReadTree* info) {
    // Header layout shared with Descend and Tree: page size at 4, root page at 26, page count at
    // 30, levels at 32, total entries at 34, and pages from byte 38. `info` is filled before the
    // checks, so it may hold values even when a later check throws.
    if (U16(tree, 0) != 0x293B) {
        Fail("B+ tree without its magic number");
    }
    std::uint32_t pageSize = U16(tree, 4);
    std::uint32_t root = U16(tree, 26);
    std::uint32_t pages = U16(tree, 32 - 2);
    std::uint32_t levels = U16(tree, 32);
    std::uint32_t total = U32(tree, 34);
    if (info) {
        info->Levels = static_cast<int>(levels);
        info->Pages = static_cast<int>(pages);
        info->PageSize = static_cast<int>(pageSize);
        info->Entries = total;
    }
    // Every page must lie inside the tree before any page is read.
    if (tree.size() < 38 + std::size_t(pages) * pageSize) {
        Fail("B+ tree shorter than its pages");
    }
    auto page = [&](std::uint32_t n) -> std::size_t {
        if (n >= pages) {
            Fail("B+ tree page number out of range");
        }
        return 38 + std::size_t(n) * pageSize;
    };
    std::uint32_t current = root;
    // A tree with one level has a leaf as its root. Otherwise the walk follows each index page's
    // first child, the word at 4, down levels - 1 times to the leftmost leaf.
    for (std::uint32_t l = 1; l < levels; ++l) {
        current = U16(tree, page(current) + 4);
    }
    std::uint32_t seen = 0;
    std::uint32_t previous = 0xFFFF;
    // Leaf pages are chained: the previous page is at 4 and the next at 6, and 0xFFFF ends the
    // chain. Each leaf must name the page just left as its previous page, and the first leaf must
    // name none.
    while (current != 0xFFFF) {
        std::size_t p = page(current);
        if (U16(tree, p + 4) != previous) {
            Fail("leaf page with a wrong previous page");
        }
        std::uint32_t n = U16(tree, p + 2);
        std::size_t at = p + 8;
        for (std::uint32_t i = 0; i < n; ++i) {
            at += entry(at);
            if (at > p + pageSize) {
                Fail("entries overflow a leaf page");
            }
        }
        // The unused-byte count at offset 0 must equal exactly the space left after the last
        // entry.
        if (U16(tree, p) != p + pageSize - at) {
            Fail("leaf page with a wrong count of unused bytes");
        }
        seen += n;
        previous = current;
        current = U16(tree, p + 6);
    }
    if (seen != total) {
        Fail("B+ tree entry count " + std::to_string(total) + " but " + std::to_string(seen) + " in the leaves");
    }
}

// Descends index pages: `compare(at)` gives <0, 0, >0 for the key at `at` against the one
// sought, `keySize(at)` the size of a key. Gives the leaf page's offset.
std::size_t Descend(const std::string& tree, const std::function<int(std::size_t)>& compare,
                    const std::function<std::size_t(std::size_t)>& keySize) {
    std::uint32_t pageSize = U16(tree, 4);
    std::uint32_t current = U16(tree, 26);
    std::uint32_t levels = U16(tree, 32);
    for (std::uint32_t l = 1; l < levels; ++l) {
        std::size_t p = 38 + std::size_t(current) * pageSize;
        std::uint32_t n = U16(tree, p + 2);
        std::uint32_t next = U16(tree, p + 4);
        std::size_t at = p + 6;
        for (std::uint32_t i = 0; i < n; ++i) {
            if (compare(at) > 0) {
                break;
            }
            std::size_t k = keySize(at);
            next = U16(tree, at + k);
            at += k + 2;
        }
        current = next;
    }
    return 38 + std::size_t(current) * pageSize;
}

} // namespace

// Each flag byte governs the next eight items, bit 0 first. A clear bit copies one literal byte. A
// set bit reads a little-endian code whose low 12 bits are distance - 1 and whose high 4 bits are
// length - 3. For example, code 0x3005 copies 6 bytes from 6 back.
std::string ReadLz77(const std::string& data, std::size_t limit) {
    std::string out;
    std::size_t i = 0;
    while (i < data.size() && out.size() < limit) {
        unsigned flags = static_cast<unsigned char>(data[i++]);
        for (int bit = 0; bit < 8 && i < data.size() && out.size() < limit; ++bit) {
            if (flags & (1u << bit)) {
                if (i + 1 >= data.size()) {
                    Fail("LZ77 reference cut off");
                }
                unsigned code = static_cast<unsigned char>(data[i]) | (static_cast<unsigned char>(data[i + 1]) << 8);
                i += 2;
                std::size_t distance = (code & 0x0FFF) + 1;
                std::size_t length = (code >> 12) + 3;
                if (distance > out.size()) {
                    Fail("LZ77 reference before the start");
                }
                // Copying one byte at a time lets a reference overlap its own output: distance 1
                // with length 5 repeats the last byte five times.
                for (std::size_t k = 0; k < length; ++k) {
                    out.push_back(out[out.size() - distance]);
                }
            } else {
                out.push_back(data[i++]);
            }
        }
    }
    // A reference can run up to 17 bytes past `limit`, so the output is trimmed back to it.
    if (out.size() > limit) {
        out.resize(limit);
    }
    return out;
}

HlpReader::HlpReader(const std::string& path) {
    // The whole file is read into FBytes, and Load then parses it in place.
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        Fail("cannot open " + path);
    }
    FBytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    Load();
}

// The unnamed int only tells this constructor, which parses bytes already in memory, apart from
// the one taking a path.
HlpReader::HlpReader(std::string bytes, int) : FBytes(std::move(bytes)) {
    Load();
}

void HlpReader::Load() {
    // The file header holds a magic number at 0, the directory offset at 4 and the file's own size
    // at 12.
    if (FBytes.size() < 16 || U32(FBytes, 0) != 0x00035F3F) {
        Fail("not a help file");
    }
    if (U32(FBytes, 12) != FBytes.size()) {
        Fail("the header's file size is not the file's");
    }
    // Each internal file starts with a 9-byte header: reserved space at 0 and used bytes at 4. Its
    // data follows that header.
    std::uint32_t dir = U32(FBytes, 4);
    std::uint32_t used = U32(FBytes, dir + 4);
    if (U32(FBytes, dir) < used + 9) {
        Fail("directory larger than its space");
    }
    std::string tree = FBytes.substr(dir + 9, used);
    std::string lastName;
    // Each directory leaf entry is a NUL-terminated name followed by a four-byte file offset, so
    // an entry takes name.size() + 5 bytes. Names must strictly increase, so a duplicate name also
    // fails.
    WalkLeaves(
        tree,
        [&](std::size_t at) {
            std::string name = Z(tree, at);
            if (!lastName.empty() && !(lastName < name)) {
                Fail("directory not in order at " + name);
            }
            lastName = name;
            FDirectory[name] = U32(tree, at + name.size() + 1);
            return name.size() + 5;
        },
        nullptr);
    // Every name must also be found through the index pages.
    for (const auto& [name, offset] : FDirectory) {
        // Looks each name up again from the root, comparing keys with strcmp, and then scans the
        // leaf it lands on. This catches index pages that disagree with the leaf chain.
        std::size_t leaf = Descend(
            tree, [&](std::size_t at) { return std::strcmp(tree.c_str() + at, name.c_str()); },
            [&](std::size_t at) { return std::strlen(tree.c_str() + at) + 1; });
        std::uint32_t n = U16(tree, leaf + 2);
        std::size_t at = leaf + 8;
        bool found = false;
        for (std::uint32_t i = 0; i < n && !found; ++i) {
            std::string key = Z(tree, at);
            found = key == name;
            at += key.size() + 5;
        }
        if (!found) {
            Fail("directory index pages miss " + name);
        }
        (void)offset;
    }
    // ReadSystem has to come first, because it sets the Minor and Flags values that ReadTopics
    // uses.
    ReadSystem();
    ReadFonts();
    ReadTopics();
    ReadContext();
    if (HasFile("|TTLBTREE")) {
        std::string t = File("|TTLBTREE");
        WalkLeaves(
            t,
            [&](std::size_t at) {
                // Each entry is a four-byte value followed by a NUL-terminated title, which is
                // stored under that value.
                std::string title = Z(t, at + 4);
                Titles[U32(t, at)] = title;
                return 4 + title.size() + 1;
            },
            nullptr);
    }
    if (HasFile("|TopicId")) {
        std::string t = File("|TopicId");
        WalkLeaves(
            t,
            [&](std::size_t at) {
                std::string name = Z(t, at + 4);
                TopicIds.emplace(U32(t, at), name);
                return 4 + name.size() + 1;
            },
            nullptr);
    }
    if (HasFile("|Viola")) {
        std::string t = File("|Viola");
        WalkLeaves(
            t,
            [&](std::size_t at) {
                // Entries are a fixed 8 bytes: two four-byte values.
                TopicWindows[U32(t, at)] = U32(t, at + 4);
                return std::size_t(8);
            },
            nullptr);
    }
    if (HasFile("|CTXOMAP")) {
        std::string m = File("|CTXOMAP");
        // A 16-bit count is followed by 8-byte pairs of a signed number and a four-byte value.
        std::uint32_t n = U16(m, 0);
        for (std::uint32_t i = 0; i < n; ++i) {
            Map.emplace_back(static_cast<std::int32_t>(U32(m, 2 + 8 * i)), U32(m, 6 + 8 * i));
        }
    }
    // The two keyword sets come from files sharing one layout and differing only in their prefix
    // letter.
    ReadKeywords("K", Keywords);
    ReadKeywords("A", AKeywords);
}

std::vector<std::string> HlpReader::FileNames() const {
    std::vector<std::string> names;
    for (const auto& [name, offset] : FDirectory) {
        names.push_back(name);
    }
    return names;
}

bool HlpReader::HasFile(const std::string& name) const {
    return FDirectory.count(name) != 0;
}

// Returns the data after the 9-byte header. It checks both that the reserved space covers it and
// that it ends inside the file image.
std::string HlpReader::File(const std::string& name) const {
    auto it = FDirectory.find(name);
    if (it == FDirectory.end()) {
        Fail("no internal file " + name);
    }
    std::uint32_t reserved = U32(FBytes, it->second);
    std::uint32_t used = U32(FBytes, it->second + 4);
    if (reserved < used + 9 || std::size_t(it->second) + 9 + used > FBytes.size()) {
        Fail("internal file " + name + " does not fit");
    }
    return FBytes.substr(it->second + 9, used);
}

// Reads only the tree header fields that WalkLeaves uses; nothing is walked or checked here.
ReadTree HlpReader::Tree(const std::string& name) const {
    ReadTree info;
    std::string t = File(name);
    info.Levels = static_cast<int>(U16(t, 32));
    info.Pages = static_cast<int>(U16(t, 30));
    info.PageSize = static_cast<int>(U16(t, 4));
    info.Entries = U32(t, 34);
    return info;
}

void HlpReader::ReadSystem() {
    std::string s = File("|SYSTEM");
    // |SYSTEM carries its magic number at 0, Minor at 2, the value 1 at 4 and Flags at 10. Typed
    // records follow from 12, each a type word and a size word followed by its data.
    if (U16(s, 0) != 0x036C || U16(s, 4) != 1) {
        Fail("|SYSTEM without its magic number");
    }
    Minor = static_cast<int>(U16(s, 2));
    Flags = static_cast<int>(U16(s, 10));
    std::size_t at = 12;
    while (at + 4 <= s.size()) {
        std::uint32_t type = U16(s, at);
        std::uint32_t size = U16(s, at + 2);
        // substr gives fewer bytes when the record runs past the end, and that short result is how
        // a cut-off record is detected.
        std::string data = s.substr(at + 4, size);
        if (data.size() != size) {
            Fail("|SYSTEM record cut off");
        }
        switch (type) {
        case 1:
            Title = Z(data, 0);
            break;
        case 2:
            Copyright = Z(data, 0);
            break;
        case 3:
            if (size != 4) {
                Fail("contents record not 4 bytes");
            }
            Contents = U32(data, 0);
            break;
        case 4:
            Macros.push_back(Z(data, 0));
            break;
        case 6:
            if (size != 90) {
                Fail("window record not 90 bytes");
            }
            // Only the caption string at offset 12 of each 90-byte window record is kept; Windows
            // counts the records.
            ++Windows;
            WindowNames.push_back(Z(data, 12));
            break;
        case 8:
            Citation = Z(data, 0);
            break;
        case 9:
            Lcid = static_cast<int>(U16(data, 0));
            break;
        case 10:
            ContentsFile = Z(data, 0);
            break;
        case 11:
            Charset = static_cast<int>(U8(data, 0));
            break;
        // Record types not listed are skipped over by their size.
        default:
            break;
        }
        at += 4 + size;
    }
    // The records must end exactly at the end of |SYSTEM.
    if (at != s.size()) {
        Fail("|SYSTEM ends inside a record");
    }
}

void HlpReader::ReadFonts() {
    std::string f = File("|FONT");
    // The header gives the face count, descriptor count, face table offset and descriptor table
    // offset.
    std::uint32_t faces = U16(f, 0);
    std::uint32_t descriptors = U16(f, 2);
    std::uint32_t faceAt = U16(f, 4);
    std::uint32_t descAt = U16(f, 6);
    if (faces == 0) {
        Fail("|FONT without face names");
    }
    // Face names sit in equal fixed-width slots that fill the space before the descriptors. For
    // example, faceAt 8, descAt 72 and 2 faces give 32-byte slots.
    std::uint32_t faceSize = (descAt - faceAt) / faces;
    for (std::uint32_t i = 0; i < descriptors; ++i) {
        // Descriptors are 11 bytes each: attributes, half points and family bytes, a two-byte face
        // index at 3, and a three-byte color at 5.
        std::size_t d = descAt + 11 * i;
        ReadFont font;
        font.Attributes = static_cast<int>(U8(f, d));
        font.HalfPoints = static_cast<int>(U8(f, d + 1));
        font.Family = static_cast<int>(U8(f, d + 2));
        std::uint32_t face = U16(f, d + 3);
        if (face >= faces) {
            Fail("font with a face index out of range");
        }
        std::string name = f.substr(faceAt + face * faceSize, faceSize);
        font.Face = name.substr(0, name.find('\0'));
        font.Color = U8(f, d + 5) | (U8(f, d + 6) << 8) | (U8(f, d + 7) << 16);
        Fonts.push_back(font);
    }
}

void HlpReader::ReadTopics() {
    std::string t = File("|TOPIC");
    // Minor above 16 with Flags 4 or 8 means compressed blocks. Block size is 2048 when Minor is
    // at most 16 or Flags is 8, and 4096 otherwise. For example, Minor 21 with Flags 4 gives
    // compressed 4096-byte blocks.
    const bool compressed = Minor > 16 && (Flags == 4 || Flags == 8);
    const std::size_t blockSize = (Minor <= 16 || Flags == 8) ? 2048 : 4096;
    std::vector<std::string> blocks;
    std::vector<std::uint32_t> firstLinks;
    for (std::size_t at = 0; at < t.size(); at += blockSize) {
        // Each block has a 12-byte header whose value at 4 is the position of its first record.
        // The rest of the block is record data, decompressed to at most 16384 bytes when
        // compressed.
        std::string raw = t.substr(at + 12, blockSize - 12);
        firstLinks.push_back(U32(t, at + 4));
        blocks.push_back(compressed ? ReadLz77(raw, 16384) : raw);
    }
    TopicBlocks = static_cast<int>(blocks.size());
    if (blocks.empty()) {
        Fail("|TOPIC is empty");
    }
    if (firstLinks[0] != 12) {
        Fail("the first block's first record is not at 12");
    }
    // Reads `size` bytes of the record stream from block b, offset o on.
    auto read = [&](std::size_t b, std::size_t o, std::size_t size) {
        std::string out;
        while (out.size() < size) {
            if (b >= blocks.size()) {
                Fail("record runs past the last block");
            }
            std::size_t n = std::min(size - out.size(), blocks[b].size() > o ? blocks[b].size() - o : 0);
            out += blocks[b].substr(o, n);
            ++b;
            o = 0;
        }
        return out;
    };

    // Positions are 12 plus a 14-bit offset in each block, with the block number above it. For
    // example, position 16400 gives 16388, which is block 1, offset 4.
    std::uint32_t pos = 12;
    std::uint32_t previous = 0xFFFFFFFF;
    std::size_t lastBlock = static_cast<std::size_t>(-1);
    std::uint32_t characters = 0;
    ReadTopic* topic = nullptr;
    // Caps the record chain at fifty million steps, so a cyclic chain of next links cannot loop
    // forever.
    int guard = 0;
    while (pos != 0xFFFFFFFF && pos != 0) {
        if (++guard > 50000000) {
            Fail("record chain does not end");
        }
        std::size_t b = (pos - 12) >> 14;
        std::size_t o = (pos - 12) & 0x3FFF;
        // The character count restarts at each block, because a topic's Offset is block * 0x8000
        // plus the text characters before it in that block. For example, block 1 with 10
        // characters gives 32778.
        if (b != lastBlock) {
            characters = 0;
            lastBlock = b;
        }
        // The 21-byte record header holds the total size, the data2 length, the previous and next
        // positions, the data1 length including the header, and the type.
        std::string link = read(b, o, 21);
        std::uint32_t blockSize = U32(link, 0);
        std::uint32_t dataLen2 = U32(link, 4);
        std::uint32_t prev = U32(link, 8);
        std::uint32_t next = U32(link, 12);
        std::uint32_t dataLen1 = U32(link, 16);
        std::uint32_t type = U8(link, 20);
        if (prev != previous) {
            Fail("record at " + std::to_string(pos) + " names " + std::to_string(prev) + " as previous, not " +
                 std::to_string(previous));
        }
        // The total size must equal data1 plus data2. For example, size 60 with dataLen1 40
        // requires dataLen2 20 and leaves 19 bytes of data1.
        if (dataLen1 < 21 || blockSize < dataLen1 || blockSize - dataLen1 != dataLen2) {
            Fail("record sizes do not add up at " + std::to_string(pos));
        }
        std::string record = read(b, o, blockSize);
        std::string data1 = record.substr(21, dataLen1 - 21);
        std::string data2 = record.substr(dataLen1);
        if (type == 0x02) {
            Topics.emplace_back();
            topic = &Topics.back();
            topic->Position = pos;
            topic->Offset = static_cast<std::uint32_t>(b * 0x8000 + characters);
            topic->BrowseBack = U32(data1, 4);
            topic->BrowseForward = U32(data1, 8);
            topic->Number = U32(data1, 12);
            topic->NonScroll = U32(data1, 16);
            topic->Scroll = U32(data1, 20);
            topic->NextTopic = U32(data1, 24);
            // data2 holds the title, then NUL-separated macros; the end + 1 test stops a trailing
            // NUL from adding an empty macro.
            std::size_t end = data2.find('\0');
            topic->Title = data2.substr(0, end);
            while (end != std::string::npos && end + 1 < data2.size()) {
                std::size_t start = end + 1;
                end = data2.find('\0', start);
                topic->Macros.push_back(data2.substr(start, end == std::string::npos ? end : end - start));
            }
        } else if (type == 0x20 || type == 0x23) {
            if (!topic) {
                Fail("text before the first topic");
            }
            topic->Records.push_back(pos);
            // A text record counts as non-scrolling when the topic has a non-scrolling position
            // and either has no scrolling position or the record comes before it.
            if (topic->NonScroll != 0xFFFFFFFF && (topic->Scroll == 0xFFFFFFFF || pos < topic->Scroll)) {
                ++topic->NonScrollRecords;
            }
            Cursor c{data1, 0};
            c.CLong();
            // The first compressed long is skipped; the next number is the record's text length,
            // which adds to the block's character count.
            std::uint32_t length = c.CUShort();
            characters += length;
            int columns = 1;
            bool table = type == 0x23;
            // Type 0x23 is a table row: a column count, then a kind byte (kinds 0 and 2 carry an
            // extra word), then 4 bytes per column, all skipped.
            if (table) {
                ++topic->TableRows;
                columns = static_cast<int>(c.Byte());
                std::uint32_t kind = c.Byte();
                if (kind == 0 || kind == 2) {
                    c.Word();
                }
                c.At += 4 * static_cast<std::size_t>(columns);
            }
            std::size_t text = 0;
            ReadLink* open = nullptr;
            // A plain record holds one paragraph, while a table row repeats a cell header and
            // paragraph for each cell until a column number of -1.
            for (;;) {
                if (table) {
                    std::int32_t column = static_cast<std::int16_t>(c.Word());
                    if (column == -1) {
                        break;
                    }
                    c.Word();
                    c.Byte();
                }
                c.Byte();
                c.Byte();
                c.Word();
                // The bits word says which optional fields follow, in this order. Only the field
                // for 0x0010 is kept, as the left indent. Each tab with bit 0x4000 set carries a
                // second number.
                std::uint32_t bits = c.Word();
                int left = 0;
                if (bits & 0x0001) {
                    c.CLong();
                }
                if (bits & 0x0002) {
                    c.CShort();
                }
                if (bits & 0x0004) {
                    c.CShort();
                }
                if (bits & 0x0008) {
                    c.CShort();
                }
                if (bits & 0x0010) {
                    left = c.CShort();
                }
                if (bits & 0x0020) {
                    c.CShort();
                }
                if (bits & 0x0040) {
                    c.CShort();
                }
                if (bits & 0x0100) {
                    c.Byte();
                    c.Word();
                }
                if (bits & 0x0200) {
                    std::int32_t tabs = c.CShort();
                    for (std::int32_t i = 0; i < tabs; ++i) {
                        if (c.CUShort() & 0x4000) {
                            c.CUShort();
                        }
                    }
                }
                topic->LeftIndents.push_back(left);
                // 0x0800 gives 2 and 0x0400 gives 1, with 0x0800 winning if both are set.
                topic->Alignments.push_back((bits & 0x0800) ? 2 : (bits & 0x0400) ? 1 : 0);
                bool end = false;
                // One NUL-terminated string from data2 alternates with one code byte from data1,
                // until 0xFF ends the paragraph or cell. Text read while a hot spot is open is
                // copied into that link as well.
                while (!end) {
                    std::string s = Z(data2, text);
                    text += s.size() + 1;
                    topic->Text += s;
                    if (open) {
                        open->Text += s;
                    }
                    std::uint32_t code = c.Byte();
                    switch (code) {
                    case 0xFF:
                        end = true;
                        break;
                    case 0x80:
                        topic->Fonts.push_back(static_cast<int>(c.Word()));
                        break;
                    case 0x81:
                        topic->Text += "\v";
                        break;
                    case 0x82:
                        // In a table, a line break directly followed by the 0xFF end code marks
                        // the end of a cell, written as "|".
                        topic->Text += table && U8(data1, c.At) == 0xFF ? "|" : "\n";
                        break;
                    case 0x83:
                        topic->Text += "\t";
                        break;
                    case 0x86:
                    case 0x87:
                    case 0x88: {
                        // For embedded objects, only kinds 3 and 0x22 whose data starts with a
                        // zero word are recorded as pictures, using the number at +2. Every object
                        // is then skipped by its declared size.
                        std::uint32_t kind = c.Byte();
                        std::int32_t size = c.CLong();
                        if (kind == 0x22) {
                            c.CUShort();
                        }
                        std::size_t start = c.At;
                        if ((kind == 0x03 || kind == 0x22) && U16(data1, c.At) == 0) {
                            topic->Pictures.push_back(static_cast<int>(U16(data1, c.At + 2)));
                        }
                        c.At = start + static_cast<std::size_t>(size);
                        break;
                    }
                    case 0x89:
                        if (!open) {
                            Fail("end of a hot spot that never began");
                        }
                        open = nullptr;
                        break;
                    case 0x8B:
                        topic->Text += " ";
                        break;
                    case 0x8C:
                        topic->Text += "-";
                        break;
                    case 0xC8:
                    // Macro hot spots give a size word and then the NUL-terminated macro, and are
                    // skipped by that size.
                    case 0xCC: {
                        std::uint32_t size = c.Word();
                        ReadLink l;
                        l.Code = static_cast<int>(code);
                        l.Macro = Z(data1, c.At);
                        c.At += size;
                        topic->Links.push_back(l);
                        open = &topic->Links.back();
                        break;
                    }
                    case 0xE0:
                    case 0xE1:
                    case 0xE2:
                    case 0xE3:
                    case 0xE6:
                    case 0xE7: {
                        ReadLink l;
                        l.Code = static_cast<int>(code);
                        l.Hash = static_cast<std::int32_t>(c.Long());
                        topic->Links.push_back(l);
                        open = &topic->Links.back();
                        break;
                    }
                    case 0xEA:
                    case 0xEB:
                    case 0xEE:
                    case 0xEF: {
                        // After the size word come a kind byte and a hash. Kind 1 adds a window
                        // number, kind 4 a file name, and kind 6 a window name then a file name.
                        // The cursor then jumps to start + size, whatever was read.
                        std::uint32_t size = c.Word();
                        std::size_t start = c.At;
                        ReadLink l;
                        l.Code = static_cast<int>(code);
                        std::uint32_t kind = c.Byte();
                        l.Hash = static_cast<std::int32_t>(c.Long());
                        if (kind == 1) {
                            l.Window = std::to_string(c.Byte());
                        } else if (kind == 4) {
                            l.File = Z(data1, c.At);
                        } else if (kind == 6) {
                            l.Window = Z(data1, c.At);
                            l.File = Z(data1, c.At + l.Window.size() + 1);
                        }
                        c.At = start + size;
                        topic->Links.push_back(l);
                        open = &topic->Links.back();
                        break;
                    }
                    default:
                        Fail("unknown formatting code " + std::to_string(code));
                    }
                }
                if (!table) {
                    break;
                }
            }
            // A hot spot must close inside the record that opened it.
            if (open) {
                Fail("hot spot left open at the end of a record");
            }
            if (table) {
                topic->Text += "\n";
            }
            // Every formatting byte must be consumed by the codes.
            if (c.At != data1.size()) {
                Fail("formatting data longer than its codes");
            }
        } else {
            Fail("unknown record type " + std::to_string(type));
        }
        previous = pos;
        // A next position of 0 or 0xFFFFFFFF ends the chain.
        pos = next;
    }
}

void HlpReader::ReadContext() {
    if (!HasFile("|CONTEXT")) {
        return;
    }
    std::string t = File("|CONTEXT");
    bool first = true;
    std::int32_t last = 0;
    WalkLeaves(
        t,
        [&](std::size_t at) {
            std::int32_t hash = static_cast<std::int32_t>(U32(t, at));
            if (!first && hash <= last) {
                Fail("|CONTEXT not in order");
            }
            first = false;
            last = hash;
            Context[hash] = U32(t, at + 4);
            return std::size_t(8);
        },
        nullptr);
}

// Searches through the index pages, whose keys are 4-byte hashes, then scans the 8-byte entries of
// the leaf found. It returns false and leaves `offset` untouched when the hash is absent, and
// throws if |CONTEXT does not exist.
bool HlpReader::FindContext(std::int32_t hash, std::uint32_t& offset) const {
    std::string t = File("|CONTEXT");
    std::size_t leaf = Descend(
        t,
        [&](std::size_t at) {
            std::int32_t k = static_cast<std::int32_t>(U32(t, at));
            return k < hash ? -1 : k > hash ? 1 : 0;
        },
        [](std::size_t) { return std::size_t(4); });
    std::uint32_t n = U16(t, leaf + 2);
    for (std::uint32_t i = 0; i < n; ++i) {
        if (static_cast<std::int32_t>(U32(t, leaf + 8 + 8 * i)) == hash) {
            offset = U32(t, leaf + 12 + 8 * i);
            return true;
        }
    }
    return false;
}

void HlpReader::ReadKeywords(const std::string& prefix, std::map<std::string, std::vector<std::uint32_t>>& out) {
    if (!HasFile("|" + prefix + "WBTREE")) {
        return;
    }
    std::string tree = File("|" + prefix + "WBTREE");
    // Once the word tree exists, its data file is required, because File throws for a missing
    // name.
    std::string data = File("|" + prefix + "WDATA");
    WalkLeaves(
        tree,
        [&](std::size_t at) {
            std::string word = Z(tree, at);
            std::uint32_t count = U16(tree, at + word.size() + 1);
            std::uint32_t offset = U32(tree, at + word.size() + 3);
            auto& list = out[word];
            for (std::uint32_t i = 0; i < count; ++i) {
                list.push_back(U32(data, offset + 4 * i));
            }
            return word.size() + 7;
        },
        nullptr);
}

// A linear search that returns the first topic whose Offset matches, or null if none does.
const ReadTopic* HlpReader::TopicAt(std::uint32_t offset) const {
    for (const ReadTopic& t : Topics) {
        if (t.Offset == offset) {
            return &t;
        }
    }
    return nullptr;
}
