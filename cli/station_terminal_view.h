#pragma once
// What a station shows on the command line: on a terminal one status line per port,
// redrawn in place at most ten times a second; otherwise every log line with its port in
// front; with --json every event with its "port".

#include <QTimer>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "cli_session.h"
#include "protocol/run_ending.h"
#include "protocol/time_left.h"

namespace kestrel {

// What the ports run: flash runs each port once, so one that never started ends as stopped;
// station runs a unit each time a handset comes, and each ends with one line.
enum class EPortRuns { OncePerPort, UnitsAsTheyCome };

class CStationTerminalView final : public ICliRunView {
public:
    // statusLines: draw the status block on standard error (a terminal); logLines: print every
    // log line too (always without status lines); clock: ms.
    CStationTerminalView(CCliOutput& out, bool statusLines, bool logLines, std::function<int64_t()> clock,
                         EPortRuns runs);

    void OnPortLog(int index, int kind, const std::string& text) override;
    void OnPortCheckMark(int index) override;
    void OnPortProgress(int index, const SBlockProgress& progress) override;
    void OnPortRunStarted(int index) override;
    void OnPortRunEnded(int index, RunOutcome outcome) override;
    void OnPortOpened(int index, const std::string& node) override;
    // Draws the status block one last time, as it stands.
    void Finish() override;

private:
    struct SPortStatus {
        int nPercent = 0;
        uint32_t dwAddress = 0;
        int64_t nStartMs = -1;
        int64_t nEndMs = -1;
        std::string strEnd;       // "completed" or what went wrong
        std::string strNode;      // the device node the run opened first
        CTimeLeft timeLeft;
    };

    SPortStatus& Status(int index);
    std::string StatusLine(int index, int64_t now);
    // "COM3 /dev/ttyACM0: completed in 12.3 s, 45678 B/s": the port, the node when it is not
    // the port's name already, the outcome, the duration and the rate.
    std::string UnitLine(int index, const SEnding& ending);
    void ScheduleDraw();
    void Draw();

    CCliOutput& m_out;
    bool m_bStatusLines;
    bool m_bLogLines;
    std::function<int64_t()> m_clock;
    EPortRuns m_eRuns;
    std::vector<SPortStatus> m_status;
    QTimer m_drawTimer;
    int m_nLinesDrawn = 0;
};

}  // namespace kestrel
