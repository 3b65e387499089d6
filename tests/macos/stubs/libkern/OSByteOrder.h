// Stand-in for Apple's header in the macOS-mode syntax pass (tests/macos/syntax-pass.py).
#pragma once
#define OSSwapInt16(x) __builtin_bswap16(x)
#define OSSwapInt32(x) __builtin_bswap32(x)
#define OSSwapInt64(x) __builtin_bswap64(x)
