#include "hlp/Lz77.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr std::uint32_t kWindow = 4096;
constexpr std::uint32_t kMinMatch = 3;
constexpr std::uint32_t kMaxMatch = 18;
constexpr int kHashBits = 12;

inline std::uint32_t Load32(const std::uint8_t* p) {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// The hash of the three bytes at p, from four bytes read at once (the fourth is shifted out).
inline std::uint32_t Hash3(std::uint32_t fourBytes) {
    return ((fourBytes << 8) * 2654435761u) >> (32 - kHashBits);
}

inline std::uint32_t Hash3At(const std::uint8_t* p, bool fourReadable) {
    if (fourReadable) {
        return Hash3(Load32(p));
    }
    return Hash3(p[0] | (p[1] << 8) | (static_cast<std::uint32_t>(p[2]) << 16));
}

// Common bytes of a and b, at most `max` (a < b, and b + max within the input).
inline std::uint32_t MatchLength(const std::uint8_t* a, const std::uint8_t* b, std::uint32_t max) {
    std::uint32_t len = 0;
    while (len + 8 <= max) {
        std::uint64_t x, y;
        std::memcpy(&x, a + len, 8);
        std::memcpy(&y, b + len, 8);
        if (x != y) {
            return len + static_cast<std::uint32_t>(__builtin_ctzll(x ^ y) >> 3);
        }
        len += 8;
    }
    while (len < max && a[len] == b[len]) {
        ++len;
    }
    return len;
}

// MatchLength for max = 15, in two overlapping reads of eight bytes.
inline std::uint32_t MatchLength15(const std::uint8_t* a, const std::uint8_t* b) {
    std::uint64_t x, y;
    std::memcpy(&x, a, 8);
    std::memcpy(&y, b, 8);
    if (x != y) {
        return static_cast<std::uint32_t>(__builtin_ctzll(x ^ y) >> 3);
    }
    std::memcpy(&x, a + 7, 8);
    std::memcpy(&y, b + 7, 8);
    if (x != y) {
        return 7 + static_cast<std::uint32_t>(__builtin_ctzll(x ^ y) >> 3);
    }
    return 15;
}

// Work memory kept from call to call (a help file compresses thousands of blocks). A table
// entry is a position plus the call's base, so that the table is never cleared: an entry of an
// earlier call lies more than a window behind.
struct TWork {
    std::vector<std::uint32_t> Head = std::vector<std::uint32_t>(std::size_t(1) << kHashBits, 0);
    std::vector<std::uint8_t> Pinned; // a bit per input byte (bit i % 8 of byte i / 8): set when pinned
    std::uint32_t Base = kWindow + 1;
};

} // namespace

Lz77BlockResult Lz77CompressBlock(const std::uint8_t* input, std::size_t size, const std::vector<Lz77Span>& pinned,
                                  std::size_t budget, std::string& output,
                                  std::vector<std::pair<std::uint32_t, std::uint32_t>>& pinnedAt) {
    pinnedAt.clear();
    thread_local TWork work;
    if (static_cast<std::uint64_t>(work.Base) + size + 2 * kWindow >= 0xFFFFFFFFull) {
        std::fill(work.Head.begin(), work.Head.end(), 0);
        work.Base = kWindow + 1;
    }
    const std::uint32_t base = work.Base;
    work.Base += static_cast<std::uint32_t>(size + kWindow + 1);
    std::uint32_t* head = work.Head.data();
    const std::uint8_t* pinnedByte = nullptr;
    if (!pinned.empty()) {
        // Eight bytes of slack: a copy's check reads eight bytes of the map from its source.
        const std::size_t mapSize = size / 8 + 16;
        if (work.Pinned.size() < mapSize) {
            work.Pinned.resize(mapSize);
        }
        std::memset(work.Pinned.data(), 0, mapSize);
        for (const Lz77Span& s : pinned) {
            const std::size_t end = std::min<std::size_t>(std::size_t(s.At) + s.Size, size);
            for (std::size_t i = s.At; i < end; ++i) {
                work.Pinned[i >> 3] = static_cast<std::uint8_t>(work.Pinned[i >> 3] | (1u << (i & 7)));
            }
        }
        pinnedByte = work.Pinned.data();
    }
    const std::size_t fourEnd = size >= 4 ? size - 3 : 0; // positions that can read four bytes

    output.resize(budget);
    auto* out = reinterpret_cast<std::uint8_t*>(&output[0]);
    std::size_t op = 0;
    std::size_t pos = 0;
    Lz77BlockResult result;

    // The current run: unpinned bytes [runStart, runEnd), or pinned bytes (inPinned).
    std::size_t span = 0;
    std::size_t runStart = 0;
    std::size_t runEnd = 0;
    std::size_t fastEnd = 0;
    bool inPinned = false;

    // A copy from c: cut before the first pinned byte it would read (runs before the current
    // one end in pinned bytes).
    auto sourceLength = [&](std::size_t c, std::uint32_t len) -> std::uint32_t {
        if (pinnedByte == nullptr || c >= runStart) {
            return len;
        }
        // The bits of the source's bytes: at least 57 from the byte holding bit c; copies are
        // at most 18 bytes long.
        std::uint64_t m;
        std::memcpy(&m, pinnedByte + (c >> 3), 8);
        m = (m >> (c & 7)) & ((std::uint64_t(1) << len) - 1);
        return m == 0 ? len : static_cast<std::uint32_t>(__builtin_ctzll(m));
    };

    while (pos < size) {
        if (budget - op < 2) {
            if (budget - op == 1) {
                out[op++] = 0; // a flag byte that announces nothing
            }
            result.Full = true;
            break;
        }
        const std::size_t flagAt = op++;
        const bool roomy = budget - op >= 16; // room for eight back references
        unsigned flags = 0;
        unsigned bit = 0;
        while (bit < 8 && pos < size) {
            if (roomy && pos < fastEnd) {
                // The common case: an unpinned run with room for three bytes, and the output
                // with room for the group's back references.
                do {
                    const std::uint32_t v = Load32(input + pos);
                    std::uint32_t* slot = head + Hash3(v);
                    const std::uint32_t dist = static_cast<std::uint32_t>(pos) + base - *slot;
                    *slot = static_cast<std::uint32_t>(pos) + base;
                    std::uint32_t len = 0;
                    if (dist - 1 < kWindow && ((Load32(input + pos - dist) ^ v) & 0xFFFFFF) == 0) {
                        const std::size_t c = pos - dist;
                        if (pos + kMaxMatch <= runEnd) { // the usual case: a copy of any length fits
                            static_assert(kMaxMatch - kMinMatch == 15, "MatchLength15 reads 15 bytes");
                            len = kMinMatch + MatchLength15(input + c + kMinMatch, input + pos + kMinMatch);
                        } else {
                            const auto max = static_cast<std::uint32_t>(runEnd - pos);
                            len = kMinMatch +
                                  MatchLength(input + c + kMinMatch, input + pos + kMinMatch, max - kMinMatch);
                        }
                        len = sourceLength(c, len);
                    }
                    if (len >= kMinMatch) {
                        const std::uint32_t code = ((len - kMinMatch) << 12) | (dist - 1);
                        out[op] = static_cast<std::uint8_t>(code);
                        out[op + 1] = static_cast<std::uint8_t>(code >> 8);
                        op += 2;
                        flags |= 1u << bit;
                        pos += len;
                    } else {
                        out[op++] = input[pos++];
                    }
                    ++bit;
                } while (bit < 8 && pos < fastEnd);
                continue;
            }
            bool allowMatch = true;
            if (!roomy) {
                if (budget == op) {
                    result.Full = true;
                    break;
                }
                allowMatch = budget - op >= 2;
            }
            if (pos >= runEnd) {
                while (span < pinned.size() && pinned[span].At + pinned[span].Size <= pos) {
                    ++span;
                }
                inPinned = span < pinned.size() && pinned[span].At <= pos;
                runStart = pos;
                runEnd = span == pinned.size() ? size
                         : inPinned            ? pinned[span].At + pinned[span].Size
                                               : pinned[span].At;
                runEnd = std::min(runEnd, size);
                // Below fastEnd three bytes of the run and four of the input can be read.
                fastEnd = inPinned ? 0 : std::min(runEnd - std::min<std::size_t>(runEnd, kMinMatch - 1), fourEnd);
                if (!inPinned && pos < fastEnd && roomy) {
                    continue; // the fast path takes it
                }
            }
            ++bit;
            if (inPinned) {
                pinnedAt.emplace_back(static_cast<std::uint32_t>(pos), static_cast<std::uint32_t>(op));
                out[op++] = input[pos++];
                continue;
            }
            const std::size_t left = runEnd - pos;
            if (left >= kMinMatch) {
                std::uint32_t* slot = head + Hash3At(input + pos, pos < fourEnd);
                const std::uint32_t dist = static_cast<std::uint32_t>(pos) + base - *slot;
                *slot = static_cast<std::uint32_t>(pos) + base;
                if (allowMatch && dist - 1 < kWindow) {
                    const std::size_t c = pos - dist;
                    const auto max = static_cast<std::uint32_t>(std::min<std::size_t>(kMaxMatch, left));
                    const std::uint32_t len = sourceLength(c, MatchLength(input + c, input + pos, max));
                    if (len >= kMinMatch) {
                        const std::uint32_t code = ((len - kMinMatch) << 12) | (dist - 1);
                        out[op] = static_cast<std::uint8_t>(code);
                        out[op + 1] = static_cast<std::uint8_t>(code >> 8);
                        op += 2;
                        flags |= 1u << (bit - 1);
                        pos += len;
                        continue;
                    }
                }
            }
            out[op++] = input[pos++];
        }
        out[flagAt] = static_cast<std::uint8_t>(flags);
        if (result.Full) {
            break;
        }
    }
    output.resize(op);
    result.Full = result.Full || op == budget;
    result.Consumed = pos;
    return result;
}

Lz77BlockResult Lz77CompressBlock(const std::uint8_t* input, std::size_t inputSize, const std::uint8_t* pinned,
                                  std::size_t maxInput, std::size_t budget, std::string& output,
                                  std::vector<std::pair<std::uint32_t, std::uint32_t>>& pinnedAt) {
    const std::size_t size = std::min(inputSize, maxInput);
    std::vector<Lz77Span> spans;
    if (pinned) {
        for (std::size_t i = 0; i < size; ++i) {
            if (!pinned[i]) {
                continue;
            }
            if (!spans.empty() && spans.back().At + spans.back().Size == i) {
                ++spans.back().Size;
            } else {
                spans.push_back({static_cast<std::uint32_t>(i), 1});
            }
        }
    }
    return Lz77CompressBlock(input, size, spans, budget, output, pinnedAt);
}

std::string Lz77Compress(const std::string& input) {
    std::string out;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> unused;
    const auto* data = reinterpret_cast<const std::uint8_t*>(input.data());
    Lz77CompressBlock(data, input.size(), std::vector<Lz77Span>(), input.size() + input.size() / 8 + 2, out, unused);
    return out;
}
