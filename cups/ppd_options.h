// The PPD's side of the job option table (job/option_table.h), shared by the PPD generator and
// the CUPS filter so that what the PPD offers is exactly what the filter understands.
#pragma once

#include <string>

#include "job/option_table.h"

// The colour mode. CUPS derives a queue's print-color-mode default from this option: colour
// only when the default choice is exactly "RGB"; any other default makes the queue grey and
// adds ColorModel=Gray to every job that names no colour. So the choices are the two CUPS
// knows, and the default RGB means "as the model's stored default says" (colour, automatic
// colour/grey, or grey when kvprintconf set it); Gray always prints grey. A monochrome model's
// PPD has no colour mode.
constexpr const char* kColorModelKeyword = "ColorModel";
constexpr const char* kColorChoice = "RGB";
constexpr const char* kGreyChoice = "Gray";

// Whether the option is one of the rc file's settings offered as a PPD PickOne option.
inline bool IsPpdSetting(const JobOption& option) { return option.nItem >= 0 && option.pszPpdKeyword != nullptr; }
// Whether it is a PPD option for printfilter's environment (output bin, special red).
inline bool IsPpdEnvironmentOption(const JobOption& option) { return option.nItem < 0 && option.pszPpdKeyword != nullptr; }

// The PPD's word for a setting's choice, and back; the label people see in print dialogs.
inline std::string PpdChoiceFromValue(int nItem, const std::string& value) { return PpdChoiceFromValue(nItem, nullptr, value); }
inline std::string ValueFromPpdChoice(int nItem, const std::string& choice) { return ValueFromPpdChoice(nItem, nullptr, choice); }
inline std::string PpdChoiceLabel(int nItem, const std::string& value, const std::string& display) {
    return ChoiceLabel(nItem, nullptr, value, display);
}
