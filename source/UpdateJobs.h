#pragma once

#include "UpdateCheck.h"

#include <memory>
#include <vector>

// The update jobs of one plug-in instance. Each job runs on a thread of its own and may outlive
// the editor that started it (its copies are still refreshed, its announcement is dropped), but
// never this owner: a job still running at its deadline is cancelled, and the owner's destructor
// cancels the jobs still running and waits for their threads, so that no thread of the plug-in
// runs once the processor, and with it the library, is gone.
//
// Message thread (the owner's timer watches the deadlines and lets finished jobs go).
class UpdateJobs : private juce::Timer
{
public:
    UpdateJobs();
    ~UpdateJobs() override;

    // Starts one job and returns at once; false when its thread could not be started (the job is
    // then dropped).
    bool start(UpdateCheck::Settings settings, std::shared_ptr<std::atomic<bool>> alive,
               juce::Component::SafePointer<juce::Component> owner, UpdateCheck::Delivery deliver);

    // Jobs whose thread has not finished yet.
    int numRunning() const;

    // Ends every job now and waits for their threads.
    void cancelAll();

    static constexpr int watchPeriodMs = 50;

private:
    class Job;

    void timerCallback() override;

    std::vector<std::unique_ptr<Job>> jobs;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(UpdateJobs)
};
