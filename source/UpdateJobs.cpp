/*
 * Runs each update check on a thread of its own and holds the thread objects in one list. start()
 * appends a job and starts the timer, whose ticks cancel jobs past their deadline and erase those
 * whose thread has ended. cancelAll(), which the destructor also uses, stops the timer before it
 * empties the list. No lock guards the list, so these calls belong on the message thread.
 */
#include "UpdateJobs.h"

#include <algorithm>

class UpdateJobs::Job final : public juce::Thread
{
public:
    Job(UpdateCheck::Settings s, std::shared_ptr<std::atomic<bool>> a,
        juce::Component::SafePointer<juce::Component> o, UpdateCheck::Delivery d)
        : juce::Thread("Keyvane update check"), settings(std::move(s)), alive(std::move(a)),
          owner(std::move(o)), deliver(std::move(d)), fetcher(UpdateCheck::makeFetcher(settings))
    {
    }

    // The thread must end here, while the members that run() uses still exist; they are gone
    // before juce::Thread's own destructor runs.
    ~Job() override { finish(); }

    void run() override { UpdateCheck::run(*fetcher, settings, alive, owner, deliver); }

    // Ends the request in progress and every later one; the thread returns soon after.
    void cancel()
    {
        signalThreadShouldExit();
        fetcher->cancel();
    }

    void finish()
    {
        cancel();
        waitForThreadToExit(-1);
    }

    bool isPastDeadline() const { return juce::Time::getMillisecondCounterHiRes() >= fetcher->getDeadline(); }

private:
    // Declared before fetcher: members are initialised in this order, and makeFetcher() reads this
    // member because the parameter s has been moved from.
    const UpdateCheck::Settings settings;
    const std::shared_ptr<std::atomic<bool>> alive;
    const juce::Component::SafePointer<juce::Component> owner;
    const UpdateCheck::Delivery deliver;
    const std::unique_ptr<SiteFetcher> fetcher;
};

UpdateJobs::UpdateJobs() = default;

UpdateJobs::~UpdateJobs()
{
    cancelAll();
}

bool UpdateJobs::start(UpdateCheck::Settings settings, std::shared_ptr<std::atomic<bool>> alive,
                       juce::Component::SafePointer<juce::Component> owner, UpdateCheck::Delivery deliver)
{
    auto job =
        std::make_unique<Job>(std::move(settings), std::move(alive), std::move(owner), std::move(deliver));
    if (!job->startThread())
        return false;
    jobs.push_back(std::move(job));
    startTimer(watchPeriodMs);
    return true;
}

int UpdateJobs::numRunning() const
{
    return static_cast<int>(
        std::count_if(jobs.begin(), jobs.end(), [](const auto& job) { return job->isThreadRunning(); }));
}

void UpdateJobs::cancelAll()
{
    stopTimer();
    for (auto& job : jobs)
        job->cancel(); // all at once: their threads wind down side by side
    jobs.clear();      // each waits for its thread
}

void UpdateJobs::timerCallback()
{
    // A cancelled job is not waited for here; it stays listed until a tick finds its thread ended.
    for (auto& job : jobs)
        if (job->isThreadRunning() && job->isPastDeadline())
            job->cancel();

    jobs.erase(
        std::remove_if(jobs.begin(), jobs.end(), [](const auto& job) { return !job->isThreadRunning(); }),
        jobs.end());
    if (jobs.empty())
        stopTimer();
}
