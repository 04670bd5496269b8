/*
 * Wraps a read-only POSIX descriptor that Open accepts only for regular files, and records a short
 * reason when it refuses. Stamps built from fstat or stat pair device, inode, size and
 * modification time in nanoseconds, so callers can compare one file at two moments. ReadAt reads
 * at absolute offsets with pread, so the reads share no file position.
 */
#include "read_only_file.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrel {

CReadOnlyFile::OpenResult CReadOnlyFile::Open(const std::string& strPath)
{
    Close();
    m_strOpenFailure.clear();
    // O_NONBLOCK keeps the open of a FIFO without writer from waiting; it changes nothing for
    // the regular files that are accepted afterwards.
    const int fd = ::open(strPath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        // A missing file is named as such, like a folder is: a mistyped name shows at once.
        m_strOpenFailure = errno == ENOENT ? "no such file" : std::strerror(errno);
        return OpenResult::kCannotOpen;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        m_strOpenFailure = std::strerror(errno);
        ::close(fd);
        return OpenResult::kNoStatus;
    }
    // A descriptor that is not a regular file is closed before returning, so m_nFd stays -1 after
    // any refusal.
    if (!S_ISREG(st.st_mode)) {
        m_strOpenFailure = S_ISDIR(st.st_mode) ? "a folder, not a file" : S_ISFIFO(st.st_mode) ? "a FIFO, not a file" : "not a regular file";
        ::close(fd);
        return OpenResult::kNotRegular;
    }
    m_nFd = fd;
    return OpenResult::kOpened;
}

namespace {

SFileStamp StampOf(const struct stat& st)
{
    // Seconds 10 and nanoseconds 5 give 10000000005.
    return {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino), static_cast<uint64_t>(st.st_size),
            static_cast<int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

}  // namespace

bool StampOfPath(const std::string& strPath, SFileStamp& stamp)
{
    struct stat st {};
    // stat follows symbolic links, so the stamp is that of the file the path reaches now.
    if (::stat(strPath.c_str(), &st) != 0) return false;
    stamp = StampOf(st);
    return true;
}

bool CReadOnlyFile::Stamp(SFileStamp& stamp) const
{
    struct stat st {};
    if (m_nFd < 0 || ::fstat(m_nFd, &st) != 0) return false;
    stamp = StampOf(st);
    return true;
}

bool CReadOnlyFile::ReadAt(uint64_t qwOffset, uint8_t* pData, std::size_t len, std::size_t& got) const
{
    got = 0;
    if (m_nFd < 0) return false;
    while (got < len) {
        // An interrupted call is retried. A return of 0 marks the end of the file and ends the
        // loop with success, leaving got below len.
        const ssize_t n = ::pread(m_nFd, pData + got, len - got, static_cast<off_t>(qwOffset + got));
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    return true;
}

void CReadOnlyFile::Close()
{
    // Closing twice does nothing, since the descriptor is reset to -1.
    if (m_nFd >= 0) {
        ::close(m_nFd);
        m_nFd = -1;
    }
}

}  // namespace kestrel
