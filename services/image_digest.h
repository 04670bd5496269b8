#pragma once
// SHA-256 of image files, computed once per load of an image: a file unchanged since it was
// last hashed is not read again.

#include <functional>
#include <map>
#include <string>

#include "image/read_only_file.h"

namespace kestrel {

// Asked between reads: true ends the hashing, with no digest.
using GiveUp = std::function<bool()>;

// Lowercase hexadecimal; empty when the file cannot be read to its end, or giveUp said so.
std::string Sha256OfFile(const std::string& strPath, const GiveUp& giveUp = nullptr);

class CImageDigests {
public:
    // Hashes the file at the path unless its digest is known for the file as it is now.
    void Update(const std::string& strPath, const GiveUp& giveUp = nullptr);
    // The digest of the file as it was when it had this stamp; empty when that is not known.
    std::string Find(const std::string& strPath, const SFileStamp& stamp) const;

private:
    struct SDigest {
        SFileStamp stamp;
        std::string strSha256;
    };

    std::map<std::string, SDigest> m_digests;
};

}  // namespace kestrel
