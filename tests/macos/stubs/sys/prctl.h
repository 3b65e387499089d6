// macOS has no <sys/prctl.h>: shared code that includes it would not build there.
#error "<sys/prctl.h> is Linux-only: guard it with JUCE_LINUX, or use a portable call"
