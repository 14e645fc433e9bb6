// One page's spool file: the page's PWG header and encoded lines, written through a buffer of
// its own, then handed whole to the compressed stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

// Spool file names: directory, process id, page number.
constexpr const char* kSpoolNameFormat = "/tmp/ec_tmppage_%d_%d";
constexpr int kSpoolNameSize = 300;

// The descriptor stays open from creation until the file was sent, so the file is never opened
// again by name; only committed bytes are ever sent. Moving hands the file on; destroying it
// closes and removes the file.
class SpoolFile {
public:
    SpoolFile() = default;
    ~SpoolFile();
    SpoolFile(SpoolFile&& other) noexcept;
    SpoolFile& operator=(SpoolFile&& other) noexcept;
    SpoolFile(const SpoolFile&) = delete;
    SpoolFile& operator=(const SpoolFile&) = delete;

    // Creates page nPageNumber's file exclusively (owner-only, never through an existing name or
    // link: a taken name gets a unique suffix). Returns false, after an "ERROR: " message, when
    // no file or write buffer could be had.
    bool Create(uint64_t nPageNumber);

    bool IsOpen() const { return nFd_ >= 0; }

    // Appends bytes. Returns false when the file is not open or a write failed; the page is then
    // incomplete.
    bool Write(const void* pData, size_t nLength);

    // Writes out the buffer and makes everything written so far the part that is sent. Returns
    // false (nothing committed) when a write failed. The buffer is given back either way.
    bool Commit();

    // Forgets everything written so far (a page found blank at its end): nothing of it is sent.
    void Discard();

    // Reads committed bytes at nOffset. Returns the count read, 0 at the end, -1 on failure.
    ssize_t ReadCommitted(uint64_t nOffset, void* pBuffer, size_t nSize) const;

    uint64_t CommittedBytes() const { return nCommittedBytes_; }
    // Bytes already in the file (not waiting in the buffer), readable with pread on Fd().
    uint64_t FlushedBytes() const { return bWriteFailed_ ? 0 : nWrittenBytes_ - nBuffered_; }
    int Fd() const { return nFd_; }
    bool WriteFailed() const { return bWriteFailed_; }
    const char* Path() const { return szPath_; }

    // Closes and removes the file; the object is empty afterwards.
    void CloseAndRemove();

private:
    bool FlushBuffer();

    int nFd_ = -1;
    char szPath_[kSpoolNameSize] = {};
    std::unique_ptr<unsigned char[]> pBuffer_;  // kSpoolWriteBufferSize while the page is written
    size_t nBuffered_ = 0;
    uint64_t nWrittenBytes_ = 0;    // bytes handed to the file, buffered ones included
    uint64_t nCommittedBytes_ = 0;  // bytes that form a complete page
    bool bWriteFailed_ = false;
};
