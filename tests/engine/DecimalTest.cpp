// Decimal numbers as the pass writes them into topic footnotes and picture names.

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <string>

#include "engine/Decimal.h"

namespace {

TEST(AppendDecimal4, WritesWhatTheFormatDoes) {
    const int values[] = {0, 7, 42, 999, 1000, 9999, 10000, 123456, INT_MAX, -1, -12345, INT_MIN};
    for (const int value : values) {
        SCOPED_TRACE(value);
        char expected[32];
        std::snprintf(expected, sizeof expected, "SEQ:%.4d", value);
        std::string out = "SEQ:";
        AppendDecimal4(out, value);
        EXPECT_EQ(out, expected);
    }
}

} // namespace
