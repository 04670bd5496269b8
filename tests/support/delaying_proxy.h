#pragma once
// A TCP proxy on the loopback interface in front of a server's Unix socket, that holds every
// piece of data for a while in each direction: a server tens of milliseconds away, on one
// machine. It counts the connections it took and the round trips made through it (the times
// the client spoke again after the server had answered). It stops with the object, or by
// itself after kLifetime.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <deque>
#include <list>
#include <string>
#include <thread>
#include <vector>

namespace kestrel::test {

class CDelayingProxy {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr auto kLifetime = std::chrono::minutes(10);
    // What waits in one direction before the proxy stops reading that side.
    static constexpr std::size_t kMaxHeld = 8u << 20;

    // strUpstream: the server's Unix socket. oneWay: how long each piece is held, half the round trip.
    CDelayingProxy(std::string strUpstream, std::chrono::milliseconds oneWay)
        : m_strUpstream(std::move(strUpstream)), m_oneWay(oneWay), m_nWakeFd(eventfd(0, EFD_CLOEXEC))
    {
        m_nListenFd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t nLength = sizeof address;
        if (bind(m_nListenFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(m_nListenFd, 64) != 0 ||
            getsockname(m_nListenFd, reinterpret_cast<sockaddr*>(&address), &nLength) != 0)
            return;
        m_nPort = ntohs(address.sin_port);
        m_thread = std::thread([this] { Run(); });
    }
    ~CDelayingProxy()
    {
        const uint64_t nOne = 1;
        [[maybe_unused]] const ssize_t nWritten = write(m_nWakeFd, &nOne, sizeof nOne);
        if (m_thread.joinable()) m_thread.join();
        for (SLink& link : m_links) link.Close();
        close(m_nListenFd);
        close(m_nWakeFd);
    }
    CDelayingProxy(const CDelayingProxy&) = delete;
    CDelayingProxy& operator=(const CDelayingProxy&) = delete;

    int Port() const { return m_nPort; }
    int Connections() const { return m_nConnections; }
    int RoundTrips() const { return m_nRoundTrips; }

private:
    struct SDirection {
        int nFrom = -1, nTo = -1;
        std::deque<std::pair<Clock::time_point, std::string>> held;  // an empty piece: the sender closed
        std::size_t nHeld = 0;
        bool bEnded = false;
    };
    struct SLink {
        SDirection up, down;
        bool bDone = false;
        void Close()
        {
            if (up.nFrom >= 0) close(up.nFrom);
            if (up.nTo >= 0) close(up.nTo);
            up.nFrom = up.nTo = -1;
            bDone = true;
        }
    };

    int ConnectUpstream() const
    {
        const int nFd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, m_strUpstream.c_str(), sizeof address.sun_path - 1);
        if (connect(nFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            close(nFd);
            return -1;
        }
        fcntl(nFd, F_SETFL, O_NONBLOCK);
        return nFd;
    }

    void Accept()
    {
        for (int nClient; (nClient = accept4(m_nListenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK)) >= 0;) {
            ++m_nConnections;
            const int nServer = ConnectUpstream();
            if (nServer < 0) {
                close(nClient);
                continue;
            }
            const int nOne = 1;
            setsockopt(nClient, IPPROTO_TCP, TCP_NODELAY, &nOne, sizeof nOne);
            SLink& link = m_links.emplace_back();
            link.up.nFrom = link.down.nTo = nClient;
            link.up.nTo = link.down.nFrom = nServer;
        }
    }

    void Read(SDirection& direction, bool bUp)
    {
        char buffer[65536];
        const ssize_t nRead = read(direction.nFrom, buffer, sizeof buffer);
        if (nRead < 0 && (errno == EAGAIN || errno == EINTR)) return;
        if (bUp && nRead > 0 && m_bServerSpokeLast) ++m_nRoundTrips;
        if (nRead > 0) m_bServerSpokeLast = !bUp;
        direction.held.emplace_back(Clock::now() + m_oneWay, nRead > 0 ? std::string(buffer, static_cast<std::size_t>(nRead)) : "");
        direction.nHeld += nRead > 0 ? static_cast<std::size_t>(nRead) : 0;
        if (nRead <= 0) direction.bEnded = true;
    }

    // False once the piece that ends the link has been passed on.
    bool Deliver(SDirection& direction)
    {
        while (!direction.held.empty() && direction.held.front().first <= Clock::now()) {
            std::string& strPiece = direction.held.front().second;
            if (strPiece.empty()) return false;
            const ssize_t nWritten = write(direction.nTo, strPiece.data(), strPiece.size());
            if (nWritten < 0) return errno == EAGAIN || errno == EINTR;
            direction.nHeld -= static_cast<std::size_t>(nWritten);
            strPiece.erase(0, static_cast<std::size_t>(nWritten));
            if (!strPiece.empty()) return true;
            direction.held.pop_front();
        }
        return true;
    }

    void Run()
    {
        const Clock::time_point end = Clock::now() + kLifetime;
        while (Clock::now() < end) {
            std::vector<pollfd> fds{{m_nWakeFd, POLLIN, 0}, {m_nListenFd, POLLIN, 0}};
            Clock::time_point next = end;
            for (SLink& link : m_links) {
                for (SDirection* pDirection : {&link.up, &link.down}) {
                    const bool bRead = !pDirection->bEnded && pDirection->nHeld < kMaxHeld;
                    const bool bDue = !pDirection->held.empty() && pDirection->held.front().first <= Clock::now();
                    if (!pDirection->held.empty()) next = std::min(next, pDirection->held.front().first);
                    // An ended side is not watched, or its hang-up would wake the loop until the end is passed on.
                    fds.push_back({pDirection->bEnded ? -1 : pDirection->nFrom, static_cast<short>(bRead ? POLLIN : 0), 0});
                    fds.push_back({pDirection->nTo, static_cast<short>(bDue ? POLLOUT : 0), 0});
                }
            }
            const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now()).count();
            poll(fds.data(), fds.size(), static_cast<int>(std::clamp<long long>(wait + 1, 0, 1000)));
            if (fds[0].revents != 0) return;
            if (fds[1].revents != 0) Accept();
            std::size_t nAt = 2;
            for (SLink& link : m_links) {
                if (link.bDone) continue;
                bool bOpen = true;
                for (auto [pDirection, bUp] : {std::pair{&link.up, true}, std::pair{&link.down, false}}) {
                    if (nAt < fds.size() && (fds[nAt].revents & (POLLIN | POLLHUP | POLLERR)) != 0 && !pDirection->bEnded) Read(*pDirection, bUp);
                    nAt += 2;
                    bOpen = Deliver(*pDirection) && bOpen;
                }
                if (!bOpen) link.Close();
            }
            m_links.remove_if([](const SLink& link) { return link.bDone; });
        }
    }

    const std::string m_strUpstream;
    const std::chrono::milliseconds m_oneWay;
    const int m_nWakeFd;
    int m_nListenFd = -1;
    int m_nPort = 0;
    std::atomic<int> m_nConnections{0};
    std::atomic<int> m_nRoundTrips{0};
    bool m_bServerSpokeLast = true;  // the proxy's thread only
    std::list<SLink> m_links;
    std::thread m_thread;  // last: it starts when everything else is ready
};

}  // namespace kestrel::test
