// The remembered port leaving and coming back again and again while the audio thread runs
// blocks into it: the swaps that follow the port list go through the same swap as a choice, the
// blocks after the last return reach the port again, and under ThreadSanitizer no block's
// hand-over races a swap. The slowest block is printed, not asserted (a loaded machine
// preempts the thread; the block itself takes no lock).

#include "FakeMidiPorts.h"
#include "MessagePump.h"
#include "ScratchFolder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <iostream>
#include <thread>

using namespace testing_support;

TEST(DirectPortReturnStress, the_port_leaving_and_returning_during_playback_is_followed_without_a_race)
{
    constexpr int returns = 200;
    constexpr int samplesPerBlock = 64;
    const char* const casio = "CASIO USB-MIDI";

    ScratchFolder scratch;
    scratch.write("direct-output.txt", casio);
    auto fake = std::make_unique<FakeMidiPorts>(std::vector<juce::String>{casio});
    auto* ports = fake.get();
    const auto journal = fake->journal;
    KeyvaneProcessor processor(std::move(fake), scratch.folder);
    processor.prepareToPlay(48000.0, samplesPerBlock);
    processor.setEcho(true);
    ASSERT_EQ(processor.getDirectName(), casio);

    std::atomic<bool> running{true};
    std::atomic<int> blocks{0};
    double slowestBlockMs = 0.0;
    std::thread audioThread(
        [&]
        {
            juce::AudioBuffer<float> audio(2, samplesPerBlock);
            juce::MidiBuffer midi;
            for (int k = 0; running.load(); ++k)
            {
                midi.clear();
                midi.addEvent(juce::MidiMessage::noteOn(1, 60, static_cast<juce::uint8>(1 + k % 127)), 0);
                midi.addEvent(juce::MidiMessage::noteOff(1, 60), 1);
                const auto start = juce::Time::getMillisecondCounterHiRes();
                processor.processBlock(audio, midi);
                slowestBlockMs = std::max(slowestBlockMs, juce::Time::getMillisecondCounterHiRes() - start);
                blocks.fetch_add(1);
            }
        });

    for (int i = 0; i < returns; ++i)
    {
        ports->removePort(casio);
        ASSERT_TRUE(pumpMessagesUntil([&] { return processor.getDirectName().isEmpty(); }, 2000));
        ports->addPort(casio);
        ASSERT_TRUE(pumpMessagesUntil([&] { return processor.getDirectName() == casio; }, 2000));
    }
    const int blocksAtLastReturn = blocks.load();
    pumpMessagesUntil([&] { return blocks.load() > blocksAtLastReturn + 50; }, 5000);
    running = false;
    audioThread.join();

    std::cout << "[ figures  ] " << returns << " returns, " << blocks.load() << " blocks, slowest block "
              << slowestBlockMs << " ms\n";
    // The sender's thread sends each message at its time, a little after the block handed it over
    // (up to a second later: blocks here come far faster than real time, and the port's clock
    // follows them that far ahead).
    const int lastConnection = 1 + returns;
    EXPECT_TRUE(pumpMessagesUntil([&] { return journal->sends.anySentTo(lastConnection); }, 2000))
        << "the port that came back last hears the blocks";
    EXPECT_EQ(journal->connectionsOpen(), 1);
}
