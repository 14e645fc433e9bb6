// How the PPD's options map onto the settings items: shared by the PPD generator and the CUPS
// filter so that what the PPD offers is exactly what the filter understands.
#pragma once

#include <string>

#include "kvfiletool/settings_table.h"

// One PPD option: its keyword, its label, and the settings item it sets.
struct PpdOption {
    const char* pszKeyword;
    const char* pszLabel;
    int nItem;
};

// Every option of the PPD besides PageSize, in the order the PPD lists them.
constexpr PpdOption kPpdOptions[] = {
    {"MediaType", "Media Type", kItemMediaType},
    {"InputSlot", "Media Source", kItemInputSlot},
    {"Duplex", "2-Sided Printing", kItemDuplex},
    {"ColorModel", "Color Mode", kItemMonoColor},
    {"Collate", "Collate Copies", kItemCollate},
    {"KVResolution", "Print Quality", kItemResolution},
    {"KVColorMatching", "Color Matching", kItemColorMatching},
    {"KVGray", "Improve Gray", kItemGray},
    {"KVEnhanceBlkPrt", "Enhance Black Printing", kItemEnhanceBlkPrt},
    {"TonerSaveMode", "Toner Save", kItemTonerSaveMode},
    {"KVImproveOutput", "Improve Output", kItemImproveOutput},
    {"KVReverse", "Reverse Order", kItemReverse},
    {"KVSkipBlank", "Skip Blank Pages", kItemSkipBlank},
};

// The PPD's word for a setting's choice, and back. Most choices keep their value string;
// ColorModel uses the usual RGB and Gray, Collate the Boolean True and False.
std::string PpdChoiceFromValue(int nItem, const std::string& value);
std::string ValueFromPpdChoice(int nItem, const std::string& choice);
