#pragma once

#include <cstddef>

// The limits of a JSON record from outside (a page message and the tone record or state in it,
// the state block a host project keeps), in one place. JUCE's reader, as we build it, reads a
// record in time linear in its size, so the size bounds the cost, keys included; the nesting is
// bounded because the reader recurses once per level.
namespace recordLimits
{
// A page message as JSON text (UTF-8 bytes). The web view drops a larger one unread, and the
// page's bridge (resources/bridge.js, which keeps these numbers too) refuses to send it.
inline constexpr std::size_t maxMessageBytes = 16 * 1024 * 1024;

// JUCE's reader refuses text nested deeper than this: its own stop against the stack, the same
// for every reader of outside JSON (page messages, the state block, the version record).
inline constexpr int readerNesting = 512;

// What a stored record may nest. The state block is written, and read, with anything deeper
// replaced by null, so a saved project always reads back exactly as it was written (and within
// the reader's stop, so it is never refused on reopening).
inline constexpr int storedNesting = 256;

// Keys have no count of their own: a record's keys cost time in proportion to their text, so
// the size caps them (a page message holds fewer than maxMessageBytes / 6 keys: "k":0 and a
// comma), and a stored record holds no more than the page message that brought it.

static_assert(storedNesting < readerNesting);
} // namespace recordLimits
