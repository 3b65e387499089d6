#pragma once

#include <juce_core/juce_core.h>

#include <csignal>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

namespace testing_support
{
// A small HTTP/1.1 server on 127.0.0.1, on a free port, that answers GET requests from a table
// of replies, one connection at a time. Replies can be held back until the test releases them,
// can announce a longer body than they send (a reply cut short), and can behave as hostile
// servers do (see Ending).
class LocalSite final : private juce::Thread
{
public:
    enum class Ending
    {
        whole,      // the body, then the connection closes
        noLength,   // no Content-Length: the body, then the connection closes
        chunkedCut, // no Content-Length: the body as one chunk, then the connection closes before
                    // the last (empty) chunk
        endless,    // no Content-Length: the body, then more bytes without end
        trickle,    // the announced length, then the body one byte a second
        silent      // the connection is accepted and nothing is ever sent
    };

    struct Reply
    {
        Reply(std::string bodyToSend = {}, int statusCode = 200,
              std::string type = "text/plain; charset=utf-8", long long lengthToAnnounce = -1,
              Ending howItEnds = Ending::whole, std::string headerLines = {})
            : body(std::move(bodyToSend)), status(statusCode), contentType(std::move(type)),
              announcedLength(lengthToAnnounce), ending(howItEnds), extraHeaders(std::move(headerLines))
        {
        }

        std::string body;
        int status;
        std::string contentType;
        long long announcedLength; // the Content-Length sent; -1: the body's own size
        Ending ending;
        std::string extraHeaders; // whole lines, each ending in CRLF (a redirect's Location)
    };

    LocalSite() : juce::Thread("local site")
    {
        std::signal(SIGPIPE, SIG_IGN); // a client that hangs up must not end the test program
        listening = listener.createListener(0, "127.0.0.1");
        repliesReleased.signal();
        startThread();
    }

    ~LocalSite() override { shutDown(); }

    // Stops answering and closes the port: connections are then refused.
    void shutDown()
    {
        signalThreadShouldExit();
        repliesReleased.signal();
        stopThread(10000);
        listener.close();
    }

    bool isListening() const { return listening; }
    juce::String origin() const { return "http://127.0.0.1:" + juce::String(listener.getBoundPort()); }

    void serve(const std::string& path, Reply reply)
    {
        const std::lock_guard<std::mutex> lock(mutex);
        replies[path] = std::move(reply);
    }

    void holdReplies() { repliesReleased.reset(); }
    void releaseReplies() { repliesReleased.signal(); }

    std::vector<std::string> requests() const
    {
        const std::lock_guard<std::mutex> lock(mutex);
        return received;
    }

    // Each request's line and headers, as received, in order.
    std::vector<std::string> requestHeads() const
    {
        const std::lock_guard<std::mutex> lock(mutex);
        return receivedHeads;
    }

    bool waitForRequests(size_t count, int timeoutMs) const
    {
        const auto deadline = juce::Time::getMillisecondCounter() + static_cast<juce::uint32>(timeoutMs);
        while (requests().size() < count)
        {
            if (juce::Time::getMillisecondCounter() > deadline)
                return false;
            juce::Thread::sleep(5);
        }
        return true;
    }

private:
    void run() override
    {
        while (!threadShouldExit())
        {
            if (listener.waitUntilReady(true, 50) != 1)
                continue;
            if (const std::unique_ptr<juce::StreamingSocket> client{listener.waitForNextConnection()})
                answer(*client);
        }
    }

    void answer(juce::StreamingSocket& client)
    {
        std::string request;
        char buffer[4096];
        while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536)
        {
            if (client.waitUntilReady(true, 5000) != 1)
                return;
            const int got = client.read(buffer, static_cast<int>(sizeof(buffer)), false);
            if (got <= 0)
                return;
            request.append(buffer, static_cast<size_t>(got));
        }

        const auto pathStart = request.find(' ') + 1;
        const auto path = request.substr(pathStart, request.find(' ', pathStart) - pathStart);

        Reply reply{"not here", 404};
        {
            const std::lock_guard<std::mutex> lock(mutex);
            received.push_back(path);
            receivedHeads.push_back(request.substr(0, request.find("\r\n\r\n") + 2));
            if (const auto found = replies.find(path); found != replies.end())
                reply = found->second;
        }

        repliesReleased.wait(30000);
        if (threadShouldExit())
            return;

        if (reply.ending == Ending::silent)
        {
            waitWhileConnected(client, [] { return true; });
            return;
        }

        const bool announced = reply.ending == Ending::whole || reply.ending == Ending::trickle;
        const auto length =
            reply.announcedLength >= 0 ? reply.announcedLength : static_cast<long long>(reply.body.size());
        const std::string head =
            "HTTP/1.1 " + std::to_string(reply.status) + " Reply\r\nContent-Type: " + reply.contentType +
            "\r\n" + (announced ? "Content-Length: " + std::to_string(length) + "\r\n" : "") +
            (reply.ending == Ending::chunkedCut ? "Transfer-Encoding: chunked\r\n" : "") +
            reply.extraHeaders + "Connection: close\r\n\r\n";
        if (!writeAll(client, head))
            return;

        switch (reply.ending)
        {
            case Ending::whole:
                if (writeAll(client, reply.body) && length > static_cast<long long>(reply.body.size()))
                    juce::Thread::sleep(300); // the connection drops in the middle of the body, after
                                              // the client has begun to read
                break;
            case Ending::noLength:
                writeAll(client, reply.body);
                break;
            case Ending::chunkedCut:
            {
                std::ostringstream size;
                size << std::hex << reply.body.size();
                writeAll(client, size.str() + "\r\n" + reply.body + "\r\n");
                juce::Thread::sleep(200);
                break;
            }
            case Ending::endless:
            {
                writeAll(client, reply.body);
                const std::string more(64 * 1024, 'x');
                while (!threadShouldExit() && writeAll(client, more))
                {
                }
                break;
            }
            case Ending::trickle:
            {
                size_t sent = 0;
                waitWhileConnected(client,
                                   [&]
                                   {
                                       if (sent < reply.body.size())
                                           return writeAll(client, reply.body.substr(sent++, 1));
                                       return true;
                                   });
                break;
            }
            case Ending::silent:
                break;
        }
        client.close();
    }

    // Calls `tick` about once a second until it fails, the client hangs up or the site shuts down.
    template <typename Tick>
    void waitWhileConnected(juce::StreamingSocket& client, Tick tick)
    {
        for (int ms = 0; !threadShouldExit(); ms += 50)
        {
            if (ms % 1000 == 0 && !tick())
                return;
            if (client.waitUntilReady(true, 50) != 0)
            {
                char byte;
                if (client.read(&byte, 1, false) <= 0)
                    return; // the client hung up
            }
        }
    }

    static bool writeAll(juce::StreamingSocket& client, const std::string& bytes)
    {
        size_t sent = 0;
        while (sent < bytes.size())
        {
            const auto piece = static_cast<int>(std::min<size_t>(bytes.size() - sent, 1 << 20));
            if (client.waitUntilReady(false, 10000) != 1)
                return false;
            const int wrote = client.write(bytes.data() + sent, piece);
            if (wrote <= 0)
                return false;
            sent += static_cast<size_t>(wrote);
        }
        return true;
    }

    juce::StreamingSocket listener;
    bool listening = false;
    juce::WaitableEvent repliesReleased{true};
    mutable std::mutex mutex;
    std::map<std::string, Reply> replies;
    std::vector<std::string> received;
    std::vector<std::string> receivedHeads;
};
} // namespace testing_support
