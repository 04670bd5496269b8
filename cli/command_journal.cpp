// kestrel-cli journal status: what this station's journal holds for the fleet's server. It only
// reads the journal.

#include "commands.h"
#include "protocol/exit_codes.h"
#include "services/fleet_settings.h"
#include "services/journal.h"
#include "services/pg_connection.h"
#include "terminal_text.h"

namespace kestrel {

int RunJournalStatusCommand(CCliOutput& out, const std::string& strJournalUrl)
{
    const std::string strJournal = JournalFilePath();
    CJournal journal;
    if (!journal.OpenReadOnly(strJournal)) {
        out.Error(journal.LastError());
        return kExitFileError;
    }
    const auto optForwarding = journal.Forwarding();
    if (!optForwarding) {
        out.Error(journal.LastError());
        return kExitFileError;
    }
    const CJournal::SForwarding& forwarding = *optForwarding;
    const std::string strUrl = FleetJournalUrl(strJournalUrl);
    const std::string strServer = strUrl.empty() ? "" : RedactedConnection(strUrl);
    if (HoldsSecret(strUrl)) out.Error(SecretInConnectionWarning());
    const std::string strName = ThisStationName();

    std::string strText = "Journal:      " + strJournal + (journal.NoJournalYet() ? " (none yet)" : "") + "\n";
    strText += "Station:      " + strName + (forwarding.strStationId.empty() ? "" : " (" + forwarding.strStationId + ")") + "\n";
    strText += "Fleet server: " + (strServer.empty() ? std::string("none set") : strServer) + "\n";
    // Without a server nothing will ever forward them: "yet" would promise what does not come.
    strText += "Waiting:      " + std::to_string(forwarding.nWaiting) + (forwarding.nWaiting == 1 ? " run" : " runs") +
               (strServer.empty() ? " not forwarded, waiting for a fleet server to be set\n" : " not forwarded yet\n");
    strText += "Last attempt: " + (forwarding.strAttemptedAt.empty() ? std::string("none")
                                   : forwarding.strAttemptedAt + (forwarding.strError.empty() ? ", succeeded" : ", failed: " + forwarding.strError)) +
               "\n";
    // Runs the server refused for what they hold: kept here, and sent again when saved again.
    std::vector<CJsonObject> setAside;
    if (!forwarding.setAside.empty())
        strText += "Set aside:    " + std::to_string(forwarding.setAside.size()) +
                   (forwarding.setAside.size() == 1 ? " run the server refused\n" : " runs the server refused\n");
    for (const CJournal::SSetAside& run : forwarding.setAside) {
        // The server's word may run over several lines (its DETAIL): one line per run here.
        strText += "  run " + std::to_string(run.nId) + " started " + run.strStartedAt + ": " + TerminalSafe(run.strError) + "\n";
        setAside.push_back(CJsonObject().Add("id", run.nId).Add("started_at", run.strStartedAt).Add("error", run.strError));
    }
    out.Text(strText, false);
    CJsonObject object;
    object.Add("event", "journal_status").Add("path", strJournal).Add("station_name", strName);
    object.AddTextOrNull("station_id", forwarding.strStationId);
    object.AddTextOrNull("server", strServer);
    object.Add("waiting", forwarding.nWaiting);
    object.AddTextOrNull("last_attempt_at", forwarding.strAttemptedAt);
    object.AddTextOrNull("last_error", forwarding.strError);
    object.Add("set_aside", setAside);
    out.Object(object);
    return kExitOk;
}

}  // namespace kestrel
