// How the model's settings appear over IPP: standard attributes where one fits (media, media-type,
// media-source, print-color-mode, print-quality, sides), vendor attributes for the rest, and the
// job's settings built back from them.
#pragma once

#include <pappl/pappl.h>

#include <string>
#include <utility>
#include <vector>

#include "job/option_table.h"
#include "job/printer_model.h"

// The vendor attributes ("<name>-supported" and "<name>-default" on the printer, "<name>" in a
// job) are the options of the job option table (option_table.h) whose IPP form is a keyword, a
// boolean or a number.

// The output bins: the printer's choice, and the upper bin.
constexpr const char* kOutputBinAuto = "auto";
constexpr const char* kOutputBinUpper = "top";
// Special red, a vendor attribute that is no setting of the rc file.
constexpr const char* kSpecialRedAttribute = "special-red";

// Printer-ready data (what printfilter writes) is sent to the printer as it is.
constexpr const char* kPrinterStreamFormat = "application/vnd.kelvane-printer-stream";

// Uncollated copies, as the standard "multiple-document-handling" asks for them (PAPPL keeps
// the attribute with the job; collated copies are its default).
constexpr const char* kUncollatedCopies = "separate-documents-uncollated-copies";

// The IPP keyword for a choice of item nItem (media type, source, vendor keyword items), or
// null when the choice has none.
const char* KeywordForChoice(int nItem, const char* pszValue);

// The settings value for IPP keyword pszKeyword of item nItem, or null.
const char* ChoiceForKeyword(int nItem, const char* pszKeyword);

// Fills PAPPL's driver data from the model's files and its stored defaults, and adds the
// vendor and job-password attributes to *ppAttrs (created when null).
void FillDriverData(const ModelFiles& files, const RcInfo& defaults, pappl_pr_driver_data_t* pData, ipp_t** ppAttrs);

// Vendor attribute values of a job: name and value as IPP text ("true", "-5", "vivid").
using VendorValues = std::vector<std::pair<std::string, std::string>>;

// The job's settings: pSettings holds the model's defaults; the paper, the job's options and its
// vendor values are applied over them with the function list's checks. Copies and collation
// are left to the caller. Returns false with a message naming the refused option when one is
// not available on this model.
bool ApplyJobOptions(const ModelPaper& paper, const pappl_pr_options_t& options, const VendorValues& vendor,
                     RcInfo* pSettings, std::string* pError);

// The job's vendor values: each vendor attribute from the job, or else the printer's default
// (PAPPL 1.3.1 hands the driver none of them).
VendorValues VendorValuesForJob(pappl_job_t* pJob);

// The value of one vendor attribute among values, or "".
std::string VendorValue(const VendorValues& values, const char* pszName);

// A page range of a job's "overrides" and the colour mode it asks for; pages count from 1 in
// the document.
struct ColorOverride {
    int nFirst;
    int nLast;
    pappl_color_mode_t mode;
};

// The job's "overrides" (pOverrides may be null). The printer takes "pages" with
// "print-color-mode" (monochrome, color or auto) only: the printer stream sets paper, sides,
// tray, media type and colour mode once for the job, so only a page's pixels can differ.
// Returns false with a message for any other member or value.
bool ReadColorOverrides(ipp_attribute_t* pOverrides, std::vector<ColorOverride>* pResult, std::string* pError);

// The colour mode of page nPage: that of the last override naming it, else jobMode.
pappl_color_mode_t PageColorMode(const std::vector<ColorOverride>& overrides, int nPage, pappl_color_mode_t jobMode);

// The paper a job prints on. A raster document's own page size (pPageSizePoints, width and
// height in points, may be null) counts when the job names no media and the model has that
// size; otherwise the job's media by name or size. Null when the model has no such paper.
const ModelPaper* PaperForJob(const ModelFiles& files, const pappl_pr_options_t& options, bool bMediaRequested,
                              const unsigned* pPageSizePoints);
