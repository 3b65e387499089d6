// Read first by every file of the macOS-mode syntax pass (tests/macos/syntax-pass.py).
//
// The pass parses with the C and C++ libraries of this Linux machine in place of Apple's. So that
// it still notices what would not build on a Mac:
// - the headers Apple's libraries include implicitly are included here;
// - the C library stops calling itself glibc (a Mac's has no __GLIBC__), so code guarded by it is
//   parsed as a Mac would parse it;
// - calls that glibc has and macOS does not are poisoned: a use outside a Linux guard fails.
#pragma once

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <strings.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#undef __GLIBC__
#undef __GLIBC_MINOR__

// Linux-only headers (epoll, eventfd, inotify, prctl, sysinfo, auxv, malloc.h) are stubs in this
// folder that fail when included; the calls below are declared by headers macOS has too.
#pragma GCC poison pipe2 accept4 dup3 ppoll execvpe gettid memfd_create clock_nanosleep
#pragma GCC poison sched_getcpu sched_setaffinity sched_getaffinity pthread_timedjoin_np pthread_tryjoin_np
#pragma GCC poison posix_spawn_file_actions_addclosefrom_np mempcpy strchrnul secure_getenv
#pragma GCC poison program_invocation_name program_invocation_short_name
