// Turns an error code into its message on standard error.
#include "kvfiletool/error_message.h"

#include <cstdio>

namespace {

struct ErrorText {
    const char* pszWithDetail;  // printf format taking the detail, or null when the detail is never shown
    const char* pszFixed;       // text used when there is no detail, or always when pszWithDetail is null
};

// Indexed by code; codes above 12 print nothing.
constexpr ErrorText kErrorTexts[] = {
    {nullptr, nullptr},
    {"Error: %s :cannot open file !!\n", "Error: cannot open file !!\n"},
    {"Error: %s :invalid option !!\n", "Error: invalid option !!\n"},
    {nullptr, "Error: exception handling !!\n"},
    {nullptr, "Error: section not found !!\n"},
    {nullptr, "Error: invalid printer name at rc-file !!\n"},
    {"Error: %s :invalid format found in paperinf !!\n", nullptr},
    {"Error: %s: paper info not found in paperinf !!\n", nullptr},
    {"Error: %s: this model is not supported !!\n", nullptr},
    {nullptr, "Error: memory allocation failed !!\n"},
    {nullptr, "Error: error occurred at print phase !!\n"},
    {"Error: %s :prohibited item is selected !!\n", "Error: prohibited item is selected !!\n"},
    {"Error: %s :out of setting range !!\n", "Error: out of setting range !!\n"},
};

constexpr uint32_t kLastPrintedCode = sizeof(kErrorTexts) / sizeof(kErrorTexts[0]) - 1;

}  // namespace

uint32_t PrintErrorMessage(uint32_t nCode, const char* pszDetail) {
    if (nCode == kErrNone || nCode > kLastPrintedCode) return nCode;
    const ErrorText& text = kErrorTexts[nCode];
    if (text.pszWithDetail != nullptr && (pszDetail != nullptr || text.pszFixed == nullptr)) {
        // Codes 6 to 8 always take their detail form; a missing detail prints as empty text.
        std::fprintf(stderr, text.pszWithDetail, pszDetail != nullptr ? pszDetail : "");
    } else {
        std::fputs(text.pszFixed, stderr);
    }
    return nCode;
}
