#pragma once

// The |TOPIC internal file: a chain of records (topic headers, text and table records) laid
// out in 4 KiB blocks, each with a 12-byte block header, the rest plain or LZ77-compressed.
// A record's position is (block << 14) + 12 + its offset inside the block's (decompressed)
// data; a topic's offset is block * 0x8000 plus the characters of the text records before it
// in that block. Both are known only once the block is cut, so every field that holds one is
// written as a placeholder that the compressor keeps literal, and filled in (in memory or in
// the file) as soon as its value is known.

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "hlp/Lz77.h"

class HlpFileSystem;

class TopicStream {
public:
    static constexpr std::uint32_t kNone = 0xFFFFFFFFu;

    // Starts the internal file |TOPIC in `fs`.
    TopicStream(HlpFileSystem& fs, bool compressed);

    // Starts topic number N (0, 1, ...): its header record with `title` and entry `macros`.
    std::uint32_t AddTopic(const std::string& title, const std::vector<std::string>& macros);
    // The same with the header's text area made already: the title and each macro, NUL between.
    std::uint32_t AddTopic(const char* text, std::size_t size);
    // The text area of a topic header.
    static void TopicText(const std::string& title, const std::vector<std::string>& macros, std::string& out);

    // Adds a text (0x20) or table (0x23) record to the current topic: `data1` is its
    // formatting part (without the record link), `data2` its text, `characters` the count that
    // topic offsets advance by. `nonScroll` puts it into the non-scrolling region; those
    // records come first in a topic.
    void AddText(std::uint8_t type, const std::string& data1, const std::string& data2, std::uint32_t characters,
                 bool nonScroll) {
        AddText(type, data1.data(), data1.size(), data2.data(), data2.size(), characters, nonScroll);
    }
    void AddText(std::uint8_t type, const char* data1, std::size_t size1, const char* data2, std::size_t size2,
                 std::uint32_t characters, bool nonScroll) {
        AddText(type, {std::string_view(data1, size1)}, {std::string_view(data2, size2)}, characters, nonScroll);
    }
    // The same with each part given in pieces, which follow each other in the record.
    using Pieces = std::initializer_list<std::string_view>;
    void AddText(std::uint8_t type, Pieces data1, Pieces data2, std::uint32_t characters, bool nonScroll);

    // Browse sequence neighbours of a topic (kNone at an end); may be given at any time
    // before Finish.
    void SetBrowse(std::uint32_t topic, std::uint32_t previous, std::uint32_t next);
    // A guess at one browse neighbour of a topic (`forward`: the next one), given while the
    // topics are still coming: its offset is written as soon as it is known, if the bytes are
    // still at hand (not yet in the file), so that a SetBrowse that agrees has nothing left to
    // write. A later guess replaces an earlier one; a wrong guess only costs a write.
    void HintBrowse(std::uint32_t topic, bool forward, std::uint32_t neighbour);

    // Writes what is left and ends the internal file. Afterwards TopicOffset is valid for
    // every topic.
    void Finish();

    std::uint32_t TopicOffset(std::uint32_t topic) const { return FTopicOffset[topic]; }
    std::uint32_t TopicCount() const { return static_cast<std::uint32_t>(FTopicOffset.size()); }
    std::uint32_t BlockCount() const { return FBlock; }

private:
    // A 4-byte placeholder: where it stands in the stream, where its bytes went in the file
    // (bytes 0 .. Written-1 are in the file, as literals), and its value once known.
    struct Field {
        std::uint64_t Stream = 0;
        std::uint64_t File[4] = {0, 0, 0, 0};
        std::uint8_t Written = 0;
        bool Resolved = false;
        // Browse fields: a guessed neighbour (kNoHint: none), whether its value is written
        // (then in Value), and whether SetBrowse confirmed it before that.
        bool HintWritten = false;
        bool HintWaiting = false; // for the neighbour's offset
        bool HintFinal = false;
        std::uint32_t Hint = kNoHint;
        std::uint32_t Value = 0;
    };
    struct Pin {
        std::uint64_t Stream;
        std::uint32_t Field;
    };
    struct PendingRecord {
        std::uint64_t Stream;
        std::uint32_t Characters;
        std::uint32_t Topic; // kNone unless a topic header
        std::uint32_t PrevField, NextField;
        std::uint32_t Waiting[2]; // fields that get this record's position (0: none)
    };

    // Ids with this bit are browse fields (kept per topic, open until the sequences are known).
    static constexpr std::uint32_t kBrowseBit = 0x80000000u;
    // A topic's waiter with this bit (besides kBrowseBit) writes a hint, not the final value.
    static constexpr std::uint32_t kHintBit = 0x40000000u;
    static constexpr std::uint32_t kNoHint = 0xFFFFFFFEu;

    Field* FieldOf(std::uint32_t id);
    std::uint32_t NewField(std::uint64_t stream);
    void AppendRecord(std::uint8_t type, Pieces data1, Pieces data2, std::uint32_t characters, std::uint32_t topic,
                      std::uint32_t waiting0, std::uint32_t waiting1);
    void Resolve(std::uint32_t id, std::uint32_t value);
    // Writes `value` into the field's bytes (in memory or in the file), leaving it open.
    void Store(Field& f, std::uint32_t value);
    void WriteHint(std::uint32_t id, std::uint32_t value);
    // A topic has its offset: what waited for it gets it.
    void TopicPlaced(std::uint32_t topic, std::uint32_t offset);
    void WaitForTopic(std::uint32_t topic, std::uint32_t field);
    void EndTopic();
    void CutBlock(bool final);

    HlpFileSystem& FFs;
    bool FCompressed;
    std::uint64_t FFileStart = 0; // absolute offset of the |TOPIC content

    std::vector<std::uint8_t> FPending; // stream bytes not yet in a block start at FHead
    std::size_t FHead = 0;
    std::uint64_t FStreamBase = 0; // stream offset of FPending[FHead]
    std::vector<PendingRecord> FRecords;
    std::size_t FRecordHead = 0;
    std::vector<Pin> FPins; // every field, in stream order
    std::size_t FPinHead = 0;

    std::vector<Field> FFields; // from FFieldHead on: ids FFieldBase, FFieldBase + 1, ...
    std::size_t FFieldHead = 0;
    std::uint32_t FFieldBase = 1;
    std::vector<Field> FBrowse; // two per topic: back, forward
    std::unordered_map<std::uint32_t, std::vector<std::uint32_t>> FTopicWaiters;

    std::vector<std::uint32_t> FTopicOffset;
    std::vector<bool> FTopicKnown;

    // The open topic.
    std::uint32_t FTopicSizeField = 0;
    std::uint32_t FNonScrollField = 0;
    std::uint32_t FScrollField = 0;
    std::uint32_t FNextTopicField = 0;
    std::uint32_t FTopicSize = 0;
    bool FSeenNonScroll = false;
    bool FSeenScroll = false;
    std::uint32_t FLastAppendedNext = 0; // the next-record field of the last record added

    std::uint32_t FBlock = 0;
    std::uint32_t FLastRecordPos = kNone;
    std::uint32_t FLastHeaderPos = kNone;
    std::uint32_t FLastNextField = 0; // the next-record field of the last record placed in a block

    // Work buffers of CutBlock.
    std::string FOut;
    std::vector<Lz77Span> FSpans;
    std::vector<std::uint32_t> FSpanFields;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> FPinnedAt;
    struct Placed {
        std::uint32_t Record; // index into FRecords
        std::uint32_t Pos;
        std::uint32_t Offset; // topic offset, for a header
    };
    std::vector<Placed> FPlaced;
};
