#pragma once

// Text utilities shared by the engine, the window and the generated dialog.
// Texts are byte strings: one character is one byte, compared as unsigned bytes.
// Positions are 1-based; length + 1 means just past the end. No function here raises.
// The scanners (NextToken, NextSegment, NextTokenInt, NextQuotedToken) start reading at
// position 1 when handed a position below 1; a position past the end reads nothing and
// is left as it is.

#include <string>

// Position of the first `c` in `text`, 0 when absent.
int CharPos(const std::string& text, char c);

// Bytes from `pos` up to the next delimiter; `pos` moves past that delimiter.
std::string NextToken(const std::string& text, int& pos, const std::string& delims);

// Next segment whose delimiters inside quotes do not split it; quotes are kept.
std::string NextSegment(const std::string& text, int& pos, const std::string& delims);

// How many times NextSegment is applied from position 1 while the position stays below the length.
int CountSegments(const std::string& text, const std::string& delims);

// NextToken read as a signed 32-bit integer; 0 when the token is not one.
int NextTokenInt(const std::string& text, int& pos, const std::string& delims);

// Content of the next quoted value, quotes removed and doubled quotes undone;
// `pos` moves past the delimiter that follows the closing quote.
std::string NextQuotedToken(const std::string& text, int& pos, const std::string& delims);

// Replaces the first occurrence of `find`; gives its position, 0 when none (or `find` is empty).
int ReplaceFirst(std::string& text, const std::string& find, const std::string& replacement);

void AppendChar(std::string& text, char c);

// The larger of the two; the first when they are equal.
int IntMax(int a, int b);

// True when low <= value <= high.
bool InRange(int value, int low, int high);

// The byte at `pos` (code 0 outside the text); replaced by allowed[0] when `allowed` is not
// empty and does not hold it.
char CharAtOr(const std::string& text, int pos, const std::string& allowed);

// `text` wrapped in `quote`, every byte equal to the whole quote doubled.
std::string QuoteWith(const std::string& text, const std::string& quote);

// First place in the zero-terminated `text` where `search` starts, ASCII letters folded; null when none.
const char* StrIPos(const char* text, const char* search);

// Like StrIPos, but points just behind the match.
const char* StrIPosAfter(const char* text, const char* search);

// First case-insensitive whole-word occurrence of `word` (blanks are bytes 0 to 32).
// On success `start`..`end`-1 is the word with its surrounding blanks and `end` is the first
// byte after them; on failure both are 0.
bool FindWord(const std::string& text, const std::string& word, int& start, int& end);

// Text to signed 32-bit integer: leading blanks (byte 32) skipped, then an optional sign and
// decimal digits, or a hexadecimal number after "$", "x" or "0x"; nothing may follow.
// Anything else, or a value outside the 32-bit signed range, gives `def`.
int StrToIntDef(const std::string& text, int def);

// A span of days as hours (not wrapped at 24), minutes, seconds and a fraction of `precision`
// digits (1 to 3), with the separators of the user's locale at the time of the call. One
// millisecond is added first; hours, minutes and seconds are truncated, the fraction rounded
// half to even; each part is a 16-bit unsigned value. Precision -2 gives hours and minutes
// only; any other precision outside 1 to 3 gives hours, minutes and whole seconds.
std::string FormatElapsed(int precision, double span);

// The same with the separators given.
std::string FormatElapsed(int precision, double span, char timeSeparator, char decimalSeparator);
