// A C stream that closes itself: every settings reader opens, reads and closes its file within
// one call, on every path.
#pragma once

#include <cstdio>
#include <memory>

struct FileCloser {
    void operator()(FILE* pFile) const { std::fclose(pFile); }
};

using UniqueFile = std::unique_ptr<FILE, FileCloser>;

inline UniqueFile OpenFile(const char* pszPath, const char* pszMode) {
    return UniqueFile(std::fopen(pszPath, pszMode));
}
