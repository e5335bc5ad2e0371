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

// Compresses a prefix of `input` into `output` (cleared first), using at most `budget` output
// bytes and at most `maxInput` input bytes. Bytes whose `pinned` flag is non-zero are always
// written as literals and never serve as the source of a back reference, so that they can be
// changed in the output later without changing its size; `pinnedAt` receives, for each pinned
// input byte consumed, the pair (input index, output index).
// When the output stops short of the budget with one byte left, that byte is a flag byte
// announcing nothing, which readers skip.
Lz77BlockResult Lz77CompressBlock(const std::uint8_t* input, std::size_t inputSize, const std::uint8_t* pinned,
                                  std::size_t maxInput, std::size_t budget, std::string& output,
                                  std::vector<std::pair<std::uint32_t, std::uint32_t>>& pinnedAt);

// Compresses all of `input` without a budget.
std::string Lz77Compress(const std::string& input);
