// Writing a whole block to a descriptor.
#pragma once

#include <cstddef>

// Writes all nLength bytes to nFd, repeating partial and interrupted writes. Returns false when
// a write fails or makes no progress (disk full, quota, a closed pipe).
bool WriteAll(int nFd, const void* pData, size_t nLength);
