#include "hlp/TopicStream.h"

#include "hlp/BTree.h"
#include "hlp/HlpFileSystem.h"
#include "hlp/Lz77.h"
#include "platform/Exceptions.h"

#include <algorithm>

namespace {

constexpr std::size_t kBlockSize = 4096;
constexpr std::size_t kBlockHeader = 12;
constexpr std::size_t kBlockData = kBlockSize - kBlockHeader;
constexpr std::size_t kDecompressedLimit = 16384;
constexpr std::size_t kLinkSize = 21;

} // namespace

TopicStream::TopicStream(HlpFileSystem& fs, bool compressed) : FFs(fs), FCompressed(compressed) {
    FFs.BeginFile("|TOPIC");
    FFileStart = FFs.Position();
}

std::uint32_t TopicStream::NewField(std::string& record, std::size_t at,
                                    std::vector<std::pair<std::size_t, std::uint32_t>>& pins) {
    std::uint32_t id = FNextField++;
    Field f;
    f.StreamOffset = FStreamBase + FPending.size() + at;
    FFields.emplace(id, f);
    SetU32(record, at, 0);
    pins.emplace_back(at, id);
    return id;
}

void TopicStream::WaitForRecord(std::uint32_t record, std::uint32_t field) {
    FRecordWaiters[record].push_back(field);
}

void TopicStream::WaitForTopic(std::uint32_t topic, std::uint32_t field) {
    if (topic < FTopicKnown.size() && FTopicKnown[topic]) {
        Resolve(field, FTopicOffset[topic]);
    } else {
        FTopicWaiters[topic].push_back(field);
    }
}

void TopicStream::AppendRecord(std::uint8_t type, const std::string& data1, const std::string& data2,
                               std::uint32_t characters, std::uint32_t topic) {
    std::string record;
    record.reserve(kLinkSize + data1.size() + data2.size());
    PutU32(record, static_cast<std::uint32_t>(kLinkSize + data1.size() + data2.size()));
    PutU32(record, static_cast<std::uint32_t>(data2.size()));
    PutU32(record, 0); // previous record
    PutU32(record, 0); // next record
    PutU32(record, static_cast<std::uint32_t>(kLinkSize + data1.size()));
    PutU8(record, type);
    record += data1;
    record += data2;

    std::vector<std::pair<std::size_t, std::uint32_t>> pins;
    const std::uint32_t index = FRecordCount++;
    std::uint32_t prevField = NewField(record, 8, pins);
    std::uint32_t nextField = NewField(record, 12, pins);
    if (index == 0) {
        Resolve(prevField, kNone);
    } else if (FLastRecordPos != kNone && FRecords.empty()) {
        Resolve(prevField, FLastRecordPos);
    } else {
        WaitForRecord(index - 1, prevField);
    }
    WaitForRecord(index + 1, nextField);

    if (topic != kNone) {
        // The topic header's fields, in the order of the header: size, browse back, browse
        // forward, number, non-scrolling region, scrolling region, next topic.
        FTopicSizeField = NewField(record, kLinkSize + 0, pins);
        std::uint32_t back = NewField(record, kLinkSize + 4, pins);
        std::uint32_t forward = NewField(record, kLinkSize + 8, pins);
        SetU32(record, kLinkSize + 12, topic);
        FNonScrollField = NewField(record, kLinkSize + 16, pins);
        FScrollField = NewField(record, kLinkSize + 20, pins);
        FNextTopicField = NewField(record, kLinkSize + 24, pins);
        FBrowseFields.push_back(back);
        FBrowseFields.push_back(forward);
        FTopicSize = 0;
        FSeenNonScroll = false;
        FSeenScroll = false;
    }
    FTopicSize += static_cast<std::uint32_t>(record.size());

    const std::size_t base = FPending.size();
    FRecords.push_back({FStreamBase + base, index, type == 0x02 ? 0u : characters, topic});
    FPending.insert(FPending.end(), record.begin(), record.end());
    FPin.resize(FPending.size(), 0);
    FPinField.resize(FPending.size(), 0);
    for (const auto& [at, id] : pins) {
        for (std::size_t k = 0; k < 4; ++k) {
            FPin[base + at + k] = static_cast<std::uint8_t>(k + 1);
            FPinField[base + at + k] = id;
        }
        const Field& f = FFields.at(id);
        if (f.Resolved) { // resolved before its bytes were placed
            for (std::size_t k = 0; k < 4; ++k) {
                FPending[base + at + k] = static_cast<std::uint8_t>((f.Value >> (8 * k)) & 0xFF);
            }
        }
    }
    const std::size_t trigger = FCompressed ? 2 * kDecompressedLimit : kBlockData;
    while (FPending.size() >= trigger) {
        CutBlock(false);
    }
}

void TopicStream::Resolve(std::uint32_t id, std::uint32_t value) {
    auto it = FFields.find(id);
    if (it == FFields.end()) {
        return;
    }
    Field& f = it->second;
    f.Resolved = true;
    f.Value = value;
    for (std::size_t k = 0; k < 4; ++k) {
        std::uint8_t byte = static_cast<std::uint8_t>((value >> (8 * k)) & 0xFF);
        std::uint64_t at = f.StreamOffset + k;
        if (k < f.Written) {
            FFs.Patch(f.FileOffset[k], &byte, 1);
        } else if (at >= FStreamBase && at < FStreamBase + FPending.size()) {
            FPending[static_cast<std::size_t>(at - FStreamBase)] = byte;
        }
        // else: the bytes are not placed yet; AppendRecord copies the value in.
    }
    if (f.Written == 4) {
        FFields.erase(it);
    }
}

std::uint32_t TopicStream::AddTopic(const std::string& title, const std::vector<std::string>& macros) {
    if (!FTopicOffset.empty()) {
        EndTopic();
    }
    const std::uint32_t topic = static_cast<std::uint32_t>(FTopicOffset.size());
    FTopicOffset.push_back(0);
    FTopicKnown.push_back(false);
    if (FNextTopicField != 0) {
        WaitForRecord(FRecordCount, FNextTopicField);
        FNextTopicField = 0;
    }
    std::string data1(28, '\0');
    std::string data2 = title;
    for (const std::string& m : macros) {
        data2.push_back('\0');
        data2 += m;
    }
    AppendRecord(0x02, data1, data2, 0, topic);
    return topic;
}

void TopicStream::AddText(std::uint8_t type, const std::string& data1, const std::string& data2,
                          std::uint32_t characters, bool nonScroll) {
    if (FTopicOffset.empty()) {
        throw Exception("Text before the first topic");
    }
    if (nonScroll && !FSeenNonScroll && !FSeenScroll) {
        WaitForRecord(FRecordCount, FNonScrollField);
        FSeenNonScroll = true;
    } else if (!nonScroll && !FSeenScroll) {
        WaitForRecord(FRecordCount, FScrollField);
        FSeenScroll = true;
    }
    AppendRecord(type, data1, data2, characters, kNone);
}

void TopicStream::EndTopic() {
    if (!FSeenNonScroll) {
        Resolve(FNonScrollField, kNone);
    }
    if (!FSeenScroll) {
        Resolve(FScrollField, kNone);
    }
    Resolve(FTopicSizeField, FTopicSize);
}

void TopicStream::SetBrowse(std::uint32_t topic, std::uint32_t previous, std::uint32_t next) {
    std::uint32_t back = FBrowseFields.at(2 * topic);
    std::uint32_t forward = FBrowseFields.at(2 * topic + 1);
    if (previous == kNone) {
        Resolve(back, kNone);
    } else {
        WaitForTopic(previous, back);
    }
    if (next == kNone) {
        Resolve(forward, kNone);
    } else {
        WaitForTopic(next, forward);
    }
}

void TopicStream::CutBlock(bool final) {
    std::size_t consumed = 0;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> pinnedAt;
    if (FCompressed) {
        // A block that holds 16 KiB of text with room left would have its rest read as text, so
        // such a block must end where a record ends: the text given to the compressor stops at
        // the last record start within 16 KiB. A block that fills up may end anywhere.
        std::size_t limit = FPending.size();
        if (limit > kDecompressedLimit) {
            limit = kDecompressedLimit;
            std::size_t boundary = 0;
            for (const PendingRecord& rec : FRecords) {
                std::size_t at = static_cast<std::size_t>(rec.StreamOffset - FStreamBase);
                if (at > 0 && at <= kDecompressedLimit) {
                    boundary = at;
                }
            }
            if (boundary > 0) {
                limit = boundary;
            }
        }
        Lz77BlockResult r =
            Lz77CompressBlock(FPending.data(), FPending.size(), FPin.data(), limit, kBlockData, FOut, pinnedAt);
        consumed = r.Consumed;
    } else {
        consumed = std::min(FPending.size(), kBlockData);
        FOut.assign(reinterpret_cast<const char*>(FPending.data()), consumed);
        for (std::size_t i = 0; i < consumed; ++i) {
            if (FPin[i]) {
                pinnedAt.emplace_back(static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(i));
            }
        }
    }

    // Positions of the records that start in this block.
    const std::uint32_t blockBase = FBlock << 14;
    std::uint32_t characters = 0;
    std::uint32_t firstPos = kNone;
    const std::uint32_t lastBefore = FLastRecordPos;
    const std::uint32_t headerBefore = FLastHeaderPos;
    std::size_t done = 0;
    for (; done < FRecords.size(); ++done) {
        const PendingRecord& rec = FRecords[done];
        std::uint64_t at = rec.StreamOffset - FStreamBase;
        if (at >= consumed && !(at == 0 && consumed == 0)) {
            break;
        }
        std::uint32_t pos = blockBase + static_cast<std::uint32_t>(at) + static_cast<std::uint32_t>(kBlockHeader);
        if (firstPos == kNone) {
            firstPos = pos;
        }
        FLastRecordPos = pos;
        if (rec.Topic != kNone) {
            // Only records that end inside the block come before a topic header in it, so the
            // count stays below 16 KiB; a long record at a block's end counts for no header.
            if (characters >= 0x8000) {
                throw Exception("Too much text in one topic block");
            }
            FLastHeaderPos = pos;
            std::uint32_t offset = FBlock * 0x8000 + characters;
            FTopicOffset[rec.Topic] = offset;
            FTopicKnown[rec.Topic] = true;
            auto waiting = FTopicWaiters.find(rec.Topic);
            if (waiting != FTopicWaiters.end()) {
                for (std::uint32_t id : waiting->second) {
                    Resolve(id, offset);
                }
                FTopicWaiters.erase(waiting);
            }
        }
        characters += rec.Characters;
        auto waiting = FRecordWaiters.find(rec.Index);
        if (waiting != FRecordWaiters.end()) {
            for (std::uint32_t id : waiting->second) {
                Resolve(id, pos);
            }
            FRecordWaiters.erase(waiting);
        }
    }
    FRecords.erase(FRecords.begin(), FRecords.begin() + static_cast<std::ptrdiff_t>(done));

    // The placeholders now carry what is known; those still open remember where they went.
    const std::uint64_t blockFile = FFileStart + static_cast<std::uint64_t>(FBlock) * kBlockSize;
    for (const auto& [in, out] : pinnedAt) {
        FOut[out] = static_cast<char>(FPending[in]);
        std::uint32_t id = FPinField[in];
        auto it = FFields.find(id);
        if (it == FFields.end()) {
            continue;
        }
        Field& f = it->second;
        f.FileOffset[FPin[in] - 1] = blockFile + kBlockHeader + out;
        f.Written = static_cast<std::uint8_t>(std::max<int>(f.Written, FPin[in]));
        if (f.Written == 4 && f.Resolved) {
            FFields.erase(it);
        }
    }

    std::string header;
    PutU32(header, lastBefore);
    PutU32(header, firstPos);
    PutU32(header, headerBefore);
    FFs.Append(header);
    FFs.Append(FOut);
    // Blocks are 4 KiB apart; the last LZ77 block may be shorter, but viewers read at least
    // 0x44 bytes of it.
    const bool lastPacked = FCompressed && final && consumed == FPending.size();
    const std::size_t size = lastPacked ? std::max<std::size_t>(FOut.size(), 0x44 - kBlockHeader) : kBlockData;
    if (FOut.size() < size) {
        FFs.Append(std::string(size - FOut.size(), '\0'));
    }
    ++FBlock;
    FPending.erase(FPending.begin(), FPending.begin() + static_cast<std::ptrdiff_t>(consumed));
    FPin.erase(FPin.begin(), FPin.begin() + static_cast<std::ptrdiff_t>(consumed));
    FPinField.erase(FPinField.begin(), FPinField.begin() + static_cast<std::ptrdiff_t>(consumed));
    FStreamBase += consumed;
}

void TopicStream::Finish() {
    if (!FTopicOffset.empty()) {
        EndTopic();
    }
    // The last record has no successor, the last topic no next topic.
    auto waiting = FRecordWaiters.find(FRecordCount);
    if (waiting != FRecordWaiters.end()) {
        for (std::uint32_t id : waiting->second) {
            Resolve(id, kNone);
        }
        FRecordWaiters.erase(waiting);
    }
    if (FNextTopicField != 0) {
        Resolve(FNextTopicField, kNone);
    }
    while (!FPending.empty()) {
        CutBlock(true);
    }
    // Browse neighbours never given: ends of sequences.
    for (std::size_t i = 0; i < FBrowseFields.size(); ++i) {
        auto it = FFields.find(FBrowseFields[i]);
        if (it != FFields.end() && !it->second.Resolved) {
            Resolve(FBrowseFields[i], kNone);
        }
    }
    for (auto& [topic, ids] : FTopicWaiters) {
        for (std::uint32_t id : ids) {
            Resolve(id, kNone);
        }
    }
    FTopicWaiters.clear();
    FFs.EndFile();
}
