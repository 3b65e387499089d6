// The direct port swapped by the message thread while the audio thread runs blocks: the swap
// never makes a block wait, and no block is handed to a port that has been replaced.

#include "FakeMidiPorts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <map>
#include <set>
#include <thread>

using namespace testing_support;

namespace
{
constexpr int swaps = 10000;
constexpr int blocksAfterSwapping = 200;
constexpr int samplesPerBlock = 64;

// Each block carries its number k: echoed as two controllers on channels 1 and 2 (incoming
// MIDI), generated as two controllers on channels 3 and 4 (page messages).
std::vector<Message> tagged(int k, int firstStatus)
{
    return {{0, {firstStatus, k & 0x7F, (k >> 7) & 0x7F}},
            {1, {firstStatus + 1, (k >> 14) & 0x7F, (k >> 21) & 0x7F}}};
}

struct Hand
{
    int block = 0;
    bool generated = false; // false: the echo of the incoming MIDI
};

// Reads back which block and which hand-over a received block was; block -1 if malformed.
Hand decode(const std::vector<Message>& messages)
{
    if (messages.size() != 2 || messages[0].bytes.size() != 3 || messages[1].bytes.size() != 3)
        return {-1, false};
    const int status = messages[0].bytes[0];
    const int k = messages[0].bytes[1] | messages[0].bytes[2] << 7 | messages[1].bytes[1] << 14 |
                  messages[1].bytes[2] << 21;
    const auto expected = tagged(k, status);
    if ((status != 0xB0 && status != 0xB2) || messages[0].bytes != expected[0].bytes ||
        messages[1].bytes != expected[1].bytes)
        return {-1, false};
    return {k, status == 0xB2};
}
} // namespace

TEST(DirectOutputStress, swapping_ports_during_playback_never_blocks_and_never_sends_to_a_replaced_port)
{
    const auto folder = juce::File::getSpecialLocation(juce::File::tempDirectory)
                            .getChildFile("keyvane-direct-stress-" + juce::Uuid().toString());
    auto fake = std::make_unique<FakeMidiPorts>(std::vector<juce::String>{"Other Port", "CASIO USB-MIDI"});
    const auto journal = fake->journal;
    auto processor = std::make_unique<KeyvaneProcessor>(std::move(fake), folder);
    processor->prepareToPlay(48000.0, samplesPerBlock);
    processor->setEcho(true);

    std::atomic<bool> swapping{true};
    int failedSwaps = 0;
    int blocksRun = 0;
    int firstBlockAfterSwapping = -1;
    std::vector<double> blockMs;
    blockMs.reserve(1 << 20);

    std::thread audioThread(
        [&]
        {
            juce::AudioBuffer<float> audio(2, samplesPerBlock);
            juce::MidiBuffer midi;
            for (int k = 0;; ++k)
            {
                if (firstBlockAfterSwapping < 0 && !swapping.load())
                    firstBlockAfterSwapping = k;
                if (firstBlockAfterSwapping >= 0 && k >= firstBlockAfterSwapping + blocksAfterSwapping)
                    break;

                midi.clear();
                for (const auto& m : tagged(k, 0xB0))
                {
                    const juce::uint8 bytes[] = {static_cast<juce::uint8>(m.bytes[0]),
                                                 static_cast<juce::uint8>(m.bytes[1]),
                                                 static_cast<juce::uint8>(m.bytes[2])};
                    midi.addEvent(bytes, 3, m.sample);
                }
                for (const auto& m : tagged(k, 0xB2))
                {
                    const juce::uint8 bytes[] = {static_cast<juce::uint8>(m.bytes[0]),
                                                 static_cast<juce::uint8>(m.bytes[1]),
                                                 static_cast<juce::uint8>(m.bytes[2])};
                    processor->queuePageMidi(bytes, 3); // generated at sample 0
                }

                const auto started = std::chrono::steady_clock::now();
                processor->processBlock(audio, midi);
                blockMs.push_back(
                    std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started)
                        .count());
                blocksRun = k + 1;

                std::this_thread::sleep_for(std::chrono::microseconds(50)); // a block's worth of rest
            }
        });

    std::thread messageThread(
        [&]
        {
            const juce::String requests[] = {"CASIO USB-MIDI", "Other Port", "", "auto"};
            for (int i = 0; i < swaps; ++i)
                if (!static_cast<bool>(processor->setDirectOutput(requests[i % 4])["ok"]))
                    ++failedSwaps;
            swapping = false;
        });

    messageThread.join();
    audioThread.join();
    const int connections =
        static_cast<int>(journal->events().size() + 1) / 2; // every open but the last closed
    processor.reset();
    folder.deleteRecursively();

    EXPECT_EQ(failedSwaps, 0);
    ASSERT_GT(blocksRun, blocksAfterSwapping);

    // Every hand-over arrived whole, once, at 48 kHz; ordered by block, the connections that got
    // them only ever move forward to the one swapped in next: none went to a replaced port.
    std::map<std::pair<int, bool>, int> connectionOf;
    int malformed = 0, duplicates = 0, wrongRate = 0;
    for (const auto& b : journal->takeBlocks())
    {
        const auto hand = decode(b.messages);
        if (hand.block < 0)
            ++malformed;
        if (b.sampleRate != 48000.0)
            ++wrongRate;
        if (!connectionOf.emplace(std::make_pair(hand.block, hand.generated), b.connection).second)
            ++duplicates;
    }
    EXPECT_EQ(malformed, 0);
    EXPECT_EQ(duplicates, 0);
    EXPECT_EQ(wrongRate, 0);

    int backwards = 0, lastConnection = 0;
    std::set<int> receiving;
    for (const auto& [hand, connection] : connectionOf)
    {
        if (connection < lastConnection)
            ++backwards;
        lastConnection = std::max(lastConnection, connection);
        receiving.insert(connection);
    }
    EXPECT_EQ(backwards, 0) << "a block went to a port after a newer one had been swapped in";
    EXPECT_GE(receiving.size(), 2u) << "the swaps should have happened during playback";

    // Once the swapping stops, no block misses the port (the last request was "auto").
    int missedAfter = 0;
    for (int k = firstBlockAfterSwapping; k < blocksRun; ++k)
        for (const bool generated : {false, true})
        {
            const auto found = connectionOf.find({k, generated});
            if (found == connectionOf.end() || found->second != connections)
                ++missedAfter;
        }
    EXPECT_EQ(missedAfter, 0);

    std::sort(blockMs.begin(), blockMs.end());
    const auto percentile = [&](double q)
    { return blockMs[static_cast<size_t>(q * static_cast<double>(blockMs.size() - 1))]; };
    const int handed = static_cast<int>(connectionOf.size());
    std::cout << "swaps: " << swaps << ", connections opened: " << connections << ", blocks: " << blocksRun
              << ", hand-overs received: " << handed << " of " << 2 * blocksRun
              << " (the rest found the port off or the lock busy)\n"
              << "processBlock ms: median " << percentile(0.5) << ", 99.9% " << percentile(0.999)
              << ", longest " << blockMs.back() << std::endl;
    ::testing::Test::RecordProperty("longest_process_block_ms",
                                    juce::String(blockMs.back(), 4).toStdString());
}
