// Fuzzes the rc file reader and the entry splitter.
#include <cstdint>
#include <cstring>
#include <string>

#include "tests/fuzz/fuzz_input_file.h"
#include "kvfiletool/settings_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize) {
    RcInfo info{};
    ResetRcInfo(&info);
    FuzzInputFile file(pData, nSize);
    ReadRcFile(file.path(), &info);
    // Whatever was read must still be a usable record.
    if (std::strlen(info.szPrinterName) >= sizeof(info.szPrinterName)) __builtin_trap();
    for (int i = 0; i < kItemCount; ++i) {
        const SettingItem& item = info.pItems[i];
        if (IsChoiceItem(i) && (item.nIndex < 0 || item.nIndex >= item.nCount)) __builtin_trap();
    }
    const std::string line(reinterpret_cast<const char*>(pData), strnlen(reinterpret_cast<const char*>(pData), nSize));
    char szValue[16];
    ParseItemLine(line.c_str(), szValue, sizeof(szValue), &info);
    return 0;
}
