#pragma once

// The user's environment: temporary folder, language, locale texts and the clock.

#include <string>

// The user's temporary folder, ending with its delimiter: on Windows the system's (GetTempPath);
// elsewhere $TMPDIR when set and non-empty (made a full path), else "/tmp".
std::string GetTempFolder();

// The user's default language identifier (LCID). On Windows this is the system's function,
// declared here as windows.h declares it; elsewhere it comes from ICU, 1033 when ICU has none
// or is not installed.
#ifdef _WIN32
extern "C" __declspec(dllimport) unsigned long __stdcall GetUserDefaultLCID(void);
#else
int GetUserDefaultLCID();
#endif

// Locale settings: of the user's locale on Windows, of the C library's current locale elsewhere.
std::string LongTimeFormat();  // strftime format for times, e.g. "%H:%M:%S"
std::string ShortDateFormat(); // strftime format for dates
char TimeSeparator();          // the byte behind the hours in the time format, ':' when none
char DecimalSeparator();

// Date-time values: days since 30 December 1899, the fraction being the time of day.
double Now();
double EncodeDateTime(int year, int month, int day, int hour, int minute, int second, int msec);

// A date-time value as text in the locale's long time format.
std::string FormatLongTime(double dateTime);
