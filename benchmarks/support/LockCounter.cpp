#include "LockCounter.h"

#if defined(__GLIBC__) && defined(__x86_64__)
#include <pthread.h>
#endif

namespace
{
thread_local std::uint64_t locksTaken = 0;
} // namespace

std::uint64_t lock_counter::countOnThisThread() noexcept
{
    return locksTaken;
}

#if defined(__GLIBC__) && defined(__x86_64__)
// With glibc, stand in front of the C library's lock calls: the program's own code, JUCE and
// the C++ library all reach them through these names. The originals are reached through their
// older aliases, which the C library keeps for programs built before the names moved into it.
extern "C"
{
    int realMutexLock(pthread_mutex_t*);
    int realMutexTrylock(pthread_mutex_t*);
    int realRwlockRdlock(pthread_rwlock_t*);
    int realRwlockWrlock(pthread_rwlock_t*);
    int realRwlockTryrdlock(pthread_rwlock_t*);
    int realRwlockTrywrlock(pthread_rwlock_t*);
    __asm__(".symver realMutexLock, __pthread_mutex_lock@GLIBC_2.2.5");
    __asm__(".symver realMutexTrylock, __pthread_mutex_trylock@GLIBC_2.2.5");
    __asm__(".symver realRwlockRdlock, __pthread_rwlock_rdlock@GLIBC_2.2.5");
    __asm__(".symver realRwlockWrlock, __pthread_rwlock_wrlock@GLIBC_2.2.5");
    __asm__(".symver realRwlockTryrdlock, __pthread_rwlock_tryrdlock@GLIBC_2.2.5");
    __asm__(".symver realRwlockTrywrlock, __pthread_rwlock_trywrlock@GLIBC_2.2.5");

    int pthread_mutex_lock(pthread_mutex_t* mutex)
    {
        ++locksTaken;
        return realMutexLock(mutex);
    }

    int pthread_mutex_trylock(pthread_mutex_t* mutex)
    {
        const int result = realMutexTrylock(mutex);
        if (result == 0)
            ++locksTaken;
        return result;
    }

    int pthread_rwlock_rdlock(pthread_rwlock_t* rwlock)
    {
        ++locksTaken;
        return realRwlockRdlock(rwlock);
    }

    int pthread_rwlock_wrlock(pthread_rwlock_t* rwlock)
    {
        ++locksTaken;
        return realRwlockWrlock(rwlock);
    }

    int pthread_rwlock_tryrdlock(pthread_rwlock_t* rwlock)
    {
        const int result = realRwlockTryrdlock(rwlock);
        if (result == 0)
            ++locksTaken;
        return result;
    }

    int pthread_rwlock_trywrlock(pthread_rwlock_t* rwlock)
    {
        const int result = realRwlockTrywrlock(rwlock);
        if (result == 0)
            ++locksTaken;
        return result;
    }
}
#endif
