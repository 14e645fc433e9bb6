// Mapping between PPD choices and settings value strings, and the PPD's labels for people.
#include "ppd_options.h"

#include <cstring>

namespace {

// One row serves both directions, so within an item each value and each choice must appear once
// for the mapping to be reversible.
struct ChoiceName {
    int nItem;
    const char* pszValue;
    const char* pszPpdChoice;
};

constexpr ChoiceName kRenamedChoices[] = {
    {kItemCollate, "ON", "True"},
    {kItemCollate, "OFF", "False"},
};

// The first matching row wins. Rows for one item must stand before the -1 rows, or Collate's "ON"
// would be labelled "On" instead of "Yes".
struct ChoiceLabel {
    int nItem;  // -1: any item
    const char* pszValue;
    const char* pszLabel;
};

// Labels for print dialogs where the settings table's display string is a code or a slip.
constexpr ChoiceLabel kLabels[] = {
    {kItemDuplex, "None", "Off (1-Sided)"},
    {kItemDuplex, "DuplexTumble", "Short-Edge Binding"},
    {kItemDuplex, "DuplexNoTumble", "Long-Edge Binding"},
    {kItemImproveOutput, "OFF", "Off"},
    {kItemMediaType, "Env", "Envelope"},
    {kItemMediaType, "EnvThin", "Thin Envelope"},
    {kItemMediaType, "EnvThick", "Thick Envelope"},
    {kItemMediaType, "PostCard", "Postcard"},
    {kItemPageSize, "Postcard", "Postcard"},
    {kItemPageSize, "Kv3x5", "3 x 5 in"},
    {kItemPageSize, "210x270mm", "210 x 270 mm"},
    {kItemPageSize, "195x270mm", "16K (195 x 270 mm)"},
    {kItemCollate, "ON", "Yes"},
    {kItemCollate, "OFF", "No"},
    {-1, "OFF", "Off"},
    {-1, "ON", "On"},
};

}  // namespace

// Values without a row pass unchanged: Collate's "ON" becomes "True", while "ON" of another item
// stays "ON".
std::string PpdChoiceFromValue(int nItem, const std::string& value) {
    for (const ChoiceName& name : kRenamedChoices) {
        if (name.nItem == nItem && value == name.pszValue) return name.pszPpdChoice;
    }
    return value;
}

// The comparison is case-sensitive, so "true" for Collate comes back as "true", not as "ON".
std::string ValueFromPpdChoice(int nItem, const std::string& choice) {
    for (const ChoiceName& name : kRenamedChoices) {
        if (name.nItem == nItem && choice == name.pszPpdChoice) return name.pszValue;
    }
    return choice;
}

// Takes the settings value, not the PPD choice: Collate must be passed as "ON", since "True"
// matches no row and would yield the display string.
std::string PpdChoiceLabel(int nItem, const std::string& value, const std::string& display) {
    for (const ChoiceLabel& label : kLabels) {
        if ((label.nItem == nItem || label.nItem == -1) && value == label.pszValue) return label.pszLabel;
    }
    return display;
}
