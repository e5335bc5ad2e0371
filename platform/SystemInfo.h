#pragma once

// The user's environment: temporary folder, language, locale texts and the clock.

#include <string>

// $TMPDIR when set and non-empty (made a full path), else "/tmp"; always ends with "/".
std::string GetTempFolder();

// The user's default language identifier (LCID) from ICU; 1033 (0x0409) when ICU is not
// installed or the locale maps to no Windows language, as the C and POSIX locales do.
int GetUserDefaultLCID();

// Locale settings of the C library's current locale.
std::string LongTimeFormat();  // strftime format for times, e.g. "%H:%M:%S"
std::string ShortDateFormat(); // strftime format for dates
char TimeSeparator();          // the byte behind the hours in the time format, ':' when none
char DecimalSeparator();

// Date-time values: days since 30 December 1899, the fraction being the time of day.
double Now();
double EncodeDateTime(int year, int month, int day, int hour, int minute, int second, int msec);

// A date-time value as text in the locale's long time format.
std::string FormatLongTime(double dateTime);
