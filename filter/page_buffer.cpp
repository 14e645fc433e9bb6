// Page buffer backed by anonymous memory.
#include "page_buffer.h"

#include <sys/mman.h>

PageBuffer::~PageBuffer() {
    Release();
}

uint8_t* PageBuffer::Acquire(size_t nBytes) {
    if (pData_ != nullptr && nSize_ >= nBytes) return pData_;
    Release();
    if (nBytes == 0) return nullptr;
    void* pMemory = mmap(nullptr, nBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (pMemory == MAP_FAILED) return nullptr;
    // Fewer page faults when the rows are first written; only a hint.
    madvise(pMemory, nBytes, MADV_HUGEPAGE);
    pData_ = static_cast<uint8_t*>(pMemory);
    nSize_ = nBytes;
    return pData_;
}

void PageBuffer::Release() {
    if (pData_ != nullptr) munmap(pData_, nSize_);
    pData_ = nullptr;
    nSize_ = 0;
}
