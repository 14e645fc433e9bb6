// Resolving a CUPS job's settings: job option, queue default, model default.
#include "cups/job_options.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "cups/ppd_options.h"

namespace {


bool ApplyChoice(RcInfo* pRcInfo, int nItem, const std::string& value) {
    if (SetSelectionParam(nItem, value.c_str(), pRcInfo, true) == 0) return true;
    std::fprintf(stderr, "ERROR: %s=%s is not available on this printer\n", pRcInfo->pItems[nItem].pszName,
                 Printable(value.c_str()).c_str());
    return false;
}

bool ApplyNumber(RcInfo* pRcInfo, int nItem, const char* pszValue) {
    if (SetNumericalParam(nItem, pszValue, pRcInfo, true) == 0) return true;
    const SettingItem& item = pRcInfo->pItems[nItem];
    std::fprintf(stderr, "ERROR: %s=%s is outside %d to %d on this printer\n", item.pszName, Printable(pszValue).c_str(),
                 item.nMin, item.nMax);
    return false;
}

// The choice in force for a PPD option: the job's (CUPS marks job options, including IPP
// attributes such as sides, collate, media or output-bin), else the queue's default. Empty when
// that choice stands for the model's default (modelDefault), or when the PPD lacks the option.
std::string ChoiceInForce(ppd_file_t* pPpd, const char* pszKeyword, const char* pszModelDefault) {
    const ppd_option_t* pOption = ppdFindOption(pPpd, pszKeyword);
    if (pOption == nullptr) return "";
    const ppd_choice_t* pMarked = ppdFindMarkedChoice(pPpd, pszKeyword);
    const std::string choice = pMarked != nullptr ? pMarked->choice : pOption->defchoice;
    if (choice == kModelDefaultChoice) return "";
    if (pMarked == nullptr && pszModelDefault != nullptr && choice == pszModelDefault) return "";
    return choice;
}

// The colour mode. cupsd adds the queue's print-color-mode to every job and, for monochrome,
// ColorModel=Gray; print-color-mode=color reaches the filter without a ColorModel, and on a
// colour queue it cannot be told from a job that named no colour, so there the model's default
// decides. A job's own ColorModel comes first: cupsd may pass the queue's print-color-mode
// beside it.
bool ApplyColourMode(ppd_file_t* pPpd, int nOptions, cups_option_t* pOptions, RcInfo* pRcInfo) {
    const char* pszJobChoice = cupsGetOption(kColorModelKeyword, nOptions, pOptions);
    const ppd_choice_t* pMarked = ppdFindMarkedChoice(pPpd, kColorModelKeyword);
    std::string choice = pszJobChoice != nullptr ? pszJobChoice : (pMarked != nullptr ? pMarked->choice : "");
    const char* pszMode = cupsGetOption("print-color-mode", nOptions, pOptions);
    if (choice.empty() && pszMode != nullptr && std::strcmp(pszMode, "monochrome") == 0) choice = kGreyChoice;
    if (choice.empty()) {
        const ppd_option_t* pOption = ppdFindOption(pPpd, kColorModelKeyword);
        if (pOption != nullptr && std::strcmp(pOption->defchoice, kGreyChoice) == 0) {
            // A grey queue: print-color-mode=color can only be the job's own choice.
            choice = pszMode != nullptr && std::strcmp(pszMode, "color") == 0 ? kColorChoice : kGreyChoice;
        }
    }
    if (choice.empty() || choice == kModelDefaultChoice) return true;
    if (choice == kColorChoice) return ApplyChoice(pRcInfo, kItemMonoColor, "FullColor");
    if (choice == kGreyChoice) return ApplyChoice(pRcInfo, kItemMonoColor, "Mono");
    std::fprintf(stderr, "ERROR: %s=%s is not available on this printer\n", kColorModelKeyword, Printable(choice.c_str()).c_str());
    return false;
}

// Output bin, special red and the hold PIN: printfilter takes them from its environment.
bool ApplyPrinterExtras(ppd_file_t* pPpd, int nOptions, cups_option_t* pOptions, JobRequest* pRequest) {
    bool bOk = true;
    const JobOption* pBin = FindOptionByPpd("OutputBin");
    const std::string bin = ChoiceInForce(pPpd, pBin->pszPpdKeyword, nullptr);
    if (!bin.empty()) pRequest->outputTray = ValueFromPpdChoice(-1, pBin->pszEnvironment, bin);

    // Special red: a choice, or a number 0..168 given as a job option.
    const JobOption* pRed = FindOptionByPpd("KVSpecialRed");
    const char* pszRed = cupsGetOption(pRed->pszPpdKeyword, nOptions, pOptions);
    // A monochrome model's PPD does not offer it: ignored there, as any option the PPD lacks.
    const bool bOffered = ppdFindOption(pPpd, pRed->pszPpdKeyword) != nullptr;
    const std::string red = !bOffered ? "" : pszRed != nullptr ? pszRed : ChoiceInForce(pPpd, pRed->pszPpdKeyword, nullptr);
    if (!SpecialRedValue(red, &pRequest->specialRed)) {
        std::fprintf(stderr, "ERROR: %s=%s is not available on this printer (Off, Recommend or 0 to %d)\n", pRed->pszPpdKeyword,
                     Printable(red.c_str()).c_str(), kMaxSpecialRed);
        bOk = false;
    }

    // The PIN is checked without ever showing it.
    if (const char* pszPin = cupsGetOption("job-password", nOptions, pOptions)) {
        if (IsValidPin(pszPin)) {
            pRequest->pin = pszPin;
        } else {
            std::fprintf(stderr, "ERROR: The job's PIN (job-password) must be %zu digits\n", kPinDigits);
            bOk = false;
        }
    }
    return bOk;
}

// Options handled by CUPS itself (IPP attributes and CUPS's own options are lower case, most
// with a hyphen: media, sides, number-up, job-uuid, ...) or by this printer.
bool IsKnownOption(ppd_file_t* pPpd, const RcInfo* pRcInfo, const char* pszName) {
    if (ppdFindOption(pPpd, pszName) != nullptr) return true;
    for (int i = 0; i < kItemCount; ++i) {
        if (!IsChoiceItem(i) && std::strcmp(pRcInfo->pItems[i].pszName, pszName) == 0) return true;
    }
    for (const char* p = pszName; *p != '\0'; ++p) {
        if (std::isupper(static_cast<unsigned char>(*p))) return false;
    }
    return true;
}

}  // namespace

#if defined(__SANITIZE_ADDRESS__)
// libcups 2.4 leaks a little inside cupsMarkOptions (strings of the PPD cache it builds, option
// arrays of its preset mapping); ppdClose does not free them and libcups has no frame pointers
// for a narrower match, so the leak checker passes over allocations made inside libcups.
extern "C" const char* __lsan_default_suppressions() { return "leak:libcups.so\n"; }
#endif

std::string Printable(const char* pszText) {
    std::string text;
    for (const char* p = pszText; *p != '\0' && text.size() < 200; ++p) {
        text += (*p >= 0x20 && *p < 0x7F) ? *p : '?';
    }
    return text;
}

bool ApplyJobOptions(ppd_file_t* pPpd, int nOptions, cups_option_t* pOptions, const char* pszCopies, RcInfo* pRcInfo,
                     JobRequest* pRequest) {
    cupsMarkOptions(pPpd, nOptions, pOptions);
    bool bOk = true;
    // The paper size always comes from the queue: CUPS lays the pages out on it before us.
    const std::string size = ChoiceInForce(pPpd, "PageSize", nullptr);
    if (!size.empty()) bOk &= ApplyChoice(pRcInfo, kItemPageSize, size);
    for (int i = 0; i < kJobOptionCount; ++i) {
        const JobOption& option = kJobOptions[i];
        if (!IsPpdSetting(option)) continue;
        // A choice the PPD does not offer would be passed over by CUPS's marking: refuse it.
        const char* pszJobChoice = cupsGetOption(option.pszPpdKeyword, nOptions, pOptions);
        ppd_option_t* pOption = ppdFindOption(pPpd, option.pszPpdKeyword);
        if (pszJobChoice != nullptr && pOption != nullptr && ppdFindChoice(pOption, pszJobChoice) == nullptr) {
            std::fprintf(stderr, "ERROR: %s=%s is not available on this printer\n", option.pszPpdKeyword, Printable(pszJobChoice).c_str());
            bOk = false;
            continue;
        }
        const std::string choice = ChoiceInForce(pPpd, option.pszPpdKeyword, option.pszPpdDefault);
        if (!choice.empty()) bOk &= ApplyChoice(pRcInfo, option.nItem, ValueFromPpdChoice(option.nItem, choice));
    }
    bOk &= ApplyColourMode(pPpd, nOptions, pOptions, pRcInfo);
    for (int i = 0; i < kItemCount; ++i) {
        if (IsChoiceItem(i) || i == kItemCopies) continue;
        if (const char* pszValue = cupsGetOption(pRcInfo->pItems[i].pszName, nOptions, pOptions)) {
            bOk &= ApplyNumber(pRcInfo, i, pszValue);
        }
    }
    // The copies of the job, checked against the model's range (CUPS itself allows up to 9999).
    if (ApplyNumber(pRcInfo, kItemCopies, pszCopies)) {
        pRequest->nCopies = pRcInfo->pItems[kItemCopies].nValue;
    } else {
        bOk = false;
    }
    bOk &= ApplyPrinterExtras(pPpd, nOptions, pOptions, pRequest);
    for (int i = 0; i < nOptions; ++i) {
        if (!IsKnownOption(pPpd, pRcInfo, pOptions[i].name)) {
            std::fprintf(stderr, "DEBUG: Option %s is not one of this printer's; ignored\n", Printable(pOptions[i].name).c_str());
        }
    }
    return bOk;
}
