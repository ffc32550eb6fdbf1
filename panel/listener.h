#pragma once

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <string>

// The library's server, serving one request from a stream the listener
// hands it instead of accepting connections itself.
class PanelServer : public httplib::Server
{
public:
    bool serveOne(httplib::Stream &stream)
    {
        bool closed = false;
        return process_request(stream, true, closed, nullptr);
    }
    // The library ends streamed answers once its own socket is gone: it is
    // the listener's.
    void adoptListeningSocket(int fd) { svr_sock_ = fd; }
};

// Limits of the accept side. The HTTP library reads a request's head line by
// line with a time-out per read and holds one of its few threads per socket
// meanwhile, so a client that opens idle sockets, or dribbles a header line
// now and then, would hold every thread for ever. The listener accepts
// itself, gives each connection a thread of its own and a deadline for the
// whole request (head and body), and counts connections per client address
// and in total; at a limit the oldest connection still sending its request
// makes way for the new one, so a page from the operator's browser always
// gets through.
struct ListenerLimits
{
    std::chrono::milliseconds requestDeadline{4000}; // head and body together, from accept
    std::chrono::milliseconds readTimeout{2000};     // one read while the answer goes out
    std::chrono::milliseconds writeTimeout{5000};
    int perAddress = 16;
    int total = 128;
};

// Binds address:port (port 0: any free one); the port, or -1.
int bindListener(const std::string &address, int port);
// Accepts on the bound socket and hands each connection's one request to the
// server until *stop becomes true.
void runListener(PanelServer &server, const ListenerLimits &limits, const std::atomic<bool> &stop);

// Called on the connection's own thread once its request has been read in
// full: from then on the answer may take its time (an event stream), and the
// connection no longer makes way for new ones.
void markRequestRead();
// The time left for reading the request on this thread's connection; zero or
// less when it is over. Large when the thread serves no guarded connection.
std::chrono::milliseconds requestTimeLeft();
