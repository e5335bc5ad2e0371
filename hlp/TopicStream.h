#pragma once

// The |TOPIC internal file: a chain of records (topic headers, text and table records) laid
// out in 4 KiB blocks, each with a 12-byte block header, the rest plain or LZ77-compressed.
// A record's position is (block << 14) + 12 + its offset inside the block's (decompressed)
// data; a topic's offset is block * 0x8000 plus the characters of the text records before it
// in that block. Both are known only once the block is cut, so every field that holds one is
// written as a placeholder that the compressor keeps literal, and filled in (in memory or in
// the file) as soon as its value is known.

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

class HlpFileSystem;

class TopicStream {
public:
    static constexpr std::uint32_t kNone = 0xFFFFFFFFu;

    // Starts the internal file |TOPIC in `fs`.
    TopicStream(HlpFileSystem& fs, bool compressed);

    // Starts topic number N (0, 1, ...): its header record with `title` and entry `macros`.
    std::uint32_t AddTopic(const std::string& title, const std::vector<std::string>& macros);

    // Adds a text (0x20) or table (0x23) record to the current topic: `data1` is its
    // formatting part (without the record link), `data2` its text, `characters` the count that
    // topic offsets advance by. `nonScroll` puts it into the non-scrolling region; those
    // records come first in a topic.
    void AddText(std::uint8_t type, const std::string& data1, const std::string& data2, std::uint32_t characters,
                 bool nonScroll);

    // Browse sequence neighbours of a topic (kNone at an end); may be given at any time
    // before Finish.
    void SetBrowse(std::uint32_t topic, std::uint32_t previous, std::uint32_t next);

    // Writes what is left and ends the internal file. Afterwards TopicOffset is valid for
    // every topic.
    void Finish();

    std::uint32_t TopicOffset(std::uint32_t topic) const { return FTopicOffset[topic]; }
    std::uint32_t TopicCount() const { return static_cast<std::uint32_t>(FTopicOffset.size()); }
    std::uint32_t BlockCount() const { return FBlock; }

private:
    struct Field {
        std::uint64_t StreamOffset = 0;
        std::uint64_t FileOffset[4] = {0, 0, 0, 0};
        std::uint8_t Written = 0; // bytes already in the file
        bool Resolved = false;
        std::uint32_t Value = 0;
    };
    struct PendingRecord {
        std::uint64_t StreamOffset;
        std::uint32_t Index;
        std::uint32_t Characters;
        std::uint32_t Topic; // kNone unless a topic header
    };

    std::uint32_t NewField(std::string& record, std::size_t at,
                           std::vector<std::pair<std::size_t, std::uint32_t>>& pins);
    void AppendRecord(std::uint8_t type, const std::string& data1, const std::string& data2, std::uint32_t characters,
                      std::uint32_t topic);
    void Resolve(std::uint32_t id, std::uint32_t value);
    void WaitForRecord(std::uint32_t record, std::uint32_t field);
    void WaitForTopic(std::uint32_t topic, std::uint32_t field);
    void EndTopic();
    void CutBlock(bool final);

    HlpFileSystem& FFs;
    bool FCompressed;
    std::uint64_t FFileStart = 0; // absolute offset of the |TOPIC content

    std::vector<std::uint8_t> FPending; // stream bytes not yet in a block
    std::vector<std::uint8_t> FPin;     // non-zero: byte of a placeholder field
    std::vector<std::uint32_t> FPinField;
    std::uint64_t FStreamBase = 0; // stream offset of FPending[0]
    std::vector<PendingRecord> FRecords;

    std::unordered_map<std::uint32_t, Field> FFields;
    std::uint32_t FNextField = 1;
    std::unordered_map<std::uint32_t, std::vector<std::uint32_t>> FRecordWaiters;
    std::unordered_map<std::uint32_t, std::vector<std::uint32_t>> FTopicWaiters;

    std::uint32_t FRecordCount = 0;
    std::vector<std::uint32_t> FTopicOffset;
    std::vector<bool> FTopicKnown;
    std::vector<std::uint32_t> FBrowseFields; // two per topic: back, forward

    // The open topic.
    std::uint32_t FTopicSizeField = 0;
    std::uint32_t FNonScrollField = 0;
    std::uint32_t FScrollField = 0;
    std::uint32_t FNextTopicField = 0;
    std::uint32_t FTopicSize = 0;
    bool FSeenNonScroll = false;
    bool FSeenScroll = false;

    std::uint32_t FBlock = 0;
    std::uint32_t FLastRecordPos = kNone;
    std::uint32_t FLastHeaderPos = kNone;
    std::string FOut;
};
