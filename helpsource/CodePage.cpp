/*
 * Converts text between Windows code pages and UTF-8: whole strings with CodePageToUtf8 and single
 * code points with UnicodeToCodePage, while CharsetCodePage turns a font's character set number
 * into a code page. On Windows the system's tables do the work. Elsewhere ICU converters are
 * opened once per code page and kept in a map. ConverterLock guards that map and the code point
 * cache, and each shared converter is reset before use. ASCII-only input skips conversion
 * entirely.
 */
#include "helpsource/HelpSource.h"

#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>

#ifdef _WIN32
#include <windows.h>
#else
#include <unicode/ucnv.h>
#include <unicode/ucnv_err.h>
#include <unicode/ustring.h>
#endif

namespace {

#ifndef _WIN32

// Lets unique_ptr close an ICU converter when the map is destroyed.
struct TConverterClose {
    void operator()(UConverter* converter) const { ucnv_close(converter); }
};
using TConverter = std::unique_ptr<UConverter, TConverterClose>;

// ICU converters carry state between calls, so two threads must never use one at the same time.
// This lock serializes every use, including the code point cache.
std::mutex ConverterLock;

// ICU's name for a Windows code page.
std::string ConverterName(int codePage) {
    // For example, 1252 gives "windows-1252" and 850 gives "ibm-850".
    switch (codePage) {
    case 65001:
        return "UTF-8";
    case 10000:
        return "macintosh";
    case 437:
    case 850:
    case 852:
    case 866:
        return "ibm-" + std::to_string(codePage);
    default:
        return "windows-" + std::to_string(codePage);
    }
}

// The converter of a code page, opened once; null when ICU does not know the code page.
// The caller holds ConverterLock.
UConverter* ConverterFor(int codePage) {
    static std::map<int, TConverter> converters;
    auto found = converters.find(codePage);
    if (found != converters.end())
        return found->second.get();
    UErrorCode status = U_ZERO_ERROR;
    TConverter converter(ucnv_open(ConverterName(codePage).c_str(), &status));
    // A failed open leaves a null converter.
    if (U_FAILURE(status))
        converter.reset();
    if (converter) {
        // Exact mappings only: a character the code page lacks is no character of it.
        status = U_ZERO_ERROR;
        ucnv_setFromUCallBack(converter.get(), UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
    }
    // A null converter is stored too, so ICU is asked only once about a code page it lacks.
    return converters.emplace(codePage, std::move(converter)).first->second.get();
}
#endif

} // namespace

// Returns 0 when no code page applies (symbol, OEM or an unknown number), and the caller must
// handle that case.
int CharsetCodePage(int charset) {
    switch (charset) {
    case 0: // ANSI
    case 1: // default
        return 1252;
    case 77:
        return 10000;
    case 128:
        return 932;
    case 129:
        return 949;
    case 134:
        return 936;
    case 136:
        return 950;
    case 161:
        return 1253;
    case 162:
        return 1254;
    case 163:
        return 1258;
    case 177:
        return 1255;
    case 178:
        return 1256;
    case 186:
        return 1257;
    case 204:
        return 1251;
    case 222:
        return 874;
    case 238:
        return 1250;
    default: // 2 symbol, 255 OEM and the rest
        return 0;
    }
}

namespace {

// Text of ASCII bytes only reads the same in every code page and in UTF-8.
bool IsAscii(const std::string& bytes) {
    for (unsigned char c : bytes)
        if (c >= 0x80)
            return false;
    return true;
}

} // namespace

#ifdef _WIN32
// Windows converts with its own code page tables.

std::string CodePageToUtf8(const std::string& bytes, int codePage) {
    if (IsAscii(bytes) || codePage == 65001)
        return bytes;
    UINT page = static_cast<UINT>(codePage);
    // A code page the system does not know falls back to 1252.
    if (!::IsValidCodePage(page))
        page = 1252;
    const int size = static_cast<int>(bytes.size());
    // The first call only measures the result. On any failure the input bytes come back unchanged.
    const int wideLength = ::MultiByteToWideChar(page, 0, bytes.data(), size, nullptr, 0);
    if (wideLength <= 0)
        return bytes;
    std::wstring wide(static_cast<std::size_t>(wideLength), L'\0');
    ::MultiByteToWideChar(page, 0, bytes.data(), size, wide.data(), wideLength);
    const int length = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), wideLength, nullptr, 0, nullptr, nullptr);
    if (length <= 0)
        return bytes;
    std::string result(static_cast<std::size_t>(length), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), wideLength, result.data(), length, nullptr, nullptr);
    return result;
}

std::string UnicodeToCodePage(std::uint32_t codePoint, int codePage) {
    if (codePoint < 0x80)
        return std::string(1, static_cast<char>(codePoint));
    // Values past U+10FFFF and lone surrogates are not characters, so they give an empty string.
    if (codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF))
        return std::string();
    if (!::IsValidCodePage(static_cast<UINT>(codePage)))
        return std::string();
    wchar_t wide[2];
    int wideLength = 1;
    if (codePoint >= 0x10000) {
        // Splits the code point into a UTF-16 surrogate pair. For U+1F600, 0x1F600 >> 10 is 0x7D,
        // and 0xD7C0 + 0x7D gives 0xD83D; the low 10 bits, 0x200, give 0xDE00.
        wide[0] = static_cast<wchar_t>(0xD7C0 + (codePoint >> 10));
        wide[1] = static_cast<wchar_t>(0xDC00 | (codePoint & 0x3FF));
        wideLength = 2;
    } else {
        wide[0] = static_cast<wchar_t>(codePoint);
    }
    // Exact mappings only: a character the code page lacks, or has only a look-alike for, is no
    // character of it. UTF-8 and UTF-7 take neither flag nor the question.
    const bool utf = codePage == 65001 || codePage == 65000;
    char out[8];
    BOOL usedDefault = FALSE;
    const int n = ::WideCharToMultiByte(static_cast<UINT>(codePage), utf ? 0 : WC_NO_BEST_FIT_CHARS, wide, wideLength,
                                        out, sizeof out, nullptr, utf ? nullptr : &usedDefault);
    // A set usedDefault means the system substituted its default character, which is treated the
    // same as no mapping.
    if (n <= 0 || usedDefault)
        return std::string();
    return std::string(out, static_cast<std::size_t>(n));
}

#else

std::string CodePageToUtf8(const std::string& bytes, int codePage) {
    if (IsAscii(bytes) || codePage == 65001)
        return bytes;
    std::lock_guard<std::mutex> lock(ConverterLock);
    UConverter* converter = ConverterFor(codePage);
    if (converter == nullptr)
        converter = ConverterFor(1252);
    if (converter == nullptr)
        return bytes;
    // Clears any partial state left by the previous conversion on this shared converter.
    ucnv_reset(converter);
    std::u16string wide(bytes.size() * 2 + 1, u'\0');
    UErrorCode status = U_ZERO_ERROR;
    const int32_t length =
        ucnv_toUChars(converter, reinterpret_cast<UChar*>(wide.data()), static_cast<int32_t>(wide.size()), bytes.data(),
                      static_cast<int32_t>(bytes.size()), &status);
    if (U_FAILURE(status))
        return bytes;
    // One UTF-16 unit needs at most 3 UTF-8 bytes (a surrogate pair takes 4 bytes for 2 units), so
    // length * 3 + 1 is always enough.
    std::string result(static_cast<std::size_t>(length) * 3 + 1, '\0');
    int32_t written = 0;
    status = U_ZERO_ERROR;
    // Broken surrogates become U+FFFD instead of failing the whole string.
    u_strToUTF8WithSub(result.data(), static_cast<int32_t>(result.size()), &written,
                       reinterpret_cast<const UChar*>(wide.data()), length, 0xFFFD, nullptr, &status);
    if (U_FAILURE(status))
        return bytes;
    result.resize(static_cast<std::size_t>(written));
    return result;
}

std::string UnicodeToCodePage(std::uint32_t codePoint, int codePage) {
    if (codePoint < 0x80)
        return std::string(1, static_cast<char>(codePoint));
    if (codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF))
        return std::string();
    std::lock_guard<std::mutex> lock(ConverterLock);
    static std::unordered_map<std::uint64_t, std::string> cache;
    // The code page fills the high 32 bits and the code point the low 32. For example, 1252 and
    // U+20AC give 0x000004E4000020AC.
    const std::uint64_t key = (static_cast<std::uint64_t>(static_cast<std::uint32_t>(codePage)) << 32) | codePoint;
    auto found = cache.find(key);
    if (found != cache.end())
        return found->second;
    // An empty result is cached as well, so a code point the page lacks is not converted again.
    std::string result;
    if (UConverter* converter = ConverterFor(codePage)) {
        ucnv_reset(converter);
        UChar wide[2];
        int32_t wideLength = 0;
        if (codePoint >= 0x10000) {
            wide[0] = static_cast<UChar>(0xD7C0 + (codePoint >> 10));
            wide[1] = static_cast<UChar>(0xDC00 | (codePoint & 0x3FF));
            wideLength = 2;
        } else {
            wide[0] = static_cast<UChar>(codePoint);
            wideLength = 1;
        }
        char out[8];
        UErrorCode status = U_ZERO_ERROR;
        // Because of the stop callback, a character the page cannot map makes this call fail, and
        // the result stays empty.
        const int32_t n = ucnv_fromUChars(converter, out, sizeof out, wide, wideLength, &status);
        if (U_SUCCESS(status) && n > 0)
            result.assign(out, static_cast<std::size_t>(n));
    }
    // The cache holds at most the characters a document names with \uN.
    if (cache.size() < 65536)
        cache.emplace(key, result);
    return result;
}

#endif
