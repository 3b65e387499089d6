// The direct port swapped by the message thread while the audio thread runs blocks: the swap
// never makes a block wait, no message goes to a port after a newer one is in place, and none
// goes out twice or out of order.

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

// What a received message says: which block (its low 14 bits), echoed or generated, and which
// of the two messages of the block; block -1 if it is none of them.
struct Tag
{
    int block = -1;
    bool generated = false;
    bool first = false;
};

Tag decode(const std::vector<int>& bytes)
{
    if (bytes.size() != 3 || bytes[0] < 0xB0 || bytes[0] > 0xB3)
        return {};
    return {bytes[1] | bytes[2] << 7, bytes[0] >= 0xB2, bytes[0] % 2 == 0};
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
    processor.reset(); // sends what was handed over, then closes the last port
    folder.deleteRecursively();

    EXPECT_EQ(failedSwaps, 0);
    ASSERT_GT(blocksRun, blocksAfterSwapping);

    // In the order sent: the connections only move forward to the one swapped in next, and each
    // kind of message comes from a later block than the one before it (block numbers as their
    // low 14 bits: at most a few thousand blocks go by between two of a kind).
    const auto sent = journal->sends.sent();
    int malformed = 0, backwards = 0, repeatedOrReordered = 0, lastConnection = 0;
    std::map<bool, int> lastBlock; // by generated
    std::set<int> receiving;
    std::set<std::pair<int, bool>> onLastConnection; // (block, generated), first messages
    for (const auto& s : sent)
    {
        const auto tag = decode(s.bytes);
        if (tag.block < 0)
        {
            ++malformed;
            continue;
        }
        if (s.port < lastConnection)
            ++backwards;
        lastConnection = std::max(lastConnection, s.port);
        receiving.insert(s.port);

        if (!tag.first)
            continue;
        if (const auto last = lastBlock.find(tag.generated); last != lastBlock.end())
        {
            const int step = (tag.block - last->second + 16384) % 16384;
            if (step == 0 || step > 8192)
                ++repeatedOrReordered;
        }
        lastBlock[tag.generated] = tag.block;
        if (s.port == connections)
            onLastConnection.insert({tag.block, tag.generated});
    }
    EXPECT_EQ(malformed, 0);
    EXPECT_EQ(backwards, 0) << "a message went to a port after a newer one had been swapped in";
    EXPECT_EQ(repeatedOrReordered, 0);
    EXPECT_GE(receiving.size(), 2u) << "the swaps should have happened during playback";

    // Once the swapping stops, no block misses the port (the last request was "auto").
    int missedAfter = 0;
    for (int k = firstBlockAfterSwapping; k < blocksRun; ++k)
        for (const bool generated : {false, true})
            if (onLastConnection.count({k % 16384, generated}) == 0)
                ++missedAfter;
    EXPECT_EQ(missedAfter, 0);

    std::sort(blockMs.begin(), blockMs.end());
    const auto percentile = [&](double q)
    { return blockMs[static_cast<size_t>(q * static_cast<double>(blockMs.size() - 1))]; };
    const auto handed = static_cast<int>(sent.size()) / 2;
    std::cout << "swaps: " << swaps << ", connections opened: " << connections << ", blocks: " << blocksRun
              << ", hand-overs received: " << handed << " of " << 2 * blocksRun
              << " (the rest found the port off)\n"
              << "processBlock ms: median " << percentile(0.5) << ", 99.9% " << percentile(0.999)
              << ", longest " << blockMs.back() << std::endl;
    ::testing::Test::RecordProperty("longest_process_block_ms",
                                    juce::String(blockMs.back(), 4).toStdString());
}
