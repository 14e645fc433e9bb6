// Fuzz targets that read files: the input is written to a file of its own first.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

// A file in /tmp that holds the fuzz input for the duration of one run.
class FuzzInputFile {
public:
    FuzzInputFile(const uint8_t* pData, size_t nSize, const std::string& name = "input") {
        static const std::string folder = MakeFolder();
        path_ = folder + "/" + name;
        FILE* pFile = std::fopen(path_.c_str(), "wb");
        if (pFile != nullptr) {
            std::fwrite(pData, 1, nSize, pFile);
            std::fclose(pFile);
        }
    }
    ~FuzzInputFile() { unlink(path_.c_str()); }
    const char* path() const { return path_.c_str(); }
    static std::string Folder() { return MakeFolder(); }

private:
    static std::string MakeFolder() {
        static std::string folder;
        if (folder.empty()) {
            char szTemplate[] = "/tmp/kvfuzz_XXXXXX";
            folder = mkdtemp(szTemplate);
        }
        return folder;
    }
    std::string path_;
};
