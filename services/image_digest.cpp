/*
 * Hashes files in 1 MiB reads, asking GiveUp before each read. It caches, per path, the digest
 * together with the file stamp seen before hashing. Update reads a file again only when its stamp
 * has changed, and Find answers only for the stamp it is asked about.
 */
#include "services/image_digest.h"

#include <QCryptographicHash>
#include <vector>

namespace kestrel {

std::string Sha256OfFile(const std::string& strPath, const GiveUp& giveUp)
{
    CReadOnlyFile file;
    if (file.Open(strPath) != CReadOnlyFile::OpenResult::kOpened) return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    std::vector<uint8_t> buffer(1 << 20);
    uint64_t qwOffset = 0;
    for (;;) {
        if (giveUp && giveUp()) return {};
        std::size_t got = 0;
        if (!file.ReadAt(qwOffset, buffer.data(), buffer.size(), got)) return {};
        hash.addData(QByteArrayView(buffer.data(), static_cast<qsizetype>(got)));
        qwOffset += got;
        // A short read ends the file. A size that is an exact multiple of the buffer takes one
        // more read, which returns zero bytes.
        if (got < buffer.size()) break;
    }
    return hash.result().toHex().toStdString();
}

void CImageDigests::Update(const std::string& strPath, const GiveUp& giveUp)
{
    SFileStamp stamp;
    if (!StampOfPath(strPath, stamp)) return;
    const auto it = m_digests.find(strPath);
    if (it != m_digests.end() && it->second.stamp == stamp) return;
    std::string strSha256 = Sha256OfFile(strPath, giveUp);
    // Given up: asked again, it is hashed again.
    if (strSha256.empty() && giveUp && giveUp()) return;
    // A file changed while it was read has no digest.
    if (SFileStamp after; !StampOfPath(strPath, after) || after != stamp) strSha256.clear();
    // A file that cannot be read is stored with an empty digest too, so it is not read again until
    // its stamp changes.
    m_digests[strPath] = {stamp, std::move(strSha256)};
}

std::string CImageDigests::Find(const std::string& strPath, const SFileStamp& stamp) const
{
    const auto it = m_digests.find(strPath);
    if (it == m_digests.end() || it->second.stamp != stamp) return {};
    return it->second.strSha256;
}

}  // namespace kestrel
