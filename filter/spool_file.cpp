// Page spool files in /tmp.
#include "filter/spool_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <utility>

#include "kvfiletool/write_all.h"

namespace {
// Encoded lines are small; the buffer turns them into few large writes.
constexpr size_t kSpoolWriteBufferSize = 256 * 1024;
}  // namespace

SpoolFile::~SpoolFile() {
    CloseAndRemove();
}

SpoolFile::SpoolFile(SpoolFile&& other) noexcept {
    *this = std::move(other);
}

SpoolFile& SpoolFile::operator=(SpoolFile&& other) noexcept {
    if (this == &other) return *this;
    CloseAndRemove();
    nFd_ = std::exchange(other.nFd_, -1);
    std::memcpy(szPath_, other.szPath_, sizeof(szPath_));
    other.szPath_[0] = '\0';
    pBuffer_ = std::move(other.pBuffer_);
    nBuffered_ = std::exchange(other.nBuffered_, 0);
    nWrittenBytes_ = std::exchange(other.nWrittenBytes_, 0);
    nCommittedBytes_ = std::exchange(other.nCommittedBytes_, 0);
    bWriteFailed_ = std::exchange(other.bWriteFailed_, false);
    return *this;
}

bool SpoolFile::Create(uint64_t nPageNumber) {
    CloseAndRemove();
    std::snprintf(szPath_, sizeof(szPath_), kSpoolNameFormat, static_cast<int>(getpid()), static_cast<int>(nPageNumber));
    pBuffer_.reset(new (std::nothrow) unsigned char[kSpoolWriteBufferSize]);
    if (!pBuffer_) {
        std::fprintf(stderr, "ERROR: Insufficient memory for the spool file of page %llu\n",
                     static_cast<unsigned long long>(nPageNumber));
        return false;
    }
    nFd_ = open(szPath_, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (nFd_ < 0 && errno == EEXIST) {
        // Somebody else holds the name (a left-over file or a planted link). It is never
        // followed or written through: the page goes to a fresh unique name instead.
        constexpr char kUniqueSuffix[] = "_XXXXXX";
        const size_t nLength = std::strlen(szPath_);
        if (nLength + sizeof(kUniqueSuffix) <= sizeof(szPath_)) {
            std::memcpy(szPath_ + nLength, kUniqueSuffix, sizeof(kUniqueSuffix));
            nFd_ = mkostemp(szPath_, O_CLOEXEC);
        }
    }
    if (nFd_ < 0) {
        std::fprintf(stderr, "ERROR: Unable to create the spool file %s for page %llu: %s\n", szPath_,
                     static_cast<unsigned long long>(nPageNumber), std::strerror(errno));
        pBuffer_.reset();
        return false;
    }
    return true;
}

bool SpoolFile::FlushBuffer() {
    const size_t nBuffered = std::exchange(nBuffered_, 0);
    if (bWriteFailed_) return false;
    if (nBuffered > 0 && !WriteAll(nFd_, pBuffer_.get(), nBuffered)) bWriteFailed_ = true;
    return !bWriteFailed_;
}

bool SpoolFile::Write(const void* pData, size_t nLength) {
    if (!IsOpen() || bWriteFailed_ || !pBuffer_) return false;
    const auto* pBytes = static_cast<const unsigned char*>(pData);
    nWrittenBytes_ += nLength;
    if (nLength >= kSpoolWriteBufferSize) {
        if (!FlushBuffer()) return false;
        if (!WriteAll(nFd_, pBytes, nLength)) bWriteFailed_ = true;
        return !bWriteFailed_;
    }
    if (nBuffered_ + nLength > kSpoolWriteBufferSize && !FlushBuffer()) return false;
    std::memcpy(pBuffer_.get() + nBuffered_, pBytes, nLength);
    nBuffered_ += nLength;
    return true;
}

bool SpoolFile::Commit() {
    const bool bWritten = IsOpen() && pBuffer_ && FlushBuffer();
    pBuffer_.reset();
    if (bWritten) nCommittedBytes_ = nWrittenBytes_;
    return bWritten;
}

void SpoolFile::Discard() {
    nBuffered_ = 0;
    nWrittenBytes_ = 0;
    nCommittedBytes_ = 0;
    // Bytes already on disk stay there until the file is removed, but are never read: only
    // committed bytes are sent. A blank page's lines are a few bytes.
}

ssize_t SpoolFile::ReadCommitted(uint64_t nOffset, void* pBuffer, size_t nSize) const {
    if (nOffset >= nCommittedBytes_) return 0;
    if (nSize > nCommittedBytes_ - nOffset) nSize = static_cast<size_t>(nCommittedBytes_ - nOffset);
    for (;;) {
        const ssize_t nRead = pread(nFd_, pBuffer, nSize, static_cast<off_t>(nOffset));
        if (nRead < 0 && errno == EINTR) continue;
        // A committed byte that cannot be read back is a failure, not an end.
        return nRead <= 0 ? -1 : nRead;
    }
}

void SpoolFile::CloseAndRemove() {
    if (nFd_ >= 0) {
        close(nFd_);
        unlink(szPath_);
    }
    nFd_ = -1;
    szPath_[0] = '\0';
    pBuffer_.reset();
    nBuffered_ = 0;
    nWrittenBytes_ = 0;
    nCommittedBytes_ = 0;
    bWriteFailed_ = false;
}
