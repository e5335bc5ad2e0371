#include "platform/SystemInfo.h"

#include "platform/Paths.h"

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <dlfcn.h>
#include <langinfo.h>
#include <sys/time.h>

// For the two functions' types and their names in this ICU version; the library itself is
// loaded when first needed.
#include <unicode/uloc.h>

namespace {

// The time format with the composite conversions spelled out, so that the byte after the
// hours can be found.
std::string ExpandedTimeFormat() {
    std::string format = LongTimeFormat();
    std::string result;
    for (std::size_t i = 0; i < format.size(); ++i) {
        if (format[i] == '%' && i + 1 < format.size()) {
            char c = format[i + 1];
            if (c == 'T') {
                result += "%H:%M:%S";
                ++i;
                continue;
            }
            if (c == 'R') {
                result += "%H:%M";
                ++i;
                continue;
            }
            if (c == 'r') {
                const char* ampm = nl_langinfo(T_FMT_AMPM);
                result += (ampm && *ampm) ? ampm : "%I:%M:%S %p";
                ++i;
                continue;
            }
        }
        result += format[i];
    }
    return result;
}

} // namespace

std::string GetTempFolder() {
    const char* dir = std::getenv("TMPDIR");
    // A full path: the project file names it as the folder of the pictures.
    std::string folder = ExpandFileName((dir && *dir) ? dir : "/tmp");
    if (folder.back() != '/')
        folder += '/';
    return folder;
}

namespace {

#define QUILLAN_NAME_TEXT(name) #name
// The name after macro expansion: ICU renames its functions per version (uloc_getLCID_72).
#define QUILLAN_SYMBOL_TEXT(name) QUILLAN_NAME_TEXT(name)

// ICU's locale functions, looked up in the library on first use: loading ICU takes about a
// third of the converter's start, and most documents name their own language.
struct TIcuLocale {
    decltype(&uloc_getDefault) GetDefault = nullptr;
    decltype(&uloc_getLCID) GetLcid = nullptr;

    TIcuLocale() {
        void* library = ::dlopen("libicuuc.so." QUILLAN_SYMBOL_TEXT(U_ICU_VERSION_MAJOR_NUM), RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr)
            return;
        GetDefault = reinterpret_cast<decltype(GetDefault)>(::dlsym(library, QUILLAN_SYMBOL_TEXT(uloc_getDefault)));
        GetLcid = reinterpret_cast<decltype(GetLcid)>(::dlsym(library, QUILLAN_SYMBOL_TEXT(uloc_getLCID)));
    }
};

} // namespace

constexpr std::uint32_t InvariantLcid = 0x007F;

int GetUserDefaultLCID() {
    static const TIcuLocale icu;
    std::uint32_t lcid = 0;
    if (icu.GetDefault != nullptr && icu.GetLcid != nullptr)
        lcid = icu.GetLcid(icu.GetDefault());
    // 0: a locale of no Windows language. 0x007F: the invariant locale, what the C and POSIX
    // locales map to, never a user's language on Windows.
    if (lcid == 0 || lcid == InvariantLcid)
        lcid = 1033;
    return static_cast<int>(lcid & 0xFFFF);
}

std::string LongTimeFormat() {
    const char* format = nl_langinfo(T_FMT);
    return (format && *format) ? format : "%H:%M:%S";
}

std::string ShortDateFormat() {
    const char* format = nl_langinfo(D_FMT);
    return (format && *format) ? format : "%m/%d/%y";
}

char TimeSeparator() {
    std::string format = ExpandedTimeFormat();
    for (std::size_t i = 0; i + 2 < format.size(); ++i) {
        if (format[i] == '%') {
            std::size_t conv = i + 1;
            // Skip the flag and width characters that glibc allows before the conversion.
            while (conv < format.size() &&
                   (format[conv] == '-' || format[conv] == '_' || format[conv] == '0' || format[conv] == '^' ||
                    format[conv] == '#' || format[conv] == 'E' || format[conv] == 'O'))
                ++conv;
            if (conv >= format.size())
                break;
            char c = format[conv];
            if (c == 'H' || c == 'I' || c == 'k' || c == 'l') {
                if (conv + 1 < format.size() && format[conv + 1] != '%')
                    return format[conv + 1];
                return ':';
            }
            i = conv;
        }
    }
    return ':';
}

char DecimalSeparator() {
    const char* radix = nl_langinfo(RADIXCHAR);
    return (radix && radix[0] && !radix[1]) ? radix[0] : '.';
}

double Now() {
    struct timeval tv {};
    ::gettimeofday(&tv, nullptr);
    time_t seconds = tv.tv_sec;
    struct tm local {};
    ::localtime_r(&seconds, &local);
    return EncodeDateTime(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                          local.tm_sec, static_cast<int>(tv.tv_usec / 1000));
}

std::string FormatLongTime(double dateTime) {
    double days = std::floor(dateTime);
    long long msecOfDay = std::llround((dateTime - days) * 86400000.0);
    if (msecOfDay >= 86400000)
        msecOfDay = 86399999;
    long long secondOfDay = msecOfDay / 1000;

    // Only the time fields are printed, but strftime wants a whole, valid date.
    struct tm t {};
    t.tm_year = 100;
    t.tm_mday = 1;
    t.tm_hour = static_cast<int>(secondOfDay / 3600);
    t.tm_min = static_cast<int>(secondOfDay / 60 % 60);
    t.tm_sec = static_cast<int>(secondOfDay % 60);
    t.tm_isdst = -1;
    char buffer[128];
    std::size_t n = std::strftime(buffer, sizeof buffer, LongTimeFormat().c_str(), &t);
    return std::string(buffer, n);
}
