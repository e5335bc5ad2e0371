#include "engine/QuillanUtil.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "engine/ByteScan.h"
#include "engine/Decimal.h"
#include "engine/FileWriter.h"
#include "platform/Files.h"
#include "platform/HexDigit.h"
#include "platform/Memory.h"
#include "util/DelUtil.h"

namespace {

constexpr int HeaderSize = 22;
// Bytes decoded on the stack before they are appended to the file's buffer.
constexpr std::size_t Piece = 4096;
// Capacity of the reused decoding buffer above which it is given back after a picture.
constexpr std::size_t MaxKeptBuffer = 4 * 1024 * 1024;
// The smallest room taken for a picture's bytes.
constexpr std::size_t MinPictureRoom = 4096;

// Room for `size` bytes rounded up to a power of two: the buffers that come back from the
// writer then fit most later pictures, which need no fresh memory (each new page a fault).
std::size_t PictureRoom(std::size_t size) {
    std::size_t room = MinPictureRoom;
    while (room < size && room < MaxKeptBuffer)
        room *= 2;
    return std::max(room, std::min(size, MaxKeptBuffer));
}

// The decimal digits behind the first match of `controlWord` in the zero-terminated `text`.
int ControlWordValueAt(const char* text, const char* controlWord, int def) {
    const char* p = StrIPosAfter(text, controlWord);
    if (p == nullptr)
        return def;
    const char* digitsEnd = p;
    while (*digitsEnd >= '0' && *digitsEnd <= '9')
        ++digitsEnd;
    if (digitsEnd == p)
        return def;
    return StrToIntDef(std::string(p, digitsEnd), def);
}

// What each byte means to the decoder: as a high half (a value, passed over, or the end of
// the data) and as a low half (its hexadecimal value, 0 for any other byte). One look-up per
// byte replaces the chain of range tests in the hot loop.
constexpr signed char Skip = -1;
constexpr signed char Stop = -2;

struct DecodeTables {
    signed char High[256];
    unsigned char Low[256];
};

const DecodeTables& Tables() {
    static const DecodeTables tables = [] {
        DecodeTables t{};
        for (int b = 0; b < 256; ++b) {
            int upper = b >= 'a' && b <= 'z' ? b - ('a' - 'A') : b;
            if (upper == '}')
                t.High[b] = Stop;
            else if (upper >= '0' && upper <= 'F')
                t.High[b] = static_cast<signed char>(HexDigitValue(static_cast<char>(upper)));
            else
                t.High[b] = Skip;
            t.Low[b] = static_cast<unsigned char>(HexDigitValue(static_cast<char>(b)));
        }
        return t;
    }();
    return tables;
}

#if defined(__SSE2__)
// Decodes 32 bytes that are all hexadecimal digits into 16 bytes; false (nothing written) when
// any of them is not one. Such a run decodes pair by pair exactly as the byte-wise rules do.
bool DecodeHexRun32(const unsigned char* in, unsigned char* out) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 16));
    const __m128i fold = _mm_set1_epi8(0x20);
    // Bytes of 128 and above compare as negative and so fail both range tests.
    auto letters = [&](__m128i v) {
        const __m128i w = _mm_or_si128(v, fold);
        return _mm_and_si128(_mm_cmpgt_epi8(w, _mm_set1_epi8('a' - 1)), _mm_cmpgt_epi8(_mm_set1_epi8('f' + 1), w));
    };
    auto digits = [&](__m128i v) {
        return _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8('0' - 1)), _mm_cmpgt_epi8(_mm_set1_epi8('9' + 1), v));
    };
    const __m128i letterA = letters(a);
    const __m128i letterB = letters(b);
    const __m128i valid = _mm_and_si128(_mm_or_si128(digits(a), letterA), _mm_or_si128(digits(b), letterB));
    if (_mm_movemask_epi8(valid) != 0xFFFF)
        return false;
    // A digit's value is its low nibble, a letter's its low nibble plus 9.
    const __m128i nibble = _mm_set1_epi8(0x0F);
    const __m128i nine = _mm_set1_epi8(9);
    const __m128i va = _mm_add_epi8(_mm_and_si128(a, nibble), _mm_and_si128(letterA, nine));
    const __m128i vb = _mm_add_epi8(_mm_and_si128(b, nibble), _mm_and_si128(letterB, nine));
    // Each 16-bit lane holds a pair: the high half in its low byte, the low half in its high byte.
    const __m128i lowByte = _mm_set1_epi16(0x00FF);
    const __m128i pa = _mm_or_si128(_mm_slli_epi16(_mm_and_si128(va, lowByte), 4), _mm_srli_epi16(va, 8));
    const __m128i pb = _mm_or_si128(_mm_slli_epi16(_mm_and_si128(vb, lowByte), 4), _mm_srli_epi16(vb, 8));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(pa, pb));
    return true;
}
#endif

#if defined(QUILLAN_WIDE_SCAN)
// DecodeHexRun32 for 64 digits into 32 bytes, where AVX2 is available.
__attribute__((target("avx2"))) bool DecodeHexRun64(const unsigned char* in, unsigned char* out) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 32));
    const __m256i fold = _mm256_set1_epi8(0x20);
    const __m256i belowA = _mm256_set1_epi8('a' - 1);
    const __m256i aboveF = _mm256_set1_epi8('f' + 1);
    const __m256i below0 = _mm256_set1_epi8('0' - 1);
    const __m256i above9 = _mm256_set1_epi8('9' + 1);
    const __m256i wa = _mm256_or_si256(a, fold);
    const __m256i wb = _mm256_or_si256(b, fold);
    const __m256i letterA = _mm256_and_si256(_mm256_cmpgt_epi8(wa, belowA), _mm256_cmpgt_epi8(aboveF, wa));
    const __m256i letterB = _mm256_and_si256(_mm256_cmpgt_epi8(wb, belowA), _mm256_cmpgt_epi8(aboveF, wb));
    const __m256i digitA = _mm256_and_si256(_mm256_cmpgt_epi8(a, below0), _mm256_cmpgt_epi8(above9, a));
    const __m256i digitB = _mm256_and_si256(_mm256_cmpgt_epi8(b, below0), _mm256_cmpgt_epi8(above9, b));
    const __m256i valid = _mm256_and_si256(_mm256_or_si256(digitA, letterA), _mm256_or_si256(digitB, letterB));
    if (static_cast<unsigned>(_mm256_movemask_epi8(valid)) != 0xFFFFFFFFu)
        return false;
    const __m256i nibble = _mm256_set1_epi8(0x0F);
    const __m256i nine = _mm256_set1_epi8(9);
    const __m256i va = _mm256_add_epi8(_mm256_and_si256(a, nibble), _mm256_and_si256(letterA, nine));
    const __m256i vb = _mm256_add_epi8(_mm256_and_si256(b, nibble), _mm256_and_si256(letterB, nine));
    const __m256i lowByte = _mm256_set1_epi16(0x00FF);
    const __m256i pa = _mm256_or_si256(_mm256_slli_epi16(_mm256_and_si256(va, lowByte), 4), _mm256_srli_epi16(va, 8));
    const __m256i pb = _mm256_or_si256(_mm256_slli_epi16(_mm256_and_si256(vb, lowByte), 4), _mm256_srli_epi16(vb, 8));
    // The pack works per 128-bit half; the permute puts the four quarters back in order.
    const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi16(pa, pb), 0xD8);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), packed);
    return true;
}
#endif

void PutWord(unsigned char* at, std::uint32_t value) {
    at[0] = static_cast<unsigned char>(value & 0xFF);
    at[1] = static_cast<unsigned char>((value >> 8) & 0xFF);
}

// Decodes the picture data of a zero-terminated run of `len` bytes (a suffix of the pass's
// line, or a caller's string) into `out`: the placeable header, then the bytes from the first
// "010009" on. False, and `out` left empty, when there is no such data.
bool DecodeMetafile(const char* text, std::size_t len, std::string& out) {
    out.clear();
    const std::size_t start = std::string_view(text, len).find("010009");
    if (start == std::string_view::npos)
        return false;
    const int width = ControlWordValueAt(text, "\\picw", 16);
    const int height = ControlWordValueAt(text, "\\pich", 16);

    unsigned char header[HeaderSize] = {};
    header[0] = 0xD7;
    header[1] = 0xCD;
    header[2] = 0xC6;
    header[3] = 0x9A;
    PutWord(header + 10, static_cast<std::uint32_t>(width));
    PutWord(header + 12, static_cast<std::uint32_t>(height));
    PutWord(header + 14, 2540);
    PutWord(header + 20, PlaceableHeaderChecksum(header));
    // Room for the bytes the digits up to the closing brace give, taken at once: a string grown
    // step by step takes fresh memory at each step, every page of it a fault. (The rest of the
    // line behind the picture may be long; it is not counted.)
    const void* brace = std::memchr(text + start, '}', len - start);
    const std::size_t digits =
        brace != nullptr ? static_cast<std::size_t>(static_cast<const char*>(brace) - text) - start : len - start;
    ReserveMapped(out, PictureRoom(HeaderSize + digits / 2 + 1));
    out.append(reinterpret_cast<const char*>(header), HeaderSize);

    // One forward sweep, decoded a piece at a time on the stack and appended to `out`.
    const DecodeTables& t = Tables();
    const auto* bytes = reinterpret_cast<const unsigned char*>(text);
    // Room behind a full piece for the 32 bytes of one run decoded at once.
    unsigned char buffer[Piece + 32];
    std::size_t filled = 0;
    std::size_t i = start;
#if defined(QUILLAN_WIDE_SCAN)
    const bool wide = bytescan::HasWide();
#endif
    while (i < len) {
        const signed char high = t.High[bytes[i]];
        if (high == Stop)
            break;
        if (high == Skip) {
            // A run of passed-over bytes (the line end between data lines) is skipped whole
            // before the fast path is tried again.
            do
                ++i;
            while (i < len && t.High[bytes[i]] == Skip);
            continue;
        }
#if defined(__SSE2__)
        // Fast path: 64 or 32 hexadecimal digits in a row, the bulk of every data line.
        std::size_t digits = 0;
#if defined(QUILLAN_WIDE_SCAN)
        if (wide && len - i >= 64 && DecodeHexRun64(bytes + i, buffer + filled))
            digits = 64;
#endif
        if (digits == 0 && len - i >= 32 && DecodeHexRun32(bytes + i, buffer + filled))
            digits = 32;
        if (digits != 0) {
            i += digits;
            filled += digits / 2;
            if (filled >= Piece) {
                out.append(reinterpret_cast<const char*>(buffer), filled);
                filled = 0;
            }
            continue;
        }
#endif
        ++i;
        // The byte behind a high digit is its low half whatever it is; past the end it
        // counts 0 and the sweep ends.
        const unsigned char low = i < len ? t.Low[bytes[i]] : 0;
        ++i;
        buffer[filled++] = static_cast<unsigned char>(high * 16 + low);
        if (filled >= Piece) {
            out.append(reinterpret_cast<const char*>(buffer), filled);
            filled = 0;
        }
    }
    out.append(reinterpret_cast<const char*>(buffer), filled);
    return true;
}

// Writes the metafile file of a picture text: through the pass's writer when there is one,
// else in place and put where it belongs at once.
void ExtractMetafileFrom(const char* text, std::size_t len, const std::string& filePath, TFileWriter* writer) {
    // Reused from picture to picture; a very large one does not keep its memory.
    thread_local std::string bytes;
    if (DecodeMetafile(text, len, bytes)) {
        if (writer != nullptr) {
            writer->WriteNewFile(filePath, bytes);
        } else {
            TFileWriter inPlace(false);
            inPlace.WriteNewFile(filePath, bytes);
            inPlace.CommitFiles();
            inPlace.CheckFiles();
        }
    }
    if (bytes.capacity() > MaxKeptBuffer)
        std::string().swap(bytes);
}

// Whether `text` holds `word` (ASCII case ignored). The group text is a view, not zero-terminated;
// it starts the search at each backslash, the first byte of every control word looked for.
bool ContainsIgnoringCase(std::string_view text, std::string_view word) {
    const auto upper = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; };
    for (std::size_t at = text.find(word[0]); at != std::string_view::npos && text.size() - at >= word.size();
         at = text.find(word[0], at + 1)) {
        std::size_t j = 1;
        while (j < word.size() && upper(text[at + j]) == upper(word[j]))
            ++j;
        if (j == word.size())
            return true;
    }
    return false;
}

} // namespace

int ControlWordValue(const std::string& text, const std::string& controlWord, int def) {
    return ControlWordValueAt(text.c_str(), controlWord.c_str(), def);
}

int HexDigitValue(char c) {
    const int value = HexDigit(c);
    return value < 0 ? 0 : value;
}

std::uint16_t PlaceableHeaderChecksum(const unsigned char* header) {
    std::uint16_t sum = 0;
    for (int i = 0; i < 20; i += 2)
        sum ^= static_cast<std::uint16_t>(header[i] | (header[i + 1] << 8));
    return sum;
}

void ExtractMetafile(const std::string& pictureText, const std::string& filePath) {
    ExtractMetafileFrom(pictureText.c_str(), pictureText.size(), filePath, nullptr);
}

void ConvertPicture(const THandOver& h) {
    std::string name("BMP");
    AppendDecimal4(name, h.ImageCounter);
    name += ".WMF";
    ++h.ImageCounter;
    h.Output += "\\{bmc ";
    h.Output += name;
    h.Output += "\\}";

    if (!ContainsIgnoringCase(h.GroupText, "\\WMETAFILE"))
        return;
    // The picture text runs from the resume position to the end of the line; it is a suffix
    // of the line, so it is decoded in place instead of copied.
    const std::size_t len = h.Line.size();
    std::size_t from = h.ResumePos > 0 ? static_cast<std::size_t>(h.ResumePos - 1) : 0;
    if (from > len)
        from = len;
    ExtractMetafileFrom(h.Line.data() + from, len - from, h.ImageFolder + name, h.Writer);
}
