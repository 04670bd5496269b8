#pragma once
// A station's journal for the fleet's tests: the rows it saves, what waits, and the notices
// its forwarder gives.

#include <gtest/gtest.h>

#include <QDateTime>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "services/fleet_forwarder.h"
#include "services/journal.h"

namespace kestrel::test {

constexpr auto kGenerous = std::chrono::seconds(20);

// What another thread does shows within kGenerous.
template <class Done>
bool WaitFor(Done done)
{
    for (const auto until = std::chrono::steady_clock::now() + kGenerous; !done();) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// A station's journal of its own, and the rows it saves.
class CStationJournal {
public:
    explicit CStationJournal(const std::string& strFolder) : m_strPath(strFolder + "/journal.sqlite")
    {
        EXPECT_TRUE(m_journal.Open(m_strPath)) << m_journal.LastError();
    }
    // A run's start; returns its row.
    CJournalRow Start(int nPort)
    {
        CJournalRow row;
        row.Set(JournalField::StartedAt, QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs).toStdString());
        row.Set(JournalField::FrontEnd, std::string("station"));
        row.Set(JournalField::Port, int64_t{nPort});
        row.Set(JournalField::Outcome, std::string("running"));
        EXPECT_TRUE(m_journal.Save(row)) << m_journal.LastError();
        return row;
    }
    void End(CJournalRow& row, const char* pszOutcome)
    {
        row.Set(JournalField::Outcome, std::string(pszOutcome));
        row.Set(JournalField::EndedAt, QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs).toStdString());
        row.Set(JournalField::DurationMs, int64_t{1234});
        EXPECT_TRUE(m_journal.Save(row)) << m_journal.LastError();
    }
    const std::string& Path() const { return m_strPath; }
    CJournal& Journal() { return m_journal; }
    int64_t Waiting()
    {
        const auto optForwarding = m_journal.Forwarding();
        return optForwarding ? optForwarding->nWaiting : -1;
    }

private:
    std::string m_strPath;
    CJournal m_journal;
};

// Notices, from the forwarder's thread.
struct SNotices {
    std::mutex mutex;
    std::vector<std::string> texts;
    CFleetForwarder::Notice Sink()
    {
        return [this](const std::string& strText) {
            const std::lock_guard lock(mutex);
            texts.push_back(strText);
        };
    }
    std::string All()
    {
        const std::lock_guard lock(mutex);
        std::string strAll;
        for (const std::string& strText : texts) strAll += strText + "\n";
        return strAll;
    }
};

}  // namespace kestrel::test
