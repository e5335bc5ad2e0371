#include "util/DelUtil.h"

#include "platform/HexDigit.h"
#include "platform/SystemInfo.h"

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

constexpr char DoubleQuote = '"';
constexpr char Apostrophe = '\'';

// Length as a position count; capped so that length + 1 still fits in an int.
int Len(const std::string& text) {
    return text.size() < static_cast<std::size_t>(INT_MAX) ? static_cast<int>(text.size()) : INT_MAX - 1;
}

// The byte at 1-based `pos`; the caller has checked 1 <= pos <= length.
char At(const std::string& text, int pos) {
    return text[static_cast<std::size_t>(pos) - 1];
}

bool IsDelimiter(char c, const std::string& delims) {
    return delims.find(c) != std::string::npos;
}

bool IsQuote(char c) {
    return c == DoubleQuote || c == Apostrophe;
}

// Blanks for FindWord: bytes 0 to 32; bytes 128 and above are word characters.
bool IsBlank(char c) {
    return static_cast<unsigned char>(c) <= 32;
}

unsigned char FoldAscii(char c) {
    const auto b = static_cast<unsigned char>(c);
    return (b >= 'a' && b <= 'z') ? static_cast<unsigned char>(b - ('a' - 'A')) : b;
}

// Scanning starts at position 1 at the earliest, so a bad position never indexes before the text.
void ClampStart(int& pos) {
    if (pos < 1)
        pos = 1;
}

// Truncation toward zero that stays defined for every double: NaN gives 0, huge values saturate.
std::int64_t TruncToInt64(double x) {
    if (std::isnan(x))
        return 0;
    if (x >= 9.2e18)
        return INT64_MAX;
    if (x <= -9.2e18)
        return INT64_MIN;
    return static_cast<std::int64_t>(x);
}

// Nearest integer, a tie going to the even neighbour, whatever the current rounding mode.
std::int64_t RoundHalfEven(double x) {
    if (std::isnan(x))
        return 0;
    if (x >= 9.2e18)
        return INT64_MAX;
    if (x <= -9.2e18)
        return INT64_MIN;
    const double lower = std::floor(x);
    const double diff = x - lower;
    auto result = static_cast<std::int64_t>(lower);
    if (diff > 0.5 || (diff == 0.5 && (result % 2) != 0))
        ++result;
    return result;
}

// The parts of a time are 16-bit unsigned: larger or negative values wrap.
std::uint16_t Word(std::int64_t value) {
    return static_cast<std::uint16_t>(static_cast<std::uint64_t>(value));
}

} // namespace

int CharPos(const std::string& text, char c) {
    const std::size_t found = text.find(c);
    if (found == std::string::npos || found >= static_cast<std::size_t>(INT_MAX))
        return 0;
    return static_cast<int>(found) + 1;
}

std::string NextToken(const std::string& text, int& pos, const std::string& delims) {
    ClampStart(pos);
    const int len = Len(text);
    const int from = pos;
    if (delims.size() == 1) {
        const char delim = delims[0];
        while (pos <= len && At(text, pos) != delim)
            ++pos;
    } else {
        while (pos <= len && !IsDelimiter(At(text, pos), delims))
            ++pos;
    }
    std::string token;
    if (pos > from)
        token.assign(text, static_cast<std::size_t>(from - 1), static_cast<std::size_t>(pos - from));
    if (pos <= len)
        ++pos;
    return token;
}

std::string NextSegment(const std::string& text, int& pos, const std::string& delims) {
    ClampStart(pos);
    const int len = Len(text);
    std::string segment;
    char openQuote = 0;
    while (pos <= len) {
        const char c = At(text, pos);
        if (IsQuote(c)) {
            if (openQuote == 0) {
                openQuote = c;
            } else if (pos < len && At(text, pos + 1) == c) {
                // A doubled quote of either kind inside quotes is text and keeps the quote open.
                segment += c;
                segment += c;
                pos += 2;
                continue;
            } else if (c == openQuote) {
                openQuote = 0;
            }
        }
        segment += c;
        ++pos;
        if (openQuote == 0 && pos <= len && IsDelimiter(At(text, pos), delims))
            break;
    }
    if (pos <= len)
        ++pos;
    return segment;
}

int CountSegments(const std::string& text, const std::string& delims) {
    const int len = Len(text);
    int pos = 1;
    int count = 0;
    while (pos < len) {
        NextSegment(text, pos, delims);
        ++count;
    }
    return count;
}

int NextTokenInt(const std::string& text, int& pos, const std::string& delims) {
    return StrToIntDef(NextToken(text, pos, delims), 0);
}

std::string NextQuotedToken(const std::string& text, int& pos, const std::string& delims) {
    ClampStart(pos);
    const int len = Len(text);
    std::string value;
    char openQuote = 0;
    while (pos <= len) {
        const char c = At(text, pos);
        if (IsQuote(c)) {
            if (openQuote != 0 && c == openQuote && pos < len && At(text, pos + 1) == c) {
                value += c;
                pos += 2;
                continue;
            }
            if (c == openQuote)
                break; // the closing quote; the position rests on it
            if (openQuote == 0)
                openQuote = c;
            else
                value += c;
        } else if (openQuote != 0) {
            // The run of bytes up to the next quote, taken at once.
            int runEnd = pos + 1;
            while (runEnd <= len && !IsQuote(At(text, runEnd)))
                ++runEnd;
            value.append(text, static_cast<std::size_t>(pos - 1), static_cast<std::size_t>(runEnd - pos));
            pos = runEnd;
            continue;
        }
        ++pos;
    }
    while (pos <= len && !IsDelimiter(At(text, pos), delims))
        ++pos;
    if (pos <= len)
        ++pos;
    return value;
}

int ReplaceFirst(std::string& text, const std::string& find, const std::string& replacement) {
    if (find.empty())
        return 0;
    const std::size_t found = text.find(find);
    if (found == std::string::npos || found >= static_cast<std::size_t>(INT_MAX))
        return 0;
    text.replace(found, find.size(), replacement);
    return static_cast<int>(found) + 1;
}

void AppendChar(std::string& text, char c) {
    text.push_back(c);
}

int IntMax(int a, int b) {
    return a >= b ? a : b;
}

bool InRange(int value, int low, int high) {
    return !(low > value || value > high);
}

char CharAtOr(const std::string& text, int pos, const std::string& allowed) {
    char c = (pos >= 1 && pos <= Len(text)) ? At(text, pos) : '\0';
    if (!allowed.empty() && allowed.find(c) == std::string::npos)
        c = allowed[0];
    return c;
}

std::string QuoteWith(const std::string& text, const std::string& quote) {
    std::string result = quote;
    result.reserve(text.size() + 2 * quote.size() + 8);
    for (const char c : text) {
        // Only a one-byte quote can equal a single byte.
        if (quote.size() == 1 && c == quote[0])
            result += c;
        result += c;
    }
    result += quote;
    return result;
}

const char* StrIPos(const char* text, const char* search) {
    if (text == nullptr || search == nullptr)
        return nullptr;
    const std::size_t m = std::strlen(search);
    // The text is not measured first: it may be long (a picture's data) and the match near its
    // start. Its terminating zero ends any comparison, as no byte of `search` is zero.
    for (const char* p = text; *p != '\0'; ++p) {
        std::size_t k = 0;
        while (k < m && FoldAscii(p[k]) == FoldAscii(search[k]))
            ++k;
        if (k == m)
            return p;
    }
    return nullptr;
}

const char* StrIPosAfter(const char* text, const char* search) {
    const char* found = StrIPos(text, search);
    return found != nullptr ? found + std::strlen(search) : nullptr;
}

// The first index from `from` of a byte whose ASCII fold is `folded`, or `to` when none is.
// A letter is looked for in both cases by the C library's fast search.
std::size_t FindFolded(const char* text, std::size_t from, std::size_t to, unsigned char folded) {
    if (from >= to)
        return to;
    const char upper = static_cast<char>(folded);
    const void* a = std::memchr(text + from, upper, to - from);
    if (folded < 'A' || folded > 'Z')
        return a != nullptr ? static_cast<std::size_t>(static_cast<const char*>(a) - text) : to;
    // Only the part before an upper-case hit is searched for the lower case.
    const std::size_t aAt = a != nullptr ? static_cast<std::size_t>(static_cast<const char*>(a) - text) : to;
    const void* b = std::memchr(text + from, upper + ('a' - 'A'), aAt - from);
    return b != nullptr ? static_cast<std::size_t>(static_cast<const char*>(b) - text) : aAt;
}

bool FindWord(const std::string& text, const std::string& word, int& start, int& end) {
    const int len = Len(text);
    const int wordLen = Len(word);
    const unsigned char first = wordLen > 0 ? FoldAscii(word[0]) : 0;
    for (int i = 1; i <= len && wordLen <= len - i + 1; ++i) {
        if (wordLen > 0) {
            // Straight to the next byte that can begin the word.
            const std::size_t last = static_cast<std::size_t>(len - wordLen + 1); // the last 1-based start
            const std::size_t at = FindFolded(text.data(), static_cast<std::size_t>(i - 1), last, first);
            if (at >= last)
                break;
            i = static_cast<int>(at) + 1;
        }
        int k = 0;
        while (k < wordLen && FoldAscii(At(text, i + k)) == FoldAscii(At(word, k + 1)))
            ++k;
        if (k < wordLen)
            continue;
        int s = i;
        int e = i + wordLen;
        if (e <= len && !IsBlank(At(text, e)))
            continue;
        while (e <= len && IsBlank(At(text, e)))
            ++e;
        if (s > 1 && !IsBlank(At(text, s - 1)))
            continue;
        while (s > 1 && IsBlank(At(text, s - 1)))
            --s;
        start = s;
        end = e;
        return true;
    }
    start = 0;
    end = 0;
    return false;
}

int StrToIntDef(const std::string& text, int def) {
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n && text[i] == ' ')
        ++i;
    if (i == n)
        return def;

    bool hex = false;
    if (text[i] == '$' || text[i] == 'x' || text[i] == 'X') {
        hex = true;
        i += 1;
    } else if (text[i] == '0' && i + 1 < n && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
        hex = true;
        i += 2;
    }

    if (hex) {
        if (i == n)
            return def;
        std::int64_t value = 0;
        for (; i < n; ++i) {
            const int digit = HexDigit(text[i]);
            if (digit < 0)
                return def;
            value = value * 16 + digit;
            if (value > INT32_MAX)
                return def;
        }
        return static_cast<int>(value);
    }

    bool negative = false;
    if (text[i] == '+' || text[i] == '-') {
        negative = text[i] == '-';
        ++i;
    }
    if (i == n)
        return def;
    std::int64_t value = 0;
    const std::int64_t limit = negative ? -static_cast<std::int64_t>(INT32_MIN) : INT32_MAX;
    for (; i < n; ++i) {
        const char c = text[i];
        if (c < '0' || c > '9')
            return def;
        value = value * 10 + (c - '0');
        if (value > limit)
            return def;
    }
    return static_cast<int>(negative ? -value : value);
}

std::string FormatElapsed(int precision, double span) {
    return FormatElapsed(precision, span, TimeSeparator(), DecimalSeparator());
}

std::string FormatElapsed(int precision, double span, char timeSeparator, char decimalSeparator) {
    span += (1.0 / 86400.0) / 1000.0;
    const std::uint16_t hours = Word(TruncToInt64(span * 24));
    const std::uint16_t minutes = Word(TruncToInt64(span * 1440) % 60);
    const std::uint16_t seconds = Word(TruncToInt64(span * 86400) % 60);

    const char ts[2] = {timeSeparator, '\0'};
    const char ds[2] = {decimalSeparator, '\0'};
    char buffer[64];
    if (precision >= 1 && precision <= 3) {
        static constexpr double Scale[] = {864000.0, 8640000.0, 86400000.0};
        static constexpr std::int64_t Modulus[] = {10, 100, 1000};
        const std::uint16_t fraction = Word(RoundHalfEven(span * Scale[precision - 1]) % Modulus[precision - 1]);
        std::snprintf(buffer, sizeof buffer, "%d%s%.2d%s%.2d%s%.*d", hours, ts, minutes, ts, seconds, ds, precision,
                      fraction);
    } else if (precision == -2) {
        std::snprintf(buffer, sizeof buffer, "%d%s%.2d", hours, ts, minutes);
    } else {
        std::snprintf(buffer, sizeof buffer, "%d%s%.2d%s%.2d", hours, ts, minutes, ts, seconds);
    }
    return buffer;
}
