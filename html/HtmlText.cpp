/*
 * Turns help text into what the site's pages need: HTML-escaped UTF-8, file names for topic pages,
 * language tags, and CSS numbers and colours. TCodePageText opens one ICU converter for a Windows
 * code page. For a code page with one byte per character, it also fills a 256-entry table by
 * passing each byte through its own ToUtf8, so callers can look bytes up instead of converting
 * them. UniquePageName keeps its state in the caller's set of taken names, so calling it once per
 * topic in a fixed order gives the same distinct names each time. The Append functions add to the
 * caller's string, and the number writers match printf's output without calling it in the common
 * cases.
 */
#include "html/HtmlText.h"

#include <unicode/ucnv.h>
#include <unicode/uloc.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <vector>

void AppendHtmlEscaped(std::string& out, const std::string& text) {
    // Runs without markup characters are appended whole.
    const char* p = text.data();
    const char* end = p + text.size();
    // Each pass copies the plain run [p, q) in one append, then writes one reference; for example,
    // `a<b` becomes "a", "&lt;", "b".
    while (p < end) {
        const char* q = p;
        while (q < end && *q != '&' && *q != '<' && *q != '>' && *q != '"')
            ++q;
        out.append(p, static_cast<std::size_t>(q - p));
        if (q == end)
            break;
        switch (*q) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        // Only '"' reaches here, because the scan above stops only on the four markup characters.
        default:
            out += "&quot;";
        }
        p = q + 1;
    }
}

std::string HtmlEscape(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    AppendHtmlEscaped(out, text);
    return out;
}

std::string UniquePageName(const std::string& context, std::unordered_set<std::string>& taken) {
    static const char Hex[] = "0123456789ABCDEF";
    std::string base;
    // Bytes are tested as unsigned char, so UTF-8 bytes of 0x80 and above are hex-encoded; for
    // example, the context "a b" gives "a_20b".
    for (unsigned char c : context) {
        if (std::isalnum(c) || c == '-') {
            base += static_cast<char>(c);
        } else {
            base += '_';
            // An underscore is kept as a bare '_', with no hex digits.
            if (c != '_') {
                base += Hex[c >> 4];
                base += Hex[c & 15];
            }
        }
    }
    if (base.empty())
        base = "topic";
    // Long names are cut so that the file name stays well inside the usual 255-byte limit.
    if (base.size() > 200)
        base.resize(200);
    auto lower = [](std::string s) {
        for (char& c : s)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return s;
    };
    std::string name = base;
    // Names are compared in lower case, so "Intro" and "intro" do not both pass; the second gets
    // "intro-2", then "intro-3" and so on.
    for (int n = 2; taken.count(lower(name)) != 0; ++n)
        name = base + "-" + std::to_string(n);
    // The lower-case form without ".html" is stored, which is what the loop above looks up on
    // later calls.
    taken.insert(lower(name));
    return name + ".html";
}

std::string LanguageTagFromLcid(unsigned lcid) {
    char locale[ULOC_FULLNAME_CAPACITY] = {};
    UErrorCode status = U_ZERO_ERROR;
    const int32_t length = uloc_getLocaleForLCID(lcid, locale, sizeof locale, &status);
    if (U_FAILURE(status) || length <= 0)
        return "en";
    char tag[ULOC_FULLNAME_CAPACITY] = {};
    status = U_ZERO_ERROR;
    // The `true` asks ICU for a strict tag; a failure, an empty tag or "und" all fall back to
    // "en".
    uloc_toLanguageTag(locale, tag, sizeof tag, true, &status);
    if (U_FAILURE(status) || tag[0] == '\0' || std::string(tag) == "und")
        return "en";
    return tag;
}

TCodePageText::TCodePageText(unsigned codePage) {
    // Code page 0 and 20127 need no converter: bytes below 0x80 map to themselves and every other
    // byte maps to U+FFFD.
    if (codePage == 0 || codePage == 20127) {
        FSingleByte = true;
        for (int b = 0; b < 256; ++b) {
            const std::string utf8 = b < 0x80 ? std::string(1, static_cast<char>(b)) : std::string("\xEF\xBF\xBD");
            FTable[b].Length = static_cast<unsigned char>(utf8.size());
            std::copy(utf8.begin(), utf8.end(), FTable[b].Bytes);
        }
        return;
    }
    FAscii = false;
    UErrorCode status = U_ZERO_ERROR;
    // 65001 is UTF-8; any other number is first tried under ICU's "windows-" name.
    const std::string name = codePage == 65001 ? "UTF-8" : "windows-" + std::to_string(codePage);
    UConverter* converter = ucnv_open(name.c_str(), &status);
    if (U_FAILURE(status)) {
        // Not a Windows code page ICU knows by that name: try the IBM number (437, 850...).
        status = U_ZERO_ERROR;
        converter = ucnv_open(("ibm-" + std::to_string(codePage)).c_str(), &status);
    }
    // When neither name opens, windows-1252 is used, so an unknown code page is read as 1252
    // rather than failing.
    if (U_FAILURE(status)) {
        status = U_ZERO_ERROR;
        converter = ucnv_open("windows-1252", &status);
    }
    FConverter = U_SUCCESS(status) ? converter : nullptr;
    // A converter whose characters can take several bytes is left for ToUtf8 alone, and
    // FSingleByte stays false, so ByteTable gives null.
    if (FConverter && ucnv_getMaxCharSize(converter) != 1)
        return;
    // One byte, one character: each byte's text is looked up instead of converted.
    FSingleByte = true;
    for (int b = 0; b < 256; ++b) {
        // FConverter must already be set here, because the table is built by this object's own
        // conversion; if no converter opened, high bytes come out as U+FFFD.
        const std::string utf8 = ToUtf8(std::string(1, static_cast<char>(b)));
        TByteText& entry = FTable[b];
        // The length is capped at the four bytes an entry holds.
        entry.Length = static_cast<unsigned char>(std::min<std::size_t>(utf8.size(), sizeof entry.Bytes));
        std::copy(utf8.begin(), utf8.begin() + entry.Length, entry.Bytes);
    }
}

TCodePageText::~TCodePageText() {
    if (FConverter)
        ucnv_close(static_cast<UConverter*>(FConverter));
}

std::string TCodePageText::ToUtf8(const std::string& bytes) const {
    bool ascii = true;
    for (unsigned char c : bytes) {
        if (c >= 0x80) {
            ascii = false;
            break;
        }
    }
    // Pure ASCII is returned unchanged without touching ICU, which also covers the empty string.
    if (ascii || !FConverter) {
        if (ascii)
            return bytes;
        std::string out;
        for (unsigned char c : bytes)
            out += c < 0x80 ? std::string(1, static_cast<char>(c)) : std::string("\xEF\xBF\xBD");
        return out;
    }
    UConverter* converter = static_cast<UConverter*>(FConverter);
    // The reset clears any partial character left in the shared converter by an earlier call.
    ucnv_reset(converter);
    std::vector<UChar> wide(bytes.size() * 2 + 4);
    UErrorCode status = U_ZERO_ERROR;
    const int32_t wideLength = ucnv_toUChars(converter, wide.data(), static_cast<int32_t>(wide.size()), bytes.data(),
                                             static_cast<int32_t>(bytes.size()), &status);
    // On an ICU failure the whole result is empty, not partly converted.
    if (U_FAILURE(status))
        return std::string();
    std::string out;
    out.reserve(static_cast<std::size_t>(wideLength) * 3);
    for (int32_t i = 0; i < wideLength; ++i) {
        std::uint32_t c = wide[i];
        // A high surrogate followed by a low one makes one code point; for example, D83D DE00
        // gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, written below as four bytes.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < wideLength && wide[i + 1] >= 0xDC00 && wide[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (wide[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;
        }
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

bool IsValidUtf8(const std::string& text) {
    const std::size_t n = text.size();
    for (std::size_t i = 0; i < n;) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        std::size_t extra;
        std::uint32_t min;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            extra = 1;
            min = 0x80;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2;
            min = 0x800;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3;
            min = 0x10000;
        } else {
            return false;
        }
        // The continuation bytes are at i+1..i+extra, so i + extra must be below n; a lead byte
        // cut off at the end fails.
        if (i + extra >= n)
            return false;
        // The lead byte keeps 5, 4 or 3 payload bits for 1, 2 or 3 continuation bytes.
        std::uint32_t value = c & (0x3F >> extra);
        for (std::size_t k = 1; k <= extra; ++k) {
            const unsigned char d = static_cast<unsigned char>(text[i + k]);
            if ((d & 0xC0) != 0x80)
                return false;
            value = (value << 6) | (d & 0x3F);
        }
        // This rejects overlong forms (C0 80 decodes to 0, below 0x80), values past U+10FFFF and
        // surrogates.
        if (value < min || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
            return false;
        i += extra + 1;
    }
    return true;
}

void AppendCssPoints(std::string& out, int twips) {
    // Below 1000 points a twentieth has at most five significant digits, which "%g" writes in
    // full; the rest goes through printf.
    if (twips <= -20000 || twips >= 20000) {
        char buffer[32];
        std::snprintf(buffer, sizeof buffer, "%g", twips / 20.0);
        out += buffer;
        return;
    }
    // Inside ±20000 twips the whole points are at most 999, so three digits are enough.
    if (twips < 0) {
        out += '-';
        twips = -twips;
    }
    const int whole = twips / 20;
    if (whole >= 100)
        out += static_cast<char>('0' + whole / 100);
    if (whole >= 10)
        out += static_cast<char>('0' + whole / 10 % 10);
    out += static_cast<char>('0' + whole % 10);
    // A twentieth of a point is 0.05, so the remainder times 5 gives hundredths; for example, 250
    // twips gives "12.5", 7 gives "0.35" and -30 gives "-1.5".
    const int hundredths = twips % 20 * 5;
    if (hundredths != 0) {
        out += '.';
        out += static_cast<char>('0' + hundredths / 10);
        if (hundredths % 10 != 0)
            out += static_cast<char>('0' + hundredths % 10);
    }
}

void AppendRatio2(std::string& out, int numerator, int denominator) {
    // The quotient in hundredths, rounded as the exact fraction is; a fraction halfway between
    // two hundredths depends on the nearest double, and goes through printf.
    const long long scaled = 100LL * numerator;
    // Capping the numerator at a million keeps 100 × numerator far inside long long; other inputs
    // go through printf.
    const bool usual = numerator > 0 && denominator > 0 && numerator <= 1000000;
    long long hundredths = usual ? scaled / denominator : 0;
    const long long twiceRest = usual ? 2 * (scaled % denominator) : 0;
    // Twice the remainder is compared with the denominator to round to nearest; for example, 2/3
    // gives 66 with remainder 2, and 4 > 3 makes it "0.67", while an exact half such as 1/8 goes
    // through printf.
    if (!usual || twiceRest == denominator) {
        char buffer[64];
        std::snprintf(buffer, sizeof buffer, "%.2f", static_cast<double>(numerator) / denominator);
        out += buffer;
        return;
    }
    if (twiceRest > denominator)
        ++hundredths;
    out += std::to_string(hundredths / 100);
    out += '.';
    out += static_cast<char>('0' + hundredths / 10 % 10);
    out += static_cast<char>('0' + hundredths % 10);
}

void AppendCssColor(std::string& out, unsigned char red, unsigned char green, unsigned char blue) {
    static const char Digits[] = "0123456789abcdef";
    // The array has seven characters and no terminator, all of which are appended; for example,
    // (255, 128, 0) gives "#ff8000".
    const char text[7] = {'#',
                          Digits[red >> 4],
                          Digits[red & 15],
                          Digits[green >> 4],
                          Digits[green & 15],
                          Digits[blue >> 4],
                          Digits[blue & 15]};
    out.append(text, sizeof text);
}
