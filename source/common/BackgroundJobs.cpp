/*
 * Owns a list of jobs, each a thread of its own, which start() fills, a timer watches for late and
 * ended ones, and cancelAll() cancels and joins.
 */
#include "common/BackgroundJobs.h"

#include <algorithm>

BackgroundJobs::BackgroundJobs() = default;

BackgroundJobs::~BackgroundJobs()
{
    cancelAll();
}

bool BackgroundJobs::start(std::unique_ptr<Job> job)
{
    if (job == nullptr || !job->startThread())
        return false;
    jobs.push_back(std::move(job));
    startTimer(watchPeriodMs);
    return true;
}

int BackgroundJobs::numRunning() const
{
    return static_cast<int>(
        std::count_if(jobs.begin(), jobs.end(), [](const auto& job) { return job->isThreadRunning(); }));
}

void BackgroundJobs::cancelAll()
{
    stopTimer();
    for (auto& job : jobs)
        job->cancel(); // all first: their threads wind down side by side
    // Waiting comes before clear() because a derived job's members, which its run() may use, are
    // destroyed before juce::Thread's own destructor could wait.
    for (auto& job : jobs)
        job->waitForThreadToExit(-1);
    jobs.clear();
}

void BackgroundJobs::timerCallback()
{
    const auto now = juce::Time::getMillisecondCounterHiRes();
    for (auto& job : jobs)
        if (job->isThreadRunning() && now >= job->deadline())
            job->cancel();

    jobs.erase(
        std::remove_if(jobs.begin(), jobs.end(), [](const auto& job) { return !job->isThreadRunning(); }),
        jobs.end());
    if (jobs.empty())
        stopTimer();
}
