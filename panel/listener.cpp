/*
 * Accepts the panel's connections and serves each in a thread of its own, within limits on their
 * number and on the time a request may take to arrive. bindListener() must come first, since it
 * leaves the socket that runListener() polls. An accepted connection gets a deadline, has to be
 * admitted by the ConnectionTable and is then served through a GuardedStream. While it is still
 * reading, it can be evicted for a newer one; markRequestRead() ends that state and the deadline
 * with it.
 */
#include "panel/listener.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// Shared by the table and the connection's thread. All fields but reading and evicted are set
// before admit() and stay unchanged after it, so they are read without the mutex.
struct Connection
{
    int fd = -1;
    std::string address;
    int port = 0;
    Clock::time_point deadline;
    bool reading = true; // still receiving its request; under the table's mutex
    // Set under the table's mutex. An evicted connection no longer counts against the limits,
    // though it stays listed until its thread removes it.
    bool evicted = false;
};

class ConnectionTable
{
public:
    explicit ConnectionTable(const ListenerLimits &limits) : m_limits(limits) {}

    // Makes room for a new connection from address; false when every
    // connection in the way is already being answered.
    bool admit(const std::shared_ptr<Connection> &c)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // An eviction here lowers the total count too, so the check below finds room without
        // evicting a second connection.
        if (live(&c->address) >= m_limits.perAddress && !evictOldest(&c->address))
            return false;
        if (live(nullptr) >= m_limits.total && !evictOldest(nullptr))
            return false;
        m_connections.push_back(c);
        return true;
    }

    void remove(const std::shared_ptr<Connection> &c)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_connections.remove(c);
    }

    void markRead(Connection &c)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        c.reading = false;
    }

    bool reading(const Connection &c)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return c.reading;
    }

private:
    // A null address counts the connections of all addresses.
    int live(const std::string *address) const
    {
        return int(std::count_if(m_connections.begin(), m_connections.end(), [&](const auto &c) {
            return !c->evicted && (!address || c->address == *address);
        }));
    }

    // The connection's own thread closes it; shutting it down wakes that
    // thread's wait at once.
    bool evictOldest(const std::string *address)
    {
        for (const auto &c : m_connections) {
            if (c->evicted || !c->reading || (address && c->address != *address))
                continue;
            // Marked before the thread has reacted, so that live() counts the place as free at
            // once and no second eviction picks the same connection.
            c->evicted = true;
            ::shutdown(c->fd, SHUT_RDWR);
            return true;
        }
        return false;
    }

    const ListenerLimits m_limits;
    std::mutex m_mutex;
    std::list<std::shared_ptr<Connection>> m_connections; // oldest first
};

// Null until runListener() starts.
ConnectionTable *table = nullptr;
// Set only in a connection's own thread while it is being served. It lets the route handlers reach
// their connection without being given it.
thread_local Connection *current = nullptr;

int remainingMs(Clock::time_point until)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
    // Never below 0, because poll() takes a negative time as a wait without end.
    return int(std::max<long long>(0, left));
}

// The connection's socket as the library reads and writes it: while the
// request arrives every wait ends at the request's deadline.
class GuardedStream : public httplib::Stream
{
public:
    GuardedStream(Connection &c, const ListenerLimits &limits) : m_c(c), m_limits(limits) {}

    bool is_readable() const override { return wait(POLLIN, readLimitMs()); }
    bool is_writable() const override { return wait(POLLOUT, int(m_limits.writeTimeout.count())); }

    // Gives -1 when the wait ends without data, and 0 when the other side has closed or the table
    // has shut the socket down.
    ssize_t read(char *ptr, size_t size) override
    {
        if (!is_readable())
            return -1;
        ssize_t n;
        do
            n = ::recv(m_c.fd, ptr, size, 0);
        while (n < 0 && errno == EINTR);
        return n;
    }

    ssize_t write(const char *ptr, size_t size) override
    {
        if (!is_writable())
            return -1;
        ssize_t n;
        // MSG_NOSIGNAL makes a write to a closed connection return an error; otherwise SIGPIPE
        // would by default end the whole process.
        do
            n = ::send(m_c.fd, ptr, size, MSG_NOSIGNAL);
        while (n < 0 && errno == EINTR);
        return n;
    }

    void get_remote_ip_and_port(std::string &ip, int &port) const override
    {
        ip = m_c.address;
        port = m_c.port;
    }

    void get_local_ip_and_port(std::string &ip, int &port) const override
    {
        sockaddr_storage addr{};
        socklen_t len = sizeof addr;
        ip.clear();
        port = 0;
        if (::getsockname(m_c.fd, reinterpret_cast<sockaddr *>(&addr), &len) != 0)
            return;
        char host[NI_MAXHOST] = {};
        char serv[NI_MAXSERV] = {};
        if (::getnameinfo(reinterpret_cast<sockaddr *>(&addr), len, host, sizeof host, serv, sizeof serv,
                          NI_NUMERICHOST | NI_NUMERICSERV) == 0) {
            ip = host;
            port = std::atoi(serv);
        }
    }

    socket_t socket() const override { return m_c.fd; }

private:
    int readLimitMs() const
    {
        // With a readTimeout of 5 s and 3 s left to the deadline the wait is 3 s; with 8 s left it
        // is 5 s. The deadline does not move when data arrives, so many small reads cannot stretch
        // it.
        const int timeout = int(m_limits.readTimeout.count());
        if (table && table->reading(m_c))
            return std::min(timeout, remainingMs(m_c.deadline));
        return timeout;
    }

    bool wait(short events, int timeoutMs) const
    {
        pollfd p{m_c.fd, events, 0};
        int r;
        do
            r = ::poll(&p, 1, timeoutMs);
        while (r < 0 && errno == EINTR);
        // A hang-up or error without the awaited event counts as not ready.
        return r > 0 && (p.revents & events);
    }

    Connection &m_c;
    const ListenerLimits &m_limits;
};

// Leaves ip and port alone when the address cannot be turned into text, so callers must set them
// beforehand; bindListener() relies on its -1 staying.
void peerOf(const sockaddr_storage &addr, socklen_t len, std::string *ip, int *port)
{
    char host[NI_MAXHOST] = {};
    char serv[NI_MAXSERV] = {};
    if (::getnameinfo(reinterpret_cast<const sockaddr *>(&addr), len, host, sizeof host, serv, sizeof serv,
                      NI_NUMERICHOST | NI_NUMERICSERV) == 0) {
        *ip = host;
        *port = std::atoi(serv);
    }
    // An IPv4 client of a dual-stack socket counts under its own address.
    if (ip->rfind("::ffff:", 0) == 0 && ip->find('.') != std::string::npos)
        ip->erase(0, 7);
}

int listenFd = -1;

} // namespace

int bindListener(const std::string &address, int port)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    // With the numeric flags nothing is looked up by name: a host name as address makes
    // getaddrinfo() fail. Only the first result is tried.
    hints.ai_flags = AI_PASSIVE | AI_NUMERICHOST | AI_NUMERICSERV;
    addrinfo *found = nullptr;
    const std::string service = std::to_string(port);
    if (::getaddrinfo(address.c_str(), service.c_str(), &hints, &found) != 0 || !found)
        return -1;
    const int fd = ::socket(found->ai_family, found->ai_socktype | SOCK_CLOEXEC, found->ai_protocol);
    const int yes = 1;
    bool ok = fd >= 0 && ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes) == 0 &&
              ::bind(fd, found->ai_addr, found->ai_addrlen) == 0 && ::listen(fd, 128) == 0;
    ::freeaddrinfo(found);
    // The port is read back from the socket because port 0 lets the system choose one, and the
    // caller needs the real number.
    sockaddr_storage bound{};
    socklen_t len = sizeof bound;
    std::string ip;
    int boundPort = -1;
    if (ok && ::getsockname(fd, reinterpret_cast<sockaddr *>(&bound), &len) == 0)
        peerOf(bound, len, &ip, &boundPort);
    // boundPort is still -1 when the port could not be read, so that case closes the socket as
    // well.
    if (!ok || boundPort <= 0) {
        if (fd >= 0)
            ::close(fd);
        return -1;
    }
    listenFd = fd;
    return boundPort;
}

void runListener(PanelServer &server, const ListenerLimits &limits, const std::atomic<bool> &stop)
{
    // Static because detached threads may still use the table after this function returns; it
    // keeps the limits of the first call. The threads hold server and limits by reference, so both
    // must outlive them.
    static ConnectionTable connections(limits);
    table = &connections;
    server.adoptListeningSocket(listenFd);
    while (!stop) {
        pollfd p{listenFd, POLLIN, 0};
        // The wait ends after 200 ms at the latest, so that a change of stop is seen even when
        // nobody connects.
        if (::poll(&p, 1, 200) <= 0)
            continue;
        sockaddr_storage addr{};
        socklen_t len = sizeof addr;
        const int fd = ::accept4(listenFd, reinterpret_cast<sockaddr *>(&addr), &len, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        auto c = std::make_shared<Connection>();
        c->fd = fd;
        peerOf(addr, len, &c->address, &c->port);
        // Runs from the accept and covers the whole request, not each single read.
        c->deadline = Clock::now() + limits.requestDeadline;
        if (!connections.admit(c)) {
            ::close(fd);
            continue;
        }
        std::thread([&server, &limits, c] {
            current = c.get();
            GuardedStream stream(*c, limits);
            server.serveOne(stream);
            current = nullptr;
            // Must come before the close: once closed, the descriptor's number can be given to a
            // new connection, and evictOldest() could then shut down the wrong one.
            connections.remove(c);
            ::shutdown(c->fd, SHUT_RDWR);
            ::close(c->fd);
        }).detach();
    }
}

// Does nothing outside a connection's thread. After it the connection can no longer be evicted,
// and reads wait up to the full readTimeout.
void markRequestRead()
{
    if (current && table)
        table->markRead(*current);
}

std::chrono::milliseconds requestTimeLeft()
{
    // No deadline applies here; an hour is simply long enough that callers testing for 0 never see
    // the time as run out.
    if (!current || !table || !table->reading(*current))
        return std::chrono::hours(1);
    // Less than a full millisecond is cut to 0, which the body receiver already treats as late.
    return std::chrono::milliseconds(remainingMs(current->deadline));
}
