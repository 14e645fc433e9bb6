// The job options and their names (see option_table.h).
#include "job/option_table.h"

#include <cstring>

// Holds two constant tables, one of options and one of their choices, and the lookups that
// translate a choice between its names. The tables are joined by the settings item, or by the
// environment variable's name when the item is -1. The value string is the hub: PPD words and IPP
// keywords are each turned into it and back, so going from one to the other takes two lookups. A
// null PPD word or label falls back to the caller's text, while a null IPP keyword means there is
// none. The lookups only read the tables, so they need no order of calls.
const JobOption kJobOptions[] = {
    {kItemMediaType, nullptr, "Media Type", "MediaType", kModelDefaultChoice, 20 + kItemMediaType, "media-type", IppForm::kStandard},
    {kItemInputSlot, nullptr, "Media Source", "InputSlot", kModelDefaultChoice, 20 + kItemInputSlot, "media-source", IppForm::kStandard},
    // Duplex may only have CUPS's three standard choices, so its default None stands for the
    // model's default there: a job's sides (or an administrator's sides-default) still decides.
    {kItemDuplex, nullptr, "2-Sided Printing", "Duplex", "None", 20 + kItemDuplex, "sides", IppForm::kStandard},
    {kItemCollate, nullptr, "Collate Copies", "Collate", kModelDefaultChoice, 20 + kItemCollate, "multiple-document-handling",
     IppForm::kStandard},
    {kItemResolution, nullptr, "Print Quality", "KVResolution", kModelDefaultChoice, 20 + kItemResolution, "print-quality",
     IppForm::kStandard},
    {kItemColorMatching, nullptr, "Color Matching", "KVColorMatching", kModelDefaultChoice, 20 + kItemColorMatching,
     "color-matching", IppForm::kKeyword},
    {kItemGray, nullptr, "Improve Gray", "KVGray", kModelDefaultChoice, 20 + kItemGray, "improve-gray", IppForm::kBoolean},
    {kItemEnhanceBlkPrt, nullptr, "Enhance Black Printing", "KVEnhanceBlkPrt", kModelDefaultChoice, 20 + kItemEnhanceBlkPrt,
     "enhance-black-printing", IppForm::kBoolean},
    {kItemTonerSaveMode, nullptr, "Toner Save", "TonerSaveMode", kModelDefaultChoice, 20 + kItemTonerSaveMode, "toner-save",
     IppForm::kBoolean},
    {kItemImproveOutput, nullptr, "Improve Output", "KVImproveOutput", kModelDefaultChoice, 20 + kItemImproveOutput,
     "improve-output", IppForm::kKeyword},
    {kItemReverse, nullptr, "Reverse Order", "KVReverse", kModelDefaultChoice, 20 + kItemReverse, "reverse-order",
     IppForm::kBoolean},
    {kItemSkipBlank, nullptr, "Skip Blank Pages", "KVSkipBlank", kModelDefaultChoice, 20 + kItemSkipBlank, "skip-blank-pages",
     IppForm::kBoolean},
    // Not in the rc file: the printer's own defaults.
    {-1, "OUTPUTTRAY", "Output Bin", "OutputBin", "Auto", 45, "output-bin", IppForm::kStandard},
    {-1, "KVREDVAL", "Special Red", "KVSpecialRed", "Off", 46, "special-red", IppForm::kKeyword, true},
    // Numbers: a CUPS job option by the item's name (-o Brightness=5), a vendor attribute over IPP.
    {kItemBrightness, nullptr, "Brightness", nullptr, nullptr, 0, "brightness", IppForm::kNumber},
    {kItemContrast, nullptr, "Contrast", nullptr, nullptr, 0, "contrast", IppForm::kNumber},
    {kItemRedKey, nullptr, "Red Density", nullptr, nullptr, 0, "red-key", IppForm::kNumber},
    {kItemGreenKey, nullptr, "Green Density", nullptr, nullptr, 0, "green-key", IppForm::kNumber},
    {kItemBlueKey, nullptr, "Blue Density", nullptr, nullptr, 0, "blue-key", IppForm::kNumber},
    {kItemSaturation, nullptr, "Saturation", nullptr, nullptr, 0, "saturation", IppForm::kNumber},
};
// The header declares the array without a size, so other files need this count to walk it.
const int kJobOptionCount = static_cast<int>(sizeof(kJobOptions) / sizeof(kJobOptions[0]));

// Registered IPP keywords where one fits; the others are our own. Labels where the settings
// table's display string is a code or a slip.
const JobChoice kJobChoices[] = {
    {kItemMediaType, nullptr, "Plain", nullptr, nullptr, "stationery"},
    {kItemMediaType, nullptr, "Thin", nullptr, nullptr, "stationery-lightweight"},
    {kItemMediaType, nullptr, "Thick", nullptr, nullptr, "stationery-heavyweight"},
    {kItemMediaType, nullptr, "Thicker", nullptr, nullptr, "cardstock"},
    {kItemMediaType, nullptr, "BOND", nullptr, nullptr, "stationery-bond"},
    {kItemMediaType, nullptr, "Recycled", nullptr, nullptr, "stationery-recycled"},
    {kItemMediaType, nullptr, "Env", nullptr, "Envelope", "envelope"},
    {kItemMediaType, nullptr, "EnvThin", nullptr, "Thin Envelope", "envelope-lightweight"},
    {kItemMediaType, nullptr, "EnvThick", nullptr, "Thick Envelope", "envelope-heavyweight"},
    {kItemMediaType, nullptr, "PostCard", nullptr, "Postcard", "postcard"},
    {kItemMediaType, nullptr, "Label", nullptr, nullptr, "labels"},
    {kItemMediaType, nullptr, "Glossy", nullptr, nullptr, "photographic-glossy"},
    {kItemInputSlot, nullptr, "AutoSelect", nullptr, nullptr, "auto"},
    {kItemInputSlot, nullptr, "Tray1", nullptr, nullptr, "tray-1"},
    {kItemInputSlot, nullptr, "Tray2", nullptr, nullptr, "tray-2"},
    {kItemInputSlot, nullptr, "Tray3", nullptr, nullptr, "tray-3"},
    {kItemInputSlot, nullptr, "Tray4", nullptr, nullptr, "tray-4"},
    {kItemInputSlot, nullptr, "Tray5", nullptr, nullptr, "tray-5"},
    {kItemInputSlot, nullptr, "MPTray", nullptr, nullptr, "by-pass-tray"},
    {kItemInputSlot, nullptr, "Manual", nullptr, nullptr, "manual"},
    {kItemDuplex, nullptr, "None", nullptr, "Off (1-Sided)", nullptr},
    {kItemDuplex, nullptr, "DuplexTumble", nullptr, "Short-Edge Binding", nullptr},
    {kItemDuplex, nullptr, "DuplexNoTumble", nullptr, "Long-Edge Binding", nullptr},
    {kItemCollate, nullptr, "ON", "True", "Yes", nullptr},
    {kItemCollate, nullptr, "OFF", "False", "No", nullptr},
    {kItemColorMatching, nullptr, "Auto", nullptr, nullptr, "auto"},
    {kItemColorMatching, nullptr, "Normal", nullptr, nullptr, "normal"},
    {kItemColorMatching, nullptr, "Vivid", nullptr, nullptr, "vivid"},
    {kItemColorMatching, nullptr, "None", nullptr, nullptr, "none"},
    {kItemImproveOutput, nullptr, "OFF", nullptr, "Off", "off"},
    {kItemImproveOutput, nullptr, "KVLessPaperCurl", nullptr, nullptr, "less-paper-curl"},
    {kItemImproveOutput, nullptr, "KVFixIntensity", nullptr, nullptr, "fix-intensity"},
    {kItemPageSize, nullptr, "Postcard", nullptr, "Postcard", nullptr},
    {kItemPageSize, nullptr, "Kv3x5", nullptr, "3 x 5 in", nullptr},
    {kItemPageSize, nullptr, "210x270mm", nullptr, "210 x 270 mm", nullptr},
    {kItemPageSize, nullptr, "195x270mm", nullptr, "16K (195 x 270 mm)", nullptr},
    {-1, "OUTPUTTRAY", "", "Auto", "Automatic", "auto"},
    {-1, "OUTPUTTRAY", "OFF", "Upper", "Upper Bin", "top"},
    {-1, "KVREDVAL", "", "Off", "Off", "off"},
    {-1, "KVREDVAL", "RECOMMEND", "Recommend", "Recommended", "recommend"},
    {kAnyItem, nullptr, "OFF", nullptr, "Off", nullptr},
    {kAnyItem, nullptr, "ON", nullptr, "On", nullptr},
};
const int kJobChoiceCount = static_cast<int>(sizeof(kJobChoices) / sizeof(kJobChoices[0]));

namespace {

// With a real item only the item numbers are compared and pszEnvironment is ignored; otherwise the
// variable names must match. A kAnyItem row (-2) matches on neither path, which is why FindChoice
// looks for those rows separately.
bool SameOption(const JobChoice& choice, int nItem, const char* pszEnvironment) {
    if (nItem >= 0) return choice.nItem == nItem;
    return choice.nItem == -1 && pszEnvironment != nullptr && choice.pszEnvironment != nullptr &&
           std::strcmp(choice.pszEnvironment, pszEnvironment) == 0;
}

// The option's own row for the value, or else (for an item) the row every item shares.
const JobChoice* FindChoice(int nItem, const char* pszEnvironment, const std::string& value) {
    // The option's own rows go first so that they win over the shared ones: "ON" for Collate finds
    // the row labelled "Yes", while "ON" for Improve Gray has no row of its own and ends at the
    // shared "On".
    for (const JobChoice& choice : kJobChoices) {
        if (SameOption(choice, nItem, pszEnvironment) && value == choice.pszValue) return &choice;
    }
    // Environment options have no shared rows, so an unlisted value such as a special red number
    // ends here.
    if (nItem < 0) return nullptr;
    for (const JobChoice& choice : kJobChoices) {
        if (choice.nItem == kAnyItem && value == choice.pszValue) return &choice;
    }
    return nullptr;
}

}  // namespace

// Number options have a null keyword, which must be passed over before strcmp. pszPpdKeyword
// itself must not be null.
const JobOption* FindOptionByPpd(const char* pszPpdKeyword) {
    for (const JobOption& option : kJobOptions) {
        if (option.pszPpdKeyword != nullptr && std::strcmp(option.pszPpdKeyword, pszPpdKeyword) == 0) return &option;
    }
    return nullptr;
}

// For Collate "ON" gives "True", and for OUTPUTTRAY the empty value gives "Auto". "Vivid" has a
// row but no PPD word, so it comes back unchanged, as does a value with no row.
std::string PpdChoiceFromValue(int nItem, const char* pszEnvironment, const std::string& value) {
    const JobChoice* pChoice = FindChoice(nItem, pszEnvironment, value);
    return pChoice != nullptr && pChoice->pszPpd != nullptr ? pChoice->pszPpd : value;
}

// Searches the option's own rows only; the shared rows have no PPD word to match. "Upper" for
// OUTPUTTRAY gives "OFF", and "Auto" gives "", which is a real result meaning unset. A word
// without a match, such as "Tray1" or kModelDefaultChoice, is returned as it stands, so the caller
// must deal with the model's default itself.
std::string ValueFromPpdChoice(int nItem, const char* pszEnvironment, const std::string& choice) {
    for (const JobChoice& entry : kJobChoices) {
        if (SameOption(entry, nItem, pszEnvironment) && entry.pszPpd != nullptr && choice == entry.pszPpd) return entry.pszValue;
    }
    return choice;
}

// The media type "Env" has a label and becomes "Envelope"; "Thin" has none and keeps the display
// string passed in.
std::string ChoiceLabel(int nItem, const char* pszEnvironment, const std::string& value, const std::string& display) {
    const JobChoice* pChoice = FindChoice(nItem, pszEnvironment, value);
    return pChoice != nullptr && pChoice->pszLabel != nullptr ? pChoice->pszLabel : display;
}

// Null can mean an unknown value or a row without a keyword, as with the Duplex choices. A keyword
// returned is a string of the constant table, so the caller must not free it.
const char* IppKeywordForChoice(int nItem, const char* pszEnvironment, const char* pszValue) {
    if (pszValue == nullptr) return nullptr;
    for (const JobChoice& choice : kJobChoices) {
        if (SameOption(choice, nItem, pszEnvironment) && std::strcmp(choice.pszValue, pszValue) == 0) return choice.pszIpp;
    }
    return nullptr;
}

// Test the result for null, not for emptiness: "auto" for OUTPUTTRAY returns "", the value for
// unset, while an unknown keyword returns null. The comparison is case-sensitive.
const char* ChoiceForIppKeyword(int nItem, const char* pszEnvironment, const char* pszKeyword) {
    if (pszKeyword == nullptr) return nullptr;
    for (const JobChoice& choice : kJobChoices) {
        if (SameOption(choice, nItem, pszEnvironment) && choice.pszIpp != nullptr && std::strcmp(choice.pszIpp, pszKeyword) == 0) {
            return choice.pszValue;
        }
    }
    return nullptr;
}

// Goes through the options in table order and writes one line for each vendor attribute, followed
// by its choices when it is a keyword attribute.
std::string WebLabels(const RcInfo& settings) {
    std::string strings;
    const auto add = [&strings](const std::string& key, const std::string& label) {
        // For example, toner-save gives "toner-save" = "Toner Save"; and a line feed.
        strings += "\"" + key + "\" = \"" + label + "\";\n";
    };
    for (const JobOption& option : kJobOptions) {
        // Standard attributes get no line, so media-type and sides are left out here.
        if (option.pszIpp == nullptr || option.ippForm == IppForm::kNone || option.ippForm == IppForm::kStandard) continue;
        std::string label = option.pszLabel;
        if (option.ippForm == IppForm::kNumber && option.nItem >= 0) {
            // The item number is used directly as an index, so settings.pItems must be laid out by
            // item number. With limits of -5 and 5 the label would read "Brightness (-5 to 5)".
            const SettingItem& item = settings.pItems[option.nItem];
            label += " (" + std::to_string(item.nMin) + " to " + std::to_string(item.nMax) + ")";
        }
        add(option.pszIpp, label);
        // Booleans and numbers have no named choices, so their attribute line is all they get.
        if (option.ippForm != IppForm::kKeyword) continue;
        for (const JobChoice& choice : kJobChoices) {
            // A choice without a keyword has no key to be labelled under. For special-red this
            // leaves "off" and "recommend"; its numeric values have no rows.
            if (!SameOption(choice, option.nItem, option.pszEnvironment) || choice.pszIpp == nullptr) continue;
            // The label is settled in three steps: the value string, replaced by the settings
            // table's display string if the item lists that value, replaced in turn by the label
            // in kJobChoices if there is one.
            std::string display = choice.pszValue;
            // An environment option has nItem -1, which must not be used to index pItems; its
            // display stays the value string.
            if (option.nItem >= 0) {
                const SettingItem& item = settings.pItems[option.nItem];
                for (int i = 0; i < item.nCount; ++i) {
                    if (std::strcmp(item.ppszValue[i], choice.pszValue) == 0) display = item.ppszDisplay[i];
                }
            }
            // The attribute and the keyword are joined with a dot: the "RECOMMEND" row of KVREDVAL
            // becomes "special-red.recommend" with the label "Recommended".
            add(std::string(option.pszIpp) + "." + choice.pszIpp, ChoiceLabel(option.nItem, option.pszEnvironment, choice.pszValue, display));
        }
    }
    return strings;
}
