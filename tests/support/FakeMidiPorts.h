#pragma once

// An in-memory MIDI layer for the processor's direct output: it lists any port names, can
// refuse to open a given port, lets ports leave and come back (telling its watcher on the
// message thread, as the system's layer does), and records every connection it opens, every
// close and every message a connection is sent.

#include "ProcessorHarness.h"
#include "SendLog.h"

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <string>

namespace testing_support
{
// What the fake MIDI layer saw, shared with the connections it opened so that it outlives them.
class PortJournal
{
public:
    // "open <identifier> as #<connection>" and "close #<connection>", in the order they happened.
    std::vector<std::string> events()
    {
        const std::lock_guard<std::mutex> lock(mutex);
        return eventLog;
    }

    int connectionsOpen()
    {
        const std::lock_guard<std::mutex> lock(mutex);
        return open;
    }

    // Every message the connections were sent (1 for the first connection opened, 2 for the
    // next...), with when it was due and when it went out.
    SendLog sends;

private:
    friend class FakeMidiPorts;
    friend class FakeConnection;

    std::mutex mutex;
    std::vector<std::string> eventLog;
    int connections = 0;
    int open = 0;
};

// One open connection to a fake port. The direct sender calls it on its own thread; a
// ThreadSanitizer build reports a send that could meet its close.
class FakeConnection final : public DirectPort
{
public:
    FakeConnection(std::shared_ptr<PortJournal> journalToUse, int connectionNumber)
        : journal(std::move(journalToUse)), connection(connectionNumber)
    {
        const std::lock_guard<std::mutex> lock(journal->mutex);
        ++journal->open;
    }

    ~FakeConnection() override
    {
        const std::lock_guard<std::mutex> lock(journal->mutex);
        journal->eventLog.push_back("close #" + std::to_string(connection));
        --journal->open;
    }

    void sendMessageNow(const juce::MidiMessage& message) override
    {
        journal->sends.add(connection, message);
    }

private:
    std::shared_ptr<PortJournal> journal;
    int connection;
};

class FakeMidiPorts final : public MidiPorts, private juce::AsyncUpdater
{
public:
    // Ports with these names; the identifier of the port at index i is "id-<i>".
    explicit FakeMidiPorts(std::vector<juce::String> portNames)
    {
        for (auto& name : portNames)
            add(name);
    }

    ~FakeMidiPorts() override { cancelPendingUpdate(); }

    void refuseToOpen(const juce::String& identifier) { refused.insert(identifier); }

    // A port leaves the list (unplugged, switched off): every port of that name.
    void removePort(const juce::String& name)
    {
        listed.erase(std::remove_if(listed.begin(), listed.end(),
                                    [&name](const juce::MidiDeviceInfo& port) { return port.name == name; }),
                     listed.end());
        triggerAsyncUpdate();
    }

    // A port joins the end of the list under a new identifier ("id-<n>", n counting on from the
    // ports given at the start), as a port that comes back does; returns its identifier.
    juce::String addPort(const juce::String& name)
    {
        const auto identifier = add(name);
        triggerAsyncUpdate();
        return identifier;
    }

    juce::Array<juce::MidiDeviceInfo> availablePorts() override
    {
        juce::Array<juce::MidiDeviceInfo> ports;
        for (const auto& port : listed)
            ports.add(port);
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

    void watch(std::function<void()> changed) override { watcher = std::move(changed); }

    const std::shared_ptr<PortJournal> journal = std::make_shared<PortJournal>();

private:
    juce::String add(const juce::String& name)
    {
        const auto identifier = "id-" + juce::String(nextIdentifier++);
        listed.push_back({name, identifier});
        return identifier;
    }

    void handleAsyncUpdate() override
    {
        if (watcher)
            watcher();
    }

    std::vector<juce::MidiDeviceInfo> listed;
    int nextIdentifier = 0;
    std::set<juce::String> refused;
    std::function<void()> watcher;
};
} // namespace testing_support
