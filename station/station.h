#pragma once
// Several ports flashed side by side, each by an engine of its own on the one scheduler of
// the process. Nothing mutable is shared between the ports: one port's fault, stall, unplug
// or Stop never reaches another.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "station/station_port.h"

namespace kestrel {

class CStation {
public:
    static constexpr int64_t kDefaultUnitSettleMs = 10000;

    CStation(IScheduler& scheduler, ISettingsReader& settings, IStationObserver& observer);
    ~CStation();
    CStation(const CStation&) = delete;
    CStation& operator=(const CStation&) = delete;

    // How a slot finds its device node at each open; without one, a slot is the node itself.
    // Set before the ports are added.
    void SetSlotResolver(SlotResolver resolver) { m_resolver = std::move(resolver); }
    // Adds a port and returns its index; a null device opens the real one.
    int AddPort(SStationPortId id, std::unique_ptr<IPortDevice> device = nullptr);
    // Loads the job into every port; false with the first port's message when it cannot.
    bool LoadJob(const SStationJob& job, std::string& error);

    int PortCount() const { return static_cast<int>(m_ports.size()); }
    CStationPort& Port(int index) { return *m_ports[static_cast<std::size_t>(index)].pPort; }
    const CStationPort& Port(int index) const { return *m_ports[static_cast<std::size_t>(index)].pPort; }

    // Starts every idle port, one after another; a StopAll meanwhile cancels the rest.
    void StartAll();
    // The same for the ports of these indices.
    void Start(const std::vector<int>& indices);
    // Stop on every running port, each with its own Stop rule; a port in the middle of a
    // wait gets it as soon as the wait is over.
    void StopAll();
    // Ends every run whatever its step; a wait under way is cancelled, so every run has ended
    // as stopped when this returns unless its engine is at work further up this very call.
    void AbandonAll();
    bool AnyRunning() const;
    bool AnyBusy() const;

    // Handsets as they come and go on the ports' slots (a front end also reports those
    // present at its start). With start on arrival, a handset that appears on an idle port is
    // flashed; one that stays connected after its run is flashed again only once it has gone
    // and come back as a new unit (see SetUnitSettleMs). A limit counts the runs still to be
    // started that way, from this call on; none: no limit.
    void SetStartOnArrival(bool on, std::optional<int> optLimit = std::nullopt)
    {
        m_bStartOnArrival = on;
        m_optArrivalStartsLeft = optLimit;
    }
    // A handset restarts after its last jump and comes back on the bus: the unit just flashed,
    // not a new one. A handset that comes back is taken as a new unit only when its USB serial
    // differs from every serial the slot's last unit showed, or when the slot stayed empty at
    // least this long; a serial the same as before counts only after that time too, since
    // many handsets share a default serial.
    void SetUnitSettleMs(int64_t nMs) { m_nUnitSettleMs = nMs; }
    // strSerial: the USB serial number of the device, "" when it has none or is no USB device.
    void OnDeviceArrived(const std::string& slot, const std::string& strSerial = {});
    bool IsPresent(int index) const { return m_ports[static_cast<std::size_t>(index)].bPresent; }
    // The handset on the port's slot has been flashed since it arrived (or came back as the
    // unit just flashed): Start all leaves it alone.
    bool IsFlashedUnit(int index) const { return m_ports[static_cast<std::size_t>(index)].unit.bFlashed; }
    void OnDeviceGone(const std::string& slot);

    // What a port knows of the last unit in its slot, for a station that takes the slot over.
    struct SSlotUnit {
        bool bFlashed = false;                // the unit on the slot has had a run
        std::vector<std::string> vecSerials;  // every USB serial it showed
        int64_t nGoneAtMs = -1;               // when the slot became empty; -1 while a handset is there
    };
    const SSlotUnit& SlotUnit(int index) const { return m_ports[static_cast<std::size_t>(index)].unit; }
    void ContinueSlotUnit(int index, SSlotUnit unit) { m_ports[static_cast<std::size_t>(index)].unit = std::move(unit); }

    // Start all as an operator means it: the idle ports with a handset that has not been
    // flashed since it arrived. Returns the ports left alone, each with why.
    struct SSkipped {
        int nIndex;
        std::string strReason;
    };
    std::vector<SSkipped> StartNewUnits();

private:
    struct SEntry {
        std::unique_ptr<CStationPort> pPort;
        bool bPresent = false;      // the handset is on the port's slot
        bool bStartPending = false; // StartAll has not got to it yet
        std::string strSerial;      // of the device on the slot now
        SSlotUnit unit;
    };

    void StartEntry(SEntry& entry);
    bool IsSameUnit(const SEntry& entry, const std::string& strSerial) const;
    int IndexOf(const SEntry& entry) const { return static_cast<int>(&entry - m_ports.data()); }

    IScheduler& m_scheduler;
    ISettingsReader& m_settings;
    IStationObserver& m_observer;
    SlotResolver m_resolver;
    CSlotClaims m_claims;  // before the ports, which give their claims back as they go
    std::vector<SEntry> m_ports;
    bool m_bStartOnArrival = false;
    std::optional<int> m_optArrivalStartsLeft;
    int64_t m_nUnitSettleMs = kDefaultUnitSettleMs;
};

}  // namespace kestrel
