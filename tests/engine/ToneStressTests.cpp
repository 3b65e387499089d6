// Tones selected on the message thread while the audio thread runs blocks: every block that
// sends a tone sends one selected tone whole, never one tone's bank with another's program.

#include "FakeMidiPorts.h"

#include <gtest/gtest.h>

#include <atomic>
#include <iostream>
#include <thread>

using namespace testing_support;

namespace
{
// At least this many selections, and on until this many blocks have sent a tone (a loaded machine
// may leave the audio thread few turns), within the time limit.
constexpr int selections = 200000;
constexpr int blocksWanted = 1000;
constexpr double timeLimitMs = 20000.0;
constexpr int samplesPerBlock = 16;

// Tone k carries its number in each of its three values and its channel: msb k, lsb k + 1,
// program k + 2 (each modulo 128), channel 1 + k % 16. A mixed block shows as values that do
// not belong together.
juce::var toneNumber(int k)
{
    auto* tone = new juce::DynamicObject();
    tone->setProperty("msb", k % 128);
    tone->setProperty("lsb", (k + 1) % 128);
    tone->setProperty("pc", (k + 2) % 128);
    tone->setProperty("ch", 1 + k % 16);
    return juce::var(tone);
}

std::vector<Bytes> bytesOfTone(int k)
{
    const int channel = k % 16;
    return {{0xB0 | channel, 0x00, k % 128},
            {0xB0 | channel, 0x20, (k + 1) % 128},
            {0xC0 | channel, (k + 2) % 128}};
}
} // namespace

TEST(ToneStress, every_block_sends_one_selected_tone_whole_while_tones_are_selected)
{
    const auto folder = juce::File::getSpecialLocation(juce::File::tempDirectory)
                            .getChildFile("keyvane-tone-stress-" + juce::Uuid().toString());
    KeyvaneProcessor processor(std::make_unique<FakeMidiPorts>(std::vector<juce::String>{}), folder);
    processor.prepareToPlay(48000.0, samplesPerBlock);

    std::atomic<bool> selecting{true};
    std::atomic<int> blocksWithTone{0};
    int mixedBlocks = 0;
    std::vector<Bytes> lastSent;
    std::vector<Bytes> firstMixed;

    std::thread audioThread(
        [&]
        {
            juce::AudioBuffer<float> audio(2, samplesPerBlock);
            juce::MidiBuffer midi;
            for (bool last = false; !last;)
            {
                last = !selecting.load();
                midi.clear();
                processor.processBlock(audio, midi);
                const auto sent = bytesOf(toMessages(midi));
                if (sent.empty())
                    continue;
                ++blocksWithTone;
                lastSent = sent;
                // The block's first message is the tone's Bank Select MSB, which names the tone:
                // its number modulo 128 fixes the other values and the channel.
                const int k = sent.front().size() == 3 ? sent.front()[2] : 0;
                if (sent != bytesOfTone(k) && mixedBlocks++ == 0)
                    firstMixed = sent;
            }
        });

    const auto start = juce::Time::getMillisecondCounterHiRes();
    int k = 0;
    for (; k < selections || (blocksWithTone.load() < blocksWanted &&
                              juce::Time::getMillisecondCounterHiRes() - start < timeLimitMs);
         ++k)
        processor.selectTone(toneNumber(k));
    selecting = false;
    audioThread.join();

    std::cout << "[ stress   ] " << k << " selections, " << blocksWithTone.load() << " blocks sent a tone, "
              << mixedBlocks << " of them mixed two tones\n";
    EXPECT_EQ(mixedBlocks, 0) << "first mixed block: " << ::testing::PrintToString(firstMixed);
    EXPECT_EQ(lastSent, bytesOfTone(k - 1)) << "the last tone selected goes out";
    folder.deleteRecursively();
}
