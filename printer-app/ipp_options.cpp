// Mapping between the model's settings items and IPP attributes.
#include "printer-app/ipp_options.h"

#include <cstdio>
#include <cstring>

#include "job/document_job.h"

namespace {

// An option of the table that travels as a vendor attribute.
bool IsVendorOption(const JobOption& option) {
    // An option without an IPP name, or with a form other than these three, fails here, and so it
    // is neither advertised to PAPPL, read from a job nor applied to the settings.
    return option.pszIpp != nullptr &&
           (option.ippForm == IppForm::kKeyword || option.ippForm == IppForm::kBoolean || option.ippForm == IppForm::kNumber);
}

// The range is tested before the array is read, so the -1 that ChoiceIndex gives for an unknown
// value simply counts as not enabled.
bool IsEnabled(const SettingItem& item, int nChoice) { return nChoice >= 0 && nChoice < item.nCount && item.nEnable[nChoice] != 0; }

// The comparison is exact, case included, and the first match wins. A value the item does not list
// gives -1, which callers must not use as an index unchecked.
int ChoiceIndex(const SettingItem& item, const char* pszValue) {
    for (int i = 0; i < item.nCount; ++i) {
        if (std::strcmp(item.ppszValue[i], pszValue) == 0) return i;
    }
    return -1;
}

// nItem indexes the items directly, with no range check, so it must be a real item number and
// never the -1 of options kept outside the settings. A value the item lacks gives false, like one
// that is listed but switched off.
bool ChoiceEnabled(const RcInfo& settings, int nItem, const char* pszValue) {
    const SettingItem& item = settings.pItems[nItem];
    return IsEnabled(item, ChoiceIndex(item, pszValue));
}

// Gives a pointer into the item's own table, not a copy. An index outside the table gives ""
// instead of null, so callers can hand the result straight to strcmp; it then matches none of
// their names and they take their fallback.
const char* CurrentValue(const RcInfo& settings, int nItem) {
    const SettingItem& item = settings.pItems[nItem];
    return item.nIndex >= 0 && item.nIndex < item.nCount ? item.ppszValue[item.nIndex] : "";
}

// A choice the job asks for; refused when the function list does not enable it.
bool SetChoice(RcInfo* pSettings, int nItem, const char* pszValue, const char* pszWhat, std::string* pError) {
    // Null stands for a value with no matching choice and is refused before the settings library
    // sees it. ApplyVendorOption also passes null on purpose, to get this same message.
    if (pszValue != nullptr && SetSelectionParam(nItem, pszValue, pSettings, true) == 0) return true;
    *pError = std::string(pszWhat) + " is not available on this printer";
    return false;
}

// The library does the range check and returns 0 on success; the item's limits are read only to
// word the refusal. With limits 0 and 5 the message ends in "must lie within 0 to 5".
bool SetNumber(RcInfo* pSettings, int nItem, const char* pszValue, const char* pszWhat, std::string* pError) {
    if (SetNumericalParam(nItem, pszValue, pSettings, true) == 0) return true;
    const SettingItem& item = pSettings->pItems[nItem];
    char szRange[64];
    // The longest text fits: 17 characters, two numbers of up to 11 with their sign and 4 between
    // them make 43, plus the terminator.
    std::snprintf(szRange, sizeof(szRange), " must lie within %d to %d", item.nMin, item.nMax);
    *pError = std::string(pszWhat) + szRange;
    return false;
}

// Keyword attributes of one item: the enabled choices that have a keyword.
int EnabledKeywords(const RcInfo& settings, int nItem, const char** ppszKeywords, int nMax) {
    // Keeps the order of the item's table, which matters to FillDriverData: it falls back on the
    // first entry. The array receives pointers, not copies, and is filled only up to the returned
    // count.
    int nCount = 0;
    const SettingItem& item = settings.pItems[nItem];
    for (int i = 0; i < item.nCount && nCount < nMax; ++i) {
        const char* pszKeyword = KeywordForChoice(nItem, item.ppszValue[i]);
        if (IsEnabled(item, i) && pszKeyword != nullptr) ppszKeywords[nCount++] = pszKeyword;
    }
    return nCount;
}

// Each option offered gets a "-supported" and a "-default" attribute in pAttrs and its name in
// pData->vendor. The two must stay in step, so whatever rules an option out does so before its
// first attribute is added.
void AddVendorAttributes(const RcInfo& defaults, bool bColor, pappl_pr_driver_data_t* pData, ipp_t* pAttrs) {
    pData->num_vendor = 0;
    for (int nOption = 0; nOption < kJobOptionCount; ++nOption) {
        const JobOption& option = kJobOptions[nOption];
        // Testing the count here, ahead of both places that append a name, keeps vendor within its
        // array; options past the limit are not advertised at all.
        if (!IsVendorOption(option) || pData->num_vendor >= PAPPL_MAX_VENDOR || (option.bColourOnly && !bColor)) continue;
        const std::string supported = std::string(option.pszIpp) + "-supported";
        const std::string defaultName = std::string(option.pszIpp) + "-default";
        if (option.nItem < 0) {
            // Not in the rc file (special red): its keywords, the printer's own default ("" unset).
            const char* pszKeywords[kMaxChoices];
            int nCount = 0;
            for (int i = 0; i < kJobChoiceCount && nCount < kMaxChoices; ++i) {
                const JobChoice& choice = kJobChoices[i];
                // Choices outside the settings all share the item number -1, so the environment
                // name is what tells one such option's choices from another's.
                if (choice.nItem == -1 && std::strcmp(choice.pszEnvironment, option.pszEnvironment) == 0 && choice.pszIpp != nullptr) {
                    pszKeywords[nCount++] = choice.pszIpp;
                }
            }
            const char* pszDefault = IppKeywordForChoice(-1, option.pszEnvironment, "");
            if (nCount == 0 || pszDefault == nullptr) continue;
            ippAddStrings(pAttrs, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, supported.c_str(), nCount, nullptr, pszKeywords);
            ippAddString(pAttrs, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, defaultName.c_str(), nullptr, pszDefault);
            pData->vendor[pData->num_vendor++] = option.pszIpp;
            continue;
        }
        // Options with a negative item number have left the loop body by now, so the index cannot
        // be negative here.
        const SettingItem& item = defaults.pItems[option.nItem];
        switch (option.ippForm) {
            case IppForm::kKeyword: {
                const char* pszKeywords[kMaxChoices];
                const int nCount = EnabledKeywords(defaults, option.nItem, pszKeywords, kMaxChoices);
                const char* pszDefault = KeywordForChoice(option.nItem, CurrentValue(defaults, option.nItem));
                // Inside this switch, continue moves on to the next option of the for loop and so
                // skips the registration after the switch, while break leads to it. An option
                // whose current value has no keyword is left out, as it would have no default to
                // state.
                if (nCount == 0 || pszDefault == nullptr) continue;
                ippAddStrings(pAttrs, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, supported.c_str(), nCount, nullptr, pszKeywords);
                ippAddString(pAttrs, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, defaultName.c_str(), nullptr, pszDefault);
                break;
            }
            case IppForm::kBoolean:
                // A boolean is offered only if both states can be set, because a job may send
                // either true or false and ApplyVendorOption turns them into ON and OFF.
                if (!ChoiceEnabled(defaults, option.nItem, "ON") || !ChoiceEnabled(defaults, option.nItem, "OFF")) continue;
                ippAddBoolean(pAttrs, IPP_TAG_PRINTER, supported.c_str(), 1);
                ippAddBoolean(pAttrs, IPP_TAG_PRINTER, defaultName.c_str(), IsItemOn(defaults, option.nItem));
                break;
            case IppForm::kNumber:
                // A range with a single value, or an empty one, leaves the job nothing to choose.
                if (item.nMin >= item.nMax) continue;
                ippAddRange(pAttrs, IPP_TAG_PRINTER, supported.c_str(), item.nMin, item.nMax);
                ippAddInteger(pAttrs, IPP_TAG_PRINTER, IPP_TAG_INTEGER, defaultName.c_str(), item.nValue);
                break;
            default:
                continue;
        }
        pData->vendor[pData->num_vendor++] = option.pszIpp;
    }
}

// One vendor option of the job, applied to its settings item.
bool ApplyVendorOption(const JobOption& option, const char* pszValue, RcInfo* pSettings, std::string* pError) {
    switch (option.ippForm) {
        case IppForm::kKeyword:
            return SetChoice(pSettings, option.nItem, ChoiceForKeyword(option.nItem, pszValue), option.pszIpp, pError);
        case IppForm::kBoolean: {
            const bool bOn = std::strcmp(pszValue, "true") == 0;
            // Only the exact words "true" and "false" are taken. Anything else becomes a null
            // choice, which SetChoice always refuses with its usual message, so a mistyped value
            // does not pass for OFF.
            if (!bOn && std::strcmp(pszValue, "false") != 0) return SetChoice(pSettings, option.nItem, nullptr, option.pszIpp, pError);
            return SetChoice(pSettings, option.nItem, bOn ? "ON" : "OFF", option.pszIpp, pError);
        }
        case IppForm::kNumber: {
            // The value must be a plain decimal number: the settings library reads leading digits only.
            const char* p = pszValue;
            if (*p == '-' || *p == '+') ++p;
            // The sign has been skipped, so "-12" passes, a lone "+" is refused as empty, and
            // "12abc" is refused because the span of digits is 2 and the length 5. Six digits at
            // most keep the value within 999999, well inside an int.
            if (*p == '\0' || std::strspn(p, "0123456789") != std::strlen(p) || std::strlen(p) > 6) {
                *pError = std::string(option.pszIpp) + " must be a whole number";
                return false;
            }
            return SetNumber(pSettings, option.nItem, pszValue, option.pszIpp, pError);
        }
        default:
            // ApplyJobOptions filters with IsVendorOption first, so no other form gets here from
            // there.
            return true;
    }
}

}  // namespace

// Items of the settings are identified by their number alone, hence the null environment name. The
// result may be null when a choice has no keyword, and callers test for that.
const char* KeywordForChoice(int nItem, const char* pszValue) { return IppKeywordForChoice(nItem, nullptr, pszValue); }

const char* ChoiceForKeyword(int nItem, const char* pszKeyword) { return ChoiceForIppKeyword(nItem, nullptr, pszKeyword); }

// Turns the model description and its default settings into what PAPPL advertises. The attribute
// set is created here if the caller has none, and is left to the caller afterwards. Several fields
// of pData hold pointers and not copies; the media names point into files.papers, so files must
// stay alive and unchanged as long as pData is used.
void FillDriverData(const ModelFiles& files, const RcInfo& defaults, pappl_pr_driver_data_t* pData, ipp_t** ppAttrs) {
    if (*ppAttrs == nullptr) *ppAttrs = ippNew();
    const ModelDescription& description = files.description;
    std::snprintf(pData->make_and_model, sizeof(pData->make_and_model), "%s", description.name.c_str());
    pData->ppm = description.nPagesPerMinute;
    pData->ppm_color = description.bColor ? description.nPagesPerMinute : 0;
    pData->kind = PAPPL_KIND_DOCUMENT | PAPPL_KIND_ENVELOPE | PAPPL_KIND_POSTCARD;
    // Printer-ready data goes through the raw path. PAPPL sends every document no filter takes
    // to that path too, so it must exist: it refuses them (a raw path without a callback crashes).
    pData->format = kPrinterStreamFormat;

    const char* pszColor = CurrentValue(defaults, kItemMonoColor);
    if (description.bColor) {
        pData->color_supported = PAPPL_COLOR_MODE_AUTO | PAPPL_COLOR_MODE_COLOR | PAPPL_COLOR_MODE_MONOCHROME;
        // Any current value other than these two, the "" of an invalid index included, leaves the
        // choice of colour to AUTO.
        pData->color_default = std::strcmp(pszColor, "Mono") == 0       ? PAPPL_COLOR_MODE_MONOCHROME
                               : std::strcmp(pszColor, "FullColor") == 0 ? PAPPL_COLOR_MODE_COLOR
                                                                         : PAPPL_COLOR_MODE_AUTO;
    } else {
        pData->color_supported = PAPPL_COLOR_MODE_MONOCHROME;
        pData->color_default = PAPPL_COLOR_MODE_MONOCHROME;
    }
    pData->raster_types = PAPPL_PWG_RASTER_TYPE_SGRAY_8 | PAPPL_PWG_RASTER_TYPE_SRGB_8;
    pData->force_raster_type = PAPPL_PWG_RASTER_TYPE_NONE;
    pData->content_default = PAPPL_CONTENT_AUTO;
    // This mirrors ApplyJobOptions, where high quality selects "Fine", so a job that takes the
    // default quality ends up at the model's default resolution setting.
    pData->quality_default = std::strcmp(CurrentValue(defaults, kItemResolution), "Fine") == 0 ? IPP_QUALITY_HIGH : IPP_QUALITY_NORMAL;
    pData->scaling_default = PAPPL_SCALING_AUTO;
    pData->orient_default = IPP_ORIENT_PORTRAIT;

    pData->num_resolution = 1;
    pData->x_resolution[0] = pData->y_resolution[0] = description.nResolution;
    pData->x_default = pData->y_default = description.nResolution;

    // PAPPL copies the default bin into every job's options: there must be one.
    // Output bins: the printer's choice, or the upper bin (OUTPUTTRAY=OFF for printfilter).
    pData->num_bin = 2;
    pData->bin[0] = kOutputBinAuto;
    pData->bin[1] = kOutputBinUpper;
    // This is an index into bin, so 0 means the automatic choice set just above.
    pData->bin_default = 0;

    pData->duplex = description.bDuplexUnit ? PAPPL_DUPLEX_NORMAL : PAPPL_DUPLEX_NONE;
    // One-sided printing is offered unconditionally. The two-sided modes depend on the choices
    // enabled in the settings, not on the duplex unit flag used for the line before.
    pData->sides_supported = PAPPL_SIDES_ONE_SIDED;
    if (ChoiceEnabled(defaults, kItemDuplex, "DuplexNoTumble")) pData->sides_supported |= PAPPL_SIDES_TWO_SIDED_LONG_EDGE;
    if (ChoiceEnabled(defaults, kItemDuplex, "DuplexTumble")) pData->sides_supported |= PAPPL_SIDES_TWO_SIDED_SHORT_EDGE;
    const char* pszDuplex = CurrentValue(defaults, kItemDuplex);
    pData->sides_default = std::strcmp(pszDuplex, "DuplexNoTumble") == 0 ? PAPPL_SIDES_TWO_SIDED_LONG_EDGE
                           : std::strcmp(pszDuplex, "DuplexTumble") == 0 ? PAPPL_SIDES_TWO_SIDED_SHORT_EDGE
                                                                         : PAPPL_SIDES_ONE_SIDED;
    // The sides are bit flags, so the mask leaves 0 when the default is a mode that is not
    // supported. With a long-edge default and only one-sided supported, the result is 0 and the
    // next line makes it one-sided.
    pData->sides_default &= pData->sides_supported;
    if (pData->sides_default == 0) pData->sides_default = PAPPL_SIDES_ONE_SIDED;

    // Media: every paper size with all its entries; margins from the default paper's printable area.
    pData->num_media = 0;
    for (const ModelPaper& paper : files.papers) {
        if (pData->num_media >= PAPPL_MAX_MEDIA) break;
        pData->media[pData->num_media++] = paper.pwgName.c_str();
    }
    const ModelPaper* pDefault = FindPaperByName(files, CurrentValue(defaults, kItemPageSize));
    // Needs at least one paper in files: front() on an empty list is undefined behaviour.
    if (pDefault == nullptr) pDefault = &files.papers.front();
    // Converts points to hundredths of a millimetre, about 35.28 to the point. PAPPL has one value
    // for left and right and one for bottom and top, so the wider margin of each pair is used, and
    // adding 0.5 rounds to the nearest: margins of 12 and 18 points give 18 x 35.28 = 635.
    const double kPoint = 2540.0 / 72.0;
    pData->left_right = static_cast<int>(std::max(pDefault->nMarginPoints[0], pDefault->nMarginPoints[2]) * kPoint + 0.5);
    pData->bottom_top = static_cast<int>(std::max(pDefault->nMarginPoints[1], pDefault->nMarginPoints[3]) * kPoint + 0.5);
    pData->borderless = false;

    // "auto" (the printer's choice) stays a source of its own: PAPPL gives a job without one the
    // first ready source of its size, and that must be the printer's choice, as through CUPS.
    pData->num_source = EnabledKeywords(defaults, kItemInputSlot, pData->source, PAPPL_MAX_SOURCE);
    pData->num_type = EnabledKeywords(defaults, kItemMediaType, pData->type, PAPPL_MAX_TYPE);
    const char* pszDefaultSource = KeywordForChoice(kItemInputSlot, CurrentValue(defaults, kItemInputSlot));
    const char* pszDefaultType = KeywordForChoice(kItemMediaType, CurrentValue(defaults, kItemMediaType));
    pappl_media_col_t media{};
    std::snprintf(media.size_name, sizeof(media.size_name), "%s", pDefault->pwgName.c_str());
    media.size_width = pDefault->nWidth100mm;
    media.size_length = pDefault->nLength100mm;
    media.left_margin = media.right_margin = pData->left_right;
    media.bottom_margin = media.top_margin = pData->bottom_top;
    // The default source is the current slot's keyword if it has one, else the first enabled
    // source, else "auto", so the field is never left empty for want of a keyword.
    std::snprintf(media.source, sizeof(media.source), "%s",
                  pszDefaultSource != nullptr ? pszDefaultSource : pData->num_source > 0 ? pData->source[0] : "auto");
    std::snprintf(media.type, sizeof(media.type), "%s", pszDefaultType != nullptr ? pszDefaultType : pData->type[0]);
    pData->media_default = media;
    // Every source is reported as loaded with the default paper; the entries differ in nothing but
    // the source name.
    for (int i = 0; i < pData->num_source; ++i) {
        pData->media_ready[i] = media;
        std::snprintf(pData->media_ready[i].source, sizeof(media.source), "%s", pData->source[i]);
    }

    AddVendorAttributes(defaults, description.bColor, pData, *ppAttrs);
    // Attributes IPP Everywhere asks for that PAPPL does not add: the printer renders what it
    // gets, and prefers no attribute over another.
    ippAddString(*ppAttrs, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, "print-rendering-intent-supported", nullptr, "auto");
    ippAddString(*ppAttrs, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, "print-rendering-intent-default", nullptr, "auto");
    ippAddBoolean(*ppAttrs, IPP_TAG_PRINTER, "preferred-attributes-supported", 0);
    // PAPPL keeps no operation attribute with a job, so a document-password never reaches
    // Ghostscript: 0 says the printer takes none.
    ippAddInteger(*ppAttrs, IPP_TAG_PRINTER, IPP_TAG_INTEGER, "document-password-supported", 0);
    // Page overrides: what ReadColorOverrides takes.
    static const char* const kOverrides[] = {"pages", "print-color-mode"};
    ippAddStrings(*ppAttrs, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, "overrides-supported", 2, nullptr, kOverrides);
}

// Flattens the collections into one list with an entry for each page range, in the order of the
// request. No attribute at all is valid and gives an empty list. On false the list may already
// hold ranges from earlier collections, so use it only when the result is true.
bool ReadColorOverrides(ipp_attribute_t* pOverrides, std::vector<ColorOverride>* pResult, std::string* pError) {
    pResult->clear();
    if (pOverrides == nullptr) return true;
    if (ippGetValueTag(pOverrides) != IPP_TAG_BEGIN_COLLECTION) {
        *pError = "overrides must be collections";
        return false;
    }
    for (int i = 0; i < ippGetCount(pOverrides); ++i) {
        ipp_t* pOverride = ippGetCollection(pOverrides, i);
        // Both are reset for each collection, so one that lacks its pages or its mode cannot
        // borrow them from the collection before.
        ipp_attribute_t* pPages = nullptr;
        pappl_color_mode_t mode = 0;
        for (ipp_attribute_t* pMember = ippFirstAttribute(pOverride); pMember != nullptr; pMember = ippNextAttribute(pOverride)) {
            const char* pszName = ippGetName(pMember);
            const char* pszValue = ippGetString(pMember, 0, nullptr);
            // The type is part of the test: "pages" that is not a range, or a print-color-mode
            // with more than one value, falls through to the last branch and is refused like an
            // unknown member. Refusing is deliberate here, as ignoring a member would print pages
            // unlike what was asked.
            if (pszName != nullptr && std::strcmp(pszName, "pages") == 0 && ippGetValueTag(pMember) == IPP_TAG_RANGE) {
                pPages = pMember;
            } else if (pszName != nullptr && std::strcmp(pszName, "print-color-mode") == 0 && ippGetCount(pMember) == 1 &&
                       pszValue != nullptr) {
                mode = std::strcmp(pszValue, "monochrome") == 0 ? PAPPL_COLOR_MODE_MONOCHROME
                       : std::strcmp(pszValue, "color") == 0    ? PAPPL_COLOR_MODE_COLOR
                       : std::strcmp(pszValue, "auto") == 0     ? PAPPL_COLOR_MODE_AUTO
                                                                : 0;
                if (mode == 0) {
                    *pError = std::string("overrides: print-color-mode ") + pszValue + " is not available on this printer";
                    return false;
                }
            } else {
                *pError = std::string("overrides: ") + (pszName != nullptr ? pszName : "(unnamed)") +
                          " cannot change from page to page on this printer";
                return false;
            }
        }
        // Checked only after all members are read, because they may come in either order.
        if (pPages == nullptr || mode == 0) {
            *pError = "overrides need pages and print-color-mode";
            return false;
        }
        for (int j = 0; j < ippGetCount(pPages); ++j) {
            int nLast = 0;
            const int nFirst = ippGetRange(pPages, j, &nLast);
            // Pages count from 1 and both ends belong to the range: 3-3 is one page, while 0-2 and
            // 5-4 are refused.
            if (nFirst < 1 || nLast < nFirst) {
                *pError = "overrides: bad page range";
                return false;
            }
            pResult->push_back({nFirst, nLast, mode});
        }
    }
    return true;
}

// The scan does not stop at the first match, so where ranges overlap the later entry wins. With
// 1-10 monochrome followed by 5-5 colour, page 5 is in colour, page 6 monochrome, and page 11
// keeps the job's mode.
pappl_color_mode_t PageColorMode(const std::vector<ColorOverride>& overrides, int nPage, pappl_color_mode_t jobMode) {
    pappl_color_mode_t mode = jobMode;
    for (const ColorOverride& entry : overrides) {
        if (nPage >= entry.nFirst && nPage <= entry.nLast) mode = entry.mode;
    }
    return mode;
}

// The document's own page size counts only when the job named no media; if no paper matches it,
// the media in the options decides. The result can be null, so callers must test it.
const ModelPaper* PaperForJob(const ModelFiles& files, const pappl_pr_options_t& options, bool bMediaRequested,
                              const unsigned* pPageSizePoints) {
    if (!bMediaRequested && pPageSizePoints != nullptr) {
        // Multiplying before dividing keeps the precision, and the fraction is dropped. A page of
        // 595 x 842 points becomes 20990 x 29703, where A4 is 21000 x 29700, so the look-up gets a
        // near size and not an exact one.
        const int nWidth = static_cast<int>(pPageSizePoints[0] * 2540 / 72);
        const int nLength = static_cast<int>(pPageSizePoints[1] * 2540 / 72);
        if (const ModelPaper* pPaper = FindPaper(files, "", nWidth, nLength)) return pPaper;
    }
    return FindPaper(files, options.media.size_name, options.media.size_width, options.media.size_length);
}

// Applies the job's wishes one after another and stops at the first refusal, whose message stays
// in pError. Settings made before it are not undone, so after false pSettings is only partly
// changed and should not be printed with.
bool ApplyJobOptions(const ModelPaper& paper, const pappl_pr_options_t& options, const VendorValues& vendor,
                     RcInfo* pSettings, std::string* pError) {
    bool bOk = SetChoice(pSettings, kItemPageSize, paper.name.c_str(), "media", pError);
    // An empty type, like an empty source below, means the job did not say, and the value already
    // in pSettings stands.
    if (bOk && options.media.type[0] != '\0') {
        bOk = SetChoice(pSettings, kItemMediaType, ChoiceForKeyword(kItemMediaType, options.media.type), "media-type", pError);
    }
    if (bOk && options.media.source[0] != '\0') {
        bOk = SetChoice(pSettings, kItemInputSlot, ChoiceForKeyword(kItemInputSlot, options.media.source), "media-source", pError);
    }
    if (bOk) {
        const char* pszColor = options.print_color_mode == PAPPL_COLOR_MODE_MONOCHROME ? "Mono"
                               : options.print_color_mode == PAPPL_COLOR_MODE_COLOR    ? "FullColor"
                                                                                        : "Auto";
        bOk = SetChoice(pSettings, kItemMonoColor, pszColor, "print-color-mode", pError);
    }
    if (bOk) {
        const char* pszDuplex = options.sides == PAPPL_SIDES_TWO_SIDED_LONG_EDGE    ? "DuplexNoTumble"
                                : options.sides == PAPPL_SIDES_TWO_SIDED_SHORT_EDGE ? "DuplexTumble"
                                                                                    : "None";
        bOk = SetChoice(pSettings, kItemDuplex, pszDuplex, "sides", pError);
    }
    // Draft and normal quality print at normal resolution; the fine mode where the model has it.
    if (bOk && ChoiceEnabled(*pSettings, kItemResolution, "Fine")) {
        // "Normal" is set explicitly and not just left alone, since the model's default may be
        // "Fine". Models without an enabled "Fine" skip this step, so a request for high quality
        // does not fail there.
        bOk = SetChoice(pSettings, kItemResolution, options.print_quality == IPP_QUALITY_HIGH ? "Fine" : "Normal",
                        "print-quality", pError);
    }
    // Vendor values come last and so can override what the standard attributes set. Names that
    // match no option in the table are passed over without an error.
    for (const auto& [name, value] : vendor) {
        for (int i = 0; i < kJobOptionCount; ++i) {
            const JobOption& option = kJobOptions[i];
            // Options with a negative item number have no settings item to change, so they are
            // skipped here; VendorValue can fetch them by name. Testing bOk inside the loop keeps
            // a later value from being applied after a refusal.
            if (bOk && option.nItem >= 0 && IsVendorOption(option) && name == option.pszIpp) {
                bOk = ApplyVendorOption(option, value.c_str(), pSettings, pError);
            }
        }
    }
    return bOk;
}

// Collects the vendor options as text, the form ApplyVendorOption parses: a boolean arrives as
// "true" or "false", an integer as decimal digits. The job's own attribute comes before the
// printer's default, and an option with neither gets no entry.
VendorValues VendorValuesForJob(pappl_job_t* pJob) {
    VendorValues values;
    ipp_t* pDefaults = papplPrinterGetDriverAttributes(papplJobGetPrinter(pJob));
    for (int i = 0; i < kJobOptionCount; ++i) {
        if (!IsVendorOption(kJobOptions[i])) continue;
        const char* pszName = kJobOptions[i].pszIpp;
        ipp_attribute_t* pAttr = papplJobGetAttribute(pJob, pszName);
        if (pAttr == nullptr && pDefaults != nullptr) {
            pAttr = ippFindAttribute(pDefaults, (std::string(pszName) + "-default").c_str(), IPP_TAG_ZERO);
        }
        if (pAttr == nullptr) continue;
        // Longer text is cut to fit, at most 255 characters and the terminator.
        char szValue[256];
        ippAttributeString(pAttr, szValue, sizeof(szValue));
        values.emplace_back(pszName, szValue);
    }
    // The driver attributes are a copy that the caller must free. This has to wait until after the
    // loop, because pAttr may point into them; ippDelete accepts null.
    ippDelete(pDefaults);
    return values;
}

// The first entry with the name wins. An option that is absent and one with an empty value both
// give "", so the caller cannot tell them apart.
std::string VendorValue(const VendorValues& values, const char* pszName) {
    for (const auto& [name, value] : values) {
        if (name == pszName) return value;
    }
    return "";
}
