#pragma once

// In-memory direct ports for the direct sender: each records, on the sender's thread, every
// message it is sent with the time it was due and the time it went out, and its close.

#include "ProcessorHarness.h"
#include "direct/DirectSender.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace testing_support
{
class SendLog
{
public:
    struct Sent
    {
        int port = 0;
        std::vector<int> bytes;
        double dueMs = 0.0;
        double sentMs = 0.0;
    };

    // Every message sent so far, in the order sent.
    std::vector<Sent> sent()
    {
        const std::lock_guard<std::mutex> lock(mutex);
        return messages;
    }

    // Every message sent so far, in the order sent; clears them.
    std::vector<Sent> takeSent()
    {
        const std::lock_guard<std::mutex> lock(mutex);
        return std::exchange(messages, {});
    }

    // The bytes sent to one port, in order.
    std::vector<std::vector<int>> bytesTo(int port)
    {
        std::vector<std::vector<int>> out;
        for (const auto& s : sent())
            if (s.port == port)
                out.push_back(s.bytes);
        return out;
    }

    // Whether anything was sent to one port; copies nothing, so a test may ask it often of a
    // log of millions of messages.
    bool anySentTo(int port)
    {
        const std::lock_guard<std::mutex> lock(mutex);
        return std::any_of(messages.begin(), messages.end(),
                           [port](const Sent& s) { return s.port == port; });
    }

    // "close #<port>" for each port closed, in order.
    std::vector<std::string> closes()
    {
        const std::lock_guard<std::mutex> lock(mutex);
        return closed;
    }

    // Waits until at least `count` messages have been sent in all since the last takeSent
    // (false after 5 s).
    bool waitForSent(size_t count)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(5), [&] { return messages.size() >= count; });
    }

    // Waits until nothing more has been sent for a while: what was due has gone out.
    void waitUntilQuiet(std::chrono::milliseconds quiet = std::chrono::milliseconds(50))
    {
        for (size_t before = sent().size();;)
        {
            std::this_thread::sleep_for(quiet);
            const size_t now = sent().size();
            if (now == before)
                return;
            before = now;
        }
    }

    void add(int port, const juce::MidiMessage& message)
    {
        const double now = juce::Time::getMillisecondCounterHiRes();
        const auto* data = message.getRawData();
        {
            const std::lock_guard<std::mutex> lock(mutex);
            messages.push_back(
                {port, std::vector<int>(data, data + message.getRawDataSize()), message.getTimeStamp(), now});
        }
        changed.notify_all();
    }

    void close(int port)
    {
        const std::lock_guard<std::mutex> lock(mutex);
        closed.push_back("close #" + std::to_string(port));
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Sent> messages;
    std::vector<std::string> closed;
};

// Checks that a port was sent the bytes of `expected`, in order, each due 2 ms after a hand-over
// made between `before` and `after` (milliseconds of the high-resolution counter) plus its sample
// position at `sampleRate`. `sent` is a list of records with `bytes` and `dueMs`.
template <typename SentList>
void expectSentAtTheirTimes(const SentList& sent, const std::vector<Message>& expected, double before,
                            double after, double sampleRate = 48000.0)
{
    ASSERT_EQ(sent.size(), expected.size());
    for (size_t i = 0; i < sent.size(); ++i)
    {
        SCOPED_TRACE(i);
        const double offsetMs = DirectSender::marginMs + expected[i].sample * 1000.0 / sampleRate;
        EXPECT_EQ(sent[i].bytes, expected[i].bytes);
        EXPECT_GE(sent[i].dueMs, before + offsetMs);
        EXPECT_LE(sent[i].dueMs, after + offsetMs);
    }
}

class LoggingPort final : public DirectPort
{
public:
    LoggingPort(std::shared_ptr<SendLog> logToUse, int portNumber)
        : log(std::move(logToUse)), number(portNumber)
    {
    }
    ~LoggingPort() override { log->close(number); }

    void sendMessageNow(const juce::MidiMessage& message) override { log->add(number, message); }

private:
    std::shared_ptr<SendLog> log;
    int number;
};
} // namespace testing_support
