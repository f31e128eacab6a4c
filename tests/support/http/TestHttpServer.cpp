/*
 * Answers HTTP/1.1 requests on a loopback port, with delays, stalls, early closes or silence where
 * a response asks for them. One thread accepts connections and gives each a thread of its own,
 * which reads a request, records it, finds its response and sends it, over and over until the
 * connection ends. The mutex guards the routes, the recorded requests, the connection list and the
 * stop flag. A byte in the wake pipe ends the accept loop and the pauses under way, and the
 * threads are joined before the listening socket and the pipe are closed.
 */
#include "support/http/TestHttpServer.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#if defined(_WIN32)
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace testing_support
{
namespace
{
#if defined(_WIN32)
    // Winsock under the same names. Socket handles are small kernel handles,
    // so they are kept in ints as on POSIX (INVALID_SOCKET becomes -1).
    using socklen_t = int;
    constexpr int MSG_NOSIGNAL = 0;
    constexpr int SOCK_CLOEXEC = 0; // child processes are started without inheriting handles
    constexpr int SHUT_RDWR = SD_BOTH;
    // Only the hang-up is wanted; WSAPoll reports it whatever is asked for,
    // and out-of-band data never comes.
    constexpr short POLLRDHUP = POLLRDBAND;

    // Winsock refuses socket calls until it has been started; as the initialiser of a constant
    // this runs once, at program start.
    const bool winsockStarted = []
    {
        WSADATA data;
        return WSAStartup (MAKEWORD (2, 2), &data) == 0;
    }();

    int openSocket() { return (int) ::socket (AF_INET, SOCK_STREAM, 0); }
    void closeSocket (int fd) { ::closesocket ((SOCKET) fd); }
    int pollSockets (pollfd* fds, unsigned long count, int timeoutMs) { return ::WSAPoll (fds, count, timeoutMs); }
    int acceptSocket (int listening) { return (int) ::accept ((SOCKET) listening, nullptr, nullptr); }
    long sendSome (int fd, const char* data, std::size_t size)
    {
        // send takes an int here, so one call is limited to 1 GiB; sendAll's loop sends what is
        // left.
        return ::send ((SOCKET) fd, data, (int) std::min<std::size_t> (size, 1 << 30), 0);
    }
    long receiveSome (int fd, char* data, std::size_t size) { return ::recv ((SOCKET) fd, data, (int) size, 0); }

    // Windows has no pipe that poll can watch: a connected pair of loopback sockets instead.
    bool openWakePair (int ends[2])
    {
        // Gives the same layout as a pipe: ends[0] is read, ends[1] is written. One thread can
        // make both ends, because connect() completes against the listen backlog before accept()
        // is called.
        const int listening = openSocket();
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
        socklen_t length = sizeof (address);
        bool paired = listening >= 0 && ::bind ((SOCKET) listening, (sockaddr*) &address, sizeof (address)) == 0
                      && ::listen ((SOCKET) listening, 1) == 0
                      && ::getsockname ((SOCKET) listening, (sockaddr*) &address, &length) == 0;
        ends[1] = paired ? openSocket() : -1;
        paired = paired && ends[1] >= 0 && ::connect ((SOCKET) ends[1], (sockaddr*) &address, sizeof (address)) == 0;
        ends[0] = paired ? acceptSocket (listening) : -1;
        if (listening >= 0)
            closeSocket (listening);
        return paired && ends[0] >= 0;
    }
    long writeWake (int fd, const char* byte) { return sendSome (fd, byte, 1); }
#else
    // Without SOCK_CLOEXEC a child process would inherit the socket and could hold the connection
    // open after it was closed here.
    int openSocket() { return ::socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0); }
    void closeSocket (int fd) { ::close (fd); }
    int pollSockets (pollfd* fds, nfds_t count, int timeoutMs) { return ::poll (fds, count, timeoutMs); }
    int acceptSocket (int listening) { return ::accept4 (listening, nullptr, nullptr, SOCK_CLOEXEC); }
    // With MSG_NOSIGNAL a client that has hung up makes the call fail; otherwise SIGPIPE would end
    // the test program.
    long sendSome (int fd, const char* data, std::size_t size) { return ::send (fd, data, size, MSG_NOSIGNAL); }
    long receiveSome (int fd, char* data, std::size_t size) { return ::recv (fd, data, size, 0); }
    bool openWakePair (int ends[2]) { return ::pipe2 (ends, O_CLOEXEC) == 0; }
    long writeWake (int fd, const char* byte) { return ::write (fd, byte, 1); }
#endif

    pollfd watch (int fd, short events)
    {
        pollfd entry {};
        // The field is a SOCKET on Windows and an int elsewhere.
        entry.fd = static_cast<decltype (entry.fd)> (fd);
        entry.events = events;
        return entry;
    }

    // Checked before each further read, so a buffer can exceed it by the size of one read.
    constexpr std::size_t maxHeadBytes = 64 * 1024;
    constexpr std::size_t maxBodyBytes = 256 * 1024 * 1024;

    // Header names do not depend on case. The casts matter because tolower is undefined for
    // negative char values.
    bool equalsIgnoringCase (const std::string& a, const std::string& b)
    {
        return a.size() == b.size()
               && std::equal (a.begin(),
                              a.end(),
                              b.begin(),
                              [] (char x, char y)
                              { return std::tolower ((unsigned char) x) == std::tolower ((unsigned char) y); });
    }

    // The first match wins. A header that is missing and one that is empty both give an empty
    // string; hasHeader tells them apart.
    std::string findHeader (const TestHttpServer::Headers& headers, const std::string& name)
    {
        for (const auto& [key, value] : headers)
            if (equalsIgnoringCase (key, name))
                return value;
        return {};
    }

    bool hasHeader (const TestHttpServer::Headers& headers, const std::string& name)
    {
        return std::any_of (
            headers.begin(), headers.end(), [&] (const auto& h) { return equalsIgnoringCase (h.first, name); });
    }

    std::string trim (const std::string& s)
    {
        const auto first = s.find_first_not_of (" \t");
        // A string of blanks alone ends here; npos passed to substr as a start would throw.
        if (first == std::string::npos)
            return {};
        return s.substr (first, s.find_last_not_of (" \t") - first + 1);
    }

    const char* reasonPhrase (int status)
    {
        switch (status)
        {
            case 200:
                return "OK";
            case 201:
                return "Created";
            case 204:
                return "No Content";
            case 206:
                return "Partial Content";
            case 301:
                return "Moved Permanently";
            case 302:
                return "Found";
            case 303:
                return "See Other";
            case 307:
                return "Temporary Redirect";
            case 308:
                return "Permanent Redirect";
            case 400:
                return "Bad Request";
            case 401:
                return "Unauthorized";
            case 403:
                return "Forbidden";
            case 404:
                return "Not Found";
            case 500:
                return "Internal Server Error";
            case 503:
                return "Service Unavailable";
            // Other codes still get a well-formed status line; clients go by the number.
            default:
                return "Status";
        }
    }

    bool sendAll (int fd, const char* data, std::size_t size)
    {
        // A send may take only part of the data, so the loop moves on by what was taken. Zero or
        // an error other than an interrupted call gives up.
        while (size > 0)
        {
            const auto sent = sendSome (fd, data, size);
            if (sent < 0 && errno == EINTR)
                continue;
            if (sent <= 0)
                return false;
            data += sent;
            size -= (std::size_t) sent;
        }
        return true;
    }

    bool sendAll (int fd, const std::string& s) { return sendAll (fd, s.data(), s.size()); }

    // Chunk sizes are written in hexadecimal without a prefix: 255 becomes ff.
    std::string toHex (std::size_t value)
    {
        char text[32];
        std::snprintf (text, sizeof (text), "%zx", value);
        return text;
    }
} // namespace

// Owned by the server's list and used by its own thread through a plain pointer, so it may be
// destroyed only after that thread has been joined.
struct TestHttpServer::Connection
{
    // -1 once closed, which tells stop() to leave it alone.
    int fd = -1;
    std::thread thread;
    // Set as the thread's last act, so that joining it afterwards hardly waits.
    std::atomic<bool> finished { false };
    std::string pending; // bytes read past the end of the previous request
};

std::string TestHttpServer::Request::header (const std::string& name) const { return findHeader (headers, name); }

//==============================================================================
TestHttpServer::Response TestHttpServer::Response::ok (std::string body, std::string contentType)
{
    Response r;
    r.headers = { { "Content-Type", std::move (contentType) } };
    r.body = std::move (body);
    return r;
}

TestHttpServer::Response TestHttpServer::Response::notFound (std::string html)
{
    Response r = ok (std::move (html), "text/html; charset=utf-8");
    r.status = 404;
    return r;
}

TestHttpServer::Response TestHttpServer::Response::redirect (std::string location, int status)
{
    Response r = ok ("<html><body>Moved</body></html>", "text/html");
    r.status = status;
    r.headers.emplace_back ("Location", std::move (location));
    return r;
}

TestHttpServer::Response
    TestHttpServer::Response::slowChunked (std::string body, std::size_t chunkBytes, Milliseconds pause)
{
    Response r = ok (std::move (body));
    r.framing = Framing::chunked;
    r.chunkBytes = chunkBytes;
    r.pauseBetweenChunks = pause;
    return r;
}

TestHttpServer::Response
    TestHttpServer::Response::stalling (std::string body, std::size_t bytesBeforeStall, Milliseconds stall)
{
    Response r = ok (std::move (body));
    // sendResponse pauses once when exactly this many body bytes are out, then goes on with the
    // rest.
    r.stallAfterBytes = bytesBeforeStall;
    r.stallFor = stall;
    return r;
}

TestHttpServer::Response TestHttpServer::Response::closedMidBody (std::string body, std::size_t bytesBeforeClose)
{
    Response r = ok (std::move (body));
    r.closeAfterBytes = bytesBeforeClose;
    return r;
}

TestHttpServer::Response TestHttpServer::Response::silent()
{
    Response r;
    // Checked before anything else in sendResponse, so the other fields play no part.
    r.neverAnswer = true;
    return r;
}

//==============================================================================
TestHttpServer::TestHttpServer()
{
    if (! openWakePair (wakePipe))
        throw std::runtime_error ("TestHttpServer: pipe failed");

    listenFd = openSocket();
    if (listenFd < 0)
        throw std::runtime_error ("TestHttpServer: socket failed");

    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
    // Port 0 lets the system choose a free port, which getsockname reads back below; servers
    // running side by side do not collide.
    address.sin_port = 0;
    socklen_t length = sizeof (address);

    if (::bind (listenFd, (sockaddr*) &address, sizeof (address)) != 0 || ::listen (listenFd, 64) != 0
        || ::getsockname (listenFd, (sockaddr*) &address, &length) != 0)
    {
        closeSocket (listenFd);
        throw std::runtime_error ("TestHttpServer: cannot listen on 127.0.0.1");
    }

    listeningPort = ntohs (address.sin_port);
    // Started last, since the thread reads the listening socket and the wake pipe without the
    // lock.
    acceptThread = std::make_unique<std::thread> ([this] { acceptLoop(); });
}

TestHttpServer::~TestHttpServer()
{
    // The pipe can be closed only after the threads are joined, as their pauses poll it.
    stop();
    closeSocket (wakePipe[0]);
    closeSocket (wakePipe[1]);
}

std::string TestHttpServer::url (const std::string& path) const
{
    return "http://127.0.0.1:" + std::to_string (listeningPort) + path;
}

void TestHttpServer::route (const std::string& path, Response response)
{
    // Shared and constant, so a connection can go on sending this response after the route has
    // been replaced, and no body is copied under the lock.
    auto fixed = std::make_shared<const Response> (std::move (response));
    std::lock_guard lock (mutex);
    // A path lives in one of the two maps, so the latest registration counts.
    routes.erase (path);
    fixedRoutes[path] = std::move (fixed);
}

void TestHttpServer::route (const std::string& path, Handler handler)
{
    auto shared = std::make_shared<const Handler> (std::move (handler));
    std::lock_guard lock (mutex);
    // Fixed responses are looked up first; one left here would hide the new handler.
    fixedRoutes.erase (path);
    routes[path] = std::move (shared);
}

std::vector<TestHttpServer::Request> TestHttpServer::requests() const
{
    std::lock_guard lock (mutex);
    return recorded;
}

std::vector<TestHttpServer::Request> TestHttpServer::requestsTo (const std::string& path) const
{
    std::vector<Request> matching;
    // requests() returns a copy, so its entries can be moved out without touching the record.
    for (auto& request : requests())
        if (request.path == path)
            matching.push_back (std::move (request));
    return matching;
}

bool TestHttpServer::waitForRequests (std::size_t count, Milliseconds timeout) const
{
    std::unique_lock lock (mutex);
    // Counts what has been recorded since the last clearRequests(). A request is recorded before
    // it is answered, so this can return while the response is still on its way.
    return changed.wait_for (lock, timeout, [&] { return recorded.size() >= count; });
}

void TestHttpServer::clearRequests()
{
    std::lock_guard lock (mutex);
    recorded.clear();
}

std::size_t TestHttpServer::connectionCount() const
{
    std::lock_guard lock (mutex);
    // Connections, not requests: three requests over one kept-alive connection count as one.
    // clearRequests() leaves the number as it is.
    return acceptedCount;
}

void TestHttpServer::stop()
{
    std::vector<std::unique_ptr<Connection>> toJoin;
    {
        std::lock_guard lock (mutex);
        // A second call returns here, as when the destructor follows an explicit stop().
        if (stopping)
            return;
        // Set in the same locked section as the shutdowns, so a connection accepted later is seen
        // by acceptLoop to be too late and gets closed there.
        stopping = true;

        // Unblocks every recv and send; each connection thread closes its own socket.
        for (auto& connection : connections)
            if (connection->fd >= 0)
                ::shutdown (connection->fd, SHUT_RDWR);
    }
    changed.notify_all();

    // Never drained: every poll that watches the pipe wakes and stays woken.
    const char byte = 1;
    [[maybe_unused]] const auto written = writeWake (wakePipe[1], &byte);

    // Joined first: once the accept thread is gone, the list of connections cannot grow any more.
    if (acceptThread != nullptr && acceptThread->joinable())
        acceptThread->join();

    {
        std::lock_guard lock (mutex);
        // Taken out so that the joins run without the mutex. Each connection thread locks it to
        // close its socket, so joining under the lock would deadlock.
        toJoin = std::move (connections);
    }
    for (auto& connection : toJoin)
        if (connection->thread.joinable())
            connection->thread.join();

    // Closed only now, because the accept thread was polling it.
    closeSocket (listenFd);
    listenFd = -1;
}

int TestHttpServer::closedPort()
{
    // Binds to a free port and closes it without ever listening, so a connection to it is refused
    // as long as no other program takes the port. Gives 0 when no port could be had.
    const int fd = openSocket();
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
    socklen_t length = sizeof (address);
    int port = 0;
    if (fd >= 0 && ::bind (fd, (sockaddr*) &address, sizeof (address)) == 0
        && ::getsockname (fd, (sockaddr*) &address, &length) == 0)
        port = ntohs (address.sin_port);
    if (fd >= 0)
        closeSocket (fd);
    return port;
}

//==============================================================================
void TestHttpServer::acceptLoop()
{
    for (;;)
    {
        // The one-second limit lets finished connections be cleared away even when no new client
        // comes.
        pollfd fds[2] = { watch (listenFd, POLLIN), watch (wakePipe[0], POLLIN) };
        // After an interrupted poll both revents are still zero, so the loop simply goes round
        // again.
        if (pollSockets (fds, 2, 1000) < 0 && errno != EINTR)
            return;
        if (fds[1].revents != 0)
            return;

        reapFinishedConnections();

        if ((fds[0].revents & POLLIN) == 0)
            continue;

        const int fd = acceptSocket (listenFd);
        // The client may have left between the poll and the accept; that is no reason to stop
        // serving.
        if (fd < 0)
            continue;

        // Without TCP_NODELAY the system could hold small pieces back and join them, which would
        // blur the pauses between chunks.
        const int one = 1;
        ::setsockopt (fd, IPPROTO_TCP, TCP_NODELAY, (const char*) &one, sizeof (one));

        std::lock_guard lock (mutex);
        // stop() may have run since the poll. Its round of shutdowns missed this socket, so it is
        // closed here.
        if (stopping)
        {
            closeSocket (fd);
            return;
        }
        ++acceptedCount;
        auto connection = std::make_unique<Connection>();
        connection->fd = fd;
        // Stays valid when the vector grows, as only the owning pointers move, not the connection
        // itself.
        auto* raw = connection.get();
        connections.push_back (std::move (connection));
        raw->thread = std::thread (
            [this, raw]
            {
                serveConnection (*raw);
                // Closing and clearing the descriptor under the lock keeps stop() from shutting
                // down a number that the system has already given to another socket.
                std::lock_guard closeLock (mutex);
                closeSocket (raw->fd);
                raw->fd = -1;
                raw->finished = true;
            });
    }
}

void TestHttpServer::reapFinishedConnections()
{
    std::vector<std::unique_ptr<Connection>> finished;
    {
        std::lock_guard lock (mutex);
        // A partition keeps the finished entries whole at the end of the list, where remove_if
        // would leave moved-from ones that could not be joined.
        auto firstFinished = std::stable_partition (
            connections.begin(), connections.end(), [] (const auto& c) { return ! c->finished.load(); });
        std::move (firstFinished, connections.end(), std::back_inserter (finished));
        connections.erase (firstFinished, connections.end());
    }
    // Joined after the lock is released, so that other threads are not held up. An entry must be
    // joined before it goes, since destroying a joinable std::thread ends the program.
    for (auto& connection : finished)
        connection->thread.join();
}

std::shared_ptr<const TestHttpServer::Response> TestHttpServer::responseFor (const std::string& path,
                                                                             const Request& request) const
{
    std::shared_ptr<const Handler> handler;
    {
        std::lock_guard lock (mutex);
        // The path comes without its query, so a route for /a also answers /a?x=1. A fixed
        // response is tried first, then a handler, and a path with neither gets the 404 page.
        if (const auto fixed = fixedRoutes.find (path); fixed != fixedRoutes.end())
            return fixed->second;
        if (const auto found = routes.find (path); found != routes.end())
            handler = found->second;
    }
    // Outside the lock: a handler may take its time or call back into the server.
    return std::make_shared<const Response> (handler != nullptr ? (*handler) (request) : Response::notFound());
}

namespace
{
    // Waits for the duration, or until the client hangs up or the wake pipe fires.
    bool pause (int clientFd, int wakeFd, TestHttpServer::Milliseconds duration)
    {
        using clock = std::chrono::steady_clock;
        const bool endless = duration == TestHttpServer::forever;
        // For an endless pause the deadline is only a placeholder that the loop does not read.
        const auto deadline = endless ? clock::time_point::max() : clock::now() + duration;

        for (;;)
        {
            int timeoutMs = -1;
            if (! endless)
            {
                const auto left = std::chrono::duration_cast<TestHttpServer::Milliseconds> (deadline - clock::now());
                if (left.count() <= 0)
                    return true;
                // The remaining time was cut down to whole milliseconds, so one is added to keep
                // poll from waking too early. The limit of 60000 keeps the value within an int; a
                // pause of 90 s takes a round of 60 s and one of about 30 s.
                timeoutMs = (int) std::min<long long> (left.count() + 1, 60'000);
            }
            // Only the client's hang-up is asked for, not its data, so a further request arriving
            // early does not cut the pause short.
            pollfd fds[2] = { watch (clientFd, POLLRDHUP), watch (wakeFd, POLLIN) };
            const int ready = pollSockets (fds, 2, timeoutMs);
            if (ready < 0 && errno != EINTR)
                return false;
            // False tells the caller to give up the response: there is no client left, or the
            // server is stopping.
            if (fds[0].revents != 0 || fds[1].revents != 0)
                return false;
        }
    }

    // Reads until the buffer holds what is needed; false when the peer left or the read failed.
    bool readMore (int fd, std::string& buffer)
    {
        char chunk[16 * 1024];
        for (;;)
        {
            const auto got = receiveSome (fd, chunk, sizeof (chunk));
            if (got < 0 && errno == EINTR)
                continue;
            // Zero means that the peer has closed its side, a negative value that the read failed.
            if (got <= 0)
                return false;
            buffer.append (chunk, (std::size_t) got);
            return true;
        }
    }

    // Can leave more than count bytes in the buffer; what is over belongs to the next part or the
    // next request and must stay there.
    bool readExactly (int fd, std::string& buffer, std::size_t count)
    {
        while (buffer.size() < count)
            if (! readMore (fd, buffer))
                return false;
        return true;
    }

    bool readLine (int fd, std::string& buffer, std::string& line)
    {
        for (;;)
        {
            const auto end = buffer.find ("\r\n");
            if (end != std::string::npos)
            {
                line = buffer.substr (0, end);
                // The line end is removed too, so the buffer starts with whatever follows the
                // line.
                buffer.erase (0, end + 2);
                return true;
            }
            // The limit stops a client that sends without ever ending its line.
            if (buffer.size() > maxHeadBytes || ! readMore (fd, buffer))
                return false;
        }
    }

    bool readChunkedBody (int fd, std::string& buffer, std::string& body)
    {
        for (;;)
        {
            std::string sizeLine;
            if (! readLine (fd, buffer, sizeLine))
                return false;
            // Parsing stops at the first character that is not a hex digit, so an extension after
            // the size is ignored: 1a;x=y gives 26.
            const auto size = std::strtoull (sizeLine.c_str(), nullptr, 16);
            // The size is tested alone first, so that the sum after it cannot wrap round.
            if (size > maxBodyBytes || body.size() + size > maxBodyBytes)
                return false;
            if (size == 0)
            {
                // The zero chunk may be followed by trailer lines. They are read up to the empty
                // line and dropped; left in the buffer, they would be taken for the start of the
                // next request.
                std::string trailer;
                do
                {
                    if (! readLine (fd, buffer, trailer))
                        return false;
                } while (! trailer.empty());
                return true;
            }
            // The two extra bytes are the line end after the chunk's data, which is removed from
            // the buffer but not added to the body.
            if (! readExactly (fd, buffer, size + 2))
                return false;
            body.append (buffer, 0, size);
            buffer.erase (0, size + 2);
        }
    }

    // Reads one request; false when the client closed the connection or sent garbage.
    bool readRequest (int fd, std::string& buffer, TestHttpServer::Request& request)
    {
        std::string::size_type headEnd;
        while ((headEnd = buffer.find ("\r\n\r\n")) == std::string::npos)
            if (buffer.size() > maxHeadBytes || ! readMore (fd, buffer))
                return false;

        const std::string head = buffer.substr (0, headEnd);
        // What stays in the buffer is the start of the body, or even the next request, if the
        // client sent them together.
        buffer.erase (0, headEnd + 4);

        // With no headers there is no line end in the head: the request line is then the whole of
        // it, and the header loop below does not run.
        auto lineEnd = head.find ("\r\n");
        const std::string requestLine = head.substr (0, lineEnd);
        const auto firstSpace = requestLine.find (' ');
        const auto secondSpace = requestLine.find (' ', firstSpace + 1);
        if (firstSpace == std::string::npos || secondSpace == std::string::npos)
            return false;

        // GET /a?x=1 HTTP/1.1 gives the method GET, the target /a?x=1 and the path /a.
        request.method = requestLine.substr (0, firstSpace);
        request.target = requestLine.substr (firstSpace + 1, secondSpace - firstSpace - 1);
        request.path = request.target.substr (0, request.target.find ('?'));

        while (lineEnd != std::string::npos)
        {
            const auto start = lineEnd + 2;
            lineEnd = head.find ("\r\n", start);
            const std::string line =
                head.substr (start, lineEnd == std::string::npos ? std::string::npos : lineEnd - start);
            // The first colon divides name and value, so a value such as localhost:80 keeps its
            // own. Lines without a colon are skipped.
            const auto colon = line.find (':');
            if (colon != std::string::npos)
                request.headers.emplace_back (trim (line.substr (0, colon)), trim (line.substr (colon + 1)));
        }

        // Such a client holds its body back until it gets this interim answer, so it has to go out
        // before the body is read.
        if (equalsIgnoringCase (request.header ("Expect"), "100-continue")
            && ! sendAll (fd, std::string ("HTTP/1.1 100 Continue\r\n\r\n")))
            return false;

        // Tested before Content-Length, so chunked framing decides when a request has both.
        if (equalsIgnoringCase (request.header ("Transfer-Encoding"), "chunked"))
            return readChunkedBody (fd, buffer, request.body);

        const auto lengthText = request.header ("Content-Length");
        // Neither framing means an empty body, as with a plain GET.
        const auto length = lengthText.empty() ? 0ull : std::strtoull (lengthText.c_str(), nullptr, 10);
        if (length > maxBodyBytes || ! readExactly (fd, buffer, length))
            return false;
        request.body = buffer.substr (0, length);
        buffer.erase (0, length);
        return true;
    }
} // namespace

void TestHttpServer::serveConnection (Connection& connection)
{
    for (;;)
    {
        Request request;
        // Bytes read beyond this request wait in pending for the next pass.
        if (! readRequest (connection.fd, connection.pending, request))
            return;

        {
            std::lock_guard lock (mutex);
            // Recorded before the response is looked up, so a request that is never answered still
            // shows and a handler finds its own request in the record.
            recorded.push_back (request);
        }
        changed.notify_all();

        const auto response = responseFor (request.path, request);
        if (! sendResponse (connection, request, *response))
            return;
    }
}

// Returns true when the connection may serve another request.
bool TestHttpServer::sendResponse (Connection& connection, const Request& request, const Response& response)
{
    const int fd = connection.fd;
    const int wakeFd = wakePipe[0];

    if (response.neverAnswer)
    {
        // Ends when the client hangs up or the server stops; either way the connection is done.
        pause (fd, wakeFd, forever);
        return false;
    }

    if (response.delayBeforeHeaders.count() > 0 && ! pause (fd, wakeFd, response.delayBeforeHeaders))
        return false;

    const bool cutShort = response.closeAfterBytes < response.body.size();
    // The connection closes when the body is cut, when its end is marked by the closing itself, or
    // when the request or the response says so. The client is told in the head unless the response
    // brings its own Connection header.
    const bool closeAfter = cutShort || response.framing == Response::Framing::untilClose
                            || equalsIgnoringCase (request.header ("Connection"), "close")
                            || equalsIgnoringCase (findHeader (response.headers, "Connection"), "close");

    std::string head = "HTTP/1.1 " + std::to_string (response.status) + " " + reasonPhrase (response.status) + "\r\n";
    for (const auto& [name, value] : response.headers)
        head += name + ": " + value + "\r\n";
    // A Content-Length among the response's own headers wins, so a test can announce a length
    // other than the real one.
    if (response.framing == Response::Framing::contentLength && ! hasHeader (response.headers, "Content-Length"))
        head += "Content-Length: " + std::to_string (response.body.size()) + "\r\n";
    if (response.framing == Response::Framing::chunked)
        head += "Transfer-Encoding: chunked\r\n";
    if (closeAfter && ! hasHeader (response.headers, "Connection"))
        head += "Connection: close\r\n";
    head += "\r\n";

    if (! sendAll (fd, head))
        return false;
    // The answer to HEAD has the same headers but no body, so the stall and close counts do not
    // apply.
    if (request.method == "HEAD")
        return ! closeAfter;

    const bool chunked = response.framing == Response::Framing::chunked;
    const auto& body = response.body;
    std::size_t sent = 0;
    bool stalled = false;

    // Asked before the first piece and after each one; false ends the connection. The counts are
    // compared for equality, which works because the loop below ends a piece exactly at each of
    // them. When both counts are the same, the close comes first.
    auto atMilestones = [&]() -> bool
    {
        if (sent == response.closeAfterBytes)
            return false;
        if (sent == response.stallAfterBytes && ! stalled)
        {
            stalled = true;
            return pause (fd, wakeFd, response.stallFor);
        }
        return true;
    };

    // Covers a count of zero: a close or a stall right after the headers.
    if (! atMilestones())
        return false;

    while (sent < body.size())
    {
        // A piece ends at the nearest of the body's end, the chunk size and the milestones still
        // ahead. A body of 10 bytes in chunks of 4 with a stall after 6 goes out as bytes 0-3,
        // 4-5, the stall, then 6-9.
        auto pieceEnd = body.size();
        if (response.chunkBytes > 0)
            pieceEnd = std::min (pieceEnd, sent + response.chunkBytes);
        if (response.stallAfterBytes > sent)
            pieceEnd = std::min (pieceEnd, response.stallAfterBytes);
        if (response.closeAfterBytes > sent)
            pieceEnd = std::min (pieceEnd, response.closeAfterBytes);

        const auto pieceSize = pieceEnd - sent;
        // In chunked framing each piece is a chunk of its own: size in hex, line end, data, line
        // end.
        if (chunked && ! sendAll (fd, toHex (pieceSize) + "\r\n"))
            return false;
        if (! sendAll (fd, body.data() + sent, pieceSize))
            return false;
        if (chunked && ! sendAll (fd, std::string ("\r\n")))
            return false;
        sent = pieceEnd;

        if (! atMilestones())
            return false;
        // No pause follows the last piece, so the end of the response is not delayed.
        if (sent < body.size() && response.pauseBetweenChunks.count() > 0
            && ! pause (fd, wakeFd, response.pauseBetweenChunks))
            return false;
    }

    // The zero chunk marks a complete body. A response cut short has returned before this, so its
    // client can tell that something is missing.
    if (chunked && ! sendAll (fd, std::string ("0\r\n\r\n")))
        return false;

    return ! closeAfter;
}
} // namespace testing_support
