// Ports replaced, turned off and released by the message thread while the audio thread hands
// notes over without pause: the audio thread never waits, and no port is left with a note on.

#include "ProcessorHarness.h"
#include "SendLog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <bitset>
#include <iostream>
#include <map>
#include <random>
#include <thread>

using namespace testing_support;

TEST(DirectSenderStress, swapping_ports_under_note_traffic_leaves_no_port_with_a_note_on)
{
    constexpr int swaps = 2000;
    const auto log = std::make_shared<SendLog>();
    auto sender = std::make_unique<DirectSender>();
    std::atomic<bool> swapping{true};
    std::atomic<int> blocks{0};
    double longestSendMs = 0.0;

    std::thread audioThread(
        [&]
        {
            std::mt19937 random(3);
            std::bitset<DirectSender::numKeys> on; // what the audio thread's own stream holds
            juce::MidiBuffer midi;
            midi.ensureSize(4096);
            while (swapping.load() || blocks.load() < 100)
            {
                midi.clear();
                for (int i = 0; i < 8; ++i)
                {
                    const int channel = std::uniform_int_distribution<int>(0, 3)(random);
                    const int note = std::uniform_int_distribution<int>(36, 48)(random);
                    const auto key = static_cast<size_t>(channel * 128 + note);
                    const auto status = static_cast<juce::uint8>((on.test(key) ? 0x80 : 0x90) | channel);
                    const juce::uint8 bytes[] = {status, static_cast<juce::uint8>(note),
                                                 on.test(key) ? juce::uint8(0) : juce::uint8(100)};
                    midi.addEvent(bytes, 3, i * 8);
                    on.flip(key);
                }
                const auto started = std::chrono::steady_clock::now();
                sender->send(midi, sender->placeBlock(64, 48000.0));
                if (blocks.load() % 500 == 499)
                    sender->releaseNotesLater(); // the host bypasses the processor for a moment
                longestSendMs = std::max(longestSendMs, std::chrono::duration<double, std::milli>(
                                                            std::chrono::steady_clock::now() - started)
                                                            .count());
                ++blocks;
                std::this_thread::sleep_for(std::chrono::microseconds(100));
            }
        });

    // Ports 1, 2, 3... each replaced by the next; every fourth swap turns the output off instead,
    // every seventh releases the notes first.
    int opened = 0;
    for (int i = 0; i < swaps; ++i)
    {
        if (i % 7 == 0)
            sender->releaseNotes();
        auto next = i % 4 == 3 ? nullptr : std::make_unique<LoggingPort>(log, ++opened);
        sender->replacePort(std::move(next)).reset();
        std::this_thread::sleep_for(std::chrono::microseconds(300)); // a few blocks between swaps
    }
    swapping = false;
    audioThread.join();
    sender.reset();

    // Replaying what each port got: it never held a note at its close, never got a note-off for a
    // note it did not hold, and no port got anything after a later port had started.
    std::map<int, std::bitset<DirectSender::numKeys>> held;
    int strayNoteOffs = 0, backwards = 0, lastPort = 0;
    size_t notesSent = 0;
    for (const auto& s : log->sent())
    {
        if (s.port < lastPort)
            ++backwards;
        lastPort = std::max(lastPort, s.port);
        auto& keys = held[s.port];
        const auto key = static_cast<size_t>((s.bytes[0] & 0x0F) * 128 + s.bytes[1]);
        if ((s.bytes[0] & 0xF0) == 0x90 && s.bytes[2] > 0)
        {
            keys.set(key);
            ++notesSent;
        }
        else if ((s.bytes[0] & 0xF0) == 0x80)
        {
            if (!keys.test(key))
                ++strayNoteOffs;
            keys.reset(key);
        }
    }
    int portsLeftWithNotes = 0;
    for (const auto& [port, keys] : held)
        if (keys.any())
            ++portsLeftWithNotes;

    EXPECT_EQ(portsLeftWithNotes, 0);
    EXPECT_EQ(strayNoteOffs, 0);
    EXPECT_EQ(backwards, 0);
    EXPECT_EQ(static_cast<int>(log->closes().size()), opened);
    EXPECT_GT(notesSent, 0u);
    std::cout << "[ figures  ] " << swaps << " swaps, " << opened << " ports, " << blocks.load()
              << " blocks, " << notesSent << " note-ons sent; longest send " << longestSendMs << " ms"
              << std::endl;
}
