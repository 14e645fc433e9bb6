// The temporary copy file of uncollated copies: the first copy's rows are kept in it and read
// back for the further copies of the page.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int kTempPathSize = 1024;

// Creates the temporary copy file "%s/%08lx%05lx" (TMPDIR or /tmp, time of day) exclusively
// with mode 0600, trying up to 1000 names while they exist. Returns the descriptor with the
// path in pszPath, or -1 (also when the path would not fit in nSize - 1 characters).
int CreateTempFile(char* pszPath, size_t nSize);

// Outcome of reading rows back from the copy file.
enum class CopyReadResult { kComplete, kShort, kCancelled };

// One page's copy file, removed when the object goes away.
struct CopyFile {
    int nFd = -1;
    char szPath[kTempPathSize] = {};

    CopyFile() = default;
    CopyFile(const CopyFile&) = delete;
    CopyFile& operator=(const CopyFile&) = delete;
    ~CopyFile() { Remove(); }

    bool IsOpen() const { return nFd >= 0; }
    // Creates the file; false when it could not be had (no message).
    bool Create();
    // Goes back to the file's start for the next copy.
    void Rewind();
    // Closes and removes the file.
    void Remove();
};

// Appends nSize bytes. Interrupted writes are repeated unless the interruption cancelled the
// job. Returns false when the bytes could not all be written.
bool WriteTempFile(int nFd, const uint8_t* pBuffer, size_t nSize);

// Reads exactly nSize bytes, unless the job is cancelled or the file ends early.
CopyReadResult ReadTempFile(int nFd, uint8_t* pBuffer, size_t nSize);
