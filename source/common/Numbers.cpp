/*
 * Turns loosely typed values and text into ints and bytes; a number that may not fit is clamped
 * before it is narrowed.
 */
#include "common/Numbers.h"

#include <cmath>
#include <cstdint>
#include <limits>

namespace numbers
{
namespace
{
constexpr auto intMax = std::numeric_limits<int>::max();
constexpr auto intMin = std::numeric_limits<int>::min();

bool isBlank(juce::juce_wchar c) noexcept
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
} // namespace

int toInt(const juce::var& value) noexcept
{
    if (value.isDouble() || value.isInt64())
    {
        const auto number = static_cast<double>(value);
        // NaN fails every ordered comparison, so clamping could not bring it into range and the
        // cast below would be undefined.
        if (std::isnan(number))
            return 0;
        return static_cast<int>(
            juce::jlimit(static_cast<double>(intMin), static_cast<double>(intMax), number));
    }
    // The framework reads text with an int that wraps ("4294967299" is 3) and negates the
    // smallest int for "-2147483648", which is undefined: text goes through our own reader.
    if (value.isString())
        return leadingInt(value.toString());
    return static_cast<int>(value);
}

int intProperty(const juce::var& record, const juce::Identifier& key, int fallback)
{
    return toInt(record.getProperty(key, fallback));
}

juce::uint8 toByte(const juce::var& value) noexcept
{
    const auto number = static_cast<double>(value);
    if (!(number > 0.0)) // also catches NaN
        return 0;
    // Capped first, then truncated: 3.9 gives 3 and 300.7 gives 255.
    return static_cast<juce::uint8>(std::trunc(juce::jmin(number, 255.0)));
}

int leadingInt(const juce::String& text) noexcept
{
    auto p = text.getCharPointer();
    while (isBlank(*p))
        ++p;

    bool negative = false;
    if (*p == '+' || *p == '-')
        negative = (p.getAndAdvance() == '-');

    std::int64_t value = 0;
    for (; *p >= '0' && *p <= '9'; ++p)
    {
        value = value * 10 + (*p - '0');
        // The cap is one above intMax so that "-2147483648" can still reach intMin. It also keeps
        // the next value * 10 + 9 far inside 64 bits, however many digits follow: "4294967299" is
        // held at 2147483648 and ends as 2147483647.
        if (value > static_cast<std::int64_t>(intMax) + 1)
            value = static_cast<std::int64_t>(intMax) + 1;
    }
    return static_cast<int>(juce::jlimit<std::int64_t>(intMin, intMax, negative ? -value : value));
}
} // namespace numbers
