#pragma once
// Host names looked up without ever waiting past a deadline: the lookup runs on a thread of
// its own, which is left to finish alone when the deadline comes or the caller is woken. A
// name server that is slow or dead never holds the thread that asked.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kestrel {

// The addresses of a host as text ("192.0.2.7", "2001:db8::1"); empty with strError when it
// has none. It may block for as long as the name servers take.
using HostResolver = std::function<std::vector<std::string>(const std::string& strHost, std::string& strError)>;

// getaddrinfo, for TCP.
std::vector<std::string> SystemResolver(const std::string& strHost, std::string& strError);

// The resolver's answer, or nullopt with strError when it has none or it did not come before
// the deadline or the cap. cap() is asked again whenever nWakeFd (an eventfd, -1 for none)
// becomes readable, which this drains.
std::optional<std::vector<std::string>> LookUpHost(const HostResolver& resolver, const std::string& strHost,
                                                   std::chrono::steady_clock::time_point deadline, int nWakeFd,
                                                   const std::function<std::chrono::steady_clock::time_point()>& cap,
                                                   std::string& strError);

}  // namespace kestrel
