// Every job option of the driver in one table, with every name it has: the settings item of the
// rc file (or printfilter's environment variable for the options that are not in it), the PPD
// option that offers it, the IPP attribute that carries it, and the label people read in print
// dialogs and in the Printer Application's web interface. The PPD generator, the CUPS filter's
// option reader and the Printer Application's attributes all read this table, so a door offers
// exactly what the other does, under the same label.
#pragma once

#include <string>

#include "kvfiletool/settings_table.h"

// How an option travels over IPP.
enum class IppForm {
    kNone,      // not over IPP
    kStandard,  // a standard attribute that PAPPL itself announces and reads (media-type, sides, ...)
    kKeyword,   // a vendor attribute of keywords
    kBoolean,   // a vendor attribute true or false
    kNumber,    // a vendor attribute, a number in the function list's range
};

// The choice of a PPD option that stands for the model's stored default (its rc file, set
// with kvprintconf): a queue follows kvprintconf until its administrator picks another default.
constexpr const char* kModelDefaultChoice = "PrinterDefault";
constexpr const char* kModelDefaultLabel = "Printer's Default (kvprintconf)";

struct JobOption {
    int nItem;                        // the settings item, or -1 for an environment option
    const char* pszEnvironment;       // printfilter's variable when nItem is -1
    const char* pszLabel;
    const char* pszPpdKeyword;        // the PPD's PickOne option, or null (a number is a job option by its item's name)
    const char* pszPpdDefault;        // the PPD's default choice
    int nPpdOrder;                    // the PPD's OrderDependency
    const char* pszIpp;               // the IPP attribute, or null
    IppForm ippForm;
    bool bColourOnly = false;         // offered by colour models only
};

// Options in the order the PPD lists them, then the numbers.
extern const JobOption kJobOptions[];
extern const int kJobOptionCount;

// One choice of an option: its value (a settings value string, or the environment variable's
// value, "" for unset) and its other names. Null where the value, or the settings table's
// display string, serves.
struct JobChoice {
    int nItem;                  // -1 with pszEnvironment; kAnyItem for every item's choice of that value
    const char* pszEnvironment;
    const char* pszValue;
    const char* pszPpd;
    const char* pszLabel;
    const char* pszIpp;
};
constexpr int kAnyItem = -2;

extern const JobChoice kJobChoices[];
extern const int kJobChoiceCount;

// The option that the PPD offers as pszPpdKeyword, or null.
const JobOption* FindOptionByPpd(const char* pszPpdKeyword);

// The PPD's word for a choice of item nItem (or of environment option pszEnvironment when nItem
// is -1), and back. Most choices keep their value string.
std::string PpdChoiceFromValue(int nItem, const char* pszEnvironment, const std::string& value);
std::string ValueFromPpdChoice(int nItem, const char* pszEnvironment, const std::string& choice);

// The label people see for a choice; display (the settings table's) unless the table words it better.
std::string ChoiceLabel(int nItem, const char* pszEnvironment, const std::string& value, const std::string& display);

// The IPP keyword for a choice of item nItem, or null when the choice has none; and back.
const char* IppKeywordForChoice(int nItem, const char* pszEnvironment, const char* pszValue);
const char* ChoiceForIppKeyword(int nItem, const char* pszEnvironment, const char* pszKeyword);

// The Printer Application's web labels as a PAPPL strings file ('"key" = "label";' lines): each
// vendor attribute's label (a number's with its range from settings), and "attribute.keyword"
// for each keyword choice.
std::string WebLabels(const RcInfo& settings);
