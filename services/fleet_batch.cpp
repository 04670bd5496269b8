/*
 * Sends a batch with ForwardRows and, while the server refuses it for what the rows hold, halves
 * it recursively. It collects the rows taken, the rows refused alone, and the first other error;
 * once that error is set, nothing more is sent.
 */
#include "services/fleet_batch.h"

#include "services/fleet_server.h"

namespace kestrel {
namespace {

using Rows = std::vector<CJournal::SRevisedRow>;

void Forward(CPgConnection& pg, Rows rows, const std::string& strStationName, PgClock::time_point deadline, SBatchOutcome& outcome)
{
    if (rows.empty() || !outcome.strError.empty()) return;
    std::string strError;
    if (ForwardRows(pg, rows, strStationName, deadline, strError)) {
        outcome.taken.insert(outcome.taken.end(), rows.begin(), rows.end());
        return;
    }
    // A closed connection or any other SQLSTATE ends the whole batch: every later call returns at
    // once on the error set here.
    if (!pg.IsOpen() || !IsRefusal(pg.LastState())) {
        outcome.strError = strError;
        return;
    }
    if (rows.size() == 1) {
        outcome.refused.push_back({std::move(rows.front()), strError});
        return;
    }
    // For example, five rows split into two, then three.
    const auto middle = rows.begin() + static_cast<std::ptrdiff_t>(rows.size() / 2);
    Forward(pg, Rows(rows.begin(), middle), strStationName, deadline, outcome);
    Forward(pg, Rows(middle, rows.end()), strStationName, deadline, outcome);
}

}  // namespace

SBatchOutcome ForwardBatch(CPgConnection& pg, const std::vector<CJournal::SRevisedRow>& rows, const std::string& strStationName,
                           PgClock::time_point deadline)
{
    SBatchOutcome outcome;
    Forward(pg, rows, strStationName, deadline, outcome);
    return outcome;
}

}  // namespace kestrel
