// macOS has no <sys/auxv.h>: shared code that includes it would not build there.
#error "<sys/auxv.h> is Linux-only: guard it with JUCE_LINUX, or use a portable call"
