#include "helpsource/RtfWords.h"

namespace {

struct TTable {
    TRtfWordEntry Entries[RtfWordTableSize];

    void Add(const char* name, TRtfWord word) {
        TRtfWordKey key;
        std::memcpy(key.Chunk, name, std::strlen(name));
        std::size_t at = RtfWordSlot(key);
        while (Entries[at].Key.Chunk[0] != 0)
            at = (at + 1) & (RtfWordTableSize - 1);
        Entries[at] = TRtfWordEntry{key, word};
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

const TRtfWordEntry* const RtfWordTable = Table.Entries;
