// macOS has no <linux/input.h>: shared code that includes it would not build there.
#error "<linux/input.h> is Linux-only: guard it with JUCE_LINUX, or use a portable call"
