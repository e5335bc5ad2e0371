#pragma once

// The LZ77 variant of help files: a flag byte announces eight items (bit 0 first); a set bit is
// a 2-byte back reference (low 12 bits: distance - 1, high 4 bits: length - 3), a clear bit a
// literal byte. Back references reach at most 4096 bytes back and copy 3 to 18 bytes.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct Lz77BlockResult {
    std::size_t Consumed = 0; // input bytes the block holds
    bool Full = false;        // the output used the whole budget
};

// A run of input bytes that must stay literal.
struct Lz77Span {
    std::uint32_t At;
    std::uint32_t Size;
};

// Compresses a prefix of `input` (`size` bytes) into `output` (cleared first), using at most
// `budget` output bytes. The bytes of the `pinned` spans (in ascending order, not overlapping)
// are always written as literals and never serve as the source of a back reference, so that
// they can be changed in the output later without changing its size; `pinnedAt` receives, for
// each pinned input byte consumed, the pair (input index, output index).
// When the output stops short of the budget with one byte left, that byte is a flag byte
// announcing nothing, which readers skip.
// The matcher is greedy over a hash of three bytes with a short chain: fast rather than
// smallest. The output depends on nothing but the arguments.
Lz77BlockResult Lz77CompressBlock(const std::uint8_t* input, std::size_t size, const std::vector<Lz77Span>& pinned,
                                  std::size_t budget, std::string& output,
                                  std::vector<std::pair<std::uint32_t, std::uint32_t>>& pinnedAt);

// The same with a flag per input byte (non-zero: pinned; null: none), reading at most
// `maxInput` bytes.
Lz77BlockResult Lz77CompressBlock(const std::uint8_t* input, std::size_t inputSize, const std::uint8_t* pinned,
                                  std::size_t maxInput, std::size_t budget, std::string& output,
                                  std::vector<std::pair<std::uint32_t, std::uint32_t>>& pinnedAt);

// Compresses all of `input` without a budget.
std::string Lz77Compress(const std::string& input);
