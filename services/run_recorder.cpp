/*
 * Builds one journal row per run and has the journal writer's thread save it through Post. Each
 * handler gathers what is known on its own thread, and the posted task adds what needs a lookup
 * (USB identity, image digests) before it saves. The tasks share one SState through m_pState.
 * OnRunStarted's task puts the row there, and OnPortOpened and OnRunEnded change it in place only
 * once that task has run; OnRunEnded then drops it. OnImageLoaded posts the digest work that the
 * start of a run later looks up.
 */
#include "services/run_recorder.h"

#include <QDateTime>
#include <filesystem>

#include "image/download_type.h"
#include "services/fleet_settings.h"
#include "services/usb_identity.h"

namespace kestrel {
namespace {

using enum JournalField;

// Empty text is stored as a null value, not as "".
JournalValue TextOrNull(std::string strText) { return strText.empty() ? JournalValue() : JournalValue(std::move(strText)); }

// Days later the working folder of the run is long forgotten.
std::string Absolute(const std::string& strPath)
{
    std::error_code error;
    const std::filesystem::path path = std::filesystem::absolute(strPath, error);
    // When the path cannot be made absolute, it is kept as given.
    return error ? strPath : path.lexically_normal().string();
}

// UTC in ISO 8601 with milliseconds, taken on the caller's thread when the event happens.
std::string NowUtc() { return QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs).toStdString(); }

void SetUsbIdentity(CJournalRow& row, const std::optional<SUsbIdentity>& optUsb)
{
    // Without an identity the fields stay unset, not null.
    if (!optUsb) return;
    row.Set(UsbSerial, TextOrNull(optUsb->strSerial));
    row.Set(UsbVendorId, TextOrNull(optUsb->strVendorId));
    row.Set(UsbProductId, TextOrNull(optUsb->strProductId));
}

}  // namespace

// pRow starts null, so events before the first start record nothing into a row.
CRunRecorder::CRunRecorder(CJournalWriter& writer, std::string strFrontEnd, std::shared_ptr<CImageDigests> pDigests)
    : m_writer(writer), m_strFrontEnd(std::move(strFrontEnd)), m_pState(std::make_shared<SState>(SState{std::move(pDigests), nullptr}))
{
}

void CRunRecorder::OnImageLoaded(const CImageFile& image)
{
    // An image that did not load is not digested.
    if (!image.IsLoaded()) return;
    // A large image must not hold the writer's close past its budget.
    m_writer.Post([&writer = m_writer, pState = m_pState, strPath = image.Path()] {
        // The callback lets Update check whether the writer's close has run past its budget.
        pState->pDigests->Update(strPath, [&writer] { return writer.IsPastCloseBudget(); });
    });
}

void CRunRecorder::OnRunStarted(const SRunSetup& setup)
{
    CJournalRow row;
    row.Set(StartedAt, NowUtc());
    row.Set(FrontEnd, m_strFrontEnd);
    row.Set(StationName, ThisStationName());
    // A port given by path (nPort 0) leaves Port unset.
    if (setup.nPort > 0) row.Set(Port, int64_t{setup.nPort});
    row.Set(Device, TextOrNull(setup.strDevicePath));
    row.Set(Slot, TextOrNull(setup.strSlot));
    row.Set(SlotLabel, TextOrNull(setup.strSlotLabel));
    // A type outside the name table leaves DownloadType unset.
    if (setup.nDloadType >= 0 && setup.nDloadType < kDownloadTypeCount)
        row.Set(JournalField::DownloadType, std::string(kDownloadTypeNames[static_cast<std::size_t>(setup.nDloadType)]));
    // The digests asked for are of the bytes the run reads: the files as they were loaded.
    std::string strImage, strOldImage;
    SFileStamp imageStamp, oldImageStamp;
    // The stamp from the load goes with the path, so Find can match the digest of the bytes that
    // were loaded.
    if (setup.pNewImage != nullptr && setup.pNewImage->IsLoaded()) {
        strImage = setup.pNewImage->Path();
        imageStamp = setup.pNewImage->LoadedStamp();
        row.Set(Image, Absolute(strImage));
        row.Set(ImageSize, int64_t{setup.pNewImage->Size()});
        row.Set(ImageVersion, setup.pNewImage->VersionText());
    }
    // The old image is recorded only for a DLOAD_COMPARE_EMERGENCY run.
    if (setup.nDloadType == DLOAD_COMPARE_EMERGENCY && setup.pOldImage != nullptr && setup.pOldImage->IsLoaded()) {
        strOldImage = setup.pOldImage->Path();
        oldImageStamp = setup.pOldImage->LoadedStamp();
        row.Set(OldImage, Absolute(strOldImage));
    }
    // The outcome stays running until OnRunEnded merges the real one.
    row.Set(Outcome, std::string(kOutcomeRunning));

    // The row is copied into the task; mutable lets the task add fields to its copy.
    m_writer.Post([&writer = m_writer, pState = m_pState, row, strImage, strOldImage, imageStamp, oldImageStamp,
                   strDevice = setup.strDevicePath]() mutable {
        if (!strDevice.empty()) SetUsbIdentity(row, LookUpUsbIdentity(strDevice));
        if (!strImage.empty()) row.Set(ImageSha256, TextOrNull(pState->pDigests->Find(strImage, imageStamp)));
        if (!strOldImage.empty()) row.Set(OldImageSha256, TextOrNull(pState->pDigests->Find(strOldImage, oldImageStamp)));
        // The row becomes shared, so the saved row and later handlers' tasks work on one object.
        pState->pRow = std::make_shared<CJournalRow>(std::move(row));
        writer.SaveRow(pState->pRow);
    });
}

void CRunRecorder::OnPortOpened(const std::string& strNode)
{
    m_writer.Post([&writer = m_writer, pState = m_pState, strNode] {
        // A node opened before the run's row exists is not recorded.
        if (!pState->pRow) return;
        CJournalRow& row = *pState->pRow;
        const std::optional<SUsbIdentity> optUsb = LookUpUsbIdentity(strNode);
        // The first node of a slot's run is its device, as a port's is.
        if (row.Text(Device).empty()) {
            row.Set(Device, strNode);
            SetUsbIdentity(row, optUsb);
        }
        std::string strOpened = row.Text(Opened);
        // Every node opened during the run is appended, e.g. "/dev/ttyACM0 [serial];
        // /dev/ttyACM1".
        strOpened += (strOpened.empty() ? "" : "; ") + strNode;
        if (optUsb && !optUsb->strSerial.empty()) strOpened += " [" + optUsb->strSerial + "]";
        row.Set(Opened, strOpened);
        writer.SaveRow(pState->pRow);
    });
}

void CRunRecorder::OnRunEnded(const SRunSummary& summary, const SRunStatistics& stats, RowSaved onSaved)
{
    CJournalRow end;
    end.Set(EndedAt, NowUtc());
    end.Set(Outcome, std::string(OutcomeName(summary.eOutcome)));
    end.Set(Retransmissions, int64_t{stats.nRetransmissions});
    end.Set(SupervisionExpiries, int64_t{stats.nSupervisionExpiries});
    end.Set(BlocksSent, int64_t{stats.nBlocksSent});
    // The unsigned byte count is cast to the journal's signed integer.
    end.Set(BytesWritten, static_cast<int64_t>(stats.qwBytesWritten));
    end.Set(DurationMs, summary.nDurationMs);
    // No rate is recorded for a run of zero milliseconds.
    if (summary.nDurationMs > 0) end.Set(BytesPerSecond, summary.nBytesPerSecond);
    end.Set(LastRedLine, TextOrNull(stats.strLastRedLine));

    m_writer.Post([&writer = m_writer, pState = m_pState, end, onSaved = std::move(onSaved)] {
        if (!pState->pRow) {
            // With no row, onSaved still gets the end fields, and a null pointer.
            if (onSaved) onSaved(end, nullptr);
            return;
        }
        pState->pRow->Merge(end);
        writer.SaveRow(pState->pRow);
        // onSaved gets the merged row and its pointer, which can be passed to AddToRow after the
        // state lets go of it.
        if (onSaved) onSaved(*pState->pRow, pState->pRow);
        // The next run starts a row of its own; this one may still wait in the writer.
        pState->pRow.reset();
    });
}

void CRunRecorder::AddToRow(std::shared_ptr<CJournalRow> pRow, const CJournalRow& fields)
{
    // A null row is ignored; a row still held elsewhere can take fields after its run has ended.
    if (!pRow) return;
    m_writer.Post([&writer = m_writer, pRow = std::move(pRow), fields] {
        pRow->Merge(fields);
        writer.SaveRow(pRow);
    });
}

}  // namespace kestrel
