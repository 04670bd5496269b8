// Several engines side by side on one scheduler: each port's run is its own.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "image/download_type.h"
#include "station/station.h"
#include "tests/protocol/engine_fixture.h"

namespace kestrel::test {
namespace {

// What the observer saw of one port. The -1 times mean no run has started or ended yet.
struct PortRecord {
    std::vector<std::string> lines;
    std::vector<RunOutcome> outcomes;
    int nStarts = 0;
    int nBlocks = 0;
    int64_t nStartMs = -1;
    int64_t nEndMs = -1;
    std::vector<std::string> opened;
};

// Records each port's events by index. std::map's operator[] creates a port's record on its first
// event. pClock must be set before any run starts or ends, since it is used unchecked.
class CRecordingObserver final : public IStationObserver {
public:
    void OnPortLog(int index, int, const std::string& text) override { ports[index].lines.push_back(text); }
    void OnPortCheckMark(int) override {}
    void OnPortProgress(int index, const SBlockProgress&) override { ++ports[index].nBlocks; }
    void OnPortRunStarted(int index) override
    {
        ++ports[index].nStarts;
        ports[index].nStartMs = pClock->NowMs();
    }
    void OnPortRunEnded(int index, RunOutcome outcome) override
    {
        ports[index].outcomes.push_back(outcome);
        ports[index].nEndMs = pClock->NowMs();
    }
    void OnPortOpened(int index, const std::string& node) override { ports[index].opened.push_back(node); }
    // A test that reads a port with no events gets an empty record from operator[].
    std::map<int, PortRecord> ports;
    const IScheduler* pClock = nullptr;
};

// Answers of one port's handset: good ones, unless the port's script says otherwise.
using PortScript = std::function<std::optional<Bytes>(const SeenWrite&, int nth, CScriptedPortDevice&)>;

class StationTest : public testing::Test {
protected:
    static constexpr int kPorts = 3;

    void SetUp() override
    {
        // The directory is named by process id, so test processes run side by side do not share
        // image files.
        m_dir = std::filesystem::temp_directory_path() / ("kestrel-station-" + std::to_string(getpid()));
        std::filesystem::create_directories(m_dir);
        m_image = BootImage(6 * 1024);
        const std::string path = (m_dir / "image.bin").string();
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(m_image.data()),
                                                    static_cast<std::streamsize>(m_image.size()));
        // The clock is given before the station exists, so every start and end time comes from the
        // virtual scheduler.
        m_observer.pClock = &m_scheduler;
        m_station = std::make_unique<CStation>(m_scheduler, m_settings, m_observer);
        m_station->SetSlotResolver(m_resolver);
        for (int i = 0; i < kPorts; ++i) AddScriptedPort({3 + i, "/dev/station-test-" + std::to_string(i), ""});
        // The lambda walks m_devices. Those raw pointers are only valid while the station that
        // owns the devices lives.
        m_scheduler.SetSettleHook([this] {
            for (auto* d : m_devices) d->Settle();
        });
        // Every test starts with an EMERGENCY job loaded. Some load another type over it.
        LoadJob(DLOAD_CHANGE_EMERGENCY);
    }
    int AddScriptedPort(SStationPortId id)
    {
        auto device = std::make_unique<CScriptedPortDevice>([this] { return m_scheduler.NowMs(); });
        // The device is handed to the station below, so the fixture keeps only this raw pointer.
        CScriptedPortDevice* raw = device.get();
        // The port's position in m_devices and m_seen. The tests use it as the station's port
        // index as well, for scripts and observer records alike.
        const int i = static_cast<int>(m_devices.size());
        m_devices.push_back(raw);
        m_seen.emplace_back();
        raw->SetResponder([this, i, raw](const Bytes& bytes, uint32_t baud) { return Respond(i, *raw, bytes, baud); });
        return m_station->AddPort(std::move(id), std::move(device));
    }
    void LoadJob(int type)
    {
        SStationJob job;
        job.strImage = (m_dir / "image.bin").string();
        job.nType = type;
        std::string error;
        ASSERT_TRUE(m_station->LoadJob(job, error)) << error;
    }
    void TearDown() override
    {
        m_station.reset();
        std::filesystem::remove_all(m_dir);
    }

    std::optional<Bytes> Respond(int port, CScriptedPortDevice& device, const Bytes& bytes, uint32_t baud)
    {
        const SeenWrite w = Classify(bytes, baud, m_scheduler.NowMs());
        // nth counts from 0, separately for each port and each kind of write. A script testing nth
        // == 2 acts on the third block.
        const int nth = m_counts[{port, static_cast<int>(w.kind)}]++;
        m_seen[static_cast<std::size_t>(port)].push_back(w);
        // Ports without a script answer every write as a healthy handset would.
        if (m_scripts.count(port)) return m_scripts[port](w, nth, device);
        return GoodReply(w);
    }
    Bytes Sent(int port) const
    {
        Bytes out;
        for (const auto& w : m_seen[static_cast<std::size_t>(port)])
            if (w.kind == Seen::Block) out.insert(out.end(), w.data.begin(), w.data.end());
        return out;
    }
    void ExpectCompleted(int port)
    {
        // Exactly one run must have ended, and it must have completed.
        EXPECT_EQ(m_observer.ports[port].outcomes, std::vector<RunOutcome>{RunOutcome::Completed}) << "port " << port;
        EXPECT_EQ(Sent(port), m_image) << "port " << port;
    }

    std::filesystem::path m_dir;
    Bytes m_image;
    CVirtualScheduler m_scheduler;
    CMapSettings m_settings;
    CRecordingObserver m_observer;
    std::vector<CScriptedPortDevice*> m_devices;
    std::vector<std::vector<SeenWrite>> m_seen;
    std::map<std::pair<int, int>, int> m_counts;
    std::map<int, PortScript> m_scripts;
    SlotResolver m_resolver;
    // m_station is declared last, so it is destroyed first, before the scheduler, settings and
    // observer it was built with.
    std::unique_ptr<CStation> m_station;
};

// Every port in the middle of the mode switch's waits.
class StationInAWaitTest : public StationTest {
protected:
    void SetUp() override
    {
        StationTest::SetUp();
        // The NORMAL job's mode-switch waits last beyond the 3000 ms run below, so each port is
        // caught inside one.
        LoadJob(DLOAD_CHANGE_NORMAL);
        m_station->StartAll();
        m_scheduler.RunFor(3000);
        ASSERT_TRUE(m_station->AnyBusy());
        // These counts are what ExpectQuietFromNowOn compares against later.
        for (int i = 0; i < kPorts; ++i) m_nWrites.push_back(m_seen[static_cast<std::size_t>(i)].size());
    }
    // Nothing reaches a handset any more, and no port has anything armed or open.
    void ExpectQuietFromNowOn()
    {
        m_scheduler.RunFor(60000);
        for (int i = 0; i < kPorts; ++i) {
            EXPECT_EQ(m_seen[static_cast<std::size_t>(i)].size(), m_nWrites[static_cast<std::size_t>(i)]) << "port " << i;
            // When the station is gone, m_devices is cleared and there is no device left to ask.
            if (!m_devices.empty()) {
                EXPECT_FALSE(m_devices[static_cast<std::size_t>(i)]->IsOpen()) << "port " << i;
            }
        }
    }
    std::vector<std::size_t> m_nWrites;
};

TEST_F(StationTest, EveryPortFlashesTheImage)
{
    m_station->StartAll();
    m_scheduler.RunFor(60000);
    for (int i = 0; i < kPorts; ++i) ExpectCompleted(i);
    EXPECT_FALSE(m_station->AnyRunning());
}

TEST_F(StationTest, APortsWaitsHoldUpNoOtherPort)
{
    // The NORMAL types wait seconds for the handset to change its mode: every port waits at
    // the same time as the others, none inside another's wait.
    LoadJob(DLOAD_CHANGE_NORMAL);
    m_station->StartAll();
    m_scheduler.RunFor(60000);
    for (int i = 0; i < kPorts; ++i) {
        ExpectCompleted(i);
        // Every port starts at the same virtual time, and all end within 100 ms of each other.
        EXPECT_EQ(m_observer.ports[i].nStartMs, m_observer.ports[0].nStartMs) << "port " << i;
        EXPECT_NEAR(static_cast<double>(m_observer.ports[i].nEndMs), static_cast<double>(m_observer.ports[0].nEndMs), 100) << "port " << i;
    }
}

TEST_F(StationTest, OnePortsFaultDisturbsNoOther)
{
    struct Case {
        const char* name;
        PortScript script;
        RunOutcome outcome;
    } cases[] = {
        {"handset_error",
         [](const SeenWrite& w, int, CScriptedPortDevice&) -> std::optional<Bytes> {
             // The erase is refused, so the run should end as a handset error.
             return w.kind == Seen::Erase ? Reply(NAK_FAILED, 0, 0) : GoodReply(w);
         },
         RunOutcome::HandsetError},
        {"silent_handset",
         [](const SeenWrite& w, int, CScriptedPortDevice&) -> std::optional<Bytes> {
             // Blocks get no reply at all, so the run should end as no response.
             return w.kind == Seen::Block ? std::nullopt : GoodReply(w);
         },
         RunOutcome::NoResponse},
        {"unplugged_mid_run",
         [](const SeenWrite& w, int nth, CScriptedPortDevice& device) -> std::optional<Bytes> {
             // The device drops off the line at its third block.
             if (w.kind == Seen::Block && nth == 2) {
                 device.HangUp();
                 return std::nullopt;
             }
             return GoodReply(w);
         },
         RunOutcome::PortError},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The whole fixture is rebuilt for each case. m_scripts is set before SetUp, which leaves
        // it alone, and m_counts is cleared so that nth starts from 0 again.
        TearDown();
        m_devices.clear();
        m_seen.clear();
        m_counts.clear();
        m_observer.ports.clear();
        m_scripts = {{1, c.script}};
        SetUp();
        m_station->StartAll();
        m_scheduler.RunFor(60000);
        ExpectCompleted(0);
        ExpectCompleted(2);
        EXPECT_EQ(m_observer.ports[1].outcomes, std::vector<RunOutcome>{c.outcome});
    }
}

TEST_F(StationTest, StopAllStopsEveryPortByItsOwnRule)
{
    // Port 0 waits for its erase, the others for a block's reply: Stop ends each of them.
    m_scripts[0] = [](const SeenWrite& w, int, CScriptedPortDevice&) -> std::optional<Bytes> {
        return w.kind == Seen::Erase ? std::nullopt : GoodReply(w);
    };
    m_scripts[1] = m_scripts[2] = [](const SeenWrite& w, int, CScriptedPortDevice&) -> std::optional<Bytes> {
        return w.kind == Seen::Block ? std::nullopt : GoodReply(w);
    };
    m_station->StartAll();
    m_scheduler.RunFor(1000);
    m_station->StopAll();
    // The stopped ports are given 3000 ms to end by their own rule.
    m_scheduler.RunFor(3000);
    for (int i = 0; i < kPorts; ++i)
        EXPECT_EQ(m_observer.ports[i].outcomes, std::vector<RunOutcome>{RunOutcome::Stopped}) << i;
    EXPECT_FALSE(m_station->AnyRunning());
}

TEST_F(StationTest, AHandsetIsFlashedOnArrivalAndAgainOnlyAfterItWasGone)
{
    m_station->SetStartOnArrival(true);
    const std::string device = m_station->Port(1).Id().strSlot;
    m_station->OnDeviceArrived(device);
    m_scheduler.RunFor(60000);
    EXPECT_EQ(m_observer.ports[1].nStarts, 1);
    EXPECT_EQ(m_observer.ports[0].nStarts, 0);

    // Still connected after its run: announced again, it is not flashed again.
    m_station->OnDeviceArrived(device);
    m_scheduler.RunFor(60000);
    EXPECT_EQ(m_observer.ports[1].nStarts, 1);

    // Gone for longer than the settle time: whatever comes back is a new unit.
    m_station->OnDeviceGone(device);
    // Staying away for the full settle time makes whatever arrives next count as a new unit.
    m_scheduler.RunFor(CStation::kDefaultUnitSettleMs);
    m_station->OnDeviceArrived(device);
    m_scheduler.RunFor(60000);
    EXPECT_EQ(m_observer.ports[1].outcomes, (std::vector<RunOutcome>{RunOutcome::Completed, RunOutcome::Completed}));
}

// A handset restarts after its last jump and comes back: whether that is the unit just flashed
// or a new one, by its USB serial and by how long the slot stayed empty.
TEST_F(StationTest, AHandsetThatComesBackIsANewUnitOnlyByItsSerialOrAfterTheSettleTime)
{
    constexpr int64_t kSettleMs = 8000;
    struct Case {
        const char* name;
        const char* serialBefore;
        const char* serialAfter;
        int64_t awayMs;
        bool bNewUnit;
    } cases[] = {
        {"no_serial_back_soon", "", "", 3000, false},
        {"no_serial_back_after_settling", "", "", kSettleMs, true},
        {"same_serial_back_soon", "SN1", "SN1", 3000, false},
        {"same_serial_back_after_settling", "SN1", "SN1", kSettleMs, true},
        {"other_serial_at_once", "SN1", "SN2", 0, true},
        {"serial_only_now", "", "SN2", 3000, false},
        {"serial_only_before", "SN1", "", 3000, false},
    };
    m_station->SetUnitSettleMs(kSettleMs);
    m_station->SetStartOnArrival(true);
    int nPort = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh slot for each case: the station keeps its ports.
        const int index = AddScriptedPort({0, "/dev/station-back-" + std::to_string(nPort++), ""});
        const std::string slot = m_station->Port(index).Id().strSlot;
        std::string error;
        SStationJob job;
        job.strImage = (m_dir / "image.bin").string();
        job.nType = DLOAD_CHANGE_EMERGENCY;
        ASSERT_TRUE(m_station->Port(index).Load(job, error)) << error;

        m_station->OnDeviceArrived(slot, c.serialBefore);
        m_scheduler.RunFor(100);
        ASSERT_EQ(m_observer.ports[index].nStarts, 1);
        // The first run is abandoned, so the port is idle when its handset comes back.
        m_station->Port(index).Abandon();
        m_station->OnDeviceGone(slot);
        // Cases run 3000 ms against the 8000 ms settle time. Those without a new serial come back
        // as the same unit; a different serial is a new unit even at once.
        m_scheduler.RunFor(c.awayMs);
        m_station->OnDeviceArrived(slot, c.serialAfter);
        m_scheduler.RunFor(100);
        EXPECT_EQ(m_observer.ports[index].nStarts, c.bNewUnit ? 2 : 1);
        const auto& lines = m_observer.ports[index].lines;
        const bool bToldSame = std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
            return line.find("taken as the unit just flashed") != std::string::npos;
        });
        // The port says "taken as the unit just flashed" exactly when it does not start again.
        EXPECT_EQ(bToldSame, !c.bNewUnit);
        m_station->Port(index).Abandon();
    }
}

// Start all takes the slots with a handset not flashed since it arrived, and says why it
// leaves the others alone; nothing is counted for a slot it did not start.
TEST_F(StationTest, StartAllStartsOnlyNewUnits)
{
    const std::string slot0 = m_station->Port(0).Id().strSlot;
    const std::string slot1 = m_station->Port(1).Id().strSlot;
    m_station->OnDeviceArrived(slot0);
    m_station->OnDeviceArrived(slot1);
    // Slots 0 and 1 have handsets and are started. Slot 2 has none, so it is the one slot returned
    // as skipped.
    EXPECT_EQ(m_station->StartNewUnits().size(), 1u);
    m_scheduler.RunFor(60000);
    EXPECT_EQ(m_observer.ports[0].outcomes, std::vector<RunOutcome>{RunOutcome::Completed});
    EXPECT_EQ(m_observer.ports[1].outcomes, std::vector<RunOutcome>{RunOutcome::Completed});
    EXPECT_EQ(m_observer.ports[2].nStarts, 0);

    // Both handsets stay plugged in, and a third arrives.
    m_station->OnDeviceArrived(m_station->Port(2).Id().strSlot);
    const auto skipped = m_station->StartNewUnits();
    m_scheduler.RunFor(60000);
    // Ports 0 and 1 were flashed and are still plugged in, so only the new arrival on port 2 runs.
    ASSERT_EQ(skipped.size(), 2u);
    EXPECT_EQ(skipped[0].nIndex, 0);
    EXPECT_EQ(skipped[1].nIndex, 1);
    EXPECT_NE(skipped[0].strReason.find("flashed since it was plugged in"), std::string::npos) << skipped[0].strReason;
    for (int i : {0, 1}) EXPECT_EQ(m_observer.ports[i].nStarts, 1) << i;
    EXPECT_EQ(m_observer.ports[2].outcomes, std::vector<RunOutcome>{RunOutcome::Completed});

    // Slot 0 empties: Start all says it has no handset.
    m_station->OnDeviceGone(slot0);
    const auto empty = m_station->StartNewUnits();
    // Every port is skipped now: port 0 because it is empty, ports 1 and 2 because they were
    // already flashed.
    ASSERT_EQ(empty.size(), 3u);
    EXPECT_EQ(empty[0].strReason, "no handset");
    EXPECT_EQ(m_observer.ports[0].nStarts, 1);
}

TEST_F(StationTest, ALimitOfArrivalStartsLeavesTheHandsetsBeyondItAlone)
{
    const auto starts = [this] {
        int nStarts = 0;
        for (int i = 0; i < kPorts; ++i) nStarts += m_observer.ports[i].nStarts;
        return nStarts;
    };
    // At most one start is made on arrival. Three handsets arrive together.
    m_station->SetStartOnArrival(true, 1);
    for (int i = 0; i < kPorts; ++i) m_station->OnDeviceArrived(m_station->Port(i).Id().strSlot);
    m_scheduler.RunFor(60000);
    EXPECT_EQ(starts(), 1);
    // Gone and back: still beyond the limit.
    for (int i = 0; i < kPorts; ++i) m_station->OnDeviceGone(m_station->Port(i).Id().strSlot);
    for (int i = 0; i < kPorts; ++i) m_station->OnDeviceArrived(m_station->Port(i).Id().strSlot);
    m_scheduler.RunFor(60000);
    // Leaving and coming back does not make room under the limit.
    EXPECT_EQ(starts(), 1);
}

TEST_F(StationInAWaitTest, AbandonEndsEveryRunAsStoppedAtOnce)
{
    // No scheduler time passes before the checks below, so AbandonAll reports every end itself.
    m_station->AbandonAll();
    for (int i = 0; i < kPorts; ++i)
        EXPECT_EQ(m_observer.ports[i].outcomes, std::vector<RunOutcome>{RunOutcome::Stopped}) << "port " << i;
    EXPECT_FALSE(m_station->AnyRunning());
    EXPECT_FALSE(m_station->AnyBusy());
    ExpectQuietFromNowOn();
    // An abandoned run does not report a second end later.
    for (int i = 0; i < kPorts; ++i) EXPECT_EQ(m_observer.ports[i].outcomes.size(), 1u) << "port " << i;
}

TEST_F(StationInAWaitTest, AStationThatGoesTellsNobodyAndTalksNoMore)
{
    // The front end may be half gone: nothing of the ports' ends may reach it.
    m_station.reset();
    // The devices went with their ports.
    m_devices.clear();
    m_scheduler.SetSettleHook(nullptr);
    // Destroying the station does not report any run as ended.
    for (int i = 0; i < kPorts; ++i) EXPECT_TRUE(m_observer.ports[i].outcomes.empty()) << "port " << i;
    ExpectQuietFromNowOn();
}

TEST_F(StationInAWaitTest, StopIsPressedOnceTheWaitIsOver)
{
    const int64_t pressedMs = m_scheduler.NowMs();
    m_station->StopAll();
    // Right after StopAll the ports are still running: each is inside a wait and stops only once
    // it is over.
    EXPECT_TRUE(m_station->AnyRunning());
    m_scheduler.RunFor(30000);
    for (int i = 0; i < kPorts; ++i) {
        EXPECT_EQ(m_observer.ports[i].outcomes, std::vector<RunOutcome>{RunOutcome::Stopped}) << "port " << i;
        // Stopped as the mode switch's waits ended, long before a flash of the image could.
        EXPECT_LT(m_observer.ports[i].nEndMs - pressedMs, 12000) << "port " << i;
        // No block reached any handset, so the stop came before the flashing began.
        EXPECT_TRUE(Sent(i).empty()) << "port " << i;
    }
}

TEST_F(StationTest, ASlotNeverOpensANodeAnotherSlotHolds)
{
    // Ports 0 and 1 re-enumerated into each other's way: both slots name one node now.
    TearDown();
    m_devices.clear();
    m_seen.clear();
    m_observer.ports.clear();
    // Ports 0 and 1 both resolve to one shared node; port 2 keeps its own path.
    m_resolver = [](const std::string& slot) {
        return slot == "/dev/station-test-2" ? slot : std::string("/dev/ttyACM-shared");
    };
    SetUp();
    m_station->StartAll();
    m_scheduler.RunFor(60000);
    ExpectCompleted(0);
    ExpectCompleted(2);
    EXPECT_EQ(m_observer.ports[1].outcomes, std::vector<RunOutcome>{RunOutcome::PortError});
    // Port 1 failed without ever opening the node, because port 0 held it.
    EXPECT_TRUE(m_devices[1]->Opens().empty());
    // Not "does not exist": the node is there, held by the other slot.
    const std::vector<std::string>& lines = m_observer.ports[1].lines;
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "/dev/ttyACM-shared is open on another slot of this station: its handset has not come back yet."),
              lines.end());
    // Each completed run reports its node opened twice.
    EXPECT_EQ(m_observer.ports[0].opened, (std::vector<std::string>(2, "/dev/ttyACM-shared")));
    EXPECT_EQ(m_observer.ports[2].opened, (std::vector<std::string>(2, "/dev/station-test-2")));

    // Once port 0 has let go of it, the node is port 1's to open.
    m_station->Port(1).Start();
    m_scheduler.RunFor(60000);
    EXPECT_EQ(m_observer.ports[1].outcomes, (std::vector<RunOutcome>{RunOutcome::PortError, RunOutcome::Completed}));
}

}  // namespace
}  // namespace kestrel::test
