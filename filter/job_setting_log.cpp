// Building the job setting log from a job's settings.
#include "filter/job_setting_log.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>

namespace {

// The log's own numbering for the codes 1..N of an option; codes outside get nDefault.
template <size_t N>
int LookupFromOne(const int (&table)[N], int16_t nCode, int nDefault) {
    // Subtracting 1 and going unsigned folds both range checks into one comparison: code 1 gives
    // index 0, while code 0 wraps to 65535 and negative codes also land far beyond N, so they take
    // nDefault.
    const uint16_t nIndex = static_cast<uint16_t>(nCode - 1);
    return nIndex < N ? table[nIndex] : nDefault;
}

// The position is the code, so entries must not be reordered. Code 13 gives 261, logged as
// 00000105; code 4 gives 0, the same as an unknown code.
constexpr int kLogMedia[] = {4, 1, 2, 0, 9, 5, 6, 8, 7, 10, 11, 12, 261, 280, 273, 283, 279, 272, 282};
// These values pass through uint8_t on their way to two digits, so an entry must stay below 256.
constexpr int kLogColorMatching[] = {2, 4, 1};
constexpr int kLogSource[] = {1, 2, 256, 257, 270, 258, 4};
constexpr int kLogSourceDefault = 7;  // AutoSelect and unknown slots
// Indexed by the code itself, not by code minus 1 as the tables above are.
constexpr int kLogQuality[] = {1, 2, 3};  // Draft, Normal, Fine by their codes 0, 1, 2

struct PaperCodeSwap {
    int16_t nPageSize;
    int16_t nLogValue;
};
// Paper codes that the log numbers differently; every other code goes in unchanged.
constexpr PaperCodeSwap kLogPaper[] = {{13, 34},   {34, 13},   {69, 88},   {74, 270}, {75, 269},
                                       {77, 268}, {78, 309}, {79, 310}, {295, 261}};

// The search returns at the first match on the original code, so the pair 13 and 34 trades places
// without 13 being mapped to 34 and back again.
int16_t LogPaperValue(int16_t nPageSize) {
    for (const PaperCodeSwap& swap : kLogPaper) {
        if (swap.nPageSize == nPageSize) return swap.nLogValue;
    }
    return nPageSize;
}

const char* LogDuplex(int16_t nDuplex) {
    switch (nDuplex) {
        case 1: return "0102";  // DuplexTumble: duplex on, short-edge binding
        case 2: return "0100";  // DuplexNoTumble: duplex on, long-edge binding
        default: return "0000";
    }
}

uint8_t LogImproveOutput(int16_t nImproveOutput) {
    switch (nImproveOutput) {
        case 1: return 0x01;  // KVLessPaperCurl
        case 2: return 0x10;  // KVFixIntensity
        default: return 0;
    }
}

// Reduces any nonzero value to 1 before the narrowing to uint8_t, which would otherwise turn 256
// into 00.
std::string OnOff(int nValue) {
    return FormatHex2(nValue != 0 ? 1 : 0);
}

}  // namespace

std::string FormatHex2(uint8_t nValue) {
    char szText[8];
    std::snprintf(szText, sizeof(szText), "%02X", static_cast<unsigned>(nValue));
    return szText;
}

// The step through uint16_t stops sign extension: -5 becomes FFFB, whereas widening it directly
// would ask for eight digits and upset the log's fixed width.
std::string FormatHex4(int16_t nValue) {
    char szText[8];
    std::snprintf(szText, sizeof(szText), "%04X", static_cast<unsigned>(static_cast<uint16_t>(nValue)));
    return szText;
}

std::string FormatHex8(uint32_t nValue) {
    char szText[16];
    std::snprintf(szText, sizeof(szText), "%08X", static_cast<unsigned>(nValue));
    return szText;
}

// Fields have no separators and are found by position alone, so each append must keep its width
// and place. The widths add up as 10 up to the media type, 8 for it, 10 to the enhance flag, 20
// for the five adjustments and 30 for the rest.
std::string MakeJobSettingLog(const JobSettings& settings, int bHold, int nOutBin) {
    std::string log = "F230";
    log += std::to_string(4) + std::to_string(0);
    log += "3623";
    log += FormatHex8(static_cast<uint32_t>(LookupFromOne(kLogMedia, settings.nMediaType, 0)));
    // A negative resolution becomes a large index here, so it fails the range test and logs 2, as
    // code 1 does.
    const uint16_t nQualityIndex = static_cast<uint16_t>(settings.nResolution);
    log += FormatHex4(static_cast<int16_t>(nQualityIndex < 3 ? kLogQuality[nQualityIndex] : 2));
    log += FormatHex2(static_cast<uint8_t>(LookupFromOne(kLogColorMatching, settings.nColorMatching, 0)));
    log += OnOff(settings.nGray);
    log += OnOff(settings.nEnhanceBlkPrt);
    for (int16_t nValue : {settings.nBrightness, settings.nContrast, settings.nRedKey, settings.nGreenKey,
                           settings.nBlueKey}) {
        log += FormatHex4(nValue);
    }
    log += FormatHex4(LogPaperValue(settings.nPageSize));
    log += FormatHex4(settings.nMonoColor == 0 ? 1 : 2);
    log += LogDuplex(settings.nDuplex);
    log += FormatHex4(static_cast<int16_t>(LookupFromOne(kLogSource, settings.nInputSlot, kLogSourceDefault)));
    log += OnOff(settings.nTonerSaveMode);
    log += OnOff(bHold);
    log += FormatHex4(static_cast<int16_t>(nOutBin));
    log += FormatHex2(LogImproveOutput(settings.nImproveOutput));
    log += OnOff(settings.nSkipBlank);
    log += "00";  // reserved
    return log;
}

int16_t GetJobSettingLog(const JobSettings& settings, int bHold, int nOutBin, char* pszBuf, size_t nSize) {
    const std::string log = MakeJobSettingLog(settings, bHold, nOutBin);
    std::strncpy(pszBuf, log.c_str(), nSize);
    // The length does not depend on nSize, so a result above nSize tells the caller that the copy
    // was cut short.
    return static_cast<int16_t>(log.size());
}
