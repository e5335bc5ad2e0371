#include "helpsource/RtfWords.h"

#include <cstring>

namespace {

struct TEntry {
    const char* Name = nullptr;
    std::uint8_t Length = 0;
    TRtfWord Word = TRtfWord::None;
};

constexpr std::size_t TableSize = 512; // a power of two, over twice the number of words

std::uint32_t Hash(std::string_view name) {
    std::uint32_t hash = 2166136261u;
    for (char c : name)
        hash = (hash ^ static_cast<std::uint32_t>(static_cast<unsigned char>(c))) * 16777619u;
    return hash;
}

struct TTable {
    TEntry Entries[TableSize];

    void Add(const char* name, TRtfWord word) {
        std::size_t at = Hash(name) & (TableSize - 1);
        while (Entries[at].Name != nullptr)
            at = (at + 1) & (TableSize - 1);
        Entries[at] = TEntry{name, static_cast<std::uint8_t>(std::strlen(name)), word};
    }

    TTable() {
#define QUILLAN_RTF_ADD(name) Add(#name, TRtfWord::name);
        QUILLAN_RTF_WORDS(QUILLAN_RTF_ADD)
#undef QUILLAN_RTF_ADD
#define QUILLAN_RTF_ADD(name) Add(#name, TRtfWord::OtherUnderline);
        QUILLAN_RTF_UNDERLINES(QUILLAN_RTF_ADD)
#undef QUILLAN_RTF_ADD
#define QUILLAN_RTF_ADD(name) Add(#name, TRtfWord::Skipped);
        QUILLAN_RTF_SKIPPED(QUILLAN_RTF_ADD)
#undef QUILLAN_RTF_ADD
        // "template" is a C++ keyword, so the list spells it otherwise.
        Add("template", TRtfWord::Skipped);
    }
};

const TTable Table;

} // namespace

TRtfWord FindRtfWord(std::string_view name, std::uint32_t hash) {
    for (std::size_t at = hash & (TableSize - 1);; at = (at + 1) & (TableSize - 1)) {
        const TEntry& entry = Table.Entries[at];
        if (entry.Name == nullptr)
            return TRtfWord::None;
        if (entry.Length == name.size() && std::memcmp(entry.Name, name.data(), name.size()) == 0)
            return entry.Word;
    }
}
