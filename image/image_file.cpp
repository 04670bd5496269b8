/*
 * Loads a firmware image's facts from a path, then serves the image in fixed-size blocks and
 * refuses any read once the file differs from what was loaded. Load stamps the open file, reads
 * the boot marker and, for boot images, the version and build-date code, then closes the file.
 * ReadBlock, OpenForRun and OpenForReading open it again later, and OpenLoadedFile keeps the new
 * descriptor only when its stamp still equals the loaded one. Every failure passes through Fail,
 * which closes the file and leaves the operator's message in m_strLastError.
 */
#include "image_file.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <limits>
#include <string_view>

#include "image/build_date_code.h"
#include "image/download_type.h"

namespace kestrel {
namespace {

constexpr const char* kMsgCannotOpen = "다음 파일을 열 수 없습니다. %s";
constexpr const char* kMsgNoFileInfo = " Fail to get file info from %s";
constexpr const char* kMsgCannotRead = " Fail to read from %s";
// Block offsets on the wire are 32-bit and the size is signed: 2 GiB and more cannot be sent.
constexpr const char* kMsgTooLarge = " %s is 2 GiB or larger and cannot be downloaded";
constexpr const char* kMsgChanged = " %s has changed since it was loaded: load it again to flash what it holds now";
constexpr const char* kMsgCheckFile = "\n Please Check bin_file !";

constexpr std::array<uint8_t, 4> kBootMarker{'B', 'O', 'O', 'T'};

// Puts the path where the first "%s" stands and appends the suffix: kMsgCannotRead with "/a.bin"
// and kMsgCheckFile gives " Fail to read from /a.bin" followed by the check line.
std::string WithPath(std::string_view format, const std::string& strPath, std::string_view suffix)
{
    const std::size_t at = format.find("%s");
    std::string text(format.substr(0, at));
    text += strPath;
    text += format.substr(at + 2);
    text += suffix;
    return text;
}

}  // namespace

bool CImageFile::Fail(const char* pszFormat, std::string_view suffix)
{
    // Closing here means no failure leaves a descriptor open for the next call.
    m_file.Close();
    m_strLastError = WithPath(pszFormat, m_strPath, suffix);
    return false;
}

std::string CImageFile::ReadFailureMessage() const
{
    return WithPath(kMsgCannotRead, m_strPath, kMsgCheckFile);
}

bool CImageFile::Load(const std::string& strPath, int& nDloadType)
{
    // Everything is reset first, so a failed load leaves IsLoaded false and keeps no facts of an
    // earlier image.
    Close();
    m_bLoaded = false;
    m_bBootImage = false;
    m_nVersionNumber = 0;
    m_nSize = 0;
    m_dwBaseOffset = 0;
    m_strBuildDateCode.clear();
    m_strLastError.clear();
    m_strPath = strPath;

    switch (m_file.Open(strPath)) {
    case CReadOnlyFile::OpenResult::kOpened: break;
    case CReadOnlyFile::OpenResult::kNoStatus: return Fail(kMsgNoFileInfo, kMsgCheckFile);
    case CReadOnlyFile::OpenResult::kCannotOpen:
    case CReadOnlyFile::OpenResult::kNotRegular:
        return Fail(kMsgCannotOpen, m_file.OpenFailure().empty() ? "" : " (" + m_file.OpenFailure() + ")");
    }
    if (!m_file.Stamp(m_stamp)) return Fail(kMsgNoFileInfo, kMsgCheckFile);
    const uint64_t qwSize = m_stamp.qwSize;
    // The limit is the int32_t maximum because the size is kept in the signed m_nSize.
    if (qwSize > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) return Fail(kMsgTooLarge, kMsgCheckFile);

    std::array<uint8_t, 4> marker{};
    std::size_t got = 0;
    if (!m_file.ReadAt(kBootMarkerOffset, marker.data(), marker.size(), got)) return Fail(kMsgCannotRead, kMsgCheckFile);
    // A file that ends before the marker's last byte reads fewer than four bytes and counts as no
    // boot image.
    m_bBootImage = got == marker.size() && marker == kBootMarker;
    if (m_bBootImage) {
        if (!ReadVersionAndDate()) return Fail(kMsgCannotRead, kMsgCheckFile);
        if (nDloadType >= DLOAD_NORMAL && nDloadType <= DLOAD_FONT_EMERGENCY) nDloadType = DLOAD_CHANGE_EMERGENCY;
    } else if (!IsFontType(nDloadType)) {
        nDloadType = DLOAD_FONT_EMERGENCY;
    }
    // What was read must be what the stamp stands for.
    SFileStamp after;
    // A second stamp, compared with the first, catches a file rewritten while the marker and
    // version were being read.
    if (!m_file.Stamp(after) || after != m_stamp) return Fail(kMsgChanged, kMsgCheckFile);
    m_dwBaseOffset = 0;
    m_nSize = static_cast<int32_t>(qwSize);
    m_bLoaded = true;
    // The file is closed after loading; block reads open it again through OpenLoadedFile.
    Close();
    return true;
}

bool CImageFile::ReadVersionAndDate()
{
    m_strBuildDateCode.clear();
    m_nVersionNumber = 0;

    // A file that ends before the second version field reads as all 0xFF there.
    std::array<uint8_t, 4> second{0xFF, 0xFF, 0xFF, 0xFF};
    std::size_t got = 0;
    if (!m_file.ReadAt(kSecondVersionOffset, second.data(), second.size(), got)) return false;

    uint32_t dwDateOffset = kBuildDateOffset;
    // All 0xFF, which is also what a file ending early gives, means the version is three ASCII
    // digits at kVersionDigitsOffset; the extra zero byte in digits ends the string for strtol,
    // and digits it cannot parse give 0.
    if (std::all_of(second.begin(), second.end(), [](uint8_t b) { return b == 0xFF; })) {
        char digits[kVersionDigitsLength + 1] = {};
        if (!m_file.ReadAt(kVersionDigitsOffset, reinterpret_cast<uint8_t*>(digits), kVersionDigitsLength, got)) return false;
        m_nVersionNumber = static_cast<int32_t>(std::strtol(digits, nullptr, 10));
    } else {
        // The two bytes are little-endian: 0x2C and 0x01 give 44 + 256 = 300. The build date then
        // sits at its second offset.
        m_nVersionNumber = second[0] + 256 * second[1];
        dwDateOffset = kSecondBuildDateOffset;
    }

    std::array<char, kBuildStampLength> stamp{};
    if (!m_file.ReadAt(dwDateOffset, reinterpret_cast<uint8_t*>(stamp.data()), stamp.size(), got)) return false;
    // A stamp cut short by the end of the file is not recognised either.
    const auto code = got == stamp.size() ? MakeBuildDateCode(std::string_view(stamp.data(), stamp.size())) : std::nullopt;
    // An unrecognised stamp falls back to kDefaultBuildDateCode, and the load still succeeds.
    m_strBuildDateCode = code.value_or(std::string(kDefaultBuildDateCode));
    return true;
}

bool CImageFile::OpenForReading()
{
    m_strLastError.clear();
    if (m_file.Open(m_strPath) != CReadOnlyFile::OpenResult::kOpened) return Fail(kMsgCannotRead, kMsgCheckFile);
    return true;
}

bool CImageFile::ReadAt(uint64_t qwOffset, uint8_t* pData, std::size_t len, std::size_t& got)
{
    if (m_file.ReadAt(qwOffset, pData, len, got)) return true;
    return Fail(kMsgCannotRead, kMsgCheckFile);
}

bool CImageFile::ReadBlock(uint32_t dwBase, uint32_t dwIndex, BlockPacket& block, bool& bRetransmitPending)
{
    return ReadBlockAt(dwBase, dwIndex, block, bRetransmitPending, true);
}

bool CImageFile::ReadBlockUnbounded(uint32_t dwBase, uint32_t dwIndex, BlockPacket& block, bool& bRetransmitPending)
{
    return ReadBlockAt(dwBase, dwIndex, block, bRetransmitPending, false);
}

bool CImageFile::ReadBlockAt(uint32_t dwBase, uint32_t dwIndex, BlockPacket& block, bool& bRetransmitPending, bool bBounded)
{
    m_strLastError.clear();
    // A closed file is opened again only while it is still the loaded one; otherwise the
    // read-failure message is reported.
    if (!m_file.IsOpen() && !OpenLoadedFile(kMsgCannotRead)) return false;
    // Written in place during the run: what is left of it is no longer the loaded image.
    if (SFileStamp stamp; !m_file.Stamp(stamp) || stamp != m_stamp) return Fail(kMsgChanged, kMsgCheckFile);
    // With a kBlockSize of 1024, block 3 from base 0 starts at 3072.
    const uint32_t dwOffset = dwBase + dwIndex * static_cast<uint32_t>(kBlockSize);
    block.dwOffset = dwOffset;
    const auto dwSize = static_cast<uint32_t>(m_nSize);
    // Returning here skips Fail, so LastError stays empty and the file stays open, which lets
    // callers tell the end of the image from a read error.
    if (bBounded && dwOffset >= dwSize) return false;
    // Only the bytes inside the size seen at load belong to the image; a file that has since
    // become shorter cannot deliver them and fails the read rather than sending padding.
    const std::size_t wanted = dwOffset < dwSize ? std::min<std::size_t>(kBlockSize, dwSize - dwOffset) : 0;
    std::size_t got = 0;
    if (!m_file.ReadAt(dwOffset, block.data.data(), wanted, got) || got < wanted) return Fail(kMsgCannotRead, kMsgCheckFile);
    // With a size of 5000 and an offset of 4096, 904 bytes are read and the last 120 are filled
    // with 0xFF; past the end, wanted is 0 and the whole block is 0xFF.
    std::fill(block.data.begin() + static_cast<std::ptrdiff_t>(got), block.data.end(), uint8_t{0xFF});
    // The length sent is always the full block, whatever was read.
    block.wLength = static_cast<uint16_t>(kBlockSize);
    ApplySignatureRule(block, bRetransmitPending);
    return true;
}

bool CImageFile::OpenForRun()
{
    m_strLastError.clear();
    // A path that now leads elsewhere, or a file written since loading, reports kMsgChanged rather
    // than a read failure.
    return OpenLoadedFile(kMsgChanged);
}

// Opens the path and keeps it open only if it still leads to the loaded file, as it was.
bool CImageFile::OpenLoadedFile(const char* pszFailure)
{
    if (!OpenForReading()) return false;
    SFileStamp stamp;
    if (!m_file.Stamp(stamp)) return Fail(kMsgNoFileInfo, kMsgCheckFile);
    if (stamp != m_stamp) return Fail(pszFailure, kMsgCheckFile);
    return true;
}

std::string CImageFile::VersionText() const
{
    // Version 300 gives "300." followed by the build-date code.
    return std::to_string(m_nVersionNumber) + "." + m_strBuildDateCode;
}

}  // namespace kestrel
