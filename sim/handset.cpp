/*
 * Simulates a handset's side of a flash download over a serial line. The caller passes each
 * received chunk with its baud to OnBytes, and calls OnQuiet when the line falls silent. Both
 * return the answers to send, while every unit received, stage change and fault is written to the
 * transcript. Normal reads carriage-return lines looking for the mode-switch command. Blocks
 * gathers raw bytes into block-sized pieces. The stages between them parse framed requests. Erase
 * ranges and block addresses are checked against the shared flash model, which stores each
 * accepted block.
 */
#include "handset.h"

#include <algorithm>

#include "serial/crc.h"
#include "wire.h"

namespace kestrel::sim {
namespace {

using Reply = std::array<uint8_t, 3>;

// Each reply is a code followed by two fixed bytes. A data block's ACK is built in HandleBlock
// instead, carrying the block's CRC.
constexpr Reply kAck{static_cast<uint8_t>(EReply::Ack), 0x00, 0x00};
constexpr Reply kRetryAck{static_cast<uint8_t>(EReply::RetryAck), 0x03, 0x03};
constexpr Reply kNakBadCrc{static_cast<uint8_t>(EReply::NakBadCrc), 0x00, 0x00};
constexpr Reply kNakInvalid{static_cast<uint8_t>(EReply::NakInvalidCmd), 0x9E, 0x4C};
constexpr Reply kNakFailed{static_cast<uint8_t>(EReply::NakFailed), 0x00, 0x00};
// A normal-mode line is cut at this many characters even without a carriage return, so noise
// cannot grow m_strLine without bound.
constexpr std::size_t kMaxNormalLine = 64;

CJsonLine FaultLine(std::string_view kind)
{
    CJsonLine line("fault");
    line.Text("kind", kind);
    return line;
}

CJsonLine RxLine(std::string_view unit, uint32_t baud)
{
    CJsonLine line("rx");
    line.Text("unit", unit);
    line.Number("baud", baud);
    return line;
}

// Each request maps to the trigger of the same name. The return after the switch covers a value
// outside the three enumerators.
ETrigger TriggerOf(ERequest request)
{
    switch (request) {
    case ERequest::Start: return ETrigger::Start;
    case ERequest::Jump: return ETrigger::Jump;
    case ERequest::Erase: return ETrigger::Erase;
    }
    return ETrigger::Start;
}

}  // namespace

// Only references are kept, so the flash model and the transcript must outlive the handset.
// eraseMs becomes the busy time of every accepted erase.
CHandset::CHandset(CFlashModel& flash, CTranscript& transcript, unsigned eraseMs)
    : m_flash(flash), m_transcript(transcript), m_nEraseMs(eraseMs)
{
}

void CHandset::EnterDownloadMode()
{
    SetStage(EStage::Boot);
}

void CHandset::EnterNormalMode()
{
    SetStage(EStage::Normal);
}

void CHandset::SetStage(EStage stage)
{
    // kNames is indexed by the stage's value, so its order must follow EStage's enumerators.
    static constexpr std::string_view kNames[] = {"normal", "boot", "started", "jumped", "loader", "blocks"};
    // Only these two stages start a session. The other stages keep the parser, buffers and session
    // speed they build up.
    if (stage == EStage::Normal || stage == EStage::Boot) {
        // A restart: whatever was half received belongs to the session that ended.
        if (!m_strLine.empty()) {
            const auto* bytes = reinterpret_cast<const uint8_t*>(m_strLine.data());
            m_transcript.Write(RxLine("normal-input", m_dwLastBaud).Hex("bytes", {bytes, m_strLine.size()}));
        }
        m_parser.Reset();
        m_strLine.clear();
        m_vecBurst.clear();
        // Zero means no session speed yet; Loader and Blocks accept only the speed fixed by the
        // Start that left Jumped.
        m_dwSessionBaud = 0;
    }
    m_eStage = stage;
    m_transcript.Write(CJsonLine("stage").Text("stage", kNames[static_cast<int>(stage)]));
}

void CHandset::Fault(const CJsonLine& line)
{
    // Every fault is counted in m_stats and also written to the transcript.
    ++m_stats.nFaults;
    m_transcript.Write(line);
}

std::vector<SAnswer> CHandset::OnBytes(std::span<const uint8_t> bytes, uint32_t baud)
{
    std::vector<SAnswer> out;
    // Kept so that OnQuiet and the normal-line entries can report the speed of the latest bytes.
    m_dwLastBaud = baud;
    // The loop runs because one unit can change the stage in mid-chunk, and the bytes after it
    // must be read the way the new stage reads them. Normal and Blocks take all the remaining
    // bytes at once, so the loop ends there.
    while (!bytes.empty()) {
        if (m_eStage == EStage::Normal) {
            TakeNormalInput(bytes, out);
            break;
        }
        if (m_eStage == EStage::Blocks) {
            TakeBlockBytes(bytes, baud, out);
            break;
        }
        std::optional<SParsedUnit> unit;
        // Feed returns how many bytes it consumed and sets unit only once one is complete.
        bytes = bytes.subspan(m_parser.Feed(bytes, unit));
        if (unit) HandleUnit(*unit, baud, out);
    }
    return out;
}

std::vector<SAnswer> CHandset::OnQuiet()
{
    std::vector<SAnswer> out;
    // In Blocks, quiet ends a burst shorter than a block. In the request stages, quiet hands over
    // whatever unit the parser still holds. Normal keeps its partial line.
    if (m_eStage == EStage::Blocks) {
        if (!m_vecBurst.empty()) SettleBurst(out);
    } else if (m_eStage != EStage::Normal) {
        if (auto unit = m_parser.Flush()) HandleUnit(*unit, m_dwLastBaud, out);
    }
    return out;
}

// Answers whether OnQuiet would find anything to act on in the current stage.
bool CHandset::HasPendingInput() const
{
    switch (m_eStage) {
    case EStage::Normal: return false;
    case EStage::Blocks: return !m_vecBurst.empty();
    default: return m_parser.HasPending();
    }
}

void CHandset::TakeNormalInput(std::span<const uint8_t> in, std::vector<SAnswer>& out)
{
    for (const uint8_t b : in) {
        // Only a carriage return ends a line. Any other byte, line feed included, stays part of
        // it.
        if (b == '\r') {
            FinishNormalLine(out);
            continue;
        }
        m_strLine += static_cast<char>(b);
        if (m_strLine.size() >= kMaxNormalLine) FinishNormalLine(out);
    }
}

void CHandset::FinishNormalLine(std::vector<SAnswer>& out)
{
    const std::string line = std::move(m_strLine);
    // A moved-from string is left in an unspecified state, so it is cleared to make sure the next
    // line starts empty.
    m_strLine.clear();
    const auto* bytes = reinterpret_cast<const uint8_t*>(line.data());
    // Like a modem, the command starts at the last "AT" of the line.
    const std::size_t at = line.rfind("AT");
    // The text from the last AT to the end must equal kModeSwitchCommand exactly. Noise before the
    // command is accepted, but any character after it rejects the line.
    if (at == std::string::npos || std::string_view(line).substr(at) != kModeSwitchCommand) {
        m_transcript.Write(RxLine("normal-input", m_dwLastBaud).Hex("bytes", {bytes, line.size()}));
        return;
    }
    m_transcript.Write(RxLine("at-command", m_dwLastBaud).Hex("bytes", {bytes, line.size()}));
    // The answer carries no reply bytes. It only reports the AT trigger and that a mode switch was
    // asked for.
    SAnswer answer;
    answer.optTrigger = ETrigger::At;
    answer.bModeSwitch = true;
    out.push_back(answer);
}

void CHandset::TakeBlockBytes(std::span<const uint8_t> in, uint32_t baud, std::vector<SAnswer>& out)
{
    in = in.subspan(m_parser.SkipPadding(in));
    if (in.empty()) return;
    // A burst takes the speed of the chunk that began it, so a block split across two chunks is
    // judged by its first part. After each whole block, the speed switches to the current chunk's.
    if (m_vecBurst.empty()) m_dwBurstBaud = baud;
    m_vecBurst.insert(m_vecBurst.end(), in.begin(), in.end());
    std::size_t used = 0;
    // With two and a half blocks buffered, two are handled here and the half stays until the next
    // chunk or OnQuiet.
    while (m_vecBurst.size() - used >= kBlockBytes) {
        HandleBlock({m_vecBurst.data() + used, kBlockBytes}, m_dwBurstBaud, out);
        used += kBlockBytes;
        m_dwBurstBaud = baud;
    }
    m_vecBurst.erase(m_vecBurst.begin(), m_vecBurst.begin() + static_cast<std::ptrdiff_t>(used));
}

void CHandset::SettleBurst(std::vector<SAnswer>& out)
{
    const std::vector<uint8_t> burst = std::move(m_vecBurst);
    m_vecBurst.clear();
    // What remains after quiet is shorter than a block.
    if (burst.front() != kFlag) {
        // Too short for a block and no frame: part of a block went missing.
        m_transcript.Write(RxLine("partial-block", m_dwBurstBaud).Number("count", static_cast<int64_t>(burst.size())));
        Fault(FaultLine("partial-block").Number("count", static_cast<int64_t>(burst.size())));
        // The lost flag makes a following retry request leave the target unchanged, so the resend
        // fills the missing place.
        m_bLost = true;
        return;
    }
    // A leftover that starts with the flag is read as framed requests from scratch. One of them,
    // such as a final jump, may end the block stage and send the rest to normal input.
    m_parser.Reset();
    std::span<const uint8_t> rest = burst;
    while (!rest.empty()) {
        if (m_eStage == EStage::Normal) {
            TakeNormalInput(rest, out);
            return;
        }
        std::optional<SParsedUnit> unit;
        rest = rest.subspan(m_parser.Feed(rest, unit));
        if (unit) HandleUnit(*unit, m_dwBurstBaud, out);
    }
    // Quiet has already come, so a unit still held is flushed now instead of waiting for the next
    // OnQuiet.
    if (m_eStage != EStage::Normal) {
        if (auto unit = m_parser.Flush()) HandleUnit(*unit, m_dwBurstBaud, out);
    }
}

bool CHandset::SpeedAccepted(uint32_t baud) const
{
    // Boot and Started take only the boot speed. Jumped takes the boot or the fast speed, and its
    // Start fixes the session speed that Loader and Blocks then require. Normal accepts any speed.
    switch (m_eStage) {
    case EStage::Boot:
    case EStage::Started:
        return baud == kBootBaud;
    case EStage::Jumped:
        return baud == kBootBaud || baud == kFastBaud;
    case EStage::Loader:
    case EStage::Blocks:
        return baud == m_dwSessionBaud;
    case EStage::Normal:
        break;
    }
    return true;
}

void CHandset::WrongSpeed(std::string_view unit, uint32_t baud)
{
    CJsonLine line = FaultLine("wrong-speed");
    line.Text("unit", unit).Number("baud", baud);
    if (m_eStage == EStage::Jumped)
        line.Numbers("expected", {57600, 115200});
    else
        line.Number("expected", m_eStage == EStage::Loader || m_eStage == EStage::Blocks ? m_dwSessionBaud : kBootBaud);
    Fault(line);
}

void CHandset::HandleUnit(const SParsedUnit& unit, uint32_t baud, std::vector<SAnswer>& out)
{
    // Garbage is logged and counted but never answered.
    switch (unit.eKind) {
    case EUnitKind::Request:
        HandleRequest(unit, baud, out);
        return;
    case EUnitKind::Garbage:
        m_transcript.Write(RxLine("garbage", baud).Number("count", static_cast<int64_t>(unit.nWireBytes)).Hex("bytes", unit.vecWire));
        Fault(FaultLine("garbage").Number("count", static_cast<int64_t>(unit.nWireBytes)));
        return;
    case EUnitKind::BadFrame:
    case EUnitKind::Invalid:
        break;
    }
    const bool bad = unit.eKind == EUnitKind::BadFrame;
    const std::string_view name = bad ? "bad-frame" : "invalid-request";
    const std::string_view reason = FrameFaultName(unit.eFault);
    m_transcript.Write(RxLine(name, baud).Text("reason", reason).Hex("bytes", unit.vecWire));
    if (unit.eFault == EFrameFault::Incomplete) {
        // Without its closing flag the handset cannot tell a frame from noise: no answer.
        Fault(FaultLine(name).Text("reason", reason));
        return;
    }
    // At a wrong speed only the wrong-speed fault is recorded and no answer is queued.
    if (!SpeedAccepted(baud)) {
        WrongSpeed(name, baud);
        return;
    }
    Fault(FaultLine(name).Text("reason", reason));
    SAnswer answer;
    // A bad frame gets the bad-CRC NAK; an invalid request gets the invalid-command NAK.
    answer.optReply = bad ? kNakBadCrc : kNakInvalid;
    out.push_back(answer);
}

void CHandset::HandleRequest(const SParsedUnit& unit, uint32_t baud, std::vector<SAnswer>& out)
{
    const std::string_view name = RequestName(unit.eRequest);
    CJsonLine rx = RxLine(name, baud);
    if (unit.eRequest == ERequest::Erase) rx.Number("start", unit.dwStart).Number("length", unit.dwLength);
    // The request is written to the transcript before the speed check, so a rejected one still
    // appears there.
    m_transcript.Write(rx.Hex("bytes", unit.vecWire));

    SAnswer answer;
    answer.optTrigger = TriggerOf(unit.eRequest);
    if (!SpeedAccepted(baud)) {
        WrongSpeed(name, baud);
        // At a wrong speed the answer holds only the trigger, with no reply.
        out.push_back(answer);
        return;
    }
    auto outOfOrder = [&] {
        static constexpr std::string_view kStage[] = {"normal", "boot", "started", "jumped", "loader", "blocks"};
        Fault(FaultLine("invalid-request").Text("reason", "out-of-order").Text("unit", name)
                  .Text("stage", kStage[static_cast<int>(m_eStage)]));
        answer.optReply = kNakInvalid;
    };
    // Leaving the block stage needs every block of the erased range.
    auto leaveBlocks = [&](EStage next) {
        // On a short block count the stage stays Blocks and the tool gets NAK_FAILED, so it can
        // still finish the range or erase again.
        if (m_eStage == EStage::Blocks && !BlocksComplete()) {
            BlockCountFault();
            answer.optReply = kNakFailed;
            return;
        }
        answer.optReply = kAck;
        // Going from Blocks to Loader keeps the session speed, because only Normal and Boot reset
        // it. A Start already in Loader writes no new stage entry.
        if (next != m_eStage) SetStage(next);
    };

    switch (unit.eRequest) {
    case ERequest::Start:
        switch (m_eStage) {
        case EStage::Boot:
        case EStage::Started:
            answer.optReply = kAck;
            if (m_eStage == EStage::Boot) SetStage(EStage::Started);
            break;
        case EStage::Jumped:
            // The speed of this Start becomes the only speed that Loader and Blocks accept
            // afterwards.
            m_dwSessionBaud = baud;
            m_transcript.Write(CJsonLine("speed").Number("baud", baud));
            answer.optReply = kAck;
            SetStage(EStage::Loader);
            break;
        case EStage::Loader:
        case EStage::Blocks:
            leaveBlocks(EStage::Loader);
            break;
        case EStage::Normal:
            break;
        }
        break;
    case ERequest::Jump:
        switch (m_eStage) {
        case EStage::Boot:
            // A jump straight from Boot, without a Start, is refused as out of order.
            outOfOrder();
            break;
        case EStage::Started:
        case EStage::Jumped:
            // A repeated jump: its reply was lost and the tool asks again.
            answer.optReply = kAck;
            if (m_eStage == EStage::Started) SetStage(EStage::Jumped);
            break;
        case EStage::Loader:
        case EStage::Blocks:
            // The final jump: the handset leaves download mode and restarts its firmware.
            leaveBlocks(EStage::Normal);
            // The restart is reported only when leaveBlocks actually reached Normal. An incomplete
            // block set leaves the stage unchanged and the flag false.
            answer.bRestarts = m_eStage == EStage::Normal;
            break;
        case EStage::Normal:
            break;
        }
        break;
    case ERequest::Erase:
        // An erase is accepted only in Loader or Blocks, so a new range can follow an old one.
        if (m_eStage == EStage::Loader || m_eStage == EStage::Blocks)
            HandleErase(unit, answer);
        else
            outOfOrder();
        break;
    }
    out.push_back(answer);
}

void CHandset::HandleErase(const SParsedUnit& unit, SAnswer& answer)
{
    // The length must be a non-zero whole number of blocks lying inside the flash. Otherwise the
    // answer is NAK_FAILED and nothing changes.
    if (unit.dwLength == 0 || unit.dwLength % kBlockBytes != 0 || !m_flash.Contains(unit.dwStart, unit.dwLength)) {
        Fault(FaultLine("erase-range").Number("start", unit.dwStart).Number("length", unit.dwLength)
                  .Number("flash_size", static_cast<int64_t>(m_flash.Size())));
        answer.optReply = kNakFailed;
        return;
    }
    // A repeated erase before any block is the tool asking again; after some blocks it
    // throws away a range the tool never finished.
    if (m_eStage == EStage::Blocks && m_dwHigh != m_dwEraseStart && !BlocksComplete()) BlockCountFault();
    m_flash.Erase(unit.dwStart, unit.dwLength);
    m_dwEraseStart = unit.dwStart;
    m_dwEraseEnd = unit.dwStart + unit.dwLength;
    // m_dwHigh marks the end of the data written so far. It starts at the range start, so the
    // first new block goes there.
    m_dwHigh = unit.dwStart;
    // The new range forgets the last data block, any pending redirect and the lost flag, and drops
    // a partial burst.
    m_optLastData.reset();
    m_eNext = ENext::New;
    m_bLost = false;
    m_vecBurst.clear();
    if (m_eStage != EStage::Blocks) SetStage(EStage::Blocks);
    answer.optReply = kAck;
    // The erase's busy time goes back with its ACK.
    answer.nBusyMs = m_nEraseMs;
}

void CHandset::BlockCountFault()
{
    // Expected is the range length in blocks and received is the blocks up to m_dwHigh. An erase
    // of four blocks with three written gives 4 and 3.
    Fault(FaultLine("block-count")
              .Number("expected", (m_dwEraseEnd - m_dwEraseStart) / kBlockBytes)
              .Number("received", (m_dwHigh - m_dwEraseStart) / kBlockBytes));
}

std::optional<uint32_t> CHandset::TargetAddress() const
{
    // New targets the next address after the highest block written. Replace targets the last data
    // block's address, for its resend. Discard targets none, and such a block is acknowledged but
    // not stored.
    switch (m_eNext) {
    case ENext::New: return m_dwHigh;
    case ENext::Replace: return m_dwReplace;
    case ENext::Discard: break;
    }
    return std::nullopt;
}

void CHandset::HandleBlock(std::span<const uint8_t> block, uint32_t baud, std::vector<SAnswer>& out)
{
    const bool signature = std::equal(kRetrySignature.begin(), kRetrySignature.end(), block.begin());
    // Only an exact retry request takes this path: the signature, the retry marker at byte 7, and
    // zeros to the end.
    if (signature && block[7] == kRetryMarker &&
        std::all_of(block.begin() + 8, block.end(), [](uint8_t b) { return b == 0; })) {
        HandleRetryRequest(baud, out);
        return;
    }
    // The CRC covers the whole block and comes back in a data block's ACK, high byte first.
    const uint16_t crc = static_cast<uint16_t>(kCrc16Mcrf4xx.Compute(block.data(), block.size()));
    const std::optional<uint32_t> target = TargetAddress();
    const std::string_view name = !signature ? "block" : block[7] == kSignatureMarker ? "signature-block" : "damaged-retry-request";

    SAnswer answer;
    answer.optTrigger = ETrigger::Block;
    CJsonLine rx = RxLine(name, baud);
    if (target) {
        // The index counts blocks from the erase start, so a target one block past the start has
        // index 1.
        answer.optBlockIndex = (*target - m_dwEraseStart) / kBlockBytes;
        rx.Number("index", *answer.optBlockIndex).Number("address", *target);
    } else {
        rx.Flag("discarded", true);
    }
    m_transcript.Write(rx.Number("crc", crc));

    if (!SpeedAccepted(baud)) {
        WrongSpeed(name, baud);
        // A block received at the wrong speed is not stored and counts as lost.
        m_bLost = true;
        out.push_back(answer);
        return;
    }
    if (signature && block[7] != kSignatureMarker) {
        // The tool sends the signature only in the retransmit request (byte 7 = 0x01, zeros
        // after it) or in an image block it marked with 0x02: anything else was damaged.
        Fault(FaultLine("damaged-retry-request"));
        m_bLost = true;
        answer.optReply = kNakBadCrc;
        out.push_back(answer);
        return;
    }
    // Once the range is full, m_dwHigh equals m_dwEraseEnd, so one more new block would pass the
    // end and is refused.
    if (target && *target + kBlockBytes > m_dwEraseEnd) {
        Fault(FaultLine("block-outside-erase").Number("address", *target)
                  .Number("erase_start", m_dwEraseStart).Number("erase_end", m_dwEraseEnd));
        m_bLost = true;
        answer.optReply = kNakFailed;
        out.push_back(answer);
        return;
    }
    // The block arrived whole, so a later retry request may redirect its resend.
    m_bLost = false;
    if (!target) {
        // The resend of a block from before this range: acknowledged so the tool goes on,
        // but it has no place here.
        m_eNext = ENext::New;
        answer.optReply = Reply{static_cast<uint8_t>(EReply::Ack), static_cast<uint8_t>(crc >> 8), static_cast<uint8_t>(crc & 0xFF)};
        out.push_back(answer);
        return;
    }
    m_flash.Write(*target, block);
    ++m_stats.nBlocks;
    // m_dwHigh only grows. A Replace writes below it and leaves it where it is.
    m_dwHigh = std::max(m_dwHigh, *target + static_cast<uint32_t>(kBlockBytes));
    if (signature) {
        // The tool treats this block like a retransmit request: it wants RETRY_ACK and then
        // resends the last block it tracked, which belongs where it was, not here.
        ++m_stats.nSignatureBlocks;
        m_eNext = m_optLastData ? ENext::Replace : ENext::Discard;
        if (m_optLastData) m_dwReplace = *m_optLastData;
        answer.optReply = kRetryAck;
    } else {
        // Only plain data blocks become the last tracked block; signature blocks never do.
        m_optLastData = *target;
        m_eNext = ENext::New;
        answer.optReply = Reply{static_cast<uint8_t>(EReply::Ack), static_cast<uint8_t>(crc >> 8), static_cast<uint8_t>(crc & 0xFF)};
    }
    out.push_back(answer);
}

void CHandset::HandleRetryRequest(uint32_t baud, std::vector<SAnswer>& out)
{
    m_transcript.Write(RxLine("retry-request", baud));
    SAnswer answer;
    answer.optTrigger = ETrigger::Retry;
    if (!SpeedAccepted(baud)) {
        WrongSpeed("retry-request", baud);
        out.push_back(answer);
        return;
    }
    // Retransmissions are counted only for requests received at an accepted speed.
    ++m_stats.nRetransmissions;
    // The tool resends its last tracked block next. If the last block never arrived whole,
    // that resend is the missing block and goes where the next new block would.
    if (!m_bLost) {
        m_eNext = m_optLastData ? ENext::Replace : ENext::Discard;
        if (m_optLastData) m_dwReplace = *m_optLastData;
    }
    answer.optReply = kRetryAck;
    out.push_back(answer);
}

}  // namespace kestrel::sim
