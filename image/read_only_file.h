#pragma once
// A file opened for reading only, with positioned reads. Opening never blocks: a FIFO or a
// device node chosen as an image would otherwise hang the caller, so only regular files open.

#include <cstddef>
#include <cstdint>
#include <string>

namespace kestrel {

// Which file, at which length and content: a file rewritten in place keeps its device and
// inode but not its modification time. (The change time would also move when the path is
// unlinked or renamed over, which leaves the content of an open file as it was.)
struct SFileStamp {
    uint64_t qwDevice = 0;
    uint64_t qwInode = 0;
    uint64_t qwSize = 0;
    int64_t nModifiedNs = 0;
    bool operator==(const SFileStamp&) const = default;
};

// The stamp of the file a path leads to now; false when it cannot be had.
bool StampOfPath(const std::string& strPath, SFileStamp& stamp);

class CReadOnlyFile {
public:
    enum class OpenResult { kOpened, kCannotOpen, kNoStatus, kNotRegular };

    CReadOnlyFile() = default;
    CReadOnlyFile(const CReadOnlyFile&) = delete;
    CReadOnlyFile& operator=(const CReadOnlyFile&) = delete;
    ~CReadOnlyFile() { Close(); }

    OpenResult Open(const std::string& strPath);
    // Why the last Open failed, in a few words ("no such file", "a folder", "Permission
    // denied"); empty after a success.
    const std::string& OpenFailure() const { return m_strOpenFailure; }
    bool IsOpen() const { return m_nFd >= 0; }
    // False when the file system cannot tell.
    bool Stamp(SFileStamp& stamp) const;
    // Reads up to len bytes at offset; got is less than len only at the end of the file.
    bool ReadAt(uint64_t qwOffset, uint8_t* pData, std::size_t len, std::size_t& got) const;
    void Close();

private:
    int m_nFd = -1;
    std::string m_strOpenFailure;
};

}  // namespace kestrel
