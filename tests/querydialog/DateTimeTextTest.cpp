// Date, time and integer texts of the dialog's fields: shown in the locale's formats and read
// back, with the exact messages of the texts that do not convert.

#include "querydialog/DateTimeText.h"

#include "platform/Exceptions.h"
#include "platform/SystemInfo.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace {

// UsDate's %y is a two-digit year, yet the cases below expect four digits when a date is shown
// with it and accept two when one is read.
const std::string UsDate = "%m/%d/%y";
const std::string GermanDate = "%d.%m.%Y";
const std::string IsoDate = "%F";
const std::string Time24 = "%H:%M:%S";
const std::string Time12 = "%I:%M:%S %p";

// Returns the message of the EConvertError the call throws; any other exception leaves the
// function, and a call that throws nothing gives "(no error)", which no expected message equals.
std::string ConvertMessage(const std::function<void()>& call) {
    try {
        call();
    } catch (const EConvertError& e) {
        return e.Message();
    }
    return "(no error)";
}

TEST(DateTimeText, ShowsValuesInTheGivenFormats) {
    // EncodeDateTime takes year, month, day, hour, minute, second and millisecond; values count
    // days with 1899-12-30 as day zero, as the read-back of 1899-12-29 as -1.0 shows.
    const double afternoon = EncodeDateTime(2024, 3, 15, 14, 5, 9, 0);
    const double midnight = EncodeDateTime(1950, 1, 2, 0, 0, 0, 0);
    // This moment lies before day zero, so its value is negative; its date and its time of day
    // must still show as encoded.
    const double beforeEpoch = EncodeDateTime(1899, 12, 29, 6, 30, 0, 0);
    // Each text is made while the array is initialized, before the loop. In the rounding case
    // 23:59:59.999 plus 0.6 ms rounds to 00:00:00.000 on the 16th, and at midnight the time part
    // is left out. NaN and values past 9999-12-31 (day 2958465) or before 0001-01-01 (day -693593)
    // give an empty text.
    struct Case {
        const char* name;
        std::string text;
        const char* expected;
    } cases[] = {
        {"two-digit year shown with four", DateToText(afternoon, UsDate), "03/15/2024"},
        {"day first", DateToText(afternoon, GermanDate), "15.03.2024"},
        {"composite date", DateToText(afternoon, IsoDate), "2024-03-15"},
        {"old century kept", DateToText(midnight, UsDate), "01/02/1950"},
        {"time", TimeToText(afternoon, Time24), "14:05:09"},
        {"time before 1899-12-30", TimeToText(beforeEpoch, Time24), "06:30:00"},
        {"date before 1899-12-30", DateToText(beforeEpoch, GermanDate), "29.12.1899"},
        {"date and time", DateTimeToText(afternoon, UsDate, Time24), "03/15/2024 14:05:09"},
        {"date and time at midnight", DateTimeToText(midnight, UsDate, Time24), "01/02/1950"},
        {"rounded up to the next midnight",
         DateTimeToText(EncodeDateTime(2024, 3, 15, 23, 59, 59, 999) + 0.6 / 86400000.0, UsDate, Time24), "03/16/2024"},
        {"not a number", DateToText(std::nan(""), UsDate), ""},
        {"after the year 9999", DateTimeToText(3e6, UsDate, Time24), ""},
        {"before the year 1", TimeToText(-7e5, Time24), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.text, c.expected);
    }
}

// Times read back as fractions of a day: 14:05:09 is 50709/86400 and 7:30 is 0.3125; 02 PM means
// hour 14 and 12 AM hour 0.
TEST(DateTimeText, ReadsTextsBack) {
    struct Case {
        const char* name;
        double value;
        double expected;
    } cases[] = {
        {"date", TextToDate("03/15/2024", UsDate), EncodeDateTime(2024, 3, 15, 0, 0, 0, 0)},
        {"single digits and blanks", TextToDate(" 3/5/2024 ", UsDate), EncodeDateTime(2024, 3, 5, 0, 0, 0, 0)},
        {"two-digit year", TextToDate("3/5/24", UsDate), EncodeDateTime(2024, 3, 5, 0, 0, 0, 0)},
        {"day first", TextToDate("29.2.2024", GermanDate), EncodeDateTime(2024, 2, 29, 0, 0, 0, 0)},
        {"iso", TextToDate("1899-12-29", IsoDate), -1.0},
        {"time", TextToTime("14:05:09", Time24), (14 * 3600 + 5 * 60 + 9) / 86400.0},
        {"time without seconds", TextToTime("7:30", Time24), 7.5 / 24},
        {"twelve-hour clock, PM", TextToTime("02:05:00 PM", Time12), (14 * 60 + 5) / 1440.0},
        {"twelve-hour clock, 12 AM", TextToTime("12:00:00 AM", Time12), 0.0},
        {"date and time", TextToDateTime("03/15/2024 14:05:09", UsDate, Time24),
         EncodeDateTime(2024, 3, 15, 14, 5, 9, 0)},
        {"date and time without time", TextToDateTime("03/15/2024", UsDate, Time24),
         EncodeDateTime(2024, 3, 15, 0, 0, 0, 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // 1e-9 of a day is about 86 microseconds, far below a millisecond, so only rounding noise
        // passes.
        EXPECT_NEAR(c.value, c.expected, 1e-9);
    }
}

// Each value must come back exactly through the two-digit-year format; year 1 shown as "01" and
// read back as a two-digit year would become 2001, so the shown text has to carry the whole year.
TEST(DateTimeText, ShownValueReadsBackUnchanged) {
    for (const double value : {EncodeDateTime(1, 1, 1, 0, 0, 0, 0), EncodeDateTime(1960, 7, 4, 0, 0, 0, 0),
                               EncodeDateTime(9999, 12, 31, 0, 0, 0, 0)}) {
        SCOPED_TRACE(value);
        EXPECT_EQ(TextToDate(DateToText(value, UsDate), UsDate), value);
    }
}

TEST(DateTimeText, TextsThatDoNotConvertGiveTheirMessages) {
    struct Case {
        const char* name;
        // A std::function, so each conversion runs only inside ConvertMessage, where its exception
        // is caught, not while the array is built.
        std::function<void()> call;
        const char* message;
    } cases[] = {
        {"empty date", [] { TextToDate("", UsDate); }, "'' is not a valid date"},
        {"no such day", [] { TextToDate("02/30/2024", UsDate); }, "'02/30/2024' is not a valid date"},
        {"month 13", [] { TextToDate("13/01/2024", UsDate); }, "'13/01/2024' is not a valid date"},
        {"trailing text", [] { TextToDate("03/15/2024x", UsDate); }, "'03/15/2024x' is not a valid date"},
        {"wrong separator", [] { TextToDate("15-03-2024", GermanDate); }, "'15-03-2024' is not a valid date"},
        {"hour 24", [] { TextToTime("24:00:00", Time24); }, "'24:00:00' is not a valid time"},
        {"hours only", [] { TextToTime("10", Time24); }, "'10' is not a valid time"},
        {"empty time", [] { TextToTime("", Time24); }, "'' is not a valid time"},
        {"bad time after a date", [] { TextToDateTime("03/15/2024 10:61", UsDate, Time24); },
         "'03/15/2024 10:61' is not a valid date and time"},
        {"time alone", [] { TextToDateTime("10:30", UsDate, Time24); }, "'10:30' is not a valid date and time"},
        {"empty integer", [] { TextToInt(""); }, "'' is not a valid integer value"},
        {"letters", [] { TextToInt("12a"); }, "'12a' is not a valid integer value"},
        {"out of range", [] { TextToInt("2147483648"); }, "'2147483648' is not a valid integer value"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ConvertMessage(c.call), c.message);
    }
}

// Leading blanks are skipped and a $ prefix reads hexadecimal, so $1F is 31; the lowest value is
// spelled -2147483647 - 1 because 2147483648 does not fit an int.
TEST(DateTimeText, IntegerTextsThatConvert) {
    EXPECT_EQ(TextToInt("0"), 0);
    EXPECT_EQ(TextToInt("  -2147483648"), -2147483647 - 1);
    EXPECT_EQ(TextToInt("$1F"), 31);
    EXPECT_EQ(TextToInt("1"), 1);
}

} // namespace
