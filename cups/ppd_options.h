// How the PPD's options map onto the settings items: shared by the PPD generator and the CUPS
// filter so that what the PPD offers is exactly what the filter understands.
#pragma once

#include <string>

#include "kvfiletool/settings_table.h"

// The choice that stands for the model's stored default (its rc file, set with kvprintconf).
// It is the PPD's default for every option that has it, so a queue follows kvprintconf until
// its administrator picks another default.
constexpr const char* kModelDefaultChoice = "PrinterDefault";
constexpr const char* kModelDefaultLabel = "Printer's Default (kvprintconf)";

// One PPD option: its keyword, its label, the settings item it sets, and the default choice
// that stands for the model's stored default.
struct PpdOption {
    const char* pszKeyword;
    const char* pszLabel;
    int nItem;
    const char* pszModelDefault = kModelDefaultChoice;
};

// Every option of the PPD besides PageSize and the colour mode (ColorModel, which CUPS maps
// to print-color-mode, see below), in the order the PPD lists them. Duplex may only have CUPS's
// three standard choices, so its default None stands for the model's default there: a job's
// sides (or an administrator's sides-default) still chooses one-sided.
constexpr PpdOption kPpdOptions[] = {
    {"MediaType", "Media Type", kItemMediaType},
    {"InputSlot", "Media Source", kItemInputSlot},
    {"Duplex", "2-Sided Printing", kItemDuplex, "None"},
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

// The colour mode. CUPS derives a queue's print-color-mode default from this option: colour
// only when the default choice is exactly "RGB"; any other default makes the queue grey and
// adds ColorModel=Gray to every job that names no colour. So the choices are the two CUPS
// knows, and the default RGB means "as the model's stored default says" (colour, automatic
// colour/grey, or grey when kvprintconf set it); Gray always prints grey.
constexpr const char* kColorModelKeyword = "ColorModel";
constexpr const char* kColorChoice = "RGB";
constexpr const char* kGreyChoice = "Gray";

// Output bin (OUTPUTTRAY of printfilter) and special red (KVREDVAL): not in the rc file, so
// their defaults are the printer's own.
constexpr const char* kOutputBinKeyword = "OutputBin";
constexpr const char* kSpecialRedKeyword = "KVSpecialRed";

// The PPD's word for a setting's choice, and back. Most choices keep their value string;
// Collate uses the Boolean True and False.
std::string PpdChoiceFromValue(int nItem, const std::string& value);
std::string ValueFromPpdChoice(int nItem, const std::string& choice);

// The label people see for a choice in print dialogs; the settings table's display string
// unless the PPD words it better (the table's strings stay as kvprintconf shows them).
std::string PpdChoiceLabel(int nItem, const std::string& value, const std::string& display);
