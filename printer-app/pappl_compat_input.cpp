// PAPPL 1.3.1 faults that a client's request reaches: a job started without a document, printer
// settings kept unchecked, web requests answered under any host name (see pappl_compat.h).
#include "printer-app/pappl_compat.h"

#include <arpa/inet.h>
#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "printer-app/printer_fault_job.h"

// ---------------------------------------------------------------------------------------------
// A job started without a document. Create-Job makes a held job with no document; a Release-Job
// of it, or the hold timer of a job-hold-until keyword, makes it pending, and PAPPL's look starts
// it: its thread compares the missing format (a null pointer) and the whole server ends. Two
// requests from any client did that. This definition, exported by the executable, is what the
// look's thread start reaches (also our own, in pappl_compat.cpp): such a job goes back on hold,
// without a hold reason, so that the Send-Document it waits for releases it as PAPPL releases a
// new job's first document.

extern "C" void _papplJobSetState(pappl_job_t* pJob, ipp_jstate_t state);  // libpappl's, exported
extern "C" void _papplClientFlushDocumentData(pappl_client_t* pClient);     // libpappl's, exported

namespace {

using JobThread = void* (*)(pappl_job_t*);

bool HasDocument(pappl_job_t* pJob) { return papplJobGetFormat(pJob) != nullptr; }

std::atomic<unsigned> g_nHeldBack{0};

}  // namespace

unsigned JobsHeldBackForTheirDocument() { return g_nHeldBack.load(); }

// ---------------------------------------------------------------------------------------------
// A printer deleted while it prints. Delete-Printer (IPP or the web page) of a busy printer only
// marks it; its job's end then deletes it, and PAPPL goes on to read the freed printer and look
// for its next job there (the fuzzer found it: a use after free that ends the server). The job's
// end is left to finish first: the deletion asked for during it happens once the job's thread
// is done with the printer. PAPPL never closes a deleted printer's device either, which it
// keeps open after a job while others wait: the printer's connection stayed open for good, and
// the printer took no other job. Devices the jobs wrote to are known here until PAPPL closes
// them (papplDeviceClose), and a deletion closes the printer's own first.

using DeletePrinter = void (*)(pappl_printer_t*);

namespace {

thread_local bool t_bEndingJob = false;
thread_local pappl_printer_t* t_pDeleteAfterJob = nullptr;

std::mutex g_deviceMutex;
std::map<pappl_printer_t*, pappl_device_t*> g_openDevices;  // under g_deviceMutex

DeletePrinter RealPrinterDelete() {
    static const DeletePrinter pReal = reinterpret_cast<DeletePrinter>(dlsym(RTLD_NEXT, "papplPrinterDelete"));
    return pReal;
}

using CloseDevice = void (*)(pappl_device_t*);

CloseDevice RealDeviceClose() {
    static const CloseDevice pReal = reinterpret_cast<CloseDevice>(dlsym(RTLD_NEXT, "papplDeviceClose"));
    return pReal;
}

// Held by PrinterDeletionHold, and by each deletion.
std::mutex g_deletionMutex;

// Closes the printer's device if PAPPL left it open, then deletes the printer.
void DeleteWithItsDevice(pappl_printer_t* pPrinter) {
    const std::lock_guard<std::mutex> hold(g_deletionMutex);
    pappl_device_t* pDevice = nullptr;
    {
        std::lock_guard<std::mutex> lock(g_deviceMutex);
        const auto open = g_openDevices.find(pPrinter);
        if (open != g_openDevices.end()) {
            pDevice = open->second;
            g_openDevices.erase(open);
        }
    }
    if (pDevice != nullptr && RealDeviceClose() != nullptr) RealDeviceClose()(pDevice);
    RealPrinterDelete()(pPrinter);
}

}  // namespace

extern "C" void papplDeviceClose(pappl_device_t* pDevice) {
    if (RealDeviceClose() == nullptr) return;
    {
        std::lock_guard<std::mutex> lock(g_deviceMutex);
        for (auto open = g_openDevices.begin(); open != g_openDevices.end();) {
            open = open->second == pDevice ? g_openDevices.erase(open) : std::next(open);
        }
    }
    RealDeviceClose()(pDevice);
}

void NotePrinterDevice(pappl_printer_t* pPrinter, pappl_device_t* pDevice) {
    if (pPrinter == nullptr || pDevice == nullptr) return;
    std::lock_guard<std::mutex> lock(g_deviceMutex);
    g_openDevices[pPrinter] = pDevice;
}

PrinterDeletionHold::PrinterDeletionHold() { g_deletionMutex.lock(); }

PrinterDeletionHold::~PrinterDeletionHold() { g_deletionMutex.unlock(); }

JobEndScope::JobEndScope() : m_bOuter(!t_bEndingJob) { t_bEndingJob = true; }

JobEndScope::~JobEndScope() {
    if (!m_bOuter) return;
    t_bEndingJob = false;
    pappl_printer_t* pPrinter = t_pDeleteAfterJob;
    t_pDeleteAfterJob = nullptr;
    if (pPrinter != nullptr && RealPrinterDelete() != nullptr) DeleteWithItsDevice(pPrinter);
}

extern "C" void papplPrinterDelete(pappl_printer_t* pPrinter) {
    if (RealPrinterDelete() == nullptr || pPrinter == nullptr) return;
    if (t_bEndingJob && papplPrinterIsDeleted(pPrinter)) {
        t_pDeleteAfterJob = pPrinter;  // the deletion a Delete-Printer left to this job's end
        return;
    }
    DeleteWithItsDevice(pPrinter);
}

// A job's thread started twice. PAPPL's look for a next job starts a thread for a pending job
// and leaves it pending until that thread runs; a look that meets a job ending (its own look
// starts the next one) and the application's look right after it both start the same job,
// which then printed twice. Each job has one thread at a time here, and a thread that finds its
// job no longer pending (the other thread printed it meanwhile) leaves it alone.
namespace {

std::mutex g_runningMutex;
std::set<pappl_job_t*> g_runningJobs;  // under g_runningMutex

// Claims the job for this thread; false when another thread has it or it waits no longer.
bool ClaimJob(pappl_job_t* pJob) {
    const std::lock_guard<std::mutex> lock(g_runningMutex);
    if (g_runningJobs.count(pJob) != 0 || papplJobGetState(pJob) != IPP_JSTATE_PENDING) return false;
    g_runningJobs.insert(pJob);
    return true;
}

void ReleaseJobClaim(pappl_job_t* pJob) {
    const std::lock_guard<std::mutex> lock(g_runningMutex);
    g_runningJobs.erase(pJob);
}

}  // namespace

extern "C" void* _papplJobProcess(pappl_job_t* pJob) {
    static const JobThread pReal = reinterpret_cast<JobThread>(dlsym(RTLD_NEXT, "_papplJobProcess"));
    if (pReal == nullptr || pJob == nullptr) return nullptr;
    if (!ClaimJob(pJob)) {
        papplLogJob(pJob, PAPPL_LOGLEVEL_DEBUG, "Another thread has started this job.");
        return nullptr;
    }
    if (HasDocument(pJob)) {
        const JobEndScope scope;
        void* pResult = pReal(pJob);
        ReleaseJobClaim(pJob);  // before the scope's end, which may free the job with its printer
        return pResult;
    }
    papplLogJob(pJob, PAPPL_LOGLEVEL_INFO, "The job has no document yet: it waits for one.");
    papplJobHold(pJob, nullptr, nullptr, 0);
    g_nHeldBack.fetch_add(1);
    ReleaseJobClaim(pJob);
    // A Send-Document that came while the job was pending found nothing to release: its
    // document is there now, and the job may print.
    if (HasDocument(pJob)) papplJobRelease(pJob, nullptr);
    return nullptr;
}

// Close-Job of a job that never got a document: PAPPL answers successful-ok and the job stays
// held for ever, with nothing to print. It ends aborted instead, saying why.
extern "C" void _papplJobProcessIPP(pappl_client_t* pClient) {
    using ProcessIpp = void (*)(pappl_client_t*);
    static const ProcessIpp pReal = reinterpret_cast<ProcessIpp>(dlsym(RTLD_NEXT, "_papplJobProcessIPP"));
    if (pReal == nullptr) return;
    pReal(pClient);
    ipp_t* pRequest = papplClientGetRequest(pClient);
    ipp_t* pResponse = papplClientGetResponse(pClient);
    pappl_job_t* pJob = papplClientGetJob(pClient);
    if (pRequest == nullptr || pResponse == nullptr || pJob == nullptr || ippGetOperation(pRequest) != IPP_OP_CLOSE_JOB ||
        ippGetStatusCode(pResponse) != IPP_STATUS_OK || HasDocument(pJob) || papplJobGetState(pJob) > IPP_JSTATE_HELD) {
        return;
    }
    SetJobMessage(pJob, "The job was closed without a document.");
    papplLogJob(pJob, PAPPL_LOGLEVEL_INFO, "Closed without a document: aborted.");
    papplJobCancel(pJob);
    _papplJobSetState(pJob, IPP_JSTATE_ABORTED);
    papplJobSetReasons(pJob, PAPPL_JREASON_NONE, PAPPL_JREASON_JOB_CANCELED_BY_USER);
    papplSystemAddEvent(papplPrinterGetSystem(papplJobGetPrinter(pJob)), papplJobGetPrinter(pJob), pJob,
                        PAPPL_EVENT_JOB_STATE_CHANGED, nullptr);
}

// ---------------------------------------------------------------------------------------------
// Requests PAPPL cannot answer whole. An attribute under a value tag libcups does not write as it
// counts it (the extension tag 0x7F, and every tag from 0x80 up) is echoed in the answer's
// unsupported group: the answer's length then says four bytes more than come, and the client
// waits for them until its own time-out. A delimiter tag read as a value tag (through the
// extension tag) makes the same kind of answer. Such a request is answered 400 Bad Request, as
// PAPPL answers one it cannot read; so is one whose media-col or finishings-col members have
// another syntax than PAPPL reads them with. And requested-attributes with a value many times over
// ("all" a thousand times in 8 KB) held a thread for minutes while libcups sorted the same names
// in again and again: each value is kept once.

namespace {

bool HasOnlyWritableTags(ipp_t* pIpp, int nDepth) {
    constexpr int kMaxDepth = 16;  // collections nested deeper than any IPP attribute has
    if (pIpp == nullptr || nDepth > kMaxDepth) return pIpp == nullptr;
    for (ipp_attribute_t* pAttr = ippFirstAttribute(pIpp); pAttr != nullptr; pAttr = ippNextAttribute(pIpp)) {
        const int nTag = static_cast<int>(ippGetValueTag(pAttr));
        if (nTag < IPP_TAG_UNSUPPORTED_VALUE || nTag >= IPP_TAG_EXTENSION) return false;
        if (nTag != IPP_TAG_BEGIN_COLLECTION) continue;
        for (int i = 0; i < ippGetCount(pAttr); ++i) {
            if (!HasOnlyWritableTags(ippGetCollection(pAttr, i), nDepth + 1)) return false;
        }
    }
    return true;
}

void MarkBadSystemSettings(ipp_t* pRequest);  // below, with the printer settings' checks

bool IsNameLike(ipp_tag_t tag) { return tag == IPP_TAG_KEYWORD || tag == IPP_TAG_NAME || tag == IPP_TAG_NAMELANG; }

// PAPPL reads the members of a job's media-col and finishings-col by name, whatever their
// syntax: a media-source or media-type of another syntax is a null string it copies, and the
// server ended (the fuzzer found it). Whether each member PAPPL reads has the syntax it expects.
bool MemberFits(ipp_attribute_t* pMember) {
    const char* pszName = ippGetName(pMember);
    if (pszName == nullptr) return false;
    const std::string_view name(pszName);
    const ipp_tag_t tag = ippGetValueTag(pMember);
    if (ippGetCount(pMember) != 1) return !name.starts_with("media-") && name != "finishing-template";
    if (name == "media-size-name" || name == "media-source" || name == "media-type" || name == "media-tracking" ||
        name == "media-color" || name == "media-key" || name == "finishing-template") {
        return IsNameLike(tag);
    }
    if (name.ends_with("-margin") || name.ends_with("-offset")) return tag == IPP_TAG_INTEGER;
    if (name == "media-size") {
        ipp_t* pSize = ippGetCollection(pMember, 0);
        if (tag != IPP_TAG_BEGIN_COLLECTION || pSize == nullptr) return false;
        for (ipp_attribute_t* pDim = ippFirstAttribute(pSize); pDim != nullptr; pDim = ippNextAttribute(pSize)) {
            const ipp_tag_t dimTag = ippGetValueTag(pDim);
            if (ippGetCount(pDim) != 1 || (dimTag != IPP_TAG_INTEGER && dimTag != IPP_TAG_RANGE)) return false;
        }
    }
    return true;
}

bool CollectionMembersFit(ipp_t* pRequest) {
    for (ipp_attribute_t* pAttr = ippFirstAttribute(pRequest); pAttr != nullptr; pAttr = ippNextAttribute(pRequest)) {
        const char* pszName = ippGetName(pAttr);
        if (pszName == nullptr || ippGetValueTag(pAttr) != IPP_TAG_BEGIN_COLLECTION) continue;
        const std::string_view name(pszName);
        if (name != "media-col" && name != "finishings-col" && name != "media-col-default" && name != "media-col-ready") continue;
        for (int i = 0; i < ippGetCount(pAttr); ++i) {
            ipp_t* pCol = ippGetCollection(pAttr, i);
            for (ipp_attribute_t* pMember = ippFirstAttribute(pCol); pMember != nullptr; pMember = ippNextAttribute(pCol)) {
                if (!MemberFits(pMember)) return false;
            }
        }
    }
    return true;
}

void KeepEachRequestedAttributeOnce(ipp_t* pRequest) {
    ipp_attribute_t* pRequested = ippFindAttribute(pRequest, "requested-attributes", IPP_TAG_KEYWORD);
    if (pRequested == nullptr) return;
    for (int i = ippGetCount(pRequested) - 1; i > 0; --i) {
        const char* pszValue = ippGetString(pRequested, i, nullptr);
        for (int j = 0; j < i; ++j) {
            const char* pszEarlier = ippGetString(pRequested, j, nullptr);
            if (pszValue != nullptr && pszEarlier != nullptr && std::strcmp(pszValue, pszEarlier) == 0) {
                ippDeleteValues(pRequest, &pRequested, i, 1);
                break;
            }
        }
    }
}

}  // namespace

extern "C" bool _papplClientProcessIPP(pappl_client_t* pClient) {
    using ProcessIpp = bool (*)(pappl_client_t*);
    static const ProcessIpp pReal = reinterpret_cast<ProcessIpp>(dlsym(RTLD_NEXT, "_papplClientProcessIPP"));
    if (pReal == nullptr || pClient == nullptr) return false;
    ipp_t* pRequest = papplClientGetRequest(pClient);
    if (pRequest != nullptr && (!HasOnlyWritableTags(pRequest, 0) || !CollectionMembersFit(pRequest))) {
        papplLog(papplClientGetSystem(pClient), PAPPL_LOGLEVEL_ERROR,
                 "Refused an IPP request with a value tag it cannot answer, or a media-col or finishings-col member of the wrong syntax.");
        _papplClientFlushDocumentData(pClient);
        papplClientRespond(pClient, HTTP_STATUS_BAD_REQUEST, nullptr, nullptr, 0, 0);
        return false;
    }
    if (pRequest != nullptr) KeepEachRequestedAttributeOnce(pRequest);
    if (pRequest != nullptr && ippGetOperation(pRequest) == IPP_OP_SET_SYSTEM_ATTRIBUTES) MarkBadSystemSettings(pRequest);
    return pReal(pClient);
}

// ---------------------------------------------------------------------------------------------
// Printer settings kept unchecked. PAPPL's Set-Printer-Attributes checks an attribute's syntax,
// answers when it is wrong and then uses it all the same: printer-geo-location as an integer,
// boolean or no-value ended the server (a null string read), and printer-location,
// -organization and -organizational-unit went to the geo-location setter, which dropped them.
// Vendor defaults were stored as sent, unchecked against their -supported values (the web
// page's form too), and every later job of the printer failed on them, also after a restart.
// Here a request is checked first, attribute by attribute, against the syntax, count and values
// the printer supports, and answered with the ones refused before anything is kept; the
// location texts go to their own setters; and every new set of defaults, from IPP, the web
// interface or a state file, is checked against the driver's -supported values.

namespace {

enum class Syntax { kKeyword, kEnum, kInteger, kResolution, kCollection, kText, kUri };

struct SettableAttribute {
    const char* pszName;
    Syntax syntax;
    int nMaxCount;
};

// The printer attributes Set-Printer-Attributes may change here, as PAPPL 1.3.1 takes them.
// label-*, print-darkness-*, print-speed-default and printer-darkness-configured need a driver
// that supports them; the Wi-Fi ones a Wi-Fi callback: none here, so PAPPL refuses them.
constexpr SettableAttribute kSettable[] = {
    {"media-col-default", Syntax::kCollection, 1},
    {"media-col-ready", Syntax::kCollection, PAPPL_MAX_SOURCE},
    {"media-default", Syntax::kKeyword, 1},
    {"media-ready", Syntax::kKeyword, PAPPL_MAX_SOURCE},
    {"orientation-requested-default", Syntax::kEnum, 1},
    {"print-color-mode-default", Syntax::kKeyword, 1},
    {"print-content-optimize-default", Syntax::kKeyword, 1},
    {"print-quality-default", Syntax::kEnum, 1},
    {"printer-contact-col", Syntax::kCollection, 1},
    {"printer-geo-location", Syntax::kUri, 1},
    {"printer-location", Syntax::kText, 1},
    {"printer-organization", Syntax::kText, 1},
    {"printer-organizational-unit", Syntax::kText, 1},
    {"printer-resolution-default", Syntax::kResolution, 1},
};

constexpr const char* kContentOptimize[] = {"auto", "graphic", "photo", "text-and-graphic", "text"};

// IPP's limit for text and name values.
constexpr size_t kMaxTextOctets = 1023;

const SettableAttribute* FindSettable(const char* pszName) {
    for (const SettableAttribute& attribute : kSettable) {
        if (std::strcmp(attribute.pszName, pszName) == 0) return &attribute;
    }
    return nullptr;
}

bool TagFits(Syntax syntax, ipp_tag_t tag) {
    switch (syntax) {
        case Syntax::kKeyword: return tag == IPP_TAG_KEYWORD || tag == IPP_TAG_NAME;
        case Syntax::kEnum: return tag == IPP_TAG_ENUM;
        case Syntax::kInteger: return tag == IPP_TAG_INTEGER;
        case Syntax::kResolution: return tag == IPP_TAG_RESOLUTION;
        case Syntax::kCollection: return tag == IPP_TAG_BEGIN_COLLECTION;
        case Syntax::kText: return tag == IPP_TAG_TEXT;
        case Syntax::kUri: return tag == IPP_TAG_URI;
    }
    return false;
}

// Valid UTF-8 without control characters, within IPP's length.
bool IsCleanText(const char* pszText) {
    if (pszText == nullptr) return false;
    const auto* p = reinterpret_cast<const unsigned char*>(pszText);
    size_t nLength = 0;
    while (p[nLength] != 0) {
        const unsigned char c = p[nLength];
        int nFollow = 0;
        uint32_t nCode = c;
        if (c < 0x80) {
            if (c < 0x20 || c == 0x7F) return false;
        } else if ((c & 0xE0) == 0xC0) {
            nFollow = 1;
            nCode = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            nFollow = 2;
            nCode = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            nFollow = 3;
            nCode = c & 0x07;
        } else {
            return false;
        }
        for (int i = 1; i <= nFollow; ++i) {
            if ((p[nLength + static_cast<size_t>(i)] & 0xC0) != 0x80) return false;
            nCode = (nCode << 6) | (p[nLength + static_cast<size_t>(i)] & 0x3F);
        }
        constexpr uint32_t kSmallest[] = {0, 0x80, 0x800, 0x10000};
        if (nCode < kSmallest[nFollow] || nCode > 0x10FFFF || (nCode >= 0xD800 && nCode <= 0xDFFF) ||
            (nCode >= 0x80 && nCode <= 0x9F)) {
            return false;
        }
        nLength += static_cast<size_t>(nFollow) + 1;
        if (nLength > kMaxTextOctets) return false;
    }
    return true;
}

// A number of the whole text, as a geo: URI writes it.
bool ReadCoordinate(const char** ppsz, double dLimit) {
    char* pszEnd = nullptr;
    errno = 0;
    const double d = std::strtod(*ppsz, &pszEnd);
    if (pszEnd == *ppsz || errno == ERANGE || !std::isfinite(d) || d < -dLimit || d > dLimit) return false;
    *ppsz = pszEnd;
    return true;
}

// "geo:" latitude "," longitude [ "," altitude ] [ ";" parameters ], as RFC 5870 has it.
bool IsGeoUri(const char* pszUri) {
    if (pszUri == nullptr || std::strncmp(pszUri, "geo:", 4) != 0 || !IsCleanText(pszUri)) return false;
    const char* p = pszUri + 4;
    if (*p == '+' || std::isspace(static_cast<unsigned char>(*p))) return false;
    if (!ReadCoordinate(&p, 90) || *p++ != ',' || *p == '+' || std::isspace(static_cast<unsigned char>(*p)) ||
        !ReadCoordinate(&p, 180)) {
        return false;
    }
    if (*p == ',') {
        ++p;
        if (!ReadCoordinate(&p, 1e9)) return false;
    }
    return *p == '\0' || *p == ';';
}

// PAPPL's Set-System-Attributes checks syntax only: any URI became the system's geo-location and
// any bytes its location texts. Such a value is replaced by the out-of-band value "unsupported",
// a syntax PAPPL refuses: it answers the attribute as unsupported and keeps nothing. (The system
// group comes last in a request, so the replacement keeps the groups in order.)
void MarkBadSystemSettings(ipp_t* pRequest) {
    std::vector<std::string> bad;
    for (ipp_attribute_t* pAttr = ippFirstAttribute(pRequest); pAttr != nullptr; pAttr = ippNextAttribute(pRequest)) {
        const char* pszName = ippGetName(pAttr);
        if (pszName == nullptr || ippGetGroupTag(pAttr) != IPP_TAG_SYSTEM || ippGetCount(pAttr) != 1) continue;
        const std::string_view name(pszName);
        const char* pszValue = ippGetString(pAttr, 0, nullptr);
        const bool bBadGeo = name == "system-geo-location" && ippGetValueTag(pAttr) == IPP_TAG_URI && !IsGeoUri(pszValue);
        const bool bBadText = (name == "system-location" || name == "system-organization" || name == "system-organizational-unit") &&
                              ippGetValueTag(pAttr) == IPP_TAG_TEXT && !IsCleanText(pszValue);
        if (bBadGeo || bBadText) bad.emplace_back(name);
    }
    for (const std::string& name : bad) {
        ippDeleteAttribute(pRequest, ippFindAttribute(pRequest, name.c_str(), IPP_TAG_ZERO));
        ippAddOutOfBand(pRequest, IPP_TAG_SYSTEM, IPP_TAG_UNSUPPORTED_VALUE, name.c_str());
    }
}

bool OneOf(const char* pszValue, const char* const* ppszValues, size_t nValues) {
    for (size_t i = 0; i < nValues; ++i) {
        if (pszValue != nullptr && std::strcmp(pszValue, ppszValues[i]) == 0) return true;
    }
    return false;
}

bool IsMediaSize(const pappl_pr_driver_data_t& data, const char* pszName) {
    if (pszName == nullptr || pwgMediaForPWG(pszName) == nullptr) return false;
    for (int i = 0; i < data.num_media; ++i) {
        if (data.media[i] != nullptr && std::strcmp(data.media[i], pszName) == 0) return true;
    }
    return false;
}

bool IsListed(const char* pszValue, const char* const* ppszList, int nCount) {
    return nCount > 0 && OneOf(pszValue, ppszList, static_cast<size_t>(nCount));
}

// A media-col value: a size the printer has (by name or by dimensions), its source and type.
bool IsMediaCol(const pappl_pr_driver_data_t& data, ipp_t* pCol) {
    if (pCol == nullptr) return false;
    for (ipp_attribute_t* pMember = ippFirstAttribute(pCol); pMember != nullptr; pMember = ippNextAttribute(pCol)) {
        const char* pszName = ippGetName(pMember);
        const ipp_tag_t tag = ippGetValueTag(pMember);
        if (pszName == nullptr || ippGetCount(pMember) != 1) return false;
        const std::string_view name(pszName);
        if (name == "media-size-name") {
            if ((tag != IPP_TAG_KEYWORD && tag != IPP_TAG_NAME) || !IsMediaSize(data, ippGetString(pMember, 0, nullptr))) return false;
        } else if (name == "media-source") {
            if ((tag != IPP_TAG_KEYWORD && tag != IPP_TAG_NAME) || !IsListed(ippGetString(pMember, 0, nullptr), data.source, data.num_source)) return false;
        } else if (name == "media-type") {
            if ((tag != IPP_TAG_KEYWORD && tag != IPP_TAG_NAME) || !IsListed(ippGetString(pMember, 0, nullptr), data.type, data.num_type)) return false;
        } else if (name == "media-size") {
            ipp_t* pSize = ippGetCollection(pMember, 0);
            ipp_attribute_t* pX = ippFindAttribute(pSize, "x-dimension", IPP_TAG_INTEGER);
            ipp_attribute_t* pY = ippFindAttribute(pSize, "y-dimension", IPP_TAG_INTEGER);
            if (tag != IPP_TAG_BEGIN_COLLECTION || pX == nullptr || pY == nullptr || ippGetCount(pX) != 1 || ippGetCount(pY) != 1) return false;
            pwg_media_t* pMedia = pwgMediaForSize(ippGetInteger(pX, 0), ippGetInteger(pY, 0));
            if (pMedia == nullptr || !IsMediaSize(data, pMedia->pwg)) return false;
        } else if (name == "media-top-margin" || name == "media-bottom-margin" || name == "media-left-margin" ||
                   name == "media-right-margin" || name == "media-top-offset" || name == "media-left-offset") {
            if (tag != IPP_TAG_INTEGER || ippGetInteger(pMember, 0) < 0 || ippGetInteger(pMember, 0) > 100000) return false;
        } else if (name == "media-tracking") {
            if (tag != IPP_TAG_KEYWORD) return false;
        } else {
            return false;
        }
    }
    return true;
}

// printer-contact-col: contact-name (name), contact-uri (uri), contact-vcard (text).
bool IsContactCol(ipp_t* pCol) {
    if (pCol == nullptr) return false;
    for (ipp_attribute_t* pMember = ippFirstAttribute(pCol); pMember != nullptr; pMember = ippNextAttribute(pCol)) {
        const char* pszName = ippGetName(pMember);
        const ipp_tag_t tag = ippGetValueTag(pMember);
        if (pszName == nullptr || ippGetCount(pMember) != 1) return false;
        const std::string_view name(pszName);
        const bool bTagOk = (name == "contact-name" && tag == IPP_TAG_NAME) || (name == "contact-uri" && tag == IPP_TAG_URI) ||
                            (name == "contact-vcard" && tag == IPP_TAG_TEXT);
        if (!bTagOk || !IsCleanText(ippGetString(pMember, 0, nullptr))) return false;
    }
    return true;
}

// The values of one request attribute, checked against what the printer supports.
bool ValuesFit(const SettableAttribute& attribute, ipp_attribute_t* pAttr, const pappl_pr_driver_data_t& data) {
    const std::string_view name(attribute.pszName);
    const int nCount = ippGetCount(pAttr);
    for (int i = 0; i < nCount; ++i) {
        const char* pszValue = attribute.syntax == Syntax::kKeyword || attribute.syntax == Syntax::kText || attribute.syntax == Syntax::kUri
                                   ? ippGetString(pAttr, i, nullptr)
                                   : nullptr;
        bool bFits = true;
        if (name == "media-col-default" || name == "media-col-ready") {
            bFits = IsMediaCol(data, ippGetCollection(pAttr, i));
        } else if (name == "media-default" || name == "media-ready") {
            bFits = IsMediaSize(data, pszValue);
        } else if (name == "orientation-requested-default") {
            bFits = ippGetInteger(pAttr, i) >= IPP_ORIENT_PORTRAIT && ippGetInteger(pAttr, i) <= IPP_ORIENT_NONE;
        } else if (name == "print-quality-default") {
            bFits = ippGetInteger(pAttr, i) >= IPP_QUALITY_DRAFT && ippGetInteger(pAttr, i) <= IPP_QUALITY_HIGH;
        } else if (name == "print-content-optimize-default") {
            bFits = OneOf(pszValue, kContentOptimize, std::size(kContentOptimize));
        } else if (name == "print-color-mode-default") {
            // Its keywords against the driver's modes: PAPPL checks them once decoded.
            bFits = pszValue != nullptr && IsCleanText(pszValue);
        } else if (name == "printer-contact-col") {
            bFits = IsContactCol(ippGetCollection(pAttr, i));
        } else if (name == "printer-geo-location") {
            bFits = IsGeoUri(pszValue);
        } else if (attribute.syntax == Syntax::kText) {
            bFits = IsCleanText(pszValue);
        } else if (name == "printer-resolution-default") {
            // The units as a client sent them, any byte: read as a number, not as libcups's enum.
            int nUnits = 0;
            int nY = 0;
            const int nX = ippGetResolution(pAttr, i, &nY, reinterpret_cast<ipp_res_t*>(&nUnits));
            bFits = nUnits == IPP_RES_PER_INCH;
            bool bListed = false;
            for (int j = 0; j < data.num_resolution; ++j) bListed = bListed || (data.x_resolution[j] == nX && data.y_resolution[j] == nY);
            bFits = bFits && bListed;
        }
        if (!bFits) return false;
    }
    return true;
}

// The name of a vendor default the driver has ("special-red-default" for "special-red"), or null.
const char* VendorOptionOf(const pappl_pr_driver_data_t& data, const char* pszName) {
    const std::string_view name(pszName);
    constexpr std::string_view kSuffix = "-default";
    if (!name.ends_with(kSuffix)) return nullptr;
    const std::string_view option = name.substr(0, name.size() - kSuffix.size());
    for (int i = 0; i < data.num_vendor; ++i) {
        if (data.vendor[i] != nullptr && option == data.vendor[i]) return data.vendor[i];
    }
    return nullptr;
}

// A whole number in the text, nothing else.
bool ReadWholeNumber(const char* pszValue, long* pnValue) {
    if (pszValue == nullptr || *pszValue == '\0' || std::isspace(static_cast<unsigned char>(*pszValue))) return false;
    char* pszEnd = nullptr;
    errno = 0;
    *pnValue = std::strtol(pszValue, &pszEnd, 10);
    return errno != ERANGE && *pszEnd == '\0';
}

// One vendor default's value (as text: PAPPL hands them over so), against its -supported values.
bool VendorValueFits(ipp_t* pDriverAttrs, const char* pszOption, const char* pszValue) {
    if (pszValue == nullptr) return false;
    const std::string supportedName = std::string(pszOption) + "-supported";
    ipp_attribute_t* pSupported = ippFindAttribute(pDriverAttrs, supportedName.c_str(), IPP_TAG_ZERO);
    if (pSupported == nullptr) return IsCleanText(pszValue);
    long nValue = 0;
    switch (ippGetValueTag(pSupported)) {
        case IPP_TAG_KEYWORD:
            for (int i = 0; i < ippGetCount(pSupported); ++i) {
                const char* pszSupported = ippGetString(pSupported, i, nullptr);
                if (pszSupported != nullptr && std::strcmp(pszSupported, pszValue) == 0) return true;
            }
            return false;
        case IPP_TAG_BOOLEAN:
            return std::strcmp(pszValue, "true") == 0 || std::strcmp(pszValue, "false") == 0 || std::strcmp(pszValue, "on") == 0 ||
                   std::strcmp(pszValue, "off") == 0;
        case IPP_TAG_RANGE:
            for (int i = 0; i < ippGetCount(pSupported); ++i) {
                int nUpper = 0;
                const int nLower = ippGetRange(pSupported, i, &nUpper);
                if (ReadWholeNumber(pszValue, &nValue) && nValue >= nLower && nValue <= nUpper) return true;
            }
            return false;
        case IPP_TAG_INTEGER:
            for (int i = 0; i < ippGetCount(pSupported); ++i) {
                if (ReadWholeNumber(pszValue, &nValue) && nValue == ippGetInteger(pSupported, i)) return true;
            }
            return false;
        default:
            return false;
    }
}

// A vendor default of the request: one value, of the syntax its -supported values have.
bool VendorAttributeFits(ipp_t* pDriverAttrs, const char* pszOption, ipp_attribute_t* pAttr) {
    if (ippGetCount(pAttr) != 1) return false;
    const std::string supportedName = std::string(pszOption) + "-supported";
    ipp_attribute_t* pSupported = ippFindAttribute(pDriverAttrs, supportedName.c_str(), IPP_TAG_ZERO);
    const ipp_tag_t tag = ippGetValueTag(pAttr);
    char value[1024];
    switch (pSupported != nullptr ? ippGetValueTag(pSupported) : IPP_TAG_TEXT) {
        case IPP_TAG_KEYWORD:
            if (tag != IPP_TAG_KEYWORD) return false;
            break;
        case IPP_TAG_BOOLEAN:
            if (tag != IPP_TAG_BOOLEAN) return false;
            break;
        case IPP_TAG_RANGE:
        case IPP_TAG_INTEGER:
            if (tag != IPP_TAG_INTEGER) return false;
            break;
        default:
            if (tag != IPP_TAG_TEXT && tag != IPP_TAG_NAME && tag != IPP_TAG_KEYWORD) return false;
            break;
    }
    if (ippAttributeString(pAttr, value, sizeof(value)) >= sizeof(value)) return false;
    return VendorValueFits(pDriverAttrs, pszOption, value);
}

struct IppDeleter {
    void operator()(ipp_t* pIpp) const { ippDelete(pIpp); }
};

// Answers every attribute of the request the printer cannot take; true when there is none.
bool RequestFits(pappl_client_t* pClient, pappl_printer_t* pPrinter) {
    ipp_t* pRequest = papplClientGetRequest(pClient);
    pappl_pr_driver_data_t data{};
    if (pRequest == nullptr || papplPrinterGetDriverData(pPrinter, &data) == nullptr) return false;
    const std::unique_ptr<ipp_t, IppDeleter> driverAttrs(papplPrinterGetDriverAttributes(pPrinter));
    bool bFits = true;
    for (ipp_attribute_t* pAttr = ippFirstAttribute(pRequest); pAttr != nullptr; pAttr = ippNextAttribute(pRequest)) {
        const char* pszName = ippGetName(pAttr);
        if (pszName == nullptr || ippGetGroupTag(pAttr) != IPP_TAG_PRINTER) continue;  // PAPPL answers the rest
        bool bAttrFits = true;
        if (const SettableAttribute* pSettable = FindSettable(pszName)) {
            bAttrFits = TagFits(pSettable->syntax, ippGetValueTag(pAttr)) && ippGetCount(pAttr) >= 1 &&
                        ippGetCount(pAttr) <= pSettable->nMaxCount && ValuesFit(*pSettable, pAttr, data);
        } else if (const char* pszOption = VendorOptionOf(data, pszName)) {
            bAttrFits = VendorAttributeFits(driverAttrs.get(), pszOption, pAttr);
        } else {
            continue;  // not settable: PAPPL answers it as unsupported and keeps nothing
        }
        if (!bAttrFits) {
            papplClientRespondIPPUnsupported(pClient, pAttr);
            bFits = false;
        }
    }
    if (!bFits) {
        papplClientRespondIPP(pClient, IPP_STATUS_ERROR_ATTRIBUTES_OR_VALUES, "One or more attribute values were not supported.");
    }
    return bFits;
}

// The location texts PAPPL 1.3.1 hands to the wrong setter: taken out of the request, set after.
struct LocationTexts {
    std::string location, organization, unit;
    bool bLocation = false, bOrganization = false, bUnit = false;
};

LocationTexts TakeLocationTexts(ipp_t* pRequest) {
    LocationTexts texts;
    const auto take = [pRequest](const char* pszName, std::string* pValue, bool* pbFound) {
        ipp_attribute_t* pAttr = ippFindAttribute(pRequest, pszName, IPP_TAG_TEXT);
        if (pAttr == nullptr || ippGetGroupTag(pAttr) != IPP_TAG_PRINTER) return;
        *pValue = ippGetString(pAttr, 0, nullptr);
        *pbFound = true;
        ippDeleteAttribute(pRequest, pAttr);
    };
    take("printer-location", &texts.location, &texts.bLocation);
    take("printer-organization", &texts.organization, &texts.bOrganization);
    take("printer-organizational-unit", &texts.unit, &texts.bUnit);
    return texts;
}

}  // namespace

extern "C" bool _papplPrinterSetAttributes(pappl_client_t* pClient, pappl_printer_t* pPrinter) {
    using SetAttributes = bool (*)(pappl_client_t*, pappl_printer_t*);
    static const SetAttributes pReal = reinterpret_cast<SetAttributes>(dlsym(RTLD_NEXT, "_papplPrinterSetAttributes"));
    if (pReal == nullptr || pClient == nullptr || pPrinter == nullptr) return false;
    if (!RequestFits(pClient, pPrinter)) return false;
    const LocationTexts texts = TakeLocationTexts(papplClientGetRequest(pClient));
    if (!pReal(pClient, pPrinter)) return false;
    if (texts.bLocation) papplPrinterSetLocation(pPrinter, texts.location.c_str());
    if (texts.bOrganization) papplPrinterSetOrganization(pPrinter, texts.organization.c_str());
    if (texts.bUnit) papplPrinterSetOrganizationalUnit(pPrinter, texts.unit.c_str());
    return true;
}

extern "C" bool papplPrinterSetDriverDefaults(pappl_printer_t* pPrinter, pappl_pr_driver_data_t* pData, int nVendor,
                                              cups_option_t* pVendor) {
    using SetDefaults = bool (*)(pappl_printer_t*, pappl_pr_driver_data_t*, int, cups_option_t*);
    static const SetDefaults pReal = reinterpret_cast<SetDefaults>(dlsym(RTLD_NEXT, "papplPrinterSetDriverDefaults"));
    if (pReal == nullptr || pPrinter == nullptr || pData == nullptr || nVendor < 0 || (nVendor > 0 && pVendor == nullptr)) return false;
    const std::unique_ptr<ipp_t, IppDeleter> driverAttrs(papplPrinterGetDriverAttributes(pPrinter));
    for (int i = 0; i < pData->num_vendor && i < PAPPL_MAX_VENDOR; ++i) {
        const char* pszValue = pData->vendor[i] != nullptr ? cupsGetOption(pData->vendor[i], nVendor, pVendor) : nullptr;
        if (pszValue == nullptr || VendorValueFits(driverAttrs.get(), pData->vendor[i], pszValue)) continue;
        papplLogPrinter(pPrinter, PAPPL_LOGLEVEL_ERROR, "Unsupported %s-default value \"%.64s\": the defaults stay as they were.",
                        pData->vendor[i], IsCleanText(pszValue) ? pszValue : "(not text)");
        return false;
    }
    const bool bEnumsFit = (pData->orient_default == 0 || (pData->orient_default >= IPP_ORIENT_PORTRAIT && pData->orient_default <= IPP_ORIENT_NONE)) &&
                           (pData->quality_default == 0 || (pData->quality_default >= IPP_QUALITY_DRAFT && pData->quality_default <= IPP_QUALITY_HIGH)) &&
                           pData->bin_default >= 0 && (pData->num_bin == 0 ? pData->bin_default == 0 : pData->bin_default < pData->num_bin);
    if (!bEnumsFit) {
        papplLogPrinter(pPrinter, PAPPL_LOGLEVEL_ERROR, "Unsupported orientation, quality or output bin default: the defaults stay as they were.");
        return false;
    }
    return pReal(pPrinter, pData, nVendor, pVendor);
}

// ---------------------------------------------------------------------------------------------
// Web requests answered under any host name. PAPPL takes a Host: field that begins with a digit
// or "[" as if it were an address of its own, and any name ending in ".local"; loopback needs
// no login, so a web page whose name an attacker rebinds to 127.0.0.1 could read the settings
// forms with their session value and post them. The server answers only to the names it is
// known by: localhost, its host name (with and without ".local"), the name it was told to
// listen on, and literal IP addresses. This definition, exported by the executable, is what
// libpappl's calls of libcups's httpGetField reach; for the Host: field asked by libpappl it
// gives a name PAPPL refuses (400 Bad Request) when the real one is none of those.

namespace {

std::mutex g_hostMutex;
pappl_system_t* g_pSystem = nullptr;  // under g_hostMutex
std::string g_listenName;             // under g_hostMutex

// The address range of libpappl's code, found once.
struct CodeRange {
    uintptr_t nStart = 0, nEnd = 0;
};

int FindPapplCode(dl_phdr_info* pInfo, size_t, void* pData) {
    if (pInfo->dlpi_name == nullptr || std::strstr(pInfo->dlpi_name, "/libpappl.so") == nullptr) return 0;
    auto* pRange = static_cast<CodeRange*>(pData);
    for (int i = 0; i < pInfo->dlpi_phnum; ++i) {
        const ElfW(Phdr)& header = pInfo->dlpi_phdr[i];
        if (header.p_type != PT_LOAD || (header.p_flags & PF_X) == 0) continue;
        pRange->nStart = pInfo->dlpi_addr + header.p_vaddr;
        pRange->nEnd = pRange->nStart + header.p_memsz;
    }
    return 1;
}

bool CalledFromPappl(const void* pReturn) {
    static const CodeRange range = [] {
        CodeRange found;
        dl_iterate_phdr(FindPapplCode, &found);
        return found;
    }();
    const auto nAddress = reinterpret_cast<uintptr_t>(pReturn);
    return nAddress >= range.nStart && nAddress < range.nEnd;
}

std::string Lower(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower;
}

// The name without a trailing dot, and without ".local".
std::string BareName(std::string_view name) {
    std::string bare = Lower(name);
    if (!bare.empty() && bare.back() == '.') bare.pop_back();
    constexpr std::string_view kLocal = ".local";
    if (bare.size() > kLocal.size() && std::string_view(bare).ends_with(kLocal)) bare.resize(bare.size() - kLocal.size());
    return bare;
}

// The host part of a Host: field, without its port; empty when malformed.
std::string HostPart(std::string_view field) {
    if (!field.empty() && field.front() == '[') {
        const size_t nClose = field.find(']');
        if (nClose == std::string_view::npos) return {};
        const std::string_view rest = field.substr(nClose + 1);
        if (!rest.empty() && rest.front() != ':') return {};
        return std::string(field.substr(0, nClose + 1));
    }
    const size_t nColon = field.find(':');
    return std::string(field.substr(0, nColon));
}

bool IsAddressLiteral(const std::string& host) {
    unsigned char buffer[sizeof(in6_addr)];
    if (inet_pton(AF_INET, host.c_str(), buffer) == 1) return true;
    return host.size() > 2 && host.front() == '[' && host.back() == ']' &&
           inet_pton(AF_INET6, host.substr(1, host.size() - 2).c_str(), buffer) == 1;
}

}  // namespace

void KnowHostNames(pappl_system_t* pSystem, const std::string& listenName) {
    std::lock_guard<std::mutex> lock(g_hostMutex);
    g_pSystem = pSystem;
    g_listenName = listenName;
}

bool IsKnownHostName(pappl_system_t* pSystem, const std::string& listenName, const std::string& hostField) {
    const std::string host = HostPart(hostField);
    if (host.empty()) return false;
    if (IsAddressLiteral(host)) return true;
    const std::string bare = BareName(host);
    if (bare.empty()) return false;
    std::vector<std::string> known = {"localhost"};
    if (!listenName.empty() && listenName != "*" && listenName.front() != '/') known.push_back(BareName(listenName));
    char name[256] = "";
    if (pSystem != nullptr && papplSystemGetHostName(pSystem, name, sizeof(name)) != nullptr) known.push_back(BareName(name));
    if (gethostname(name, sizeof(name)) == 0) {
        name[sizeof(name) - 1] = '\0';
        known.push_back(BareName(name));
    }
    for (const std::string& knownName : known) {
        if (!knownName.empty() && knownName == bare) return true;
    }
    return false;
}

extern "C" const char* httpGetField(http_t* pHttp, http_field_t field) {
    using GetField = const char* (*)(http_t*, http_field_t);
    static const GetField pReal = reinterpret_cast<GetField>(dlsym(RTLD_NEXT, "httpGetField"));
    if (pReal == nullptr) return nullptr;
    const char* pszValue = pReal(pHttp, field);
    if (field != HTTP_FIELD_HOST || pszValue == nullptr || *pszValue == '\0' || !CalledFromPappl(__builtin_return_address(0))) {
        return pszValue;
    }
    pappl_system_t* pSystem = nullptr;
    std::string listenName;
    {
        std::lock_guard<std::mutex> lock(g_hostMutex);
        pSystem = g_pSystem;
        listenName = g_listenName;
    }
    if (pSystem == nullptr || IsKnownHostName(pSystem, listenName, pszValue)) return pszValue;
    // PAPPL asks for the field three times a request: one line a connection says why.
    thread_local http_t* pLastRefused = nullptr;
    if (pLastRefused != pHttp) {
        pLastRefused = pHttp;
        papplLog(pSystem, PAPPL_LOGLEVEL_WARN, "Refused a request for the unknown host name \"%.64s\".",
                 IsCleanText(pszValue) ? pszValue : "(not text)");
    }
    return "unknown-host.invalid";
}
