/*
 * Converts date-time values to and from text with strftime formats. Output goes through Decode,
 * which turns a value into calendar fields, then Format, which puts them in a struct tm for
 * strftime; date formats first pass WithFullYear. Input goes through Scan, which walks the format
 * and fills a TScan from the text with digit runs and locale names from nl_langinfo, then DateOf
 * and TimeOf, which check the fields and turn them into whole days and a fraction of the day. Any
 * failure raises EConvertError through Fail. The overloads without a format argument take the
 * platform's ShortDateFormat and LongTimeFormat.
 */
#include "querydialog/DateTimeText.h"

#include "platform/Exceptions.h"
#include "platform/SystemInfo.h"
#include "util/DelUtil.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ctime>
#include <langinfo.h>

namespace {

constexpr long long MsecPerDay = 86400000;
// 0001-01-01 and 9999-12-31 as days since 1899-12-30.
constexpr double FirstDay = -693593.0;
constexpr double LastDay = 2958465.0;

// Calendar fields of one value: month and day start at 1, while weekday counts from Sunday = 0 and
// yearDay from 1 January = 0, as struct tm does.
struct TDecoded {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, weekday = 0, yearDay = 0;
};

bool IsLeapYear(int year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// month must be 1 to 12, since it indexes the table directly.
int DaysInMonth(int year, int month) {
    static const int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && IsLeapYear(year) ? 29 : days[month - 1];
}

// Splits a value into calendar date and time of day; false outside the years 1 to 9999.
bool Decode(double value, TDecoded& d) {
    // NaN, infinities and values before 0001-01-01 or from 10000-01-01 on are refused; the whole
    // of 9999-12-31 lies below LastDay + 1 and is accepted.
    if (!std::isfinite(value) || value < FirstDay || value >= LastDay + 1.0)
        return false;
    // floor rather than truncation, so that the fraction always counts forward from its day: -0.25
    // is day -1 at 18:00.
    long long days = static_cast<long long>(std::floor(value));
    long long msec = std::llround((value - static_cast<double>(days)) * static_cast<double>(MsecPerDay));
    if (msec >= MsecPerDay) { // rounding reached midnight: the next day starts
        msec = 0;
        ++days;
    }
    // A value late on 9999-12-31 that rounds up to midnight would fall on 10000-01-01, so it is
    // refused here.
    if (days > static_cast<long long>(LastDay))
        return false;
    // Civil date from days since 1970-01-01 (proleptic Gregorian calendar).
    long long z = days - 25569 + 719468;
    // z counts days from a year that starts on 1 March, which makes the leap day the last day of
    // its year. era is a 400-year cycle of 146097 days, floored for negative z; doe is the day
    // within the era, yoe the year within the era and doy the day within that March-based year.
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const long long doe = z - era * 146097;
    const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // mp counts months from March (0 = March, 9 = December, 11 = February). January and February
    // belong to the next calendar year, hence the +1 on the year. For value 0: z = 693899, era 4,
    // doe 109511, yoe 299, doy 304, mp 9, which gives day 30, month 12 and year 1899.
    const long long mp = (5 * doy + 2) / 153;
    d.day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    d.month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    d.year = static_cast<int>(yoe + era * 400 + (d.month <= 2 ? 1 : 0));
    // 1899-12-30 was a Saturday.
    d.weekday = static_cast<int>(((days % 7) + 7 + 6) % 7);
    d.yearDay = 0;
    for (int m = 1; m < d.month; ++m)
        d.yearDay += DaysInMonth(d.year, m);
    d.yearDay += d.day - 1;
    // msec is already rounded to the millisecond; the division then drops the milliseconds, so
    // 12:00:00.999 shows as 12:00:00.
    const long long seconds = msec / 1000;
    d.hour = static_cast<int>(seconds / 3600);
    d.minute = static_cast<int>(seconds / 60 % 60);
    d.second = static_cast<int>(seconds % 60);
    return true;
}

// A two-digit year would lose the century, and a year below 1000 shown with fewer digits would
// read back as a two-digit one: years are shown with four digits.
std::string WithFullYear(const std::string& format) {
    std::string result;
    for (std::size_t i = 0; i < format.size(); ++i) {
        if (format[i] == '%' && i + 1 < format.size()) {
            const char c = format[i + 1];
            // %y and %Y both become %04Y, and %D and %F, which carry a year inside them, are
            // spelled out with it. For example, '%d/%m/%y' becomes '%d/%m/%04Y'. Flags between '%'
            // and the letter are copied as they stand.
            if (c == 'y' || c == 'Y')
                result += "%04Y";
            else if (c == 'D')
                result += "%m/%d/%04Y";
            else if (c == 'F')
                result += "%04Y-%m-%d";
            else
                result.append(format, i, 2);
            ++i;
        } else {
            result += format[i];
        }
    }
    return result;
}

std::string Format(const TDecoded& d, const std::string& format) {
    if (format.empty())
        return std::string();
    // The fields are set directly and never normalised through mktime, so weekday and day of year
    // must already agree with the date.
    struct tm t {};
    t.tm_year = d.year - 1900;
    t.tm_mon = d.month - 1;
    t.tm_mday = d.day;
    t.tm_hour = d.hour;
    t.tm_min = d.minute;
    t.tm_sec = d.second;
    t.tm_wday = d.weekday;
    t.tm_yday = d.yearDay;
    t.tm_isdst = 0;
    char buffer[256];
    // strftime returns 0 when the result would not fit in 256 bytes, and that gives empty text.
    const std::size_t n = std::strftime(buffer, sizeof buffer, format.c_str(), &t);
    return std::string(buffer, n);
}

// What a scan has read so far; -1 for a part not read.
struct TScan {
    // The scan refers to the text rather than copying it. The text must outlive the scan, and the
    // copies made for trial matches read the same text.
    const std::string& text;
    std::size_t pos = 0;
    // yearDigits records how many digits the year had, for DateOf's century rule.
    int year = -1, yearDigits = 0, month = -1, day = -1;
    // pm is the index of the matched AM/PM name: 0 for the first, 1 for the second, and -1 when no
    // mark was read.
    int hour = -1, minute = -1, second = -1, pm = -1;
    bool hour12 = false;
    explicit TScan(const std::string& t) : text(t) {}
};

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

void SkipBlanks(TScan& s) {
    while (s.pos < s.text.size() && IsBlank(s.text[s.pos]))
        ++s.pos;
}

// Looks past blanks without moving pos, and is true when only blanks remain.
bool AtEnd(TScan& s) {
    std::size_t p = s.pos;
    while (p < s.text.size() && IsBlank(s.text[p]))
        ++p;
    return p == s.text.size();
}

// Reads at most maxDigits digits after any blanks, so '1230' against '%H%M' gives 12 and 30. It
// fails when there is no digit; value is zeroed even then, but a failed read ends the scan.
bool ReadNumber(TScan& s, int maxDigits, int& value, int* digits = nullptr) {
    SkipBlanks(s);
    int n = 0;
    value = 0;
    while (n < maxDigits && s.pos < s.text.size() && s.text[s.pos] >= '0' && s.text[s.pos] <= '9') {
        value = value * 10 + (s.text[s.pos] - '0');
        ++s.pos;
        ++n;
    }
    if (digits)
        *digits = n;
    return n > 0;
}

// Upper-cases ASCII letters only; every other byte, such as those of UTF-8 names, must match
// exactly.
unsigned char Fold(char c) {
    const auto b = static_cast<unsigned char>(c);
    return b >= 'a' && b <= 'z' ? static_cast<unsigned char>(b - 32) : b;
}

// Matches the longest of the locale's names items first..first+count-1; gives its index or -1.
int MatchName(TScan& s, int first, int count) {
    SkipBlanks(s);
    int best = -1;
    std::size_t bestLength = 0;
    for (int i = 0; i < count; ++i) {
        const char* name = nl_langinfo(static_cast<nl_item>(first + i));
        const std::size_t length = name ? std::strlen(name) : 0;
        // Only a strictly longer match replaces the best, so among names of equal length the
        // earlier item wins. When nothing matches, pos stays where it was and -1 is returned. The
        // items are addressed as first + i.
        if (length <= bestLength || s.pos + length > s.text.size())
            continue;
        bool same = true;
        for (std::size_t k = 0; k < length && same; ++k)
            same = Fold(s.text[s.pos + k]) == Fold(name[k]);
        if (same) {
            best = i;
            bestLength = length;
        }
    }
    s.pos += bestLength;
    return best;
}

// Full and abbreviated month names are both tried from the same place. The full name wins when it
// matched and reaches at least as far, so 'September' is not read as 'Sep' followed by 'tember'.
// Otherwise the abbreviation's index and position are taken: -1 and an unmoved position when
// neither matched.
int MatchMonth(TScan& s) {
    TScan full = s;
    const int month = MatchName(full, MON_1, 12);
    TScan shortName = s;
    const int shortMonth = MatchName(shortName, ABMON_1, 12);
    if (month >= 0 && full.pos >= shortName.pos) {
        s.pos = full.pos;
        return month;
    }
    s.pos = shortName.pos;
    return shortMonth;
}

// The conversions that may be missing at the end of the text: seconds, the AM/PM mark and a
// year that ends the date.
bool OnlyOptionalLeft(const std::string& format, std::size_t i) {
    // Literal characters are passed over, and a '%' followed only by flags counts as optional. For
    // example, with '%d/%m/%Y' and the text '5/3', the part '/%Y' remains after the month, so the
    // scan succeeds without a year.
    for (; i < format.size(); ++i) {
        if (format[i] != '%')
            continue;
        std::size_t j = i + 1;
        while (j < format.size() && std::strchr("-_0123456789^#EO", format[j]))
            ++j;
        if (j >= format.size())
            return true;
        if (!std::strchr("SpPyYnt%", format[j]))
            return false;
        i = j;
    }
    return true;
}

// Walks the format and the text together and stores each number or name it reads in s. It is true
// once the format is used up, or once the text is used up and only optional conversions remain.
// Text may still be left after success, so callers check AtEnd themselves.
bool Scan(TScan& s, const std::string& format) {
    std::size_t i = 0;
    while (i < format.size()) {
        if (AtEnd(s) && OnlyOptionalLeft(format, i))
            return true;
        const char c = format[i];
        if (c == '%' && i + 1 < format.size()) {
            // Flags and widths are skipped and never applied, so '%#H' from a Windows picture and
            // '%04Y' from WithFullYear scan as %H and %Y.
            std::size_t j = i + 1;
            while (j < format.size() && std::strchr("-_0123456789^#EO", format[j]))
                ++j;
            if (j >= format.size())
                return false;
            const char conversion = format[j];
            i = j + 1;
            bool ok = true;
            switch (conversion) {
            case 'd':
            case 'e':
                ok = ReadNumber(s, 2, s.day);
                break;
            case 'm':
                ok = ReadNumber(s, 2, s.month);
                break;
            case 'y':
            case 'Y':
                // Reads up to four digits whether the format says %y or %Y; the digit count
                // decides the century in DateOf.
                ok = ReadNumber(s, 4, s.year, &s.yearDigits);
                break;
            case 'H':
            case 'k':
                ok = ReadNumber(s, 2, s.hour);
                break;
            case 'I':
            case 'l':
                ok = ReadNumber(s, 2, s.hour);
                s.hour12 = true;
                break;
            case 'M':
                ok = ReadNumber(s, 2, s.minute);
                break;
            case 'S':
                ok = ReadNumber(s, 2, s.second);
                break;
            case 'p':
            case 'P': {
                // Matching the second name sets pm = 1, which TimeOf reads as afternoon.
                const int mark = MatchName(s, AM_STR, 2);
                if (mark >= 0)
                    s.pm = mark;
                break; // a missing mark is allowed: the hour then stands as typed
            }
            case 'b':
            case 'B':
            case 'h': {
                const int month = MatchMonth(s);
                ok = month >= 0;
                // When no name matched, month becomes 0, but ok is false and the scan ends.
                s.month = month + 1;
                break;
            }
            case 'a':
            case 'A': {
                // The weekday name is read and dropped, and never checked against the date. The
                // position moves to the further end of the full and abbreviated matches.
                TScan full = s;
                TScan shortName = s;
                const bool longDay = MatchName(full, DAY_1, 7) >= 0;
                const bool shortDay = MatchName(shortName, ABDAY_1, 7) >= 0;
                ok = longDay || shortDay;
                s.pos = std::max(longDay ? full.pos : 0, shortDay ? shortName.pos : 0);
                break;
            }
            case 'D':
                // Compound conversions recurse on the same scan, so their fields land in s and
                // their own trailing seconds or year may be missing.
                ok = Scan(s, "%m/%d/%y");
                break;
            case 'F':
                ok = Scan(s, "%Y-%m-%d");
                break;
            case 'T':
                ok = Scan(s, "%H:%M:%S");
                break;
            case 'R':
                ok = Scan(s, "%H:%M");
                break;
            case 'r': {
                const char* ampm = nl_langinfo(T_FMT_AMPM);
                // Uses the locale's 12-hour time format, or a fixed one when the locale has none.
                ok = Scan(s, ampm && *ampm ? ampm : "%I:%M:%S %p");
                break;
            }
            case 'n':
            case 't':
                SkipBlanks(s);
                break;
            case '%':
                ok = s.pos < s.text.size() && s.text[s.pos] == '%';
                s.pos += ok ? 1 : 0;
                break;
            default:
                ok = false;
                break;
            }
            if (!ok)
                return false;
        } else if (IsBlank(c) || c == '\n') {
            // A blank or newline in the format matches any number of blanks or tabs, including
            // none, so '%H : %M' reads '10:30'.
            SkipBlanks(s);
            ++i;
        } else {
            // Any other format character must appear as it is, with letter case compared.
            if (s.pos >= s.text.size() || s.text[s.pos] != c)
                return false;
            ++s.pos;
            ++i;
        }
    }
    return true;
}

// Gives 2000 when the clock's value is outside the years 1 to 9999.
int CurrentYear() {
    TDecoded now;
    return Decode(Now(), now) ? now.year : 2000;
}

// Days of the scanned date, or false when it is not a calendar date.
bool DateOf(const TScan& s, double& days) {
    // Day and month must have been read. The day's upper limit is checked only once the year is
    // known, so that 29 February is tested against the right year.
    if (s.month < 1 || s.month > 12 || s.day < 1)
        return false;
    int year = s.year;
    // A year missing from the text is the current one. A one- or two-digit year is put in the
    // current century and moved on a century when it would be more than 50 years before the
    // current year: in 2080, '25' gives 2125 and '40' gives 2040.
    if (year < 0) {
        year = CurrentYear();
    } else if (s.yearDigits <= 2) {
        const int current = CurrentYear();
        year += current / 100 * 100;
        if (year < current - 50)
            year += 100;
    }
    if (year < 1 || year > 9999 || s.day > DaysInMonth(year, s.month))
        return false;
    // The date at midnight, so that TextToDateTime can add the time's fraction.
    days = EncodeDateTime(year, s.month, s.day, 0, 0, 0, 0);
    return true;
}

// Fraction of the day of the scanned time, or false when it is not a time of day.
bool TimeOf(const TScan& s, double& fraction) {
    // Hour and minute are required; a missing second counts as 0.
    if (s.hour < 0 || s.minute < 0)
        return false;
    int hour = s.hour;
    if (s.hour12) {
        if (hour < 1 || hour > 12)
            return false;
        hour %= 12;
        if (s.pm == 1)
            hour += 12;
    } else if (s.pm == 1 && hour < 12) {
        hour += 12;
    }
    const int second = s.second < 0 ? 0 : s.second;
    if (hour > 23 || s.minute > 59 || second > 59)
        return false;
    // For example, 18:30:00 gives (18 * 60 + 30) * 60 / 86400 = 66600 / 86400, about 0.7708.
    fraction = ((hour * 60.0 + s.minute) * 60.0 + second) / 86400.0;
    return true;
}

[[noreturn]] void Fail(const std::string& text, const char* what) {
    throw EConvertError("'" + text + "' is not a valid " + what);
}

} // namespace

std::string DateToText(double value) {
    return DateToText(value, ShortDateFormat());
}

std::string DateToText(double value, const std::string& dateFormat) {
    TDecoded d;
    // Date formats get the four-digit year first, and a value Decode refuses gives empty text.
    return Decode(value, d) ? Format(d, WithFullYear(dateFormat)) : std::string();
}

std::string TimeToText(double value) {
    return TimeToText(value, LongTimeFormat());
}

std::string TimeToText(double value, const std::string& timeFormat) {
    TDecoded d;
    // The time format is used as given, but the value's date still has to lie within the years 1
    // to 9999.
    return Decode(value, d) ? Format(d, timeFormat) : std::string();
}

std::string DateTimeToText(double value) {
    return DateTimeToText(value, ShortDateFormat(), LongTimeFormat());
}

std::string DateTimeToText(double value, const std::string& dateFormat, const std::string& timeFormat) {
    TDecoded d;
    if (!Decode(value, d))
        return std::string();
    std::string text = Format(d, WithFullYear(dateFormat));
    // The time is added only when hours, minutes or seconds are non-zero, so a whole day such as
    // 45000.0 shows its date alone; milliseconds alone do not count.
    if (d.hour != 0 || d.minute != 0 || d.second != 0)
        text += " " + Format(d, timeFormat);
    return text;
}

double TextToDate(const std::string& text) {
    return TextToDate(text, ShortDateFormat());
}

double TextToDate(const std::string& text, const std::string& dateFormat) {
    TScan s(text);
    double days = 0;
    // Anything left after the date format, a time included, makes the conversion fail.
    if (!Scan(s, dateFormat) || !AtEnd(s) || !DateOf(s, days))
        Fail(text, "date");
    return days;
}

double TextToTime(const std::string& text) {
    return TextToTime(text, LongTimeFormat());
}

double TextToTime(const std::string& text, const std::string& timeFormat) {
    TScan s(text);
    double fraction = 0;
    if (!Scan(s, timeFormat) || !AtEnd(s) || !TimeOf(s, fraction))
        Fail(text, "time");
    return fraction;
}

double TextToDateTime(const std::string& text) {
    return TextToDateTime(text, ShortDateFormat(), LongTimeFormat());
}

double TextToDateTime(const std::string& text, const std::string& dateFormat, const std::string& timeFormat) {
    TScan s(text);
    double days = 0;
    double fraction = 0;
    // A text that ends right after the date is that date at midnight, and TimeOf is never asked.
    bool ok = Scan(s, dateFormat);
    if (ok && !AtEnd(s)) {
        // The date's own fields must not be taken over by the time's scan.
        TScan t(text);
        t.pos = s.pos;
        ok = Scan(t, timeFormat) && AtEnd(t) && TimeOf(t, fraction);
    }
    // The date is checked last, and every failure raises the same message.
    if (!ok || !DateOf(s, days))
        Fail(text, "date and time");
    return days + fraction;
}

int TextToInt(const std::string& text) {
    // The two calls differ only in the default they pass. A text that gives 0 under default 0 and
    // 1 under default 1 took both results from the default rather than from its own digits, so it
    // raises; a real '0' gives 0 both times.
    const int value = StrToIntDef(text, 0);
    if (value == 0 && StrToIntDef(text, 1) == 1)
        throw EConvertError("'" + text + "' is not a valid integer value");
    return value;
}
