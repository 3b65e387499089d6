// macOS has no <sys/timerfd.h>: shared code that includes it would not build there.
#error "<sys/timerfd.h> is Linux-only: guard it with JUCE_LINUX, or use a portable call"
