/*
 * Fills, before main, the word table that RtfWords.h's lookups read. Each listed word goes to its
 * key's slot, or to the next free slot after it, with Probing then set. Words longer than 15
 * letters go to a list that FindLongRtfWord searches in order. Underline variants map to
 * OtherUnderline and skipped destinations to Skipped.
 */
#include "helpsource/RtfWords.h"

#include <string_view>
#include <utility>
#include <vector>

namespace {

// The words of more than MaxRtfWordKeyLength letters.
std::vector<std::pair<std::string_view, TRtfWord>> LongWords;

void Add(TRtfWordTable& table, const char* name, TRtfWord word) {
    const std::size_t length = std::strlen(name);
    if (length > MaxRtfWordKeyLength) {
        LongWords.emplace_back(std::string_view(name, length), word);
        return;
    }
    TRtfWordKey key;
    std::memcpy(key.Chunk, name, length);
    std::size_t at = RtfWordSlot(key);
    // An empty slot has a zero first chunk, which no word of one or more letters gives. The mask
    // wraps the probe because the size is a power of two.
    while (table.Keys[at].Chunk[0] != 0) {
        at = (at + 1) & (RtfWordTableSize - 1);
        table.Probing = true;
    }
    table.Keys[at] = key;
    table.Words[at] = word;
}

TRtfWordTable MakeTable() {
    TRtfWordTable table;
#define QUILLAN_RTF_ADD(name) Add(table, #name, TRtfWord::name);
    QUILLAN_RTF_WORDS(QUILLAN_RTF_ADD)
#undef QUILLAN_RTF_ADD
#define QUILLAN_RTF_ADD(name) Add(table, #name, TRtfWord::OtherUnderline);
    QUILLAN_RTF_UNDERLINES(QUILLAN_RTF_ADD)
#undef QUILLAN_RTF_ADD
#define QUILLAN_RTF_ADD(name) Add(table, #name, TRtfWord::Skipped);
    QUILLAN_RTF_SKIPPED(QUILLAN_RTF_ADD)
#undef QUILLAN_RTF_ADD
    // "template" is a C++ keyword, so the list spells it otherwise.
    Add(table, "template", TRtfWord::Skipped);
    return table;
}

} // namespace

// LongWords is defined earlier in this file, so it is built before MakeTable appends to it.
const TRtfWordTable RtfWordTable = MakeTable();

TRtfWord FindLongRtfWord(const char* letters, std::size_t length) {
    const std::string_view word(letters, length);
    for (const auto& entry : LongWords)
        if (entry.first == word)
            return entry.second;
    return TRtfWord::None;
}
