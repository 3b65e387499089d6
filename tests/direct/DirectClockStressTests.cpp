// The port's clock and offset changed, and ports swapped, by the message thread while the audio
// thread plays blocks with a groove and the clock on (the host stopping, looping, bypassing):
// no port is left with its clock running or a key on (ThreadSanitizer watches the sharing).

#include "FakeMidiPorts.h"
#include "ScratchFolder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <iostream>
#include <map>
#include <thread>

using namespace testing_support;

TEST(DirectClockStress, changing_clock_offset_and_port_during_playback_leaves_no_port_running_or_holding)
{
    ScratchFolder scratch;
    auto fake = std::make_unique<FakeMidiPorts>(std::vector<juce::String>{"Port A", "Port B"});
    const auto journal = fake->journal;
    auto processor = std::make_unique<KeyvaneProcessor>(std::move(fake), scratch.folder);
    processor->prepareToPlay(48000.0, 128);
    processor->setDirectOutput("Port A");
    processor->setClock(true);
    processor->playGroove(record(R"({"lengthBeats": 1, "events": [{"beat": 0, "note": 40, "dur": 0.1},
        {"beat": 0.5, "note": 41, "dur": 0.3}]})"));

    std::atomic<bool> running{true};
    std::atomic<int> blocks{0};
    std::thread audio(
        [&]
        {
            ScriptedPlayHead head;
            processor->setPlayHead(&head);
            double ppq = 0.0;
            while (running.load())
            {
                const int k = blocks.load();
                const bool playing = k % 400 < 350; // the host stops now and then
                head.set(k % 1000 < 500 ? 120.0 : 180.0, ppq, playing);
                if (k % 300 == 299)
                {
                    juce::AudioBuffer<float> buffer(2, 128);
                    juce::MidiBuffer midi;
                    processor->processBlockBypassed(buffer, midi);
                }
                else
                {
                    runBlock(*processor, {}, 128);
                }
                if (playing)
                    ppq = k % 700 == 699 ? 0.0 : ppq + 128.0 / 24000.0; // a loop now and then
                ++blocks;
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
            processor->setPlayHead(nullptr);
        });

    for (int i = 0; i < 300; ++i)
    {
        processor->setClock(i % 3 != 0);
        processor->setDirectLatency((i * 37) % 60);
        if (i % 25 == 0)
            processor->setDirectOutput(i % 50 == 0 ? "Port B" : "Port A");
        if (i % 40 == 0)
            processor->releaseResources();
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
    running = false;
    audio.join();
    processor.reset();

    // Replay what each connection got: at its close no key is on and its clock is stopped.
    std::map<int, std::map<int, bool>> keys;
    std::map<int, bool> clockRunning;
    int keysLeftOn = 0, clocksLeftRunning = 0;
    for (const auto& s : journal->sends.sent())
    {
        const auto& b = s.bytes;
        if (b.size() == 3 && ((b[0] & 0xF0) == 0x90 || (b[0] & 0xF0) == 0x80))
            keys[s.port][(b[0] & 0x0F) * 128 + b[1]] = (b[0] & 0xF0) == 0x90 && b[2] > 0;
        else if (b == std::vector<int>{0xFA} || b == std::vector<int>{0xFB})
            clockRunning[s.port] = true;
        else if (b == std::vector<int>{0xFC})
            clockRunning[s.port] = false;
    }
    for (const auto& [port, held] : keys)
        for (const auto& [key, on] : held)
            keysLeftOn += on ? 1 : 0;
    for (const auto& [port, on] : clockRunning)
        clocksLeftRunning += on ? 1 : 0;

    EXPECT_EQ(keysLeftOn, 0);
    EXPECT_EQ(clocksLeftRunning, 0);
    EXPECT_EQ(journal->connectionsOpen(), 0);
    std::cout << "[ figures  ] " << blocks.load() << " blocks, " << journal->sends.sent().size()
              << " messages to " << clockRunning.size() << " connections" << std::endl;
}
