/*
 * Tests FormatElapsed, which turns a span of days into hours, minutes, seconds and an optional
 * fraction. One table covers each precision, the truncation of whole fields, the millisecond added
 * before splitting, the 16-bit wrap of hours, and NaN. A second table checks that the fraction
 * rounds half to even, first asserting that each span really lands on a tie. The other tests cover
 * given separators, infinite spans and the locale overload.
 */
#include "util/DelUtil.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace {

constexpr double SecondsPerDay = 86400.0;

// FormatElapsed takes days, so seconds are divided by 86400 (2.5 s is about 0.0000289 days).
double Seconds(double s) {
    return s / SecondsPerDay;
}

struct ElapsedCase {
    const char* name;
    int precision;
    double span;
    const char* expected;
};

TEST(FormatElapsed, FormsAndTruncation) {
    // Worked case: 59.96 s plus one millisecond is 59.961 s. The seconds field truncates to 59. At
    // precision 1 the fraction is 599.61 tenths, which rounds to 600, and 600 % 10 gives 0, hence
    // "59.0".
    const ElapsedCase cases[] = {
        {"two and a half seconds", 2, Seconds(2.5), "0:00:02.50"},
        {"hours minutes seconds hundredths", 2, Seconds(3600 + 120 + 3.04), "1:02:03.04"},
        {"zero: the added millisecond rounds away", 2, 0.0, "0:00:00.00"},
        {"hours are not wrapped at 24", 2, 30.0 / 24.0, "30:00:00.00"},
        {"precision 1", 1, Seconds(2.5), "0:00:02.5"},
        {"precision 3 shows the added millisecond", 3, Seconds(2.5), "0:00:02.501"},
        {"precision 3 with hours", 3, Seconds(3600 + 120 + 3.04), "1:02:03.041"},
        {"fraction rounds on its own, seconds stay truncated", 1, Seconds(59.96), "0:00:59.0"},
        {"minutes wrap at 60, hours carry", 2, Seconds(2 * 3600 + 59 * 60 + 59.5), "2:59:59.50"},
        {"hours are 16-bit unsigned", 2, 65537.0 / 24.0, "1:00:00.00"},
        {"precision -2: hours and minutes", -2, Seconds(3600 + 120 + 3.99), "1:02"},
        {"precision 0: whole seconds, truncated", 0, Seconds(3600 + 120 + 3.99), "1:02:03"},
        {"precision 4: whole seconds", 4, Seconds(3600 + 120 + 3.99), "1:02:03"},
        {"precision -1: whole seconds", -1, Seconds(59.9), "0:00:59"},
        {"not a number", 2, std::numeric_limits<double>::quiet_NaN(), "0:00:00.00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FormatElapsed(c.precision, c.span, ':', '.'), c.expected);
    }
}

TEST(FormatElapsed, FractionTiesGoToEven) {
    // Spans whose value after adding one millisecond is exactly k + 0.5 hundredths.
    struct Tie {
        double span;
        double scaled;
        const char* expected;
    };
    const Tie ties[] = {
        {0x1.8daea1d7f4cf7p-25, 0.5, "0:00:00.00"},
        {0x1.5bf8cd9cf6359p-23, 1.5, "0:00:00.02"},
        {0x1.2a42f961f79b9p-22, 2.5, "0:00:00.02"},
        {0x1.a6898bf5741c6p-22, 3.5, "0:00:00.04"},
    };
    for (const auto& t : ties) {
        SCOPED_TRACE(t.expected);
        // This repeats FormatElapsed's arithmetic at precision 2, so an inexact tie fails here
        // rather than making the rounding check meaningless.
        ASSERT_EQ((t.span + (1.0 / SecondsPerDay) / 1000.0) * 8640000.0, t.scaled) << "not a tie";
        EXPECT_EQ(FormatElapsed(2, t.span, ':', '.'), t.expected);
    }
}

TEST(FormatElapsed, UsesGivenSeparators) {
    EXPECT_EQ(FormatElapsed(2, Seconds(3600 + 120 + 3.04), '.', ','), "1.02.03,04");
    EXPECT_EQ(FormatElapsed(-2, Seconds(3600 + 120), 'h', ','), "1h02");
}

TEST(FormatElapsed, InfiniteSpanGivesSomeText) {
    // Only non-empty output is required, because an infinite span saturates the truncation.
    EXPECT_FALSE(FormatElapsed(2, std::numeric_limits<double>::infinity(), ':', '.').empty());
    EXPECT_FALSE(FormatElapsed(2, -std::numeric_limits<double>::infinity(), ':', '.').empty());
}

TEST(FormatElapsed, TakesSeparatorsFromTheLocale) {
    // Tests run in the C locale: ":" between the time fields and "." before the fraction.
    EXPECT_EQ(FormatElapsed(2, Seconds(3600 + 120 + 3.04)), "1:02:03.04");
}

} // namespace
