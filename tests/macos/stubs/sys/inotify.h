// macOS has no <sys/inotify.h>: shared code that includes it would not build there.
#error "<sys/inotify.h> is Linux-only: guard it with JUCE_LINUX, or use a portable call"
