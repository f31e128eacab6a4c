#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace testing_support
{
// An HTTP/1.1 server on 127.0.0.1 and a free port, running on threads of its own
// inside the test process. Plain POSIX sockets, no JUCE, so that both the unit
// tests and the host harness can link it.
//
// Routes match the request path without its query, exactly; an unknown path gets
// a 404 with an HTML body. Each Response says not only what to send but how: all
// at once, in chunks with pauses, stalling part-way, cut off mid-body, or never.
// Connections are kept alive unless a response ends them.
//
// Every request is recorded (method, target, headers, body) once it has been read
// whole, before it is answered. Stopping (or destroying) the server is prompt
// even while clients hang in the middle of a response.
class TestHttpServer
{
public:
    using Headers = std::vector<std::pair<std::string, std::string>>;
    using Milliseconds = std::chrono::milliseconds;
    static constexpr std::size_t never = std::numeric_limits<std::size_t>::max();
    static constexpr Milliseconds forever = Milliseconds::max();

    struct Request
    {
        std::string method;
        std::string target; // path and query, as sent
        std::string path; // target without its query
        Headers headers; // in the order sent
        std::string body; // de-chunked when the client sent chunks

        // The first header of that name (case-insensitive), or "".
        std::string header (const std::string& name) const;
    };

    struct Response
    {
        enum class Framing
        {
            contentLength, // Content-Length: the whole body's size
            chunked, // Transfer-Encoding: chunked
            untilClose // neither; the body ends when the connection closes
        };

        int status = 200;
        // Sent as given. A Content-Length given here replaces the computed one,
        // which lets a test claim more bytes than the body holds.
        Headers headers;
        std::string body;
        Framing framing = Framing::contentLength;

        std::size_t chunkBytes = 0; // bytes per write (and per chunk); 0: the whole body at once
        Milliseconds pauseBetweenChunks {};
        Milliseconds delayBeforeHeaders {};

        std::size_t stallAfterBytes = never; // after this many body bytes, send nothing for stallFor
        Milliseconds stallFor = forever; // forever: until the client gives up or the server stops

        std::size_t closeAfterBytes = never; // close the connection after this many body bytes
        bool neverAnswer = false; // read the request, then send nothing until the client leaves

        static Response ok (std::string body, std::string contentType = "application/octet-stream");
        static Response notFound (std::string html = "<html><body><h1>404 Not Found</h1></body></html>");
        static Response redirect (std::string location, int status = 302);
        // Body as chunks of chunkBytes, pausing between them.
        static Response slowChunked (std::string body, std::size_t chunkBytes, Milliseconds pause);
        // Headers and the first bytesBeforeStall body bytes, then silence for stall.
        static Response stalling (std::string body, std::size_t bytesBeforeStall, Milliseconds stall = forever);
        // Headers announce the whole body; the connection closes after bytesBeforeClose of it.
        static Response closedMidBody (std::string body, std::size_t bytesBeforeClose);
        static Response silent();
    };

    using Handler = std::function<Response (const Request&)>;

    // Binds and starts listening; throws std::runtime_error when it cannot.
    TestHttpServer();
    ~TestHttpServer();

    TestHttpServer (const TestHttpServer&) = delete;
    TestHttpServer& operator= (const TestHttpServer&) = delete;

    int port() const { return listeningPort; }
    // "http://127.0.0.1:<port>" + path
    std::string url (const std::string& path) const;

    // Registering a path again replaces its route. Safe while clients connect.
    void route (const std::string& path, Response response);
    void route (const std::string& path, Handler handler);

    std::vector<Request> requests() const;
    std::vector<Request> requestsTo (const std::string& path) const;
    // Waits until at least count requests have arrived; false on time-out.
    bool waitForRequests (std::size_t count, Milliseconds timeout) const;
    void clearRequests();

    // Connections accepted so far (including ones that never sent a full request).
    std::size_t connectionCount() const;

    // Closes every connection and joins every thread. Idempotent.
    void stop();

    // A port on 127.0.0.1 where nothing listens (it was bound once, then released).
    static int closedPort();

private:
    struct Connection;

    void acceptLoop();
    void serveConnection (Connection& connection);
    bool sendResponse (Connection& connection, const Request& request, const Response& response);
    // A fixed route's response is served from where it is kept, not copied
    // per request: renders are megabytes, and tests measure this process.
    std::shared_ptr<const Response> responseFor (const std::string& path, const Request& request) const;
    void reapFinishedConnections();

    int listenFd = -1;
    int wakePipe[2] { -1, -1 };
    int listeningPort = 0;

    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    bool stopping = false;
    std::map<std::string, std::shared_ptr<const Handler>> routes;
    std::map<std::string, std::shared_ptr<const Response>> fixedRoutes;
    std::vector<Request> recorded;
    std::vector<std::unique_ptr<Connection>> connections;
    std::size_t acceptedCount = 0;

    std::unique_ptr<std::thread> acceptThread;
};
} // namespace testing_support
