#pragma once

// Small helpers for driving a real KeyvaneProcessor block by block in tests and benchmarks.

#include "engine/PluginProcessor.h"

#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace testing_support
{
// One MIDI message as the host or a port received it.
struct Message
{
    int sample = 0;
    std::vector<int> bytes;

    bool operator==(const Message& other) const { return sample == other.sample && bytes == other.bytes; }
};

using Bytes = std::vector<int>;

// The bytes of each message, in order, without their positions.
inline std::vector<Bytes> bytesOf(const std::vector<Message>& messages)
{
    std::vector<Bytes> out;
    for (const auto& m : messages)
        out.push_back(m.bytes);
    return out;
}

// A record written as JSON text (UTF-8), and a value back as single-line JSON text.
inline juce::var record(const char* json)
{
    return juce::JSON::parse(juce::String::fromUTF8(json));
}

inline juce::String jsonOf(const juce::var& value)
{
    return juce::JSON::toString(value, true);
}

// The state block exactly as the host would store it, and a restore from such bytes.
inline std::string savedBytes(KeyvaneProcessor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation(block);
    return {static_cast<const char*>(block.getData()), block.getSize()};
}

inline void restore(KeyvaneProcessor& p, const std::string& bytes)
{
    p.setStateInformation(bytes.data(), static_cast<int>(bytes.size()));
}

inline std::vector<Message> toMessages(const juce::MidiBuffer& midi)
{
    std::vector<Message> out;
    for (const auto metadata : midi)
        out.push_back(
            {metadata.samplePosition, std::vector<int>(metadata.data, metadata.data + metadata.numBytes)});
    return out;
}

inline std::ostream& operator<<(std::ostream& os, const Message& m)
{
    os << "@" << m.sample << " [";
    for (size_t i = 0; i < m.bytes.size(); ++i)
        os << (i ? " " : "") << std::hex << std::uppercase << m.bytes[i] << std::dec;
    return os << "]";
}

// A play head whose position the test sets before each block; empty = no position.
class ScriptedPlayHead final : public juce::AudioPlayHead
{
public:
    std::optional<PositionInfo> position;

    juce::Optional<PositionInfo> getPosition() const override
    {
        if (position)
            return *position;
        return {};
    }

    void set(std::optional<double> bpm, std::optional<double> ppq, bool playing)
    {
        PositionInfo info;
        if (bpm)
            info.setBpm(*bpm);
        if (ppq)
            info.setPpqPosition(*ppq);
        info.setIsPlaying(playing);
        position = info;
    }
};

// An in-memory direct port: remembers every block it is handed, with its time stamps.
class RecordingPort final : public DirectPort
{
public:
    struct Block
    {
        std::vector<Message> messages;
        double startTimeMs = 0.0;
        double sampleRate = 0.0;
    };

    void sendBlockOfMessages(const juce::MidiBuffer& messages, double startTimeMs, double sampleRate) override
    {
        const std::lock_guard<std::mutex> lock(mutex);
        blocks.push_back({toMessages(messages), startTimeMs, sampleRate});
    }

    std::vector<Block> takeBlocks()
    {
        const std::lock_guard<std::mutex> lock(mutex);
        return std::exchange(blocks, {});
    }

private:
    std::mutex mutex;
    std::vector<Block> blocks;
};

// Runs one block of numSamples through the processor with the given incoming MIDI and
// returns what the host receives.
inline std::vector<Message> runBlock(KeyvaneProcessor& processor, const std::vector<Message>& incoming = {},
                                     int numSamples = 512)
{
    juce::AudioBuffer<float> audio(2, numSamples);
    for (int ch = 0; ch < audio.getNumChannels(); ++ch)
        juce::FloatVectorOperations::fill(audio.getWritePointer(ch), 0.5f, numSamples);

    juce::MidiBuffer midi;
    for (const auto& m : incoming)
    {
        std::vector<juce::uint8> raw(m.bytes.begin(), m.bytes.end());
        midi.addEvent(raw.data(), static_cast<int>(raw.size()), m.sample);
    }

    processor.processBlock(audio, midi);
    return toMessages(midi);
}

inline std::vector<MidiReport> takeAllReports(KeyvaneProcessor& processor)
{
    std::vector<MidiReport> reports(KeyvaneProcessor::queueCapacity);
    reports.resize(
        static_cast<size_t>(processor.takeReports(reports.data(), KeyvaneProcessor::queueCapacity)));
    return reports;
}
} // namespace testing_support
