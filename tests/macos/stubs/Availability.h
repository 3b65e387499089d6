// Stand-in for Apple's header in the macOS-mode syntax pass (tests/macos/syntax-pass.py).
#pragma once
