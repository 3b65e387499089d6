#pragma once

#include <juce_core/juce_core.h>

// Reading numbers from what pages, hosts and files hand over: the way juce::var and C's atoi
// read them, without their undefined cases. A value beyond the range saturates at the nearest
// end and a NaN reads as 0, so a huge number never wraps round to a small one.
namespace numbers
{
// An int as juce::var converts it (true is 1, ...), saturating; text is read as leadingInt
// reads it.
int toInt(const juce::var& value) noexcept;

// The property `key` of a record as toInt reads it; `fallback` when the record lacks it.
int intProperty(const juce::var& record, const juce::Identifier& key, int fallback);

// A byte: the value truncated toward zero and held to 0..255.
juce::uint8 toByte(const juce::var& value) noexcept;

// C's atoi reading of text (leading blanks, a sign, digits up to the first other character, 0
// when there are none), saturating.
int leadingInt(const juce::String& text) noexcept;
} // namespace numbers
