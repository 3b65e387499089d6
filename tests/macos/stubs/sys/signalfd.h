// macOS has no <sys/signalfd.h>: shared code that includes it would not build there.
#error "<sys/signalfd.h> is Linux-only: guard it with JUCE_LINUX, or use a portable call"
