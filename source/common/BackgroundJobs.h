#pragma once

#include <juce_events/juce_events.h>

#include <memory>
#include <vector>

// The threads of one plug-in instance that do slow work in the background (the editor's update
// check). A job may outlive the editor that started it, but never this owner, which lives as long
// as the processor: a job still running at its deadline is cancelled, and the owner's destructor
// cancels the jobs still running and waits for their threads, so that no thread of the plug-in
// runs once the processor, and with it the library, is gone.
//
// Start, cancel and destroy on the message thread; the owner's timer watches the deadlines and
// lets finished jobs go.
class BackgroundJobs : private juce::Timer
{
public:
    // One job on a thread of its own. cancel() may be called from any thread, any number of
    // times, and must make run() return soon (a request in progress is ended, not waited for).
    class Job : public juce::Thread
    {
    public:
        using juce::Thread::Thread;
        virtual void cancel() = 0;
        // juce::Time::getMillisecondCounterHiRes() value after which the job is cancelled.
        virtual double deadline() const = 0;
    };

    BackgroundJobs();
    ~BackgroundJobs() override;

    // Starts the job's thread and returns at once; false when the thread could not be started
    // (the job is then dropped).
    bool start(std::unique_ptr<Job> job);

    // Jobs whose thread has not finished yet.
    int numRunning() const;

    // Cancels every job and waits for their threads.
    void cancelAll();

    static constexpr int watchPeriodMs = 50;

private:
    void timerCallback() override;

    std::vector<std::unique_ptr<Job>> jobs;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(BackgroundJobs)
};
