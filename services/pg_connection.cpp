/*
 * Drives one libpq connection without ever blocking past a deadline. Every wait on the server's
 * socket goes through WaitFor, which polls it beside the CPgInterrupt eventfd and gives up at the
 * earlier of the caller's deadline and the interrupt's cap. Connect parses the string and keeps
 * each secret value so that Fail can scrub it from every message. It then swaps host names for
 * addresses looked up under the same deadline, and steps PQconnectPoll. Exec sends one query,
 * flushes and reads in non-blocking mode and keeps the last result; a broken connection is closed
 * before its error is recorded, so IsOpen tells whether another Exec can go.
 */
#include "services/pg_connection.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <utility>

namespace kestrel {
namespace {

// Deleter, so a parsed option array is released with PQconninfoFree on every return path.
struct SConninfoFree {
    void operator()(PQconninfoOption* p) const { PQconninfoFree(p); }
};
using ConninfoPtr = std::unique_ptr<PQconninfoOption, SConninfoFree>;

// libpq's word on a string it cannot read may quote a piece of it, the password perhaps.
std::string WithoutQuotes(const std::string& strText) { return std::regex_replace(strText, std::regex("\"[^\"]*\""), "\"…\""); }

// Strips trailing newlines and spaces from libpq's messages; e.g. "bad port\n" gives "bad port".
std::string Trimmed(std::string strText)
{
    while (!strText.empty() && (strText.back() == '\n' || strText.back() == ' ')) strText.pop_back();
    return strText;
}

// libpq marks the options it never shows with '*' (password, sslpassword, ...).
bool IsSecret(const PQconninfoOption& option) { return option.dispchar != nullptr && std::strchr(option.dispchar, '*') != nullptr; }

// Null when libpq cannot parse strUri. Then, if asked, *pError gets libpq's message trimmed, or
// "out of memory" when libpq gave none.
ConninfoPtr Parsed(const std::string& strUri, std::string* pError = nullptr)
{
    char* pszError = nullptr;
    ConninfoPtr pOptions(PQconninfoParse(strUri.c_str(), &pszError));
    if (pError != nullptr && !pOptions) *pError = pszError != nullptr ? Trimmed(pszError) : "out of memory";
    PQfreemem(pszError);
    return pOptions;
}

// Splits at every comma and keeps empty pieces: "a,,b" gives {"a","","b"}, and "" gives one empty
// item, so an unset host list still counts as one host.
std::vector<std::string> SplitList(const std::string& strList)
{
    std::vector<std::string> items;
    std::size_t nFrom = 0;
    for (std::size_t nComma; (nComma = strList.find(',', nFrom)) != std::string::npos; nFrom = nComma + 1)
        items.push_back(strList.substr(nFrom, nComma - nFrom));
    items.push_back(strList.substr(nFrom));
    return items;
}

// The inverse of SplitList. The first item is found by its address, so each later item gets a
// comma before it: {"a","","b"} gives "a,,b".
std::string JoinedList(const std::vector<std::string>& items)
{
    std::string strList;
    for (const std::string& strItem : items) strList += (&strItem == items.data() ? "" : ",") + strItem;
    return strList;
}

// A socket folder (or an abstract socket's name), or an address already: nothing to look up.
bool NeedsLookup(const std::string& strHost)
{
    // An empty host is left to libpq's default; '/' and '@' begin a socket folder or an abstract
    // socket name.
    if (strHost.empty() || strHost.front() == '/' || strHost.front() == '@') return false;
    unsigned char address[sizeof(in6_addr)];
    // The buffer fits either address form; text that parses as IPv4 or IPv6 is an address already.
    return inet_pton(AF_INET, strHost.c_str(), address) != 1 && inet_pton(AF_INET6, strHost.c_str(), address) != 1;
}

}  // namespace

// The counter starts at zero and the descriptor is non-blocking, so Drain returns at once when
// nothing was written. m_nFd stays -1 if eventfd fails, and the destructor then closes nothing.
CPgInterrupt::CPgInterrupt() : m_nFd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

CPgInterrupt::~CPgInterrupt()
{
    if (m_nFd >= 0) close(m_nFd);
}

// The cap is stored before the eventfd is written, so a WaitFor woken by the write reads the new
// cap on its next turn. Each write adds one to the counter.
void CPgInterrupt::CapAt(PgClock::time_point cap)
{
    m_nCap = cap.time_since_epoch().count();
    const uint64_t nOne = 1;
    [[maybe_unused]] const ssize_t nWritten = write(m_nFd, &nOne, sizeof nOne);
}

// Without EFD_SEMAPHORE one read resets the counter to zero however many CapAt calls came before,
// so poll stops reporting the fd until the next CapAt.
void CPgInterrupt::Drain() const
{
    uint64_t nCount = 0;
    [[maybe_unused]] const ssize_t nRead = read(m_nFd, &nCount, sizeof nCount);
}

// Only options the string gave a value to are shown, in libpq's option order, as keyword=value
// separated by spaces. E.g. "host=h user=u password=pw" gives "host=h user=u".
std::string RedactedConnection(const std::string& strUri)
{
    const ConninfoPtr pOptions = Parsed(strUri);
    if (!pOptions) return "(unreadable)";
    std::string strShown;
    for (const PQconninfoOption* pOption = pOptions.get(); pOption->keyword != nullptr; ++pOption) {
        if (pOption->val == nullptr || IsSecret(*pOption)) continue;
        strShown += (strShown.empty() ? "" : " ") + std::string(pOption->keyword) + "=" + pOption->val;
    }
    return strShown;
}

// True when any secret option has a non-empty value; an empty password= does not count.
bool HoldsSecret(const std::string& strUri)
{
    const ConninfoPtr pOptions = Parsed(strUri);
    // One libpq cannot read may still have a password in it, as far as anyone can tell.
    if (!pOptions) return strUri.find('@') != std::string::npos || strUri.find("password") != std::string::npos;
    for (const PQconninfoOption* pOption = pOptions.get(); pOption->keyword != nullptr; ++pOption)
        if (pOption->val != nullptr && *pOption->val != '\0' && IsSecret(*pOption)) return true;
    return false;
}

std::string SecretInConnectionWarning()
{
    return "Fleet journal: the connection string holds a password, which ps and the settings file show to others: "
           "keep it in ~/.pgpass instead (or PGPASSFILE, or a service file).";
}

// Every error passes through here, so LastError holds no stored secret. It always returns false,
// so callers can write return Fail(...).
bool CPgConnection::Fail(const std::string& strWhat)
{
    m_strError = Scrubbed(strWhat);
    return false;
}

// Replaces every occurrence of each secret with "***". Each search starts again from the beginning
// of the text.
std::string CPgConnection::Scrubbed(std::string strText) const
{
    for (const std::string& strSecret : m_secrets)
        for (std::size_t nAt; (nAt = strText.find(strSecret)) != std::string::npos;) strText.replace(nAt, strSecret.size(), "***");
    return strText;
}

// Nulling m_pConn makes a second call, and the destructor's, do nothing; IsOpen reads the same
// pointer.
void CPgConnection::Close()
{
    if (m_pConn != nullptr) PQfinish(m_pConn);
    m_pConn = nullptr;
}

// True once the socket reports any event, POLLERR and POLLHUP included; the libpq call that
// follows then sees any failure. On running out of time, or when poll fails, the connection is
// closed and the error set.
bool CPgConnection::WaitFor(short nEvents, PgClock::time_point deadline)
{
    for (;;) {
        // The cap is read again on every turn, so a CapAt from another thread takes effect as soon
        // as its write wakes poll.
        const PgClock::time_point until = std::min(deadline, m_interrupt.Cap());
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - PgClock::now()).count();
        if (left <= 0) {
            Close();
            return Fail("the server did not answer in time");
        }
        pollfd fds[2] = {{PQsocket(m_pConn), nEvents, 0}, {m_interrupt.Fd(), POLLIN, 0}};
        // Each poll lasts at most 60 s, which keeps the value within int. E.g. for a deadline an
        // hour off, it polls 60000 ms at a time and recomputes left.
        const int nReady = poll(fds, 2, static_cast<int>(std::min<long long>(left, 60000)));
        // EINTR falls through to the next turn, which recomputes the time left.
        if (nReady < 0 && errno != EINTR) {
            Close();
            return Fail(std::string("poll: ") + std::strerror(errno));
        }
        // Woken to look at the cap again.
        if (fds[1].revents != 0) m_interrupt.Drain();
        // Draining first keeps a wake-up that only moved the cap from leaving the eventfd ready on
        // every later poll.
        if (fds[0].revents != 0) return true;
    }
}

bool CPgConnection::Connect(const std::string& strUri, PgClock::time_point deadline)
{
    // A new attempt drops any open connection and the SQLSTATE of an earlier statement.
    Close();
    m_strState.clear();
    std::string strParseError;
    const ConninfoPtr pOptions = Parsed(strUri, &strParseError);
    // WithoutQuotes masks any quoted piece of the string in libpq's message. m_secrets is replaced
    // only after a successful parse.
    if (!pOptions) return Fail("the connection string cannot be read: " + WithoutQuotes(strParseError));
    m_secrets.clear();
    std::vector<std::pair<std::string, std::string>> options;
    for (const PQconninfoOption* pOption = pOptions.get(); pOption->keyword != nullptr; ++pOption) {
        if (pOption->val == nullptr) continue;
        // An empty secret is skipped: as a search string it would match at every position.
        if (IsSecret(*pOption) && *pOption->val != '\0') m_secrets.emplace_back(pOption->val);
        options.emplace_back(pOption->keyword, pOption->val);
    }
    // LookUpHosts may set its own error and return false; options already holds every value the
    // string gave.
    if (!LookUpHosts(options, deadline)) return false;
    // Added last; libpq uses fallback_application_name only when application_name is unset.
    options.emplace_back("fallback_application_name", "kestrel");

    // The c_str pointers stay valid because options is not changed again. Both arrays end in
    // nullptr, as PQconnectStartParams requires.
    std::vector<const char*> keywords, values;
    for (const auto& [strKeyword, strValue] : options) {
        keywords.push_back(strKeyword.c_str());
        values.push_back(strValue.c_str());
    }
    keywords.push_back(nullptr);
    values.push_back(nullptr);
    // Zero for expand_dbname keeps a dbname value from being read as a second connection string;
    // PQconninfoParse has already split a URI into its fields.
    m_pConn = PQconnectStartParams(keywords.data(), values.data(), 0);
    if (m_pConn == nullptr) return Fail("out of memory");
    if (PQstatus(m_pConn) == CONNECTION_BAD) {
        const std::string strError = Trimmed(PQerrorMessage(m_pConn));
        Close();
        return Fail(strError);
    }
    // Starting as WRITING makes the first turn wait for the socket to become writable before the
    // first PQconnectPoll.
    for (PostgresPollingStatusType eStatus = PGRES_POLLING_WRITING;;) {
        if (eStatus == PGRES_POLLING_OK) return true;
        if (eStatus == PGRES_POLLING_FAILED) {
            const std::string strError = Trimmed(PQerrorMessage(m_pConn));
            Close();
            return Fail(strError);
        }
        // WaitFor has already closed the connection and set the error when it returns false.
        if (!WaitFor(eStatus == PGRES_POLLING_READING ? POLLIN : POLLOUT, deadline)) return false;
        eStatus = PQconnectPoll(m_pConn);
    }
}

// Turns each host needing a lookup into one entry per address, with a hostaddr list of the same
// length. The options are left as they are when hostaddr (or PGHOSTADDR) is already set or when no
// host needs a lookup.
bool CPgConnection::LookUpHosts(std::vector<std::pair<std::string, std::string>>& options, PgClock::time_point deadline)
{
    const auto option = [&](const char* pszKeyword) -> std::string* {
        for (auto& [strKeyword, strValue] : options)
            if (strKeyword == pszKeyword) return &strValue;
        return nullptr;
    };
    const auto orEnvironment = [&](const char* pszKeyword, const char* pszVariable) {
        // A keyword that is absent or set to an empty value falls back to the environment
        // variable.
        if (const std::string* pValue = option(pszKeyword); pValue != nullptr && !pValue->empty()) return *pValue;
        const char* pszValue = std::getenv(pszVariable);
        return std::string(pszValue != nullptr ? pszValue : "");
    };
    // Given addresses, libpq looks nothing up.
    if (!orEnvironment("hostaddr", "PGHOSTADDR").empty()) return true;
    const std::vector<std::string> hosts = SplitList(orEnvironment("host", "PGHOST"));
    if (std::none_of(hosts.begin(), hosts.end(), NeedsLookup)) return true;
    const std::vector<std::string> ports = SplitList(orEnvironment("port", "PGPORT"));
    // Ports are repeated per entry only when every host has its own. E.g. host=a,b port=5432,5433,
    // with a giving two addresses, becomes port=5432,5432,5433; a single port is left to apply to
    // every entry.
    const bool bPortEach = ports.size() > 1 && ports.size() == hosts.size();

    // A host with several addresses becomes as many entries, tried in turn as libpq tries hosts.
    std::vector<std::string> newHosts, newAddresses, newPorts;
    std::string strFailures;
    for (std::size_t n = 0; n < hosts.size(); ++n) {
        // A host needing no lookup keeps its own text as its one address.
        std::vector<std::string> addresses{NeedsLookup(hosts[n]) ? std::string() : hosts[n]};
        if (NeedsLookup(hosts[n])) {
            std::string strError;
            // The resolver gets the deadline, the interrupt's fd and a reader of the current cap.
            const auto optFound = LookUpHost(m_resolver, hosts[n], deadline, m_interrupt.Fd(), [this] { return m_interrupt.Cap(); }, strError);
            if (!optFound) {
                // Running out of time ends the whole connect. A host whose lookup merely failed is
                // skipped, and its message is kept in case no host resolves.
                if (PgClock::now() >= std::min(deadline, m_interrupt.Cap())) return Fail(strError);
                strFailures += (strFailures.empty() ? "" : "; ") + strError;
                continue;
            }
            addresses = *optFound;
        }
        for (const std::string& strAddress : addresses) {
            newHosts.push_back(hosts[n]);
            newAddresses.push_back(hosts[n].empty() || hosts[n].front() == '/' || hosts[n].front() == '@' ? "" : strAddress);
            if (bPortEach) newPorts.push_back(ports[n]);
        }
    }
    // Every host failed its lookup: the errors are joined with "; ".
    if (newHosts.empty()) return Fail(strFailures);
    // Replaces the keyword's value in place, or appends it when the string never set it.
    const auto set = [&](const char* pszKeyword, const std::string& strValue) {
        if (std::string* pValue = option(pszKeyword)) *pValue = strValue;
        else options.emplace_back(pszKeyword, strValue);
    };
    set("host", JoinedList(newHosts));
    set("hostaddr", JoinedList(newAddresses));
    if (bPortEach) set("port", JoinedList(newPorts));
    return true;
}

std::optional<CPgResult> CPgConnection::Exec(const std::string& strSql, const std::vector<PgParam>& params, PgClock::time_point deadline)
{
    // Cleared first, so LastState holds only this call's SQLSTATE and stays empty when the
    // connection fails.
    m_strState.clear();
    if (m_pConn == nullptr) {
        Fail("not connected");
        return std::nullopt;
    }
    std::vector<const char*> values;
    // A nullopt parameter becomes a null pointer, which libpq sends as SQL NULL. The pointers
    // borrow params' strings for the length of the call.
    for (const PgParam& param : params) values.push_back(param ? param->c_str() : nullptr);
    // For failures of the connection itself. The message is copied before Close, since
    // PQerrorMessage reads the PGconn.
    const auto broken = [this] {
        const std::string strError = Trimmed(PQerrorMessage(m_pConn));
        Close();
        Fail(strError);
        return std::nullopt;
    };
    // Without parameters several statements may go in one string, as the schema's steps do.
    const int nSent = params.empty() ? PQsendQuery(m_pConn, strSql.c_str())
                                     : PQsendQueryParams(m_pConn, strSql.c_str(), static_cast<int>(values.size()), nullptr,
                                                         values.data(), nullptr, nullptr, 0);
    if (nSent == 0) return broken();
    if (PQsetnonblocking(m_pConn, 1) != 0) return broken();
    // PQflush returns 1 while data remains. Input is consumed between flushes, so a server that
    // answers while the query is still being written does not stall both sides.
    for (int nFlush; (nFlush = PQflush(m_pConn)) != 0;) {
        if (nFlush < 0) return broken();
        if (!WaitFor(POLLOUT | POLLIN, deadline)) return std::nullopt;
        if (PQconsumeInput(m_pConn) == 0) return broken();
    }
    std::optional<CPgResult> last;
    std::string strError;
    for (;;) {
        // Once PQisBusy reports false, PQgetResult returns without waiting.
        while (PQisBusy(m_pConn) != 0) {
            if (!WaitFor(POLLIN, deadline)) return std::nullopt;
            if (PQconsumeInput(m_pConn) == 0) return broken();
        }
        PGresult* pResult = PQgetResult(m_pConn);
        // A null result means every result of the query has been read; only then is the connection
        // free for the next query.
        if (pResult == nullptr) break;
        const ExecStatusType eStatus = PQresultStatus(pResult);
        // With several statements, the error of the last failing result is the one kept, and the
        // rest are still read to the end.
        if (eStatus == PGRES_FATAL_ERROR || eStatus == PGRES_BAD_RESPONSE) {
            const char* pszState = PQresultErrorField(pResult, PG_DIAG_SQLSTATE);
            m_strState = pszState != nullptr ? pszState : "";
            strError = Trimmed(PQresultErrorMessage(pResult));
        }
        // Each result replaces the one before, freeing it; an error result is stored too, but it
        // is not returned.
        last.emplace(pResult);
    }
    // Checked after reading, so a dropped connection is reported as such rather than as a
    // statement error.
    if (PQstatus(m_pConn) == CONNECTION_BAD) return broken();
    // A failed statement leaves the connection open; only its message and SQLSTATE are kept.
    if (!strError.empty()) {
        Fail(strError);
        return std::nullopt;
    }
    return last;
}

}  // namespace kestrel
