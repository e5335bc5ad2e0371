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

// Work memory kept from call to call (a help file compresses thousands of blocks). A table
// entry holds a position plus the call's base (low half), so that the table is never cleared:
// an entry of an earlier call lies more than a window behind; and, in the same terms, where the
// bytes that may be copied from that position end (high half): its run's first pinned byte
// after it, or the input's end.
struct TWork {
    std::vector<std::uint64_t> Head = std::vector<std::uint64_t>(std::size_t(1) << kHashBits, 0);
    std::uint32_t Base = kWindow + 1;
};

// The longest copy from the entry `entry` (see TWork): up to its first pinned byte.
inline std::uint32_t Room(std::uint64_t entry) {
    return static_cast<std::uint32_t>(entry >> 32) - static_cast<std::uint32_t>(entry);
}

// Common bytes of a and b after eight equal ones, up to 18 in all (eighteen bytes readable).
inline std::uint32_t MatchLengthFrom8(const std::uint8_t* a, const std::uint8_t* b) {
    std::uint64_t x, y;
    std::memcpy(&x, a + 8, 8);
    std::memcpy(&y, b + 8, 8);
    if (x != y) {
        return 8 + static_cast<std::uint32_t>(__builtin_ctzll(x ^ y) >> 3);
    }
    std::memcpy(&x, a + 10, 8);
    std::memcpy(&y, b + 10, 8);
    if (x != y) {
        return 10 + static_cast<std::uint32_t>(__builtin_ctzll(x ^ y) >> 3);
    }
    return 18;
}

// Where the compressor stands: the next input byte, the next output byte, the open group's flag
// byte, its flags so far and its next item.
struct TState {
    std::size_t Pos;
    std::size_t Op;
    std::size_t FlagAt;
    unsigned Flags;
    unsigned Bit;
};

// The items of an unpinned run while three bytes of it and four of the input can be read (below
// fastEnd) and each group has room for eight back references; opens groups as it goes. Kept
// apart from the general loop so that its values stay in registers.
__attribute__((noinline)) void FastItems(const std::uint8_t* input, std::uint8_t* out, std::uint64_t* head,
                                         std::uint32_t base, std::uint64_t runTag, std::size_t fastEnd,
                                         std::size_t longEnd, std::size_t runEnd, std::size_t budget, TState& state) {
    const std::uint8_t* ip = input + state.Pos;
    std::uint8_t* o = out + state.Op;
    std::uint8_t* flagByte = out + state.FlagAt;
    unsigned flags = state.Flags;
    unsigned mask = 1u << state.Bit;
    const std::uint8_t* const ipFast = input + fastEnd;
    const std::uint8_t* const ipLong = input + longEnd;
    const std::uint8_t* const ipRunEnd = input + runEnd;
    const std::uint8_t* const oGroup = out + budget - 17; // a new group needs its flag and 16 bytes
    const std::uintptr_t origin = reinterpret_cast<std::uintptr_t>(input) - base;
    for (;;) {
        const std::uint32_t v = Load32(ip);
        std::uint64_t* slot = head + Hash3(v);
        const std::uint64_t entry = *slot;
        const auto now = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(ip) - origin);
        *slot = runTag | now;
        const std::uint32_t dist = now - static_cast<std::uint32_t>(entry);
        if (ip < ipLong) {
            // Eighteen bytes of the run ahead: decided without branches but for long copies, as
            // copies and literals alternate unpredictably. Out of the window, the bytes compared
            // are the item's own, with a difference forced into the first.
            const bool inWindow = dist - 1 < kWindow;
            const std::uint8_t* from = ip - (inWindow ? dist : 0);
            std::uint64_t x, y;
            std::memcpy(&x, from, 8);
            std::memcpy(&y, ip, 8);
            x = (x ^ y) | static_cast<std::uint64_t>(!inWindow);
            std::uint32_t len =
                x != 0 ? static_cast<std::uint32_t>(__builtin_ctzll(x) >> 3) : MatchLengthFrom8(from, ip);
            len = std::min(len, Room(entry));
            const bool copy = len >= kMinMatch;
            const std::uint32_t code = copy ? ((len - kMinMatch) << 12) | (dist - 1) : *ip;
            o[0] = static_cast<std::uint8_t>(code);
            o[1] = static_cast<std::uint8_t>(code >> 8); // past a literal: overwritten by what follows
            o += 1 + static_cast<std::size_t>(copy);
            ip += copy ? len : 1;
            flags |= copy ? mask : 0;
        } else {
            std::uint32_t len = 0;
            if (dist - 1 < kWindow) {
                const std::uint8_t* from = ip - dist;
                if (((Load32(from) ^ v) & 0xFFFFFF) == 0) {
                    const auto max = static_cast<std::uint32_t>(ipRunEnd - ip);
                    len = kMinMatch + MatchLength(from + kMinMatch, ip + kMinMatch, max - kMinMatch);
                    len = std::min(len, Room(entry));
                }
            }
            if (len >= kMinMatch) {
                const std::uint32_t code = ((len - kMinMatch) << 12) | (dist - 1);
                o[0] = static_cast<std::uint8_t>(code);
                o[1] = static_cast<std::uint8_t>(code >> 8);
                o += 2;
                flags |= mask;
                ip += len;
            } else {
                *o++ = *ip++;
            }
        }
        mask <<= 1;
        if (ip >= ipFast) {
            break;
        }
        if (mask == 0x100) {
            if (o > oGroup) {
                break;
            }
            *flagByte = static_cast<std::uint8_t>(flags);
            flagByte = o++;
            flags = 0;
            mask = 1;
        }
    }
    state.Pos = static_cast<std::size_t>(ip - input);
    state.Op = static_cast<std::size_t>(o - out);
    state.FlagAt = static_cast<std::size_t>(flagByte - out);
    state.Flags = flags;
    state.Bit = static_cast<unsigned>(__builtin_ctz(mask));
}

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
    std::uint64_t* head = work.Head.data();
    const std::size_t fourEnd = size >= 4 ? size - 3 : 0; // positions that can read four bytes

    output.resize(budget);
    auto* out = reinterpret_cast<std::uint8_t*>(&output[0]);
    std::size_t op = 0;
    std::size_t pos = 0;
    Lz77BlockResult result;

    // The current run: unpinned bytes [runStart, runEnd), or pinned bytes (inPinned). Table
    // entries made in an unpinned run carry `runTag`: its first pinned byte after it, plus base.
    std::size_t span = 0;
    std::size_t runEnd = 0;
    std::size_t fastEnd = 0;
    std::size_t longEnd = 0; // below it eighteen bytes of the run can be read
    std::uint64_t runTag = 0;
    bool inPinned = false;

    while (pos < size) {
        if (budget - op < 2) {
            if (budget - op == 1) {
                out[op++] = 0; // a flag byte that announces nothing
            }
            result.Full = true;
            break;
        }
        std::size_t flagAt = op++;
        const bool roomy = budget - op >= 16; // room for eight back references
        unsigned flags = 0;
        unsigned bit = 0;
        while (bit < 8 && pos < size) {
            if (roomy && pos < fastEnd) {
                // The common case: an unpinned run with room for three bytes, and the output
                // with room for the group's back references.
                TState state{pos, op, flagAt, flags, bit};
                FastItems(input, out, head, base, runTag, fastEnd, longEnd, runEnd, budget, state);
                pos = state.Pos;
                op = state.Op;
                flagAt = state.FlagAt;
                flags = state.Flags;
                bit = state.Bit;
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
                runEnd = span == pinned.size() ? size
                         : inPinned            ? pinned[span].At + pinned[span].Size
                                               : pinned[span].At;
                runEnd = std::min(runEnd, size);
                // Below fastEnd three bytes of the run and four of the input can be read.
                fastEnd = inPinned ? 0 : std::min(runEnd - std::min<std::size_t>(runEnd, kMinMatch - 1), fourEnd);
                longEnd = runEnd >= kMaxMatch ? runEnd - (kMaxMatch - 1) : 0;
                if (!inPinned) {
                    // Copies from this run stop at the first pinned byte after it (empty spans
                    // pin nothing).
                    std::size_t limit = size;
                    for (std::size_t s = span; s < pinned.size(); ++s) {
                        if (pinned[s].Size != 0) {
                            limit = std::min<std::size_t>(pinned[s].At, size);
                            break;
                        }
                    }
                    runTag = static_cast<std::uint64_t>(static_cast<std::uint32_t>(limit) + base) << 32;
                }
                if (!inPinned && pos < fastEnd && roomy) {
                    continue; // the fast path takes it
                }
            }
            if (inPinned) {
                // Literals up to the run's, the group's or the output's end.
                do {
                    pinnedAt.emplace_back(static_cast<std::uint32_t>(pos), static_cast<std::uint32_t>(op));
                    out[op++] = input[pos++];
                    ++bit;
                } while (bit < 8 && pos < runEnd && op < budget);
                continue;
            }
            ++bit;
            const std::size_t left = runEnd - pos;
            if (left >= kMinMatch) {
                std::uint64_t* slot = head + Hash3At(input + pos, pos < fourEnd);
                const std::uint64_t entry = *slot;
                const std::uint32_t now = static_cast<std::uint32_t>(pos) + base;
                *slot = runTag | now;
                const std::uint32_t dist = now - static_cast<std::uint32_t>(entry);
                if (allowMatch && dist - 1 < kWindow) {
                    const std::size_t c = pos - dist;
                    const auto max = static_cast<std::uint32_t>(std::min<std::size_t>(kMaxMatch, left));
                    const std::uint32_t len = std::min(MatchLength(input + c, input + pos, max), Room(entry));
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
