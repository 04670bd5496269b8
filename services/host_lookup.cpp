/*
 * Resolves a host name under a deadline that can be cut short. LookUpHost runs the blocking
 * resolver on a detached thread and polls an eventfd that the thread signals when done, together
 * with the caller's wake descriptor. The state they share lives in a shared SLookup, so a thread
 * whose caller gave up still writes into live memory. SystemResolver is the default resolver and
 * is built on getaddrinfo.
 */
#include "services/host_lookup.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

namespace kestrel {
namespace {

// Shared by the asking thread and the lookup's, which may outlive the question.
struct SLookup {
    // nDoneFd is -1 if eventfd fails, which LookUpHost reports before starting the thread; the
    // descriptor is closed when the last owner of the shared state lets go.
    SLookup() : nDoneFd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
    ~SLookup()
    {
        if (nDoneFd >= 0) close(nDoneFd);
    }
    SLookup(const SLookup&) = delete;
    SLookup& operator=(const SLookup&) = delete;

    int nDoneFd;
    std::mutex mutex;
    bool bDone = false;
    std::vector<std::string> addresses;
    std::string strError;
};

}  // namespace

std::vector<std::string> SystemResolver(const std::string& strHost, std::string& strError)
{
    addrinfo hints{};
    // AF_UNSPEC asks for IPv4 and IPv6 alike; SOCK_STREAM keeps one entry per address rather than
    // one per socket type.
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* pFound = nullptr;
    const int nResult = getaddrinfo(strHost.c_str(), nullptr, &hints, &pFound);
    if (nResult != 0) {
        strError = "the host name \"" + strHost + "\" cannot be looked up: " + gai_strerror(nResult);
        return {};
    }
    std::vector<std::string> addresses;
    for (const addrinfo* pInfo = pFound; pInfo != nullptr; pInfo = pInfo->ai_next) {
        char szText[INET6_ADDRSTRLEN] = {};
        const void* pAddress = pInfo->ai_family == AF_INET6
                                   ? static_cast<const void*>(&reinterpret_cast<const sockaddr_in6*>(pInfo->ai_addr)->sin6_addr)
                                   : static_cast<const void*>(&reinterpret_cast<const sockaddr_in*>(pInfo->ai_addr)->sin_addr);
        if (inet_ntop(pInfo->ai_family, pAddress, szText, sizeof szText) == nullptr) continue;
        // The same address can still come back more than once, so duplicates are dropped while the
        // resolver's order is kept.
        if (std::find(addresses.begin(), addresses.end(), szText) == addresses.end()) addresses.emplace_back(szText);
    }
    freeaddrinfo(pFound);
    if (addresses.empty()) strError = "the host name \"" + strHost + "\" has no address";
    return addresses;
}

std::optional<std::vector<std::string>> LookUpHost(const HostResolver& resolver, const std::string& strHost,
                                                   std::chrono::steady_clock::time_point deadline, int nWakeFd,
                                                   const std::function<std::chrono::steady_clock::time_point()>& cap,
                                                   std::string& strError)
{
    const auto pLookup = std::make_shared<SLookup>();
    if (pLookup->nDoneFd < 0) {
        strError = std::string("eventfd: ") + std::strerror(errno);
        return std::nullopt;
    }
    // The thread captures its own copies of the resolver, the name and the shared pointer, so it
    // may finish after LookUpHost has returned.
    std::thread([pLookup, resolver, strHost] {
        std::string strFound;
        std::vector<std::string> addresses = resolver(strHost, strFound);
        const std::lock_guard lock(pLookup->mutex);
        pLookup->addresses = std::move(addresses);
        pLookup->strError = std::move(strFound);
        pLookup->bDone = true;
        const uint64_t nOne = 1;
        // The eventfd write only wakes the poll; the result itself is read under the mutex.
        [[maybe_unused]] const ssize_t nWritten = write(pLookup->nDoneFd, &nOne, sizeof nOne);
    }).detach();
    for (;;) {
        {
            const std::lock_guard lock(pLookup->mutex);
            if (pLookup->bDone) {
                if (pLookup->addresses.empty()) {
                    strError = pLookup->strError;
                    return std::nullopt;
                }
                return pLookup->addresses;
            }
        }
        // cap is asked again on each round, so a cap lowered from another thread shortens the wait
        // after the next wake.
        const auto until = std::min(deadline, cap());
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
        if (left <= 0) {
            strError = "the host name \"" + strHost + "\" was not looked up in time";
            return std::nullopt;
        }
        pollfd fds[2] = {{pLookup->nDoneFd, POLLIN, 0}, {nWakeFd, POLLIN, 0}};
        // A woken caller looks at its cap again; the wake-up is its to drain.
        if (poll(fds, nWakeFd >= 0 ? 2 : 1, static_cast<int>(std::min<long long>(left, 60000))) < 0 && errno != EINTR) {
            strError = std::string("poll: ") + std::strerror(errno);
            return std::nullopt;
        }
        if (fds[1].revents != 0) {
            uint64_t nCount = 0;
            [[maybe_unused]] const ssize_t nRead = read(nWakeFd, &nCount, sizeof nCount);
        }
    }
}

}  // namespace kestrel
