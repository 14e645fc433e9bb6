// The workarounds for PAPPL 1.3.1's faults (see pappl_compat.h for the list).
#include "printer-app/pappl_compat.h"

#include <avahi-client/lookup.h>
#include <avahi-common/thread-watch.h>
#include <dlfcn.h>
#include <elf.h>
#include <pthread.h>
#include <link.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "printer-app/collation_default.h"
#include "printer-app/colour_raster.h"
#include "printer-app/raster_file_job.h"
#include "printer-app/refused_job.h"

// ---------------------------------------------------------------------------------------------
// A job started twice. PAPPL's look for the next job (_papplPrinterCheckJobs) starts a thread
// for the first pending job, but the job leaves the pending state only once that thread runs. A
// second look in between (a job that arrives, a Release-Job, the end of another job) starts a
// second thread for the same job: the job prints twice or ends with the wrong state, two jobs
// run on the device at once, and PAPPL's list of finished jobs holds the job twice. This
// definition, exported by the executable, is what PAPPL's calls reach: looks are made one at a
// time, and each waits until the job it started has left the pending state before the next
// look can see it.
//
// Waiting jobs printed newest first. PAPPL keeps a printer's active jobs newest first and its
// look starts the first pending one, so jobs that wait for a busy printer print in the reverse
// order of their coming, and under steady load the oldest waits for ever. The look starts the
// oldest waiting job itself, as PAPPL starts one (a thread running _papplJobProcess, which moves
// the job to processing and waits for the device).

extern "C" void* _papplJobProcess(pappl_job_t* pJob);  // in pappl_compat_input.cpp
extern "C" void _papplJobProcessIPP(pappl_client_t* pClient);
extern "C" bool _papplClientProcessIPP(pappl_client_t* pClient);
extern "C" void _papplSystemConfigChanged(pappl_system_t* pSystem);  // in pappl_compat_later_fixes.cpp
extern "C" bool _papplPrinterSetAttributes(pappl_client_t* pClient, pappl_printer_t* pPrinter);
// The image filters behind the image check (image_filter.cpp).
extern "C" bool _papplJobFilterJPEG(pappl_job_t* pJob, pappl_device_t* pDevice, void* pData);
extern "C" bool _papplJobFilterPNG(pappl_job_t* pJob, pappl_device_t* pDevice, void* pData);

namespace {

struct JobScan {
    bool bProcessing = false;
    int nPending = 0;
    int nOldestPending = 0;
};

void ScanJob(pappl_job_t* pJob, void* pData) {
    auto* pScan = static_cast<JobScan*>(pData);
    const ipp_jstate_t state = papplJobGetState(pJob);
    if (state == IPP_JSTATE_PROCESSING || state == IPP_JSTATE_STOPPED) pScan->bProcessing = true;
    if (state != IPP_JSTATE_PENDING) return;
    ++pScan->nPending;
    const int nId = papplJobGetID(pJob);
    if (pScan->nOldestPending == 0 || nId < pScan->nOldestPending) pScan->nOldestPending = nId;
}

JobScan ScanJobs(pappl_printer_t* pPrinter) {
    JobScan scan;
    papplPrinterIterateActiveJobs(pPrinter, ScanJob, &scan, 1, 0);
    return scan;
}

// Whether a look may start a job now, as PAPPL's own decides (it also waits for a device in
// use by a status query, which the job's thread does itself).
bool MayStartJob(pappl_printer_t* pPrinter, const JobScan& scan) {
    return !scan.bProcessing && scan.nPending > 0 && papplPrinterGetState(pPrinter) != IPP_PSTATE_STOPPED &&
           !papplPrinterIsDeleted(pPrinter) && papplSystemIsRunning(papplPrinterGetSystem(pPrinter));
}

bool StillPending(pappl_printer_t* pPrinter, int nJob) {
    pappl_job_t* pJob = papplPrinterFindJob(pPrinter, nJob);
    return pJob != nullptr && papplJobGetState(pJob) == IPP_JSTATE_PENDING;
}

// Starts the job's thread as PAPPL's look does; false when no thread could be made.
bool StartJobThread(pappl_printer_t* pPrinter, int nJob) {
    pappl_job_t* pJob = papplPrinterFindJob(pPrinter, nJob);
    pthread_t thread;
    if (pJob == nullptr || pthread_create(&thread, nullptr, reinterpret_cast<void* (*)(void*)>(&_papplJobProcess), pJob) != 0) {
        return false;
    }
    pthread_detach(thread);
    return true;
}

// Finished jobs kept for ever under steady load. PAPPL drops a printer's finished jobs beyond
// its limit (100) once they are a minute old, but its look through them, newest first, stops at
// the first one younger than a minute unless jobs are preserved with their documents: while
// jobs keep finishing, none is ever dropped. The history then grows without bound, and with it
// memory and the state file that PAPPL rewrites at every change of a job (4000 jobs in a row
// made each job about twenty times slower). When a printer holds twice its limit and prints
// nothing, PAPPL's clean-up is run with preserved jobs allowed for that moment, so that its look
// goes through them all (it then keeps every document: the application removes a job's document
// as the job ends, see JobEventCallback). It runs where no PAPPL lock is held: at every look for
// a next job (a spooled document's submission, a job's end with others waiting) and at the end
// of a raster document printed as it arrived.
void TrimJobHistory(pappl_printer_t* pPrinter) {
    const int nLimit = papplPrinterGetMaxCompletedJobs(pPrinter);
    if (nLimit <= 0 || papplPrinterGetNumberOfCompletedJobs(pPrinter) <= 2 * nLimit) return;
    if (ScanJobs(pPrinter).bProcessing) return;  // a job ending meanwhile would keep its file name
    papplPrinterSetMaxPreservedJobs(pPrinter, INT_MAX);
    papplSystemCleanJobs(papplPrinterGetSystem(pPrinter));
    papplPrinterSetMaxPreservedJobs(pPrinter, 0);
}

std::mutex g_lookMutex;
// Printers that print a raster document as it arrives, and the thread that does (see
// _papplJobCopyDocumentData below); under g_lookMutex.
std::map<pappl_printer_t*, std::thread::id> g_streaming;

}  // namespace

namespace {

using CheckJobs = void (*)(pappl_printer_t*);

// One look for the printer's next job. REQUIRES: g_lookMutex held. True when a job without a
// document that a thread started went back on hold meanwhile: the job that waits needs a look
// again.
bool LookOnce(pappl_printer_t* pPrinter, CheckJobs pReal) {
    const JobScan scan = ScanJobs(pPrinter);
    if (!MayStartJob(pPrinter, scan)) {
        pReal(pPrinter);  // it starts nothing, but releases held jobs whose time has come
        return false;
    }
    const unsigned nHeldBefore = JobsHeldBackForTheirDocument();
    // The oldest waiting job is ours to start, as PAPPL would start one. PAPPL's own look is not
    // waited for: it may start another job than the one waiting (one whose hold it releases in
    // the same look) or none at all (a device in use for a status query, which the started
    // job's thread waits for itself), and a wait for the job it did not start held the request
    // that asked for the look for 5 s. Should no thread be made, PAPPL's look makes its choice.
    if (!StartJobThread(pPrinter, scan.nOldestPending)) {
        pReal(pPrinter);
        return false;
    }
    const int nStarting = scan.nOldestPending;
    // A started thread marks its job processing within moments; the bound only keeps a job
    // that no thread took (the system shutting down) from holding up the caller for long. A
    // job without a document goes back on hold instead: the look is due again.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    pappl_system_t* pSystem = papplPrinterGetSystem(pPrinter);
    while (StillPending(pPrinter, nStarting) && std::chrono::steady_clock::now() < deadline && papplSystemIsRunning(pSystem)) {
        if (JobsHeldBackForTheirDocument() != nHeldBefore) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

}  // namespace

extern "C" void _papplPrinterCheckJobs(pappl_printer_t* pPrinter) {
    static const CheckJobs pReal = reinterpret_cast<CheckJobs>(dlsym(RTLD_NEXT, "_papplPrinterCheckJobs"));
    if (pReal == nullptr || pPrinter == nullptr) return;
    // PAPPL calls this with none of its locks held, so waiting here holds up no job thread, and
    // the clean-up may take the system's and the printers' locks.
    TrimJobHistory(pPrinter);
    std::lock_guard<std::mutex> lock(g_lookMutex);
    // While a raster document prints as it arrives, no other job may start on its printer: the
    // look is left to that job's own end (in its thread), which looks again.
    const auto streaming = g_streaming.find(pPrinter);
    if (streaming != g_streaming.end() && streaming->second != std::this_thread::get_id()) return;
    // Each job without a document that a look starts goes back on hold: a few looks at most.
    constexpr int kMaxLooks = 8;
    for (int nLook = 0; nLook < kMaxLooks && LookOnce(pPrinter, pReal); ++nLook) {
    }
}

// ---------------------------------------------------------------------------------------------
// The server stopping for good when a PWG or Apple raster document arrives while its printer
// prints another job. PAPPL then answers server-error-busy and aborts the new job while it holds
// the printer's and the job's locks, taking the system's lock; its main loop saves the state
// holding the system's lock and taking each printer's: each waits for the other, and no request
// is answered again (CUPS sends the document again after the busy answer, so it is no rare
// moment). This definition, exported by the executable, is what PAPPL's calls reach. For a
// raster document it decides busy or not itself, with no job start in flight (under
// g_lookMutex), and keeps other jobs of the printer from starting until the document has
// printed, so PAPPL's own test agrees. When busy, PAPPL's answer (server-error-busy, the job
// left aborted, the client sending again for up to 40 s) is not given: the document is spooled
// like every other and prints in its turn (raster_file_job.h). A request PAPPL still refuses
// leaves no job record (refused_job.h).
// PAPPL's abort of a job whose document it does not take stops the server the same way (see
// AbortScope below); a raster document for a printer holding new jobs, the commonest, is refused
// here instead (SpoolRasterDocument refuses as PAPPL does, through Cancel-Job's locks).

namespace {

// PAPPL 1.3.1 aborts a job whose document it does not take (a raster document for a printer
// holding new jobs, no spool file, a document it cannot read) holding the printer's and the
// job's write locks, and takes the system's write lock inside them: the reverse of the order the
// state save, the job clean-up and Get-Printers take them (the system's, then each printer's).
// With one of those under way neither moves again: the main loop, which accepts connections,
// waits in the save, nothing more is answered and SIGTERM ends nothing. (The main loop saves
// when it wakes for a connection, so the request's own connection starts the save that meets
// it.) The abort begins with the flush of the request's document, and PAPPL takes the system's
// lock there only to set when the next clean-up runs, which its other ends of a job set under
// the printer's lock alone: in this thread, from the flush on, that one lock is left out.
thread_local pappl_system_t* tl_pCopyingFor = nullptr;        // PAPPL copies a document here
thread_local pthread_rwlock_t* tl_pLockToLeaveOut = nullptr;  // the system's, the abort begun
thread_local pthread_rwlock_t* tl_pLockLeftOut = nullptr;     // ... its unlock left out too

// PAPPL 1.3.1's system begins with its lock (struct _pappl_system_s).
pthread_rwlock_t* SystemLock(pappl_system_t* pSystem) { return reinterpret_cast<pthread_rwlock_t*>(pSystem); }

class AbortScope {
public:
    explicit AbortScope(pappl_printer_t* pPrinter) { tl_pCopyingFor = pPrinter != nullptr ? papplPrinterGetSystem(pPrinter) : nullptr; }
    ~AbortScope() {
        tl_pCopyingFor = nullptr;
        tl_pLockToLeaveOut = nullptr;
        tl_pLockLeftOut = nullptr;
    }
    AbortScope(const AbortScope&) = delete;
    AbortScope& operator=(const AbortScope&) = delete;
};

}  // namespace

extern "C" void _papplClientFlushDocumentData(pappl_client_t* pClient) {
    using Flush = void (*)(pappl_client_t*);
    static const Flush pReal = reinterpret_cast<Flush>(dlsym(RTLD_NEXT, "_papplClientFlushDocumentData"));
    if (pReal != nullptr) pReal(pClient);
    if (tl_pCopyingFor != nullptr) tl_pLockToLeaveOut = SystemLock(tl_pCopyingFor);
}

extern "C" int pthread_rwlock_wrlock(pthread_rwlock_t* pLock) noexcept {
    using Lock = int (*)(pthread_rwlock_t*);
    static const Lock pReal = reinterpret_cast<Lock>(dlsym(RTLD_NEXT, "pthread_rwlock_wrlock"));
    if (tl_pLockToLeaveOut != nullptr && pLock == tl_pLockToLeaveOut) {
        tl_pLockToLeaveOut = nullptr;
        tl_pLockLeftOut = pLock;
        return 0;
    }
    return pReal != nullptr ? pReal(pLock) : EINVAL;
}

extern "C" int pthread_rwlock_unlock(pthread_rwlock_t* pLock) noexcept {
    using Unlock = int (*)(pthread_rwlock_t*);
    static const Unlock pReal = reinterpret_cast<Unlock>(dlsym(RTLD_NEXT, "pthread_rwlock_unlock"));
    if (tl_pLockLeftOut != nullptr && pLock == tl_pLockLeftOut) {
        tl_pLockLeftOut = nullptr;
        return 0;
    }
    return pReal != nullptr ? pReal(pLock) : EINVAL;
}

namespace {

bool IsRasterDocument(pappl_job_t* pJob) {
    const char* pszFormat = papplJobGetFormat(pJob);
    return pszFormat != nullptr && (std::strcmp(pszFormat, "image/pwg-raster") == 0 || std::strcmp(pszFormat, "image/urf") == 0);
}

// Whether a job of the printer is printing. REQUIRES: g_lookMutex held (no job is starting).
bool PrinterBusy(pappl_printer_t* pPrinter) { return ScanJobs(pPrinter).bProcessing; }

}  // namespace

extern "C" void _papplJobCopyDocumentData(pappl_client_t* pClient, pappl_job_t* pJob) {
    using CopyDocumentData = void (*)(pappl_client_t*, pappl_job_t*);
    static const CopyDocumentData pReal = reinterpret_cast<CopyDocumentData>(dlsym(RTLD_NEXT, "_papplJobCopyDocumentData"));
    if (pReal == nullptr) return;
    pappl_printer_t* pPrinter = pJob != nullptr ? papplJobGetPrinter(pJob) : nullptr;
    if (pPrinter == nullptr || !IsRasterDocument(pJob)) {
        {
            const AbortScope abort(pPrinter);
            pReal(pClient, pJob);
        }
        // A refusal (no spool file, a document not read) leaves no aborted job behind.
        if (RefusedWithAbortedJob(pClient, pJob)) RemoveAbortedJob(pJob);
        return;
    }
    bool bBusy = false;
    bool bHolding = false;
    {
        std::lock_guard<std::mutex> lock(g_lookMutex);
        bBusy = g_streaming.count(pPrinter) != 0 || PrinterBusy(pPrinter);
        bHolding = !bBusy && papplPrinterIsHoldingNewJobs(pPrinter);
        if (!bBusy && !bHolding) g_streaming[pPrinter] = std::this_thread::get_id();
    }
    if (bBusy || bHolding) {
        // Kept in the spool folder, it prints in its turn (raster_file_job.h); refused while the
        // printer holds new jobs.
        SpoolRasterDocument(pClient, pJob);
        return;
    }
    bool bDeleted = false;
    bool bRefused = false;
    {
        const JobEndScope scope;
        // A monochrome printer takes colour pages too (colour_raster.h).
        pappl_pr_driver_data_t data;
        papplPrinterGetDriverData(pPrinter, &data);
        const MonochromeRasterScope raster((data.color_supported & PAPPL_COLOR_MODE_COLOR) == 0);
        const AbortScope abort(pPrinter);  // should the printer start holding new jobs meanwhile
        pReal(pClient, pJob);
        bDeleted = papplPrinterIsDeleted(pPrinter);
        bRefused = !bDeleted && RefusedWithAbortedJob(pClient, pJob);  // a printer holding new jobs
        std::lock_guard<std::mutex> lock(g_lookMutex);
        g_streaming.erase(pPrinter);
    }
    if (bDeleted) return;  // gone with the scope: a Delete-Printer waited for this document
    if (bRefused) RemoveAbortedJob(pJob);
    // No look for a next job follows a raster document when none waits: the history is kept
    // in bounds here.
    TrimJobHistory(pPrinter);
    // Jobs that came in meanwhile: their looks were left out.
    if (papplPrinterGetNumberOfActiveJobs(pPrinter) > 0) _papplPrinterCheckJobs(pPrinter);
}

// ---------------------------------------------------------------------------------------------
// The process ending where no avahi-daemon runs (containers, CI): PAPPL's DNS-SD printer search
// then has no avahi client, and avahi's browser asserts on that instead of failing. This
// definition, exported by the executable, is what PAPPL's call reaches; with a client it hands
// over to avahi's own function.

extern "C" AvahiServiceBrowser* avahi_service_browser_new(AvahiClient* client, AvahiIfIndex interface,
                                                          AvahiProtocol protocol, const char* type, const char* domain,
                                                          AvahiLookupFlags flags, AvahiServiceBrowserCallback callback,
                                                          void* userdata) {
    using BrowserNew = decltype(&avahi_service_browser_new);
    if (client == nullptr) return nullptr;  // no daemon: the search finds nothing
    static const BrowserNew pReal = reinterpret_cast<BrowserNew>(dlsym(RTLD_NEXT, "avahi_service_browser_new"));
    if (pReal == nullptr) return nullptr;
    AvahiServiceBrowser* pBrowser = pReal(client, interface, protocol, type, domain, flags, callback, userdata);
    // With a client that still waits for the daemon avahi makes no browser, and PAPPL's search
    // then keeps its DNS-SD lock (see pappl_compat_later_fixes.cpp).
    if (pBrowser == nullptr) ReleasePapplDnssdLock(__builtin_return_address(0));
    return pBrowser;
}

// ---------------------------------------------------------------------------------------------
// Every local user administering the server. PAPPL's sub-commands talk to the server through a
// local socket (/run/<name>.sock as root), and PAPPL lets every connection on it through,
// unchecked; libcups makes it with a umask of 0, so anyone on the machine may connect. This
// definition, exported by the executable, is what libcups's bind reaches: a local socket gets
// its owner's rights only before anything can listen on it (a bind that cannot get them fails).
// The server's owner (root for the service) keeps the sub-commands; others print over IPP.

extern "C" int bind(int nFd, const struct sockaddr* pAddress, socklen_t nLength) {
    using Bind = int (*)(int, const struct sockaddr*, socklen_t);
    static const Bind pReal = reinterpret_cast<Bind>(dlsym(RTLD_NEXT, "bind"));
    if (pReal == nullptr) {
        errno = ENOSYS;
        return -1;
    }
    const int nResult = pReal(nFd, pAddress, nLength);
    if (nResult != 0 || pAddress == nullptr || pAddress->sa_family != AF_UNIX) return nResult;
    const auto* pLocal = reinterpret_cast<const sockaddr_un*>(pAddress);
    const size_t nPathRoom = nLength > offsetof(sockaddr_un, sun_path) ? nLength - offsetof(sockaddr_un, sun_path) : 0;
    if (nPathRoom == 0 || pLocal->sun_path[0] == '\0') return nResult;  // abstract or unnamed: no file
    const std::string path(pLocal->sun_path, strnlen(pLocal->sun_path, std::min(nPathRoom, sizeof(pLocal->sun_path))));
    if (chmod(path.c_str(), 0700) != 0) return -1;
    return nResult;
}

// ---------------------------------------------------------------------------------------------
// Get-Printer-Attributes answers that grow a duplicate attribute with every request. Once the
// system has strings resources (the web interface's labels), PAPPL adds
// "printer-strings-languages-supported" to the printer's own attributes, not to the response, at
// every Get-Printer-Attributes, and the printer then reports it twice, three times, ... (a
// client reads that as a malformed response). This definition, exported by the executable, is
// what libpappl's call of libcups's ippAddStrings reaches: that one attribute is added once, and
// later calls get the one there (the resources, so its values, never change while it runs).
// PAPPL also appends "auto" to the driver's media sources, which hold the printer's own choice
// already: media-source-supported gets each keyword once.

extern "C" ipp_attribute_t* ippAddStrings(ipp_t* pIpp, ipp_tag_t group, ipp_tag_t valueTag, const char* pszName, int nValues,
                                          const char* pszLanguage, const char* const* ppszValues) {
    using AddStrings = ipp_attribute_t* (*)(ipp_t*, ipp_tag_t, ipp_tag_t, const char*, int, const char*, const char* const*);
    static const AddStrings pReal = reinterpret_cast<AddStrings>(dlsym(RTLD_NEXT, "ippAddStrings"));
    if (pReal == nullptr) return nullptr;
    if (pIpp != nullptr && pszName != nullptr && std::strcmp(pszName, "printer-strings-languages-supported") == 0) {
        if (ipp_attribute_t* pExisting = ippFindAttribute(pIpp, pszName, IPP_TAG_LANGUAGE)) return pExisting;
    }
    if (pszName != nullptr && std::strcmp(pszName, "media-source-supported") == 0 && ppszValues != nullptr && nValues > 0) {
        std::vector<const char*> unique;
        for (int i = 0; i < nValues; ++i) {
            const auto same = [&](const char* pszSeen) { return pszSeen != nullptr && ppszValues[i] != nullptr && std::strcmp(pszSeen, ppszValues[i]) == 0; };
            if (std::find_if(unique.begin(), unique.end(), same) == unique.end()) unique.push_back(ppszValues[i]);
        }
        return pReal(pIpp, group, valueTag, pszName, static_cast<int>(unique.size()), pszLanguage, unique.data());
    }
    return pReal(pIpp, group, valueTag, pszName, nValues, pszLanguage, ppszValues);
}

// printer-input-tray has one value per media source, and PAPPL then appends a dummy "auto" tray
// of its own. Our sources begin with "auto" already, so the printer would describe one tray more
// than media-source-supported names (clients pair them by position). The dummy, which describes
// the printer's choice truthfully (type=other), takes the place of our own "auto" entry instead.

namespace {

bool TrayValueIsAuto(const void* pValue, int nLength) {
    static constexpr std::string_view kName = "name=auto;";
    if (pValue == nullptr || nLength < static_cast<int>(kName.size())) return false;
    const std::string_view value(static_cast<const char*>(pValue), static_cast<size_t>(nLength));
    return value.ends_with(kName) && (value.size() == kName.size() || value[value.size() - kName.size() - 1] == ';');
}

}  // namespace

extern "C" int ippSetOctetString(ipp_t* pIpp, ipp_attribute_t** ppAttr, int nElement, const void* pData, int nDataLength) {
    using SetOctetString = int (*)(ipp_t*, ipp_attribute_t**, int, const void*, int);
    static const SetOctetString pReal = reinterpret_cast<SetOctetString>(dlsym(RTLD_NEXT, "ippSetOctetString"));
    if (pReal == nullptr) return 0;
    if (ppAttr != nullptr && *ppAttr != nullptr && ippGetName(*ppAttr) != nullptr &&
        std::strcmp(ippGetName(*ppAttr), "printer-input-tray") == 0 && nElement == ippGetCount(*ppAttr) &&
        TrayValueIsAuto(pData, nDataLength)) {
        for (int i = 0; i < nElement; ++i) {
            int nLength = 0;
            const void* pExisting = ippGetOctetString(*ppAttr, i, &nLength);
            if (TrayValueIsAuto(pExisting, nLength)) return pReal(pIpp, ppAttr, i, pData, nDataLength);
        }
    }
    return pReal(pIpp, ppAttr, nElement, pData, nDataLength);
}

// ---------------------------------------------------------------------------------------------

bool CancelledBeforeStart(pappl_job_t* pJob) {
    if (papplJobGetFilename(pJob) != nullptr) return false;
    papplLogJob(pJob, PAPPL_LOGLEVEL_INFO, "The job was cancelled before it started");
    papplJobCancel(pJob);
    return true;
}

int NetworkDeviceSocket(pappl_device_t* pDevice, const std::string& deviceUri) {
    const bool bNetwork = deviceUri.rfind("socket://", 0) == 0 || deviceUri.rfind("dnssd://", 0) == 0 ||
                          deviceUri.rfind("snmp://", 0) == 0;
    const void* pData = bNetwork ? papplDeviceGetData(pDevice) : nullptr;
    if (pData == nullptr) return -1;
    // PAPPL 1.3.1's network device data begins with the connection's descriptor.
    const int nFd = *static_cast<const int*>(pData);
    struct stat info {};
    int nType = 0;
    socklen_t nTypeLength = sizeof(nType);
    if (nFd < 0 || fstat(nFd, &info) != 0 || !S_ISSOCK(info.st_mode) ||
        getsockopt(nFd, SOL_SOCKET, SO_TYPE, &nType, &nTypeLength) != 0 || nType != SOCK_STREAM) {
        return -1;
    }
    return nFd;
}

namespace {

// The connected stream socket of a network device, or -1.
int PrinterSocket(pappl_device_t* pDevice, const std::string& deviceUri) {
    const int nFd = NetworkDeviceSocket(pDevice, deviceUri);
    sockaddr_storage peer{};
    socklen_t nPeerLength = sizeof(peer);
    return nFd >= 0 && getpeername(nFd, reinterpret_cast<sockaddr*>(&peer), &nPeerLength) == 0 ? nFd : -1;
}

}  // namespace

bool CutPrinterConnection(pappl_device_t* pDevice, const std::string& deviceUri) {
    const int nFd = PrinterSocket(pDevice, deviceUri);
    return nFd >= 0 && shutdown(nFd, SHUT_RDWR) == 0;
}

long PrinterConnectionBacklog(pappl_device_t* pDevice, const std::string& deviceUri) {
    const int nFd = PrinterSocket(pDevice, deviceUri);
    int nQueued = 0;
    if (nFd < 0 || ioctl(nFd, SIOCOUTQ, &nQueued) != 0) return -1;
    return nQueued;
}

// ---------------------------------------------------------------------------------------------

namespace {

// What a look through libpappl's relocations found for one symbol.
struct SlotSearch {
    const char* pszLibrary;  // "/libpappl.so", say
    const char* pszSymbol;
    bool bAddressTaken = false;  // the library takes the function's address rather than calling it
    bool bLibraryFound = false;
    bool bSlotFound = false;
    bool bBoundAtLoad = false;  // the library is bound at load (BIND_NOW)
    void* pBound = nullptr;     // what the library's slot for the symbol holds
};

// dl_iterate_phdr callback: in the library, finds the PLT slot through which it calls
// pszSymbol, and what it is bound to.
int FindLibraryCall(dl_phdr_info* pInfo, size_t, void* pData) {
    auto* pSearch = static_cast<SlotSearch*>(pData);
    if (pInfo->dlpi_name == nullptr || std::strstr(pInfo->dlpi_name, pSearch->pszLibrary) == nullptr) return 0;
    pSearch->bLibraryFound = true;
    const ElfW(Dyn)* pDynamic = nullptr;
    for (int i = 0; i < pInfo->dlpi_phnum; ++i) {
        if (pInfo->dlpi_phdr[i].p_type == PT_DYNAMIC) {
            pDynamic = reinterpret_cast<const ElfW(Dyn)*>(pInfo->dlpi_addr + pInfo->dlpi_phdr[i].p_vaddr);
        }
    }
    if (pDynamic == nullptr) return 1;
    // The loader has made these addresses absolute; an unrelocated one is an offset.
    const auto address = [pInfo](ElfW(Addr) value) { return value < pInfo->dlpi_addr ? value + pInfo->dlpi_addr : value; };
    ElfW(Addr) nRelocations = 0, nDataRelocations = 0, nSymbols = 0, nStrings = 0;
    size_t nRelocationBytes = 0, nDataRelocationBytes = 0;
    for (const ElfW(Dyn)* p = pDynamic; p->d_tag != DT_NULL; ++p) {
        if (p->d_tag == DT_JMPREL) nRelocations = address(p->d_un.d_ptr);
        if (p->d_tag == DT_PLTRELSZ) nRelocationBytes = p->d_un.d_val;
        if (p->d_tag == DT_RELA) nDataRelocations = address(p->d_un.d_ptr);
        if (p->d_tag == DT_RELASZ) nDataRelocationBytes = p->d_un.d_val;
        if (p->d_tag == DT_SYMTAB) nSymbols = address(p->d_un.d_ptr);
        if (p->d_tag == DT_STRTAB) nStrings = address(p->d_un.d_ptr);
        if (p->d_tag == DT_BIND_NOW || (p->d_tag == DT_FLAGS && (p->d_un.d_val & DF_BIND_NOW) != 0) ||
            (p->d_tag == DT_FLAGS_1 && (p->d_un.d_val & DF_1_NOW) != 0)) {
            pSearch->bBoundAtLoad = true;
        }
    }
    if (nSymbols == 0 || nStrings == 0) return 1;
    const auto* pSymbols = reinterpret_cast<const ElfW(Sym)*>(nSymbols);
    const char* pszStrings = reinterpret_cast<const char*>(nStrings);
    // A call goes through the PLT (a jump slot); a function whose address the library takes,
    // to start a thread with it say, through a data slot of the GOT, bound at load.
    const ElfW(Addr) nTable = pSearch->bAddressTaken ? nDataRelocations : nRelocations;
    const size_t nTableBytes = pSearch->bAddressTaken ? nDataRelocationBytes : nRelocationBytes;
    const unsigned nType = pSearch->bAddressTaken ? R_X86_64_GLOB_DAT : R_X86_64_JUMP_SLOT;
    if (nTable == 0) return 1;
    const auto* pRelocations = reinterpret_cast<const ElfW(Rela)*>(nTable);
    for (size_t i = 0; i < nTableBytes / sizeof(ElfW(Rela)); ++i) {
        if (ELF64_R_TYPE(pRelocations[i].r_info) != nType) continue;
        const ElfW(Sym)& symbol = pSymbols[ELF64_R_SYM(pRelocations[i].r_info)];
        if (std::strcmp(pszStrings + symbol.st_name, pSearch->pszSymbol) != 0) continue;
        pSearch->bSlotFound = true;
        pSearch->pBound = *reinterpret_cast<void* const*>(pInfo->dlpi_addr + pRelocations[i].r_offset);
        if (pSearch->bAddressTaken) pSearch->bBoundAtLoad = true;
        break;
    }
    return 1;
}

// Whether the library's calls of pszSymbol reach pOurs.
bool LibraryCallReaches(const char* pszLibrary, const char* pszSymbol, void* pOurs, std::string* pWhy, bool bAddressTaken = false) {
    SlotSearch search{pszLibrary, pszSymbol, bAddressTaken};
    dl_iterate_phdr(FindLibraryCall, &search);
    const std::string library = pszLibrary + 1;  // without its "/"
    if (!search.bLibraryFound) {
        *pWhy = library + " is not loaded";
        return false;
    }
    if (!search.bSlotFound) {
        *pWhy = library + " calls " + pszSymbol + " directly, so the application's replacement cannot take effect";
        return false;
    }
    // Bound at load (Debian builds the library with BIND_NOW): the slot holds the target. Bound
    // lazily: the first call binds it to what the loader's global lookup gives.
    if (search.bBoundAtLoad ? search.pBound == pOurs : dlsym(RTLD_DEFAULT, pszSymbol) == pOurs) return true;
    *pWhy = library + "'s calls of " + pszSymbol + " do not reach the application's replacement";
    return false;
}

}  // namespace

namespace {

// Every replacement: the library whose calls must reach it, its name, ours, and whether the
// library takes its address (a GOT data slot) rather than calling it (a PLT slot).
struct Replacement {
    const char* pszLibrary;
    const char* pszName;
    void* pOurs;
    bool bAddressTaken;
};

std::vector<Replacement> Replacements() {
    return {
        {"/libpappl.so", "_papplPrinterCheckJobs", reinterpret_cast<void*>(&_papplPrinterCheckJobs), false},
        {"/libpappl.so", "_papplJobCopyDocumentData", reinterpret_cast<void*>(&_papplJobCopyDocumentData), false},
        {"/libpappl.so", "_papplClientFlushDocumentData", reinterpret_cast<void*>(&_papplClientFlushDocumentData), false},
        {"/libpappl.so", "pthread_rwlock_wrlock", reinterpret_cast<void*>(&pthread_rwlock_wrlock), false},
        {"/libpappl.so", "pthread_rwlock_unlock", reinterpret_cast<void*>(&pthread_rwlock_unlock), false},
        {"/libpappl.so", "avahi_service_browser_new", reinterpret_cast<void*>(&avahi_service_browser_new), false},
        {"/libcups.so", "bind", reinterpret_cast<void*>(&bind), false},
        {"/libpappl.so", "ippAddStrings", reinterpret_cast<void*>(&ippAddStrings), false},
        {"/libpappl.so", "ippSetOctetString", reinterpret_cast<void*>(&ippSetOctetString), false},
        {"/libpappl.so", "_papplJobProcess", reinterpret_cast<void*>(&_papplJobProcess), true},
        {"/libpappl.so", "_papplJobProcessIPP", reinterpret_cast<void*>(&_papplJobProcessIPP), false},
        {"/libpappl.so", "_papplPrinterSetAttributes", reinterpret_cast<void*>(&_papplPrinterSetAttributes), false},
        {"/libpappl.so", "papplPrinterSetDriverDefaults", reinterpret_cast<void*>(&papplPrinterSetDriverDefaults), false},
        {"/libpappl.so", "httpGetField", reinterpret_cast<void*>(&httpGetField), false},
        {"/libpappl.so", "papplPrinterDelete", reinterpret_cast<void*>(&papplPrinterDelete), false},
        {"/libpappl.so", "papplDeviceClose", reinterpret_cast<void*>(&papplDeviceClose), false},
        {"/libpappl.so", "_papplClientProcessIPP", reinterpret_cast<void*>(&_papplClientProcessIPP), false},
        {"/libpappl.so", "_papplJobFilterJPEG", reinterpret_cast<void*>(&_papplJobFilterJPEG), true},
        {"/libpappl.so", "_papplJobFilterPNG", reinterpret_cast<void*>(&_papplJobFilterPNG), true},
        {"/libpappl.so", "papplJobCreatePrintOptions", reinterpret_cast<void*>(&papplJobCreatePrintOptions), false},
        {"/libpappl.so", "papplSystemHashPassword", reinterpret_cast<void*>(&papplSystemHashPassword), false},
        {"/libpappl.so", "avahi_threaded_poll_new", reinterpret_cast<void*>(&avahi_threaded_poll_new), false},
        {"/libpappl.so", "avahi_threaded_poll_free", reinterpret_cast<void*>(&avahi_threaded_poll_free), false},
        {"/libpappl.so", "papplSystemRun", reinterpret_cast<void*>(&papplSystemRun), false},
        {"/libpappl.so", "_papplSystemConfigChanged", reinterpret_cast<void*>(&_papplSystemConfigChanged), false},
        {"/libpappl.so", "signal", reinterpret_cast<void*>(&signal), false},
        {"/libpappl.so", "cupsArrayCount", reinterpret_cast<void*>(&cupsArrayCount), false},
        {"/libpappl.so", "papplPrinterCreate", reinterpret_cast<void*>(&papplPrinterCreate), false},
        {"/libpappl.so", "ippAddInteger", reinterpret_cast<void*>(&ippAddInteger), false},
        {"/libpappl.so", "avahi_record_browser_new", reinterpret_cast<void*>(&avahi_record_browser_new), false},
        {"/libpappl.so", "avahi_service_browser_free", reinterpret_cast<void*>(&avahi_service_browser_free), false},
        {"/libpappl.so", "_papplPrinterProcessIPP", reinterpret_cast<void*>(&_papplPrinterProcessIPP), false},
        {"/libpappl.so", "cupsRasterReadHeader2", reinterpret_cast<void*>(&cupsRasterReadHeader2), false},
        {"/libpappl.so", "cupsRasterReadPixels", reinterpret_cast<void*>(&cupsRasterReadPixels), false},
    };
}

bool IsListed(const std::string& names, const std::string& name) {
    size_t nAt = 0;
    while ((nAt = names.find(name, nAt)) != std::string::npos) {
        const size_t nEnd = nAt + name.size();
        if ((nAt == 0 || names[nAt - 1] == ' ') && (nEnd == names.size() || names[nEnd] == ' ')) return true;
        nAt = nEnd;
    }
    return false;
}

}  // namespace

const char* ExportedOverrides() { return KV_EXPORTED_OVERRIDES; }

std::string OverrideListMismatch(const std::string& exported) {
    const std::vector<Replacement> replacements = Replacements();
    for (const Replacement& replacement : replacements) {
        if (!IsListed(exported, replacement.pszName)) {
            return std::string(replacement.pszName) + " is replaced but missing from the export list (printer-app/pappl_overrides.txt)";
        }
    }
    size_t nAt = 0;
    while (nAt < exported.size()) {
        const size_t nEnd = std::min(exported.find(' ', nAt), exported.size());
        const std::string name = exported.substr(nAt, nEnd - nAt);
        bool bReplaced = false;
        for (const Replacement& replacement : replacements) bReplaced |= name == replacement.pszName;
        if (!name.empty() && !bReplaced) return name + " is exported but has no replacement the start-up check knows";
        nAt = nEnd + 1;
    }
    return "";
}

bool PapplOverridesInEffect(std::string* pWhy) {
    *pWhy = OverrideListMismatch(ExportedOverrides());
    if (!pWhy->empty()) return false;
    for (const Replacement& replacement : Replacements()) {
        if (!LibraryCallReaches(replacement.pszLibrary, replacement.pszName, replacement.pOurs, pWhy, replacement.bAddressTaken)) {
            return false;
        }
    }
    return true;
}
