// The buffer that holds one page's RGB rows while the page is encoded.
#pragma once

#include <cstddef>
#include <cstdint>

// One page of pixels, kept for the whole job: every page and copy of a job has the same size,
// and touching a fresh hundred-megabyte buffer for each page costs more than the page's
// encoding. Backed by anonymous memory with transparent huge pages where the system allows.
class PageBuffer {
public:
    PageBuffer() = default;
    ~PageBuffer();
    PageBuffer(const PageBuffer&) = delete;
    PageBuffer& operator=(const PageBuffer&) = delete;

    // A buffer of at least nBytes, or null when it cannot be had. Its content is whatever the
    // last page left; callers overwrite or clear what they use.
    uint8_t* Acquire(size_t nBytes);

    // Gives the memory back.
    void Release();

private:
    uint8_t* pData_ = nullptr;
    size_t nSize_ = 0;
};
