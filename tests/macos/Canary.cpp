// The macOS-mode syntax pass parses this file first: it must see JUCE's macOS branches, or the
// pass would check the Linux code a second time and prove nothing.
#include <juce_core/juce_core.h>

static_assert(JUCE_MAC == 1, "the macOS-mode syntax pass is not parsing JUCE's macOS branch");

#if JUCE_LINUX || JUCE_BSD || defined(__linux__) || defined(__GLIBC__)
#error "the macOS-mode syntax pass still sees Linux"
#endif
