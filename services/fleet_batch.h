#pragma once
// A batch of rows to the fleet's server, so that a row it refuses never holds back the rest:
// a batch refused for what a row holds is halved until that row stands alone.

#include <string>
#include <vector>

#include "services/journal.h"
#include "services/pg_connection.h"

namespace kestrel {

struct SRefusedRow {
    CJournal::SRevisedRow revised;
    std::string strError;  // the server's
};

struct SBatchOutcome {
    std::vector<CJournal::SRevisedRow> taken;  // the server has these revisions now
    std::vector<SRefusedRow> refused;          // it will not take these as they are
    std::string strError;                      // the rest were not sent: the connection failed
};

SBatchOutcome ForwardBatch(CPgConnection& pg, const std::vector<CJournal::SRevisedRow>& rows, const std::string& strStationName,
                           PgClock::time_point deadline);

}  // namespace kestrel
