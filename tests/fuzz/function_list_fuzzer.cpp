// Fuzzes the function list reader.
#include <cstdint>
#include <cstdio>

#include "printconf/function_list.h"
#include "tests/fuzz/fuzz_input_file.h"

// Reads the input from a temporary file into a reset RcInfo; whatever the file held, no item may
// end with nMin above nMax.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize) {
    RcInfo info{};
    ResetRcInfo(&info);
    FuzzInputFile file(pData, nSize);
    ReadFunctionList(file.path(), &info);
    for (int i = 0; i < kItemCount; ++i) {
        if (info.pItems[i].nMin > info.pItems[i].nMax) __builtin_trap();
    }
    return 0;
}
