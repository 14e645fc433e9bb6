// Parsing the filter's command line.
#include "filter/command_line.h"

#include <cstring>

#include "kvfiletool/error_message.h"

// Walks the arguments once and stores pointers into ppszArgv, not copies, so those strings must
// outlive the use of pSettings. Input stays stdin unless a bare argument names a file. The two
// paths are checked only after the walk, so options and file may come in any order.
int ParseCommandLine(int nArgc, char** ppszArgv, JobSettings* pSettings) {
    pSettings->pInputFile = stdin;
    pSettings->pszPaperInfPath = nullptr;
    pSettings->pszRcPath = nullptr;
    if (nArgc < 2) return static_cast<int>(PrintErrorMessage(kErrInvalidOption, nullptr));

    bool bInputOpened = false;
    for (int i = 1; i < nArgc; ++i) {
        const char* pszArg = ppszArgv[i];
        // The argument after an option is always its value, whatever it looks like.
        if (std::strcmp(pszArg, "-pi") == 0) {
            // As the last argument the option has no value: null is stored, and the check after
            // the loop rejects it.
            pSettings->pszPaperInfPath = i + 1 < nArgc ? ppszArgv[++i] : nullptr;
        } else if (std::strcmp(pszArg, "-rc") == 0) {
            pSettings->pszRcPath = i + 1 < nArgc ? ppszArgv[++i] : nullptr;
        } else {
            if (bInputOpened) return static_cast<int>(PrintErrorMessage(kErrInvalidOption, pszArg));
            FILE* pFile = std::fopen(pszArg, "rb");
            if (pFile == nullptr) return static_cast<int>(PrintErrorMessage(kErrOpenFile, pszArg));
            pSettings->pInputFile = pFile;
            bInputOpened = true;
        }
    }
    if (pSettings->pszPaperInfPath == nullptr || pSettings->pszRcPath == nullptr) {
        return static_cast<int>(PrintErrorMessage(kErrInvalidOption, nullptr));
    }
    return 0;
}
