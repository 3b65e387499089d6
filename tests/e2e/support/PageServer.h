/*
 * Answers HTTP requests on a background thread, turning each complete request into one call of a
 * handler that the owner supplies. The constructor binds the port, but requests are answered once
 * the owner has started the thread. The handler runs on that thread, so state it shares with other
 * threads needs a lock.
 */
#pragma once

// The harness's web server: serves the test page and hears the page's reports.

#include <juce_core/juce_core.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

namespace e2e
{
// A minimal HTTP/1.1 server on 127.0.0.1, one request per connection, one connection at a time.
class PageServer final : public juce::Thread
{
public:
    using Handler = std::function<juce::String(const juce::String& method, const juce::String& path,
                                               const juce::String& body, juce::String& contentType)>;

    PageServer(int port, Handler h) : Thread("harness http"), handler(std::move(h))
    {
        listening = listener.createListener(port, "127.0.0.1");
    }

    ~PageServer() override
    {
        signalThreadShouldExit();
        // Closing the listener wakes a thread that waits for a connection, and the exit flag,
        // already set, then ends its loop. The 3000 ms below leave room for one 2000 ms wait in
        // serve.
        listener.close();
        stopThread(3000);
    }

    bool isListening() const { return listening; }
    int port() const { return listener.getBoundPort(); }

    void run() override
    {
        while (!threadShouldExit())
        {
            std::unique_ptr<juce::StreamingSocket> connection(listener.waitForNextConnection());
            if (connection != nullptr)
                serve(*connection);
        }
    }

private:
    void serve(juce::StreamingSocket& socket)
    {
        juce::MemoryBlock received;
        int headerEnd = -1;
        char buffer[4096];
        while (headerEnd < 0)
        {
            // A client that stays silent for 2 seconds is dropped without a reply, so that the
            // next one gets its turn.
            if (socket.waitUntilReady(true, 2000) != 1)
                return;
            const int n = socket.read(buffer, sizeof(buffer), false);
            if (n <= 0)
                return;
            received.append(buffer, static_cast<size_t>(n));
            // The blank line can be split between two reads, so the search covers all that has
            // arrived so far.
            headerEnd = received.toString().indexOf("\r\n\r\n");
        }

        const auto text = received.toString();
        const auto head = text.substring(0, headerEnd);
        const auto requestLine = head.upToFirstOccurrenceOf("\r\n", false, false);
        const auto method = requestLine.upToFirstOccurrenceOf(" ", false, false);
        const auto path =
            requestLine.fromFirstOccurrenceOf(" ", false, false).upToFirstOccurrenceOf(" ", false, false);
        int contentLength = 0;
        for (const auto& line : juce::StringArray::fromLines(head))
            if (line.startsWithIgnoreCase("content-length:"))
                contentLength = line.fromFirstOccurrenceOf(":", false, false).trim().getIntValue();

        // The 4 skips the blank line itself: with headerEnd 60 and a length of 10, the body starts
        // at byte 64 and reading goes on until 74 bytes are in. Part of the body may have come
        // with the head.
        const auto bodyStart = static_cast<size_t>(headerEnd + 4);
        while (received.getSize() < bodyStart + static_cast<size_t>(contentLength))
        {
            if (socket.waitUntilReady(true, 2000) != 1)
                return;
            const int n = socket.read(buffer, sizeof(buffer), false);
            if (n <= 0)
                return;
            received.append(buffer, static_cast<size_t>(n));
        }
        const auto body =
            juce::String::fromUTF8(static_cast<const char*>(received.getData()) + bodyStart, contentLength);

        // A handler that leaves this alone answers 200 with JSON; one that empties it answers 404,
        // still with its text as the body.
        juce::String contentType = "application/json";
        const auto response = handler(method, path, body, contentType);
        // Content-Length counts bytes, so the size is taken from the UTF-8 form, where one é
        // counts as 2.
        const auto responseBody = response.toStdString();
        // A handler that sets the content type to "Location: <address>" redirects there.
        const bool redirect = contentType.startsWith("Location: ");
        const auto status = redirect ? "302 Found" : contentType.isEmpty() ? "404 Not Found" : "200 OK";
        const auto header = juce::String("HTTP/1.1 ") + status + "\r\n" +
                            (redirect ? contentType + "\r\nContent-Type: text/plain"
                                      : "Content-Type: " + (contentType.isEmpty() ? juce::String("text/plain")
                                                                                  : contentType)) +
                            "\r\nContent-Length: " + juce::String(static_cast<int>(responseBody.size())) +
                            "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n";
        const auto all = header.toStdString() + responseBody;
        socket.write(all.data(), static_cast<int>(all.size()));
    }

    juce::StreamingSocket listener;
    bool listening = false;
    Handler handler;
};
} // namespace e2e
