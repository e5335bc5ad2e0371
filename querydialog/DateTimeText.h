#pragma once

// Date-time values (days since 30 December 1899, the fraction being the time of day) as text in
// the user's locale formats, and such texts read back. The formats are strftime formats; the
// short form without a format argument uses the C library's current locale.

#include <string>

// The date in the short date format. A two-digit year conversion is shown with four digits, so
// that a value shown and read back unchanged stays the same. Empty for a value outside the
// years 1 to 9999.
std::string DateToText(double value);
std::string DateToText(double value, const std::string& dateFormat);

// The time of day in the long time format; empty for a value outside the years 1 to 9999.
std::string TimeToText(double value);
std::string TimeToText(double value, const std::string& timeFormat);

// Date, a blank and time; the blank and the time are left out when hours, minutes and seconds
// are all 0.
std::string DateTimeToText(double value);
std::string DateTimeToText(double value, const std::string& dateFormat, const std::string& timeFormat);

// Texts read in the same formats, with blanks around the parts allowed, one or two digits for
// days, months, hours, minutes and seconds, a two-digit year taken within 50 years before the
// current one, and the seconds (and a year at the end of the date) optional.
// Raise EConvertError "'<text>' is not a valid date" / "... valid time" / "... valid date and time".
double TextToDate(const std::string& text);
double TextToDate(const std::string& text, const std::string& dateFormat);
double TextToTime(const std::string& text);
double TextToTime(const std::string& text, const std::string& timeFormat);
double TextToDateTime(const std::string& text);
double TextToDateTime(const std::string& text, const std::string& dateFormat, const std::string& timeFormat);

// A signed 32-bit integer as the text-to-integer conversion reads it; raises EConvertError
// "'<text>' is not a valid integer value" when the text is not one.
int TextToInt(const std::string& text);
