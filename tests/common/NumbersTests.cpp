/*
 * Pins how numbers are read from untyped values, record properties and text. Out-of-range input
 * stops at the nearest limit, and input without a leading number gives 0. The table tests print
 * the failing row's input, so one loop can serve many cases.
 */
#include "common/Numbers.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>

TEST(Numbers, a_var_reads_as_an_int_that_saturates_instead_of_wrapping)
{
    // The pair 7.9 and -7.9 tells truncation from rounding down, which would give -8. NaN has no
    // nearest limit, so 0 is expected.
    const struct
    {
        juce::var value;
        int expected;
    } cases[] = {
        {7, 7},
        {-7, -7},
        {7.9, 7},
        {-7.9, -7},
        {1e300, INT_MAX},
        {-1e300, INT_MIN},
        {std::numeric_limits<double>::quiet_NaN(), 0},
        {std::numeric_limits<double>::infinity(), INT_MAX},
        {juce::int64{4294967296}, INT_MAX}, // 2^32 would wrap to 0
        {juce::int64{-4294967296}, INT_MIN},
        {"12", 12},
        {" 12 bars", 12},
        {"4294967299", INT_MAX},  // the framework's own reading wraps it round to 3
        {"-2147483648", INT_MIN}, // ... and negates the smallest int here
        {"-99999999999", INT_MIN},
        {true, 1},
        {juce::var(), 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(numbers::toInt(c.value), c.expected) << juce::JSON::toString(c.value).toStdString();
}

TEST(Numbers, a_missing_property_takes_its_fallback)
{
    // "pc" is absent and yields its fallback; "big" is present, so 1e12 saturates instead of
    // falling back to 0.
    const auto record = juce::JSON::parse(R"({"ch": 3, "big": 1e12})");
    EXPECT_EQ(numbers::intProperty(record, "ch", 1), 3);
    EXPECT_EQ(numbers::intProperty(record, "pc", -1), -1);
    EXPECT_EQ(numbers::intProperty(record, "big", 0), INT_MAX);
}

TEST(Numbers, a_byte_is_truncated_toward_zero_and_held_to_0_255)
{
    // 256 must give 255, where keeping the low eight bits would give 0; likewise -1 must give 0,
    // not 255.
    const struct
    {
        juce::var value;
        int expected;
    } cases[] = {
        {0, 0},  {144, 144},  {255, 255}, {256, 255}, {1e308, 255},
        {-1, 0}, {-1e308, 0}, {5.7, 5},   {"60", 60}, {std::numeric_limits<double>::quiet_NaN(), 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(numbers::toByte(c.value), c.expected) << juce::JSON::toString(c.value).toStdString();
}

TEST(Numbers, text_reads_as_atoi_does_and_saturates)
{
    // Only one sign is accepted, so "+-5" stops at the minus and reads 0. 2147483647 fits exactly,
    // while 2147483648 is the first value that has to saturate.
    const struct
    {
        const char* text;
        int expected;
    } cases[] = {
        {"380", 380},
        {"  42x", 42},
        {"\t-5", -5},
        {"+7", 7},
        {"", 0},
        {"abc", 0},
        {"+-5", 0},
        {"2147483647", INT_MAX},
        {"2147483648", INT_MAX},
        {"99999999999999", INT_MAX},
        {"-2147483648", INT_MIN},
        {"-99999999999", INT_MIN},
    };
    for (const auto& c : cases)
        EXPECT_EQ(numbers::leadingInt(c.text), c.expected) << '"' << c.text << '"';
}
