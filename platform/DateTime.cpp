// Date-time values, the same on every system.

#include "platform/SystemInfo.h"

namespace {

// Days from 1970-01-01 to the given civil date (proleptic Gregorian calendar).
long DaysFromCivil(long y, unsigned m, unsigned d) {
    y -= m <= 2;
    const long era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<long>(doe) - 719468;
}

// Date-time values count from 1899-12-30, which is this many days before 1970-01-01.
constexpr long DaysBefore1970 = 25569;

} // namespace

double EncodeDateTime(int year, int month, int day, int hour, int minute, int second, int msec) {
    long days = DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) + DaysBefore1970;
    double time = (((hour * 60.0 + minute) * 60.0 + second) * 1000.0 + msec) / 86400000.0;
    return static_cast<double>(days) + time;
}
