// Stand-in for Apple's header in the macOS-mode syntax pass (tests/macos/syntax-pass.py).
#pragma once
#define MAC_OS_X_VERSION_MIN_REQUIRED 110000
#define MAC_OS_X_VERSION_MAX_ALLOWED 150000
