/*
 * Fetches runs for history and report from the station's journal or the fleet's server. On failure
 * each prints the reason, sets nExit and returns nullopt. On success nExit is left as the caller
 * set it.
 */
#include "run_sources.h"

#include "protocol/exit_codes.h"
#include "services/fleet_settings.h"

namespace kestrel {

std::optional<std::vector<CJournalRow>> StationRuns(CCliOutput& out, const SJournalFilter& filter, int& nExit)
{
    const std::string strJournal = JournalFilePath();
    CJournal journal;
    std::optional<std::vector<CJournalRow>> optRows;
    if (journal.OpenReadOnly(strJournal)) {
        // A missing journal is only a note: Runs is still called and its result returned.
        if (journal.NoJournalYet()) out.Error("There is no journal yet at " + strJournal + ".");
        optRows = journal.Runs(filter);
    }
    // A failed open and a failed read both end here, and LastError gives the message for either.
    if (!optRows) {
        out.Error(journal.LastError());
        nExit = kExitFileError;
    }
    return optRows;
}

std::optional<std::vector<CJournalRow>> FleetRunsFor(CCliOutput& out, const std::string& strGivenUrl, const SFleetFilter& filter,
                                                     int& nExit)
{
    const std::string strUrl = FleetJournalUrl(strGivenUrl);
    // Empty means none of the three places names a server. That is a mistake in how the program
    // was called, hence a usage exit rather than a file error.
    if (strUrl.empty()) {
        out.Error("--fleet needs the fleet's server: --journal-url, KESTREL_JOURNAL_URL or the JOURNAL_URL setting.");
        nExit = kExitUsage;
        return std::nullopt;
    }
    // A secret in the URL only warns; the read still goes ahead.
    if (HoldsSecret(strUrl)) out.Error(SecretInConnectionWarning());
    std::string strError;
    auto optRows = ReadFleetRuns(strUrl, filter, strError);
    if (!optRows) {
        out.Error("Fleet journal: " + strError);
        nExit = kExitFileError;
    }
    return optRows;
}

}  // namespace kestrel
