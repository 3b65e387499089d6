// Stand-in for Apple's header in the macOS-mode syntax pass (tests/macos/syntax-pass.py): the
// declarations our code uses to read a process's start time, as <sys/sysctl.h> and
// <sys/proc.h> give them on macOS (glibc has no <sys/sysctl.h>).
#pragma once
#include <stddef.h>
#include <sys/time.h>
#include <sys/types.h>

#define CTL_KERN 1
#define KERN_PROC 14
#define KERN_PROC_PID 1

struct extern_proc
{
    struct timeval p_starttime;
};

struct kinfo_proc
{
    struct extern_proc kp_proc;
};

extern "C" int sysctl(int* name, unsigned int namelen, void* oldp, size_t* oldlenp, void* newp, size_t newlen);
