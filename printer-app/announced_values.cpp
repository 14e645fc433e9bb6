// Values PAPPL 1.3.1 announces wrongly, mended in the printer's answer (see announced_values.h).
#include "printer-app/announced_values.h"

#include <cstring>

namespace {

// The k-octets limits of one format: the printer's, or none when the answer lacks it (the
// client asked for the format's alone); then the printer's limit, which applies all the same,
// stays to be asked for.
void MendSizeLimit(ipp_t* pResponse, const char* pszName) {
    ipp_attribute_t* pAttr = ippFindAttribute(pResponse, pszName, IPP_TAG_RANGE);
    if (pAttr == nullptr) return;
    int nUpper = 0;
    const int nLower = ippGetRange(pAttr, 0, &nUpper);
    if (nLower != 0 || nUpper != 0) return;  // a limit of its own: not the fault
    ippDeleteAttribute(pResponse, pAttr);
    ipp_attribute_t* pJob = ippFindAttribute(pResponse, "job-k-octets-supported", IPP_TAG_RANGE);
    if (pJob == nullptr) return;
    int nJobUpper = 0;
    const int nJobLower = ippGetRange(pJob, 0, &nJobUpper);
    ippAddRange(pResponse, IPP_TAG_PRINTER, pszName, nJobLower, nJobUpper);
}

void LeaveOutCmykJpeg(ipp_t* pResponse) {
    ipp_attribute_t* pAttr = ippFindAttribute(pResponse, "jpeg-features-supported", IPP_TAG_KEYWORD);
    for (int i = pAttr != nullptr ? ippGetCount(pAttr) - 1 : -1; i >= 0; --i) {
        const char* pszValue = ippGetString(pAttr, i, nullptr);
        if (pszValue == nullptr || std::strcmp(pszValue, "cmyk") != 0) continue;
        if (ippGetCount(pAttr) == 1) {
            // "none" says what is left: no feature beyond baseline JPEG.
            ippDeleteAttribute(pResponse, pAttr);
            ippAddString(pResponse, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, "jpeg-features-supported", nullptr, "none");
            return;
        }
        ippDeleteValues(pResponse, &pAttr, i, 1);
    }
}

}  // namespace

void MendAnnouncedValues(ipp_t* pResponse) {
    if (pResponse == nullptr) return;
    MendSizeLimit(pResponse, "jpeg-k-octets-supported");
    MendSizeLimit(pResponse, "pdf-k-octets-supported");
    LeaveOutCmykJpeg(pResponse);
}
