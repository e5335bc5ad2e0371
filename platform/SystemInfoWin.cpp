// The user's environment on Windows: the temporary folder, the language and the locale's
// texts come from the system.

#include <windows.h>

#include "platform/SystemInfo.h"

#include <cmath>
#include <vector>

namespace {

// A locale text of the user's default locale; empty when the system has none.
std::string LocaleText(LCTYPE type) {
    char buffer[128] = {};
    const int length = ::GetLocaleInfoA(LOCALE_USER_DEFAULT, type, buffer, sizeof buffer);
    return length > 1 ? std::string(buffer, static_cast<std::size_t>(length - 1)) : std::string();
}

// A picture of the locale ("HH:mm:ss", "dd/MM/yyyy") as a strftime format. Runs of a letter
// become the nearest conversion; quoted text is copied.
std::string StrftimeFormat(const std::string& picture) {
    std::string result;
    for (std::size_t i = 0; i < picture.size();) {
        const char c = picture[i];
        std::size_t run = 1;
        while (i + run < picture.size() && picture[i + run] == c)
            ++run;
        if (c == '\'') {
            std::size_t end = picture.find('\'', i + 1);
            if (end == std::string::npos)
                end = picture.size();
            result += picture.substr(i + 1, end - i - 1);
            i = end + 1;
            continue;
        }
        // A single letter is a number without leading zero: the C runtime's "#" flag.
        const bool bare = run == 1;
        switch (c) {
        case 'H':
            result += bare ? "%#H" : "%H";
            break;
        case 'h':
            result += bare ? "%#I" : "%I";
            break;
        case 'm':
            result += bare ? "%#M" : "%M";
            break;
        case 's':
            result += bare ? "%#S" : "%S";
            break;
        case 't':
            result += "%p";
            break;
        case 'd':
            result += run >= 4 ? "%A" : run == 3 ? "%a" : bare ? "%#d" : "%d";
            break;
        case 'M':
            result += run >= 4 ? "%B" : run == 3 ? "%b" : bare ? "%#m" : "%m";
            break;
        case 'y':
            result += run >= 3 ? "%Y" : "%y";
            break;
        case '%':
            result += "%%";
            break;
        default:
            result.append(run, c);
            break;
        }
        i += run;
    }
    return result;
}

} // namespace

std::string GetTempFolder() {
    // The system's folder ends with "\"; a longer path than the buffer gets a bigger buffer.
    std::vector<char> buffer(1024);
    for (;;) {
        const DWORD length = ::GetTempPathA(static_cast<DWORD>(buffer.size()), buffer.data());
        if (length == 0)
            return {};
        if (length < buffer.size())
            return std::string(buffer.data(), length);
        buffer.resize(length + 1);
    }
}

std::string LongTimeFormat() {
    const std::string picture = LocaleText(LOCALE_STIMEFORMAT);
    return picture.empty() ? "%H:%M:%S" : StrftimeFormat(picture);
}

std::string ShortDateFormat() {
    const std::string picture = LocaleText(LOCALE_SSHORTDATE);
    return picture.empty() ? "%m/%d/%y" : StrftimeFormat(picture);
}

char TimeSeparator() {
    // The byte behind the hours in the long time format, as on other systems.
    const std::string picture = LocaleText(LOCALE_STIMEFORMAT);
    const std::size_t hours = picture.find_first_of("Hh");
    if (hours != std::string::npos) {
        const std::size_t behind = picture.find_first_not_of(picture[hours], hours);
        if (behind != std::string::npos && picture[behind] != '\'')
            return picture[behind];
    }
    return ':';
}

char DecimalSeparator() {
    const std::string text = LocaleText(LOCALE_SDECIMAL);
    return text.size() == 1 ? text[0] : '.';
}

double Now() {
    SYSTEMTIME t{};
    ::GetLocalTime(&t);
    return EncodeDateTime(t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond, t.wMilliseconds);
}

std::string FormatLongTime(double dateTime) {
    const double days = std::floor(dateTime);
    long long msecOfDay = std::llround((dateTime - days) * 86400000.0);
    if (msecOfDay >= 86400000)
        msecOfDay = 86399999;
    const long long secondOfDay = msecOfDay / 1000;

    // Only the time fields are formatted, but the system wants a whole, valid date.
    SYSTEMTIME t{};
    t.wYear = 2000;
    t.wMonth = 1;
    t.wDay = 1;
    t.wHour = static_cast<WORD>(secondOfDay / 3600);
    t.wMinute = static_cast<WORD>(secondOfDay / 60 % 60);
    t.wSecond = static_cast<WORD>(secondOfDay % 60);
    char buffer[128] = {};
    const int length = ::GetTimeFormatA(LOCALE_USER_DEFAULT, 0, &t, nullptr, buffer, sizeof buffer);
    return length > 1 ? std::string(buffer, static_cast<std::size_t>(length - 1)) : std::string();
}
