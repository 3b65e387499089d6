#include "web/ExternalOpener.h"

#if JUCE_LINUX || JUCE_BSD
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

extern char** environ;
#endif

ExternalOpener::ExternalOpener(Launch launcher, Clock monotonicClock)
    : launch(std::move(launcher)), clock(std::move(monotonicClock))
{
}

bool ExternalOpener::open(const juce::String& address)
{
    {
        const std::scoped_lock hold(lock);
        if (!limiter.tryAcquire(clock()))
            return false;
    }
    return launch(address);
}

ExternalOpener& ExternalOpener::system()
{
    static ExternalOpener opener(
        [](const juce::String& address)
        {
#if JUCE_LINUX || JUCE_BSD
            // JUCE's own launcher builds a shell command line around the address (an address
            // holding "$(...)" or a quote would run commands) and forks the whole host to run it.
            return spawnReapedChild("xdg-open", address) > 0;
#else
            return urlAsGiven(address).launchInDefaultBrowser();
#endif
        },
        [] { return juce::Time::getMillisecondCounterHiRes(); });
    return opener;
}

bool openInSystemBrowser(const juce::String& address)
{
    return ExternalOpener::system().open(address);
}

juce::URL urlAsGiven(const juce::String& address)
{
    return juce::URL::createWithoutParsing(address);
}

#if JUCE_LINUX || JUCE_BSD
namespace
{
// Waits for the children that spawnReapedChild started, without blocking anyone: it looks
// every 100 ms while some are running and sleeps otherwise. Started with the first child,
// stopped when the program (or the plug-in's library) goes away.
class ChildReaper final : private juce::Thread
{
public:
    ChildReaper() : juce::Thread("Keyvane child reaper") {}

    ~ChildReaper() override
    {
        signalThreadShouldExit();
        notify();
        stopThread(2000);
    }

    void add(pid_t child)
    {
        {
            const std::scoped_lock hold(lock);
            children.push_back(child);
        }
        startThread(); // does nothing once the thread runs
        notify();
    }

    int waiting()
    {
        const std::scoped_lock hold(lock);
        return static_cast<int>(children.size());
    }

private:
    void run() override
    {
        while (!threadShouldExit())
        {
            const bool someLeft = reapFinished();
            wait(someLeft ? 100 : -1);
        }
    }

    // Waits for every child that has ended; true while some still run. A child that is not
    // ours any more (the host ignores SIGCHLD, or reaped it itself) is dropped as well.
    bool reapFinished()
    {
        const std::scoped_lock hold(lock);
        children.erase(std::remove_if(children.begin(), children.end(),
                                      [](pid_t child)
                                      {
                                          int status = 0;
                                          return waitpid(child, &status, WNOHANG) != 0;
                                      }),
                       children.end());
        return !children.empty();
    }

    std::mutex lock; // guards `children`
    std::vector<pid_t> children;
};

ChildReaper& reaper()
{
    static ChildReaper instance;
    return instance;
}
} // namespace

int spawnReapedChild(const char* program, const juce::String& address)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
    // The host's pipes and sockets (the web view's command pipes among them) stay with the host:
    // a browser that outlives the editor must not keep them open.
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
#endif

    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t noSignals, everySignal;
    sigemptyset(&noSignals);
    sigfillset(&everySignal);
    sigdelset(&everySignal, SIGKILL);
    sigdelset(&everySignal, SIGSTOP);
    posix_spawnattr_setsigmask(&attributes, &noSignals);
    posix_spawnattr_setsigdefault(&attributes, &everySignal); // hosts often ignore SIGPIPE or SIGCHLD
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
#ifdef POSIX_SPAWN_SETSID
    flags |= POSIX_SPAWN_SETSID; // a Ctrl+C meant for the host does not reach the browser
#endif
    posix_spawnattr_setflags(&attributes, flags);

    const std::string argument = address.toStdString();
    std::string name = program;
    char* arguments[] = {name.data(), const_cast<char*>(argument.c_str()), nullptr};

    pid_t child = -1;
    const int failed = posix_spawnp(&child, program, &actions, &attributes, arguments, environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0)
        return -1;

    reaper().add(child);
    return static_cast<int>(child);
}

int childrenAwaitingReaping()
{
    return reaper().waiting();
}
#endif
