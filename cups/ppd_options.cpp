// Mapping between PPD choices and settings value strings.
#include "ppd_options.h"

namespace {

struct ChoiceName {
    int nItem;
    const char* pszValue;
    const char* pszPpdChoice;
};

constexpr ChoiceName kRenamedChoices[] = {
    {kItemMonoColor, "FullColor", "RGB"}, {kItemMonoColor, "Mono", "Gray"},
    {kItemCollate, "ON", "True"},         {kItemCollate, "OFF", "False"},
};

}  // namespace

std::string PpdChoiceFromValue(int nItem, const std::string& value) {
    for (const ChoiceName& name : kRenamedChoices) {
        if (name.nItem == nItem && value == name.pszValue) return name.pszPpdChoice;
    }
    return value;
}

std::string ValueFromPpdChoice(int nItem, const std::string& choice) {
    for (const ChoiceName& name : kRenamedChoices) {
        if (name.nItem == nItem && choice == name.pszPpdChoice) return name.pszValue;
    }
    return choice;
}
