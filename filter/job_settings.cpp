// Loading one job's settings: the rc file's options and the selected paper size's geometry.
#include "filter/job_settings.h"

#include <cstring>

#include "kvfiletool/settings_text.h"
#include "filter/paper_info.h"

namespace {

// Pairs a member of JobSettings with its item number, so that one loop can fill many fields. Only
// int16_t members fit the pointer type.
struct InnerValueField {
    int16_t JobSettings::*pField;
    int nItem;
};

// Choice items, whose values go through GetPjpInnerValue. An item listed here instead of in the
// numerical table would be stored as an inner value.
constexpr InnerValueField kInnerValueFields[] = {
    {&JobSettings::nMediaType, kItemMediaType},     {&JobSettings::nResolution, kItemResolution},
    {&JobSettings::nDuplex, kItemDuplex},           {&JobSettings::nReverse, kItemReverse},
    {&JobSettings::nPageSize, kItemPageSize},       {&JobSettings::nInputSlot, kItemInputSlot},
    {&JobSettings::nMonoColor, kItemMonoColor},     {&JobSettings::nCollate, kItemCollate},
    {&JobSettings::nColorMatching, kItemColorMatching}, {&JobSettings::nTonerSaveMode, kItemTonerSaveMode},
    {&JobSettings::nEnhanceBlkPrt, kItemEnhanceBlkPrt}, {&JobSettings::nGray, kItemGray},
    {&JobSettings::nImproveOutput, kItemImproveOutput}, {&JobSettings::nSkipBlank, kItemSkipBlank},
};

constexpr InnerValueField kNumericalFields[] = {
    {&JobSettings::nCopies, kItemCopies},       {&JobSettings::nBrightness, kItemBrightness},
    {&JobSettings::nContrast, kItemContrast},   {&JobSettings::nRedKey, kItemRedKey},
    {&JobSettings::nGreenKey, kItemGreenKey},   {&JobSettings::nBlueKey, kItemBlueKey},
    {&JobSettings::nSaturation, kItemSaturation},
};

}  // namespace

// The rc file is parsed into the program's shared record first. If that fails, its code is
// returned and pSettings keeps what the command line put there.
uint32_t LoadJobSettings(JobSettings* pSettings) {
    RcInfo* pRcInfo = GetProgramRcInfo();
    if (uint32_t nResult = ReadRcFile(pSettings->pszRcPath, pRcInfo)) return nResult;
    return FillJobSettings(pRcInfo, pSettings);
}

uint32_t FillJobSettings(const RcInfo* pRcInfo, JobSettings* pSettings) {
    std::memcpy(pSettings->szPrinterName, pRcInfo->szPrinterName, sizeof(pSettings->szPrinterName));
    // The copy above takes the whole array, whether or not it holds a terminator, so the last byte
    // is forced to NUL and a name keeps at most kPrinterNameSize - 1 characters.
    pSettings->szPrinterName[kPrinterNameSize - 1] = '\0';
    for (const InnerValueField& field : kInnerValueFields) {
        pSettings->*field.pField = static_cast<int16_t>(GetPjpInnerValue(field.nItem, pRcInfo));
    }
    for (const InnerValueField& field : kNumericalFields) {
        // Numerical items are used as stored, with the item number as direct index into pItems.
        pSettings->*field.pField = pRcInfo->pItems[field.nItem].nValue;
    }
    // Both paper readers receive pSettings, so they run once the options are in it. A failure
    // leaves those options filled but nBytesPerLine not yet computed.
    if (uint32_t nResult = ReadPaperInfFile(pSettings->pszPaperInfPath, pSettings, pRcInfo)) return nResult;
    if (uint32_t nResult = ReadPaperGeometry(pSettings->pszPaperInfPath, pSettings, pRcInfo)) return nResult;
    // Must follow the paper readers, which supply the pixel width. At three bytes per pixel, a
    // width of 4960 gives 14880; the largest int16_t width gives 98301, too much for 16 bits.
    pSettings->nBytesPerLine = static_cast<int64_t>(pSettings->nPixelWidth) * 3;
    return 0;
}
