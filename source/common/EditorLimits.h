#pragma once

// The editor's size limits, in one table. Two rows, on purpose, and both are kept as they are:
// a size restored from a host's project is held to 360 x 420 .. 3000 x 2000 (a block without a
// size, or with 0 x 0, restores none: the editor then chooses its own), while the window itself
// and the size file that remembers it between runs start at 380 x 420. Changing either would
// change the size of a saved project's or a user's window.
struct SizeLimits
{
    int minWidth;
    int minHeight;
    int maxWidth;
    int maxHeight;
};

namespace editorLimits
{
// What a restored state block may set (the processor clamps to it).
inline constexpr SizeLimits restored{360, 420, 3000, 2000};
// The window's resize limits; the size file's smallest accepted size (the editor).
inline constexpr SizeLimits window{380, 420, 3000, 2000};
} // namespace editorLimits
