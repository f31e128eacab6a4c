// The shared test server's own checks: the behaviours other tests build on
// (framing, faults, recording, prompt stop) through a raw socket client.
#include "support/http/TestHttpServer.h"

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#if defined(_WIN32)
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>
#endif

namespace
{
using testing_support::TestHttpServer;
using Response = TestHttpServer::Response;
using namespace std::chrono_literals;

// A TCP connection to a port on this machine, opened by the constructor and closed by the
// destructor. It hands over the bytes as they came, so tests can see the chunk sizes, cut bodies
// and closed connections that an HTTP library would hide.
class RawClient
{
public:
    explicit RawClient (int port, std::chrono::milliseconds readTimeout = 5000ms)
    {
        fd = (int) ::socket (AF_INET, SOCK_STREAM, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
        address.sin_port = htons ((uint16_t) port);
        setReadTimeout (readTimeout);
        // A failed connect is only noted, not asserted, because one test expects to be refused.
        connected = ::connect (fd, (sockaddr*) &address, sizeof (address)) == 0;
    }

#if defined(_WIN32)
    // Winsock is started by the server this client talks to.
    void setReadTimeout (std::chrono::milliseconds timeout)
    {
        // Winsock takes this timeout as a count of milliseconds, where the other platforms take a
        // timeval.
        const DWORD ms = (DWORD) timeout.count();
        ::setsockopt ((SOCKET) fd, SOL_SOCKET, SO_RCVTIMEO, (const char*) &ms, sizeof (ms));
    }

    ~RawClient() { ::closesocket ((SOCKET) fd); }

    void send (const std::string& text)
    {
        ASSERT_EQ (::send ((SOCKET) fd, text.data(), (int) text.size(), 0), (int) text.size());
    }
#else
    void setReadTimeout (std::chrono::milliseconds timeout)
    {
        // Splits the time into whole seconds and the rest in microseconds: 200 ms becomes 0 s and
        // 200000 µs.
        timeval tv { (time_t) (timeout.count() / 1000), (suseconds_t) (timeout.count() % 1000) * 1000 };
        ::setsockopt (fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof (tv));
    }

    ~RawClient() { ::close (fd); }

    void send (const std::string& text)
    {
        // Without MSG_NOSIGNAL, writing to a connection the server has closed would raise SIGPIPE
        // and end the whole test program. With it, send returns an error that the assertion
        // reports. A partial write fails as well.
        ASSERT_EQ (::send (fd, text.data(), text.size(), MSG_NOSIGNAL), (ssize_t) text.size());
    }
#endif

    // Everything until the server closes, the read times out, or stopAt appears.
    std::string receive (const std::string& stopAt = {})
    {
        std::string all;
        char chunk[4096];
        for (;;)
        {
            // Searches all the text so far, not just the newest piece, because the marker may be
            // split over two reads. Bytes that came in after the marker are returned too and are
            // not kept for the next call.
            if (! stopAt.empty() && all.find (stopAt) != std::string::npos)
                return all;
            const auto got = ::recv (fd, chunk, (int) sizeof (chunk), 0);
            if (got <= 0)
            {
                // recv returns 0 when the server has closed the connection in order, and a
                // negative value on a timeout or an error. This is how tests tell a silent server
                // from one that hung up.
                closedByPeer = got == 0;
                return all;
            }
            all.append (chunk, (std::size_t) got);
        }
    }

    bool connected = false;
    bool closedByPeer = false;

private:
    int fd = -1;
};

// HTTP/1.1 without a Connection header means keep-alive, so the server may leave the connection
// open after its answer.
std::string get (const std::string& path) { return "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"; }

// The response must contain the blank line that ends its headers. A chunked body comes back with
// its chunk sizes still in it.
std::string bodyOf (const std::string& response) { return response.substr (response.find ("\r\n\r\n") + 4); }

TEST (TestHttpServer, ServesRoutesWithTheirFramingAndFaults)
{
    TestHttpServer server;
    const std::string body = "0123456789abcdefghij";
    server.route ("/fixed", Response::ok (body, "audio/wav"));
    server.route ("/chunked", Response::slowChunked (body, 7, 5ms));
    server.route ("/cut", Response::closedMidBody (body, 8));
    server.route ("/moved", Response::redirect ("/fixed"));

    struct Case
    {
        const char* path;
        const char* statusLine;
        const char* headerExpected;
        // The body as it travels on the wire. For /chunked that includes the framing: 20 bytes in
        // pieces of 7 give chunks of 7, 7 and 6 and then the closing 0.
        std::string received;
        // True where the server must hang up after the body. /cut promises 20 bytes, sends 8 and
        // closes.
        bool closes;
    };
    const Case cases[] = {
        { "/fixed", "HTTP/1.1 200 OK", "Content-Length: 20\r\n", body, false },
        { "/chunked",
          "HTTP/1.1 200 OK",
          "Transfer-Encoding: chunked\r\n",
          "7\r\n0123456\r\n7\r\n789abcd\r\n6\r\nefghij\r\n0\r\n\r\n",
          false },
        { "/cut", "HTTP/1.1 200 OK", "Content-Length: 20\r\n", body.substr (0, 8), true },
        { "/moved", "HTTP/1.1 302 Found", "Location: /fixed\r\n", "<html><body>Moved</body></html>", false },
        { "/unknown?x=1",
          "HTTP/1.1 404 Not Found",
          "Content-Type: text/html",
          "<html><body><h1>404 Not Found</h1></body></html>",
          false },
    };

    for (const auto& c : cases)
    {
        RawClient client (server.port());
        ASSERT_TRUE (client.connected);
        client.send (get (c.path));
        // A kept-alive connection is read up to the end of its body.
        const auto response = client.receive (c.closes ? std::string() : c.received);
        // rfind with position 0 matches only at the very start, so this means "begins with".
        EXPECT_EQ (response.rfind (c.statusLine, 0), 0u) << c.path << "\n" << response;
        EXPECT_NE (response.find (c.headerExpected), std::string::npos) << c.path;
        EXPECT_EQ (bodyOf (response), c.received) << c.path;
        EXPECT_EQ (client.closedByPeer, c.closes) << c.path;
    }

    const auto unknown = server.requestsTo ("/unknown");
    ASSERT_EQ (unknown.size(), 1u);
    // Requests are looked up by path without the query, while target keeps the query as it was
    // sent.
    EXPECT_EQ (unknown[0].target, "/unknown?x=1");
}

TEST (TestHttpServer, RecordsRequestsAndKeepsConnectionsAlive)
{
    TestHttpServer server;
    server.route ("/event", Response::ok ("{}", "application/json"));

    RawClient client (server.port());
    client.send (
        "POST /event HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nContent-Length: 9\r\n\r\n{\"a\":\"b\"}");
    // Reading the first answer to its end before sending again keeps the two answers apart on the
    // shared connection.
    EXPECT_EQ (bodyOf (client.receive ("{}")), "{}");
    // The chunks of 3 and 2 bytes must be recorded as the joined body "abcde", without their
    // sizes.
    client.send (
        "POST /event HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n");
    EXPECT_EQ (bodyOf (client.receive ("{}")), "{}");

    ASSERT_TRUE (server.waitForRequests (2, 5s));
    const auto requests = server.requests();
    ASSERT_EQ (requests.size(), 2u);
    EXPECT_EQ (requests[0].method, "POST");
    EXPECT_EQ (requests[0].path, "/event");
    EXPECT_EQ (requests[0].header ("content-type"), "application/json");
    EXPECT_EQ (requests[0].body, "{\"a\":\"b\"}");
    EXPECT_EQ (requests[1].body, "abcde");
    // Both requests came over one connection, so the server did not close it after the first
    // answer.
    EXPECT_EQ (server.connectionCount(), 1u);
}

TEST (TestHttpServer, JucePostArrivesWhole)
{
    // libcurl asks "Expect: 100-continue" for larger bodies; the server must answer it.
    TestHttpServer server;
    server.route ("/upload", Response::ok ("done", "text/plain"));

    const std::string payload (50'000, 'z');
    const auto url = juce::URL (server.url ("/upload")).withPOSTData (juce::String (payload));
    auto stream = url.createInputStream (juce::URL::InputStreamOptions (juce::URL::ParameterHandling::inPostData)
                                             .withConnectionTimeoutMs (5000)
                                             .withExtraHeaders ("Content-Type: text/plain"));
    // Stops the test here if no stream was opened, since the next line uses it.
    ASSERT_NE (stream, nullptr);
    EXPECT_EQ (stream->readEntireStreamAsString(), "done");

    const auto requests = server.requestsTo ("/upload");
    ASSERT_EQ (requests.size(), 1u);
    EXPECT_EQ (requests[0].body, payload);
}

TEST (TestHttpServer, StallsAndSilenceHoldUntilStopThenEndPromptly)
{
    // Held by pointer so that the server can be destroyed while both clients are still connected.
    auto server = std::make_unique<TestHttpServer>();
    server->route ("/stall", Response::stalling ("head-of-body-and-the-rest", 4));
    server->route ("/silent", Response::silent());

    RawClient stalled (server->port());
    stalled.send (get ("/stall"));
    const auto firstPart = stalled.receive ("\r\n\r\nhead");
    EXPECT_EQ (bodyOf (firstPart), "head");
    // Proving that nothing comes means waiting out the whole timeout, so it is cut from 5 s to 200
    // ms.
    stalled.setReadTimeout (200ms);
    EXPECT_EQ (stalled.receive(), ""); // nothing more comes
    // The empty read alone could also mean a closed connection; this shows that it was a timeout.
    EXPECT_FALSE (stalled.closedByPeer);

    RawClient silent (server->port(), 200ms);
    silent.send (get ("/silent"));
    EXPECT_EQ (silent.receive(), "");
    EXPECT_FALSE (silent.closedByPeer);
    EXPECT_TRUE (server->waitForRequests (2, 5s));

    // Both clients still hold their connections: stopping must not wait for them.
    server->stop();
    // The same read as before the stop, but now it has to end because the server closed the
    // connection, not because time ran out.
    EXPECT_EQ (stalled.receive(), "");
    EXPECT_TRUE (stalled.closedByPeer);
    EXPECT_EQ (silent.receive(), "");
    EXPECT_TRUE (silent.closedByPeer);
    server.reset();

    RawClient refused (TestHttpServer::closedPort());
    EXPECT_FALSE (refused.connected);
}

TEST (TestHttpServer, TimedStallResumesTheBody)
{
    TestHttpServer server;
    // Sends "abc", pauses for 50 ms and then goes on with "defgh".
    auto response = Response::stalling ("abcdefgh", 3, 50ms);
    // With this framing the closed connection marks the end of the body. That lets receive run
    // without a marker, and it is why no Content-Length may appear below.
    response.framing = Response::Framing::untilClose;
    server.route ("/pause", response);

    RawClient client (server.port());
    client.send (get ("/pause"));
    const auto all = client.receive();
    EXPECT_EQ (bodyOf (all), "abcdefgh");
    EXPECT_TRUE (client.closedByPeer);
    EXPECT_EQ (all.find ("Content-Length"), std::string::npos);
}
} // namespace
