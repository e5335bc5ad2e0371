#include "hlp/Lz77.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr std::size_t kWindow = 4096;
constexpr std::size_t kMinMatch = 3;
constexpr std::size_t kMaxMatch = 18;
constexpr int kHashBits = 13;
constexpr int kMaxChain = 8;

inline std::uint32_t Hash3(const std::uint8_t* p) {
    return ((p[0] << 10) ^ (p[1] << 5) ^ p[2]) & ((1u << kHashBits) - 1);
}

} // namespace

Lz77BlockResult Lz77CompressBlock(const std::uint8_t* input, std::size_t inputSize, const std::uint8_t* pinned,
                                  std::size_t maxInput, std::size_t budget, std::string& output,
                                  std::vector<std::pair<std::uint32_t, std::uint32_t>>& pinnedAt) {
    output.clear();
    pinnedAt.clear();
    const std::size_t end = std::min(inputSize, maxInput);
    // Work arrays kept from call to call: a help file compresses thousands of blocks.
    thread_local std::vector<std::int32_t> head;
    thread_local std::vector<std::int32_t> prev;
    thread_local std::vector<std::uint32_t> freeRun;
    head.assign(std::size_t(1) << kHashBits, -1);
    if (prev.size() < end) {
        prev.resize(end);
    }
    // A run of unpinned bytes starting at i: a match may neither cover nor copy a pinned byte.
    freeRun.resize(std::max(freeRun.size(), end + 1));
    freeRun[end] = 0;
    for (std::size_t i = end; i-- > 0;) {
        freeRun[i] = (pinned && pinned[i]) ? 0 : freeRun[i + 1] + 1;
    }
    output.reserve(budget);
    auto insert = [&](std::size_t i) {
        if (i + kMinMatch <= end && freeRun[i] >= kMinMatch) {
            std::uint32_t h = Hash3(input + i);
            prev[i] = head[h];
            head[h] = static_cast<std::int32_t>(i);
        }
    };

    Lz77BlockResult result;
    std::size_t pos = 0;
    std::size_t flagAt = 0;
    int item = 8; // items written under the current flag byte
    while (pos < end) {
        std::size_t left = budget - output.size();
        if (item == 8) {
            if (left < 2) {
                if (left == 1) {
                    output.push_back('\0');
                }
                result.Full = true;
                break;
            }
            flagAt = output.size();
            output.push_back('\0');
            item = 0;
            --left;
        }
        if (left == 0) {
            result.Full = true;
            break;
        }
        std::size_t bestLen = 0;
        std::size_t bestDist = 0;
        std::size_t limit = std::min<std::size_t>({kMaxMatch, end - pos, freeRun[pos]});
        if (left >= 2 && limit >= kMinMatch) {
            std::int32_t cand = head[Hash3(input + pos)];
            for (int chain = 0; cand >= 0 && chain < kMaxChain; ++chain, cand = prev[cand]) {
                std::size_t c = static_cast<std::size_t>(cand);
                if (pos - c > kWindow) {
                    break;
                }
                std::size_t max = std::min<std::size_t>(limit, freeRun[c]);
                std::size_t len = 0;
                while (len < max && input[c + len] == input[pos + len]) {
                    ++len;
                }
                if (len > bestLen) {
                    bestLen = len;
                    bestDist = pos - c;
                    if (len == limit) {
                        break;
                    }
                }
            }
        }
        if (bestLen >= kMinMatch) {
            std::uint16_t code = static_cast<std::uint16_t>(((bestLen - kMinMatch) << 12) | (bestDist - 1));
            output[flagAt] = static_cast<char>(static_cast<std::uint8_t>(output[flagAt]) | (1u << item));
            output.push_back(static_cast<char>(code & 0xFF));
            output.push_back(static_cast<char>(code >> 8));
            for (std::size_t k = 0; k < bestLen; ++k) {
                insert(pos + k);
            }
            pos += bestLen;
        } else {
            if (pinned && pinned[pos]) {
                pinnedAt.emplace_back(static_cast<std::uint32_t>(pos), static_cast<std::uint32_t>(output.size()));
            }
            output.push_back(static_cast<char>(input[pos]));
            insert(pos);
            ++pos;
        }
        ++item;
    }
    result.Full = result.Full || output.size() == budget;
    result.Consumed = pos;
    return result;
}

std::string Lz77Compress(const std::string& input) {
    std::string out;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> unused;
    const auto* data = reinterpret_cast<const std::uint8_t*>(input.data());
    Lz77CompressBlock(data, input.size(), nullptr, input.size(), input.size() + input.size() / 8 + 2, out, unused);
    return out;
}
