// Collated or not when a job does not say: the model's stored Collate default (what kvprintconf
// wrote), in the jobs and in what the printer announces.
//
// PAPPL 1.3.1 answers multiple-document-handling-default with separate-documents-collated-copies
// whatever the driver says: the value is written into every Get-Printer-Attributes answer by
// _papplPrinterCopyAttributesNoLock. The override of _papplPrinterProcessIPP, which PAPPL's
// request handling calls for every printer operation, puts the model's default in its place once
// PAPPL has built the answer and let go of the printer's lock, before the answer is sent.
#include "printer-app/collation_default.h"

#include <dlfcn.h>

#include <cstring>
#include <string>

#include "job/document_job.h"
#include "printer-app/announced_values.h"
#include "printer-app/ipp_options.h"
#include "printer-app/job_common.h"

namespace {

constexpr const char* kCollatedCopies = "separate-documents-collated-copies";
constexpr const char* kDefaultAttribute = "multiple-document-handling-default";

}  // namespace

bool CollatedByDefault(const ModelFiles& files) {
    RcInfo settings{};
    std::string error;
    // A model whose rc file cannot be read prints no job either; its jobs say why.
    return !ReadModelDefaults(files, &settings, &error) || IsItemOn(settings, kItemCollate);
}

extern "C" void _papplPrinterProcessIPP(pappl_client_t* pClient) {
    using ProcessIpp = void (*)(pappl_client_t*);
    static const ProcessIpp pReal = reinterpret_cast<ProcessIpp>(dlsym(RTLD_NEXT, "_papplPrinterProcessIPP"));
    if (pReal == nullptr) return;
    pReal(pClient);
    ipp_t* pRequest = papplClientGetRequest(pClient);
    ipp_t* pResponse = papplClientGetResponse(pClient);
    pappl_printer_t* pPrinter = papplClientGetPrinter(pClient);
    if (pRequest == nullptr || pResponse == nullptr || pPrinter == nullptr ||
        ippGetOperation(pRequest) != IPP_OP_GET_PRINTER_ATTRIBUTES) {
        return;
    }
    MendAnnouncedValues(pResponse);
    ipp_attribute_t* pAttr = ippFindAttribute(pResponse, kDefaultAttribute, IPP_TAG_KEYWORD);
    if (pAttr == nullptr) return;
    // No PAPPL lock is held here: the answer is built and not yet sent.
    pappl_pr_driver_data_t data;
    papplPrinterGetDriverData(pPrinter, &data);
    const auto* pModel = static_cast<const PrinterModel*>(data.extension);
    if (pModel == nullptr) return;
    const char* pszDefault = CollatedByDefault(pModel->files) ? kCollatedCopies : kUncollatedCopies;
    const char* pszNow = ippGetString(pAttr, 0, nullptr);
    if (pszNow != nullptr && std::strcmp(pszNow, pszDefault) == 0) return;
    // PAPPL's value is a constant string: the attribute is made anew rather than changed in place.
    ippDeleteAttribute(pResponse, pAttr);
    ippAddString(pResponse, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, kDefaultAttribute, nullptr, pszDefault);
}
