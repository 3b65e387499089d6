// macOS has no <sys/sysinfo.h>: shared code that includes it would not build there.
#error "<sys/sysinfo.h> is Linux-only: guard it with JUCE_LINUX, or use a portable call"
