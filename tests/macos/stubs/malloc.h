// macOS has no <malloc.h>: shared code that includes it would not build there.
#error "<malloc.h> is Linux-only: guard it with JUCE_LINUX, or use a portable call"
