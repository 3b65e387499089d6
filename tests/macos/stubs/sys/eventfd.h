// macOS has no <sys/eventfd.h>: shared code that includes it would not build there.
#error "<sys/eventfd.h> is Linux-only: guard it with JUCE_LINUX, or use a portable call"
