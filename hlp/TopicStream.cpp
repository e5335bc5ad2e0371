/*
 * Lays out a help file's topic records in 4 KiB blocks of the |TOPIC internal file, compressing
 * each block with LZ77 when asked, although the positions of records and topics are only known
 * once the block holding them is cut. Records are appended to FPending with 4-byte placeholders
 * (fields) for the links to the previous and next record, topic sizes, scrolling regions, the next
 * topic and browse neighbours. Each field is registered as a pin, so that fields still open stay
 * literal in the output and their file offsets are noted. CutBlock writes one block, computes the
 * positions of the records that start in it, and resolves the fields waiting on them, patching
 * bytes already in the file or filling bytes still pending. Browse neighbours can be guessed early
 * by HintBrowse and confirmed by SetBrowse, and Finish settles everything still open and ends the
 * file.
 */
#include "hlp/TopicStream.h"

#include "hlp/HlpFileSystem.h"
#include "platform/Exceptions.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr std::size_t kBlockSize = 4096;
constexpr std::size_t kBlockHeader = 12;
// This leaves 4084 bytes of data after each 12-byte block header.
constexpr std::size_t kBlockData = kBlockSize - kBlockHeader;
// The low 14 bits of a record position (FBlock << 14) hold its offset within a block's
// decompressed data.
constexpr std::size_t kDecompressedLimit = 16384;
// Link header: total size, data2 size, previous record, next record, data2 offset and type byte.
constexpr std::size_t kLinkSize = 21;

inline void StoreU32(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
    p[2] = static_cast<std::uint8_t>(v >> 16);
    p[3] = static_cast<std::uint8_t>(v >> 24);
}

} // namespace

TopicStream::TopicStream(HlpFileSystem& fs, bool compressed) : FFs(fs), FCompressed(compressed) {
    FFs.BeginFile("|TOPIC");
    // FFileStart anchors the block offsets used later to patch fields.
    FFileStart = FFs.Position();
    FPending.reserve(4 * kDecompressedLimit);
    FOut.reserve(kBlockData);
}

// Browse fields stay in FBrowse for good, indexed by 2 × topic plus 1 for forward, with kHintBit
// stripped. Other fields sit in FFields from FFieldHead on, where FFieldHead holds id FFieldBase:
// with base 100 and head 3, id 105 is FFields[5].
TopicStream::Field* TopicStream::FieldOf(std::uint32_t id) {
    if (id & kBrowseBit) {
        return &FBrowse[id & ~(kBrowseBit | kHintBit)];
    }
    if (id < FFieldBase) {
        return nullptr; // done and forgotten
    }
    return &FFields[FFieldHead + (id - FFieldBase)];
}

// Fields are created in ascending stream position, so FPins stays sorted, which CutBlock's early
// break and the compressor's ascending spans rely on.
std::uint32_t TopicStream::NewField(std::uint64_t stream) {
    const std::uint32_t id = FFieldBase + static_cast<std::uint32_t>(FFields.size() - FFieldHead);
    FFields.emplace_back();
    FFields.back().Stream = stream;
    FPins.push_back({stream, id});
    return id;
}

// When the topic is not yet placed, or not even added, the field waits until TopicPlaced runs or
// until Finish sets it to kNone.
void TopicStream::WaitForTopic(std::uint32_t topic, std::uint32_t field) {
    if (topic < FTopicKnown.size() && FTopicKnown[topic]) {
        Resolve(field, FTopicOffset[topic]);
    } else {
        FTopicWaiters[topic].push_back(field);
    }
}

// Positions are offsets in the uncompressed stream of all records, FStreamBase + (at - FHead), so
// compacting FPending does not change them. Example: data1 of 28 bytes and data2 of 10 give size
// 59, data2 size 10 and data2 offset 49.
void TopicStream::AppendRecord(std::uint8_t type, Pieces data1, Pieces data2, std::uint32_t characters,
                               std::uint32_t topic, std::uint32_t waiting0, std::uint32_t waiting1) {
    std::size_t size1 = 0;
    for (std::string_view piece : data1) {
        size1 += piece.size();
    }
    std::size_t size2 = 0;
    for (std::string_view piece : data2) {
        size2 += piece.size();
    }
    const std::size_t at = FPending.size();
    const std::size_t size = kLinkSize + size1 + size2;
    FPending.resize(at + size);
    std::uint8_t* p = FPending.data() + at;
    StoreU32(p, static_cast<std::uint32_t>(size));
    StoreU32(p + 4, static_cast<std::uint32_t>(size2));
    StoreU32(p + 8, 0);  // previous record
    StoreU32(p + 12, 0); // next record
    StoreU32(p + 16, static_cast<std::uint32_t>(kLinkSize + size1));
    p[20] = type;
    std::uint8_t* to = p + kLinkSize;
    for (Pieces part : {data1, data2}) {
        for (std::string_view piece : part) {
            if (!piece.empty()) {
                std::memcpy(to, piece.data(), piece.size());
                to += piece.size();
            }
        }
    }

    const std::uint64_t stream = FStreamBase + (at - FHead);
    PendingRecord rec;
    rec.Stream = stream;
    // Topic headers (type 0x02) add no characters to the topic offsets that CutBlock computes.
    rec.Characters = type == 0x02 ? 0u : characters;
    rec.Topic = topic;
    rec.PrevField = NewField(stream + 8);
    rec.NextField = NewField(stream + 12);
    rec.Waiting[0] = waiting0;
    rec.Waiting[1] = waiting1;
    FLastAppendedNext = rec.NextField;
    if (topic != kNone) {
        // The topic header's fields, in the order of the header: size, browse back, browse
        // forward, number, non-scrolling region, scrolling region, next topic.
        FTopicSizeField = NewField(stream + kLinkSize + 0);
        // Exactly two are made per topic, in topic order, so their FBrowse indices are 2 × topic
        // and 2 × topic + 1.
        for (std::uint64_t offset : {kLinkSize + 4, kLinkSize + 8}) {
            const std::uint32_t id = kBrowseBit | static_cast<std::uint32_t>(FBrowse.size());
            FBrowse.emplace_back();
            FBrowse.back().Stream = stream + offset;
            FPins.push_back({stream + offset, id});
        }
        StoreU32(p + kLinkSize + 12, topic);
        FNonScrollField = NewField(stream + kLinkSize + 16);
        FScrollField = NewField(stream + kLinkSize + 20);
        FNextTopicField = NewField(stream + kLinkSize + 24);
        FTopicSize = 0;
        FSeenNonScroll = false;
        FSeenScroll = false;
    }
    // The size covers every record of the topic, its header record included, until EndTopic stores
    // it.
    FTopicSize += static_cast<std::uint32_t>(size);
    FRecords.push_back(rec);

    // When compressing, 32 KiB are gathered first so the compressor can be given the full 16 KiB a
    // block may hold. After a long record the loop cuts several blocks.
    const std::size_t trigger = FCompressed ? 2 * kDecompressedLimit : kBlockData;
    while (FPending.size() - FHead >= trigger) {
        CutBlock(false);
    }
}

// Ids already forgotten are ignored, because their fields were settled and fully written.
void TopicStream::Resolve(std::uint32_t id, std::uint32_t value) {
    Field* f = FieldOf(id);
    if (f == nullptr) {
        return;
    }
    f->Resolved = true;
    f->Value = value;
    Store(*f, value);
}

// f.Written counts the field's leading bytes that are already in the file, with their offsets in
// f.File. Consecutive offsets are patched in one call, so a field split by a flag byte or a block
// header takes two calls. Later bytes are still in FPending and are overwritten there.
void TopicStream::Store(Field& f, std::uint32_t value) {
    std::uint8_t bytes[4];
    StoreU32(bytes, value);
    // Bytes already in the file, in runs of adjacent offsets.
    for (std::size_t k = 0; k < f.Written;) {
        std::size_t n = 1;
        while (k + n < f.Written && f.File[k + n] == f.File[k] + n) {
            ++n;
        }
        FFs.Patch(f.File[k], bytes + k, n);
        k += n;
    }
    for (std::size_t k = f.Written; k < 4; ++k) {
        const std::uint64_t at = f.Stream + k;
        if (at >= FStreamBase) {
            FPending[FHead + static_cast<std::size_t>(at - FStreamBase)] = bytes[k];
        }
    }
}

// A guess is stored like a value but leaves the field open, so its bytes stay pinned and a final
// value may overwrite them. If HintWritten is false, SetBrowse waits for the topic instead of
// trusting the guess.
void TopicStream::WriteHint(std::uint32_t id, std::uint32_t value) {
    Field& f = *FieldOf(id);
    f.HintWaiting = false;
    if (f.Resolved) {
        return; // settled otherwise meanwhile
    }
    if (f.HintFinal) {
        Resolve(id & ~kHintBit, value); // confirmed by SetBrowse: the value, wherever its bytes are
        return;
    }
    for (std::size_t k = 0; k < f.Written; ++k) {
        if (f.File[k] < FFs.Flushed()) {
            f.HintWritten = false;
            return; // a write of its own: only for the final value
        }
    }
    Store(f, value);
    f.Value = value;
    f.HintWritten = true;
}

// Unlike SetBrowse, this requires the neighbour to be a topic already added. A new guess replaces
// an older waiting one, whose waiter entry then finds Hint changed and does nothing.
void TopicStream::HintBrowse(std::uint32_t topic, bool forward, std::uint32_t neighbour) {
    if (topic >= FTopicOffset.size() || (neighbour != kNone && neighbour >= FTopicOffset.size())) {
        throw Exception("Browse sequence of an unknown topic");
    }
    const std::uint32_t id = kBrowseBit | (2 * topic + (forward ? 1 : 0));
    Field& f = *FieldOf(id);
    if (f.Resolved || f.HintFinal) {
        return;
    }
    f.Hint = neighbour;
    f.HintWritten = false;
    if (neighbour == kNone) {
        WriteHint(id, kNone);
    } else if (FTopicKnown[neighbour]) {
        WriteHint(id, FTopicOffset[neighbour]);
    } else {
        f.HintWaiting = true;
        // kHintBit tells TopicPlaced to write a guess rather than resolve the field.
        FTopicWaiters[neighbour].push_back(id | kHintBit);
    }
}

void TopicStream::TopicPlaced(std::uint32_t topic, std::uint32_t offset) {
    FTopicOffset[topic] = offset;
    FTopicKnown[topic] = true;
    auto waiting = FTopicWaiters.find(topic);
    if (waiting == FTopicWaiters.end()) {
        return;
    }
    for (std::uint32_t id : waiting->second) {
        if (id & kHintBit) {
            if (FieldOf(id)->Hint == topic) { // not replaced by a later guess
                WriteHint(id, offset);
            }
        } else {
            Resolve(id, offset);
        }
    }
    FTopicWaiters.erase(waiting);
}

void TopicStream::TopicText(const std::string& title, const std::vector<std::string>& macros, std::string& out) {
    out = title;
    for (const std::string& m : macros) {
        out.push_back('\0');
        out += m;
    }
}

std::uint32_t TopicStream::AddTopic(const std::string& title, const std::vector<std::string>& macros) {
    std::string text;
    TopicText(title, macros, text);
    return AddTopic(text.data(), text.size());
}

// Ending the previous topic first settles its size and unused regions, and its next-topic field
// waits for this header record's position. The 28 zero bytes are the topic header whose fields
// AppendRecord registers.
std::uint32_t TopicStream::AddTopic(const char* text, std::size_t size) {
    if (!FTopicOffset.empty()) {
        EndTopic();
    }
    const std::uint32_t topic = static_cast<std::uint32_t>(FTopicOffset.size());
    FTopicOffset.push_back(0);
    FTopicKnown.push_back(false);
    const std::uint32_t previousNext = FNextTopicField;
    FNextTopicField = 0;
    static const char header[28] = {};
    AppendRecord(0x02, {std::string_view(header, sizeof header)}, {std::string_view(text, size)}, 0, topic,
                 previousNext, 0);
    return topic;
}

// The first non-scrolling record settles the region field only if it comes before any scrolling
// record, and the first scrolling record settles its own field. Non-scrolling text after scrolling
// text settles nothing.
void TopicStream::AddText(std::uint8_t type, Pieces data1, Pieces data2, std::uint32_t characters, bool nonScroll) {
    if (FTopicOffset.empty()) {
        throw Exception("Text before the first topic");
    }
    std::uint32_t waiting = 0;
    if (nonScroll && !FSeenNonScroll && !FSeenScroll) {
        waiting = FNonScrollField;
        FSeenNonScroll = true;
    } else if (!nonScroll && !FSeenScroll) {
        waiting = FScrollField;
        FSeenScroll = true;
    }
    AppendRecord(type, data1, data2, characters, kNone, waiting, 0);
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

// A matching guess that is already written settles the field with no write. A matching guess that
// is still waiting becomes HintFinal, so WriteHint resolves it on placement. Otherwise the field
// waits for the neighbour, and Finish sets it to kNone if that topic never comes.
void TopicStream::SetBrowse(std::uint32_t topic, std::uint32_t previous, std::uint32_t next) {
    if (topic >= FTopicOffset.size()) {
        throw Exception("Browse sequence of an unknown topic");
    }
    for (const auto& [id, neighbour] : {std::pair<std::uint32_t, std::uint32_t>(kBrowseBit | (2 * topic), previous),
                                        std::pair<std::uint32_t, std::uint32_t>(kBrowseBit | (2 * topic + 1), next)}) {
        Field& f = *FieldOf(id);
        if (f.Hint == neighbour && !f.Resolved && (f.HintWritten || f.HintWaiting)) {
            // The guess was right: its value is in place, or will be when the topic is placed.
            f.HintFinal = true;
            f.Resolved = f.HintWritten;
        } else if (neighbour == kNone) {
            Resolve(id, kNone);
        } else {
            WaitForTopic(neighbour, id);
        }
    }
}

// Writes exactly one block and consumes what the compressor took, which can be less than limit;
// the rest waits for the next call.
void TopicStream::CutBlock(bool final) {
    const std::uint8_t* data = FPending.data() + FHead;
    const std::size_t available = FPending.size() - FHead;
    std::size_t limit = available;
    if (FCompressed && limit > kDecompressedLimit) {
        // A block that holds 16 KiB of text with room left would have its rest read as text, so
        // such a block must end where a record ends: the text given to the compressor stops at
        // the last record start within 16 KiB. A block that fills up may end anywhere.
        limit = kDecompressedLimit;
        // Example: records at 0, 9000 and 17000 give a limit of 9000, while a single record from 0
        // that is longer than 16 KiB leaves the limit at 16384.
        std::size_t boundary = 0;
        for (std::size_t r = FRecordHead; r < FRecords.size(); ++r) {
            const std::uint64_t at = FRecords[r].Stream - FStreamBase;
            if (at > kDecompressedLimit) {
                break;
            }
            if (at > 0) {
                boundary = static_cast<std::size_t>(at);
            }
        }
        if (boundary > 0) {
            limit = boundary;
        }
    } else if (!FCompressed) {
        limit = std::min(available, kBlockData);
    }

    // The placeholders whose value is still open stay literal.
    FSpans.clear();
    FSpanFields.clear();
    for (std::size_t i = FPinHead; i < FPins.size(); ++i) {
        const Pin& pin = FPins[i];
        if (pin.Stream >= FStreamBase + limit) {
            break;
        }
        if (pin.Stream + 4 <= FStreamBase) {
            continue;
        }
        const Field* f = FieldOf(pin.Field);
        if (f == nullptr || f->Resolved) {
            continue;
        }
        // A field that straddles the previous cut is clipped to its part that is still pending.
        const std::uint64_t start = std::max(pin.Stream, FStreamBase);
        FSpans.push_back(
            {static_cast<std::uint32_t>(start - FStreamBase), static_cast<std::uint32_t>(pin.Stream + 4 - start)});
        FSpanFields.push_back(pin.Field);
    }

    std::size_t consumed = 0;
    FPinnedAt.clear();
    if (FCompressed) {
        consumed = Lz77CompressBlock(data, limit, FSpans, kBlockData, FOut, FPinnedAt).Consumed;
    } else {
        consumed = limit;
        // Without compression, each pinned byte has the same index in the output as in the input.
        FOut.assign(reinterpret_cast<const char*>(data), consumed);
        for (const Lz77Span& s : FSpans) {
            for (std::uint32_t k = 0; k < s.Size && s.At + k < consumed; ++k) {
                FPinnedAt.emplace_back(s.At + k, s.At + k);
            }
        }
    }
    // Every earlier block fills exactly 4096 bytes of the file, so this block's data starts at a
    // fixed offset from FFileStart.
    const std::uint64_t blockFile = FFileStart + static_cast<std::uint64_t>(FBlock) * kBlockSize + kBlockHeader;
    // Pinned bytes come span by span: each span's field is looked up once.
    for (std::size_t i = 0, span = 0; i < FPinnedAt.size();) {
        const std::uint32_t first = FPinnedAt[i].first;
        while (FSpans[span].At + FSpans[span].Size <= first) {
            ++span;
        }
        const std::uint32_t spanEnd = FSpans[span].At + FSpans[span].Size;
        Field* f = FieldOf(FSpanFields[span]);
        const std::uint64_t fieldAt = f->Stream - FStreamBase; // input index of the field's byte 0
        std::size_t k = 0;
        for (; i < FPinnedAt.size() && FPinnedAt[i].first < spanEnd; ++i) {
            // The unsigned wrap in fieldAt still yields 0 to 3 when the field began in an earlier
            // block.
            k = static_cast<std::size_t>(FPinnedAt[i].first - fieldAt);
            f->File[k] = blockFile + FPinnedAt[i].second;
        }
        // A field split across blocks reaches Written 4 only after the next cut.
        f->Written = static_cast<std::uint8_t>(k + 1);
    }

    // Positions of the records that start in this block.
    const std::uint32_t blockBase = FBlock << 14;
    std::uint32_t characters = 0;
    FPlaced.clear();
    std::size_t r = FRecordHead;
    for (; r < FRecords.size(); ++r) {
        const PendingRecord& rec = FRecords[r];
        const std::uint64_t at = rec.Stream - FStreamBase;
        if (at >= consumed && !(at == 0 && consumed == 0)) {
            break;
        }
        Placed placed{static_cast<std::uint32_t>(r),
                      blockBase + static_cast<std::uint32_t>(at) + static_cast<std::uint32_t>(kBlockHeader), 0};
        if (rec.Topic != kNone) {
            // Only records that end inside the block come before a topic header in it, so the
            // count stays below 16 KiB; a long record at a block's end counts for no header.
            if (characters >= 0x8000) {
                throw Exception("Too much text in one topic block");
            }
            // The offset adds the characters of earlier text records in the block: block 3 after
            // 500 characters gives 3 × 0x8000 + 500 = 98804.
            placed.Offset = FBlock * 0x8000 + characters;
        }
        characters += rec.Characters;
        FPlaced.push_back(placed);
    }

    // The block.
    std::uint8_t header[kBlockHeader];
    // These values are taken before this block's records update them: the last record and the last
    // topic header of earlier blocks, and this block's first record or kNone.
    StoreU32(header, FLastRecordPos);
    StoreU32(header + 4, FPlaced.empty() ? kNone : FPlaced.front().Pos);
    StoreU32(header + 8, FLastHeaderPos);
    FFs.Append(header, sizeof header);
    FFs.Append(FOut);
    // Blocks are 4 KiB apart; the last LZ77 block may be shorter, but viewers read at least
    // 0x44 bytes of it.
    const bool lastPacked = FCompressed && final && consumed == available;
    // A final compressed block of 30 bytes is padded to 56, which makes 0x44 with the header;
    // every other block is padded to 4084.
    const std::size_t size = lastPacked ? std::max<std::size_t>(FOut.size(), 0x44 - kBlockHeader) : kBlockData;
    if (FOut.size() < size) {
        static const char zeros[kBlockData] = {};
        FFs.Append(zeros, size - FOut.size());
    }
    ++FBlock;
    FHead += consumed;
    FStreamBase += consumed;

    // What the placed records settle.
    for (const Placed& placed : FPlaced) {
        const PendingRecord& rec = FRecords[placed.Record];
        Resolve(rec.PrevField, FLastRecordPos);
        if (FLastNextField != 0) {
            Resolve(FLastNextField, placed.Pos);
        }
        FLastNextField = rec.NextField;
        for (std::uint32_t id : rec.Waiting) {
            if (id != 0) {
                Resolve(id, placed.Pos);
            }
        }
        FLastRecordPos = placed.Pos;
        if (rec.Topic != kNone) {
            FLastHeaderPos = placed.Pos;
            TopicPlaced(rec.Topic, placed.Offset);
        }
    }
    FRecordHead = r;

    // Forget what is done: fields settled and in the file, pins and records behind the cut.
    while (FFieldHead < FFields.size() && FFields[FFieldHead].Resolved &&
           FFields[FFieldHead].Stream + 4 <= FStreamBase) {
        ++FFieldHead;
        ++FFieldBase;
    }
    if (FFieldHead > 4096 && FFieldHead * 2 > FFields.size()) {
        FFields.erase(FFields.begin(), FFields.begin() + static_cast<std::ptrdiff_t>(FFieldHead));
        FFieldHead = 0;
    }
    while (FPinHead < FPins.size() && FPins[FPinHead].Stream + 4 <= FStreamBase) {
        ++FPinHead;
    }
    if (FPinHead > 4096 && FPinHead * 2 > FPins.size()) {
        FPins.erase(FPins.begin(), FPins.begin() + static_cast<std::ptrdiff_t>(FPinHead));
        FPinHead = 0;
    }
    if (FRecordHead > 1024 && FRecordHead * 2 > FRecords.size()) {
        FRecords.erase(FRecords.begin(), FRecords.begin() + static_cast<std::ptrdiff_t>(FRecordHead));
        FRecordHead = 0;
    }
    // Stream positions count from FStreamBase, so dropping consumed bytes only resets FHead.
    if (FHead >= 2 * kDecompressedLimit && FHead * 2 > FPending.size()) {
        FPending.erase(FPending.begin(), FPending.begin() + static_cast<std::ptrdiff_t>(FHead));
        FHead = 0;
    }
}

// Successors and the next topic become kNone before the last cuts, so their bytes go out already
// final. The cuts pass final, so only the last compressed block may be short.
void TopicStream::Finish() {
    if (!FTopicOffset.empty()) {
        EndTopic();
    }
    // The last record has no successor, the last topic no next topic.
    if (FLastAppendedNext != 0) {
        Resolve(FLastAppendedNext, kNone);
    }
    if (FNextTopicField != 0) {
        Resolve(FNextTopicField, kNone);
    }
    while (FHead < FPending.size()) {
        CutBlock(true);
    }
    // Browse neighbours never given: ends of sequences.
    for (std::size_t i = 0; i < FBrowse.size(); ++i) {
        if (!FBrowse[i].Resolved) {
            Resolve(kBrowseBit | static_cast<std::uint32_t>(i), kNone);
        }
    }
    // Hint entries are skipped because the loop above already settled every browse field that was
    // still open.
    for (auto& [topic, ids] : FTopicWaiters) {
        for (std::uint32_t id : ids) {
            if (!(id & kHintBit)) {
                Resolve(id, kNone);
            }
        }
    }
    FTopicWaiters.clear();
    FFs.EndFile();
}
