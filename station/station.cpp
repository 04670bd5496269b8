/*
 * Keeps the station's ports and, for each slot, whether a handset is present and which unit was
 * last flashed there. Arrival and departure events update that record. An arrival counts as the
 * unit already flashed when its port is in a run, or when it returns within the settle time with
 * no conflicting serial; otherwise the record is reset and a run may start. StartEntry marks the
 * present unit as flashed, so StartNewUnits skips it.
 */
#include "station/station.h"

#include <algorithm>

namespace kestrel {

CStation::CStation(IScheduler& scheduler, ISettingsReader& settings, IStationObserver& observer)
    : m_scheduler(scheduler), m_settings(settings), m_observer(observer)
{
}

CStation::~CStation() = default;

// A port's index is its position in m_ports, which is what the observer calls receive.
int CStation::AddPort(SStationPortId id, std::unique_ptr<IPortDevice> device)
{
    const int index = PortCount();
    SEntry& entry = m_ports.emplace_back();
    entry.pPort = std::make_unique<CStationPort>(index, std::move(id), m_scheduler, m_settings, m_observer, m_claims,
                                                 m_resolver, std::move(device));
    return index;
}

bool CStation::LoadJob(const SStationJob& job, std::string& error)
{
    // Stops at the first port that refuses the job; ports before it have already loaded it.
    for (auto& entry : m_ports)
        if (!entry.pPort->Load(job, error)) return false;
    return true;
}

void CStation::StartAll()
{
    std::vector<int> all(m_ports.size());
    for (std::size_t n = 0; n < all.size(); ++n) all[n] = static_cast<int>(n);
    Start(all);
}

// Marks first and starts afterwards in port order, so a duplicate index starts once. A StopAll or
// AbandonAll that runs during one port's start clears the marks of the ports not reached yet.
void CStation::Start(const std::vector<int>& indices)
{
    for (const int index : indices) {
        SEntry& entry = m_ports[static_cast<std::size_t>(index)];
        entry.bStartPending = !entry.pPort->IsRunning() && !entry.pPort->IsBusy();
    }
    // A start waits for the port to open, and everything else happens meanwhile.
    for (auto& entry : m_ports) {
        if (!entry.bStartPending) continue;
        entry.bStartPending = false;
        StartEntry(entry);
    }
}

std::vector<CStation::SSkipped> CStation::StartNewUnits()
{
    std::vector<int> toStart;
    std::vector<SSkipped> skipped;
    for (const auto& entry : m_ports) {
        const int index = IndexOf(entry);
        // Ports in a run go into neither list.
        if (entry.pPort->IsRunning() || entry.pPort->IsBusy()) continue;
        if (!entry.bPresent)
            skipped.push_back({index, "no handset"});
        else if (entry.unit.bFlashed)
            skipped.push_back({index, "its handset was flashed since it was plugged in"});
        else
            toStart.push_back(index);
    }
    Start(toStart);
    return skipped;
}

void CStation::StartEntry(SEntry& entry)
{
    // The unit in the slot now is the one this run flashes, whatever the run's end.
    if (entry.bPresent) {
        // Only the current serial is kept, so serials the previous unit showed no longer match.
        entry.unit.bFlashed = true;
        entry.unit.vecSerials.clear();
        if (!entry.strSerial.empty()) entry.unit.vecSerials.push_back(entry.strSerial);
    }
    entry.pPort->Start();
}

void CStation::StopAll()
{
    for (auto& entry : m_ports) {
        entry.bStartPending = false;
        if (entry.pPort->IsRunning()) entry.pPort->Stop();
    }
}

void CStation::AbandonAll()
{
    for (auto& entry : m_ports) {
        entry.bStartPending = false;
        entry.pPort->Abandon();
    }
}

bool CStation::AnyRunning() const
{
    for (const auto& entry : m_ports)
        if (entry.pPort->IsRunning()) return true;
    return false;
}

bool CStation::AnyBusy() const
{
    for (const auto& entry : m_ports)
        if (entry.pPort->IsBusy()) return true;
    return false;
}

bool CStation::IsSameUnit(const SEntry& entry, const std::string& strSerial) const
{
    const SSlotUnit& unit = entry.unit;
    if (!unit.bFlashed) return false;
    // A unit gone for at least m_nUnitSettleMs counts as new. With a 10000 ms settle time, a
    // handset gone at 5000 ms that returns at 12000 ms is the same unit, and one returning at
    // 16000 ms is not. An empty serial on either side matches any unit.
    if (unit.nGoneAtMs >= 0 && m_scheduler.NowMs() - unit.nGoneAtMs >= m_nUnitSettleMs) return false;
    if (strSerial.empty() || unit.vecSerials.empty()) return true;
    return std::find(unit.vecSerials.begin(), unit.vecSerials.end(), strSerial) != unit.vecSerials.end();
}

void CStation::OnDeviceArrived(const std::string& slot, const std::string& strSerial)
{
    for (auto& entry : m_ports) {
        CStationPort& port = *entry.pPort;
        // Entries already marked present ignore the event.
        if (port.Id().strSlot != slot || entry.bPresent) continue;
        const int index = IndexOf(entry);
        SSlotUnit& unit = entry.unit;
        // A handset that re-enumerates within its own run is that run's business.
        const bool bBusy = port.IsRunning() || port.IsBusy();
        const bool bSameUnit = bBusy || IsSameUnit(entry, strSerial);
        // Announced again (by a station that took the slot over) without having left: no news.
        const bool bCameBack = unit.nGoneAtMs >= 0;
        entry.bPresent = true;
        entry.strSerial = strSerial;
        if (bSameUnit) {
            unit.nGoneAtMs = -1;
            if (!strSerial.empty()) unit.vecSerials.push_back(strSerial);
        } else {
            // A different unit clears the flashed mark, so it can be started.
            unit = SSlotUnit{};
        }
        // Told once the slot knows which unit it holds.
        m_observer.OnPortPresence(index, true);
        if (bSameUnit) {
            // Logged only for a return after a real departure outside a run. The settle time is
            // rounded up to whole seconds, e.g. 2500 ms prints as 3 s.
            if (!bBusy && bCameBack)
                m_observer.OnPortLog(index, kLogInfo,
                                     "The handset that came back is taken as the unit just flashed and is not flashed again: "
                                     "a new unit is one with another USB serial number, or one plugged in after the slot "
                                     "stayed empty for " + std::to_string((m_nUnitSettleMs + 999) / 1000) + " s.");
            continue;
        }
        if (!m_bStartOnArrival) continue;
        // When a limit on arrival starts is set, each start uses one, and none happen once it
        // reaches zero.
        if (m_optArrivalStartsLeft) {
            if (*m_optArrivalStartsLeft <= 0) continue;
            --*m_optArrivalStartsLeft;
        }
        StartEntry(entry);
    }
}

void CStation::OnDeviceGone(const std::string& slot)
{
    for (auto& entry : m_ports) {
        if (entry.pPort->Id().strSlot != slot || !entry.bPresent) continue;
        entry.bPresent = false;
        entry.strSerial.clear();
        // The departure time starts the settle window that IsSameUnit checks.
        entry.unit.nGoneAtMs = m_scheduler.NowMs();
        m_observer.OnPortPresence(IndexOf(entry), false);
    }
}

}  // namespace kestrel
