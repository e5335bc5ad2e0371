#pragma once

// The hash that a help file stores for a context string.

#include <cstdint>
#include <string>

// Hash of a context string as help files store it in |CONTEXT and in jumps. The empty string
// hashes to 1. Every byte takes part (bytes outside letters, digits, "." and "_" too).
std::int32_t HlpContextHash(const std::string& context);
