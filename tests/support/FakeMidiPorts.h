#pragma once

// An in-memory MIDI layer for the processor's direct output: it lists any port names, can
// refuse to open a given port, and records every connection it opens, every close and every
// block a connection is handed.

#include "ProcessorHarness.h"
#include "SendLog.h"

#include <map>
#include <set>
#include <string>

namespace testing_support
{
// What the fake MIDI layer saw, shared with the connections it opened so that it outlives them.
class PortJournal
{
public:
    struct Block
    {
        int connection = 0; // 1 for the first connection opened, 2 for the next...
        std::vector<Message> messages;
        double startTimeMs = 0.0;
        double sampleRate = 0.0;
    };

    // "open <identifier> as #<connection>" and "close #<connection>", in the order they happened.
    std::vector<std::string> events()
    {
        const std::lock_guard<std::mutex> lock(mutex);
        return eventLog;
    }

    // Every block handed to any connection so far, by connection, then in order; clears them.
    // Reads the open connections too: call it only while no block is running.
    std::vector<Block> takeBlocks()
    {
        const std::lock_guard<std::mutex> lock(mutex);
        std::vector<Block> out = std::exchange(closedBlocks, {});
        for (auto& [connection, blocks] : openBlocks)
            for (auto& b : std::exchange(*blocks, {}))
                out.push_back(std::move(b));
        std::stable_sort(out.begin(), out.end(),
                         [](const Block& a, const Block& b) { return a.connection < b.connection; });
        return out;
    }

    int connectionsOpen()
    {
        const std::lock_guard<std::mutex> lock(mutex);
        return static_cast<int>(openBlocks.size());
    }

    // Every message the connections were sent, by number, with when it was due and sent.
    SendLog sends;

private:
    friend class FakeMidiPorts;
    friend class FakeConnection;

    std::mutex mutex;
    std::vector<std::string> eventLog;
    std::vector<Block> closedBlocks;
    std::map<int, std::vector<Block>*> openBlocks;
    int connections = 0;
};

// One open connection to a fake port. It appends blocks without a lock of its own: the
// processor's direct lock is what keeps the audio thread's sends apart from the close, and a
// ThreadSanitizer build reports it if it does not.
class FakeConnection final : public DirectPort
{
public:
    FakeConnection(std::shared_ptr<PortJournal> journalToUse, int connectionNumber)
        : journal(std::move(journalToUse)), connection(connectionNumber)
    {
        blocks.reserve(4096); // keeps reallocation out of most sends
        const std::lock_guard<std::mutex> lock(journal->mutex);
        journal->openBlocks[connection] = &blocks;
    }

    ~FakeConnection() override
    {
        const std::lock_guard<std::mutex> lock(journal->mutex);
        journal->eventLog.push_back("close #" + std::to_string(connection));
        journal->openBlocks.erase(connection);
        for (auto& b : blocks)
            journal->closedBlocks.push_back(std::move(b));
    }

    void sendMessageNow(const juce::MidiMessage& message) override { journal->sends.add(connection, message); }

    void sendBlockOfMessages(const juce::MidiBuffer& messages, double startTimeMs, double sampleRate) override
    {
        blocks.push_back({connection, toMessages(messages), startTimeMs, sampleRate});
    }

private:
    std::shared_ptr<PortJournal> journal;
    int connection;
    std::vector<PortJournal::Block> blocks;
};

class FakeMidiPorts final : public MidiPorts
{
public:
    // Ports with these names; the identifier of the port at index i is "id-<i>".
    explicit FakeMidiPorts(std::vector<juce::String> portNames) : names(std::move(portNames)) {}

    void refuseToOpen(const juce::String& identifier) { refused.insert(identifier); }

    juce::Array<juce::MidiDeviceInfo> availablePorts() override
    {
        juce::Array<juce::MidiDeviceInfo> ports;
        for (size_t i = 0; i < names.size(); ++i)
            ports.add({names[i], "id-" + juce::String(static_cast<int>(i))});
        return ports;
    }

    std::unique_ptr<DirectPort> openPort(const juce::String& identifier) override
    {
        if (refused.count(identifier) != 0 || !identifier.startsWith("id-"))
            return nullptr;
        int connection = 0;
        {
            const std::lock_guard<std::mutex> lock(journal->mutex);
            connection = ++journal->connections;
            journal->eventLog.push_back("open " + identifier.toStdString() + " as #" +
                                        std::to_string(connection));
        }
        return std::make_unique<FakeConnection>(journal, connection);
    }

    const std::shared_ptr<PortJournal> journal = std::make_shared<PortJournal>();

private:
    std::vector<juce::String> names;
    std::set<juce::String> refused;
};
} // namespace testing_support
