/*
 * Runs the simulated handset on a pseudo-terminal. Bytes the tool writes are read from the master
 * side and passed to CHandset, and its answers become timed actions in a queue of writes, mode
 * switches, unplugs and reappearances. Run is one loop: it executes due actions, settles pending
 * handset input after kQuiet of silence, and otherwise sleeps in ppoll until the next deadline, a
 * signal or line traffic. Schedule gives each action a due time no earlier than the one before, so
 * only the queue's front is checked. Finish writes the optional flash dump, the transcript's end
 * record and a summary line.
 */
#include "simulator.h"

#include <poll.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <csignal>
#include <cstring>

#include "reply_builder.h"

namespace kestrel::sim {
namespace {

// Formats a value as lowercase hex with a 0x prefix, e.g. 4096 as "0x1000".
std::string Hex(uint64_t v)
{
    char buf[24];
    std::snprintf(buf, sizeof buf, "0x%" PRIx64, v);
    return buf;
}

}  // namespace

CSimulator::CSimulator(const SSimOptions& options, CScenario scenario, CTranscript& transcript, int signalFd, std::FILE* out)
    : m_opts(options),
      m_scenario(std::move(scenario)),
      m_transcript(transcript),
      m_nSignalFd(signalFd),
      m_pOut(out),
      m_flash(options.nFlashSize),
      m_handset(m_flash, transcript, options.nEraseMs)
{
    if (!options.strLink.empty()) m_optLink.emplace(options.strLink);
    if (!options.strSlotLink.empty()) m_optSlotLink.emplace(options.strSlotLink);
}

int CSimulator::Run()
{
    m_transcript.Write(CJsonLine("start")
                           .Text("mode", m_opts.bDownloadMode ? "download" : "normal")
                           .Number("flash_size", static_cast<int64_t>(m_flash.Size()))
                           .Flag("pace", m_opts.bPace)
                           .Number("erase_ms", m_opts.nEraseMs));
    if (!CreateLine()) {
        // Nothing ran: no dump, and no summary line that a script could take for the slave path.
        m_transcript.Write(CJsonLine("end").Text("reason", m_optStop.value_or("?")));
        return 1;
    }
    if (m_opts.bDownloadMode)
        m_handset.EnterDownloadMode();
    else
        m_handset.EnterNormalMode();
    // Idle time counts from here, so a tool that never connects still reaches --idle-exit.
    m_tLastTraffic = Clock::now();

    // Without --idle-exit the limit is never reached.
    const bool idleExit = m_opts.optIdleExitS.has_value();
    const Clock::duration idleLimit =
        idleExit ? std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(*m_opts.optIdleExitS))
                 : Clock::duration::max();
    while (!m_optStop) {
        auto now = Clock::now();
        // Due actions run back to back, and now is reread after each one because a write can
        // block. A stop, such as a final unplug, ends the batch.
        while (!m_queue.empty() && m_queue.front().tDue <= now && !m_optStop) {
            SPending pending = std::move(m_queue.front());
            m_queue.pop_front();
            Execute(pending);
            now = Clock::now();
        }
        if (m_optStop) break;

        // The handset reads nothing while it is still answering: bytes wait in the line.
        const bool listening = m_line.IsOpen() && m_queue.empty() && now >= m_tBusyUntil;
        // Bytes the handset could not yet judge are settled only after kQuiet without new input.
        // The continue lets the answers it produces be executed before polling again.
        if (listening && m_handset.HasPendingInput() && now - m_tLastRx >= kQuiet) {
            Schedule(m_handset.OnQuiet(), now);
            continue;
        }
        const bool idleNow = m_queue.empty() && now >= m_tBusyUntil;
        if (idleExit && idleNow && now - m_tLastTraffic >= idleLimit) {
            m_optStop = "idle";
            break;
        }

        // Wakes at the first of: the next queued action, or the end of busy time, or, when idle,
        // the quiet deadline for pending input and the idle-exit deadline. With none of these,
        // ppoll waits without limit.
        std::optional<Clock::time_point> wake;
        if (!m_queue.empty()) {
            wake = m_queue.front().tDue;
        } else if (!idleNow) {
            wake = m_tBusyUntil;
        } else {
            if (listening && m_handset.HasPendingInput()) wake = m_tLastRx + kQuiet;
            if (idleExit) wake = std::min(wake.value_or(Clock::time_point::max()), m_tLastTraffic + idleLimit);
        }
        // Paced replies are due to the microsecond: a millisecond timeout would add up to a
        // millisecond to every one of them.
        timespec timeout{};
        if (wake) {
            // The wait is clamped to 0..60 s; a deadline already past gives a zero timeout, so
            // ppoll only checks the descriptors.
            const auto left = std::clamp<int64_t>(
                std::chrono::duration_cast<std::chrono::nanoseconds>(*wake - now).count(), 0, 60'000'000'000LL);
            timeout.tv_sec = static_cast<time_t>(left / 1'000'000'000);
            timeout.tv_nsec = static_cast<long>(left % 1'000'000'000);
        }
        // ppoll ignores a descriptor of -1: while the handset is busy or actions are queued the
        // master is not watched, and input stays in the pty.
        pollfd fds[3] = {
            {m_nSignalFd, POLLIN, 0},
            {listening ? m_line.MasterFd() : -1, POLLIN, 0},
            {m_line.IsOpen() ? m_line.WatchFd() : -1, POLLIN, 0},
        };
        if (::ppoll(fds, 3, wake ? &timeout : nullptr, nullptr) < 0) {
            if (errno == EINTR) continue;
            m_optStop = std::string("poll: ") + std::strerror(errno);
            m_bFailed = true;
            break;
        }
        if (fds[0].revents & POLLIN) {
            signalfd_siginfo info{};
            const ssize_t n = ::read(m_nSignalFd, &info, sizeof info);
            // The stop reason names the signal by its abbreviation, or "?" when the read came back
            // short.
            m_optStop = std::string("signal ") + (n == sizeof info ? sigabbrev_np(static_cast<int>(info.ssi_signo)) : "?");
            break;
        }
        if (fds[2].revents & POLLIN) m_line.OnSlaveEvents();
        if (fds[1].revents & POLLIN) {
            ReadLine();
        } else if (fds[1].revents & (POLLHUP | POLLERR | POLLNVAL)) {
            // Cannot happen while the slave is held open; stop rather than spin on it.
            m_optStop = "line failed";
            m_bFailed = true;
        }
    }
    return Finish();
}

// Opens a new pty and places the links to its slave; on any failure the error goes to stderr and
// becomes the stop reason. On success the slave path is printed and flushed at once, because a
// script reads it as the first line of output, and it is also recorded in the transcript.
bool CSimulator::CreateLine()
{
    std::string error;
    if (!m_line.Open(error) || (m_optLink && !m_optLink->Place(m_line.SlavePath(), error)) ||
        (m_optSlotLink && !m_optSlotLink->Place(m_line.SlavePath(), error))) {
        std::fprintf(stderr, "kestrel-handset-sim: %s\n", error.c_str());
        m_optStop = error;
        m_bFailed = true;
        return false;
    }
    std::fprintf(m_pOut, "%s\n", m_line.SlavePath().c_str());
    std::fflush(m_pOut);
    CJsonLine line("pty");
    line.Text("slave", m_line.SlavePath());
    if (!m_opts.strLink.empty()) line.Text("link", m_opts.strLink);
    if (!m_opts.strSlotLink.empty()) line.Text("slot_link", m_opts.strSlotLink);
    m_transcript.Write(line);
    return true;
}

// Reads one chunk from the master; a read error stops the simulator, and zero bytes are ignored.
void CSimulator::ReadLine()
{
    uint8_t buf[4096];
    const long n = m_line.Read(buf, sizeof buf);
    if (n < 0) {
        m_optStop = "line failed";
        m_bFailed = true;
        return;
    }
    if (n == 0) return;
    const auto now = Clock::now();
    const uint32_t baud = m_line.Baud();
    m_tLastRx = m_tLastTraffic = now;
    m_dwLastBaud = baud;
    // With pacing, m_tInFree is when these bytes would have finished arriving at the tool's speed,
    // and Schedule starts no answer before it. 100 bytes at 57600 bit/s add 100 * 10 * 1e9 / 57600
    // = 17,361,111 ns, about 17.4 ms.
    if (m_opts.bPace) m_tInFree = std::max(now, m_tInFree) + LineTime(static_cast<std::size_t>(n), baud);
    Schedule(m_handset.OnBytes({buf, static_cast<std::size_t>(n)}, baud), now);
}

// Zero without pacing or when baud is 0, so those actions are due at once.
CSimulator::Clock::duration CSimulator::LineTime(std::size_t bytes, uint32_t baud) const
{
    if (!m_opts.bPace || baud == 0) return {};
    // Ten bits a byte: start bit, eight data bits, stop bit.
    return std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds(bytes * 10 * 1000000000ull / baud));
}

CSimulator::Clock::time_point CSimulator::Enqueue(SPending pending)
{
    const auto due = pending.tDue;
    m_queue.push_back(std::move(pending));
    return due;
}

// Turns the handset's answers into queued actions. t starts at the latest of now, the end of busy
// time, the end of input and the last queued action, and only grows, which keeps the queue in due
// order. For each answer the scenario plan may send garbage before the reply, delay the reply,
// drop it, alter its content, or end the batch with an unplug.
void CSimulator::Schedule(const std::vector<SAnswer>& answers, Clock::time_point now)
{
    Clock::time_point t = std::max({now, m_tBusyUntil, m_tInFree});
    if (!m_queue.empty()) t = std::max(t, m_queue.back().tDue);
    for (const SAnswer& answer : answers) {
        // Answers without a trigger get an empty plan, so no rule applies to them.
        const SReplyPlan plan = answer.optTrigger ? m_scenario.Apply(*answer.optTrigger, answer.optBlockIndex) : SReplyPlan{};
        for (const std::string& rule : plan.vecFired) {
            ++m_nInjected;
            CJsonLine line("inject");
            line.Text("rule", rule);
            if (answer.optBlockIndex) line.Number("index", *answer.optBlockIndex);
            m_transcript.Write(line);
        }
        if (!plan.vecGarbage.empty()) {
            SPending garbage{SPending::EKind::Write, t + LineTime(plan.vecGarbage.size(), m_dwLastBaud), plan.vecGarbage,
                            CJsonLine("tx").Text("what", "garbage"), std::nullopt};
            t = Enqueue(std::move(garbage));
        }
        // Busy and late time delay this answer's reply and, through m_tBusyUntil, whatever the
        // handset reads next.
        t += std::chrono::milliseconds(answer.nBusyMs + plan.nLateMs);
        m_tBusyUntil = std::max(m_tBusyUntil, t);
        if (plan.bUnplug) {
            // The handset is gone: nothing after this is answered.
            Enqueue({SPending::EKind::Unplug, t, {}, std::nullopt, plan.optReappearMs});
            // Any remaining answers in this batch are discarded.
            return;
        }
        if (answer.bModeSwitch) {
            if (plan.bDrop) continue;
            // With --reenumerate the line disappears at t and a new pty appears nSwitchMs later,
            // already in download mode; otherwise the same line switches after nSwitchMs.
            if (m_opts.bReenumerate)
                t = Enqueue({SPending::EKind::Unplug, t, {}, std::nullopt, m_opts.nSwitchMs, SPending::EBack::DownloadMode});
            else
                t = Enqueue({SPending::EKind::SwitchMode, t + std::chrono::milliseconds(m_opts.nSwitchMs), {}, std::nullopt, std::nullopt});
            continue;
        }
        if (answer.optReply && !plan.bDrop) t = EnqueueReply(*answer.optReply, plan, t);
        // The unplug comes kReenumerateGap after the last reply is due, so that reply is written
        // before the line goes.
        if (answer.bRestarts && m_opts.optRebootMs) {
            // A restarting handset drops off the bus and comes back as it was first plugged in.
            Enqueue({SPending::EKind::Unplug, t + kReenumerateGap, {}, std::nullopt, m_opts.optRebootMs,
                     m_opts.bDownloadMode ? SPending::EBack::DownloadMode : SPending::EBack::PoweredUp});
            return;
        }
        if (plan.optReenumerateMs) {
            // Also when the answer was dropped: the handset did its work and leaves. As after
            // an unplug, nothing after this is answered.
            Enqueue({SPending::EKind::Unplug, t + kReenumerateGap, {}, std::nullopt, plan.optReenumerateMs,
                     SPending::EBack::SameStage});
            return;
        }
    }
}

// Builds the three reply bytes, applies any code or parameter override from the plan, frames them
// and queues the write. With bOwnCheck the overridden values get freshly built content; otherwise
// they go through DamageReply with the original content. A split plan writes the frame's first
// half, waits optSplitMs, then writes the rest: a 9-byte frame goes as 4 bytes, then 5.
CSimulator::Clock::time_point CSimulator::EnqueueReply(const std::array<uint8_t, 3>& reply, const SReplyPlan& plan, Clock::time_point t)
{
    const auto& [code, p1, p2] = reply;
    ReplyContent content = MakeReplyContent(code, p1, p2);
    if (plan.optCode || plan.optParams) {
        const uint8_t c = plan.optCode.value_or(code);
        const auto p = plan.optParams.value_or(std::array<uint8_t, 2>{p1, p2});
        content = plan.bOwnCheck ? MakeReplyContent(c, p[0], p[1]) : DamageReply(content, c, p[0], p[1]);
    }
    const std::vector<uint8_t> frame = FrameReply(content);
    CJsonLine tx("tx");
    tx.Text("what", "reply").Number("code", content[0]).Text("name", ReplyName(content[0]))
        .Number("p1", content[1]).Number("p2", content[2]);
    if (!plan.optSplitMs)
        return Enqueue({SPending::EKind::Write, t + LineTime(frame.size(), m_dwLastBaud), frame, tx, std::nullopt});
    const auto cut = static_cast<std::ptrdiff_t>(frame.size() / 2);
    std::vector<uint8_t> first(frame.begin(), frame.begin() + cut);
    std::vector<uint8_t> second(frame.begin() + cut, frame.end());
    t = Enqueue({SPending::EKind::Write, t + LineTime(first.size(), m_dwLastBaud), std::move(first),
                 CJsonLine(tx).Number("part", 1), std::nullopt});
    return Enqueue({SPending::EKind::Write, t + std::chrono::milliseconds(*plan.optSplitMs) + LineTime(second.size(), m_dwLastBaud),
                    std::move(second), CJsonLine(tx).Number("part", 2), std::nullopt});
}

// Carries out one queued action. It has already been taken off the queue, so an unplug can clear
// the queue.
void CSimulator::Execute(SPending& pending)
{
    switch (pending.eKind) {
    case SPending::EKind::Write: {
        // A write to a closed line is not attempted and is recorded as failed; the transcript line
        // gets the bytes either way.
        const bool ok = m_line.IsOpen() && m_line.Write(pending.vecBytes, kWriteDeadlineMs);
        CJsonLine& line = *pending.optTxLine;
        line.Hex("bytes", pending.vecBytes);
        if (!ok) line.Flag("failed", true);
        m_transcript.Write(line);
        m_tLastTraffic = Clock::now();
        break;
    }
    case SPending::EKind::SwitchMode: {
        // What came during the switch reached a handset that was restarting: normal-mode
        // input, recorded and lost.
        uint8_t buf[4096];
        // Bytes waiting in the pty are drained and given to the handset while it is still in
        // normal mode, before the stage changes.
        for (long n; (n = m_line.Read(buf, sizeof buf)) > 0;) m_handset.OnBytes({buf, static_cast<std::size_t>(n)}, m_line.Baud());
        m_handset.EnterDownloadMode();
        break;
    }
    case SPending::EKind::Unplug:
        m_line.Unplug();
        // The slot link stays: the port the handset sat in is still there, and the old node
        // name stays taken until the new line exists, so the link leads nowhere meanwhile.
        if (m_optLink) m_optLink->Remove();
        // Written once the line and the links are as they stay in the gap, for a reader to wait on.
        m_transcript.Write(CJsonLine("unplug").Text("slave", m_line.SlavePath()));
        // Everything still queued for the old line, replies included, is dropped.
        m_queue.clear();
        if (!pending.optReappearMs) {
            m_optStop = "unplugged";
            break;
        }
        // The reappearance is timed from when the unplug actually ran, and it carries the stage to
        // return in.
        Enqueue({SPending::EKind::Reappear, Clock::now() + std::chrono::milliseconds(*pending.optReappearMs), {}, std::nullopt,
                 std::nullopt, pending.eBack});
        break;
    case SPending::EKind::Reappear:
        // A failed CreateLine has already set the stop reason, so the loop ends.
        if (!CreateLine()) break;
        switch (pending.eBack) {
        case SPending::EBack::PoweredUp: m_handset.EnterNormalMode(); break;
        case SPending::EBack::DownloadMode: m_handset.EnterDownloadMode(); break;
        case SPending::EBack::SameStage: break;  // a loader that re-enumerates is still the loader
        }
        m_tLastTraffic = Clock::now();
        break;
    }
}

// Collects the written ranges for both the transcript and the summary, as in
// "0x0-0x1000,0x20000-0x20400". It dumps the flash when --flash-out was given, removes the links
// and closes the line. Returns 1 when the run failed or the dump did.
int CSimulator::Finish()
{
    const SHandsetStats& stats = m_handset.Stats();
    std::string ranges;
    std::vector<std::pair<int64_t, int64_t>> rangePairs;
    for (const auto& [start, end] : m_flash.WrittenRanges()) {
        ranges += (ranges.empty() ? "" : ",") + Hex(start) + "-" + Hex(end);
        rangePairs.emplace_back(start, end);
    }
    const std::string reason = m_optStop.value_or("?");

    bool dumped = true;
    if (!m_opts.strFlashOut.empty()) {
        std::string error;
        dumped = m_flash.Dump(m_opts.strFlashOut, error);
        if (!dumped) std::fprintf(stderr, "kestrel-handset-sim: %s\n", error.c_str());
    }
    m_transcript.Write(CJsonLine("end")
                           .Text("reason", reason)
                           .Number("written", static_cast<int64_t>(m_flash.WrittenBytes()))
                           .Pairs("ranges", rangePairs)
                           .Number("blocks", static_cast<int64_t>(stats.nBlocks))
                           .Number("retransmissions", static_cast<int64_t>(stats.nRetransmissions))
                           .Number("signature_blocks", static_cast<int64_t>(stats.nSignatureBlocks))
                           .Number("faults", static_cast<int64_t>(stats.nFaults))
                           .Number("injected", static_cast<int64_t>(m_nInjected))
                           .Flag("dumped", dumped && !m_opts.strFlashOut.empty()));
    std::fprintf(m_pOut,
                 "summary: written=%" PRIu64 " ranges=%s blocks=%" PRIu64 " retransmissions=%" PRIu64
                 " signature_blocks=%" PRIu64 " faults=%" PRIu64 " injected=%" PRIu64 " end=%s\n",
                 m_flash.WrittenBytes(), ranges.empty() ? "none" : ranges.c_str(), stats.nBlocks, stats.nRetransmissions,
                 stats.nSignatureBlocks, stats.nFaults, m_nInjected, reason.c_str());
    std::fflush(m_pOut);
    if (m_optLink) m_optLink->Remove();
    if (m_optSlotLink) m_optSlotLink->Remove();
    m_line.Close();
    return m_bFailed || !dumped ? 1 : 0;
}

}  // namespace kestrel::sim
