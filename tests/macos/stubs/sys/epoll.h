// macOS has no <sys/epoll.h>: shared code that includes it would not build there.
#error "<sys/epoll.h> is Linux-only: guard it with JUCE_LINUX, or use a portable call"
